#include "core/install/mods.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/errors/text.hpp"
#include "core/files/paths.hpp"
#include "core/runtime/log.hpp"
#include "platform/files.hpp"

namespace launcher_core {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Progress

std::string_view mods_sync_stage_name(ModsSyncStage stage) {
  switch (stage) {
    case ModsSyncStage::Checking:
      return "Checking";
    case ModsSyncStage::Requesting:
      return "Requesting";
    case ModsSyncStage::Downloading:
      return "Downloading";
    case ModsSyncStage::Inspecting:
      return "Inspecting";
    case ModsSyncStage::Extracting:
      return "Extracting";
    case ModsSyncStage::Committing:
      return "Committing";
    case ModsSyncStage::Complete:
      return "Complete";
    case ModsSyncStage::Unchanged:
      return "Unchanged";
  }
  return "Checking";
}

std::optional<float> mods_progress_fraction(const ModsProgress& progress) {
  auto capped = [](double value) { return static_cast<float>(value > 1.0 ? 1.0 : value); };
  switch (progress.stage) {
    case ModsSyncStage::Downloading:
      if (!progress.total || *progress.total == 0) return std::nullopt;
      return capped(static_cast<double>(progress.downloaded) /
                    static_cast<double>(*progress.total));
    case ModsSyncStage::Inspecting:
    case ModsSyncStage::Extracting: {
      if (!progress.entries_total || *progress.entries_total == 0) return std::nullopt;
      double part = 0.0;
      if (progress.file_size && *progress.file_size != 0) {
        part =
            static_cast<double>(progress.file_written) / static_cast<double>(*progress.file_size);
      }
      return capped((static_cast<double>(progress.completed) + part) /
                    static_cast<double>(*progress.entries_total));
    }
    case ModsSyncStage::Complete:
    case ModsSyncStage::Unchanged:
      return 1.0f;
    case ModsSyncStage::Checking:
    case ModsSyncStage::Requesting:
    case ModsSyncStage::Committing:
      return std::nullopt;
  }
  return std::nullopt;
}

ModsProgressTracker::ModsProgressTracker(ModsProgressReporter report_callback,
                                         ModsSyncTimings tracker_timings, ModsClock tracker_clock)
    : report(std::move(report_callback)),
      timings(tracker_timings),
      clock(std::move(tracker_clock)) {
  const TimePoint start = now();
  started = start;
  idle_since = start;
  last_report = start;
  last_rate_sample = start;
  last_log = start;
}

ModsProgressTracker::TimePoint ModsProgressTracker::now() const {
  return clock ? clock() : Clock::now();
}

namespace {

bool is_transfer_stage(ModsSyncStage stage) {
  return stage == ModsSyncStage::Requesting || stage == ModsSyncStage::Downloading;
}

std::uint64_t whole_seconds(std::chrono::nanoseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// A rate as a whole number of bytes per second: negative gives 0, beyond the range the largest.
std::uint64_t saturating_rate(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

void log_mods_transfer(ModsProgressTracker& tracker, bool force) {
  const auto now = tracker.now();
  ModsProgress& progress = tracker.progress;
  progress.elapsed = now - tracker.started;
  progress.idle = is_transfer_stage(progress.stage)
                      ? std::chrono::nanoseconds(now - tracker.idle_since)
                      : std::chrono::nanoseconds(0);

  if (progress.stage == ModsSyncStage::Downloading) {
    const auto since_sample = now - tracker.last_rate_sample;
    if (since_sample >= tracker.timings.rate_sample_interval) {
      const std::uint64_t delta = progress.downloaded >= tracker.bytes_at_last_sample
                                      ? progress.downloaded - tracker.bytes_at_last_sample
                                      : 0;
      const double seconds = std::chrono::duration<double>(since_sample).count();
      progress.bytes_per_second =
          seconds > 0.0 ? saturating_rate(static_cast<double>(delta) / seconds) : 0;
      tracker.last_rate_sample = now;
      tracker.bytes_at_last_sample = progress.downloaded;
    }
  }

  if (force || now - tracker.last_report >= tracker.timings.report_interval) {
    if (tracker.report) tracker.report(progress);
    tracker.last_report = now;
  }

  if (is_transfer_stage(progress.stage) && now - tracker.last_log >= tracker.timings.log_interval) {
    const std::string_view stage = mods_sync_stage_name(progress.stage);
    const std::uint64_t elapsed_secs = whole_seconds(progress.elapsed);
    const std::uint64_t idle_secs = whole_seconds(progress.idle);
    // Without an announced size the event carries no `total` at all.
    if (progress.total) {
      log_info(kModsLogTarget, "mods transfer progress",
               {{"stage", stage},
                {"downloaded", progress.downloaded},
                {"total", *progress.total},
                {"bytes_per_second", progress.bytes_per_second},
                {"elapsed_secs", elapsed_secs},
                {"idle_secs", idle_secs}});
    } else {
      log_info(kModsLogTarget, "mods transfer progress",
               {{"stage", stage},
                {"downloaded", progress.downloaded},
                {"bytes_per_second", progress.bytes_per_second},
                {"elapsed_secs", elapsed_secs},
                {"idle_secs", idle_secs}});
    }
    tracker.last_log = now;
  }
}

void set_mods_stage(ModsProgressTracker& tracker, ModsSyncStage stage) {
  ModsProgress& progress = tracker.progress;
  progress.stage = stage;
  if (is_transfer_stage(stage)) {
    progress.file = "mods.zip";
  } else {
    progress.file.reset();
  }
  progress.file_written = 0;
  progress.file_size.reset();
  const auto now = tracker.now();
  tracker.idle_since = now;
  if (stage == ModsSyncStage::Downloading) tracker.last_rate_sample = now;
  log_info(kModsLogTarget, "mods synchronization stage", {{"stage", mods_sync_stage_name(stage)}});
  log_mods_transfer(tracker, true);
}

// ---------------------------------------------------------------------------------------------
// Entry rules

namespace {

FileOps& ops_of(const ModsSyncSettings& settings) {
  return settings.file_ops != nullptr ? *settings.file_ops : real_file_ops();
}

// The path as text with "/" between components (components never hold a separator).
std::string slash_text(const fs::path& path) {
  std::string text = path_display(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

bool first_component_is_mods(const fs::path& path) {
  auto first = path.begin();
  return first != path.end() && *first == fs::path(kModsDirectoryName);
}

IoError zip_read_failure(const ZipError& error) {
  return IoError(std::errc::io_error, error.message());
}

}  // namespace

std::optional<fs::path> map_entry_path(const fs::path& path, bool strip_mods) {
  if (!strip_mods) return path;
  if (!first_component_is_mods(path)) return std::nullopt;
  fs::path rest;
  bool any = false;
  for (auto it = std::next(path.begin()); it != path.end(); ++it) {
    rest /= *it;
    any = true;
  }
  if (!any) return std::nullopt;
  return rest;
}

std::expected<void, ModsSyncError> check_entry_kind(const ZipEntryInfo& entry) {
  if (!entry.unix_mode) return {};
  const std::uint32_t type = *entry.unix_mode & kUnixFileTypeMask;
  if (type == 0 || type == kUnixDirectory || type == kUnixRegularFile) return {};
  if (type == kUnixSymlink) {
    return std::unexpected(ModsSyncError(ModsSyncError::SymlinkEntry{to_utf8_lossy(entry.name)}));
  }
  return std::unexpected(ModsSyncError(ModsSyncError::SpecialEntry{to_utf8_lossy(entry.name)}));
}

// ---------------------------------------------------------------------------------------------
// Extraction

namespace {

using E = ModsSyncError;

ModsSyncError unsafe_entry(const ZipEntryInfo& entry) {
  return E::UnsafeEntry{to_utf8_lossy(entry.name)};
}

// Reads, checks and sanitizes one entry; the checks every pass makes.
std::expected<std::pair<ZipEntryInfo, fs::path>, ModsSyncError> checked_entry(
    const ZipArchive& archive, std::uint64_t index, const ModsSyncSettings& settings) {
  auto entry = archive.entry(index);
  if (!entry) return std::unexpected(E(E::InvalidArchive{std::move(entry.error())}));
  if (auto kind = check_entry_kind(*entry); !kind) return std::unexpected(std::move(kind.error()));
  auto sanitized = sanitize_relative_path(entry->name, settings.os);
  if (!sanitized) return std::unexpected(unsafe_entry(*entry));
  return std::pair{std::move(*entry), std::move(*sanitized)};
}

// The layout the files of the archive follow.
struct Inspection {
  bool strip_mods = false;
  std::uint64_t files = 0;
};

std::expected<Inspection, ModsSyncError> inspect_mods_archive(const ZipArchive& archive,
                                                              const CancelToken& token,
                                                              ModsProgressTracker& tracker,
                                                              const ModsSyncSettings& settings) {
  const std::uint64_t count = archive.entry_count();
  tracker.progress.entries_total = count;
  if (count > settings.limits.max_entries) {
    return std::unexpected(E(E::TooManyEntries{count, settings.limits.max_entries}));
  }
  std::optional<bool> in_mods_layout;
  std::uint64_t declared_total = 0;
  std::uint64_t files = 0;
  std::unordered_set<std::string> keys;
  for (std::uint64_t index = 0; index < count; ++index) {
    if (cancel_token_is_cancelled(token)) return std::unexpected(E(E::Cancelled{}));
    auto entry = archive.entry(index);
    if (!entry) return std::unexpected(E(E::InvalidArchive{std::move(entry.error())}));
    if (auto kind = check_entry_kind(*entry); !kind)
      return std::unexpected(std::move(kind.error()));
    tracker.progress.file = to_utf8_lossy(entry->name);
    auto sanitized = sanitize_relative_path(entry->name, settings.os);
    if (!sanitized) return std::unexpected(unsafe_entry(*entry));
    if (entry->is_directory) {
      tracker.progress.completed = index + 1;
      log_mods_transfer(tracker, false);
      continue;
    }
    const bool in_mods = first_component_is_mods(*sanitized);
    if (in_mods_layout && *in_mods_layout != in_mods) return std::unexpected(E(E::MixedLayout{}));
    auto mapped = map_entry_path(*sanitized, in_mods);
    if (!mapped) return std::unexpected(unsafe_entry(*entry));
    // Two files that differ only in case would land on one file where names ignore case.
    if (!keys.insert(to_lowercase_unicode(slash_text(*mapped))).second) {
      return std::unexpected(unsafe_entry(*entry));
    }
    const std::uint64_t size = entry->uncompressed_size;
    const std::uint64_t limit = settings.limits.max_extracted_bytes;
    if (size > limit || declared_total > limit - size) {
      return std::unexpected(E(E::ExtractedTooLarge{limit}));
    }
    declared_total += size;
    tracker.progress.completed = index + 1;
    log_mods_transfer(tracker, false);
    ++files;
    in_mods_layout = in_mods;
  }
  return Inspection{in_mods_layout.value_or(false), files};
}

std::expected<void, IoError> make_directories(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return std::unexpected(IoError(error));
  return {};
}

}  // namespace

namespace {

// Extracted files on their way to the disk: pool threads flush and close them while the
// extraction goes on. Whoever finishes flushes what no pool thread has taken yet before it
// waits for the rest, so the flushes never depend on a free pool thread.
class ExtractedFlushes : public std::enable_shared_from_this<ExtractedFlushes> {
 public:
  // The file whose flush or close failed: its error and what the progress showed while it was
  // written (its number among the files, its path with "/" separators, its size).
  struct Failure {
    ModsSyncError error;
    std::uint64_t number = 0;
    std::string file;
    std::optional<std::uint64_t> size;
  };
  // Which file is handed over, as the progress names it.
  struct Place {
    std::uint64_t number = 0;
    std::string file;
    std::optional<std::uint64_t> size;
  };

  // Files written and not yet flushed at most; past this the extraction flushes one itself.
  static constexpr std::size_t kMaxWaiting = 8;

  ExtractedFlushes(const BlockingExecutor* pool, FileOps& ops) : pool_(pool), ops_(ops) {}

  // Flushes and closes `file` here when there is no pool, else hands it to the pool.
  void add(File file, fs::path destination, Place place) {
    if (pool_ == nullptr) {
      auto result = flush_and_close(file, destination);
      std::lock_guard lock(mutex_);
      record(std::move(result), std::move(place));
      return;
    }
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back({std::move(file), std::move(destination), std::move(place)});
    }
    asio::post(*pool_, [self = shared_from_this()] { self->flush_next(); });
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (waiting_.size() <= kMaxWaiting) return;
      }
      flush_next();
    }
  }

  // Whether a flush has failed; the extraction stops then.
  bool failed() {
    std::lock_guard lock(mutex_);
    return failure_.has_value();
  }

  // Flushes what waits, waits for the flushes under way; the failure of the earliest file
  // whose flush failed (the flushes end in any order; written and flushed one after the other,
  // that file would have stopped the extraction first).
  std::expected<void, Failure> finish() {
    while (flush_next()) {
    }
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return in_work_ == 0; });
    if (failure_) return std::unexpected(std::exchange(failure_, std::nullopt).value());
    return {};
  }

 private:
  struct Waiting {
    File file;
    fs::path destination;
    Place place;
  };

  std::expected<void, ModsSyncError> flush_and_close(File& file, const fs::path& destination) {
    if (auto flushed = ops_.flush(file, destination); !flushed) {
      return std::unexpected(E(E::WriteEntry{destination, std::move(flushed.error())}));
    }
    if (auto closed = ops_.close(file, destination); !closed) {
      return std::unexpected(E(E::WriteEntry{destination, std::move(closed.error())}));
    }
    return {};
  }

  // Keeps the failure of the earliest file; called with the mutex held.
  void record(std::expected<void, ModsSyncError> result, Place place) {
    if (!result && (!failure_ || place.number < failure_->number)) {
      failure_ =
          Failure{std::move(result.error()), place.number, std::move(place.file), place.size};
    }
  }

  // Takes the oldest waiting file and flushes it; false when none waited.
  bool flush_next() {
    std::optional<Waiting> next;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) return false;
      next.emplace(std::move(waiting_.front()));
      waiting_.pop_front();
      ++in_work_;
    }
    auto result = flush_and_close(next->file, next->destination);
    Place place = std::move(next->place);
    next.reset();
    {
      // The outcome is recorded in the same step that ends the work: `finish` never sees
      // nothing in work and a failure not yet recorded.
      std::lock_guard lock(mutex_);
      record(std::move(result), std::move(place));
      --in_work_;
    }
    ended_.notify_all();
    return true;
  }

  const BlockingExecutor* pool_;
  FileOps& ops_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::deque<Waiting> waiting_;
  std::size_t in_work_ = 0;
  std::optional<Failure> failure_;
};

std::expected<std::uint64_t, ModsSyncError> extract_entries(
    const ZipArchive& archive, const fs::path& staging, bool strip_mods, const CancelToken& token,
    ModsProgressTracker& tracker, const ModsSyncSettings& settings, ExtractedFlushes& flushes) {
  FileOps& ops = ops_of(settings);
  const std::uint64_t limit = settings.limits.max_extracted_bytes;
  std::vector<char> buffer(settings.limits.copy_buffer_bytes > 0 ? settings.limits.copy_buffer_bytes
                                                                 : kModsCopyBufferSize);
  std::uint64_t files = 0;
  std::uint64_t written_total = 0;
  const std::uint64_t count = archive.entry_count();
  for (std::uint64_t index = 0; index < count; ++index) {
    // A failed flush is the result; `finish` reports it.
    if (flushes.failed()) return files;
    if (cancel_token_is_cancelled(token)) return std::unexpected(E(E::Cancelled{}));
    auto checked = checked_entry(archive, index, settings);
    if (!checked) return std::unexpected(std::move(checked.error()));
    auto& [entry, sanitized] = *checked;
    auto mapped = map_entry_path(sanitized, strip_mods);
    if (!mapped) continue;
    const fs::path destination = staging / *mapped;

    if (entry.is_directory) {
      if (auto made = make_directories(destination); !made) {
        return std::unexpected(E(E::WriteEntry{destination, std::move(made.error())}));
      }
      continue;
    }
    const fs::path parent = destination.parent_path();
    if (auto made = make_directories(parent); !made) {
      return std::unexpected(E(E::WriteEntry{parent, std::move(made.error())}));
    }

    const std::string file_text = slash_text(*mapped);
    tracker.progress.file = file_text;
    tracker.progress.file_size = entry.uncompressed_size;
    tracker.progress.file_written = 0;
    log_info(kModsLogTarget, "extracting mod file",
             {{"file", file_text},
              {"completed", files},
              {"total", tracker.progress.entries_total.value_or(0)}});
    log_mods_transfer(tracker, true);

    // A fresh staging folder holds nothing yet and duplicates were refused, so the file is
    // created new; nothing that is already there is ever opened.
    auto file = ops.create_new(destination);
    if (!file) return std::unexpected(E(E::WriteEntry{destination, std::move(file.error())}));
    auto reader = archive.open_entry(entry.index);
    if (!reader) {
      return std::unexpected(E(E::WriteEntry{destination, zip_read_failure(reader.error())}));
    }
    for (;;) {
      if (cancel_token_is_cancelled(token)) return std::unexpected(E(E::Cancelled{}));
      auto read = reader->read(buffer);
      if (!read) {
        return std::unexpected(E(E::WriteEntry{destination, zip_read_failure(read.error())}));
      }
      if (*read == 0) break;
      const std::uint64_t bytes = *read;
      // The declared sizes were checked already; the data may still inflate beyond them.
      if (bytes > limit || written_total > limit - bytes) {
        return std::unexpected(E(E::ExtractedTooLarge{limit}));
      }
      written_total += bytes;
      if (auto done = file->write_all(std::string_view(buffer.data(), *read)); !done) {
        return std::unexpected(E(E::WriteEntry{destination, std::move(done.error())}));
      }
      tracker.progress.file_written += bytes;
      log_mods_transfer(tracker, false);
    }
    flushes.add(std::move(*file), destination, {files, file_text, entry.uncompressed_size});
    ++files;
    tracker.progress.completed = files;
    tracker.progress.file_written = 0;
    tracker.progress.file_size.reset();
    log_mods_transfer(tracker, true);
  }
  return files;
}

}  // namespace

std::expected<std::uint64_t, ModsSyncError> extract_mods_archive(
    const ZipArchive& archive, const fs::path& staging, bool strip_mods, const CancelToken& token,
    ModsProgressTracker& tracker, const ModsSyncSettings& settings,
    const BlockingExecutor* flush_pool) {
  auto flushes = std::make_shared<ExtractedFlushes>(flush_pool, ops_of(settings));
  auto files = extract_entries(archive, staging, strip_mods, token, tracker, settings, *flushes);
  // Every file written is flushed and closed before the staging folder can go; a failed flush
  // belongs to a file written before whatever else failed.
  if (auto flushed = flushes->finish(); !flushed) {
    // The extraction went on past that file while it was being flushed; the progress goes back
    // to it, as it stood when the file was written and its flush failed.
    tracker.progress.file = std::move(flushed.error().file);
    tracker.progress.file_size = flushed.error().size;
    tracker.progress.file_written = flushed.error().size.value_or(0);
    tracker.progress.completed = flushed.error().number;
    log_mods_transfer(tracker, true);
    return std::unexpected(std::move(flushed.error().error));
  }
  return files;
}

// ---------------------------------------------------------------------------------------------
// Commit
//
// What remains on disk (M = mods, S = state.json, MB and SB their backups):
//
//   failure at                      M                  S                  backups
//   backing up M                    old mods           old state          none
//   moving staging to M, restored   old mods (or none) old state          none
//   ... restore failed              none               old state          old mods at MB (named)
//   backing up S, restored          old mods (or none) old state          none
//   installing S, restored          old mods (or none) old state (or none) none
//   ... state restore failed        new mods           none               SB (named), MB
//   success                         new mods           new state          removed (a failure warns)

namespace {

constexpr std::string_view kModsBackup = "mods backup";
constexpr std::string_view kModsInstallation = "mods installation";
constexpr std::string_view kStateBackup = "state backup";
constexpr std::string_view kStateInstallation = "state installation";
constexpr std::string_view kRollbackMods = "mods";
constexpr std::string_view kRollbackState = "state";

ModsSyncError commit_error(std::string_view operation, const fs::path& path, IoError source) {
  return E::Commit{std::string(operation), path, std::move(source)};
}

ModsSyncError rollback_error(std::string_view operation, const fs::path& backup, IoError source) {
  return E::Rollback{std::string(operation), backup, std::move(source)};
}

}  // namespace

std::expected<void, ModsSyncError> restore_mods_backup(const fs::path& target,
                                                       const fs::path& backup, bool backup_exists,
                                                       FileOps& ops) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(target, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return std::unexpected(rollback_error(kRollbackMods, backup, IoError(error)));
  }
  if (!error && status.type() != fs::file_type::not_found) {
    if (auto removed = ops.remove_all(target); !removed) {
      return std::unexpected(rollback_error(kRollbackMods, backup, std::move(removed.error())));
    }
  }
  if (backup_exists) {
    if (auto moved = ops.rename(backup, target); !moved) {
      return std::unexpected(rollback_error(kRollbackMods, backup, std::move(moved.error())));
    }
  }
  return {};
}

void clean_mods_backup(const fs::path& path, FileOps& ops) {
  if (!path_entry_exists(path)) return;
  if (auto removed = ops.remove_all(path); !removed) {
    log_warn(kModsLogTarget, "failed to clean mods backup",
             {{"error", removed.error()}, {"path", path}});
  }
}

std::expected<void, ModsSyncError> commit_mods_state(TempDirectory staging, TempFile state_file,
                                                     const fs::path& game_dir, FileOps& ops) {
  const fs::path mods = game_dir / kModsDirectoryName;
  const fs::path state = game_dir / kLauncherStateFileName;
  const fs::path mods_backup = backup_sibling_path(mods);
  const fs::path state_backup = backup_sibling_path(state);
  const bool mods_existed = path_entry_exists(mods);
  const bool state_existed = path_entry_exists(state);

  if (mods_existed) {
    if (auto moved = ops.rename(mods, mods_backup); !moved) {
      return std::unexpected(commit_error(kModsBackup, mods, std::move(moved.error())));
    }
  }

  if (auto moved = ops.rename(staging.path(), mods); !moved) {
    if (mods_existed) {
      if (auto restored = ops.rename(mods_backup, mods); !restored) {
        return std::unexpected(
            rollback_error(kRollbackMods, mods_backup, std::move(restored.error())));
      }
    }
    return std::unexpected(commit_error(kModsInstallation, mods, std::move(moved.error())));
  }
  staging.release();

  if (state_existed) {
    if (auto moved = ops.rename(state, state_backup); !moved) {
      if (auto restored = restore_mods_backup(mods, mods_backup, mods_existed, ops); !restored) {
        return restored;
      }
      return std::unexpected(commit_error(kStateBackup, state, std::move(moved.error())));
    }
  }

  if (auto persisted = state_file.persist(state); !persisted) {
    if (state_existed) {
      if (auto restored = ops.rename(state_backup, state); !restored) {
        return std::unexpected(
            rollback_error(kRollbackState, state_backup, std::move(restored.error())));
      }
    }
    if (auto restored = restore_mods_backup(mods, mods_backup, mods_existed, ops); !restored) {
      return restored;
    }
    return std::unexpected(commit_error(kStateInstallation, state, std::move(persisted.error())));
  }

  clean_mods_backup(mods_backup, ops);
  clean_mods_backup(state_backup, ops);
  return {};
}

// ---------------------------------------------------------------------------------------------
// The blocking half

ModsSyncResult sync_mods(const fs::path& archive_path, const fs::path& game_dir,
                         const std::string& mods_hash, const CancelToken& token,
                         ModsProgressTracker tracker, const ModsSyncSettings& settings,
                         const BlockingExecutor* flush_pool) {
  if (cancel_token_is_cancelled(token)) return std::unexpected(E(E::Cancelled{}));
  FileOps& ops = ops_of(settings);

  // Removed with its content on every way out, unless the commit moved it into place.
  auto staging = TempDirectory::create_in(game_dir, kModsStagingPrefix, ops);
  if (!staging) return std::unexpected(E(E::CreateStaging{game_dir, std::move(staging.error())}));

  auto archive = ZipArchive::open(archive_path);
  if (!archive) {
    if (auto* io = std::get_if<IoError>(&archive.error())) {
      return std::unexpected(E(E::WriteArchive{archive_path, std::move(*io)}));
    }
    set_mods_stage(tracker, ModsSyncStage::Inspecting);
    return std::unexpected(E(E::InvalidArchive{std::get<ZipError>(std::move(archive.error()))}));
  }
  set_mods_stage(tracker, ModsSyncStage::Inspecting);

  auto inspection = inspect_mods_archive(*archive, token, tracker, settings);
  if (!inspection) return std::unexpected(std::move(inspection.error()));

  log_mods_transfer(tracker, true);
  tracker.progress.completed = 0;
  tracker.progress.entries_total = inspection->files;
  set_mods_stage(tracker, ModsSyncStage::Extracting);

  auto files = extract_mods_archive(*archive, staging->path(), inspection->strip_mods, token,
                                    tracker, settings, flush_pool);
  if (!files) return std::unexpected(std::move(files.error()));

  if (cancel_token_is_cancelled(token)) return std::unexpected(E(E::Cancelled{}));
  set_mods_stage(tracker, ModsSyncStage::Committing);

  auto state_file = TempFile::create_in(game_dir, ops);
  if (!state_file) {
    return std::unexpected(E(E::CreateTemporaryFile{game_dir, std::move(state_file.error())}));
  }
  const std::string state_text = serialize_launcher_state(LauncherLocalState{mods_hash});
  if (auto written = state_file->write_all(state_text); !written) {
    return std::unexpected(E(E::WriteEntry{state_file->path(), std::move(written.error())}));
  }
  if (auto flushed = state_file->flush(); !flushed) {
    return std::unexpected(E(E::WriteEntry{state_file->path(), std::move(flushed.error())}));
  }
  if (auto closed = state_file->close(); !closed) {
    return std::unexpected(E(E::WriteEntry{state_file->path(), std::move(closed.error())}));
  }

  if (auto committed =
          commit_mods_state(std::move(*staging), std::move(*state_file), game_dir, ops);
      !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  set_mods_stage(tracker, ModsSyncStage::Complete);
  return ModsSyncOutcome::updated(*files);
}

// ---------------------------------------------------------------------------------------------
// The asynchronous half

std::expected<void, ModsSyncError> check_mods_response_status(const Url& url, HttpStatus status) {
  if (status.code >= 200 && status.code <= 299) return {};
  return std::unexpected(E(E::HttpStatus{url, status}));
}

namespace {

namespace asio = boost::asio;

// Runs a blocking job and waits for its end even when the awaiting coroutine is being
// cancelled, so a write in progress never has its file closed or deleted under it. The
// cancellation still ends the coroutine at its next wait.
template <class F>
auto run_blocking_to_end(BlockingExecutor pool, F job)
    -> asio::awaitable<std::expected<std::invoke_result_t<F&>, TaskJoinError>> {
  auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(
      executor, run_blocking(pool, std::move(job)),
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

std::expected<std::optional<std::string>, IoError> read_state_file(const fs::path& path) {
  std::FILE* file = platform::open_c_file(path, "rb");
  if (file == nullptr) {
    IoError error = IoError::from_errno(errno);
    if (error.is_not_found()) return std::optional<std::string>();
    return std::unexpected(std::move(error));
  }
  std::string text;
  char buffer[8192];
  std::optional<IoError> failure;
  for (;;) {
    errno = 0;
    const std::size_t read = std::fread(buffer, 1, sizeof buffer, file);
    text.append(buffer, read);
    if (read == sizeof buffer) continue;
    if (std::ferror(file) != 0) {
      failure =
          errno != 0 ? IoError::from_errno(errno) : IoError(std::errc::io_error, "read failed");
    }
    break;
  }
  std::fclose(file);
  if (failure) return std::unexpected(std::move(*failure));
  return std::optional<std::string>(std::move(text));
}

// The downloaded archive, handed from the download to the extraction job.
using ArchiveFile = std::shared_ptr<TempFile>;

// Repeats the forced report every tick (the first tick of the interval is immediate and does
// nothing); missed ticks are skipped. Ends only when cancelled.
asio::awaitable<void> report_transfer_ticks(ModsProgressTracker& tracker) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = Clock::now();
  for (;;) {
    const auto now = Clock::now();
    while (next <= now) next += tracker.timings.transfer_tick;
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    log_mods_transfer(tracker, true);
  }
}

// Requests the archive and streams its body into a temporary file in the game folder.
asio::awaitable<std::expected<ArchiveFile, ModsSyncError>> download_mods_archive(
    HttpClient client, BlockingExecutor pool, Url url, fs::path game_dir, CancelToken token,
    ModsProgressTracker& tracker, const ModsSyncSettings& settings) {
  using Result = std::expected<ArchiveFile, ModsSyncError>;
  if (auto allowed = validate_http_url(url); !allowed) {
    co_return Result(std::unexpected(
        E(E::Request{url, HttpError(HttpError::Kind::Request,
                                    "URL refused: " + allowed.error().message(), url)})));
  }
  auto response = co_await client.send(HttpRequest(HttpMethod::Get, url));
  if (!response) co_return Result(std::unexpected(E(E::Request{url, std::move(response.error())})));
  if (auto accepted = check_mods_response_status(url, response->status()); !accepted) {
    co_return Result(std::unexpected(std::move(accepted.error())));
  }

  const ContentLength& declared = response->content_length();
  if (declared.is_valid()) {
    log_info(kModsLogTarget, "mods archive response received",
             {{"status", response->status().code}, {"total", declared.value}});
  } else {
    log_info(kModsLogTarget, "mods archive response received",
             {{"status", response->status().code}});
  }
  if (declared.state == ContentLength::State::Malformed) {
    co_return Result(std::unexpected(E(E::Request{
        url, HttpError(HttpError::Kind::Body,
                       "invalid Content-Length header " + quote_text(declared.text), url)})));
  }
  const std::uint64_t limit = settings.limits.max_archive_bytes;
  if (declared.is_valid() && declared.value > limit) {
    co_return Result(std::unexpected(E(E::ArchiveTooLarge{limit})));
  }

  FileOps* ops = &ops_of(settings);
  auto create = [game_dir, ops]() -> std::expected<ArchiveFile, IoError> {
    auto temp = TempFile::create_in(game_dir, *ops);
    if (!temp) return std::unexpected(std::move(temp.error()));
    return std::make_shared<TempFile>(std::move(*temp));
  };
  auto created = co_await run_blocking_to_end(pool, std::move(create));
  if (!created || !*created) {
    IoError source = created ? std::move(created->error()) : background_task_failed();
    co_return Result(std::unexpected(E(E::CreateTemporaryFile{game_dir, std::move(source)})));
  }
  ArchiveFile archive = std::move(**created);
  const fs::path archive_path = archive->path();
  // The jobs below only borrow the file: each is awaited to its end, and the file is deleted
  // here, by its owner, whatever the outcome.
  TempFile* file = archive.get();

  tracker.progress.downloaded = 0;
  tracker.progress.total =
      declared.is_valid() ? std::optional<std::uint64_t>(declared.value) : std::nullopt;
  set_mods_stage(tracker, ModsSyncStage::Downloading);

  std::uint64_t received = 0;
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (cancel_token_is_cancelled(token)) co_return Result(std::unexpected(E(E::Cancelled{})));
    if (!chunk) co_return Result(std::unexpected(E(E::Request{url, std::move(chunk.error())})));
    if (!*chunk) break;
    std::string bytes = std::move(**chunk);
    // Checked before the chunk is written: an oversized body never reaches the disk in full.
    if (bytes.size() > limit || received > limit - bytes.size()) {
      co_return Result(std::unexpected(E(E::ArchiveTooLarge{limit})));
    }
    received += bytes.size();
    // Borrowed like the file: the job is awaited to its end. The buffer then goes back to the
    // client for the next bytes.
    const std::string* piece = &bytes;
    auto write = [file, piece]() { return file->write_all(*piece); };
    auto written = co_await run_blocking_to_end(pool, std::move(write));
    if (!written || !*written) {
      IoError source = written ? std::move(written->error()) : background_task_failed();
      co_return Result(std::unexpected(E(E::WriteArchive{archive_path, std::move(source)})));
    }
    response->recycle(std::move(bytes));
    if (cancel_token_is_cancelled(token)) co_return Result(std::unexpected(E(E::Cancelled{})));
    tracker.progress.downloaded = received;
    tracker.idle_since = tracker.now();
    log_mods_transfer(tracker, false);
  }

  // The archive is read back once and deleted, so it is not forced to the disk (that costs a
  // write of the whole archive and protects nothing); the extracted files and the state are.
  // Closing still reports a failed write.
  auto finish = [file]() -> std::expected<void, IoError> { return file->close(); };
  auto finished = co_await run_blocking_to_end(pool, std::move(finish));
  if (!finished || !*finished) {
    IoError source = finished ? std::move(finished->error()) : background_task_failed();
    co_return Result(std::unexpected(E(E::WriteArchive{archive_path, std::move(source)})));
  }
  log_mods_transfer(tracker, true);
  log_info(kModsLogTarget, "mods archive download completed",
           {{"downloaded", received}, {"elapsed_secs", whole_seconds(tracker.progress.elapsed)}});
  co_return Result(std::move(archive));
}

// The download, with the forced report repeated every tick while it runs. Ends when the download
// ends, and also when either of the two throws: the other one is then stopped and the exception
// goes on (the ticks end only that way).
asio::awaitable<std::expected<ArchiveFile, ModsSyncError>> download_with_ticks(
    HttpClient client, BlockingExecutor pool, Url url, fs::path game_dir, CancelToken token,
    ModsProgressTracker& tracker, const ModsSyncSettings& settings) {
  auto executor = co_await asio::this_coro::executor;
  auto downloading =
      download_mods_archive(std::move(client), pool, std::move(url), std::move(game_dir),
                            std::move(token), tracker, settings);
  auto ticking = report_transfer_ticks(tracker);
  auto [order, download_error, downloaded, ticks_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, std::move(downloading), asio::deferred),
          asio::co_spawn(executor, std::move(ticking), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::deferred);
  if (order[0] == 0) {
    if (download_error) std::rethrow_exception(download_error);
    co_return std::move(downloaded);
  }
  if (ticks_error) std::rethrow_exception(ticks_error);
  throw std::logic_error("mods progress ticks ended without a failure");
}

}  // namespace

asio::awaitable<ModsSyncResult> sync_mods_archive(HttpClient client, BlockingExecutor pool,
                                                  ClientConfig config, fs::path game_dir,
                                                  CancelToken token, ModsProgressReporter report,
                                                  ModsSyncSettings settings) {
  ModsProgressTracker tracker(std::move(report), settings.timings, settings.clock);
  set_mods_stage(tracker, ModsSyncStage::Checking);
  if (cancel_token_is_cancelled(token)) co_return std::unexpected(E(E::Cancelled{}));

  // Jobs are named before they are awaited: g++ 12 destroys the captures of a lambda written
  // inside a co_await expression twice.
  auto create = [game_dir]() { return make_directories(game_dir); };
  auto created = co_await run_blocking_io(pool, std::move(create));
  if (!created) {
    co_return std::unexpected(E(E::CreateDataDirectory{game_dir, std::move(created.error())}));
  }

  const fs::path state_path = game_dir / kLauncherStateFileName;
  auto read = [state_path]() { return read_state_file(state_path); };
  auto stored_text = co_await run_blocking_io(pool, std::move(read));
  if (!stored_text) {
    co_return std::unexpected(E(E::ReadState{state_path, std::move(stored_text.error())}));
  }
  std::optional<std::string> stored_hash;
  if (*stored_text) {
    auto state = parse_launcher_state(**stored_text);
    if (state) {
      stored_hash = std::move(state->mods_hash);
    } else {
      log_warn(kModsLogTarget, "ignoring invalid launcher state",
               {{"error", state.error()}, {"path", state_path}});
    }
  }
  if (stored_hash && *stored_hash == config.mods_hash) {
    set_mods_stage(tracker, ModsSyncStage::Unchanged);
    co_return ModsSyncOutcome::unchanged();
  }
  if (cancel_token_is_cancelled(token)) co_return std::unexpected(E(E::Cancelled{}));

  set_mods_stage(tracker, ModsSyncStage::Requesting);
  // The token is looked at first: a download that ends at the moment the token is set counts
  // as cancelled. A download that throws ends the race at once (the exception goes on).
  auto downloading =
      download_with_ticks(client, pool, config.mods_url, game_dir, token, tracker, settings);
  auto raced = co_await race_cancellation(token, std::move(downloading));
  if (!raced) co_return std::unexpected(E(E::Cancelled{}));
  auto downloaded = std::move(*raced);
  if (!downloaded) co_return std::unexpected(std::move(downloaded.error()));

  // The job owns the archive and the tracker from here on and deletes the archive before it
  // reports, so nothing of the download outlives the synchronisation.
  auto job = [archive = std::move(*downloaded), game_dir, hash = config.mods_hash, token,
              tracker = std::move(tracker), settings, pool]() mutable -> ModsSyncResult {
    // The extracted files are flushed on the pool while the next ones are written.
    auto result =
        sync_mods(archive->path(), game_dir, hash, token, std::move(tracker), settings, &pool);
    archive.reset();
    return result;
  };
  // Awaited to its end: once extraction or the commit has begun, the result says what happened
  // to the game folder.
  auto joined = co_await run_blocking_to_end(pool, std::move(job));
  if (!joined) co_return std::unexpected(E(E::ExtractionTask{std::move(joined.error())}));
  co_return std::move(*joined);
}

}  // namespace launcher_core
