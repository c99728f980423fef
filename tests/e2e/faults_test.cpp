// The whole system under faults: quorvale-headless against quorvale-devserver (in this process)
// with two things wrong at once, what a killed run leaves behind, two runs on one data folder,
// plain http to another host, and the reasons a person reads when a run does not go through.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors/text.hpp"
#include "core/tests/scratch_dir.hpp"
#include "tests/e2e/headless_run.hpp"
#include "tools/devserver/server.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using devserver::DevServer;
using devserver::Faults;
using launcher_core::testing::ScratchDir;

const fs::path& faults_world() {
  static const fs::path folder = [] {
    auto world = devserver::small_test_world();
    if (!world) throw std::runtime_error(world.error());
    return *world;
  }();
  return folder;
}

std::string replace_every(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

Faults rules(std::vector<std::string> switches) {
  Faults faults;
  for (const auto& text : switches) {
    auto rule = devserver::parse_fault_switch(text);
    if (!rule) throw std::runtime_error(rule.error());
    faults.rules.push_back(*rule);
  }
  return faults;
}

class FaultsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto info = devserver::load_world(faults_world());
    ASSERT_TRUE(info) << info.error();
    info_ = *info;
  }

  void serve(Faults faults = {}) {
    devserver::ServerOptions options;
    options.faults = std::move(faults);
    auto started = DevServer::start(faults_world(), std::move(options));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  std::vector<std::string> arguments(const fs::path& data, std::vector<std::string> extra = {},
                                     bool with_player = true) const {
    const std::string base = server_->base_url();
    std::vector<std::string> args = {"--server-url",
                                     base,
                                     "--data-dir",
                                     data.string(),
                                     "--version-manifest-url",
                                     base + info_.manifest_path,
                                     "--assets-url",
                                     base + "/assets/",
                                     "--maven-url",
                                     base + "/maven/releases/",
                                     "--session-token",
                                     "dev-token",
                                     "--session-login",
                                     "dev"};
    if (with_player) args.insert(args.end(), {"--player", "DevPlayer"});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  struct Outcome {
    std::uint32_t exit_code = 0;
    std::vector<StatusLine> statuses;
    std::string log;
    StatusLine last() const { return statuses.empty() ? StatusLine{} : statuses.back(); }
  };

  Outcome run(std::vector<std::string> arguments) {
    auto headless = HeadlessRun::start(std::move(arguments));
    Outcome outcome;
    outcome.exit_code = headless->wait();
    outcome.statuses = headless->statuses();
    outcome.log = headless->log();
    return outcome;
  }

  // A file the world serves below `prefix` whose path holds `part`, as a URL path.
  std::string served_file(std::string_view prefix, std::string_view part) const {
    const fs::path root = faults_world() / "files";
    for (const auto& entry : fs::recursive_directory_iterator(root / prefix.substr(1))) {
      const std::string path = "/" + fs::relative(entry.path(), root).generic_string();
      if (entry.is_regular_file() && path.find(part) != std::string::npos) return path;
    }
    throw std::runtime_error("no file with " + std::string(part));
  }

  devserver::WorldInfo info_;
  std::unique_ptr<DevServer> server_;
};

// The steps of a NeoForge Play up to the one that fails, then Failed at that step.
std::vector<std::string> failing_at(std::string_view step) {
  const std::vector<std::string> road = {"Checking/FetchConfig",        "Downloading/UpdateMods",
                                         "Launching/ResolveVersion",    "Launching/CheckJava",
                                         "Launching/DownloadMinecraft", "Launching/PrepareNeoForge",
                                         "Launching/PrepareLaunch",     "Launching/StartGame"};
  std::vector<std::string> names;
  for (const auto& name : road) {
    names.push_back(name);
    if (name.ends_with("/" + std::string(step))) break;
  }
  names.push_back("Failed/" + std::string(step));
  return names;
}

TEST_F(FaultsE2eTest, TwoFailuresAtOnceReportTheOneThatComesFirstInTheSteps) {
  // Each row makes two things fail (one row only one, as the reference); the Play must end as
  // if the steps had run one after the other: the same statuses, and the failure of the earlier
  // step with its kind and text. The NeoForge runtime is prepared while the assets download and
  // Java is looked for during the mods, so these are the pairs where that could show.
  const std::string asset = "/assets/" + [&] {
    const fs::path objects = faults_world() / "files" / "assets";
    for (const auto& entry : fs::recursive_directory_iterator(objects)) {
      if (entry.is_regular_file()) {
        return fs::relative(entry.path(), objects).generic_string();
      }
    }
    throw std::runtime_error("the world has no asset object");
  }();
  const std::string processor_library = served_file("/maven/releases", "installertools");
  const std::string client_jar = info_.client_jar_path;
  const std::string asset_failure =
      "vanilla runtime acquisition failed: runtime file download failed: download @BASE@" + asset +
      " returned 404 Not Found";
  const std::string processor_failure =
      "NeoForge runtime preparation failed: NeoForge processor "
      "net.neoforged.installertools:installertools:2.1.2 exited with exit code: 1";
  const std::string no_java = "Java discovery failed: Java 17 was not found";
  const std::vector<std::string> without_java = {"--java-folders", "/nonexistent-java-folder"};

  struct Case {
    const char* name;
    std::vector<std::string> faults;
    bool failing_processor = false;
    std::vector<std::string> extra;
    std::string step;
    std::string kind;
    std::string message;  // "@BASE@" stands for the server's address
  };
  const std::vector<Case> cases = {
      {"a processor fails (alone)", {}, true, {}, "PrepareNeoForge", "Launch", processor_failure},
      {"an asset is missing and a processor fails",
       {"not_found:" + asset},
       true,
       {},
       "DownloadMinecraft",
       "Launch",
       asset_failure},
      {"an asset and the NeoForge installer are missing",
       {"not_found:" + asset, "not_found:/maven/*"},
       false,
       {},
       "DownloadMinecraft",
       "Launch",
       asset_failure},
      {"an asset and a NeoForge library are missing",
       {"not_found:" + asset, "not_found:" + processor_library},
       false,
       {},
       "DownloadMinecraft",
       "Launch",
       asset_failure},
      {"a NeoForge library is missing and a processor fails",
       {"not_found:" + processor_library},
       true,
       {},
       "PrepareNeoForge",
       "Launch",
       "NeoForge runtime preparation failed: NeoForge artifact download failed: download @BASE@" +
           processor_library + " returned 404 Not Found"},
      {"the client jar and the NeoForge installer are missing",
       {"not_found:" + client_jar, "not_found:/maven/*"},
       false,
       {},
       "DownloadMinecraft",
       "Launch",
       "vanilla runtime acquisition failed: runtime file download failed: download @BASE@" +
           client_jar + " returned 404 Not Found"},
      {"no Java and an asset is missing",
       {"not_found:" + asset},
       false,
       without_java,
       "CheckJava",
       "JavaNotFound",
       no_java},
      {"no Java and the mods archive is missing",
       {"not_found:" + info_.mods_path},
       false,
       without_java,
       "UpdateMods",
       "Mods",
       "mods archive request for @BASE@" + info_.mods_path + " returned 404 Not Found"},
      {"no Java and the version manifest is missing",
       {"not_found:" + info_.manifest_path},
       false,
       without_java,
       "ResolveVersion",
       "Launch",
       "failed to fetch Minecraft version catalog: version catalog request for @BASE@" +
           info_.manifest_path + " returned 404 Not Found"},
      {"no Java and a processor fails",
       {},
       true,
       without_java,
       "CheckJava",
       "JavaNotFound",
       no_java},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir data;
    serve(rules(c.faults));
    if (c.failing_processor) {
      // The world's processors read this file in their working folder, the game folder.
      fs::create_directories(data.path() / "game");
      std::ofstream(data.path() / "game" / "fake-processor.properties")
          << "fail_task=PROCESS_MINECRAFT_JAR\n";
    }
    const Outcome outcome = run(arguments(data.path(), c.extra));
    EXPECT_EQ(outcome.exit_code, 1u) << outcome.log;
    EXPECT_EQ(status_names(outcome.statuses), failing_at(c.step)) << outcome.log;
    const StatusLine last = outcome.last();
    EXPECT_EQ(last.failure_kind, c.kind) << last.text;
    EXPECT_EQ(last.message, replace_every(c.message, "@BASE@", server_->base_url())) << last.text;
    server_.reset();
  }
}

// The lines the program wrote on stderr that start with its name.
std::vector<std::string> own_lines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("quorvale-headless: ")) lines.push_back(line);
  }
  return lines;
}

TEST_F(FaultsE2eTest, ARunThatNeedsSignInSaysWhy) {
  struct Case {
    const char* name;
    devserver::AuthMode auth;
    std::vector<std::string> extra;
    bool with_player;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"the session is refused",
       devserver::AuthMode::Unauthorized,
       {},
       true,
       "the launcher server refused the session token (HTTP 401 or 403)"},
      {"the user has another nickname",
       devserver::AuthMode::OtherNickname,
       {},
       true,
       "the launcher server knows dev as OtherDevPlayer, not as the session's nickname DevPlayer"},
      {"the account is banned",
       devserver::AuthMode::Banned,
       {},
       true,
       "the account dev is banned on the launcher server"},
      {"another player",
       devserver::AuthMode::Ok,
       {"--player", "Alex", "--session-nickname", "DevPlayer"},
       false,
       "the player Alex is not the signed-in nickname DevPlayer"},
      {"no player",
       devserver::AuthMode::Ok,
       {},
       false,
       "no player is set (--player or --session-nickname)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir data;
    Faults faults;
    faults.auth = c.auth;
    serve(faults);
    const Outcome outcome = run(arguments(data.path(), c.extra, c.with_player));
    EXPECT_EQ(outcome.exit_code, 4u);
    EXPECT_EQ(outcome.last().state, "AuthRequired") << outcome.last().text;
    const auto lines = own_lines(outcome.log);
    ASSERT_FALSE(lines.empty()) << outcome.log;
    EXPECT_EQ(lines.back(), "quorvale-headless: sign-in required: " + c.reason);
    EXPECT_EQ(outcome.log.find("dev-token"), std::string::npos) << "the token was printed";
    server_.reset();
  }
}

TEST_F(FaultsE2eTest, AFailedDownloadSaysWhyAndAnOptionErrorIsOneLine) {
  // A reset connection: the HTTP client's reason is the next line of the failure's text.
  serve(rules({"reset:/assets/*"}));
  ScratchDir data;
  const Outcome reset = run(arguments(data.path()));
  EXPECT_EQ(reset.exit_code, 1u);
  const StatusLine last = reset.last();
  ASSERT_TRUE(last.message) << last.text;
  EXPECT_TRUE(last.message->starts_with(
      "vanilla runtime acquisition failed: runtime file download failed: failed to download " +
      server_->base_url() + "/assets/"))
      << *last.message;
  EXPECT_NE(last.message->find("\nПричина: "), std::string::npos) << *last.message;

  // A mistake in the options: its one line first, then a pointer to the help, no usage text.
  const Outcome wrong = run({"--memory"});
  EXPECT_EQ(wrong.exit_code, 2u);
  EXPECT_TRUE(wrong.statuses.empty());
  EXPECT_TRUE(wrong.log.starts_with("quorvale-headless: --memory needs a value\n")) << wrong.log;
  EXPECT_EQ(wrong.log.find("usage:"), std::string::npos) << wrong.log;
}

TEST_F(FaultsE2eTest, PlainHttpToAnotherHostIsRefusedBeforeAnyConnection) {
  // 0.0.0.0 reaches the local server, but it does not name this machine: given as a host, it
  // stops the run before anything is asked of any server.
  serve();
  const std::string alias =
      "http://0.0.0.0:" + server_->base_url().substr(server_->base_url().rfind(':') + 1);
  struct Case {
    const char* flag;
    std::string url;
    std::string what;
  };
  const std::vector<Case> cases = {
      {"--maven-url", alias + "/maven/releases/", "Maven URL"},
      {"--version-manifest-url", alias + info_.manifest_path, "version manifest URL"},
      {"--assets-url", alias + "/assets/", "assets URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    ScratchDir data;
    const Outcome outcome = run(arguments(data.path(), {c.flag, c.url}));
    EXPECT_EQ(outcome.exit_code, 2u);
    EXPECT_TRUE(outcome.statuses.empty());
    const auto lines = own_lines(outcome.log);
    ASSERT_EQ(lines.size(), 1u) << outcome.log;
    EXPECT_EQ(lines[0], "quorvale-headless: invalid " + c.what + " " + c.url +
                            ": plain http is allowed only for loopback hosts");
    EXPECT_TRUE(server_->requests().empty()) << server_->requests().front().path;
  }
}

TEST_F(FaultsE2eTest, ASecondRunOnTheSameDataFolderStopsAtOnce) {
  // The first run waits for a client config that does not come; a second run on the same data
  // folder stops with a clear line before its core starts (no status at all), while a run on
  // another data folder goes on as usual.
  serve(rules({"stall:/api/client-config"}));
  ScratchDir data;
  auto first = HeadlessRun::start(arguments(data.path()));
  ASSERT_TRUE(first->wait_for([](const StatusLine& s) { return s.step == "FetchConfig"; }))
      << first->log();

  auto second = HeadlessRun::start(arguments(data.path()));
  // Returns at its first status (it started the work: the fault) or at its end.
  second->wait_for([](const StatusLine&) { return true; });
  if (!second->statuses().empty()) second->kill_hard();
  EXPECT_EQ(second->wait(), 3u) << second->log();
  EXPECT_TRUE(second->statuses().empty()) << second->statuses().front().text;
  const auto lines = own_lines(second->log());
  ASSERT_EQ(lines.size(), 1u) << second->log();
  EXPECT_EQ(lines[0],
            "quorvale-headless: another launcher is already running on the data folder " +
                launcher_core::path_display(fs::absolute(data.path()).lexically_normal()));

  // Another data folder is not held by the first run.
  ScratchDir other;
  auto third = HeadlessRun::start(arguments(other.path()));
  EXPECT_TRUE(third->wait_for([](const StatusLine& s) { return s.step == "FetchConfig"; }))
      << third->log();
  third->kill_hard();
  third->wait();
  first->kill_hard();
  first->wait();
}

TEST_F(FaultsE2eTest, APlayRemovesWhatAKilledRunLeftAndNothingElse) {
  // What a run killed at different moments leaves, planted in a data folder: the next Play
  // removes it (the mods backup comes back first, then the mods step installs the current
  // build), keeps the files that only look alike, and ends Ready.
  serve();
  ScratchDir data;
  const fs::path game = data.path() / "game";
  const std::vector<std::string> leftovers = {
      ".tmpA1b2C3",  // the downloaded mods archive
      ".tmpZZ99zz/embedded/x.jar",
      ".mods-staging-Q1w2E3/a.jar",
      ".mods-backup-4242-0/old.jar",
      "libraries/org/x/1.0/.tmp00aaBB",
      "assets/objects/ab/.tmpabCD12",
      "versions/" + info_.minecraft_version + "/.natives-staging-abc123/a.so",
      "versions/" + info_.minecraft_version + "/.natives-backup-4242-7/a.so",
  };
  const std::vector<std::string> kept = {".tmp12345", "saves/.tmpA1b2C3",
                                         "config/.mods-staging-abc123", "options.txt"};
  for (const auto& path : leftovers) {
    fs::create_directories((game / path).parent_path());
    std::ofstream(game / path) << "left";
  }
  for (const auto& path : kept) {
    fs::create_directories((game / path).parent_path());
    std::ofstream(game / path) << "kept";
  }

  const Outcome outcome = run(arguments(data.path()));
  EXPECT_EQ(outcome.exit_code, 0u) << outcome.log;
  EXPECT_EQ(outcome.last().state, "Ready") << outcome.last().text;
  for (const auto& path : leftovers) {
    EXPECT_FALSE(fs::exists(game / path)) << path;
  }
  for (const auto& path : kept) {
    EXPECT_TRUE(fs::exists(game / path)) << path;
  }
  // Nothing of the launcher's own transient names is left in the game folder itself.
  std::size_t mods_files = 0;
  for (const auto& entry : fs::directory_iterator(game)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with(".mods-") || name.starts_with(".state.json-")) << name;
    EXPECT_FALSE(name.starts_with(".tmp") && name.size() == 10) << name;
  }
  for (const auto& entry : fs::recursive_directory_iterator(game / "mods")) {
    if (entry.is_regular_file()) ++mods_files;
    EXPECT_NE(entry.path().filename(), "old.jar");
  }
  EXPECT_EQ(mods_files, info_.mods_files);
}

}  // namespace
}  // namespace e2e
