/*
 * Reads a catalog by running the generic JSON reader on its record description.
 */
#include "core/minecraft/version_catalog_records.hpp"

namespace launcher_core {

json::JsonResult<VersionCatalog> parse_version_catalog(std::string_view document) {
  return json::parse<VersionCatalog>(document);
}

}  // namespace launcher_core
