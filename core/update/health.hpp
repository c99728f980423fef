#pragma once
// What a normally started launcher does for the self-update: the health handshake of a freshly
// installed launcher (`--launcher-update-health` and its staging folder: the file "healthy" is
// written once the event loop runs), and the start-up clean-up of finished staging folders.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/errors/foreign_errors.hpp"
#include "core/update/staging.hpp"

namespace launcher_core::update {

inline constexpr std::string_view kUpdateLogTarget = "QuorvaleLauncher::self_update";

// Runs the acknowledgement later: the shell passes a zero-delay single-shot timer of the UI event
// loop, so a launcher that never reaches its event loop never confirms its health.
using ScheduleAcknowledgement = std::function<void(std::filesystem::path staging_folder)>;

// Nothing to do unless the first argument after the program name is exactly
// `--launcher-update-health`. Then: exactly two arguments ("Invalid update health arguments");
// the own executable's folder ("Missing EXE parent") holds the staging folder, which is placed
// and named correctly; its plan is valid and its `target` is this executable ("Health signal
// belongs to another launcher"). Then `schedule` gets the staging folder. An error fails the
// start. `own_executable` is this process's executable when not given.
std::expected<void, IoError> handle_update_health(
    std::span<const std::string> arguments, const ScheduleAcknowledgement& schedule,
    std::optional<std::filesystem::path> own_executable = std::nullopt);

// Writes "healthy" ("ok") into the staging folder; a failure is logged as "failed to acknowledge
// launcher update startup" and nothing else happens (the helper then rolls back at its deadline).
void acknowledge_update_health(const std::filesystem::path& staging_folder,
                               UpdateFiles& files = real_update_files());

// Whether the arguments after the program name mark the restart after a rolled-back update; such
// a run makes no update check.
bool is_update_rollback_start(std::span<const std::string> arguments);

// The staging folder of a health start (`--launcher-update-health` and a folder as the two
// arguments), made absolute: the folder of the update being installed, which the start-up
// leaves alone. Nothing for any other start.
std::optional<std::filesystem::path> update_health_folder(std::span<const std::string> arguments);

// Ends the installs that a helper began but did not end (it was killed, or the machine stopped),
// so that the installed executable and README.txt are of one version again. It looks at every
// staging folder of the own executable's folder that no process holds and that is not `in_use`,
// whose plan is valid and names a target in that folder, that has "previous" and no "complete":
//   - both installed files are the new ones and the new launcher confirmed its start ("healthy"):
//     the update is kept ("complete" = "installed");
//   - both are the new or the old ones in any other mix: the old ones come back from "previous"
//     (checked against the plan's digests; the executable through a copy "restore.exe", as the
//     helper's rollback does, and README.txt likewise, or deleted when there was none), so a
//     version that never confirmed its start is not kept ("complete" = "rolled-back");
//   - a file that is neither version is left alone ("complete" = "failed").
// A folder it cannot end (a backup that does not match, a failed copy or rename) stays as it is
// for a later start. Each outcome is logged. When the old version was put back over the own
// executable, returns its path (the caller starts it with `start_restored_launcher` and ends;
// the running program's path may no longer name its file). On Windows a running program's file
// cannot be replaced: it is first moved into the staging folder as "replaced.exe". Blocking; run
// it before anything else of the start-up uses the installation.
std::optional<std::filesystem::path> finish_interrupted_updates(
    const std::optional<std::filesystem::path>& in_use,
    std::optional<std::filesystem::path> own_executable = std::nullopt,
    UpdateFiles& files = real_update_files());

// Starts the launcher that `finish_interrupted_updates` put back with
// `--launcher-update-rollback`, without waiting for it.
std::expected<void, IoError> start_restored_launcher(const std::filesystem::path& launcher);

// Deletes the staging folders that no process holds and that are not `in_use` in the own
// executable's folder: real folders (not links), placed and named as staging folders, and either
// without a valid plan (a download that never reached the hand-over), or with a plan whose target
// lies in that folder and a "complete" file or no "previous" (nothing installed was changed).
// Folders of other installations' plans, and installs still to be ended, stay. A folder's
// "updater-helper.exe" is deleted first; when that fails (a helper still runs from it, on
// Windows) the folder stays for a later start. Errors are ignored and nothing is logged.
// Blocking: run it on the blocking pool without waiting for it.
void remove_finished_staging_folders(
    const std::optional<std::filesystem::path>& in_use = std::nullopt,
    std::optional<std::filesystem::path> own_executable = std::nullopt,
    UpdateFiles& files = real_update_files());

}  // namespace launcher_core::update
