/*
 * Parsing relies on the json_record description of each record type for keys and value types, so
 * these functions hold no schema of their own.
 */
#include "core/client_config.hpp"

namespace launcher_core {

json::JsonResult<ClientConfig> parse_client_config(std::string_view document) {
  return json::parse<ClientConfig>(document);
}

json::JsonResult<PackManifest> parse_pack_manifest(std::string_view document) {
  return json::parse<PackManifest>(document);
}

json::JsonResult<LauncherLocalState> parse_launcher_state(std::string_view document) {
  return json::parse<LauncherLocalState>(document);
}

std::string serialize_launcher_state(const LauncherLocalState& state) {
  // Texts only: writing cannot fail.
  std::string text = *json::to_json_pretty(state);
  // json::to_json_pretty's text gets its line feed here, after the whole value.
  text += '\n';
  return text;
}

}  // namespace launcher_core
