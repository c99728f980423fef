#include "core/minecraft/vanilla_launch.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "core/auth/telegram.hpp"
#include "core/minecraft/early_documents.hpp"
#include "core/minecraft/launch.hpp"
#include "core/minecraft/runtime_acquisition.hpp"
#include "core/minecraft/version_catalog.hpp"
#include "core/runtime/held_reports.hpp"
#include "core/runtime/log.hpp"
#include "core/runtime/spawned_step.hpp"

namespace launcher_core {

namespace {

using LaunchResult = std::expected<SupervisedProcess, VanillaLaunchError>;

LaunchResult cancelled() { return std::unexpected(VanillaLaunchError::Cancelled{}); }

using JavaFound = std::expected<JavaRuntime, JavaError>;
using Acquired = std::expected<RuntimeAcquisitionSummary, AcquisitionError>;

// A step's value, or what it threw: a step running as a task of its own hands its exception
// back this way, so the flow can pass it on once the other task is stopped.
template <class T>
struct Caught {
  std::optional<T> value;
  std::exception_ptr error;
};

template <class T>
asio::awaitable<Caught<T>> catching(asio::awaitable<T> step) {
  Caught<T> caught;
  try {
    caught.value.emplace(co_await std::move(step));
  } catch (...) {
    caught.error = std::current_exception();
  }
  co_return caught;
}

// Stops the Java search and the downloads that run beside it, and waits until both have ended.
asio::awaitable<void> stop_beside(const SpawnedStep<Caught<JavaFound>>& searching,
                                  const SpawnedStep<Caught<Acquired>>& acquiring,
                                  const CancelToken& downloads_cancel) {
  if (!searching.finished()) searching.abort();
  auto search_over = searching.wait();
  co_await std::move(search_over);
  cancel_token_cancel(downloads_cancel);
  auto downloads_over = acquiring.wait();
  co_await std::move(downloads_over);
}

// Keeps the downloads' latest report until the download step may be shown.
using HeldLaunchProgress = HeldReports<LaunchProgress>;

class BuiltinVanillaBackend final : public VanillaLaunchBackend {
 public:
  explicit BuiltinVanillaBackend(VanillaLaunchServices services) : services_(std::move(services)) {}

  asio::awaitable<LaunchResult> launch(HttpClient http_client, LaunchAuth auth,
                                       LaunchSettings settings, CancelToken cancel,
                                       LaunchProgressCallback progress) const override {
    return launch_vanilla(services_, std::move(http_client), std::move(auth), std::move(settings),
                          std::move(cancel), std::move(progress));
  }

  std::shared_ptr<EarlyVersionDocuments> start_version_documents(
      HttpClient http_client, Url catalog_url, std::string minecraft_version) const override {
    if (!services_.scheduler) return nullptr;
    return start_early_version_documents(services_.scheduler, std::move(http_client),
                                         std::move(catalog_url), std::move(minecraft_version));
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

namespace {

asio::awaitable<LaunchResult> launch_vanilla_steps(VanillaLaunchServices services,
                                                   HttpClient http_client, LaunchAuth auth,
                                                   LaunchSettings settings, CancelToken cancel,
                                                   LaunchProgressCallback progress) {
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
  // The documents fetched ahead are taken when their fetches succeeded; a failed one is made
  // again here, so its error is this step's own.
  auto catalog = co_await catalog_for_launch(http_client, settings.version_catalog_url,
                                             settings.version_documents, cancel);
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
  auto metadata = co_await metadata_for_launch(http_client, *metadata_url, *entry,
                                               settings.version_documents, cancel);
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

  // The client, libraries, natives and assets download while Java is looked for: probing a
  // Java runtime takes a process start per candidate, which the downloads need not wait for.
  // The player still sees the steps in their order: the downloads' progress is held back until
  // Java is found, a missing Java ends the launch as it would before any download (the
  // downloads are stopped), and a failed download counts only once Java was found.
  auto fraction = std::make_shared<DownloadFraction>(
      version.asset_index.has_value(),
      version.asset_index ? version.asset_index->total_size : std::nullopt);
  auto held = std::make_shared<HeldLaunchProgress>(progress);
  RuntimeDownloadCallback on_bytes = [fraction, held](std::uint64_t done, std::uint64_t total) {
    fraction->report(done, total, [&](float shown) {
      held->report({shown, LaunchPhase::DownloadMinecraft});
    });
  };
  DownloadContext downloads{http_client, services.scheduler, services.blocking, services.file_ops};
  RuntimeAcquisitionParams params{settings.install_directory, settings.assets_base_url,
                                  kDownloadConcurrency};
  // The downloads' own token: set when the flow is cancelled or Java is not found.
  CancelToken downloads_cancel;
  SpawnedStep<Caught<Acquired>> acquiring(
      services.scheduler,
      catching(acquire_runtime(std::move(downloads), version, std::move(params), downloads_cancel,
                               std::move(on_bytes), services.os)));
  SpawnedStep<Caught<JavaFound>> searching(
      services.scheduler, catching(discover_java(services.blocking, std::move(search), major)));
  // Every way out from here stops what still runs and waits for it (`stop_beside`).

  auto java_waiting = searching.wait();
  auto java_waited = co_await race_cancellation(cancel, std::move(java_waiting));
  if (!java_waited) {
    co_await stop_beside(searching, acquiring, downloads_cancel);
    co_return cancelled();
  }
  auto java = searching.take();
  if (!java || java->error) {
    co_await stop_beside(searching, acquiring, downloads_cancel);
    // The search was not aborted, so its task ended on its own: an exception it threw goes on,
    // as it would from the search awaited in place.
    if (java && java->error) std::rethrow_exception(java->error);
    throw std::logic_error("the Java search ended without its result");
  }
  if (!*java->value) {
    co_await stop_beside(searching, acquiring, downloads_cancel);
    co_return std::unexpected(VanillaLaunchError::Java{std::move(java->value->error())});
  }
  const JavaRuntime runtime = std::move(**java->value);

  log_info(kVanillaLaunchLogTarget, "acquiring runtime");
  progress({std::nullopt, LaunchPhase::DownloadMinecraft});
  if (cancel_token_is_cancelled(cancel)) {
    co_await stop_beside(searching, acquiring, downloads_cancel);
    co_return cancelled();
  }
  held->release();
  auto downloads_waiting = acquiring.wait();
  if (!co_await race_cancellation(cancel, std::move(downloads_waiting))) {
    // The downloads see the cancellation and end with it, as a download set does.
    co_await stop_beside(searching, acquiring, downloads_cancel);
  }
  auto acquired = acquiring.take();
  if (!acquired) {
    co_return std::unexpected(VanillaLaunchError::Acquisition{
        AcquisitionError::DownloadTask{std::move(acquired.error())}});
  }
  if (acquired->error) std::rethrow_exception(acquired->error);
  if (!*acquired->value) {
    co_return std::unexpected(VanillaLaunchError::Acquisition{std::move(acquired->value->error())});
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

}  // namespace

asio::awaitable<LaunchResult> launch_vanilla(VanillaLaunchServices services, HttpClient http_client,
                                             LaunchAuth auth, LaunchSettings settings,
                                             CancelToken cancel, LaunchProgressCallback progress) {
  // Version documents fetched ahead of the launch end with the flow, whichever way it ends (they
  // are over already when the metadata step took its result).
  const std::shared_ptr<EarlyVersionDocuments> documents = settings.version_documents;
  std::optional<LaunchResult> launched;
  std::exception_ptr failure;
  try {
    auto steps = launch_vanilla_steps(std::move(services), std::move(http_client), std::move(auth),
                                      std::move(settings), std::move(cancel), std::move(progress));
    launched.emplace(co_await std::move(steps));
  } catch (...) {
    failure = std::current_exception();
  }
  if (documents) {
    auto stopping = documents->stop();
    co_await std::move(stopping);
  }
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*launched);
}

std::shared_ptr<const VanillaLaunchBackend> make_vanilla_launch_backend(
    VanillaLaunchServices services) {
  return std::make_shared<BuiltinVanillaBackend>(std::move(services));
}

}  // namespace launcher_core
