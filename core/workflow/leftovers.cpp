#include "core/workflow/leftovers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/errors/text.hpp"
#include "core/files/paths.hpp"
#include "core/install/mods.hpp"
#include "core/minecraft/natives.hpp"
#include "core/runtime/log.hpp"

namespace launcher_core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLeftoversLogTarget = "launcher_core::leftovers";
constexpr std::size_t kRandomLength = 6;

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `prefix` followed by exactly 6 ASCII letters and digits.
bool is_random_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kRandomLength || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     is_ascii_alnum);
}

// The process id of a backup of `of` ("." + of + "-backup-" + pid + "-" + counter).
std::optional<std::string> backup_process(std::string_view name, std::string_view of) {
  const std::string prefix = fmt::format(".{}-backup-", of);
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  if (!is_digits(rest.substr(0, dash)) || !is_digits(rest.substr(dash + 1))) return std::nullopt;
  return std::string(rest.substr(0, dash));
}

bool is_there(const fs::path& path) { return path_entry_exists(path); }

class Cleaner {
 public:
  Cleaner(FileOps& ops, LeftoverCleanup& report) : ops_(ops), report_(report) {}

  bool remove(const fs::path& path) {
    if (auto removed = ops_.remove_all(path); !removed) {
      log_warn(kLeftoversLogTarget, "failed to remove what an earlier run left",
               {{"error", removed.error()}, {"path", path}});
      ++report_.failures;
      return false;
    }
    log_info(kLeftoversLogTarget, "removed what an earlier run left", {{"path", path}});
    ++report_.removed;
    return true;
  }

  bool rename(const fs::path& from, const fs::path& to) {
    if (auto moved = ops_.rename(from, to); !moved) {
      log_warn(kLeftoversLogTarget, "failed to restore a backup an earlier run left",
               {{"error", moved.error()}, {"path", from}});
      ++report_.failures;
      return false;
    }
    log_info(kLeftoversLogTarget, "restored a backup an earlier run left",
             {{"path", from}, {"target", to}});
    return true;
  }

  // The previous mods back from `backup`: what is at `mods` goes first.
  bool restore_mods(const fs::path& mods, const fs::path& backup) {
    if (is_there(mods) && !remove(mods)) return false;
    if (!rename(backup, mods)) return false;
    report_.mods_restored = true;
    return true;
  }

 private:
  FileOps& ops_;
  LeftoverCleanup& report_;
};

// A mods commit cut short, by the backups of one process: finished as its rollback rules say.
void settle_mods_commit(const fs::path& game_dir, const std::optional<fs::path>& mods_backup,
                        const std::optional<fs::path>& state_backup, Cleaner& cleaner,
                        LeftoverCleanup& report) {
  const fs::path mods = game_dir / kModsDirectoryName;
  const fs::path state = game_dir / kLauncherStateFileName;
  const bool state_there = is_there(state);
  if (state_backup && state_there) {
    // The new "state.json" had replaced the moved one: the commit had ended.
    if (mods_backup) cleaner.remove(*mods_backup);
    cleaner.remove(*state_backup);
    return;
  }
  if (state_backup) {
    // "state.json" moved aside and not replaced: both come back, the new mods go.
    if (!cleaner.rename(*state_backup, state)) return;
    if (mods_backup) {
      cleaner.restore_mods(mods, *mods_backup);
    } else if (is_there(mods)) {
      cleaner.remove(mods);
    }
    return;
  }
  // Only the mods backup: the commit stopped before "state.json" was touched, unless there was
  // none before and the new one is in place; that cannot be told, so the previous mods come
  // back and a "state.json" goes, and the mods step installs the current build again.
  if (!cleaner.restore_mods(mods, *mods_backup)) {
    // The backup stays (it is named in the log); without "state.json" the mods are installed
    // again instead of being taken as current.
    if (state_there && cleaner.remove(state)) report.state_dropped = true;
    return;
  }
  if (state_there && cleaner.remove(state)) report.state_dropped = true;
}

}  // namespace

bool is_temporary_name(std::string_view name) { return is_random_name(name, kTempFilePrefix); }

LeftoverCleanup remove_install_leftovers(const fs::path& game_dir, FileOps& ops) {
  LeftoverCleanup report;
  Cleaner cleaner(ops, report);
  std::error_code error;
  if (!fs::is_directory(game_dir, error)) return report;

  // Directly in the game folder.
  std::map<std::string, fs::path> mods_backups;   // by process id
  std::map<std::string, fs::path> state_backups;  // by process id
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(game_dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = path_display(it->path().filename());
    if (is_temporary_name(name) || is_random_name(name, kModsStagingPrefix)) {
      doomed.push_back(it->path());
    } else if (auto pid = backup_process(name, kModsDirectoryName)) {
      mods_backups.emplace(*pid, it->path());
    } else if (auto pid = backup_process(name, kLauncherStateFileName)) {
      state_backups.emplace(*pid, it->path());
    }
  }
  if (error) {
    log_warn(kLeftoversLogTarget, "failed to look for what an earlier run left",
             {{"error", IoError(error)}, {"path", game_dir}});
    ++report.failures;
  }
  for (const auto& path : doomed) cleaner.remove(path);
  for (const auto& [pid, backup] : mods_backups) {
    std::optional<fs::path> state_backup;
    if (auto found = state_backups.find(pid); found != state_backups.end()) {
      state_backup = found->second;
      state_backups.erase(found);
    }
    settle_mods_commit(game_dir, backup, state_backup, cleaner, report);
  }
  for (const auto& [pid, backup] : state_backups) {
    settle_mods_commit(game_dir, std::nullopt, backup, cleaner, report);
  }

  // Below the folders the installation writes.
  for (const std::string_view folder : {"versions", "libraries", "assets", "installers"}) {
    const fs::path root = game_dir / folder;
    std::error_code walk_error;
    if (!fs::is_directory(fs::symlink_status(root, walk_error))) continue;
    std::vector<fs::path> found;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, walk_error);
    for (const fs::recursive_directory_iterator end; !walk_error && it != end;
         it.increment(walk_error)) {
      const std::string name = path_display(it->path().filename());
      if (is_temporary_name(name) || is_random_name(name, kNativesStagingPrefix) ||
          backup_process(name, "natives")) {
        found.push_back(it->path());
        it.disable_recursion_pending();  // what is inside goes with it
      }
    }
    if (walk_error) {
      log_warn(kLeftoversLogTarget, "failed to look for what an earlier run left",
               {{"error", IoError(walk_error)}, {"path", root}});
      ++report.failures;
    }
    for (const auto& path : found) cleaner.remove(path);
  }
  return report;
}

}  // namespace launcher_core
