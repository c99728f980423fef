/*
 * Turns a reading of the machine's memory into the bounds, texts and checks of the player's heap
 * choice. A reading goes through memory_limits, and the maximum found there bounds the typed,
 * slider, stepped and saved amounts. Typed and saved amounts outside the bounds are refused, while
 * slider and step values are corrected through clamp_memory. Nothing is kept between calls, so the
 * caller carries the maximum from one to the next.
 */
#include "desktop/settings/system_memory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/errors/text.hpp"
#include "platform/memory.hpp"

namespace desktop {

std::expected<SystemMemory, launcher_core::IoError> query_system_memory() {
  auto memory = platform::query_physical_memory();
  if (!memory) return std::unexpected(launcher_core::IoError(memory.error()));
  return SystemMemory{memory->total_mib, memory->available_mib};
}

std::uint64_t memory_reserve_mib(std::uint64_t total_mib) {
  // Rounded up by remainder, as adding 4 before dividing could overflow: 16384 gives 3276 + 1 =
  // 3277. The fifth outgrows 2048 from a total of 10241 on.
  const std::uint64_t fifth = total_mib / 5 + (total_mib % 5 != 0 ? 1 : 0);
  return std::max<std::uint64_t>(kSystemReserveMib, fifth);
}

MemoryLimits memory_limits(const SystemMemory& memory) {
  MemoryLimits limits;
  const std::uint64_t reserve = memory_reserve_mib(memory.total_mib);
  // The comparison keeps the unsigned subtraction from wrapping: a total of 1500 has a reserve of
  // 2048 and yields 0.
  const std::uint64_t usable = memory.total_mib > reserve ? memory.total_mib - reserve : 0;
  if (usable < kMinHeapMib) {
    limits.problem = "Недостаточно ОЗУ: после резерва для системы доступно меньше 1024 МБ";
    limits.summary = fmt::format("Всего: {} МБ   •   Свободно сейчас: {} МБ", memory.total_mib,
                                 memory.available_mib);
    return limits;
  }
  // With a total of 16384, usable is 13107 and rounds down to 51 * 256 = 13056. Usable is at least
  // 1024, itself on the grid, so rounding can't fall below the minimum.
  const std::uint64_t rounded = usable / kMemoryStepMib * kMemoryStepMib;
  // The cap is applied in 64 bits, because narrowing first would drop the high bits of a huge
  // total.
  const auto max =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(rounded, kLargestAllowedMaxMib));
  limits.allowed_max_mib = max;
  if (rounded > kRecommendedLowMib) {
    limits.recommendation = fmt::format("Рекомендуется {}–{} МБ", std::min(max, kRecommendedLowMib),
                                        std::min(max, kRecommendedHighMib));
  } else {
    limits.recommendation =
        fmt::format("Рекомендуется {} МБ для этого компьютера", std::min(max, kRecommendedLowMib));
  }
  limits.summary =
      fmt::format("Всего: {} МБ   •   Свободно сейчас: {} МБ   •   Можно выделить: {} МБ",
                  memory.total_mib, memory.available_mib, max);
  return limits;
}

std::uint32_t clamp_memory(std::uint64_t value, std::uint32_t max_mib) {
  // The minimum is applied last, so it wins when max_mib is below 1024.
  if (value > max_mib) value = max_mib;
  if (value < kMinHeapMib) value = kMinHeapMib;
  return static_cast<std::uint32_t>(value);
}

std::expected<std::uint32_t, std::string> validate_memory_input(std::uint32_t allowed_max_mib,
                                                                std::string_view text) {
  const std::string_view trimmed = launcher_core::trim_unicode_space(text);
  if (trimmed.empty()) return std::unexpected(std::string("Введите объём памяти в МБ"));
  // Every byte of a non-ASCII character is outside '0'..'9' too.
  if (!std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected(std::string("Введите целое положительное число в МБ"));
  }
  constexpr std::uint32_t kLimit = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t value = 0;
  for (const char c : trimmed) {
    const auto digit = static_cast<std::uint32_t>(c - '0');
    // Tested before multiplying, so value never wraps: after 429496729 a digit 5 still fits, while
    // a 6 lowers the bound to 429496728 and is refused.
    if (value > (kLimit - digit) / 10) return std::unexpected(std::string("Число слишком большое"));
    value = value * 10 + digit;
  }
  if (value < kMinHeapMib || value > allowed_max_mib) {
    return std::unexpected(fmt::format("Введите от {} до {} МБ", kMinHeapMib, allowed_max_mib));
  }
  return value;
}

std::string memory_gb_text(std::uint32_t mib) {
  std::string text = fmt::format("{:.2f}", static_cast<double>(mib) / 1024.0);
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::optional<std::uint32_t> slider_memory_value(std::uint32_t max_mib, float position) {
  // NaN would pass through the clamp, and converting it to an integer is undefined.
  if (!std::isfinite(position)) return std::nullopt;
  const float value =
      std::clamp(position, static_cast<float>(kMinHeapMib), static_cast<float>(max_mib));
  const float steps = std::round(value / static_cast<float>(kMemoryStepMib));
  // Rounding can pass a maximum that is off the grid: 1500 snaps to 1536 and is brought back to
  // 1500.
  return clamp_memory(static_cast<std::uint64_t>(steps) * kMemoryStepMib, max_mib);
}

std::uint32_t stepped_memory_value(std::uint32_t max_mib, std::uint64_t base,
                                   std::int32_t direction) {
  constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t next = 0;
  if (direction <= 0) {
    next = base > kMemoryStepMib ? base - kMemoryStepMib : 0;
  } else {
    next = std::min(base + kMemoryStepMib, kLimit);
  }
  return clamp_memory(next, max_mib);
}

std::expected<std::uint32_t, std::string> memory_selection(
    std::optional<std::uint32_t> allowed_max_mib, std::uint32_t server_min_mib,
    std::uint32_t server_max_mib, std::optional<std::uint32_t> saved_mib) {
  if (!allowed_max_mib) {
    return std::unexpected(std::string("Не удалось определить допустимый объём ОЗУ"));
  }
  // Checked before the saved amount, so even a good saved amount is refused while the server's
  // range is unusable.
  if (server_min_mib < 1 || server_min_mib > server_max_mib) {
    return std::unexpected(std::string("Сервер передал некорректные параметры ОЗУ"));
  }
  const std::uint32_t max = *allowed_max_mib;
  if (saved_mib) {
    if (*saved_mib >= kMinHeapMib && *saved_mib <= max) return *saved_mib;
    // Refused rather than silently lowered: 16384 saved with a maximum of 13056 gives a message
    // that suggests 13056.
    return std::unexpected(
        fmt::format("Сохранено {} МБ. Допустимо {} МБ. Исправьте и сохраните ОЗУ в настройках.",
                    *saved_mib, clamp_memory(*saved_mib, max)));
  }
  return clamp_memory(server_max_mib, max);
}

}  // namespace desktop
