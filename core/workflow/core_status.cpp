/*
 * Turns the status enumerations into names and back, and merges each new status into the one being
 * watched. `report_mods_progress` builds a partial status and hands it to `publish_status`, which
 * fills the gaps from the current value. Merging happens inside `StatusPublisher::update`, so
 * reading the old value and replacing it are one step under the watch's lock, and tasks that
 * publish at once cannot lose each other's client config.
 */
#include "core/workflow/core_status.hpp"

#include <array>
#include <utility>

#include "core/runtime/log.hpp"

namespace launcher_core {

namespace {

// Indexed by the enumerator's value, so the order must follow `LauncherState`: `Failed` is 8 and
// stands last.
constexpr std::array<std::string_view, 9> kStateNames = {
    "Idle",    "Checking",     "Downloading",     "Ready",  "Launching",
    "Running", "AuthRequired", "ProfileRequired", "Failed",
};

constexpr std::array<std::string_view, 11> kStepNames = {
    "FetchConfig",    "CheckFiles", "DownloadPack",      "UpdateMods",
    "ResolveVersion", "CheckJava",  "DownloadMinecraft", "PrepareNeoForge",
    "PrepareLaunch",  "StartGame",  "GameRunning",
};

// Follows the order of the alternatives in `FailureKind::Variant`, because `name()` looks up by
// the variant's index; an alternative added in the middle needs its name at the same place.
constexpr std::array<std::string_view, 10> kFailureKindNames = {
    "Authentication", "Config", "Mods",         "Memory",     "UnsupportedLoader",
    "Files",          "Launch", "JavaNotFound", "GameExited", "Internal",
};

}  // namespace

std::string_view launcher_state_name(LauncherState state) {
  // A value past the table makes `at` throw `std::out_of_range`.
  return kStateNames.at(static_cast<std::size_t>(state));
}

std::string_view progress_step_name(ProgressStep step) {
  return kStepNames.at(static_cast<std::size_t>(step));
}

std::optional<ProgressStep> parse_progress_step(std::string_view name) {
  for (std::size_t i = 0; i < kStepNames.size(); ++i) {
    // The match is exact and case-sensitive, and the position is the step's value: "UpdateMods" at
    // 3 gives `ProgressStep::UpdateMods`.
    if (kStepNames[i] == name) return static_cast<ProgressStep>(i);
  }
  return std::nullopt;
}

bool is_idle_state(LauncherState state) {
  switch (state) {
    case LauncherState::Idle:
    case LauncherState::Ready:
    case LauncherState::AuthRequired:
    case LauncherState::ProfileRequired:
    case LauncherState::Failed:
      return true;
    case LauncherState::Checking:
    case LauncherState::Downloading:
    case LauncherState::Launching:
    case LauncherState::Running:
      return false;
  }
  return false;
}

std::string_view FailureKind::name() const { return kFailureKindNames.at(value_.index()); }

StatusPublisher::StatusPublisher(std::optional<ChannelSender<CoreStatus>> tap)
    : watch_(CoreStatus{}), tap_(std::move(tap)) {}

void publish_status(StatusPublisher& publisher, CoreStatus status) {
  std::optional<std::string> failure_reason;
  // Copied first, because the lambda below moves `status` away.
  if (status.failure) failure_reason = status.failure->message;
  publisher.update([&](CoreStatus& current) {
    if (!status.client_config) status.client_config = current.client_config;
    if (!status.step &&
        (status.state == LauncherState::Failed || status.state == LauncherState::Downloading)) {
      status.step = current.step;
    }
    if (status.state == LauncherState::Failed && !status.mods_progress) {
      status.mods_progress = current.mods_progress;
    }
    current = std::move(status);
  });
  // Logged outside the watch's lock; the failure was published just above.
  if (failure_reason) {
    log_error(kCoreLogTarget, "launcher workflow failed", {{"reason", *failure_reason}});
  }
}

void publish_client_config(StatusPublisher& publisher, ClientConfig config) {
  publisher.update([&](CoreStatus& current) {
    current.client_config = std::move(config);
    current.failure.reset();
    current.failure_kind.reset();
  });
}

void report_mods_progress(StatusPublisher& publisher, const ModsProgress& progress) {
  CoreStatus status;
  // The client config stays absent here, so `publish_status` keeps the current one.
  status.state = LauncherState::Downloading;
  status.step = ProgressStep::UpdateMods;
  status.mods_progress = progress;
  status.progress = mods_progress_fraction(progress);
  publish_status(publisher, std::move(status));
}

}  // namespace launcher_core
