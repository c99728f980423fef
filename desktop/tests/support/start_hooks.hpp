#pragma once
// A whole start of the launcher in the test's own process against the local server.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "desktop/shell/launcher.hpp"
#include "tools/devserver/server.hpp"

namespace desktop_test {

// The hooks of a start whose launcher server is `server_url` and whose data folder is
// `folder`/data, as the environment would give them, with a program path that does not exist
// and `folder` as the instance folder. With `server`, Minecraft's hosts are that server too.
inline desktop::LauncherHooks local_start_hooks(const std::filesystem::path& folder,
                                                const std::string& server_url,
                                                const devserver::DevServer* server) {
  desktop::LauncherHooks hooks;
  desktop::AppConfigSources sources;
  const std::filesystem::path data = folder / "data";
  sources.environment = [server_url, data](const std::string& name) -> std::optional<std::string> {
    if (name == "LAUNCHER_SERVER_URL") return server_url;
    if (name == "LAUNCHER_DATA_DIR") return data.string();
    return std::nullopt;
  };
  sources.executable_path = []() -> std::expected<std::filesystem::path, std::error_code> {
    return std::filesystem::path("/nonexistent/QuorvaleLauncher");
  };
  hooks.config_sources = sources;
  hooks.instance_folder = folder;
  if (server != nullptr) {
    desktop::ContextOptions options;
    options.version_manifest_url = server->base_url() + server->world().manifest_path;
    options.assets_url = server->base_url() + "/assets/";
    options.maven_url = server->base_url() + "/maven/releases/";
    hooks.context = options;
  }
  return hooks;
}

}  // namespace desktop_test
