#pragma once
// The long-lived services built once at start-up: the settings store, the client config the
// launcher server reports at start-up, the sign-in client, where the sign-in session is kept,
// the started core, and the two texts of the home screen's server line. Never rebuilt; when the
// build fails no core runs and the launcher shows its configuration-error state.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/auth/session_store.hpp"
#include "core/auth/telegram.hpp"
#include "core/errors/errors.hpp"
#include "core/minecraft/launcher.hpp"
#include "core/net/http.hpp"
#include "core/runtime/runtime.hpp"
#include "core/server/client_config.hpp"
#include "core/workflow/core.hpp"
#include "desktop/shell/app_config.hpp"
#include "desktop/shell/settings.hpp"

namespace desktop {

// The home screen's server line: the build's version and the game server address, "—" when
// unknown.
struct ServerDisplayInfo {
  std::string name = "—";
  std::string address = "—";
  bool operator==(const ServerDisplayInfo&) const = default;
};

ServerDisplayInfo server_display_info(const launcher_core::ClientConfig& config);

// Where the sign-in session is stored ("telegram-session.dat" beside "settings.json") and the
// launcher server it belongs to, as the URL parser writes it: the session store itself.
using SessionLocation = launcher_core::SessionStore;

// The session location of a configuration: "telegram-session.dat" in the state folder and the
// configured server URL as the URL parser writes it. A saved session is bound to exactly this
// text, so it must stay the same from one version to the next.
SessionLocation session_location_for(const AppConfig& config);

class AppContextError final : public launcher_core::Error {
 public:
  enum class Kind { ClientConfig, InvalidUrl, HttpClient };
  explicit AppContextError(launcher_core::ClientConfigError source);
  explicit AppContextError(launcher_core::HttpClientBuildError source);
  static AppContextError invalid_url(std::string name);

  Kind kind() const { return kind_; }
  std::string message() const override;
  const launcher_core::Error* cause() const override;
  std::string debug() const override;

 private:
  explicit AppContextError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string name_;
  std::shared_ptr<const launcher_core::Error> source_;
};

// The Russian description of the configuration-error state for a failed build.
std::string app_context_error_text(const AppContextError& error);

struct AppContext {
  SettingsStore settings;
  ServerDisplayInfo server_info;
  launcher_core::ClientConfig client_config;
  std::shared_ptr<launcher_core::TelegramAuthClient> telegram;
  SessionLocation session_location;
  launcher_core::CoreHandle core;
};

// The hosts of Minecraft's version manifest, its asset store and the NeoForge Maven (the
// public ones unless LAUNCHER_VERSION_MANIFEST_URL, LAUNCHER_ASSETS_URL and LAUNCHER_MAVEN_URL
// name others), and the HTTP client's options.
struct ContextOptions {
  std::optional<std::string> version_manifest_url;
  std::optional<std::string> assets_url;
  std::optional<std::string> maven_url;
  launcher_core::HttpClientOptions http;
  std::optional<launcher_core::JavaSearch> java_search;
};

ContextOptions context_options_from_environment();

// Builds the context; the only wait is the start-up client config request.
boost::asio::awaitable<std::expected<AppContext, AppContextError>> build_app_context(
    AppConfig config, launcher_core::Runtime& runtime, ContextOptions options);

}  // namespace desktop
