#pragma once
// Starting the core and talking to it. `start_core` spawns the command processor, which runs for
// the program's lifetime and executes one workflow at a time; the shell holds a `CoreHandle`
// through which it sends commands, sets the player's profile and memory choice, and watches the
// status the core publishes.
//
// The processor ends when every copy of the handle has been dropped (the command channel
// closes): a workflow that is running is stopped on its way out, and a running game is killed.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>

#include "core/workflow/command_race.hpp"
#include "core/workflow/core_config.hpp"
#include "core/errors/core_error.hpp"
#include "core/workflow/core_status.hpp"
#include "core/auth/offline.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/sync.hpp"

namespace launcher_core {

// Commands that may wait unread.
inline constexpr std::size_t kCommandChannelCapacity = 8;

// The shell's side of the core. Cheap to copy; every copy reaches the same core.
class CoreHandle {
 public:
  // A reader of the status watch, having seen nothing yet of later changes.
  WatchReceiver<CoreStatus> status() const { return status_; }

 private:
  friend CoreHandle start_core(CoreConfig config, Runtime& runtime,
                               std::optional<ChannelSender<CoreStatus>> status_tap);
  friend boost::asio::awaitable<std::expected<void, SendCommandError>> send_command(
      const CoreHandle& handle, CoreCommand command);
  friend MemorySelection set_memory_selection(const CoreHandle& handle, MemorySelection selection);
  friend void set_player_profile(const CoreHandle& handle, OfflineIdentity identity);
  friend void clear_player_profile(const CoreHandle& handle);

  CoreHandle(CommandSender commands, WatchReceiver<CoreStatus> status,
             std::shared_ptr<Watch<PlayerProfile>> profile,
             std::shared_ptr<Watch<MemorySelection>> memory)
      : commands_(std::move(commands)),
        status_(std::move(status)),
        profile_(std::move(profile)),
        memory_(std::move(memory)) {}

  CommandSender commands_;
  WatchReceiver<CoreStatus> status_;
  std::shared_ptr<Watch<PlayerProfile>> profile_;
  std::shared_ptr<Watch<MemorySelection>> memory_;
};

// Creates the command channel (capacity 8), the status watch (Idle, nothing else set), the
// profile and memory watches (both absent), and spawns the command processor on the runtime.
// Returns at once. With a tap, every published status is also sent to it, in order.
CoreHandle start_core(CoreConfig config, Runtime& runtime,
                      std::optional<ChannelSender<CoreStatus>> status_tap = std::nullopt);

// Enqueues the command, waiting while 8 are unread; `SendCommandError` once the processor has
// ended.
boost::asio::awaitable<std::expected<void, SendCommandError>> send_command(const CoreHandle& handle,
                                                                           CoreCommand command);

// Replaces the memory choice and returns the previous one.
MemorySelection set_memory_selection(const CoreHandle& handle, MemorySelection selection);

void set_player_profile(const CoreHandle& handle, OfflineIdentity identity);
void clear_player_profile(const CoreHandle& handle);

// The processor's body: waits for commands; for a Play in an idle state publishes Checking,
// pauses, runs the session flow (with a backend) or the pack pipeline (without), and restores
// the state shown before the Play when the workflow was cancelled. Ends when the channel closes.
boost::asio::awaitable<void> run_command_processor(CoreConfig config, CoreRuntime runtime,
                                                   CommandReceiver commands, StatusSender status,
                                                   WatchReceiver<PlayerProfile> profile,
                                                   std::shared_ptr<Watch<MemorySelection>> memory);

}  // namespace launcher_core
