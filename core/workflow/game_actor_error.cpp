/*
 * Gives a launch error its text, cause and debug form by visiting the flow that failed, and builds
 * the message for a game that exited with an error.
 */
#include "core/workflow/game_actor_error.hpp"

namespace launcher_core {

namespace {

// The cause points into `value`, so it is valid only while that error object lives unchanged.
ErrorFace describe(const GameLaunchError::Variant& value) {
  using E = GameLaunchError;
  return std::visit(
      Overloaded{
          [](const E::Vanilla& e) -> ErrorFace {
            return {e.value.message(), &e.value, debug_tuple("Vanilla", e.value.debug())};
          },
          [](const E::NeoForge& e) -> ErrorFace {
            return {e.value.message(), &e.value, debug_tuple("NeoForge", e.value.debug())};
          },
      },
      value);
}

}  // namespace

std::string GameLaunchError::message() const { return describe(value_).message; }
const Error* GameLaunchError::cause() const { return describe(value_).cause; }
std::string GameLaunchError::debug() const { return describe(value_).debug; }

std::string format_game_exit_error(ExitStatus status) {
  return "Minecraft завершился с ошибкой: " + status.to_string();
}

}  // namespace launcher_core
