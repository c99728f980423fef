#include "desktop/shell/launcher.hpp"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <memory>

#ifndef _WIN32
#include <boost/asio/posix/stream_descriptor.hpp>
#endif

#include "core/errors/cause_chain.hpp"
#include "core/errors/text.hpp"
#include "core/runtime/cancel.hpp"
#include "core/runtime/log.hpp"
#include "core/runtime/runtime.hpp"
#include "core/update/health.hpp"
#include "core/update/helper.hpp"
#include "desktop/home/diagnostics.hpp"
#include "desktop/home/play_bridge.hpp"
#include "desktop/home/server_monitor.hpp"
#include "desktop/settings/memory_settings.hpp"
#include "desktop/shell/logging.hpp"
#include "desktop/shell/platform_ops.hpp"
#include "desktop/shell/ui_thread.hpp"
#include "desktop/sign_in/telegram_login.hpp"
#include "desktop/update/update_controller.hpp"
#include "desktop/window/main_window_view.hpp"
#include "platform/platform.hpp"

namespace desktop {

namespace fs = std::filesystem;
using launcher_core::log_error;
using launcher_core::log_info;
using launcher_core::log_warn;

constexpr std::string_view kLogTarget = "QuorvaleLauncher";
constexpr int kPanicExitCode = 101;

std::string StartupError::message() const {
  const std::string inner = source_ ? source_->message() : std::string();
  switch (kind_) {
    case Kind::Config:
      return "failed to load desktop application configuration: " + inner;
    case Kind::Logging:
      return "failed to initialize logging: " + inner;
    case Kind::SingleInstance:
      // The guard is a named mutex on Windows and a lock file elsewhere.
#ifdef _WIN32
      return "failed to acquire the Windows single-instance guard: " + inner;
#else
      return "failed to acquire the single-instance guard: " + inner;
#endif
    case Kind::AsyncRuntime:
      return "failed to initialize the async runtime: " + inner;
    case Kind::Update:
      return "launcher update startup error: " + inner;
    case Kind::Ui:
      return "desktop UI error: " + inner;
  }
  return inner;
}

std::string StartupError::debug() const {
  static constexpr std::string_view kNames[] = {"Config",       "Logging", "SingleInstance",
                                                "AsyncRuntime", "Update",  "Ui"};
  return "StartupError::" + std::string(kNames[static_cast<int>(kind_)]) +
         (source_ ? " { source: " + source_->debug() + " }" : std::string());
}

namespace {

// An operating-system failure as an error value.
class OsError final : public launcher_core::Error {
 public:
  explicit OsError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }
  std::string debug() const override { return "OsError(" + launcher_core::quote_text(text_) + ")"; }

 private:
  std::string text_;
};

#ifndef _WIN32
// Cancels a token when the process is asked to end (the termination descriptor becomes
// readable), until stopped. The request stays unread, for the window's own watch.
class TerminationWatch {
 public:
  TerminationWatch(boost::asio::any_io_executor executor, int fd, launcher_core::CancelToken token)
      : descriptor_(executor, fd) {
    descriptor_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                           [token = std::move(token)](const boost::system::error_code& error) {
                             if (!error) launcher_core::cancel_token_cancel(token);
                           });
  }
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;
  ~TerminationWatch() { stop(); }
  // Ends the wait and gives the descriptor back without closing it.
  void stop() {
    if (descriptor_.is_open()) descriptor_.release();
  }

 private:
  boost::asio::posix::stream_descriptor descriptor_;
};
#else
class TerminationWatch {
 public:
  void stop() {}
};
#endif

// Where the system delivers termination requests through a descriptor (POSIX), a watch of it.
std::unique_ptr<TerminationWatch> watch_termination_requests(
    [[maybe_unused]] boost::asio::any_io_executor executor, [[maybe_unused]] int fd,
    [[maybe_unused]] launcher_core::CancelToken token) {
#ifndef _WIN32
  if (fd >= 0) return std::make_unique<TerminationWatch>(std::move(executor), fd, std::move(token));
#endif
  return nullptr;
}

void show_startup_failure() {
  show_error_dialog("Quorvale Launcher",
                    "Не удалось запустить launcher. Подробности сохранены в launcher.log.");
}

}  // namespace

int run_launcher(const std::vector<std::string>& arguments, LauncherHooks hooks) {
  // 1. Update helper mode: before anything else, so no log, guard or window exists.
  auto helper = launcher_core::update::run_update_helper_if_requested(
      arguments, [](std::string_view title, std::string_view text) {
        show_error_dialog(std::string(title), std::string(text));
      });
  if (!helper) {
    show_error_dialog(std::string(launcher_core::update::kUpdateDialogTitle),
                      helper.error().message());
    return 1;
  }
  if (*helper) return **helper;

  // 2, 3. Configuration and folders; before logging, failures reach no log file.
  const AppConfigSources sources = hooks.config_sources.value_or(process_app_config_sources());
  auto config = load_app_config(sources);
  if (config) {
    if (auto created = create_app_dirs(*config); !created)
      config = std::unexpected(created.error());
  }
  if (!config) {
    show_startup_failure();
    return 1;
  }

  // 5 before 4: whether this instance may rotate the log depends on the guard, so the guard is
  // asked first; its failure is logged once logging runs.
  auto guard = acquire_single_instance_guard(config->data_dir, hooks.instance_folder);
  const bool acquired = guard && guard->state == InstanceState::Acquired;
  // Held until teardown closes it.
  std::optional<InstanceGuard> instance;
  if (acquired) instance = std::move(*guard);

  // 4. Logging. An instance that does not hold the guard appends without rotating.
  LoggingOptions log_options;
  log_options.rotate = acquired;
  auto logging = init_logging(config->logs_dir, log_options);
  if (!logging) {
    show_startup_failure();
    return 1;
  }
  std::optional<LoggingGuard> logging_guard(std::move(*logging));
  // Qt's own messages join the log under the same filter (its debug messages are dropped).
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context,
                            const QString& text) {
    launcher_core::LogLevel level = launcher_core::LogLevel::Debug;
    switch (type) {
      case QtDebugMsg:
        return;
      case QtInfoMsg:
        level = launcher_core::LogLevel::Info;
        break;
      case QtWarningMsg:
        level = launcher_core::LogLevel::Warn;
        break;
      case QtCriticalMsg:
      case QtFatalMsg:
        level = launcher_core::LogLevel::Error;
        break;
    }
    launcher_core::log_event(level, "qt", text.toStdString(),
                             {{"category", context.category != nullptr ? context.category : ""}});
  });

  // The panic hook: an exception that escapes everything ends the program through here.
  std::set_terminate([] {
    panic_hook(std::current_exception() ? current_panic_location() : panic_location(nullptr));
    std::_Exit(kPanicExitCode);
  });

  std::optional<StartupError> failure;
  auto fail = [&](StartupError error) -> int {
    log_error(kLogTarget, "launcher terminated with a startup error",
              {{"error", error.message()}, {"cause", launcher_core::format_cause_chain(error)}});
    logging_guard.reset();
    qInstallMessageHandler(nullptr);
    show_startup_failure();
    return 1;
  };

  // 6. The single-instance guard.
  if (!guard) {
    return fail(StartupError(StartupError::Kind::SingleInstance,
                             std::make_shared<OsError>(guard.error().message())));
  }
  if (guard->state == InstanceState::AlreadyRunning) {
    log_warn(kLogTarget, "launcher startup stopped because another instance is already running");
    logging_guard.reset();
    qInstallMessageHandler(nullptr);
    show_error_dialog("Quorvale Launcher", "Quorvale Launcher уже запущен.");
    return 0;
  }

  // An install that a killed update helper left half done is ended before anything else uses
  // the installation. When that put the previous version back over this program's file, the
  // previous version starts in its place (the guard let go first, so it can take it).
  const auto update_in_use = launcher_core::update::update_health_folder(arguments);
  if (auto restored = launcher_core::update::finish_interrupted_updates(update_in_use)) {
    instance.reset();
    auto restarted = launcher_core::update::start_restored_launcher(*restored);
    if (!restarted) {
      return fail(StartupError(StartupError::Kind::Update,
                               std::make_shared<OsError>(restarted.error().message())));
    }
    log_warn(kLogTarget, "launcher restarted as the previous version after an interrupted update");
    logging_guard.reset();
    qInstallMessageHandler(nullptr);
    return 0;
  }

  // From here on a termination request (SIGINT, SIGTERM) ends the start-up while the context is
  // built (the one long wait), and once the event loop runs it closes the window like the
  // system's close command; the other steps are short, and one that comes meanwhile is kept.
  const int termination_fd = platform::termination_request_fd();

  int exit_code = 0;
  bool panicked = false;
  {
    // 7. The runtime.
    std::optional<launcher_core::Runtime> runtime;
    try {
      runtime.emplace();
    } catch (const std::exception& error) {
      instance.reset();
      return fail(
          StartupError(StartupError::Kind::AsyncRuntime, std::make_shared<OsError>(error.what())));
    }

    // 8. The window, on the program's application object (new_application).
    std::unique_ptr<QGuiApplication> application;
    std::unique_ptr<MainWindowView> view;
    auto display =
        display_problem([](const char* name) { return platform::environment_variable(name); });
    if (!display && QCoreApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "QuorvaleLauncher";
      static char* argv[] = {name, nullptr};
      application = new_application(argc, argv);
    }
    auto built = new_main_window();
    if (!built) {
      runtime.reset();
      application.reset();
      instance.reset();
      return fail(StartupError(StartupError::Kind::Ui, std::make_shared<UiError>(built.error())));
    }
    view = std::move(*built);
    if (!view->software_rasterizer().empty()) {
      log_info(kLogTarget, "drawing the window with Qt Quick's software renderer",
               {{"opengl_renderer", view->software_rasterizer()}});
    }
    MainWindow& window = view->main_window();
    set_ui_panic_action([&panicked] {
      panicked = true;
      QCoreApplication::exit(kPanicExitCode);
    });

    // 9–12. Diagnostics, the server card placeholder, the move handler, the game folder.
    auto diagnostics = new_diagnostics_state(*runtime, config->logs_dir);
    wire_diagnostics(diagnostics, window);
    show_server_info(window, "—", "—");
    wire_move_window(window, [raw = view.get()]() -> QWindow* { return &raw->window(); });
    window.set_game_folder(QString::fromStdString(launcher_core::path_display(config->game_dir)));

    // 13. The update client and, with one, the update controller, which checks for an update.
    std::shared_ptr<UpdateController> update_controller;
    auto updates = launcher_core::update::new_launcher_update_client(config->backend.server_url,
                                                                     runtime->network_executor());
    if (!updates) {
      log_warn(kLogTarget, "launcher updates disabled for this backend",
               {{"error", updates.error().message()}});
    } else {
      UpdateControllerOptions update_options;
      update_options.arguments = arguments;
      update_controller =
          init_update_controller(window, *runtime, std::move(*updates), std::move(update_options));
    }
    // 14. Finished staging folders are removed in the background; nothing waits for it.
    boost::asio::post(runtime->blocking_executor(), [update_in_use] {
      launcher_core::update::remove_finished_staging_folders(update_in_use);
    });

    // 15. The context, blocking the main thread while the runtime builds it. A termination
    // request meanwhile abandons the build (its request is cancelled) and ends the program.
    ContextOptions options = hooks.context.value_or(context_options_from_environment());
    std::optional<std::optional<std::expected<AppContext, AppContextError>>> built_context;
    built_context = runtime->block_on(
        [](AppConfig config, launcher_core::Runtime& runtime, ContextOptions options,
           int termination_fd)
            -> boost::asio::awaitable<std::optional<std::expected<AppContext, AppContextError>>> {
          launcher_core::CancelToken terminated;
          auto watch = watch_termination_requests(runtime.executor(), termination_fd, terminated);
          auto built = co_await launcher_core::race_cancellation(
              terminated, build_app_context(std::move(config), runtime, std::move(options)));
          if (watch) watch->stop();
          if (!built) co_return std::nullopt;
          co_return std::move(*built);
        }(*config, *runtime, std::move(options), termination_fd));
    if (!*built_context) {
      log_info(kLogTarget, "launcher startup stopped by a termination request");
      update_controller.reset();
      set_ui_panic_action({});
      diagnostics.reset();
      view.reset();
      built_context.reset();
      runtime.reset();
      application.reset();
      instance.reset();
      logging_guard.reset();
      qInstallMessageHandler(nullptr);
      return 0;
    }
    auto& context = **built_context;

    std::shared_ptr<DiagnosticsState> kept_diagnostics;
    // Kept until teardown, where it goes before the window and the runtime.
    std::shared_ptr<TelegramLoginController> sign_in;
    if (context) {
      // 16. Wiring.
      show_server_info(window, context->server_info.name, context->server_info.address);
      auto address = launcher_core::client_config_server_address(context->client_config);
      auto monitor = start_server_monitor(window, *runtime, std::string(address.value_or("")),
                                          hooks.server_monitor.value_or(ServerMonitorTimings{}));
      auto status = context->core.status();
      apply_core_status(window, status.get_and_mark_seen());
      auto settings = std::make_shared<SettingsStore>(std::move(context->settings));
      auto memory =
          new_memory_settings_model(settings, context->core, context->client_config.min_memory,
                                    context->client_config.max_memory);
      if (hooks.memory_probe) memory->probe = hooks.memory_probe;
      wire_settings_callbacks(memory, window);
      sign_in = init_telegram_login(window, *runtime, *context->telegram, context->core,
                                    context->session_location);
      auto play = std::make_shared<PlayContext>();
      play->runtime = &*runtime;
      play->telegram = context->telegram;
      play->window = &window;
      play->memory = memory;
      play->settings = settings;
      play->core = context->core;
      play->diagnostics = diagnostics;
      wire_play_callback(window, play);
      start_status_forwarding(window, std::move(status), *runtime, memory, monitor, diagnostics);
    } else {
      // 17. The configuration-error state.
      log_error(kLogTarget, "launcher configuration error",
                {{"error", context.error().message()},
                 {"cause", launcher_core::format_cause_chain(context.error())}});
      apply_writes(window, config_failure_writes(app_context_error_text(context.error())));
      show_error_details(*diagnostics, window, "Ошибка конфигурации",
                         launcher_core::format_error_chain(context.error()),
                         "Получение конфигурации сборки при открытии лаунчера");
      // The sign-in screen can still be left.
      QPointer<MainWindow> weak(&window);
      window.on_leave_sign_in(guarded(std::function<void()>([weak] {
        if (!weak) return;
        weak->set_auth_page(0);
        weak->set_auth_screen_open(false);
      })));
      kept_diagnostics = diagnostics;
    }
    diagnostics.reset();

    // 18. A freshly installed launcher confirms its start at the first turn of the event loop.
    auto health = launcher_core::update::handle_update_health(
        arguments, [raw = view.get()](fs::path staging) {
          QTimer::singleShot(0, &raw->window(), [staging = std::move(staging)] {
            launcher_core::update::acknowledge_update_health(staging);
          });
        });
    if (!health) {
      failure.emplace(StartupError::Kind::Update,
                      std::make_shared<launcher_core::IoError>(health.error()));
    }

    // SIGINT and SIGTERM close the window like the system's close command.
    std::unique_ptr<QSocketNotifier> termination;
    if (termination_fd >= 0) {
      termination = std::make_unique<QSocketNotifier>(termination_fd, QSocketNotifier::Read);
      QObject::connect(termination.get(), &QSocketNotifier::activated, [raw = view.get()] {
        platform::clear_termination_requests();
        raw->window().close();
      });
    }

    // 19. The event loop.
    if (!failure) {
      if (hooks.before_event_loop) hooks.before_event_loop(*view);
      if (auto ran = run_main_window(*view); !ran) {
        failure.emplace(StartupError::Kind::Ui, std::make_shared<UiError>(ran.error()));
      }
    }
    if (panicked) exit_code = kPanicExitCode;

    // Teardown: the update controller, the diagnostics of the error state, the window with its
    // handlers, the runtime, then the application object.
    update_controller.reset();
    termination.reset();
    set_ui_panic_action({});
    kept_diagnostics.reset();
    sign_in.reset();
    view.reset();
    built_context.reset();  // holds the core handle and the HTTP client, which need the runtime
    runtime.reset();
    application.reset();
  }
  instance.reset();
  if (failure) return fail(std::move(*failure));
  logging_guard.reset();
  qInstallMessageHandler(nullptr);
  return exit_code;
}

}  // namespace desktop
