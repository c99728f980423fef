#pragma once
// What the launcher reads out of the NeoForge installer: the install profile and the loader's
// version metadata; and the library-key rules of the loader's class path.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json/record.hpp"
#include "core/minecraft/arguments.hpp"
#include "core/minecraft/version_metadata.hpp"

namespace launcher_core {

struct NeoForgeSidedValue {
  std::string client;
  std::string server;
  bool operator==(const NeoForgeSidedValue&) const = default;
};

struct NeoForgeProcessor {
  std::vector<std::string> sides;
  std::string jar;
  std::vector<std::string> classpath;
  std::vector<std::string> args;
  bool operator==(const NeoForgeProcessor&) const = default;
};

struct NeoForgeInstallProfile {
  std::uint32_t spec = 0;
  std::string version;
  std::string minecraft;
  std::string json;
  // By name, in byte order of the names.
  std::map<std::string, NeoForgeSidedValue> data;
  std::vector<NeoForgeProcessor> processors;
  std::vector<Library> libraries;
  bool operator==(const NeoForgeInstallProfile&) const = default;
};

struct NeoForgeVersionMetadata {
  std::string id;
  std::string main_class;
  std::string inherits_from;
  MinecraftArguments arguments;
  std::vector<Library> libraries;
  std::optional<std::string> type;
  bool operator==(const NeoForgeVersionMetadata&) const = default;
};

constexpr auto json_record(const NeoForgeSidedValue*) {
  using R = NeoForgeSidedValue;
  return json::record<R>("NeoForgeSidedValue", json::Openness::Open,
                         json::required("client", &R::client),
                         json::defaulted("server", &R::server));
}

constexpr auto json_record(const NeoForgeProcessor*) {
  using R = NeoForgeProcessor;
  return json::record<R>("NeoForgeProcessor", json::Openness::Open,
                         json::defaulted("sides", &R::sides), json::required("jar", &R::jar),
                         json::defaulted("classpath", &R::classpath),
                         json::defaulted("args", &R::args));
}

constexpr auto json_record(const NeoForgeInstallProfile*) {
  using R = NeoForgeInstallProfile;
  return json::record<R>(
      "NeoForgeInstallProfile", json::Openness::Open, json::required("spec", &R::spec),
      json::required("version", &R::version), json::required("minecraft", &R::minecraft),
      json::required("json", &R::json), json::defaulted("data", &R::data),
      json::defaulted("processors", &R::processors), json::defaulted("libraries", &R::libraries));
}

constexpr auto json_record(const NeoForgeVersionMetadata*) {
  using R = NeoForgeVersionMetadata;
  return json::record<R>(
      "NeoForgeVersionMetadata", json::Openness::Open, json::required("id", &R::id),
      json::required("mainClass", &R::main_class),
      json::required("inheritsFrom", &R::inherits_from),
      json::defaulted("arguments", &R::arguments), json::defaulted("libraries", &R::libraries),
      json::optional_defaulted("type", &R::type));
}

json::JsonResult<NeoForgeInstallProfile> parse_install_profile(std::string_view document);
json::JsonResult<NeoForgeVersionMetadata> parse_neoforge_version_metadata(
    std::string_view document);

// The library key group:artifact of a coordinate group:artifact:version[:classifier][@ext]: the
// text before the first "@", split at its first two ":"; nothing when it holds no ":".
std::optional<std::string> parse_maven_coordinate(std::string_view name);

// Whether a vanilla library stays beside the loader's libraries: true when it has no key, the
// key set is empty, or no loader library has its key.
bool keep_vanilla_library(const std::unordered_set<std::string>& loader_keys,
                          const Library& library);

}  // namespace launcher_core
