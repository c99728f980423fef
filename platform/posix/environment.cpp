/*
 * Gives access to the process environment and arguments as owned strings, with no conversion of
 * their bytes.
 */
#ifndef _WIN32

#include <cstdlib>

#include "platform/platform.hpp"

namespace platform {

// A variable set to nothing yields an empty string, while an unset one yields nullopt.
std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::expected<std::vector<std::string>, std::error_code> command_line_arguments(int argc,
                                                                                char** argv) {
  // Without this guard argc 0 would give a range that ends before it starts. Otherwise the program
  // name is dropped: argc 3 yields two strings.
  if (argc < 1) return std::vector<std::string>();
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace platform

#endif  // _WIN32
