/*
 * Collects labelled output into a size-limited text and words exit codes for the player.
 */
#include "core/diagnostics.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace launcher_core {

namespace {
bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }
}  // namespace

void append_output_tail(std::string& tail, std::string_view stream, std::string_view piece) {
  tail += '[';
  tail += stream;
  tail += "] ";
  tail += to_utf8_lossy(piece);
  // An empty piece still produces a line, because the text then ends in the label's space.
  if (tail.back() != '\n') tail += '\n';
  if (tail.size() <= kOutputTailLimit) return;
  // Cuts from the front, so the newest output survives. Skipping continuation bytes keeps the cut
  // from splitting a character, which can leave the tail slightly under the limit.
  std::size_t cut = tail.size() - kOutputTailLimit;
  while (cut < tail.size() && is_continuation_byte(tail[cut])) ++cut;
  tail.erase(0, cut);
}

std::string format_exit_status(std::uint32_t code) {
  if ((code & 0x80000000u) != 0) return fmt::format("exit code: {:#x}", code);
  return fmt::format("exit code: {}", code);
}

std::string format_game_exit_error(std::uint32_t code) {
  return "Minecraft завершился с ошибкой: " + format_exit_status(code);
}

}  // namespace launcher_core
