/*
 * Adds a labelled piece whole, then trims the front, so the oldest text goes first.
 */
#include "core/process/output_tail.hpp"

#include <fmt/format.h>

#include "core/errors/text.hpp"

namespace launcher_core {

namespace {
bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }
}  // namespace

void append_output_tail(std::string& tail, std::string_view stream, std::string_view piece) {
  tail += '[';
  tail += stream;
  tail += "] ";
  tail += to_utf8_lossy(piece);
  if (tail.back() != '\n') tail += '\n';
  if (tail.size() <= kOutputTailLimit) return;
  // A 65540-byte tail starts with a cut of 4, moved on while it points inside a character.
  std::size_t cut = tail.size() - kOutputTailLimit;
  while (cut < tail.size() && is_continuation_byte(tail[cut])) ++cut;
  tail.erase(0, cut);
}

}  // namespace launcher_core
