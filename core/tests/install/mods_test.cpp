/*
 * Runs a mods synchronisation against a scripted local HTTP server and a throwaway game folder,
 * covering download, archive checks, extraction into a staging folder, commit and rollback. The
 * usual path is to seed the folder with a previous install, script the response, run either the
 * whole coroutine or its blocking half, and compare the error text, the reports and a listing of
 * the folder with the expected ones. The fixture holds the shared state: folder, server, cancel
 * token and report recorder. Loops that reuse it must reset the folder before each case, which
 * also replaces the recorder. The status rule, the progress tracker on a hand-driven clock, the
 * progress fraction and the entry rules are tested on their own, without folder or server.
 */
#include "core/install/mods.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "core/runtime/log.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/zip_builder.hpp"

namespace launcher_core {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ScriptedResponse;
using test_support::TestHttpServer;
using test_support::ZipBuilder;
using Call = FaultInjectingFileOps::Call;
using Stage = ModsSyncStage;

// A listing of a folder tree: relative path -> file content, "<dir>" or "<link>". Backup names
// lose their process id and counter, so expectations can name them.
using Snapshot = std::map<std::string, std::string>;

// Works on file names and on error messages alike: ".mods-backup-4711-2" becomes ".mods-backup-N".
// Two backups of the same item would get the same name here, so a listing shows them as one.
std::string without_backup_numbers(const std::string& text) {
  static const std::regex kBackup("-backup-[0-9]+-[0-9]+");
  return std::regex_replace(text, kBackup, "-backup-N");
}

// `text` as a regular expression that matches it literally ("C:\\users" holds no escapes).
std::string regex_literal(std::string_view text) {
  // Each character with a meaning in a regular expression gets a backslash in front, so "a.jar"
  // becomes "a\.jar" and its dot no longer matches any other character.
  std::string literal;
  for (const char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) literal += '\\';
    literal += c;
  }
  return literal;
}

// A pattern for the path of a file in a staging folder of `game`, up to the file's name.
std::string staging_pattern(const fs::path& game) {
  // The last six characters of a staging folder's name differ from run to run, so messages that
  // contain it are matched by pattern and not by equality. The rest of the path is escaped, the
  // separator too, since a backslash separator would otherwise escape whatever follows it.
  const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
  return regex_literal(path_display(game) + separator) + "\\.mods-staging-[A-Za-z0-9]{6}" +
         regex_literal(separator);
}

// A root that does not exist gives the same empty listing as an empty folder, so an expectation of
// {} does not tell the two apart. Names are relative to the root and use forward slashes on every
// platform, which lets the expectations be written once.
Snapshot snapshot(const fs::path& root) {
  Snapshot result;
  if (!fs::exists(root)) return result;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name =
        without_backup_numbers(fs::relative(it->path(), root).generic_string());
    // The link test has to come first: is_directory() follows links, so a link to a folder would
    // otherwise be listed as "<dir>". The iterator does not descend into linked folders by
    // default, so nothing behind a link is listed.
    if (it->is_symlink()) {
      result[name] = "<link>";
    } else if (it->is_directory()) {
      result[name] = "<dir>";
    } else {
      // Binary mode keeps the bytes as they are on disk, without newline conversion. For an empty
      // file the insertion only sets the fail state of `content`, and the entry becomes the empty
      // string as it should.
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      result[name] = content.str();
    }
  }
  return result;
}

// The exact bytes expected in "state.json", with the two-space indent and the final newline, so
// comparing listings also pins the file's format. The hash is inserted without JSON escaping; pass
// only text that needs none.
std::string state_text(std::string_view hash) {
  return "{\n  \"modsHash\": \"" + std::string(hash) + "\"\n}\n";
}

// Serves both as the seed and as the expected listing after a failure. Its stored hash is
// "old-hash", so a test that wants a download has to ask for a different hash, otherwise the
// synchronisation ends as unchanged.
const Snapshot kPreviousInstall = {
    {"mods", "<dir>"},
    {"mods/old.jar", "OLD"},
    {"mods/config", "<dir>"},
    {"mods/config/old.toml", "T"},
    {"state.json", state_text("old-hash")},
};

// Collects progress reports from any thread and lets a test wait for one.
class Reports {
 public:
  // The returned callback keeps a pointer to this object, which must therefore outlive the
  // synchronisation that uses it. The report is stored and the waiters are woken before the hook
  // runs, and the hook runs without the mutex: it may call all(), cancel a token or throw, and the
  // report that triggered it is already recorded.
  ModsProgressReporter reporter() {
    return [this](const ModsProgress& progress) {
      {
        std::lock_guard lock(mutex_);
        reports_.push_back(progress);
      }
      changed_.notify_all();
      if (on_report_) on_report_(progress);
    };
  }
  // Runs on every report, on the reporting thread.
  void on_report(std::function<void(const ModsProgress&)> hook) { on_report_ = std::move(hook); }

  // Returns a copy, so the caller can walk through it while other threads go on reporting.
  std::vector<ModsProgress> all() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // Collapses runs of equal stages: Checking, Downloading, Downloading, Inspecting gives three
  // items. Only neighbours are merged, so a stage that came back later would show up a second time
  // and break the expected order.
  std::vector<Stage> stages() const {
    std::vector<Stage> result;
    for (const auto& report : all()) {
      if (result.empty() || result.back() != report.stage) result.push_back(report.stage);
    }
    return result;
  }
  // Returns false if the condition still does not hold after 20 seconds. `done` is called with the
  // mutex held, so it must look at the vector it is given and not call all() or stages(), which
  // would lock the same mutex again. It is checked again when a report arrives, so a condition on
  // anything else needs reports to keep coming.
  bool wait_for(std::function<bool(const std::vector<ModsProgress>&)> done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return done(reports_); });
  }

 private:
  // Guards `reports_` only. It is mutable because the const readers lock it too.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ModsProgress> reports_;
  std::function<void(const ModsProgress&)> on_report_;
};

// Googletest builds a new fixture object for each test, so the server, the token and the recorder
// start fresh there. Within one test they persist, and loops over cases have to renew what they
// changed.
class ModsSyncTest : public ::testing::Test {
 protected:
  // A gtest ASSERT cannot be used in a constructor because it returns from the function, so a
  // client that cannot be built is raised as an exception, which googletest reports as a failure.
  ModsSyncTest() : runtime_(2, 2) {
    auto client = build_http_client(runtime_.executor());
    if (!client) throw std::runtime_error(client.error().message());
    client_.emplace(std::move(*client));
  }

  void SetUp() override {
    // The random number keeps test processes running side by side out of each other's folders.
    // Only the root is created; the game folder stays absent, which is the starting point of a
    // first install.
    root_ = fs::temp_directory_path() /
            ("launcher-mods-test-" + std::to_string(std::random_device{}()));
    game_ = root_ / "game";
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Leaves the game folder absent, not empty, and removes it even if a plain file stands in its
  // place. The new recorder drops old reports and the old hook. Call this only when no
  // synchronisation is running, since a running one still points to the recorder destroyed here.
  // The token and the server's request count are not reset.
  void reset_game_dir() {
    fs::remove_all(game_);
    reports_ = std::make_unique<Reports>();
  }

  // The stream is a temporary that is closed at the end of the statement, so the bytes have left
  // its buffer before the next step opens the file.
  void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Turns a listing back into files, so one constant can be both seed and expectation. An empty
  // listing creates nothing, not even the game folder. "<link>" has no special treatment here and
  // would become a file with that text.
  void seed(const Snapshot& files) {
    for (const auto& [name, content] : files) {
      if (content == "<dir>") {
        fs::create_directories(game_ / name);
      } else {
        write(game_ / name, content);
      }
    }
  }

  // The hash is whatever the test chooses and is not computed from the archive; it is what gets
  // compared with "state.json" and stored there. The path must form a valid URL, as the parse
  // result is dereferenced without a check.
  ClientConfig config(std::string hash, std::string_view path = "/mods.zip") const {
    ClientConfig config;
    config.mods_hash = std::move(hash);
    config.mods_url = *Url::parse(server_.url(path));
    return config;
  }

  // An ordinary function and not a coroutine: the arguments are evaluated at the call, so the run
  // reports to the recorder that is current at that moment. The work itself begins when the
  // returned awaitable is run, through block_on or spawn.
  asio::awaitable<ModsSyncResult> start(ClientConfig config,
                                        const ModsSyncSettings& settings = {}) {
    return sync_mods_archive(*client_, runtime_.blocking_executor(), std::move(config), game_,
                             token_, reports_->reporter(), settings);
  }

  // Blocks the test's thread until the result is there. Tests that must act in the middle of a run
  // spawn start() instead and keep the future.
  ModsSyncResult sync(std::string hash, const ModsSyncSettings& settings = {}) {
    return runtime_.block_on(start(config(std::move(hash)), settings));
  }

  // The blocking half alone, on an archive written into the game folder.
  ModsSyncResult sync_blocking(const std::string& archive, std::string hash,
                               const ModsSyncSettings& settings = {}) {
    // The download half is left out here, so the game folder is created by hand. The archive goes
    // next to it, under the root, and so does not appear in the listings that the tests compare.
    fs::create_directories(game_);
    const fs::path path = root_ / "archive.zip";
    write(path, archive);
    return sync_mods(path, game_, hash, token_,
                     ModsProgressTracker(reports_->reporter(), settings.timings), settings);
  }

  Snapshot game() const { return snapshot(game_); }

  // Builds the path text the way error messages and log fields show it, so it can be compared as a
  // string.
  std::string game_path(std::string_view relative) const {
    return path_display(game_ / fs::path(relative));
  }

  // The order of these members matters: they are destroyed from the last to the first, and the
  // client is built on the runtime's executor, so the runtime has to be declared before the client
  // to outlive it.
  Runtime runtime_;
  std::optional<HttpClient> client_;
  TestHttpServer server_;
  fs::path root_;
  fs::path game_;
  CancelToken token_;
  std::unique_ptr<Reports> reports_ = std::make_unique<Reports>();
};

// ---------------------------------------------------------------------------------------------
// Installing and skipping

TEST_F(ModsSyncTest, InstallsFreshSkipsUnchangedAndReplacesTheWholeModsFolder) {
  // `before` and `after` are listings of the whole game folder, and an empty `before` means that
  // the folder does not exist. `requests` is the number of requests this one case may cause.
  struct Case {
    std::string name;
    Snapshot before;
    std::string hash;
    std::string archive;
    ModsSyncOutcome outcome;
    std::size_t requests;
    Snapshot after;
  };
  // The explicit "mods/" folder is an entry of its own but not a file, so installing this archive
  // of three entries is expected to report two files.
  const std::string mods_layout =
      ZipBuilder().directory("mods/").file("mods/a.jar", "A").file("mods/b.jar", "B").bytes();
  const std::string root_layout =
      ZipBuilder().file("a.jar", "A2").file("sub/deep/b.jar", "B2").bytes();
  // The third case moves from an install with "old.jar" and "config/old.toml" to one that has
  // neither. The exact comparison proves that the folder is replaced and not merged, and that the
  // missing parents of "sub/deep/b.jar" are created.
  const Case cases[] = {
      {"fresh install into a folder that does not exist yet",
       {},
       "h1",
       mods_layout,
       ModsSyncOutcome::updated(2),
       1,
       {{"mods", "<dir>"},
        {"mods/a.jar", "A"},
        {"mods/b.jar", "B"},
        {"state.json", state_text("h1")}}},
      {"unchanged hash: nothing requested, nothing touched", kPreviousInstall, "old-hash",
       mods_layout, ModsSyncOutcome::unchanged(), 0, kPreviousInstall},
      {"changed hash: the old files are gone",
       kPreviousInstall,
       "h2",
       root_layout,
       ModsSyncOutcome::updated(2),
       1,
       {{"mods", "<dir>"},
        {"mods/a.jar", "A2"},
        {"mods/sub", "<dir>"},
        {"mods/sub/deep", "<dir>"},
        {"mods/sub/deep/b.jar", "B2"},
        {"state.json", state_text("h2")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_game_dir();
    seed(c.before);
    server_.on("/mods.zip", ScriptedResponse::ok(c.archive, "application/zip"));
    // The server counts over the whole test, so each case looks at the difference.
    const std::size_t requests_before = server_.request_count();

    auto result = sync(c.hash);
    ASSERT_TRUE(result.has_value()) << format_error_chain(result.error()).message;
    EXPECT_EQ(*result, c.outcome);
    EXPECT_EQ(server_.request_count() - requests_before, c.requests);
    EXPECT_EQ(game(), c.after);
    const auto reports = reports_->all();
    ASSERT_FALSE(reports.empty());
    // Holds for a skipped run as well: both Complete and Unchanged stand for a finished bar.
    EXPECT_EQ(mods_progress_fraction(reports.back()), 1.0f);
  }
}

// A missing file and a null hash both mean that nothing is known to be installed, so they download
// without a warning. Text that does not parse or a hash of the wrong type downloads too, but is
// logged. Other keys in the file are ignored. The comparison is exact, so "abc" differs from "ABC"
// and from "abc " with its trailing space.
TEST_F(ModsSyncTest, TheStoredHashDecidesByExactBytesAndABrokenStateFileOnlyWarns) {
  auto logs = std::make_shared<CapturingLogSink>();
  ScopedLogSink scoped(logs);
  struct Case {
    // Without a value no file is written at all, which is not the same as an empty file: only the
    // latter is reported as invalid.
    std::optional<std::string> state_file;
    std::string hash;
    bool downloads;
    bool warns;
  };
  const Case cases[] = {
      {std::nullopt, "abc", true, false},
      {"", "abc", true, true},
      {"{\"modsHash\": 12}", "abc", true, true},
      {"{\"modsHash\": null}", "abc", true, false},
      {"{\"modsHash\": \"abc\", \"extra\": [1, 2]}", "abc", false, false},
      {"{\"modsHash\": \"abc\", \"extra\": [1, 2]}", "ABC", true, false},
      {"{\"modsHash\": \"abc\"}", "abc ", true, false},
  };
  server_.on("/mods.zip", ScriptedResponse::ok(ZipBuilder().file("a.jar", "A").bytes()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state_file.value_or("<none>") + " / " + c.hash);
    reset_game_dir();
    if (c.state_file) write(game_ / "state.json", *c.state_file);
    const std::size_t requests_before = server_.request_count();
    // The sink collects over all cases, so the warnings are counted as a difference too.
    const std::size_t warnings_before =
        logs->events_with_message("ignoring invalid launcher state").size();

    auto result = sync(c.hash);
    ASSERT_TRUE(result.has_value()) << format_error_chain(result.error()).message;
    EXPECT_EQ(result->kind,
              c.downloads ? ModsSyncOutcome::Kind::Updated : ModsSyncOutcome::Kind::Unchanged);
    EXPECT_EQ(server_.request_count() - requests_before, c.downloads ? 1u : 0u);
    const auto warnings = logs->events_with_message("ignoring invalid launcher state");
    EXPECT_EQ(warnings.size() - warnings_before, c.warns ? 1u : 0u);
    if (c.warns) {
      EXPECT_EQ(*warnings.back().field("path"), game_path("state.json"));
    }
    if (c.downloads) {
      // The state is written anew and not edited, so a broken text or an extra key from before is
      // gone after the update.
      EXPECT_EQ(game()["state.json"], state_text(c.hash));
    }
  }
}

// A folder in the place of "state.json" exists but cannot be read as a file. Unlike broken content
// this ends the run, because the installed hash cannot be known. The second half puts a file where
// the folder belongs. The request count at the end covers both runs: each failed before it reached
// the network.
TEST_F(ModsSyncTest, UnreadableStateAndUncreatableGameFolderFail) {
  fs::create_directories(game_ / "state.json");
  auto unreadable = sync("abc");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(),
            "failed to read launcher state " + game_path("state.json"));

  fs::remove_all(game_);
  write(game_, "a file where the game folder belongs");
  auto uncreatable = sync("abc");
  ASSERT_FALSE(uncreatable);
  EXPECT_EQ(uncreatable.error().message(),
            "failed to prepare launcher data directory " + path_display(game_));
  EXPECT_EQ(server_.request_count(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Hostile archives and responses

TEST_F(ModsSyncTest, HostileArchivesFailWithTheirTextAndLeaveThePreviousInstallAsItWas) {
  // Cases that need other limits, another platform's name rules or failing file operations bring
  // their own settings; the others run with the defaults.
  struct Case {
    std::string name;
    ScriptedResponse response;
    std::string message;
    ModsSyncSettings settings = {};
  };
  auto archive = [](const ZipBuilder& builder) {
    return ScriptedResponse::ok(builder.bytes(), "application/zip");
  };
  ZipBuilder too_many;
  // The loop includes its end, so it makes f0 to f10000, which is 10001 entries and one more than
  // the default maximum.
  for (int i = 0; i <= 10000; ++i) {
    too_many.entry(
        {"mods/f" + std::to_string(i) + ".jar", "", test_support::kUnixRegularFileMode, 0, false});
  }
  ModsSyncSettings small_archive;
  // The limits are lowered so that small bodies can cross them: 5000 bytes against 4096 for the
  // archive, and 60000 or 100000 against 50000 for the extracted data.
  small_archive.limits.max_archive_bytes = 4096;
  ModsSyncSettings small_extraction;
  small_extraction.limits.max_extracted_bytes = 50000;
  ModsSyncSettings windows;
  // Selects the Windows name rules whatever platform the test runs on.
  windows.os = OperatingSystem::Windows;
  // The settings keep only a pointer to this object, so it must stay alive until the loop over the
  // cases has finished.
  FaultInjectingFileOps no_new_files;
  no_new_files.fail(Call::Create, {std::make_error_code(std::errc::no_space_on_device), -1});
  ModsSyncSettings disk_full;
  disk_full.file_ops = &no_new_files;
  const std::string url = server_.url("/mods.zip");

  std::vector<Case> cases;
  // The harmless first entry matters: an extraction that checked names only as it went along would
  // already have handled "a.jar" before it met the bad one. The listing must not show a trace of
  // either.
  cases.push_back({"parent traversal",
                   archive(ZipBuilder().file("mods/a.jar", "A").file("mods/../../evil.jar", "E")),
                   "mods archive entry is unsafe: mods/../../evil.jar"});
  cases.push_back({"absolute path", archive(ZipBuilder().file("/etc/evil.jar", "E")),
                   "mods archive entry is unsafe: /etc/evil.jar"});
  cases.push_back({"drive and stream names", archive(ZipBuilder().file("mods/a.jar:x", "E")),
                   "mods archive entry is unsafe: mods/a.jar:x"});
  cases.push_back({"symbolic link",
                   archive(ZipBuilder().file("mods/a.jar", "A").symlink("mods/link", "/etc")),
                   "mods archive contains a symlink-like entry: mods/link"});
  cases.push_back({"named pipe",
                   archive(ZipBuilder().entry({"mods/pipe", "", test_support::kUnixFifoMode})),
                   "mods archive contains an unsupported special entry: mods/pipe"});
  cases.push_back({"more than 10000 entries", archive(too_many),
                   "mods archive contains 10001 entries; maximum is 10000"});
  // This case and the next put the two kinds in opposite order, because a check that fixed the
  // layout from the first entry alone could miss one of them.
  cases.push_back({"root file after mods/",
                   archive(ZipBuilder().file("mods/a.jar", "A").file("readme.txt", "R")),
                   "mods archive mixes root files with a mods/ directory"});
  cases.push_back({"mods/ after a root file",
                   archive(ZipBuilder().file("a.jar", "A").file("mods/b.jar", "B")),
                   "mods archive mixes root files with a mods/ directory"});
  // The names differ in the bytes C3 84 and C3 A4, the UTF-8 forms of a capital and a small A with
  // diaeresis. Lower-casing ASCII letters alone would keep them apart, although on a file system
  // that ignores case they are one file. The error names the second of the two.
  cases.push_back(
      {"names equal once lower-cased",
       archive(ZipBuilder().file("mods/\xC3\x84rger.jar", "A").file("mods/\xC3\xA4rger.jar", "B")),
       "mods archive entry is unsafe: mods/\xC3\xA4rger.jar"});
  // The duplicate is made by renaming an entry in the finished bytes. Both names are ten
  // characters long, so nothing in the archive moves and its offsets stay right.
  cases.push_back({"one name twice",
                   ScriptedResponse::ok(test_support::rename_entry(
                       ZipBuilder().file("mods/x.jar", "A").file("mods/y.jar", "B").bytes(),
                       "mods/y.jar", "mods/x.jar")),
                   "mods archive entry is unsafe: mods/x.jar"});
  // A file of this name would stand where the other entry needs a folder.
  cases.push_back({"a file named mods",
                   archive(ZipBuilder().file("mods/a.jar", "A").file("mods", "M")),
                   "mods archive entry is unsafe: mods"});
  cases.push_back({"device name on Windows", archive(ZipBuilder().file("mods/aux.jar", "A")),
                   "mods archive entry is unsafe: mods/aux.jar", windows});
  cases.push_back({"empty body", ScriptedResponse::ok(""), "mods archive is invalid"});
  cases.push_back({"not a ZIP archive", ScriptedResponse::ok("<html>maintenance</html>"),
                   "mods archive is invalid"});
  // The declared length is one byte over the limit while the body has only two bytes, so the
  // refusal can come only from the header.
  cases.push_back({"announced length over 1 GiB",
                   ScriptedResponse::ok("PK").declared_length("1073741825"),
                   "mods archive exceeds the 1073741824 byte size limit"});
  // A chunked response announces no length, so the limit has to be applied to the bytes as they
  // arrive.
  cases.push_back(
      {"unannounced body over the limit",
       ScriptedResponse::ok(std::string(5000, 'z')).framed(ScriptedResponse::Framing::Chunked),
       "mods archive exceeds the 4096 byte size limit", small_archive});
  // Each file fits into the limit alone; only their sum of 60000 is over it.
  cases.push_back({"declared sizes over the limit",
                   archive(ZipBuilder()
                               .file("a.jar", std::string(30000, 'a'))
                               .file("b.jar", std::string(30000, 'b'))),
                   "extracted mods exceed the 50000 byte size limit", small_extraction});
  // The archive claims 10 bytes, which passes any check of declared sizes, and then inflates to
  // 100000. The limit must therefore also count the bytes that really come out.
  cases.push_back({"data inflating past its declared size",
                   ScriptedResponse::ok(test_support::declare_uncompressed_size(
                       ZipBuilder().file("a.jar", std::string(100000, 'a')).bytes(), "a.jar", 10)),
                   "extracted mods exceed the 50000 byte size limit", small_extraction});
  cases.push_back({"no room for the temporary archive", archive(ZipBuilder().file("a.jar", "A")),
                   "failed to create a temporary file in " + path_display(game_), disk_full});
  cases.push_back({"not found", ScriptedResponse::with_status(404, "gone"),
                   "mods archive request for " + url + " returned 404 Not Found"});

  // Scripting the same path again replaces the response of the case before. The loop variable is
  // not const because the response is moved out of the case.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_game_dir();
    seed(kPreviousInstall);
    server_.on("/mods.zip", std::move(c.response));
    auto result = sync("new-hash", c.settings);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
    // Byte for byte as before: no staging folder, backup or temporary file either.
    EXPECT_EQ(game(), kPreviousInstall);
  }
}

// The limit is inclusive: an archive of exactly that many bytes passes and one byte less of limit
// refuses it. Both framings are tried because the size is known in advance with a length header
// and only by counting in a chunked body.
TEST_F(ModsSyncTest, AnArchiveOfExactlyTheLimitIsAcceptedAnnouncedOrNot) {
  const std::string archive = ZipBuilder().file("a.jar", std::string(3000, 'a')).bytes();
  for (auto framing :
       {ScriptedResponse::Framing::ContentLength, ScriptedResponse::Framing::Chunked}) {
    for (std::uint64_t limit : {std::uint64_t{archive.size()}, std::uint64_t{archive.size() - 1}}) {
      SCOPED_TRACE(std::to_string(limit) +
                   (framing == ScriptedResponse::Framing::Chunked ? " chunked" : " with length"));
      reset_game_dir();
      server_.on("/mods.zip", ScriptedResponse::ok(archive).framed(framing));
      ModsSyncSettings settings;
      settings.limits.max_archive_bytes = limit;
      auto result = sync("h", settings);
      if (limit == archive.size()) {
        EXPECT_TRUE(result.has_value()) << format_error_chain(result.error()).message;
      } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(),
                  "mods archive exceeds the " + std::to_string(limit) + " byte size limit");
      }
    }
  }
}

// format_error_chain puts the outer message on the first line and its cause after "Причина: " on
// the next. The tests of message() alone would not notice a lost cause.
TEST_F(ModsSyncTest, ErrorsCarryTheirCauseIntoTheChain) {
  server_.on("/mods.zip", ScriptedResponse::ok(""));
  auto invalid = sync("h");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(format_error_chain(invalid.error()).message,
            "mods archive is invalid\nПричина: invalid Zip archive: Not a zip archive");

  // The value starts with digits, so a parser that stops at the first other character would read
  // it as 12. It has to be refused as a whole.
  server_.on("/lying.zip", ScriptedResponse::ok("PK").declared_length("12abc"));
  auto malformed = runtime_.block_on(start(config("h", "/lying.zip")));
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().message(),
            "failed to request mods archive from " + server_.url("/lying.zip"));
  EXPECT_THAT(format_error_chain(malformed.error()).message,
              ::testing::HasSubstr("invalid Content-Length header \"12abc\""));
}

// The test server is itself reached over plain http, which works only because of the exception for
// loopback hosts. The outer message is the general one for a failed request; the reason stands in
// the chain.
TEST_F(ModsSyncTest, PlainHttpToAnotherHostIsRefusedBeforeAnyConnection) {
  ClientConfig remote = config("h");
  remote.mods_url = *Url::parse("http://mods.example.com/mods.zip");
  auto result = runtime_.block_on(start(remote));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "failed to request mods archive from http://mods.example.com/mods.zip");
  EXPECT_THAT(format_error_chain(result.error()).message,
              ::testing::HasSubstr("plain http is allowed only for loopback hosts"));
}

// Accepts 200 to 299 inclusive, with 199 and 300 as the nearest refused neighbours. The status
// alone decides here: 204 goes on although it brings no body, and an empty body is then refused
// later as an invalid archive. 304 is refused like an error because it delivers nothing to
// install.
TEST(ModsResponseStatus, OnlyTwoHundredsGoOn) {
  const Url url = *Url::parse("https://launcher.example.com/mods.zip");
  for (std::uint16_t code : {200, 204, 206, 299}) {
    EXPECT_TRUE(check_mods_response_status(url, HttpStatus{code})) << code;
  }
  const struct {
    std::uint16_t code;
    const char* status;
  } refused_cases[] = {
      {100, "100 Continue"},         {199, "199 <unknown status code>"},
      {300, "300 Multiple Choices"}, {304, "304 Not Modified"},
      {404, "404 Not Found"},        {503, "503 Service Unavailable"},
  };
  for (const auto& c : refused_cases) {
    auto refused = check_mods_response_status(url, HttpStatus{c.code});
    ASSERT_FALSE(refused) << c.code;
    EXPECT_EQ(refused.error().message(),
              std::string("mods archive request for https://launcher.example.com/mods.zip "
                          "returned ") +
                  c.status);
  }
}

// ---------------------------------------------------------------------------------------------
// Layouts (the blocking half alone)

TEST_F(ModsSyncTest, BothLayoutsInstallTheSameTreeAndFoldersOutsideModsAreIgnored) {
  // `mods` lists what must be inside the mods folder, with names relative to it. `files` counts
  // files only, so folders in the archive do not raise it.
  struct Case {
    std::string name;
    std::string archive;
    std::uint64_t files;
    Snapshot mods;
  };
  // 0xA1FF is 0120777 in octal, the mode that marks a symbolic link in an entry made on Unix. In
  // an entry made on Windows these bits carry no such meaning, so it has to be installed as a
  // normal file.
  test_support::ZipEntrySpec made_on_windows = test_support::ZipEntrySpec::file("mods/w.jar", "W");
  made_on_windows.unix_mode = std::nullopt;
  made_on_windows.windows_high_bits = 0xA1FF;
  // The layout is decided by files, not by folders. "config/" next to "mods/a.jar" is dropped and
  // does not count as mixing. With no file below "mods/", the root layout applies, and then a
  // "mods/" folder entry is content like any other and ends up as "mods/mods".
  const Case cases[] = {
      {"under mods/",
       ZipBuilder().file("mods/a.jar", "A").file("mods/b.jar", "B").bytes(),
       2,
       {{"a.jar", "A"}, {"b.jar", "B"}}},
      {"at the root",
       ZipBuilder().file("a.jar", "A").file("b.jar", "B").bytes(),
       2,
       {{"a.jar", "A"}, {"b.jar", "B"}}},
      {"folders outside mods/ are ignored",
       ZipBuilder().directory("mods/").directory("config/").file("mods/a.jar", "A").bytes(),
       1,
       {{"a.jar", "A"}}},
      {"nested folders and backslashes",
       ZipBuilder().file("mods\\lib\\x.jar", "X").file("mods/lib/deep/y.jar", "Y").bytes(),
       2,
       {{"lib", "<dir>"}, {"lib/x.jar", "X"}, {"lib/deep", "<dir>"}, {"lib/deep/y.jar", "Y"}}},
      {"a mods/ folder in the root layout is an empty folder",
       ZipBuilder().directory("mods/").file("a.jar", "A").bytes(),
       1,
       {{"a.jar", "A"}, {"mods", "<dir>"}}},
      {"only folders", ZipBuilder().directory("mods/").bytes(), 0, {{"mods", "<dir>"}}},
      {"entries made on Windows are not links, whatever their attributes",
       ZipBuilder().entry(made_on_windows).bytes(),
       1,
       {{"w.jar", "W"}}},
      // libzip writes no file for an archive without entries; this is the end record alone.
      {"an empty archive installs an empty mods folder",
       std::string("PK\x05\x06", 4) + std::string(18, '\0'),
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_game_dir();
    seed(kPreviousInstall);
    auto result = sync_blocking(c.archive, "h");
    ASSERT_TRUE(result.has_value()) << format_error_chain(result.error()).message;
    EXPECT_EQ(*result, ModsSyncOutcome::updated(c.files));
    Snapshot expected = {{"mods", "<dir>"}, {"state.json", state_text("h")}};
    // Puts the case's names below "mods/", so {"a.jar", "A"} is expected as "mods/a.jar".
    for (const auto& [name, content] : c.mods) expected["mods/" + name] = content;
    EXPECT_EQ(game(), expected);
  }
}

// The archive has one folder and two files. A limit of 3 accepts it and a limit of 2 refuses it,
// so folders count and the limit itself is still allowed.
TEST_F(ModsSyncTest, TheEntryLimitCountsFoldersAndIncludesItsBoundary) {
  const std::string archive =
      ZipBuilder().directory("mods/").file("mods/a.jar", "A").file("mods/b.jar", "B").bytes();
  ModsSyncSettings settings;
  settings.limits.max_entries = 3;
  EXPECT_TRUE(sync_blocking(archive, "h", settings).has_value());

  // The first run has installed the archive, which must be gone before the expectation of an empty
  // folder below can mean anything.
  reset_game_dir();
  settings.limits.max_entries = 2;
  auto refused = sync_blocking(archive, "h", settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "mods archive contains 3 entries; maximum is 2");
  // Refused before anything is extracted.
  EXPECT_EQ(game(), Snapshot{});
}

// The archive's structure stays valid and only the content is wrong, so the inspection passes and
// the damage shows up during extraction, when a staging folder already exists and has to be
// removed again.
TEST_F(ModsSyncTest, ADamagedEntryFailsTheExtractionAndNothingIsInstalled) {
  std::string bytes = ZipBuilder()
                          .entry({"mods/a.jar", std::string(5000, 'x'),
                                  test_support::kUnixRegularFileMode, 0, false})
                          .bytes();
  // Finding the run of x proves useful because the entry's data lies in the archive as it is. Ten
  // bytes further is still well inside the 5000, and changing one byte in place keeps all sizes
  // right, so only the checksum can reveal it.
  bytes[bytes.find("xxxx") + 10] = 'y';
  seed(kPreviousInstall);
  auto result = sync_blocking(bytes, "h");
  ASSERT_FALSE(result);
  // The message holds the path in the staging folder, whose name is random, hence a pattern. The
  // cause follows on its own line.
  const std::regex form("failed to write extracted entry " + staging_pattern(game_) +
                        "a\\.jar\nПричина: CRC error");
  EXPECT_TRUE(std::regex_match(format_error_chain(result.error()).message, form))
      << format_error_chain(result.error()).message;
  EXPECT_EQ(game(), kPreviousInstall);
}

TEST_F(ModsSyncTest, ExtractedFilesAreFlushedEvenWhenNoPoolThreadIsFree) {
  // The extracted files go to the pool to be flushed; with its only thread held elsewhere the
  // extraction flushes them itself instead of waiting for it.
  ZipBuilder zip;
  // Every file gets its own length and letter, such as 1003 times 'd' for m3.jar, so content that
  // landed in the wrong file or was cut short would show in the comparison.
  Snapshot expected = {{"mods", "<dir>"}, {"state.json", state_text("h")}};
  for (int i = 0; i < 20; ++i) {
    const std::string name = "mods/m" + std::to_string(i) + ".jar";
    zip.file(name, std::string(1000 + i, static_cast<char>('a' + i)));
    expected[name] = std::string(1000 + i, static_cast<char>('a' + i));
  }
  fs::create_directories(game_);
  const fs::path path = root_ / "archive.zip";
  write(path, zip.bytes());

  asio::thread_pool pool(1);
  std::promise<void> release;
  // Occupies the only thread of the pool until `release` is set, which happens after sync_mods has
  // returned. If the extraction waited for the pool, this test would hang instead of failing.
  asio::post(pool, [held = release.get_future().share()] { held.wait(); });
  const BlockingExecutor executor = pool.get_executor();
  auto result = sync_mods(path, game_, "h", token_, ModsProgressTracker(reports_->reporter(), {}),
                          {}, &executor);
  // Has to come before join(), which waits for the held task. The checks follow only after both,
  // so a failing ASSERT cannot leave the function with the thread still held.
  release.set_value();
  pool.join();
  ASSERT_TRUE(result) << format_error_chain(result.error()).message;
  EXPECT_EQ(*result, ModsSyncOutcome::updated(20));
  EXPECT_EQ(game(), expected);
}

TEST_F(ModsSyncTest, AFailedFlushOrCloseOfAnyExtractedFileFailsAndKeepsThePreviousInstall) {
  // The files are flushed on a pool while the next ones are written; whichever file's flush or
  // close fails, and whenever that failure lands, the synchronisation fails before the commit.
  constexpr int kFiles = 20;
  ZipBuilder zip;
  for (int i = 0; i < kFiles; ++i) {
    zip.file("mods/m" + std::to_string(i) + ".jar", std::string(2000, static_cast<char>('a' + i)));
  }
  const fs::path path = root_ / "archive.zip";
  // The last file is the delicate one. No further file is written after it, so its failure can be
  // noticed only by waiting for the outstanding flushes before the commit. The close is listed
  // separately because it can fail even when the flush went well.
  const struct {
    std::string name;
    Call call;
    std::string file;
  } cases[] = {
      {"flush of the first file", Call::Flush, "m0.jar"},
      {"flush of a middle file", Call::Flush, "m10.jar"},
      {"flush of the last file", Call::Flush, "m19.jar"},
      {"close of the last file", Call::Close, "m19.jar"},
  };
  asio::thread_pool pool(4);
  const BlockingExecutor executor = pool.get_executor();
  // Repeated, so the failure lands at different moments relative to the end of the extraction.
  for (int round = 0; round < 8; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + ", round " + std::to_string(round));
      reset_game_dir();
      seed(kPreviousInstall);
      write(path, zip.bytes());
      // A new object for each run, so a failure armed for one case cannot strike in the next. It
      // must outlive sync_mods, as the settings only point to it.
      FaultInjectingFileOps ops;
      ops.fail(
          c.call, {std::make_error_code(std::errc::io_error), 1},
          [&](const fs::path& failing, const fs::path&) { return failing.filename() == c.file; });
      ModsSyncSettings settings;
      settings.file_ops = &ops;

      auto result = sync_mods(path, game_, "h", token_,
                              ModsProgressTracker(reports_->reporter(), {}), settings, &executor);
      ASSERT_FALSE(result.has_value());
      const std::regex form("failed to write extracted entry " + staging_pattern(game_) + c.file +
                            "\nПричина: Input/output error \\(os error 5\\)");
      EXPECT_TRUE(std::regex_match(format_error_chain(result.error()).message, form))
          << format_error_chain(result.error()).message;
      // The previous mods and "state.json" as they were; no staging folder left.
      EXPECT_EQ(game(), kPreviousInstall);
    }
  }
  pool.join();
}

TEST_F(ModsSyncTest, AFailedFlushEndsTheExtractionAsIfEachFileWereFlushedBeforeTheNext) {
  // The extracted files are flushed on the pool while the next ones are written. When a flush
  // fails, the result is what writing and flushing one file after the other gives: the failure
  // of the first file whose flush fails, the progress left at that file, the previous install
  // untouched. The pool is held (the extraction flushes for itself once 8 files wait) or free.
  ZipBuilder zip;
  for (int i = 0; i < 14; ++i) {
    zip.file("mods/m" + std::to_string(i) + ".jar", std::string(1000 + i, 'a'));
  }
  fs::create_directories(root_);
  const fs::path path = root_ / "archive.zip";
  write(path, zip.bytes());
  // `failing` holds all files whose flush fails and `first` the one that must be reported. `runs`
  // is higher where the outcome depends on timing.
  struct Case {
    const char* name;
    std::set<std::string> failing;
    std::uint64_t first;  // the number of the first failing file
    bool held_pool;
    int runs;
  };
  // With the pool held the flushes happen on the extracting thread in a fixed order, so one run is
  // enough. With four free threads m5.jar may fail before m3.jar does, yet m3.jar must be the one
  // reported; repeating the run gives that order a chance to occur.
  const std::vector<Case> cases = {
      {"one file, pool held", {"m2.jar"}, 2, true, 1},
      {"two files, pool held", {"m2.jar", "m4.jar"}, 2, true, 1},
      {"the last file, pool held", {"m13.jar"}, 13, true, 1},
      {"two files, pool free", {"m3.jar", "m5.jar"}, 3, false, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t number = c.first;
    const std::string first = "m" + std::to_string(number) + ".jar";
    for (int run = 0; run < c.runs; ++run) {
      reset_game_dir();
      seed(kPreviousInstall);
      FaultInjectingFileOps ops;
      ops.fail(FaultInjectingFileOps::Call::Flush, {std::make_error_code(std::errc::io_error), -1},
               [&](const fs::path& failing, const fs::path&) {
                 return c.failing.contains(failing.filename().string());
               });
      ModsSyncSettings settings;
      settings.file_ops = &ops;
      // One thread, so that the held task leaves none free, or four, so that flushes can overtake
      // each other.
      asio::thread_pool pool(c.held_pool ? 1 : 4);
      std::promise<void> release;
      if (c.held_pool) asio::post(pool, [held = release.get_future().share()] { held.wait(); });
      const BlockingExecutor executor = pool.get_executor();
      auto result = sync_mods(path, game_, "h", token_,
                              ModsProgressTracker(reports_->reporter(), {}), settings, &executor);
      if (c.held_pool) release.set_value();
      pool.join();
      ASSERT_FALSE(result);
      const std::regex form("failed to write extracted entry " + staging_pattern(game_) + first +
                            "\nПричина: Input/output error \\(os error 5\\)");
      EXPECT_TRUE(std::regex_match(format_error_chain(result.error()).message, form))
          << format_error_chain(result.error()).message;
      // Later files may already have been written when the failure is noticed, but the last report
      // must not show that. If m3.jar fails, it names m3.jar with 3 completed files, namely m0, m1
      // and m2.
      const ModsProgress last = reports_->all().back();
      EXPECT_EQ(last.stage, Stage::Extracting);
      EXPECT_EQ(last.file, first);
      EXPECT_EQ(last.completed, number);
      EXPECT_EQ(game(), kPreviousInstall);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Commit and rollback

TEST_F(ModsSyncTest, CommitFailuresRestoreWhatTheyCanAndNameTheBackupThatRemains) {
  using Matcher = FaultInjectingFileOps::PathMatcher;
  const std::string archive = ZipBuilder().file("mods/new.jar", "NEW").bytes();
  const fs::path mods = game_ / "mods";
  const fs::path state = game_ / "state.json";
  // A matcher gets the path an operation works on and, for a move, its target. This one compares
  // the first of them, so on a rename of the mods folder it hits the move away and not the move
  // into place.
  auto is = [](fs::path expected) {
    return [expected](const fs::path& path, const fs::path&) { return path == expected; };
  };
  // Backups are recognised by the start of their name, as the numbers after it are known only at
  // run time. This matches the rename that brings a backup back and also its removal.
  auto is_backup_of = [](std::string name) {
    return [name](const fs::path& path, const fs::path&) {
      return path.filename().string().rfind("." + name + "-backup-", 0) == 0;
    };
  };
  auto is_staging = [](const fs::path& path, const fs::path&) {
    return path.filename().string().rfind(".mods-staging-", 0) == 0;
  };
  // Looks at the target and not the source, because the new state file comes from a temporary file
  // whose name the test does not know.
  auto target_is = [](fs::path expected) {
    return [expected](const fs::path&, const fs::path& to) { return to == expected; };
  };
  // Needed where two operations of one kind have to fail, here the rename of the staging folder
  // into place and the rename that would restore the old mods.
  auto any_of = [](Matcher a, Matcher b) {
    return [a, b](const fs::path& path, const fs::path& to) { return a(path, to) || b(path, to); };
  };
  struct Fault {
    Call call;
    Matcher matches;
  };
  struct Case {
    std::string name;
    Snapshot before;
    std::vector<Fault> faults;
    std::optional<std::string> message;  // nothing: the synchronisation succeeds
    Snapshot after;
  };
  // A stored hash without a mods folder: there is nothing to back up, so after the failure nothing
  // must appear that was not there before.
  const Snapshot old_state_only = {{"state.json", state_text("old-hash")}};
  const Snapshot new_install = {
      {"mods", "<dir>"}, {"mods/new.jar", "NEW"}, {"state.json", state_text("h")}};
  // Written with N in place of the numbers, to match messages that have gone through
  // without_backup_numbers.
  const std::string mods_backup = path_display(game_ / ".mods-backup-N");
  const std::string state_backup = path_display(game_ / ".state.json-backup-N");
  const std::vector<Case> cases = {
      {"backing up mods",
       kPreviousInstall,
       {{Call::Rename, is(mods)}},
       "failed to commit mods backup at " + game_path("mods"),
       kPreviousInstall},
      {"moving the staging folder in",
       kPreviousInstall,
       {{Call::Rename, is_staging}},
       "failed to commit mods installation at " + game_path("mods"),
       kPreviousInstall},
      {"moving the staging folder in, nothing installed before",
       old_state_only,
       {{Call::Rename, is_staging}},
       "failed to commit mods installation at " + game_path("mods"),
       old_state_only},
      {"moving the staging folder in, and the old mods cannot come back",
       kPreviousInstall,
       {{Call::Rename, any_of(is_staging, is_backup_of("mods"))}},
       "failed to roll back mods; recovery backup remains at " + mods_backup,
       {{".mods-backup-N", "<dir>"},
        {".mods-backup-N/old.jar", "OLD"},
        {".mods-backup-N/config", "<dir>"},
        {".mods-backup-N/config/old.toml", "T"},
        {"state.json", state_text("old-hash")}}},
      {"backing up the state",
       kPreviousInstall,
       {{Call::Rename, is(state)}},
       "failed to commit state backup at " + game_path("state.json"),
       kPreviousInstall},
      {"installing the state",
       kPreviousInstall,
       {{Call::Replace, target_is(state)}},
       "failed to commit state installation at " + game_path("state.json"),
       kPreviousInstall},
      {"installing the state, nothing installed before",
       {},
       {{Call::Replace, target_is(state)}},
       "failed to commit state installation at " + game_path("state.json"),
       {}},
      {"installing the state, and the old state cannot come back",
       kPreviousInstall,
       {{Call::Replace, target_is(state)}, {Call::Rename, is_backup_of("state.json")}},
       "failed to roll back state; recovery backup remains at " + state_backup,
       {{"mods", "<dir>"},
        {"mods/new.jar", "NEW"},
        {".mods-backup-N", "<dir>"},
        {".mods-backup-N/old.jar", "OLD"},
        {".mods-backup-N/config", "<dir>"},
        {".mods-backup-N/config/old.toml", "T"},
        {".state.json-backup-N", state_text("old-hash")}}},
      {"installing the state, and the new mods cannot be removed",
       kPreviousInstall,
       {{Call::Replace, target_is(state)}, {Call::RemoveAll, is(mods)}},
       "failed to roll back mods; recovery backup remains at " + mods_backup,
       {{"mods", "<dir>"},
        {"mods/new.jar", "NEW"},
        {".mods-backup-N", "<dir>"},
        {".mods-backup-N/old.jar", "OLD"},
        {".mods-backup-N/config", "<dir>"},
        {".mods-backup-N/config/old.toml", "T"},
        {"state.json", state_text("old-hash")}}},
      {"creating the staging folder",
       kPreviousInstall,
       {{Call::MakeDirectory, nullptr}},
       "failed to create mods staging directory in " + path_display(game_),
       kPreviousInstall},
      {"creating the new state file",
       kPreviousInstall,
       {{Call::Create,
         [](const fs::path& path, const fs::path&) {
           // Only names that start with ".tmp" fail, so creating the extracted files still works.
           // The failure thus leaves a staging folder that has to be cleaned up.
           return path.filename().string().rfind(".tmp", 0) == 0;
         }}},
       "failed to create a temporary file in " + path_display(game_),
       kPreviousInstall},
      {"cleaning a backup only warns",
       kPreviousInstall,
       {{Call::RemoveAll, is_backup_of("mods")}},
       std::nullopt,
       {{"mods", "<dir>"},
        {"mods/new.jar", "NEW"},
        {".mods-backup-N", "<dir>"},
        {".mods-backup-N/old.jar", "OLD"},
        {".mods-backup-N/config", "<dir>"},
        {".mods-backup-N/config/old.toml", "T"},
        {"state.json", state_text("h")}}},
      {"no failure", kPreviousInstall, {}, std::nullopt, new_install},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_game_dir();
    seed(c.before);
    fs::create_directories(game_);
    auto logs = std::make_shared<CapturingLogSink>();
    ScopedLogSink scoped(logs);
    FaultInjectingFileOps ops;
    for (const auto& fault : c.faults) {
      // Permission denied stands for any failure of the file system; its text is checked at the
      // end of the error chain below.
      ops.fail(fault.call, {std::make_error_code(std::errc::permission_denied), -1}, fault.matches);
    }
    ModsSyncSettings settings;
    settings.file_ops = &ops;

    auto result = sync_blocking(archive, "h", settings);
    if (c.message) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(without_backup_numbers(result.error().message()), *c.message);
      // The cause must survive even when the outer message is about the rollback, so that the
      // operating system's reason is still visible to whoever has to recover the backup.
      EXPECT_THAT(format_error_chain(result.error()).message,
                  ::testing::EndsWith("Причина: Permission denied (os error 13)"));
    } else {
      ASSERT_TRUE(result.has_value()) << format_error_chain(result.error()).message;
    }
    EXPECT_EQ(game(), c.after);
    const auto warnings = logs->events_with_message("failed to clean mods backup");
    // A backup that cannot be removed is logged once and does not turn a finished install into a
    // failure. In the other cases this warning must not appear.
    EXPECT_EQ(warnings.size(), c.name == "cleaning a backup only warns" ? 1u : 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// Cancellation

TEST_F(ModsSyncTest, CancellingAtAnyStageBeforeTheCommitKeepsThePreviousInstall) {
  const std::string archive = ZipBuilder().file("mods/a.jar", std::string(200000, 'a')).bytes();
  server_.on("/mods.zip", ScriptedResponse::ok(archive));
  for (Stage stage : {Stage::Checking, Stage::Requesting, Stage::Downloading, Stage::Inspecting,
                      Stage::Extracting, Stage::Committing}) {
    SCOPED_TRACE(std::string(mods_sync_stage_name(stage)));
    reset_game_dir();
    seed(kPreviousInstall);
    // A cancelled token would stop the next case at its start, so each stage gets a new one. It
    // has to be in place before sync() passes it on.
    token_ = CancelToken();
    // The hook runs inside the report itself, so the cancel falls exactly at the first report of
    // the chosen stage and does not depend on timing.
    reports_->on_report([this, stage](const ModsProgress& progress) {
      if (progress.stage == stage) cancel_token_cancel(token_);
    });
    auto result = sync("new-hash");
    if (stage == Stage::Committing) {
      // The commit always runs to its end once it has begun.
      ASSERT_TRUE(result.has_value()) << format_error_chain(result.error()).message;
      // The index operator adds an empty text if the file is absent, so a lost "state.json" shows
      // up as a failed comparison.
      EXPECT_EQ(game()["state.json"], state_text("new-hash"));
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "mods synchronization was cancelled");
    EXPECT_EQ(game(), kPreviousInstall);
  }
}

TEST_F(ModsSyncTest, CancellingDuringAStalledTransferRemovesTheTemporaryArchive) {
  seed(kPreviousInstall);
  // The server sends 3000 of the 100000 bytes and then stays silent, so the run can end only
  // through the cancel.
  server_.on("/mods.zip", ScriptedResponse::ok(std::string(100000, 'z')).stalled_after(3000));
  ModsSyncSettings settings;
  settings.timings.transfer_tick = 10ms;  // the tick reports what the throttle held back
  auto running = runtime_.spawn(start(config("new-hash"), settings), asio::use_future);
  // Waiting for the report makes sure that the bytes have been received before the folder is
  // examined and the token is cancelled.
  ASSERT_TRUE(reports_->wait_for([](const std::vector<ModsProgress>& reports) {
    return !reports.empty() && reports.back().downloaded >= 3000;
  }));
  // The partial archive is on disk now.
  EXPECT_EQ(game().size(), kPreviousInstall.size() + 1);

  cancel_token_cancel(token_);
  auto result = running.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "mods synchronization was cancelled");
  EXPECT_EQ(game(), kPreviousInstall);
  // The cancel must also close the connection and not leave the request open on the server's side.
  EXPECT_TRUE(server_.wait_for_in_flight(0));
}

TEST_F(ModsSyncTest, ADownloadThatThrowsEndsTheSynchronisationWithoutACancel) {
  // The progress report throws once the body starts arriving; the synchronisation must end
  // with that exception (its task's edge turns it into a failure), not wait for a Cancel.
  seed(kPreviousInstall);
  server_.on("/mods.zip", ScriptedResponse::ok(ZipBuilder().file("a.jar", "A").bytes()));
  reports_->on_report([](const ModsProgress& progress) {
    if (progress.stage == Stage::Downloading) throw std::runtime_error("report failed");
  });
  auto running = runtime_.spawn(start(config("new-hash")), asio::use_future);
  // Bounded, so that a run which waits for something that never comes fails the test instead of
  // blocking it for good.
  const bool ended = running.wait_for(60s) == std::future_status::ready;
  if (!ended) cancel_token_cancel(token_);  // lets the test end
  ASSERT_TRUE(ended) << "the synchronisation waited for a Cancel";
  // EXPECT_THROW checks only the type and swallows the exception, so the inner handler compares
  // the text first and then throws it on.
  EXPECT_THROW(
      {
        try {
          running.get();
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "report failed");
          throw;
        }
      },
      std::runtime_error);
  // The partial archive is gone; the previous install as it was.
  EXPECT_EQ(game(), kPreviousInstall);
}

// The token is checked before the first stage is announced, so there is not even a Checking
// report, and nothing in the folder has been touched.
TEST_F(ModsSyncTest, AnAlreadyCancelledTokenStopsTheBlockingHalfAtOnce) {
  cancel_token_cancel(token_);
  seed(kPreviousInstall);
  auto result = sync_blocking(ZipBuilder().file("a.jar", "A").bytes(), "h");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "mods synchronization was cancelled");
  EXPECT_EQ(game(), kPreviousInstall);
  EXPECT_TRUE(reports_->all().empty());
}

// ---------------------------------------------------------------------------------------------
// Progress

TEST_F(ModsSyncTest, ReportsFollowTheStagesWithSizesCountsAndFiles) {
  auto logs = std::make_shared<CapturingLogSink>();
  ScopedLogSink scoped(logs);
  // Three entries of which two are files: the inspection is expected to count 3 and the extraction
  // 2.
  const std::string archive = ZipBuilder()
                                  .file("mods/a.jar", "A")
                                  .directory("mods/lib/")
                                  .file("mods/lib/b.jar", "BB")
                                  .bytes();
  server_.on("/mods.zip", ScriptedResponse::ok(archive));

  auto result = sync("h");
  ASSERT_TRUE(result) << format_error_chain(result.error()).message;
  EXPECT_EQ(
      reports_->stages(),
      (std::vector<Stage>{Stage::Checking, Stage::Requesting, Stage::Downloading, Stage::Inspecting,
                          Stage::Extracting, Stage::Committing, Stage::Complete}));
  const auto reports = reports_->all();
  std::optional<ModsProgress> last_download;
  std::optional<ModsProgress> last_inspection;
  std::vector<std::string> extracted;
  for (const auto& report : reports) {
    if (report.stage == Stage::Requesting) {
      EXPECT_EQ(report.file, "mods.zip");
    }
    if (report.stage == Stage::Downloading) last_download = report;
    if (report.stage == Stage::Inspecting) last_inspection = report;
    if (report.stage == Stage::Extracting) {
      EXPECT_EQ(report.entries_total, 2u);
      // One file can cause several reports, so neighbours with the same name are merged into one
      // item.
      if (report.file && (extracted.empty() || extracted.back() != *report.file)) {
        extracted.push_back(*report.file);
      }
    }
    if (report.stage == Stage::Committing || report.stage == Stage::Complete) {
      EXPECT_EQ(report.file, std::nullopt);
    }
  }
  ASSERT_TRUE(last_download);
  EXPECT_EQ(last_download->downloaded, archive.size());
  EXPECT_EQ(last_download->total, archive.size());
  EXPECT_EQ(mods_progress_fraction(*last_download), 1.0f);
  ASSERT_TRUE(last_inspection);
  EXPECT_EQ(last_inspection->entries_total, 3u);
  EXPECT_EQ(last_inspection->completed, 3u);
  // The inspection reports the name as it stands in the archive, while the extraction below
  // reports it relative to the mods folder, as "lib/b.jar".
  EXPECT_EQ(last_inspection->file, "mods/lib/b.jar");
  EXPECT_EQ(extracted, (std::vector<std::string>{"a.jar", "lib/b.jar"}));
  EXPECT_EQ(reports.back().completed, 2u);

  const auto received = logs->events_with_message("mods archive response received");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(*received[0].field("status"), "200");
  EXPECT_EQ(*received[0].field("total"), std::to_string(archive.size()));
  const auto completed = logs->events_with_message("mods archive download completed");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(*completed[0].field("downloaded"), std::to_string(archive.size()));
  const auto files = logs->events_with_message("extracting mod file");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(*files[1].field("file"), "lib/b.jar");
  // The event is written when a file begins, so for the second file one is completed.
  EXPECT_EQ(*files[1].field("completed"), "1");
  EXPECT_EQ(*files[1].field("total"), "2");
  // One event for each of the seven stages listed above, however many reports a stage produced.
  EXPECT_EQ(logs->events_with_message("mods synchronization stage").size(), 7u);
}

TEST_F(ModsSyncTest, WhileTheServerIsSilentTicksRepublishAGrowingIdleTime) {
  auto logs = std::make_shared<CapturingLogSink>();
  ScopedLogSink scoped(logs);
  // Chunked framing hides the total, and the stall after 1000 bytes leaves a transfer that is open
  // but makes no progress.
  server_.on("/mods.zip", ScriptedResponse::ok(std::string(10000, 'z'))
                              .framed(ScriptedResponse::Framing::Chunked)
                              .stalled_after(1000));
  ModsSyncSettings settings;
  // Both intervals are shortened so the test need not wait for seconds. The log interval spans
  // several ticks, so transfer events are rarer than reports.
  settings.timings.transfer_tick = 5ms;
  settings.timings.log_interval = 20ms;
  auto running = runtime_.spawn(start(config("h"), settings), asio::use_future);
  // Reports keep coming without new data, each with a longer idle time.
  ASSERT_TRUE(reports_->wait_for([](const std::vector<ModsProgress>& reports) {
    // Only reports made after all 1000 bytes had arrived are compared. The amount is the same in
    // each of them, so a longer idle time can come only from the ticks.
    std::vector<std::chrono::nanoseconds> idle;
    for (const auto& report : reports) {
      if (report.stage == Stage::Downloading && report.downloaded == 1000)
        idle.push_back(report.idle);
    }
    return idle.size() >= 4 && idle[3] > idle[2] && idle[2] > idle[1];
  }));
  // The condition looks at the log and not at the reports, but it is checked whenever a report
  // arrives, and the ticks keep those coming.
  ASSERT_TRUE(reports_->wait_for([&logs](const std::vector<ModsProgress>&) {
    return logs->events_with_message("mods transfer progress").size() >= 2;
  }));
  // The server stays silent, so without the cancel the future below would not become ready.
  cancel_token_cancel(token_);
  EXPECT_FALSE(running.get().has_value());

  // Without an announced length the events carry no total at all.
  for (const auto& event : logs->events_with_message("mods transfer progress")) {
    EXPECT_EQ(event.field("total"), nullptr);
    EXPECT_NE(event.field("idle_secs"), nullptr);
  }
  const auto received = logs->events_with_message("mods archive response received");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].field("total"), nullptr);
}

TEST(ModsProgressTracker, ThrottlesReportsSamplesTheRateAndLogsTheTransferRarely) {
  auto logs = std::make_shared<CapturingLogSink>();
  ScopedLogSink scoped(logs);
  // The clock moves only where the test adds to it, so the intervals below are exact and nothing
  // has to sleep. The tracker reads it through the callback, which refers to this variable.
  auto now = std::chrono::steady_clock::time_point() + 1h;
  std::vector<ModsProgress> reports;
  ModsProgressTracker tracker([&](const ModsProgress& p) { reports.push_back(p); }, {},
                              [&] { return now; });

  set_mods_stage(tracker, Stage::Requesting);
  ASSERT_EQ(reports.size(), 1u);  // a stage change always reports
  // Six seconds are past the interval for reports and also past the 5 seconds for the log, so this
  // one call gives both a report and an event. Idle time and elapsed time are still equal here.
  now += 6s;
  log_mods_transfer(tracker, false);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports.back().idle, 6s);
  EXPECT_EQ(reports.back().elapsed, 6s);
  ASSERT_EQ(logs->events_with_message("mods transfer progress").size(), 1u);

  // The test plays the part of the transfer and writes the sizes directly into the tracker's
  // progress. Entering the new stage sets the idle time back to zero.
  tracker.progress.total = 4000;
  set_mods_stage(tracker, Stage::Downloading);
  EXPECT_EQ(reports.back().file, "mods.zip");
  EXPECT_EQ(reports.back().idle, 0s);
  const std::size_t after_stage = reports.size();

  now += 100ms;
  tracker.progress.downloaded = 1000;
  log_mods_transfer(tracker, false);  // too soon: neither a report nor a rate sample
  EXPECT_EQ(reports.size(), after_stage);
  EXPECT_EQ(tracker.progress.bytes_per_second, 0u);

  // Together with the 100 ms above this makes 250 ms since the stage began, enough for a report
  // and a rate sample. The fraction is 1000 of 4000 bytes.
  now += 150ms;
  log_mods_transfer(tracker, false);
  ASSERT_EQ(reports.size(), after_stage + 1);
  EXPECT_EQ(reports.back().bytes_per_second, 4000u);  // 1000 bytes in 0.25 s
  EXPECT_EQ(mods_progress_fraction(reports.back()), 0.25f);

  now += 10ms;
  log_mods_transfer(tracker, true);  // forced: reported, but the rate keeps its last sample
  EXPECT_EQ(reports.size(), after_stage + 2);
  EXPECT_EQ(reports.back().bytes_per_second, 4000u);

  // "mods transfer progress" at most every 5 s, with `total` now that it is known.
  now += 4s;
  log_mods_transfer(tracker, true);
  EXPECT_EQ(logs->events_with_message("mods transfer progress").size(), 1u);
  now += 1s;
  log_mods_transfer(tracker, false);
  const auto logged = logs->events_with_message("mods transfer progress");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(*logged[1].field("total"), "4000");
  EXPECT_EQ(*logged[1].field("stage"), "Downloading");
  EXPECT_EQ(*logged[1].field("elapsed_secs"), "11");

  // Outside the transfer there is no idle time and no transfer event.
  set_mods_stage(tracker, Stage::Inspecting);
  // Far past every interval and forced as well, so the missing event is due to the stage and not
  // to the throttle.
  now += 20s;
  log_mods_transfer(tracker, true);
  EXPECT_EQ(reports.back().idle, 0s);
  EXPECT_EQ(reports.back().file, std::nullopt);
  EXPECT_EQ(logs->events_with_message("mods transfer progress").size(), 2u);
}

TEST(ModsProgressFraction, FollowsTheStage) {
  struct Case {
    ModsProgress progress;
    std::optional<float> fraction;
  };
  // Starts from the defaults, so each case sets only the values that its stage uses.
  auto make = [](Stage stage) {
    ModsProgress progress;
    progress.stage = stage;
    return progress;
  };
  ModsProgress downloading = make(Stage::Downloading);
  downloading.downloaded = 300;
  downloading.total = 1200;
  ModsProgress over = downloading;
  // More bytes than announced must give a full bar and not 5000 / 1200.
  over.downloaded = 5000;
  ModsProgress unknown_total = make(Stage::Downloading);
  unknown_total.downloaded = 300;
  ModsProgress zero_total = unknown_total;
  // A total of zero counts as unknown, which avoids a division by zero. The same holds for an
  // extraction without entries below.
  zero_total.total = 0;
  // One of four files is done and half of the next is written, which gives (1 + 100 / 200) / 4 =
  // 0.375. The part of the current file keeps the bar moving during a large one.
  ModsProgress extracting = make(Stage::Extracting);
  extracting.entries_total = 4;
  extracting.completed = 1;
  extracting.file_size = 200;
  extracting.file_written = 100;
  ModsProgress inspecting = make(Stage::Inspecting);
  inspecting.entries_total = 8;
  inspecting.completed = 2;
  ModsProgress no_entries = make(Stage::Extracting);
  no_entries.entries_total = 0;
  // Stages whose length cannot be measured give no value, so that a caller can tell "unknown" from
  // 0. The commit is one of them, although it comes after a stage that had a fraction.
  const Case cases[] = {
      {make(Stage::Checking), std::nullopt},
      {make(Stage::Requesting), std::nullopt},
      {downloading, 0.25f},
      {over, 1.0f},
      {unknown_total, std::nullopt},
      {zero_total, std::nullopt},
      {inspecting, 0.25f},
      {extracting, 0.375f},
      {no_entries, std::nullopt},
      {make(Stage::Committing), std::nullopt},
      {make(Stage::Complete), 1.0f},
      {make(Stage::Unchanged), 1.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mods_progress_fraction(c.progress), c.fraction)
        << mods_sync_stage_name(c.progress.stage);
  }
}

// ---------------------------------------------------------------------------------------------
// Entry rules

TEST(ModsEntryRules, MappingAndKinds) {
  // With true, the "mods/" prefix is taken off and whatever lies outside it has no target; the
  // prefix is compared exactly, so "Mods/" does not count. The bare "mods" has nothing left to
  // name. With false, the path is used unchanged, even if it begins with "mods/".
  EXPECT_EQ(map_entry_path("mods/a/b.jar", true), fs::path("a/b.jar"));
  EXPECT_EQ(map_entry_path("mods", true), std::nullopt);
  EXPECT_EQ(map_entry_path("Mods/a.jar", true), std::nullopt);
  EXPECT_EQ(map_entry_path("config/a", true), std::nullopt);
  EXPECT_EQ(map_entry_path("mods/a.jar", false), fs::path("mods/a.jar"));

  struct Case {
    std::optional<std::uint32_t> mode;
    std::string message;  // empty: accepted
  };
  // The octal digits above the permissions give the file type. No mode, no type bits, a folder
  // (04) and a regular file (010) are accepted. A link (012) has its own message; a pipe (01), the
  // two kinds of device (02 and 06) and a socket (014) share the other.
  const Case cases[] = {
      {std::nullopt, ""},
      {0644, ""},
      {040755, ""},
      {0100644, ""},
      {0120777, "mods archive contains a symlink-like entry: e"},
      {010644, "mods archive contains an unsupported special entry: e"},
      {020644, "mods archive contains an unsupported special entry: e"},
      {060644, "mods archive contains an unsupported special entry: e"},
      {0140755, "mods archive contains an unsupported special entry: e"},
  };
  for (const auto& c : cases) {
    ZipEntryInfo entry;
    entry.name = "e";
    entry.unix_mode = c.mode;
    auto checked = check_entry_kind(entry);
    // An accepted entry is turned into an empty text, so one comparison covers both outcomes.
    EXPECT_EQ(checked ? std::string() : checked.error().message(), c.message)
        << (c.mode ? std::to_string(*c.mode) : "none");
  }
}

}  // namespace
}  // namespace launcher_core
