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

// Deletes the staging folders of finished updates in the own executable's folder: a real folder
// (not a link), placed and named as a staging folder, with a valid plan whose target lies in that
// folder, and a "complete" file. Its "updater-helper.exe" is deleted first; when that fails (the
// helper still runs, on Windows) the folder stays for a later start. Errors are ignored and
// nothing is logged. Blocking: run it on the blocking pool without waiting for it.
void remove_finished_staging_folders(
    std::optional<std::filesystem::path> own_executable = std::nullopt,
    UpdateFiles& files = real_update_files());

}  // namespace launcher_core::update
