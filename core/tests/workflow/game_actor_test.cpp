// The game actor: launch phases as statuses, the classification of a failed launch, the launch
// raced against commands, and a real game process watched until it exits.

#include "core/workflow/game_actor.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include "core/errors/text.hpp"
#include "core/process/java.hpp"
#include "core/process/output_tail.hpp"
#include "core/runtime/log.hpp"
#include "core/tests/workflow_test_support.hpp"

namespace launcher_core {
namespace {

using testing::ScriptedNeoForgeBackend;
using testing::ScriptedVanillaBackend;

// Used for each launch in this file, and compared with what the backend received to show that the
// identity gets there unchanged.
const LaunchAuth kAuth{"Steve", "5627dd98-e6be-3c21-b8a8-e92344183641", "0", "legacy"};

// The result of a task, or a failure once a deadline that only guards against a hang has passed:
// a wake-up lost in the workflow fails its test instead of stalling the whole program.
template <class T>
T within_deadline(std::future<T> result) {
  if (result.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    throw std::runtime_error("no result within the deadline: the task hangs");
  }
  // Rethrows an exception that ended the task, so such a failure also reaches the test.
  return result.get();
}

// Signal 0 delivers nothing and only checks the id. An error other than ESRCH, such as a missing
// permission, still means that the process exists. A zombie counts as existing too, so false also
// shows that the process has been reaped.
bool process_exists(std::uint32_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

TEST(LaunchProgress, PhasesBecomeLaunchingSteps) {
  // Each row sets one of the two phases and leaves the other empty. Each report carries 0.5, but
  // the fraction is published only for DownloadMinecraft and PrepareNeoForge; the other steps drop
  // it.
  const struct {
    std::optional<LaunchPhase> vanilla;
    std::optional<NeoForgeLaunchPhase> neoforge;
    ProgressStep step;
    bool keeps_fraction;
  } cases[] = {
      {LaunchPhase::ResolveVersion, {}, ProgressStep::ResolveVersion, false},
      {LaunchPhase::CheckJava, {}, ProgressStep::CheckJava, false},
      {LaunchPhase::DownloadMinecraft, {}, ProgressStep::DownloadMinecraft, true},
      {LaunchPhase::PrepareLaunch, {}, ProgressStep::PrepareLaunch, false},
      {LaunchPhase::StartGame, {}, ProgressStep::StartGame, false},
      {{}, NeoForgeLaunchPhase::ResolveVersion, ProgressStep::ResolveVersion, false},
      {{}, NeoForgeLaunchPhase::DownloadMinecraft, ProgressStep::DownloadMinecraft, true},
      {{}, NeoForgeLaunchPhase::PrepareNeoForge, ProgressStep::PrepareNeoForge, true},
      {{}, NeoForgeLaunchPhase::PrepareLaunch, ProgressStep::PrepareLaunch, false},
      {{}, NeoForgeLaunchPhase::StartGame, ProgressStep::StartGame, false},
  };
  for (const auto& c : cases) {
    // A new publisher for each row, because a report is merged with the status before it.
    StatusPublisher publisher;
    if (c.vanilla) report_vanilla_progress(publisher, {0.5F, *c.vanilla});
    if (c.neoforge) report_neoforge_progress(publisher, {0.5F, *c.neoforge});
    const CoreStatus status = publisher.current();
    EXPECT_EQ(status.state, LauncherState::Launching);
    EXPECT_EQ(status.step, c.step) << progress_step_name(c.step);
    EXPECT_EQ(status.progress, c.keeps_fraction ? std::optional<float>(0.5F) : std::nullopt)
        << progress_step_name(c.step);
  }
}

// The guard works per step: 0.4 after 0.6 in the same step leaves 0.6, while 0.1 is accepted
// because the step changed. Without it a late report would make the progress jump backwards.
TEST(LaunchProgress, TheFractionOfAStepNeverGoesBack) {
  StatusPublisher publisher;
  report_vanilla_progress(publisher, {0.6F, LaunchPhase::DownloadMinecraft});
  report_vanilla_progress(publisher, {0.4F, LaunchPhase::DownloadMinecraft});  // a late report
  EXPECT_EQ(publisher.current().progress, 0.6F);
  report_neoforge_progress(publisher, {0.1F, NeoForgeLaunchPhase::PrepareNeoForge});
  EXPECT_EQ(publisher.current().progress, 0.1F);  // a new step starts afresh
}

// A Java of the wrong version counts as missing as well, and the kind carries the version that is
// needed: 17 found where 21 is required gives JavaNotFound{21}. Unreadable version output and a
// missing version number stay ordinary launch failures.
TEST(ClassifyLaunchFailure, OnlyAMissingJavaIsJavaNotFound) {
  const JavaRuntime java17{"/usr/bin/java", 17};
  const struct {
    GameLaunchError error;
    FailureKind kind;
  } cases[] = {
      {GameLaunchError::Vanilla{VanillaLaunchError::Java{JavaError(JavaError::JavaNotFound{21})}},
       FailureKind::JavaNotFound{21}},
      {GameLaunchError::Vanilla{
           VanillaLaunchError::Java{JavaError(JavaError::VersionMismatch{21, {java17}})}},
       FailureKind::JavaNotFound{21}},
      {GameLaunchError::Vanilla{VanillaLaunchError::Java{
           JavaError(JavaError::InvalidVersionOutput{"/usr/bin/java", "?"})}},
       FailureKind::Launch{}},
      {GameLaunchError::NeoForge{NeoForgeLaunchError::Java{JavaError(JavaError::JavaNotFound{17})}},
       FailureKind::JavaNotFound{17}},
      {GameLaunchError::Vanilla{VanillaLaunchError::MissingJavaVersion{"1.21.1"}},
       FailureKind::Launch{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_launch_failure(c.error), c.kind) << c.error.message();
  }
}

TEST(OutputLines, SplitPerLineKeepingWhatWasRead) {
  std::vector<std::string> lines;
  auto collect = [&lines](std::string_view line) { lines.emplace_back(line); };
  // A limit of 8 bytes makes a short line long enough to be cut.
  OutputLineSplitter splitter(8);
  splitter.feed("one\r\ntw", collect);
  // The first bytes complete the "tw" of the previous chunk, and the empty line between the two
  // line ends is delivered too. Only the line feed is removed; a carriage return stays in the
  // line.
  splitter.feed("o\n\nthree", collect);
  // 10 bytes without a line end: cut at 8, on a character boundary ("é" is 2 bytes).
  splitter.feed("\n1234567\xC3\xA9xy", collect);
  // Delivers the rest that has no line end. Byte 8 would fall inside the two-byte character, so
  // the cut came after 7 bytes and the whole character moved into this rest.
  splitter.finish(collect);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"one\r", "two", "", "three", "1234567", "\xC3\xA9xy"}));

  // Log lines, unlike the split lines, lose their trailing white space, including the carriage
  // return and wide Unicode spaces. An invalid byte becomes U+FFFD instead of ending the line.
  EXPECT_EQ(game_log_line("done \t\r"), "done");
  EXPECT_EQ(game_log_line("bad \xFF byte\xE3\x80\x80"), "bad \xEF\xBF\xBD byte");  // U+3000
}

// Runs the launch task on a real runtime with scripted backends. Commands go in through
// commands_in_, published statuses come out of the tap in taken_, and the tests compare both with
// the outcome the task returns.
class GameActorTest : public ::testing::Test {
 protected:
  GameActorTest() : runtime_(2, 2) {
    auto client = build_http_client(runtime_.executor());
    client_.emplace(*client);
    auto [sender, receiver] = make_bounded_channel<CoreCommand>(8);
    commands_in_.emplace(std::move(sender));
    commands_.emplace(std::move(receiver));
    auto [tap, taken] = make_unbounded_channel<CoreStatus>();
    taken_.emplace(std::move(taken));
    status_ = std::make_shared<StatusPublisher>(std::move(tap));
  }
  // Members are destroyed only after this body, and the body already shuts the runtime down, so
  // the client has to be dropped by hand first.
  ~GameActorTest() override {
    client_.reset();  // the client must not outlive the runtime
    runtime_.shutdown();
  }

  // The NeoForge backend may stay null as long as the launch has no NeoForge request.
  LaunchRequest request(std::shared_ptr<const VanillaLaunchBackend> vanilla,
                        std::shared_ptr<const NeoForgeLaunchBackend> neoforge = nullptr) {
    LaunchSettings settings;
    settings.minecraft_version = "1.21.1";
    return LaunchRequest{settings, *client_, std::move(vanilla), std::move(neoforge)};
  }

  // Blocks until the task has ended, so a following statuses() sees everything it published.
  // Commands for it have to be queued before the call.
  WorkflowOutcome launch(LaunchRequest launch_request,
                         std::optional<NeoForgeLaunchRequest> neoforge = std::nullopt) {
    return within_deadline(
        runtime_.spawn(launch_game_task(kAuth, std::move(launch_request), std::move(neoforge),
                                        *commands_, status_, runtime_.executor()),
                       asio::use_future));
  }

  // Returns while the task is still running, for tests that send commands to a game already
  // started.
  std::future<WorkflowOutcome> launch_async(LaunchRequest launch_request) {
    return runtime_.spawn(launch_game_task(kAuth, std::move(launch_request), std::nullopt,
                                           *commands_, status_, runtime_.executor()),
                          asio::use_future);
  }

  // Waits for the next published status.
  CoreStatus next_status() {
    auto status = within_deadline(runtime_.spawn(taken_->receive(), asio::use_future));
    if (!status) throw std::runtime_error("the status tap ended");
    return *status;
  }

  // Takes out what has arrived without waiting, so it is complete only after the task has ended.
  // Statuses taken here or by next_status do not appear again.
  std::vector<CoreStatus> statuses() {
    std::vector<CoreStatus> all;
    while (auto status = taken_->try_receive()) all.push_back(std::move(*status));
    return all;
  }

  Runtime runtime_;
  std::optional<HttpClient> client_;
  // Resetting this optional destroys the sender and thereby closes the command channel.
  std::optional<CommandSender> commands_in_;
  std::optional<CommandReceiver> commands_;
  std::optional<ChannelReceiver<CoreStatus>> taken_;
  StatusSender status_;
};

TEST_F(GameActorTest, AFailedFlowIsPublishedWithItsKindAndChainText) {
  auto sink = std::make_shared<CapturingLogSink>();
  ScopedLogSink scoped(sink);
  auto backend = std::make_shared<ScriptedVanillaBackend>(
      [](LaunchSettings, CancelToken,
         LaunchProgressCallback progress) -> asio::awaitable<ScriptedVanillaBackend::Result> {
        progress({std::nullopt, LaunchPhase::ResolveVersion});
        // The fraction given here must not appear in the status, since this step does not show
        // one.
        progress({0.25F, LaunchPhase::CheckJava});
        co_return std::unexpected(VanillaLaunchError::Java{JavaError(JavaError::JavaNotFound{21})});
      });
  // A failed launch still completes the workflow: the failure is told by the status, not by the
  // outcome.
  EXPECT_EQ(launch(request(backend)), WorkflowOutcome::Completed);

  const auto all = statuses();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].step, ProgressStep::ResolveVersion);
  EXPECT_EQ(all[1].step, ProgressStep::CheckJava);
  EXPECT_FALSE(all[1].progress);
  EXPECT_EQ(all[2].state, LauncherState::Failed);
  // The failure is published without a step change, so the user can see how far the launch got.
  EXPECT_EQ(all[2].step, ProgressStep::CheckJava);  // the step that failed stays
  EXPECT_EQ(all[2].failure_kind, FailureKind(FailureKind::JavaNotFound{21}));
  EXPECT_EQ(all[2].failure->message, "Java discovery failed: Java 21 was not found");
  EXPECT_EQ(sink->events_with_message("game launch failed").size(), 1u);
  EXPECT_EQ(backend->launches().at(0).auth, kAuth);
}

// A flow that reports its own cancellation publishes nothing, not even a failure. An exception is
// no launch error, so it becomes a Failed status of kind Internal that keeps the exception's text.
TEST_F(GameActorTest, TheFlowsOwnCancellationIsSilentAndAThrowingTaskIsInternal) {
  auto cancelled = std::make_shared<ScriptedVanillaBackend>(
      [](LaunchSettings, CancelToken,
         LaunchProgressCallback) -> asio::awaitable<ScriptedVanillaBackend::Result> {
        co_return std::unexpected(VanillaLaunchError::Cancelled{});
      });
  EXPECT_EQ(launch(request(cancelled)), WorkflowOutcome::Cancelled);
  EXPECT_TRUE(statuses().empty());

  auto throwing = std::make_shared<ScriptedVanillaBackend>(
      [](LaunchSettings, CancelToken,
         LaunchProgressCallback) -> asio::awaitable<ScriptedVanillaBackend::Result> {
        throw std::runtime_error("flow crashed");
        // Needed only to make this lambda a coroutine, so that the exception is thrown while the
        // task runs and not while the backend is being called.
        co_return std::unexpected(VanillaLaunchError::Cancelled{});
      });
  EXPECT_EQ(launch(request(throwing)), WorkflowOutcome::Completed);
  const auto all = statuses();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].failure_kind, FailureKind(FailureKind::Internal{}));
  EXPECT_NE(all[0].failure->message.find("flow crashed"), std::string::npos);
}

TEST_F(GameActorTest, CancelDuringTheLaunchWaitsForTheFlowAndStopsAGameItStarted) {
  // The flow ignores its token until it has started a game, as a flow caught between its last
  // check and the spawn would.
  auto pid = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto executor = runtime_.executor();
  auto backend = std::make_shared<ScriptedVanillaBackend>(
      [pid, executor](LaunchSettings, CancelToken token,
                      LaunchProgressCallback) -> asio::awaitable<ScriptedVanillaBackend::Result> {
        // Resumes only after the Cancel has reached the token, so the game below is started by a
        // launch that is already cancelled.
        co_await cancel_token_cancelled(token);
        // exec replaces the shell with sleep, so the stored id is that of the long-running process
        // itself and no child is left behind when it is killed.
        auto game = testing::start_shell(executor, "echo started; exec sleep 600");
        if (game) pid->store(game->id());
        co_return game;
      });
  // Both are queued before the launch starts. The Play has to be dropped for the Cancel behind it
  // to take effect.
  commands_in_->try_send(CoreCommand::Play);
  commands_in_->try_send(CoreCommand::Cancel);
  EXPECT_EQ(launch(request(backend)), WorkflowOutcome::Cancelled);
  // The game did start, but Running must not be published for a launch that was cancelled.
  EXPECT_TRUE(statuses().empty());
  ASSERT_NE(pid->load(), 0u);
  // The launch returns only after the late game is gone. Giving up on the flow without waiting
  // would leave a game that nobody watches.
  EXPECT_FALSE(process_exists(pid->load()));
}

TEST_F(GameActorTest, NeoForgeLaunchesGoToTheirBackendWithTheirPhases) {
  auto vanilla = std::make_shared<ScriptedVanillaBackend>(
      [](LaunchSettings, CancelToken,
         LaunchProgressCallback) -> asio::awaitable<ScriptedVanillaBackend::Result> {
        // A wrong choice of backend fails the test here, even if the statuses happened to match.
        ADD_FAILURE() << "the vanilla backend was called";
        co_return std::unexpected(VanillaLaunchError::Cancelled{});
      });
  auto neoforge = std::make_shared<ScriptedNeoForgeBackend>(
      [](NeoForgeLaunchRequest, CancelToken, NeoForgeLaunchProgressCallback progress)
          -> asio::awaitable<ScriptedNeoForgeBackend::Result> {
        progress({0.5F, NeoForgeLaunchPhase::PrepareNeoForge});
        co_return std::unexpected(NeoForgeLaunchError::InvalidMemory{0, 4096});
      });
  NeoForgeLaunchRequest neo;
  neo.loader_version = "21.1.77";
  // The presence of a NeoForge request selects the backend; both backends are in the launch
  // request.
  EXPECT_EQ(launch(request(vanilla, neoforge), neo), WorkflowOutcome::Completed);
  const auto all = statuses();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].step, ProgressStep::PrepareNeoForge);
  EXPECT_EQ(all[0].progress, 0.5F);
  EXPECT_EQ(all[1].failure_kind, FailureKind(FailureKind::Launch{}));
  EXPECT_EQ(all[1].failure->message, "invalid RAM range: minMemory=0, maxMemory=4096");
  EXPECT_EQ(neoforge->requests().at(0).loader_version, "21.1.77");
}

// Adds games that are real shell processes, so exit codes, pipes and signals come from the system
// and not from a script of results.
class MonitorTest : public GameActorTest {
 protected:
  LaunchRequest game(const std::string& script) {
    auto executor = runtime_.executor();
    auto backend = std::make_shared<ScriptedVanillaBackend>(
        [executor, script](
            LaunchSettings, CancelToken,
            LaunchProgressCallback) -> asio::awaitable<ScriptedVanillaBackend::Result> {
          co_return testing::start_shell(executor, script);
        });
    return request(backend);
  }
  WorkflowOutcome run_game(const std::string& script) { return launch(game(script)); }
};

TEST_F(MonitorTest, AGameThatEndsWellIsReady) {
  auto sink = std::make_shared<CapturingLogSink>();
  ScopedLogSink scoped(sink);
  EXPECT_EQ(run_game("echo hello; echo warn >&2; exit 0"), WorkflowOutcome::Completed);
  const auto all = statuses();
  // Just Running and then Ready: output lines go to the log and publish no status.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].state, LauncherState::Running);
  EXPECT_EQ(all[0].step, ProgressStep::GameRunning);
  EXPECT_EQ(all[1].state, LauncherState::Ready);
  EXPECT_FALSE(all[1].step);
  EXPECT_EQ(all[1].progress, 1.0F);
  EXPECT_EQ(sink->events_with_message("running").size(), 1u);
  EXPECT_EQ(sink->events_with_message("exited").size(), 1u);
  const auto hello = sink->events_with_message("hello");
  ASSERT_EQ(hello.size(), 1u);
  EXPECT_EQ(hello[0].target, "minecraft_stdout");
  EXPECT_EQ(hello[0].level, LogLevel::Info);
  // Standard error is logged under its own target and one level higher, which keeps the two
  // streams apart in the log.
  const auto warn = sink->events_with_message("warn");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].target, "minecraft_stderr");
  EXPECT_EQ(warn[0].level, LogLevel::Warn);
}

TEST_F(MonitorTest, AGameThatFailsCarriesItsCodeAndOutputTail) {
  // The two pipes are read on threads of their own, so between the streams the tail holds the
  // order of arrival, not of writing: a lagging stdout reader may deliver up to a pipe's worth of
  // earlier lines after the last stderr line. The volume that fills the tail therefore goes to
  // one stream, and the game that writes to both writes little.
  const struct {
    const char* name;
    std::string script;
    // Selects the checks below: the exact end of the tail for a single stream, or only the
    // presence of the lines when two streams may mix.
    bool long_output;
  } games[] = {
      // About 150 KB, some of it invalid UTF-8 and with carriage returns, and a last line without
      // a line end.
      {"long output",
       "i=0; while [ $i -lt 1500 ]; do "
       "printf 'out line %04d \377\376 padded to be long enough to fill the tail\r\n' $i; "
       "i=$((i+1)); done; printf 'last words'; exit 3",
       true},
      {"both streams", "echo 'out line'; printf 'err line \377\376 bad bytes\n' >&2; exit 3",
       false},
  };
  for (const auto& game : games) {
    // Adds the name of the game to each failure inside the loop.
    SCOPED_TRACE(game.name);
    auto sink = std::make_shared<CapturingLogSink>();
    ScopedLogSink scoped(sink);
    EXPECT_EQ(run_game(game.script), WorkflowOutcome::Completed);
    const auto all = statuses();
    ASSERT_EQ(all.size(), 2u);
    const CoreStatus& failed = all[1];
    EXPECT_EQ(failed.state, LauncherState::Failed);
    // The step stays at GameRunning, which tells a crash of the running game from a launch that
    // failed earlier.
    EXPECT_EQ(failed.step, ProgressStep::GameRunning);
    EXPECT_EQ(failed.failure_kind, FailureKind(FailureKind::GameExited{3}));
    EXPECT_EQ(failed.failure->message, "Minecraft завершился с ошибкой: exit code: 3");
    EXPECT_EQ(sink->events_with_message("Minecraft exited with an error").size(), 1u);
    const std::string& tail = failed.failure->output_tail;
    // The game wrote the bytes 377 and 376 (octal), which are never valid in UTF-8; each one is
    // replaced by U+FFFD before the text is kept.
    EXPECT_TRUE(is_valid_utf8(tail));
    if (game.long_output) {
      EXPECT_LE(tail.size(), kOutputTailLimit);
      // The tail has to be nearly full, not just below the limit. A full line takes 73 bytes here
      // with its stream label, so 200 leaves room for a cut at a line boundary.
      EXPECT_GT(tail.size(), kOutputTailLimit - 200);
      // The tail keeps the carriage return of each line and ends the unfinished last line with a
      // line feed of its own.
      EXPECT_TRUE(tail.ends_with(
          "[stdout] out line 1499 \xEF\xBF\xBD\xEF\xBF\xBD padded to be long enough to fill the "
          "tail\r\n[stdout] last words\n"))
          << tail.substr(tail.size() - 200);
      // The log gets the same line without the carriage return, and exactly once.
      EXPECT_EQ(sink->events_with_message("out line 0007 \xEF\xBF\xBD\xEF\xBF\xBD padded to be "
                                          "long enough to fill the tail")
                    .size(),
                1u);
    } else {
      // Searched for instead of compared as a whole, since either line may come first.
      EXPECT_NE(tail.find("[stdout] out line\n"), std::string::npos) << tail;
      EXPECT_NE(tail.find("[stderr] err line \xEF\xBF\xBD\xEF\xBF\xBD bad bytes\n"),
                std::string::npos)
          << tail;
      const auto err = sink->events_with_message("err line \xEF\xBF\xBD\xEF\xBF\xBD bad bytes");
      ASSERT_EQ(err.size(), 1u);
      EXPECT_EQ(err[0].target, "minecraft_stderr");
    }
  }
}

// Stopping a running game is a normal end: the outcome is Completed, not Cancelled as during the
// launch, and the killed process is not reported as a failure.
TEST_F(MonitorTest, PlayChangesNothingAndCancelKillsTheGameAndEndsReady) {
  auto outcome = launch_async(game("echo up; exec sleep 600"));
  // Waits until the game is running before any command is sent; an earlier Cancel would end the
  // launch instead and test another path.
  EXPECT_EQ(next_status().state, LauncherState::Running);
  commands_in_->try_send(CoreCommand::Play);
  commands_in_->try_send(CoreCommand::Cancel);
  EXPECT_EQ(within_deadline(std::move(outcome)), WorkflowOutcome::Completed);
  const auto rest = statuses();
  // Running was already taken by next_status, so Ready is the only status left.
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].state, LauncherState::Ready);
  EXPECT_EQ(rest[0].progress, 1.0F);
  EXPECT_FALSE(rest[0].failure);
}

// When the channel closes there is nobody left to inform, so the outcome is CommandsClosed and
// neither Ready nor Failed follows the Running status.
TEST_F(MonitorTest, AClosedChannelKillsTheGameWithoutAStatus) {
  auto outcome = launch_async(game("exec sleep 600"));
  EXPECT_EQ(next_status().state, LauncherState::Running);
  commands_in_.reset();
  EXPECT_EQ(within_deadline(std::move(outcome)), WorkflowOutcome::CommandsClosed);
  EXPECT_TRUE(statuses().empty());
}

}  // namespace
}  // namespace launcher_core
