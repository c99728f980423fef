// The settings screen in whole starts on a real X server: the launcher runs in this process with
// its window on the test's own Xvfb (which reports its display through -displayfd), the shell's
// real memory handlers, the settings file on disk and the demo server; xdotool is the player's
// pointer and keyboard. A machine of 8 GiB (so up to 6144 MiB may be chosen) is given through the
// memory probe hook. One start per test process (CTest runs each test on its own).
#include <gtest/gtest.h>

#include <QColor>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/tests/scratch_dir.hpp"
#include "desktop/shell/launcher.hpp"
#include "desktop/window/main_window.hpp"
#include "desktop/window/main_window_view.hpp"
#include "desktop/shell/settings.hpp"
#include "desktop/tests/support/start_hooks.hpp"
#include "desktop/tests/support/xvfb_display.hpp"
#include "tools/devserver/server.hpp"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using launcher_core::testing::ScratchDir;

constexpr int kDeadlineMs = 90000;  // only guards against a hang
const QString kSaveFailure =
    QStringLiteral("Не удалось сохранить настройки. Проверьте доступ к папке данных и повторите.");

// A scenario: called every 20 ms on the UI thread with the view; returns true when done (the
// window is then closed and the start ends).
using Step = std::function<bool(MainWindowView&)>;

QQuickItem* find(QQuickItem* root, const QString& name) {
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = find(child, name)) return found;
  }
  return nullptr;
}
QQuickItem* find(MainWindowView& view, const char* name) {
  return find(view.window().contentItem(), QString::fromLatin1(name));
}
QString text_of(MainWindowView& view, const char* name) {
  QQuickItem* item = find(view, name);
  return item == nullptr ? QString() : item->property("text").toString();
}
QColor border_of(QQuickItem* item) {
  auto* border = item->property("border").value<QObject*>();
  return border == nullptr ? QColor() : border->property("color").value<QColor>();
}

class SettingsXvfbTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string failure = xvfb_.start();
    ASSERT_TRUE(failure.empty()) << failure;
    xvfb_.use_in_this_process(dir_ / "runtime");
    ::setenv("LAUNCHER_DIALOG_LOG", (dir_ / "dialogs.jsonl").c_str(), 1);

    auto world = devserver::small_test_world();
    ASSERT_TRUE(world) << world.error();
    auto started = devserver::DevServer::start(*world, devserver::ServerOptions{});
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  void TearDown() override { xvfb_.stop(); }

  // Runs xdotool on the test's display; false when it failed.
  bool xdotool(const QStringList& arguments) {
    bool started = false;
    const bool succeeded =
        desktop_test::run_xdotool(
            xvfb_.environment(QString::fromStdString((dir_ / "runtime").string())), arguments,
            started)
            .has_value();
    if (!started) ADD_FAILURE() << "xdotool did not start (package xdotool)";
    return succeeded;
  }

  // The player's actions, through the X server.
  void click_at(QQuickItem* item, QPointF at) {
    const QPoint global = item->mapToGlobal(at).toPoint();
    EXPECT_TRUE(
        xdotool({QStringLiteral("mousemove"), QString::number(global.x()),
                 QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1")}));
  }
  void click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    click_at(item, QPointF(item->width() / 2, item->height() / 2));
  }
  void keys(const QStringList& names) {
    EXPECT_TRUE(xdotool(QStringList{QStringLiteral("key")} + names));
  }
  void type(const QString& text) {
    EXPECT_TRUE(
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("0"), text}));
  }

  fs::path settings_file() const { return dir_ / "data" / "state" / "settings.json"; }
  std::optional<std::uint32_t> saved() const {
    return load_settings(settings_file()).current.memory_mib;
  }

  // Runs one start with the scenario; gives the exit code.
  int run(Step step, std::chrono::seconds cap = std::chrono::seconds(120)) {
    LauncherHooks hooks =
        desktop_test::local_start_hooks(dir_.path(), server_->base_url(), server_.get());
    hooks.memory_probe = []() -> std::expected<SystemMemory, launcher_core::IoError> {
      return SystemMemory{8192, 4000};
    };
    const auto deadline = std::chrono::steady_clock::now() + cap;
    hooks.before_event_loop = [step, deadline](MainWindowView& view) {
      auto* timer = new QTimer(&view.window());
      QObject::connect(timer, &QTimer::timeout, [&view, step, timer, deadline] {
        bool done = step(view);
        if (!done && std::chrono::steady_clock::now() >= deadline) {
          ADD_FAILURE() << "the scenario did not finish";
          done = true;
        }
        if (done) {
          timer->stop();
          view.window().close();
        }
      });
      timer->start(20);
    };
    return run_launcher({}, hooks);
  }

  // Whether the window is on the display and the title bar's gear can be clicked.
  static bool ready(MainWindowView& view) {
    QQuickItem* gear = find(view, "settingsButton");
    return view.window().isExposed() && gear != nullptr && gear->isEnabled();
  }

  ScratchDir dir_;
  desktop_test::XvfbDisplay xvfb_;
  std::unique_ptr<devserver::DevServer> server_;
};

TEST_F(SettingsXvfbTest, TheGearEscapeTypingStepsSavingTheSliderAndAFailedSave) {
  bool focus_on_open = false, closed_by_escape = false, invalid_marked = false;
  bool invalid_return_kept_screen = false, closed_after_save = false, failure_kept_screen = false;
  std::optional<std::uint32_t> saved_after_invalid_return = 0, saved_after_return;
  QString stepped, slider_end, failure_message, input_after_failure;
  double handle_at_end = -1;
  int phase = 0;
  const int code = run([&](MainWindowView& view) {
    MainWindow& w = view.main_window();
    QQuickItem* screen = find(view, "SettingsScreen");
    switch (phase) {
      case 0:  // the gear opens the screen
        if (!ready(view)) return false;
        click(find(view, "settingsButton"));
        phase = 1;
        return false;
      case 1:  // the card has the focus at once: Escape closes it
        if (screen == nullptr) return false;
        focus_on_open = find(view, "settings_focus")->hasActiveFocus();
        keys({QStringLiteral("Escape")});
        phase = 2;
        return false;
      case 2:
        if (screen != nullptr) return false;
        closed_by_escape = !w.settings_open();
        click(find(view, "settingsButton"));
        phase = 3;
        return false;
      case 3:  // an invalid text
        if (screen == nullptr) return false;
        click(find(view, "memory_text_input"));
        keys({QStringLiteral("ctrl+a")});
        type(QStringLiteral("abc"));
        phase = 4;
        return false;
      case 4:  // the focus leaves the input: the frame shows the error
        if (w.memory_input() != QStringLiteral("abc")) return false;
        click_at(find(view, "settings_card"), QPointF(400, 480));
        phase = 5;
        return false;
      case 5:  // Return saves nothing; the "1" typed after it shows it was handled
        if (!find(view, "settings_focus")->hasActiveFocus()) return false;
        invalid_marked = border_of(find(view, "memory_input_frame")) == QColor("#bd6048") &&
                         text_of(view, "memory_hint_line") ==
                             QStringLiteral("Введите целое положительное число в МБ");
        click(find(view, "memory_text_input"));
        keys({QStringLiteral("End"), QStringLiteral("Return")});
        type(QStringLiteral("1"));
        phase = 6;
        return false;
      case 6:  // "1100" and Up
        if (w.memory_input() != QStringLiteral("abc1")) return false;
        invalid_return_kept_screen = screen != nullptr && w.settings_open();
        saved_after_invalid_return = saved();
        keys({QStringLiteral("ctrl+a")});
        type(QStringLiteral("1100"));
        keys({QStringLiteral("Up")});
        phase = 7;
        return false;
      case 7:  // Return saves the valid value and closes
        if (w.memory_input() != QStringLiteral("1356")) return false;
        stepped = text_of(view, "memory_text_input");
        keys({QStringLiteral("Return")});
        phase = 8;
        return false;
      case 8:
        if (screen != nullptr) return false;
        closed_after_save = !w.settings_open();
        saved_after_return = saved();
        click(find(view, "settingsButton"));
        phase = 9;
        return false;
      case 9:  // the slider: a click at its left end, then End
        if (screen == nullptr) return false;
        click_at(find(view, "MemorySlider"), QPointF(2, 22));
        keys({QStringLiteral("End")});
        phase = 10;
        return false;
      case 10:  // the settings file made a folder: saving fails and the screen stays
        if (w.memory_input() != QStringLiteral("6144")) return false;
        slider_end = text_of(view, "memory_text_input");
        handle_at_end = find(view, "slider_handle")->x();
        fs::remove(settings_file());
        fs::create_directories(settings_file());
        click(find(view, "settings_save_button"));
        phase = 11;
        return false;
      default:
        if (w.settings_error() != kSaveFailure) return false;
        failure_message = text_of(view, "memory_hint_line");
        failure_kept_screen = screen != nullptr && w.settings_open();
        input_after_failure = text_of(view, "memory_text_input");
        return true;
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(focus_on_open);
  EXPECT_TRUE(closed_by_escape);
  EXPECT_TRUE(invalid_marked);
  EXPECT_TRUE(invalid_return_kept_screen);
  EXPECT_EQ(saved_after_invalid_return, std::nullopt);
  EXPECT_EQ(stepped, QStringLiteral("1356"));
  EXPECT_TRUE(closed_after_save);
  EXPECT_EQ(saved_after_return, std::optional<std::uint32_t>(1356));
  EXPECT_EQ(slider_end, QStringLiteral("6144"));
  EXPECT_DOUBLE_EQ(handle_at_end, 596 - 22);
  EXPECT_EQ(failure_message, kSaveFailure);
  EXPECT_TRUE(failure_kept_screen);
  EXPECT_EQ(input_after_failure, QStringLiteral("6144"));
  EXPECT_TRUE(fs::is_directory(settings_file()));
}

TEST_F(SettingsXvfbTest, ASaved512ShowsTheFixRowAndTheFixPuts1024InTheInput) {
  launcher_core::testing::write_text(settings_file(), "{\"memory_mib\": 512}\n");
  QString hint, input_before, message, input_after;
  bool row_stays = false;
  std::optional<std::uint32_t> saved_after_fix;
  int phase = 0;
  const int code = run([&](MainWindowView& view) {
    MainWindow& w = view.main_window();
    switch (phase) {
      case 0:
        if (!ready(view)) return false;
        click(find(view, "settingsButton"));
        phase = 1;
        return false;
      case 1:
        if (find(view, "MemoryFixPanel") == nullptr) return false;
        hint = text_of(view, "fix_hint_text");
        input_before = text_of(view, "memory_text_input");
        message = text_of(view, "memory_hint_line");
        click(find(view, "fix_button"));
        phase = 2;
        return false;
      default:
        if (w.memory_input() != QStringLiteral("1024")) return false;
        input_after = text_of(view, "memory_text_input");
        row_stays = find(view, "MemoryFixPanel") != nullptr;
        saved_after_fix = saved();
        return true;
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(hint, QStringLiteral("Сохранено 512 МБ; допустимо 1024 МБ."));
  EXPECT_EQ(input_before, QStringLiteral("512"));
  EXPECT_EQ(message, QStringLiteral("Введите от 1024 до 6144 МБ"));
  EXPECT_EQ(input_after, QStringLiteral("1024"));
  EXPECT_TRUE(row_stays);
  EXPECT_EQ(saved_after_fix, std::optional<std::uint32_t>(512));  // the fix does not save
}

}  // namespace
}  // namespace desktop
