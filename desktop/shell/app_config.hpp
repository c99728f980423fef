#pragma once
// Where the launcher talks to and where it keeps its files: the launcher server URL and the data
// folder with its game, state and logs folders. Resolved once at start-up, before logging exists;
// the configuration is never written.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"
#include "core/json/error.hpp"
#include "core/runtime/operating_system.hpp"
#include "core/server/client_config.hpp"

namespace desktop {

// The build's launcher server and the server address used before it (a configuration naming the
// former address is moved to the default).
std::string_view default_server_url();
std::string_view former_server_url();

struct FileConfig {
  std::string server_url;
  bool operator==(const FileConfig&) const = default;
};

struct AppConfig {
  launcher_core::BackendConfig backend;
  std::filesystem::path data_dir;  // always absolute
  std::filesystem::path game_dir;
  std::filesystem::path state_dir;
  std::filesystem::path logs_dir;
};

class AppConfigError final : public launcher_core::Error {
 public:
  enum class Kind {
    LocateExecutable,
    ReadConfig,
    InvalidConfig,
    MissingVariable,
    InvalidVariable,
    EmptyValue,
    InvalidUrl,
    Backend,
    PrepareDirectory,
  };

  static AppConfigError locate_executable(std::error_code error);
  static AppConfigError read_config(std::filesystem::path path, std::error_code error);
  static AppConfigError invalid_config(launcher_core::json::JsonError error);
  static AppConfigError missing_variable(std::string name);
  static AppConfigError invalid_variable(std::string name);
  static AppConfigError empty_value(std::string name);
  static AppConfigError invalid_url(std::string name);
  static AppConfigError backend(launcher_core::BackendConfigError error);
  static AppConfigError prepare_directory(std::filesystem::path path, std::error_code error);

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  const std::filesystem::path& path() const { return path_; }

  std::string message() const override;
  const launcher_core::Error* cause() const override;
  std::string debug() const override;

 private:
  AppConfigError(Kind kind) : kind_(kind) {}  // NOLINT
  Kind kind_;
  std::string name_;
  std::filesystem::path path_;
  std::optional<launcher_core::IoError> io_;
  std::optional<launcher_core::json::JsonError> json_;
  std::optional<launcher_core::BackendConfigError> backend_;
};

// The reader of "launcher-config.json" (also used for the built-in default text): one object
// with a required string `server_url` (other keys skipped), or an array of exactly that string.
std::expected<FileConfig, AppConfigError> parse_file_config(std::string_view bytes);

// The built-in default configuration, in the layout of "launcher-config.json".
std::string default_config_text();

// What `load_app_config` reads of the process; the program passes the real ones, tests any.
struct AppConfigSources {
  // An environment variable's value (bytes as the system gives them), or nothing when unset.
  std::function<std::optional<std::string>(const std::string& name)> environment;
  // The running executable's path.
  std::function<std::expected<std::filesystem::path, std::error_code>()> executable_path;
  // Whose folder rules apply: Windows takes the data folder under LOCALAPPDATA, Linux under
  // XDG_DATA_HOME or ~/.local/share.
  launcher_core::OperatingSystem os = launcher_core::host_operating_system();
  // The working folder a relative data folder is resolved against.
  std::filesystem::path current_directory;
  std::string default_server_url = std::string(desktop::default_server_url());
  std::string former_server_url = std::string(desktop::former_server_url());
};

// The process's own sources.
AppConfigSources process_app_config_sources();

std::expected<AppConfig, AppConfigError> load_app_config(const AppConfigSources& sources);

// Creates the game, state and logs folders, in this order, with missing parents.
std::expected<void, AppConfigError> create_app_dirs(const AppConfig& config);

}  // namespace desktop
