#pragma once

// What the self-update tests of the window share: the local server's update switches and the
// staging folders an update leaves in the installation folder.

#include <filesystem>
#include <vector>

#include "tools/devserver/launcher_release.hpp"

namespace desktop_test {

// The server's switches with one field set.
template <class Set>
devserver::LauncherUpdateSwitches switches(Set set) {
  devserver::LauncherUpdateSwitches result;
  set(result);
  return result;
}

// The ".launcher-update-*" folders in an installation folder.
inline std::vector<std::filesystem::path> staging_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".launcher-update-")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

}  // namespace desktop_test
