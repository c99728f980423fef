#pragma once
// A throw-away folder for the pack file tests, with helpers to write and read its files and to
// build manifest entries from contents.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/server/client_config.hpp"
#include "core/files/digest.hpp"

namespace launcher_core::testing {

class TempFolder {
 public:
  TempFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("launcher-pack-test-" + std::to_string(std::random_device{}()) + "-" +
             (test ? test->name() : "none"));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const {
    return path_ / std::filesystem::path(relative);
  }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry under `folder`, as sorted relative paths with "/" separators.
inline std::vector<std::string> tree(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    names.push_back(std::filesystem::relative(entry.path(), folder).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Names in the tree that look like temporary files (".tmp" and 6 letters or digits).
inline std::vector<std::string> temporary_files(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& name : tree(folder)) {
    const auto slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.size() == 10 && base.starts_with(".tmp")) found.push_back(name);
  }
  return found;
}

inline ManifestFile manifest_entry(std::string path, std::string_view content) {
  return ManifestFile{std::move(path), sha256_hex(content), content.size()};
}

inline PackManifest manifest_of(std::vector<ManifestFile> files) {
  return PackManifest{"1", "1.21.1", std::move(files)};
}

}  // namespace launcher_core::testing
