/*
 * Finds a launcher update, offers it in the window, downloads it and hands over to a helper
 * process that waits for this process to exit. Each slow step runs as a task on the runtime and
 * posts its result back to the UI thread, where window state and the pending offer are changed.
 * Tasks hold the controller weakly, so each continuation first checks that controller and window
 * still exist. Download progress takes a separate path that keeps just the newest value. The
 * window's own flags serve as the state machine: downloading, actions enabled and dialog open
 * decide what a click or timer tick may do.
 */
#include "desktop/update/update_controller.hpp"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>

#include "core/runtime/log.hpp"
#include "core/update/build_version.hpp"
#include "core/update/health.hpp"
#include "core/update/staging.hpp"
#include "desktop/shell/ui_thread.hpp"

namespace desktop {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using launcher_core::CancelToken;
using launcher_core::IoError;
using launcher_core::LauncherUpdateError;
using launcher_core::TaskJoinError;
using launcher_core::Watch;
using launcher_core::WatchReceiver;
using launcher_core::update::StagedUpdate;
using launcher_core::update::UpdateOffer;
using launcher_core::update::UpdatePhase;
using launcher_core::update::UpdateProgress;

namespace {

// 1024 * 1024, so a size shown in "МБ" counts binary megabytes.
constexpr double kBytesPerMegabyte = 1048576.0;
constexpr std::string_view kKeepsWorking =
    "Текущая версия продолжает работать. Можно повторить попытку или обновить позже.";
// How long a helper that was started but cannot take over is waited for after it was ended.
constexpr std::chrono::seconds kHelperEndWait{10};

}  // namespace

// 1572864 bytes give "1.5". As examples of exact ties, 262144 bytes (0.25) give "0.2" and 786432
// bytes (0.75) give "0.8".
std::string format_update_megabytes(std::uint64_t bytes) {
  // Fixed notation rounds the exact binary value, so an exact tie goes to the even digit.
  return fmt::format("{:.1f}", static_cast<double>(bytes) / kBytesPerMegabyte);
}

// Builds the property writes without touching the window; show_update_available applies them.
// Clearing update_failed removes the mark an earlier failed attempt may have left.
WindowWrites update_offer_writes(const UpdateOffer& offer) {
  return {
      {"new_version", offer.version},
      {"update_status_text",
       "Доступна новая версия. Размер загрузки: " + format_update_megabytes(offer.size) +
           " МБ. После установки лаунчер перезапустится."},
      {"update_failed", false},
      {"update_dialog_open", true},
  };
}

// Also serves a retry after a failure: the error mark is cleared, the bar goes back to zero and
// the buttons are enabled, so that the download can be cancelled.
WindowWrites update_download_started_writes() {
  return {
      {"update_downloading", true},
      {"update_failed", false},
      {"update_actions_enabled", true},
      {"update_progress", 0.0F},
      {"update_status_text", std::string("Подключение к серверу обновлений…")},
  };
}

WindowWrites update_progress_writes(const UpdateProgress& progress) {
  // No writes at all, so the "Подключение к серверу…" status set at the start stays until the
  // first real progress arrives.
  if (progress.phase == launcher_core::update::kProgressNothingYet) return {};
  // The divisor is at least 1, so a total of 0 does not divide by zero, and the result is capped
  // at 1 when more arrives than was announced. With 524288 of 1048576 bytes the fraction is 0.5;
  // with 0 of 0 it is 0.
  const float fraction =
      std::min(1.0F, static_cast<float>(progress.downloaded) /
                         static_cast<float>(std::max<std::uint64_t>(progress.total, 1)));
  std::string text;
  // The phase is held as a plain number, hence the casts. The nothing-yet value has already
  // returned above, so it cannot fall into the default branch and show the checksum text.
  switch (progress.phase) {
    case static_cast<std::uint8_t>(UpdatePhase::Downloading):
      text = "Загрузка: " + format_update_megabytes(progress.downloaded) + " из " +
             format_update_megabytes(progress.total) + " МБ";
      break;
    case static_cast<std::uint8_t>(UpdatePhase::CheckingFiles):
      text = "Проверка файлов обновления…";
      break;
    default:
      text = "Проверка контрольной суммы…";
      break;
  }
  return {{"update_progress", fraction}, {"update_status_text", std::move(text)}};
}

// The dialog is left open, since update_dialog_open is not written: the reason stands on the first
// line, the reassurance below it, and the enabled buttons let the player retry or postpone.
WindowWrites update_not_installed_writes(const std::string& reason) {
  return {
      {"update_downloading", false},
      {"update_failed", true},
      {"update_actions_enabled", true},
      {"update_status_text", reason + "\n" + std::string(kKeepsWorking)},
  };
}

// Must be called on the thread that runs the application's event loop, because the loop level is
// read from the current thread. Success means the loop was told to leave, not that it has left:
// the caller still returns normally.
std::expected<void, std::string> quit_event_loop() {
  if (QCoreApplication::instance() == nullptr) {
    return std::unexpected(std::string("no application object to quit"));
  }
  // Qt ignores an exit request when no loop is running, so without this test the caller would
  // believe the launcher was about to end.
  if (QThread::currentThread()->loopLevel() == 0) {
    return std::unexpected(std::string("the event loop is not running"));
  }
  QCoreApplication::exit(0);
  return {};
}

// ---------------------------------------------------------------------------------------------
// The progress flow.

class UpdateProgressFlow {
 public:
  UpdateProgressFlow(WatchReceiver<UpdateProgress> latest, MainWindow& window)
      : latest_(std::move(latest)), window_(&window) {}

  // UI thread: shows the latest value when it has not been seen yet.
  void show_latest() {
    // Cleared before the value is read. A value that arrives from here on queues another call; if
    // the flag were cleared after the read, a value landing in between would find it still set and
    // might never be shown.
    posted_ = false;
    if (finished_ || !latest_.has_changed()) return;
    // The value counts as seen even when the checks below keep it off the screen, so it is not
    // brought back later over another status.
    const UpdateProgress value = latest_.get_and_mark_seen();
    MainWindow* window = window_.data();
    if (window == nullptr) {
      finished_ = true;
      return;
    }
    // Nothing is shown over "Отмена загрузки…" or "Подготовка перезапуска…" either: the buttons
    // are disabled exactly while one of them is the status.
    if (!window->update_downloading() || !window->update_actions_enabled()) return;
    apply_writes(*window, update_progress_writes(value));
  }
  // Shows the last value first, then turns calls that are still queued into no-ops, so late
  // progress cannot overwrite the final status.
  void finish() {
    show_latest();
    finished_ = true;
  }
  // Any thread: whether a call of `show_latest` is queued already.
  bool mark_posted() { return posted_.exchange(true); }

 private:
  WatchReceiver<UpdateProgress> latest_;  // read on the UI thread only
  QPointer<MainWindow> window_;           // looked at on the UI thread only
  std::atomic<bool> posted_{false};
  bool finished_ = false;  // UI thread only
};

namespace {

// Waits on the runtime for each new progress value and has the UI thread show the latest.
asio::awaitable<void> progress_waiter(WatchReceiver<UpdateProgress> changes,
                                      std::shared_ptr<UpdateProgressFlow> flow) {
  for (;;) {
    auto changed = co_await changes.changed();
    if (!changed) co_return;  // the download has ended
    // A call already queued will read the newest value anyway. If three values arrive while the UI
    // thread is busy, one call runs and shows the third.
    if (flow->mark_posted()) continue;
    post_to_ui([flow] { flow->show_latest(); });
  }
}

// The waiter has no result to deliver, and the outcome of the download is reported by the download
// task itself.
void ignore_task_end(std::exception_ptr) {}

}  // namespace

std::shared_ptr<UpdateProgressFlow> start_update_progress_flow(
    launcher_core::Runtime& runtime, WatchReceiver<UpdateProgress> progress, MainWindow& window) {
  // The flow gets a copy of the receiver before the original is moved into the waiter, so this
  // line has to come first. The waiter also shares ownership of the flow, which keeps it alive
  // while calls are being posted.
  auto flow = std::make_shared<UpdateProgressFlow>(progress, window);
  runtime.spawn(progress_waiter(std::move(progress), flow), ignore_task_end);
  return flow;
}

void finish_update_progress_flow(UpdateProgressFlow& flow) { flow.finish(); }

// ---------------------------------------------------------------------------------------------
// The controller.

UpdateController::UpdateController(MainWindow& window, launcher_core::Runtime& runtime,
                                   launcher_core::update::LauncherUpdateClient client,
                                   UpdateControllerOptions options)
    : window_(&window),
      runtime_(&runtime),
      client_(std::move(client)),
      options_(std::move(options)) {
  // A caller can supply its own lookup; otherwise the path of the running program is used, and it
  // is asked for when a download starts, not here.
  if (!options_.executable) options_.executable = launcher_core::update::own_executable_path;
}

UpdateController::~UpdateController() = default;

namespace {

// Wraps a task's result so that the completion handler has an empty value to receive when the task
// threw, without needing T to be default constructible. The handlers therefore test both the
// exception and the optional.
template <class T>
asio::awaitable<std::optional<T>> in_optional(asio::awaitable<T> task) {
  co_return std::optional<T>(co_await std::move(task));
}

// The runtime's description of a task that did not return.
std::string task_failure_text(std::exception_ptr failed) {
  // Covers a missing result without an exception, so the callers can pass their exception pointer
  // on without checking it.
  if (!failed) return TaskJoinError::failed("").message();
  return launcher_core::detail::task_join_error(failed, false).message();
}

using CheckResult = std::expected<std::optional<UpdateOffer>, LauncherUpdateError>;
using DownloadResult = std::expected<StagedUpdate, LauncherUpdateError>;
using HandOverResult =
    std::expected<std::expected<platform::DetachedProcess, IoError>, TaskJoinError>;

}  // namespace

// The three flows: each continues on the UI thread once its task on the runtime has ended.
struct UpdateFlows {
  static void spawn_check(UpdateController& controller) {
    // A running check does not keep the controller alive. The pointer is locked again on the UI
    // thread, and if the controller is gone the result is dropped.
    std::weak_ptr<UpdateController> weak = controller.weak_from_this();
    controller.runtime_->spawn(
        in_optional(launcher_core::update::check_launcher_update(
            launcher_core::update::clone_api_client(controller.client_),
            controller.options_.check)),
        [weak](std::exception_ptr failed, std::optional<CheckResult> result) {
          // The result moves into a shared holder so that the posted closure can be copied without
          // copying the result.
          auto shared = std::make_shared<std::optional<CheckResult>>(std::move(result));
          post_to_ui([weak, failed, shared] {
            if (auto controller = weak.lock()) check_finished(*controller, failed, *shared);
          });
        });
  }

  static void check_finished(UpdateController& controller, std::exception_ptr failed,
                             std::optional<CheckResult>& result) {
    // A failed check is only logged and leaves the window as it was: the player did not ask for
    // it, so there is nothing to report to them.
    if (failed || !result) {
      launcher_core::log_warn(kUpdateControllerLogTarget, "launcher update check task failed",
                              {{"error", task_failure_text(failed)}});
      return;
    }
    if (!*result) {
      launcher_core::log_warn(kUpdateControllerLogTarget, "launcher update check skipped",
                              {{"error", result->error().message()}});
      return;
    }
    // Two layers are open by now, the task and the check; what remains is an optional offer. When
    // it is empty, the pending offer becomes empty too and the next call shows nothing.
    controller.pending_offer_ = std::move(**result);
    show_update_available(controller);
  }

  static void spawn_download(UpdateController& controller, UpdateOffer offer, fs::path installation,
                             fs::path executable) {
    // Not tested for null here: start_launcher_update has just done so in the same call on the UI
    // thread.
    MainWindow* window = controller.window();
    Watch<UpdateProgress> progress(UpdateProgress{});  // nothing yet
    // Subscribes before `progress` is moved into the download below. The download then owns the
    // sending side, and its end is what lets the progress waiter finish.
    auto flow = start_update_progress_flow(*controller.runtime_, progress.subscribe(), *window);
    std::weak_ptr<UpdateController> weak = controller.weak_from_this();
    // A copy for this attempt, so its ending can be judged by its own token even if the controller
    // is gone or has since been given a new one.
    const CancelToken token = controller.cancel_token_;
    controller.runtime_->spawn(
        in_optional(launcher_core::update::download_launcher_update(
            launcher_core::update::clone_api_client(controller.client_), std::move(offer),
            std::move(installation), controller.cancel_token_, std::move(progress),
            controller.runtime_->blocking_executor(), controller.options_.download)),
        [weak, flow, token, executable](std::exception_ptr failed,
                                        std::optional<DownloadResult> result) {
          auto shared = std::make_shared<std::optional<DownloadResult>>(std::move(result));
          post_to_ui([weak, flow, token, executable, failed, shared] {
            // Runs before download_finished, so the last progress is shown first and the outcome
            // is written over it, not the other way round.
            flow->finish();
            download_finished(weak.lock(), token, executable, failed, std::move(*shared));
          });
        });
  }

  static void download_finished(const std::shared_ptr<UpdateController>& controller,
                                const CancelToken& token, const fs::path& executable,
                                std::exception_ptr failed, std::optional<DownloadResult> result) {
    MainWindow* window = controller ? controller->window() : nullptr;
    if (window == nullptr) {
      // The staged update, if any, is dropped with `result`, which removes its folder.
      launcher_core::cancel_token_cancel(token);
      return;
    }
    if (failed || !result) return update_not_installed(*controller, task_failure_text(failed));
    // A download can complete just before the cancel reaches it. A successful result with a
    // cancelled token therefore counts as cancelled as well, and the staged files are dropped
    // instead of installed.
    const bool cancelled =
        (!*result && result->error().get_if<LauncherUpdateError::Cancelled>() != nullptr) ||
        (*result && launcher_core::cancel_token_is_cancelled(token));
    if (cancelled) {
      window->set_update_downloading(false);
      window->set_update_dialog_open(false);
      // Without a pending offer the timer does not open the dialog again after the player has
      // cancelled.
      controller->pending_offer_.reset();
      return;
    }
    if (!*result) return update_not_installed(*controller, result->error().message());

    // The downloading flag stays set while the actions are disabled; cancel_launcher_update takes
    // that pair to mean it is too late and does nothing.
    window->set_update_actions_enabled(false);
    window->set_update_status_text(QStringLiteral("Подготовка перезапуска…"));
    spawn_hand_over(*controller, std::move(**result), executable);
  }

  static void spawn_hand_over(UpdateController& controller, StagedUpdate staged,
                              fs::path executable) {
    // Copied before `staged` moves into the job, because the folder may have to be removed by path
    // after a failed quit.
    const fs::path staging = staged.staging.path();
    std::weak_ptr<UpdateController> weak = controller.weak_from_this();
    // Preparing the helper is blocking work, so it runs on the blocking executor. The lambda is
    // mutable because the staged update is moved out of it, which makes it good for one call.
    auto job = [staged = std::move(staged), executable,
                settings = controller.options_.hand_over]() mutable {
      return launcher_core::update::prepare_update_helper(std::move(staged), executable, settings);
    };
    controller.runtime_->spawn(
        in_optional(
            launcher_core::run_blocking(controller.runtime_->blocking_executor(), std::move(job))),
        [weak, staging](std::exception_ptr failed, std::optional<HandOverResult> result) {
          auto shared = std::make_shared<std::optional<HandOverResult>>(std::move(result));
          post_to_ui([weak, staging, failed, shared] {
            hand_over_finished(weak.lock(), staging, failed, std::move(*shared));
          });
        });
  }

  static void hand_over_finished(const std::shared_ptr<UpdateController>& controller,
                                 const fs::path& staging, std::exception_ptr failed,
                                 std::optional<HandOverResult> result) {
    // The launcher is tearing down: a helper that is ready takes over once it has exited.
    if (!controller || controller->window() == nullptr) return;
    // Failures are unwrapped from the outside in: the task itself, then the blocking job, then the
    // start of the helper. Each one ends in the same message path, and past these lines `started`
    // holds a running process.
    if (failed || !result) return update_not_installed(*controller, task_failure_text(failed));
    if (!*result) return update_not_installed(*controller, result->error().message());
    auto& started = **result;
    if (!started) return update_not_installed(*controller, started.error().message());

    // Asked for only once the helper is running, so every earlier failure leaves the launcher open
    // and usable.
    auto quit = quit_event_loop();
    if (quit) return;  // the helper runs on; it waits for this process to exit
    // The helper must not replace a launcher that goes on running: it is ended, and the folder
    // it was given is removed, as after any other failed attempt.
    (void)started->terminate();
    (void)started->wait_for(kHelperEndWait);
    // Done after the wait, so the helper has had time to let go of the folder, and on the blocking
    // executor to keep the deletion off the UI thread. The path is captured by value because it
    // outlives this call.
    asio::post(controller->runtime_->blocking_executor(), [staging] {
      (void)launcher_core::update::real_update_files().remove_folder(staging);
    });
    update_not_installed(*controller, quit.error());
  }
};

std::shared_ptr<UpdateController> init_update_controller(
    MainWindow& window, launcher_core::Runtime& runtime,
    launcher_core::update::LauncherUpdateClient client, UpdateControllerOptions options) {
  window.set_current_version(QString::fromUtf8(
      launcher_core::update::launcher_build_version().data(),
      static_cast<qsizetype>(launcher_core::update::launcher_build_version().size())));
  auto controller =
      std::make_shared<UpdateController>(window, runtime, std::move(client), std::move(options));

  // The handlers own the controller; the timer only looks it up.
  window.on_update_now(
      guarded(std::function<void()>([controller] { start_launcher_update(*controller); })));
  window.on_update_later(
      guarded(std::function<void()>([controller] { cancel_launcher_update(*controller); })));

  std::weak_ptr<UpdateController> weak = controller;
  // The timer is a member of the controller, so a strong pointer in its handler would make the
  // controller keep itself alive.
  QObject::connect(&controller->offer_timer_, &QTimer::timeout,
                   guarded(std::function<void()>([weak] {
                     auto locked = weak.lock();
                     if (!locked) return;
                     ++locked->offer_ticks_;
                     show_update_available(*locked);
                   })));
  // Repeats for as long as the controller lives: an offer that arrives while the window is busy is
  // tried again on each tick until it can be shown.
  controller->offer_timer_.start(controller->options_.offer_period);

  // The handlers and the timer are in place, but with no check made the pending offer stays empty,
  // so this start offers no update.
  if (launcher_core::update::is_update_rollback_start(controller->options_.arguments)) {
    return controller;
  }
  UpdateFlows::spawn_check(*controller);
  return controller;
}

// Called when the check ends and on every timer tick, so it has to be harmless to repeat. An offer
// that cannot be shown now is kept, not dropped.
void show_update_available(UpdateController& controller) {
  MainWindow* window = controller.window();
  if (window == nullptr) return;
  // The open dialog counts as busy too; otherwise a tick during a download would replace its
  // progress text with the offer text.
  if (window->launch_busy() || window->settings_open() || window->error_details_open() ||
      window->auth_busy() || window->auth_screen_open() || window->update_dialog_open()) {
    return;
  }
  if (!controller.pending_offer_) return;
  apply_writes(*window, update_offer_writes(*controller.pending_offer_));
}

// Handles the first click and a retry alike: a failed attempt leaves the dialog open, the
// downloading flag cleared and the offer pending, which is what these conditions ask for.
void start_launcher_update(UpdateController& controller) {
  MainWindow* window = controller.window();
  if (window == nullptr || window->launch_busy() || window->update_downloading() ||
      !window->update_dialog_open() || !controller.pending_offer_) {
    return;
  }
  // Copied, not moved, so that the pending offer is still there for a retry.
  UpdateOffer offer = *controller.pending_offer_;

  // The paths are resolved before the window is switched to downloading, so a failure here is
  // reported without a download having begun.
  auto executable = controller.options_.executable();
  if (!executable) return update_not_installed(controller, executable.error().message());
  auto absolute = launcher_core::update::absolute_path(*executable);
  if (!absolute) return update_not_installed(controller, absolute.error().message());
  auto installation = launcher_core::update::parent_folder(*absolute);
  if (!installation) return;

  // A fresh token for each attempt, set before spawn_download copies it; a cancel from an earlier
  // attempt must not stop this one.
  controller.cancel_token_ = CancelToken();
  apply_writes(*window, update_download_started_writes());
  UpdateFlows::spawn_download(controller, std::move(offer), std::move(*installation),
                              std::move(*absolute));
}

// One button with two meanings. During a download it asks for a stop, and download_finished closes
// the dialog once the task has really ended; otherwise it postpones the offer. As the check runs
// once per controller, a postponed offer does not come back from this one.
void cancel_launcher_update(UpdateController& controller) {
  MainWindow* window = controller.window();
  if (window == nullptr) return;
  if (window->update_downloading()) {
    if (!window->update_actions_enabled()) return;  // a cancel or the restart is under way
    launcher_core::cancel_token_cancel(controller.cancel_token_);
    // Besides blocking a second click, this makes the progress flow hold back values that would
    // cover the cancelling status.
    window->set_update_actions_enabled(false);
    window->set_update_status_text(QStringLiteral("Отмена загрузки…"));
    return;
  }
  controller.pending_offer_.reset();
  window->set_update_dialog_open(false);
}

// Common end of every failed attempt. The reason is logged even when the window is already gone,
// and the pending offer is left untouched so the player can try again.
void update_not_installed(UpdateController& controller, const std::string& reason) {
  launcher_core::log_warn(kUpdateControllerLogTarget, "launcher update was not installed",
                          {{"reason", reason}});
  MainWindow* window = controller.window();
  if (window == nullptr) return;
  apply_writes(*window, update_not_installed_writes(reason));
}

}  // namespace desktop
