#include "core/minecraft/neoforge/launch_flow.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "core/minecraft/download.hpp"
#include "core/minecraft/early_documents.hpp"
#include "core/minecraft/neoforge/launch.hpp"
#include "core/minecraft/neoforge/runtime.hpp"
#include "core/minecraft/runtime_acquisition.hpp"
#include "core/minecraft/vanilla_launch.hpp"
#include "core/minecraft/version_catalog.hpp"
#include "core/runtime/held_reports.hpp"
#include "core/runtime/log.hpp"
#include "core/runtime/spawned_step.hpp"

namespace launcher_core {

namespace {

using NeoLaunchE = NeoForgeLaunchError;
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

  std::shared_ptr<EarlyJavaDiscovery> start_java_discovery(
      std::uint32_t required_major) const override;

  std::shared_ptr<EarlyVersionDocuments> start_version_documents(
      HttpClient http_client, Url catalog_url, std::string minecraft_version) const override {
    if (!services_.scheduler) return nullptr;
    return start_early_version_documents(services_.scheduler, std::move(http_client),
                                         std::move(catalog_url), std::move(minecraft_version));
  }

 private:
  NeoForgeLaunchServices services_;
};

using JavaFound = std::expected<JavaRuntime, JavaError>;

asio::awaitable<JavaFound> find_java(NeoForgeLaunchServices services,
                                     std::uint32_t required_major) {
  if (services.java_search) {
    auto searching = discover_java(services.blocking, *services.java_search, required_major);
    co_return co_await std::move(searching);
  }
  auto searching = discover_java(services.blocking, required_major);
  co_return co_await std::move(searching);
}

// The discovery as a task of its own, started when it is created.
class SpawnedJavaDiscovery final : public EarlyJavaDiscovery {
 public:
  SpawnedJavaDiscovery(const NeoForgeLaunchServices& services, std::uint32_t required_major)
      : required_major_(required_major),
        task_(services.scheduler, find_java(services, required_major)) {}

  std::uint32_t required_major() const override { return required_major_; }

  asio::awaitable<std::optional<JavaFound>> result() override {
    auto waiting = task_.wait();
    co_await std::move(waiting);
    auto taken = task_.take();
    if (!taken) co_return std::nullopt;
    co_return std::optional<JavaFound>(std::move(*taken));
  }

  asio::awaitable<void> stop() override {
    if (!task_.finished()) task_.abort();
    auto waiting = task_.wait();
    co_await std::move(waiting);
  }

 private:
  std::uint32_t required_major_;
  SpawnedStep<JavaFound> task_;
};

std::shared_ptr<EarlyJavaDiscovery> BuiltinNeoForgeLaunchBackend::start_java_discovery(
    std::uint32_t required_major) const {
  if (!services_.scheduler) return nullptr;
  return std::make_shared<SpawnedJavaDiscovery>(services_, required_major);
}

// The Java step: the discovery started ahead of the launch when there is one for this major
// (and its task did not fail), otherwise one of its own. Raced against the cancellation.
asio::awaitable<std::optional<JavaFound>> java_for_launch(NeoForgeLaunchServices services,
                                                          NeoForgeLaunchRequest& request,
                                                          CancelToken cancel) {
  const std::shared_ptr<EarlyJavaDiscovery> early = std::move(request.java_discovery);
  if (early && early->required_major() == request.required_java_major) {
    auto waiting = early->result();
    auto found = co_await race_cancellation(cancel, std::move(waiting));
    if (!found) {
      auto stopping = early->stop();
      co_await std::move(stopping);
      co_return std::nullopt;
    }
    if (*found) co_return std::move(**found);
  } else if (early) {
    auto stopping = early->stop();  // for another major: of no use here
    co_await std::move(stopping);
  }
  auto searching = find_java(std::move(services), request.required_java_major);
  auto found = co_await race_cancellation(cancel, std::move(searching));
  if (!found) co_return std::nullopt;
  co_return std::move(*found);
}

// The NeoForge runtime is prepared beside the download of the asset objects: it needs the
// version's files (the processors read the client jar) and Java, never the assets. Its own
// downloads (installer, libraries) run between the two download sets, so no more files are
// fetched at once than a set fetches; its processors then run while the assets arrive. The
// player still sees the steps in order: its progress is held back until the downloads are
// over, and its outcome counts only after theirs.
using PreparedRuntime = std::expected<NeoForgeRuntime, NeoForgeError>;

// Keeps the preparation's latest report until it may be shown.
using HeldProgress = HeldReports<NeoForgeLaunchProgress>;

struct RuntimeBesideAssets {
  explicit RuntimeBesideAssets(NeoForgeLaunchProgressCallback progress)
      : progress(std::make_shared<HeldProgress>(std::move(progress))) {}

  // The preparation's own token: set when the flow is cancelled or the assets fail.
  CancelToken cancel;
  // Set once the preparation's downloads are over, or it has ended (a one-way signal, as a
  // cancellation token is).
  CancelToken downloads_over;
  std::shared_ptr<HeldProgress> progress;
  std::optional<SpawnedStep<PreparedRuntime>> task;
};

asio::awaitable<PreparedRuntime> prepare_runtime_task(asio::awaitable<PreparedRuntime> preparing,
                                                      CancelToken downloads_over) {
  auto prepared = co_await std::move(preparing);
  cancel_token_cancel(downloads_over);
  co_return prepared;
}

// Starts the preparation and waits until its downloads are over (or it has ended, or the flow
// is cancelled, which is passed on to it).
asio::awaitable<void> start_runtime_beside_assets(std::shared_ptr<RuntimeBesideAssets> beside,
                                                  asio::any_io_executor executor,
                                                  asio::awaitable<PreparedRuntime> preparing,
                                                  CancelToken flow_cancel) {
  using namespace asio::experimental::awaitable_operators;
  auto task = prepare_runtime_task(std::move(preparing), beside->downloads_over);
  beside->task.emplace(std::move(executor), std::move(task));
  auto downloads = cancel_token_cancelled(beside->downloads_over);
  auto ended = beside->task->wait();
  auto cancelled = cancel_token_cancelled(flow_cancel);
  co_await (std::move(downloads) || std::move(ended) || std::move(cancelled));
  if (cancel_token_is_cancelled(flow_cancel)) cancel_token_cancel(beside->cancel);
}

// Stops the preparation (if it was started) and waits until it has ended.
asio::awaitable<void> stop_runtime_beside_assets(std::shared_ptr<RuntimeBesideAssets> beside) {
  if (!beside->task) co_return;
  cancel_token_cancel(beside->cancel);
  auto ended = beside->task->wait();
  co_await std::move(ended);
}

}  // namespace

namespace {

asio::awaitable<std::expected<SupervisedProcess, NeoForgeLaunchError>> launch_neoforge_steps(
    NeoForgeLaunchServices services, HttpClient http_client, LaunchAuth auth,
    NeoForgeLaunchRequest request, CancelToken cancel, NeoForgeLaunchProgressCallback progress) {
  const auto report = [&progress](Phase phase, std::optional<float> fraction = std::nullopt) {
    if (progress) progress(NeoForgeLaunchProgress{fraction, phase});
  };
  const LaunchSettings& settings = request.settings;
  if (cancel_token_is_cancelled(cancel)) co_return std::unexpected(NeoLaunchE::Cancelled{});

  report(Phase::ResolveVersion);
  log_info(kNeoForgeLaunchLogTarget, "selected NeoForge loader",
           {{"minecraft_version", request.minecraft_version},
            {"loader_version", request.loader_version}});
  // The documents fetched ahead are taken when their fetches succeeded; a failed one is made
  // again here, so its error is this step's own.
  auto catalog_step = catalog_for_launch(http_client, settings.version_catalog_url,
                                         settings.version_documents, cancel);
  auto catalog = co_await std::move(catalog_step);
  if (!catalog) co_return std::unexpected(NeoLaunchE::Cancelled{});
  if (!*catalog) co_return std::unexpected(NeoLaunchE::VersionCatalog{std::move(catalog->error())});
  auto entry = find_catalog_version(**catalog, request.minecraft_version);
  if (!entry) co_return std::unexpected(NeoLaunchE::VersionResolve{std::move(entry.error())});
  auto metadata_url = Url::parse(entry->url);
  if (!metadata_url) {
    co_return std::unexpected(
        NeoLaunchE::InvalidMetadataUrl{entry->id, std::move(metadata_url.error())});
  }
  auto metadata_step =
      metadata_for_launch(http_client, *metadata_url, *entry, settings.version_documents, cancel);
  auto metadata = co_await std::move(metadata_step);
  if (!metadata) co_return std::unexpected(NeoLaunchE::Cancelled{});
  if (!*metadata)
    co_return std::unexpected(NeoLaunchE::VersionMetadata{std::move(metadata->error())});
  const VersionMetadata& vanilla = **metadata;

  // The request's Java major decides; the metadata's is not consulted.
  report(Phase::CheckJava);
  auto java_search = java_for_launch(services, request, cancel);
  auto java = co_await std::move(java_search);
  if (!java) co_return std::unexpected(NeoLaunchE::Cancelled{});
  if (!*java) co_return std::unexpected(NeoLaunchE::Java{std::move(java->error())});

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
  auto beside = std::make_shared<RuntimeBesideAssets>(progress);
  NeoForgeLaunchProgressCallback held_progress =
      [held = beside->progress](const NeoForgeLaunchProgress& report) { held->report(report); };
  const NeoForgeRuntimeContext runtime_context{downloads, services.os};
  std::function<void()> downloads_over = [signal = beside->downloads_over] {
    cancel_token_cancel(signal);
  };
  AfterVersionFiles start_runtime = [beside, executor = services.scheduler, runtime_context,
                                     request, install = settings.install_directory,
                                     held_progress = std::move(held_progress), java = **java,
                                     cancel, downloads_over = std::move(downloads_over)] {
    auto preparing = prepare_neoforge_runtime(
        runtime_context, request.minecraft_version, request.loader_version, install,
        request.maven_base_url, held_progress, java, beside->cancel, downloads_over);
    return start_runtime_beside_assets(beside, executor, std::move(preparing), cancel);
  };
  auto acquiring = acquire_runtime(downloads, vanilla, params, cancel, std::move(on_bytes),
                                   services.os, std::move(start_runtime));
  auto acquired = co_await std::move(acquiring);
  if (!acquired) {
    auto stopping = stop_runtime_beside_assets(beside);
    co_await std::move(stopping);
    co_return std::unexpected(NeoLaunchE::Acquisition{std::move(acquired.error())});
  }

  report(Phase::PrepareNeoForge, 0.0f);
  beside->progress->release();
  if (!beside->task)
    co_return std::unexpected(NeoLaunchE::Cancelled{});  // not reached: started above
  auto waiting = beside->task->wait();
  auto waited = co_await race_cancellation(cancel, std::move(waiting));
  if (!waited) {
    auto stopping = stop_runtime_beside_assets(beside);
    co_await std::move(stopping);
    co_return std::unexpected(NeoLaunchE::Cancelled{});
  }
  auto prepared = beside->task->take();
  if (!prepared) {
    co_return std::unexpected(
        NeoLaunchE::Installer{NeoForgeError::BlockingTask{std::move(prepared.error())}});
  }
  auto runtime = std::move(*prepared);
  if (!runtime) {
    if (runtime.error().get_if<NeoForgeError::Cancelled>() != nullptr) {
      co_return std::unexpected(NeoLaunchE::Cancelled{});
    }
    co_return std::unexpected(NeoLaunchE::Installer{std::move(runtime.error())});
  }

  report(Phase::PrepareLaunch);
  if (cancel_token_is_cancelled(cancel)) co_return std::unexpected(NeoLaunchE::Cancelled{});
  LaunchSettings launch_settings = settings;
  launch_settings.minecraft_version = request.minecraft_version;
  launch_settings.required_java_major = request.required_java_major;
  auto spec = build_neoforge_launch_spec(
      vanilla, runtime->metadata.version, **java, settings.install_directory,
      build_launch_context(auth, launch_settings),
      NeoForgeLaunchOptions{request.jvm_args, request.min_memory, request.max_memory}, services.os,
      *services.file_ops);
  if (!spec) co_return std::unexpected(std::move(spec.error()));

  if (cancel_token_is_cancelled(cancel)) co_return std::unexpected(NeoLaunchE::Cancelled{});
  report(Phase::StartGame);
  log_info(kNeoForgeLaunchLogTarget, "launching NeoForge",
           {{"main_class", spec->main_class}, {"loader_version", request.loader_version}});

  if (settings.telegram_auth) {
    if (!services.sign_in)
      co_return std::unexpected(NeoLaunchE::Authentication{TelegramAuthError::Unauthorized});
    auto check = services.sign_in(settings.telegram_auth);
    auto user = co_await race_cancellation(cancel, std::move(check));
    if (!user) co_return std::unexpected(NeoLaunchE::Cancelled{});
    if (!*user) co_return std::unexpected(NeoLaunchE::Authentication{user->error()});
    if ((*user)->nickname != auth.player_name) {
      co_return std::unexpected(NeoLaunchE::Authentication{TelegramAuthError::Unauthorized});
    }
  }

  if (cancel_token_is_cancelled(cancel)) co_return std::unexpected(NeoLaunchE::Cancelled{});
  auto executor = co_await asio::this_coro::executor;
  auto process = spawn_supervised_process(executor, std::move(*spec));
  if (!process) co_return std::unexpected(NeoLaunchE::Process{std::move(process.error())});
  if (cancel_token_is_cancelled(cancel)) {
    // Cancelled while the game was starting: no game is left running.
    auto stopping = wait_game_process(std::move(*process));
    co_await std::move(stopping);
    co_return std::unexpected(NeoLaunchE::Cancelled{});
  }
  co_return std::move(*process);
}

}  // namespace

asio::awaitable<std::expected<SupervisedProcess, NeoForgeLaunchError>> launch_neoforge(
    NeoForgeLaunchServices services, HttpClient http_client, LaunchAuth auth,
    NeoForgeLaunchRequest request, CancelToken cancel, NeoForgeLaunchProgressCallback progress) {
  // A Java search and version documents started ahead of the launch end with the flow,
  // whichever way the flow ends (they are over already when their steps took their results).
  const std::shared_ptr<EarlyJavaDiscovery> early = request.java_discovery;
  const std::shared_ptr<EarlyVersionDocuments> documents = request.settings.version_documents;
  std::optional<std::expected<SupervisedProcess, NeoForgeLaunchError>> launched;
  std::exception_ptr failure;
  try {
    auto steps = launch_neoforge_steps(std::move(services), std::move(http_client), std::move(auth),
                                       std::move(request), std::move(cancel), std::move(progress));
    launched.emplace(co_await std::move(steps));
  } catch (...) {
    failure = std::current_exception();
  }
  if (early) {
    auto stopping = early->stop();
    co_await std::move(stopping);
  }
  if (documents) {
    auto stopping = documents->stop();
    co_await std::move(stopping);
  }
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*launched);
}

std::shared_ptr<const NeoForgeLaunchBackend> make_neoforge_launch_backend(
    NeoForgeLaunchServices services) {
  return std::make_shared<const BuiltinNeoForgeLaunchBackend>(std::move(services));
}

}  // namespace launcher_core
