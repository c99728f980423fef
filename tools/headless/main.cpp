// quorvale-headless: drives the launcher core without a window. It starts the core against a
// launcher server, sets the player and the memory, sends one Play (and, when asked, a Cancel),
// prints every status the core publishes as one JSON line on stdout, writes the log on stderr,
// and exits once the workflow has come to rest: 1 when it ended Failed, 0 otherwise.
//
//   quorvale-headless --server-url URL --data-dir DIR [options]
//   quorvale-headless sign-in|sign-out --server-url URL --data-dir DIR
//
// The session token is a secret: it is never printed, and it can be given through the
// environment (LAUNCHER_SESSION_TOKEN) rather than the command line. Without one, a Play uses
// the session saved by "sign-in" (or by the desktop program) in the data folder.

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <time.h>
#endif

#include "core/auth/telegram.hpp"
#include "core/errors/text.hpp"
#include "core/minecraft/launch_backends.hpp"
#include "core/minecraft/launcher.hpp"
#include "core/process/java.hpp"
#include "core/runtime/log.hpp"
#include "core/workflow/core.hpp"
#include "platform/platform.hpp"
#include "platform/shell.hpp"
#ifndef LAUNCHER_HEADLESS_WITHOUT_SIGN_IN
#include "tools/headless/sign_in.hpp"
#endif
#include "tools/headless/sign_in_reason.hpp"
#include "tools/headless/status_json.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace launcher_core;

// The exit code of a Play that stopped because sign-in is required.
constexpr int kExitSignInRequired = 4;

struct Options {
  std::string server_url;
  fs::path data_dir;
  std::string version_manifest_url{kDefaultVersionCatalogUrl};
  std::string assets_url{kDefaultAssetsBaseUrl};
  std::string maven_url{kDefaultMavenBaseUrl};
  std::optional<std::string> player;
  std::optional<std::uint32_t> memory;
  std::optional<std::string> session_token;
  std::string session_login = "dev";
  std::optional<std::string> session_nickname;
  std::optional<std::chrono::milliseconds> cancel_after;
  std::optional<ProgressStep> cancel_at_step;
  std::optional<ModsSyncStage> cancel_at_mods_stage;
  std::optional<std::vector<fs::path>> java_folders;
  LogLevel log_level = LogLevel::Info;
  // One more trusted root certificate (PEM), for a local server that answers TLS with a
  // certificate of a made-up authority.
  std::string root_certificate_pem;
};

void usage(std::FILE* to) {
  std::fputs(
      "usage: quorvale-headless --server-url URL --data-dir DIR [options]\n"
      "       quorvale-headless sign-in|sign-out --server-url URL --data-dir DIR\n"
      "\n"
      "sign-in checks the session saved in DIR/state; without a usable one it signs in through\n"
      "the server's Telegram bot: one JSON line per change of the sign-in state on stdout\n"
      "(signed_in, nickname, auth_busy, auth_message, auth_message_is_error, login_code,\n"
      "login_link, auth_page, auth_screen_open; time_ms first), the code and the bot link\n"
      "included; exit 0 once signed in (the session saved), 1 when the sign-in fails, 130 on\n"
      "SIGINT or SIGTERM once the challenge was deleted on the server. sign-out signs the saved\n"
      "session out: 0 when the server confirmed (or nothing was saved), 1 otherwise.\n"
      "\n"
      "Starts the launcher core, sends one Play and follows it: sign-in check, client config,\n"
      "mods, Minecraft (and NeoForge) installation, Java, the game's start and its end.\n"
      "\n"
      "  --server-url URL            launcher server (https, or http to this machine, as for\n"
      "                              every URL below);\n"
      "                              default $LAUNCHER_SERVER_URL\n"
      "  --data-dir DIR              data folder (the game goes to DIR/game; one run at a\n"
      "                              time: the lock file QuorvaleLauncher-*.lock there);\n"
      "                              default $LAUNCHER_DATA_DIR\n"
      "  --version-manifest-url URL  default $LAUNCHER_VERSION_MANIFEST_URL or Mojang's\n"
      "  --assets-url URL            default $LAUNCHER_ASSETS_URL or Mojang's\n"
      "  --maven-url URL             default $LAUNCHER_MAVEN_URL or NeoForge's\n"
      "  --player NAME               player name (default: the session's nickname)\n"
      "  --memory MIB                maximum Java heap\n"
      "  --session-token TOKEN       development session put into the sign-in slot (default\n"
      "                              $LAUNCHER_SESSION_TOKEN); without one the session saved by\n"
      "                              sign-in is loaded and checked first (none: AuthRequired)\n"
      "  --session-login LOGIN       its login (default dev)\n"
      "  --session-nickname NAME     its nickname (default: the player name)\n"
      "  --cancel-after MS           send Cancel this long after Play\n"
      "  --cancel-at STEP[:STAGE]    send Cancel at the first status with this step (and mods\n"
      "                              stage), e.g. GameRunning (stops the game as soon as it\n"
      "                              runs) or UpdateMods:Downloading\n"
      "  --java-folders DIR[:DIR]    look for Java only in these installation folders, separated\n"
      "                              as in PATH (\";\" on Windows, \":\" elsewhere)\n"
      "  --log-level LEVEL           error, warn, info (default) or debug\n"
      "  --root-certificate FILE     also trust this root certificate (PEM), for a local\n"
      "                              server with a certificate of its own authority\n"
      "  -h, --help                  this text\n"
      "\n"
      "Output: every status the core publishes, as it is published, as one JSON line on stdout:\n"
      "  {\"time_ms\":..., \"state\":..., \"step\":..., \"progress\":..., \"failure_kind\":...,\n"
      "   \"failure\":{\"message\":...,\"output_tail\":...}, \"mods\":..., \"client_config\":...}\n"
      "time_ms is the wall clock (milliseconds since the Unix epoch) when the line was written.\n"
      "The Java process of the game has started when a line has state \"Running\" (step\n"
      "\"GameRunning\"); step \"StartGame\" comes just before it is spawned. The log goes to\n"
      "stderr, one event a line; the session token is never printed.\n"
      "The program ends when the Play has come to rest (Ready, Idle, AuthRequired,\n"
      "ProfileRequired or Failed). After AuthRequired the last line on stderr says why\n"
      "sign-in is required (\"quorvale-headless: sign-in required: ...\"), a refused saved\n"
      "session included (\"... the saved session was not accepted: ...\").\n"
      "SIGINT or SIGTERM cancels the Play first (the game is stopped).\n"
      "\n"
      "Exit codes: 0 the Play came to rest without failure (also after a cancel), 1 Failed,\n"
      "2 bad options or set-up, 3 another launcher runs on the data folder, 4 the Play stopped\n"
      "because sign-in is required (AuthRequired; the last line on stderr says why), 130\n"
      "interrupted by a signal.\n",
      to);
}

std::optional<std::string> environment(const char* name) {
  auto value = platform::environment_variable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::optional<ModsSyncStage> parse_mods_stage(std::string_view name) {
  for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(ModsSyncStage::Unchanged); ++i) {
    const auto stage = static_cast<ModsSyncStage>(i);
    if (mods_sync_stage_name(stage) == name) return stage;
  }
  return std::nullopt;
}

// `arguments`: the command line without the program's name.
std::expected<Options, std::string> parse_options(const std::vector<std::string>& arguments) {
  Options options;
  if (auto v = environment("LAUNCHER_SERVER_URL")) options.server_url = *v;
  if (auto v = environment("LAUNCHER_DATA_DIR")) options.data_dir = path_from_utf8(*v);
  if (auto v = environment("LAUNCHER_VERSION_MANIFEST_URL")) options.version_manifest_url = *v;
  if (auto v = environment("LAUNCHER_ASSETS_URL")) options.assets_url = *v;
  if (auto v = environment("LAUNCHER_MAVEN_URL")) options.maven_url = *v;
  options.session_token = environment("LAUNCHER_SESSION_TOKEN");

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view flag = arguments[i];
    if (flag == "--help" || flag == "-h") return std::unexpected(std::string());
    if (i + 1 >= arguments.size()) return std::unexpected(std::string(flag) + " needs a value");
    const std::string& value = arguments[++i];
    if (flag == "--server-url") {
      options.server_url = value;
    } else if (flag == "--data-dir") {
      options.data_dir = path_from_utf8(value);
    } else if (flag == "--version-manifest-url") {
      options.version_manifest_url = value;
    } else if (flag == "--assets-url") {
      options.assets_url = value;
    } else if (flag == "--maven-url") {
      options.maven_url = value;
    } else if (flag == "--root-certificate") {
      std::ifstream in(path_from_utf8(value), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      if (!in || text.str().empty()) return std::unexpected("cannot read " + value);
      options.root_certificate_pem = text.str();
    } else if (flag == "--player") {
      options.player = value;
    } else if (flag == "--memory") {
      auto n = parse_number(value);
      if (!n || *n > 0xFFFFFFFFULL) return std::unexpected(std::string("--memory needs MiB"));
      options.memory = static_cast<std::uint32_t>(*n);
    } else if (flag == "--session-token") {
      options.session_token = value;
    } else if (flag == "--session-login") {
      options.session_login = value;
    } else if (flag == "--session-nickname") {
      options.session_nickname = value;
    } else if (flag == "--cancel-after") {
      auto n = parse_number(value);
      if (!n) return std::unexpected(std::string("--cancel-after needs milliseconds"));
      options.cancel_after = std::chrono::milliseconds(*n);
    } else if (flag == "--cancel-at") {
      const auto colon = value.find(':');
      options.cancel_at_step = parse_progress_step(value.substr(0, colon));
      if (!options.cancel_at_step) return std::unexpected("unknown step " + value);
      if (colon != std::string::npos) {
        options.cancel_at_mods_stage = parse_mods_stage(value.substr(colon + 1));
        if (!options.cancel_at_mods_stage) return std::unexpected("unknown mods stage " + value);
      }
    } else if (flag == "--java-folders") {
      // Split as the system splits PATH, so "C:\\Java\\jdk17" stays whole on Windows.
      std::vector<fs::path> folders;
      for (const auto& entry : split_path_list(host_operating_system(), value)) {
        if (!entry.empty()) folders.push_back(path_from_utf8(entry));
      }
      options.java_folders = std::move(folders);
    } else if (flag == "--log-level") {
      if (value == "error") {
        options.log_level = LogLevel::Error;
      } else if (value == "warn") {
        options.log_level = LogLevel::Warn;
      } else if (value == "info") {
        options.log_level = LogLevel::Info;
      } else if (value == "debug") {
        options.log_level = LogLevel::Debug;
      } else {
        return std::unexpected("unknown log level " + value);
      }
    } else {
      return std::unexpected("unknown option " + std::string(flag));
    }
  }
  if (options.server_url.empty()) return std::unexpected(std::string("--server-url is required"));
  if (options.data_dir.empty()) return std::unexpected(std::string("--data-dir is required"));
  // Read against the folder the program was started in, here and once: the game runs in a
  // folder of its own, and every path it is given must mean the same there.
  std::error_code absolute_error;
  fs::path absolute_data_dir = fs::absolute(options.data_dir, absolute_error);
  if (absolute_error) {
    return std::unexpected("cannot use data folder " + path_display(options.data_dir) + ": " +
                           absolute_error.message());
  }
  options.data_dir = absolute_data_dir.lexically_normal();
  if (!options.player) options.player = options.session_nickname;
  if (!options.session_nickname) options.session_nickname = options.player;
  return options;
}

std::expected<Url, std::string> parse_url(std::string_view what, const std::string& text) {
  auto url = Url::parse(text);
  if (!url)
    return std::unexpected(fmt::format("invalid {} {}: {}", what, text, url.error().message()));
  return *url;
}

// Sends Cancel on SIGINT or SIGTERM, so the core stops the game and cleans up before the
// program ends.
class SignalCanceller {
 public:
  SignalCanceller() {
#ifndef _WIN32
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    // Blocked before any other thread starts, so only the waiting thread receives them.
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
#endif
  }
  ~SignalCanceller() { stop(); }

  // Ends the waiting thread (and drops its copy of the core handle).
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  void start(Runtime& runtime, const CoreHandle& handle) {
#ifndef _WIN32
    thread_ = std::thread([this, &runtime, handle] {
      const timespec wait{0, 100'000'000};
      while (!stop_) {
        if (sigtimedwait(&signals_, nullptr, &wait) < 0) continue;
        interrupted_ = true;
        (void)runtime.block_on(send_command(handle, CoreCommand::Cancel));
      }
    });
#else
    (void)runtime;
    (void)handle;
#endif
  }

  bool interrupted() const { return interrupted_; }

 private:
#ifndef _WIN32
  sigset_t signals_{};
#endif
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> interrupted_{false};
};

asio::awaitable<void> cancel_later(CoreHandle handle, std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  (void)co_await send_command(handle, CoreCommand::Cancel);
}

// Sends Play, prints every status, sends Cancel when asked, and returns the status the workflow
// came to rest in.
asio::awaitable<CoreStatus> drive(CoreHandle handle, ChannelReceiver<CoreStatus>& statuses,
                                  const Options& options, Runtime& runtime) {
  CoreStatus last;
  auto played = co_await send_command(handle, CoreCommand::Play);
  if (!played) co_return last;
  if (options.cancel_after)
    runtime.spawn(cancel_later(handle, *options.cancel_after), asio::detached);
  bool left_idle = false;
  bool cancel_sent = false;
  for (;;) {
    std::optional<CoreStatus> status = co_await statuses.receive();
    if (!status) break;
    last = std::move(*status);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    std::fputs((headless::status_json_line(last, now.count()) + "\n").c_str(), stdout);
    std::fflush(stdout);
    if (options.cancel_at_step && !cancel_sent && last.step == options.cancel_at_step &&
        (!options.cancel_at_mods_stage ||
         (last.mods_progress && last.mods_progress->stage == *options.cancel_at_mods_stage))) {
      cancel_sent = true;
      (void)co_await send_command(handle, CoreCommand::Cancel);
    }
    if (!is_idle_state(last.state)) left_idle = true;
    if (left_idle && is_idle_state(last.state)) break;
  }
  co_return last;
}

int run(const Options& options) {
  auto server_url = parse_url("server URL", options.server_url);
  auto catalog_url = parse_url("version manifest URL", options.version_manifest_url);
  auto assets_url = parse_url("assets URL", options.assets_url);
  auto maven_url = parse_url("Maven URL", options.maven_url);
  for (const auto* url : {&server_url, &catalog_url, &assets_url, &maven_url}) {
    if (!*url) {
      std::cerr << "quorvale-headless: " << url->error() << "\n";
      return 2;
    }
  }
  // The transport rule (https, or plain http only to this machine) holds for the Minecraft and
  // Maven hosts as for the launcher server; the client refuses such requests anyway, but a wrong
  // flag or variable is reported here, before anything starts.
  const std::pair<std::string_view, const std::expected<Url, std::string>*> hosts[] = {
      {"version manifest URL", &catalog_url},
      {"assets URL", &assets_url},
      {"Maven URL", &maven_url}};
  for (const auto& [what, url] : hosts) {
    if (auto allowed = validate_http_url(**url); !allowed) {
      std::cerr << "quorvale-headless: invalid " << what << " " << (*url)->as_string() << ": "
                << allowed.error().message() << "\n";
      return 2;
    }
  }
  auto backend = new_backend_config(*server_url);
  if (!backend) {
    std::cerr << "quorvale-headless: " << backend.error().message() << "\n";
    return 2;
  }
  const fs::path game_dir = options.data_dir / "game";
  std::error_code created;
  fs::create_directories(game_dir, created);
  if (created) {
    std::cerr << "quorvale-headless: cannot create " << path_display(game_dir) << ": "
              << created.message() << "\n";
    return 2;
  }
  // One run per data folder: a second one would do all the work again in the same folder and
  // start a second game there. The lock is the one the desktop program also takes on its data
  // folder, so neither runs beside the other there; it is held until the run ends, and the
  // system releases it when the process dies.
  auto guard = platform::acquire_data_folder_lock(options.data_dir);
  if (!guard) {
    std::cerr << "quorvale-headless: cannot lock the data folder " << path_display(options.data_dir)
              << ": " << guard.error().message() << "\n";
    return 2;
  }
  if (guard->state == platform::InstanceState::AlreadyRunning) {
    std::cerr << "quorvale-headless: another launcher is already running on the data folder "
              << path_display(options.data_dir) << "\n";
    return 3;
  }

  SignalCanceller signals;
  set_log_sink(std::make_shared<StderrLogSink>(options.log_level));
  int exit_code = 0;
  {
    Runtime runtime;
    HttpClientOptions client_options;
    client_options.extra_root_certificate_pem = options.root_certificate_pem;
    auto client = build_http_client(runtime.network_executor(), std::move(client_options));
    if (!client) {
      std::cerr << "quorvale-headless: " << format_error_chain(client.error()).message << "\n";
      return 2;
    }

    LaunchSettings settings = initial_launch_settings(ClientConfig{}, game_dir);
    settings.version_catalog_url = *catalog_url;
    settings.assets_base_url = *assets_url;
    settings.maven_base_url = *maven_url;
    std::shared_ptr<TelegramAuthClient> sign_in =
        std::make_shared<TelegramAuthClient>(ApiClient{*server_url, *client});
    settings.telegram_auth = sign_in;
    if (options.session_token) {
      set_telegram_session(
          *sign_in, auth::TelegramSession{*options.session_token,
                                          0,
                                          {options.session_login,
                                           options.session_nickname.value_or(""), "registered"}});
    }

    std::optional<JavaSearch> java_search;
    if (options.java_folders) {
      JavaSearch search;
      search.environment.installation_folders = *options.java_folders;
      java_search = std::move(search);
    }
    GameLauncher launcher =
        builtin_game_launcher(runtime, *client, std::move(settings), std::move(java_search));

    CoreConfig config(game_dir, *client);
    config.game_launcher = std::move(launcher);
    config.backend = *backend;
    config.pack_files = std::make_shared<LocalContentSource>(game_dir, runtime.blocking_executor());

    auto [tap, statuses] = make_unbounded_channel<CoreStatus>();
    std::optional<CoreHandle> handle = start_core(std::move(config), runtime, std::move(tap));
    std::optional<std::string> player = options.player;
    // Without a development session: the saved one, checked with the server first. (A build
    // without the sign-in controller, which needs Qt, has none: the Play asks for a sign-in.)
    std::optional<auth::TelegramSession> saved_session;
    bool saved_unreadable = false;
#ifndef LAUNCHER_HEADLESS_WITHOUT_SIGN_IN
    if (!options.session_token) {
      auto saved = headless::restore_saved_session(
          runtime, *sign_in, *handle, headless::session_store_for(options.data_dir, *server_url));
      if (!saved.failure.empty()) std::cerr << "quorvale-headless: " << saved.failure << "\n";
      if (!player) player = saved.nickname;
      saved_session = std::move(saved.read);
      saved_unreadable = saved.unreadable;
    }
#endif
    if (player) {
      auto identity = offline_identity(*player);
      if (!identity) {
        std::cerr << "quorvale-headless: invalid player name: " << identity.error().message()
                  << "\n";
        return 2;
      }
      set_player_profile(*handle, *identity);
    }
    if (options.memory) set_memory_selection(*handle, options.memory);
    signals.start(runtime, *handle);

    const CoreStatus last = runtime.block_on(drive(*handle, statuses, options, runtime));
    exit_code = last.state == LauncherState::Failed         ? 1
                : last.state == LauncherState::AuthRequired ? kExitSignInRequired
                                                            : 0;
    if (last.state == LauncherState::AuthRequired) {
      // The status says only that sign-in is required; the server is asked once more why.
      headless::SignInFacts facts{current_telegram_session(*sign_in), options.player,
                                  std::unexpected(TelegramAuthError::Unauthorized)};
      if (!facts.session) {
        facts.saved = saved_session;
        facts.saved_unreadable = saved_unreadable;
      }
      const auto& asked = facts.session ? facts.session : facts.saved;
      if (asked) {
        facts.answer = runtime.block_on(fetch_telegram_user(sign_in->api(), asked->token));
      }
      std::cerr << "quorvale-headless: sign-in required: "
                << headless::explain_sign_in_required(facts) << "\n";
    }
    if (signals.interrupted()) exit_code = 130;
    signals.stop();
    handle.reset();
    sign_in.reset();
  }
  set_log_sink(nullptr);
  return exit_code;
}

// "sign-in" and "sign-out": the sign-in controller against the server, with the session saved in
// the data folder's state folder.
#ifdef LAUNCHER_HEADLESS_WITHOUT_SIGN_IN
int run_sign_in(std::string_view command, const Options&) {
  std::cerr << "quorvale-headless: " << command
            << " is not in this build (it runs the desktop program's sign-in, built with Qt)\n";
  return 2;
}
#else
int run_sign_in(std::string_view command, const Options& options) {
  auto server_url = parse_url("server URL", options.server_url);
  if (!server_url) {
    std::cerr << "quorvale-headless: " << server_url.error() << "\n";
    return 2;
  }
  const auto store = headless::session_store_for(options.data_dir, *server_url);
  std::error_code created;
  fs::create_directories(store.path.parent_path(), created);
  if (created) {
    std::cerr << "quorvale-headless: cannot create " << path_display(store.path.parent_path())
              << ": " << created.message() << "\n";
    return 2;
  }
  set_log_sink(std::make_shared<StderrLogSink>(options.log_level));
  int exit_code = 0;
  {
    Runtime runtime;
    auto client = build_http_client(runtime.network_executor());
    if (!client) {
      std::cerr << "quorvale-headless: " << client.error().message() << "\n";
      return 2;
    }
    const TelegramAuthClient sign_in(ApiClient{*server_url, *client});
    CoreHandle core = start_core(CoreConfig(options.data_dir / "game", *client), runtime);
    exit_code = headless::run_sign_in_command(command, runtime, sign_in, core, store);
  }
  set_log_sink(nullptr);
  return exit_code;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Through the platform layer: on Windows argv holds the ANSI code page's form of the arguments,
  // which garbles a folder named outside that code page.
  auto given = platform::command_line_arguments(argc, argv);
  if (!given) {
    std::cerr << "quorvale-headless: an argument is not valid Unicode\n";
    return 2;
  }
  std::vector<std::string> arguments = std::move(*given);
  if (!arguments.empty() && (arguments[0] == "sign-in" || arguments[0] == "sign-out")) {
    const std::string command = arguments[0];
    arguments.erase(arguments.begin());
    auto options = parse_options(arguments);
    if (!options) {
      if (options.error().empty()) {
        usage(stdout);
        return 0;
      }
      std::cerr << "quorvale-headless: " << options.error() << "\n";
      usage(stderr);
      return 2;
    }
    return run_sign_in(command, *options);
  }
  auto options = parse_options(arguments);
  if (!options) {
    if (options.error().empty()) {
      usage(stdout);
      return 0;
    }
    // The mistake alone, so it is the line a person sees.
    std::cerr << "quorvale-headless: " << options.error() << "\n"
              << "(quorvale-headless --help shows the options)\n";
    return 2;
  }
  return run(*options);
}
