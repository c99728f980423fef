#include "core/minecraft/vanilla_launch.hpp"

#include <algorithm>
#include <utility>

#include "core/auth/telegram.hpp"
#include "core/runtime/log.hpp"
#include "core/minecraft/launch.hpp"
#include "core/minecraft/runtime_acquisition.hpp"
#include "core/minecraft/version_catalog.hpp"

namespace launcher_core {

namespace {

using LaunchResult = std::expected<SupervisedProcess, VanillaLaunchError>;

LaunchResult cancelled() { return std::unexpected(VanillaLaunchError::Cancelled{}); }

class BuiltinVanillaBackend final : public VanillaLaunchBackend {
 public:
  explicit BuiltinVanillaBackend(VanillaLaunchServices services) : services_(std::move(services)) {}

  asio::awaitable<LaunchResult> launch(HttpClient http_client, LaunchAuth auth,
                                       LaunchSettings settings, CancelToken cancel,
                                       LaunchProgressCallback progress) const override {
    return launch_vanilla(services_, std::move(http_client), std::move(auth), std::move(settings),
                          std::move(cancel), std::move(progress));
  }

 private:
  VanillaLaunchServices services_;
};

}  // namespace

std::optional<float> DownloadFraction::next(std::uint64_t done, std::uint64_t total) {
  if (!first_total_) first_total_ = total;
  const double first = static_cast<double>(*first_total_);
  double fraction = 1.0;
  if (total > 0) {
    const double assets =
        has_assets_ ? static_cast<double>(announced_assets_.value_or(*first_total_)) : 0.0;
    const double first_share = first + assets > 0 ? first / (first + assets) : 1.0;
    if (total <= *first_total_) {
      fraction = first_share * std::min(1.0, first > 0 ? static_cast<double>(done) / first : 1.0);
    } else {
      const double second = static_cast<double>(total - *first_total_);
      const double second_done = static_cast<double>(done - std::min(done, *first_total_));
      fraction = first_share + (1.0 - first_share) * std::min(1.0, second_done / second);
    }
  }
  auto shown = static_cast<float>(std::min(1.0, fraction));
  shown = std::max(shown, shown_);
  if (shown_ >= 0.0F && (shown == shown_ || (shown < 1.0F && shown - shown_ < step_))) {
    return std::nullopt;
  }
  shown_ = shown;
  return shown;
}

asio::awaitable<LaunchResult> launch_vanilla(VanillaLaunchServices services, HttpClient http_client,
                                             LaunchAuth auth, LaunchSettings settings,
                                             CancelToken cancel, LaunchProgressCallback progress) {
  // Heap check, before anything is logged or reported.
  if (settings.heap_memory &&
      !is_valid_heap(settings.heap_memory->min_memory_mib, settings.heap_memory->max_memory_mib)) {
    co_return std::unexpected(VanillaLaunchError::Memory{InvalidHeapMemory(
        settings.heap_memory->min_memory_mib, settings.heap_memory->max_memory_mib)});
  }

  // Version catalog and metadata.
  log_info(kVanillaLaunchLogTarget, "resolving Minecraft");
  progress({std::nullopt, LaunchPhase::ResolveVersion});
  if (cancel_token_is_cancelled(cancel)) co_return cancelled();
  auto catalog = co_await race_cancellation(
      cancel, fetch_version_catalog(http_client, settings.version_catalog_url));
  if (!catalog) co_return cancelled();
  if (!*catalog) {
    co_return std::unexpected(VanillaLaunchError::VersionCatalog{std::move(catalog->error())});
  }
  auto entry = find_catalog_version(**catalog, settings.minecraft_version);
  if (!entry) co_return std::unexpected(VanillaLaunchError::VersionResolve{entry.error()});
  auto metadata_url = Url::parse(entry->url);
  if (!metadata_url) {
    co_return std::unexpected(
        VanillaLaunchError::InvalidMetadataUrl{entry->id, entry->url, metadata_url.error()});
  }
  auto metadata = co_await race_cancellation(
      cancel, fetch_version_metadata(http_client, *metadata_url, entry->sha1));
  if (!metadata) co_return cancelled();
  if (!*metadata) {
    co_return std::unexpected(VanillaLaunchError::VersionMetadata{std::move(metadata->error())});
  }
  const VersionMetadata version = std::move(**metadata);

  // Java.
  std::uint32_t major = 0;
  if (settings.required_java_major) {
    major = *settings.required_java_major;
  } else if (version.java_version) {
    major = version.java_version->major_version;
  } else {
    co_return std::unexpected(VanillaLaunchError::MissingJavaVersion{version.id});
  }
  progress({std::nullopt, LaunchPhase::CheckJava});
  if (cancel_token_is_cancelled(cancel)) co_return cancelled();
  // Without a search of its own, the launcher's system and current environment (PATH,
  // JAVA_HOME) are searched.
  JavaSearch search = services.java_search.value_or(JavaSearch{});
  if (!services.java_search) search.environment = JavaEnvironment::current();
  auto java = co_await race_cancellation(
      cancel, discover_java(services.blocking, std::move(search), major));
  if (!java) co_return cancelled();
  if (!*java) co_return std::unexpected(VanillaLaunchError::Java{std::move(java->error())});
  const JavaRuntime runtime = std::move(**java);

  // The client, libraries, natives and assets.
  log_info(kVanillaLaunchLogTarget, "acquiring runtime");
  progress({std::nullopt, LaunchPhase::DownloadMinecraft});
  if (cancel_token_is_cancelled(cancel)) co_return cancelled();
  auto fraction = std::make_shared<DownloadFraction>(
      version.asset_index.has_value(),
      version.asset_index ? version.asset_index->total_size : std::nullopt);
  RuntimeDownloadCallback on_bytes = [fraction, progress](std::uint64_t done, std::uint64_t total) {
    fraction->report(done, total, [&](float shown) {
      progress({shown, LaunchPhase::DownloadMinecraft});
    });
  };
  DownloadContext downloads{http_client, services.scheduler, services.blocking, services.file_ops};
  RuntimeAcquisitionParams params{settings.install_directory, settings.assets_base_url,
                                  kDownloadConcurrency};
  auto acquired = co_await acquire_runtime(std::move(downloads), version, std::move(params), cancel,
                                           std::move(on_bytes), services.os);
  if (!acquired) {
    co_return std::unexpected(VanillaLaunchError::Acquisition{std::move(acquired.error())});
  }

  // The launch specification.
  log_info(kVanillaLaunchLogTarget, "preparing runtime");
  progress({std::nullopt, LaunchPhase::PrepareLaunch});
  if (cancel_token_is_cancelled(cancel)) co_return cancelled();
  const LaunchContext context = build_launch_context(auth, settings);
  auto build = [version, runtime, directory = settings.install_directory, context, os = services.os,
                ops = services.file_ops] {
    return build_vanilla_launch_spec(version, runtime, directory, context, os, *ops);
  };
  auto built = co_await run_blocking(services.blocking, std::move(build));
  if (!built) {
    co_return std::unexpected(VanillaLaunchError::RuntimePreparationTask{std::move(built.error())});
  }
  if (!*built) {
    co_return std::unexpected(VanillaLaunchError::RuntimePreparation{std::move(built->error())});
  }
  LaunchSpec spec = std::move(**built);
  if (auto applied = apply_vanilla_jvm_settings(spec, settings); !applied) {
    co_return std::unexpected(VanillaLaunchError::Memory{std::move(applied.error())});
  }

  // Last checks: the token, and the player's sign-in.
  if (cancel_token_is_cancelled(cancel)) co_return cancelled();
  log_info(kVanillaLaunchLogTarget, "launching");
  progress({std::nullopt, LaunchPhase::StartGame});
  if (cancel_token_is_cancelled(cancel)) co_return cancelled();
  if (settings.telegram_auth) {
    auto user = co_await race_cancellation(cancel, authenticate_telegram(*settings.telegram_auth));
    if (!user) co_return cancelled();
    if (!*user) co_return std::unexpected(VanillaLaunchError::Authentication{user->error()});
    if ((*user)->nickname != auth.player_name) {
      co_return std::unexpected(
          VanillaLaunchError::Authentication{TelegramAuthError::Unauthorized});
    }
  }

  // Start.
  if (cancel_token_is_cancelled(cancel)) co_return cancelled();
  auto process = spawn_supervised_process(services.scheduler, std::move(spec));
  if (!process) co_return std::unexpected(VanillaLaunchError::Process{std::move(process.error())});
  co_return std::move(*process);
}

std::shared_ptr<const VanillaLaunchBackend> make_vanilla_launch_backend(
    VanillaLaunchServices services) {
  return std::make_shared<BuiltinVanillaBackend>(std::move(services));
}

}  // namespace launcher_core
