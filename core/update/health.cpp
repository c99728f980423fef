/*
 * Covers what a launcher does for updates when it starts, with the staging folder as the channel
 * to the helper. A launcher started by the helper checks that its arguments, the plan and its own
 * path belong together, then schedules the marker the helper polls for. Two further passes walk
 * the staging folders beside the executable: one ends installs that broke off, telling the
 * versions apart by the plan's digests, and the other deletes folders that are done. The first
 * leaves the status file the second looks for, so in this order a folder ended now can go in the
 * same start.
 */
#include "core/update/health.hpp"

#include <algorithm>

#include "core/files/paths.hpp"
#include "core/runtime/log.hpp"
#include "core/update/handover.hpp"
#include "core/update/helper.hpp"
#include "platform/platform.hpp"
#include "platform/system.hpp"

namespace launcher_core::update {

namespace fs = std::filesystem;

namespace {

// A given path is made absolute because parent_folder yields an empty folder for a bare file name.
std::expected<fs::path, IoError> executable_or_own(const std::optional<fs::path>& given) {
  if (!given) return own_executable_path();
  return absolute_path(*given);
}

}  // namespace

// `schedule` is called last and at most once, so no acknowledgement is scheduled for a folder that
// failed a check. When the marker is written is up to that callback.
std::expected<void, IoError> handle_update_health(std::span<const std::string> arguments,
                                                  const ScheduleAcknowledgement& schedule,
                                                  std::optional<fs::path> own_executable) {
  if (arguments.empty() || arguments[0] != kUpdateHealthSwitch) return {};
  if (arguments.size() != 2) {
    return std::unexpected(self_update_error("Invalid update health arguments"));
  }
  auto staging = absolute_path(path_from_argument(arguments[1]));
  if (!staging) return std::unexpected(staging.error());
  auto executable = executable_or_own(own_executable);
  if (!executable) return std::unexpected(executable.error());
  const auto installation = parent_folder(*executable);
  if (!installation) return std::unexpected(self_update_error("Missing EXE parent"));
  // The place is checked before the plan is read, so the plan of a folder outside this
  // installation is not even looked at.
  if (auto placed = check_staging_location(*staging, *installation); !placed) return placed;
  auto plan = validate_update_plan(*staging / kPlanName);
  if (!plan) return std::unexpected(plan.error());
  // A plan can be valid and still be for another executable in the same folder. Confirming it
  // would tell that helper its new launcher runs when a different program answered.
  if (!paths_equal(plan->target, *executable)) {
    return std::unexpected(self_update_error("Health signal belongs to another launcher"));
  }
  schedule(*staging);
  return {};
}

// The helper and the start-up repair test whether this file exists and do not read it, so its text
// plays no part in their decisions.
void acknowledge_update_health(const fs::path& staging_folder, UpdateFiles& files) {
  if (auto written = files.write_file(staging_folder / kHealthyName, kMarkerOk); !written) {
    log_error(kUpdateLogTarget, "failed to acknowledge launcher update startup",
              {{"error", written.error()}});
  }
}

// Unlike the health switch, this one is found at any position and with any number of other
// arguments.
bool is_update_rollback_start(std::span<const std::string> arguments) {
  return std::find(arguments.begin(), arguments.end(), kUpdateRollbackSwitch) != arguments.end();
}

std::optional<fs::path> update_health_folder(std::span<const std::string> arguments) {
  // The same start is meant as in handle_update_health, but a wrong count gives nothing here where
  // that function reports an error. Neither the folder's place nor its plan is checked.
  if (arguments.size() != 2 || arguments[0] != kUpdateHealthSwitch) return std::nullopt;
  auto staging = absolute_path(path_from_argument(arguments[1]));
  if (!staging) return std::nullopt;
  return std::move(*staging);
}

namespace {

// A lookup error counts as absence and does not throw.
bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Calls `visit` with each staging folder of the installation that no process holds and that is
// not `in_use`, while holding it alone; `visit` says whether the folder may go, and it goes once
// the hold is released (Windows removes no folder with an open file). Before the removal its
// helper is deleted, when there is one; a helper that cannot be deleted still runs (Windows) and
// keeps its folder.
template <typename Visit>
void for_each_unheld_staging_folder(const fs::path& installation,
                                    const std::optional<fs::path>& in_use, UpdateFiles& files,
                                    Visit visit) {
  std::error_code error;
  fs::directory_iterator entries(installation, error);
  // A folder that cannot be opened gives no entries, and an error on the way ends the walk; what
  // was not reached is left for a later start.
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::path folder = entries->path();
    auto kind = platform::entry_kind(folder);
    if (!kind || *kind != platform::EntryKind::Directory) continue;
    if (!check_staging_location(folder, installation)) continue;
    if (in_use && paths_equal(folder, *in_use)) continue;
    bool remove = false;
    {
      // There are two layers: the attempt can fail, or it can succeed without getting the hold
      // because another process has it. Either way the folder is skipped.
      auto alone = take_unheld_staging_folder(folder);
      if (!alone || !*alone) continue;
      remove = visit(folder);
    }
    if (!remove) continue;
    const fs::path helper = folder / kHelperName;
    // Deleting the helper is also the test for whether it still runs: when it fails, nothing else
    // in the folder has been touched yet.
    if (platform::entry_kind(helper) && !files.remove_file(helper)) continue;
    (void)files.remove_folder(folder);
  }
}

// How an installed file stands against the plan's two versions (both when they are the same).
struct Version {
  // Also set when the file is missing and the old version had none, so it stands for "as before
  // the update" even without a file.
  bool old_one = false;
  bool new_one = false;
  bool absent = false;  // nothing there
  // Of one of the versions, or missing: a state the helper or this start can leave behind.
  bool known() const { return old_one || new_one || absent; }
};

// A file that exists but cannot be hashed sets no flag, so known() is false and the caller leaves
// it alone. A missing executable is absent but not old, because its old digest is given, and so it
// gets restored.
Version installed_version(const fs::path& file, const std::optional<std::string>& old_digest,
                          const std::string& new_digest) {
  auto digest = hash_file_for_update(file);
  if (!digest) {
    auto kind = platform::entry_kind(file);
    const bool absent = !kind && platform::is_not_found_error(kind.error());
    // No README.txt where the old version had none is the old one.
    return Version{absent && !old_digest, false, absent};
  }
  // Without an old digest a file that is there can be the new one or an unknown one, but not the
  // old one.
  return Version{old_digest && *digest == *old_digest, *digest == new_digest, false};
}

// Puts the backup `backup` (which must have `digest`) over `installed` through the copy
// `restore`. When the system refuses to replace `installed` because it is the running program
// (Windows), that file is first moved to `aside`.
std::expected<void, IoError> restore_file(const fs::path& backup, const std::string& digest,
                                          const fs::path& restore, const fs::path& installed,
                                          const std::optional<fs::path>& aside,
                                          UpdateFiles& files) {
  // The backup is hashed before anything is written: one that was cut short or changed must not go
  // over the installed file.
  auto backup_digest = hash_file_for_update(backup);
  if (!backup_digest) return std::unexpected(backup_digest.error());
  if (*backup_digest != digest) {
    return std::unexpected(self_update_error("The backup in previous does not match the plan"));
  }
  // The rename uses up the copy and not the backup, so a later start can try again from "previous"
  // if a step fails.
  if (auto copied = files.copy_file(backup, restore); !copied) return copied;
  auto replaced = files.replace_file(restore, installed);
  if (replaced || !aside) return replaced;
  // When the move aside fails as well, the first error is returned, since it tells why the file
  // could not be replaced.
  if (auto moved = files.replace_file(installed, *aside); !moved) return replaced;
  // Between the two renames nothing stands at `installed`. If the second one fails, the moved file
  // is put back so that the path names a program again, and the error of the second rename is what
  // the caller gets.
  if (auto moved_in = files.replace_file(restore, installed); !moved_in) {
    (void)files.replace_file(*aside, installed);
    return moved_in;
  }
  return {};
}

// By the time an outcome is returned "complete" has been written, except for Untouched when the
// target has no parent folder.
enum class Ending { Untouched, Kept, Undone, Foreign };

// Ends one interrupted install (see `finish_interrupted_updates`); `own_restored` is set when
// the old executable was put back over `own_executable`.
std::expected<Ending, IoError> end_interrupted_install(const fs::path& folder, const Plan& plan,
                                                       const fs::path& own_executable,
                                                       UpdateFiles& files, bool& own_restored) {
  const auto installation = parent_folder(plan.target);
  if (!installation) return Ending::Untouched;
  const fs::path readme = *installation / kReadmeName;
  const Version executable =
      installed_version(plan.target, plan.original_sha256, plan.executable_sha256);
  const Version text = installed_version(readme, plan.original_readme_sha256, plan.readme_sha256);
  const bool healthy = entry_exists(folder / kHealthyName);

  // Tested before anything is changed: restoring one file while the other is of neither version
  // would make a mix, or overwrite something the update did not put there.
  if (!executable.known() || !text.known()) {
    if (auto written = files.write_file(folder / kCompleteName, kCompleteFailed); !written) {
      return std::unexpected(written.error());
    }
    return Ending::Foreign;
  }
  // Comes before the test for a kept update. If both versions have the same digests, both flags
  // are set, and the folder ends here with nothing to copy.
  if (executable.old_one && text.old_one) {
    if (auto written = files.write_file(folder / kCompleteName, kCompleteRolledBack); !written) {
      return std::unexpected(written.error());
    }
    return Ending::Untouched;
  }
  if (executable.new_one && text.new_one && healthy) {
    if (auto written = files.write_file(folder / kCompleteName, kCompleteInstalled); !written) {
      return std::unexpected(written.error());
    }
    return Ending::Kept;
  }

  // Back to the old version: the executable first, as the helper's rollback does.
  const fs::path previous = folder / kPreviousFolderName;
  // An install that stopped between its two renames has the new README and the old executable, so
  // this step is skipped and just the README goes back. A rollback that stopped after the
  // executable is resumed the same way.
  if (!executable.old_one) {
    // The plan's target may be another launcher in the same folder; then nothing is moved aside
    // and no restart is asked for.
    const bool own = paths_equal(plan.target, own_executable);
    const std::optional<fs::path> aside =
        own ? std::optional<fs::path>(folder / kReplacedExecutableName) : std::nullopt;
    if (auto restored = restore_file(previous / kExecutableName, plan.original_sha256,
                                     folder / kRestoreExecutableName, plan.target, aside, files);
        !restored) {
      return std::unexpected(restored.error());
    }
    // Kept once set, so a later folder with another target does not cancel the restart. It is set
    // before the README's turn, because the old executable is already in place even if that step
    // fails.
    own_restored = own_restored || own;
  }
  if (!text.old_one) {
    if (!plan.original_readme_sha256) {
      if (auto removed = files.remove_file(readme); !removed) {
        return std::unexpected(removed.error());
      }
    } else if (auto restored =
                   restore_file(previous / kReadmeName, *plan.original_readme_sha256,
                                folder / kRestoreReadmeName, readme, std::nullopt, files);
               !restored) {
      return std::unexpected(restored.error());
    }
  }
  // Both files are hashed again from disk before "rolled-back" is written. After a mismatch
  // "complete" stays away, and a later start tries again.
  if (!installed_files_match_original(plan)) {
    return std::unexpected(self_update_error("Installed launcher changed during update"));
  }
  if (auto written = files.write_file(folder / kCompleteName, kCompleteRolledBack); !written) {
    return std::unexpected(written.error());
  }
  return Ending::Undone;
}

}  // namespace

// The visitor answers false on every path: this pass ends installs and leaves the deleting to
// remove_finished_staging_folders. `own_restored` gathers over all folders and decides whether a
// path is returned.
std::optional<fs::path> finish_interrupted_updates(const std::optional<fs::path>& in_use,
                                                   std::optional<fs::path> own_executable,
                                                   UpdateFiles& files) {
  auto executable = executable_or_own(own_executable);
  if (!executable) return std::nullopt;
  const auto installation = parent_folder(*executable);
  if (!installation) return std::nullopt;
  bool own_restored = false;
  for_each_unheld_staging_folder(*installation, in_use, files, [&](const fs::path& folder) {
    auto plan = validate_update_plan(folder / kPlanName);
    if (!plan) return false;
    const auto target_folder = parent_folder(plan->target);
    if (!target_folder || !paths_equal(*target_folder, *installation)) return false;
    // "complete" means that the install was already ended. No "previous" means that the helper had
    // not reached its backup, which comes before its first rename, so nothing installed needs
    // repair.
    if (entry_exists(folder / kCompleteName) || !entry_exists(folder / kPreviousFolderName)) {
      return false;
    }
    auto ended = end_interrupted_install(folder, *plan, *executable, files, own_restored);
    // An error ends this folder's turn, and the walk goes on with the next one.
    if (!ended) {
      log_error(kUpdateLogTarget, "an interrupted launcher update could not be ended",
                {{"folder", folder}, {"error", ended.error()}});
      return false;
    }
    switch (*ended) {
      case Ending::Untouched:
        log_info(kUpdateLogTarget, "an interrupted launcher update had left the installed files",
                 {{"folder", folder}});
        break;
      case Ending::Kept:
        log_info(kUpdateLogTarget,
                 "an interrupted launcher update is kept: the new version confirmed its start",
                 {{"folder", folder}});
        break;
      case Ending::Undone:
        log_warn(kUpdateLogTarget,
                 "an interrupted launcher update was undone: the previous version is back",
                 {{"folder", folder}});
        break;
      case Ending::Foreign:
        log_warn(kUpdateLogTarget,
                 "an interrupted launcher update was left alone: the installed files are of "
                 "neither version",
                 {{"folder", folder}});
        break;
    }
    return false;
  });
  if (!own_restored) return std::nullopt;
  return std::move(*executable);
}

std::expected<void, IoError> start_restored_launcher(const fs::path& launcher) {
  auto started = platform::start_detached(
      platform::Command{launcher, {std::string(kUpdateRollbackSwitch)}, {}});
  if (!started) return std::unexpected(IoError(started.error()));
  return {};
}

void remove_finished_staging_folders(const std::optional<fs::path>& in_use,
                                     std::optional<fs::path> own_executable, UpdateFiles& files) {
  auto executable = executable_or_own(own_executable);
  if (!executable) return;
  const auto installation = parent_folder(*executable);
  if (!installation) return;
  for_each_unheld_staging_folder(*installation, in_use, files, [&](const fs::path& folder) {
    // Without a valid plan no helper ever changed anything from this folder.
    auto plan = validate_update_plan(folder / kPlanName);
    if (!plan) return true;
    const auto target_folder = parent_folder(plan->target);
    if (!target_folder || !paths_equal(*target_folder, *installation)) return false;
    // With a plan alone the folder goes; with "previous" as well it stays, since the backup may
    // still be needed; once "complete" is there too, it goes.
    return entry_exists(folder / kCompleteName) || !entry_exists(folder / kPreviousFolderName);
  });
}

}  // namespace launcher_core::update
