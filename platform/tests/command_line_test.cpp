/*
 * Checks the text windows_command_line builds from a program path and arguments: when it adds
 * quotes or backslashes, and which input it refuses with invalid_argument.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace platform {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatTheParserWouldSplitOrUnescape) {
  struct Case {
    std::string argument;
    std::string written;
  };
  // Backslashes are doubled only where a quote follows them: `with space\` needs two before its
  // closing quote, while `trailing\` is written unquoted and keeps its one.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"a\"b", "a\\\"b"},
      {"back\\slash", "back\\slash"},
      {"trailing\\", "trailing\\"},
      {"with space\\", "\"with space\\\\\""},
      {"\\\"", "\\\\\\\""},
      {"C:\\Program Files\\Java\\", "\"C:\\Program Files\\Java\\\\\""},
      {"юникод", "юникод"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> arguments = {c.argument};
    EXPECT_EQ(windows_command_line("C:\\jdk\\bin\\java.exe", arguments),
              "\"C:\\jdk\\bin\\java.exe\" " + c.written)
        << c.argument;
  }
}

TEST(WindowsCommandLine, RefusesWhatCannotBeWritten) {
  const std::vector<std::string> none;
  // The explicit length 3 keeps the NUL and the `b`; without it the string would end at `a`.
  const std::vector<std::string> with_nul = {std::string("a\0b", 3)};
  EXPECT_EQ(windows_command_line("C:\\java.exe", with_nul).error(), std::errc::invalid_argument);
  EXPECT_EQ(windows_command_line("C:\\ja\"va.exe", none).error(), std::errc::invalid_argument);
  EXPECT_EQ(windows_command_line("C:\\java.exe", none), "\"C:\\java.exe\"");
}

}  // namespace
}  // namespace platform
