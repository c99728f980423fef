#pragma once
// What a game launch needs besides the player: the launcher-wide launch settings, the game
// launcher that holds them with the shared HTTP client and the two launch backends, the per-Play
// launch request with the launcher server's client config and the player's memory choice
// applied, the NeoForge launch request, and the progress records of the launch flows. Pure
// record builders: no I/O, no blocking.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/auth/offline.hpp"
#include "core/minecraft/assets.hpp"
#include "core/minecraft/launch_arguments.hpp"
#include "core/minecraft/launch_error.hpp"
#include "core/minecraft/launcher_error.hpp"
#include "core/minecraft/neoforge/launch_error.hpp"
#include "core/minecraft/version_catalog.hpp"
#include "core/net/http.hpp"
#include "core/net/url.hpp"
#include "core/process/java.hpp"
#include "core/process/process.hpp"
#include "core/runtime/cancel.hpp"
#include "core/server/client_config.hpp"

namespace launcher_core {

class TelegramAuthClient;
class EarlyVersionDocuments;

// The public hosts; the settings carry them so tests and a local server can replace them. The
// version catalog's and the asset store's are those of their modules (kDefaultVersionCatalogUrl,
// kDefaultAssetsBaseUrl).
inline constexpr std::string_view kDefaultMavenBaseUrl = "https://maven.neoforged.net/releases/";

inline constexpr std::string_view kLauncherName = "QuorvaleLauncher";
inline constexpr std::string_view kLauncherVersion = "0.1.2";

// The default used by `settings_with_player_heap` when no minimum is configured.
inline constexpr std::uint32_t kDefaultMinHeapMib = 1024;

// Heap sizes in MiB; built here always with 1 <= min <= max.
struct HeapMemory {
  std::uint32_t min_memory_mib = 0;
  std::uint32_t max_memory_mib = 0;
  bool operator==(const HeapMemory&) const = default;
};

// Launcher-wide launch parameters. Copies are independent, except that they share the sign-in
// client.
struct LaunchSettings {
  // Extra JVM arguments from the launcher server ("backend jvmArgs").
  std::vector<std::string> jvm_args;
  std::string minecraft_version;
  Url version_catalog_url;
  Url assets_base_url;
  // The NeoForge Maven repository's "releases/" base.
  Url maven_base_url;
  // Root of `versions`, `libraries` and `assets`.
  std::filesystem::path install_directory;
  // The game's own directory: `${game_directory}` and the working directory of the game.
  std::filesystem::path game_directory;
  std::string launcher_name;
  std::string launcher_version;
  // When set, the launch flows confirm the signed-in player just before starting the game.
  std::shared_ptr<const TelegramAuthClient> telegram_auth;
  // Set on a Play's own copy only: the version documents fetched ahead for this launch, which
  // the launch flow takes at its catalog and metadata steps.
  std::shared_ptr<EarlyVersionDocuments> version_documents;
  std::optional<std::string> quick_play_server;
  std::optional<std::uint32_t> required_java_major;
  // Without one, the vanilla launch adds no heap arguments.
  std::optional<HeapMemory> heap_memory;
};

// The built-in hosts; each constant parses.
Url default_version_catalog_url();
Url default_assets_base_url();
Url default_maven_base_url();

// The settings the program starts with: the public hosts, the game folder as both directories,
// the launcher's name and version, the start-up client config's version, Java major and server
// address; no extra JVM arguments, no heap, no sign-in client.
LaunchSettings initial_launch_settings(const ClientConfig& config,
                                       const std::filesystem::path& game_folder);

// Whether 1 <= min <= max.
bool is_valid_heap(std::uint32_t min_mib, std::uint32_t max_mib);

// A copy of the settings for one Play with the client config applied: its JVM arguments,
// version, Java major and server address, and the heap: max = the player's maximum when given
// (not limited by the config's), else `maxMemory`; min = the smaller of `minMemory` and max.
// The config's own pair is checked first and refused with its own values.
std::expected<LaunchSettings, InvalidHeapMemory> settings_with_client_config(
    const LaunchSettings& settings, const ClientConfig& config,
    std::optional<std::uint32_t> player_max_mib);

// A copy of the settings with only the player's maximum heap applied: unchanged without one;
// otherwise min = the smaller of the configured minimum (1024 when none) and the maximum.
std::expected<LaunchSettings, InvalidHeapMemory> settings_with_player_heap(
    const LaunchSettings& settings, std::optional<std::uint32_t> player_max_mib);

// A Java discovery started ahead of a launch (while the mods archive is synchronised), which the
// launch flow takes in place of starting its own. Whoever holds it last stops it (`stop`) before
// its own step ends; dropping it only abandons the discovery, which then ends on its own.
class EarlyJavaDiscovery {
 public:
  virtual ~EarlyJavaDiscovery() = default;
  virtual std::uint32_t required_major() const = 0;
  // The discovery's outcome once it is over; nothing when its task failed. Taken once.
  virtual boost::asio::awaitable<std::optional<std::expected<JavaRuntime, JavaError>>> result() = 0;
  // Stops the discovery (a probe it runs is killed) and completes once its task has ended; at
  // once when it is over. May be repeated.
  virtual boost::asio::awaitable<void> stop() = 0;
};

// Minecraft's version catalog and the metadata of one version, fetched ahead of a launch (while
// the mods archive is synchronised) and held in memory. The launch flow takes each document at
// its own step in place of fetching it, when it was fetched from the same place and the fetch
// succeeded; a fetch that failed is made again at its step, so what the player sees is what that
// step's own fetch gives. Whoever holds it last stops it (`stop`) before its own step ends;
// dropping it only abandons the fetches.
class EarlyVersionDocuments {
 public:
  virtual ~EarlyVersionDocuments() = default;
  // The catalog fetched from `catalog_url`, once the fetches are over (nothing happens between
  // the two steps that would have to wait for the metadata); nothing when that fetch failed or
  // was stopped, and at once when the catalog is asked for at another URL. Taken once.
  virtual boost::asio::awaitable<std::optional<VersionCatalog>> catalog(Url catalog_url) = 0;
  // The metadata of `entry` (fetched from its URL and checked against its SHA-1), once the
  // fetches are over; nothing when that fetch failed, was stopped or was made for another entry.
  // Taken once.
  virtual boost::asio::awaitable<std::optional<VersionMetadata>> metadata(
      VersionCatalogEntry entry) = 0;
  // Stops the fetches (a request in flight is abandoned) and completes once they have ended; at
  // once when they are over. May be repeated.
  virtual boost::asio::awaitable<void> stop() = 0;
};

// The input of the NeoForge launch flow.
struct NeoForgeLaunchRequest {
  std::string minecraft_version;
  std::string loader_version;
  std::vector<std::string> jvm_args;
  LaunchSettings settings;
  Url maven_base_url;
  std::uint32_t required_java_major = 0;
  std::uint32_t min_memory = 0;
  std::uint32_t max_memory = 0;
  // Used at the Java step when it looks for `required_major`.
  std::shared_ptr<EarlyJavaDiscovery> java_discovery;
};

// The NeoForge request of a Play: versions, JVM arguments, Java major and heap from the config,
// the heap replaced by the settings' when they carry one (the flow checks the pair itself), and
// the settings' Maven base.
NeoForgeLaunchRequest neoforge_launch_request(const LaunchSettings& settings,
                                              const ClientConfig& config);

// The launch values besides the metadata: the player's identity, the directories of the
// settings (assets under the install directory, natives under its folder of the Minecraft
// version), the launcher's name and version and the quick-play server.
LaunchContext build_launch_context(const LaunchAuth& auth, const LaunchSettings& settings);

// What the launch flows report to the game actor. Only the download phases carry a fraction.
enum class LaunchPhase : std::uint8_t {
  ResolveVersion = 0,
  CheckJava = 1,
  DownloadMinecraft = 2,
  PrepareLaunch = 3,
  StartGame = 4,
};

struct LaunchProgress {
  std::optional<float> fraction;
  LaunchPhase phase = LaunchPhase::ResolveVersion;
  bool operator==(const LaunchProgress&) const = default;
};

enum class NeoForgeLaunchPhase : std::uint8_t {
  ResolveVersion = 0,
  CheckJava = 1,
  DownloadMinecraft = 2,
  PrepareNeoForge = 3,
  PrepareLaunch = 4,
  StartGame = 5,
};

struct NeoForgeLaunchProgress {
  std::optional<float> fraction;
  NeoForgeLaunchPhase phase = NeoForgeLaunchPhase::ResolveVersion;
  bool operator==(const NeoForgeLaunchProgress&) const = default;
};

// Progress callbacks may be called from any thread of the runtime.
using LaunchProgressCallback = std::function<void(const LaunchProgress&)>;
using NeoForgeLaunchProgressCallback = std::function<void(const NeoForgeLaunchProgress&)>;

// Starts the plain game. The operation does not start before it is awaited; its result is the
// started game or the flow's error.
class VanillaLaunchBackend {
 public:
  virtual ~VanillaLaunchBackend() = default;
  virtual boost::asio::awaitable<std::expected<SupervisedProcess, VanillaLaunchError>> launch(
      HttpClient http_client, LaunchAuth auth, LaunchSettings settings, CancelToken cancel,
      LaunchProgressCallback progress) const = 0;
  // Starts fetching the catalog at `catalog_url` and the metadata of `minecraft_version` now, for
  // a launch that follows; nothing when the backend cannot.
  virtual std::shared_ptr<EarlyVersionDocuments> start_version_documents(
      HttpClient /*http_client*/, Url /*catalog_url*/, std::string /*minecraft_version*/) const {
    return nullptr;
  }
};

// Starts the game through the NeoForge loader, in the same way.
class NeoForgeLaunchBackend {
 public:
  virtual ~NeoForgeLaunchBackend() = default;
  virtual boost::asio::awaitable<std::expected<SupervisedProcess, NeoForgeLaunchError>> launch(
      HttpClient http_client, LaunchAuth auth, NeoForgeLaunchRequest request, CancelToken cancel,
      NeoForgeLaunchProgressCallback progress) const = 0;
  // Starts looking for Java of that major now, for a launch that follows; nothing when the
  // backend cannot.
  virtual std::shared_ptr<EarlyJavaDiscovery> start_java_discovery(
      std::uint32_t /*required_major*/) const {
    return nullptr;
  }
  // As the vanilla backend's.
  virtual std::shared_ptr<EarlyVersionDocuments> start_version_documents(
      HttpClient /*http_client*/, Url /*catalog_url*/, std::string /*minecraft_version*/) const {
    return nullptr;
  }
};

// The launcher the core holds for its whole life. Copies share the HTTP client and the backends.
struct GameLauncher {
  LaunchSettings settings;
  HttpClient http_client;
  std::shared_ptr<const VanillaLaunchBackend> vanilla_backend;
  std::shared_ptr<const NeoForgeLaunchBackend> neoforge_backend;
};

// The launcher prepared for one Play: its own settings, the launcher's client and backends.
struct LaunchRequest {
  LaunchSettings settings;
  HttpClient http_client;
  std::shared_ptr<const VanillaLaunchBackend> vanilla_backend;
  std::shared_ptr<const NeoForgeLaunchBackend> neoforge_backend;
};

// The launcher with these backends (`builtin_game_launcher` gives the built-in ones). Both must
// be given: a null backend is refused here with std::invalid_argument, not found later by a Play.
GameLauncher new_game_launcher(HttpClient http_client, LaunchSettings settings,
                               std::shared_ptr<const VanillaLaunchBackend> vanilla_backend,
                               std::shared_ptr<const NeoForgeLaunchBackend> neoforge_backend);

// The request of a Play from the launcher server's client config and the player's maximum heap
// (`settings_with_client_config`). The launcher is left as it was.
std::expected<LaunchRequest, InvalidHeapMemory> apply_client_config(
    const GameLauncher& launcher, const ClientConfig& config,
    std::optional<std::uint32_t> player_max_mib);

// The request of a Play without a client config (`settings_with_player_heap`).
std::expected<LaunchRequest, InvalidHeapMemory> default_launch_request(
    const GameLauncher& launcher, std::optional<std::uint32_t> player_max_mib);

}  // namespace launcher_core
