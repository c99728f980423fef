#pragma once
// The game actor, the last stage of every Play: it runs the vanilla or the NeoForge launch flow as
// a task of its own, turns the flow's progress into statuses, races the launch against the
// player's commands, classifies a failed launch, and once the game is up watches it until it
// exits: every output line goes to the log and to the output tail, and the end is Ready, or
// Failed with the tail.
//
// The game never outlives the actor's decision to stop it: a Cancel, the closing of the command
// channel, or the actor being dropped (the runtime shutting down) kills the game and what it
// started.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/workflow/command_race.hpp"
#include "core/workflow/core_status.hpp"
#include "core/workflow/game_actor_error.hpp"
#include "core/minecraft/launcher.hpp"
#include "core/auth/offline.hpp"
#include "core/process/process.hpp"

namespace launcher_core {

inline constexpr std::string_view kGameActorLogTarget = "launcher_core::game_actor";
inline constexpr std::string_view kGameStdoutTarget = "minecraft_stdout";
inline constexpr std::string_view kGameStderrTarget = "minecraft_stderr";

// A line longer than this without a line end is handed on in pieces of at most this size (cut
// on a character boundary), so a game that never ends its line cannot exhaust memory.
inline constexpr std::size_t kMaxGameLineBytes = 65536;

// Publishes one launch phase as a Launching status: the step of the same name, the fraction
// only in the download phases (vanilla: DownloadMinecraft; NeoForge: DownloadMinecraft and
// PrepareNeoForge), no failure, the client config kept. Within one step the shown fraction never
// goes down, even when reports from parallel downloads arrive out of order.
void report_vanilla_progress(StatusPublisher& status, const LaunchProgress& progress);
void report_neoforge_progress(StatusPublisher& status, const NeoForgeLaunchProgress& progress);

// JavaNotFound (with the required major) when the flow's Java discovery found no runtime or none
// of the right major; Launch for every other failure.
FailureKind classify_launch_failure(const GameLaunchError& error);

// Runs the launch (NeoForge when `neoforge` is set, else vanilla with the request's settings) as
// a task of its own on `scheduler` and races it against the commands. A Play is dropped. A Cancel
// or the channel's end cancels the flow's token, waits for the task, stops a game it had already
// started, and ends without a status. A failed flow is published as Failed (its own
// cancellation is silent); a started game is watched by `monitor_game`.
boost::asio::awaitable<WorkflowOutcome> launch_game_task(
    LaunchAuth auth, LaunchRequest request, std::optional<NeoForgeLaunchRequest> neoforge,
    CommandReceiver& commands, StatusSender status, boost::asio::any_io_executor scheduler);

// Publishes Running and forwards the game's output, split into lines per stream: the tail keeps
// each line as read (without its line end) marked with its stream; the log gets it decoded
// (invalid UTF-8 replaced) without trailing white space, at info as `minecraft_stdout` or warn as
// `minecraft_stderr`. A Play is dropped. A Cancel kills the game and, once its output has ended
// and it has exited, publishes Ready. A closed channel kills it likewise and publishes nothing.
// Otherwise the exit decides: code 0 (or a kill by the launcher) is Ready with progress 1.0; any
// other code is Failed (GameExited) with "Minecraft завершился с ошибкой: exit code: N" and the
// tail; a failed wait is Failed (Launch) with the tail.
boost::asio::awaitable<WorkflowOutcome> monitor_game(SupervisedProcess process,
                                                     CommandReceiver& commands,
                                                     StatusSender status);

// Splits the raw output pieces of one stream into lines: "\n" ends a line and is not part of it
// (a "\r" before it is kept); a line that grows past `max_line` bytes is handed on in pieces;
// `finish` hands on what is left.
class OutputLineSplitter {
 public:
  explicit OutputLineSplitter(std::size_t max_line = kMaxGameLineBytes) : max_line_(max_line) {}

  template <class F>
  void feed(std::string_view piece, F&& on_line) {
    for (;;) {
      const auto end = piece.find('\n');
      if (end == std::string_view::npos) break;
      partial_.append(piece.substr(0, end));
      emit_long_pieces(on_line);
      on_line(std::string_view(partial_));
      partial_.clear();
      piece.remove_prefix(end + 1);
    }
    partial_.append(piece);
    emit_long_pieces(on_line);
  }

  template <class F>
  void finish(F&& on_line) {
    if (!partial_.empty()) on_line(std::string_view(partial_));
    partial_.clear();
  }

 private:
  // The length of the longest prefix of at most `max_line_` bytes that ends on a UTF-8 character
  // boundary (or `max_line_` when there is none).
  std::size_t cut_point() const;

  template <class F>
  void emit_long_pieces(F& on_line) {
    while (partial_.size() > max_line_) {
      const std::size_t cut = cut_point();
      on_line(std::string_view(partial_).substr(0, cut));
      partial_.erase(0, cut);
    }
  }

  std::size_t max_line_;
  std::string partial_;
};

// The line as the log shows it: decoded as UTF-8 with invalid sequences replaced, trailing
// Unicode white space removed.
std::string game_log_line(std::string_view line);

}  // namespace launcher_core
