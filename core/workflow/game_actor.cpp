/*
 * Runs one game from launch to exit and reports it as statuses. `launch_game_task` spawns
 * `run_launch`, whose progress callbacks map each flow's phases to core steps, and races that task
 * against the command channel. A started process passes to `monitor_game`, which reads output
 * until it ends, then waits for the exit and publishes the result. The publisher is shared between
 * the spawned task and the actor, so progress updates compare and replace the status under its
 * lock.
 */
#include "core/workflow/game_actor.hpp"

#include <unicode/uchar.h>

#include <array>
#include <utility>

#include "core/process/output_tail.hpp"
#include "core/process/java.hpp"
#include "core/runtime/log.hpp"
#include "core/errors/text.hpp"

namespace launcher_core {

namespace {

// The core step of each vanilla launch phase (a vanilla launch never reports PrepareNeoForge).
constexpr std::array<ProgressStep, 5> kVanillaSteps = {
    ProgressStep::ResolveVersion, ProgressStep::CheckJava, ProgressStep::DownloadMinecraft,
    ProgressStep::PrepareLaunch, ProgressStep::StartGame};

// A Launching status. Reports of one step may come from several download tasks at once; a
// fraction below the one already shown for the same step is not shown (the bar never goes back).
void publish_launching(StatusPublisher& status, ProgressStep step, std::optional<float> progress) {
  // Comparing and replacing in one `update` keeps two parallel reports from both passing the check
  // against the same old value.
  status.update([&](CoreStatus& current) {
    // Starts from an empty status, so an earlier failure or mods snapshot does not carry over into
    // the launch; only the client config is moved across.
    CoreStatus next;
    next.state = LauncherState::Launching;
    next.step = step;
    next.progress = progress;
    // With 0.6 shown for a step, a late 0.4 for that step leaves 0.6 in place. A new step starts
    // at its own fraction, and a report without a fraction removes the bar.
    if (progress && current.state == LauncherState::Launching && current.step == step &&
        current.progress && *current.progress > *progress) {
      next.progress = current.progress;
    }
    next.client_config = std::move(current.client_config);
    current = std::move(next);
  });
}

// UTF-8 continuation bytes have the form 10xxxxxx: 0xAF masks to 0x80 and matches, while the lead
// byte 0xD0 masks to 0xC0 and does not.
bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The join failure of the launch task as an error of its own, for the chain text.
FailureDetails join_failure_details(const TaskJoinError& error) {
  return format_error_chain(error);
}

// Either flow reports its own cancellation as an error; telling it apart lets `launch_game_task`
// end without a Failed status.
bool is_flow_cancelled(const GameLaunchError& error) {
  if (const auto* vanilla = error.get_if<GameLaunchError::Vanilla>()) {
    return vanilla->value.get_if<VanillaLaunchError::Cancelled>() != nullptr;
  }
  if (const auto* neoforge = error.get_if<GameLaunchError::NeoForge>()) {
    return neoforge->value.get_if<NeoForgeLaunchError::Cancelled>() != nullptr;
  }
  return false;
}

// Gives the required major both when no Java was found and when its version was wrong. Another
// kind of error, or another `JavaError` alternative, gives nothing, and the failure is then
// classified as Launch.
std::optional<std::uint32_t> missing_java_major(const Error& java) {
  const auto* error = dynamic_cast<const JavaError*>(&java);
  if (error == nullptr) return std::nullopt;
  if (const auto* v = std::get_if<JavaError::JavaNotFound>(&error->variant())) {
    return v->required_major;
  }
  if (const auto* v = std::get_if<JavaError::VersionMismatch>(&error->variant())) {
    return v->required_major;
  }
  return std::nullopt;
}

using LaunchResult = std::expected<SupervisedProcess, GameLaunchError>;

// The parameters are taken by value because the coroutine runs as a separate task and must own
// what it uses across suspensions. The progress callbacks hold their own copy of `status`, which
// keeps the publisher alive as long as they exist.
asio::awaitable<LaunchResult> run_launch(LaunchAuth auth, LaunchRequest request,
                                         std::optional<NeoForgeLaunchRequest> neoforge,
                                         CancelToken token, StatusSender status) {
  if (neoforge) {
    NeoForgeLaunchProgressCallback progress = [status](const NeoForgeLaunchProgress& report) {
      report_neoforge_progress(*status, report);
    };
    auto launched = co_await request.neoforge_backend->launch(
        request.http_client, std::move(auth), std::move(*neoforge), std::move(token),
        std::move(progress));
    if (!launched)
      co_return std::unexpected(GameLaunchError::NeoForge{std::move(launched.error())});
    co_return std::move(*launched);
  }
  LaunchProgressCallback progress = [status](const LaunchProgress& report) {
    report_vanilla_progress(*status, report);
  };
  auto launched = co_await request.vanilla_backend->launch(request.http_client, std::move(auth),
                                                           std::move(request.settings),
                                                           std::move(token), std::move(progress));
  if (!launched) co_return std::unexpected(GameLaunchError::Vanilla{std::move(launched.error())});
  co_return std::move(*launched);
}

// Positions in the `splitters` array of `monitor_game`; its closing `finish` calls use 0 and 1
// directly and must agree with these values.
enum class StreamIndex : std::size_t { Stdout = 0, Stderr = 1 };

}  // namespace

void report_vanilla_progress(StatusPublisher& status, const LaunchProgress& progress) {
  const auto index = static_cast<std::size_t>(progress.phase);
  // A phase without an entry in the table is ignored instead of reading past its end.
  if (index >= kVanillaSteps.size()) return;
  const bool keeps_fraction = progress.phase == LaunchPhase::DownloadMinecraft;
  publish_launching(status, kVanillaSteps[index],
                    keeps_fraction ? progress.fraction : std::nullopt);
}

void report_neoforge_progress(StatusPublisher& status, const NeoForgeLaunchProgress& progress) {
  const auto phase = static_cast<std::uint8_t>(progress.phase);
  if (phase > static_cast<std::uint8_t>(NeoForgeLaunchPhase::StartGame)) return;
  const bool keeps_fraction = progress.phase == NeoForgeLaunchPhase::DownloadMinecraft ||
                              progress.phase == NeoForgeLaunchPhase::PrepareNeoForge;
  // The phases must keep the order of the core steps from `ResolveVersion` on: phase value 0
  // becomes step 4, `ResolveVersion`. The check above stops a later value from turning into a step
  // after `StartGame`.
  publish_launching(status, static_cast<ProgressStep>(phase + 4),
                    keeps_fraction ? progress.fraction : std::nullopt);
}

FailureKind classify_launch_failure(const GameLaunchError& error) {
  std::optional<std::uint32_t> major;
  if (const auto* vanilla = error.get_if<GameLaunchError::Vanilla>()) {
    if (const auto* java = vanilla->value.get_if<VanillaLaunchError::Java>()) {
      major = missing_java_major(java->value.get());
    }
  } else if (const auto* neoforge = error.get_if<GameLaunchError::NeoForge>()) {
    if (const auto* java = neoforge->value.get_if<NeoForgeLaunchError::Java>()) {
      major = missing_java_major(java->value.get());
    }
  }
  if (major) return FailureKind::JavaNotFound{*major};
  return FailureKind::Launch{};
}

std::size_t OutputLineSplitter::cut_point() const {
  // Called only while `partial_` is longer than `max_line_`, so the byte at `cut` exists. It is
  // the first byte of the next piece and must not be a continuation byte. With a limit of 4 and
  // "abc" followed by a two-byte character, byte 4 is a continuation, so the cut moves back to 3
  // and the character stays whole.
  std::size_t cut = max_line_;
  while (cut > 0 && is_continuation_byte(partial_[cut])) --cut;
  return cut == 0 ? max_line_ : cut;
}

std::string game_log_line(std::string_view line) {
  // Decoding comes first so that the backward scan below meets valid UTF-8 only.
  std::string text = to_utf8_lossy(line);
  // Drop trailing white space, one code point at a time from the end.
  std::size_t end = text.size();
  while (end > 0) {
    // Steps back over continuation bytes to the start of the last code point. The loop ends at the
    // first one that is not white space, so "ok \r" becomes "ok" and a blank line becomes empty.
    std::size_t start = end - 1;
    while (start > 0 && is_continuation_byte(text[start])) --start;
    std::size_t pos = start;
    const auto c = decode_utf8(std::string_view(text).substr(0, end), pos);
    if (!c || pos != end || !u_isUWhiteSpace(static_cast<UChar32>(*c))) break;
    end = start;
  }
  text.resize(end);
  return text;
}

asio::awaitable<WorkflowOutcome> launch_game_task(LaunchAuth auth, LaunchRequest request,
                                                  std::optional<NeoForgeLaunchRequest> neoforge,
                                                  CommandReceiver& commands, StatusSender status,
                                                  asio::any_io_executor scheduler) {
  // The flow gets a copy of the token; this one stays here to cancel it.
  CancelToken token;
  SpawnedStep<LaunchResult> task(scheduler, run_launch(std::move(auth), std::move(request),
                                                       std::move(neoforge), token, status));

  auto raced = co_await race_commands(commands, task);
  if (!raced) {
    // The order matters: cancel first, then wait for the task to end, and only then take its
    // result. The flow may have started the game before it noticed the cancellation, and that
    // process must still be dealt with before returning.
    cancel_token_cancel(token);
    co_await task.wait();
    auto result = task.take();
    if (result && *result) co_await wait_game_process(std::move(**result));
    co_return raced.error();
  }
  auto& joined = *raced;
  // The result has layers: `raced` tells a command from a finished task, `joined` a task that
  // broke down from one that returned, and `launched` a failed flow from a started game.
  if (!joined) {
    log_error(kGameActorLogTarget, "game launch task failed", {{"error", joined.error()}});
    CoreStatus failed;
    failed.state = LauncherState::Failed;
    failed.failure = join_failure_details(joined.error());
    failed.failure_kind = FailureKind::Internal{};
    publish_status(*status, std::move(failed));
    co_return WorkflowOutcome::Completed;
  }
  auto& launched = *joined;
  if (!launched) {
    if (is_flow_cancelled(launched.error())) co_return WorkflowOutcome::Cancelled;
    log_error(kGameActorLogTarget, "game launch failed", {{"error", launched.error()}});
    CoreStatus failed;
    failed.state = LauncherState::Failed;
    failed.failure = format_error_chain(launched.error());
    failed.failure_kind = classify_launch_failure(launched.error());
    publish_status(*status, std::move(failed));
    co_return WorkflowOutcome::Completed;
  }
  co_return co_await monitor_game(std::move(*launched), commands, std::move(status));
}

asio::awaitable<WorkflowOutcome> monitor_game(SupervisedProcess process, CommandReceiver& commands,
                                              StatusSender status) {
  log_info(kGameActorLogTarget, "running");
  {
    CoreStatus running;
    running.state = LauncherState::Running;
    running.step = ProgressStep::GameRunning;
    publish_status(*status, std::move(running));
  }

  // Declared before the line handlers, which hold it by reference and append to it until the last
  // `finish`.
  std::string tail;
  // One splitter for each stream, since pieces of stdout and stderr can alternate and half a line
  // of one must not be joined to the other.
  std::array<OutputLineSplitter, 2> splitters;
  auto forward = [&tail](ProcessStream stream) {
    return [&tail, stream](std::string_view line) {
      append_output_tail(tail, process_stream_name(stream), line);
      const bool is_stdout = stream == ProcessStream::Stdout;
      log_event(is_stdout ? LogLevel::Info : LogLevel::Warn,
                is_stdout ? kGameStdoutTarget : kGameStderrTarget, game_log_line(line));
    };
  };

  bool stop_requested = false;
  bool commands_closed = false;
  for (;;) {
    std::optional<ProcessOutput> output;
    // Once the channel has closed only output is awaited, so the loop drains what the killed game
    // still writes instead of coming back to the command branch.
    if (commands_closed) {
      output = co_await process.next_output();
    } else {
      auto read = co_await await_unless_command(commands, process.next_output());
      if (read) {
        output = std::move(*read);
      } else {
        // Queued commands are taken before the channel's end is considered. A Play is consumed
        // here without effect, and a repeated Cancel does not request a second kill.
        if (auto command = commands.try_receive()) {
          if (*command == CoreCommand::Cancel && !stop_requested) {
            stop_requested = true;
            process.request_kill();
          }
        } else if (commands.is_finished()) {
          commands_closed = true;
          process.request_kill();
        }
        continue;
      }
    }
    // No output means the streams have ended; a kill request alone does not leave the loop.
    if (!output) break;
    const auto index =
        output->stream == ProcessStream::Stdout ? StreamIndex::Stdout : StreamIndex::Stderr;
    splitters[static_cast<std::size_t>(index)].feed(output->bytes, forward(output->stream));
  }
  // A last line without a line end is still held in its splitter and must reach the tail before
  // the tail is moved into a failure.
  splitters[0].finish(forward(ProcessStream::Stdout));
  splitters[1].finish(forward(ProcessStream::Stderr));

  const ProcessCompletion completion = co_await wait_process(std::move(process));
  log_info(kGameActorLogTarget, "exited");
  // Checked before the completion, so even a failed wait publishes nothing after the channel has
  // closed.
  if (commands_closed) co_return WorkflowOutcome::CommandsClosed;

  if (!completion) {
    log_error(kGameActorLogTarget, "failed to monitor Minecraft", {{"error", completion.error()}});
    CoreStatus failed;
    failed.state = LauncherState::Failed;
    failed.failure = format_error_chain(completion.error());
    failed.failure->output_tail = std::move(tail);
    failed.failure_kind = FailureKind::Launch{};
    publish_status(*status, std::move(failed));
    co_return WorkflowOutcome::Completed;
  }
  // A stopped game may exit with a nonzero code, so the request counts before the code does: after
  // a Cancel, exit code 1 still gives Ready, while without one it goes on to Failed.
  if (stop_requested || completion->killed || completion->exit_code == 0) {
    CoreStatus ready;
    ready.state = LauncherState::Ready;
    ready.progress = 1.0F;
    publish_status(*status, std::move(ready));
    co_return WorkflowOutcome::Completed;
  }
  const ExitStatus exit{completion->exit_code};
  log_error(kGameActorLogTarget, "Minecraft exited with an error", {{"status", exit.to_string()}});
  CoreStatus failed;
  failed.state = LauncherState::Failed;
  failed.failure = FailureDetails{format_game_exit_error(exit), std::move(tail)};
  failed.failure_kind = FailureKind::GameExited{static_cast<std::int32_t>(completion->exit_code)};
  publish_status(*status, std::move(failed));
  co_return WorkflowOutcome::Completed;
}

}  // namespace launcher_core
