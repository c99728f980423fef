#pragma once
// Temporary files and atomic file replacement. A file is written to a temporary file beside
// its target, flushed to disk and moved over the target in one step, so the target holds
// either its old content or the complete new one, never a part.
//
// The calls that tests must be able to make fail (create, flush, close, replace, remove, and the
// folder calls of staged replacements) go through `FileOps`; tests run as root, where permissions
// cannot make a rename fail.
//
// Everything here blocks: run it on the blocking pool (`run_blocking`).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "core/errors/foreign_errors.hpp"
#include "platform/files.hpp"

namespace launcher_core {

// An open file, closed when dropped.
class File {
 public:
  using Native = platform::FileHandle;

  File() = default;
  explicit File(Native native) : native_(native), open_(true) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  bool is_open() const { return open_; }
  std::expected<void, IoError> write_all(std::string_view bytes);
  // Writes the file's data and metadata through to the disk (fsync / FlushFileBuffers).
  std::expected<void, IoError> flush();
  // Closes the file, reporting a failure; closing a closed file does nothing.
  std::expected<void, IoError> close();

 private:
  Native native_{};
  bool open_ = false;
};

// The file-system calls behind temporary files.
class FileOps {
 public:
  virtual ~FileOps() = default;
  // Creates a new file for writing; fails ("file exists") when anything is at `path`, and
  // never follows a link there.
  virtual std::expected<File, IoError> create_new(const std::filesystem::path& path) = 0;
  // Writes the data of `file`, which lies at `path`, through to the disk (`File::flush`).
  virtual std::expected<void, IoError> flush(File& file, const std::filesystem::path& path) = 0;
  // Closes `file`, which lies at `path`, reporting a failure (`File::close`); the file is closed
  // either way.
  virtual std::expected<void, IoError> close(File& file, const std::filesystem::path& path) = 0;
  // Moves `from` over `to` in one step, replacing a file at `to` (rename / MoveFileExW).
  virtual std::expected<void, IoError> replace(const std::filesystem::path& from,
                                               const std::filesystem::path& to) = 0;
  // Deletes the file at `path`.
  virtual std::expected<void, IoError> remove(const std::filesystem::path& path) = 0;
  // Creates one folder; fails ("file exists") when anything is at `path`.
  virtual std::expected<void, IoError> create_directory(const std::filesystem::path& path) = 0;
  // Renames a file or a folder. Meant for a `to` where nothing exists.
  virtual std::expected<void, IoError> rename(const std::filesystem::path& from,
                                              const std::filesystem::path& to) = 0;
  // Removes what is at `path`: a folder with all its content, or a file or link by itself
  // (links are never followed). Nothing there is not an error.
  virtual std::expected<void, IoError> remove_all(const std::filesystem::path& path) = 0;
};

// The operating system's calls.
FileOps& real_file_ops();

// The real calls, except that chosen calls fail with a chosen error; for tests.
class FaultInjectingFileOps final : public FileOps {
 public:
  struct Fault {
    std::error_code error = std::make_error_code(std::errc::permission_denied);
    int times = 0;  // how many of the next matching calls fail; -1: every matching call
  };
  // Which calls a fault applies to, by their path (`from` of a rename or replace) and second
  // path (`to`; empty for one-path calls).
  using PathMatcher =
      std::function<bool(const std::filesystem::path& path, const std::filesystem::path& to)>;
  // MakeDirectory, not CreateDirectory: windows.h defines that name as a macro.
  enum class Call { Create, Replace, Remove, MakeDirectory, Rename, RemoveAll, Flush, Close };
  static constexpr int kCallKinds = 8;

  // Fails the next calls of this kind; with `matches`, only the calls it accepts.
  void fail(Call call, Fault fault, PathMatcher matches = {});
  int calls(Call call) const;

  std::expected<File, IoError> create_new(const std::filesystem::path& path) override;
  // A failing flush leaves the file open; a failing close still closes it.
  std::expected<void, IoError> flush(File& file, const std::filesystem::path& path) override;
  std::expected<void, IoError> close(File& file, const std::filesystem::path& path) override;
  std::expected<void, IoError> replace(const std::filesystem::path& from,
                                       const std::filesystem::path& to) override;
  std::expected<void, IoError> remove(const std::filesystem::path& path) override;
  std::expected<void, IoError> create_directory(const std::filesystem::path& path) override;
  std::expected<void, IoError> rename(const std::filesystem::path& from,
                                      const std::filesystem::path& to) override;
  std::expected<void, IoError> remove_all(const std::filesystem::path& path) override;

 private:
  // The injected failure for this call, if one is due; counts the call.
  std::error_code take_fault(Call call, const std::filesystem::path& path,
                             const std::filesystem::path& to = {});

  mutable std::mutex mutex_;
  Fault faults_[kCallKinds];
  PathMatcher matchers_[kCallKinds];
  int calls_[kCallKinds] = {};
};

inline constexpr std::string_view kTempFilePrefix = ".tmp";
inline constexpr std::size_t kTempFileRandomLength = 6;
// Names tried before creation gives up on finding a free one.
inline constexpr int kTempFileAttempts = 64;

// A file named ".tmp" followed by 6 random letters and digits in a given folder. It is deleted
// when dropped unless it was persisted.
class TempFile {
 public:
  // Creates the file in `directory` (which must exist), trying further names while the chosen
  // one is taken.
  static std::expected<TempFile, IoError> create_in(const std::filesystem::path& directory,
                                                    FileOps& ops = real_file_ops());

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  File& file() { return file_; }
  std::expected<void, IoError> write_all(std::string_view bytes) { return file_.write_all(bytes); }
  // Writes the content through to the disk.
  std::expected<void, IoError> flush() { return ops_->flush(file_, path_); }
  // Closes the file, reporting a failure; it stays owned (and is deleted when dropped).
  std::expected<void, IoError> close() { return ops_->close(file_, path_); }

  // Closes the file and moves it over `target` in one step, replacing a file there (never
  // deleting the target first). On failure the temporary file is still owned and is deleted
  // when dropped; the target is unchanged.
  std::expected<void, IoError> persist(const std::filesystem::path& target);

 private:
  TempFile(std::filesystem::path path, File file, FileOps& ops)
      : path_(std::move(path)), file_(std::move(file)), ops_(&ops), owned_(true) {}
  void discard() noexcept;

  std::filesystem::path path_;
  File file_;
  FileOps* ops_ = nullptr;
  bool owned_ = false;
};

// A folder named `prefix` followed by 6 random letters and digits in a given folder, for
// building a replacement before it is swapped in. It is removed with all its content when
// dropped, unless `release` was called (after it was moved into place).
class TempDirectory {
 public:
  // Creates the folder in `directory` (which must exist), trying further names while the
  // chosen one is taken.
  static std::expected<TempDirectory, IoError> create_in(const std::filesystem::path& directory,
                                                         std::string_view prefix,
                                                         FileOps& ops = real_file_ops());

  // Owns no folder (a value to move another into, so records holding one can be spawned).
  TempDirectory() = default;
  TempDirectory(TempDirectory&& other) noexcept;
  TempDirectory& operator=(TempDirectory&& other) noexcept;
  ~TempDirectory();

  const std::filesystem::path& path() const { return path_; }
  // Stops owning the folder: it is no longer removed when this is dropped.
  void release() { owned_ = false; }

 private:
  TempDirectory(std::filesystem::path path, FileOps& ops)
      : path_(std::move(path)), ops_(&ops), owned_(true) {}
  void discard() noexcept;

  std::filesystem::path path_;
  FileOps* ops_ = nullptr;
  bool owned_ = false;
};

// Writes `bytes` to `target` atomically: a temporary file in the target's folder (the current
// folder for a bare name), flushed to disk, then moved over the target. The folder must exist.
// On failure the target is unchanged and no temporary file remains.
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target,
                                                   std::string_view bytes,
                                                   FileOps& ops = real_file_ops());

}  // namespace launcher_core
