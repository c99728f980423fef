#pragma once
// Verified downloads: the one place where a game file arrives on disk.
//
// `download_file` makes sure one file is present at its destination with exactly the expected
// size and SHA-1. A file already there with that content is kept untouched (read once to hash
// it). Otherwise one GET streams the body into a temporary file beside the destination while
// its SHA-1 and length are computed in the same pass; only when both match is the file flushed
// to disk and renamed over the destination. A failed, mismatched or cancelled download never
// leaves a partial file under the destination's name, and its temporary file is removed on
// every way out.
//
// `run_download_set` brings a whole plan to disk with a bounded number of downloads at once,
// counting progress in bytes through two atomic counters.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/files/temp_file.hpp"
#include "core/minecraft/acquisition_error.hpp"
#include "core/minecraft/download_error.hpp"
#include "core/net/http.hpp"
#include "core/net/url.hpp"
#include "core/runtime/cancel.hpp"
#include "core/runtime/runtime.hpp"

namespace launcher_core {

// One file to fetch, as the planners build it.
struct DownloadItem {
  Url url;
  // Absolute; unique within a plan.
  std::filesystem::path destination;
  // 40 lower-case hex digits.
  std::string sha1;
  std::uint64_t size = 0;

  bool operator==(const DownloadItem&) const = default;
};

// Two items are the same download when their URL text, SHA-1 and size are equal (the
// destination is not compared).
bool is_same_download(const DownloadItem& a, const DownloadItem& b);

enum class DownloadOutcome {
  Reused,      // the destination already held the expected content; nothing was fetched
  Downloaded,  // fetched, verified and moved to the destination
};

// The read buffer used to hash a file already present.
inline constexpr std::size_t kExistingFileReadBuffer = 64 * 1024;
// Downloads a launch runs at once.
inline constexpr std::size_t kDownloadConcurrency = 6;

// What a download needs of the program: the shared HTTP client, the scheduler on which a
// download set spawns its tasks (the runtime's executor, not a strand, so tasks run in
// parallel), the blocking pool, and the file calls behind temporary files (a seam for tests).
struct DownloadContext {
  HttpClient client;
  asio::any_io_executor scheduler;
  BlockingExecutor blocking;
  FileOps* file_ops = &real_file_ops();
  std::size_t read_buffer_size = kExistingFileReadBuffer;
};

// Called with the length of every body chunk once it has been written to the temporary file.
// May be called from several threads at once.
using ByteProgress = std::function<void(std::uint64_t)>;

// Makes sure `destination` holds exactly `expected_size` bytes whose SHA-1 is `expected_sha1`
// (40 hex digits of either case; anything else fails with `InvalidSha1` before anything is
// read or requested).
//
// A regular file of that size and content gives `Reused` without a request or a write. Any
// other file there (wrong size, wrong content, a folder) is fetched again; a failure to inspect
// it other than "not found" is `ReadExisting`. A fetch is one GET with the client's own
// settings (no retry, no resumption); a status outside 200-299 is `HttpStatus` and creates
// nothing. The announced length is not consulted: the bytes received must match size and
// SHA-1, else `ContentMismatch` once the whole body has arrived. The destination's folder is
// created (it stays when a later step fails); the temporary file is ".tmp" and 6 random
// characters in that folder, synced to disk before it is renamed over the destination.
//
// Cancellation is observed before the existing file is checked and before the request, during
// the check of the existing file, while waiting for the response and for each body chunk:
// then the result is `Cancelled`. Once the last chunk has arrived the download completes. A
// rename already started completes even when the operation is dropped.
boost::asio::awaitable<std::expected<DownloadOutcome, DownloadError>> download_file(
    DownloadContext context, Url url, std::filesystem::path destination, std::string expected_sha1,
    std::uint64_t expected_size, CancelToken cancel, ByteProgress progress);

// The first part of `download_file`: nothing when the destination already holds the content,
// else the verified temporary file, not yet flushed or renamed (`PersistQueue` does that). The
// same checks, errors and cancellation as `download_file`. The arguments must outlive the wait.
boost::asio::awaitable<std::expected<std::optional<TempFile>, DownloadError>> fetch_download(
    const DownloadContext& context, const Url& url, const std::filesystem::path& destination,
    std::string expected_sha1, std::uint64_t expected_size, const CancelToken& cancel,
    const ByteProgress& progress);

// Verified files being flushed to disk and renamed over their destinations on the blocking
// pool while whoever fetched them goes on with the next. At most `backlog` files are in work at
// once; `push` waits for room. A failed flush or rename deletes its temporary file and is kept
// as the queue's failure: of the files that failed, the one pushed first, whatever order their
// jobs ended in. Every job started runs to its end, even when the queue is dropped; `drain`
// waits for that, so that no temporary file outlives the work it belongs to.
class PersistQueue {
 public:
  PersistQueue(BlockingExecutor pool, std::size_t backlog);

  // Waits until fewer than `backlog` files are in work, then hands this one over.
  boost::asio::awaitable<void> push(TempFile temp, std::filesystem::path destination);
  // Waits until no file is in work any more.
  boost::asio::awaitable<void> drain();
  // Whether a flush or rename has failed.
  bool failed() const;
  // The failure of the earliest file pushed that failed, once; nothing when none failed or it
  // was already taken. Only final once `drain` has returned.
  std::optional<DownloadError> take_failure();
  // Files flushed and renamed so far.
  std::size_t persisted() const;

  struct State;

 private:
  BlockingExecutor pool_;
  std::size_t backlog_;
  std::shared_ptr<State> state_;
};

// The byte progress of one launch's downloads, shared by every task of every set of that
// launch. `callback` receives (done, total) and may run on several threads at once. `done`
// only grows (it may pass `total` when a server sends more than planned); `total` is raised by
// the caller before each set (`announce_download_set`).
struct DownloadProgress {
  std::function<void(std::uint64_t done, std::uint64_t total)> callback;
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
};

// Adds n to `done`, then reports the counters as they read after the addition.
void report_download_bytes(DownloadProgress& progress, std::uint64_t bytes);

// What a caller does before a set: adds the items' sizes (saturating) to `total` and reports.
void announce_download_set(DownloadProgress& progress, const std::vector<DownloadItem>& items);

struct DownloadSetSummary {
  std::size_t downloaded = 0;
  std::size_t reused = 0;
  bool operator==(const DownloadSetSummary&) const = default;
};

// Downloads every item with at most `concurrency` downloads at once, started lazily in list
// order. Each slot hands a verified file to the blocking pool to be flushed and renamed while
// it fetches its next one (a bounded number of such files per set; the set ends only after all
// of them, and a failed flush or rename stops it like a failed download). A file found present
// counts its whole size as done when its check completes; fetched bytes count as they arrive. The
// first failure stops the set: the other slots are aborted and awaited (their temporary files
// removed; finished files stay), then the failure is returned as `Download`, or `Cancelled` for a
// cancellation, or `DownloadTask` when a slot itself failed. A token set during the set gives
// `Cancelled` even if every item succeeded. Items must not share a destination
// (`collect_download_items` sees to that). A concurrency of 0 is refused with `InvalidConcurrency`.
boost::asio::awaitable<std::expected<DownloadSetSummary, AcquisitionError>> run_download_set(
    std::vector<DownloadItem> items, DownloadContext context, CancelToken cancel,
    std::shared_ptr<DownloadProgress> progress, std::size_t concurrency = kDownloadConcurrency);

}  // namespace launcher_core
