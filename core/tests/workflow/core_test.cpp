// The core handle and the command processor: which Play starts a workflow, what a Cancel
// restores, and how the processor ends.

#include "core/workflow/core.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/runtime/log.hpp"
#include "core/tests/async_test_support.hpp"
#include "core/tests/workflow_test_support.hpp"

namespace launcher_core {
namespace {

using namespace std::chrono_literals;
using test_support::ScriptedResponse;
using test_support::TestHttpServer;
using test_support::ZipBuilder;
using testing::CoreHarness;
using testing::ScratchDir;
using testing::ScriptedVanillaBackend;

class CoreTest : public ::testing::Test {
 protected:
  CoreTest() {
    config_ = testing::test_client_config(server_, "vanilla", "hash-1");
    server_.on("/api/client-config", ScriptedResponse::ok(testing::client_config_json(config_)));
    server_.on("/mods.zip", ScriptedResponse::ok(ZipBuilder().file("mods/a.jar", "a").bytes(),
                                                 "application/zip"));
  }

  // A core with a launcher server; its game is the stand-in in `mode`.
  void start(const std::vector<std::string>& mode,
             std::chrono::steady_clock::duration pause = std::chrono::milliseconds(1)) {
    auto executor = core_.runtime().executor();
    auto vanilla = std::make_shared<ScriptedVanillaBackend>(
        [executor, mode](
            LaunchSettings, CancelToken,
            LaunchProgressCallback) -> asio::awaitable<ScriptedVanillaBackend::Result> {
          co_return testing::start_stand_in(executor, mode);
        });
    auto client = core_.http_client();
    CoreConfig config(game_.path(), client);
    config.game_launcher = new_game_launcher(client, initial_launch_settings(config_, game_.path()),
                                             vanilla, testing::unused_neoforge_backend());
    config.backend = *new_backend_config(*Url::parse(server_.base_url()));
    core_.start(std::move(config), pause);
  }

  std::size_t config_requests() const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == "/api/client-config";
    return count;
  }

  CoreHarness core_;
  TestHttpServer server_;
  ScratchDir game_;
  ClientConfig config_;
};

TEST_F(CoreTest, StartsIdleAndKeepsTheMemoryChoice) {
  start(testing::kGameEnds);
  EXPECT_EQ(core_.handle().status().get(), CoreStatus{});
  EXPECT_EQ(set_memory_selection(core_.handle(), 2048), std::nullopt);
  EXPECT_EQ(set_memory_selection(core_.handle(), std::nullopt), 2048u);
}

TEST_F(CoreTest, BackToBackPlaysStartOneWorkflow) {
  start(testing::kGameEnds);
  set_player_profile(core_.handle(), testing::player("Steve"));
  core_.send(CoreCommand::Cancel);  // nothing to cancel: ignored
  core_.send(CoreCommand::Play);
  core_.send(CoreCommand::Play);
  EXPECT_EQ(core_.wait_for_idle().state, LauncherState::Ready);
  EXPECT_EQ(core_.seen().front().state, LauncherState::Checking);
  EXPECT_EQ(core_.seen().front().step, ProgressStep::FetchConfig);
  EXPECT_EQ(config_requests(), 1u);
}

TEST_F(CoreTest, CancelDuringThePauseRestoresReadyWithoutFetchingAnything) {
  start(testing::kGameEnds, 300ms);
  set_player_profile(core_.handle(), testing::player("Steve"));
  core_.send(CoreCommand::Play);
  EXPECT_EQ(core_.wait_for_idle().state, LauncherState::Ready);
  core_.forget_seen();
  // Both are queued before the pause can end.
  core_.send(CoreCommand::Play);
  core_.send(CoreCommand::Play);  // swallowed by the pause
  core_.send(CoreCommand::Cancel);
  const CoreStatus restored = core_.wait_for_idle();
  EXPECT_EQ(restored.state, LauncherState::Ready);
  EXPECT_EQ(restored.progress, 1.0F);
  EXPECT_FALSE(restored.step);
  EXPECT_EQ(core_.seen_states(), (std::vector<std::string>{"Checking/FetchConfig", "Ready"}));
  EXPECT_EQ(config_requests(), 1u);
}

TEST_F(CoreTest, CancelRestoresTheStateShownBeforeThePlay) {
  start(testing::kGameRuns);
  server_.on("/api/client-config", ScriptedResponse::with_status(500));
  core_.send(CoreCommand::Play);
  EXPECT_EQ(core_.wait_for_idle().state, LauncherState::Failed);
  // The failed fetch no longer counts as in flight, so the wait below sees the next one.
  ASSERT_TRUE(server_.wait_for_in_flight(0));

  // A workflow started from Failed and cancelled before the game ends Idle, the failure gone.
  server_.on("/api/client-config",
             ScriptedResponse::ok(testing::client_config_json(config_)).delayed(500ms));
  core_.send(CoreCommand::Play);
  ASSERT_TRUE(server_.wait_for_in_flight(1));
  core_.send(CoreCommand::Cancel);
  const CoreStatus from_failed = core_.wait_for_idle();
  EXPECT_EQ(from_failed.state, LauncherState::Idle);
  EXPECT_FALSE(from_failed.failure);
  EXPECT_FALSE(from_failed.failure_kind);

  // While the game runs a Play is ignored and a Cancel stops the game: Ready.
  server_.on("/api/client-config", ScriptedResponse::ok(testing::client_config_json(config_)));
  set_player_profile(core_.handle(), testing::player("Steve"));
  core_.forget_seen();
  core_.send(CoreCommand::Play);
  core_.wait_for([](const CoreStatus& s) { return s.state == LauncherState::Running; });
  core_.send(CoreCommand::Play);
  core_.send(CoreCommand::Cancel);
  const CoreStatus stopped = core_.wait_for_idle();
  EXPECT_EQ(stopped.state, LauncherState::Ready);
  EXPECT_EQ(stopped.progress, 1.0F);
  EXPECT_EQ(core_.seen_states().back(), "Ready");
  EXPECT_EQ(config_requests(), 3u);
}

TEST(CoreHandleTest, SendingFailsOnceTheProcessorHasEnded) {
  ScratchDir game;
  std::optional<CoreHandle> handle;
  {
    Runtime runtime(1, 1);
    handle.emplace(
        start_core(CoreConfig(game.path(), *build_http_client(runtime.executor())), runtime));
  }  // the runtime is gone, and with it the processor
  const auto sent = testing::run_coroutine(send_command(*handle, CoreCommand::Play));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "launcher core command processor is not running");
  // The watch values stay usable.
  set_player_profile(*handle, testing::player("Steve"));
  EXPECT_EQ(handle->status().get().state, LauncherState::Idle);
}

}  // namespace
}  // namespace launcher_core
