#pragma once
// The update helper: a second run of the launcher's own code, started by the hand-over from the
// copy "updater-helper.exe" in the staging folder. It checks its plan, waits for the launcher to
// exit, replaces the installed executable and README.txt with the staged ones (after a backup in
// "previous"), starts the new launcher, waits for it to confirm a healthy start ("healthy"), and
// rolls everything back when anything goes wrong. It has no window and no log; its only output
// is a message box titled "Обновление лаунчера".

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/errors/foreign_errors.hpp"
#include "core/runtime/operating_system.hpp"
#include "core/update/staging.hpp"

namespace launcher_core::update {

inline constexpr std::chrono::milliseconds kParentExitWait = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds kHealthDeadline = std::chrono::seconds(75);
inline constexpr std::chrono::milliseconds kHealthPoll{100};

struct HelperSettings {
  std::chrono::milliseconds parent_exit_wait = kParentExitWait;
  std::chrono::milliseconds health_deadline = kHealthDeadline;
  std::chrono::milliseconds health_poll = kHealthPoll;
  std::uint64_t max_plan_bytes = kMaxPlanBytes;
};

// The steps of the helper after which tests can stop it (to kill it there).
enum class HelperStep {
  LauncherExited,      // the launcher has ended; nothing installed changed yet
  BackupMade,          // "previous" holds the installed files; nothing installed changed yet
  ReadmeReplaced,      // the new README.txt installed, the executable still the old one
  ExecutableReplaced,  // both new files installed, the new launcher not started yet
  NewLauncherStarted,  // the new launcher started, its health not seen yet
  Confirmed,           // "healthy" seen, "complete" not written yet
};

// The step's name: "launcher-exited", "backup-made", "readme-replaced", "executable-replaced",
// "new-launcher-started", "confirmed".
std::string_view helper_step_name(HelperStep step);

// What the helper knows of its own process and what it may use; the real values in the
// program, fakes and short limits in tests.
struct HelperContext {
  std::filesystem::path own_executable;  // absolute
  std::uint32_t own_pid = 0;
  ErrorDialog show_dialog;
  UpdateFiles* files = &real_update_files();
  HelperSettings settings;
  // Windows: `target` must end in ".exe" (any case); elsewhere it must be executable.
  OperatingSystem os = host_operating_system();
  // Called after each step (tests stop the helper there); the program sets none.
  std::function<void(HelperStep)> after_step;
};

// Checks the plan against the files: the helper folder's parent is the installation folder
// ("Missing installation directory"), the staging folder is placed and named correctly; `target`
// is absolute, lies directly in the installation folder and is a launcher executable, and
// `parent_pid` is neither 0 nor `own_pid` ("Invalid update target or parent process"); `target`
// and an installed README.txt are regular files; the staged files are regular files whose
// digests equal the plan's ("Staged update has changed since verification").
std::expected<void, IoError> verify_update_plan(const std::filesystem::path& helper_folder,
                                                const Plan& plan, std::uint32_t own_pid,
                                                OperatingSystem os = host_operating_system());

// Whether the installed files are exactly the pre-update ones the plan records: `target`'s
// digest equals `original_sha256`, and README.txt beside it matches `original_readme_sha256`,
// or is absent (not found, links not followed) when the plan recorded none.
bool installed_files_match_original(const Plan& plan);

// Opens a waitable handle on `parent_pid`, writes "helper-ready" ("ok") and waits up to the
// limit for the process to end (the caller holds the folder before: the launcher lets go of it
// once it sees "helper-ready"); "Launcher did not exit; installed files were left unchanged"
// when it has not. `ready_written` tells whether "helper-ready" was written.
std::expected<void, IoError> wait_for_parent_exit(const std::filesystem::path& helper_folder,
                                                  std::uint32_t parent_pid,
                                                  std::chrono::milliseconds limit,
                                                  UpdateFiles& files, bool& ready_written);

// Installs the staged files and starts the new launcher with `--launcher-update-health` and the
// helper folder; succeeds once it has written "healthy". On failure it has rolled back as far as
// it could: the error is the failure, or "{E}; восстановление: {R}; резервная копия: {backup}"
// when the rollback failed as well.
std::expected<void, IoError> install_staged_update(const std::filesystem::path& helper_folder,
                                                   const Plan& plan, const HelperContext& context);

// Helper mode, decided by the arguments after the program name: nothing when the first is not
// exactly `--launcher-apply-update` (a normal start); otherwise the process's exit code (0 after
// an installed or a rolled-back update, 1 after a failure the helper has shown itself, a status
// "complete" that could not be written included), or the error "Invalid update helper arguments"
// for `main` to show when the plan path is missing or not alone. Once its plan is checked the
// helper holds its folder (`hold_staging_folder`) until it ends.
std::expected<std::optional<int>, IoError> run_update_helper(std::span<const std::string> arguments,
                                                             const HelperContext& context);

// `run_update_helper` with this process's executable and id, the given message box (in a build
// with the test hooks a LAUNCHER_DIALOG_LOG file takes its place when set) and the real limits. A
// missing own executable path is reported like any failure of the helper.
std::expected<std::optional<int>, IoError> run_update_helper_if_requested(
    std::span<const std::string> arguments, ErrorDialog show_dialog);

}  // namespace launcher_core::update
