/*
 * Replaces the installed README.txt and executable from a copy of the launcher, once the launcher
 * itself has gone. Control runs from the arguments through the plan's checks, the hold on the
 * folder and the wait for the parent to the install, which makes a backup, renames the new files
 * into place, starts the new launcher and polls for its confirmation. Failures after the first
 * rename are rolled back from "previous". Marker files carry the state to the other processes; the
 * status file comes last, so a backup without it tells a later start that the install broke off.
 */
#include "core/update/helper.hpp"

#include <fmt/format.h>

#include "core/errors/text.hpp"
#include "core/files/paths.hpp"
#include "core/update/handover.hpp"
#include "platform/platform.hpp"
#include "platform/system.hpp"

namespace launcher_core::update {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Takes any mix of cases, such as ".Exe". The length test comes first and keeps the indexes in
// range: the extension ".ex" has three characters and fails there.
bool has_exe_extension(const fs::path& path) {
  const std::string extension = path_display(path.extension());
  return extension.size() == 4 && extension[0] == '.' &&
         (extension[1] == 'e' || extension[1] == 'E') &&
         (extension[2] == 'x' || extension[2] == 'X') &&
         (extension[3] == 'e' || extension[3] == 'E');
}

// Whether `target` names a launcher executable: ".exe" on Windows; an execute bit elsewhere (a
// target that cannot be examined is left to the regular-file check, which reports why).
bool is_launcher_executable(const fs::path& target, OperatingSystem os) {
  // The rule follows the `os` passed in and not the platform of the build.
  if (os == OperatingSystem::Windows) return has_exe_extension(target);
  auto executable = platform::has_execute_permission(target);
  return !executable || *executable;
}

// Keeps both causes and names the backup folder, because after a failed rollback the old files may
// have to be put back from there by hand.
IoError with_rollback_failure(const IoError& failure, const IoError& rollback,
                              const fs::path& helper_folder) {
  return self_update_error(fmt::format("{}; восстановление: {}; резервная копия: {}",
                                       failure.message(), rollback.message(),
                                       path_display(helper_folder / kPreviousFolderName)));
}

// Puts the README.txt back as it was before the update: deleted when there was none, else
// restored from "previous" through a copy, so the backup stays whole whatever the rename does.
std::expected<void, IoError> rollback_readme(const fs::path& helper_folder,
                                             const fs::path& installation, bool readme_existed,
                                             UpdateFiles& files) {
  const fs::path installed = installation / kReadmeName;
  if (!readme_existed) return files.remove_file(installed);
  const fs::path restore = helper_folder / kRestoreReadmeName;
  if (auto copied = files.copy_file(helper_folder / kPreviousFolderName / kReadmeName, restore);
      !copied) {
    return copied;
  }
  return files.replace_file(restore, installed);
}

// The executable goes first, so a rollback that stops halfway has at least the old program back,
// beside the new README. After a failure the README is not tried.
std::expected<void, IoError> rollback_all(const fs::path& helper_folder, const Plan& plan,
                                          const fs::path& installation, bool readme_existed,
                                          UpdateFiles& files) {
  const fs::path restore = helper_folder / kRestoreExecutableName;
  if (auto copied = files.copy_file(helper_folder / kPreviousFolderName / kExecutableName, restore);
      !copied) {
    return copied;
  }
  if (auto replaced = files.replace_file(restore, plan.target); !replaced) return replaced;
  return rollback_readme(helper_folder, installation, readme_existed, files);
}

// The failure E, or E with the rollback's failure and the backup's place.
IoError after_rollback(IoError failure, const std::expected<void, IoError>& rollback,
                       const fs::path& helper_folder) {
  if (rollback) return failure;
  return with_rollback_failure(failure, rollback.error(), helper_folder);
}

// A failed lookup reads as absent, so the health poll simply looks again.
bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Called after a step has taken effect, so the optional hook sees the files and processes as that
// step left them.
void reached(const HelperContext& context, HelperStep step) {
  if (context.after_step) context.after_step(step);
}

}  // namespace

// There is no default case, so compilers can warn about a new enumerator without a name; a value
// outside the enum gives an empty text.
std::string_view helper_step_name(HelperStep step) {
  switch (step) {
    case HelperStep::LauncherExited:
      return "launcher-exited";
    case HelperStep::BackupMade:
      return "backup-made";
    case HelperStep::ReadmeReplaced:
      return "readme-replaced";
    case HelperStep::ExecutableReplaced:
      return "executable-replaced";
    case HelperStep::NewLauncherStarted:
      return "new-launcher-started";
    case HelperStep::Confirmed:
      return "confirmed";
  }
  return "";
}

// Runs twice: before the helper reports that it is ready, and again after the launcher has exited.
// It just reads, so a refusal leaves the installed and the staged files as they were.
std::expected<void, IoError> verify_update_plan(const fs::path& helper_folder, const Plan& plan,
                                                std::uint32_t own_pid, OperatingSystem os) {
  const auto installation = parent_folder(helper_folder);
  if (!installation) return std::unexpected(self_update_error("Missing installation directory"));
  if (auto placed = check_staging_location(helper_folder, *installation); !placed) return placed;

  const auto target_folder = parent_folder(plan.target);
  // The target must lie directly in the staging folder's parent: with the staging folder in
  // /opt/app, /opt/app/launcher passes and /opt/app/bin/launcher does not. The test of
  // `target_folder` has to come before its use.
  const bool target_ok = plan.target.is_absolute() && target_folder &&
                         paths_equal(*target_folder, *installation) &&
                         is_launcher_executable(plan.target, os);
  // With its own id as the parent's, the helper would wait for itself until the limit ran out.
  if (!target_ok || plan.parent_pid == 0 || plan.parent_pid == own_pid) {
    return std::unexpected(self_update_error("Invalid update target or parent process"));
  }
  if (auto regular = check_regular_file(plan.target); !regular) return regular;
  const fs::path readme = *installation / kReadmeName;
  // A missing README is allowed. One that is there must be a regular file, because it will be
  // copied to the backup and renamed over.
  if (entry_exists(readme)) {
    if (auto regular = check_regular_file(readme); !regular) return regular;
  }

  const fs::path new_folder = helper_folder / kNewFolderName;
  const std::pair<std::string_view, const std::string*> staged[] = {
      {kExecutableName, &plan.executable_sha256}, {kReadmeName, &plan.readme_sha256}};
  for (const auto& [name, expected] : staged) {
    const fs::path file = new_folder / name;
    if (auto regular = check_regular_file(file); !regular) return regular;
    auto absolute = absolute_path(file);
    if (!absolute) return std::unexpected(absolute.error());
    // The files are hashed anew because time has passed since the download, and what is renamed
    // over the installed files must be what the plan names.
    auto digest = hash_file_for_update(*absolute);
    if (!digest) return std::unexpected(digest.error());
    if (!paths_equal(absolute->parent_path(), new_folder) || *digest != *expected) {
      return std::unexpected(self_update_error("Staged update has changed since verification"));
    }
  }
  return {};
}

// Any doubt, such as an unreadable file, gives false. Callers take true as proof that the old
// version is in place, and then restart it or write a status that lets the folder be deleted.
bool installed_files_match_original(const Plan& plan) {
  auto digest = hash_file_for_update(plan.target);
  if (!digest || *digest != plan.original_sha256) return false;
  const auto installation = parent_folder(plan.target);
  if (!installation) return false;
  const fs::path readme = *installation / kReadmeName;
  if (plan.original_readme_sha256) {
    auto readme_digest = hash_file_for_update(readme);
    return readme_digest && *readme_digest == *plan.original_readme_sha256;
  }
  auto kind = platform::entry_kind(readme);
  // When the plan has no README digest, the match is the file's absence; a lookup that fails for
  // another reason does not prove that.
  return !kind && platform::is_not_found_error(kind.error());
}

std::expected<void, IoError> wait_for_parent_exit(const fs::path& helper_folder,
                                                  std::uint32_t parent_pid,
                                                  std::chrono::milliseconds limit,
                                                  UpdateFiles& files, bool& ready_written) {
  // Opened before the marker is written, while the launcher is normally still waiting for it and
  // the id still names that process. After the marker it may exit at any moment, and its id could
  // pass to another process.
  auto parent = platform::ProcessWaitHandle::open(parent_pid);
  if (!parent) return std::unexpected(IoError(parent.error()));
  if (auto written = files.write_file(helper_folder / kHelperReadyName, kMarkerOk); !written) {
    return written;
  }
  // Stays set when the wait below fails: it tells the caller that the launcher may have given the
  // folder up, so the failure has to be recorded there.
  ready_written = true;
  auto ended = parent->wait_for_exit(limit);
  if (!ended) return std::unexpected(IoError(ended.error()));
  if (!*ended) {
    return std::unexpected(
        self_update_error("Launcher did not exit; installed files were left unchanged"));
  }
  return {};
}

// The way out depends on how far the install has come: a plain return up to the README's rename,
// rollback_readme until the executable is replaced, and rollback_all from then on. Moving a step
// across one of these borders means changing its error path too. Success is returned in one place,
// where the health marker is seen.
std::expected<void, IoError> install_staged_update(const fs::path& helper_folder, const Plan& plan,
                                                   const HelperContext& context) {
  UpdateFiles& files = *context.files;
  // The launcher has exited meanwhile; the files may have changed since the first check.
  if (auto verified = verify_update_plan(helper_folder, plan, context.own_pid, context.os);
      !verified) {
    return verified;
  }
  // verify_update_plan looks at the kind of the installed files but not at their contents. This
  // compares them with the digests of the hand-over, so that the backup is made from the version
  // the plan calls original.
  if (!installed_files_match_original(plan)) {
    return std::unexpected(self_update_error("Installed launcher changed during update"));
  }
  const auto installation = parent_folder(plan.target);
  if (!installation) return std::unexpected(self_update_error("Missing installation directory"));

  // Nothing installed changes up to the README's rename, so these need no rollback.
  const fs::path previous = helper_folder / kPreviousFolderName;
  // Made before anything installed changes: "previous" without "complete" is how a later start
  // recognises an install that broke off.
  if (auto created = files.create_directory(previous); !created) return created;
  if (auto copied = files.copy_file(plan.target, previous / kExecutableName); !copied) {
    return copied;
  }
  const fs::path installed_readme = *installation / kReadmeName;
  // Remembered now, because after the rename a README exists in either case and a rollback could
  // not tell whether to restore or delete it.
  const bool readme_existed = entry_exists(installed_readme);
  if (readme_existed) {
    if (auto copied = files.copy_file(installed_readme, previous / kReadmeName); !copied) {
      return copied;
    }
  }
  reached(context, HelperStep::BackupMade);
  const fs::path new_folder = helper_folder / kNewFolderName;
  // The README goes first, so until the second rename the installed program is still the old one
  // and can start and repair a broken-off install.
  if (auto moved = files.replace_file(new_folder / kReadmeName, installed_readme); !moved) {
    return moved;
  }
  reached(context, HelperStep::ReadmeReplaced);
  if (auto moved = files.replace_file(new_folder / kExecutableName, plan.target); !moved) {
    auto rollback = rollback_readme(helper_folder, *installation, readme_existed, files);
    return std::unexpected(after_rollback(moved.error(), rollback, helper_folder));
  }
  reached(context, HelperStep::ExecutableReplaced);

  auto folder_argument = path_argument(helper_folder);
  // A placeholder error, as there is no process yet. Its empty code is not reported: if the
  // argument cannot be formed, the failure is taken from `folder_argument`.
  std::expected<platform::DetachedProcess, std::error_code> started =
      std::unexpected(std::error_code());
  if (folder_argument) {
    started = platform::start_detached(platform::Command{
        plan.target, {std::string(kUpdateHealthSwitch), *folder_argument}, plan.working_directory});
  }
  // The new executable is in place but does not run, so both files go back without a process to
  // stop first.
  if (!folder_argument || !started) {
    IoError failure = folder_argument ? IoError(started.error()) : folder_argument.error();
    auto rollback = rollback_all(helper_folder, plan, *installation, readme_existed, files);
    return std::unexpected(after_rollback(std::move(failure), rollback, helper_folder));
  }
  platform::DetachedProcess& launcher = *started;
  reached(context, HelperStep::NewLauncherStarted);

  const fs::path healthy = helper_folder / kHealthyName;
  // Measured on the steady clock, so a change of the system time neither shortens nor stretches
  // the wait.
  const auto deadline = Clock::now() + context.settings.health_deadline;
  std::optional<IoError> failure;
  for (;;) {
    auto ended = launcher.try_wait();
    if (!ended) {
      failure = IoError(ended.error());
      break;
    }
    // Looked at after the exit check: a launcher that confirmed and then quit before this poll
    // is a healthy one.
    if (entry_exists(healthy)) return {};
    if (*ended) {
      failure = self_update_error("New launcher exited during startup");
      break;
    }
    const auto now = Clock::now();
    // Past this test the rest is above zero, and rounding up turns 0.3 ms into a wait of 1 ms
    // instead of an empty one.
    if (now >= deadline) {
      failure = self_update_error("New launcher did not confirm startup");
      break;
    }
    // Wakes early when the launcher ends.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    (void)launcher.wait_for(std::min(context.settings.health_poll, left));
  }

  (void)launcher.terminate();
  // The new launcher should be gone before its file is replaced, as Windows may refuse that for a
  // running program. The rollback is tried whatever this wait gives; if the wait itself fails, its
  // error takes the place of the first one.
  if (auto waited = launcher.wait_for(context.settings.health_deadline); !waited) {
    failure = IoError(waited.error());
  }
  auto rollback = rollback_all(helper_folder, plan, *installation, readme_existed, files);
  // Every break of the loop sets `failure`, which makes this dereference valid; a new way out must
  // do the same.
  return std::unexpected(after_rollback(std::move(*failure), rollback, helper_folder));
}

// An empty optional means that this is not a helper start, and a number is the exit code. An error
// is returned just for a wrong argument count; later failures are shown in a dialog and end in an
// exit code.
std::expected<std::optional<int>, IoError> run_update_helper(std::span<const std::string> arguments,
                                                             const HelperContext& context) {
  if (arguments.empty() || arguments[0] != kApplyUpdateSwitch) return std::optional<int>();
  if (arguments.size() != 2) {
    return std::unexpected(self_update_error("Invalid update helper arguments"));
  }
  UpdateFiles& files = *context.files;
  auto report = [&](const IoError& error) {
    context.show_dialog(kUpdateDialogTitle, "Не удалось обновить лаунчер: " + error.message());
    return std::optional<int>(1);
  };

  const auto helper_folder = parent_folder(context.own_executable);
  if (!helper_folder) return report(self_update_error("Missing helper directory"));
  auto plan_path = absolute_path(path_from_argument(arguments[1]));
  if (!plan_path) return report(plan_path.error());
  // The file name keeps an installed launcher that is given this switch from trying to replace
  // itself, and the plan must lie beside the running copy.
  if (context.own_executable.filename() != fs::path(kHelperName) ||
      !paths_equal(*plan_path, *helper_folder / kPlanName)) {
    return report(self_update_error("Update helper must run from its own staging directory"));
  }

  auto plan = validate_update_plan(*plan_path, context.settings.max_plan_bytes);
  if (!plan) return report(plan.error());
  if (auto verified = verify_update_plan(*helper_folder, *plan, context.own_pid, context.os);
      !verified) {
    return report(verified.error());
  }

  // Held before "helper-ready" is written, when the launcher still holds it: the folder is never
  // without a holder while the update runs, and a later start knows it is in use.
  auto hold = hold_staging_folder(*helper_folder);
  if (!hold) return report(hold.error());

  // From "helper-ready" on the folder belongs to this helper. While the installed files are the
  // pre-update ones, a failure marks it "failed" so a later start removes it; otherwise it stays
  // with its backup in "previous".
  auto failed_after_ready = [&](const IoError& error) {
    if (installed_files_match_original(*plan)) {
      (void)files.write_file(*helper_folder / kCompleteName, kCompleteFailed);
    }
    return report(error);
  };

  bool ready_written = false;
  if (auto waited = wait_for_parent_exit(*helper_folder, plan->parent_pid,
                                         context.settings.parent_exit_wait, files, ready_written);
      !waited) {
    // Before the marker the launcher still owns the folder and removes it when the helper exits,
    // so no status is written. Afterwards nobody else would record the failure.
    return ready_written ? failed_after_ready(waited.error()) : report(waited.error());
  }
  reached(context, HelperStep::LauncherExited);

  auto installed = install_staged_update(*helper_folder, *plan, context);
  if (installed) {
    reached(context, HelperStep::Confirmed);
    // The new launcher runs and confirmed its start; a status that cannot be written is shown
    // like any other failure (the new version stays installed).
    if (auto written = files.write_file(*helper_folder / kCompleteName, kCompleteInstalled);
        !written) {
      return report(written.error());
    }
    return std::optional<int>(0);
  }
  const IoError& failure = installed.error();
  // The old version is not fully back, so it is not started and no "complete" is written; the
  // backup stays for a later start.
  if (!installed_files_match_original(*plan)) return report(failure);

  auto rollback_argument = std::string(kUpdateRollbackSwitch);
  // Started before the dialog, whose text already says that the previous version runs.
  auto restarted = platform::start_detached(
      platform::Command{plan->target, {rollback_argument}, plan->working_directory});
  if (!restarted) return failed_after_ready(IoError(restarted.error()));
  {
    // Released without waiting: the previous launcher runs on by itself.
    platform::DetachedProcess released = std::move(*restarted);
  }
  context.show_dialog(kUpdateDialogTitle,
                      "Обновление не установлено. Запущена прежняя версия.\n" + failure.message());
  // `hold` lasts until this function returns, so the restarted launcher's clean-up passes the
  // folder by even though "complete" is there.
  if (auto written = files.write_file(*helper_folder / kCompleteName, kCompleteRolledBack);
      !written) {
    return report(written.error());
  }
  // Zero although nothing was installed: the old version runs again and the user has been told.
  return std::optional<int>(0);
}

std::expected<std::optional<int>, IoError> run_update_helper_if_requested(
    std::span<const std::string> arguments, ErrorDialog show_dialog) {
  // Tested here as well, so that an ordinary start neither looks up its own path nor wraps the
  // dialog.
  if (arguments.empty() || arguments[0] != kApplyUpdateSwitch) return std::optional<int>();
  HelperContext context;
  context.show_dialog = dialog_with_log_override(std::move(show_dialog));
  context.own_pid = static_cast<std::uint32_t>(platform::current_process_id());
  auto executable = own_executable_path();
  if (!executable) {
    // Without its own path run_update_helper cannot be called, so its answers are repeated here: a
    // wrong count is an error, anything else a dialog and exit code 1.
    if (arguments.size() != 2) {
      return std::unexpected(self_update_error("Invalid update helper arguments"));
    }
    context.show_dialog(kUpdateDialogTitle,
                        "Не удалось обновить лаунчер: " + executable.error().message());
    return std::optional<int>(1);
  }
  context.own_executable = std::move(*executable);
  return run_update_helper(arguments, context);
}

}  // namespace launcher_core::update
