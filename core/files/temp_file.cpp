/*
 * Creates temporary files and folders under random names and removes them again unless they are
 * given up. A write to a target goes into a temporary file beside it, which is flushed, closed and
 * then moved over the target. Disk steps such as creating, replacing and removing go through a
 * FileOps object, either the real one or one that injects chosen errors and then forwards to the
 * real one. Ownership is a flag that moves with the object, so one holder does the cleanup.
 */
#include "core/files/temp_file.hpp"

#include <algorithm>
#include <random>
#include <string>

#include "core/errors/text.hpp"
#include "core/runtime/log.hpp"
#include "platform/system.hpp"

namespace launcher_core {

namespace {

constexpr std::string_view kLogTarget = "launcher_core::temp_file";

// Gives the random tail of a temporary name. The generator is per thread and seeded once, so no
// lock is needed. Names can still collide, which is why both create_in functions try again.
std::string random_name_part() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // Both bounds are inclusive: with 62 characters the picks run from 0 to 61.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string part;
  for (std::size_t i = 0; i < kTempFileRandomLength; ++i) part += kAlphabet[pick(generator)];
  return part;
}

// Turns an error code into an expected: a zero code means success, anything else becomes an
// IoError.
std::expected<void, IoError> result(const std::error_code& error) {
  if (error) return std::unexpected(IoError(error));
  return {};
}

// Keeps no state of its own, so one shared instance can serve all callers. The path arguments of
// flush and close are unused here; they are there for implementations that choose by path.
class RealFileOps final : public FileOps {
 public:
  std::expected<File, IoError> create_new(const std::filesystem::path& path) override {
    auto file = platform::create_new_file(path);
    if (!file) return std::unexpected(IoError(file.error()));
    return File(*file);
  }

  std::expected<void, IoError> flush(File& file, const std::filesystem::path&) override {
    return file.flush();
  }

  std::expected<void, IoError> close(File& file, const std::filesystem::path&) override {
    return file.close();
  }

  std::expected<void, IoError> replace(const std::filesystem::path& from,
                                       const std::filesystem::path& to) override {
    return result(platform::replace_file(from, to));
  }

  std::expected<void, IoError> remove(const std::filesystem::path& path) override {
    return result(platform::remove_file(path));
  }

  std::expected<void, IoError> create_directory(const std::filesystem::path& path) override {
    return result(platform::make_directory(path));
  }

  std::expected<void, IoError> rename(const std::filesystem::path& from,
                                      const std::filesystem::path& to) override {
    return result(platform::rename_path(from, to));
  }

  std::expected<void, IoError> remove_all(const std::filesystem::path& path) override {
    // std::filesystem::remove_all removes a link itself and never what it points to.
    std::error_code error;
    // The error_code overload reports failure without throwing, which matters because
    // TempDirectory::discard is noexcept. A path that does not exist counts as success.
    std::filesystem::remove_all(path, error);
    if (error) return std::unexpected(IoError(error));
    return {};
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// File

File::File(File&& other) noexcept : native_(other.native_), open_(other.open_) {
  // The handle now belongs to this object; leaving the source open would close the same handle
  // twice.
  other.open_ = false;
}

File& File::operator=(File&& other) noexcept {
  // Without this check a self-move would close the handle and then mark the object as closed.
  if (this != &other) {
    (void)close();
    native_ = other.native_;
    open_ = other.open_;
    other.open_ = false;
  }
  return *this;
}

File::~File() { (void)close(); }

std::expected<void, IoError> File::write_all(std::string_view bytes) {
  // A closed file is an error even when there is nothing to write.
  if (!open_) return std::unexpected(IoError(std::errc::bad_file_descriptor, "file is closed"));
  // One write may take only part of the bytes. With 10 bytes and a first write of 4, the loop goes
  // on with the remaining 6.
  while (!bytes.empty()) {
    auto written = platform::write_file(native_, bytes);
    if (!written) return std::unexpected(IoError(written.error()));
    // Zero progress is treated as an error, since the loop would otherwise never end.
    if (*written == 0) {
      return std::unexpected(IoError(std::errc::io_error, "failed to write whole buffer"));
    }
    bytes.remove_prefix(*written);
  }
  return {};
}

std::expected<void, IoError> File::flush() {
  if (!open_) return std::unexpected(IoError(std::errc::bad_file_descriptor, "file is closed"));
  return result(platform::flush_file(native_));
}

std::expected<void, IoError> File::close() {
  // Closing twice is harmless: the second call reports success without touching the handle.
  if (!open_) return {};
  // Cleared before the close, so a failed close is not tried again by the destructor on a handle
  // that may already be gone.
  open_ = false;
  return result(platform::close_file(native_));
}

// ---------------------------------------------------------------------------------------------
// File operations

FileOps& real_file_ops() {
  static RealFileOps ops;
  return ops;
}

// Sets the fault for one kind of call, replacing the earlier fault and matcher of that kind. The
// call count is kept.
void FaultInjectingFileOps::fail(Call call, Fault fault, PathMatcher matches) {
  std::lock_guard lock(mutex_);
  faults_[static_cast<int>(call)] = fault;
  matchers_[static_cast<int>(call)] = std::move(matches);
}

int FaultInjectingFileOps::calls(Call call) const {
  std::lock_guard lock(mutex_);
  return calls_[static_cast<int>(call)];
}

// Decides whether a call should fail and returns the error, or an empty code to let it through.
// The call is counted first, so calls() includes those that pass and those that fail.
std::error_code FaultInjectingFileOps::take_fault(Call call, const std::filesystem::path& path,
                                                  const std::filesystem::path& to) {
  std::lock_guard lock(mutex_);
  const int index = static_cast<int>(call);
  ++calls_[index];
  Fault& fault = faults_[index];
  // A positive count is used up and a negative one never runs out. With times 2, two matching
  // calls fail and the third passes; with -1 matching calls go on failing.
  if (fault.times == 0) return {};
  // Calls on other paths leave the count as it is. The matcher runs while mutex_ is held; without
  // a matcher the fault applies to all paths.
  if (matchers_[index] && !matchers_[index](path, to)) return {};
  if (fault.times > 0) --fault.times;
  return fault.error;
}

std::expected<File, IoError> FaultInjectingFileOps::create_new(const std::filesystem::path& path) {
  // An injected error returns before the real operation, so nothing changes on disk.
  if (auto error = take_fault(Call::Create, path)) return std::unexpected(IoError(error));
  return real_file_ops().create_new(path);
}

std::expected<void, IoError> FaultInjectingFileOps::flush(File& file,
                                                          const std::filesystem::path& path) {
  if (auto error = take_fault(Call::Flush, path)) return std::unexpected(IoError(error));
  return real_file_ops().flush(file, path);
}

std::expected<void, IoError> FaultInjectingFileOps::close(File& file,
                                                          const std::filesystem::path& path) {
  // Unlike the other operations, the real close comes first: the handle is released even when a
  // fault is reported. The injected error then takes the place of the real result.
  auto closed = real_file_ops().close(file, path);
  if (auto error = take_fault(Call::Close, path)) return std::unexpected(IoError(error));
  return closed;
}

std::expected<void, IoError> FaultInjectingFileOps::replace(const std::filesystem::path& from,
                                                            const std::filesystem::path& to) {
  // The matcher sees both paths, so a fault can be tied to the source or to the target.
  if (auto error = take_fault(Call::Replace, from, to)) return std::unexpected(IoError(error));
  return real_file_ops().replace(from, to);
}

std::expected<void, IoError> FaultInjectingFileOps::remove(const std::filesystem::path& path) {
  if (auto error = take_fault(Call::Remove, path)) return std::unexpected(IoError(error));
  return real_file_ops().remove(path);
}

std::expected<void, IoError> FaultInjectingFileOps::create_directory(
    const std::filesystem::path& path) {
  if (auto error = take_fault(Call::MakeDirectory, path)) {
    return std::unexpected(IoError(error));
  }
  return real_file_ops().create_directory(path);
}

std::expected<void, IoError> FaultInjectingFileOps::rename(const std::filesystem::path& from,
                                                           const std::filesystem::path& to) {
  if (auto error = take_fault(Call::Rename, from, to)) return std::unexpected(IoError(error));
  return real_file_ops().rename(from, to);
}

std::expected<void, IoError> FaultInjectingFileOps::remove_all(const std::filesystem::path& path) {
  if (auto error = take_fault(Call::RemoveAll, path)) return std::unexpected(IoError(error));
  return real_file_ops().remove_all(path);
}

// ---------------------------------------------------------------------------------------------
// Temporary files

std::expected<TempFile, IoError> TempFile::create_in(const std::filesystem::path& directory,
                                                     FileOps& ops) {
  // Holds the latest name collision, which is what the caller gets once all attempts are used up.
  IoError last_error;
  for (int attempt = 0; attempt < kTempFileAttempts; ++attempt) {
    std::string name(kTempFilePrefix);
    name += random_name_part();
    std::filesystem::path path = directory / path_from_utf8(name);
    auto file = ops.create_new(path);
    if (file) return TempFile(std::move(path), std::move(*file), ops);
    // Only a name that is already taken is worth another random name. Other errors, such as a
    // missing folder, would come back each time and are returned at once.
    if (!platform::is_already_exists_error(file.error().code()))
      return std::unexpected(std::move(file.error()));
    last_error = std::move(file.error());
  }
  return std::unexpected(std::move(last_error));
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      ops_(other.ops_),
      owned_(other.owned_) {
  // Otherwise the source's destructor would remove the file that this object now owns.
  other.owned_ = false;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is removed first; once path_ is overwritten nothing would clean it up.
    discard();
    path_ = std::move(other.path_);
    file_ = std::move(other.file_);
    ops_ = other.ops_;
    owned_ = other.owned_;
    other.owned_ = false;
  }
  return *this;
}

TempFile::~TempFile() { discard(); }

// Removes the file if it is still owned. The flag is cleared first, so a repeated call does
// nothing. A failed removal is only logged, because destructors have no way to return an error.
void TempFile::discard() noexcept {
  if (!owned_) return;
  owned_ = false;
  (void)file_.close();
  if (auto removed = ops_->remove(path_); !removed) {
    log_warn(kLogTarget, "failed to remove temporary file",
             {{"path", path_}, {"error", removed.error()}});
  }
}

// Moves the file to its target and ends ownership. On failure the object still owns the temporary
// file, so its destructor removes it.
std::expected<void, IoError> TempFile::persist(const std::filesystem::path& target) {
  if (!owned_) {
    return std::unexpected(IoError(std::errc::invalid_argument, "temporary file is not owned"));
  }
  // Closed first: Windows cannot move a file that is still open.
  if (auto closed = ops_->close(file_, path_); !closed) return closed;
  if (auto moved = ops_->replace(path_, target); !moved) return moved;
  // Cleared only after the move has succeeded; from then on the destructor must leave the file
  // alone.
  owned_ = false;
  return {};
}

// ---------------------------------------------------------------------------------------------
// Temporary folders

std::expected<TempDirectory, IoError> TempDirectory::create_in(
    const std::filesystem::path& directory, std::string_view prefix, FileOps& ops) {
  // Works as in TempFile::create_in: a taken name leads to a new attempt, another error ends the
  // loop.
  IoError last_error;
  for (int attempt = 0; attempt < kTempFileAttempts; ++attempt) {
    std::string name(prefix);
    name += random_name_part();
    std::filesystem::path path = directory / path_from_utf8(name);
    auto created = ops.create_directory(path);
    if (created) return TempDirectory(std::move(path), ops);
    if (!platform::is_already_exists_error(created.error().code())) {
      return std::unexpected(std::move(created.error()));
    }
    last_error = std::move(created.error());
  }
  return std::unexpected(std::move(last_error));
}

TempDirectory::TempDirectory(TempDirectory&& other) noexcept
    : path_(std::move(other.path_)), ops_(other.ops_), owned_(other.owned_) {
  other.owned_ = false;
}

TempDirectory& TempDirectory::operator=(TempDirectory&& other) noexcept {
  if (this != &other) {
    // The old folder has to go before its path is lost.
    discard();
    path_ = std::move(other.path_);
    ops_ = other.ops_;
    owned_ = other.owned_;
    other.owned_ = false;
  }
  return *this;
}

TempDirectory::~TempDirectory() { discard(); }

// Deletes the folder with everything in it, so whatever should survive must be moved out first. As
// with files, a failure is logged and not reported to the caller.
void TempDirectory::discard() noexcept {
  if (!owned_) return;
  owned_ = false;
  if (auto removed = ops_->remove_all(path_); !removed) {
    log_warn(kLogTarget, "failed to remove temporary directory",
             {{"path", path_}, {"error", removed.error()}});
  }
}

// Until persist runs, the target is untouched. Each early return destroys temp, which removes the
// partly written file.
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target,
                                                   std::string_view bytes, FileOps& ops) {
  std::filesystem::path directory = target.parent_path();
  // A bare name such as "a.json" has an empty parent, so the current folder is used. Staying in
  // the target's own folder keeps the final move from having to cross file systems.
  if (directory.empty()) directory = ".";
  auto temp = TempFile::create_in(directory, ops);
  if (!temp) return std::unexpected(std::move(temp.error()));
  if (auto written = temp->write_all(bytes); !written) return written;
  // Flushing comes before the move, so that a flush error is reported while the target still has
  // its old content.
  if (auto flushed = temp->flush(); !flushed) return flushed;
  return temp->persist(target);
}

}  // namespace launcher_core
