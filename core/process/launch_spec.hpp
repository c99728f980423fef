#pragma once
// The exact Java process to start, and the one rule by which its classpath becomes a single
// command-line argument.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/errors/foreign_errors.hpp"
#include "core/runtime/operating_system.hpp"

namespace launcher_core {

struct LaunchSpec {
  std::filesystem::path java_executable;
  // Texts passed to the child as they are (UTF-8 on Windows, bytes on POSIX).
  std::vector<std::string> jvm_arguments;
  std::vector<std::filesystem::path> classpath;
  std::string main_class;
  std::vector<std::string> game_arguments;
  std::filesystem::path working_directory;

  bool operator==(const LaunchSpec&) const = default;
};

// The path-list separator of the operating system the launcher runs on.
inline constexpr char kClasspathSeparator =
    host_operating_system() == OperatingSystem::Windows ? ';' : ':';

// The entries in order with `separator` between them; an empty list gives an empty text. An
// entry holding the separator or a double quote is refused: the JVM does not undo quoting in a
// classpath, so no form of such an entry would reach it intact.
std::expected<std::string, PathListJoinError> join_classpath(
    std::span<const std::filesystem::path> entries, char separator = kClasspathSeparator);

}  // namespace launcher_core
