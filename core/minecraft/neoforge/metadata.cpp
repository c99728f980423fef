#include "core/minecraft/neoforge/metadata.hpp"

namespace launcher_core {

json::JsonResult<NeoForgeInstallProfile> parse_install_profile(std::string_view document) {
  return json::parse<NeoForgeInstallProfile>(document);
}

json::JsonResult<NeoForgeVersionMetadata> parse_neoforge_version_metadata(
    std::string_view document) {
  return json::parse<NeoForgeVersionMetadata>(document);
}

std::optional<std::string> parse_maven_coordinate(std::string_view name) {
  const std::string_view taken = name.substr(0, name.find('@'));
  const std::size_t first = taken.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = taken.find(':', first + 1);
  std::string key(taken.substr(0, first));
  key += ':';
  key += taken.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                  : second - first - 1);
  return key;
}

bool keep_vanilla_library(const std::unordered_set<std::string>& loader_keys,
                          const Library& library) {
  if (loader_keys.empty()) return true;
  const auto key = parse_maven_coordinate(library.name);
  return !key || !loader_keys.contains(*key);
}

}  // namespace launcher_core
