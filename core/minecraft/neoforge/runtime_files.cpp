/*
 * Does the disk work of hashing, checking and placing files in plain blocking functions, which the
 * coroutines further down hand to `run_blocking`. A check settles the kind of file and its size
 * before it pays for a hash. Both ways of placing a file end in `copy_into_place`, which fills a
 * temporary file next to the destination and renames it; bytes held in memory first become a file
 * in a temporary folder, which then serves as the source. `path_is_inside` stands apart: it
 * compares path components and never touches the disk.
 */
#include "core/minecraft/neoforge/runtime_files.hpp"

#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "core/files/digest.hpp"
#include "core/install/verification.hpp"

namespace launcher_core {

namespace fs = std::filesystem;

namespace {

using E = NeoForgeError;

// Feeds the file to the digest one buffer at a time, so a large file needs no more memory than a
// small one. An empty file is no error: it gives the digest of zero bytes.
std::expected<std::string, NeoForgeError> hash_file(const fs::path& path) {
  auto file = InputFile::open(path);
  if (!file) return std::unexpected(E::ReadGenerated{path, std::move(file.error())});
  Digest digest(DigestKind::Sha1);
  std::vector<char> buffer(kRuntimeFileReadBuffer);
  for (;;) {
    auto got = file->read(buffer);
    if (!got) return std::unexpected(E::ReadGenerated{path, std::move(got.error())});
    if (*got == 0) break;
    // A read may fill only part of the buffer, so just the first `*got` bytes count. A file of 100
    // KiB may arrive as 65,536 and then 36,864 bytes; hashing the whole buffer the second time
    // would add stale bytes of the first read.
    digest.update(std::string_view(buffer.data(), *got));
  }
  return digest.finish_hex();
}

std::expected<bool, NeoForgeError> matches(const fs::path& path,
                                           std::optional<std::uint64_t> expected_size,
                                           const std::string& expected_sha1) {
  std::error_code error;
  // Inspects the entry itself and not what a link points to, so a link to a file with the right
  // content is still seen as a link.
  const fs::file_status status = fs::symlink_status(path, error);
  if (error) {
    // `not_a_directory` means that a component before the last is no folder, so nothing can exist
    // at `path`; this counts as absent, not as a failure.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
      return false;
    }
    return std::unexpected(E::ReadGenerated{path, IoError(error)});
  }
  if (status.type() == fs::file_type::not_found) return false;
  // Folders and links are no match, and neither is anything else that is not a plain file
  // (reading a FIFO would wait for a writer).
  if (status.type() != fs::file_type::regular) return false;
  // Without an expected size the hash alone decides.
  if (expected_size) {
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) return std::unexpected(E::ReadGenerated{path, IoError(error)});
    if (size != *expected_size) return false;
  }
  auto sha1 = hash_file(path);
  if (!sha1) return std::unexpected(std::move(sha1.error()));
  return *sha1 == expected_sha1;
}

// Leaves the destination alone until the whole copy is written and flushed, so a source that fails
// halfway costs only the temporary file. The parent folders are created first and stay even when a
// later step fails.
std::expected<void, NeoForgeError> copy_into_place(const fs::path& source,
                                                   const fs::path& destination, FileOps& ops) {
  // A bare name such as "a.json" has an empty parent path, which cannot be created as a folder;
  // "." names the current folder instead.
  const fs::path parent = destination.has_parent_path() ? destination.parent_path() : ".";
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return std::unexpected(E::WriteGenerated{parent, IoError(error)});
  // The temporary file has to be in the destination's own folder: a rename is a single step only
  // within one file system.
  auto temp = TempFile::create_in(parent, ops);
  if (!temp) return std::unexpected(E::WriteGenerated{parent, std::move(temp.error())});

  auto input = InputFile::open(source);
  if (!input) return std::unexpected(E::ReadGenerated{source, std::move(input.error())});
  std::vector<char> buffer(kRuntimeFileReadBuffer);
  for (;;) {
    auto got = input->read(buffer);
    if (!got) return std::unexpected(E::ReadGenerated{source, std::move(got.error())});
    if (*got == 0) break;
    if (auto written = temp->write_all(std::string_view(buffer.data(), *got)); !written) {
      return std::unexpected(E::WriteGenerated{temp->path(), std::move(written.error())});
    }
  }
  // Flushed before the rename; otherwise a crash could leave the new name on disk with contents
  // that never got there.
  if (auto flushed = temp->flush(); !flushed) {
    return std::unexpected(E::WriteGenerated{temp->path(), std::move(flushed.error())});
  }
  // A rename replaces a file in one step but cannot replace a folder: only then is the
  // destination removed first.
  if (fs::is_directory(fs::symlink_status(destination, error))) {
    if (auto removed = ops.remove_all(destination); !removed) {
      return std::unexpected(E::WriteGenerated{destination, std::move(removed.error())});
    }
  }
  if (auto persisted = temp->persist(destination); !persisted) {
    return std::unexpected(E::WriteGenerated{destination, std::move(persisted.error())});
  }
  return {};
}

// Writes the bytes twice, once to the file in the temporary folder and once through the temporary
// file of `copy_into_place`. A failure before that last call leaves the destination untouched.
std::expected<void, NeoForgeError> write_through_folder(const fs::path& destination,
                                                        const std::string& bytes, FileOps& ops) {
  const fs::path parent = destination.has_parent_path() ? destination.parent_path() : ".";
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return std::unexpected(E::WriteGenerated{parent, IoError(error)});
  auto folder = TempDirectory::create_in(parent, kTempFilePrefix, ops);
  if (!folder) return std::unexpected(E::CreateStaging{parent, std::move(folder.error())});
  // A fixed name is enough, since the folder around it was just created for this call.
  const fs::path contents = folder->path() / kAtomicWriteContents;
  auto file = ops.create_new(contents);
  if (!file) return std::unexpected(E::WriteGenerated{contents, std::move(file.error())});
  if (auto written = file->write_all(bytes); !written) {
    return std::unexpected(E::WriteGenerated{contents, std::move(written.error())});
  }
  // Closed before `copy_into_place` opens the same file by its path, so an error that shows up
  // only on closing is reported before anything is copied.
  if (auto closed = file->close(); !closed) {
    return std::unexpected(E::WriteGenerated{contents, std::move(closed.error())});
  }
  return copy_into_place(contents, destination, ops);
  // The temporary folder goes with `folder`, on success and on failure.
}

}  // namespace

asio::awaitable<std::expected<std::string, NeoForgeError>> sha1_file(BlockingExecutor blocking,
                                                                     fs::path path) {
  // The job gets a copy of `path`, because the error below still needs the original when the job
  // cannot be joined.
  auto job = [path] { return hash_file(path); };
  auto joined = co_await run_blocking(blocking, std::move(job));
  if (!joined) co_return std::unexpected(E::ReadGenerated{path, background_task_failed()});
  co_return std::move(*joined);
}

asio::awaitable<std::expected<bool, NeoForgeError>> file_matches(
    BlockingExecutor blocking, fs::path path, std::optional<std::uint64_t> expected_size,
    std::string expected_sha1) {
  auto job = [path = std::move(path), expected_size, sha1 = std::move(expected_sha1)] {
    return matches(path, expected_size, sha1);
  };
  auto joined = co_await run_blocking(blocking, std::move(job));
  // `joined` holds two layers: the outer one tells whether the job could be joined, the inner one
  // is the result of `matches`, errors included, and is passed on unchanged.
  if (!joined) co_return std::unexpected(E::BlockingTask{std::move(joined.error())});
  co_return std::move(*joined);
}

asio::awaitable<std::expected<void, NeoForgeError>> move_file(BlockingExecutor blocking,
                                                              fs::path source, fs::path destination,
                                                              FileOps& ops) {
  // The paths move into the job, but `ops` is only referenced: the caller must keep it alive until
  // the job has ended.
  auto job = [source = std::move(source), destination = std::move(destination), &ops] {
    return copy_into_place(source, destination, ops);
  };
  auto joined = co_await run_blocking(blocking, std::move(job));
  if (!joined) co_return std::unexpected(E::BlockingTask{std::move(joined.error())});
  co_return std::move(*joined);
}

asio::awaitable<std::expected<void, NeoForgeError>> write_file_atomically(BlockingExecutor blocking,
                                                                          fs::path destination,
                                                                          std::string bytes,
                                                                          FileOps& ops) {
  // The job owns the destination and the bytes; `ops` is borrowed here as in `move_file`.
  auto job = [destination = std::move(destination), bytes = std::move(bytes), &ops] {
    return write_through_folder(destination, bytes, ops);
  };
  auto joined = co_await run_blocking(blocking, std::move(job));
  if (!joined) co_return std::unexpected(E::BlockingTask{std::move(joined.error())});
  co_return std::move(*joined);
}

// Walks both paths component by component, so a shared beginning of a name is not enough. With
// root "/g/lib", "/g/lib/a.jar" is inside, "/g/library/a.jar" is not because "library" differs
// from "lib", and "/g/lib" itself is not because nothing follows the root.
bool path_is_inside(const fs::path& root, const fs::path& path) {
  std::vector<fs::path> root_parts;
  for (const fs::path& part : root) {
    // A trailing separator gives an empty last component; dropping it makes "/g/lib/" and "/g/lib"
    // the same root.
    if (!part.empty()) root_parts.push_back(part);
  }
  auto it = path.begin();
  for (const fs::path& expected : root_parts) {
    while (it != path.end() && it->empty()) ++it;
    if (it == path.end() || it->native() != expected.native()) return false;
    ++it;
  }
  bool any = false;
  for (; it != path.end(); ++it) {
    if (it->empty()) continue;
    // Only components after the root are tested for dots. Those within the root's part have merely
    // to equal the root's own, so "../g/x" is inside "../g".
    if (*it == "." || *it == "..") return false;
    any = true;
  }
  return any;
}

}  // namespace launcher_core
