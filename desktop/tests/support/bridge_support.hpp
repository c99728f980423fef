#pragma once
// A started core against the demo server, a bare window facade and the shell's Play wiring, for
// tests that drive the shell without a view.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "core/tests/scratch_dir.hpp"
#include "desktop/shell/app_context.hpp"
#include "desktop/home/diagnostics.hpp"
#include "desktop/window/main_window.hpp"
#include "desktop/home/play_bridge.hpp"
#include "desktop/tests/support/small_world.hpp"
#include "tools/devserver/server.hpp"

namespace desktop_test {

// Runs the Qt event loop until `done` holds; fails the test after `cap` (a guard against hangs,
// not a timing claim).
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds cap = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + cap;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline desktop::AppConfig app_config_for(const std::string& server_url,
                                         const std::filesystem::path& data) {
  desktop::AppConfigSources sources;
  sources.environment = [server_url, data](const std::string& name) -> std::optional<std::string> {
    if (name == "LAUNCHER_SERVER_URL") return server_url;
    if (name == "LAUNCHER_DATA_DIR") return data.string();
    return std::nullopt;
  };
  sources.executable_path = []() -> std::expected<std::filesystem::path, std::error_code> {
    return std::filesystem::path("/nonexistent/QuorvaleLauncher");
  };
  auto config = desktop::load_app_config(sources);
  if (!config) throw std::runtime_error(config.error().message());
  if (auto made = desktop::create_app_dirs(*config); !made)
    throw std::runtime_error(made.error().message());
  return *config;
}

inline desktop::ContextOptions context_options_for(const devserver::DevServer& server) {
  desktop::ContextOptions options;
  options.version_manifest_url = server.base_url() + server.world().manifest_path;
  options.assets_url = server.base_url() + "/assets/";
  options.maven_url = server.base_url() + "/maven/releases/";
  return options;
}

}  // namespace desktop_test
