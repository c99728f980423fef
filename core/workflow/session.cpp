#include "core/workflow/session.hpp"

#include <utility>

#include "core/auth/telegram.hpp"
#include "core/runtime/log.hpp"
#include "core/workflow/game_actor.hpp"

namespace launcher_core {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_case_insensitive(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

void publish_state(StatusPublisher& status, LauncherState state,
                   std::optional<float> progress = std::nullopt) {
  CoreStatus next;
  next.state = state;
  next.progress = progress;
  publish_status(status, std::move(next));
}

void publish_failure(StatusPublisher& status, FailureKind kind,
                     std::optional<FailureDetails> details) {
  CoreStatus failed;
  failed.state = LauncherState::Failed;
  failed.failure_kind = std::move(kind);
  failed.failure = std::move(details);
  publish_status(status, std::move(failed));
}

enum class SignIn { Confirmed, Rejected, Failed };

// The sign-in check; publishes AuthRequired or Failed itself when it does not confirm.
asio::awaitable<SignIn> check_sign_in(const TelegramAuthClient& client, WorkflowContext& context) {
  if (!current_telegram_session(client)) {
    publish_state(*context.status, LauncherState::AuthRequired);
    co_return SignIn::Rejected;
  }
  auto user = co_await authenticate_telegram(client);
  if (!user) {
    if (user.error().kind() == TelegramAuthError::Unauthorized) {
      publish_state(*context.status, LauncherState::AuthRequired);
      co_return SignIn::Rejected;
    }
    // What failed underneath goes to the log only; the player reads the request's own text.
    if (const Error* detail = user.error().detail()) {
      log_warn(kCoreLogTarget, "sign-in check failed",
               {{"error", user.error().message()}, {"cause", detail->message()}});
    }
    publish_failure(*context.status, FailureKind::Authentication{},
                    format_error_chain(user.error()));
    co_return SignIn::Failed;
  }
  const PlayerProfile profile = context.profile.get();
  if (!profile || profile->name != user->nickname) {
    publish_state(*context.status, LauncherState::AuthRequired);
    co_return SignIn::Rejected;
  }
  co_return SignIn::Confirmed;
}

// What was started beside the mods synchronisation for the launch that follows: the Java search
// (NeoForge) and the version documents.
struct StartedAhead {
  std::shared_ptr<EarlyJavaDiscovery> java;
  std::shared_ptr<EarlyVersionDocuments> documents;
};

// Stops what was started beside the mods synchronisation and waits for its end, when the Play
// ends before the launch could take it. Nothing of it is seen: it publishes and logs nothing.
asio::awaitable<void> stop_started_ahead(StartedAhead& ahead) {
  if (const std::shared_ptr<EarlyJavaDiscovery> java = std::move(ahead.java)) {
    auto stopping = java->stop();
    co_await std::move(stopping);
  }
  if (const std::shared_ptr<EarlyVersionDocuments> documents = std::move(ahead.documents)) {
    auto stopping = documents->stop();
    co_await std::move(stopping);
  }
}

}  // namespace

std::optional<Loader> parse_loader(std::string_view text) {
  if (equals_ascii_case_insensitive(text, "vanilla")) return Loader::Vanilla;
  if (equals_ascii_case_insensitive(text, "neoforge")) return Loader::NeoForge;
  return std::nullopt;
}

asio::awaitable<WorkflowOutcome> run_session(WorkflowContext context, BackendConfig backend) {
  const CoreConfig& config = context.config;
  StatusPublisher& status = *context.status;

  // 1. Sign-in check, only when the launcher carries a sign-in client.
  if (config.game_launcher && config.game_launcher->settings.telegram_auth) {
    const TelegramAuthClient client = *config.game_launcher->settings.telegram_auth;
    const SignIn signed_in = co_await check_sign_in(client, context);
    if (signed_in != SignIn::Confirmed) co_return WorkflowOutcome::Completed;
  }

  // 2. Client config, raced against the commands.
  SpawnedStep<std::expected<ClientConfig, ClientConfigError>> fetch(
      context.runtime.scheduler, fetch_client_config(config.client, backend.client_config_url));
  auto fetched = co_await race_commands(context.commands, fetch);
  if (!fetched) {
    fetch.abort();
    co_await fetch.wait();
    co_return fetched.error();
  }
  if (!*fetched) {
    // The fetch task itself failed: a fault of the core, not of the server.
    log_error(kCoreLogTarget, "failed to fetch Minecraft client config",
              {{"error", fetched->error()}});
    publish_failure(status, FailureKind::Internal{}, format_error_chain(fetched->error()));
    co_return WorkflowOutcome::Completed;
  }
  if (!**fetched) {
    log_error(kCoreLogTarget, "failed to fetch Minecraft client config",
              {{"error", (*fetched)->error()}});
    publish_failure(status, FailureKind::Config{}, format_error_chain((*fetched)->error()));
    co_return WorkflowOutcome::Completed;
  }
  ClientConfig client_config = std::move(***fetched);

  // 3. The config becomes part of the status (and clears an earlier failure).
  publish_client_config(status, client_config);

  // 4. Launch request.
  std::optional<LaunchRequest> request;
  if (config.game_launcher) {
    auto applied = apply_client_config(*config.game_launcher, client_config, context.memory);
    if (!applied) {
      log_error(kCoreLogTarget, "invalid backend or user heap settings",
                {{"error", applied.error()}});
      publish_failure(status, FailureKind::Memory{}, format_error_chain(applied.error()));
      co_return WorkflowOutcome::Completed;
    }
    request = std::move(*applied);
  }

  // While the mods archive is synchronised, what the launch needs first is fetched or looked
  // for ahead: the version catalog and metadata, and for NeoForge Java. The launch takes what
  // was found instead of doing it again; only a launch that can follow is prepared for.
  std::optional<NeoForgeLaunchRequest> neoforge;
  StartedAhead ahead;
  const auto launch_loader = parse_loader(client_config.loader);
  const bool can_launch = request && launch_loader && context.profile.get();
  if (can_launch) {
    if (launch_loader == Loader::NeoForge && request->neoforge_backend) {
      ahead.documents = request->neoforge_backend->start_version_documents(
          request->http_client, request->settings.version_catalog_url, client_config.version);
    } else if (launch_loader == Loader::Vanilla && request->vanilla_backend) {
      ahead.documents = request->vanilla_backend->start_version_documents(
          request->http_client, request->settings.version_catalog_url,
          request->settings.minecraft_version);
    }
    request->settings.version_documents = ahead.documents;
  }
  if (request && launch_loader == Loader::NeoForge) {
    neoforge = neoforge_launch_request(request->settings, client_config);
    if (request->neoforge_backend && can_launch) {
      ahead.java = request->neoforge_backend->start_java_discovery(neoforge->required_java_major);
      neoforge->java_discovery = ahead.java;
    }
  }

  // 5. Mods archive, as a task of its own.
  log_info(kCoreLogTarget, "synchronizing mods archive", {{"mods_hash", client_config.mods_hash}});
  {
    CoreStatus syncing;
    syncing.state = LauncherState::Downloading;
    syncing.step = ProgressStep::UpdateMods;
    syncing.progress = 0.0F;
    publish_status(status, std::move(syncing));
  }
  CancelToken token;
  ModsProgressReporter reporter = [sender = context.status](const ModsProgress& progress) {
    report_mods_progress(*sender, progress);
  };
  SpawnedStep<ModsSyncResult> sync(
      context.runtime.scheduler,
      sync_mods_archive(config.client, context.runtime.blocking, client_config, config.game_dir,
                        token, std::move(reporter), config.options.mods));
  auto synced = co_await race_commands(context.commands, sync);
  if (!synced) {
    cancel_token_cancel(token);
    co_await sync.wait();
    co_await stop_started_ahead(ahead);
    co_return synced.error();
  }
  if (!*synced) {
    co_await stop_started_ahead(ahead);
    log_error(kCoreLogTarget, "mods synchronization task failed", {{"error", synced->error()}});
    publish_failure(status, FailureKind::Mods{}, format_error_chain(synced->error()));
    co_return WorkflowOutcome::Completed;
  }
  if (!**synced) {
    co_await stop_started_ahead(ahead);
    const ModsSyncError& error = (*synced)->error();
    if (error.get_if<ModsSyncError::Cancelled>()) co_return WorkflowOutcome::Cancelled;
    log_error(kCoreLogTarget, "failed to synchronize mods archive", {{"error", error}});
    publish_failure(status, FailureKind::Mods{}, format_error_chain(error));
    co_return WorkflowOutcome::Completed;
  }

  // 6. Loader.
  const auto loader = parse_loader(client_config.loader);
  if (!loader) {
    co_await stop_started_ahead(ahead);
    log_warn(kCoreLogTarget, "unsupported Minecraft loader", {{"loader", client_config.loader}});
    publish_failure(status, FailureKind::UnsupportedLoader{client_config.loader}, std::nullopt);
    co_return WorkflowOutcome::Completed;
  }

  // 7. Nothing to launch with.
  if (!request) {
    publish_state(status, LauncherState::Ready, 1.0F);
    co_return WorkflowOutcome::Completed;
  }

  // 8. Player.
  const PlayerProfile profile = context.profile.get();
  if (!profile) {
    co_await stop_started_ahead(ahead);
    publish_state(status, LauncherState::ProfileRequired);
    co_return WorkflowOutcome::Completed;
  }

  // 9. Launch. The launch holds what was started ahead from here on and stops it at its end.
  ahead = {};
  LaunchAuth auth = offline_launch_auth(*profile);
  co_return co_await launch_game_task(std::move(auth), std::move(*request), std::move(neoforge),
                                      context.commands, context.status, context.runtime.scheduler);
}

}  // namespace launcher_core
