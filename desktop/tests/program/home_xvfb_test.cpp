// The home screen in whole starts of the launcher on a real X server: the test starts its own
// Xvfb (which reports its display through -displayfd), runs the launcher in this process on it
// against the demo server, presses keys and buttons with xdotool the way a player does, and
// reads what the screen shows from the window's items and from the screen's pixels. One start
// per test process (CTest runs each test on its own).
#include <gtest/gtest.h>

#include <QColor>
#include <QDeadlineTimer>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/tests/scratch_dir.hpp"
#include "desktop/launcher.hpp"
#include "desktop/main_window.hpp"
#include "desktop/main_window_view.hpp"
#include "tools/devserver/server.hpp"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using launcher_core::testing::ScratchDir;

constexpr int kDeadlineMs = 30000;                      // one external step; only against a hang
constexpr std::chrono::seconds kScenarioDeadline{240};  // a whole start; only against a hang

const fs::path& small_world() {
  static const fs::path folder = [] {
    auto world = devserver::small_test_world();
    if (!world) throw std::runtime_error(world.error());
    return *world;
  }();
  return folder;
}

QQuickItem* find_named(QQuickItem* root, const QString& name) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = find_named(child, name)) return found;
  }
  return nullptr;
}

// A scenario: called every 20 ms on the UI thread once the event loop runs; returns true when
// done (the window is then closed and the start ends).
using Step = std::function<bool(MainWindowView&)>;

class HomeXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Another X server that is shutting down can take the socket of a display it just gave up
    // along with its own; a display that does not answer is given up and another one started.
    std::string failures;
    for (int attempt = 0; attempt < 5; ++attempt) {
      start_xvfb();
      if (HasFatalFailure()) return;
      if (xdotool({QStringLiteral("getdisplaygeometry")})) break;
      failures += "display " + display_.toStdString() + " did not answer; ";
      stop_xvfb();
    }
    ASSERT_EQ(xvfb_.state(), QProcess::Running) << "no usable Xvfb display: " << failures;
    ::setenv("DISPLAY", display_.toLocal8Bit().constData(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    // Qt wants its runtime folder private.
    fs::permissions(runtime_dir_.path(), fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir_.path().c_str(), 1);
    ::setenv("LAUNCHER_DIALOG_LOG", (dir_ / "dialogs.jsonl").c_str(), 1);
    ::unsetenv("LAUNCHER_SESSION_TOKEN");
  }

  void TearDown() override { stop_xvfb(); }

  void start_xvfb() {
    xvfb_.setProgram(QStringLiteral("Xvfb"));
    xvfb_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1920x1200x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
    xvfb_.setProcessChannelMode(QProcess::SeparateChannels);
    xvfb_.start();
    ASSERT_TRUE(xvfb_.waitForStarted(kDeadlineMs)) << "Xvfb did not start (package xvfb)";
    // Xvfb writes the display number, then a line feed, once it accepts clients.
    QByteArray number;
    QDeadlineTimer deadline(kDeadlineMs);
    while (!number.contains('\n') && !deadline.hasExpired()) {
      if (xvfb_.state() != QProcess::Running) break;
      xvfb_.waitForReadyRead(100);
      number += xvfb_.readAllStandardOutput();
    }
    ASSERT_TRUE(number.contains('\n'))
        << "Xvfb reported no display: " << xvfb_.readAllStandardError().toStdString();
    display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
  }

  void stop_xvfb() {
    if (xvfb_.state() == QProcess::NotRunning) return;
    xvfb_.terminate();
    if (!xvfb_.waitForFinished(kDeadlineMs)) {
      xvfb_.kill();
      xvfb_.waitForFinished(kDeadlineMs);
    }
  }

  // Runs xdotool on the test's display; true when it ran and succeeded.
  bool xdotool(const QStringList& arguments) {
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display_);
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForStarted(kDeadlineMs)) {
      ADD_FAILURE() << "xdotool did not start (package xdotool)";
      return false;
    }
    return tool.waitForFinished(kDeadlineMs) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
  }

  // The player's pointer: moves to the item's centre and clicks there.
  bool click(QQuickItem* item) {
    const QPoint at = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
  }
  // The player's keyboard: the key goes to the window that has the X input focus.
  bool key(const char* name) { return xdotool({QStringLiteral("key"), QString::fromLatin1(name)}); }
  // Rests the pointer on the window where nothing reacts to it (left of the status bar) and
  // gives the window the keyboard.
  bool rest_pointer_and_focus(QQuickWindow& window) {
    const QPoint at = window.mapToGlobal(QPoint(5, 745));
    return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                    QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                    QString::number(window.winId())});
  }

  // What the X server shows of the window.
  static QImage frame(QQuickWindow& window) {
    return window.screen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }

  void serve(devserver::Faults faults = {}) {
    devserver::ServerOptions options;
    options.faults = std::move(faults);
    auto started = devserver::DevServer::start(small_world(), std::move(options));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  void sign_in_with_the_development_session() {
    ::setenv("LAUNCHER_SESSION_TOKEN", "dev-token", 1);
    ::setenv("LAUNCHER_SESSION_LOGIN", "dev", 1);
    ::setenv("LAUNCHER_SESSION_NICKNAME", "DevPlayer", 1);
  }

  // Runs one start against the demo server with the scenario; gives the exit code.
  int run(Step step) {
    LauncherHooks hooks;
    AppConfigSources sources;
    const fs::path data = dir_ / "data";
    const std::string url = server_->base_url();
    sources.environment = [url, data](const std::string& name) -> std::optional<std::string> {
      if (name == "LAUNCHER_SERVER_URL") return url;
      if (name == "LAUNCHER_DATA_DIR") return data.string();
      return std::nullopt;
    };
    sources.executable_path = []() -> std::expected<fs::path, std::error_code> {
      return fs::path("/nonexistent/QuorvaleLauncher");
    };
    hooks.config_sources = sources;
    hooks.instance_folder = dir_.path();
    ContextOptions options;
    options.version_manifest_url = server_->base_url() + server_->world().manifest_path;
    options.assets_url = server_->base_url() + "/assets/";
    options.maven_url = server_->base_url() + "/maven/releases/";
    hooks.context = options;
    hooks.before_event_loop = [this, step](MainWindowView& view) {
      shown_ = true;
      auto* timer = new QTimer(&view.window());
      auto started = std::chrono::steady_clock::now();
      QObject::connect(timer, &QTimer::timeout, [this, &view, step, timer, started] {
        const bool late = std::chrono::steady_clock::now() - started > kScenarioDeadline;
        if (late) timed_out_ = true;
        if (late || step(view)) {
          timer->stop();
          view.window().close();
        }
      });
      timer->start(20);
    };
    return run_launcher({}, hooks);
  }

  QQuickItem* item(MainWindowView& view, const char* name) {
    return find_named(view.window().contentItem(), QString::fromLatin1(name));
  }
  // The home screen's item, when the home screen is shown and has it.
  QQuickItem* home_item(MainWindowView& view, const char* name) {
    return find_named(find_named(view.window().contentItem(), QStringLiteral("HomeScreen")),
                      QString::fromLatin1(name));
  }
  static QRect box_in_window(QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
  }

  ScratchDir dir_;
  ScratchDir runtime_dir_;
  QProcess xvfb_;
  QString display_;
  std::unique_ptr<devserver::DevServer> server_;
  bool shown_ = false;
  bool timed_out_ = false;
};

// The bounding box of the pixels that differ between two frames (empty when none do).
QRect changed_box(const QImage& a, const QImage& b) {
  QRect box;
  if (a.size() != b.size()) return QRect(QPoint(0, 0), a.size());
  for (int y = 0; y < a.height(); ++y) {
    const auto* line_a = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* line_b = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      if (line_a[x] != line_b[x]) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

TEST_F(HomeXvfbTest, SignedOutTheButtonReadsSignInAndPlayAndOpensTheSignInScreen) {
  serve();
  int phase = 0;
  QString caption, shell_caption;
  bool clicked = false, sign_in_shown = false, play_after_sign_in = false;
  const int code = run([&](MainWindowView& view) {
    MainWindow& w = view.main_window();
    QQuickItem* play = home_item(view, "playButton");
    switch (phase) {
      case 0:  // the start-up config is in: Play is offered
        if (play == nullptr || !play->isEnabled() || !view.window().isExposed()) return false;
        caption = play->property("text").toString();
        shell_caption = w.play_button_text();
        clicked = rest_pointer_and_focus(view.window()) && click(play);
        phase = 1;
        return !clicked;
      default:
        if (!w.auth_screen_open()) return false;
        sign_in_shown = item(view, "AuthScreen") != nullptr;
        play_after_sign_in = w.play_after_sign_in();
        return sign_in_shown;
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(shown_);
  EXPECT_FALSE(timed_out_);
  EXPECT_EQ(caption, QStringLiteral("Войти и играть"));
  EXPECT_EQ(shell_caption, QStringLiteral("Играть"));  // the shell's caption is not shown
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(sign_in_shown);
  EXPECT_TRUE(play_after_sign_in);
}

TEST_F(HomeXvfbTest, PlayRunsTheGameWhileTheHorseshoeTurnsAndTheBarFills) {
  // Every library waits a little, so the downloads last several progress ticks.
  serve({0,
         devserver::AuthMode::Ok,
         {*devserver::parse_fault_switch("delay:150:/mc/libraries/*")},
         std::nullopt});
  sign_in_with_the_development_session();
  int phase = 0;
  bool clicked = false, spinner_seen = false;
  int spinner_only_pairs = 0, other_pairs = 0;
  std::optional<QImage> last_frame;
  QRect last_box;
  std::vector<int> fills;  // the fill's drawn width in each frame taken with a known total
  std::vector<std::string> titles;
  const int code = run([&](MainWindowView& view) {
    MainWindow& w = view.main_window();
    const std::string title = w.stage_title().toStdString();
    if (titles.empty() || titles.back() != title) titles.push_back(title);
    switch (phase) {
      case 0: {
        QQuickItem* play = home_item(view, "playButton");
        if (play == nullptr || !play->isEnabled() || !view.window().isExposed()) return false;
        clicked = rest_pointer_and_focus(view.window()) && click(play);
        // The pointer leaves the button, so no hover look changes while the frames are taken.
        rest_pointer_and_focus(view.window());
        phase = 1;
        return !clicked;
      }
      case 1: {
        if (w.error_details_open()) return true;  // a failure: stop and let the checks say
        QQuickItem* slot = home_item(view, "spinnerSlot");
        QQuickItem* track = home_item(view, "progressTrack");
        const bool spinning = slot != nullptr && slot->property("item").value<QObject*>();
        if (!spinning) {
          last_frame.reset();
          if (spinner_seen && !w.launch_busy()) phase = 2;
          return false;
        }
        spinner_seen = true;
        // Consecutive frames, a step (and so at least a tick) apart. The box turns with the
        // horseshoe: what it covers is the box at the angle of each frame.
        QQuickItem* rotor = qobject_cast<QQuickItem*>(slot->property("item").value<QObject*>());
        const QRect box = box_in_window(rotor);
        QImage now = frame(view.window());
        if (last_frame) {
          const QRect changed = changed_box(*last_frame, now);
          if (!changed.isEmpty() && (box | last_box).contains(changed)) {
            ++spinner_only_pairs;
          } else {
            ++other_pairs;
          }
        }
        last_box = box;
        last_frame = now;
        if (w.progress_determinate() && track != nullptr) {
          // The fill's drawn width: the fill colour along the middle of the track.
          const QRect at = box_in_window(track);
          const int y = at.top() + 4 + 7;
          int width = 0;
          for (int x = at.left(); x < at.right(); ++x) {
            if (now.pixel(x, y) == qRgb(0x74, 0xae, 0x2a)) ++width;
          }
          fills.push_back(width);
        }
        return false;
      }
      default:  // back from the game
        return !w.launch_busy() && title == "Готово";
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(timed_out_) << ::testing::PrintToString(titles);
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(spinner_seen);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Игра запущена"), titles.end())
      << ::testing::PrintToString(titles);
  EXPECT_TRUE(fs::exists(dir_ / "data" / "game" / "fake-game-report.jsonl"));
  // The horseshoe turned, and it alone changed in at least one pair of frames.
  EXPECT_GT(spinner_only_pairs, 0) << other_pairs << " pairs changed elsewhere";
  // The bar filled: a partly filled bar, and later a fuller one.
  bool filling = false;
  for (std::size_t i = 0; i < fills.size() && !filling; ++i) {
    for (std::size_t j = i + 1; j < fills.size() && !filling; ++j) {
      filling = fills[i] > 0 && fills[j] > fills[i];
    }
  }
  EXPECT_TRUE(filling) << ::testing::PrintToString(fills);
}

TEST_F(HomeXvfbTest, AFailedPlayLeavesTheLogsEntryThatTabAndReturnOpen) {
  serve({0,
         devserver::AuthMode::Ok,
         {*devserver::parse_fault_switch("not_found:/mc/libraries/*")},
         std::nullopt});
  sign_in_with_the_development_session();
  int phase = 0, tabs = 0;
  bool clicked = false, logs_shown = false, focused = false, reopened = false;
  QRgb border_before = 0, border_focused = 0;
  QPointer<QQuickItem> focus_before;
  const int code = run([&](MainWindowView& view) {
    MainWindow& w = view.main_window();
    switch (phase) {
      case 0: {
        QQuickItem* play = home_item(view, "playButton");
        if (play == nullptr || !play->isEnabled() || !view.window().isExposed()) return false;
        clicked = rest_pointer_and_focus(view.window()) && click(play);
        rest_pointer_and_focus(view.window());
        phase = 1;
        return !clicked;
      }
      case 1:
        // The failure opens the error details; the player closes them the way that screen's
        // "Закрыть" does, and is back home.
        if (!w.error_details_open() || w.logs_loading()) return false;
        w.close_error_details();
        phase = 2;
        return false;
      case 2: {
        // Shown, and drawn: its border in the unfocused colour.
        QQuickItem* logs = home_item(view, "logsButton");
        if (logs == nullptr || !logs->isVisible()) return false;
        logs_shown = true;
        const QRect at = box_in_window(logs);
        border_before = frame(view.window()).pixel(at.center().x(), at.top());
        if (border_before != qRgb(0x4e, 0x6c, 0x7e)) return false;
        phase = 3;
        return false;
      }
      case 3: {
        // Tab until the entry has the keyboard focus (the title bar's and the Play button's
        // stops come first), one Tab at a time: the next only once the last one has moved it.
        QQuickItem* logs = home_item(view, "logsButton");
        if (logs == nullptr) return true;
        QQuickItem* focus = view.window().activeFocusItem();
        if (tabs > 0 && focus == focus_before) return false;
        QQuickItem* keys = find_named(logs, QStringLiteral("focusArea"));
        if (keys != nullptr && keys->hasActiveFocus()) {
          focused = true;
          phase = 4;
          return false;
        }
        if (tabs == 12) return true;
        ++tabs;
        focus_before = focus;
        key("Tab");
        return false;
      }
      case 4: {
        // Drawn with the focus border; then Return.
        QQuickItem* logs = home_item(view, "logsButton");
        if (logs == nullptr) return true;
        const QRect at = box_in_window(logs);
        border_focused = frame(view.window()).pixel(at.center().x(), at.top());
        if (border_focused != qRgb(0x97, 0xd1, 0x3e)) return false;
        key("Return");
        phase = 5;
        return false;
      }
      default:
        if (!w.error_details_open()) return false;
        reopened =
            item(view, "ErrorDetailsScreen") != nullptr && item(view, "HomeScreen") == nullptr;
        return true;
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(timed_out_) << "phase " << phase;
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(logs_shown);
  EXPECT_EQ(QColor(border_before), QColor("#4e6c7e"));
  EXPECT_TRUE(focused) << tabs << " tabs";
  EXPECT_EQ(QColor(border_focused), QColor("#97d13e"));
  EXPECT_TRUE(reopened);
}

}  // namespace
}  // namespace desktop
