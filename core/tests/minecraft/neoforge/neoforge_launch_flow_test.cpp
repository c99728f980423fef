// The NeoForge launch flow end to end against a loopback server that plays Minecraft's version
// catalog, version file, client jar, asset index and objects, and a NeoForge Maven repository:
// Java found on the machine (JDK 17), the vanilla files and the NeoForge runtime prepared, and
// the game (the fake game under the loader's main class) started for real.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/files/digest.hpp"
#include "core/minecraft/game_layout.hpp"
#include "core/minecraft/neoforge/launch_flow.hpp"
#include "core/minecraft/neoforge/runtime_marker.hpp"
#include "core/runtime/log.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tests/neoforge_fixture.hpp"
#include "core/tests/scratch_dir.hpp"
#include "tests/support/http_server.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using test_support::ResponseGate;
using test_support::ScriptedResponse;
using test_support::TestHttpServer;
using testing::FakeNeoForge;
using testing::ScratchDir;

// The name is what "${auth_player_name}" expands to, and what the sign-in test compares with the
// signed-in user.
const LaunchAuth kPlayer{"Steve", "5627dd98-e6be-3c21-b8a8-e92344183641", "0", "legacy"};

// The index takes its hashes and sizes from these strings, and the routes and file checks take
// their paths from them, so the contents can change without touching anything else.
const std::string kIcon = "icon bytes";
const std::string kLang = R"({"menu.play": "Play"})";

// Where an asset object is served, below the assets base URL or the assets folder.
std::string object_path(const std::string& content) {
  // The folder is the first two hex digits of the content's SHA-1: a hash starting "3fa9" is
  // served at "3f/3fa9...".
  const std::string hash = sha1_hex(content);
  return hash.substr(0, 2) + "/" + hash;
}

// Serves a small Minecraft 1.21.1: no libraries, an empty client jar, two asset objects.
void serve_minecraft(TestHttpServer& server) {
  // The documents are built from the inside out, because each one holds the SHA-1 of what it
  // points to: client jar and asset index first, then the version metadata, then the catalog.
  // Changing one after its hash was taken would break the chain.
  const std::string client = testing::jar_bytes({}, std::nullopt);
  const std::string& icon = kIcon;
  const std::string& lang = kLang;
  // Doubled braces are fmt's escape for a literal brace; the single pairs take the hash and size
  // of each object.
  const std::string index =
      fmt::format(R"({{"objects": {{"icons/icon.png": {{"hash": "{}", "size": {}}},)"
                  R"( "lang/en_us.json": {{"hash": "{}", "size": {}}}}}}})",
                  sha1_hex(icon), icon.size(), sha1_hex(lang), lang.size());
  // After formatting, "${{classpath}}" reads "${classpath}", a placeholder for the launch to
  // expand, not for fmt. The total size is the sum of both objects, as the index lists exactly
  // these two.
  const std::string metadata = fmt::format(
      R"({{"id": "1.21.1", "type": "release", "mainClass": "net.minecraft.client.main.Main",
  "assets": "17",
  "assetIndex": {{"id": "17", "sha1": "{}", "size": {}, "totalSize": {}, "url": "{}"}},
  "downloads": {{"client": {{"sha1": "{}", "size": {}, "url": "{}"}}}},
  "libraries": [],
  "arguments": {{
    "game": ["--username", "${{auth_player_name}}", "--version", "${{version_name}}",
             "--gameDir", "${{game_directory}}", "--assetsDir", "${{assets_root}}",
             "--assetIndex", "${{assets_index_name}}"],
    "jvm": ["-Djava.library.path=${{natives_directory}}", "-cp", "${{classpath}}"]}}}})",
      sha1_hex(index), index.size(), icon.size() + lang.size(), server.url("/mc/indexes/17.json"),
      sha1_hex(client), client.size(), server.url("/mc/client.jar"));
  const std::string catalog = fmt::format(
      R"({{"latest": {{"release": "1.21.1", "snapshot": "1.21.1"}}, "versions": [
  {{"id": "1.21.1", "type": "release", "url": "{}", "time": "2024-08-08T12:24:45+00:00",
    "releaseTime": "2024-08-08T12:24:45+00:00", "sha1": "{}", "complianceLevel": 1}}]}})",
      server.url("/mc/v1/1.21.1.json"), sha1_hex(metadata));
  // This path has to match version_catalog_url in SetUp. The version file, client jar and index
  // are reached through the URLs embedded in the documents above.
  server.on("/mc/game/version_manifest_v2.json", ScriptedResponse::ok(catalog));
  server.on("/mc/v1/1.21.1.json", ScriptedResponse::ok(metadata));
  server.on("/mc/client.jar", ScriptedResponse::ok(client, "application/java-archive"));
  server.on("/mc/indexes/17.json", ScriptedResponse::ok(index));
  // Object URLs appear in no document: they are formed from assets_base_url and the hash, so this
  // prefix has to match the one in SetUp.
  for (const std::string& object : {icon, lang}) {
    server.on("/assets/" + object_path(object),
              ScriptedResponse::ok(object, "application/octet-stream"));
  }
}

// A Java search started ahead of the launch, with a set answer.
class AnsweredJavaDiscovery final : public EarlyJavaDiscovery {
 public:
  // The answer has three states: nullopt for a search that ended without giving a result, an error
  // for one that finished and found no Java, and a runtime for a success. The flow treats the
  // first two differently.
  AnsweredJavaDiscovery(std::uint32_t major,
                        std::optional<std::expected<JavaRuntime, JavaError>> answer)
      : major_(major), answer_(std::move(answer)) {}
  // Compared with the Java major of the request; an answer for another major is not used.
  std::uint32_t required_major() const override { return major_; }
  asio::awaitable<std::optional<std::expected<JavaRuntime, JavaError>>> result() override {
    // Returns a copy, so the stored answer stays in place.
    co_return answer_;
  }
  // No search is running behind this object, so there is nothing to stop or wait for.
  asio::awaitable<void> stop() override { co_return; }

 private:
  std::uint32_t major_;
  std::optional<std::expected<JavaRuntime, JavaError>> answer_;
};

// The answer is a by-value parameter because a coroutine keeps its parameters in its own frame.
// Were the sign-in lambda itself the coroutine, its captures would live in the closure object and
// could be gone when the coroutine resumes.
asio::awaitable<std::expected<auth::TelegramUser, TelegramAuthError>> answer_with(
    std::expected<auth::TelegramUser, TelegramAuthError> answer) {
  co_return answer;
}

// Runs the launch against the local server. SetUp prepares a request that succeeds; a test then
// changes request_, services_ or a route and calls launch(), which builds a new backend from
// services_, so changes made between two launches take effect.
class NeoForgeLaunchFlowTest : public ::testing::Test {
 protected:
  // The client and the services take their executors from runtime_, so it has to be declared, and
  // thereby constructed, before them.
  NeoForgeLaunchFlowTest()
      : runtime_(2, 3),
        client_(build_http_client(runtime_.executor()).value()),
        services_{.scheduler = runtime_.executor(), .blocking = runtime_.blocking_executor()} {}

  void SetUp() override {
    serve_minecraft(server_);
    // The fake repository is built for the same base URL that the request and the settings receive
    // below; its routes and the flow's requests meet there.
    fake_ = FakeNeoForge::build(server_.url("/maven/releases/"));
    fake_.serve(server_);
    sink_ = std::make_shared<CapturingLogSink>();

    request_.minecraft_version = "1.21.1";
    request_.loader_version = "21.1.77";
    request_.jvm_args = {"-Dquorvale.flow=1"};
    // Matches the JDK that java_home points to below. Another number makes the launch fail in the
    // Java step, which FailuresNameTheirStep uses.
    request_.required_java_major = 17;
    // These two reach the game's JVM as -Xms256M and -Xmx512M.
    request_.min_memory = 256;
    request_.max_memory = 512;
    request_.maven_base_url = Url::parse(server_.url("/maven/releases/")).value();
    LaunchSettings& settings = request_.settings;
    settings.minecraft_version = "1.21.1";
    settings.version_catalog_url =
        Url::parse(server_.url("/mc/game/version_manifest_v2.json")).value();
    settings.assets_base_url = Url::parse(server_.url("/assets/")).value();
    settings.maven_base_url = request_.maven_base_url;
    settings.install_directory = game();
    settings.game_directory = game();
    settings.launcher_name = "QuorvaleLauncher";
    settings.launcher_version = "0.1.2";

    // Both the services and the Java search take the operating system as a value, so they are set
    // to the same one.
    services_.os = OperatingSystem::Linux;
    JavaSearch search;
    search.os = OperatingSystem::Linux;
    search.environment.java_home = LAUNCHER_TEST_JDK_HOME;
    services_.java_search = search;
  }

  fs::path game() const { return dir_ / "game"; }

  // Two levels of failure: the outer error means the launch did not start a process, while the
  // completion inside can hold an error of its own or the exit code.
  struct Outcome {
    // Begins as an error, so an outcome that was not filled in cannot pass for a start.
    std::expected<ProcessCompletion, NeoForgeLaunchError> result =
        std::unexpected(NeoForgeLaunchError::Cancelled{});
    // Looks at the outer level alone: "started" says nothing about how the game ended.
    std::string message() const { return result ? "started" : result.error().message(); }
  };

  // Runs the flow; a started game is awaited until it exits.
  Outcome launch(CancelToken cancel = {}) {
    // The sink is read from sink_ at the call, so a test may put in a new one before each launch
    // to separate their events.
    ScopedLogSink scoped(sink_);
    auto backend = make_neoforge_launch_backend(services_);
    // Reports may arrive on the runtime's threads, hence the lock. They are appended across
    // launches; a test that needs those of one launch has to clear progress_ first.
    NeoForgeLaunchProgressCallback progress = [this](const NeoForgeLaunchProgress& report) {
      std::lock_guard lock(mutex_);
      progress_.push_back(report);
    };
    // The lambda is a coroutine that captures by reference. That holds because the closure and the
    // locals it uses stay alive until block_on returns below.
    auto flow = [&]() -> asio::awaitable<Outcome> {
      auto started = co_await backend->launch(client_, kPlayer, request_, cancel, progress);
      Outcome outcome;
      if (!started) {
        outcome.result = std::unexpected(std::move(started.error()));
        co_return outcome;
      }
      // The output is read to its end first: wait_process takes the process by move, so nothing
      // can be read from it afterwards.
      for (;;) {
        auto chunk = co_await started->next_output();
        if (!chunk) break;
      }
      outcome.result = co_await wait_process(std::move(*started));
      co_return outcome;
    };
    return runtime_.block_on(flow());
  }

  // Opens `gate` once `ready` holds (or after 20 s) on a thread of its own; tells whether it
  // held.
  std::jthread open_when(std::shared_ptr<ResponseGate> gate, std::function<bool()> ready,
                         std::atomic<bool>& held) {
    // The gate and the condition are owned by the thread, but held is a reference: declare the
    // flag before the returned jthread, so that the thread is joined before the flag is destroyed.
    return std::jthread([gate, ready = std::move(ready), &held] {
      // 400 rounds of 50 ms give the 20 s limit.
      for (int i = 0; i < 400 && !held; ++i) {
        if (ready()) {
          held = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      // Opened even when the condition did not come true, so the held response is released and the
      // test fails on its flag instead of hanging.
      gate->open();
    });
  }

  // Looks at the direct children of the game folder for names starting with ".tmp". The folder has
  // to exist, as directory_iterator throws otherwise.
  bool staging_left() const {
    for (const auto& entry : fs::directory_iterator(game())) {
      if (entry.path().filename().string().starts_with(".tmp")) return true;
    }
    return false;
  }

  // Merges neighbouring reports of the same phase: A, A, B becomes A, B. A return to an earlier
  // phase is kept, so A, B, A stays three entries and a step shown out of order is noticed.
  std::vector<NeoForgeLaunchPhase> phases() {
    std::lock_guard lock(mutex_);
    std::vector<NeoForgeLaunchPhase> seen;
    for (const auto& report : progress_) {
      if (seen.empty() || seen.back() != report.phase) seen.push_back(report.phase);
    }
    return seen;
  }

  TestHttpServer server_;
  Runtime runtime_;
  HttpClient client_;
  ScratchDir dir_;
  FakeNeoForge fake_;
  NeoForgeLaunchRequest request_;
  NeoForgeLaunchServices services_;
  std::shared_ptr<CapturingLogSink> sink_;
  // Guards progress_. It is not recursive, so phases() must not be called while a test holds it.
  std::mutex mutex_;
  std::vector<NeoForgeLaunchProgress> progress_;
};

TEST_F(NeoForgeLaunchFlowTest, StartsTheGameThroughTheLoader) {
  const Outcome outcome = launch();
  ASSERT_TRUE(outcome.result) << outcome.message();
  // The first check covers the start, this one the process itself; the exit code can be read only
  // after both.
  ASSERT_TRUE(*outcome.result) << outcome.result->error().message();
  EXPECT_EQ((*outcome.result)->exit_code, 0u);

  // The fake game writes this report itself, so the values below are what the started process
  // received, not what the launcher meant to pass.
  auto report = test_support::read_fake_game_report(game() / "fake-game-report.jsonl");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->main_class, test_support::kNeoForgeMainClass);
  EXPECT_EQ(report->working_directory, game().string());
  // The version file's arguments come first with their placeholders filled in, then the loader's
  // own. "--version" stays the Minecraft version, while folders and marker use "neoforge-21.1.77".
  EXPECT_EQ(report->arguments,
            (std::vector<std::string>{"--username", "Steve", "--version", "1.21.1", "--gameDir",
                                      game().string(), "--assetsDir", (game() / "assets").string(),
                                      "--assetIndex", "17", "--fml.neoForgeVersion", "21.1.77",
                                      "--launchTarget", "forgeclient"}));
  // The order is the heap pair, the request's own arguments, those of the version file, then the
  // loader's.
  EXPECT_EQ(report->jvm_arguments,
            (std::vector<std::string>{
                "-Xms256M", "-Xmx512M", "-Dquorvale.flow=1",
                "-Djava.library.path=" + (game() / "versions/neoforge-21.1.77/natives").string(),
                "-Dquorvale.loader=neoforge"}));
  EXPECT_TRUE(fs::exists(game() / "assets/indexes/17.json"));
  EXPECT_TRUE(fs::exists(runtime_marker_path(game(), "neoforge-21.1.77")));

  using P = NeoForgeLaunchPhase;
  EXPECT_EQ(phases(), (std::vector<P>{P::ResolveVersion, P::CheckJava, P::DownloadMinecraft,
                                      P::PrepareNeoForge, P::PrepareLaunch, P::StartGame}));
  {
    std::lock_guard lock(mutex_);
    const auto first_download = std::find_if(progress_.begin(), progress_.end(), [](auto& r) {
      return r.phase == NeoForgeLaunchPhase::DownloadMinecraft;
    });
    EXPECT_EQ(first_download->fraction, 0.0f);
    // Every vanilla file counted: the download phase ends at 1.
    const auto last_download = std::find_if(progress_.rbegin(), progress_.rend(), [](auto& r) {
      return r.phase == NeoForgeLaunchPhase::DownloadMinecraft;
    });
    EXPECT_EQ(last_download->fraction, 1.0f);
    // One bar over the version's files and the assets: it never goes back and reaches 1 only
    // with its last report (not once the version's files are done, before the assets).
    float shown = 0.0f;
    std::size_t full = 0;
    for (const auto& r : progress_) {
      // A report without a fraction has no place on the bar and is skipped; so are the other
      // phases, which would otherwise mix their values in.
      if (r.phase != NeoForgeLaunchPhase::DownloadMinecraft || !r.fraction) continue;
      EXPECT_GE(*r.fraction, shown);
      shown = *r.fraction;
      // Fractions 0, 0.5, 1 count one full report; 0.5, 1, 1 would count two and fail the check
      // below.
      if (shown == 1.0f) ++full;
    }
    EXPECT_EQ(full, 1u);
  }
  const auto selected = sink_->events_with_message("selected NeoForge loader");
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(*selected[0].field("loader_version"), "21.1.77");
  const auto launching = sink_->events_with_message("launching NeoForge");
  ASSERT_EQ(launching.size(), 1u);
  EXPECT_EQ(*launching[0].field("main_class"), test_support::kNeoForgeMainClass);
}

TEST_F(NeoForgeLaunchFlowTest, TheRuntimeIsPreparedWhileTheAssetsDownload) {
  // One asset object is held back until the NeoForge runtime is complete (processors run, marker
  // written); the steps are still shown in order.
  auto gate = std::make_shared<ResponseGate>();
  // Takes the place of the answer SetUp registered for this object; the other object is served at
  // once.
  server_.on("/assets/" + object_path(kIcon),
             ScriptedResponse::ok(kIcon, "application/octet-stream").held_until(gate));
  // Declared before the opener, whose thread writes to it until joined.
  std::atomic<bool> prepared_first{false};
  const fs::path marker = runtime_marker_path(game(), "neoforge-21.1.77");
  // If the preparation waited for the assets, the marker could not appear while the gate is shut:
  // the gate would open after the time limit and the launch would still succeed, but the flag
  // would stay false.
  auto opener = open_when(
      gate, [marker] { return fs::exists(marker); }, prepared_first);
  const Outcome outcome = launch();
  ASSERT_TRUE(outcome.result) << outcome.message();
  // Can be read without a join: the launch needs the held object, and the gate opens after the
  // flag is set.
  EXPECT_TRUE(prepared_first);
  EXPECT_TRUE(fs::exists(game() / "assets/objects" / object_path(kIcon)));
  using P = NeoForgeLaunchPhase;
  EXPECT_EQ(phases(), (std::vector<P>{P::ResolveVersion, P::CheckJava, P::DownloadMinecraft,
                                      P::PrepareNeoForge, P::PrepareLaunch, P::StartGame}));
}

TEST_F(NeoForgeLaunchFlowTest, FailedOrCancelledAssetsStopTheRuntimePreparation) {
  // An asset fails, or the launch is cancelled, while a processor runs: the assets' outcome is
  // the flow's, and the preparation has ended (its staging folder removed) when the flow returns.
  for (const bool cancelling : {false, true}) {
    SCOPED_TRACE(cancelling ? "cancelled" : "failed");
    // The second round has to start from an empty folder, so that a processor runs again.
    fs::remove_all(game());
    {
      std::lock_guard lock(mutex_);
      progress_.clear();
    }
    auto gate = std::make_shared<ResponseGate>();
    // When cancelling, the held answer is a good one, so the failure can come from the token
    // alone; otherwise the 404 causes it.
    server_.on("/assets/" + object_path(kIcon),
               (cancelling ? ScriptedResponse::ok(kIcon) : ScriptedResponse::with_status(404))
                   .held_until(gate));
    CancelToken cancel;
    std::atomic<bool> processor_running{false};
    // A new sink for each round: the first round's processor event would otherwise satisfy the
    // condition at once.
    auto sink = std::make_shared<CapturingLogSink>();
    sink_ = sink;
    auto opener = open_when(
        gate,
        [sink, cancel, cancelling] {
          if (sink->events_with_message("running NeoForge processor").empty()) return false;
          // Cancelled inside the condition, thus before the gate opens: the token is already set
          // when the asset's answer is released. The token captured here shares its state with the
          // one given to launch.
          if (cancelling) cancel_token_cancel(cancel);
          return true;
        },
        processor_running);
    const std::string message = launch(cancel).message();
    // Needed before the flag is read: cancelling can end the launch while the opener is still
    // between cancelling and setting the flag.
    opener.join();
    // The prefix is 36 characters long; what follows depends on the round. A cancellation at this
    // point is reported through the assets' error, not as the flow's own "NeoForge launch was
    // cancelled".
    EXPECT_EQ(message.substr(0, 36), "vanilla runtime acquisition failed: ") << message;
    EXPECT_TRUE(processor_running);
    EXPECT_FALSE(staging_left());
    std::lock_guard lock(mutex_);
    for (const auto& report : progress_) {
      // The preparation was at work, yet its phase is held back until the download phase has
      // ended, which did not happen here.
      EXPECT_NE(report.phase, NeoForgeLaunchPhase::PrepareNeoForge);
    }
  }
}

TEST_F(NeoForgeLaunchFlowTest, AJavaSearchStartedAheadIsTakenWhenItIsForTheRequiredMajor) {
  const std::expected<JavaRuntime, JavaError> none = std::unexpected(JavaError::JavaNotFound{17});
  // Holds a factory, not a finished search, so the backend's own search starts when its case is
  // reached.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<EarlyJavaDiscovery>()> early;
    bool starts;
  };
  // An answer is final when it is for major 17, even if it is an error. In the other cases the
  // flow goes on to find the machine's JDK. The last case also drops its backend before the
  // launch, so the search must not depend on it.
  const std::vector<Case> cases = {
      // Its answer counts, though the machine has Java 17.
      {"for 17, found nothing", [&] { return std::make_shared<AnsweredJavaDiscovery>(17, none); },
       false},
      {"for another major", [&] { return std::make_shared<AnsweredJavaDiscovery>(21, none); },
       true},
      {"its task failed", [&] { return std::make_shared<AnsweredJavaDiscovery>(17, std::nullopt); },
       true},
      {"the backend's own",
       [&] { return make_neoforge_launch_backend(services_)->start_java_discovery(17); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    request_.java_discovery = c.early();
    // With a null pointer the launch would search by itself and start, and the last case would
    // pass without testing an early search.
    ASSERT_TRUE(request_.java_discovery);
    const std::string message = launch().message();
    if (c.starts) {
      EXPECT_EQ(message, "started");
    } else {
      EXPECT_EQ(message.substr(0, 23), "Java discovery failed: ") << message;
    }
  }
}

TEST_F(NeoForgeLaunchFlowTest, ACancelledTokenStopsBeforeAnything) {
  CancelToken cancel;
  cancel_token_cancel(cancel);
  EXPECT_EQ(launch(cancel).message(), "NeoForge launch was cancelled");
  // The token is checked before the first progress report, log event and request, so all three
  // stay empty.
  EXPECT_TRUE(phases().empty());
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(NeoForgeLaunchFlowTest, HeapProblemsSurfaceAfterThePreparation) {
  // Zero is refused as a minimum although it is below the maximum of 512.
  request_.min_memory = 0;
  EXPECT_EQ(launch().message(), "invalid RAM range: minMemory=0, maxMemory=512");
  // The marker shows that the runtime was fully prepared before the heap values were checked.
  EXPECT_TRUE(fs::exists(runtime_marker_path(game(), "neoforge-21.1.77")));

  // The pair has to be valid again, or its error would hide the one about the argument.
  request_.min_memory = 256;
  request_.jvm_args = {"-Dquorvale.flow=1", "-Xmx4G"};
  EXPECT_EQ(launch().message(), "backend jvmArgs contains conflicting memory argument -Xmx4G");
  // Neither launch reached the game, which would have left a report.
  EXPECT_FALSE(fs::exists(game() / "fake-game-report.jsonl"));
}

TEST_F(NeoForgeLaunchFlowTest, FailuresNameTheirStep) {
  // The served catalog lists 1.21.1 alone. Each problem below is undone before the next, so that
  // the following launch gets one step further.
  request_.minecraft_version = "1.21.1-RC1";
  EXPECT_EQ(launch().message(),
            "failed to resolve Minecraft version: Minecraft version 1.21.1-RC1 is not in the "
            "catalog");
  request_.minecraft_version = "1.21.1";
  request_.required_java_major = 99;
  EXPECT_EQ(launch().message().substr(0, 23), "Java discovery failed: ");
  request_.required_java_major = 17;
  // Fails the checksum file, not the installer: the error therefore names the URL ending in
  // ".sha1".
  server_.on("/maven/releases/" + fake_.installer_path + ".sha1",
             ScriptedResponse::with_status(503));
  EXPECT_EQ(launch().message(), "NeoForge runtime preparation failed: request for " +
                                    server_.url("/maven/releases/" + fake_.installer_path) +
                                    ".sha1 returned 503 Service Unavailable");
  // The preparation failed before the assets were fetched; they were still fetched.
  EXPECT_TRUE(fs::exists(game() / "assets/objects" / object_path(kIcon)));
  EXPECT_TRUE(fs::exists(game() / "assets/objects" / object_path(kLang)));
}

TEST_F(NeoForgeLaunchFlowTest, TheSignedInPlayerMustBeThePlayerWhoLaunches) {
  // The sign-in check stands in for the launcher server; the client object itself is not used.
  auto owner = std::make_shared<int>(0);
  // The aliasing constructor gives a non-null pointer that shares ownership of the int. Being
  // non-null is what makes the launch ask for a check; the pointer must not be dereferenced.
  request_.settings.telegram_auth = std::shared_ptr<const TelegramAuthClient>(
      owner, reinterpret_cast<const TelegramAuthClient*>(owner.get()));
  struct Case {
    std::expected<auth::TelegramUser, TelegramAuthError> answer;
    std::string outcome;
  };
  // A user named "Alex" is refused with the text for an expired session, while a network error
  // keeps its own text. The accepted user comes last because its launch leaves a game report,
  // which would spoil the file check of a later refusal.
  const std::vector<Case> cases = {
      {auth::TelegramUser{"dev", "Alex", "registered"},
       "Сессия истекла или доступ заблокирован. Войдите снова через Telegram."},
      {std::unexpected(TelegramAuthError::Network),
       "Сервис входа недоступен. Проверьте подключение и повторите попытку."},
      {auth::TelegramUser{"dev", "Steve", "registered"}, "started"},
  };
  for (const Case& c : cases) {
    // A plain lambda that hands a copy of the answer to the coroutine above.
    services_.sign_in = [answer = c.answer](std::shared_ptr<const TelegramAuthClient>) {
      return answer_with(answer);
    };
    EXPECT_EQ(launch().message(), c.outcome);
    EXPECT_EQ(fs::exists(game() / "fake-game-report.jsonl"), c.outcome == "started");
  }
  // Without a way to check, a launch that asks for a check does not start.
  services_.sign_in = nullptr;
  // Left by the accepted user's launch; without removing it the last check would find the old
  // report.
  fs::remove(game() / "fake-game-report.jsonl");
  EXPECT_EQ(launch().message(),
            "Сессия истекла или доступ заблокирован. Войдите снова через Telegram.");
  EXPECT_FALSE(fs::exists(game() / "fake-game-report.jsonl"));
}

}  // namespace
}  // namespace launcher_core
