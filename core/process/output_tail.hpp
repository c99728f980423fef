#pragma once
// The game output tail: the most recent part of what the game wrote to stdout and stderr, kept
// in one bounded text that travels with a failed game as the `output_tail` of its report.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace launcher_core {

// The tail never holds more bytes than this once an append has returned.
inline constexpr std::size_t kOutputTailLimit = 65536;

// Appends one piece of output, as one pipe read delivered it, to the tail: "[" + stream + "] ",
// the piece decoded as UTF-8 with every invalid sequence replaced by U+FFFD, and a line feed
// unless the piece already ends with one. Then drops bytes from the front until the tail is at
// most `kOutputTailLimit` bytes, cutting on a character boundary (so the tail may end up a few
// bytes shorter). `stream` is "stdout" or "stderr". Never fails.
void append_output_tail(std::string& tail, std::string_view stream, std::string_view piece);

}  // namespace launcher_core
