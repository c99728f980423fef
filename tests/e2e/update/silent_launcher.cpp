// A launcher release that never confirms its health: built as a version (LAUNCHER_SILENT_VERSION)
// with the real version record, it records its start (LAUNCHER_TEST_RUN_LOG) and then only waits,
// for at most ten minutes, until the update helper gives up on it (75 s) and terminates it.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

#ifndef LAUNCHER_SILENT_VERSION
#error "LAUNCHER_SILENT_VERSION names the version this program is built as"
#endif

int main(int argc, char** argv) {
  if (auto log = platform::environment_variable("LAUNCHER_TEST_RUN_LOG")) {
    std::string line = LAUNCHER_SILENT_VERSION "-silent";
    const auto arguments = platform::command_line_arguments(argc, argv).value();
    for (const auto& argument : arguments) line += " " + argument;
    // The variable's UTF-8 text as a path, as the launcher reads it.
    (void)platform::append_to_file(std::filesystem::path(std::u8string(log->begin(), log->end())),
                                   line + "\n");
  }
  std::this_thread::sleep_for(std::chrono::minutes(10));
  return 0;
}
