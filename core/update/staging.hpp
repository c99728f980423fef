#pragma once
// What the hand-over, the update helper, the health check and the clean-up share: the names in
// the staging folder, the rules of its place, the plan file, digests of installed files, the file
// operations tests must be able to make fail, and the message boxes of the self-update.
//
// Everything here blocks: run it on the blocking pool, or in the helper process.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/foreign_errors.hpp"
#include "core/files/temp_file.hpp"
#include "core/update/launcher_update_records.hpp"
#include "platform/platform.hpp"

namespace launcher_core::update {

// Names of the staging folder and what it holds. The archive and the helper keep their Windows
// names on every system.
inline constexpr std::string_view kStagingPrefix = ".launcher-update-";
inline constexpr std::string_view kReleaseArchiveName = "release.zip";
inline constexpr std::string_view kNewFolderName = "new";
inline constexpr std::string_view kExecutableName = "QuorvaleLauncher.exe";
inline constexpr std::string_view kReadmeName = "README.txt";
inline constexpr std::string_view kPlanName = "plan.json";
inline constexpr std::string_view kHelperName = "updater-helper.exe";
inline constexpr std::string_view kHelperReadyName = "helper-ready";
inline constexpr std::string_view kPreviousFolderName = "previous";
inline constexpr std::string_view kRestoreExecutableName = "restore.exe";
inline constexpr std::string_view kRestoreReadmeName = "restore.txt";
inline constexpr std::string_view kHealthyName = "healthy";
inline constexpr std::string_view kCompleteName = "complete";
// Locked by every process that works in the staging folder.
inline constexpr std::string_view kHoldName = "in-use.lock";
// Where the start-up puts a running launcher's own file aside when it restores the previous
// version over it and the system refuses to replace a running program (Windows).
inline constexpr std::string_view kReplacedExecutableName = "replaced.exe";

// Command-line switches of the self-update.
inline constexpr std::string_view kApplyUpdateSwitch = "--launcher-apply-update";
inline constexpr std::string_view kUpdateHealthSwitch = "--launcher-update-health";
inline constexpr std::string_view kUpdateRollbackSwitch = "--launcher-update-rollback";

// Contents of the marker files.
inline constexpr std::string_view kMarkerOk = "ok";
inline constexpr std::string_view kCompleteInstalled = "installed";
inline constexpr std::string_view kCompleteRolledBack = "rolled-back";
// Written by a helper that failed after "helper-ready" while the installed files are the
// pre-update ones, so a later start removes the folder.
inline constexpr std::string_view kCompleteFailed = "failed";

inline constexpr std::uint64_t kMaxPlanBytes = 16384;
inline constexpr std::size_t kHashBlockBytes = 65536;

// The title of every message box of the self-update.
inline constexpr std::string_view kUpdateDialogTitle = "Обновление лаунчера";

// An I/O error whose display text is exactly `message`; every check of the hand-over, the helper
// and the health check fails with one.
IoError self_update_error(std::string_view message);

// Succeeds when `staging`'s parent equals `installation` component by component and its name
// (invalid characters replaced) has at least 17 characters and starts with ".launcher-update-";
// otherwise "Update staging is outside the installation directory". Give absolute paths.
std::expected<void, IoError> check_staging_location(const std::filesystem::path& staging,
                                                    const std::filesystem::path& installation);

// The SHA-256 of a file's content as 64 lower-case hex digits, read in 64 KiB blocks.
std::expected<std::string, IoError> hash_file_for_update(const std::filesystem::path& path);

// `path` made absolute against the current folder, without resolving links.
std::expected<std::filesystem::path, IoError> absolute_path(const std::filesystem::path& path);

// The running launcher's executable, absolute.
std::expected<std::filesystem::path, IoError> own_executable_path();

// Reads and parses a plan: the file name must be exactly "plan.json" and the file (links
// followed) at most `max_bytes`, else "Invalid update plan"; a file that cannot be examined or
// read gives its I/O error; a document that is no `Plan` gives the JSON reader's message.
std::expected<Plan, IoError> validate_update_plan(const std::filesystem::path& plan_path,
                                                  std::uint64_t max_bytes = kMaxPlanBytes);

// Succeeds when `path` is a regular file, links not followed; a folder, a link or anything else
// gives "Update target must be a regular file", a failed look-up its error.
std::expected<void, IoError> check_regular_file(const std::filesystem::path& path);

// This process's hold on a staging folder: the file "in-use.lock" in it, locked shared. The
// launcher holds the folder of its download from its creation through the hand-over, the helper
// its own folder from before "helper-ready" to its end, so the folder is never without a holder
// while an update runs; the start-up clean-up leaves held folders alone. The hold ends when the
// lock is dropped or the process ends, however it ends.
std::expected<platform::FileLock, IoError> hold_staging_folder(
    const std::filesystem::path& staging);

// The staging folder alone: its lock taken exclusively, or nothing while any process holds it.
// Taken by the start-up before it finishes, undoes or removes what is in the folder.
std::expected<std::optional<platform::FileLock>, IoError> take_unheld_staging_folder(
    const std::filesystem::path& staging);

// A new staging folder (".launcher-update-" and 6 random letters or digits) in `installation`,
// held by this process from the moment it exists. Dropping it releases the hold, then removes the
// folder unless `folder.release()` was called.
struct HeldStagingFolder {
  TempDirectory folder;
  platform::FileLock hold;
};
std::expected<HeldStagingFolder, IoError> create_staging_folder(
    const std::filesystem::path& installation);

// The file operations of the self-update that change the disk, behind one seam: tests run as
// root, where permissions cannot make a rename fail, so they replace chosen calls.
class UpdateFiles {
 public:
  virtual ~UpdateFiles() = default;
  // Writes the whole file (created, or its content replaced), directly.
  virtual std::expected<void, IoError> write_file(const std::filesystem::path& path,
                                                  std::string_view content);
  // Copies a file over `to`; the copy keeps the permission bits (an executable stays one).
  virtual std::expected<void, IoError> copy_file(const std::filesystem::path& from,
                                                 const std::filesystem::path& to);
  // Moves `from` over `to` in one step, replacing a file there.
  virtual std::expected<void, IoError> replace_file(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);
  virtual std::expected<void, IoError> remove_file(const std::filesystem::path& path);
  // Creates one folder; fails when anything is there.
  virtual std::expected<void, IoError> create_directory(const std::filesystem::path& path);
  // Removes a folder with everything in it.
  virtual std::expected<void, IoError> remove_folder(const std::filesystem::path& path);
};

UpdateFiles& real_update_files();

// Shows a modal message box with a title and a text and returns when the player has closed it.
// The desktop shell provides the real one (`show_error_dialog`).
using ErrorDialog = std::function<void(std::string_view title, std::string_view text)>;

// Names a file that takes the self-update's message boxes in place of the screen, in a build
// with the test hooks (LAUNCHER_TEST_HOOKS) only.
inline constexpr std::string_view kDialogLogVariable = "LAUNCHER_DIALOG_LOG";

// `show`. In a build with the test hooks, when LAUNCHER_DIALOG_LOG names a file, each box is
// instead appended to that file as one JSON line {"title":…,"text":…} and returns at once, so
// updates and rollbacks run unattended; the variable is read once, here. A player's program
// never reads it.
ErrorDialog dialog_with_log_override(ErrorDialog show);

// Appends one box to a dialog log.
std::expected<void, IoError> append_dialog_log_line(const std::filesystem::path& log,
                                                    std::string_view title, std::string_view text);

}  // namespace launcher_core::update
