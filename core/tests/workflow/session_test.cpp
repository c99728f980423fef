// The session flow end to end through the core: a launcher server on loopback (client config,
// sign-in, mods archive), scripted launch backends and real short-lived game processes.

#include "core/workflow/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>

#include "core/auth/telegram.hpp"
#include "core/minecraft/launch_backends.hpp"
#include "core/minecraft/neoforge/launch_flow.hpp"
#include "core/runtime/log.hpp"
#include "core/tests/workflow_test_support.hpp"
#include "tests/support/process_watch.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ResponseGate;
using test_support::ScriptedResponse;
using test_support::TestHttpServer;
using test_support::ZipBuilder;
using testing::CoreHarness;
using testing::ScratchDir;
using testing::ScriptedNeoForgeBackend;
using testing::ScriptedVanillaBackend;

TEST(ParseLoader, WholeTextWithoutCase) {
  const struct {
    std::string_view text;
    std::optional<Loader> loader;
  } cases[] = {
      {"vanilla", Loader::Vanilla},
      {"NeoForge", Loader::NeoForge},
      {"NEOFORGE", Loader::NeoForge},
      {" neoforge", std::nullopt},
      {"neoforge ", std::nullopt},
      {"forge", std::nullopt},
      {"", std::nullopt},
      {"ne\xC3\xB6"
       "forge",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_loader(c.text), c.loader) << c.text;
}

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    mods_zip_ = ZipBuilder().file("mods/alpha.jar", "alpha").file("mods/beta.jar", "beta").bytes();
    config_ = testing::test_client_config(server_, "vanilla", "hash-1");
    server_.on("/mods.zip", ScriptedResponse::ok(mods_zip_, "application/zip"));
    serve_config();
  }

  void serve_config() {
    server_.on("/api/client-config", ScriptedResponse::ok(testing::client_config_json(config_)));
  }

  // A launcher whose vanilla launches start the stand-in game, which ends at once; with `sign_in`,
  // a sign-in client against the test server holding the development session.
  GameLauncher launcher(bool sign_in = false) {
    auto executor = core_.runtime().executor();
    vanilla_ = std::make_shared<ScriptedVanillaBackend>(
        [executor](
            LaunchSettings, CancelToken,
            LaunchProgressCallback progress) -> asio::awaitable<ScriptedVanillaBackend::Result> {
          progress({std::nullopt, LaunchPhase::StartGame});
          co_return testing::start_stand_in(executor, testing::kGameEnds);
        });
    neoforge_ = std::make_shared<ScriptedNeoForgeBackend>(
        [](NeoForgeLaunchRequest, CancelToken,
           NeoForgeLaunchProgressCallback) -> asio::awaitable<ScriptedNeoForgeBackend::Result> {
          co_return std::unexpected(NeoForgeLaunchError::Cancelled{});
        });
    LaunchSettings settings = initial_launch_settings(config_, game_.path());
    if (sign_in) {
      auto client = std::make_shared<TelegramAuthClient>(
          ApiClient{*Url::parse(server_.base_url()), core_.http_client()});
      set_telegram_session(*client,
                           auth::TelegramSession{"dev-token", 0, {"dev", "DevPlayer", "ok"}});
      settings.telegram_auth = client;
    }
    return new_game_launcher(core_.http_client(), std::move(settings), vanilla_, neoforge_);
  }

  void start(std::optional<GameLauncher> game_launcher) {
    CoreConfig config(game_.path(), core_.http_client());
    config.game_launcher = std::move(game_launcher);
    config.backend = *new_backend_config(*Url::parse(server_.base_url()));
    config.pack_files =
        std::make_shared<LocalContentSource>(game_.path(), core_.runtime().blocking_executor());
    core_.start(std::move(config));
  }

  CoreStatus play() {
    core_.send(CoreCommand::Play);
    return core_.wait_for_idle();
  }

  std::size_t requests_for(std::string_view path) const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == path ? 1 : 0;
    return count;
  }

  CoreHarness core_;  // first: the HTTP clients must go before its runtime
  TestHttpServer server_;
  ScratchDir game_;
  std::string mods_zip_;
  ClientConfig config_;
  std::shared_ptr<ScriptedVanillaBackend> vanilla_;
  std::shared_ptr<ScriptedNeoForgeBackend> neoforge_;
};

TEST_F(SessionTest, WithoutAGameLauncherTheModsAreSynchronisedAndTheCoreIsReady) {
  start(std::nullopt);
  const CoreStatus end = play();
  EXPECT_EQ(end.state, LauncherState::Ready);
  EXPECT_FALSE(end.step);
  EXPECT_EQ(end.progress, 1.0F);
  EXPECT_EQ(end.client_config, config_);
  const auto states = core_.seen_states();
  EXPECT_EQ(states.front(), "Checking/FetchConfig");
  EXPECT_EQ(states.at(1), "Downloading/UpdateMods");
  EXPECT_EQ(states.back(), "Ready");
  // The config was published on its own before the mods step.
  EXPECT_EQ(core_.seen().at(1).client_config, config_);
  EXPECT_EQ(core_.seen().at(1).state, LauncherState::Checking);
  EXPECT_TRUE(fs::exists(game_ / "mods/alpha.jar"));

  // A second Play finds the mods unchanged and asks for no archive.
  core_.forget_seen();
  EXPECT_EQ(play().state, LauncherState::Ready);
  EXPECT_EQ(requests_for("/mods.zip"), 1u);
  EXPECT_EQ(requests_for("/api/client-config"), 2u);
}

TEST_F(SessionTest, AVanillaLaunchGetsTheConfigAndThePlayersHeap) {
  start(launcher());
  set_player_profile(core_.handle(), testing::player("Steve"));
  EXPECT_FALSE(set_memory_selection(core_.handle(), 2048));
  const CoreStatus end = play();
  EXPECT_EQ(end.state, LauncherState::Ready);
  EXPECT_EQ(core_.seen_states(),
            (std::vector<std::string>{"Checking/FetchConfig", "Downloading/UpdateMods",
                                      "Launching/StartGame", "Running/GameRunning", "Ready"}));
  const auto launches = vanilla_->launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].auth.player_name, "Steve");
  EXPECT_EQ(launches[0].settings.heap_memory, (HeapMemory{1024, 2048}));
  EXPECT_EQ(launches[0].settings.jvm_args, config_.jvm_args);
  EXPECT_EQ(launches[0].settings.required_java_major, 21u);
}

TEST_F(SessionTest, SignInOutcomes) {
  const struct {
    const char* name;
    ScriptedResponse reply;
    std::string player;
    LauncherState state;
    std::optional<std::string> failure;
  } cases[] = {
      {"signed in",
       ScriptedResponse::ok(R"({"login":"dev","nickname":"DevPlayer",)"
                            R"("registrationStatus":"ok"})"),
       "DevPlayer", LauncherState::Ready, std::nullopt},
      {"nickname differs in case",
       ScriptedResponse::ok(R"({"login":"dev","nickname":"DevPlayer","registrationStatus":"ok"})"),
       "devplayer", LauncherState::AuthRequired, std::nullopt},
      {"session refused", ScriptedResponse::with_status(401), "DevPlayer",
       LauncherState::AuthRequired, std::nullopt},
      {"bot not configured", ScriptedResponse::with_status(503), "DevPlayer", LauncherState::Failed,
       "Telegram-бот ещё не подключён к серверу."},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<CapturingLogSink>();
    ScopedLogSink scoped(sink);
    CoreHarness core;
    server_.on("/api/auth/me", c.reply);
    auto client = std::make_shared<TelegramAuthClient>(
        ApiClient{*Url::parse(server_.base_url()), core.http_client()});
    set_telegram_session(*client,
                         auth::TelegramSession{"dev-token", 0, {"dev", "DevPlayer", "ok"}});
    LaunchSettings settings = initial_launch_settings(config_, game_.path());
    settings.telegram_auth = client;
    auto executor = core.runtime().executor();
    auto vanilla = std::make_shared<ScriptedVanillaBackend>(
        [executor](LaunchSettings, CancelToken,
                   LaunchProgressCallback) -> asio::awaitable<ScriptedVanillaBackend::Result> {
          co_return testing::start_stand_in(executor, testing::kGameEnds);
        });
    CoreConfig config(game_.path(), core.http_client());
    config.game_launcher = new_game_launcher(core.http_client(), settings, vanilla,
                                             testing::unused_neoforge_backend());
    config.backend = *new_backend_config(*Url::parse(server_.base_url()));
    core.start(std::move(config));
    set_player_profile(core.handle(), testing::player(c.player));
    core.send(CoreCommand::Play);
    const CoreStatus end = core.wait_for_idle();
    EXPECT_EQ(end.state, c.state) << c.name;
    EXPECT_EQ(end.failure ? std::optional<std::string>(end.failure->message) : std::nullopt,
              c.failure)
        << c.name;
    if (c.failure) {
      EXPECT_EQ(end.failure_kind, FailureKind(FailureKind::Authentication{})) << c.name;
      EXPECT_EQ(end.step, ProgressStep::FetchConfig) << c.name;
      // The log has what the player is not shown: the server's answer.
      const auto checks = sink->events_with_message("sign-in check failed");
      ASSERT_EQ(checks.size(), 1u) << c.name;
      EXPECT_EQ(*checks[0].field("cause"), "HTTP status error for url (" + server_.base_url() +
                                               "/api/auth/me): 503 Service Unavailable")
          << c.name;
    } else {
      EXPECT_FALSE(end.failure_kind) << c.name;
    }
  }
}

TEST_F(SessionTest, AnUnsupportedLoaderIsFoundAfterTheMods) {
  config_.loader = " neoforge";
  serve_config();
  auto sink = std::make_shared<CapturingLogSink>();
  ScopedLogSink scoped(sink);
  start(launcher());
  set_player_profile(core_.handle(), testing::player("Steve"));
  const CoreStatus end = play();
  EXPECT_EQ(end.state, LauncherState::Failed);
  EXPECT_EQ(end.failure_kind, FailureKind(FailureKind::UnsupportedLoader{" neoforge"}));
  EXPECT_FALSE(end.failure);
  EXPECT_EQ(end.step, ProgressStep::UpdateMods);
  EXPECT_TRUE(fs::exists(game_ / "mods/beta.jar"));
  EXPECT_TRUE(sink->events_with_message("launcher workflow failed").empty());
  EXPECT_EQ(sink->events_with_message("unsupported Minecraft loader").size(), 1u);
}

TEST_F(SessionTest, ANeoForgeBuildGoesToTheNeoForgeBackend) {
  config_.loader = "NeoForge";
  serve_config();
  start(launcher());
  set_player_profile(core_.handle(), testing::player("Steve"));
  set_memory_selection(core_.handle(), 3000);
  // The scripted NeoForge flow reports its own cancellation: the state shown before is restored.
  EXPECT_EQ(play().state, LauncherState::Idle);
  const auto requests = neoforge_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].loader_version, "21.1.77");
  EXPECT_EQ(requests[0].min_memory, 1024u);
  EXPECT_EQ(requests[0].max_memory, 3000u);
  EXPECT_TRUE(vanilla_->launches().empty());
  // Java was looked for (for the config's major) while the mods were synchronised, and the
  // launch was handed that search.
  const auto discoveries = neoforge_->java_discoveries();
  ASSERT_EQ(discoveries.size(), 1u);
  EXPECT_EQ(discoveries[0]->required_major(), 21u);
  EXPECT_EQ(requests[0].java_discovery, discoveries[0]);
}

TEST_F(SessionTest, FailuresBeforeTheLaunchAreFailedWithTheirKinds) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    FailureKind kind;
    std::string message_start;
  } cases[] = {
      {"config request refused",
       [&] { server_.on("/api/client-config", ScriptedResponse::with_status(500)); },
       FailureKind::Config{}, "client config request for "},
      {"heap of the config invalid",
       [&] {
         config_.min_memory = 0;
         serve_config();
       },
       FailureKind::Memory{}, "invalid heap range: min=0, max=4096 MiB"},
      {"mods archive missing",
       [&] {
         config_.min_memory = 1024;
         config_.mods_hash = "hash-2";
         serve_config();
         server_.on("/mods.zip", ScriptedResponse::with_status(404));
       },
       FailureKind::Mods{}, "mods archive request for "},
  };
  start(launcher());
  set_player_profile(core_.handle(), testing::player("Steve"));
  for (const auto& c : cases) {
    c.arrange();
    const CoreStatus end = play();
    EXPECT_EQ(end.state, LauncherState::Failed) << c.name;
    EXPECT_EQ(end.failure_kind, c.kind) << c.name;
    ASSERT_TRUE(end.failure) << c.name;
    EXPECT_TRUE(end.failure->message.starts_with(c.message_start)) << end.failure->message;
  }
}

TEST_F(SessionTest, NoPlayerProfileAsksForOne) {
  start(launcher());
  const CoreStatus end = play();
  EXPECT_EQ(end.state, LauncherState::ProfileRequired);
  EXPECT_FALSE(end.step);
  EXPECT_FALSE(end.failure_kind);
}

TEST_F(SessionTest, PlaysDuringTheConfigFetchAreDroppedAndCancelDuringTheModsWaitsForTheTask) {
  server_.on("/api/client-config",
             ScriptedResponse::ok(testing::client_config_json(config_)).delayed(300ms));
  server_.on("/mods.zip", ScriptedResponse::ok(mods_zip_, "application/zip").stalled_after(10));
  start(launcher());
  core_.send(CoreCommand::Play);
  core_.send(CoreCommand::Play);
  core_.send(CoreCommand::Play);
  core_.wait_for([](const CoreStatus& status) {
    return status.mods_progress && status.mods_progress->stage == ModsSyncStage::Downloading;
  });
  core_.send(CoreCommand::Cancel);
  const CoreStatus end = core_.wait_for_idle();
  EXPECT_EQ(end.state, LauncherState::Idle);
  EXPECT_FALSE(end.failure);
  EXPECT_EQ(requests_for("/api/client-config"), 1u);
  for (const auto& entry : fs::recursive_directory_iterator(game_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
  }
  EXPECT_FALSE(fs::exists(game_ / "mods"));
}

// Plays with the built-in launch backends, whose version documents are fetched while the mods
// archive is synchronised. The archive's answer is held until the documents were asked for, so
// the fetches ahead surely run during the mods step; what the player sees must still be what the
// steps in their order give.
class DocumentsAheadTest : public SessionTest {
 protected:
  static constexpr std::string_view kCatalog = "/mc/version_manifest_v2.json";
  static constexpr std::string_view kMetadata = "/mc/v1/1.21.1.json";

  // The built-in launcher; it finds no Java (an empty folder is searched), which no case here
  // reaches.
  GameLauncher builtin_launcher(CoreHarness& core) {
    LaunchSettings settings = initial_launch_settings(config_, game_.path());
    settings.version_catalog_url = *Url::parse(server_.url(kCatalog));
    settings.assets_base_url = *Url::parse(server_.url("/assets/"));
    settings.maven_base_url = *Url::parse(server_.url("/maven/"));
    JavaSearch search;
    search.os = OperatingSystem::Linux;
    search.environment.installation_folders = std::vector<fs::path>{no_java_.path()};
    return builtin_game_launcher(core.runtime(), core.http_client(), std::move(settings), search,
                                 OperatingSystem::Linux);
  }

  // A catalog that names the server's metadata of 1.21.1 (whose SHA-1 it gives for "{}").
  std::string catalog_json() const {
    return R"({"latest": {"release": "1.21.1", "snapshot": "1.21.1"}, "versions": [)"
           R"({"id": "1.21.1", "type": "release", "url": ")" +
           server_.url(kMetadata) + R"(", "sha1": ")" + sha1_hex("{}") + R"("}]})";
  }

  // The messages of the warnings and errors logged, and whether a launch flow logged anything.
  static std::vector<std::string> warnings_and_errors(const CapturingLogSink& sink) {
    std::vector<std::string> messages;
    for (const auto& event : sink.events()) {
      if (event.level == LogLevel::Warn || event.level == LogLevel::Error) {
        messages.push_back(event.message);
      }
    }
    return messages;
  }
  static bool a_launch_logged(const CapturingLogSink& sink) {
    for (const auto& event : sink.events()) {
      if (event.target.starts_with("launcher_core::minecraft")) return true;
    }
    return false;
  }

  ScratchDir no_java_;
};

TEST_F(DocumentsAheadTest, ADocumentThatFailsAheadFailsAtItsOwnStep) {
  const struct {
    const char* loader;
    std::string_view failing;
    std::string message;
  } cases[] = {
      {"neoforge", kCatalog,
       "failed to fetch Minecraft version catalog: version catalog request for " +
           server_.url(kCatalog) + " returned 500 Internal Server Error"},
      {"neoforge", kMetadata,
       "failed to fetch Minecraft version metadata: version metadata request for " +
           server_.url(kMetadata) + " returned 500 Internal Server Error"},
      {"vanilla", kCatalog,
       "failed to fetch Minecraft version catalog: version catalog request for " +
           server_.url(kCatalog) + " returned 500 Internal Server Error"},
      {"vanilla", kMetadata,
       "failed to fetch Minecraft version metadata: version metadata request for " +
           server_.url(kMetadata) + " returned 500 Internal Server Error"},
  };
  start(builtin_launcher(core_));
  set_player_profile(core_.handle(), testing::player("Steve"));
  int plays = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.loader) + " " + std::string(c.failing));
    config_.loader = c.loader;
    config_.mods_hash = "hash-" + std::to_string(++plays);  // the archive is fetched each time
    serve_config();
    // The archive is answered only once the failing document was asked for.
    auto gate = std::make_shared<ResponseGate>();
    server_.on("/mods.zip", ScriptedResponse::ok(mods_zip_, "application/zip").held_until(gate));
    const auto refused = [gate](const test_support::RecordedRequest&) {
      gate->open();
      return ScriptedResponse::with_status(500);
    };
    if (c.failing == kCatalog) {
      server_.on(std::string(kCatalog), refused);
    } else {
      server_.on(std::string(kCatalog), ScriptedResponse::ok(catalog_json()));
      server_.on(std::string(kMetadata), refused);
    }
    const std::size_t asked_before = requests_for(c.failing);
    auto sink = std::make_shared<CapturingLogSink>();
    ScopedLogSink scoped(sink);
    core_.forget_seen();
    const CoreStatus end = play();
    EXPECT_EQ(core_.seen_states(),
              (std::vector<std::string>{"Checking/FetchConfig", "Downloading/UpdateMods",
                                        "Launching/ResolveVersion", "Failed/ResolveVersion"}));
    EXPECT_EQ(end.failure_kind, FailureKind(FailureKind::Launch{}));
    ASSERT_TRUE(end.failure);
    EXPECT_EQ(end.failure->message, c.message);
    EXPECT_TRUE(fs::exists(game_ / "mods/alpha.jar"));
    // The failed status's own line ("launcher workflow failed") is logged just after the status
    // is published, so it may come after the Play was seen to end: it is left out here.
    std::vector<std::string> logged = warnings_and_errors(*sink);
    std::erase(logged, "launcher workflow failed");
    EXPECT_EQ(logged, std::vector<std::string>{"game launch failed"});
    // Asked for ahead (while the archive was held), then again at its step.
    EXPECT_EQ(requests_for(c.failing) - asked_before, 2u);
  }
}

TEST_F(DocumentsAheadTest, ACancelOrAFailedModsStepLeavesNothingOfTheFetchesAhead) {
  // The catalog is asked for and never answered while the mods step ends: by a Cancel during
  // the download, or by a refused archive. The archive is answered only once the catalog was
  // asked for. The Play ends as it would without the fetch ahead, which is abandoned by then;
  // the runtime goes right after the Play, as when the program exits.
  const struct {
    const char* name;
    bool cancel;
    std::vector<std::string> states;
    std::optional<FailureKind> kind;
    std::vector<std::string> logged;
  } cases[] = {
      {"cancelled",
       true,
       {"Checking/FetchConfig", "Downloading/UpdateMods", "Idle"},
       std::nullopt,
       {}},
      {"archive refused",
       false,
       {"Checking/FetchConfig", "Downloading/UpdateMods", "Failed/UpdateMods"},
       FailureKind::Mods{},
       {"failed to synchronize mods archive", "launcher workflow failed"}},
  };
  config_.loader = "neoforge";
  serve_config();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<ResponseGate>();
    server_.on(std::string(kCatalog),
               [gate, catalog = catalog_json()](const test_support::RecordedRequest&) {
                 gate->open();
                 return ScriptedResponse::ok(catalog).stalled_after(10);
               });
    server_.on(
        "/mods.zip",
        c.cancel
            ? ScriptedResponse::ok(mods_zip_, "application/zip").held_until(gate).stalled_after(10)
            : ScriptedResponse::with_status(404).held_until(gate));
    const std::size_t asked_before = requests_for(kCatalog);
    auto sink = std::make_shared<CapturingLogSink>();
    ScopedLogSink scoped(sink);
    {
      CoreHarness core;  // first: what holds its executors must go before its runtime
      CoreConfig config(game_.path(), core.http_client());
      config.game_launcher = builtin_launcher(core);
      config.backend = *new_backend_config(*Url::parse(server_.base_url()));
      core.start(std::move(config));
      set_player_profile(core.handle(), testing::player("Steve"));
      core.send(CoreCommand::Play);
      if (c.cancel) {
        core.wait_for([](const CoreStatus& status) {
          return status.mods_progress && status.mods_progress->stage == ModsSyncStage::Downloading;
        });
        core.send(CoreCommand::Cancel);
      }
      const CoreStatus end = core.wait_for_idle();
      EXPECT_EQ(requests_for(kCatalog) - asked_before, 1u) << "asked for during the mods step";
      EXPECT_EQ(core.seen_states(), c.states);
      EXPECT_EQ(end.failure_kind, c.kind);
      // The unanswered catalog request was given up by the client, not by the runtime's end.
      EXPECT_TRUE(server_.wait_for_in_flight(0, std::chrono::minutes(1)));
    }
    // Read once the runtime's threads have ended: a failed status's line follows its publication.
    EXPECT_EQ(warnings_and_errors(*sink), c.logged);
    EXPECT_FALSE(a_launch_logged(*sink));
    EXPECT_FALSE(fs::exists(game_ / "mods"));
  }
}

// Linux only: the Java candidate below is a shell script, and the probes are watched by process
// id.
#if defined(__linux__)
// Hands on the built-in Java search and records whether it was stopped; launches the built-in
// way (a late Cancel can reach the launch).
class RecordingNeoForgeBackend final : public NeoForgeLaunchBackend {
 public:
  explicit RecordingNeoForgeBackend(std::shared_ptr<const NeoForgeLaunchBackend> builtin)
      : builtin_(std::move(builtin)) {}

  class Discovery final : public EarlyJavaDiscovery {
   public:
    explicit Discovery(std::shared_ptr<EarlyJavaDiscovery> inner) : inner_(std::move(inner)) {}
    std::uint32_t required_major() const override { return inner_->required_major(); }
    asio::awaitable<std::optional<std::expected<JavaRuntime, JavaError>>> result() override {
      co_return co_await inner_->result();
    }
    asio::awaitable<void> stop() override {
      co_await inner_->stop();
      stopped = true;
    }
    std::atomic<bool> stopped{false};

   private:
    std::shared_ptr<EarlyJavaDiscovery> inner_;
  };

  asio::awaitable<std::expected<SupervisedProcess, NeoForgeLaunchError>> launch(
      HttpClient client, LaunchAuth auth, NeoForgeLaunchRequest request, CancelToken cancel,
      NeoForgeLaunchProgressCallback progress) const override {
    co_return co_await builtin_->launch(std::move(client), std::move(auth), std::move(request),
                                        std::move(cancel), std::move(progress));
  }

  std::shared_ptr<EarlyJavaDiscovery> start_java_discovery(
      std::uint32_t required_major) const override {
    auto started = std::make_shared<Discovery>(builtin_->start_java_discovery(required_major));
    std::lock_guard lock(mutex_);
    started_.push_back(started);
    return started;
  }

  std::vector<std::shared_ptr<Discovery>> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::shared_ptr<const NeoForgeLaunchBackend> builtin_;
  mutable std::mutex mutex_;
  mutable std::vector<std::shared_ptr<Discovery>> started_;
};

TEST(SessionCancel, ACancelAtAnyModsStageStopsTheJavaSearchBeforeThePlayEnds) {
  // Java is looked for while the mods are synchronised; the only candidate never answers, so
  // its probe runs until it is stopped. After each Play the runtime goes at once, as when the
  // program exits. Repeated, since the Cancel and the steps meet at varying moments.
  TestHttpServer server;
  ScratchDir java;
  const fs::path probe = java.path() / "jdk" / "bin" / "java";
  const fs::path probe_ids = java.path() / "probes.txt";
  fs::create_directories(probe.parent_path());
  std::ofstream(probe) << "#!/bin/sh\necho $$ >> '" << probe_ids.string() << "'\nexec sleep 600\n";
  fs::permissions(probe, fs::perms::owner_all);
  ClientConfig config = testing::test_client_config(server, "neoforge", "hash-1");
  server.on("/api/client-config", ScriptedResponse::ok(testing::client_config_json(config)));
  server.on("/mods.zip", ScriptedResponse::ok(ZipBuilder()
                                                  .file("mods/alpha.jar", std::string(5000, 'a'))
                                                  .file("mods/beta.jar", "beta")
                                                  .bytes(),
                                              "application/zip"));

  std::size_t plays = 0;
  for (const ModsSyncStage stage :
       {ModsSyncStage::Checking, ModsSyncStage::Requesting, ModsSyncStage::Downloading,
        ModsSyncStage::Inspecting, ModsSyncStage::Extracting, ModsSyncStage::Committing}) {
    for (int round = 0; round < 50; ++round) {
      SCOPED_TRACE(std::string(mods_sync_stage_name(stage)) + ", round " + std::to_string(round));
      ScratchDir game;
      {
        CoreHarness core;  // first: what holds its executors must go before its runtime
        JavaSearch search;
        search.environment.installation_folders = std::vector<fs::path>{java.path()};
        NeoForgeLaunchServices services{core.runtime().executor(),
                                        core.runtime().blocking_executor()};
        services.java_search = search;
        const auto neoforge = std::make_shared<RecordingNeoForgeBackend>(
            make_neoforge_launch_backend(std::move(services)));
        auto vanilla = std::make_shared<ScriptedVanillaBackend>(
            [](LaunchSettings, CancelToken cancel,
               LaunchProgressCallback) -> asio::awaitable<ScriptedVanillaBackend::Result> {
              co_return co_await testing::vanilla_until_cancelled(cancel);
            });
        // A launch reached by a late Cancel finds no catalog on the test server and fails.
        LaunchSettings settings = initial_launch_settings(config, game.path());
        settings.version_catalog_url = *Url::parse(server.url("/no-catalog.json"));
        settings.assets_base_url = *Url::parse(server.url("/assets/"));
        settings.maven_base_url = *Url::parse(server.url("/maven/"));
        CoreConfig core_config(game.path(), core.http_client());
        core_config.game_launcher =
            new_game_launcher(core.http_client(), std::move(settings), vanilla, neoforge);
        core_config.backend = *new_backend_config(*Url::parse(server.base_url()));
        core.start(std::move(core_config));
        set_player_profile(core.handle(), testing::player("Steve"));
        core.send(CoreCommand::Play);
        core.wait_for([stage](const CoreStatus& status) {
          return status.mods_progress && status.mods_progress->stage == stage;
        });
        core.send(CoreCommand::Cancel);
        const CoreStatus end = core.wait_for_idle();
        EXPECT_TRUE(is_idle_state(end.state));
        // The Play has come to rest: the search it started has been stopped and has ended.
        const auto started = neoforge->started();
        ASSERT_EQ(started.size(), 1u);
        EXPECT_TRUE(started[0]->stopped);
        ++plays;
      }  // the runtime goes here, right after the Play
    }
  }
  EXPECT_EQ(plays, 300u);
  // No probe outlived its Play.
  std::ifstream ids(probe_ids);
  std::size_t probes = 0;
  for (std::uint32_t pid = 0; ids >> pid; ++probes) {
    test_support::ProcessWatch watch(pid);
    EXPECT_TRUE(watch.wait_ended()) << "probe " << pid << " runs on";
  }
  EXPECT_GT(probes, 0u);
}
#endif

}  // namespace
}  // namespace launcher_core
