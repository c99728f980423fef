/*
 * Takes one Play from a pack manifest to a running game in a single coroutine. The fetch, the file
 * checks and the installation are spawned steps raced against the command channel, so each race
 * ends in one of three ways: a command won, the step's task broke down, or the step gave its own
 * result. When a command won, its outcome is returned and no status is published here; a failure
 * is published first and the Play then counts as Completed. One manifest serves the first check,
 * the installation and the check after it.
 */
#include "core/workflow/pack_pipeline.hpp"

#include <utility>

#include "core/workflow/game_actor.hpp"
#include "core/runtime/log.hpp"

namespace launcher_core {

namespace {

void publish_failure(StatusPublisher& status, FailureKind kind, FailureDetails details) {
  CoreStatus failed;
  failed.state = LauncherState::Failed;
  failed.failure_kind = std::move(kind);
  failed.failure = std::move(details);
  publish_status(status, std::move(failed));
}

// The job owns its path and manifest, because it may still be running on the pool after this
// coroutine was aborted and its frame destroyed.
asio::awaitable<PackCheckResult> run_check(BlockingExecutor pool, std::filesystem::path root,
                                           PackManifest manifest, OperatingSystem rules) {
  auto job = [root = std::move(root), manifest = std::move(manifest), rules] {
    return verify_installation(root, manifest, rules);
  };
  co_return co_await run_blocking(pool, std::move(job));
}

// Publishes the failure of a check; gives the report when there is one.
std::optional<VerificationReport> take_report(StatusPublisher& status, PackCheckResult result) {
  // The outer error means the job itself broke down (Internal), the inner one that verification
  // could not give a report (Files). A report that lists damaged files is not an error here: it is
  // returned, and the caller looks at is_clean().
  if (!result) {
    publish_failure(status, FailureKind::Internal{}, format_error_chain(result.error()));
    return std::nullopt;
  }
  if (!*result) {
    publish_failure(status, FailureKind::Files{}, format_error_chain(result->error()));
    return std::nullopt;
  }
  return std::move(**result);
}

using InstallResult = std::expected<PackInstallResult, InstallError>;

}  // namespace

asio::awaitable<std::expected<PackCheckResult, WorkflowOutcome>> check_pack_files(
    WorkflowContext& context, std::filesystem::path game_dir, PackManifest manifest) {
  SpawnedStep<PackCheckResult> check(
      context.runtime.scheduler, run_check(context.runtime.blocking, std::move(game_dir),
                                           std::move(manifest), context.config.options.path_rules));
  auto raced = co_await race_commands(context.commands, check);
  if (!raced) {
    check.abort();
    co_return std::unexpected(raced.error());
  }
  // The spawned task can fail as well as the blocking job inside it. Its error goes into the outer
  // layer of PackCheckResult, so callers test one join failure instead of two.
  if (!*raced) co_return PackCheckResult(std::unexpected(raced->error()));
  co_return std::move(**raced);
}

asio::awaitable<WorkflowOutcome> run_pack_pipeline(WorkflowContext context) {
  const CoreConfig& config = context.config;
  StatusPublisher& status = *context.status;

  // 1. Manifest.
  PackManifest manifest;
  if (const auto* inline_source = std::get_if<InlinePackSource>(&config.pack_source)) {
    manifest = inline_source->manifest;
  } else {
    const auto& remote = std::get<RemotePackSource>(config.pack_source);
    SpawnedStep<std::expected<PackManifest, HttpJsonError>> fetch(
        context.runtime.scheduler, fetch_pack_manifest(remote.client, remote.manifest_url));
    auto fetched = co_await race_commands(context.commands, fetch);
    if (!fetched) {
      fetch.abort();
      co_await fetch.wait();
      co_return fetched.error();
    }
    // Each dereference removes one layer: `fetched` is the race, `*fetched` the task, `**fetched`
    // the HTTP and JSON result, so `***fetched` below is the manifest.
    if (!*fetched) {
      publish_failure(status, FailureKind::Internal{}, format_error_chain(fetched->error()));
      co_return WorkflowOutcome::Completed;
    }
    if (!**fetched) {
      publish_failure(status, FailureKind::Files{}, format_error_chain((*fetched)->error()));
      co_return WorkflowOutcome::Completed;
    }
    manifest = std::move(***fetched);
  }

  // 2. First check.
  auto first = co_await check_pack_files(context, config.game_dir, manifest);
  if (!first) co_return first.error();
  auto report = take_report(status, std::move(*first));
  if (!report) co_return WorkflowOutcome::Completed;

  // A clean first report skips both the installation and the second check and goes straight to
  // launch preparation.
  if (!report->is_clean()) {
    // 3. Installation, as a task of its own.
    log_info(kCoreLogTarget, "downloading pack");
    {
      CoreStatus downloading;
      downloading.state = LauncherState::Downloading;
      downloading.step = ProgressStep::DownloadPack;
      downloading.progress = 0.0F;
      publish_status(status, std::move(downloading));
    }
    CancelToken token;
    InstallProgress progress = [sender = context.status](double fraction) {
      CoreStatus installing;
      installing.state = LauncherState::Downloading;
      installing.progress = static_cast<float>(fraction);
      publish_status(*sender, std::move(installing));
    };
    // The report is given away, since nothing reads it after this, but the manifest stays usable
    // because the second check compares against it again.
    SpawnedStep<InstallResult> install(
        context.runtime.scheduler,
        install_pack_files(context.runtime.blocking, config.game_dir, config.pack_files,
                           std::move(*report), manifest, token, std::move(progress),
                           config.options.pack_install));
    auto installed = co_await race_commands(context.commands, install);
    if (!installed) {
      // The installation is asked to stop through its token rather than aborted, and the wait
      // holds back the outcome until the task has ended, so the Play is not over while files are
      // still being written.
      cancel_token_cancel(token);
      co_await install.wait();
      co_return installed.error();
    }
    if (!*installed) {
      publish_failure(status, FailureKind::Internal{}, format_error_chain(installed->error()));
      co_return WorkflowOutcome::Completed;
    }
    if (!**installed) {
      publish_failure(status, FailureKind::Files{}, format_error_chain((*installed)->error()));
      co_return WorkflowOutcome::Completed;
    }
    {
      CoreStatus checking;
      checking.state = LauncherState::Checking;
      checking.step = ProgressStep::CheckFiles;
      publish_status(status, std::move(checking));
    }

    // 4. Check after installation.
    auto second = co_await check_pack_files(context, config.game_dir, manifest);
    if (!second) co_return second.error();
    auto after = take_report(status, std::move(*second));
    if (!after) co_return WorkflowOutcome::Completed;
    // A second unclean report ends the Play instead of starting another installation, so one Play
    // installs at most once and cannot loop on a file that stays wrong.
    if (!after->is_clean()) {
      publish_failure(status, FailureKind::Files{},
                      FailureDetails{std::string(kPackCheckAfterInstallFailed), {}});
      co_return WorkflowOutcome::Completed;
    }
  }

  // 5. Launch preparation.
  if (!config.game_launcher) {
    CoreStatus ready;
    ready.state = LauncherState::Ready;
    ready.progress = 1.0F;
    publish_status(status, std::move(ready));
    co_return WorkflowOutcome::Completed;
  }
  // The profile is read after the files are ready, so a Play without a player still checks and
  // installs the pack before it stops at ProfileRequired.
  const PlayerProfile profile = context.profile.get();
  if (!profile) {
    CoreStatus missing;
    missing.state = LauncherState::ProfileRequired;
    publish_status(status, std::move(missing));
    co_return WorkflowOutcome::Completed;
  }
  LaunchAuth auth = offline_launch_auth(*profile);
  // The memory choice is turned into launch options here and can be refused; that ends as a Memory
  // failure before any game is started.
  auto request = default_launch_request(*config.game_launcher, context.memory);
  if (!request) {
    log_error(kCoreLogTarget, "invalid launch options", {{"error", request.error()}});
    publish_failure(status, FailureKind::Memory{}, format_error_chain(request.error()));
    co_return WorkflowOutcome::Completed;
  }

  // 6. Launch.
  co_return co_await launch_game_task(std::move(auth), std::move(*request), std::nullopt,
                                      context.commands, context.status, context.runtime.scheduler);
}

}  // namespace launcher_core
