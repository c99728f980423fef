/*
 * Parses an asset index document by the record description of AssetIndexFile.
 */
#include "core/minecraft/asset_index.hpp"

namespace launcher_core {

json::JsonResult<AssetIndexFile> parse_asset_index_file(std::string_view document) {
  return json::parse<AssetIndexFile>(document);
}

}  // namespace launcher_core
