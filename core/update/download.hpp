#pragma once
// The download of an offered launcher release: the archive is streamed into a fresh staging
// folder inside the installation folder while its size and SHA-256 are checked, then exactly two
// files are unpacked into the folder "new" and the executable's header is checked. Whatever the
// outcome except success, nothing of the attempt remains on disk.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/files/temp_file.hpp"
#include "core/runtime/cancel.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/sync.hpp"
#include "core/update/check.hpp"
#include "core/update/launcher_update_error.hpp"
#include "platform/platform.hpp"

namespace launcher_core::update {

inline constexpr std::uint64_t kMaxDeclaredEntryBytes = 536870912;  // 512 MiB in sum
inline constexpr std::uint64_t kMaxReadmeBytes = 1048576;           // 1 MiB
inline constexpr std::size_t kUnpackBufferBytes = 65536;
inline constexpr std::chrono::milliseconds kProgressInterval{250};

// The phase of a download, as the progress channel carries it.
enum class UpdatePhase : std::uint8_t { Downloading = 0, VerifyingChecksum = 1, CheckingFiles = 2 };
// The phase byte of a progress channel that has seen nothing yet; the download never sends it.
inline constexpr std::uint8_t kProgressNothingYet = 255;

struct UpdateProgress {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;  // the offer's size
  std::uint8_t phase = kProgressNothingYet;
  bool operator==(const UpdateProgress&) const = default;
};

// An unpacked and verified update awaiting the hand-over. Dropping it releases this process's
// hold on the staging folder, then removes the folder unless the hand-over has kept it
// (`staging.release()`).
struct StagedUpdate {
  std::string version;
  std::string executable_sha256;
  std::string readme_sha256;
  TempDirectory staging;
  // Declared after the folder, so it goes first: Windows removes no folder with an open file.
  std::optional<platform::FileLock> hold;
};

struct ReleaseDigests {
  std::string executable_sha256;
  std::string readme_sha256;
};

struct DownloadLimits {
  std::uint64_t max_archive_bytes = kMaxArchiveBytes;
  std::uint64_t max_declared_bytes = kMaxDeclaredEntryBytes;
  std::uint64_t max_readme_bytes = kMaxReadmeBytes;
  std::size_t unpack_buffer_bytes = kUnpackBufferBytes;
  std::chrono::milliseconds progress_interval = kProgressInterval;
  // What the executable in the archive must be: a PE32+ on Windows, an ELF x86-64 on Linux.
  platform::ExecutableFormat executable_format = platform::host_executable_format();
};

// Downloads, verifies and unpacks the offer into a new ".launcher-update-XXXXXX" folder in
// `installation_folder`, held by this process from its creation (`create_staging_folder`).
// Publishes (0, size, Downloading), then at most one `Downloading` value per progress interval,
// then (size, size, VerifyingChecksum) and (size, size, CheckingFiles); `progress` is dropped
// (closed) when the task ends. `cancel` is read at the start, at every wait for the answer or a
// chunk, after the archive is closed and before every entry and piece of the unpacking; a set token
// ends the task with `Cancelled`. A task dropped before it ends removes its folder as well (a
// running unpacking job finishes first).
boost::asio::awaitable<std::expected<StagedUpdate, LauncherUpdateError>> download_launcher_update(
    LauncherUpdateClient client, UpdateOffer offer, std::filesystem::path installation_folder,
    CancelToken cancel, Watch<UpdateProgress> progress, BlockingExecutor pool,
    DownloadLimits limits = {});

// Unpacks "README.txt" and "QuorvaleLauncher.exe", and nothing else, from the archive into
// `staging`/new and checks the executable's header: the digests of both files as written.
// Files already written are left for the caller's staging folder guard to remove. Blocking.
std::expected<ReleaseDigests, LauncherUpdateError> extract_release_archive(
    const std::filesystem::path& archive, const std::filesystem::path& staging,
    const CancelToken& cancel, const DownloadLimits& limits = {});

// The header check of the unpacked executable: `Io` when the file cannot be opened, measured or
// read where its header points, `UnexpectedArchiveLayout` when it is not an executable of the
// expected format. Blocking.
std::expected<void, LauncherUpdateError> check_exe_header(
    const std::filesystem::path& executable,
    platform::ExecutableFormat format = platform::host_executable_format());

}  // namespace launcher_core::update
