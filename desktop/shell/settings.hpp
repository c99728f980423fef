#pragma once
// The player's choices that survive a restart: the nickname last used to play and the memory
// chosen for the game, in "settings.json" in the state folder. Reading never fails (defaults,
// with a warning for an unusable file); every write replaces the file atomically, and the
// in-memory record changes only after the file was written. Used on the UI thread only.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/auth/offline.hpp"
#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"
#include "core/files/temp_file.hpp"
#include "core/json/error.hpp"

namespace desktop {

inline constexpr std::string_view kSettingsLogTarget = "QuorvaleLauncher::settings";
// The file holds a few dozen bytes; a larger one is not read (the defaults are taken).
inline constexpr std::size_t kSettingsFileLimit = 65536;

struct Settings {
  std::string username;
  std::optional<std::uint32_t> memory_mib;
  bool operator==(const Settings&) const = default;
};

class SettingsError final : public launcher_core::Error {
 public:
  enum class Kind {
    Read,
    InvalidJson,
    MissingParent,
    MakeDirectory,  // debug form "CreateDirectory" (a macro of windows.h)
    OpenAtomicFile,
    Serialize,
    Write,
    Commit,
  };
  SettingsError(Kind kind, std::filesystem::path path);
  SettingsError(Kind kind, std::filesystem::path path, launcher_core::IoError source);
  SettingsError(Kind kind, std::filesystem::path path, launcher_core::json::JsonError source);

  Kind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }

  std::string message() const override;
  const launcher_core::Error* cause() const override;
  std::string debug() const override;

 private:
  Kind kind_;
  std::filesystem::path path_;
  std::optional<launcher_core::IoError> io_;
  std::optional<launcher_core::json::JsonError> json_;
};

// The reader of "settings.json": an object with `username` (string, default empty) and
// `memory_mib` (integer 0..4294967295 or null, default unset), other keys skipped; or an array of
// those two values in that order.
std::expected<Settings, launcher_core::json::JsonError> parse_settings(std::string_view bytes);

// The file's exact layout: brace line, the username line, the memory line only when set, brace
// line, final line feed.
std::string settings_file_text(const Settings& settings);

struct SettingsStore {
  std::filesystem::path path;
  Settings current;
  // The file calls behind writes; tests make them fail.
  launcher_core::FileOps* ops = &launcher_core::real_file_ops();
};

// Reads the file; a missing file gives the defaults silently, an unreadable or invalid one the
// defaults and the warning "ignoring invalid launcher settings" with its cause. Only a regular
// file of at most kSettingsFileLimit bytes is read: a FIFO, a device or a larger file is
// refused without waiting on it or reading it whole. A saved username that is not a
// valid offline name is kept, with the warning "ignoring invalid saved username".
SettingsStore load_settings(std::filesystem::path path);

// Writes `settings` to the store's file atomically; does not change `store.current`. On failure
// the previous file is untouched and no temporary file remains.
std::expected<void, SettingsError> save_settings(const SettingsStore& store,
                                                 const Settings& settings);

// The player's identity for `nickname`, which is saved as `username` when it differs from the
// stored one (a failed save is logged and does not stop the launch).
std::expected<launcher_core::OfflineIdentity, launcher_core::OfflineNameError>
persist_offline_username(SettingsStore& store, std::string nickname);

// Saves the memory choice (the file is written even when the value is unchanged).
std::expected<void, SettingsError> save_memory_setting(SettingsStore& store,
                                                       std::uint32_t memory_mib);

std::optional<std::uint32_t> saved_memory_mib(const SettingsStore& store);

}  // namespace desktop
