#pragma once
// The configuration the core is started with, and what the command processor lends a workflow
// for one accepted Play.

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include "core/server/client_config.hpp"
#include "core/workflow/command_race.hpp"
#include "core/workflow/core_status.hpp"
#include "core/net/http.hpp"
#include "core/install/installer.hpp"
#include "core/minecraft/launcher.hpp"
#include "core/install/mods.hpp"
#include "core/runtime/runtime.hpp"
#include "core/install/source.hpp"
#include "core/runtime/sync.hpp"
#include "core/net/url.hpp"

namespace launcher_core {

// Where the pack pipeline takes its manifest from.
struct InlinePackSource {
  PackManifest manifest;
};
struct RemotePackSource {
  Url manifest_url;
  HttpClient client;
};
using PackSource = std::variant<InlinePackSource, RemotePackSource>;

// How the core's own steps run; the defaults are the program's. Tests shrink them.
struct CoreOptions {
  // The pause after an accepted Play.
  std::chrono::steady_clock::duration play_pause = kPlayPause;
  ModsSyncSettings mods;
  PackInstallOptions pack_install;
  // The path rules of pack manifests.
  OperatingSystem path_rules = host_operating_system();
};

// Moved into the command processor by `start_core`; never changed afterwards.
struct CoreConfig {
  CoreConfig(std::filesystem::path game_folder, HttpClient http_client)
      : game_dir(std::move(game_folder)), client(std::move(http_client)) {}

  // The game folder: the installation root of the pack pipeline and the mods' home.
  std::filesystem::path game_dir;
  PackSource pack_source = InlinePackSource{};
  // Without one, a Play ends before the launch (Ready).
  std::optional<GameLauncher> game_launcher;
  // With one, a Play runs the session flow; without, the pack pipeline.
  std::optional<BackendConfig> backend;
  HttpClient client;
  // Where the pack installer reads pack files from.
  std::shared_ptr<const ContentSource> pack_files;
  CoreOptions options;
};

// The async runtime the core runs on: the scheduler its tasks are spawned on (not a strand, so
// they run in parallel) and the blocking pool.
struct CoreRuntime {
  asio::any_io_executor scheduler;
  BlockingExecutor blocking;
};

// What a workflow borrows from the command processor for one Play.
struct WorkflowContext {
  const CoreConfig& config;
  const CoreRuntime& runtime;
  CommandReceiver& commands;
  StatusSender status;
  WatchReceiver<PlayerProfile>& profile;
  // Read once when the Play was accepted.
  MemorySelection memory;
};

}  // namespace launcher_core
