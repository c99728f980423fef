/*
 * Fills the window's error details: a failure report followed by what the log view adds from the
 * end of the log file. The log is read on the blocking pool and its text is posted back to the UI
 * thread. A shared counter numbers the reads; a new read or a reset advances it, so a result that
 * arrives late no longer matches and is dropped. The stored report is copied into each read, which
 * lets a later refresh show the same failure with newer log lines.
 */
#include "desktop/home/diagnostics.hpp"

#include <QPointer>
#include <QThread>
#include <boost/asio/detached.hpp>

#include "core/errors/text.hpp"
#include "core/runtime/log.hpp"
#include "desktop/home/diagnostics_text.hpp"
#include "desktop/shell/platform_ops.hpp"
#include "desktop/shell/ui_thread.hpp"

namespace desktop {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The state keeps a plain pointer to the runtime and does not own it, so the runtime must outlive
// every refresh made through this state.
std::shared_ptr<DiagnosticsState> new_diagnostics_state(launcher_core::Runtime& runtime,
                                                        const fs::path& logs_dir) {
  auto state = std::make_shared<DiagnosticsState>();
  state->runtime = &runtime;
  state->log_path = logs_dir / "launcher.log";
  return state;
}

// The title, and the description when the status carries no failure details, are taken from the
// window, so the window must already show this failed status when this is called.
void build_diagnostics_text(DiagnosticsState& state, MainWindow& window,
                            const launcher_core::CoreStatus& status) {
  if (status.state != launcher_core::LauncherState::Failed) return;
  launcher_core::FailureReport error =
      status.failure ? *status.failure
                     : launcher_core::FailureReport{window.stage_description().toStdString(), ""};
  show_error_details(state, window, window.stage_title().toStdString(), error,
                     failure_report_context(status));
}

void show_error_details(DiagnosticsState& state, MainWindow& window, const std::string& title,
                        const launcher_core::FailureReport& error, const std::string& context) {
  std::string text = error_details_text(context, error);
  // The report is stored before the refresh at the end, which copies it into the read. Until that
  // read finishes, the window shows the report alone.
  state.failure_report = text;
  window.set_failure_reason(QString::fromStdString(title));
  window.set_log_text(QString::fromStdString(text));
  window.set_diagnostics_available(true);
  window.set_settings_open(false);
  window.set_error_details_open(true);
  refresh_diagnostics(state, window);
}

namespace {

// All parameters are held by value, since the task outlives the call that spawned it. It gets the
// counter by shared pointer rather than a reference to the state, so it can finish after the state
// is gone.
asio::awaitable<void> read_log_tail_task(launcher_core::BlockingExecutor pool, fs::path path,
                                         std::string report, std::uint64_t request,
                                         std::shared_ptr<std::atomic<std::uint64_t>> counter,
                                         QPointer<MainWindow> window) {
  // Named before it is awaited: g++ 12 destroys the captures of a lambda written inside the
  // co_await expression twice.
  auto read = [path] { return read_log_tail(path); };
  auto joined = co_await launcher_core::run_blocking(pool, std::move(read));
  // A job that broke down is turned into an ordinary I/O error, so the text builder has one kind
  // of failure to describe.
  std::expected<std::string, std::error_code> tail =
      joined ? std::move(*joined)
             : std::expected<std::string, std::error_code>(
                   std::unexpected(std::make_error_code(std::errc::io_error)));
  std::string text = log_view_text(report, tail);
  // The window and the counter are tested inside the posted call, because either may change
  // between the end of the read and its turn on the UI thread.
  post_to_ui([window, text = std::move(text), request, counter] {
    if (!window || counter->load() != request) return;  // a newer read or a reset took over
    window->set_log_text(QString::fromStdString(text));
    window->set_logs_loading(false);
  });
}

}  // namespace

void refresh_diagnostics(DiagnosticsState& state, MainWindow& window) {
  // fetch_add returns the old value, hence the + 1: with the counter at 4 this read becomes 5 and
  // the counter holds 5. If another refresh makes it 6, read 5 is dropped and the loading mark
  // stays until read 6 ends.
  const std::uint64_t request = state.log_request_counter->fetch_add(1) + 1;
  window.set_logs_loading(true);
  if (state.runtime == nullptr) return;
  state.runtime->spawn(
      read_log_tail_task(state.runtime->blocking_executor(), state.log_path, state.failure_report,
                         request, state.log_request_counter, QPointer<MainWindow>(&window)),
      asio::detached);
}

void reset_diagnostics(DiagnosticsState& state, MainWindow& window) {
  // Advancing the counter makes any read still under way stale, so it cannot put old text back
  // after the reset. A stale read does not clear the loading mark either, which is why it is
  // cleared below.
  state.log_request_counter->fetch_add(1);
  state.failure_report.clear();
  window.set_error_details_open(false);
  window.set_diagnostics_available(false);
  window.set_logs_loading(false);
  window.set_log_text(QString());
}

void wire_diagnostics(const std::shared_ptr<DiagnosticsState>& state, MainWindow& window) {
  window.set_log_file_path(QString::fromStdString(launcher_core::path_display(state->log_path)));
  QPointer<MainWindow> weak(&window);
  QThread* ui_thread = window.thread();
  // Gives the window only on its own thread and while it still exists; handlers treat null as
  // nothing to do. The thread is compared first, so the weak pointer is not read from another
  // thread.
  auto usable = [weak, ui_thread]() -> MainWindow* {
    if (QThread::currentThread() != ui_thread) return nullptr;
    return weak.data();
  };
  window.on_open_error_details(guarded(std::function<void()>([usable, s = state] {
    auto* w = usable();
    // After a reset no failure is available, so a late click does not open an empty panel.
    if (w == nullptr || !w->diagnostics_available()) return;
    w->set_settings_open(false);
    w->set_error_details_open(true);
    refresh_diagnostics(*s, *w);
  })));
  window.on_close_error_details(guarded(std::function<void()>([usable] {
    if (auto* w = usable()) w->set_error_details_open(false);
  })));
  window.on_refresh_logs(guarded(std::function<void()>([usable, s = state] {
    if (auto* w = usable()) refresh_diagnostics(*s, *w);
  })));
  const fs::path logs_dir = state->log_path.parent_path();
  window.on_open_logs_folder(guarded(std::function<void()>([usable, logs_dir] {
    // The folder is opened without asking for the window, which is needed only to show an error.
    // That message is appended to the text on view and lasts until the next refresh replaces it.
    auto opened = open_in_explorer(logs_dir);
    if (opened) return;
    const std::string reason = launcher_core::to_utf8_lossy(opened.error().message());
    launcher_core::log_warn(kDiagnosticsLogTarget, "failed to open logs directory",
                            {{"error", reason}});
    if (auto* w = usable()) {
      w->set_log_text(w->log_text() +
                      QString::fromStdString("\nНе удалось открыть папку логов: " + reason));
    }
  })));
}

}  // namespace desktop
