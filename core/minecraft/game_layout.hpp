#pragma once
// Where a version's files lie inside the game folder.

#include <filesystem>
#include <string_view>

namespace launcher_core {

// <game>/libraries
std::filesystem::path libraries_dir(const std::filesystem::path& game_folder);
// <game>/assets
std::filesystem::path assets_dir(const std::filesystem::path& game_folder);
// <game>/versions/<id>/<id>.jar
std::filesystem::path client_jar_path(const std::filesystem::path& game_folder,
                                      std::string_view version_id);
// <game>/versions/<id>/<id>.json
std::filesystem::path version_json_path(const std::filesystem::path& game_folder,
                                        std::string_view version_id);
// <game>/versions/<id>/natives
std::filesystem::path natives_dir(const std::filesystem::path& game_folder,
                                  std::string_view version_id);

}  // namespace launcher_core
