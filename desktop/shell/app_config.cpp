/*
 * Resolves the launcher's server address and folders from a set of sources and reports failures as
 * one error type. load_app_config picks a raw address, trims it, swaps the former one for the
 * default, validates it and then settles the data folder, returning at the first failure. It
 * creates nothing on disk, so create_app_dirs has to run on its result before the folders can be
 * expected to exist. Each error comes from the factory of its kind, which stores the details that
 * the message, cause and debug text later read.
 */
#include "desktop/shell/app_config.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "core/errors/text.hpp"
#include "core/json/record.hpp"
#include "core/net/url.hpp"
#include "platform/platform.hpp"
#include "platform/shell.hpp"

#ifndef LAUNCHER_DEFAULT_SERVER_URL
#error "LAUNCHER_DEFAULT_SERVER_URL must be set by the build"
#endif
#ifndef LAUNCHER_FORMER_SERVER_URL
#error "LAUNCHER_FORMER_SERVER_URL must be set by the build"
#endif

namespace desktop {

namespace fs = std::filesystem;
using launcher_core::OperatingSystem;

// The unnamed pointer carries no data; its type alone selects this overload for FileConfig.
// Because the return type is deduced, the body has to stand before any code that uses it.
constexpr auto json_record(const FileConfig*) {
  namespace j = launcher_core::json;
  return j::record<FileConfig>("FileConfig", j::Openness::Open,
                               j::required("server_url", &FileConfig::server_url));
}

std::string_view default_server_url() { return LAUNCHER_DEFAULT_SERVER_URL; }
std::string_view former_server_url() { return LAUNCHER_FORMER_SERVER_URL; }

// ---------------------------------------------------------------------------------------------
// Errors

AppConfigError AppConfigError::locate_executable(std::error_code error) {
  AppConfigError e(Kind::LocateExecutable);
  e.io_.emplace(error);
  return e;
}
AppConfigError AppConfigError::read_config(fs::path path, std::error_code error) {
  AppConfigError e(Kind::ReadConfig);
  e.path_ = std::move(path);
  e.io_.emplace(error);
  return e;
}
AppConfigError AppConfigError::invalid_config(launcher_core::json::JsonError error) {
  AppConfigError e(Kind::InvalidConfig);
  e.json_.emplace(std::move(error));
  return e;
}
AppConfigError AppConfigError::missing_variable(std::string name) {
  AppConfigError e(Kind::MissingVariable);
  e.name_ = std::move(name);
  return e;
}
AppConfigError AppConfigError::invalid_variable(std::string name) {
  AppConfigError e(Kind::InvalidVariable);
  e.name_ = std::move(name);
  return e;
}
AppConfigError AppConfigError::empty_value(std::string name) {
  AppConfigError e(Kind::EmptyValue);
  e.name_ = std::move(name);
  return e;
}
AppConfigError AppConfigError::invalid_url(std::string name) {
  AppConfigError e(Kind::InvalidUrl);
  e.name_ = std::move(name);
  return e;
}
AppConfigError AppConfigError::backend(launcher_core::BackendConfigError error) {
  AppConfigError e(Kind::Backend);
  e.backend_.emplace(std::move(error));
  return e;
}
AppConfigError AppConfigError::prepare_directory(fs::path path, std::error_code error) {
  AppConfigError e(Kind::PrepareDirectory);
  e.path_ = std::move(path);
  e.io_.emplace(error);
  return e;
}

// The optionals are dereferenced without a test, so this relies on the factories: a kind whose
// text uses io_, json_ or backend_ must have it filled when the error is made.
std::string AppConfigError::message() const {
  switch (kind_) {
    case Kind::LocateExecutable:
      return fmt::format("failed to locate launcher executable: {}", io_->message());
    case Kind::ReadConfig:
      return fmt::format("failed to read configuration {}: {}", launcher_core::path_display(path_),
                         io_->message());
    case Kind::InvalidConfig:
      return fmt::format("invalid launcher-config.json (expected server_url string): {}",
                         json_->message());
    case Kind::MissingVariable:
      return fmt::format("environment variable {} is missing", name_);
    case Kind::InvalidVariable:
      return fmt::format("environment variable {} is not valid Unicode", name_);
    case Kind::EmptyValue:
      return fmt::format("configuration value {} is empty", name_);
    case Kind::InvalidUrl:
      return fmt::format("configuration value {} is not a valid URL", name_);
    case Kind::Backend:
      return fmt::format("invalid launcher backend configuration: {}", backend_->message());
    // The system's reason is left out of this text and is reached through cause().
    case Kind::PrepareDirectory:
      return fmt::format("failed to prepare application directory {}",
                         launcher_core::path_display(path_));
  }
  // Reached only if kind_ holds a value outside the enumeration, since each enumerator returns
  // above.
  return {};
}

// The pointer leads into this object, so it must not outlive the error. The factories fill at most
// one of the three, so the order of the tests doesn't matter.
const launcher_core::Error* AppConfigError::cause() const {
  if (io_) return &*io_;
  if (json_) return &*json_;
  if (backend_) return &*backend_;
  return nullptr;
}

std::string AppConfigError::debug() const {
  // Indexed by the numeric value of Kind, so the names must keep the enumeration's order: Backend
  // is 7 and takes the eighth entry. A new kind needs its name at the same position.
  static constexpr std::string_view kNames[] = {
      "LocateExecutable", "ReadConfig", "InvalidConfig", "MissingVariable",  "InvalidVariable",
      "EmptyValue",       "InvalidUrl", "Backend",       "PrepareDirectory",
  };
  std::string text = fmt::format("AppConfigError::{}", kNames[static_cast<int>(kind_)]);
  if (!name_.empty()) text += fmt::format(" {{ name: {} }}", launcher_core::quote_text(name_));
  if (!path_.empty()) text += fmt::format(" {{ path: {} }}", launcher_core::quote_path(path_));
  if (const auto* source = cause()) text += fmt::format(" {{ source: {} }}", source->debug());
  return text;
}

// ---------------------------------------------------------------------------------------------
// Reading

std::expected<FileConfig, AppConfigError> parse_file_config(std::string_view bytes) {
  auto parsed = launcher_core::json::parse<FileConfig>(bytes);
  if (!parsed) return std::unexpected(AppConfigError::invalid_config(std::move(parsed.error())));
  return std::move(*parsed);
}

std::string default_config_text() {
  // Doubled braces are fmt's escape for single ones. The address goes in without JSON escaping, so
  // it must contain no quote or backslash.
  return fmt::format("{{\n  \"server_url\": \"{}\"\n}}\n", default_server_url());
}

namespace {

// Unicode White_Space, as the trimming of the server URL uses it.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Without leading and trailing white space; the text is valid UTF-8.
std::string_view trim_white_space(std::string_view text) {
  // begin moves only after a character proves to be white space, so it stops at the first byte of
  // the first character to keep.
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t pos = begin;
    auto c = launcher_core::decode_utf8(text, pos);
    if (!c || !is_white_space(*c)) break;
    begin = pos;
  }
  // UTF-8 is decoded forwards here too: end moves past each character that is not white space,
  // which leaves a trailing run outside. For " a b " begin is 1 and end goes to 2, then 4, giving
  // "a b". Text of white space alone leaves end equal to begin, so the result is empty.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    auto c = launcher_core::decode_utf8(text, pos);
    if (!c) break;
    if (!is_white_space(*c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

// Three outcomes: the bytes, nullopt for a file that isn't there, or an error. The caller falls
// back to the default only on nullopt, so an unreadable file is not mistaken for a missing one.
std::expected<std::optional<std::string>, AppConfigError> read_whole_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // A missing file ends as nullopt whether status reports it through ec or only through the type
  // tested below. Other failures, such as denied access, become errors.
  if (ec && !fs::exists(status)) {
    if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(AppConfigError::read_config(path, ec));
  }
  if (!fs::exists(status)) return std::nullopt;
  // On Linux a directory can be opened for reading and fails only at the read, so it is turned
  // away here with a clear code.
  if (fs::is_directory(status)) {
    return std::unexpected(
        AppConfigError::read_config(path, std::make_error_code(std::errc::is_a_directory)));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Copied at once, before another call can change errno; EIO fills in when no code was left, so
    // the error never carries a zero code.
    const int error = errno;
    return std::unexpected(AppConfigError::read_config(
        path, std::error_code(error != 0 ? error : EIO, std::generic_category())));
  }
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return std::unexpected(
        AppConfigError::read_config(path, std::make_error_code(std::errc::io_error)));
  }
  return bytes;
}

// An empty std::function counts as no variables set, since calling it would throw. A variable set
// to nothing comes back as an empty string, not nullopt, and data_folder treats the two
// differently.
std::optional<std::string> set_value(const AppConfigSources& sources, const std::string& name) {
  if (!sources.environment) return std::nullopt;
  return sources.environment(name);
}

std::expected<fs::path, AppConfigError> data_folder(const AppConfigSources& sources) {
  if (auto explicit_dir = set_value(sources, "LAUNCHER_DATA_DIR")) {
    // Set but empty is an error, not a reason to try the next rule. A value that is given is used
    // as it stands, with no "QuorvaleLauncher" folder added.
    if (explicit_dir->empty())
      return std::unexpected(AppConfigError::empty_value("LAUNCHER_DATA_DIR"));
    return launcher_core::path_from_utf8(*explicit_dir);
  }
  if (sources.os == OperatingSystem::Windows) {
    auto local = set_value(sources, "LOCALAPPDATA");
    if (!local) return std::unexpected(AppConfigError::missing_variable("LOCALAPPDATA"));
    if (local->empty()) return std::unexpected(AppConfigError::empty_value("LOCALAPPDATA"));
    return launcher_core::path_from_utf8(*local) / "QuorvaleLauncher";
  }
  // Linux and others: the XDG data folder (an empty value counts as unset), else
  // ~/.local/share.
  if (auto xdg = set_value(sources, "XDG_DATA_HOME"); xdg && !xdg->empty()) {
    return launcher_core::path_from_utf8(*xdg) / "QuorvaleLauncher";
  }
  auto home = set_value(sources, "HOME");
  if (!home) return std::unexpected(AppConfigError::missing_variable("HOME"));
  if (home->empty()) return std::unexpected(AppConfigError::empty_value("HOME"));
  return launcher_core::path_from_utf8(*home) / ".local" / "share" / "QuorvaleLauncher";
}

}  // namespace

AppConfigSources process_app_config_sources() {
  AppConfigSources sources;
  sources.environment = [](const std::string& name) {
    return platform::environment_variable(name);
  };
  // Passed as a function so that the path is looked up only when needed: load_app_config doesn't
  // ask for it when the override is set.
  sources.executable_path = [] { return platform::current_executable_path(); };
  std::error_code ec;
  sources.current_directory = fs::current_path(ec);
  return sources;
}

std::expected<AppConfig, AppConfigError> load_app_config(const AppConfigSources& sources) {
  using launcher_core::Url;
  // 1. The override, which must be Unicode text.
  std::optional<std::string> override_url = set_value(sources, "LAUNCHER_SERVER_URL");
  // This has to come before trimming, which expects valid UTF-8.
  if (override_url && !launcher_core::is_valid_utf8(*override_url)) {
    return std::unexpected(AppConfigError::invalid_variable("LAUNCHER_SERVER_URL"));
  }

  // Built from the sources' address rather than default_config_text(), so a caller that supplies
  // its own default gets that one.
  const std::string default_text =
      fmt::format("{{\n  \"server_url\": \"{}\"\n}}\n", sources.default_server_url);

  // 3. The raw URL: the override, else the file beside the executable, else the default.
  std::string raw;
  // The override wins even when blank: it then fails the emptiness check below, and the file is
  // not consulted.
  if (override_url) {
    raw = *override_url;
  } else {
    if (!sources.executable_path) {
      return std::unexpected(
          AppConfigError::locate_executable(std::make_error_code(std::errc::not_supported)));
    }
    auto exe = sources.executable_path();
    if (!exe) return std::unexpected(AppConfigError::locate_executable(exe.error()));
    const fs::path file = exe->parent_path() / "launcher-config.json";
    auto bytes = read_whole_file(file);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // Only a missing file takes the default text; an empty one is still parsed as it is. The view
    // points into bytes, which outlives the call.
    auto parsed =
        parse_file_config(*bytes ? std::string_view(**bytes) : std::string_view(default_text));
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    raw = std::move(parsed->server_url);
  }

  // 4. The default URL, from the built-in text.
  auto default_config = parse_file_config(default_text);
  if (!default_config) return std::unexpected(std::move(default_config.error()));

  // 5. Trimmed; the file's value is checked for emptiness too.
  std::string trimmed(trim_white_space(raw));
  // The error names LAUNCHER_SERVER_URL whichever source the value came from.
  if (trimmed.empty()) return std::unexpected(AppConfigError::empty_value("LAUNCHER_SERVER_URL"));

  // 6. The former address, trailing slashes ignored, becomes the default.
  std::string_view without_slashes = trimmed;
  while (without_slashes.ends_with('/')) without_slashes.remove_suffix(1);
  // Without the first test, a value such as "///" would shrink to nothing, match an empty former
  // address and become the default. The comparison is exact, so a former address given with a
  // trailing slash would not match.
  if (!sources.former_server_url.empty() && without_slashes == sources.former_server_url) {
    trimmed = default_config->server_url;
  }

  // 7–9. Parsed, checked, reduced to scheme, host and port.
  auto url = Url::parse(trimmed);
  if (!url) {
    return std::unexpected(AppConfigError::invalid_url("LAUNCHER_SERVER_URL"));
  }
  // The address is checked as written first, because the next step drops its path, query and
  // fragment, and a problem there would then go unnoticed. The result itself is discarded.
  if (auto checked = launcher_core::new_backend_config(*url); !checked) {
    return std::unexpected(AppConfigError::backend(std::move(checked.error())));
  }
  auto backend =
      launcher_core::new_backend_config(url->with_path("/").without_query_and_fragment());
  if (!backend) return std::unexpected(AppConfigError::backend(std::move(backend.error())));

  // 10, 11. The folders; a relative data folder is taken against the working folder, so the
  // game never starts with paths relative to another folder.
  auto data = data_folder(sources);
  if (!data) return std::unexpected(std::move(data.error()));
  fs::path data_dir = *data;
  if (data_dir.is_relative()) data_dir = sources.current_directory / data_dir;
  // Works on the text alone, without touching the disk or following symbolic links: "../data"
  // taken against "/srv/app" becomes "/srv/data".
  data_dir = data_dir.lexically_normal();

  // Filled by position, so the order must match AppConfig's members; the four paths share a type,
  // and a swap would still compile.
  AppConfig config{std::move(*backend), data_dir, data_dir / "game", data_dir / "state",
                   data_dir / "logs"};
  return config;
}

// Stops at the first failure and leaves the folders already made. Existing folders are accepted,
// so it can run on every start.
std::expected<void, AppConfigError> create_app_dirs(const AppConfig& config) {
  for (const fs::path* dir : {&config.game_dir, &config.state_dir, &config.logs_dir}) {
    std::error_code ec;
    fs::create_directories(*dir, ec);
    // The boolean result of create_directories is also false for a folder that already exists, so
    // it isn't used. The directory test catches a path taken by something else, and the next line
    // supplies a code when ec has none.
    if (ec || !fs::is_directory(*dir)) {
      if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
      return std::unexpected(AppConfigError::prepare_directory(*dir, ec));
    }
  }
  return {};
}

}  // namespace desktop
