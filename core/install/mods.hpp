#pragma once
// Synchronisation of the launcher server's mods archive into the game folder.
//
// The client config names the current mods build (`modsHash`, an opaque text) and where its ZIP
// archive lies (`modsURL`). "state.json" in the game folder remembers the build installed last.
// When both hashes are equal nothing is downloaded; otherwise the archive is streamed into a
// temporary file, every entry is checked, the files are extracted into a staging folder, and
// the staging folder and a new "state.json" are swapped in with backups that are restored when
// any step of the swap fails. A bad archive never costs the player the mods they have.
//
// `sync_mods_archive` is the asynchronous half (state file, request, download, progress);
// `sync_mods` the blocking half (inspection, extraction, commit), run on the blocking pool.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/cancel.hpp"
#include "core/server/client_config.hpp"
#include "core/net/http.hpp"
#include "core/errors/http_status.hpp"
#include "core/runtime/operating_system.hpp"
#include "core/install/mods_error.hpp"
#include "core/install/mods_progress.hpp"
#include "core/runtime/runtime.hpp"
#include "core/files/temp_file.hpp"
#include "core/net/url.hpp"
#include "core/files/zip.hpp"

namespace launcher_core {

inline constexpr std::string_view kModsLogTarget = "launcher_core::mods";
inline constexpr std::string_view kLauncherStateFileName = "state.json";
inline constexpr std::string_view kModsDirectoryName = "mods";
inline constexpr std::string_view kModsStagingPrefix = ".mods-staging-";

inline constexpr std::uint64_t kModsArchiveSizeLimit = 1073741824;  // 1 GiB, announced or received
inline constexpr std::uint64_t kModsEntryLimit = 10000;             // directories included
inline constexpr std::uint64_t kModsExtractedSizeLimit = 2147483648;  // 2 GiB, declared or written
inline constexpr std::size_t kModsCopyBufferSize = 65536;

inline constexpr std::chrono::milliseconds kModsTransferTick = std::chrono::seconds(1);
inline constexpr std::chrono::milliseconds kModsReportInterval{250};
inline constexpr std::chrono::milliseconds kModsTransferLogInterval = std::chrono::seconds(5);
inline constexpr std::chrono::milliseconds kModsRateSampleInterval{250};

struct ModsSyncLimits {
  std::uint64_t max_archive_bytes = kModsArchiveSizeLimit;
  std::uint64_t max_entries = kModsEntryLimit;
  std::uint64_t max_extracted_bytes = kModsExtractedSizeLimit;
  std::size_t copy_buffer_bytes = kModsCopyBufferSize;
};

struct ModsSyncTimings {
  // While requesting and downloading, the progress is reported at least this often, so the
  // growing idle time shows while the network is silent.
  std::chrono::nanoseconds transfer_tick = kModsTransferTick;
  // Reports between stage changes and ticks come at most this often.
  std::chrono::nanoseconds report_interval = kModsReportInterval;
  // "mods transfer progress" is logged at most this often.
  std::chrono::nanoseconds log_interval = kModsTransferLogInterval;
  // The download rate is sampled at most this often.
  std::chrono::nanoseconds rate_sample_interval = kModsRateSampleInterval;
};

using ModsClock = std::function<std::chrono::steady_clock::time_point()>;

// Receives every progress report. The core binds it to its status (state Downloading, step
// UpdateMods, the snapshot, and `mods_progress_fraction` as the progress). Called from the
// synchronisation's task and, later, from the blocking pool; never from both at once.
using ModsProgressReporter = std::function<void(const ModsProgress&)>;

struct ModsSyncSettings {
  ModsSyncLimits limits;
  ModsSyncTimings timings;
  // The monotonic clock of the progress measurements; the steady clock when empty.
  ModsClock clock;
  // The calls of the staging folder, the state file and the commit; the real ones when null.
  FileOps* file_ops = nullptr;
  // Whose path rules entry names must satisfy.
  OperatingSystem os = host_operating_system();
};

struct ModsSyncOutcome {
  enum class Kind { Unchanged, Updated };
  Kind kind = Kind::Unchanged;
  std::uint64_t files = 0;  // files extracted (Updated)

  static ModsSyncOutcome unchanged() { return {Kind::Unchanged, 0}; }
  static ModsSyncOutcome updated(std::uint64_t files) { return {Kind::Updated, files}; }
  bool operator==(const ModsSyncOutcome&) const = default;
};

using ModsSyncResult = std::expected<ModsSyncOutcome, ModsSyncError>;

// The working record of one synchronisation: the snapshot's fields, the clock readings behind
// `elapsed`, `idle`, the rate and the throttles, and the report callback. Used by one side at a
// time: the asynchronous half until the download ends, the blocking half afterwards.
struct ModsProgressTracker {
  using TimePoint = std::chrono::steady_clock::time_point;

  // Every clock at now, no sizes, no file, counters zero, stage Checking.
  explicit ModsProgressTracker(ModsProgressReporter report, ModsSyncTimings timings = {},
                               ModsClock clock = {});

  TimePoint now() const;

  ModsProgress progress;
  TimePoint started;
  TimePoint idle_since;
  TimePoint last_report;
  TimePoint last_rate_sample;
  std::uint64_t bytes_at_last_sample = 0;
  TimePoint last_log;
  ModsProgressReporter report;
  ModsSyncTimings timings;
  ModsClock clock;
};

// Enters a stage: "mods.zip" becomes the file while requesting and downloading (no file
// otherwise), the file size and count are cleared, the idle time (and while downloading the
// rate sample) restarts, the stage is logged, and a report is sent.
void set_mods_stage(ModsProgressTracker& tracker, ModsSyncStage stage);

// Measures elapsed and idle time and (while downloading, at most every rate-sample interval)
// the rate; reports when forced or when the report interval has passed; while requesting or
// downloading logs "mods transfer progress" at most every log interval.
void log_mods_transfer(ModsProgressTracker& tracker, bool force);

// Whether a response status lets the download go on: 200 to 299; any other is `HttpStatus`.
std::expected<void, ModsSyncError> check_mods_response_status(const Url& url, HttpStatus status);

// Brings the game folder's `mods` folder and "state.json" to the config's `modsHash`, from its
// `modsURL` (https, or http to a loopback host). Runs as a task of its own; `token` stops it at
// the next check (a started file operation finishes first) with `Cancelled`. Every failure
// leaves `mods` and "state.json" as they were, or restores them; the temporary archive and the
// staging folder never outlive the call.
boost::asio::awaitable<ModsSyncResult> sync_mods_archive(
    HttpClient client, BlockingExecutor pool, ClientConfig config, std::filesystem::path game_dir,
    CancelToken token, ModsProgressReporter report, ModsSyncSettings settings = {});

// The blocking half: checks every entry of the downloaded archive, extracts the files into a
// ".mods-staging-XXXXXX" folder of the game folder, writes the new "state.json" into a
// temporary file and swaps both into place (`commit_mods_state`). Returns `Updated` with the
// number of files, or `Cancelled` at once when the token is already set.
ModsSyncResult sync_mods(const std::filesystem::path& archive_path,
                         const std::filesystem::path& game_dir, const std::string& mods_hash,
                         const CancelToken& token, ModsProgressTracker tracker,
                         const ModsSyncSettings& settings = {},
                         const BlockingExecutor* flush_pool = nullptr);

// Extracts the archive's files into `staging`, stripping the leading "mods" component when
// `strip_mods` is set (entries outside it are skipped). Returns the number of files written.
// Every file is flushed to disk before this returns, on `flush_pool` while the next files are
// extracted when one is given (a few files at a time), else each one right after it is
// written. A failed flush is reported before any later failure, as the first failure.
std::expected<std::uint64_t, ModsSyncError> extract_mods_archive(
    const ZipArchive& archive, const std::filesystem::path& staging, bool strip_mods,
    const CancelToken& token, ModsProgressTracker& tracker, const ModsSyncSettings& settings = {},
    const BlockingExecutor* flush_pool = nullptr);

// Without `strip_mods` the path itself; with it, the components after a first component "mods",
// or nothing when the first component is something else or nothing follows it.
std::optional<std::filesystem::path> map_entry_path(const std::filesystem::path& path,
                                                    bool strip_mods);

// Only plain files and folders pass: an entry with a Unix mode must have the file type 0,
// folder or regular file; a link is `SymlinkEntry`, anything else `SpecialEntry`. Entries
// without a Unix mode (made on Windows) pass.
std::expected<void, ModsSyncError> check_entry_kind(const ZipEntryInfo& entry);

// Swaps the staging folder in as game_dir/mods and the temporary file in as
// game_dir/state.json, keeping backups of both until the swap succeeded and restoring them when
// it fails (see the table in mods.cpp). Takes ownership of the staging folder and the file.
std::expected<void, ModsSyncError> commit_mods_state(TempDirectory staging, TempFile state_file,
                                                     const std::filesystem::path& game_dir,
                                                     FileOps& ops = real_file_ops());

// Removes what is at `target` and moves the backup back there (when it exists). Failures are
// `Rollback` "mods" naming the backup.
std::expected<void, ModsSyncError> restore_mods_backup(const std::filesystem::path& target,
                                                       const std::filesystem::path& backup,
                                                       bool backup_exists,
                                                       FileOps& ops = real_file_ops());

// Removes a backup if one is there; a failure is only logged ("failed to clean mods backup").
void clean_mods_backup(const std::filesystem::path& path, FileOps& ops = real_file_ops());

}  // namespace launcher_core
