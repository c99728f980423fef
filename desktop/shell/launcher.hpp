#pragma once
// The desktop program from start to end: update helper mode, configuration and folders, the log,
// the single-instance guard, the runtime, the window, the application context, every handler, the
// event loop, and teardown in a fixed order. `main` only calls `run_launcher`.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/errors/errors.hpp"
#include "desktop/shell/app_config.hpp"
#include "desktop/shell/app_context.hpp"
#include "desktop/home/server_monitor.hpp"
#include "desktop/settings/system_memory.hpp"

namespace desktop {

class MainWindowView;

// Why start-up stopped: which step failed, with its error.
class StartupError final : public launcher_core::Error {
 public:
  enum class Kind { Config, Logging, SingleInstance, AsyncRuntime, Update, Ui };
  StartupError(Kind kind, std::shared_ptr<const launcher_core::Error> source)
      : kind_(kind), source_(std::move(source)) {}
  Kind kind() const { return kind_; }
  std::string message() const override;
  const launcher_core::Error* cause() const override { return source_.get(); }
  std::string debug() const override;

 private:
  Kind kind_;
  std::shared_ptr<const launcher_core::Error> source_;
};

// What tests change of a start; the program passes nothing.
struct LauncherHooks {
  // The environment, executable path and system the configuration is read from.
  std::optional<AppConfigSources> config_sources;
  // Where the POSIX single-instance lock file lives.
  std::filesystem::path instance_folder;
  // The hosts and HTTP options of the context.
  std::optional<ContextOptions> context;
  // The server monitor's pause and query time-out.
  std::optional<ServerMonitorTimings> server_monitor;
  // The machine's memory as the memory settings see it; the system's when empty.
  MemoryProbe memory_probe;
  // Runs on the UI thread once everything is wired, right before the event loop starts.
  std::function<void(MainWindowView&)> before_event_loop;
};

// Runs the launcher with the command line's arguments (without the program name) and returns the
// process exit code.
int run_launcher(const std::vector<std::string>& arguments, LauncherHooks hooks = {});

}  // namespace desktop
