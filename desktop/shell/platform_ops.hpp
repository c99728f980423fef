#pragma once
// The shell's small system operations: the single-instance guard, the error message box, opening
// the logs folder or a web link, and moving the frameless window when its title bar is dragged.
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "desktop/shell/open_url.hpp"
#include "desktop/window/main_window.hpp"
#include "platform/shell.hpp"

namespace desktop {

enum class InstanceState { Acquired, AlreadyRunning };

// Both held while acquired; the data folder's lock goes first when the guard is dropped.
struct InstanceGuard {
  InstanceState state = InstanceState::AlreadyRunning;
  std::unique_ptr<platform::InstanceGuard> handle;
  std::unique_ptr<platform::InstanceGuard> data_folder;
};

// Takes the launcher's single-instance guard, then the lock of the data folder (which must
// exist), the one `quorvale-headless` takes on its data folder: a launcher whose folder is in
// use by another program is a second instance too. `folder` moves the POSIX lock file of the
// first (tests).
std::expected<InstanceGuard, std::error_code> acquire_single_instance_guard(
    const std::filesystem::path& data_dir, const std::filesystem::path& folder = {});

// The program's application object. Off Windows a QApplication, which can also draw the error
// boxes below with Qt's widgets; on Windows the system draws them, and a QGuiApplication (no
// widgets linked) serves.
std::unique_ptr<QGuiApplication> new_application(int& argc, char** argv);

// Shows an error box with an OK button and returns when it is dismissed. The text always goes to
// standard error as "title: text". On Windows the system's box is shown; elsewhere a Qt box,
// only on an on-screen platform (never offscreen). From another thread than the UI thread the
// box is posted and the call returns at once. In a build with the test hooks (LAUNCHER_TEST_HOOKS)
// and LAUNCHER_DIALOG_LOG set, the box is instead appended to that file as a JSON line
// {"title","text"} and the call returns at once; a player's program has no such hook.
void show_error_dialog(const std::string& title, const std::string& text);

// Opens the folder in the system's file manager without waiting.
std::expected<void, std::error_code> open_in_explorer(const std::filesystem::path& folder);

// Installs the handler of `move_window`: the window follows the title bar's drag by the offset,
// in logical pixels. `platform_window` gives the window (nullptr while there is none).
void wire_move_window(MainWindow& window, std::function<QWindow*()> platform_window);

}  // namespace desktop
