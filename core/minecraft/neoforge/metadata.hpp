#pragma once
// What the launcher reads out of the NeoForge installer: the install profile and the loader's
// version metadata; their checks against the versions a launch asks for; the loader's library
// table; the merge of the loader's version metadata over Minecraft's; and the Maven and relative
// path rules of the installer's files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json/record.hpp"
#include "core/minecraft/arguments.hpp"
#include "core/minecraft/launch_error.hpp"
#include "core/minecraft/neoforge/neoforge_error.hpp"
#include "core/minecraft/rules.hpp"
#include "core/minecraft/version_metadata.hpp"
#include "core/net/url.hpp"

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
  return json::record<R>("NeoForgeVersionMetadata", json::Openness::Open,
                         json::required("id", &R::id), json::required("mainClass", &R::main_class),
                         json::required("inheritsFrom", &R::inherits_from),
                         json::defaulted("arguments", &R::arguments),
                         json::defaulted("libraries", &R::libraries),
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

// What reading an installer gives: both documents, and the version entry's bytes exactly as
// stored (they are written to the game folder and hashed).
struct InstallerMetadata {
  NeoForgeInstallProfile profile;
  NeoForgeVersionMetadata version;
  std::string version_json;
};

// One library of the install profile, checked.
struct NeoForgeLibrary {
  std::string name;
  std::filesystem::path path;  // relative, in the repository layout
  Url url;
  std::string sha1;  // as the profile gives it; the downloader checks its form
  std::uint64_t size = 0;
  bool operator==(const NeoForgeLibrary&) const = default;
};

// The profile's libraries by name.
using NeoForgeLibraryTable = std::unordered_map<std::string, NeoForgeLibrary>;

// A relative path of normal components, split at "/" and "": empty text, a zero byte, a
// leading separator or drive, a leading ".", or any ".." refuses; empty components and "." after
// the first are skipped; nothing left refuses. For Windows the Windows component rules apply
// too (see core/minecraft/relative_path.hpp).
std::optional<std::filesystem::path> parse_relative_path(
    std::string_view text, OperatingSystem os = host_operating_system());
bool is_safe_relative_path(std::string_view text, OperatingSystem os = host_operating_system());

// "neoforge-" + the loader version, which names the loader's version folder, version id and
// installer file. The version must be non-empty, not "." or "..", and only ASCII letters,
// digits, "+", "-", "." and "_" (for Windows, not ending in "."); otherwise UnsafeVersion.
std::expected<std::string, InstallProfileError> neoforge_file_stem(
    std::string_view loader_version, OperatingSystem os = host_operating_system());

// The install profile against the requested versions, first failure first: the loader version's
// stem, `spec` 1, `minecraft` equal to the requested version, `version` equal to the stem, and
// `json` a "/" followed by a safe relative path.
std::expected<void, InstallProfileError> check_install_profile(
    const NeoForgeInstallProfile& profile, std::string_view minecraft_version,
    std::string_view loader_version, OperatingSystem os = host_operating_system());

// The loader's version metadata against the requested versions: the stem, `id` equal to it,
// `inheritsFrom` equal to the Minecraft version, and a main class that is not blank.
std::expected<void, InstallProfileError> check_neoforge_version_metadata(
    const NeoForgeVersionMetadata& version, std::string_view minecraft_version,
    std::string_view loader_version, OperatingSystem os = host_operating_system());

// The library table of the profile's libraries; every library needs an artifact with a safe
// path, a size, a SHA-1 and an absolute URL, and a name of its own.
std::expected<NeoForgeLibraryTable, InstallProfileError> neoforge_library_download(
    const std::vector<Library>& libraries, OperatingSystem os = host_operating_system());

// The path of group:artifact:version[:classifier][@extension] under a Maven repository root
// (extension "jar" by default): group parts as folders, artifact, version, then
// artifact-version[-classifier].extension. Fields are non-empty ASCII letters, digits, "+", "-",
// "." and "_"; group parts non-empty; artifact, version and classifier not "." or ".." (for
// Windows, no component that Windows would refuse). Otherwise InvalidMavenCoordinate.
std::expected<std::filesystem::path, InstallProfileError> maven_artifact_path(
    std::string_view descriptor, OperatingSystem os = host_operating_system());

// The version record of a NeoForge launch: NeoForge's id, main class and (when present) type;
// Minecraft's assets, asset index, downloads and Java version; NeoForge's libraries, then
// Minecraft's except those with a library key NeoForge also has; arguments with Minecraft's
// before NeoForge's in each list. A Minecraft record with only a legacy argument string gives
// its split as plain game arguments; a string that cannot be split fails as it would for
// Minecraft alone.
std::expected<VersionMetadata, LaunchSpecError> merge_neoforge_metadata(
    const NeoForgeVersionMetadata& neoforge, const VersionMetadata& vanilla);

}  // namespace launcher_core
