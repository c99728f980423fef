/*
 * Exercises the downloader end to end: a scripted HTTP server in the test process supplies
 * responses, a runtime runs the coroutines, and results are checked in a temporary folder that
 * belongs to the test. The first group covers single files and the second covers sets with a
 * concurrency limit. Tests usually register a response, build an item with the expected digest and
 * size, run it, then compare the outcome, the server's request log and the files on disk.
 * Cancellation and failure tests need a download stopped at a known point, which they get from
 * stalled or gated responses and from replaceable file operations.
 */
#include "core/minecraft/download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/files/digest.hpp"
#include "core/runtime/runtime.hpp"
#include "tests/support/http_server.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ResponseGate;
using test_support::ScriptedResponse;
using test_support::TestHttpServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Binary mode keeps Windows from translating line endings. A missing file reads as an empty
// string, so a test that expects empty content must also check that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream is a temporary that closes at the end of its
// statement, so the bytes can be read back as soon as this returns.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Bytes that differ from file to file.
std::string content(std::size_t seed, std::size_t size) {
  // The seed alone decides the bytes, and the generator's sequence is fixed by the standard. A
  // test can therefore call this again with the same seed and size to get the expected content
  // instead of storing it.
  std::string bytes(size, '\0');
  std::mt19937 generator(static_cast<unsigned>(seed));
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// Calls the real file operations, running a hook before chosen ones.
class HookedFileOps final : public FileOps {
 public:
  // Both hooks are optional; an empty one is skipped. A hook runs before the real operation, so a
  // token cancelled in before_create is already set when the temporary file comes into being.
  std::function<void()> before_create;
  std::function<void()> before_replace;

  std::expected<File, IoError> create_new(const fs::path& path) override {
    if (before_create) before_create();
    return real_file_ops().create_new(path);
  }
  std::expected<void, IoError> flush(File& file, const fs::path& path) override {
    return real_file_ops().flush(file, path);
  }
  std::expected<void, IoError> close(File& file, const fs::path& path) override {
    return real_file_ops().close(file, path);
  }
  std::expected<void, IoError> replace(const fs::path& from, const fs::path& to) override {
    if (before_replace) before_replace();
    return real_file_ops().replace(from, to);
  }
  std::expected<void, IoError> remove(const fs::path& path) override {
    return real_file_ops().remove(path);
  }
  std::expected<void, IoError> create_directory(const fs::path& path) override {
    return real_file_ops().create_directory(path);
  }
  std::expected<void, IoError> rename(const fs::path& from, const fs::path& to) override {
    return real_file_ops().rename(from, to);
  }
  std::expected<void, IoError> remove_all(const fs::path& path) override {
    return real_file_ops().remove_all(path);
  }
};

// Gives each test its own server, runtime, client and folder. The helpers block the test thread
// until a download ends; tests that must act during a download spawn it on the runtime themselves.
class DownloadTest : public ::testing::Test {
 protected:
  // The folder name joins a random number and the test's name, so that tests running at the same
  // time do not share files. A client that cannot be built makes value() throw, which fails the
  // test.
  DownloadTest() : runtime_(3, 4), client_(build_http_client(runtime_.executor()).value()) {
    dir_ = fs::temp_directory_path() /
           ("launcher-download-test-" + std::to_string(std::random_device{}()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  ~DownloadTest() override {
    // The error_code overload does not report a failed removal by throwing, which matters because
    // an exception leaving a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The context carries a plain pointer to the file operations, so an object passed here must
  // outlive the download. Tests keep theirs as locals and wait for the result before leaving the
  // scope.
  DownloadContext context(FileOps* ops = &real_file_ops()) {
    return DownloadContext{client_, runtime_.executor(), runtime_.blocking_executor(), ops};
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    // Blocks until the task finishes, which is what lets callers pass callbacks that refer to
    // their own local variables.
    return runtime_.block_on(std::move(task));
  }

  // Serves `bytes` at `path` and gives the item that fetches it to `destination`.
  DownloadItem serve(const std::string& path, const std::string& bytes, fs::path destination) {
    server_.on(path, ScriptedResponse::ok(bytes, "application/octet-stream"));
    return item(path, bytes, std::move(destination));
  }
  // Does not register anything with the server. The digest and size come from the bytes given
  // here, not from what the server will send, so a test can serve different content at the same
  // path or leave the path unknown to get a 404.
  DownloadItem item(const std::string& path, const std::string& bytes, fs::path destination) {
    return DownloadItem{Url::parse(server_.url(path)).value(), std::move(destination),
                        sha1_hex(bytes), bytes.size()};
  }

  std::expected<DownloadOutcome, DownloadError> fetch(const DownloadItem& item,
                                                      CancelToken cancel = {},
                                                      ByteProgress progress = {},
                                                      FileOps* ops = &real_file_ops()) {
    return run(download_file(context(ops), item.url, item.destination, item.sha1, item.size,
                             std::move(cancel), std::move(progress)));
  }

  // Every ".tmp" file under the test folder.
  std::vector<fs::path> temporary_files() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      // The prefix has to match the names the downloader gives its temporary files. With any other
      // prefix, the checks that none are left over would hold without testing anything.
      if (entry.path().filename().string().starts_with(".tmp")) found.push_back(entry.path());
    }
    return found;
  }

  // Waits (bounded) until `count` temporary files exist; returns whether they did.
  bool wait_for_temporary_files(std::size_t count) const {
    // Polls up to 5000 times with 2 ms between tries, so it gives up after roughly ten seconds or
    // a little more. The count must match exactly: finding more files than asked for does not end
    // the wait.
    for (int i = 0; i < 5000; ++i) {
      if (temporary_files().size() == count) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // Declaration order matters. The client is built from the runtime's executor, so the runtime
  // must come first, and destruction runs in reverse: client, runtime, then server. The server
  // thus outlives the runtime that talks to it.
  TestHttpServer server_;
  Runtime runtime_;
  HttpClient client_;
  fs::path dir_;
};

// Takes the common error base, so it serves both single-file and set errors. The result covers the
// whole chain, including any cause line that follows the first message.
std::string text_of(const Error& error) { return format_error_chain(error).message; }

// ---------------------------------------------------------------------------------------------
// One file

TEST_F(DownloadTest, FetchesVerifiesAndThenKeepsThePresentFile) {
  const std::string bytes = content(1, 200000);
  const DownloadItem wanted = serve("/objects/a", bytes, dir_ / "libraries" / "a" / "a.jar");
  // Atomic because the callback may run on a runtime thread while the counters belong to the test
  // thread.
  std::atomic<std::uint64_t> reported{0};
  std::atomic<int> calls{0};
  ByteProgress progress = [&](std::uint64_t n) {
    reported += n;
    ++calls;
  };

  auto fetched = fetch(wanted, {}, progress);
  ASSERT_TRUE(fetched) << text_of(fetched.error());
  EXPECT_EQ(*fetched, DownloadOutcome::Downloaded);
  EXPECT_EQ(read_file(wanted.destination), bytes);
  // Reports are increments, not running totals, so their sum must equal the file size: 200000
  // here.
  EXPECT_EQ(reported.load(), bytes.size());
  EXPECT_TRUE(temporary_files().empty());
  EXPECT_EQ(server_.request_count(), 1u);
  ASSERT_EQ(server_.requests()[0].method, "GET");

  // Present with the right content: no request, no progress, not rewritten.
  // Whole seconds: Windows keeps file times in 100 ns steps.
  const auto old_time =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - 24h);
  // The file is dated a day back so that any rewrite would show up as a newer time in the last
  // check.
  fs::last_write_time(wanted.destination, old_time);
  calls = 0;
  // The same digest in upper case must still match the file, so the comparison has to ignore
  // letter case.
  DownloadItem upper = wanted;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper.sha1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto kept = fetch(upper, {}, progress);
  ASSERT_TRUE(kept) << text_of(kept.error());
  EXPECT_EQ(*kept, DownloadOutcome::Reused);
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(fs::last_write_time(wanted.destination), old_time);
}

TEST_F(DownloadTest, RefusedContentLeavesNeitherTheFileNorATemporaryFile) {
  const std::string bytes = content(2, 100);
  std::string flipped = bytes;
  // Flipping one bit keeps the size at 100, so only the digest can tell the two apart.
  flipped[50] ^= 0x01;
  const fs::path kept_destination = dir_ / "kept.jar";
  write_file(kept_destination, "the old content");

  // The item always expects the original 100 bytes; each case sets what is served instead, where
  // it would go, and what the error must say about it.
  struct Case {
    std::string served;
    fs::path destination;
    std::string text;
    std::uint64_t actual_size;
  };
  // Same size with a changed byte, one byte too many, and one byte too few. The last one targets
  // an existing file, to show that refused content does not touch what was there.
  const Case cases[] = {
      {flipped, dir_ / "same-size" / "x.jar",
       "downloaded content mismatch: expected 100 bytes, got 100 bytes", 100},
      {bytes + "!", dir_ / "longer" / "x.jar",
       "downloaded content mismatch: expected 100 bytes, got 101 bytes", 101},
      {bytes.substr(0, 99), kept_destination,
       "downloaded content mismatch: expected 100 bytes, got 99 bytes", 99},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh path per case keeps the scripted responses apart.
    const std::string path = "/mismatch/" + std::to_string(n++);
    server_.on(path, ScriptedResponse::ok(c.served, "application/octet-stream"));
    const DownloadItem wanted = item(path, bytes, c.destination);
    auto result = fetch(wanted);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(text_of(result.error()), c.text);
    const auto* mismatch = result.error().get_if<DownloadError::ContentMismatch>();
    ASSERT_NE(mismatch, nullptr);
    // For the longer body this is 101, so the surplus byte is counted and not cut off at the
    // expected size.
    EXPECT_EQ(mismatch->actual_size, c.actual_size);
    // The reported digest covers the served bytes, which makes the error usable for telling a
    // wrong file from a damaged one.
    EXPECT_EQ(mismatch->actual_sha1, sha1_hex(c.served));
    EXPECT_THAT(result.error().debug(), HasSubstr(wanted.sha1));
    EXPECT_TRUE(temporary_files().empty()) << c.text;
  }
  EXPECT_FALSE(fs::exists(cases[0].destination));
  EXPECT_FALSE(fs::exists(cases[1].destination));
  EXPECT_EQ(read_file(kept_destination), "the old content");
}

TEST_F(DownloadTest, ExpectedSha1IsCheckedBeforeAnythingElse) {
  const DownloadItem wanted = serve("/a", "abc", dir_ / "sub" / "a.jar");
  // One digest is a character short at 39; the other has the right length of 40 but ends in a
  // letter that is not hexadecimal.
  for (std::string sha1 : {std::string(39, 'a'), std::string(39, 'a') + "g"}) {
    // Calls the download directly because the item helper would compute a valid digest.
    auto result = run(download_file(context(), wanted.url, wanted.destination, sha1, 3, {}, {}));
    ASSERT_FALSE(result);
    EXPECT_EQ(text_of(result.error()), "invalid expected SHA-1: invalid asset SHA-1 " + sha1);
  }
  // No request and no folder together show that the digest is checked ahead of both network and
  // disk work.
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "sub"));
}

TEST_F(DownloadTest, StatusOutsideSuccessNamesUrlAndStatusAndCreatesNothing) {
  // The path is never registered, so the server answers 404.
  const DownloadItem missing = item("/missing.jar", "abc", dir_ / "new" / "folder" / "a.jar");
  auto result = fetch(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(text_of(result.error()),
            "download " + server_.url("/missing.jar") + " returned 404 Not Found");
  // Folders for the destination must not be made until the response has a success status;
  // otherwise a refused download would leave empty ones behind.
  EXPECT_FALSE(fs::exists(dir_ / "new"));

  server_.on("/busy", ScriptedResponse::with_status(503, "try later"));
  auto busy = fetch(item("/busy", "abc", dir_ / "t.jar"));
  ASSERT_FALSE(busy);
  EXPECT_EQ(text_of(busy.error()),
            "download " + server_.url("/busy") + " returned 503 Service Unavailable");
}

TEST_F(DownloadTest, PresentFileOfTheWrongContentOrKind) {
  const std::string bytes = content(3, 5000);
  // One changed byte, right size: fetched again and replaced.
  const DownloadItem damaged = serve("/damaged", bytes, dir_ / "damaged.jar");
  std::string changed = bytes;
  // The size stays at 5000, so a check by size alone would wrongly keep this file.
  changed[4000] ^= 0x20;
  write_file(damaged.destination, changed);
  auto replaced = fetch(damaged);
  ASSERT_TRUE(replaced) << text_of(replaced.error());
  EXPECT_EQ(*replaced, DownloadOutcome::Downloaded);
  EXPECT_EQ(read_file(damaged.destination), bytes);

  // A folder at the destination: fetched, then the rename is refused.
  const DownloadItem folder = serve("/folder", bytes, dir_ / "folder.jar");
  // The inner folder makes the destination non-empty and gives the test something to look for
  // afterwards, to prove the folder was left alone.
  fs::create_directories(folder.destination / "inside");
  auto refused = fetch(folder);
  ASSERT_FALSE(refused);
  EXPECT_THAT(text_of(refused.error()),
              StartsWith("failed to atomically replace " + folder.destination.string() + ": "));
  EXPECT_TRUE(fs::is_directory(folder.destination / "inside"));
  EXPECT_TRUE(temporary_files().empty());

  // A file where the destination's folder should be. POSIX says so when the destination is
  // inspected: refused unfetched. Windows reports such a path as missing: the file is fetched,
  // and making its folder fails. Either way the file in the way stays as it was.
  write_file(dir_ / "blocker", "x");
  const DownloadItem blocked = serve("/blocked", bytes, dir_ / "blocker" / "a.jar");
  // Earlier steps have already made requests, so this step compares against the count taken here
  // and not against zero.
  const std::size_t requests = server_.request_count();
  auto unreadable = fetch(blocked);
  ASSERT_FALSE(unreadable);
#ifdef _WIN32
  EXPECT_EQ(text_of(unreadable.error()), "failed to create download directory " +
                                             (dir_ / "blocker").string() +
                                             ": Not a directory (os error 20)");
  EXPECT_EQ(server_.request_count(), requests + 1);
#else
  EXPECT_EQ(text_of(unreadable.error()), "failed to verify existing file " +
                                             blocked.destination.string() +
                                             ": Not a directory (os error 20)");
  EXPECT_EQ(server_.request_count(), requests);
#endif
  EXPECT_EQ(read_file(dir_ / "blocker"), "x");
  EXPECT_TRUE(temporary_files().empty());
}

TEST_F(DownloadTest, EmptyFileAndBareFileName) {
  const DownloadItem empty = serve("/empty", "", dir_ / "empty.txt");
  int calls = 0;
  auto fetched = fetch(empty, {}, [&](std::uint64_t) { ++calls; });
  ASSERT_TRUE(fetched) << text_of(fetched.error());
  EXPECT_EQ(*fetched, DownloadOutcome::Downloaded);
  // Existence is checked on its own: an empty body must still produce a file, and no progress is
  // reported for it since there are no bytes to count.
  EXPECT_TRUE(fs::exists(empty.destination));
  EXPECT_EQ(fs::file_size(empty.destination), 0u);
  EXPECT_EQ(calls, 0);

  // A destination without a folder lands in the current folder.
  const fs::path previous = fs::current_path();
  // The current folder belongs to the whole process, so it is changed only around this one
  // download.
  fs::current_path(dir_);
  const DownloadItem bare = serve("/bare", "bare content", fs::path("bare.txt"));
  auto result = fetch(bare);
  // Restored before the assertion, because a failing ASSERT returns at once and would leave later
  // tests running inside a folder that is about to be removed.
  fs::current_path(previous);
  ASSERT_TRUE(result) << text_of(result.error());
  EXPECT_EQ(read_file(dir_ / "bare.txt"), "bare content");
  EXPECT_TRUE(temporary_files().empty());
}

TEST_F(DownloadTest, FileOperationFailuresKeepTheOldFile) {
  using Call = FaultInjectingFileOps::Call;
  const DownloadItem wanted = serve("/a", content(4, 3000), dir_ / "a.jar");
  write_file(wanted.destination, "old");

  FaultInjectingFileOps rename_fails;
  // The replace step is the last one, so the new content has been fully written by then. The old
  // file must survive and the temporary one must be removed.
  rename_fails.fail(Call::Replace, {std::make_error_code(std::errc::permission_denied), 1});
  auto persist = fetch(wanted, {}, {}, &rename_fails);
  ASSERT_FALSE(persist);
  EXPECT_EQ(text_of(persist.error()), "failed to atomically replace " +
                                          wanted.destination.string() +
                                          ": Permission denied (os error 13)");
  EXPECT_EQ(read_file(wanted.destination), "old");
  EXPECT_TRUE(temporary_files().empty());

  FaultInjectingFileOps create_fails;
  create_fails.fail(Call::Create, {std::make_error_code(std::errc::no_space_on_device), 1});
  auto create = fetch(wanted, {}, {}, &create_fails);
  ASSERT_FALSE(create);
  // The message names the folder in which the temporary file was to be made, not the destination
  // itself.
  EXPECT_EQ(text_of(create.error()), "failed to create temporary file near " + dir_.string() +
                                         ": No space left on device (os error 28)");
  EXPECT_EQ(read_file(wanted.destination), "old");
}

TEST_F(DownloadTest, BrokenTransferIsARequestFailure) {
  server_.on("/reset", ScriptedResponse::connection_reset());
  const DownloadItem wanted = item("/reset", "abc", dir_ / "a.jar");
  auto result = fetch(wanted);
  ASSERT_FALSE(result);
  // A connection that breaks is reported as Request and not as a status or content error, because
  // no complete response was received.
  ASSERT_NE(result.error().get_if<DownloadError::Request>(), nullptr);
  // Only the beginning is compared, as the cause after it comes from the network layer and can
  // vary by platform.
  EXPECT_THAT(text_of(result.error()),
              StartsWith("failed to download " + server_.url("/reset") + "\nПричина: "));
  EXPECT_FALSE(fs::exists(wanted.destination));
}

TEST_F(DownloadTest, Cancellation) {
  const std::string bytes = content(5, 100000);
  const DownloadItem wanted = serve("/a", bytes, dir_ / "sub" / "a.jar");

  // Before the call: nothing is requested or created.
  CancelToken cancelled;
  // Copies of a token share one state. The download receives a copy, and cancelling the original
  // is still seen by it, which the later steps rely on.
  cancel_token_cancel(cancelled);
  auto before = fetch(wanted, cancelled);
  ASSERT_FALSE(before);
  EXPECT_EQ(text_of(before.error()), "runtime download was cancelled");
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "sub"));

  // During the body: the temporary file goes, the old file stays.
  server_.on("/stalled", ScriptedResponse::ok(bytes).stalled_after(1000));
  const DownloadItem stalled = item("/stalled", bytes, dir_ / "stalled.jar");
  write_file(stalled.destination, "old");
  CancelToken during;
  // Spawned instead of fetched, because fetch would block this thread and nobody could cancel.
  auto pending = runtime_.spawn(download_file(context(), stalled.url, stalled.destination,
                                              stalled.sha1, stalled.size, during, {}),
                                asio::use_future);
  // A temporary file exists only once the response has been accepted, so waiting for it places the
  // cancellation inside the body. The server stops after 1000 of 100000 bytes, so the download
  // cannot finish first.
  ASSERT_TRUE(wait_for_temporary_files(1));
  cancel_token_cancel(during);
  auto stopped = pending.get();
  ASSERT_FALSE(stopped);
  EXPECT_NE(stopped.error().get_if<DownloadError::Cancelled>(), nullptr);
  EXPECT_TRUE(temporary_files().empty());
  EXPECT_EQ(read_file(stalled.destination), "old");

  // Set while the temporary file is created: the next wait for the body notices it.
  HookedFileOps hooks;
  CancelToken at_create;
  // The token is set just before the real create call. That call still succeeds, so the download
  // has a temporary file to clean up when it notices.
  hooks.before_create = [&] { cancel_token_cancel(at_create); };
  auto at_create_result = fetch(wanted, at_create, {}, &hooks);
  ASSERT_FALSE(at_create_result);
  EXPECT_NE(at_create_result.error().get_if<DownloadError::Cancelled>(), nullptr);
  EXPECT_TRUE(temporary_files().empty());
  EXPECT_FALSE(fs::exists(wanted.destination));

  // Set once the whole body has arrived: the download completes.
  HookedFileOps late_hooks;
  CancelToken at_rename;
  // Replacing is the final step, after the content has been received and checked. From that point
  // cancellation is ignored, and the outcome is Downloaded with the complete file in place.
  late_hooks.before_replace = [&] { cancel_token_cancel(at_rename); };
  auto completed = fetch(wanted, at_rename, {}, &late_hooks);
  ASSERT_TRUE(completed) << text_of(completed.error());
  EXPECT_EQ(*completed, DownloadOutcome::Downloaded);
  EXPECT_EQ(read_file(wanted.destination), bytes);
}

// ---------------------------------------------------------------------------------------------
// Download sets

struct ProgressLog {
  // Guards the fields below, since slots of a set can report at the same time. The largest done
  // value is kept rather than the latest, because concurrent reports need not arrive in increasing
  // order.
  std::mutex mutex;
  std::uint64_t calls = 0;
  std::uint64_t max_done = 0;
  std::uint64_t last_total = 0;
};

std::shared_ptr<DownloadProgress> tracked_progress(ProgressLog& log) {
  auto progress = std::make_shared<DownloadProgress>();
  // Holds the log by reference, so the log must be declared before, and outlive, any run that uses
  // this progress object.
  progress->callback = [&log](std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(log.mutex);
    ++log.calls;
    log.max_done = std::max(log.max_done, done);
    log.last_total = total;
  };
  return progress;
}

TEST_F(DownloadTest, SetOfFiveHundredFilesSixAtATime) {
  auto gate = std::make_shared<ResponseGate>();
  std::vector<DownloadItem> items;
  std::vector<std::string> bodies;
  std::uint64_t planned = 0;
  for (std::size_t i = 0; i < 500; ++i) {
    // Sizes range from 1 to 40000 and are never zero. Item 0 has 1 byte, item 1 has 7920, and item
    // 6 has 7515, because 47514 modulo 40000 is 7514.
    bodies.push_back(content(i, 1 + (i * 7919) % 40000));
    const std::string path = "/objects/" + std::to_string(i);
    // With every response held, no slot can finish and move on, so the number of requests in
    // flight shows the limit directly.
    server_.on(path,
               ScriptedResponse::ok(bodies.back(), "application/octet-stream").held_until(gate));
    // Sixteen folders for 500 files means that neighbouring downloads also create and share
    // folders.
    items.push_back(
        item(path, bodies.back(), dir_ / "objects" / std::to_string(i % 16) / std::to_string(i)));
    planned += bodies.back().size();
  }

  ProgressLog log;
  auto progress = tracked_progress(log);
  // Adds the items' bytes to the total up front, so that progress is measured against the full
  // amount from the first report on.
  announce_download_set(*progress, items);
  auto pending =
      runtime_.spawn(run_download_set(items, context(), {}, progress, 6), asio::use_future);
  // Held responses pile up to the limit, never past it.
  ASSERT_TRUE(server_.wait_for_in_flight(6));
  gate->open();
  auto summary = pending.get();
  ASSERT_TRUE(summary) << text_of(summary.error());
  EXPECT_EQ(*summary, (DownloadSetSummary{500, 0}));
  // Exactly six: reaching it shows the slots are all used, and not passing it shows the limit
  // holds after the gate opens too.
  EXPECT_EQ(server_.max_in_flight(), 6u);
  EXPECT_EQ(server_.request_count(), 500u);
  EXPECT_EQ(progress->done.load(), planned);
  EXPECT_EQ(progress->total.load(), planned);
  EXPECT_EQ(log.max_done, planned);
  EXPECT_EQ(log.last_total, planned);
  // Comparing every 37th file, from 0 to 481, samples 14 of them across the set.
  for (std::size_t i = 0; i < items.size(); i += 37) {
    EXPECT_EQ(read_file(items[i].destination), bodies[i]);
  }
  EXPECT_TRUE(temporary_files().empty());

  // A second run fetches nothing; its bytes count on top of the first run's.
  announce_download_set(*progress, items);
  auto again = run(run_download_set(items, context(), {}, progress, 6));
  ASSERT_TRUE(again) << text_of(again.error());
  EXPECT_EQ(*again, (DownloadSetSummary{0, 500}));
  EXPECT_EQ(server_.request_count(), 500u);
  // Reused files count toward a set's progress, unlike a single download that keeps its file and
  // reports nothing. Done therefore reaches twice the planned bytes without any new request.
  EXPECT_EQ(progress->done.load(), 2 * planned);
  EXPECT_EQ(log.max_done, 2 * planned);

  // One flipped byte in one present file: that file alone is fetched again.
  std::string damaged = bodies[123];
  // Item 123 has 14038 bytes, so byte 7019 changes while the size stays right.
  damaged[damaged.size() / 2] ^= 0x01;
  write_file(items[123].destination, damaged);
  auto repaired = run(run_download_set(items, context(), {}, progress, 6));
  ASSERT_TRUE(repaired) << text_of(repaired.error());
  EXPECT_EQ(*repaired, (DownloadSetSummary{1, 499}));
  ASSERT_EQ(server_.request_count(), 501u);
  EXPECT_EQ(server_.requests().back().path, "/objects/123");
  EXPECT_EQ(read_file(items[123].destination), bodies[123]);
}

TEST_F(DownloadTest, FirstFailureStopsTheSetAndLeavesNoTemporaryFile) {
  std::vector<DownloadItem> items;
  const std::string bytes = content(6, 50000);
  items.push_back(serve("/done", "finished early", dir_ / "done.jar"));
  for (int i = 0; i < 3; ++i) {
    const std::string path = "/stalled/" + std::to_string(i);
    // These three send 100 of 50000 bytes and then hang, so each keeps its slot until the set is
    // stopped.
    server_.on(path, ScriptedResponse::ok(bytes).stalled_after(100));
    items.push_back(item(path, bytes, dir_ / "stalled" / std::to_string(i)));
  }
  auto gate = std::make_shared<ResponseGate>();
  server_.on("/missing", ScriptedResponse::with_status(404).held_until(gate));
  // With four slots, the three stalled files hold three and the short first file frees the fourth
  // for this one. The last item can start only if another slot comes free, which the failure must
  // prevent.
  items.push_back(item("/missing", bytes, dir_ / "missing.jar"));
  items.push_back(serve("/never", "not started", dir_ / "never.jar"));

  auto pending = runtime_.spawn(
      run_download_set(items, context(), {}, std::make_shared<DownloadProgress>(), 4),
      asio::use_future);
  // The stalled files are being written when the failure arrives.
  ASSERT_TRUE(wait_for_temporary_files(3));
  gate->open();
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(text_of(result.error()), "runtime file download failed: download " +
                                         server_.url("/missing") + " returned 404 Not Found");
  EXPECT_TRUE(temporary_files().empty());
  EXPECT_EQ(read_file(dir_ / "done.jar"), "finished early");
  EXPECT_FALSE(fs::exists(dir_ / "never.jar"));
  // Looks at the request log as well as the disk, since a started download could have been removed
  // again.
  for (const auto& request : server_.requests()) EXPECT_NE(request.path, "/never");
}

TEST_F(DownloadTest, ARenameFailingWhileItsSlotMovesOnFailsTheSet) {
  // Files are flushed and renamed while their slot fetches the next one: a rename that fails
  // still ends the set with its error, after every other file in flight has been renamed or
  // removed, and before the rest of the list is fetched.
  using Call = FaultInjectingFileOps::Call;
  std::vector<DownloadItem> items;
  for (int i = 0; i < 60; ++i) {
    items.push_back(serve("/f/" + std::to_string(i), content(10 + i, 2000 + 37 * i),
                          dir_ / "f" / std::to_string(i)));
  }
  write_file(items[5].destination, "old");
  FaultInjectingFileOps ops;
  const fs::path refused = items[5].destination;
  // The condition limits the failure to item 5's destination; the other renames go through to the
  // end.
  ops.fail(Call::Replace, {std::make_error_code(std::errc::permission_denied), 1},
           [refused](const fs::path&, const fs::path& to) { return to == refused; });

  auto result =
      run(run_download_set(items, context(&ops), {}, std::make_shared<DownloadProgress>(), 3));
  ASSERT_FALSE(result);
  EXPECT_EQ(text_of(result.error()), "runtime file download failed: failed to atomically replace " +
                                         refused.string() + ": Permission denied (os error 13)");
  EXPECT_EQ(read_file(refused), "old");
  EXPECT_TRUE(temporary_files().empty());
  // Fewer than 60 requests shows that the failure stopped the set from working through the rest of
  // its list.
  EXPECT_LT(server_.request_count(), items.size());
  // Every other file is either absent or complete under its own name.
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Item 5 is skipped because it still holds its old content, checked above.
    if (i == 5 || !fs::exists(items[i].destination)) continue;
    // The expected bytes are made again from the same seed and size, so item 5's neighbour at
    // index 6 is compared with content(16, 2222). Comparing inside EXPECT_TRUE keeps binary data
    // out of the failure output.
    EXPECT_TRUE(read_file(items[i].destination) == content(10 + i, 2000 + 37 * i)) << i;
  }
}

TEST_F(DownloadTest, CancellingASetLeavesThePreviousStateIntact) {
  const std::string bytes = content(7, 80000);
  std::vector<DownloadItem> items;
  // Present and correct, present and outdated, absent.
  items.push_back(serve("/present", "present content", dir_ / "present.jar"));
  write_file(items.back().destination, "present content");
  for (int i = 0; i < 4; ++i) {
    const std::string path = "/slow/" + std::to_string(i);
    server_.on(path, ScriptedResponse::ok(bytes).stalled_after(500));
    items.push_back(item(path, bytes, dir_ / "slow" / std::to_string(i)));
  }
  // Index 1 is the first slow item, which makes it the one outdated file; indices 2 to 4 have no
  // earlier file.
  write_file(items[1].destination, "outdated");
  // Answered only after the cancellation: they never reach the disk.
  auto gate = std::make_shared<ResponseGate>();
  for (int i = 0; i < 20; ++i) {
    const std::string path = "/later/" + std::to_string(i);
    server_.on(path, ScriptedResponse::ok("later").held_until(gate));
    items.push_back(item(path, "later", dir_ / "later" / std::to_string(i)));
  }
  const auto old_time =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - 1h);
  fs::last_write_time(items[0].destination, old_time);

  CancelToken cancel;
  auto pending = runtime_.spawn(
      run_download_set(items, context(), cancel, std::make_shared<DownloadProgress>(), 6),
      asio::use_future);
  // The limit is six: four slots hold the slow files and the other two wait on gated responses,
  // which have no temporary file yet. Four is therefore the number to wait for.
  ASSERT_TRUE(wait_for_temporary_files(4));
  cancel_token_cancel(cancel);
  auto result = pending.get();
  // Opened only once the set has ended, so the later responses cannot have played a part in the
  // result.
  gate->open();
  ASSERT_FALSE(result);
  // A set reports cancellation with its own message, which differs from that of a single download.
  EXPECT_EQ(text_of(result.error()), "vanilla runtime acquisition was cancelled");
  EXPECT_TRUE(temporary_files().empty());
  EXPECT_EQ(read_file(items[0].destination), "present content");
  EXPECT_EQ(fs::last_write_time(items[0].destination), old_time);
  EXPECT_EQ(read_file(items[1].destination), "outdated");
  for (int i = 2; i < 5; ++i) EXPECT_FALSE(fs::exists(items[i].destination));
  // Even the folder must be absent, since it is made only after a response arrives.
  EXPECT_FALSE(fs::exists(dir_ / "later"));
}

TEST_F(DownloadTest, SetEdgeCases) {
  // Nothing to do: no report.
  ProgressLog log;
  auto progress = tracked_progress(log);
  auto empty = run(run_download_set({}, context(), {}, progress, 6));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (DownloadSetSummary{0, 0}));
  EXPECT_EQ(log.calls, 0u);

  CancelToken already;
  cancel_token_cancel(already);
  const DownloadItem one = serve("/one", "one", dir_ / "one.txt");
  // The empty list is tried as well: a cancelled token takes precedence over having nothing to do,
  // which would otherwise count as success.
  for (auto items : {std::vector<DownloadItem>{}, std::vector<DownloadItem>{one}}) {
    auto cancelled = run(run_download_set(items, context(), already, progress, 6));
    ASSERT_FALSE(cancelled);
    EXPECT_NE(cancelled.error().get_if<AcquisitionError::Cancelled>(), nullptr);
  }
  EXPECT_EQ(server_.request_count(), 0u);

  // A limit of zero could never start an item, so it is refused with an error of its own.
  auto zero = run(run_download_set({one}, context(), {}, progress, 0));
  ASSERT_FALSE(zero);
  EXPECT_EQ(text_of(zero.error()), "acquisition concurrency must be greater than zero");

  // Set after the last item succeeded, before the set saw that it was empty.
  write_file(one.destination, "one");
  CancelToken late;
  auto late_progress = std::make_shared<DownloadProgress>();
  late_progress->callback = [&](std::uint64_t, std::uint64_t) { cancel_token_cancel(late); };
  auto after_last = run(run_download_set({one}, context(), late, late_progress, 6));
  ASSERT_FALSE(after_last);
  EXPECT_NE(after_last.error().get_if<AcquisitionError::Cancelled>(), nullptr);

  // A task that fails outright (here: its progress report throws) ends the set at once.
  const DownloadItem thrower = serve("/thrower", content(8, 1000), dir_ / "thrower.bin");
  auto throwing = std::make_shared<DownloadProgress>();
  // The exception must not escape from the run. It comes back as a DownloadTask error, kept
  // distinct from an ordinary download failure, and the temporary file is still cleaned up.
  throwing->callback = [](std::uint64_t, std::uint64_t) {
    throw std::runtime_error("progress sink broke");
  };
  auto failed = run(run_download_set({thrower}, context(), {}, throwing, 6));
  ASSERT_FALSE(failed);
  EXPECT_THAT(text_of(failed.error()), StartsWith("download task failed: "));
  EXPECT_NE(failed.error().get_if<AcquisitionError::DownloadTask>(), nullptr);
  EXPECT_TRUE(temporary_files().empty());
}

}  // namespace
}  // namespace launcher_core
