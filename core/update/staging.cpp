/*
 * Creates, locks and checks the self-update's staging folder, reads the hand-over plan and
 * supplies the file operations of the update. A user of the folder keeps a shared lock on a file
 * inside it, and clean-up asks for an exclusive lock on that same file, so it gets the folder only
 * when nobody holds it. Creation and clean-up also share a mutex within the process. System error
 * codes are turned into IoError here, so callers deal with one error type.
 */
#include "core/update/staging.hpp"

#include <mutex>
#include <vector>

#include "core/errors/text.hpp"
#include "core/files/digest.hpp"
#include "core/files/paths.hpp"
#include "core/json/writer.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "platform/system.hpp"

namespace launcher_core::update {

namespace fs = std::filesystem;

// The code is the generic io_error each time, so only the text tells these failures apart.
IoError self_update_error(std::string_view message) {
  return IoError(std::errc::io_error, std::string(message));
}

std::expected<void, IoError> check_staging_location(const fs::path& staging,
                                                    const fs::path& installation) {
  const std::string name = path_display(staging.filename());
  const bool inside = paths_equal(staging.parent_path(), installation);
  // The folder must be a direct child: one nested deeper has another parent and is refused. A name
  // that is just the prefix passes.
  if (!inside || name.size() < kStagingPrefix.size() || !name.starts_with(kStagingPrefix)) {
    return std::unexpected(
        self_update_error("Update staging is outside the installation directory"));
  }
  return {};
}

// Reads block by block, so memory use does not grow with the executable. A read may fill only part
// of the block, hence only the bytes read are hashed; a read of 0 bytes is the end. A failed read
// gives an error, not a digest of the part read so far.
std::expected<std::string, IoError> hash_file_for_update(const fs::path& path) {
  auto file = platform::InputFile::open(path);
  if (!file) return std::unexpected(IoError(file.error()));
  Digest digest(DigestKind::Sha256);
  std::vector<char> block(kHashBlockBytes);
  for (;;) {
    auto read = file->read(block);
    if (!read) return std::unexpected(IoError(read.error()));
    if (*read == 0) break;
    digest.update(std::string_view(block.data(), *read));
  }
  return digest.finish_hex();
}

// A relative path is resolved against the current working directory at the time of the call. Links
// are not resolved, and the file need not exist.
std::expected<fs::path, IoError> absolute_path(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) return std::unexpected(IoError(error));
  return absolute;
}

std::expected<fs::path, IoError> own_executable_path() {
  auto path = platform::current_executable_path();
  if (!path) return std::unexpected(IoError(path.error()));
  return absolute_path(*path);
}

// Checks name, size and JSON form only; whether the plan's paths and digests fit the files on disk
// is left to the caller. The limit must be below the largest size_t, since one is added to it.
std::expected<Plan, IoError> validate_update_plan(const fs::path& plan_path,
                                                  std::uint64_t max_bytes) {
  if (plan_path.filename() != fs::path(kPlanName)) {
    return std::unexpected(self_update_error("Invalid update plan"));
  }
  std::error_code error;
  const std::uint64_t size = fs::file_size(plan_path, error);
  if (error) return std::unexpected(IoError(error));
  if (size > max_bytes) return std::unexpected(self_update_error("Invalid update plan"));

  auto file = platform::InputFile::open(plan_path);
  if (!file) return std::unexpected(IoError(file.error()));
  // One byte more than allowed is enough to see a file that grew since it was measured.
  std::string content(static_cast<std::size_t>(max_bytes) + 1, '\0');
  std::size_t filled = 0;
  // One read may return less than asked for, so reading goes on until the end or a full buffer.
  // With a limit of 10 the buffer holds 11: a file of 10 bytes stops at 10 and passes, one that
  // grew to 50 stops at 11 and is refused.
  while (filled < content.size()) {
    auto read = file->read(std::span<char>(content.data() + filled, content.size() - filled));
    if (!read) return std::unexpected(IoError(read.error()));
    if (*read == 0) break;
    filled += *read;
  }
  if (filled > max_bytes) return std::unexpected(self_update_error("Invalid update plan"));
  // Cuts off the unused zero bytes, which the parser would otherwise get as part of the document.
  content.resize(filled);
  auto plan = parse_update_plan(content);
  if (!plan) return std::unexpected(self_update_error(plan.error().message()));
  return std::move(*plan);
}

std::expected<void, IoError> check_regular_file(const fs::path& path) {
  auto kind = platform::entry_kind(path);
  if (!kind) return std::unexpected(IoError(kind.error()));
  if (*kind != platform::EntryKind::RegularFile) {
    return std::unexpected(self_update_error("Update target must be a regular file"));
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Holds

namespace {

// A folder this process creates is not held for the moment between its creation and its lock;
// the clean-up of this process takes its exclusive locks under the same mutex, so it never sees
// a folder in that moment. (Another launcher never cleans up at the same time: one runs.)
std::mutex& staging_creation_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::expected<platform::FileLock, IoError> hold_staging_folder(const fs::path& staging) {
  // Shared mode lets several processes hold the folder at once, so a hand-over can overlap, while
  // any one of them shuts out the exclusive lock.
  auto lock = platform::FileLock::try_lock(staging / kHoldName, platform::FileLockMode::Shared);
  if (!lock) return std::unexpected(IoError(lock.error()));
  // The attempt itself worked but the lock is taken: here that is an error, whereas
  // take_unheld_staging_folder passes it on as an empty optional.
  if (!*lock)
    return std::unexpected(IoError(std::make_error_code(std::errc::device_or_resource_busy)));
  return std::move(**lock);
}

std::expected<std::optional<platform::FileLock>, IoError> take_unheld_staging_folder(
    const fs::path& staging) {
  // An empty optional in the result means the folder is in use and must be left alone.
  std::lock_guard guard(staging_creation_mutex());
  auto lock = platform::FileLock::try_lock(staging / kHoldName, platform::FileLockMode::Exclusive);
  if (!lock) return std::unexpected(IoError(lock.error()));
  return std::move(*lock);
}

std::expected<HeldStagingFolder, IoError> create_staging_folder(const fs::path& installation) {
  // Covers creation and lock together. The mutex is not recursive, so hold_staging_folder, called
  // below, must not take it itself.
  std::lock_guard guard(staging_creation_mutex());
  auto folder = TempDirectory::create_in(installation, kStagingPrefix);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // A failed hold drops the new folder again.
  auto hold = hold_staging_folder(folder->path());
  if (!hold) return std::unexpected(std::move(hold.error()));
  // Folder and lock leave as one value, and the mutex is released only after that value is built.
  return HeldStagingFolder{std::move(*folder), std::move(*hold)};
}

// ---------------------------------------------------------------------------------------------
// File operations

namespace {

std::expected<void, IoError> from_platform(std::expected<void, std::error_code> result) {
  if (!result) return std::unexpected(IoError(result.error()));
  return {};
}

}  // namespace

std::expected<void, IoError> UpdateFiles::write_file(const fs::path& path,
                                                     std::string_view content) {
  return from_platform(platform::write_file(path, content));
}

std::expected<void, IoError> UpdateFiles::copy_file(const fs::path& from, const fs::path& to) {
  return from_platform(platform::copy_file_keeping_permissions(from, to));
}

std::expected<void, IoError> UpdateFiles::replace_file(const fs::path& from, const fs::path& to) {
  // Unlike the calls above, this one returns a bare error code, so a true condition means failure.
  if (const std::error_code error = platform::replace_file(from, to)) {
    return std::unexpected(IoError(error));
  }
  return {};
}

std::expected<void, IoError> UpdateFiles::remove_file(const fs::path& path) {
  std::error_code error;
  // fs::remove reports a missing path as false without an error; that becomes an error here, so
  // success means something was removed. It would also remove an empty folder.
  if (!fs::remove(path, error)) {
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::unexpected(IoError(error));
  }
  return {};
}

std::expected<void, IoError> UpdateFiles::create_directory(const fs::path& path) {
  std::error_code error;
  // An existing folder gives false without an error and is turned into file_exists, so success
  // means this call made the folder. The parent must already exist.
  if (!fs::create_directory(path, error)) {
    if (!error) error = std::make_error_code(std::errc::file_exists);
    return std::unexpected(IoError(error));
  }
  return {};
}

std::expected<void, IoError> UpdateFiles::remove_folder(const fs::path& path) {
  std::error_code error;
  // A missing folder counts as success here, unlike in remove_file. After an error part of the
  // tree may already be gone.
  fs::remove_all(path, error);
  if (error) return std::unexpected(IoError(error));
  return {};
}

UpdateFiles& real_update_files() {
  // One shared object that lives until the program ends, so the default pointer in HelperContext
  // stays valid.
  static UpdateFiles files;
  return files;
}

// ---------------------------------------------------------------------------------------------
// Message boxes

std::expected<void, IoError> append_dialog_log_line(const fs::path& log, std::string_view title,
                                                    std::string_view text) {
  // JSON escapes line breaks inside strings, so a box with several lines of text still takes one
  // line of the log.
  json::Writer writer(json::Layout::Compact);
  writer.begin_object();
  writer.key("title");
  writer.string(title);
  writer.key("text");
  writer.string(text);
  writer.end_object();
  std::string line = writer.take();
  line += '\n';
  return from_platform(platform::append_to_file(log, line));
}

ErrorDialog dialog_with_log_override(ErrorDialog show) {
#ifdef LAUNCHER_TEST_HOOKS
  // The variable is read once, here; the returned function keeps its own copy of the path, since
  // it outlives this call. Unset or empty leaves the real box in place.
  auto log = platform::environment_variable(std::string(kDialogLogVariable));
  if (!log || log->empty()) return show;
  return [path = path_from_utf8(*log)](std::string_view title, std::string_view text) {
    // Nobody could read a box that cannot be written either; the caller goes on as after a box.
    (void)append_dialog_log_line(path, title, text);
  };
#else
  return show;
#endif
}

}  // namespace launcher_core::update
