#pragma once
// The marker ".launcher-runtime.json" of a prepared NeoForge runtime: for which versions, from
// which installer and loader metadata, and which files the preparation generated.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"

namespace launcher_core {

struct GeneratedRecord {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::string sha1;
  bool operator==(const GeneratedRecord&) const = default;
};

struct RuntimeMarker {
  std::uint32_t schema = 0;
  std::string minecraft_version;
  std::string loader_version;
  std::string installer_sha1;
  std::uint64_t installer_size = 0;
  std::string version_json_sha1;
  std::vector<GeneratedRecord> generated;
  bool operator==(const RuntimeMarker&) const = default;
};

constexpr auto json_record(const GeneratedRecord*) {
  using R = GeneratedRecord;
  return json::record<R>("GeneratedRecord", json::Openness::Open,
                         json::required("path", &R::path), json::required("size", &R::size),
                         json::required("sha1", &R::sha1));
}

constexpr auto json_record(const RuntimeMarker*) {
  using R = RuntimeMarker;
  return json::record<R>(
      "RuntimeMarker", json::Openness::Open, json::required("schema", &R::schema),
      json::required("minecraftVersion", &R::minecraft_version),
      json::required("loaderVersion", &R::loader_version),
      json::required("installerSha1", &R::installer_sha1),
      json::required("installerSize", &R::installer_size),
      json::required("versionJsonSha1", &R::version_json_sha1),
      json::required("generated", &R::generated));
}

// The file text: the pretty layout, no line feed after the closing brace. Fails only for a
// generated path without a Unicode form.
json::JsonResult<std::string> serialize_runtime_marker(const RuntimeMarker& marker);
json::JsonResult<RuntimeMarker> parse_runtime_marker(std::string_view document);

// <game>/versions/<id>/.launcher-runtime.json
std::filesystem::path runtime_marker_path(const std::filesystem::path& game_folder,
                                          std::string_view version_id);

}  // namespace launcher_core
