// The Telegram sign-in as a player goes through it, on a real X server: the program in a process
// of its own against the local server and its bot, driven with xdotool (pointer and keyboard),
// looked at through pixels of the screen, the X clipboard (xclip), a recording `xdg-open` first
// on PATH, the server's request log and the saved session file.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/auth/session_store.hpp"
#include "desktop/tests/support/xvfb_test.hpp"
#include "tools/devserver/server.hpp"

namespace {

namespace fs = std::filesystem;
using desktop_test::Geometry;
constexpr int kDeadlineMs = desktop_test::kXvfbDeadlineMs;  // only guards against a hang

// Where things are in the 1180 × 750 window (x, y from its top left corner).
//
// The title bar is 60 high; its account card covers (10, 5) to (314, 55) with a 1 px border
// (the sign-in screen's colour while that screen is open, green with the keyboard focus), and its
// close button is centred at (1153, 30).
//
// The sign-in frame (940 × 608) is centred in the screen area below the title bar, at (120, 101).
// Its "К лаунчеру" button lies at (152, 129), 176 × 42, with a 2 px border; the page area at
// (464, 197), 556 wide. The brand tagline at about (174, 483) to (386, 567) takes no input.
//
// The choice page: the two cards, 269 × 254 with a 2 px border, at x 0 and 287 of the page; the
// card row follows the title and the subtitle, at y 110 of the page with this system's fonts, so
// the cards' middle row is y 434 of the window, well inside them whatever the fonts.
//
// The Telegram page, a column 16 apart: the code box (556 × 98, 1 px border) at y 86 of the
// page, the primary button (54 high, 3 px border) at 284, the button row at 354 ("Копировать
// ссылку" and "Другой способ", 272 × 44 each, 12 apart, 2 px borders) and, after a failure, the
// "Новый запрос" panel (556 × 40) at 414.
//
// The account page: "Вернуться к игре" (54 high) at y 286 of the page and "Выйти из аккаунта"
// (44 high) at 360, after the heading, the avatar, the nickname and the note.
//
// The error details panel (1020 × 642 at (80, 84)) has a 2 px border.
struct Point {
  int x, y;
};
constexpr Point kAccountCardBorder{160, 5};
constexpr Point kAccountCard{160, 30};
constexpr Point kClose{1153, 30};
constexpr Point kBackToLauncherBorder{153, 150};
constexpr Point kTagline{380, 500};  // also inside the home screen's Play button
constexpr Point kTelegramCardBorder{465, 434};
constexpr Point kTelegramCard{598, 434};
constexpr Point kCodeBoxBorder{464, 330};
constexpr Point kCodeBox{742, 332};
constexpr Point kPrimaryBorder{465, 508};
constexpr Point kPrimary{742, 508};
constexpr Point kCopyLinkBorder{465, 573};
constexpr Point kCopyLink{600, 573};
constexpr Point kOtherMethod{884, 573};
constexpr Point kNewRequestBorder{465, 631};
constexpr Point kNewRequest{742, 631};
constexpr Point kBackToGameBorder{465, 510};
constexpr Point kSignOutBorder{465, 579};
constexpr Point kSignOut{742, 579};
constexpr Point kErrorDetailsBorder{80, 400};

// The colours the probes look for.
const QString kFocus = QStringLiteral("#97d13e");
const QString kCardBorder = QStringLiteral("#405464");
const QString kNavyBorder = QStringLiteral("#4e6c7e");
const QString kGreenBorder = QStringLiteral("#b57a3a");
const QString kSignInOpenBorder = QStringLiteral("#b57a3a");
const QString kCodeBoxErrorBorder = QStringLiteral("#a65c45");
const QString kPageBackground = QStringLiteral("#081827");
const QString kErrorDetailsRed = QStringLiteral("#bd6048");

constexpr std::string_view kChallenges = "/api/auth/telegram/challenges";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SignInXvfbTest : public desktop_test::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(root_.isValid());
    // The recording opener: every link the program hands over is one line of the file.
    fs::create_directories(root() / "bin");
    std::ofstream(root() / "bin" / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened().string() << "'\n";
    fs::permissions(root() / "bin" / "xdg-open", fs::perms::owner_all);

    auto world = devserver::small_test_world();
    ASSERT_TRUE(world) << world.error();
    auto started = devserver::DevServer::start(*world, {});
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  void TearDown() override {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished(kDeadlineMs);
    }
    server_.reset();
    XvfbTest::TearDown();
  }

  fs::path root() const { return fs::path(root_.path().toStdString()); }
  fs::path opened() const { return root() / "opened.txt"; }
  fs::path session_file() const { return root() / "data" / "state" / "telegram-session.dat"; }
  fs::path key_file() const {
    return root() / "config" / "QuorvaleLauncher" / "data-protection.key";
  }

  // A session the server accepts, saved as an earlier sign-in left it.
  void save_session() {
    fs::create_directories(session_file().parent_path());
    launcher_core::SessionStoreOptions options;
    options.key_file = key_file();
    ASSERT_TRUE(launcher_core::save_telegram_session(
        {session_file(), server_->base_url() + "/"},
        {"dev-token", 1700000000000, {"dev", "DevPlayer", "registered"}}, options));
  }

  // Starts the program as the player does and waits for its window.
  void start_program() {
    const QString base = QString::fromStdString(server_->base_url());
    QProcessEnvironment environment = environment_;
    environment.insert(QStringLiteral("LAUNCHER_SERVER_URL"), base);
    environment.insert(QStringLiteral("LAUNCHER_DATA_DIR"),
                       QString::fromStdString((root() / "data").string()));
    environment.insert(QStringLiteral("LAUNCHER_DIALOG_LOG"),
                       QString::fromStdString((root() / "dialogs.jsonl").string()));
    // Minecraft's hosts are the local server too, so nothing here reaches the internet.
    environment.insert(QStringLiteral("LAUNCHER_VERSION_MANIFEST_URL"),
                       base + QString::fromStdString(server_->world().manifest_path));
    environment.insert(QStringLiteral("LAUNCHER_ASSETS_URL"), base + "/assets/");
    environment.insert(QStringLiteral("LAUNCHER_MAVEN_URL"), base + "/maven/releases/");
    // The key that protects the saved session stays in the test's folder.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       QString::fromStdString((root() / "config").string()));
    environment.insert(QStringLiteral("PATH"), QString::fromStdString((root() / "bin").string()) +
                                                   ":" + environment.value(QStringLiteral("PATH")));
    program_.setProcessEnvironment(environment);
    program_.setStandardOutputFile(QString::fromStdString((root() / "stdout.txt").string()));
    program_.setStandardErrorFile(QString::fromStdString((root() / "stderr.txt").string()));
    program_.start(QStringLiteral(LAUNCHER_PROGRAM), {});
    ASSERT_TRUE(program_.waitForStarted(kDeadlineMs));
    QStringList found;
    ASSERT_TRUE(wait_for(
        [&] {
          found = windows_named(QStringLiteral("Quorvale Launcher"));
          if (found.size() != 1) return false;
          const auto at = geometry(found.first());
          if (!at || at->width != 1180 || at->height != 750) return false;
          at_ = *at;
          return true;
        },
        120000))
        << read(root() / "stderr.txt");
    window_ = found.first();
  }

  // Closes the window with its close button; the program ends normally.
  void close_program() {
    press(kClose);
    ASSERT_TRUE(program_.waitForFinished(kDeadlineMs));
    EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program_.exitCode(), 0) << read(root() / "stderr.txt");
  }

  void press(Point point) { click(at_.x + point.x, at_.y + point.y); }
  bool key(const char* name) {
    return xdotool({QStringLiteral("key"), QString::fromLatin1(name)}).has_value();
  }
  // Gives the window the keyboard.
  bool focus_window() {
    return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window_}).has_value();
  }

  bool shows(Point point, const QString& colour) {
    return pixel(at_.x + point.x, at_.y + point.y) == colour;
  }
  // Waits until the point shows the colour; on a failure says what it showed instead.
  testing::AssertionResult comes_to_show(Point point, const QString& colour) {
    std::optional<QString> seen;
    if (wait_for([&] {
          seen = pixel(at_.x + point.x, at_.y + point.y);
          return seen == colour;
        })) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "(" << point.x << ", " << point.y << ") shows "
           << seen.value_or("nothing").toStdString() << ", not " << colour.toStdString();
  }

  bool choice_page_shown() {
    return shows(kTelegramCardBorder, kCardBorder) && shows(kBackToLauncherBorder, kNavyBorder);
  }
  // A challenge shown: its code and link, "Копировать ссылку" enabled, no failure.
  bool code_shown() {
    return shows(kCopyLinkBorder, kNavyBorder) && shows(kPrimaryBorder, kGreenBorder) &&
           !shows(kCodeBoxBorder, kCodeBoxErrorBorder) && shows(kNewRequestBorder, kPageBackground);
  }

  // What the X clipboard holds (empty when nothing is there).
  QString clipboard() {
    QProcess xclip;
    xclip.setProcessEnvironment(environment_);
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!xclip.waitForStarted(kDeadlineMs)) {
      ADD_FAILURE() << "xclip did not start (package xclip)";
      return {};
    }
    if (!xclip.waitForFinished(kDeadlineMs) || xclip.exitCode() != 0) return {};
    return QString::fromUtf8(xclip.readAllStandardOutput());
  }

  // The answered requests whose method is `method` and whose path starts with `prefix`, from
  // the log's entry `from` on (a request's status and what its secrets matched are in the log
  // once it is answered).
  std::vector<devserver::RequestRecord> requests(std::string_view method, std::string_view prefix,
                                                 std::size_t from = 0) const {
    std::vector<devserver::RequestRecord> found;
    const auto all = server_->requests();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].end_us != 0 && all[i].method == method && all[i].path.starts_with(prefix)) {
        found.push_back(all[i]);
      }
    }
    return found;
  }
  std::vector<devserver::RequestRecord> polls(std::size_t from = 0) const {
    return requests("GET", std::string(kChallenges) + "/", from);
  }

  QTemporaryDir root_;
  std::unique_ptr<devserver::DevServer> server_;
  QProcess program_;
  Geometry at_;
  QString window_;
};

TEST_F(SignInXvfbTest, PlaySignsInThroughTheBotWithTheCodeCopiedAndTheLinkCopiedAndOpened) {
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  // The Play that the sign-in resumes stops right after its own sign-in check (its build config
  // is refused once), so the one /api/auth/me below is that check and no game starts.
  devserver::Faults faults;
  auto refuse = devserver::parse_fault_switch("status:503:/api/client-config");
  ASSERT_TRUE(refuse);
  refuse->times = 1;
  faults.rules.push_back(*refuse);
  server_->set_faults(faults);

  // Signed out, Play opens the choice page (a click that comes before Play is enabled does
  // nothing, and one that comes after lands on the brand tagline).
  ASSERT_TRUE(wait_for([&] {
    if (choice_page_shown()) return true;
    press(kTagline);
    return false;
  }));
  EXPECT_TRUE(shows(kAccountCardBorder, kSignInOpenBorder));
  ASSERT_TRUE(clipboard().isEmpty());

  // Tab: the account card, "К лаунчеру", the Telegram card; Space on it starts the sign-in.
  ASSERT_TRUE(focus_window());
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(comes_to_show(kAccountCardBorder, kFocus));
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(comes_to_show(kBackToLauncherBorder, kFocus));
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(comes_to_show(kTelegramCardBorder, kFocus));
  EXPECT_TRUE(requests("POST", kChallenges).empty());
  ASSERT_TRUE(key("space"));
  ASSERT_TRUE(wait_for([&] { return code_shown(); }));
  ASSERT_EQ(requests("POST", kChallenges).size(), 1u);

  // A click on the code box copies exactly the code; "Копировать ссылку" exactly the link, which
  // carries the code the bot made.
  press(kCodeBox);
  QString code;
  ASSERT_TRUE(wait_for([&] { return !(code = clipboard()).isEmpty(); }));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z2-9]{6}$")).match(code).hasMatch())
      << code.toStdString();
  press(kCopyLink);
  QString link;
  ASSERT_TRUE(wait_for([&] { return (link = clipboard()) != code; }));
  EXPECT_EQ(link, QStringLiteral("https://t.me/QuorvaleDemoBot?start=") + code);

  // "Открыть бота" hands the link to the system's opener.
  EXPECT_FALSE(fs::exists(opened()));
  press(kPrimary);
  ASSERT_TRUE(wait_for([&] { return !read(opened()).empty(); }));
  EXPECT_EQ(read(opened()), link.toStdString() + "\n");

  // The player confirms in Telegram: the screen closes, the session is saved, and the Play
  // resumes with one sign-in check that carries the issued token; its refused config opens the
  // error details, which only show once the sign-in screen is gone.
  EXPECT_FALSE(fs::exists(session_file()));
  ASSERT_EQ(server_->confirm_telegram_challenges(), 1u);
  ASSERT_TRUE(comes_to_show(kErrorDetailsBorder, kErrorDetailsRed));
  EXPECT_TRUE(fs::exists(session_file()));
  const auto exchanges = requests("POST", kChallenges);
  ASSERT_EQ(exchanges.size(), 2u);  // the creation, then the exchange
  EXPECT_TRUE(exchanges[1].path.ends_with("/exchange"));
  EXPECT_EQ(exchanges[1].status, 200u);
  const auto checks = requests("GET", "/api/auth/me");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].authorization, "issued");
  EXPECT_EQ(checks[0].status, 200u);
  EXPECT_GT(checks[0].start_us, exchanges[1].start_us);
  EXPECT_EQ(server_->telegram_state().issued_sessions, 1u);
  EXPECT_EQ(server_->telegram_state().open_challenges, 0u);
  close_program();
}

TEST_F(SignInXvfbTest, AnotherWayCancelsTheChallengeAndANewRequestAfterExpiryMakesExactlyOne) {
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  // The account card opens the choice page once the start-up is done.
  ASSERT_TRUE(wait_for([&] {
    if (choice_page_shown()) return true;
    press(kAccountCard);
    return false;
  }));
  press(kTelegramCard);
  ASSERT_TRUE(wait_for([&] { return code_shown(); }));
  ASSERT_EQ(server_->telegram_state().open_challenges, 1u);

  // "Другой способ" while the code is shown: the challenge is deleted, the choice page is back.
  EXPECT_TRUE(requests("DELETE", kChallenges).empty());
  press(kOtherMethod);
  ASSERT_TRUE(wait_for([&] { return !requests("DELETE", kChallenges).empty(); }));
  const auto deleted = requests("DELETE", kChallenges);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].poll_secret, "match");
  EXPECT_EQ(deleted[0].status, 200u);
  ASSERT_TRUE(wait_for([&] { return choice_page_shown(); }));
  EXPECT_EQ(server_->telegram_state().open_challenges, 0u);

  // The bot's challenges expire as they are made: the page says so and offers a new request.
  devserver::Faults faults;
  faults.telegram.lifetime_ms = 0;
  server_->set_faults(faults);
  press(kTelegramCard);
  ASSERT_TRUE(comes_to_show(kCodeBoxBorder, kCodeBoxErrorBorder));
  ASSERT_TRUE(comes_to_show(kNewRequestBorder, kNavyBorder));
  EXPECT_EQ(requests("POST", kChallenges).size(), 2u);

  // Lifetimes are back to normal; "Новый запрос" makes exactly one new challenge, whose code is
  // shown and which is polled (a poll that the cancelled attempt had already under way may come
  // too, for a challenge the server no longer has).
  server_->set_faults({});
  const std::size_t before = server_->requests().size();
  press(kNewRequest);
  ASSERT_TRUE(wait_for([&] { return code_shown(); }));
  ASSERT_TRUE(wait_for([&] {
    for (const auto& poll : polls(before)) {
      if (poll.poll_secret == "match") return true;
    }
    return false;
  }));
  EXPECT_EQ(requests("POST", kChallenges, before).size(), 1u);
  // The expired challenge is deleted by the new request; only the new one stays open.
  EXPECT_TRUE(wait_for([&] { return server_->telegram_state().open_challenges == 1; }));
  close_program();
}

TEST_F(SignInXvfbTest, SigningOutOnTheAccountPageReturnsToTheChoicePageAndEndsTheSession) {
  save_session();
  ASSERT_TRUE(fs::exists(session_file()));
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  // The saved session is confirmed at start-up; the account card then opens the account page.
  ASSERT_TRUE(wait_for([&] { return !requests("GET", "/api/auth/me").empty(); }));
  ASSERT_TRUE(wait_for([&] {
    if (shows(kSignOutBorder, kNavyBorder) && shows(kBackToGameBorder, kGreenBorder)) return true;
    press(kAccountCard);
    return false;
  }));

  EXPECT_TRUE(requests("POST", "/api/auth/logout").empty());
  press(kSignOut);
  ASSERT_TRUE(wait_for([&] { return choice_page_shown(); }));
  EXPECT_FALSE(fs::exists(session_file()));
  ASSERT_TRUE(wait_for([&] { return !requests("POST", "/api/auth/logout").empty(); }));
  const auto logouts = requests("POST", "/api/auth/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].authorization, "dev-token");
  EXPECT_EQ(requests("GET", "/api/auth/me").size(), 1u);
  close_program();
}

}  // namespace
