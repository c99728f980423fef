/*
 * Pins the texts shown when a game cannot be launched or ends badly. A launch error passes on the
 * text of the Vanilla or NeoForge error inside it without adding words of its own. An exit status
 * is formatted separately, in decimal or hexadecimal depending on its size.
 */
#include "core/workflow/game_actor_error.hpp"

#include <gtest/gtest.h>

#include "core/tests/error_test_support.hpp"

namespace launcher_core {
namespace {

using namespace testing;

TEST(GameLaunchErrorTexts, ShowsTheFlowsErrorUnchanged) {
  using E = GameLaunchError;
  expect_error_rows<E>({
      // The payload is always skipped as contained; the chain goes on below it.
      {E::Vanilla{VanillaLaunchError::Java{StubError("Java 21 was not found")}},
       "Java discovery failed: Java 21 was not found",
       "Java discovery failed: Java 21 was not found"},
      {E::Vanilla{VanillaLaunchError::RuntimePreparationTask{join_error()}},
       "runtime preparation task failed: task failed: worker panicked",
       "runtime preparation task failed: task failed: worker panicked"},
      {E::NeoForge{NeoForgeLaunchError::InvalidMetadataUrl{"1.21.1", url_error()}},
       "version 1.21.1 has an invalid metadata URL\nПричина: empty host",
       "version 1.21.1 has an invalid metadata URL"},
      {E::NeoForge{NeoForgeLaunchError::Cancelled{}}, "NeoForge launch was cancelled",
       "NeoForge launch was cancelled"},
  });
  // The debug form, unlike the texts above, does name the flow that wraps the error.
  EXPECT_EQ(GameLaunchError(E::NeoForge{NeoForgeLaunchError::Cancelled{}}).debug(),
            "NeoForge(Cancelled)");
}

TEST(GameExitText, ShowsTheExitStatus) {
  // The middle rows sit on both sides of the switch: 2^31 - 1 is the largest code shown in
  // decimal, and 2^31 is the first shown in hexadecimal.
  const struct {
    std::uint32_t code;
    const char* text;
  } cases[] = {
      {1, "Minecraft завершился с ошибкой: exit code: 1"},
      {2147483647, "Minecraft завершился с ошибкой: exit code: 2147483647"},
      // Bit 31 set: a Windows crash status, in lower-case hexadecimal.
      {2147483648U, "Minecraft завершился с ошибкой: exit code: 0x80000000"},
      {3221225477U, "Minecraft завершился с ошибкой: exit code: 0xc0000005"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_game_exit_error(ExitStatus{c.code}), c.text);
  }
}

}  // namespace
}  // namespace launcher_core
