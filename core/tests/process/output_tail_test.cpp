#include "core/process/output_tail.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/errors/text.hpp"

namespace launcher_core {
namespace {

std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

TEST(OutputTail, EntriesAreMarkedByTheirStream) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> pieces;
    std::string tail;
  };
  const Case cases[] = {
      {{{"stdout", "Loading 42 mods\n"}}, "[stdout] Loading 42 mods\n"},
      {{{"stderr", "first\nsecond\n"}}, "[stderr] first\nsecond\n"},
      {{{"stdout", "partial"}, {"stdout", " rest\n"}}, "[stdout] partial\n[stdout]  rest\n"},
      // A two-byte character split between two reads shows U+FFFD on both sides.
      {{{"stdout", "x\xD0"}, {"stderr", "\x96y\n"}},
       "[stdout] x\xEF\xBF\xBD\n[stderr] \xEF\xBF\xBDy\n"},
      {{{"stdout", "\xFF\xFE\n"}}, "[stdout] \xEF\xBF\xBD\xEF\xBF\xBD\n"},
      {{{"stdout", "\n"}}, "[stdout] \n"},
  };
  for (const auto& c : cases) {
    std::string tail;
    for (const auto& [stream, piece] : c.pieces) append_output_tail(tail, stream, piece);
    EXPECT_EQ(tail, c.tail);
  }
}

TEST(OutputTail, CutKeepsTheLastBytesOnACharacterBoundary) {
  // Cut point on a boundary: exactly the limit is kept.
  std::string tail;
  append_output_tail(tail, "stdout", repeat("a", kOutputTailLimit - 10) + "\n");
  ASSERT_EQ(tail.size(), kOutputTailLimit);
  append_output_tail(tail, "stdout", "Ж\n");
  EXPECT_EQ(tail.size(), kOutputTailLimit);
  EXPECT_TRUE(tail.ends_with("a\n[stdout] Ж\n"));

  // Cut point inside a two-byte letter: the rest of that letter goes too.
  tail.clear();
  append_output_tail(tail, "stderr", repeat("Ж", 32768));
  append_output_tail(tail, "stderr", "xy\n");
  EXPECT_EQ(tail.size(), kOutputTailLimit - 1);
  EXPECT_TRUE(is_valid_utf8(tail));
  EXPECT_TRUE(tail.starts_with("Ж"));
  EXPECT_TRUE(tail.ends_with("Ж\n[stderr] xy\n"));
}

TEST(OutputTail, StaysBoundedValidUtf8AfterMixedInvalidInput) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> length(1, 8192);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string full;  // every entry, unbounded, built independently
  std::string tail;
  for (int round = 0; round < 200; ++round) {
    std::string piece;
    const int n = length(random);
    while (static_cast<int>(piece.size()) < n) {
      switch (kind(random)) {
        case 0:
          piece += static_cast<char>(byte(random));  // anything, often invalid
          break;
        case 1:
          piece += "Ж";
          break;
        case 2:
          piece += "\xF0\x9F\x8E\xAE";  // four-byte character
          break;
        case 3:
          piece += '\n';
          break;
        default:
          piece += static_cast<char>('a' + byte(random) % 26);
      }
    }
    piece.resize(static_cast<std::size_t>(n));  // may split a character at the end
    const std::string stream = round % 3 == 0 ? "stderr" : "stdout";
    append_output_tail(tail, stream, piece);

    full += "[" + stream + "] " + to_utf8_lossy(piece);
    if (full.back() != '\n') full += '\n';

    ASSERT_TRUE(is_valid_utf8(tail));
    ASSERT_LE(tail.size(), kOutputTailLimit);
    ASSERT_TRUE(full.ends_with(tail));
    if (full.size() > kOutputTailLimit) {
      // Only the bytes of one cut character may be missing beyond the limit.
      ASSERT_GE(tail.size(), kOutputTailLimit - 3);
      const std::size_t cut = full.size() - tail.size();
      for (std::size_t i = full.size() - kOutputTailLimit; i < cut; ++i) {
        ASSERT_EQ(static_cast<unsigned char>(full[i]) & 0xC0, 0x80);
      }
    } else {
      ASSERT_EQ(tail, full);
    }
  }
}

}  // namespace
}  // namespace launcher_core
