#include "core/minecraft/neoforge/launch_flow.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <utility>

#include "core/log.hpp"
#include "core/minecraft/download.hpp"
#include "core/minecraft/neoforge/launch.hpp"
#include "core/minecraft/neoforge/runtime.hpp"
#include "core/minecraft/runtime_acquisition.hpp"
#include "core/minecraft/vanilla_launch.hpp"
#include "core/minecraft/version_catalog.hpp"

namespace launcher_core {

namespace {

using E = NeoForgeLaunchError;
using Phase = NeoForgeLaunchPhase;

class BuiltinNeoForgeLaunchBackend final : public NeoForgeLaunchBackend {
 public:
  explicit BuiltinNeoForgeLaunchBackend(NeoForgeLaunchServices services)
      : services_(std::move(services)) {}

  asio::awaitable<std::expected<SupervisedProcess, NeoForgeLaunchError>> launch(
      HttpClient http_client, LaunchAuth auth, NeoForgeLaunchRequest request, CancelToken cancel,
      NeoForgeLaunchProgressCallback progress) const override {
    return launch_neoforge(services_, std::move(http_client), std::move(auth), std::move(request),
                           std::move(cancel), std::move(progress));
  }

 private:
  NeoForgeLaunchServices services_;
};

asio::awaitable<std::expected<JavaRuntime, JavaError>> find_java(NeoForgeLaunchServices services,
                                                                 std::uint32_t required_major) {
  if (services.java_search) {
    auto searching = discover_java(services.blocking, *services.java_search, required_major);
    co_return co_await std::move(searching);
  }
  auto searching = discover_java(services.blocking, required_major);
  co_return co_await std::move(searching);
}

}  // namespace

asio::awaitable<std::expected<SupervisedProcess, NeoForgeLaunchError>> launch_neoforge(
    NeoForgeLaunchServices services, HttpClient http_client, LaunchAuth auth,
    NeoForgeLaunchRequest request, CancelToken cancel, NeoForgeLaunchProgressCallback progress) {
  const auto report = [&progress](Phase phase, std::optional<float> fraction = std::nullopt) {
    if (progress) progress(NeoForgeLaunchProgress{fraction, phase});
  };
  const LaunchSettings& settings = request.settings;
  if (cancel_token_is_cancelled(cancel)) co_return std::unexpected(E::Cancelled{});

  report(Phase::ResolveVersion);
  log_info(kNeoForgeLaunchLogTarget, "selected NeoForge loader",
           {{"minecraft_version", request.minecraft_version},
            {"loader_version", request.loader_version}});
  auto catalog_fetch = fetch_version_catalog(http_client, settings.version_catalog_url);
  auto catalog = co_await race_cancellation(cancel, std::move(catalog_fetch));
  if (!catalog) co_return std::unexpected(E::Cancelled{});
  if (!*catalog) co_return std::unexpected(E::VersionCatalog{std::move(catalog->error())});
  auto entry = find_catalog_version(**catalog, request.minecraft_version);
  if (!entry) co_return std::unexpected(E::VersionResolve{std::move(entry.error())});
  auto metadata_url = Url::parse(entry->url);
  if (!metadata_url) {
    co_return std::unexpected(E::InvalidMetadataUrl{entry->id, std::move(metadata_url.error())});
  }
  auto metadata_fetch = fetch_version_metadata(http_client, *metadata_url, entry->sha1);
  auto metadata = co_await race_cancellation(cancel, std::move(metadata_fetch));
  if (!metadata) co_return std::unexpected(E::Cancelled{});
  if (!*metadata) co_return std::unexpected(E::VersionMetadata{std::move(metadata->error())});
  const VersionMetadata& vanilla = **metadata;

  // The request's Java major decides; the metadata's is not consulted.
  report(Phase::CheckJava);
  auto java_search = find_java(services, request.required_java_major);
  auto java = co_await race_cancellation(cancel, std::move(java_search));
  if (!java) co_return std::unexpected(E::Cancelled{});
  if (!*java) co_return std::unexpected(E::Java{std::move(java->error())});

  report(Phase::DownloadMinecraft, 0.0f);
  const DownloadContext downloads{http_client, services.scheduler, services.blocking,
                                  services.file_ops};
  // The same bar as the vanilla launch: it spans both download sets, so it does not reach the
  // end with the version's files and then sit there while the assets arrive, and bytes reported
  // per body chunk become a report only when the bar moves.
  auto fraction = std::make_shared<DownloadFraction>(
      vanilla.asset_index.has_value(),
      vanilla.asset_index ? vanilla.asset_index->total_size : std::nullopt);
  RuntimeDownloadCallback on_bytes = [progress, fraction](std::uint64_t done, std::uint64_t total) {
    if (!progress) return;
    fraction->report(done, total, [&](float shown) {
      progress(NeoForgeLaunchProgress{shown, Phase::DownloadMinecraft});
    });
  };
  const RuntimeAcquisitionParams params{settings.install_directory, settings.assets_base_url,
                                        kDownloadConcurrency};
  auto acquiring =
      acquire_runtime(downloads, vanilla, params, cancel, std::move(on_bytes), services.os);
  auto acquired = co_await std::move(acquiring);
  if (!acquired) co_return std::unexpected(E::Acquisition{std::move(acquired.error())});

  report(Phase::PrepareNeoForge, 0.0f);
  const NeoForgeRuntimeContext runtime_context{downloads, services.os};
  auto preparing = prepare_neoforge_runtime(runtime_context, request.minecraft_version,
                                            request.loader_version, settings.install_directory,
                                            request.maven_base_url, progress, **java, cancel);
  auto runtime = co_await std::move(preparing);
  if (!runtime) {
    if (runtime.error().get_if<NeoForgeError::Cancelled>() != nullptr) {
      co_return std::unexpected(E::Cancelled{});
    }
    co_return std::unexpected(E::Installer{std::move(runtime.error())});
  }

  report(Phase::PrepareLaunch);
  if (cancel_token_is_cancelled(cancel)) co_return std::unexpected(E::Cancelled{});
  LaunchSettings launch_settings = settings;
  launch_settings.minecraft_version = request.minecraft_version;
  launch_settings.required_java_major = request.required_java_major;
  auto spec = build_neoforge_launch_spec(
      vanilla, runtime->metadata.version, **java, settings.install_directory,
      build_launch_context(auth, launch_settings),
      NeoForgeLaunchOptions{request.jvm_args, request.min_memory, request.max_memory}, services.os,
      *services.file_ops);
  if (!spec) co_return std::unexpected(std::move(spec.error()));

  if (cancel_token_is_cancelled(cancel)) co_return std::unexpected(E::Cancelled{});
  report(Phase::StartGame);
  log_info(kNeoForgeLaunchLogTarget, "launching NeoForge",
           {{"main_class", spec->main_class}, {"loader_version", request.loader_version}});

  if (settings.telegram_auth) {
    if (!services.sign_in)
      co_return std::unexpected(E::Authentication{TelegramAuthError::Unauthorized});
    auto check = services.sign_in(settings.telegram_auth);
    auto user = co_await race_cancellation(cancel, std::move(check));
    if (!user) co_return std::unexpected(E::Cancelled{});
    if (!*user) co_return std::unexpected(E::Authentication{user->error()});
    if ((*user)->nickname != auth.player_name) {
      co_return std::unexpected(E::Authentication{TelegramAuthError::Unauthorized});
    }
  }

  if (cancel_token_is_cancelled(cancel)) co_return std::unexpected(E::Cancelled{});
  auto executor = co_await asio::this_coro::executor;
  auto process = spawn_supervised_process(executor, std::move(*spec));
  if (!process) co_return std::unexpected(E::Process{std::move(process.error())});
  if (cancel_token_is_cancelled(cancel)) {
    // Cancelled while the game was starting: no game is left running.
    auto stopping = wait_game_process(std::move(*process));
    co_await std::move(stopping);
    co_return std::unexpected(E::Cancelled{});
  }
  co_return std::move(*process);
}

std::shared_ptr<const NeoForgeLaunchBackend> make_neoforge_launch_backend(
    NeoForgeLaunchServices services) {
  return std::make_shared<const BuiltinNeoForgeLaunchBackend>(std::move(services));
}

}  // namespace launcher_core
