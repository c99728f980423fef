/*
 * Loads the settings file into a SettingsStore and writes changes back. Loading reads a bounded
 * number of bytes, parses them and falls back to defaults at the first failure. Both setters build
 * a complete new Settings from the stored one, pass it to save_settings and replace `current` only
 * on success, so memory does not run ahead of the file. Failures travel as a SettingsError that
 * carries the failed step, the path and, where there is one, the underlying error.
 */
#include "desktop/shell/settings.hpp"

#include <fmt/format.h>

#include "core/errors/text.hpp"
#include "core/install/verification.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/runtime/log.hpp"

namespace desktop {

namespace fs = std::filesystem;
using launcher_core::IoError;
using launcher_core::json::JsonError;

// The unnamed pointer only selects the overload for Settings. The order of the fields counts: the
// array form is read as username first, then memory_mib.
constexpr auto json_record(const Settings*) {
  namespace j = launcher_core::json;
  return j::record<Settings>("Settings", j::Openness::Open,
                             j::defaulted("username", &Settings::username),
                             j::optional_defaulted("memory_mib", &Settings::memory_mib));
}

SettingsError::SettingsError(Kind kind, fs::path path) : kind_(kind), path_(std::move(path)) {}
SettingsError::SettingsError(Kind kind, fs::path path, IoError source)
    : kind_(kind), path_(std::move(path)), io_(std::move(source)) {}
SettingsError::SettingsError(Kind kind, fs::path path, JsonError source)
    : kind_(kind), path_(std::move(path)), json_(std::move(source)) {}

std::string SettingsError::message() const {
  switch (kind_) {
    case Kind::Read:
      return "failed to read launcher settings";
    case Kind::InvalidJson:
      return "launcher settings contain invalid JSON";
    case Kind::MissingParent:
      return "launcher settings path has no parent directory";
    case Kind::MakeDirectory:
      return "failed to create launcher settings directory";
    case Kind::OpenAtomicFile:
      return "failed to open atomic launcher settings file";
    case Kind::Serialize:
      return "failed to serialize launcher settings";
    case Kind::Write:
      return "failed to write launcher settings";
    case Kind::Commit:
      return "failed to commit launcher settings";
  }
  return {};
}

// Each constructor fills at most one of the two sources, so the order of these tests does not
// matter. A missing parent has neither and gives null.
const launcher_core::Error* SettingsError::cause() const {
  if (io_) return &*io_;
  if (json_) return &*json_;
  return nullptr;
}

std::string SettingsError::debug() const {
  // Indexed by the value of Kind, so both lists must keep the same order: MakeDirectory is 3 and
  // prints as "CreateDirectory".
  static constexpr std::string_view kNames[] = {
      "Read",           "InvalidJson", "MissingParent", "CreateDirectory",
      "OpenAtomicFile", "Serialize",   "Write",         "Commit"};
  std::string text = fmt::format("SettingsError::{} {{ path: {}", kNames[static_cast<int>(kind_)],
                                 launcher_core::quote_path(path_));
  if (const auto* source = cause()) text += fmt::format(", source: {}", source->debug());
  return text + " }";
}

std::expected<Settings, JsonError> parse_settings(std::string_view bytes) {
  return launcher_core::json::parse<Settings>(bytes);
}

// Username Ann with 4096 MiB gives four lines: {, "username": "Ann", "memory_mib": 4096 and }.
// Without a memory choice the comma goes too, since it is written as part of the memory line.
std::string settings_file_text(const Settings& settings) {
  std::string text = "{\n  \"username\": ";
  launcher_core::json::append_escaped_string(text, settings.username);
  if (settings.memory_mib) text += fmt::format(",\n  \"memory_mib\": {}", *settings.memory_mib);
  text += "\n}\n";
  return text;
}

namespace {

// The file's bytes; nullopt when nothing is there. Only a regular file is read (a FIFO, a device
// or a folder is refused without waiting on it), and never more than the limit.
std::expected<std::optional<std::string>, IoError> read_settings_file(const fs::path& path) {
  auto file = launcher_core::InputFile::open(path);
  if (!file) {
    // A missing file is the normal first start, so it is kept apart from real errors and causes no
    // warning.
    if (launcher_core::is_not_found_error(file.error())) return std::nullopt;
    return std::unexpected(std::move(file.error()));
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    auto got = file->read(buffer);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return bytes;
    // Checked before appending, so `bytes` never grows past the limit. A file of exactly 65536
    // bytes passes; one more byte makes the sum 65537 and the whole file is refused.
    if (bytes.size() + *got > kSettingsFileLimit) {
      return std::unexpected(IoError(std::errc::file_too_large,
                                     fmt::format("larger than {} bytes", kSettingsFileLimit)));
    }
    bytes.append(buffer, *got);
  }
}

}  // namespace

SettingsStore load_settings(fs::path path) {
  SettingsStore store{std::move(path), Settings{}};
  // The reason goes with the warning, so the log tells why the defaults were taken.
  auto warn = [&](const SettingsError& error) {
    const launcher_core::Error* cause = error.cause();
    launcher_core::log_warn(kSettingsLogTarget, "ignoring invalid launcher settings",
                            {{"error", error.message()},
                             {"path", store.path},
                             {"cause", cause != nullptr ? cause->message() : std::string()}});
  };

  auto read = read_settings_file(store.path);
  if (!read) {
    warn(SettingsError(SettingsError::Kind::Read, store.path, std::move(read.error())));
    return store;
  }
  // Only a missing file ends here. A file of zero bytes is an empty string, not nullopt, and goes
  // on to the parser.
  if (!*read) return store;
  const std::string& bytes = **read;
  auto parsed = parse_settings(bytes);
  if (!parsed) {
    warn(SettingsError(SettingsError::Kind::InvalidJson, store.path, std::move(parsed.error())));
    return store;
  }
  store.current = std::move(*parsed);
  // Empty means that no name was saved yet, which is no reason for a warning.
  if (!store.current.username.empty()) {
    // The result is only logged: `current` keeps the name, and the memory choice read with it
    // stays in use.
    if (auto valid = launcher_core::validate_offline_name(store.current.username); !valid) {
      launcher_core::log_warn(kSettingsLogTarget, "ignoring invalid saved username",
                              {{"error", valid.error().message()}});
    }
  }
  return store;
}

std::expected<void, SettingsError> save_settings(const SettingsStore& store,
                                                 const Settings& settings) {
  using Kind = SettingsError::Kind;
  const fs::path folder = store.path.parent_path();
  // A bare file name such as "settings.json" has an empty parent path and is refused before
  // anything is created.
  if (folder.empty()) return std::unexpected(SettingsError(Kind::MissingParent, store.path));
  std::error_code ec;
  // A folder that already exists is not an error for this call.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(SettingsError(Kind::MakeDirectory, folder, IoError(ec)));

  // Created in the destination's own folder, so putting it in place needs no move between file
  // systems.
  auto temp = launcher_core::TempFile::create_in(folder, *store.ops);
  if (!temp) return std::unexpected(SettingsError(Kind::OpenAtomicFile, store.path, temp.error()));
  std::string text = settings_file_text(settings);
  // Everything but the final line feed, then the line feed and the flush, as separate steps so
  // each failure is reported as what it is.
  if (auto written = temp->write_all(std::string_view(text).substr(0, text.size() - 1)); !written) {
    return std::unexpected(SettingsError(Kind::Serialize, store.path, written.error()));
  }
  if (auto written = temp->write_all("\n"); !written) {
    return std::unexpected(SettingsError(Kind::Write, store.path, written.error()));
  }
  if (auto flushed = temp->flush(); !flushed) {
    return std::unexpected(SettingsError(Kind::Write, store.path, flushed.error()));
  }
  // The temporary file is removed when `temp` goes out of scope after a failure.
  if (auto flushed = temp->flush(); !flushed) {
    return std::unexpected(SettingsError(Kind::Commit, store.path, flushed.error()));
  }
  // The first step that touches the settings file itself; a return before it leaves the old
  // contents in place.
  if (auto persisted = temp->persist(store.path); !persisted) {
    return std::unexpected(SettingsError(Kind::Commit, store.path, persisted.error()));
  }
  return {};
}

std::expected<launcher_core::OfflineIdentity, launcher_core::OfflineNameError>
persist_offline_username(SettingsStore& store, std::string nickname) {
  // Validation comes first: a refused nickname returns here, with neither the file nor `current`
  // changed.
  auto identity = launcher_core::offline_identity(nickname);
  if (!identity) return std::unexpected(std::move(identity.error()));
  if (store.current.username == nickname) return identity;
  // The file is rewritten whole, so the memory choice must be carried over or it would be lost.
  Settings next{std::move(nickname), store.current.memory_mib};
  if (auto saved = save_settings(store, next); saved) {
    store.current = std::move(next);
  } else {
    // `current` still holds the old name here, so the next call with this nickname differs again
    // and retries the save.
    launcher_core::log_warn(kSettingsLogTarget, "failed to persist offline username",
                            {{"error", saved.error().message()}, {"path", store.path}});
  }
  return identity;
}

std::expected<void, SettingsError> save_memory_setting(SettingsStore& store,
                                                       std::uint32_t memory_mib) {
  Settings next{store.current.username, memory_mib};
  // Unlike the nickname, a failed save is returned to the caller, and `current` keeps the earlier
  // memory value.
  if (auto saved = save_settings(store, next); !saved) return saved;
  store.current = std::move(next);
  return {};
}

std::optional<std::uint32_t> saved_memory_mib(const SettingsStore& store) {
  return store.current.memory_mib;
}

}  // namespace desktop
