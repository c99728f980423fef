/*
 * Turns version metadata into a list of downloads, checking ids and library paths before they
 * become file paths. plan_version_downloads gathers the client jar, then the libraries in metadata
 * order, then the asset index. Library files pass through library_download_item, which checks the
 * path and hands over to download_item_from_info; the other items go there directly. The whole
 * list ends in collect_download_items, which settles shared destinations. No state is kept between
 * calls, and each step returns its first error to the caller.
 */
#include "core/minecraft/acquisition.hpp"

#include "core/files/paths.hpp"

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>

#include "core/errors/text.hpp"

namespace launcher_core {

namespace {

using A = AcquisitionError;
namespace fs = std::filesystem;

bool is_ascii_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Changes A to Z alone, whereas std::tolower depends on the locale and is undefined for negative
// char values.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A version id or asset index id that names one file or folder of its own.
bool is_safe_id(std::string_view id, OperatingSystem os) {
  // "." and ".." name existing folders: a version id of ".." would place the jar outside its own
  // folder under versions.
  if (id.empty() || id == "." || id == "..") return false;
  // The explicit length 4 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it and search for three characters.
  if (id.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  return os != OperatingSystem::Windows || !is_windows_reserved_name(id);
}

// The components of a library's repository path, or none when the path is unsafe.
std::optional<std::vector<std::string_view>> library_path_components(std::string_view path,
                                                                     OperatingSystem os) {
  // A leading separator has to be refused before the split, because the loop drops empty
  // components and would turn "/a" into "a".
  if (path.empty() || path.front() == '/' || path.front() == '\\') return std::nullopt;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return std::nullopt;
  }
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  // The components are views into `path`, so the caller's text must outlive them.
  std::vector<std::string_view> components;
  std::size_t start = 0;
  // `start` moves one past each separator. In "a/b" it goes 0, 2, 4 and stops beyond the size of
  // 3; with a trailing separator it equals the size once, which gives an empty component that is
  // dropped.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == ".." || component.find(':') != std::string_view::npos) return std::nullopt;
    if (os == OperatingSystem::Windows && is_windows_reserved_name(component)) return std::nullopt;
    components.push_back(component);
  }
  // A path such as "./" leaves nothing, and the destination would be the libraries folder itself.
  if (components.empty()) return std::nullopt;
  return components;
}

// hash_value agrees with path equality, so paths that compare equal, such as "a//b" and "a/b",
// also hash alike and meet in the map.
struct PathHash {
  std::size_t operator()(const fs::path& path) const { return fs::hash_value(path); }
};

}  // namespace

std::expected<std::string, std::string> parse_sha1_hex(std::string_view text) {
  if (text.size() != 40) return std::unexpected(std::string(text));
  std::string normalised(text);
  for (char& c : normalised) {
    // Returns the input rather than `normalised`, whose earlier letters may already be
    // lower-cased.
    if (!is_ascii_hex(c)) return std::unexpected(std::string(text));
    c = ascii_lower(c);
  }
  return normalised;
}

std::expected<DownloadItem, AcquisitionError> download_item_from_info(
    std::string_view component, const std::optional<std::string>& url,
    std::optional<std::uint64_t> size, const std::optional<std::string>& sha1,
    fs::path destination) {
  if (!url) return std::unexpected(A::MissingDownloadMetadata{std::string(component), "url"});
  auto parsed = Url::parse(*url);
  if (!parsed) {
    return std::unexpected(A::InvalidUrl{std::string(component), *url, parsed.error()});
  }
  // The order of the checks decides which fault is reported: with both URL and size absent, the
  // error names "url".
  if (!size) return std::unexpected(A::MissingDownloadMetadata{std::string(component), "size"});
  if (!sha1) return std::unexpected(A::MissingDownloadMetadata{std::string(component), "sha1"});
  // Lower-casing before the item is built lets two entries whose digests differ just in letter
  // case count as the same download later.
  auto normalised = parse_sha1_hex(*sha1);
  if (!normalised) {
    return std::unexpected(A::InvalidAsset{AssetError::InvalidSha1{std::move(normalised.error())}});
  }
  return DownloadItem{std::move(*parsed), std::move(destination), std::move(*normalised), *size};
}

std::expected<DownloadItem, AcquisitionError> library_download_item(
    std::string_view library_name, const LibraryArtifact& artifact,
    const fs::path& libraries_directory, OperatingSystem os) {
  auto components = library_path_components(artifact.path, os);
  if (!components) {
    return std::unexpected(A::UnsafeLibraryPath{std::string(library_name), artifact.path});
  }
  fs::path destination = libraries_directory;
  // `/=` with an absolute right side would discard the libraries folder. The component check has
  // ruled out separators and ":", so each step can only extend the path.
  for (std::string_view component : *components) destination /= path_from_utf8(component);
  return download_item_from_info("library " + std::string(library_name), artifact.url,
                                 artifact.size, artifact.sha1, std::move(destination));
}

std::expected<std::vector<DownloadItem>, AcquisitionError> collect_download_items(
    std::vector<DownloadItem> items) {
  std::vector<DownloadItem> kept;
  kept.reserve(items.size());
  std::unordered_map<fs::path, std::size_t, PathHash> by_destination;
  by_destination.reserve(items.size());
  for (auto& item : items) {
    // Maps the destination to the index the item will have in `kept`. For destinations a, b, a the
    // third lookup finds index 0 and compares against that item. The map holds its own copy of the
    // path, so moving the item afterwards leaves the key intact.
    auto [found, inserted] = by_destination.try_emplace(item.destination, kept.size());
    if (inserted) {
      kept.push_back(std::move(item));
    } else if (!is_same_download(kept[found->second], item)) {
      return std::unexpected(A::ConflictingDestination{item.destination});
    }
  }
  return kept;
}

std::optional<std::string> native_classifier_for_os(const Library& library, OperatingSystem os) {
  const auto found = library.natives.find(std::string(operating_system_name(os)));
  if (found == library.natives.end()) return std::nullopt;
  static constexpr std::string_view kArch = "${arch}";
  std::string classifier;
  std::string_view rest = found->second;
  // `rest` shrinks past each placeholder, so inserted text is not scanned again:
  // "natives-windows-${arch}" gives "natives-windows-", then "64", then an empty remainder.
  for (std::size_t at; (at = rest.find(kArch)) != std::string_view::npos;) {
    classifier.append(rest.substr(0, at));
    classifier += "64";
    rest.remove_prefix(at + kArch.size());
  }
  classifier.append(rest);
  return classifier;
}

std::optional<NativeArtifact> native_artifact_for_os(const Library& library, OperatingSystem os) {
  auto classifier = native_classifier_for_os(library, os);
  // None covers several cases: no entry for the system, no downloads block, or no artifact under
  // the classifier. A caller that must tell the first from the others asks
  // native_classifier_for_os itself.
  if (!classifier || !library.downloads) return std::nullopt;
  const auto found = library.downloads->classifiers.find(*classifier);
  if (found == library.downloads->classifiers.end()) return std::nullopt;
  return NativeArtifact{std::move(*classifier), found->second};
}

std::expected<std::vector<DownloadItem>, AcquisitionError> plan_version_downloads(
    const VersionMetadata& metadata, const fs::path& game_directory, OperatingSystem os) {
  std::vector<DownloadItem> items;
  // Room for the client and the asset index besides one item per library; a library with both an
  // artifact and a native archive adds two, so the vector may still grow.
  items.reserve(metadata.libraries.size() + 2);

  const auto& client = metadata.downloads.client;
  if (!client) return std::unexpected(A::MissingDownloadMetadata{"client", "downloads.client"});
  // Must come before the id is turned into a path, since it serves as both the folder name and the
  // start of the jar name.
  if (!is_safe_id(metadata.id, os)) return std::unexpected(A::UnsafeVersionId{metadata.id});
  const fs::path version_id = path_from_utf8(metadata.id);
  // ".jar" is added to the text of the id, because replace_extension would treat the last part of
  // 1.20.1 as an extension and give 1.20.jar.
  auto client_item = download_item_from_info(
      "client", client->url, client->size, client->sha1,
      game_directory / "versions" / version_id / path_from_utf8(metadata.id + ".jar"));
  if (!client_item) return std::unexpected(std::move(client_item.error()));
  items.push_back(std::move(*client_item));

  const fs::path libraries = game_directory / "libraries";
  const RuleContext rules{{}, os};
  for (const Library& library : metadata.libraries) {
    // A library the rules exclude is skipped before its data is looked at, so a bad path or
    // missing field in it does not stop the plan.
    if (!evaluate_rules(library.rules, rules)) continue;
    if (library.downloads && library.downloads->artifact) {
      auto item = library_download_item(library.name, *library.downloads->artifact, libraries, os);
      if (!item) return std::unexpected(std::move(item.error()));
      items.push_back(std::move(*item));
    }
    // No classifier means the library has no native archive for this system, which is fine. A
    // classifier without an artifact is an error, as a file the version needs could not be
    // fetched.
    if (auto classifier = native_classifier_for_os(library, os)) {
      auto native = native_artifact_for_os(library, os);
      if (!native) {
        return std::unexpected(A::MissingDownloadMetadata{
            "library " + library.name + " classifier " + *classifier, "artifact"});
      }
      auto item = library_download_item(library.name, native->artifact, libraries, os);
      if (!item) return std::unexpected(std::move(item.error()));
      items.push_back(std::move(*item));
    }
  }

  if (const auto& index = metadata.asset_index) {
    if (!is_safe_id(index->id, os)) return std::unexpected(A::InvalidAssetIndexId{index->id});
    auto item = download_item_from_info(
        "asset index", index->url, index->size, index->sha1,
        game_directory / "assets" / "indexes" / path_from_utf8(index->id + ".json"));
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }

  // Merging waits until the end so that clashes are found across the client, libraries and asset
  // index together.
  return collect_download_items(std::move(items));
}

}  // namespace launcher_core
