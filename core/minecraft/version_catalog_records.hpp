/*
 * Holds the catalog as plain value types, each paired with a `json_record` function that ties JSON
 * keys to fields. The unnamed pointer parameter of those functions only selects the overload by
 * type. Every key is declared required, so code holding a parsed catalog has no absent fields to
 * handle.
 */
#pragma once
// Minecraft's version manifest (version 2 of its format), as the launcher reads it.

#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"

namespace launcher_core {

struct VersionCatalogLatest {
  std::string release;
  std::string snapshot;
  bool operator==(const VersionCatalogLatest&) const = default;
};

struct VersionCatalogEntry {
  std::string id;
  std::string type;
  std::string url;  // read as text; parsed only when the entry is used
  // Kept as text too: its form is checked when the metadata is fetched, so one malformed digest
  // does not spoil the whole catalog.
  std::string sha1;
  bool operator==(const VersionCatalogEntry&) const = default;
};

struct VersionCatalog {
  VersionCatalogLatest latest;
  // Order matters if an id appears twice, since the lookup returns the first match.
  std::vector<VersionCatalogEntry> versions;
  bool operator==(const VersionCatalog&) const = default;
};

constexpr auto json_record(const VersionCatalogLatest*) {
  using R = VersionCatalogLatest;
  return json::record<R>("VersionCatalogLatest", json::Openness::Open,
                         json::required("release", &R::release),
                         json::required("snapshot", &R::snapshot));
}

// A field added to the struct also needs an entry here, or parsing leaves it at its default.
constexpr auto json_record(const VersionCatalogEntry*) {
  using R = VersionCatalogEntry;
  return json::record<R>("VersionCatalogEntry", json::Openness::Open,
                         json::required("id", &R::id), json::required("type", &R::type),
                         json::required("url", &R::url), json::required("sha1", &R::sha1));
}

constexpr auto json_record(const VersionCatalog*) {
  using R = VersionCatalog;
  return json::record<R>("VersionCatalog", json::Openness::Open,
                         json::required("latest", &R::latest),
                         json::required("versions", &R::versions));
}

json::JsonResult<VersionCatalog> parse_version_catalog(std::string_view document);

}  // namespace launcher_core
