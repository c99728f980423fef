// The Windows command line: one text that the child's CommandLineToArgvW (and the C runtime's
// equivalent parser, which Java's launcher uses) splits back into exactly the given arguments.
// Only ASCII characters take part in the quoting, so it works on UTF-8 as well as on UTF-16.

#include "platform/platform.hpp"

namespace platform {
namespace {

void append_quoted(std::string& line, const std::string& argument) {
  const bool quoted = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
  if (quoted) line += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and the quote itself escaped.
      line.append(2 * backslashes + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  // Backslashes before the closing quote are doubled; elsewhere they stand for themselves.
  line.append(quoted ? 2 * backslashes : backslashes, '\\');
  if (quoted) line += '"';
}

}  // namespace

std::expected<std::string, std::error_code> windows_command_line(
    const std::string& program, std::span<const std::string> arguments) {
  const auto invalid = std::make_error_code(std::errc::invalid_argument);
  // The program name is read up to the next quote, without escapes.
  if (program.find_first_of(std::string_view("\"\0", 2)) != std::string::npos) {
    return std::unexpected(invalid);
  }
  std::string line = "\"" + program + "\"";
  for (const auto& argument : arguments) {
    if (argument.find('\0') != std::string::npos) return std::unexpected(invalid);
    line += ' ';
    append_quoted(line, argument);
  }
  return line;
}

}  // namespace platform
