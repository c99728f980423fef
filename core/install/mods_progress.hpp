#pragma once
// The snapshot of a mods archive synchronisation that travels in the core's status, and the
// progress fraction that goes with it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher_core {

// One byte; the names are also the texts the log shows.
enum class ModsSyncStage : std::uint8_t {
  Checking = 0,     // preparing the game folder, reading "state.json", comparing hashes
  Requesting = 1,   // the archive request is sent, no response yet
  Downloading = 2,  // the archive body is being written to a temporary file
  Inspecting = 3,   // the archive's entries are examined
  Extracting = 4,   // files are extracted into the staging folder
  Committing = 5,   // the staging folder and the new state file are swapped in
  Complete = 6,     // the new mods are installed
  Unchanged = 7,    // the installed mods already match; nothing was done
};

std::string_view mods_sync_stage_name(ModsSyncStage stage);

struct ModsProgress {
  ModsSyncStage stage = ModsSyncStage::Checking;
  // Archive size announced by the server; absent when not announced.
  std::optional<std::uint64_t> total;
  // Archive bytes received so far.
  std::uint64_t downloaded = 0;
  // Last measured download rate.
  std::uint64_t bytes_per_second = 0;
  // Since the synchronisation started, as of the last measurement.
  std::chrono::nanoseconds elapsed{0};
  // Since the current stage began or the last archive chunk arrived; zero outside Requesting
  // and Downloading.
  std::chrono::nanoseconds idle{0};
  // Inspecting: entries in the archive; Extracting: files to extract.
  std::optional<std::uint64_t> entries_total;
  // Inspecting: entries examined; Extracting: files written completely.
  std::uint64_t completed = 0;
  // "mods.zip" while requesting and downloading; the entry being examined while inspecting; the
  // relative path ("/" separators) of the file being written while extracting.
  std::optional<std::string> file;
  // Size of the file being extracted, when known.
  std::optional<std::uint64_t> file_size;
  // Bytes of that file written so far.
  std::uint64_t file_written = 0;

  bool operator==(const ModsProgress&) const = default;
};

// The fraction a progress report shows, 0.0 to 1.0, or nothing for no progress bar:
//   Downloading: downloaded / total when total is known and not zero;
//   Inspecting, Extracting: (completed + file_written / file_size) / entries_total when
//     entries_total is known and not zero (the file part is 0 without a known, non-zero size);
//   Complete, Unchanged: 1.0;  Checking, Requesting, Committing: nothing.
// Computed in double precision, capped at 1.0.
std::optional<float> mods_progress_fraction(const ModsProgress& progress);

}  // namespace launcher_core
