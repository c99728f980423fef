#pragma once
// The arithmetic of the game's memory: what the machine allows after the system's reserve, the
// recommendation and summary texts, the check of a typed amount, the slider and step values and
// the choice handed to the core. Pure functions, plus the probe of the machine's memory.
//
// All amounts are whole MiB; texts label them "МБ" and write numbers in plain decimal.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/foreign_errors.hpp"

namespace desktop {

inline constexpr std::string_view kMemoryLogTarget = "QuorvaleLauncher::memory_settings";

// The smallest heap a player may choose.
inline constexpr std::uint32_t kMinHeapMib = 1024;
// The grid of the slider and the step of the step keys.
inline constexpr std::uint32_t kMemoryStepMib = 256;
// The least memory left to the system; a fifth of the total when that is more.
inline constexpr std::uint32_t kSystemReserveMib = 2048;
// The largest signed 32-bit number rounded down to the grid.
inline constexpr std::uint32_t kLargestAllowedMaxMib = 2147483392;
// The recommendation's points.
inline constexpr std::uint32_t kRecommendedLowMib = 4096;
inline constexpr std::uint32_t kRecommendedHighMib = 8192;

// The machine's physical memory, in whole MiB.
struct SystemMemory {
  std::uint64_t total_mib = 0;
  std::uint64_t available_mib = 0;
  bool operator==(const SystemMemory&) const = default;
};

using MemoryProbe = std::function<std::expected<SystemMemory, launcher_core::IoError>()>;

// Asks the operating system.
std::expected<SystemMemory, launcher_core::IoError> query_system_memory();

// The larger of 2048 and a fifth of the total, the fifth rounded up.
std::uint64_t memory_reserve_mib(std::uint64_t total_mib);

// What the machine allows, with the texts that say so.
struct MemoryLimits {
  // Absent when less than 1024 MiB is left after the reserve.
  std::optional<std::uint32_t> allowed_max_mib;
  // "Рекомендуется …", empty when the maximum is absent.
  std::string recommendation;
  // The machine's memory in one line.
  std::string summary;
  // The problem when the maximum is absent, otherwise empty.
  std::string problem;
  bool operator==(const MemoryLimits&) const = default;
};
MemoryLimits memory_limits(const SystemMemory& memory);

// The texts of a failed probe.
inline constexpr std::string_view kProbeFailedSummary = "Сведения о памяти недоступны";
inline constexpr std::string_view kProbeFailedMessage =
    "Не удалось определить ОЗУ. Откройте настройки и нажмите «Обновить сведения».";

// `value` raised to 1024 and lowered to `max_mib`.
std::uint32_t clamp_memory(std::uint64_t value, std::uint32_t max_mib);

// A typed amount: white space around it ignored, ASCII digits only (leading zeros allowed), read
// with overflow detection at any length, within [1024, allowed maximum]. The value, or the
// message that says what is wrong.
std::expected<std::uint32_t, std::string> validate_memory_input(std::uint32_t allowed_max_mib,
                                                                std::string_view text);

// The amount in gigabytes: MiB / 1024 with two decimals (exact ties to the even digit) and a
// decimal comma.
std::string memory_gb_text(std::uint32_t mib);

// The amount a slider position stands for: clamped, snapped to the 256 grid (halves away from
// zero), clamped again. Nothing for NaN or an infinity.
std::optional<std::uint32_t> slider_memory_value(std::uint32_t max_mib, float position);

// One step from `base`: 256 down (not below 0) for a direction of 0 or less, 256 up otherwise,
// then clamped. No snapping to the grid.
std::uint32_t stepped_memory_value(std::uint32_t max_mib, std::uint64_t base,
                                   std::int32_t direction);

// The choice for the core: the saved amount when it is allowed, else (nothing saved) the server's
// maximum clamped to what the machine allows. Otherwise the problem to show.
std::expected<std::uint32_t, std::string> memory_selection(
    std::optional<std::uint32_t> allowed_max_mib, std::uint32_t server_min_mib,
    std::uint32_t server_max_mib, std::optional<std::uint32_t> saved_mib);

}  // namespace desktop
