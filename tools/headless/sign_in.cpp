/*
 * Runs the desktop sign-in controller against a MainWindow that serves as its state store, with a
 * Qt event loop polled by a step function. run_sign_in_command moves through phases and reports
 * changes through StatePrinter, while restore_saved_session waits for the start-up check and
 * copies its outcome out of the window. Both create the application object first, then the window,
 * then the controller that works on it, and take the controller down before the window.
 */
#include "tools/headless/sign_in.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <functional>

#include "core/json/writer.hpp"
#include "desktop/window/main_window.hpp"
#include "desktop/sign_in/telegram_login.hpp"
#include "platform/shell.hpp"

namespace headless {

namespace {

using desktop::MainWindow;
using desktop::TelegramLoginController;

// The Qt application object the sign-in runs on, unless the process has one already.
class QtApplication {
 public:
  QtApplication() {
    // Qt allows one application object per process, so an existing one is used and application_
    // stays null, which also leaves its destruction to its owner.
    if (QCoreApplication::instance() != nullptr) return;
    // QCoreApplication keeps references to argc and argv for its whole life, so they are static
    // and outlast this constructor.
    static int argc = 1;
    static char name[] = "quorvale-headless";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QCoreApplication>(argc, argv);
  }

 private:
  std::unique_ptr<QCoreApplication> application_;
};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The window's sign-in properties as JSON members (no braces).
std::string sign_in_state(const MainWindow& window) {
  namespace json = launcher_core::json;
  std::string text;
  // The comma depends on whether text is still empty, so the first member gets none and the result
  // can be placed directly after another member and its comma.
  auto key = [&](std::string_view name) {
    if (!text.empty()) text += ',';
    json::append_escaped_string(text, name);
    text += ':';
  };
  auto string = [&](std::string_view name, const QString& value) {
    key(name);
    json::append_escaped_string(text, value.toStdString());
  };
  auto boolean = [&](std::string_view name, bool value) {
    key(name);
    text += value ? "true" : "false";
  };
  boolean("signed_in", window.signed_in());
  string("nickname", window.nickname());
  boolean("auth_busy", window.auth_busy());
  string("auth_message", window.auth_message());
  boolean("auth_message_is_error", window.auth_message_is_error());
  string("login_code", window.login_code());
  string("login_link", window.login_link());
  key("auth_page");
  text += std::to_string(window.auth_page());
  boolean("auth_screen_open", window.auth_screen_open());
  return text;
}

// Prints the sign-in state as one line whenever it has changed, once per turn of the event loop.
class StatePrinter {
 public:
  // The connections capture this printer and last as long as the window, so the printer must stay
  // alive while the window can still emit. The final schedule() gets the starting state printed
  // even if no signal ever comes.
  explicit StatePrinter(MainWindow& window) : window_(window) {
    auto changed = [this] { schedule(); };
    QObject::connect(&window, &MainWindow::signed_in_changed, changed);
    QObject::connect(&window, &MainWindow::nickname_changed, changed);
    QObject::connect(&window, &MainWindow::auth_busy_changed, changed);
    QObject::connect(&window, &MainWindow::auth_message_changed, changed);
    QObject::connect(&window, &MainWindow::auth_message_is_error_changed, changed);
    QObject::connect(&window, &MainWindow::login_code_changed, changed);
    QObject::connect(&window, &MainWindow::login_link_changed, changed);
    QObject::connect(&window, &MainWindow::auth_page_changed, changed);
    QObject::connect(&window, &MainWindow::auth_screen_open_changed, changed);
    schedule();
  }

  // Prints a change that has not been printed yet.
  void flush() {
    // Cleared before the comparison, so that a change arriving after this print can schedule
    // another one even when this call prints nothing.
    scheduled_ = false;
    std::string state = sign_in_state(window_);
    // The state is compared without its time, which would differ on nearly every call. If
    // auth_busy goes from false to true and back within one turn, nothing is printed.
    if (state == last_) return;
    last_ = state;
    const std::string line = "{\"time_ms\":" + std::to_string(now_ms()) + "," + state + "}\n";
    std::fputs(line.c_str(), stdout);
    // Output to a pipe is normally buffered in blocks, so without this a reader could wait for the
    // login code until much later.
    std::fflush(stdout);
  }

 private:
  void schedule() {
    // Signals that arrive together share one print: a new code, link and page set in the same turn
    // give one line, not three.
    if (scheduled_) return;
    scheduled_ = true;
    // The zero timer fires once control is back in the event loop, after the current setters are
    // done. With the window as context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, &window_, [this] { flush(); });
  }

  MainWindow& window_;
  std::string last_;
  bool scheduled_ = false;
};

// Runs the event loop until `step` returns an exit code; `step` is asked after every turn that
// did something and at least every 50 ms.
int run_until(const std::function<std::optional<int>()>& step) {
  QEventLoop loop;
  int result = 0;
  QTimer tick;
  tick.setInterval(std::chrono::milliseconds(50));
  // The step runs from this timer alone, first about 50 ms after the start, so a condition is
  // noticed on the next tick and not at the moment it arises.
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (auto code = step()) {
      result = *code;
      loop.quit();
    }
  });
  tick.start();
  loop.exec();
  return result;
}

}  // namespace

launcher_core::SessionStore session_store_for(const std::filesystem::path& data_dir,
                                              const launcher_core::Url& server_url) {
  const launcher_core::Url server = server_url.with_path("/").without_query_and_fragment();
  return {data_dir / "state" / launcher_core::kSessionFileName, server.as_string()};
}

int run_sign_in_command(std::string_view command, launcher_core::Runtime& runtime,
                        const launcher_core::TelegramAuthClient& client,
                        const launcher_core::CoreHandle& core,
                        const launcher_core::SessionStore& store) {
  QtApplication application;
  const bool signing_in = command == "sign-in";
  auto window = std::make_unique<MainWindow>();
  // Connected before the controller exists, so changes made while the controller starts are seen
  // too.
  StatePrinter printer(*window);

  bool interrupted = false;
  std::unique_ptr<QSocketNotifier> termination;
  if (const int fd = platform::termination_request_fd(); fd >= 0) {
    termination = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The handler only raises a flag; the step function acts on it at its next tick. With a
    // negative descriptor there is no notifier and the flag stays false.
    QObject::connect(termination.get(), &QSocketNotifier::activated, [&] {
      platform::clear_termination_requests();
      interrupted = true;
    });
  }

  auto controller = desktop::init_telegram_login(*window, runtime, client, core, store);
  enum class Phase { Checking, SigningIn, SigningOut, Cancelling };
  Phase phase = Phase::Checking;
  // Both counts must be zero: the paths that cancel or sign out wait for running flows and for
  // cleanups before the controller is destroyed.
  const auto settled = [&] {
    return controller->flows_running() == 0 && controller->cleanups_running() == 0;
  };
  const int code = run_until([&]() -> std::optional<int> {
    MainWindow& w = *window;
    // Tested before the phases, so an interrupt wins over a result seen in the same tick, during
    // sign-out as well. The phase test keeps repeated signals from cancelling twice.
    if (interrupted && phase != Phase::Cancelling) {
      // Abandons the attempt; its challenge is deleted on the server.
      w.cancel_login_request();
      phase = Phase::Cancelling;
    }
    switch (phase) {
      case Phase::Cancelling:
        if (settled()) return 130;
        return std::nullopt;
      case Phase::Checking:
        if (w.auth_busy()) return std::nullopt;
        if (signing_in) {
          if (w.signed_in()) return 0;
          w.start_telegram_login();
          phase = Phase::SigningIn;
          return std::nullopt;
        }
        // With nobody signed in there is nothing to sign out: 0, or 1 if the check left an error
        // text.
        if (!w.signed_in()) return w.auth_message_is_error() ? 1 : 0;
        w.sign_out();
        phase = Phase::SigningOut;
        return std::nullopt;
      case Phase::SigningIn:
        if (w.signed_in()) return 0;
        // An error text shown while the controller is still busy does not end the attempt, nor
        // does being idle without an error.
        if (!w.auth_busy() && w.auth_message_is_error()) return 1;
        return std::nullopt;
      case Phase::SigningOut:
        if (!settled()) return std::nullopt;
        return w.auth_message_is_error() ? 1 : 0;
    }
    return std::nullopt;
  });
  // The loop can quit with a print still scheduled, so the last state is written here, while the
  // window still exists.
  printer.flush();
  controller.reset();
  window.reset();
  return code;
}

SavedSession restore_saved_session(launcher_core::Runtime& runtime,
                                   const launcher_core::TelegramAuthClient& client,
                                   const launcher_core::CoreHandle& core,
                                   const launcher_core::SessionStore& store) {
  SavedSession saved;
  // Read before the check, which deletes a file the server refuses.
  auto loaded =
      launcher_core::load_telegram_session(store, desktop::default_session_store_options());
  if (loaded) {
    saved.read = std::move(*loaded);
  } else {
    saved.unreadable = true;
  }
  QtApplication application;
  auto window = std::make_unique<MainWindow>();
  auto controller = desktop::init_telegram_login(*window, runtime, client, core, store);
  // The returned 0 only ends the loop; the outcome is read from the window afterwards.
  run_until([&]() -> std::optional<int> {
    if (window->auth_busy()) return std::nullopt;
    return 0;
  });
  // Copied into plain strings before the window goes away. With neither a sign-in nor an error,
  // both fields keep their empty defaults.
  if (window->signed_in()) saved.nickname = window->nickname().toStdString();
  if (window->auth_message_is_error()) saved.failure = window->auth_message().toStdString();
  controller.reset();
  window.reset();
  return saved;
}

}  // namespace headless
