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
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/auth/session_store.hpp"
#include "core/tests/scratch_dir.hpp"
#include "desktop/shell/launcher.hpp"
#include "desktop/sign_in/telegram_login.hpp"
#include "desktop/tests/support/small_world.hpp"
#include "desktop/tests/support/start_hooks.hpp"
#include "desktop/tests/support/xvfb_display.hpp"
#include "desktop/window/main_window.hpp"
#include "desktop/window/main_window_view.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tools/devserver/server.hpp"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using launcher_core::testing::ScratchDir;

constexpr int kDeadlineMs = 90000;                      // one external step; only against a hang
constexpr std::chrono::seconds kScenarioDeadline{240};  // a whole start; only against a hang

using desktop_test::small_world;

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
    const std::string failure = xvfb_.start(screen_);
    ASSERT_TRUE(failure.empty()) << failure;
    xvfb_.use_in_this_process(runtime_dir_.path());
    ::setenv("LAUNCHER_DIALOG_LOG", (dir_ / "dialogs.jsonl").c_str(), 1);
    // The key that protects a saved session stays in the test's folder.
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }

  void TearDown() override { xvfb_.stop(); }

  // Runs xdotool on the test's display; true when it ran and succeeded.
  bool xdotool(const QStringList& arguments) {
    bool started = false;
    const bool succeeded =
        desktop_test::run_xdotool(
            xvfb_.environment(QString::fromStdString(runtime_dir_.path().string())), arguments,
            started)
            .has_value();
    if (!started) ADD_FAILURE() << "xdotool did not start (package xdotool)";
    return succeeded;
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

  // A session saved for the served launcher server, as an earlier sign-in left it: the start-up
  // check signs the player in with it.
  void sign_in_with_a_saved_session() {
    launcher_core::SessionStoreOptions options = default_session_store_options();
    options.key_file = dir_ / "config" / "QuorvaleLauncher" / "data-protection.key";
    const fs::path file = dir_ / "data" / "state" / "telegram-session.dat";
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(launcher_core::save_telegram_session(
        {file, server_->base_url() + "/"},
        {"dev-token", 1700000000000, {"dev", "DevPlayer", "registered"}}, options));
  }

  // Runs one start against the demo server with the scenario; gives the exit code.
  int run(Step step) {
    LauncherHooks hooks =
        desktop_test::local_start_hooks(dir_.path(), server_->base_url(), server_.get());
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
  std::string screen_ = "1920x1200x24";  // Xvfb's screen
  desktop_test::XvfbDisplay xvfb_;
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
         std::nullopt,
         {}});
  sign_in_with_a_saved_session();
  // The game stays until the window has shown it running, however briefly a loaded machine
  // gives the window a frame.
  const fs::path game_may_end = dir_ / "game-may-end";
  test_support::FakeGameControl control;
  control.wait_for_file = game_may_end;
  fs::create_directories(dir_ / "data" / "game");
  ASSERT_TRUE(test_support::write_fake_game_control(dir_ / "data" / "game" / "fake-game.properties",
                                                    control));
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
    if (title == "Игра запущена" && !fs::exists(game_may_end)) {
      std::ofstream(game_may_end) << "seen\n";
    }
    switch (phase) {
      case 0: {
        QQuickItem* play = home_item(view, "playButton");
        if (play == nullptr || !w.signed_in() || !play->isEnabled() || !view.window().isExposed())
          return false;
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
         std::nullopt,
         {}});
  sign_in_with_a_saved_session();
  int phase = 0, tabs = 0;
  bool clicked = false, logs_shown = false, focused = false, reopened = false;
  QRgb border_before = 0, border_focused = 0;
  QPointer<QQuickItem> focus_before;
  const int code = run([&](MainWindowView& view) {
    MainWindow& w = view.main_window();
    switch (phase) {
      case 0: {
        QQuickItem* play = home_item(view, "playButton");
        if (play == nullptr || !w.signed_in() || !play->isEnabled() || !view.window().isExposed())
          return false;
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

// The window on a screen smaller than it: `screen_` and the scale factor Qt is told to use.
class SmallScreenTest : public HomeXvfbTest {
 protected:
  SmallScreenTest(const char* screen, const char* scale_factor, const char* picture)
      : scale_factor_(scale_factor), picture_(picture) {
    screen_ = screen;
  }
  void SetUp() override {
    HomeXvfbTest::SetUp();
    ::setenv("QT_SCALE_FACTOR", scale_factor_, 1);
  }
  void TearDown() override {
    ::unsetenv("QT_SCALE_FACTOR");
    HomeXvfbTest::TearDown();
  }

  // Where the item lies on the screen, in logical pixels.
  static QRectF global_box(QQuickItem* item) {
    return QRectF(item->mapToGlobal(QPointF(0, 0)),
                  item->mapToGlobal(QPointF(item->width(), item->height())));
  }
  // Clicks the item's centre with the player's pointer (xdotool counts device pixels).
  bool click_scaled(QQuickWindow& window, QQuickItem* item) {
    const QPointF at = global_box(item).center() * window.devicePixelRatio();
    return xdotool({QStringLiteral("mousemove"), QString::number(qRound(at.x())),
                    QString::number(qRound(at.y())), QStringLiteral("click"), QStringLiteral("1")});
  }

  // The whole window is drawn smaller to fit, the close button, the Play button and the status
  // bar are on the screen, and each works when clicked: Play starts a launch (which fails here),
  // the status bar's logs entry opens the error details, the close button ends the program.
  void the_window_fits_and_works(double scale) {
    serve({0,
           devserver::AuthMode::Ok,
           {*devserver::parse_fault_switch("not_found:/mc/libraries/*")},
           std::nullopt,
           {}});
    sign_in_with_a_saved_session();
    int phase = 0;
    bool play_clicked = false, logs_clicked = false, close_clicked = false;
    QRect area, window_box;
    double fit = 0;
    std::vector<std::pair<std::string, QRectF>> boxes;
    QSizeF play_size;
    const int code = run([&](MainWindowView& view) {
      MainWindow& w = view.main_window();
      QQuickWindow& window = view.window();
      switch (phase) {
        case 0: {
          QQuickItem* play = home_item(view, "playButton");
          if (play == nullptr || !w.signed_in() || !play->isEnabled() || !window.isExposed())
            return false;
          area = window.screen()->availableGeometry();
          window_box = window.frameGeometry();
          fit = window.property("fitScale").toDouble();
          for (const char* name : {"closeButton", "playButton", "statusBar"}) {
            boxes.emplace_back(name, global_box(item(view, name)));
          }
          play_size = QSizeF(play->width(), play->height());
          if (const char* folder = std::getenv("QUORVALE_SCREENSHOT_DIR")) {
            window.screen()->grabWindow(0).save(QString::fromLocal8Bit(folder) + "/" +
                                                QString::fromLatin1(picture_));
          }
          play_clicked = click_scaled(window, play);
          phase = 1;
          return !play_clicked;
        }
        case 1:
          if (!w.error_details_open() || w.logs_loading()) return false;
          w.close_error_details();
          phase = 2;
          return false;
        case 2: {
          QQuickItem* logs = home_item(view, "logsButton");
          if (logs == nullptr || !logs->isVisible()) return false;
          boxes.emplace_back("logsButton", global_box(logs));
          logs_clicked = click_scaled(window, logs);
          phase = 3;
          return !logs_clicked;
        }
        case 3:
          if (!w.error_details_open()) return false;
          w.close_error_details();
          phase = 4;
          return false;
        case 4: {
          QQuickItem* close = item(view, "closeButton");
          if (close == nullptr || home_item(view, "playButton") == nullptr) return false;
          close_clicked = click_scaled(window, close);
          phase = 5;
          return !close_clicked;
        }
        default:  // the close button ends the start
          return false;
      }
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(timed_out_) << "phase " << phase;
    EXPECT_NEAR(fit, scale, 1e-9);
    EXPECT_TRUE(area.contains(window_box)) << "window " << ::testing::PrintToString(window_box)
                                           << " on " << ::testing::PrintToString(area);
    ASSERT_EQ(boxes.size(), 4u);
    for (const auto& [name, box] : boxes) {
      EXPECT_TRUE(QRectF(area).contains(box)) << name;
    }
    // Drawn smaller as a whole: the Play button keeps its proportions.
    EXPECT_NEAR(boxes[1].second.width(), play_size.width() * scale, 1.0);
    EXPECT_NEAR(boxes[1].second.height(), play_size.height() * scale, 1.0);
    EXPECT_TRUE(play_clicked);
    EXPECT_TRUE(logs_clicked);
    EXPECT_TRUE(close_clicked);
  }

  const char* scale_factor_;
  const char* picture_;
};

// A 1366 × 768 laptop screen less a 40-pixel taskbar.
class LaptopScreenTest : public SmallScreenTest {
 protected:
  LaptopScreenTest() : SmallScreenTest("1366x728x24", "1", "window_fit_1366x728.png") {}
};

TEST_F(LaptopScreenTest, TheWindowIsDrawnSmallerAndItsButtonsAndStatusBarWork) {
  the_window_fits_and_works(728.0 / 750);
}

// 1920 × 1080 at 150 %: 1280 × 720 logical pixels.
class ScaledScreenTest : public SmallScreenTest {
 protected:
  ScaledScreenTest() : SmallScreenTest("1920x1080x24", "1.5", "window_fit_1920x1080_150.png") {}
};

TEST_F(ScaledScreenTest, TheWindowIsDrawnSmallerAndItsButtonsAndStatusBarWork) {
  the_window_fits_and_works(720.0 / 750);
}

}  // namespace
}  // namespace desktop
