/*
 * Reads the NeoForge install profile and version metadata, checks them against the requested
 * versions, and merges the loader's version with Minecraft's. Parsing, checking and merging are
 * separate calls: the merge repeats none of the checks, so a caller has to run them first. Library
 * paths and Maven coordinates become relative paths under the rules of the operating system passed
 * in, which need not be the host. Both checks derive the expected version id from
 * `neoforge_file_stem`.
 */
#include "core/minecraft/neoforge/metadata.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/minecraft/launch_arguments.hpp"
#include "core/minecraft/relative_path.hpp"
#include "core/errors/text.hpp"

namespace launcher_core {

// Whether the profile fits the requested versions is decided later, by `check_install_profile`.
json::JsonResult<NeoForgeInstallProfile> parse_install_profile(std::string_view document) {
  return json::parse<NeoForgeInstallProfile>(document);
}

json::JsonResult<NeoForgeVersionMetadata> parse_neoforge_version_metadata(
    std::string_view document) {
  return json::parse<NeoForgeVersionMetadata>(document);
}

// Reduces a library name to "group:artifact", the key by which loader and vanilla libraries are
// matched. Version, classifier and anything from '@' on are dropped, and the parts are not
// validated. A name without a colon has no key.
std::optional<std::string> parse_maven_coordinate(std::string_view name) {
  const std::string_view taken = name.substr(0, name.find('@'));
  const std::size_t first = taken.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = taken.find(':', first + 1);
  std::string key(taken.substr(0, first));
  key += ':';
  // For "org.ow2.asm:asm:9.7" the colons are at 11 and 15, so 15 - 11 - 1 = 3 characters, "asm",
  // are taken. Without a second colon the rest of the text is the artifact.
  key += taken.substr(
      first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  return key;
}

// The key has no version or classifier, so one loader entry displaces every vanilla version and
// classifier of that artifact. A vanilla library whose name yields no key is kept.
bool keep_vanilla_library(const std::unordered_set<std::string>& loader_keys,
                          const Library& library) {
  if (loader_keys.empty()) return true;
  const auto key = parse_maven_coordinate(library.name);
  return !key || !loader_keys.contains(*key);
}

namespace {

// Slashes, backslashes and colons are not in the set, so a field cannot split into several path
// components. Dots are, so callers must refuse "." and ".." themselves.
bool is_maven_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '_';
}

bool is_maven_field(std::string_view field) {
  if (field.empty()) return false;
  for (char c : field) {
    if (!is_maven_character(c)) return false;
  }
  return true;
}

// Empty parts are kept: "a::b" gives "a", "", "b", and an empty text gives one empty part. Callers
// rely on this to notice missing fields. The parts are views into `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Empty or only Unicode white space.
bool is_blank(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = decode_utf8(text, pos);
    // Bytes that do not decode as UTF-8 count as content, so such a text is not blank.
    if (!c || !u_isUWhiteSpace(static_cast<UChar32>(*c))) return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> parse_relative_path(std::string_view text,
                                                         OperatingSystem os) {
  return checked_relative_path(text, {.refuse_zero_byte = true, .refuse_leading_dot = true}, os);
}

bool is_safe_relative_path(std::string_view text, OperatingSystem os) {
  return parse_relative_path(text, os).has_value();
}

// The loader version becomes part of a name, so it must be a single Maven field: "21.1.77" gives
// "neoforge-21.1.77". A trailing dot is refused for Windows, which drops it from file names and
// would make two versions share one name.
std::expected<std::string, InstallProfileError> neoforge_file_stem(std::string_view loader_version,
                                                                   OperatingSystem os) {
  // The field test comes first because it refuses an empty version, on which `back()` would be
  // undefined.
  const bool safe = is_maven_field(loader_version) && loader_version != "." &&
                    loader_version != ".." &&
                    !(os == OperatingSystem::Windows && loader_version.back() == '.');
  if (!safe) {
    return std::unexpected(InstallProfileError::UnsafeVersion{std::string(loader_version)});
  }
  return "neoforge-" + std::string(loader_version);
}

// Stops at the first mismatch, starting with the requested loader version itself, since the
// expected id is built from it.
std::expected<void, InstallProfileError> check_install_profile(
    const NeoForgeInstallProfile& profile, std::string_view minecraft_version,
    std::string_view loader_version, OperatingSystem os) {
  auto stem = neoforge_file_stem(loader_version, os);
  if (!stem) return std::unexpected(std::move(stem.error()));
  if (profile.spec != 1) {
    return std::unexpected(InstallProfileError::UnsupportedProfileSpec{profile.spec});
  }
  if (profile.minecraft != minecraft_version) {
    return std::unexpected(InstallProfileError::MinecraftVersionMismatch{
        std::string(minecraft_version), profile.minecraft});
  }
  // The profile carries the prefixed id, so it is compared with the stem and not with the bare
  // loader version.
  if (profile.version != *stem) {
    return std::unexpected(
        InstallProfileError::LoaderVersionMismatch{std::string(loader_version), profile.version});
  }
  const std::string_view json = profile.json;
  // The entry is written with a leading slash, as in "/version.json", and the remainder must be a
  // valid relative path. Testing the slash first also keeps `substr(1)` from throwing on an empty
  // text.
  if (!json.starts_with('/') || !is_safe_relative_path(json.substr(1), os)) {
    return std::unexpected(InstallProfileError::UnsafeArchiveEntry{profile.json});
  }
  return {};
}

std::expected<void, InstallProfileError> check_neoforge_version_metadata(
    const NeoForgeVersionMetadata& version, std::string_view minecraft_version,
    std::string_view loader_version, OperatingSystem os) {
  auto stem = neoforge_file_stem(loader_version, os);
  if (!stem) return std::unexpected(std::move(stem.error()));
  if (version.id != *stem) {
    return std::unexpected(
        InstallProfileError::LoaderVersionMismatch{std::string(loader_version), version.id});
  }
  if (version.inherits_from != minecraft_version) {
    return std::unexpected(InstallProfileError::MinecraftVersionMismatch{
        std::string(minecraft_version), version.inherits_from});
  }
  if (is_blank(version.main_class)) return std::unexpected(InstallProfileError::MissingMainClass{});
  return {};
}

// Builds a table keyed by the full library name. A single incomplete or invalid library fails the
// whole table, so each entry in a returned table has a path, URL, hash and size. Library rules are
// not consulted.
std::expected<NeoForgeLibraryTable, InstallProfileError> neoforge_library_download(
    const std::vector<Library>& libraries, OperatingSystem os) {
  using E = InstallProfileError;
  NeoForgeLibraryTable table;
  table.reserve(libraries.size());
  for (const Library& library : libraries) {
    if (!library.downloads || !library.downloads->artifact) {
      return std::unexpected(E::MissingLibraryField{library.name, "downloads.artifact"});
    }
    const LibraryArtifact& artifact = *library.downloads->artifact;
    auto path = parse_relative_path(artifact.path, os);
    if (!path) return std::unexpected(E::UnsafeLibraryPath{library.name, artifact.path});
    if (!artifact.size) return std::unexpected(E::MissingLibraryField{library.name, "size"});
    if (!artifact.sha1) return std::unexpected(E::MissingLibraryField{library.name, "sha1"});
    if (!artifact.url) return std::unexpected(E::MissingLibraryField{library.name, "url"});
    auto url = Url::parse(*artifact.url);
    if (!url) return std::unexpected(E::InvalidLibraryUrl{library.name, url.error()});
    NeoForgeLibrary entry{library.name, std::move(*path), std::move(*url), *artifact.sha1,
                          *artifact.size};
    // `emplace` leaves an existing entry alone and reports false, which turns a repeated name into
    // an error. Two versions of one artifact have different names and both fit.
    if (!table.emplace(library.name, std::move(entry)).second) {
      return std::unexpected(E::DuplicateLibrary{library.name});
    }
  }
  return table;
}

// Maps a coordinate to its place in a Maven repository:
// "net.neoforged:neoforge:21.1.77:universal@zip" becomes
// net/neoforged/neoforge/21.1.77/neoforge-21.1.77-universal.zip. The extension is "jar" when there
// is no '@'.
std::expected<std::filesystem::path, InstallProfileError> maven_artifact_path(
    std::string_view descriptor, OperatingSystem os) {
  const auto invalid = [&] {
    return std::unexpected(InstallProfileError::InvalidMavenCoordinate{std::string(descriptor)});
  };
  std::string_view coordinate = descriptor;
  std::string_view extension = "jar";
  if (const std::size_t at = descriptor.find('@'); at != std::string_view::npos) {
    coordinate = descriptor.substr(0, at);
    extension = descriptor.substr(at + 1);
  }
  const auto fields = split(coordinate, ':');
  if (fields.size() != 3 && fields.size() != 4) return invalid();
  for (std::string_view field : fields) {
    if (!is_maven_field(field)) return invalid();
  }
  if (!is_maven_field(extension)) return invalid();
  const std::string_view group = fields[0], artifact = fields[1], version = fields[2];
  const std::optional<std::string_view> classifier =
      fields.size() == 4 ? std::optional(fields[3]) : std::nullopt;
  // The group is not tested here, because splitting it at dots below turns "." and ".." into empty
  // parts, which are refused. With no classifier, "x" is tested and passes.
  for (std::string_view field : {artifact, version, classifier.value_or("x")}) {
    if (field == "." || field == "..") return invalid();
  }

  std::vector<std::string> components;
  for (std::string_view part : split(group, '.')) {
    if (part.empty()) return invalid();
    components.emplace_back(part);
  }
  components.emplace_back(artifact);
  components.emplace_back(version);
  std::string file = classifier
                         ? fmt::format("{}-{}-{}.{}", artifact, version, *classifier, extension)
                         : fmt::format("{}-{}.{}", artifact, version, extension);
  components.push_back(std::move(file));

  std::filesystem::path path;
  for (const std::string& component : components) {
    if (os == OperatingSystem::Windows && is_windows_unsafe_component(component)) return invalid();
    // Components are non-empty and hold no separator or drive colon, so `/=` appends and cannot
    // replace the path built so far.
    path /= path_from_utf8(component);
  }
  return path;
}

// Identity and main class come from the loader; assets, downloads and the Java version come from
// Minecraft. The only failure is a legacy argument string that cannot be split.
std::expected<VersionMetadata, LaunchSpecError> merge_neoforge_metadata(
    const NeoForgeVersionMetadata& neoforge, const VersionMetadata& vanilla) {
  VersionMetadata merged;
  merged.id = neoforge.id;
  merged.main_class = neoforge.main_class;
  merged.type = neoforge.type ? neoforge.type : vanilla.type;
  merged.assets = vanilla.assets;
  merged.asset_index = vanilla.asset_index;
  merged.downloads = vanilla.downloads;
  merged.java_version = vanilla.java_version;

  std::unordered_set<std::string> loader_keys;
  for (const Library& library : neoforge.libraries) {
    if (auto key = parse_maven_coordinate(library.name)) loader_keys.insert(std::move(*key));
  }
  // Loader libraries go first, then the vanilla ones they do not displace: with asm 9.7 from the
  // loader and asm 9.6 from Minecraft, just 9.7 remains.
  merged.libraries = neoforge.libraries;
  for (const Library& library : vanilla.libraries) {
    if (keep_vanilla_library(loader_keys, library)) merged.libraries.push_back(library);
  }

  MinecraftArguments arguments;
  // Structured arguments win over the legacy string. The legacy form supplies game arguments
  // alone, so the JVM arguments are then solely the loader's.
  if (vanilla.arguments) {
    arguments = *vanilla.arguments;
  } else if (vanilla.minecraft_arguments) {
    auto legacy = split_legacy_arguments(*vanilla.minecraft_arguments);
    if (!legacy) return std::unexpected(std::move(legacy.error()));
    for (std::string& text : *legacy) arguments.game.push_back(Argument{std::move(text)});
  }
  // Loader arguments are appended after Minecraft's, each list keeping its order.
  arguments.jvm.insert(arguments.jvm.end(), neoforge.arguments.jvm.begin(),
                       neoforge.arguments.jvm.end());
  arguments.game.insert(arguments.game.end(), neoforge.arguments.game.begin(),
                        neoforge.arguments.game.end());
  merged.arguments = std::move(arguments);
  return merged;
}

}  // namespace launcher_core
