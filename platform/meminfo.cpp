/*
 * Picks two figures out of a meminfo text. parse_meminfo cuts it into lines and hands what follows
 * the colon to read_kb, whose nullopt leaves the field empty.
 */
#include <limits>

#include "platform/memory.hpp"

namespace platform {

namespace {

std::optional<std::uint64_t> read_kb(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  std::uint64_t number = 0;
  std::size_t digits = 0;
  while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') {
    const std::uint64_t digit = static_cast<std::uint64_t>(value[digits] - '0');
    // Tested before multiplying, because a wrapped result would look like a valid number.
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
    ++digits;
  }
  // The rest must match exactly, so even a trailing space gives nothing.
  if (digits == 0 || value.substr(digits) != " kB") return std::nullopt;
  return number;
}

}  // namespace

MeminfoFields parse_meminfo(std::string_view text) {
  MeminfoFields fields;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Advances before the `continue` below, or a line without a colon would repeat forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    // The first readable line wins; after a malformed one a later line may still fill the field.
    if (name == "MemTotal" && !fields.total_kb) {
      fields.total_kb = read_kb(line.substr(colon + 1));
    } else if (name == "MemAvailable" && !fields.available_kb) {
      fields.available_kb = read_kb(line.substr(colon + 1));
    }
  }
  return fields;
}

}  // namespace platform
