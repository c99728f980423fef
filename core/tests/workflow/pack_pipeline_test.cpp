// The pack pipeline through the core (no launcher server): check, install, check again, launch;
// with real files and a content source on disk.

#include "core/workflow/pack_pipeline.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "core/runtime/log.hpp"
#include "core/tests/workflow_test_support.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CoreHarness;
using testing::ScratchDir;
using testing::ScriptedVanillaBackend;
using testing::write_text;

// A source whose files never deliver a byte.
class StallingSource final : public ContentSource {
 public:
  // Opening succeeds at once for every path, so an installation gets as far as reading a file
  // before it hangs.
  asio::awaitable<std::expected<std::unique_ptr<SourceReader>, SourceError>> open(
      std::string) const override {
    co_return std::make_unique<Reader>();
  }

 private:
  struct Reader final : SourceReader {
    // The wait is a timer on the awaiting coroutine's own executor, so a pending read holds no
    // thread and can be ended early by cancelling the operation that awaits it. Left alone it
    // would last an hour, far longer than a test.
    asio::awaitable<std::expected<std::optional<std::string>, SourceError>> next_chunk() override {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await timer.async_wait(asio::use_awaitable);
      co_return std::optional<std::string>();
    }
  };
};

// Each test gets its own core, an empty game folder and a source folder that satisfies the
// manifest. Nothing runs until start(); a test that needs another manifest must change it before
// that call.
class PackPipelineTest : public ::testing::Test {
 protected:
  PackPipelineTest() {
    write_text(source_ / "config/a.txt", "alpha");
    write_text(source_ / "b.bin", "bravo!");
    manifest_.version = "1";
    manifest_.minecraft_version = "1.21.1";
    // Digests and sizes come from the same texts as written above ("alpha" is 5 bytes, "bravo!" is
    // 6), so an installation from the local source passes verification.
    manifest_.files = {{"config/a.txt", sha256_hex("alpha"), 5},
                       {"b.bin", sha256_hex("bravo!"), 6}};
  }

  // Replaces vanilla_, which is null until this is called; a test reads the recorded launches
  // through it after a Play.
  std::optional<GameLauncher> launcher() {
    auto executor = core_.runtime().executor();
    vanilla_ = std::make_shared<ScriptedVanillaBackend>(
        [executor](LaunchSettings, CancelToken,
                   LaunchProgressCallback) -> asio::awaitable<ScriptedVanillaBackend::Result> {
          co_return testing::start_stand_in(executor, testing::kGameEnds);
        });
    // The version and Java major are given up front, since start() configures no backend that a
    // client config could come from.
    ClientConfig startup;
    startup.version = "1.21.1";
    startup.java_version = 21;
    return new_game_launcher(core_.http_client(), initial_launch_settings(startup, game_.path()),
                             vanilla_, testing::unused_neoforge_backend());
  }

  // Without a game launcher a successful Play ends at Ready once the files are checked; without a
  // source the files come from source_.
  void start(std::optional<GameLauncher> game_launcher,
             std::shared_ptr<const ContentSource> source = nullptr) {
    if (!source) {
      source =
          std::make_shared<LocalContentSource>(source_.path(), core_.runtime().blocking_executor());
    }
    CoreConfig config(game_.path(), core_.http_client());
    // The manifest is copied here, so later changes to manifest_ do not reach the running core.
    config.pack_source = InlinePackSource{manifest_};
    config.game_launcher = std::move(game_launcher);
    config.pack_files = std::move(source);
    core_.start(std::move(config));
  }

  CoreStatus play() {
    core_.send(CoreCommand::Play);
    return core_.wait_for_idle();
  }

  // Declared first and so destroyed last: the scripted backend holds an executor of this core's
  // runtime.
  CoreHarness core_;
  ScratchDir game_;
  ScratchDir source_;
  PackManifest manifest_;
  std::shared_ptr<ScriptedVanillaBackend> vanilla_;
};

TEST_F(PackPipelineTest, InstallsWhatIsMissingChecksAgainAndIsReady) {
  auto sink = std::make_shared<CapturingLogSink>();
  ScopedLogSink scoped(sink);
  start(std::nullopt);
  const CoreStatus end = play();
  EXPECT_EQ(end.state, LauncherState::Ready);
  EXPECT_EQ(end.progress, 1.0F);
  EXPECT_EQ(core_.seen_states(),
            (std::vector<std::string>{"Checking/CheckFiles", "Downloading/DownloadPack",
                                      "Checking/CheckFiles", "Ready"}));
  EXPECT_EQ(testing::read_text(game_ / "config/a.txt"), "alpha");
  EXPECT_EQ(sink->events_with_message("downloading pack").size(), 1u);

  // Everything is in place now: no installation step at all.
  core_.forget_seen();
  EXPECT_EQ(play().state, LauncherState::Ready);
  EXPECT_EQ(core_.seen_states(), (std::vector<std::string>{"Checking/CheckFiles", "Ready"}));
  // The sink still holds the first Play's events, as forget_seen() clears only the states; a count
  // still at 1 means the second Play downloaded nothing.
  EXPECT_EQ(sink->events_with_message("downloading pack").size(), 1u);
}

TEST_F(PackPipelineTest, TheDesktopConfigurationChecksNothingAndLaunches) {
  // With no files listed the check step is still shown, but no download follows it.
  manifest_.files.clear();
  start(launcher());
  set_player_profile(core_.handle(), testing::player("Steve"));
  set_memory_selection(core_.handle(), 512);
  EXPECT_EQ(play().state, LauncherState::Ready);
  EXPECT_EQ(core_.seen_states(),
            (std::vector<std::string>{"Checking/CheckFiles", "Running/GameRunning", "Ready"}));
  ASSERT_EQ(vanilla_->launches().size(), 1u);
  // The selected 512 is expected as both minimum and maximum, so the heap range stays valid for a
  // small selection.
  EXPECT_EQ(vanilla_->launches()[0].settings.heap_memory, (HeapMemory{512, 512}));
}

TEST_F(PackPipelineTest, NoPlayerAfterTheInstallationAsksForOne) {
  start(launcher());
  const CoreStatus end = play();
  EXPECT_EQ(end.state, LauncherState::ProfileRequired);
  EXPECT_FALSE(end.failure_kind);
  // The profile is asked for only after the files are in place, and asking is not reported as a
  // failure.
  EXPECT_TRUE(fs::exists(game_ / "b.bin"));
}

TEST_F(PackPipelineTest, BadManifestsAndSourcesAreFilesFailures) {
  // The second case keeps the right size, 6, and only the digest differs. Its empty message start
  // matches any text, so there just the failure kind and the presence of a message are checked.
  const struct {
    const char* name;
    ManifestFile file;
    std::string message_start;
  } cases[] = {
      {"unsafe path", {"../escape.txt", sha256_hex("x"), 1}, "invalid manifest path"},
      {"digest the source cannot match", {"b.bin", sha256_hex("other"), 6}, ""},
  };
  for (const auto& c : cases) {
    // A new core and game folder for each case keep one failure from affecting the next; of the
    // fixture only source_ is used.
    CoreHarness core;
    ScratchDir game;
    CoreConfig config(game.path(), core.http_client());
    config.pack_source = InlinePackSource{PackManifest{"1", "1.21.1", {c.file}}};
    config.pack_files =
        std::make_shared<LocalContentSource>(source_.path(), core.runtime().blocking_executor());
    core.start(std::move(config));
    core.send(CoreCommand::Play);
    const CoreStatus end = core.wait_for_idle();
    EXPECT_EQ(end.state, LauncherState::Failed) << c.name;
    EXPECT_EQ(end.failure_kind, FailureKind(FailureKind::Files{})) << c.name;
    ASSERT_TRUE(end.failure) << c.name;
    EXPECT_TRUE(end.failure->message.starts_with(c.message_start)) << end.failure->message;
  }
}

TEST_F(PackPipelineTest, CancelDuringTheInstallationWaitsForItAndRestoresTheState) {
  start(std::nullopt, std::make_shared<StallingSource>());
  core_.send(CoreCommand::Play);
  // Cancelling before this step could hit the file check instead of the installation. The stalled
  // source keeps the step from finishing in the meantime.
  core_.wait_for([](const CoreStatus& s) { return s.step == ProgressStep::DownloadPack; });
  core_.send(CoreCommand::Cancel);
  const CoreStatus end = core_.wait_for_idle();
  EXPECT_EQ(end.state, LauncherState::Idle);
  EXPECT_FALSE(end.failure);
  // The core is idle by now, so a temporary file found here would be one the cancelled download
  // left behind.
  for (const auto& entry : fs::recursive_directory_iterator(game_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
  }
}

}  // namespace
}  // namespace launcher_core
