// The NeoForge runtime preparation against a loopback Maven repository serving a small NeoForge
// distribution whose processors are real Java programs (JDK 17): the installer verified before
// anything is read from it, the libraries downloaded, the client processors run once, the
// outputs, the loader's version file and the marker written; later preparations hit the cache
// until something changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/files/digest.hpp"
#include "core/minecraft/game_layout.hpp"
#include "core/minecraft/neoforge/installer_archive.hpp"
#include "core/minecraft/neoforge/metadata.hpp"
#include "core/minecraft/neoforge/processors.hpp"
#include "core/minecraft/neoforge/runtime.hpp"
#include "core/minecraft/neoforge/runtime_marker.hpp"
#include "core/runtime/log.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tests/neoforge_fixture.hpp"
#include "core/tests/scratch_dir.hpp"
#include "tests/support/http_server.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using test_support::TestHttpServer;
using testing::FakeNeoForge;
using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

// Entries of a folder whose names begin with ".tmp".
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  // A folder that was never made has no leftovers. Without this check the recursive iterator would
  // throw.
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".tmp")) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// Each test has its own server, game folder and log sink. The request counts, captured events and
// progress reports add up over all preparations of one test, so later checks expect running
// totals.
class NeoForgeRuntimeTest : public ::testing::Test {
 protected:
  // The client is built from the runtime's executor, so runtime_ must stay declared before
  // client_: members are constructed in the order of their declaration, whatever this list says.
  NeoForgeRuntimeTest() : runtime_(2, 3), client_(build_http_client(runtime_.executor()).value()) {}

  void SetUp() override {
    // The fake distribution is built with the server's own base address, so the server has to
    // exist first, and only then is the result served from it.
    fake_ = FakeNeoForge::build(maven_base().as_string());
    fake_.serve(server_);
    // The vanilla client jar must be in the game folder before a preparation, so a test that
    // clears the folder has to write it again.
    write_text(client_jar_path(game(), "1.21.1"), "vanilla client");
    java_ = JavaRuntime{test_support::shared_java_fixtures().tools().java, 17};
    sink_ = std::make_shared<CapturingLogSink>();
  }

  fs::path game() const { return dir_ / "game"; }
  Url maven_base() const { return Url::parse(server_.url("/maven/releases/")).value(); }
  std::string installer_url() const {
    return server_.url(std::string(testing::kMavenPath) + fake_.installer_path);
  }
  fs::path marker() const { return runtime_marker_path(game(), testing::kLoaderId); }

  // Each call returns a new context, so a test can put its own file operations into its copy
  // without touching the fixture.
  NeoForgeRuntimeContext context() {
    return NeoForgeRuntimeContext{
        DownloadContext{client_, runtime_.executor(), runtime_.blocking_executor()}};
  }

  std::expected<NeoForgeRuntime, NeoForgeError> prepare(std::string loader = "21.1.77",
                                                        CancelToken cancel = {}) {
    // The sink is installed for this call only. Tests that call prepare_neoforge_runtime directly
    // do not get their events captured here.
    ScopedLogSink scoped(sink_);
    NeoForgeLaunchProgressCallback progress = [this](const NeoForgeLaunchProgress& report) {
      // The reports may come from the runtime's threads while the test thread waits, hence the
      // lock around progress_.
      std::lock_guard lock(mutex_);
      progress_.push_back(report);
    };
    return runtime_.block_on(prepare_neoforge_runtime(
        context(), "1.21.1", std::move(loader), game(), maven_base(), progress, java_, cancel));
  }

  std::size_t requests(const std::string& method, const std::string& path) const {
    const auto all = server_.requests();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& r) {
      return r.method == method && r.path == path;
    }));
  }
  std::size_t installer_gets() const {
    return requests("GET", std::string(testing::kMavenPath) + fake_.installer_path);
  }

  // The generated files: the destinations the marker lists.
  std::vector<fs::path> generated() const {
    // The local variable hides the method of the same name, hence the this-> in its own
    // initializer. The marker is read from disk at each call, so the list follows a marker that
    // was rewritten in between.
    auto marker = parse_runtime_marker(read_text(this->marker()));
    EXPECT_TRUE(marker);
    std::vector<fs::path> paths;
    for (const GeneratedRecord& record : marker->generated) paths.push_back(record.path);
    return paths;
  }

  TestHttpServer server_;
  Runtime runtime_;
  HttpClient client_;
  ScratchDir dir_;
  FakeNeoForge fake_;
  JavaRuntime java_;
  std::shared_ptr<CapturingLogSink> sink_;
  // Guards progress_, which the callback fills and the test reads.
  std::mutex mutex_;
  std::vector<NeoForgeLaunchProgress> progress_;
};

// Four preparations in one game folder: the first generates, the second hits the cache, the third
// repairs a removed file, the fourth hits again. The order matters, as each one starts from what
// the one before it left.
TEST_F(NeoForgeRuntimeTest, FirstPreparationGeneratesThenTheCacheHolds) {
  auto first = prepare();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_FALSE(first->cache_hit);
  EXPECT_EQ(first->processors_run, 2u);
  // The game folder holds no libraries yet, so each one counts as downloaded and none as reused.
  EXPECT_EQ(first->libraries_downloaded, fake_.libraries.size());
  EXPECT_EQ(first->libraries_reused, 0u);
  EXPECT_EQ(first->installer_path,
            game() / "installers/neoforge/21.1.77/neoforge-21.1.77-installer.jar");
  EXPECT_EQ(read_text(first->installer_path), fake_.installer);
  EXPECT_EQ(first->metadata.version.main_class, test_support::kNeoForgeMainClass);

  // The installer's checksum and size came from the repository (a HEAD for the size).
  EXPECT_EQ(requests("GET", std::string(testing::kMavenPath) + fake_.installer_path + ".sha1"), 1u);
  EXPECT_EQ(requests("HEAD", std::string(testing::kMavenPath) + fake_.installer_path), 1u);
  EXPECT_EQ(installer_gets(), 1u);
  const auto verified = sink_->events_with_message("NeoForge installer verified");
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_EQ(*verified[0].field("sha1"), sha1_hex(fake_.installer));
  EXPECT_EQ(*verified[0].field("size"), std::to_string(fake_.installer.size()));

  // Exactly the client processors ran; their outputs and the version file are in place.
  const auto announced = sink_->events_with_message("running NeoForge processor");
  // The distribution also has processor work for the server side. Two announcements, in this
  // order, show that only the client's part ran.
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(*announced[0].field("artifact"), testing::kInstallerTools);
  EXPECT_EQ(*announced[1].field("artifact"), testing::kBinaryPatcher);
  const fs::path libraries = game() / "libraries";
  // Whole vectors are compared, so the order of the records in the marker is checked as well. The
  // removal further down relies on it when it picks the entry at index 1.
  EXPECT_EQ(generated(),
            (std::vector<fs::path>{
                libraries / "net/minecraft/client/1.21.1-20240808.144430/"
                            "client-1.21.1-20240808.144430-srg.jar",
                libraries / "net/minecraft/client/1.21.1/client-1.21.1-mappings.txt",
                libraries / "net/neoforged/neoforge/21.1.77/neoforge-21.1.77-client.jar",
            }));
  for (const fs::path& file : generated()) EXPECT_TRUE(fs::is_regular_file(file)) << file;
  const std::string patched =
      read_text(libraries / "net/neoforged/neoforge/21.1.77/neoforge-21.1.77-client.jar");
  // A jar is a zip archive, which stores its entry names uncompressed, so the name can be found in
  // the raw bytes without unpacking.
  EXPECT_NE(patched.find("processor-output.txt"), std::string::npos);
  EXPECT_FALSE(fs::exists(libraries / "net/minecraft/server")) << "no server output";
  EXPECT_EQ(read_text(version_json_path(game(), testing::kLoaderId)), fake_.version_json);
  auto written = parse_runtime_marker(read_text(marker()));
  ASSERT_TRUE(written);
  // The marker ties the generated files to one installer and one version file by their digests,
  // which is how a later preparation can notice that either has changed.
  EXPECT_EQ(written->installer_sha1, sha1_hex(fake_.installer));
  EXPECT_EQ(written->installer_size, fake_.installer.size());
  EXPECT_EQ(written->version_json_sha1, sha1_hex(fake_.version_json));
  EXPECT_EQ(sink_->events_with_message("NeoForge runtime ready").size(), 1u);
  // The streamed part is evaluated only when the check fails, and then the list has a first entry,
  // so the index is in range.
  EXPECT_TRUE(leftovers(game()).empty()) << leftovers(game())[0];

  // Progress: the installer counts as done at the start, every library as it arrives.
  {
    // The lock lives in this inner block so that it is released before the next prepare(). Its
    // callback takes the same mutex, and holding it here would block the preparation for good.
    std::lock_guard lock(mutex_);
    ASSERT_GE(progress_.size(), 2u);
    std::uint64_t library_bytes = 0;
    for (const auto& library : fake_.libraries) library_bytes += library.bytes.size();
    // The whole is the installer plus all libraries. With an installer of 300 bytes and 700 bytes
    // of libraries the first report would be 0.3, as the installer is already counted, and the
    // last exactly 1.
    const double total = static_cast<double>(fake_.installer.size() + library_bytes);
    EXPECT_FLOAT_EQ(*progress_.front().fraction,
                    static_cast<float>(fake_.installer.size() / total));
    EXPECT_EQ(progress_.back().fraction, 1.0f);
    for (std::size_t i = 0; i < progress_.size(); ++i) {
      EXPECT_EQ(progress_[i].phase, NeoForgeLaunchPhase::PrepareNeoForge);
      // Libraries arrive side by side, yet the fraction may stand still but must not go back.
      if (i > 0) {
        EXPECT_GE(*progress_[i].fraction, *progress_[i - 1].fraction);
      }
    }
  }

  // The second preparation: everything verified again, no processor run, nothing rewritten.
  const std::string marker_bytes = read_text(marker());
  // A rewrite with the same content would leave the bytes equal, so the time is kept too and
  // compared after the second preparation.
  const auto marker_time = fs::last_write_time(marker());
  auto second = prepare();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(second->cache_hit);
  EXPECT_EQ(second->processors_run, 0u);
  EXPECT_EQ(second->libraries_downloaded, 0u);
  EXPECT_EQ(second->libraries_reused, fake_.libraries.size());
  EXPECT_EQ(sink_->events_with_message("NeoForge runtime cache hit").size(), 1u);
  // Still the two announcements of the first preparation, since the sink keeps its events from one
  // call to the next.
  EXPECT_EQ(sink_->events_with_message("running NeoForge processor").size(), 2u);
  EXPECT_EQ(read_text(marker()), marker_bytes);
  EXPECT_EQ(fs::last_write_time(marker()), marker_time);
  // The size is asked for again at each preparation, even when the cached installer makes a second
  // download needless.
  EXPECT_EQ(requests("HEAD", std::string(testing::kMavenPath) + fake_.installer_path), 2u);
  EXPECT_EQ(installer_gets(), 1u) << "the cached installer is kept";

  // One generated file gone: every client processor runs again and the marker is rewritten.
  fs::remove(generated()[1]);
  auto third = prepare();
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_FALSE(third->cache_hit);
  EXPECT_EQ(third->processors_run, 2u);
  // Two from the first preparation, none from the second and two from the third. One missing
  // output is enough to run both processors, not just the one that makes it.
  EXPECT_EQ(sink_->events_with_message("running NeoForge processor").size(), 4u);
  EXPECT_TRUE(fs::is_regular_file(generated()[1]));
  // A hit here shows that the marker rewritten by the third preparation agrees with the files it
  // generated.
  auto fourth = prepare();
  ASSERT_TRUE(fourth);
  EXPECT_TRUE(fourth->cache_hit);
}

TEST_F(NeoForgeRuntimeTest, AFailingProcessorEndsThePreparationAndLeavesNoStaging) {
  // The setting is picked up from the game folder and makes the processor with the PATCH task exit
  // with code 1.
  write_text(game() / "fake-processor.properties", "fail_task=PATCH\n");
  auto result = prepare();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "NeoForge processor net.neoforged:binarypatcher:2.0.1:fatjar exited with exit code: 1");
  bool logged = false;
  for (const LogEvent& event : sink_->events()) {
    // Looks for one event that has target, level and text together. Other processor output may be
    // in the log too, so neither its place nor its number is checked.
    logged = logged || (event.target == kProcessorOutputTarget && event.level == LogLevel::Warn &&
                        event.message == "processor PATCH: failing as asked");
  }
  EXPECT_TRUE(logged) << "the processor's standard error is in the log";
  EXPECT_TRUE(leftovers(game()).empty()) << leftovers(game())[0];
  // Neither the marker nor the version file may exist after a failure, or a half-made runtime
  // could pass for a finished one.
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(version_json_path(game(), testing::kLoaderId)));
}

TEST_F(NeoForgeRuntimeTest, InstallerSizeMustBeAnnouncedBeforeAnyDownload) {
  const std::string path = std::string(testing::kMavenPath) + fake_.installer_path;
  const std::string installer = fake_.installer;
  // One handler answers both methods. The HEAD answer ends with the connection and so carries no
  // length, while a GET would succeed, which leaves the missing length as the only reason to fail.
  server_.on(path, [installer](const RecordedRequest& request) {
    if (request.method == "HEAD") {
      return ScriptedResponse::ok("", "application/java-archive")
          .framed(ScriptedResponse::Framing::CloseDelimited);
    }
    return ScriptedResponse::ok(installer, "application/java-archive");
  });
  auto result = prepare();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "NeoForge installer response has no content length");
  EXPECT_EQ(requests("HEAD", path), 1u);
  // The order is what counts here: the size must be known before the download starts, so no GET is
  // sent and no installer folder appears.
  EXPECT_EQ(installer_gets(), 0u);
  EXPECT_FALSE(fs::exists(game() / "installers"));
}

TEST_F(NeoForgeRuntimeTest, InstallerRequestsAreChecked) {
  const std::string path = std::string(testing::kMavenPath) + fake_.installer_path;
  struct Case {
    std::string name;
    ScriptedResponse checksum;
    std::string failure;
  };
  const std::string sha1 = sha1_hex(fake_.installer);
  std::string upper = sha1;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A checksum line in the common form: digest, two spaces, file name. It is 73 bytes long, so the
  // last case below adds 951 spaces to reach 1024.
  const std::string padded = upper + "  neoforge-21.1.77-installer.jar\n";
  // The limit lies between the second and the last case: 40 digits and 985 spaces make 1025 bytes
  // and are refused, 1024 are accepted. The third case keeps the length of 40 but ends in a letter
  // that is no hex digit. With another installer's digest the sizes agree, so the message shows
  // the same number twice although the content was refused.
  const std::vector<Case> cases = {
      {"missing checksum", ScriptedResponse::with_status(404),
       "request for " + installer_url() + ".sha1 returned 404 Not Found"},
      {"1025 bytes", ScriptedResponse::ok(sha1 + std::string(1025 - 40, ' '), "text/plain"),
       "NeoForge checksum response is too large"},
      {"not a digest", ScriptedResponse::ok(sha1.substr(1) + "x", "text/plain"),
       "NeoForge checksum response is invalid"},
      {"another installer's digest", ScriptedResponse::ok(sha1_hex("other"), "text/plain"),
       "NeoForge artifact download failed: downloaded content mismatch: expected " +
           std::to_string(fake_.installer.size()) + " bytes, got " +
           std::to_string(fake_.installer.size()) + " bytes"},
      {"1024 bytes, upper case, with a file name",
       ScriptedResponse::ok(padded + std::string(1024 - padded.size(), ' '), "text/plain"), ""},
  };
  // All cases share one game folder, so the one that succeeds has to come last: it creates the
  // libraries folder whose absence the failing cases check.
  for (const Case& c : cases) {
    server_.on(path + ".sha1", c.checksum);
    auto result = prepare();
    if (c.failure.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message(), c.failure) << c.name;
      EXPECT_FALSE(fs::exists(game() / "libraries")) << c.name << ": nothing after the installer";
    }
  }
  // The first three cases fail on the checksum itself and never get to the download. The fourth
  // downloads and refuses the file, the fifth downloads and keeps it.
  EXPECT_EQ(installer_gets(), 2u) << "only the download whose digest matched the checksum and "
                                     "the one that failed it";
}

TEST_F(NeoForgeRuntimeTest, NothingIsRequestedForACancelledTokenOrAnUnsafeVersion) {
  CancelToken cancel;
  // The token is set before the preparation starts, so this covers the check at the start and not
  // the interruption of a request under way.
  cancel_token_cancel(cancel);
  auto cancelled = prepare("21.1.77", cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "NeoForge preparation was cancelled");
  // The version becomes a folder name under the installers folder and a segment of the URL, where
  // ".." would lead one level up. It must be refused before either is used.
  auto unsafe = prepare("..");
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().message(),
            "invalid NeoForge distribution metadata: unsafe NeoForge version ..");
  // The count covers both calls above: neither the cancelled one nor the one with the bad version
  // reached the server.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(NeoForgeRuntimeTest, ALibraryThatDoesNotMatchItsDigestStopsBeforeAnyProcessor) {
  // Replaces the answer that SetUp registered for this one library. The status is still a success,
  // so only the check of the content can refuse it.
  server_.on(std::string(testing::kMavenPath) + testing::maven_file(testing::kBinaryPatcher),
             ScriptedResponse::ok("tampered jar", "application/java-archive"));
  auto result = prepare();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("NeoForge artifact download failed: "))
      << result.error().message();
  // Processors run code from the libraries, so not even the first may start while one library has
  // failed its check.
  EXPECT_TRUE(sink_->events_with_message("running NeoForge processor").empty());
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(NeoForgeRuntimeTest, ALibraryThatCannotBeRenamedStopsBeforeAnyProcessor) {
  // Each library is renamed into place while the next one is fetched: a refused rename still
  // ends the preparation with its error once nothing is in work, and leaves no temporary file.
  const fs::path refused = libraries_dir(game()) / testing::maven_file(testing::kBinaryPatcher);
  // The old content does not match the digest, so the library is fetched again, and its survival
  // afterwards shows that the refused rename did not touch the destination.
  write_text(refused, "old");
  FaultInjectingFileOps ops;
  // The condition on the destination limits the fault to this one library. The installer and the
  // other libraries are renamed as usual.
  ops.fail(FaultInjectingFileOps::Call::Replace,
           {std::make_error_code(std::errc::permission_denied), -1},
           [refused](const fs::path&, const fs::path& to) { return to == refused; });
  NeoForgeRuntimeContext faulty = context();
  faulty.downloads.file_ops = &ops;
  // Called directly because the fixture's prepare() builds its own context, which has no faulty
  // file operations.
  auto result = runtime_.block_on(
      prepare_neoforge_runtime(faulty, "1.21.1", "21.1.77", game(), maven_base(), {}, java_, {}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "NeoForge artifact download failed: failed to atomically replace " + refused.string() +
                ": Permission denied (os error 13)");
  EXPECT_EQ(read_text(refused), "old");
  EXPECT_TRUE(leftovers(game()).empty());
  EXPECT_FALSE(fs::exists(marker()));
  // How many of the others had arrived when the preparation ended depends on timing, so a missing
  // one is fine. One that is there must be complete.
  for (const auto& library : fake_.libraries) {
    const fs::path path = libraries_dir(game()) / library.path;
    if (path == refused || !fs::exists(path)) continue;
    EXPECT_EQ(read_text(path), library.bytes) << library.name;
  }
}

// A flag one thread sets and others wait for (at most 20 s, so a fault cannot hang the test).
class Signal {
 public:
  void set() {
    {
      // The flag is changed under the lock, so a waiter cannot miss the change between testing the
      // flag and going to sleep.
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }
  // Returns true at once if the flag is already set, and false when the time runs out. The flag is
  // never cleared, so each use needs a new Signal.
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// The real file calls, except that a rename is refused when `refuse` says so for its
// destination (it may wait first, to decide which failure happens first).
class RefusingRenames final : public FileOps {
 public:
  // Called on whatever thread does the rename, and that thread is held up while the function
  // waits. When left empty, no rename is refused.
  std::function<bool(const fs::path& to)> refuse;

  std::expected<File, IoError> create_new(const fs::path& path) override {
    return real_file_ops().create_new(path);
  }
  std::expected<void, IoError> flush(File& file, const fs::path& path) override {
    return real_file_ops().flush(file, path);
  }
  std::expected<void, IoError> close(File& file, const fs::path& path) override {
    return real_file_ops().close(file, path);
  }
  std::expected<void, IoError> replace(const fs::path& from, const fs::path& to) override {
    // The question comes before the real call, so a refused rename has changed nothing on disk and
    // the temporary file is still there for the caller to remove.
    if (refuse && refuse(to)) {
      return std::unexpected(IoError(std::make_error_code(std::errc::permission_denied)));
    }
    return real_file_ops().replace(from, to);
  }
  std::expected<void, IoError> remove(const fs::path& path) override {
    return real_file_ops().remove(path);
  }
  std::expected<void, IoError> create_directory(const fs::path& path) override {
    return real_file_ops().create_directory(path);
  }
  // Passed straight on: refuse is consulted for replace alone, the call that puts a downloaded
  // file over its destination.
  std::expected<void, IoError> rename(const fs::path& from, const fs::path& to) override {
    return real_file_ops().rename(from, to);
  }
  std::expected<void, IoError> remove_all(const fs::path& path) override {
    return real_file_ops().remove_all(path);
  }
};

// The libraries of the table, in its order: the order in which they are started.
std::vector<NeoForgeLibrary> libraries_in_table_order(const FakeNeoForge& fake,
                                                      const fs::path& scratch) {
  // The copy lies in the scratch folder beside the game folder, so clearing the game folder
  // between cases leaves it alone, and it does not look like an installer already in the cache.
  const fs::path installer = scratch / "installer-for-the-table.jar";
  write_text(installer, fake.installer);
  auto metadata = read_install_profile(installer);
  // The function returns a value, so a fatal assertion cannot be used here. GoogleTest reports the
  // exception as a failure of the calling test.
  if (!metadata) throw std::runtime_error(metadata.error().message());
  auto table = neoforge_library_download(metadata->profile.libraries, host_operating_system());
  if (!table) throw std::runtime_error(table.error().message());
  std::vector<NeoForgeLibrary> order;
  // The order comes from walking the same table that neoforge_library_download yields from the
  // install profile, and not from the fixture's own list, which may be ordered differently.
  for (const auto& [name, library] : *table) order.push_back(library);
  return order;
}

TEST_F(NeoForgeRuntimeTest, TheFirstLibraryInTheTablesOrderThatFailsDecidesTheError) {
  // Ten libraries, fetched side by side. The fifth in the table's order fails, but only once
  // the eighth has gone wrong too (or the launch was cancelled during it): fetched one at a
  // time, the fifth's failure would have ended the preparation before the eighth began, so
  // the fifth's error is the one reported, whatever order the failures came in.
  fake_ = FakeNeoForge::build(maven_base().as_string(), 6);
  const std::vector<NeoForgeLibrary> order = libraries_in_table_order(fake_, dir_.path());
  // Six extra libraries on top of the four the distribution has by default. The count is asserted
  // first because order[4] and order[7] below depend on it.
  ASSERT_EQ(order.size(), 10u);
  const NeoForgeLibrary& fifth = order[4];
  const NeoForgeLibrary& eighth = order[7];
  const fs::path fifth_file = libraries_dir(game()) / fifth.path;
  const fs::path eighth_file = libraries_dir(game()) / eighth.path;
  const std::string fifth_path = std::string(testing::kMavenPath) + fifth.path.generic_string();
  const std::string eighth_path = std::string(testing::kMavenPath) + eighth.path.generic_string();

  // The fifth fails either by its answer or when it is put in place. The eighth can also be cut
  // off by a cancellation while its answer is outstanding.
  enum class Fifth { NotFound, RenameRefused };
  enum class Eighth { NotFound, RenameRefused, Cancelled };
  struct Case {
    Fifth fifth;
    Eighth eighth;
  };
  const std::string not_found = "NeoForge artifact download failed: download " +
                                fifth.url.as_string() + " returned " + HttpStatus{404}.to_string();
  const std::string rename_refused =
      "NeoForge artifact download failed: failed to atomically replace " + fifth_file.string() +
      ": Permission denied (os error 13)";
  for (const Case c :
       {Case{Fifth::NotFound, Eighth::NotFound}, Case{Fifth::RenameRefused, Eighth::NotFound},
        Case{Fifth::RenameRefused, Eighth::RenameRefused},
        Case{Fifth::RenameRefused, Eighth::Cancelled}}) {
    // Names the case in a failure message as two digits, the fifth's way of failing and then the
    // eighth's: a refused rename with a cancelled launch gives 1 * 10 + 2 = 12.
    SCOPED_TRACE(static_cast<int>(c.fifth) * 10 + static_cast<int>(c.eighth));
    // Libraries left by the case before would be reused without a request, and the fifth and
    // eighth would not fail in the planned order.
    fs::remove_all(game());
    write_text(client_jar_path(game(), "1.21.1"), "vanilla client");
    // Registers the normal answers again, replacing the special ones that an earlier case set for
    // the fifth and the eighth.
    fake_.serve(server_);
    // Two means of ordering: the signal holds back the fifth's rename, the gate holds back an
    // answer of the server. Both are new for each case, since neither goes back to its closed
    // state.
    auto happened = std::make_shared<Signal>();
    auto gate = std::make_shared<test_support::ResponseGate>();
    CancelToken cancel;
    if (c.fifth == Fifth::NotFound) {
      // The fifth's answer waits for the gate, which the handler of the eighth opens. That works
      // only because the eighth is requested while the fifth is still outstanding.
      server_.on(fifth_path, ScriptedResponse::with_status(404).held_until(gate));
    }
    if (c.eighth == Eighth::NotFound) {
      server_.on(eighth_path, [=](const RecordedRequest&) {
        happened->set();
        gate->open();
        return ScriptedResponse::with_status(404);
      });
    } else if (c.eighth == Eighth::Cancelled) {
      // The eighth's answer never comes: the launch is cancelled while it waits, and only then
      // is the fifth's rename refused (the fifth's download itself done, so the token set
      // meanwhile cannot end it first).
      const std::string bytes = fake_.libraries[0].bytes;
      // The body is only a filler. The gate stays shut until the preparation has returned, so
      // these bytes cannot decide the result.
      server_.on(eighth_path, [=](const RecordedRequest&) {
        happened->set();
        return ScriptedResponse::ok(bytes, "application/java-archive").held_until(gate);
      });
    }
    RefusingRenames ops;
    // Everything is captured by value, because the function runs on the runtime's threads. The
    // copied token must act on the same cancellation as the one given to the preparation.
    ops.refuse = [=](const fs::path& to) {
      if (to == fifth_file && c.fifth == Fifth::RenameRefused) {
        // Keeps the fifth's rename waiting until the eighth has been reached. If that never
        // happens, the check fails after the time limit instead of hanging.
        EXPECT_TRUE(happened->wait());
        // The token is set before the refusal is returned, so the preparation sees a cancelled
        // launch and a failed fifth library together, and must still report the library.
        if (c.eighth == Eighth::Cancelled) cancel_token_cancel(cancel);
        return true;
      }
      if (to == eighth_file && c.eighth == Eighth::RenameRefused) {
        // Set just before the refusal, which lets the waiting rename of the fifth go on and fail
        // as well.
        happened->set();
        return true;
      }
      return false;
    };
    NeoForgeRuntimeContext faulty = context();
    faulty.downloads.file_ops = &ops;
    auto result = runtime_.block_on(prepare_neoforge_runtime(faulty, "1.21.1", "21.1.77", game(),
                                                             maven_base(), {}, java_, cancel));
    ASSERT_FALSE(result);
    // The expected text depends on the fifth alone. Whatever happened to the eighth, even a
    // cancellation, must not show in the message.
    EXPECT_EQ(result.error().message(), c.fifth == Fifth::NotFound ? not_found : rename_refused);
    // The four before it are in place.
    for (std::size_t i = 0; i < 4; ++i) {
      // Fetched one at a time, these four would have been finished before the fifth failed, so
      // fetching side by side has to leave them in place too.
      EXPECT_TRUE(fs::exists(libraries_dir(game()) / order[i].path)) << order[i].name;
    }
    EXPECT_TRUE(leftovers(game()).empty());
    EXPECT_FALSE(fs::exists(marker()));
    // Releases the answer still held in the cancelled case, so that the server is not left
    // waiting. In the cases where the handler opened the gate this changes nothing.
    gate->open();
  }
}

// With the libraries fetched side by side, no more than six are asked for at once, and every
// one of them lands.
TEST_F(NeoForgeRuntimeTest, LibrariesAreFetchedSixAtATime) {
  // Twelve extra libraries and the four default ones make 16, well above the limit of six, so a
  // missing limit could show up.
  fake_ = FakeNeoForge::build(maven_base().as_string(), 12);
  fake_.serve(server_);
  auto result = prepare();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->libraries_downloaded, 16u);
  // An upper bound only: fast answers may keep the real number lower, so the test does not demand
  // that six were ever reached.
  EXPECT_LE(server_.max_in_flight(), 6u);
  for (const auto& library : fake_.libraries) {
    EXPECT_EQ(read_text(libraries_dir(game()) / library.path), library.bytes) << library.name;
  }
}

TEST_F(NeoForgeRuntimeTest, CancellingEndsAWaitingRequest) {
  const std::string path = std::string(testing::kMavenPath) + fake_.installer_path + ".sha1";
  auto gate = std::make_shared<test_support::ResponseGate>();
  // Holds back the answer to the first step, the checksum, so the preparation is certain to be
  // waiting when it is cancelled.
  server_.on(path, ScriptedResponse::ok(sha1_hex(fake_.installer), "text/plain").held_until(gate));
  CancelToken cancel;
  // Spawned and not blocked on, as the test thread has to stay free to cancel while the
  // preparation runs.
  auto pending = runtime_.spawn(prepare_neoforge_runtime(context(), "1.21.1", "21.1.77", game(),
                                                         maven_base(), {}, java_, cancel),
                                asio::use_future);
  // Without this wait the token could be set before the request was sent, and the test would only
  // repeat the case of a token cancelled beforehand.
  ASSERT_TRUE(server_.wait_for_in_flight(1));
  cancel_token_cancel(cancel);
  // The result is taken while the gate is still shut, so it can only come from the cancellation
  // and not from a late answer. The gate is opened afterwards to release the server.
  auto result = pending.get();
  gate->open();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "NeoForge preparation was cancelled");
  EXPECT_FALSE(fs::exists(game() / "installers"));
}

TEST(NeoForgeInstallerRules, ChecksumAndLengthTexts) {
  const std::string digest = "0123456789abcdef0123456789abcdef01234567";
  struct ChecksumCase {
    std::string body;
    std::optional<std::string> sha1;
  };
  // The first word of the body counts and the rest is ignored. It must be exactly 40 hex digits
  // and is returned in lower case. The refused bodies have no word at all, 39 digits, 41 digits,
  // 40 characters with a "g" among them, or a stray byte in front that is not valid UTF-8 and
  // belongs to no digit.
  const std::vector<ChecksumCase> checksums = {
      {digest, digest},
      {"\t " + digest + "\r\n", digest},
      {"0123456789ABCDEF0123456789abcdef01234567  x.jar\n", digest},
      {digest + "\u00a0more", digest},  // a no-break space separates too
      {"", std::nullopt},
      {" \n\t", std::nullopt},
      {digest.substr(1), std::nullopt},
      {digest + "8", std::nullopt},
      {digest.substr(1) + "g", std::nullopt},
      {"\xff" + digest, std::nullopt},
  };
  for (const auto& c : checksums) {
    auto sha1 = parse_installer_checksum(c.body);
    if (c.sha1) {
      EXPECT_EQ(sha1, *c.sha1) << c.body;
    } else {
      ASSERT_FALSE(sha1) << c.body;
      EXPECT_EQ(sha1.error().message(), "NeoForge checksum response is invalid");
    }
  }

  struct LengthCase {
    std::string value;
    std::optional<std::uint64_t> length;
  };
  // Decimal digits with at most one leading plus. Zero is refused, as an installer cannot be
  // empty. The largest value accepted is 18446744073709551615, the top of the 64-bit range, and
  // one more is refused instead of wrapping round to 0.
  const std::vector<LengthCase> lengths = {
      {"123", 123},
      {"+123", 123},
      {"18446744073709551615", 18446744073709551615ull},
      {"0", std::nullopt},
      {"+0", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"1 2", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& c : lengths) EXPECT_EQ(parse_installer_length(c.value), c.length) << c.value;
  // The header as the client read it: absent, or a value its own rule refused.
  EXPECT_FALSE(installer_length(parse_content_length({})));
  // The header's values go through two rules, the client's and the installer's. A repeated header
  // is accepted when its values agree, while 42 beside 43 gives no length.
  EXPECT_EQ(installer_length(parse_content_length({"+42"})), 42u);
  EXPECT_EQ(installer_length(parse_content_length({"42", "42"})), 42u);
  EXPECT_FALSE(installer_length(parse_content_length({"42", "43"})));
  EXPECT_FALSE(installer_length(parse_content_length({"0"})));

  // With nothing to fetch the work counts as done, which also avoids dividing by zero. More bytes
  // than announced are capped at 1, so 5 of 4 does not give 1.25.
  EXPECT_EQ(preparation_fraction(0, 0), 1.0f);
  EXPECT_EQ(preparation_fraction(5, 4), 1.0f);
  EXPECT_EQ(preparation_fraction(1, 4), 0.25f);
}

TEST(NeoForgeInstallerRules, InstallerPlaceAndUrl) {
  const Url base = Url::parse("https://maven.example.net/releases/").value();
  auto url = neoforge_installer_url(base, "21.1.77", OperatingSystem::Linux);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->as_string(),
            "https://maven.example.net/releases/net/neoforged/neoforge/21.1.77/"
            "neoforge-21.1.77-installer.jar");
  // Each of these would break the layout of the URL and the folders: an empty segment, one that
  // stays in place or leads upwards, one with a space, one that splits into two. The message
  // repeats the version as it was given.
  for (const char* version : {"", ".", "..", "21 1", "21/1"}) {
    auto unsafe = neoforge_installer_url(base, version, OperatingSystem::Linux);
    ASSERT_FALSE(unsafe) << version;
    EXPECT_EQ(
        unsafe.error().message(),
        std::string("invalid NeoForge distribution metadata: unsafe NeoForge version ") + version);
  }
  // The version appears twice, as the folder and within the file name, with a suffix such as -beta
  // kept in both. Installers of different versions therefore do not overwrite each other.
  EXPECT_EQ(
      neoforge_installer_path("/games", "21.1.77-beta"),
      fs::path("/games/installers/neoforge/21.1.77-beta/neoforge-21.1.77-beta-installer.jar"));
}

}  // namespace
}  // namespace launcher_core
