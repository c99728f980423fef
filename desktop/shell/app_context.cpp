/*
 * Start-up services are built here in one coroutine, and any failure on the way becomes a single
 * error type. Settings are read first, then the HTTP client is made, and the client config it
 * fetches supplies the launch settings and the server line. The sign-in client and game launcher
 * follow, and the core that uses them starts last, so a failed step returns before any core runs.
 * AppContextError carries the failed step and, where there is one, the underlying error;
 * app_context_error_text turns it into the text for the window.
 */
#include "desktop/shell/app_context.hpp"

#include <fmt/format.h>

#include "core/errors/text.hpp"
#include "core/install/source.hpp"
#include "core/minecraft/launch_backends.hpp"
#include "core/net/http.hpp"
#include "platform/platform.hpp"

namespace desktop {

namespace fs = std::filesystem;
using launcher_core::Url;

ServerDisplayInfo server_display_info(const launcher_core::ClientConfig& config) {
  const auto address = launcher_core::client_config_server_address(config);
  return ServerDisplayInfo{config.version, std::string(address.value_or("—"))};
}

// The source moves to shared ownership, so copies of this error refer to one underlying error
// object.
AppContextError::AppContextError(launcher_core::ClientConfigError source)
    : kind_(Kind::ClientConfig),
      source_(std::make_shared<launcher_core::ClientConfigError>(std::move(source))) {}
AppContextError::AppContextError(launcher_core::HttpClientBuildError source)
    : kind_(Kind::HttpClient),
      source_(std::make_shared<launcher_core::HttpClientBuildError>(std::move(source))) {}
// Leaves source_ null: the name is all this kind carries, so cause() returns null for it.
AppContextError AppContextError::invalid_url(std::string name) {
  AppContextError error(Kind::InvalidUrl);
  error.name_ = std::move(name);
  return error;
}

// Names only the failed step. The underlying reason is left out because callers reach it through
// cause(), as run_launcher does when it logs the cause chain.
std::string AppContextError::message() const {
  switch (kind_) {
    case Kind::ClientConfig:
      return "failed to fetch the initial client config";
    case Kind::InvalidUrl:
      return fmt::format("built-in URL {} is invalid", name_);
    case Kind::HttpClient:
      return "failed to build the launcher HTTP client";
  }
  return {};
}

// The pointer is borrowed: it stays valid only while this error or a copy of it lives.
const launcher_core::Error* AppContextError::cause() const { return source_.get(); }

std::string AppContextError::debug() const {
  switch (kind_) {
    case Kind::ClientConfig:
      // Dereferencing source_ without a check relies on the public constructors, which fill it for
      // both ClientConfig and HttpClient.
      return fmt::format("AppContextError::ClientConfig {{ source: {} }}", source_->debug());
    case Kind::InvalidUrl:
      return fmt::format("AppContextError::InvalidUrl {{ name: {} }}",
                         launcher_core::quote_text(name_));
    case Kind::HttpClient:
      return fmt::format("AppContextError::HttpClient {{ source: {} }}", source_->debug());
  }
  return {};
}

std::string app_context_error_text(const AppContextError& error) {
  if (error.kind() == AppContextError::Kind::ClientConfig) {
    return "Не удалось получить конфигурацию Minecraft с launcher server";
  }
  // InvalidUrl and HttpClient share this text; the details that tell them apart are in message()
  // and debug().
  return "Не удалось настроить сетевое подключение launcher";
}

SessionLocation session_location_for(const AppConfig& config) {
  return SessionLocation{config.state_dir / launcher_core::kSessionFileName,
                         config.backend.server_url.as_string()};
}

// Values are taken as raw text; build_app_context parses and checks them. A variable that is not
// set leaves its option empty, which keeps the default host.
ContextOptions context_options_from_environment() {
  ContextOptions options;
  options.version_manifest_url = platform::environment_variable("LAUNCHER_VERSION_MANIFEST_URL");
  options.assets_url = platform::environment_variable("LAUNCHER_ASSETS_URL");
  options.maven_url = platform::environment_variable("LAUNCHER_MAVEN_URL");
  return options;
}

// Config and options are taken by value because the coroutine suspends during the fetch and still
// needs them afterwards. The runtime is only referenced, so it must outlive the coroutine and the
// services built on it.
boost::asio::awaitable<std::expected<AppContext, AppContextError>> build_app_context(
    AppConfig config, launcher_core::Runtime& runtime, ContextOptions options) {
  using Result = std::expected<AppContext, AppContextError>;
  // 1. Settings.
  SettingsStore settings = load_settings(config.state_dir / "settings.json");
  // 2. The HTTP client, on the runtime's network thread.
  auto client = launcher_core::build_http_client(runtime.network_executor(), options.http);
  if (!client) co_return Result(std::unexpected(AppContextError(std::move(client.error()))));
  // 3. The start-up client config.
  auto fetched =
      co_await launcher_core::fetch_client_config(*client, config.backend.client_config_url);
  if (!fetched) co_return Result(std::unexpected(AppContextError(std::move(fetched.error()))));
  // An alias into fetched, which is moved into the result at the end; nothing may read it after
  // that.
  const launcher_core::ClientConfig& client_config = *fetched;
  // 4. Launch settings, with the hosts the environment names.
  launcher_core::LaunchSettings launch =
      launcher_core::initial_launch_settings(client_config, config.game_dir);
  // Each row ties an optional text to the name reported on failure and the launch field it
  // replaces. The rows point into options and launch, so the loop must finish before launch is
  // moved into the game launcher.
  const std::pair<const std::optional<std::string>*, std::pair<const char*, Url*>> overrides[] = {
      {&options.version_manifest_url,
       {"built-in Minecraft version catalog", &launch.version_catalog_url}},
      {&options.assets_url, {"built-in Minecraft assets URL", &launch.assets_base_url}},
      {&options.maven_url, {"built-in NeoForge Maven URL", &launch.maven_base_url}},
  };
  for (const auto& [text, target] : overrides) {
    if (!*text) continue;
    // The same transport rule as every request: https, or plain http to this machine only.
    auto url = Url::parse(**text);
    // Parsing alone is not enough: a plain http URL of another machine parses but is refused here.
    // The first bad row ends the build, so later rows are not looked at.
    if (!url || !launcher_core::validate_http_url(*url)) {
      co_return Result(std::unexpected(AppContextError::invalid_url(target.first)));
    }
    *target.second = std::move(*url);
  }
  // 5–7. The sign-in client shares its session slot with the core's session check.
  auto telegram =
      std::make_shared<launcher_core::TelegramAuthClient>(launcher_core::new_telegram_auth_client(
          launcher_core::ApiClient{config.backend.server_url, *client}));
  SessionLocation session = session_location_for(config);
  // Must be set before launch is moved below. The game launcher and the returned context then
  // share one sign-in client.
  launch.telegram_auth = telegram;
  // 8. The game launcher.
  launcher_core::GameLauncher launcher = launcher_core::builtin_game_launcher(
      runtime, *client, std::move(launch), std::move(options.java_search));
  // 9. The core: the session flow against the launcher server, pack files read from the game
  // folder.
  launcher_core::CoreConfig core_config(config.game_dir, *client);
  core_config.game_launcher = std::move(launcher);
  core_config.backend = config.backend;
  core_config.pack_files = std::make_shared<launcher_core::LocalContentSource>(
      config.game_dir, runtime.blocking_executor());
  launcher_core::CoreHandle core = launcher_core::start_core(std::move(core_config), runtime);
  // 10, 11.
  ServerDisplayInfo info = server_display_info(client_config);
  co_return Result(AppContext{std::move(settings), std::move(info), std::move(*fetched),
                              std::move(telegram), std::move(session), std::move(core)});
}

}  // namespace desktop
