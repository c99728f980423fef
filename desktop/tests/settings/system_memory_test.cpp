// The arithmetic of the game's memory: what a machine allows, the check of a typed amount, the
// gigabyte text, the slider and step values, and the choice handed to the core.
#include "desktop/settings/system_memory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace desktop {
namespace {

// Usable memory is the total less the reserve, rounded down to a multiple of 256, and below 1024
// there is no maximum. A total of 0 is smaller than its own 2048 reserve, so the subtraction must
// not wrap around. The free amount is shown in the summary but limits nothing: 10240 with 1 MiB
// free still allows 8192.
TEST(SystemMemoryTest, TheMachineGivesTheMaximumRecommendationAndSummary) {
  struct Case {
    std::uint64_t total;
    std::uint64_t available;
    MemoryLimits expected;
  };
  // Goes with an empty maximum and an empty recommendation, and the summary then drops its last
  // part about how much can be allotted.
  const std::string too_little =
      "Недостаточно ОЗУ: после резерва для системы доступно меньше 1024 МБ";
  // The recommendation is one value up to a maximum of 4096; above that it becomes a range from
  // 4096 to the maximum, with its upper end held at 8192. So 6144 gives 4096–6144, while 13056
  // still gives 4096–8192.
  const Case cases[] = {
      // 1023 MiB left after the 2048 reserve.
      {3071, 1500, {std::nullopt, "", "Всего: 3071 МБ   •   Свободно сейчас: 1500 МБ", too_little}},
      {0, 0, {std::nullopt, "", "Всего: 0 МБ   •   Свободно сейчас: 0 МБ", too_little}},
      {3072,
       2000,
       {1024, "Рекомендуется 1024 МБ для этого компьютера",
        "Всего: 3072 МБ   •   Свободно сейчас: 2000 МБ   •   Можно выделить: 1024 МБ", ""}},
      // A maximum of exactly 4096 keeps the one-value form.
      {6144,
       3000,
       {4096, "Рекомендуется 4096 МБ для этого компьютера",
        "Всего: 6144 МБ   •   Свободно сейчас: 3000 МБ   •   Можно выделить: 4096 МБ", ""}},
      {8192,
       5000,
       {6144, "Рекомендуется 4096–6144 МБ",
        "Всего: 8192 МБ   •   Свободно сейчас: 5000 МБ   •   Можно выделить: 6144 МБ", ""}},
      {10240,
       1,
       {8192, "Рекомендуется 4096–8192 МБ",
        "Всего: 10240 МБ   •   Свободно сейчас: 1 МБ   •   Можно выделить: 8192 МБ", ""}},
      // Reserve 3277, 13107 usable, rounded down to the grid.
      {16384,
       9000,
       {13056, "Рекомендуется 4096–8192 МБ",
        "Всего: 16384 МБ   •   Свободно сейчас: 9000 МБ   •   Можно выделить: 13056 МБ", ""}},
      // Capped at the largest signed 32-bit multiple of 256.
      {std::uint64_t{1} << 40,
       7,
       {2147483392, "Рекомендуется 4096–8192 МБ",
        "Всего: 1099511627776 МБ   •   Свободно сейчас: 7 МБ   •   Можно выделить: 2147483392 МБ",
        ""}},
  };
  // The whole struct is compared, so a change in wording or spacing fails just as a wrong number
  // does.
  for (const auto& c : cases) {
    EXPECT_EQ(memory_limits({c.total, c.available}), c.expected) << c.total;
  }
}

// The rows sit on both sides of each change. A fifth of 10240 is exactly 2048, the floor, and one
// more MiB gives 2048.2, which rounds up to 2049. 16384 / 5 is 3276.8 and 16385 / 5 is exactly
// 3277, so both reserve the same.
TEST(SystemMemoryTest, TheReserveIsAFifthRoundedUpAndAtLeast2048) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 2048}, {8192, 2048}, {10240, 2048}, {10241, 2049}, {16384, 3277}, {16385, 3277}};
  for (const auto& [total, reserve] : cases) EXPECT_EQ(memory_reserve_mib(total), reserve) << total;
}

// The checks have an order that decides the message: trim, reject empty text, accept ASCII digits
// only, fit into 32 bits, then compare with the range. That is why 4294967295 gets the range
// message and 4294967296 the "too large" one, and why "0" counts as out of range, not as a
// malformed number.
TEST(SystemMemoryTest, ValidationOfTypedAmounts) {
  const std::string integer = "Введите целое положительное число в МБ";
  const std::string range = "Введите от 1024 до 6144 МБ";
  struct Case {
    std::string text;
    std::expected<std::uint32_t, std::string> expected;
  };
  const Case cases[] = {
      {" 2048 ", 2048},
      {"\u00A0\u30002048\t\n", 2048},  // any Unicode white space around it
      {"0000001024", 1024},
      {"000000000000000000000000006144", 6144},  // 30 characters, not too large
      {"6144", 6144},
      {"", std::unexpected(std::string("Введите объём памяти в МБ"))},
      {" \u2003 ", std::unexpected(std::string("Введите объём памяти в МБ"))},
      {"+2048", std::unexpected(integer)},
      {"-2048", std::unexpected(integer)},
      {"2 048", std::unexpected(integer)},
      {"2048.0", std::unexpected(integer)},
      {"2048МБ", std::unexpected(integer)},
      {"\u0662\u0660\u0664\u0668", std::unexpected(integer)},  // Arabic-Indic digits
      {"\uFF12\uFF10\uFF14\uFF18", std::unexpected(integer)},  // full-width digits
      {"999999999999999999999999999999", std::unexpected(std::string("Число слишком большое"))},
      {"4294967296", std::unexpected(std::string("Число слишком большое"))},
      {"4294967295", std::unexpected(range)},
      {"1023", std::unexpected(range)},
      {"6145", std::unexpected(range)},
      {"0", std::unexpected(range)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_memory_input(6144, c.text), c.expected) << c.text;
  }
}

// The amount is divided by 1024 and rounded to two decimals. 1152 is exactly 1.125 and goes down
// to 1,12, while 1408 is exactly 1.375 and goes up to 1,38; rounding halves upwards would turn the
// first into 1,13.
TEST(SystemMemoryTest, GigabytesWithTwoDecimalsAndAComma) {
  const std::pair<std::uint32_t, std::string> cases[] = {{1536, "1,50"},
                                                         {1280, "1,25"},
                                                         {4096, "4,00"},
                                                         {3072, "3,00"},
                                                         // Exact binary ties go to the even digit.
                                                         {1152, "1,12"},
                                                         {1408, "1,38"},
                                                         {1025, "1,00"},
                                                         {2147483392, "2097151,75"}};
  for (const auto& [mib, text] : cases) EXPECT_EQ(memory_gb_text(mib), text) << mib;
}

// A position is rounded to the nearest multiple of 256 and held between 1024 and the maximum
// given. 1152 is 4.5 steps and becomes 5 × 256 = 1280, where rounding halves to even would give
// 1024. A huge finite position such as 3.0e38 must be limited before it becomes an integer, since
// that conversion is undefined out of range; NaN and the infinities give no value.
TEST(SystemMemoryTest, SliderPositionsSnapToTheGrid) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<float, std::optional<std::uint32_t>> cases[] = {
      {1100.0F, 1024},     {1152.0F, 1280},  // 4.5 steps: halves away from zero
      {1151.0F, 1024},     {1153.0F, 1280},     {0.0F, 1024},    {-5000.0F, 1024},
      {6100.0F, 6144},     {9000.0F, 6144},     {3.0e38F, 6144}, {std::nanf(""), std::nullopt},
      {inf, std::nullopt}, {-inf, std::nullopt}};
  for (const auto& [position, value] : cases) {
    EXPECT_EQ(slider_memory_value(6144, position), value) << position;
  }
}

// Only the sign of the direction counts: 5 moves one step, 2048 to 2304. Zero does not mean
// "stay": 1100 becomes 1024, just as with -1. The result is held within 1024 to 6144 but not put
// on the grid, hence 1356.
TEST(SystemMemoryTest, StepsMove256WithoutSnapping) {
  struct Case {
    // Wide enough for 4294967295 + 256, which would wrap to 255 in 32 bits and end at 1024 instead
    // of 6144. A base of 100 tests the other end, where taking away 256 would pass below zero.
    std::uint64_t base;
    std::int32_t direction;
    std::uint32_t expected;
  };
  const Case cases[] = {{1100, 1, 1356},        {1100, -1, 1024}, {1100, 0, 1024},
                        {2048, 5, 2304},        {1024, -1, 1024}, {6144, 1, 6144},
                        {6000, 1, 6144},        {100, -1, 1024},  {4294967295u, 1, 6144},
                        {4294967295u, -1, 6144}};
  for (const auto& c : cases) {
    EXPECT_EQ(stepped_memory_value(6144, c.base, c.direction), c.expected)
        << c.base << " " << c.direction;
  }
}

// The order of decisions is the machine's limit, the server's range, the saved amount, then the
// default. Without a saved amount the server's maximum is brought between 1024 and the allowed
// maximum, so 512 becomes 1024 and 8192 becomes 6144.
TEST(SystemMemoryTest, TheSelectionForTheCore) {
  const std::string bad_server = "Сервер передал некорректные параметры ОЗУ";
  struct Case {
    std::optional<std::uint32_t> allowed;
    std::uint32_t server_min;
    std::uint32_t server_max;
    std::optional<std::uint32_t> saved;
    std::expected<std::uint32_t, std::string> expected;
  };
  // The server's maximum does not bind a saved amount: 6144 is accepted although the server says
  // 2048. A saved amount outside the machine's limits is an error, not silently corrected, and the
  // message names the nearest allowed value: 1024 for 512, 6144 for 8000.
  const Case cases[] = {
      // Nothing saved: the server's maximum within what the machine allows.
      {6144, 1024, 2048, std::nullopt, 2048},
      {6144, 256, 512, std::nullopt, 1024},
      {6144, 1024, 8192, std::nullopt, 6144},
      // A saved amount wins when it is allowed.
      {6144, 1024, 8192, 2048, 2048},
      {6144, 1024, 2048, 6144, 6144},
      {6144, 1024, 2048, 512,
       std::unexpected(std::string(
           "Сохранено 512 МБ. Допустимо 1024 МБ. Исправьте и сохраните ОЗУ в настройках."))},
      {6144, 1024, 2048, 8000,
       std::unexpected(std::string(
           "Сохранено 8000 МБ. Допустимо 6144 МБ. Исправьте и сохраните ОЗУ в настройках."))},
      // The server's range must hold 1 <= minimum <= maximum, whatever was saved.
      {6144, 0, 4096, 2048, std::unexpected(bad_server)},
      {6144, 4097, 4096, std::nullopt, std::unexpected(bad_server)},
      {6144, 1, 1, std::nullopt, 1024},
      // Unknown limits come first.
      {std::nullopt, 0, 0, 2048,
       std::unexpected(std::string("Не удалось определить допустимый объём ОЗУ"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(memory_selection(c.allowed, c.server_min, c.server_max, c.saved), c.expected)
        << c.server_min << ".." << c.server_max << " saved " << c.saved.value_or(0);
  }
}

}  // namespace
}  // namespace desktop
