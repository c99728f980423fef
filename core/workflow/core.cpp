/*
 * Connects the shell's handle to one long-lived loop that turns Play commands into workflows.
 * Commands reach the loop through a bounded channel, while the profile and the memory choice sit
 * in watches where a new value replaces the old one; status flows back through a third watch. The
 * loop awaits each workflow before it receives again, so two never overlap, and the running
 * workflow reads the same channel to notice a Cancel.
 */
#include "core/workflow/core.hpp"

#include <boost/asio/detached.hpp>
#include <utility>

#include "core/runtime/log.hpp"
#include "core/workflow/leftovers.hpp"
#include "core/workflow/pack_pipeline.hpp"
#include "core/workflow/session.hpp"

namespace launcher_core {

namespace {

// The status that restores what was showing before a cancelled Play.
CoreStatus restored_status(LauncherState previous) {
  CoreStatus status;
  // Only the state and, for Ready, the full progress are rebuilt; a Play cancelled from Ready
  // shows Ready at 1.0 again, while a state not listed here comes back as Idle.
  switch (previous) {
    case LauncherState::Ready:
      status.state = LauncherState::Ready;
      status.progress = 1.0F;
      break;
    case LauncherState::AuthRequired:
    case LauncherState::ProfileRequired:
      status.state = previous;
      break;
    default:
      status.state = LauncherState::Idle;
      break;
  }
  return status;
}

}  // namespace

CoreHandle start_core(CoreConfig config, Runtime& runtime,
                      std::optional<ChannelSender<CoreStatus>> status_tap) {
  auto [sender, receiver] = make_bounded_channel<CoreCommand>(kCommandChannelCapacity);
  auto status = std::make_shared<StatusPublisher>(std::move(status_tap));
  auto profile = std::make_shared<Watch<PlayerProfile>>(PlayerProfile{});
  auto memory = std::make_shared<Watch<MemorySelection>>(MemorySelection{});
  // The handle subscribes before the spawn below moves `status` into the processor.
  CoreHandle handle(std::move(sender), status->subscribe(), profile, memory);
  CoreRuntime core_runtime{runtime.executor(), runtime.blocking_executor()};
  runtime.spawn(
      run_command_processor(std::move(config), std::move(core_runtime), std::move(receiver),
                            std::move(status), profile->subscribe(), std::move(memory)),
      asio::detached);
  return handle;
}

asio::awaitable<std::expected<void, SendCommandError>> send_command(const CoreHandle& handle,
                                                                    CoreCommand command) {
  // The coroutine's own copy of the sender lets a send that waits on a full channel outlive the
  // handle, which must still exist when the coroutine starts.
  CommandSender sender = handle.commands_;
  const bool sent = co_await sender.send(command);
  if (!sent) co_return std::unexpected(SendCommandError());
  co_return std::expected<void, SendCommandError>();
}

MemorySelection set_memory_selection(const CoreHandle& handle, MemorySelection selection) {
  MemorySelection previous;
  handle.memory_->modify(
      [&](MemorySelection& current) { previous = std::exchange(current, selection); });
  return previous;
}

void set_player_profile(const CoreHandle& handle, OfflineIdentity identity) {
  handle.profile_->send(PlayerProfile(std::move(identity)));
}

void clear_player_profile(const CoreHandle& handle) { handle.profile_->send(PlayerProfile{}); }

asio::awaitable<void> run_command_processor(CoreConfig config, CoreRuntime runtime,
                                            CommandReceiver commands, StatusSender status,
                                            WatchReceiver<PlayerProfile> profile,
                                            std::shared_ptr<Watch<MemorySelection>> memory) {
  // Stays false when a Play is cancelled during its pause, so the next Play that gets past the
  // pause does the cleaning.
  bool leftovers_removed = false;
  for (;;) {
    const std::optional<CoreCommand> command = co_await commands.receive();
    if (!command) co_return;
    // No workflow is running at this point, so a Cancel has nothing to stop and is dropped.
    if (*command == CoreCommand::Cancel) continue;
    // Read before Checking is published, because a cancelled Play restores from this value.
    const LauncherState previous_state = status->current().state;
    if (!is_idle_state(previous_state)) continue;

    // A choice made after this line applies to the next Play.
    const MemorySelection selection = memory->get();
    log_info(kCoreLogTarget, "checking pack");
    {
      CoreStatus checking;
      checking.state = LauncherState::Checking;
      checking.step = config.backend ? ProgressStep::FetchConfig : ProgressStep::CheckFiles;
      publish_status(*status, std::move(checking));
    }

    std::optional<WorkflowOutcome> outcome =
        co_await pause_race(commands, config.options.play_pause);
    if (!outcome && !leftovers_removed) {
      // What a killed launcher left in the game folder goes before the first Play of this core
      // (later ones find only what this process cleans up itself). The program holds the
      // single-instance guard, so no other launcher writes there.
      auto clean = [game_dir = config.game_dir] { return remove_install_leftovers(game_dir); };
      // This step is not raced, so a Cancel sent meanwhile waits in the channel.
      co_await run_blocking(runtime.blocking, std::move(clean));
      leftovers_removed = true;
    }
    if (!outcome) {
      // The context refers to this coroutine's locals, which stay alive because the workflow is
      // awaited here.
      WorkflowContext context{config, runtime, commands, status, profile, selection};
      if (config.backend) {
        outcome = co_await run_session(context, *config.backend);
      } else {
        outcome = co_await run_pack_pipeline(context);
      }
    }
    // An outcome is set on every path, by the pause or by the workflow; after Completed the last
    // published status stays on show.
    switch (*outcome) {
      case WorkflowOutcome::Completed:
        break;
      case WorkflowOutcome::Cancelled:
        publish_status(*status, restored_status(previous_state));
        break;
      case WorkflowOutcome::CommandsClosed:
        co_return;
    }
  }
}

}  // namespace launcher_core
