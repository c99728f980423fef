#include "core/minecraft/neoforge/runtime_marker.hpp"

namespace launcher_core {

json::JsonResult<std::string> serialize_runtime_marker(const RuntimeMarker& marker) {
  return json::to_json_pretty(marker);
}

json::JsonResult<RuntimeMarker> parse_runtime_marker(std::string_view document) {
  return json::parse<RuntimeMarker>(document);
}

}  // namespace launcher_core
