/*
 * Gives tests a folder of their own and two small file helpers. ScratchDir creates the folder in
 * its constructor and deletes the whole tree in its destructor, so paths built from it are good
 * only while the object lives. write_text and read_text work in binary mode, so line ends stay as
 * they are.
 */
#pragma once
// A fresh folder under the system's temporary folder (or another base) for one test, removed
// afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace launcher_core::testing {

class ScratchDir {
 public:
  explicit ScratchDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    // There is no current test outside a running one, hence the fallback name. The random number
    // keeps repeated or parallel runs of the same test apart.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = base / ("launcher-test-" + std::string(info ? info->name() : "x") + "-" +
                    std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    // The overload with an error code does not throw on a file system error, which a destructor
    // must not do; a folder that cannot be removed is left behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// Writes a file, creating its folders.
inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, not as an error.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace launcher_core::testing
