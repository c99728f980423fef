/*
 * Turns runtime markers into JSON text and back through the `json_record` descriptions beside the
 * structs, so a field missing there is neither written nor read, and builds the path of the marker
 * file.
 */
#include "core/minecraft/neoforge/runtime_marker.hpp"

#include "core/errors/text.hpp"

namespace launcher_core {

json::JsonResult<std::string> serialize_runtime_marker(const RuntimeMarker& marker) {
  return json::to_json_pretty(marker);
}

json::JsonResult<RuntimeMarker> parse_runtime_marker(std::string_view document) {
  return json::parse<RuntimeMarker>(document);
}

std::filesystem::path runtime_marker_path(const std::filesystem::path& game_folder,
                                          std::string_view version_id) {
  return game_folder / "versions" / path_from_utf8(version_id) / ".launcher-runtime.json";
}

}  // namespace launcher_core
