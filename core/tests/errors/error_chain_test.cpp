/*
 * Checks how an error and its causes become text: once as the error's message followed by a line
 * for each cause, once as the causes alone, joined with a colon. Both tests build a chain of
 * StubErrors from a list of texts, outermost first. In both forms a cause is left out when it is
 * empty or its text already appears in what came before, and at most eight causes are examined.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors/cause_chain.hpp"
#include "core/errors/errors.hpp"
#include "core/tests/error_test_support.hpp"

namespace launcher_core {
namespace {

using testing::StubError;

// An error whose display text is texts[0], caused by texts[1], and so on.
AnyError chain_of(const std::vector<std::string>& texts) {
  // Starts at the innermost error, because a StubError takes its cause at construction. For A, B,
  // C it makes C, wraps B around it, then A around both. The list must not be empty, since back()
  // needs an element.
  StubError error(texts.back());
  for (auto it = texts.rbegin() + 1; it != texts.rend(); ++it) error = StubError(*it, error);
  return error;
}

// Counts from 1: prefix "x" and count 2 give x1 and x2.
std::vector<std::string> numbered(std::string prefix, int count) {
  std::vector<std::string> texts;
  for (int i = 1; i <= count; ++i) texts.push_back(prefix + std::to_string(i));
  return texts;
}

TEST(FormatErrorChain, AppendsCausesThatAddSomething) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::string expected;
  };
  std::vector<std::string> ten_new = {"top"};
  for (const auto& t : numbered("cause ", 10)) ten_new.push_back(t);
  // The eight causes x1 to x8 all appear in the top text and add nothing, yet they use up the
  // limit, so "ninth" and "tenth" are not reached.
  std::vector<std::string> eight_contained_then_new = {"top: x1 x2 x3 x4 x5 x6 x7 x8"};
  for (const auto& t : numbered("x", 8)) eight_contained_then_new.push_back(t);
  eight_contained_then_new.push_back("ninth");
  eight_contained_then_new.push_back("tenth");

  // In the last row seven empty causes come before B, which makes B the eighth and last one
  // examined; C would be the ninth.
  const std::vector<Case> cases = {
      {"no cause", {"A"}, "A"},
      {"one new cause", {"A", "B"}, "A\nПричина: B"},
      {"contained cause skipped, next examined",
       {"open failed: disk on fire", "disk on fire", "errno 5"},
       "open failed: disk on fire\nПричина: errno 5"},
      {"repeated cause text", {"A", "B", "B"}, "A\nПричина: B"},
      {"cause contained in an earlier cause line", {"A", "B C", "C"}, "A\nПричина: B C"},
      {"cause equal to the whole text so far", {"A", "A"}, "A"},
      {"empty cause skipped", {"A", "", "B"}, "A\nПричина: B"},
      {"empty own message kept", {"", "B"}, "\nПричина: B"},
      {"case and spaces matter",
       {"disk on fire", "Disk on fire", " disk on fire "},
       "disk on fire\nПричина: Disk on fire\nПричина:  disk on fire "},
      {"line breaks kept", {"A\nB", "C\nD"}, "A\nB\nПричина: C\nD"},
      {"at most 8 causes appended", ten_new,
       "top\nПричина: cause 1\nПричина: cause 2\nПричина: cause 3\nПричина: cause 4"
       "\nПричина: cause 5\nПричина: cause 6\nПричина: cause 7\nПричина: cause 8"},
      {"skipped causes count toward the 8", eight_contained_then_new,
       "top: x1 x2 x3 x4 x5 x6 x7 x8"},
      {"empty causes count toward the 8",
       {"A", "", "", "", "", "", "", "", "B", "C"},
       "A\nПричина: B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FailureReport report = format_error_chain(chain_of(c.texts));
    EXPECT_EQ(report.message, c.expected);
    EXPECT_EQ(report.output_tail, "");
  }
}

// The error's own message is not part of this result, but it still suppresses causes: "open
// failed: disk on fire" hides "disk on fire" and leaves "errno 5".
TEST(FormatCauseChain, JoinsTheCausesThatAddSomething) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no cause", {"A"}, ""},
      {"two causes",
       {"failed to fetch", "connect failed", "Connection refused"},
       "connect failed: Connection refused"},
      {"contained in the error's text",
       {"open failed: disk on fire", "disk on fire", "errno 5"},
       "errno 5"},
      {"repeated and empty causes", {"A", "B", "", "B", "C"}, "B: C"},
      {"at most 8 examined",
       [] {
         // Nine causes, one more than are examined, so c9 is missing from the result.
         std::vector<std::string> texts = {"top"};
         for (const auto& t : numbered("c", 9)) texts.push_back(t);
         return texts;
       }(),
       "c1: c2: c3: c4: c5: c6: c7: c8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_cause_chain(chain_of(c.texts)), c.expected);
  }
}

}  // namespace
}  // namespace launcher_core
