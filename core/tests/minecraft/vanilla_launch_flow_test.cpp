// The vanilla launch flow against a loopback server playing Minecraft's version catalog, version
// file, client jar (the fake game), asset index and objects: Java found on the machine (JDK 17)
// and the game started for real; and the flow's early failures and cancellations.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/auth/telegram.hpp"
#include "core/files/digest.hpp"
#include "core/minecraft/vanilla_launch.hpp"
#include "core/runtime/log.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tests/scratch_dir.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tests/support/process_watch.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using test_support::ScriptedResponse;
using test_support::TestHttpServer;
using testing::ScratchDir;

const LaunchAuth kPlayer{"Steve", "5627dd98-e6be-3c21-b8a8-e92344183641", "0", "legacy"};

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The client jar: the fake game under Minecraft's main class.
const std::string& client_jar() {
  static const std::string bytes = [] {
    ScratchDir dir;
    const auto written = test_support::shared_java_fixtures().write_game_jar(
        dir / "client.jar", test_support::kMinecraftMainClass);
    if (!written) throw std::runtime_error(written.error());
    return file_bytes(dir / "client.jar");
  }();
  return bytes;
}

struct MinecraftOptions {
  std::string catalog_id = "1.21.1";
  std::optional<std::string> metadata_url = std::nullopt;  // default: the server's
  bool java_version = true;
  bool asset_index = true;
};

// The version documents a server was given.
struct ServedDocuments {
  std::string catalog;
  std::string metadata;
};

// Serves a small Minecraft 1.21.1: no libraries, the fake game as client jar, two assets.
ServedDocuments serve_minecraft(TestHttpServer& server, const MinecraftOptions& options = {}) {
  const std::string icon = "icon bytes";
  const std::string lang = R"({"menu.play": "Play"})";
  const std::string index =
      fmt::format(R"({{"objects": {{"icons/icon.png": {{"hash": "{}", "size": {}}},)"
                  R"( "lang/en_us.json": {{"hash": "{}", "size": {}}}}}}})",
                  sha1_hex(icon), icon.size(), sha1_hex(lang), lang.size());
  const std::string asset_index =
      options.asset_index
          ? fmt::format(R"("assetIndex": {{"id": "17", "sha1": "{}", "size": {}, "totalSize": {},)"
                        R"( "url": "{}"}},)",
                        sha1_hex(index), index.size(), icon.size() + lang.size(),
                        server.url("/mc/indexes/17.json"))
          : std::string();
  const std::string java =
      options.java_version ? R"("javaVersion": {"component": "x", "majorVersion": 17},)" : "";
  const std::string metadata = fmt::format(
      R"({{"id": "1.21.1", "type": "release", "mainClass": "net.minecraft.client.main.Main",
  "assets": "17", {} {}
  "downloads": {{"client": {{"sha1": "{}", "size": {}, "url": "{}"}}}},
  "libraries": [],
  "arguments": {{
    "game": ["--username", "${{auth_player_name}}", "--version", "${{version_name}}",
             "--gameDir", "${{game_directory}}"],
    "jvm": ["-Djava.library.path=${{natives_directory}}", "-cp", "${{classpath}}"]}}}})",
      asset_index, java, sha1_hex(client_jar()), client_jar().size(), server.url("/mc/client.jar"));
  const std::string catalog = fmt::format(
      R"({{"latest": {{"release": "1.21.1", "snapshot": "1.21.1"}}, "versions": [
  {{"id": "{}", "type": "release", "url": "{}", "time": "2024-08-08T12:24:45+00:00",
    "releaseTime": "2024-08-08T12:24:45+00:00", "sha1": "{}", "complianceLevel": 1}}]}})",
      options.catalog_id, options.metadata_url.value_or(server.url("/mc/v1/1.21.1.json")),
      sha1_hex(metadata));
  server.on("/mc/game/version_manifest_v2.json", ScriptedResponse::ok(catalog));
  server.on("/mc/v1/1.21.1.json", ScriptedResponse::ok(metadata));
  server.on("/mc/client.jar", ScriptedResponse::ok(client_jar(), "application/java-archive"));
  server.on("/mc/indexes/17.json", ScriptedResponse::ok(index));
  for (const std::string& object : {icon, lang}) {
    const std::string hash = sha1_hex(object);
    server.on("/assets/" + hash.substr(0, 2) + "/" + hash,
              ScriptedResponse::ok(object, "application/octet-stream"));
  }
  return {catalog, metadata};
}

class VanillaLaunchFlowTest : public ::testing::Test {
 protected:
  VanillaLaunchFlowTest()
      : runtime_(2, 3),
        client_(build_http_client(runtime_.executor()).value()),
        services_{runtime_.executor(), runtime_.blocking_executor()} {
    settings_.minecraft_version = "1.21.1";
    settings_.version_catalog_url =
        Url::parse(server_.url("/mc/game/version_manifest_v2.json")).value();
    settings_.assets_base_url = Url::parse(server_.url("/assets/")).value();
    settings_.install_directory = game();
    settings_.game_directory = game();
    settings_.launcher_name = "QuorvaleLauncher";
    settings_.launcher_version = "0.1.2";
    settings_.required_java_major = 17;
    settings_.jvm_args = {"-Dquorvale.flow=1", "-Xmx64M"};
    settings_.heap_memory = HeapMemory{256, 512};
    services_.os = OperatingSystem::Linux;
    JavaSearch search;
    search.os = OperatingSystem::Linux;
    search.environment.java_home = LAUNCHER_TEST_JDK_HOME;
    search.environment.installation_folders = std::vector<fs::path>{};
    services_.java_search = search;
    sink_ = std::make_shared<CapturingLogSink>();
  }
  ~VanillaLaunchFlowTest() override {
    client_.reset();
    runtime_.shutdown();
  }

  fs::path game() const { return dir_ / "game"; }

  // Runs the flow; a started game is awaited until it exits. Gives the error text or "exit N".
  std::string launch(CancelToken cancel = {}) {
    ScopedLogSink scoped(sink_);
    auto backend = make_vanilla_launch_backend(services_);
    LaunchProgressCallback progress = [this](const LaunchProgress& report) {
      std::lock_guard lock(mutex_);
      progress_.push_back(report);
      progressed_.notify_all();
    };
    auto flow = [&]() -> asio::awaitable<std::string> {
      auto started = co_await backend->launch(*client_, kPlayer, settings_, cancel, progress);
      if (!started) co_return started.error().message();
      auto completion = co_await wait_process(std::move(*started));
      if (!completion) co_return completion.error().message();
      co_return "exit " + std::to_string(completion->exit_code);
    };
    return runtime_.block_on(flow());
  }

  std::vector<LaunchProgress> progress() {
    std::lock_guard lock(mutex_);
    return progress_;
  }

  // The phases reported so far, each once, in order.
  std::vector<LaunchPhase> phases() {
    std::vector<LaunchPhase> seen;
    for (const auto& report : progress()) {
      if (seen.empty() || seen.back() != report.phase) seen.push_back(report.phase);
    }
    return seen;
  }

  // Waits until the download bar was shown; false after a minute (a guard against hangs).
  bool wait_for_download_bar() {
    std::unique_lock lock(mutex_);
    return progressed_.wait_for(lock, std::chrono::minutes(1), [&] {
      return std::any_of(progress_.begin(), progress_.end(), [](const LaunchProgress& report) {
        return report.phase == LaunchPhase::DownloadMinecraft && report.fraction;
      });
    });
  }

  std::size_t requests_under(std::string_view prefix) const {
    return requests_under(server_, prefix);
  }
  static std::size_t requests_under(const TestHttpServer& server, std::string_view prefix) {
    std::size_t count = 0;
    for (const auto& request : server.requests()) count += request.path.starts_with(prefix);
    return count;
  }

  Runtime runtime_;
  TestHttpServer server_;
  std::optional<HttpClient> client_;
  VanillaLaunchServices services_;
  LaunchSettings settings_;
  ScratchDir dir_;
  std::shared_ptr<CapturingLogSink> sink_;
  std::mutex mutex_;
  std::condition_variable progressed_;
  std::vector<LaunchProgress> progress_;
};

// A Java candidate that answers only when the test lets it: it announces its process id, waits
// for the word to go on, then runs the test JDK. Two named pipes carry the hand-overs, so
// neither side polls.
class HeldJava {
 public:
  explicit HeldJava(const fs::path& folder)
      : home_(folder / "jdk"), started_(folder / "started"), go_(folder / "go") {
    fs::create_directories(home_ / "bin");
    if (::mkfifo(started_.c_str(), 0600) != 0 || ::mkfifo(go_.c_str(), 0600) != 0) {
      throw std::runtime_error("cannot make the probe's pipes");
    }
    const fs::path probe = home_ / "bin" / "java";
    std::ofstream(probe) << "#!/bin/sh\necho $$ > '" << started_.string() << "'\nread line < '"
                         << go_.string() << "'\nexec '" << LAUNCHER_TEST_JDK_HOME
                         << "/bin/java' \"$@\"\n";
    fs::permissions(probe, fs::perms::owner_all);
  }

  // The search that finds only this candidate.
  JavaSearch search() const {
    JavaSearch search;
    search.os = OperatingSystem::Linux;
    search.environment.java_home = home_.string();
    search.environment.installation_folders = std::vector<fs::path>{};
    return search;
  }

  // Waits until the probe runs; gives its process id, 0 when none ran within a minute.
  std::uint32_t wait_started() const {
    auto reading = std::async(std::launch::async, [path = started_] {
      std::uint32_t pid = 0;
      std::ifstream(path) >> pid;
      return pid;
    });
    if (reading.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
      // Unblock the reader: a writer that opens and closes at once.
      std::ofstream(started_).close();
      return 0;
    }
    return reading.get();
  }

  // Lets the probe go on, now or when it comes to wait. Never blocks: the word stays in the
  // pipe while this end is open (a probe killed meanwhile never reads it).
  void release() {
    if (go_end_ < 0) go_end_ = ::open(go_.c_str(), O_RDWR | O_CLOEXEC);
    if (go_end_ < 0 || ::write(go_end_, "go\n", 3) != 3) {
      throw std::runtime_error("cannot let the probe go on");
    }
  }

  ~HeldJava() {
    if (go_end_ >= 0) ::close(go_end_);
  }
  HeldJava(const HeldJava&) = delete;
  HeldJava& operator=(const HeldJava&) = delete;

 private:
  fs::path home_;
  fs::path started_;
  fs::path go_;
  int go_end_ = -1;
};

TEST(DownloadFraction, ReportsFromSeveralThreadsArriveInOrder) {
  // Download slots report their bytes from several threads at once; the bar must still only
  // move forward and end at exactly 1.0.
  constexpr std::uint64_t kTotal = 40000;
  DownloadFraction fraction(false, std::nullopt, 0.0001F);
  std::atomic<std::uint64_t> done{0};
  std::vector<float> shown;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        const std::uint64_t now = done.fetch_add(1) + 1;
        fraction.report(now, kTotal, [&](float value) { shown.push_back(value); });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  EXPECT_EQ(shown.back(), 1.0F);
}

TEST_F(VanillaLaunchFlowTest, InstallsAndStartsTheGame) {
  serve_minecraft(server_);
  fs::create_directories(game());
  EXPECT_EQ(launch(), "exit 0");

  std::vector<LaunchPhase> phases;
  std::vector<float> fractions;
  for (const auto& report : progress()) {
    if (phases.empty() || phases.back() != report.phase) phases.push_back(report.phase);
    if (report.fraction) fractions.push_back(*report.fraction);
    if (report.phase != LaunchPhase::DownloadMinecraft) {
      EXPECT_FALSE(report.fraction);
    }
  }
  EXPECT_EQ(phases, (std::vector<LaunchPhase>{LaunchPhase::ResolveVersion, LaunchPhase::CheckJava,
                                              LaunchPhase::DownloadMinecraft,
                                              LaunchPhase::PrepareLaunch, LaunchPhase::StartGame}));
  ASSERT_FALSE(fractions.empty());
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(fractions.back(), 1.0F);

  auto report = test_support::read_fake_game_report(game() / "fake-game-report.jsonl");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->arguments, (std::vector<std::string>{"--username", "Steve", "--version",
                                                         "1.21.1", "--gameDir", game().string()}));
  // The heap first; the settings' own heap argument gone; their other arguments after the
  // version's.
  ASSERT_GE(report->jvm_arguments.size(), 3u);
  EXPECT_EQ(report->jvm_arguments[0], "-Xms256M");
  EXPECT_EQ(report->jvm_arguments[1], "-Xmx512M");
  EXPECT_EQ(std::count(report->jvm_arguments.begin(), report->jvm_arguments.end(), "-Xmx64M"), 0);
  EXPECT_EQ(report->jvm_arguments.back(), "-Dquorvale.flow=1");
  for (const char* message :
       {"resolving Minecraft", "acquiring runtime", "preparing runtime", "launching"}) {
    const auto events = sink_->events_with_message(message);
    ASSERT_EQ(events.size(), 1u) << message;
    EXPECT_EQ(events[0].target, "launcher_core::minecraft::launcher");
  }

  // Everything is in place: the second launch reports 1.0 as soon as the files are checked.
  progress_.clear();
  EXPECT_EQ(launch(), "exit 0");
  EXPECT_EQ(requests_under("/assets/"), 2u);
  EXPECT_EQ(requests_under("/mc/client.jar"), 1u);
}

TEST_F(VanillaLaunchFlowTest, FailuresBeforeTheDownloads) {
  const struct {
    const char* name;
    MinecraftOptions minecraft;
    std::function<void(LaunchSettings&)> arrange;
    std::string error;
  } cases[] = {
      {"a heap of 0..0",
       {},
       [](LaunchSettings& s) {
         s.heap_memory = HeapMemory{0, 0};
       },
       "invalid heap settings: invalid heap range: min=0, max=0 MiB"},
      {"a version known only in other letters",
       {.catalog_id = "1.21.1-Pre"},
       [](LaunchSettings& s) { s.minecraft_version = "1.21.1-pre"; },
       "failed to resolve Minecraft version: Minecraft version 1.21.1-pre is not in the catalog"},
      {"a metadata URL that is none",
       {.metadata_url = "not a url"},
       [](LaunchSettings&) {},
       "version 1.21.1 has an invalid metadata URL"},
      {"no Java major anywhere",
       {.java_version = false},
       [](LaunchSettings& s) { s.required_java_major.reset(); },
       "version 1.21.1 does not declare a required Java major version"},
  };
  for (const auto& c : cases) {
    TestHttpServer server;
    serve_minecraft(server, c.minecraft);
    settings_.version_catalog_url =
        Url::parse(server.url("/mc/game/version_manifest_v2.json")).value();
    LaunchSettings saved = settings_;
    c.arrange(settings_);
    progress_.clear();
    EXPECT_EQ(launch(), c.error) << c.name;
    settings_ = saved;
    for (const auto& request : server.requests()) {
      EXPECT_FALSE(request.path.starts_with("/mc/client.jar")) << c.name;
    }
  }
  // The heap is checked before anything is reported or logged.
  TestHttpServer server;
  settings_.heap_memory = HeapMemory{0, 0};
  progress_.clear();
  sink_ = std::make_shared<CapturingLogSink>();
  EXPECT_EQ(launch(), "invalid heap settings: invalid heap range: min=0, max=0 MiB");
  EXPECT_TRUE(progress().empty());
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(VanillaLaunchFlowTest, VersionDocumentsFetchedAheadAreTakenAndFailedOnesFetchedAgain) {
  // The documents are fetched ahead, then the flow runs: it takes what was fetched and fetches
  // again only what failed, so a failure ends the launch with the flow's own error at its step.
  const std::string catalog_path = "/mc/game/version_manifest_v2.json";
  const std::string metadata_path = "/mc/v1/1.21.1.json";
  // Refuses the first request only.
  const auto refused_once = [](std::string body) {
    return [body, answered =
                      std::make_shared<std::atomic<int>>(0)](const test_support::RecordedRequest&) {
      if (answered->fetch_add(1) == 0) return ScriptedResponse::with_status(500);
      return ScriptedResponse::ok(body);
    };
  };
  const struct {
    const char* name;
    std::function<void(TestHttpServer&, const ServedDocuments&)> arrange;
    // The server answers every request alike: the flow without documents fetched ahead (the
    // steps in their order alone) must end the same way.
    bool steady;
    std::string outcome;  // its start; "{base}" stands for the server's address
    std::size_t catalogs;
    std::size_t metadata;
  } cases[] = {
      {"both taken", [](TestHttpServer&, const ServedDocuments&) {}, true, "exit 0", 1, 1},
      {"the catalog failed ahead",
       [&](TestHttpServer& server, const ServedDocuments& served) {
         server.on(catalog_path, refused_once(served.catalog));
       },
       false, "exit 0", 2, 1},
      {"the metadata failed ahead",
       [&](TestHttpServer& server, const ServedDocuments& served) {
         server.on(metadata_path, refused_once(served.metadata));
       },
       false, "exit 0", 1, 2},
      {"the catalog fails",
       [&](TestHttpServer& server, const ServedDocuments&) {
         server.on(catalog_path, ScriptedResponse::with_status(500));
       },
       true,
       "failed to fetch Minecraft version catalog: version catalog request for {base}" +
           catalog_path + " returned 500 Internal Server Error",
       2, 0},
      {"the metadata does not match its SHA-1",
       [&](TestHttpServer& server, const ServedDocuments& served) {
         server.on(metadata_path, ScriptedResponse::ok(served.metadata + " "));
       },
       true, "failed to fetch Minecraft version metadata: version metadata SHA-1 mismatch: ", 1, 2},
  };
  fs::create_directories(game());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    c.arrange(server, serve_minecraft(server));
    settings_.version_catalog_url = Url::parse(server.url(catalog_path)).value();
    settings_.assets_base_url = Url::parse(server.url("/assets/")).value();
    std::vector<std::string> outcomes;
    std::vector<std::vector<LaunchPhase>> seen_phases;
    for (const bool ahead : {false, true}) {
      if (!ahead && !c.steady) continue;
      const std::size_t catalogs = requests_under(server, catalog_path);
      const std::size_t metadata = requests_under(server, metadata_path);
      settings_.install_directory = dir_ / (std::string(c.name) + (ahead ? " ahead" : ""));
      settings_.version_documents.reset();
      if (ahead) {
        settings_.version_documents =
            make_vanilla_launch_backend(services_)->start_version_documents(
                *client_, settings_.version_catalog_url, "1.21.1");
        ASSERT_TRUE(settings_.version_documents);
      }
      progress_.clear();
      std::string outcome = launch();
      const std::string base = server.base_url();
      if (const auto at = outcome.find(base); at != std::string::npos) {
        outcome.replace(at, base.size(), "{base}");
      }
      EXPECT_TRUE(outcome.starts_with(c.outcome)) << outcome;
      outcomes.push_back(outcome);
      seen_phases.push_back(phases());
      if (ahead) {
        EXPECT_EQ(requests_under(server, catalog_path) - catalogs, c.catalogs);
        EXPECT_EQ(requests_under(server, metadata_path) - metadata, c.metadata);
      }
    }
    if (c.steady) {
      ASSERT_EQ(outcomes.size(), 2u);
      EXPECT_EQ(outcomes[0], outcomes[1]);
      EXPECT_EQ(seen_phases[0], seen_phases[1]);
    }
  }
  settings_.version_documents.reset();
}

TEST_F(VanillaLaunchFlowTest, WithoutAnAssetIndexNoAssetIsFetched) {
  serve_minecraft(server_, {.asset_index = false});
  fs::create_directories(game());
  EXPECT_EQ(launch(), "exit 0");
  EXPECT_EQ(requests_under("/assets/"), 0u);
  EXPECT_EQ(requests_under("/mc/indexes/"), 0u);
}

TEST_F(VanillaLaunchFlowTest, CancellationDuringARequestAndDuringTheDownloads) {
  const struct {
    const char* path;
    std::string error;
  } cases[] = {
      {"/mc/game/version_manifest_v2.json", "vanilla launch was cancelled"},
      {"/mc/client.jar",
       "vanilla runtime acquisition failed: vanilla runtime acquisition was cancelled"},
  };
  for (const auto& c : cases) {
    TestHttpServer server;
    serve_minecraft(server);
    CancelToken cancel;
    // The token is set when the request arrives (the client jar's once the download bar is
    // shown: Java is looked for while it downloads); its answer never ends.
    const bool downloads = std::string_view(c.path) == "/mc/client.jar";
    server.on(c.path, [this, cancel, downloads](const test_support::RecordedRequest&) {
      if (downloads) wait_for_download_bar();
      cancel_token_cancel(cancel);
      return ScriptedResponse::ok(client_jar()).stalled_after(10);
    });
    settings_.version_catalog_url =
        Url::parse(server.url("/mc/game/version_manifest_v2.json")).value();
    settings_.install_directory = dir_ / c.path;
    EXPECT_EQ(launch(cancel), c.error) << c.path;
  }
}

TEST_F(VanillaLaunchFlowTest, ASignedInPlayerWithAnotherNicknameStartsNothing) {
  serve_minecraft(server_);
  server_.on("/api/auth/me", ScriptedResponse::ok(
                                 R"({"login":"dev","nickname":"Alex","registrationStatus":"ok"})"));
  auto auth_client = std::make_shared<TelegramAuthClient>(
      ApiClient{Url::parse(server_.base_url()).value(), *client_});
  set_telegram_session(*auth_client, auth::TelegramSession{"t", 0, {"dev", "Alex", "ok"}});
  settings_.telegram_auth = auth_client;
  fs::create_directories(game());
  EXPECT_EQ(launch(), "Сессия истекла или доступ заблокирован. Войдите снова через Telegram.");
  EXPECT_FALSE(fs::exists(game() / "fake-game-report.jsonl"));
  auth_client.reset();
  settings_.telegram_auth.reset();
}

TEST_F(VanillaLaunchFlowTest, JavaIsLookedForWhileTheDownloadsRunAndCountsFirst) {
  // The client jar is refused while the Java search still runs; the search ends after that.
  // The outcome is the one of Java first, then the downloads: no Java wins over the failed
  // download, and the download step is shown only once Java was found.
  const struct {
    const char* name;
    std::uint32_t major;  // the test JDK is 17
    std::string error;
    std::vector<LaunchPhase> phases;
  } cases[] = {
      {"no Java of that major",
       21,
       "Java discovery failed: Java 21 was not found",
       {LaunchPhase::ResolveVersion, LaunchPhase::CheckJava}},
      {"Java found",
       17,
       "vanilla runtime acquisition failed: ",
       {LaunchPhase::ResolveVersion, LaunchPhase::CheckJava, LaunchPhase::DownloadMinecraft}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir java;
    HeldJava held(java.path());
    services_.java_search = held.search();
    settings_.required_java_major = c.major;
    TestHttpServer server;
    serve_minecraft(server);
    std::promise<void> refused;
    server.on("/mc/client.jar", [&refused](const test_support::RecordedRequest&) {
      refused.set_value();
      return ScriptedResponse::with_status(404, "gone");
    });
    settings_.version_catalog_url =
        Url::parse(server.url("/mc/game/version_manifest_v2.json")).value();
    settings_.install_directory = dir_ / c.name;
    progress_.clear();

    auto launched = std::async(std::launch::async, [&] { return launch(); });
    const std::uint32_t probe = held.wait_started();
    ASSERT_NE(probe, 0u) << "the search did not start";
    const bool downloaded =
        refused.get_future().wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    held.release();
    const std::string error = launched.get();
    EXPECT_TRUE(downloaded) << "the client jar was not requested while Java was looked for";
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ(phases(), c.phases);
  }
}

TEST_F(VanillaLaunchFlowTest, ACancelWhileJavaIsLookedForStopsTheSearchAndTheDownloads) {
  ScratchDir java;
  HeldJava held(java.path());
  services_.java_search = held.search();
  serve_minecraft(server_);
  std::promise<void> requested;
  server_.on("/mc/client.jar", [&requested](const test_support::RecordedRequest&) {
    requested.set_value();
    return ScriptedResponse::ok(client_jar()).stalled_after(10);
  });
  CancelToken cancel;
  auto launched = std::async(std::launch::async, [&] { return launch(cancel); });
  const std::uint32_t pid = held.wait_started();
  ASSERT_NE(pid, 0u) << "the search did not start";
  test_support::ProcessWatch probe(pid);
  ASSERT_TRUE(probe.running());
  const bool downloading =
      requested.get_future().wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  ASSERT_TRUE(server_.wait_for_in_flight(1, std::chrono::minutes(1)));
  cancel_token_cancel(cancel);
  EXPECT_EQ(launched.get(), "vanilla launch was cancelled");
  EXPECT_TRUE(downloading);

  // The flow ended only after both had: the download's temporary file is gone, its answer was
  // dropped (the server sees the connection close a moment later), and the probe was killed.
  EXPECT_TRUE(server_.wait_for_in_flight(0, std::chrono::minutes(1)));
  std::vector<fs::path> temporary;
  for (const auto& entry : fs::recursive_directory_iterator(game())) {
    if (entry.path().filename().string().starts_with(".tmp")) temporary.push_back(entry.path());
  }
  EXPECT_TRUE(temporary.empty()) << temporary.front();
  EXPECT_TRUE(probe.wait_ended()) << "probe " << pid << " runs on";
  EXPECT_EQ(phases(),
            (std::vector<LaunchPhase>{LaunchPhase::ResolveVersion, LaunchPhase::CheckJava}));
}

}  // namespace
}  // namespace launcher_core
