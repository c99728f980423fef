#include "core/update/health.hpp"

#include <algorithm>

#include "core/files/paths.hpp"
#include "core/runtime/log.hpp"
#include "core/update/handover.hpp"
#include "platform/platform.hpp"

namespace launcher_core::update {

namespace fs = std::filesystem;

namespace {

std::expected<fs::path, IoError> executable_or_own(const std::optional<fs::path>& given) {
  if (!given) return own_executable_path();
  return absolute_path(*given);
}

}  // namespace

std::expected<void, IoError> handle_update_health(std::span<const std::string> arguments,
                                                  const ScheduleAcknowledgement& schedule,
                                                  std::optional<fs::path> own_executable) {
  if (arguments.empty() || arguments[0] != kUpdateHealthSwitch) return {};
  if (arguments.size() != 2) {
    return std::unexpected(self_update_error("Invalid update health arguments"));
  }
  auto staging = absolute_path(path_from_argument(arguments[1]));
  if (!staging) return std::unexpected(staging.error());
  auto executable = executable_or_own(own_executable);
  if (!executable) return std::unexpected(executable.error());
  const auto installation = parent_folder(*executable);
  if (!installation) return std::unexpected(self_update_error("Missing EXE parent"));
  if (auto placed = check_staging_location(*staging, *installation); !placed) return placed;
  auto plan = validate_update_plan(*staging / kPlanName);
  if (!plan) return std::unexpected(plan.error());
  if (!paths_equal(plan->target, *executable)) {
    return std::unexpected(self_update_error("Health signal belongs to another launcher"));
  }
  schedule(*staging);
  return {};
}

void acknowledge_update_health(const fs::path& staging_folder, UpdateFiles& files) {
  if (auto written = files.write_file(staging_folder / kHealthyName, kMarkerOk); !written) {
    log_error(kUpdateLogTarget, "failed to acknowledge launcher update startup",
              {{"error", written.error()}});
  }
}

bool is_update_rollback_start(std::span<const std::string> arguments) {
  return std::find(arguments.begin(), arguments.end(), kUpdateRollbackSwitch) != arguments.end();
}

void remove_finished_staging_folders(std::optional<fs::path> own_executable, UpdateFiles& files) {
  auto executable = executable_or_own(own_executable);
  if (!executable) return;
  const auto installation = parent_folder(*executable);
  if (!installation) return;
  std::error_code error;
  fs::directory_iterator entries(*installation, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::path folder = entries->path();
    auto kind = platform::entry_kind(folder);
    if (!kind || *kind != platform::EntryKind::Directory) continue;
    if (!check_staging_location(folder, *installation)) continue;
    auto plan = validate_update_plan(folder / kPlanName);
    if (!plan) continue;
    const auto target_folder = parent_folder(plan->target);
    if (!target_folder || !paths_equal(*target_folder, *installation)) continue;
    std::error_code missing;
    if (!fs::exists(folder / kCompleteName, missing)) continue;
    // Fails while the helper still runs from it (Windows), or when it is gone already.
    if (!files.remove_file(folder / kHelperName)) continue;
    (void)files.remove_folder(folder);
  }
}

}  // namespace launcher_core::update
