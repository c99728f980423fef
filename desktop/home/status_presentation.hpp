#pragma once
// How the core's status appears in the window: stage title and description, progress, the Play
// caption and flags, the game version and server address. Pure: each function gives the ordered
// list of window property writes, which the shell applies on the UI thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/workflow/core_status.hpp"
#include "desktop/window/window_writes.hpp"

namespace desktop {

inline constexpr std::string_view kNoValue = "—";

// The title and description of a step (also the step line of a failure report).
struct StepTexts {
  std::string_view title;
  std::string_view description;
};
StepTexts step_texts(launcher_core::ProgressStep step);

// "Код завершения: {}. Подробности в логах", or the crash text when there is no code.
std::string game_crash_text(std::optional<std::int32_t> exit_code);

// The percent of a fraction: ×100 in 32-bit float, rounded half away from zero, saturated,
// NaN giving 0.
std::int32_t progress_percent(float fraction);

// Every write of one status, in order (sign-in preamble, versions, texts, progress, flags,
// mods override).
WindowWrites core_status_writes(const launcher_core::CoreStatus& status);

// The fixed states.
WindowWrites launch_starting_writes();
WindowWrites profile_required_writes(const std::string& message);
WindowWrites config_failure_writes(const std::string& description);

}  // namespace desktop
