/*
 * Describes a version's metadata as nested value types, with a `json_record` function for each
 * that maps JSON keys to fields. The document varies between game versions, so few keys are
 * required. Absence is expressed in two ways: `optional_defaulted` goes with `std::optional`
 * fields, where a missing key stays visible, and `defaulted` goes with plain fields, where a
 * missing key and an empty value look the same. Consumers therefore have to test the optionals
 * before using them.
 */
#pragma once
// One Minecraft version's metadata document, as the launcher reads it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/minecraft/arguments.hpp"
#include "core/minecraft/rules.hpp"

namespace launcher_core {

// Every field may be missing, so the presence of this object does not mean there is a URL to
// download from or a digest to check against.
struct DownloadInfo {
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  std::optional<std::string> url;
  bool operator==(const DownloadInfo&) const = default;
};

struct VersionDownloads {
  std::optional<DownloadInfo> client;
  bool operator==(const VersionDownloads&) const = default;
};

struct JavaVersionRequirement {
  std::optional<std::string> component;
  // The zero is only the initial value. `majorVersion` is required, so a document that states no
  // Java version leaves `VersionMetadata::java_version` empty and does not yield 0 here.
  std::uint32_t major_version = 0;
  bool operator==(const JavaVersionRequirement&) const = default;
};

struct AssetIndex {
  std::string id;
  std::optional<std::string> sha1;
  // Size of the index file itself, not of the assets it lists.
  std::optional<std::uint64_t> size;
  // Combined size of the assets the index lists, which weighs the two download sets against each
  // other in the progress display.
  std::optional<std::uint64_t> total_size;
  std::optional<std::string> url;
  bool operator==(const AssetIndex&) const = default;
};

// Like `DownloadInfo`, but with a required `path`, which says where the file belongs among the
// libraries even when no URL is given.
struct LibraryArtifact {
  std::string path;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  std::optional<std::string> url;
  bool operator==(const LibraryArtifact&) const = default;
};

struct LibraryDownloads {
  std::optional<LibraryArtifact> artifact;
  // Keyed by classifier. The values of `Library::natives` are keys into this map: with `natives`
  // holding "linux" -> "natives-linux", the Linux archive is the entry "natives-linux".
  std::map<std::string, LibraryArtifact> classifiers;
  bool operator==(const LibraryDownloads&) const = default;
};

struct LibraryExtract {
  // Paths to leave out when a native archive is unpacked, such as "META-INF/".
  std::vector<std::string> exclude;
  bool operator==(const LibraryExtract&) const = default;
};

struct Library {
  std::string name;
  std::optional<LibraryDownloads> downloads;
  // Operating-system name -> classifier of its native archive.
  std::map<std::string, std::string> natives;
  // Decides whether the library applies to the system at hand. A missing list and an empty one
  // both arrive here as empty.
  std::vector<Rule> rules;
  std::optional<LibraryExtract> extract;
  bool operator==(const Library&) const = default;
};

struct VersionMetadata {
  std::string id;
  std::string main_class;
  // Required even though `asset_index` is not, so a version can name its assets without saying
  // where their index is found.
  std::string assets;
  std::optional<AssetIndex> asset_index;
  std::vector<Library> libraries;
  VersionDownloads downloads;
  // Newer versions give structured `arguments`, older ones the single string
  // `minecraft_arguments`. Both are optional and parsing does not insist on either, so code
  // building the command line has to handle each form.
  std::optional<MinecraftArguments> arguments;
  std::optional<std::string> minecraft_arguments;
  std::optional<JavaVersionRequirement> java_version;
  std::optional<std::string> type;
  bool operator==(const VersionMetadata&) const = default;
};

constexpr auto json_record(const DownloadInfo*) {
  using R = DownloadInfo;
  return json::record<R>("DownloadInfo", json::Openness::Open,
                         json::optional_defaulted("sha1", &R::sha1),
                         json::optional_defaulted("size", &R::size),
                         json::optional_defaulted("url", &R::url));
}

constexpr auto json_record(const VersionDownloads*) {
  using R = VersionDownloads;
  return json::record<R>("VersionDownloads", json::Openness::Open,
                         json::optional_defaulted("client", &R::client));
}

constexpr auto json_record(const JavaVersionRequirement*) {
  using R = JavaVersionRequirement;
  // Of the two keys only the number is required, so a requirement can arrive without a component
  // name.
  return json::record<R>("JavaVersionRequirement", json::Openness::Open,
                         json::optional_defaulted("component", &R::component),
                         json::required("majorVersion", &R::major_version));
}

constexpr auto json_record(const AssetIndex*) {
  using R = AssetIndex;
  return json::record<R>("AssetIndex", json::Openness::Open, json::required("id", &R::id),
                         json::optional_defaulted("sha1", &R::sha1),
                         json::optional_defaulted("size", &R::size),
                         json::optional_defaulted("totalSize", &R::total_size),
                         json::optional_defaulted("url", &R::url));
}

constexpr auto json_record(const LibraryArtifact*) {
  using R = LibraryArtifact;
  return json::record<R>("LibraryArtifact", json::Openness::Open, json::required("path", &R::path),
                         json::optional_defaulted("sha1", &R::sha1),
                         json::optional_defaulted("size", &R::size),
                         json::optional_defaulted("url", &R::url));
}

// Missing `classifiers` become an empty map, so a lookup needs no presence test, whereas
// `artifact` does.
constexpr auto json_record(const LibraryDownloads*) {
  using R = LibraryDownloads;
  return json::record<R>("LibraryDownloads", json::Openness::Open,
                         json::optional_defaulted("artifact", &R::artifact),
                         json::defaulted("classifiers", &R::classifiers));
}

constexpr auto json_record(const LibraryExtract*) {
  using R = LibraryExtract;
  return json::record<R>("LibraryExtract", json::Openness::Open,
                         json::defaulted("exclude", &R::exclude));
}

// `downloads` stays optional, which keeps a library without that key distinct from one whose
// `downloads` object is empty.
constexpr auto json_record(const Library*) {
  using R = Library;
  return json::record<R>("Library", json::Openness::Open, json::required("name", &R::name),
                         json::optional_defaulted("downloads", &R::downloads),
                         json::defaulted("natives", &R::natives),
                         json::defaulted("rules", &R::rules),
                         json::optional_defaulted("extract", &R::extract));
}

// Only three keys are required: {"id":"a","mainClass":"b","assets":"c"} parses, giving no
// libraries, no asset index and no client download. Since `downloads` is defaulted, a missing
// object and one without `client` both end as an empty `downloads.client`.
constexpr auto json_record(const VersionMetadata*) {
  using R = VersionMetadata;
  return json::record<R>(
      "VersionMetadata", json::Openness::Open, json::required("id", &R::id),
      json::required("mainClass", &R::main_class), json::required("assets", &R::assets),
      json::optional_defaulted("assetIndex", &R::asset_index),
      json::defaulted("libraries", &R::libraries), json::defaulted("downloads", &R::downloads),
      json::optional_defaulted("arguments", &R::arguments),
      json::optional_defaulted("minecraftArguments", &R::minecraft_arguments),
      json::optional_defaulted("javaVersion", &R::java_version),
      json::optional_defaulted("type", &R::type));
}

// Adds no UTF-8 check of its own; bytes straight from the network go through
// `parse_version_metadata_document`, which makes that check first.
json::JsonResult<VersionMetadata> parse_version_metadata(std::string_view document);

}  // namespace launcher_core
