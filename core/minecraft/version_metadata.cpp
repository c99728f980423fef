/*
 * Reads version metadata by running the generic JSON reader on its record description.
 */
#include "core/minecraft/version_metadata.hpp"

namespace launcher_core {

json::JsonResult<VersionMetadata> parse_version_metadata(std::string_view document) {
  return json::parse<VersionMetadata>(document);
}

}  // namespace launcher_core
