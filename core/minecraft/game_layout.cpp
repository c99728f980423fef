/*
 * Computes where a version's files lie by joining fixed names to the game folder. Nothing here
 * asks the disk, so a returned path need not exist; callers check or create it themselves.
 */
#include "core/minecraft/game_layout.hpp"

#include <string>

#include "core/errors/text.hpp"

namespace launcher_core {

namespace {

// The version id is one path component, used as it is.
std::filesystem::path version_folder(const std::filesystem::path& game_folder,
                                     std::string_view version_id) {
  return game_folder / "versions" / path_from_utf8(version_id);
}

}  // namespace

std::filesystem::path libraries_dir(const std::filesystem::path& game_folder) {
  return game_folder / "libraries";
}

std::filesystem::path assets_dir(const std::filesystem::path& game_folder) {
  return game_folder / "assets";
}

std::filesystem::path client_jar_path(const std::filesystem::path& game_folder,
                                      std::string_view version_id) {
  // The suffix is added to the id as text, since ids contain dots: "1.20.1" gives "1.20.1.jar",
  // where replacing the path's extension would give "1.20.jar".
  return version_folder(game_folder, version_id) / path_from_utf8(std::string(version_id) + ".jar");
}

std::filesystem::path version_json_path(const std::filesystem::path& game_folder,
                                        std::string_view version_id) {
  return version_folder(game_folder, version_id) /
         path_from_utf8(std::string(version_id) + ".json");
}

std::filesystem::path natives_dir(const std::filesystem::path& game_folder,
                                  std::string_view version_id) {
  return version_folder(game_folder, version_id) / "natives";
}

}  // namespace launcher_core
