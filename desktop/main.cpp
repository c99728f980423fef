// QuorvaleLauncher: the program a player starts.
#include "desktop/shell/launcher.hpp"
#include "desktop/shell/platform_ops.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
  // Through the platform layer: on Windows argv holds the ANSI code page's form of the arguments,
  // which garbles the update helper's UTF-8 paths in a folder named outside that code page.
  auto arguments = platform::command_line_arguments(argc, argv);
  if (!arguments) {
    // An argument that is not text (Windows: an unpaired surrogate) stops the start like any
    // other start-up failure, before a log exists.
    desktop::show_error_dialog(
        "Quorvale Launcher",
        "Не удалось запустить launcher. Подробности сохранены в launcher.log.");
    return 1;
  }
  return desktop::run_launcher(*arguments);
}
