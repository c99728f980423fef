#pragma once
// A generated world for the local server: the launcher server's client config and mods archive,
// Minecraft's version manifest, version files, client jar, libraries (with natives for linux
// and windows), asset index and objects, and a NeoForge Maven with a fake installer, its
// processors and its libraries.
//
// On disk a world folder holds:
//   world.json          what was generated (`WorldInfo`)
//   files/<url path>    files served as they are (jars, libraries, assets, the mods archive)
//   templates/<path>    documents that hold the server's own address, written with the token
//                       "@BASE@"; `render_world` fills it in when a server knows its address
//                       (the version manifest, the version files, the NeoForge installer)
//
// Content is pseudo-random from a seed, so a world generated twice has the same digests.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace devserver {

inline constexpr std::string_view kBaseToken = "@BASE@";
inline constexpr std::uint32_t kWorldFormat = 1;

// A range of sizes (both ends included) holding `count` files of `total` bytes together.
// Sizes inside follow min + (max - min) * scale * u^shape for evenly spread u in (0, 1], then
// are nudged to the exact total; shape 0 picks the shape from the mean.
struct SizeBin {
  std::uint64_t min = 0;
  std::uint64_t max = 0;
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  double shape = 0.0;
  double scale = 1.0;
};

struct WorldPlan {
  std::uint64_t seed = 20240808;
  std::string minecraft_version = "1.21.1";
  std::string loader = "neoforge";  // "neoforge" or "vanilla"
  std::string loader_version = "21.1.77";
  std::uint32_t java_version = 17;
  std::uint32_t min_memory = 1024;
  std::uint32_t max_memory = 4096;
  std::vector<std::string> jvm_args = {"-XX:+UseG1GC", "-Dquorvale.devserver=true"};
  std::string server_address = "127.0.0.1:25565";

  std::uint64_t client_jar_bytes = 48 * 1024;
  // Libraries of the version file: a fixed set (plain, natives in both styles, rules), then
  // fillers up to `libraries` entries, about `library_bytes` together.
  std::size_t libraries = 12;
  std::uint64_t library_bytes = 96 * 1024;
  std::vector<SizeBin> asset_bins;
  // Extra asset names that point at objects already listed (the index repeats objects).
  std::size_t duplicate_asset_names = 2;
  std::string asset_index_id = "17";
  // The NeoForge installer's library table: the processors' and the loader's libraries, then
  // fillers up to `neoforge_libraries`, about `neoforge_library_bytes` together.
  std::size_t neoforge_libraries = 8;
  std::uint64_t neoforge_library_bytes = 64 * 1024;
  std::uint64_t installer_bytes = 48 * 1024;
  std::size_t mods = 3;
  std::uint64_t mods_bytes = 24 * 1024;

  // Seconds-fast, for tests.
  static WorldPlan small();
  // Shaped like a current release, for benchmarks (about 1 GB).
  static WorldPlan large();
};

struct ServerEntry {
  std::string name;
  std::string address;
  bool operator==(const ServerEntry&) const = default;
};

// "world.json": what a generation produced. Paths are URL paths on the server.
struct WorldInfo {
  std::uint32_t format = kWorldFormat;
  std::uint64_t seed = 0;
  std::string minecraft_version;
  std::string loader;
  std::string loader_version;
  std::uint32_t java_version = 0;
  std::uint32_t min_memory = 0;
  std::uint32_t max_memory = 0;
  std::vector<std::string> jvm_args;
  std::vector<ServerEntry> servers;
  std::string server_ip;
  std::string mods_hash;  // SHA-256 of the mods archive
  std::string mods_path;
  std::uint64_t mods_bytes = 0;
  std::uint64_t mods_files = 0;
  std::string manifest_path;
  std::string version_path;  // the version file of `minecraft_version`
  std::string installer_path;
  std::string game_main_class;
  std::string loader_main_class;
  std::string asset_index_id;
  std::string asset_index_path;
  std::uint64_t asset_objects = 0;
  std::uint64_t asset_names = 0;
  std::uint64_t asset_bytes = 0;
  std::string client_jar_path;
  std::uint64_t client_jar_bytes = 0;
  std::uint64_t libraries = 0;
  std::uint64_t library_bytes = 0;
  std::uint64_t neoforge_libraries = 0;
  std::uint64_t neoforge_library_bytes = 0;
  std::vector<std::string> other_versions;
};

constexpr auto json_record(const ServerEntry*) {
  using R = ServerEntry;
  namespace j = launcher_core::json;
  return j::record<R>("ServerEntry", j::Openness::Open, j::required("name", &R::name),
                      j::required("address", &R::address));
}

constexpr auto json_record(const WorldInfo*) {
  using R = WorldInfo;
  namespace j = launcher_core::json;
  return j::record<R>(
      "WorldInfo", j::Openness::Open, j::required("format", &R::format),
      j::required("seed", &R::seed), j::required("minecraftVersion", &R::minecraft_version),
      j::required("loader", &R::loader), j::required("loaderVersion", &R::loader_version),
      j::required("javaVersion", &R::java_version), j::required("minMemory", &R::min_memory),
      j::required("maxMemory", &R::max_memory), j::required("jvmArgs", &R::jvm_args),
      j::required("servers", &R::servers), j::required("serverIP", &R::server_ip),
      j::required("modsHash", &R::mods_hash), j::required("modsPath", &R::mods_path),
      j::required("modsBytes", &R::mods_bytes), j::required("modsFiles", &R::mods_files),
      j::required("manifestPath", &R::manifest_path), j::required("versionPath", &R::version_path),
      j::required("installerPath", &R::installer_path),
      j::required("gameMainClass", &R::game_main_class),
      j::required("loaderMainClass", &R::loader_main_class),
      j::required("assetIndexId", &R::asset_index_id),
      j::required("assetIndexPath", &R::asset_index_path),
      j::required("assetObjects", &R::asset_objects), j::required("assetNames", &R::asset_names),
      j::required("assetBytes", &R::asset_bytes), j::required("clientJarPath", &R::client_jar_path),
      j::required("clientJarBytes", &R::client_jar_bytes), j::required("libraries", &R::libraries),
      j::required("libraryBytes", &R::library_bytes),
      j::required("neoforgeLibraries", &R::neoforge_libraries),
      j::required("neoforgeLibraryBytes", &R::neoforge_library_bytes),
      j::required("otherVersions", &R::other_versions));
}

struct GenerateOptions {
  // Where the compiled Java fixtures are cached (shared between worlds and runs).
  std::filesystem::path java_cache;
  // Threads for the asset objects.
  std::size_t jobs = 3;
  // Progress lines, when set.
  std::ostream* log = nullptr;
};

// Generates a world into `folder`, which must not exist yet or be empty. On failure the folder
// may hold a partial world.
std::expected<WorldInfo, std::string> generate_world(const std::filesystem::path& folder,
                                                     const WorldPlan& plan,
                                                     const GenerateOptions& options);

// Generates the world into `folder` unless a world of the same plan is already there; the first
// of several processes generates, the others wait for it (a lock file beside the folder).
std::expected<WorldInfo, std::string> ensure_world(const std::filesystem::path& folder,
                                                   const WorldPlan& plan,
                                                   const GenerateOptions& options);

// The small world in the tests' cache folder (`test_support::test_cache_dir()`), generated once
// for every test process of a build; gives its folder.
std::expected<std::filesystem::path, std::string> small_test_world();

std::expected<WorldInfo, std::string> load_world(const std::filesystem::path& folder);

// A document the server makes from a template (or computes) once it knows its address.
struct RenderedDocument {
  std::string bytes;
  std::string content_type;
};

// The world's documents for a server at `base_url` ("http://127.0.0.1:PORT", no trailing "/"),
// by URL path: the version manifest, every version file, the NeoForge installer and its ".sha1".
std::expected<std::map<std::string, RenderedDocument>, std::string> render_world(
    const std::filesystem::path& folder, const WorldInfo& info, const std::string& base_url);

// The file behind a URL path among the world's served files, or none for a path that is not
// one (a "..", "." or empty component, a backslash, a NUL, or no such regular file).
std::optional<std::filesystem::path> static_file(const std::filesystem::path& folder,
                                                 std::string_view url_path);

// The client config the launcher server answers with, for a server at `base_url`.
std::string client_config_json(const WorldInfo& info, const std::string& base_url);

// The Maven path of group:artifact:version[:classifier][@extension].
std::string maven_path(std::string_view coordinate);

}  // namespace devserver
