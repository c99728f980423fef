// The whole system from outside: quorvale-headless against the local server quorvale-devserver
// (in this process), a real Java running the fake game, real files in a fresh data folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/auth/offline.hpp"
#include "core/errors/text.hpp"
#include "core/files/digest.hpp"
#include "core/minecraft/acquisition.hpp"
#include "core/minecraft/asset_index.hpp"
#include "core/minecraft/assets.hpp"
#include "core/minecraft/version_metadata.hpp"
#include "core/tests/scratch_dir.hpp"
#include "tests/e2e/headless_run.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tools/devserver/server.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using devserver::DevServer;
using devserver::FaultAction;
using devserver::FaultRule;
using devserver::Faults;
using launcher_core::testing::ScratchDir;
using test_support::FakeGameControl;

const fs::path kCache = test_support::test_cache_dir();

// Built on first use and then shared by the tests of this process. If the build throws, the static
// stays unset and the next call tries again.
const fs::path& neoforge_world() {
  static const fs::path folder = [] {
    auto world = devserver::small_test_world();
    if (!world) throw std::runtime_error(world.error());
    return *world;
  }();
  return folder;
}

// Works like neoforge_world, but changes the small plan's loader and keeps the result in a folder
// of its own.
const fs::path& vanilla_world() {
  static const fs::path folder = [] {
    devserver::WorldPlan plan = devserver::WorldPlan::small();
    plan.loader = "vanilla";
    devserver::GenerateOptions options;
    options.java_cache = kCache / "java";
    options.jobs = 2;
    const fs::path path = kCache / "worlds" / "small-vanilla";
    auto info = devserver::ensure_world(path, plan, options);
    if (!info) throw std::runtime_error(info.error());
    return path;
  }();
  return folder;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up in the caller
// as a wrong digest or a parse error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The search resumes behind the inserted text, so a replacement that contains the pattern does not
// loop: "a" to "aa" turns "aba" into "aabaa". The pattern must not be empty, or the loop would not
// end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Collects entries whose name starts with .tmp, at any depth. A missing root gives an empty list,
// and an error on the way ends the walk, as the iterator then becomes the end iterator.
std::vector<fs::path> temporary_files(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with(".tmp")) found.push_back(it->path());
  }
  return found;
}

// The processes whose working folder is `folder`.
std::vector<pid_t> processes_in(const fs::path& folder) {
  std::vector<pid_t> pids;
  std::error_code ec;
  // The cwd links in /proc hold resolved absolute paths, so the wanted folder is resolved too;
  // with a symbolic link left in it nothing would match. weakly_canonical also accepts a folder
  // that does not exist.
  const fs::path wanted = fs::weakly_canonical(folder, ec);
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit names in /proc are process ids.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_error;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", link_error);
    // A process that ended meanwhile, or whose link may not be read, is passed over.
    if (!link_error && cwd == wanted) pids.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return pids;
}

// Signal 0 sends nothing and only checks the pid. A refusal for lack of rights still proves that
// the process exists; ESRCH alone means it is gone. An ended process that has not been reaped
// still counts as existing.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Gives each test its own data folder and the means to serve a world, run the program and work out
// what it should have installed. serve must come first, since the arguments and planned files use
// the running server's address. A test that wants another world sets world_ before serve, because
// version and asset_index read from world_ while the addresses come from server_.
class E2eTest : public ::testing::Test {
 protected:
  void serve(const fs::path& world, Faults faults = {}) {
    devserver::ServerOptions options;
    options.faults = std::move(faults);
    auto started = DevServer::start(world, std::move(options));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  fs::path game() const { return data_.path() / "game"; }

  std::vector<std::string> arguments(std::vector<std::string> extra = {}) const {
    return arguments_for(data_.path(), std::move(extra));
  }

  // Points the addresses given here at the local server. The data folder is a parameter so a test
  // can pass a fresh folder or a relative name. The extra switches are added at the end.
  std::vector<std::string> arguments_for(const fs::path& data,
                                         std::vector<std::string> extra) const {
    const std::string base = server_->base_url();
    std::vector<std::string> args = {
        "--server-url",
        base,
        "--data-dir",
        data.string(),
        "--version-manifest-url",
        base + server_->world().manifest_path,
        "--assets-url",
        base + "/assets/",
        "--maven-url",
        base + "/maven/releases/",
        "--session-token",
        "dev-token",
        "--session-login",
        "dev",
        "--player",
        "DevPlayer",
    };
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Has to run before the program starts. The folder is created here because a fresh data folder
  // has no game folder yet.
  void control_game(const FakeGameControl& control) {
    fs::create_directories(game());
    ASSERT_TRUE(test_support::write_fake_game_control(game() / "fake-game.properties", control));
  }

  // What one finished run left behind, copied out so it outlives the HeadlessRun.
  struct Outcome {
    std::uint32_t exit_code = 0;
    std::vector<StatusLine> statuses;
    std::string log;
    // With no status at all this gives a default StatusLine, so the checks on it fail normally
    // instead of reading past the vector.
    StatusLine last() const { return statuses.empty() ? StatusLine{} : statuses.back(); }
  };

  // Waits for the exit before taking the statuses and the log, so both cover the whole run.
  Outcome run(std::vector<std::string> extra = {}) {
    auto headless = HeadlessRun::start(arguments(std::move(extra)));
    Outcome outcome;
    outcome.exit_code = headless->wait();
    outcome.statuses = headless->statuses();
    outcome.log = headless->log();
    return outcome;
  }

  // The version file and the asset index as the server hands them out.
  launcher_core::VersionMetadata version() const {
    const auto& info = server_->world();
    // The template holds a token where the server's address belongs; filling it in gives the
    // addresses a Play sees. substr(1) drops the leading slash, since joining an absolute path
    // would throw away the folders before it. Reading from disk keeps these lookups out of the
    // server's request list.
    std::string document =
        replace_all(read_file(world_ / "templates" / info.version_path.substr(1)),
                    devserver::kBaseToken, server_->base_url());
    auto metadata = launcher_core::parse_version_metadata(document);
    if (!metadata) throw std::runtime_error(metadata.error().message());
    return *metadata;
  }

  launcher_core::AssetIndexFile asset_index() const {
    const auto& info = server_->world();
    // The index comes from the files folder and is parsed as it is, without a token to replace.
    auto index = launcher_core::parse_asset_index_file(
        read_file(world_ / "files" / info.asset_index_path.substr(1)));
    if (!index) throw std::runtime_error(index.error().message());
    return *index;
  }

  // The version's files (client, libraries) and the asset objects a Play downloads.
  struct PlannedFiles {
    std::vector<launcher_core::DownloadItem> version;
    std::vector<launcher_core::DownloadItem> assets;
  };
  // Uses the launcher's own planners, so destinations and digests follow its rules and are not
  // repeated in the tests. The result contains the current server's address and the paths under
  // this test's game folder.
  PlannedFiles planned_files() const {
    using namespace launcher_core;
    auto version_files = plan_version_downloads(version(), game(), OperatingSystem::Linux);
    if (!version_files) throw std::runtime_error(version_files.error().message());
    auto assets = plan_asset_downloads(asset_index().objects, game() / "assets",
                                       *Url::parse(server_->base_url() + "/assets/"));
    if (!assets) throw std::runtime_error(assets.error().message());
    return {*version_files, *assets};
  }

  // Every planned file that is in place has exactly its planned content; how many are in place.
  std::size_t expect_only_verified_files() const {
    // A missing file is skipped, not failed, so the caller has to compare the returned count with
    // what it expects: the full plan after a finished Play, or at least the version's files after
    // a kill.
    const PlannedFiles planned = planned_files();
    std::vector<launcher_core::DownloadItem> items = planned.version;
    items.insert(items.end(), planned.assets.begin(), planned.assets.end());
    std::size_t present = 0;
    for (const auto& item : items) {
      if (!fs::exists(item.destination)) continue;
      ++present;
      EXPECT_EQ(launcher_core::sha1_hex(read_file(item.destination)), item.sha1)
          << item.destination;
    }
    return present;
  }

  std::unique_ptr<DevServer> server_;
  // Evaluated for each test object, so the vanilla world is prepared even for a test that then
  // switches to another one.
  fs::path world_ = vanilla_world();
  ScratchDir data_;
};

// The expected order of state and step for a whole Play without a mod loader. Ready stands alone
// because it has no step.
const std::vector<std::string> kVanillaStatuses = {
    "Checking/FetchConfig", "Downloading/UpdateMods",      "Launching/ResolveVersion",
    "Launching/CheckJava",  "Launching/DownloadMinecraft", "Launching/PrepareLaunch",
    "Launching/StartGame",  "Running/GameRunning",         "Ready",
};

// Looks only at DownloadMinecraft reports that carry a progress. Equal neighbours are allowed, so
// 0.2, 0.2, 1.0 passes while 0.5, 0.4 fails. The last value is compared exactly, so 0.9999 would
// not do.
void expect_download_fractions_rise_to_one(const std::vector<StatusLine>& statuses) {
  std::vector<double> fractions;
  for (const auto& status : statuses) {
    if (status.step == "DownloadMinecraft" && status.progress)
      fractions.push_back(*status.progress);
  }
  // Must stop the function here, as back() on an empty vector below is undefined.
  ASSERT_FALSE(fractions.empty());
  for (std::size_t i = 1; i < fractions.size(); ++i) {
    EXPECT_LE(fractions[i - 1], fractions[i]) << "at report " << i;
  }
  EXPECT_EQ(fractions.back(), 1.0);
}

// Plays twice in the same data folder. The first run is checked from its statuses down to the
// digests on disk, the second by the requests the server no longer receives.
TEST_F(E2eTest, AVanillaPlayInstallsAndLaunchesAndASecondPlayDownloadsNothing) {
  serve(world_);
  control_game({});
  const Outcome first = run();
  // An assertion rather than an expectation: without a successful run the report and the files
  // checked below would not be there.
  ASSERT_EQ(first.exit_code, 0u) << first.log;
  EXPECT_EQ(status_names(first.statuses), kVanillaStatuses) << first.log;
  ASSERT_GE(first.statuses.size(), 2u);
  EXPECT_FALSE(first.statuses[0].has_client_config);
  EXPECT_TRUE(first.statuses[1].has_client_config);  // the config, published on its own
  expect_download_fractions_rise_to_one(first.statuses);
  EXPECT_EQ(first.last().progress, 1.0);

  auto report = test_support::read_fake_game_report(game() / "fake-game-report.jsonl");
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->complete);
  EXPECT_EQ(report->main_class, test_support::kMinecraftMainClass);
  // The running process sees its folder with links resolved, so the expected path is resolved in
  // the same way.
  EXPECT_EQ(fs::path(report->working_directory), fs::canonical(game()));
  const std::string uuid = launcher_core::offline_player_uuid("DevPlayer");
  const std::vector<std::string> expected_game_arguments = {
      "--username",    "DevPlayer",
      "--version",     "1.21.1",
      "--gameDir",     game().string(),
      "--assetsDir",   (game() / "assets").string(),
      "--assetIndex",  "17",
      "--uuid",        uuid,
      "--accessToken", "0"};
  // The size is checked first because the range below would otherwise run past the end. Only the
  // leading arguments are compared; further ones, such as the quick play pair, may follow.
  ASSERT_GE(report->arguments.size(), expected_game_arguments.size());
  EXPECT_EQ(std::vector<std::string>(report->arguments.begin(),
                                     report->arguments.begin() + expected_game_arguments.size()),
            expected_game_arguments);
  const auto& args = report->arguments;
  const auto quick_play = std::find(args.begin(), args.end(), "--quickPlayMultiplayer");
  ASSERT_NE(quick_play, args.end());
  EXPECT_EQ(*(quick_play + 1), "127.0.0.1:25565");
  const auto& jvm = report->jvm_arguments;
  // The two memory switches must lead in this order, while the switches below may stand anywhere.
  ASSERT_GE(jvm.size(), 2u);
  EXPECT_EQ(jvm[0], "-Xms1024M");
  EXPECT_EQ(jvm[1], "-Xmx4096M");
  const std::vector<std::string> wanted_jvm = {
      "-XX:+UseG1GC", "-Dquorvale.devserver=true", "-Dminecraft.launcher.brand=QuorvaleLauncher",
      "-Djava.library.path=" + (game() / "versions/1.21.1/natives").string()};
  for (const std::string& wanted : wanted_jvm) {
    EXPECT_NE(std::find(jvm.begin(), jvm.end(), wanted), jvm.end()) << wanted;
  }
  const PlannedFiles planned = planned_files();
  // Equality means that no planned file is missing; the digests are compared inside the call.
  EXPECT_EQ(expect_only_verified_files(), planned.version.size() + planned.assets.size());

  // The second Play: the same road, no file downloaded and no mods archive requested.
  fs::remove(game() / "fake-game-report.jsonl");
  // Forgets the first run's requests, so the loop below sees only those of the second.
  server_->clear_requests();
  const Outcome second = run();
  ASSERT_EQ(second.exit_code, 0u) << second.log;
  EXPECT_EQ(status_names(second.statuses), kVanillaStatuses);
  EXPECT_TRUE(fs::exists(game() / "fake-game-report.jsonl"));
  // Requests outside these prefixes are allowed, as a Play still asks for its configuration.
  for (const auto& request : server_->requests()) {
    for (const std::string_view prefix :
         {"/launcher/mods/", "/assets/", "/mc/libraries/", "/mc/v1/"}) {
      EXPECT_FALSE(request.path.starts_with(prefix)) << request.path;
    }
  }
}

// The lines of the log (stderr) that carry this message.
std::size_t log_lines_with(const std::string& log, std::string_view message) {
  // Counts lines, not occurrences: a line with the message twice adds one. A last line without a
  // line break is counted too.
  std::size_t found = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(message) != std::string::npos) ++found;
  }
  return found;
}

// The two runs differ in the log: the first runs the processors and has no cache hit, the second
// has one cache hit and runs none. The status list is the same for both, so it alone could not
// show whether the cache was used.
TEST_F(E2eTest, ANeoForgePlayRunsTheProcessorsOnceAndASecondPlayIsACacheHit) {
  // Set before serve, so the files on disk and the served world match.
  world_ = neoforge_world();
  serve(world_);
  control_game({});
  const Outcome first = run();
  ASSERT_EQ(first.exit_code, 0u) << first.log;
  const std::vector<std::string> expected = {
      "Checking/FetchConfig",        "Downloading/UpdateMods",
      "Launching/ResolveVersion",    "Launching/CheckJava",
      "Launching/DownloadMinecraft", "Launching/PrepareNeoForge",
      "Launching/PrepareLaunch",     "Launching/StartGame",
      "Running/GameRunning",         "Ready"};
  EXPECT_EQ(status_names(first.statuses), expected) << first.log;
  expect_download_fractions_rise_to_one(first.statuses);
  // The world's installer has two client processors (and one for the server, never run).
  EXPECT_EQ(log_lines_with(first.log, "running NeoForge processor"), 2u) << first.log;
  EXPECT_EQ(log_lines_with(first.log, "NeoForge runtime cache hit"), 0u);
  auto report = test_support::read_fake_game_report(game() / "fake-game-report.jsonl");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->main_class, server_->world().loader_main_class);
  EXPECT_EQ(fs::path(report->working_directory), fs::canonical(game()));
  EXPECT_TRUE(fs::is_directory(game() / "mods"));

  // The old report is removed so that finding one after the second run proves the game was started
  // again.
  fs::remove(game() / "fake-game-report.jsonl");
  server_->clear_requests();
  const Outcome second = run();
  ASSERT_EQ(second.exit_code, 0u) << second.log;
  EXPECT_EQ(status_names(second.statuses), expected);
  EXPECT_EQ(log_lines_with(second.log, "running NeoForge processor"), 0u) << second.log;
  EXPECT_EQ(log_lines_with(second.log, "NeoForge runtime cache hit"), 1u) << second.log;
  EXPECT_TRUE(fs::exists(game() / "fake-game-report.jsonl"));
  // The installer is checked against the repository (its checksum, and its size by HEAD) on
  // every Play; nothing is downloaded again.
  for (const auto& request : server_->requests()) {
    // These two kinds of request are the checks a cached installer still needs, so they are let
    // through before the prefixes are tested.
    if (request.method == "HEAD" || request.path.ends_with(".jar.sha1")) continue;
    for (const std::string_view prefix :
         {"/launcher/mods/", "/assets/", "/mc/libraries/", "/mc/v1/", "/maven/"}) {
      EXPECT_FALSE(request.path.starts_with(prefix)) << request.method << " " << request.path;
    }
  }
}

// Runs one Play per kind of failure and compares the last status, the exit code and the texts. A
// first server is started only to learn the path of a real library and of a real asset for the
// faults to aim at.
TEST_F(E2eTest, FailuresEndWithTheirTextsAndKinds) {
  const auto info = devserver::load_world(world_);
  ASSERT_TRUE(info) << info.error();
  // One library and one asset object of the world.
  serve(world_);
  std::string library_path;
  // Takes the first library that has a download address and no rules, since a library with rules
  // might not apply to this system and the fault would then not be hit.
  for (const auto& library : version().libraries) {
    if (library.downloads && library.downloads->artifact && library.downloads->artifact->url &&
        library.rules.empty()) {
      // Cuts the server's address off the front and keeps the path, which is what the fault switch
      // takes and which stays valid for the servers the cases start later.
      library_path = library.downloads->artifact->url->substr(server_->base_url().size());
      break;
    }
  }
  ASSERT_FALSE(library_path.empty());
  // Kept as a named object because asset below is a reference into it and is still used while the
  // cases are built.
  const launcher_core::AssetIndexFile objects = asset_index();
  server_.reset();
  const launcher_core::AssetObject& asset = objects.objects.begin()->second;
  // Asset objects lie in a folder named by the first two characters of their hash: ab12 would be
  // found under /assets/ab/ab12.
  const std::string asset_path = "/assets/" + asset.hash.substr(0, 2) + "/" + asset.hash;
  devserver::WorldInfo fabric = *info;
  // Only the served configuration names this loader; the world itself stays vanilla.
  fabric.loader = "fabric";

  // An empty kind or message means that the last status must carry none. The corrupted asset keeps
  // its length, so both sizes in its text are the same number and only the content differs.
  const struct Case {
    const char* name;
    Faults faults;
    std::vector<std::string> extra;
    std::string state;
    std::optional<std::string> kind;
    std::optional<std::string> message;  // "@BASE@" stands for the server's address
  } cases[] = {
      {"a library is missing",
       Faults{0,
              devserver::AuthMode::Ok,
              {*devserver::parse_fault_switch("not_found:" + library_path)},
              std::nullopt,
              {}},
       {},
       "Failed",
       "Launch",
       "vanilla runtime acquisition failed: runtime file download failed: download @BASE@" +
           library_path + " returned 404 Not Found"},
      {"an asset has wrong bytes",
       Faults{0,
              devserver::AuthMode::Ok,
              {*devserver::parse_fault_switch("corrupt:" + asset_path)},
              std::nullopt,
              {}},
       {},
       "Failed",
       "Launch",
       "vanilla runtime acquisition failed: runtime file download failed: downloaded content "
       "mismatch: expected " +
           std::to_string(asset.size) + " bytes, got " + std::to_string(asset.size) + " bytes"},
      {"no Java",
       Faults{},
       {"--java-folders", "/nonexistent-java-folder"},
       "Failed",
       "JavaNotFound",
       "Java discovery failed: Java 17 was not found"},
      {"an unsupported loader",
       Faults{0, devserver::AuthMode::Ok, {}, devserver::client_config_json(fabric, "@BASE@"), {}},
       {},
       "Failed",
       "UnsupportedLoader",
       std::nullopt},
      {"the session is refused",
       Faults{0, devserver::AuthMode::Unauthorized, {}, std::nullopt, {}},
       {},
       "AuthRequired",
       std::nullopt,
       std::nullopt},
      {"the bot is not connected",
       Faults{0, devserver::AuthMode::Unavailable, {}, std::nullopt, {}},
       {},
       "Failed",
       "Authentication",
       "Telegram-бот ещё не подключён к серверу."},
      {"the user has another nickname",
       Faults{0, devserver::AuthMode::OtherNickname, {}, std::nullopt, {}},
       {},
       "AuthRequired",
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case: files from an earlier one would be taken as present, and the
    // faulty download would not be asked for.
    ScratchDir data;
    serve(world_, c.faults);
    auto headless = HeadlessRun::start(arguments_for(data.path(), c.extra));
    const std::uint32_t code = headless->wait();
    const auto statuses = headless->statuses();
    ASSERT_FALSE(statuses.empty()) << headless->log();
    const StatusLine& last = statuses.back();
    EXPECT_EQ(last.state, c.state) << last.text;
    // The exit code follows the final state: 1 for Failed, 4 for AuthRequired, 0 for the rest.
    EXPECT_EQ(code, c.state == "Failed" ? 1u : c.state == "AuthRequired" ? 4u : 0u);
    EXPECT_EQ(last.failure_kind, c.kind) << last.text;
    std::optional<std::string> message = c.message;
    // The address is known only once this case's server runs, so the placeholder is filled in here
    // and not in the table.
    if (message) message = replace_all(*message, "@BASE@", server_->base_url());
    EXPECT_EQ(last.message, message) << last.text;
    if (c.kind == "UnsupportedLoader") {
      EXPECT_EQ(last.loader, "fabric");
    }
    if (c.kind == "JavaNotFound") {
      EXPECT_EQ(last.required_major, 17u);
    }
    // A failed download must not leave partial files behind.
    EXPECT_TRUE(temporary_files(data.path()).empty());
    // The session token is passed on the command line, so neither the log nor a status line may
    // repeat it.
    EXPECT_EQ(headless->log().find("dev-token"), std::string::npos) << "the token was printed";
    for (const auto& status : statuses) {
      EXPECT_EQ(status.text.find("dev-token"), std::string::npos);
    }
    server_.reset();
  }
}

// The game prints 2048 lines of 512 bytes, 1048576 bytes in all, which is 16 times the tail's
// limit of 65536. It then ends with code 3, which the status must carry while the program itself
// ends with 1.
TEST_F(E2eTest, AGameThatPrintsAMegabyteAndFailsLeavesItsTailAndItsLines) {
  serve(world_);
  FakeGameControl control;
  control.exit_code = 3;
  control.output_lines = 2048;  // alternately on stdout and stderr
  control.output_line_bytes = 512;
  // Puts invalid bytes into the output, to show that the tail is still valid UTF-8.
  control.invalid_utf8 = true;
  control_game(control);
  const Outcome outcome = run();
  EXPECT_EQ(outcome.exit_code, 1u);
  const StatusLine last = outcome.last();
  EXPECT_EQ(last.state, "Failed") << last.text;
  EXPECT_EQ(last.step, "GameRunning");
  EXPECT_EQ(last.failure_kind, "GameExited");
  EXPECT_EQ(last.exit_code, 3);
  EXPECT_EQ(last.message, "Minecraft завершился с ошибкой: exit code: 3");
  ASSERT_TRUE(last.output_tail);
  const std::string& tail = *last.output_tail;
  EXPECT_LE(tail.size(), 65536u);
  // A lower bound near the limit shows that the tail was filled and not merely kept short.
  EXPECT_GT(tail.size(), 60000u);
  // The tail is cut by size, so this also covers a cut that falls inside a character.
  EXPECT_TRUE(launcher_core::is_valid_utf8(tail));
  EXPECT_NE(tail.find("[stdout] "), std::string::npos);
  EXPECT_NE(tail.find("[stderr] "), std::string::npos);
  // These three bytes are U+FFFD, the replacement character, in UTF-8.
  EXPECT_NE(tail.find("\xEF\xBF\xBD"), std::string::npos) << "invalid bytes are replaced";
  // Every line reached the log, each stream under its own target.
  std::size_t stdout_lines = 0;
  std::size_t stderr_lines = 0;
  std::istringstream log(outcome.log);
  for (std::string line; std::getline(log, line);) {
    if (line.starts_with("INFO minecraft_stdout: ")) ++stdout_lines;
    if (line.starts_with("WARN minecraft_stderr: ")) ++stderr_lines;
  }
  // Half of the 2048 lines go to each stream. The bound is a minimum, since further lines on a
  // stream do no harm.
  EXPECT_GE(stdout_lines, 1024u);
  EXPECT_GE(stderr_lines, 1024u);
}

// The stalled answer keeps the download open, so the Cancel surely meets it halfway. No game
// control is written because the Play does not get as far as the game.
TEST_F(E2eTest, CancelWhileTheModsArchiveDownloadsRestoresTheStateAndLeavesNothing) {
  serve(world_, Faults{0,
                       devserver::AuthMode::Ok,
                       {*devserver::parse_fault_switch("stall:/launcher/mods/*")},
                       std::nullopt,
                       {}});
  const Outcome outcome = run({"--cancel-at", "UpdateMods:Downloading"});
  EXPECT_EQ(outcome.exit_code, 0u);
  // A Cancel is not a failure: the state goes back to Idle, no failure kind is set and the exit
  // code is 0.
  EXPECT_EQ(outcome.last().state, "Idle") << outcome.last().text;
  EXPECT_FALSE(outcome.last().failure_kind);
  EXPECT_TRUE(temporary_files(data_.path()).empty());
  // The mods folder must not appear when its archive did not arrive in full.
  EXPECT_FALSE(fs::exists(game() / "mods"));
  EXPECT_TRUE(processes_in(game()).empty());
}

TEST_F(E2eTest, CancelWhileTheGameRunsStopsItAndEndsReady) {
  serve(world_);
  FakeGameControl control;
  control.wait = true;  // runs until it is killed
  control_game(control);
  // The Cancel comes once the game has been seen running (SIGTERM makes the program send it;
  // a Cancel at the Running status would race with looking for the game).
  auto headless = HeadlessRun::start(arguments());
  ASSERT_TRUE(headless->wait_for([](const StatusLine& s) { return s.state == "Running"; }));
  // The pids are noted while the game runs; afterwards they are the only way to ask whether those
  // very processes are gone.
  const std::vector<pid_t> games = processes_in(game());
  ASSERT_FALSE(games.empty()) << "no game process found while the game ran";
  ::kill(static_cast<pid_t>(headless->pid()), SIGTERM);
  // The exit code for a run ended by the signal is 130, although the last status is Ready.
  EXPECT_EQ(headless->wait(), 130u) << headless->log();
  const auto statuses = headless->statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().state, "Ready") << statuses.back().text;
  EXPECT_EQ(statuses.back().progress, 1.0);
  // Checked by pid as well as by folder, as a process that survived but changed its working folder
  // would escape the search below.
  for (const pid_t pid : games) EXPECT_FALSE(process_exists(pid)) << "game " << pid << " lives on";
  EXPECT_TRUE(processes_in(game()).empty());
  EXPECT_TRUE(temporary_files(data_.path()).empty());
}

// The game runs in its own folder, so a relative path passed on to it would be read against the
// wrong place. The test therefore compares the folder the game reports and the one it was given
// with the full path.
TEST_F(E2eTest, ARelativeDataFolderIsReadAgainstTheFolderTheProgramStartedIn) {
  serve(world_);
  control_game({});
  // Started in the data folder's parent, with the data folder's bare name.
  auto headless =
      HeadlessRun::start(arguments_for(data_.path().filename(), {}), data_.path().parent_path());
  EXPECT_EQ(headless->wait(), 0u) << headless->log();
  const auto statuses = headless->statuses();
  ASSERT_FALSE(statuses.empty()) << headless->log();
  EXPECT_EQ(statuses.back().state, "Ready") << statuses.back().text;
  auto report = test_support::read_fake_game_report(game() / "fake-game-report.jsonl");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->main_class, test_support::kMinecraftMainClass);
  EXPECT_EQ(fs::path(report->working_directory), fs::canonical(game()));
  const auto game_dir = std::find(report->arguments.begin(), report->arguments.end(), "--gameDir");
  ASSERT_NE(game_dir, report->arguments.end());
  // Makes sure that a value follows the switch before it is read.
  ASSERT_NE(game_dir + 1, report->arguments.end());
  EXPECT_EQ(fs::path(*(game_dir + 1)), game());
}

// Kills the program without giving it a chance to clean up, then plays again in the same data
// folder. After the kill, files at their final places must be complete, and the second run must
// finish the rest.
TEST_F(E2eTest, KilledInTheMiddleOfDownloadsThenPlayedAgain) {
  // Every asset answer waits a little, so the downloads are under way when the kill comes.
  serve(world_, Faults{0,
                       devserver::AuthMode::Ok,
                       {*devserver::parse_fault_switch("delay:150:/assets/*")},
                       std::nullopt,
                       {}});
  control_game({});
  // The download bar gives the version's files their share by size; past it, the assets are
  // arriving and every version file is in place.
  const PlannedFiles planned = planned_files();
  double version_bytes = 0;
  for (const auto& item : planned.version) version_bytes += static_cast<double>(item.size);
  const auto index = version().asset_index;
  ASSERT_TRUE(index && index->total_size);
  // The share of the bar that belongs to the version's files. With 30 MB of them and 10 MB of
  // assets it is 30 / 40 = 0.75, so a progress above 0.7501 means that asset bytes have been
  // counted.
  const double version_share =
      version_bytes / (version_bytes + static_cast<double>(*index->total_size));
  auto headless = HeadlessRun::start(arguments());
  ASSERT_TRUE(headless->wait_for([version_share](const StatusLine& s) {
    // The small margin keeps a progress that merely equals the share, give or take rounding, from
    // ending the wait too early.
    return s.step == "DownloadMinecraft" && s.progress && *s.progress > version_share + 1e-4;
  })) << headless->log();
  headless->kill_hard();
  // Waits until the killed process is really gone, so no file changes while the digests are
  // computed.
  headless->wait();
  // What was in place when the kill came: at least the version's files, each of them right.
  ASSERT_FALSE(planned.version.empty());
  // At least, not exactly: some assets may already have arrived as well.
  EXPECT_GE(expect_only_verified_files(), planned.version.size());

  // Lifts the delay on the running server, which keeps the address that the planned files were
  // worked out with.
  server_->set_faults({});
  const Outcome again = run();
  EXPECT_EQ(again.exit_code, 0u) << again.log;
  EXPECT_EQ(again.last().state, "Ready") << again.last().text;
  // Now the full plan must be in place, with the files from before the kill and the newly fetched
  // ones all matching their digests.
  EXPECT_EQ(expect_only_verified_files(), planned.version.size() + planned.assets.size());
}

}  // namespace
}  // namespace e2e
