#include "core/minecraft/download.hpp"

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "core/files/digest.hpp"
#include "core/minecraft/acquisition.hpp"
#include "core/minecraft/file_reader.hpp"
#include "core/runtime/sync.hpp"
#include "platform/system.hpp"

namespace launcher_core {

namespace {

using E = DownloadError;
namespace fs = std::filesystem;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

enum class ExistingFile { Matches, Differs, Cancelled };

// Whether `path` may already hold the content: a regular file (links followed) of `size`
// bytes. Only "not found" counts as absent; any other failure to inspect it is an error.
std::expected<bool, IoError> existing_file_candidate(const fs::path& path, std::uint64_t size) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) {
    IoError io(error);
    if (io.is_not_found()) return false;
    return std::unexpected(std::move(io));
  }
  if (!fs::is_regular_file(status)) return false;
  const std::uintmax_t length = fs::file_size(path, error);
  if (error) return std::unexpected(IoError(error));
  return length == size;
}

// Whether the SHA-1 of the file at `path` is `sha1`. The file is read once, block by block; the
// token is looked at before every block.
std::expected<ExistingFile, IoError> hash_matches(const fs::path& path, const std::string& sha1,
                                                  const CancelToken& cancel,
                                                  std::size_t buffer_size) {
  auto file = SequentialFileReader::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  const std::unique_ptr<char[]> buffer(new char[buffer_size]);
  Digest digest(DigestKind::Sha1);
  for (;;) {
    if (cancel_token_is_cancelled(cancel)) return ExistingFile::Cancelled;
    auto read = file->read_some(buffer.get(), buffer_size);
    if (!read) return std::unexpected(std::move(read.error()));
    if (*read == 0) break;
    digest.update(std::string_view(buffer.get(), *read));
  }
  return digest.finish_hex() == sha1 ? ExistingFile::Matches : ExistingFile::Differs;
}

// Creates a temporary file in the working folder, and the folder first when it is missing. The
// file is tried first: the folder exists for all but the first file of each, and looking for it
// before every file costs a look-up each time. A missing folder (or a file where a folder should
// be) then takes the way it always took, so its failures read the same.
std::expected<TempFile, DownloadError> create_temporary_file(const fs::path& folder, FileOps& ops) {
  auto temp = TempFile::create_in(folder, ops);
  if (!temp && (platform::is_not_found_error(temp.error().code()) ||
                temp.error().code() == std::errc::not_a_directory)) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(E::MakeDirectory{folder, IoError(error)});
    temp = TempFile::create_in(folder, ops);
  }
  if (!temp) return std::unexpected(E::CreateTemporaryFile{folder, std::move(temp.error())});
  return std::move(*temp);
}

// Writes the content through to the disk and renames the file over the destination. The
// temporary file goes with this job, so a rename that has started completes even when its
// waiter is gone, and a failure deletes the temporary file.
std::expected<void, DownloadError> persist_download(TempFile temp, const fs::path& destination) {
  if (auto synced = temp.flush(); !synced) {
    return std::unexpected(E::SyncTemporaryFile{temp.path(), std::move(synced.error())});
  }
  if (auto moved = temp.persist(destination); !moved) {
    return std::unexpected(E::Persist{destination, std::move(moved.error())});
  }
  return {};
}

// Streams the body into the temporary file, hashing and counting in the same pass. The
// chunk is written from the calling thread: the write lands in the page cache, and a pool
// hop per chunk would cost more than the write.
asio::awaitable<std::expected<void, DownloadError>> receive_body(HttpResponse& response,
                                                                 TempFile& temp, Digest& digest,
                                                                 std::uint64_t& received,
                                                                 const ByteProgress& progress,
                                                                 const Url& url) {
  for (;;) {
    auto chunk = co_await response.next_chunk();
    if (!chunk) co_return std::unexpected(E::Request{url, std::move(chunk.error())});
    if (!*chunk) co_return std::expected<void, DownloadError>();
    std::string& bytes = **chunk;
    received = saturating_add(received, bytes.size());
    digest.update(bytes);
    if (auto written = temp.write_all(bytes); !written) {
      co_return std::unexpected(E::WriteTemporaryFile{temp.path(), std::move(written.error())});
    }
    if (progress) progress(bytes.size());
    response.recycle(std::move(bytes));
  }
}

// A body received into its temporary file, with its SHA-1 (lower-case hex) and length.
struct ReceivedDownload {
  TempFile temp;
  std::string sha1;
  std::uint64_t size = 0;
};

// Sends the GET, then streams a successful response's body into a temporary file created in
// `folder`. The arguments must outlive the wait.
asio::awaitable<std::expected<ReceivedDownload, DownloadError>> receive_download(
    const DownloadContext& context, const Url& url, const fs::path& folder,
    const ByteProgress& progress) {
  auto sent = co_await context.client.send(HttpRequest(HttpMethod::Get, url));
  if (!sent) co_return std::unexpected(E::Request{url, std::move(sent.error())});
  HttpResponse response = std::move(*sent);
  if (!response.status().is_success()) {
    co_return std::unexpected(E::HttpStatus{url, response.status()});
  }

  // The temporary file is created here rather than on the pool: creating one file costs less
  // than the two thread hand-overs of a trip there, and thousands of small files pay it.
  auto created = create_temporary_file(folder, *context.file_ops);
  if (!created) co_return std::unexpected(std::move(created.error()));
  TempFile temp = std::move(*created);

  Digest digest(DigestKind::Sha1);
  std::uint64_t received = 0;
  auto body = co_await receive_body(response, temp, digest, received, progress, url);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return ReceivedDownload{std::move(temp), digest.finish_hex(), received};
}

// Awaits a blocking job to its end even when the awaiting task is asked to stop meanwhile, so a
// task that ends has no job of its own still running (a temporary file being created or
// renamed). The stop takes effect at the task's next wait.
template <class F>
auto run_blocking_wrapped(BlockingExecutor pool, F job)
    -> asio::awaitable<std::optional<std::expected<std::invoke_result_t<F&>, TaskJoinError>>> {
  co_return co_await run_blocking(pool, std::move(job));
}

template <class F>
auto run_blocking_to_end(BlockingExecutor pool, F job)
    -> asio::awaitable<std::expected<std::invoke_result_t<F&>, TaskJoinError>> {
  auto executor = co_await asio::this_coro::executor;
  // Spawned with a slot nothing is connected to: the stop request cannot reach the wait.
  auto result = co_await asio::co_spawn(
      executor, run_blocking_wrapped(pool, std::move(job)),
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  co_return std::move(*result);
}

}  // namespace

bool is_same_download(const DownloadItem& a, const DownloadItem& b) {
  return a.url.as_string() == b.url.as_string() && a.sha1 == b.sha1 && a.size == b.size;
}

asio::awaitable<std::expected<std::optional<TempFile>, DownloadError>> fetch_download(
    const DownloadContext& context, const Url& url, const fs::path& destination,
    std::string expected_sha1, std::uint64_t expected_size, const CancelToken& cancel,
    const ByteProgress& progress) {
  auto normalised = parse_sha1_hex(expected_sha1);
  if (!normalised) {
    co_return std::unexpected(
        E::InvalidSha1{AssetError::InvalidSha1{std::move(normalised.error())}});
  }
  const std::string sha1 = std::move(*normalised);
  if (cancel_token_is_cancelled(cancel)) co_return std::unexpected(E::Cancelled{});

  // The metadata is read here: a missing file or one of another size is known from it alone,
  // and a trip to the blocking pool would cost more than the lookup. Only a file that has to be
  // read is checked on the pool.
  auto candidate = existing_file_candidate(destination, expected_size);
  if (!candidate) co_return std::unexpected(E::ReadExisting{destination, candidate.error()});
  if (*candidate) {
    const std::size_t buffer_size = std::max<std::size_t>(context.read_buffer_size, 1);
    std::expected<ExistingFile, IoError> existing;
    if (expected_size <= buffer_size) {
      // A file that fits one read buffer is hashed here: the trip to the pool and back costs
      // more than the read (most asset objects are this small).
      existing = hash_matches(destination, sha1, cancel, buffer_size);
    } else {
      // Lambdas are named before they are awaited: g++ 12 destroys a capturing lambda written
      // inside a co_await expression twice.
      auto check = [destination, sha1, cancel, buffer_size] {
        return hash_matches(destination, sha1, cancel, buffer_size);
      };
      auto hashed =
          co_await race_cancellation(cancel, run_blocking(context.blocking, std::move(check)));
      if (!hashed) co_return std::unexpected(E::Cancelled{});
      if (!*hashed) {
        co_return std::unexpected(E::ReadExisting{destination, background_task_failed()});
      }
      existing = std::move(**hashed);
    }
    if (!existing) co_return std::unexpected(E::ReadExisting{destination, existing.error()});
    switch (*existing) {
      case ExistingFile::Matches:
        co_return std::optional<TempFile>();
      case ExistingFile::Cancelled:
        co_return std::unexpected(E::Cancelled{});
      case ExistingFile::Differs:
        break;
    }
  }

  if (cancel_token_is_cancelled(cancel)) co_return std::unexpected(E::Cancelled{});
  // One race for the request and its body: each race costs two spawned tasks and an exception
  // in the branch that loses, and thousands of small files pay it.
  fs::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  auto body = co_await race_cancellation(cancel, receive_download(context, url, folder, progress));
  if (!body) co_return std::unexpected(E::Cancelled{});
  if (!*body) co_return std::unexpected(std::move(body->error()));
  ReceivedDownload& received = **body;

  if (received.size != expected_size || received.sha1 != sha1) {
    co_return std::unexpected(
        E::ContentMismatch{sha1, std::move(received.sha1), expected_size, received.size});
  }
  co_return std::optional<TempFile>(std::move(received.temp));
}

asio::awaitable<std::expected<DownloadOutcome, DownloadError>> download_file(
    DownloadContext context, Url url, fs::path destination, std::string expected_sha1,
    std::uint64_t expected_size, CancelToken cancel, ByteProgress progress) {
  auto fetched = co_await fetch_download(context, url, destination, std::move(expected_sha1),
                                         expected_size, cancel, progress);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  if (!*fetched) co_return DownloadOutcome::Reused;

  auto persist = [temp = std::move(**fetched), destination]() mutable {
    return persist_download(std::move(temp), destination);
  };
  auto persisted = co_await run_blocking_to_end(context.blocking, std::move(persist));
  if (!persisted) co_return std::unexpected(E::FilesystemTask{std::move(persisted.error())});
  if (!*persisted) co_return std::unexpected(std::move(persisted->error()));
  co_return DownloadOutcome::Downloaded;
}

// ---------------------------------------------------------------------------------------------
// Download sets

void report_download_bytes(DownloadProgress& progress, std::uint64_t bytes) {
  progress.done.fetch_add(bytes, std::memory_order_relaxed);
  const std::uint64_t done = progress.done.load(std::memory_order_relaxed);
  const std::uint64_t total = progress.total.load(std::memory_order_relaxed);
  if (progress.callback) progress.callback(done, total);
}

void announce_download_set(DownloadProgress& progress, const std::vector<DownloadItem>& items) {
  std::uint64_t planned = 0;
  for (const auto& item : items) planned = saturating_add(planned, item.size);
  std::uint64_t total = progress.total.load(std::memory_order_relaxed);
  while (!progress.total.compare_exchange_weak(total, saturating_add(total, planned),
                                               std::memory_order_relaxed)) {
  }
  if (progress.callback) {
    progress.callback(progress.done.load(std::memory_order_relaxed),
                      progress.total.load(std::memory_order_relaxed));
  }
}

// ---------------------------------------------------------------------------------------------
// Flushes and renames on the blocking pool

struct PersistQueue::State {
  std::mutex mutex;
  // Files handed to the blocking pool to be flushed and renamed, not done yet.
  std::size_t in_work = 0;
  std::size_t persisted = 0;
  // Files handed over so far; each one's place in that order.
  std::uint64_t pushed = 0;
  // The failure of the earliest file handed over that failed, until taken, and its place. The
  // jobs run side by side and may end in any order; the earliest file's failure is the one a
  // caller fetching one file after the other would have met first.
  std::optional<DownloadError> failure;
  std::uint64_t failure_place = 0;
  std::atomic<bool> failed{false};
  // Woken whenever one of them ends.
  Notifier ended;
};

namespace {

// Ends one flush and rename exactly once: with the job's own result, or, when the job is dropped
// without having run (the pool shutting down), with a task failure; its temporary file is
// removed by the job's destruction then.
class PersistCompletion {
 public:
  PersistCompletion(std::shared_ptr<PersistQueue::State> state, std::uint64_t place)
      : state_(std::move(state)), place_(place) {}
  PersistCompletion(PersistCompletion&& other) noexcept = default;
  PersistCompletion& operator=(PersistCompletion&&) = delete;
  ~PersistCompletion() {
    if (state_) complete(std::unexpected(E::FilesystemTask{TaskJoinError::cancelled()}));
  }

  void complete(std::expected<void, DownloadError> result) {
    const auto state = std::move(state_);
    {
      std::lock_guard lock(state->mutex);
      --state->in_work;
      if (result) {
        ++state->persisted;
      } else {
        state->failed.store(true);
        if (!state->failure || place_ < state->failure_place) {
          state->failure = std::move(result.error());
          state->failure_place = place_;
        }
      }
    }
    state->ended.notify_waiters();
  }

 private:
  std::shared_ptr<PersistQueue::State> state_;
  std::uint64_t place_;
};

// Waits until `ready` holds (checked under the queue's mutex), woken by every flush and rename
// that ends.
template <class Condition>
asio::awaitable<void> wait_for_persists(PersistQueue::State& state, Condition ready) {
  for (;;) {
    std::optional<Notifier::Registration> registration;
    {
      std::lock_guard lock(state.mutex);
      if (ready()) co_return;
      registration.emplace(state.ended.register_waiter());
    }
    co_await registration->wait();
  }
}

}  // namespace

PersistQueue::PersistQueue(BlockingExecutor pool, std::size_t backlog)
    : pool_(std::move(pool)),
      backlog_(std::max<std::size_t>(backlog, 1)),
      state_(std::make_shared<State>()) {}

asio::awaitable<void> PersistQueue::push(TempFile temp, fs::path destination) {
  const auto state = state_;
  const std::size_t backlog = backlog_;
  auto room = [&state, backlog] { return state->in_work < backlog; };
  co_await wait_for_persists(*state, room);
  std::uint64_t place = 0;
  {
    std::lock_guard lock(state->mutex);
    ++state->in_work;
    place = state->pushed++;
  }
  asio::post(pool_, [completion = PersistCompletion(state, place), temp = std::move(temp),
                     destination = std::move(destination)]() mutable {
    std::expected<void, DownloadError> result;
    try {
      result = persist_download(std::move(temp), destination);
    } catch (...) {
      result =
          std::unexpected(E::FilesystemTask{detail::blocking_job_failed(std::current_exception())});
    }
    completion.complete(std::move(result));
  });
}

asio::awaitable<void> PersistQueue::drain() {
  const auto state = state_;
  auto idle = [&state] { return state->in_work == 0; };
  co_await wait_for_persists(*state, idle);
}

bool PersistQueue::failed() const { return state_->failed.load(); }

std::optional<DownloadError> PersistQueue::take_failure() {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->failure, std::nullopt);
}

std::size_t PersistQueue::persisted() const {
  std::lock_guard lock(state_->mutex);
  return state_->persisted;
}

namespace {

// Files of one set that may be waiting for their flush and rename at once. The slots go on
// fetching while the disk catches up; past this many they wait.
constexpr std::size_t kPersistBacklog = 16;

// What the workers of one set share. Each item is taken by exactly one worker.
struct DownloadSetState {
  DownloadSetState(std::vector<DownloadItem> list, BlockingExecutor pool)
      : items(std::move(list)), persisting(std::move(pool), kPersistBacklog) {}
  std::vector<DownloadItem> items;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> reused{0};
  // Downloaded files being flushed and renamed.
  PersistQueue persisting;
};

// One of the set's slots: takes the next item in list order as soon as its previous one has
// arrived, until none is left, the token is set or the set stops. A downloaded file is flushed
// and renamed on the blocking pool while the slot fetches its next one. Gives the failure that
// ended it.
asio::awaitable<std::optional<AcquisitionError>> download_worker(
    std::shared_ptr<DownloadSetState> set, DownloadContext context, CancelToken cancel,
    std::shared_ptr<DownloadProgress> progress) {
  using A = AcquisitionError;
  ByteProgress report = [progress](std::uint64_t bytes) {
    report_download_bytes(*progress, bytes);
  };
  for (;;) {
    if (set->stopping.load() || set->persisting.failed() || cancel_token_is_cancelled(cancel)) {
      // The first slot to see that a flush or rename failed ends with that failure, so the
      // set stops the others.
      if (auto failed = set->persisting.take_failure()) co_return A::Download{std::move(*failed)};
      co_return std::nullopt;
    }
    const std::size_t index = set->next.fetch_add(1);
    if (index >= set->items.size()) co_return std::nullopt;
    DownloadItem& item = set->items[index];
    auto fetched = co_await fetch_download(context, item.url, item.destination,
                                           std::move(item.sha1), item.size, cancel, report);
    if (!fetched) {
      set->stopping.store(true);
      if (fetched.error().get_if<E::Cancelled>()) co_return A::Cancelled{};
      co_return A::Download{std::move(fetched.error())};
    }
    if (!*fetched) {
      // A file found present counts its whole size once its check is done.
      report_download_bytes(*progress, item.size);
      set->reused.fetch_add(1);
      continue;
    }
    co_await set->persisting.push(std::move(**fetched), item.destination);
  }
}

}  // namespace

asio::awaitable<std::expected<DownloadSetSummary, AcquisitionError>> run_download_set(
    std::vector<DownloadItem> items, DownloadContext context, CancelToken cancel,
    std::shared_ptr<DownloadProgress> progress, std::size_t concurrency) {
  using A = AcquisitionError;
  if (concurrency == 0) co_return std::unexpected(A::InvalidConcurrency{});
  // One long-lived task per slot rather than a task spawned and joined per item: thousands of
  // small asset objects would otherwise pay a spawn, a wake-up of this coroutine and a hop per
  // file. Items still start lazily in list order, at most `concurrency` at once.
  auto set = std::make_shared<DownloadSetState>(std::move(items), context.blocking);
  TaskSet<std::optional<AcquisitionError>> workers(context.scheduler);
  const std::size_t slots = std::min(concurrency, set->items.size());
  for (std::size_t i = 0; i < slots; ++i) {
    workers.spawn(download_worker(set, context, cancel, progress));
  }

  std::optional<AcquisitionError> failure;
  for (;;) {
    auto joined = co_await workers.join_next();
    if (!joined) break;
    // Once stopping, whatever the other slots end with is discarded.
    if (failure) continue;
    if (!*joined) {
      failure = A::DownloadTask{std::move(joined->error())};
    } else if (**joined) {
      failure = std::move(**joined);
    } else {
      continue;
    }
    // Stop: every other slot is asked to end and awaited.
    set->stopping.store(true);
    workers.abort_all();
  }
  // The set ends after the last flush and rename, so no temporary file outlives it.
  co_await set->persisting.drain();
  if (failure) co_return std::unexpected(std::move(*failure));
  // A flush or rename that failed after every slot had ended.
  if (auto failed = set->persisting.take_failure()) {
    co_return std::unexpected(A::Download{std::move(*failed)});
  }
  if (cancel_token_is_cancelled(cancel)) co_return std::unexpected(A::Cancelled{});
  co_return DownloadSetSummary{set->persisting.persisted(), set->reused.load()};
}

}  // namespace launcher_core
