/*
 * Wraps the platform layer's system calls for the shell and adds the Qt parts they need. Start-up
 * takes two locks in a fixed order and reports success only when both are held. An error dialog
 * tries the test log (if built in), then the system's box, then off Windows a Qt box, which must
 * run on the application's thread. The window-move handler likewise acts only on the window's own
 * thread.
 */
#include "desktop/shell/platform_ops.hpp"

#include <QGuiApplication>
#include <QThread>
#ifndef _WIN32
#include <QApplication>
#include <QMessageBox>
#endif
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "core/errors/text.hpp"
#include "core/json/writer.hpp"
#include "core/runtime/log.hpp"
#include "desktop/shell/ui_thread.hpp"
#include "platform/platform.hpp"

namespace desktop {

namespace fs = std::filesystem;

std::expected<InstanceGuard, std::error_code> acquire_single_instance_guard(
    const fs::path& data_dir, const fs::path& folder) {
  auto result = platform::acquire_instance_guard(platform::kInstanceName, folder);
  if (!result) return std::unexpected(result.error());
  if (result->state == platform::InstanceState::AlreadyRunning) {
    return InstanceGuard{InstanceState::AlreadyRunning, nullptr, nullptr};
  }
  // The first guard is already held here. Both early returns below destroy `result` and the guard
  // in it, so a launcher refused over its data folder does not keep the instance guard.
  auto data_folder = platform::acquire_data_folder_lock(data_dir);
  if (!data_folder) return std::unexpected(data_folder.error());
  if (data_folder->state == platform::InstanceState::AlreadyRunning) {
    return InstanceGuard{InstanceState::AlreadyRunning, nullptr, nullptr};
  }
  return InstanceGuard{InstanceState::Acquired, std::move(result->guard),
                       std::move(data_folder->guard)};
}

namespace {

#ifdef LAUNCHER_TEST_HOOKS
bool append_dialog_log(const std::string& file, const std::string& title, const std::string& text) {
  // Serializes appends from several threads of this process, so that two records do not mix. The
  // line is built before locking, and only the file access is guarded.
  static std::mutex mutex;
  std::string line = "{\"title\":";
  launcher_core::json::append_escaped_string(line, title);
  line += ",\"text\":";
  launcher_core::json::append_escaped_string(line, text);
  line += "}\n";
  std::lock_guard lock(mutex);
  std::ofstream out(launcher_core::path_from_utf8(file), std::ios::binary | std::ios::app);
  out << line;
  return static_cast<bool>(out);
}
#endif

#ifndef _WIN32
// Whether Qt draws on a screen here (not the offscreen or minimal platforms of tests and tools).
bool on_screen_platform() {
  const auto platform = platform::environment_variable("QT_QPA_PLATFORM").value_or("");
  // A prefix test, because Qt allows options after the platform's name, as in "offscreen:...".
  if (platform.starts_with("offscreen") || platform.starts_with("minimal")) return false;
  // A running application knows which platform it really loaded. Before one exists the cast gives
  // null, and the environment has to decide below.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    const QString name = QGuiApplication::platformName();
    return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
  }
  return !platform.empty() || !platform::environment_variable("DISPLAY").value_or("").empty() ||
         !platform::environment_variable("WAYLAND_DISPLAY").value_or("").empty();
}

void show_qt_box(const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  // Runs a nested event loop until the box is dismissed, so other events of this thread are
  // handled meanwhile.
  box.exec();
}
#endif

}  // namespace

// Qt keeps the reference to `argc` and the `argv` pointer, so both must outlive the returned
// object.
std::unique_ptr<QGuiApplication> new_application(int& argc, char** argv) {
#ifdef _WIN32
  return std::make_unique<QGuiApplication>(argc, argv);
#else
  return std::make_unique<QApplication>(argc, argv);
#endif
}

void show_error_dialog(const std::string& title, const std::string& text) {
#ifdef LAUNCHER_TEST_HOOKS
  if (auto log = platform::environment_variable("LAUNCHER_DIALOG_LOG"); log && !log->empty()) {
    append_dialog_log(*log, title, text);
    return;
  }
#endif
  if (platform::show_system_error_box(title, text)) return;  // the system showed its own box
#ifndef _WIN32
  if (!on_screen_platform()) return;
  const QString qt_title = QString::fromStdString(title);
  const QString qt_text = QString::fromStdString(text);
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    // Before the window exists (a start-up failure): a temporary application object.
    int argc = 1;
    // QApplication wants writable arguments and refers to them while it lives; declared before
    // `temporary`, they are destroyed after it.
    char name[] = "QuorvaleLauncher";
    char* argv[] = {name, nullptr};
    QApplication temporary(argc, argv);
    show_qt_box(qt_title, qt_text);
    return;
  }
  if (qobject_cast<QApplication*>(app) == nullptr) return;  // no widgets to draw a box with
  if (QThread::currentThread() != app->thread()) {
    // The strings are captured by value because this call returns before the box is shown.
    post_to(app, [qt_title, qt_text] { show_qt_box(qt_title, qt_text); });
    return;
  }
  show_qt_box(qt_title, qt_text);
#endif
}

std::expected<void, std::error_code> open_in_explorer(const fs::path& folder) {
  return platform::open_folder(folder);
}

void wire_move_window(MainWindow& window, std::function<QWindow*()> platform_window) {
  QPointer<MainWindow> weak(&window);
  QThread* ui_thread = window.thread();
  window.on_move_window(guarded(std::function<void(float, float)>(
      [weak, ui_thread, platform_window = std::move(platform_window)](float dx, float dy) {
        // The thread is compared first, so `weak` is read only on the thread where the window
        // lives.
        if (QThread::currentThread() != ui_thread || !weak) return;
        QWindow* target = platform_window ? platform_window() : nullptr;
        if (target == nullptr) return;
        const QPointF position = QPointF(target->position()) + QPointF(dx, dy);
        // The sum is rounded to whole pixels: x 100 moved by 2.6 gives 102.6 and is set as 103.
        target->setPosition(position.toPoint());
      })));
}

}  // namespace desktop
