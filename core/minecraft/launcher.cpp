/*
 * Builds the records a launch starts from by copying and filling in values. For a Play,
 * `apply_client_config` or `default_launch_request` copies the launcher's settings, settles the
 * heap and adds the shared client and backends, so the launcher itself never changes.
 * `neoforge_launch_request` and `build_launch_context` derive their records from settings passed
 * to them. They should get the Play's own copy, since the heap and the version are taken from
 * there.
 */
#include "core/minecraft/launcher.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "core/minecraft/game_layout.hpp"

namespace launcher_core {

namespace {

// Aborting keeps the return type a plain `Url`, so the callers have no error to handle. The check
// must stay before the dereference.
Url builtin_url(std::string_view text) {
  auto url = Url::parse(text);
  // The texts are constants of this file; a failure is a programming error.
  if (!url) std::abort();
  return std::move(*url);
}

// Makes an owned string, so the settings do not depend on how long `config` lives.
std::optional<std::string> server_address(const ClientConfig& config) {
  const auto address = client_config_server_address(config);
  if (!address) return std::nullopt;
  return std::string(*address);
}

}  // namespace

Url default_version_catalog_url() { return builtin_url(kDefaultVersionCatalogUrl); }
Url default_assets_base_url() { return builtin_url(kDefaultAssetsBaseUrl); }
Url default_maven_base_url() { return builtin_url(kDefaultMavenBaseUrl); }

// The config's heap and JVM arguments are not taken over here; `settings_with_client_config`
// applies them to each Play's copy.
LaunchSettings initial_launch_settings(const ClientConfig& config,
                                       const std::filesystem::path& game_folder) {
  LaunchSettings settings;
  settings.minecraft_version = config.version;
  settings.version_catalog_url = default_version_catalog_url();
  settings.assets_base_url = default_assets_base_url();
  settings.maven_base_url = default_maven_base_url();
  settings.install_directory = game_folder;
  settings.game_directory = game_folder;
  settings.launcher_name = kLauncherName;
  settings.launcher_version = kLauncherVersion;
  settings.quick_play_server = server_address(config);
  settings.required_java_major = config.java_version;
  return settings;
}

bool is_valid_heap(std::uint32_t min_mib, std::uint32_t max_mib) {
  // No separate test of the maximum is needed: a minimum of at least 1 that is not above it rules
  // out 0.
  return min_mib >= 1 && min_mib <= max_mib;
}

std::expected<LaunchSettings, InvalidHeapMemory> settings_with_client_config(
    const LaunchSettings& settings, const ClientConfig& config,
    std::optional<std::uint32_t> player_max_mib) {
  // Checked before the player's choice is mixed in, which could hide a bad config: 4096 and 2048
  // with a player maximum of 8192 would become 4096 and 8192 and pass.
  if (!is_valid_heap(config.min_memory, config.max_memory)) {
    return std::unexpected(InvalidHeapMemory(config.min_memory, config.max_memory));
  }
  const std::uint32_t max = player_max_mib.value_or(config.max_memory);
  // A player maximum below the config's minimum pulls the minimum down: 2048 and 4096 with a
  // choice of 1024 gives 1024 and 1024.
  const std::uint32_t min = std::min(config.min_memory, max);
  // The config's pair is valid by now, so this fails only for a player maximum of 0, reported as 0
  // and 0.
  if (!is_valid_heap(min, max)) return std::unexpected(InvalidHeapMemory(min, max));

  LaunchSettings copy = settings;
  copy.heap_memory = HeapMemory{min, max};
  // Replaces the arguments already in the settings; the two lists are not joined.
  copy.jvm_args = config.jvm_args;
  copy.minecraft_version = config.version;
  copy.quick_play_server = server_address(config);
  copy.required_java_major = config.java_version;
  return copy;
}

std::expected<LaunchSettings, InvalidHeapMemory> settings_with_player_heap(
    const LaunchSettings& settings, std::optional<std::uint32_t> player_max_mib) {
  LaunchSettings copy = settings;
  // Returns before the check, so a heap already in the settings is passed on as it is.
  if (!player_max_mib) return copy;
  const std::uint32_t max = *player_max_mib;
  const std::uint32_t base =
      settings.heap_memory ? settings.heap_memory->min_memory_mib : kDefaultMinHeapMib;
  // With no configured heap, a choice of 4096 gives 1024 and 4096, and a choice of 512 gives 512
  // and 512.
  const std::uint32_t min = std::min(base, max);
  if (!is_valid_heap(min, max)) return std::unexpected(InvalidHeapMemory(min, max));
  copy.heap_memory = HeapMemory{min, max};
  return copy;
}

// `java_discovery` stays null here; a caller that started one ahead has to set it.
NeoForgeLaunchRequest neoforge_launch_request(const LaunchSettings& settings,
                                              const ClientConfig& config) {
  NeoForgeLaunchRequest request;
  request.minecraft_version = config.version;
  request.loader_version = config.loader_version;
  request.jvm_args = config.jvm_args;
  request.settings = settings;
  request.maven_base_url = settings.maven_base_url;
  request.required_java_major = config.java_version;
  request.min_memory = config.min_memory;
  request.max_memory = config.max_memory;
  // Both values are replaced together, so a minimum from one source is never paired with a maximum
  // from the other. Settings from `settings_with_client_config` carry a heap, and this is how the
  // player's choice reaches the request.
  if (settings.heap_memory) {
    request.min_memory = settings.heap_memory->min_memory_mib;
    request.max_memory = settings.heap_memory->max_memory_mib;
  }
  return request;
}

// The natives directory depends on the settings' Minecraft version, so the settings must already
// carry the version being launched.
LaunchContext build_launch_context(const LaunchAuth& auth, const LaunchSettings& settings) {
  return LaunchContext{
      .player_name = auth.player_name,
      .player_uuid = auth.uuid,
      .access_token = auth.access_token,
      .user_type = auth.user_type,
      .game_directory = settings.game_directory,
      .assets_root = assets_dir(settings.install_directory),
      .natives_directory = natives_dir(settings.install_directory, settings.minecraft_version),
      .launcher_name = settings.launcher_name,
      .launcher_version = settings.launcher_version,
      .quick_play_server = settings.quick_play_server,
  };
}

namespace {

// The settings are moved in, while the client and the backend pointers are copied from the
// launcher, which goes on using them.
LaunchRequest request_with(const GameLauncher& launcher, LaunchSettings settings) {
  return LaunchRequest{std::move(settings), launcher.http_client, launcher.vanilla_backend,
                       launcher.neoforge_backend};
}

}  // namespace

GameLauncher new_game_launcher(HttpClient http_client, LaunchSettings settings,
                               std::shared_ptr<const VanillaLaunchBackend> vanilla_backend,
                               std::shared_ptr<const NeoForgeLaunchBackend> neoforge_backend) {
  // Both checks come before the moves, so a refused call has not yet moved out of its parameters.
  if (!vanilla_backend) throw std::invalid_argument("game launcher without a vanilla backend");
  if (!neoforge_backend) throw std::invalid_argument("game launcher without a NeoForge backend");
  return GameLauncher{std::move(settings), std::move(http_client), std::move(vanilla_backend),
                      std::move(neoforge_backend)};
}

std::expected<LaunchRequest, InvalidHeapMemory> apply_client_config(
    const GameLauncher& launcher, const ClientConfig& config,
    std::optional<std::uint32_t> player_max_mib) {
  auto settings = settings_with_client_config(launcher.settings, config, player_max_mib);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return request_with(launcher, std::move(*settings));
}

std::expected<LaunchRequest, InvalidHeapMemory> default_launch_request(
    const GameLauncher& launcher, std::optional<std::uint32_t> player_max_mib) {
  // Without a client config, the version, Java major, server address and JVM arguments stay those
  // of the launcher's settings.
  auto settings = settings_with_player_heap(launcher.settings, player_max_mib);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return request_with(launcher, std::move(*settings));
}

}  // namespace launcher_core
