#include "core/update/download.hpp"

#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "core/files/digest.hpp"
#include "core/files/zip.hpp"
#include "core/update/staging.hpp"

namespace launcher_core::update {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

using E = LauncherUpdateError;
using DownloadResult = std::expected<StagedUpdate, LauncherUpdateError>;
using Clock = std::chrono::steady_clock;

E io(IoError error) { return E::Io{std::move(error)}; }

// The archive's data could not be read: a file-system failure as far as the player is concerned.
E unreadable_entry(const ZipError& error) {
  return io(IoError(std::errc::io_error, error.message()));
}

// Whether the entry is a plain file by what it records of its kind: a Unix mode whose type bits
// 0x7000 are clear (a regular file, or no type at all), or MS-DOS attributes without the folder
// bit. Links, folders, devices and pipes are refused.
bool is_plain_file(const ZipEntryInfo& entry) {
  if (entry.is_directory) return false;
  if (entry.unix_mode && (*entry.unix_mode & 0x7000u) != 0) return false;
  if (entry.dos_attributes && (*entry.dos_attributes & kDosDirectoryAttribute) != 0) return false;
  return true;
}

// Unpacks one entry into `target` (a new file), checking its data against the declared size.
std::expected<std::string, LauncherUpdateError> unpack_entry(ZipEntryReader& reader,
                                                             const fs::path& target,
                                                             std::uint64_t declared,
                                                             const CancelToken& cancel,
                                                             std::size_t buffer_bytes) {
  auto file = real_file_ops().create_new(target);
  if (!file) return std::unexpected(io(std::move(file.error())));
  Digest digest(DigestKind::Sha256);
  std::vector<char> buffer(std::max<std::size_t>(1, buffer_bytes));
  std::uint64_t copied = 0;
  for (;;) {
    if (cancel_token_is_cancelled(cancel)) return std::unexpected(E::Cancelled{});
    auto read = reader.read(buffer);
    if (!read) return std::unexpected(unreadable_entry(read.error()));
    if (*read == 0) break;
    copied += *read;
    if (copied > declared) return std::unexpected(E::SizeMismatch{});
    const std::string_view piece(buffer.data(), *read);
    digest.update(piece);
    if (auto written = file->write_all(piece); !written) {
      return std::unexpected(io(std::move(written.error())));
    }
  }
  if (copied != declared) return std::unexpected(E::SizeMismatch{});
  if (auto flushed = file->flush(); !flushed)
    return std::unexpected(io(std::move(flushed.error())));
  if (auto closed = file->close(); !closed) return std::unexpected(io(std::move(closed.error())));
  return digest.finish_hex();
}

}  // namespace

std::expected<void, LauncherUpdateError> check_exe_header(const fs::path& executable,
                                                          platform::ExecutableFormat format) {
  auto checked = platform::check_executable_header(executable, format);
  if (checked) return {};
  if (checked.error().kind == platform::ExecutableHeaderError::Kind::Unreadable) {
    return std::unexpected(io(IoError(checked.error().error)));
  }
  return std::unexpected(E::UnexpectedArchiveLayout{});
}

std::expected<ReleaseDigests, LauncherUpdateError> extract_release_archive(
    const fs::path& archive_path, const fs::path& staging, const CancelToken& cancel,
    const DownloadLimits& limits) {
  auto archive = ZipArchive::open(archive_path);
  if (!archive) {
    if (auto* error = std::get_if<IoError>(&archive.error())) return std::unexpected(io(*error));
    return std::unexpected(E::InvalidArchive{std::get<ZipError>(archive.error())});
  }
  if (archive->entry_count() != 2) return std::unexpected(E::UnexpectedArchiveLayout{});

  const fs::path new_folder = staging / kNewFolderName;
  std::error_code error;
  if (!fs::create_directory(new_folder, error)) {
    if (!error) error = std::make_error_code(std::errc::file_exists);
    return std::unexpected(io(IoError(error)));
  }

  std::map<std::string, std::string, std::less<>> digests;
  std::uint64_t declared_sum = 0;
  for (std::uint64_t index = 0; index < archive->entry_count(); ++index) {
    if (cancel_token_is_cancelled(cancel)) return std::unexpected(E::Cancelled{});
    auto entry = archive->entry(index);
    if (!entry) return std::unexpected(E::InvalidArchive{entry.error()});
    auto reader = archive->open_entry(index);
    if (!reader) return std::unexpected(E::InvalidArchive{reader.error()});

    // Byte for byte as stored: a folder part, another name or a second copy is refused.
    const bool readme = entry->name == kReadmeName;
    const bool executable = entry->name == kExecutableName;
    if ((!readme && !executable) || digests.contains(entry->name)) {
      return std::unexpected(E::UnexpectedArchiveLayout{});
    }
    if (!is_plain_file(*entry)) return std::unexpected(E::UnexpectedArchiveLayout{});

    const std::uint64_t declared = entry->uncompressed_size;
    if (declared > std::numeric_limits<std::uint64_t>::max() - declared_sum ||
        declared_sum + declared > limits.max_declared_bytes) {
      return std::unexpected(E::SizeMismatch{});
    }
    declared_sum += declared;
    if (readme && (declared < 1 || declared > limits.max_readme_bytes)) {
      return std::unexpected(E::SizeMismatch{});
    }
    if (executable && declared < 1) return std::unexpected(E::SizeMismatch{});

    const fs::path target = new_folder / (readme ? kReadmeName : kExecutableName);
    auto digest = unpack_entry(*reader, target, declared, cancel, limits.unpack_buffer_bytes);
    if (!digest) return std::unexpected(std::move(digest.error()));
    // The executable must run for its owner, the readme need not.
    const auto mode = executable ? fs::perms(0755) : fs::perms(0644);
    fs::permissions(target, mode, fs::perm_options::replace, error);
    if (error) return std::unexpected(io(IoError(error)));
    digests.emplace(entry->name, std::move(*digest));
  }

  const auto exe = digests.find(kExecutableName);
  const auto readme = digests.find(kReadmeName);
  if (exe != digests.end()) {
    if (auto checked = check_exe_header(new_folder / kExecutableName, limits.executable_format);
        !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  if (exe == digests.end() || readme == digests.end()) {
    return std::unexpected(E::UnexpectedArchiveLayout{});
  }
  return ReleaseDigests{exe->second, readme->second};
}

asio::awaitable<DownloadResult> download_launcher_update(
    LauncherUpdateClient client, UpdateOffer offer, fs::path installation_folder,
    CancelToken cancel, Watch<UpdateProgress> progress, BlockingExecutor pool,
    DownloadLimits limits) {
  if (cancel_token_is_cancelled(cancel)) co_return std::unexpected(E::Cancelled{});
  if (!same_origin(offer.url, client.server_url)) co_return std::unexpected(E::InvalidMetadata{});

  // From here on the guard owns the staging folder: every early end removes it. The archive file
  // is declared after it, so it is closed first.
  // Jobs are named before they are awaited: g++ 12 destroys the captures of a lambda written
  // inside a co_await expression twice.
  auto create = [folder = installation_folder] { return create_staging_folder(folder); };
  auto created = co_await run_blocking_io(pool, std::move(create));
  if (!created) co_return std::unexpected(io(std::move(created.error())));
  // Dropping it releases the hold, then removes the folder.
  std::optional<HeldStagingFolder> staging(std::move(*created));
  const fs::path archive_path = staging->folder.path() / kReleaseArchiveName;

  auto open = [archive_path] { return real_file_ops().create_new(archive_path); };
  auto opened = co_await run_blocking_io(pool, std::move(open));
  if (!opened) co_return std::unexpected(io(std::move(opened.error())));
  // Shared with the blocking jobs that write it, so a job outliving an aborted task still has it.
  auto archive = std::make_shared<File>(std::move(*opened));

  HttpRequest request(HttpMethod::Get, offer.url);
  auto sent = co_await race_cancellation(cancel, client.http_client.send(std::move(request)));
  if (!sent) co_return std::unexpected(E::Cancelled{});
  if (!*sent) co_return std::unexpected(E::Unavailable{std::move(sent->error())});
  HttpResponse response = std::move(**sent);

  const std::uint16_t status = response.status().code;
  if (status < 200 || status > 299) co_return std::unexpected(E::HttpStatus{status});
  const ContentLength& length = response.content_length();
  if (length.is_valid() && length.value != offer.size) co_return std::unexpected(E::SizeMismatch{});

  Digest digest(DigestKind::Sha256);
  std::uint64_t received = 0;
  progress.send(UpdateProgress{0, offer.size, static_cast<std::uint8_t>(UpdatePhase::Downloading)});
  auto last_progress = Clock::now();
  for (;;) {
    auto next = co_await race_cancellation(cancel, response.next_chunk());
    if (!next) co_return std::unexpected(E::Cancelled{});
    if (!*next) co_return std::unexpected(E::Unavailable{std::move(next->error())});
    if (!**next) break;
    std::string chunk = std::move(***next);
    // Stop at the first byte too many; the rest is never downloaded.
    if (chunk.size() > std::numeric_limits<std::uint64_t>::max() - received) {
      co_return std::unexpected(E::SizeMismatch{});
    }
    received += chunk.size();
    if (received > limits.max_archive_bytes || received > offer.size) {
      co_return std::unexpected(E::SizeMismatch{});
    }
    digest.update(chunk);
    auto write = [archive, chunk = std::move(chunk)] { return archive->write_all(chunk); };
    auto written = co_await run_blocking_io(pool, std::move(write));
    if (!written) co_return std::unexpected(io(std::move(written.error())));
    if (Clock::now() - last_progress >= limits.progress_interval) {
      progress.send(UpdateProgress{received, offer.size,
                                   static_cast<std::uint8_t>(UpdatePhase::Downloading)});
      last_progress = Clock::now();
    }
  }
  // Done with the network before the disk work.
  response = HttpResponse();

  auto close = [archive]() -> std::expected<void, IoError> {
    if (auto flushed = archive->flush(); !flushed) return flushed;
    return archive->close();
  };
  auto closed = co_await run_blocking_io(pool, std::move(close));
  if (!closed) co_return std::unexpected(io(std::move(closed.error())));
  if (cancel_token_is_cancelled(cancel)) co_return std::unexpected(E::Cancelled{});
  if (received != offer.size) co_return std::unexpected(E::SizeMismatch{});

  progress.send(UpdateProgress{offer.size, offer.size,
                               static_cast<std::uint8_t>(UpdatePhase::VerifyingChecksum)});
  if (digest.finish_hex() != offer.sha256) co_return std::unexpected(E::ChecksumMismatch{});
  progress.send(
      UpdateProgress{received, offer.size, static_cast<std::uint8_t>(UpdatePhase::CheckingFiles)});

  // The job owns the guard from here. It drops it itself before it returns a failure, so the
  // folder is gone by the time the failure arrives; a job that never runs drops it unrun.
  auto unpack = [archive_path, version = offer.version, guard = std::move(*staging), cancel,
                 limits]() mutable -> DownloadResult {
    HeldStagingFolder owned = std::move(guard);
    auto digests = extract_release_archive(archive_path, owned.folder.path(), cancel, limits);
    if (!digests) return std::unexpected(std::move(digests.error()));
    if (auto removed = real_file_ops().remove(archive_path); !removed) {
      return std::unexpected(io(std::move(removed.error())));
    }
    return StagedUpdate{std::move(version), std::move(digests->executable_sha256),
                        std::move(digests->readme_sha256), std::move(owned.folder),
                        std::move(owned.hold)};
  };
  auto unpacked = co_await run_blocking(pool, std::move(unpack));
  staging.reset();
  if (!unpacked) co_return std::unexpected(E::TaskFailed{});
  co_return std::move(*unpacked);
}

}  // namespace launcher_core::update
