/*
 * Connects the window, which lives on the UI thread, with the core, which is driven from the
 * runtime. A Play press passes a series of checks, each able to stop it, before anything is sent.
 * Statuses travel back through a mutex-protected mailbox that holds just the newest one, with at
 * most one UI callback pending. Callbacks reach the window through a QPointer and check it on the
 * UI thread, since it may be destroyed while work is in flight.
 */
#include "desktop/home/play_bridge.hpp"

#include <QThread>
#include <boost/asio/co_spawn.hpp>
#include <mutex>

#include "core/runtime/log.hpp"
#include "desktop/home/status_presentation.hpp"
#include "desktop/shell/ui_thread.hpp"

namespace desktop {

namespace asio = boost::asio;
using launcher_core::CoreStatus;

std::string nickname_rejection_text(const launcher_core::OfflineNameError& error) {
  using E = launcher_core::OfflineNameError;
  // Both length errors share one message because it names the whole permitted range.
  if (std::holds_alternative<E::TooShort>(error.variant()) ||
      std::holds_alternative<E::TooLong>(error.variant())) {
    return "Ник должен содержать от 3 до 16 символов";
  }
  if (std::holds_alternative<E::InvalidCharacter>(error.variant())) {
    return "Используйте латинские буквы, цифры и _";
  }
  return "Не удалось настроить offline-профиль";
}

void apply_core_status(MainWindow& window, const CoreStatus& status) {
  apply_writes(window, core_status_writes(status));
}

namespace {

void report_send_failure(const std::shared_ptr<PlayContext>& context,
                         const launcher_core::Error& error) {
  const launcher_core::FailureReport reason = launcher_core::format_error_chain(error);
  // Logged before the window is looked at, so the failure is recorded even if the window has been
  // closed.
  launcher_core::log_error("QuorvaleLauncher", "failed to send PLAY command",
                           {{"reason", reason.message}});
  MainWindow* window = context->window.data();
  if (window == nullptr) return;
  // The window leaves the starting state here, whether or not there is a diagnostics state to show
  // details with.
  apply_writes(*window,
               config_failure_writes("Обработчик запуска недоступен. Перезапустите лаунчер."));
  if (context->diagnostics) {
    show_error_details(*context->diagnostics, *window, "Ошибка запуска", {reason.message, ""},
                       "Отправка команды запуска");
  }
}

// The handle is taken by value so that the coroutine frame owns its copy while the send is
// suspended.
asio::awaitable<std::expected<void, launcher_core::SendCommandError>> play_command_task(
    launcher_core::CoreHandle core) {
  co_return co_await launcher_core::send_command(core, launcher_core::CoreCommand::Play);
}

}  // namespace

// The context's runtime, telegram, settings and core must be set, as they are dereferenced
// unchecked; memory and diagnostics may be null.
void handle_play(PlayContext& context) {
  MainWindow* window = context.window.data();
  if (window == nullptr) return;
  // Ignores the press while a launch is running, the update dialog is open or Play is disabled, so
  // a second click can't send a second command.
  if (window->launch_busy() || window->update_dialog_open() || !window->play_enabled()) return;
  auto open_sign_in = [window] {
    // Records that Play was the reason for signing in before the sign-in screen opens.
    window->set_play_after_sign_in(true);
    window->set_auth_screen_open(true);
  };
  if (!window->signed_in()) return open_sign_in();
  // The window's flag alone isn't enough: the client must also hold a session, because the player
  // name is taken from it.
  if (!launcher_core::current_telegram_session(*context.telegram)) return open_sign_in();
  if (context.memory) {
    // Settings are applied first, since memory_config_valid is read right after to decide whether
    // the launch may go on.
    apply_memory_settings(*context.memory, *window);
    if (!window->memory_config_valid()) return;
  }
  // The session is fetched again for use after the memory step; if it has gone by now, the press
  // ends without a message.
  auto session = launcher_core::current_telegram_session(*context.telegram);
  if (!session) return;
  // A nickname that can't be a player name stops here, before the core's profile or the previous
  // error details are touched.
  auto identity = persist_offline_username(*context.settings, session->user.nickname);
  if (!identity) {
    apply_writes(*window, profile_required_writes(nickname_rejection_text(identity.error())));
    return;
  }
  // The profile must be in place before the Play command below is spawned.
  launcher_core::set_player_profile(*context.core, *identity);
  window->set_nickname(QString::fromStdString(identity->name));
  window->set_nickname_error(QString());
  launcher_core::log_info("QuorvaleLauncher", "profile configured");
  // Clears the previous failure before the starting state appears, so old details don't accompany
  // the new launch.
  if (context.diagnostics) reset_diagnostics(*context.diagnostics, *window);
  apply_writes(*window, launch_starting_writes());

  // The send runs on the runtime; its outcome is reported on the UI thread.
  auto shared = std::make_shared<PlayContext>(context);
  // The completion handler holds its own copy of the context, so it doesn't depend on the caller's
  // object still existing when the send finishes.
  context.runtime->spawn(
      play_command_task(*context.core),
      [shared](std::exception_ptr failed,
               std::expected<void, launcher_core::SendCommandError> sent) {
        if (!failed && sent) return;
        // Stays empty when the task ended with an exception, which is how the posted callback
        // tells that case from a send the core refused.
        std::optional<launcher_core::SendCommandError> error;
        if (!failed) error = sent.error();
        // Reported on the UI thread, which alone may look at the window.
        post_to_ui([shared, error] {
          if (error) {
            report_send_failure(shared, *error);
          } else {
            report_send_failure(shared, launcher_core::TaskJoinError::failed("play command task"));
          }
        });
      });
}

void wire_play_callback(MainWindow& window, std::shared_ptr<PlayContext> context) {
  // The handler shares ownership of the context, while the context refers to the window only
  // weakly, so the two don't keep each other alive.
  window.on_play(guarded(
      std::function<void(const QString&)>([context](const QString&) { handle_play(*context); })));
}

namespace {

// The latest forwarded status, taken by the UI thread.
struct StatusMailbox {
  std::mutex mutex;
  std::optional<CoreStatus> latest;
  // True from the moment a drain is posted until apply_latest takes the status; guarded by the
  // mutex like the status itself.
  bool drain_posted = false;
};

struct StatusLoop {
  QPointer<MainWindow> window;
  std::shared_ptr<MemorySettingsModel> memory;
  std::shared_ptr<ServerMonitor> monitor;
  std::shared_ptr<DiagnosticsState> diagnostics;
  std::shared_ptr<StatusMailbox> mailbox = std::make_shared<StatusMailbox>();
};

void apply_latest(const std::shared_ptr<StatusLoop>& loop) {
  std::optional<CoreStatus> status;
  {
    // Taking the status and clearing the flag under one lock ensures that a status stored
    // afterwards posts its own drain. The lock is released before the slower window work.
    std::lock_guard lock(loop->mailbox->mutex);
    status = std::move(loop->mailbox->latest);
    // A moved-from optional still counts as holding a value, so it has to be emptied explicitly.
    loop->mailbox->latest.reset();
    loop->mailbox->drain_posted = false;
  }
  MainWindow* window = loop->window.data();
  if (!status || window == nullptr) return;
  // A status without a client configuration leaves the memory range and the monitored address as
  // they were.
  if (status->client_config) {
    if (loop->memory) {
      set_server_memory_range(*loop->memory, *window, status->client_config->min_memory,
                              status->client_config->max_memory);
    }
    if (loop->monitor) {
      auto address = launcher_core::client_config_server_address(*status->client_config);
      // A configuration that yields no address passes nullopt, which stops the queries until an
      // address is named again.
      set_monitored_address(*loop->monitor, *window,
                            address ? std::optional<std::string>(*address) : std::nullopt);
    }
  }
  apply_core_status(*window, *status);
  // Comes after the status is written because the report goes under the window's current failure
  // title.
  if (loop->diagnostics) build_diagnostics_text(*loop->diagnostics, *window, *status);
}

asio::awaitable<void> forward_core_status_task(launcher_core::WatchReceiver<CoreStatus> status,
                                               std::shared_ptr<StatusLoop> loop) {
  for (;;) {
    auto changed = co_await status.changed();
    if (!changed) co_return;  // the core is gone
    CoreStatus copy = status.get_and_mark_seen();
    bool post = false;
    {
      std::lock_guard lock(loop->mailbox->mutex);
      // Overwrites a status not yet shown. If A, B and C arrive before the UI thread runs, A posts
      // one drain and that drain shows C.
      loop->mailbox->latest = std::move(copy);
      if (!loop->mailbox->drain_posted) loop->mailbox->drain_posted = post = true;
    }
    // Posted after the lock is released, so the UI thread doesn't have to wait for this task to
    // leave the mailbox.
    if (post) post_to_ui([loop] { apply_latest(loop); });
  }
}

}  // namespace

void start_status_forwarding(MainWindow& window, launcher_core::WatchReceiver<CoreStatus> status,
                             launcher_core::Runtime& runtime,
                             std::shared_ptr<MemorySettingsModel> memory,
                             std::shared_ptr<ServerMonitor> monitor,
                             std::shared_ptr<DiagnosticsState> diagnostics) {
  auto loop = std::make_shared<StatusLoop>();
  loop->window = &window;
  loop->memory = std::move(memory);
  loop->monitor = std::move(monitor);
  loop->diagnostics = std::move(diagnostics);
  runtime.spawn(forward_core_status_task(std::move(status), loop), [](std::exception_ptr failed) {
    if (failed) panic_hook(panic_location(nullptr));  // a task's panic: the launcher goes on
  });
}

}  // namespace desktop
