/*
 * Runs one installation as a coroutine that hands its file work to a blocking pool. It checks the
 * root, picks the files to install and adds up their sizes, then takes each file through
 * resolving, downloading, verifying and replacing before the next one starts. The first error
 * returns through every level and ends the run. Byte counters shared by all files feed the
 * progress callback. Only one blocking job is in flight at a time and each is awaited, so the
 * state passed between coroutine and jobs needs no lock.
 */
#include "core/install/installer.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/files/digest.hpp"

namespace launcher_core {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Blocking jobs and awaited operations are built as named values before they are awaited: g++ 12
// mishandles a capturing temporary created inside a co_await expression.

namespace {

using InstallResult = std::expected<PackInstallResult, InstallError>;

// Folds only A to Z, independent of the locale, so a digest listed as "AB12" equals a computed
// "ab12". The length test comes first because std::equal reads as many characters from b as a has.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Adds value to sum unless the result would wrap, in which case sum keeps its old value. With sum
// at UINT64_MAX - 5, adding 5 succeeds and adding 6 returns true.
bool add_overflows(std::uint64_t& sum, std::uint64_t value) {
  if (value > UINT64_MAX - sum) return true;
  sum += value;
  return false;
}

// The file in work: its temporary file and the digest of what was written to it. Shared with
// the blocking jobs that write and replace it; every job lets go of it before it returns, so
// the installer's own reference is the last and dropping it deletes the temporary file before
// the installation reports its end.
struct FileInWork {
  explicit FileInWork(TempFile file) : temp(std::move(file)) {}
  std::optional<TempFile> temp;  // taken out by the final replace
  Digest digest{DigestKind::Sha256};
};

// Creates the folder and its missing ancestors; a folder that exists already is fine.
std::expected<void, IoError> create_folder(const fs::path& folder) {
  // The overload with an error code is used so that a failure comes back as a value instead of an
  // exception.
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(IoError(error));
  return {};
}

// Serves a single run: the root and the counters are set or grown during it and never reset. The
// object must outlive the coroutines of its methods, which reach it through this.
class Installer {
 public:
  Installer(BlockingExecutor pool, std::shared_ptr<const ContentSource> source, CancelToken token,
            InstallProgress progress, PackInstallOptions options)
      : pool_(std::move(pool)),
        source_(std::move(source)),
        token_(std::move(token)),
        progress_(std::move(progress)),
        options_(options) {}

  asio::awaitable<InstallResult> run(fs::path root, VerificationReport report,
                                     PackManifest manifest) {
    // The result has two layers, here and for the other blocking jobs: the outer one fails when
    // the pool task itself failed, the inner one carries the answer of the work.
    auto check_root = [root] { return check_installation_root(root); };
    auto checked = co_await run_blocking(pool_, std::move(check_root));
    if (!checked) co_return std::unexpected(InstallError::FilesystemTask{checked.error()});
    if (!*checked) co_return std::unexpected(InstallError::UnsafeTarget{checked->error()});
    root_ = std::move(**checked);

    // The selected pointers lead into manifest.files. They stay valid because manifest is a
    // by-value parameter kept in this coroutine's frame until the run ends.
    auto selected = select_pack_files(manifest, report);
    if (!selected) co_return std::unexpected(std::move(selected.error()));
    // The total is complete before any file is touched, so an overflow here leaves the
    // installation unchanged, and progress has a fixed denominator from the first piece on.
    for (const ManifestFile* file : *selected) {
      if (add_overflows(total_, file->size)) {
        co_return std::unexpected(InstallError::TotalSizeOverflow{});
      }
    }

    PackInstallResult result;
    for (const ManifestFile* file : *selected) {
      auto installed = co_await install_file(*file);
      if (!installed) co_return std::unexpected(std::move(installed.error()));
      result.installed.push_back(file->path);
      report_progress();
    }
    // With nothing selected the loop above never reported, so the closing 1.0 is sent here.
    if (result.installed.empty()) publish(1.0);
    result.installed_bytes = installed_bytes_;
    co_return result;
  }

 private:
  using Step = std::expected<void, InstallError>;

  bool cancelled() const { return cancel_token_is_cancelled(token_); }
  void publish(double fraction) const {
    if (progress_) progress_(fraction);
  }
  void report_progress() const { publish(install_fraction(installed_bytes_, total_)); }

  // The target of a manifest path and its folder, both checked to stay under the root.
  asio::awaitable<std::expected<std::pair<fs::path, fs::path>, InstallError>> resolve_target(
      const std::string& path) {
    // The job runs on the pool, so it takes copies of the root, path and rules instead of
    // references.
    auto resolve = [root = root_, path, rules = options_.path_rules] {
      return resolve_manifest_path(root, path, rules);
    };
    auto resolved = co_await run_blocking(pool_, std::move(resolve));
    if (!resolved) co_return std::unexpected(InstallError::FilesystemTask{resolved.error()});
    if (!*resolved) co_return std::unexpected(InstallError::UnsafeTarget{resolved->error()});
    fs::path parent = (*resolved)->parent_path();
    if (parent.empty()) {
      co_return std::unexpected(InstallError::UnsafeTarget{
          VerificationError::InvalidManifestPath{path, ManifestPathReason::Empty}});
    }
    co_return std::pair{std::move(**resolved), std::move(parent)};
  }

  // Brings one file into place, or returns with its target as it was. The reference must stay
  // valid across every suspension; run guarantees that by keeping the manifest in its frame.
  asio::awaitable<Step> install_file(const ManifestFile& file) {
    if (cancelled()) co_return std::unexpected(InstallError::Cancelled{});

    // Resolved before any folder is created, so that a path leading outside the root is refused
    // before it can leave folders there.
    auto first = co_await resolve_target(file.path);
    if (!first) co_return std::unexpected(std::move(first.error()));
    auto create = [folder = first->second] { return create_folder(folder); };
    auto created = co_await run_blocking_io(pool_, std::move(create));
    if (!created) {
      co_return std::unexpected(
          InstallError::CreateParentDirectory{first->second, std::move(created.error())});
    }
    // Again, now that the folders exist: a link among them that leads outside shows now.
    auto second = co_await resolve_target(file.path);
    if (!second) co_return std::unexpected(std::move(second.error()));
    const fs::path target = std::move(second->first);
    const fs::path folder = std::move(second->second);

    auto create_temp = [folder, ops = options_.file_ops] {
      return TempFile::create_in(folder, *ops);
    };
    auto temp = co_await run_blocking(pool_, std::move(create_temp));
    if (!temp) co_return std::unexpected(InstallError::FilesystemTask{temp.error()});
    if (!*temp) {
      co_return std::unexpected(
          InstallError::CreateTemporaryFile{folder, std::move(temp->error())});
    }
    // Copied now because error reports need the path after the temporary file has been moved away.
    const fs::path temp_path = (*temp)->path();
    // From here on the temporary file goes when `work` is dropped, unless it was installed.
    auto work = std::make_shared<FileInWork>(std::move(**temp));

    auto opening = source_->open(file.path);
    // An empty outer result means that cancellation won the race; the inner one holds the reader
    // or the source's error.
    auto opened = co_await race_cancellation(token_, std::move(opening));
    if (!opened) co_return std::unexpected(InstallError::Cancelled{});
    if (!*opened) co_return std::unexpected(InstallError::Source{std::move(opened->error())});
    std::unique_ptr<SourceReader> reader = std::move(**opened);

    std::uint64_t count = 0;
    for (;;) {
      if (cancelled()) co_return std::unexpected(InstallError::Cancelled{});
      auto reading = reader->next_chunk();
      auto chunk = co_await race_cancellation(token_, std::move(reading));
      // The chunk unwraps in three steps: no outer value is a cancellation, no inner value is a
      // source error, and an empty optional inside is the regular end of the data.
      if (!chunk) co_return std::unexpected(InstallError::Cancelled{});
      if (!*chunk) co_return std::unexpected(InstallError::Source{std::move(chunk->error())});
      if (!**chunk) break;
      if (cancelled()) co_return std::unexpected(InstallError::Cancelled{});

      std::string piece = std::move(***chunk);
      // Taken before the piece is moved into the job, after which its size can no longer be relied
      // on.
      const std::uint64_t length = piece.size();
      auto write = [held = work,
                    piece = std::move(piece)]() mutable -> std::expected<void, IoError> {
        // Moved from the capture into a local, because a local is destroyed when the call returns,
        // while a capture lives as long as the callable, which might outlast the await.
        auto work = std::move(held);
        if (auto written = work->temp->write_all(piece); !written) return written;
        // Hashed only after the write succeeded, so the digest covers exactly the bytes in the
        // temporary file, in order.
        work->digest.update(piece);
        return {};
      };
      auto written = co_await run_blocking_io(pool_, std::move(write));
      if (!written) {
        co_return std::unexpected(
            InstallError::WriteTemporaryFile{temp_path, std::move(written.error())});
      }
      // Bytes count towards the overall progress before the file is verified. That does not
      // distort the final result, since a file that fails verification ends the whole run.
      if (add_overflows(count, length) || add_overflows(installed_bytes_, length)) {
        co_return std::unexpected(InstallError::TotalSizeOverflow{});
      }
      report_progress();
      // Past the listed size the file cannot match; reading on would only fill the disk.
      if (count > file.size) break;
    }

    std::string actual = work->digest.finish_hex();
    // The count is compared as well as the digest, which catches a source that ends early.
    // Returning here drops the last reference to the work, and the target has not been touched.
    if (count != file.size || !equal_ignoring_ascii_case(actual, file.sha256)) {
      co_return std::unexpected(InstallError::ContentMismatch{file.path, file.sha256,
                                                              std::move(actual), file.size, count});
    }

    // Flushing comes before the replace; otherwise a crash could leave the target's name on
    // content that never reached the disk.
    auto flush = [held = work]() mutable {
      auto work = std::move(held);
      return work->temp->flush();
    };
    auto flushed = co_await run_blocking_io(pool_, std::move(flush));
    if (!flushed) {
      co_return std::unexpected(
          InstallError::SyncTemporaryFile{temp_path, std::move(flushed.error())});
    }
    // The last point where cancellation is noticed for this file. The replace is not raced against
    // the token, so once started it is awaited to its end, and a token set during the last file's
    // replace no longer changes the result.
    if (cancelled()) co_return std::unexpected(InstallError::Cancelled{});

    // The job owns the temporary file from here: a failed replace deletes it within the job.
    auto replace = [held = std::move(work), target]() mutable {
      // Taking the file into a local and dropping the shared state ties the clean-up to this call:
      // if persist fails, the local's destructor deletes the temporary file before the job
      // returns.
      TempFile temp = std::move(*held->temp);
      held.reset();
      return temp.persist(target);
    };
    auto persisted = co_await run_blocking(pool_, std::move(replace));
    if (!persisted) co_return std::unexpected(InstallError::FilesystemTask{persisted.error()});
    if (!*persisted) {
      co_return std::unexpected(InstallError::PersistFile{target, std::move(persisted->error())});
    }
    co_return Step();
  }

  BlockingExecutor pool_;
  std::shared_ptr<const ContentSource> source_;
  CancelToken token_;
  InstallProgress progress_;
  PackInstallOptions options_;
  // Empty until run stores the checked root; resolve_target depends on it.
  fs::path root_;
  std::uint64_t total_ = 0;
  std::uint64_t installed_bytes_ = 0;
};

// Holds the installer in its own coroutine frame. Installer::run only has a raw this pointer, so
// without this owner the object would be gone before the work was done.
asio::awaitable<InstallResult> run_installer(std::unique_ptr<Installer> installer, fs::path root,
                                             VerificationReport report, PackManifest manifest) {
  co_return co_await installer->run(std::move(root), std::move(report), std::move(manifest));
}

}  // namespace

// Works on views and pointers into its arguments: the returned pointers are valid only while the
// manifest lives and its file list is unchanged. For a manifest of a, b, b, c and a report of
// missing c and mismatched b, the result is b, c.
std::expected<std::vector<const ManifestFile*>, InstallError> select_pack_files(
    const PackManifest& manifest, const VerificationReport& report) {
  std::vector<std::string_view> wanted_in_order;
  std::unordered_set<std::string_view> wanted;
  auto want = [&](std::string_view path) {
    if (wanted.insert(path).second) wanted_in_order.push_back(path);
  };
  for (const auto& path : report.missing) want(path);
  for (const auto& mismatch : report.mismatched) want(mismatch.path);

  std::vector<const ManifestFile*> selected;
  for (const auto& file : manifest.files) {
    // Erasing the path on its first match is what makes a repeated manifest entry count once;
    // whatever is left afterwards was not in the manifest.
    if (wanted.erase(file.path) > 0) selected.push_back(&file);
  }
  // Walks the report's order, not the set's, so the same input names the same unlisted path each
  // time, missing files before mismatched ones.
  for (auto path : wanted_in_order) {
    if (wanted.contains(path)) {
      return std::unexpected(InstallError::MissingManifestEntry{std::string(path)});
    }
  }
  return selected;
}

double install_fraction(std::uint64_t installed, std::uint64_t total) {
  if (total == 0) return 1.0;
  // The cap matters when a source sends too much: 12 bytes of a total of 10 give 1.0, not 1.2.
  return std::min(1.0, static_cast<double>(installed) / static_cast<double>(total));
}

asio::awaitable<std::expected<PackInstallResult, InstallError>> install_pack_files(
    BlockingExecutor pool, fs::path root, std::shared_ptr<const ContentSource> source,
    VerificationReport report, PackManifest manifest, CancelToken token, InstallProgress progress,
    PackInstallOptions options) {
  // This function is not a coroutine itself: it builds the installer at once and returns an
  // awaitable, and the installation starts when that is awaited.
  auto installer = std::make_unique<Installer>(std::move(pool), std::move(source), std::move(token),
                                               std::move(progress), options);
  return run_installer(std::move(installer), std::move(root), std::move(report),
                       std::move(manifest));
}

}  // namespace launcher_core
