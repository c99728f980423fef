/*
 * Pairs plain value records with json_record descriptions that map each member to a JSON key. A
 * document goes through one of the parse functions, which hand back either the filled record or
 * the JSON error as a value. Only the local state is also written back, from the same description
 * that reads it. A new field therefore needs both a member and an entry in the matching
 * json_record.
 */
#pragma once
// The launcher server's build records (the client config and the pack manifest) and the mods
// state file "state.json".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/url.hpp"

namespace launcher_core {

struct ClientServer {
  std::string name;
  std::string address;
  bool operator==(const ClientServer&) const = default;
};

struct ClientConfig {
  std::string version;
  std::string loader;
  std::string loader_version;
  std::uint32_t java_version = 0;
  std::uint32_t min_memory = 0;
  std::uint32_t max_memory = 0;
  std::vector<std::string> jvm_args;
  std::vector<ClientServer> servers;
  std::string mods_hash;
  // Kept as a Url, while the other addresses in these records stay plain text.
  Url mods_url;
  std::string server_ip;
  bool operator==(const ClientConfig&) const = default;
};

struct ManifestFile {
  std::string path;
  std::string sha256;
  // 64 bits wide, so a size above 4294967295 still fits.
  std::uint64_t size = 0;
  bool operator==(const ManifestFile&) const = default;
};

struct PackManifest {
  std::string version;
  std::string minecraft_version;
  std::vector<ManifestFile> files;
  bool operator==(const PackManifest&) const = default;
};

// "state.json": which mods archive is installed.
struct LauncherLocalState {
  // No value means that no hash is recorded, which is distinct from a hash that is present but
  // empty.
  std::optional<std::string> mods_hash;
  bool operator==(const LauncherLocalState&) const = default;
};

// The unnamed pointer is never read; its type alone selects the overload for a record.
constexpr auto json_record(const ClientServer*) {
  using R = ClientServer;
  return json::record<R>("ClientServer", json::Openness::Open,
                         json::required("name", &R::name),
                         json::required("address", &R::address));
}

// The key strings are the wire format and differ from the member names: loader_version is read
// from "loaderVersion", mods_url from "modsURL" and server_ip from "serverIP". Renaming a member
// is harmless, but changing a key breaks the exchange with the server.
constexpr auto json_record(const ClientConfig*) {
  using R = ClientConfig;
  return json::record<R>(
      "ClientConfig", json::Openness::Open, json::required("version", &R::version),
      json::required("loader", &R::loader), json::required("loaderVersion", &R::loader_version),
      json::required("javaVersion", &R::java_version),
      json::required("minMemory", &R::min_memory), json::required("maxMemory", &R::max_memory),
      json::required("jvmArgs", &R::jvm_args), json::required("servers", &R::servers),
      json::required("modsHash", &R::mods_hash), json::required("modsURL", &R::mods_url),
      json::required("serverIP", &R::server_ip));
}

constexpr auto json_record(const ManifestFile*) {
  using R = ManifestFile;
  return json::record<R>("ManifestFile", json::Openness::Closed,
                         json::required("path", &R::path), json::required("sha256", &R::sha256),
                         json::required("size", &R::size));
}

// Closed like ManifestFile, while the client config and state records are Open. The key
// "minecraft_version" keeps its underscore, unlike the camel-case keys of the client config.
constexpr auto json_record(const PackManifest*) {
  using R = PackManifest;
  return json::record<R>("PackManifest", json::Openness::Closed,
                         json::required("version", &R::version),
                         json::required("minecraft_version", &R::minecraft_version),
                         json::required("files", &R::files));
}

// The one key in these descriptions that is not required, matching the optional member.
constexpr auto json_record(const LauncherLocalState*) {
  using R = LauncherLocalState;
  return json::record<R>("LauncherLocalState", json::Openness::Open,
                         json::optional_defaulted("modsHash", &R::mods_hash));
}

json::JsonResult<ClientConfig> parse_client_config(std::string_view document);
json::JsonResult<PackManifest> parse_pack_manifest(std::string_view document);
json::JsonResult<LauncherLocalState> parse_launcher_state(std::string_view document);
// The text of "state.json": the pretty layout followed by one line feed.
std::string serialize_launcher_state(const LauncherLocalState& state);

}  // namespace launcher_core
