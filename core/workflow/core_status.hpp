#pragma once
// What the core and the shell share: the commands, the status record the core publishes with its
// enumerations, the player's profile and memory choice, how a workflow ended, and the two
// operations through which every workflow and installer publishes status.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/server/client_config.hpp"
#include "core/errors/error_support.hpp"
#include "core/errors/errors.hpp"
#include "core/install/mods_progress.hpp"
#include "core/auth/offline.hpp"
#include "core/runtime/sync.hpp"

namespace launcher_core {

inline constexpr std::string_view kCoreLogTarget = "launcher_core";

// A command from the shell. The desktop shell sends only Play.
enum class CoreCommand : std::uint8_t {
  Play = 0,    // install what is needed and launch the game
  Cancel = 1,  // end the workflow that is running, if any
};

// The core's state; the order and values are part of the interface with the shell.
enum class LauncherState : std::uint8_t {
  Idle = 0,
  Checking = 1,
  Downloading = 2,
  Ready = 3,
  Launching = 4,
  Running = 5,
  AuthRequired = 6,
  ProfileRequired = 7,
  Failed = 8,
};

// The current step of a workflow.
enum class ProgressStep : std::uint8_t {
  FetchConfig = 0,
  CheckFiles = 1,
  DownloadPack = 2,
  UpdateMods = 3,
  ResolveVersion = 4,
  CheckJava = 5,
  DownloadMinecraft = 6,
  PrepareNeoForge = 7,
  PrepareLaunch = 8,
  StartGame = 9,
  GameRunning = 10,
};

// The names as written in code ("Idle", "FetchConfig"), for logs and the headless driver.
std::string_view launcher_state_name(LauncherState state);
std::string_view progress_step_name(ProgressStep step);
std::optional<ProgressStep> parse_progress_step(std::string_view name);

// The states in which a Play is accepted: Idle, Ready, AuthRequired, ProfileRequired, Failed.
bool is_idle_state(LauncherState state);

// The kind of a failure, from which the shell picks its Russian title and description. Three
// kinds carry data.
class FailureKind {
 public:
  struct Authentication {
    bool operator==(const Authentication&) const = default;
  };
  struct Config {
    bool operator==(const Config&) const = default;
  };
  struct Mods {
    bool operator==(const Mods&) const = default;
  };
  struct Memory {
    bool operator==(const Memory&) const = default;
  };
  struct UnsupportedLoader {
    std::string loader;
    bool operator==(const UnsupportedLoader&) const = default;
  };
  struct Files {
    bool operator==(const Files&) const = default;
  };
  struct Launch {
    bool operator==(const Launch&) const = default;
  };
  struct JavaNotFound {
    std::uint32_t required_major = 0;
    bool operator==(const JavaNotFound&) const = default;
  };
  struct GameExited {
    std::optional<std::int32_t> exit_code;
    bool operator==(const GameExited&) const = default;
  };
  // A background task of the core failed (threw or was dropped).
  struct Internal {
    bool operator==(const Internal&) const = default;
  };
  using Variant = std::variant<Authentication, Config, Mods, Memory, UnsupportedLoader, Files,
                               Launch, JavaNotFound, GameExited, Internal>;

  template <AlternativeOf<Variant> V>
  FailureKind(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  const Variant& variant() const { return value_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }
  // The variant's position, 0 to 9.
  std::size_t index() const { return value_.index(); }
  // "Authentication", "UnsupportedLoader", ...
  std::string_view name() const;
  bool operator==(const FailureKind&) const = default;

 private:
  Variant value_;
};

// A failure's message (the error chain text or a fixed text) and the game's last output.
using FailureDetails = FailureReport;

// The value of the status watch.
struct CoreStatus {
  // Set only by the mods synchronisation's progress reports.
  std::optional<ModsProgress> mods_progress;
  // The last client config the core fetched; carried from status to status.
  std::optional<ClientConfig> client_config;
  std::optional<FailureDetails> failure;
  std::optional<FailureKind> failure_kind;
  // 0.0 to 1.0; absent: no progress bar.
  std::optional<float> progress;
  LauncherState state = LauncherState::Idle;
  std::optional<ProgressStep> step;

  bool operator==(const CoreStatus&) const = default;
};

// How a workflow ended, for the command processor.
enum class WorkflowOutcome : std::uint8_t {
  Completed = 0,       // the workflow left its last status in place
  Cancelled = 1,       // a Cancel arrived (or a step reported its own cancellation)
  CommandsClosed = 2,  // the command channel closed
};

// The player the shell hands to the core; absent until the shell sets one.
using PlayerProfile = std::optional<OfflineIdentity>;
// The maximum Java heap in MiB that the player chose; absent until the shell sets one.
using MemorySelection = std::optional<std::uint32_t>;

// The writing side of the status: one watch value, shared by the command processor and the
// tasks it spawns (each holds a reference-counted copy of the publisher). Optionally every
// publication is also handed, in order, to a tap channel, so a driver can see every status and
// not only the latest one.
class StatusPublisher {
 public:
  explicit StatusPublisher(std::optional<ChannelSender<CoreStatus>> tap = std::nullopt);

  CoreStatus current() const { return watch_.get(); }
  WatchReceiver<CoreStatus> subscribe() const { return watch_.subscribe(); }

  // Replaces the value through `change` (under the watch's lock), wakes the readers and hands the
  // new value to the tap. Used by `publish_status` and `publish_client_config`.
  template <class F>
  void update(F&& change) {
    watch_.modify([&](CoreStatus& status) {
      std::forward<F>(change)(status);
      if (tap_) tap_->try_send(status);
    });
  }

 private:
  Watch<CoreStatus> watch_;
  std::optional<ChannelSender<CoreStatus>> tap_;
};

using StatusSender = std::shared_ptr<StatusPublisher>;

// Merges `status` with the current one and replaces the watched value (waking every reader, even
// when nothing changed): an absent client config keeps the current one; an absent step keeps the
// current step when the state is Failed or Downloading; a Failed status without a mods snapshot
// keeps the current one. Nothing else is carried over. A status with failure details is logged
// once as the error "launcher workflow failed" with the field `reason`.
void publish_status(StatusPublisher& publisher, CoreStatus status);

// Republishes the current status with `config` as its client config and the failure and its kind
// cleared; state, step, progress and mods snapshot stay. No merge rule runs and nothing is logged.
void publish_client_config(StatusPublisher& publisher, ClientConfig config);

// The mods synchronisation's progress report as a status: Downloading, step UpdateMods, the
// snapshot, and its fraction (`mods_progress_fraction`) as the progress.
void report_mods_progress(StatusPublisher& publisher, const ModsProgress& progress);

}  // namespace launcher_core
