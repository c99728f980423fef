#pragma once
// The asset index document: every asset of a version by name, with its content hash and size.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/json/record.hpp"

namespace launcher_core {

struct AssetObject {
  std::string hash;
  std::uint64_t size = 0;
  bool operator==(const AssetObject&) const = default;
};

struct AssetIndexFile {
  // By asset name, in byte order of the names; a repeated name keeps its later entry.
  std::map<std::string, AssetObject> objects;
  bool operator==(const AssetIndexFile&) const = default;
};

constexpr auto json_record(const AssetObject*) {
  using R = AssetObject;
  return json::record<R>("AssetObject", json::Openness::Open, json::required("hash", &R::hash),
                         json::required("size", &R::size));
}

constexpr auto json_record(const AssetIndexFile*) {
  using R = AssetIndexFile;
  return json::record<R>("AssetIndexFile", json::Openness::Open,
                         json::defaulted("objects", &R::objects));
}

json::JsonResult<AssetIndexFile> parse_asset_index_file(std::string_view document);

}  // namespace launcher_core
