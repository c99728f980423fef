#pragma once
// Reading test fixture files.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace launcher_core::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string real_fixture(const std::string& name) {
  return read_file(std::filesystem::path(LAUNCHER_REAL_FIXTURES_DIR) / name);
}

}  // namespace launcher_core::testing
