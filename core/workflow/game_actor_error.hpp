#pragma once
// The game actor's errors: which launch flow failed, and the text for a game that exited with
// an error.

#include <string>
#include <variant>

#include "core/errors/error_support.hpp"
#include "core/errors/errors.hpp"
#include "core/errors/exit_status.hpp"
#include "core/minecraft/launcher_error.hpp"
#include "core/minecraft/neoforge/launch_error.hpp"

namespace launcher_core {

// Shows the flow's error text unchanged and hands that error on as its cause.
class GameLaunchError final : public Error {
 public:
  struct Vanilla {
    VanillaLaunchError value;
  };
  struct NeoForge {
    NeoForgeLaunchError value;
  };
  using Variant = std::variant<Vanilla, NeoForge>;

  template <AlternativeOf<Variant> V>
  GameLaunchError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  const Variant& variant() const { return value_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  std::string message() const override;
  const Error* cause() const override;
  std::string debug() const override;

 private:
  Variant value_;
};

// "Minecraft завершился с ошибкой: exit code: 1": the player-facing text for a game that ended
// with an unsuccessful exit status.
std::string format_game_exit_error(ExitStatus status);

}  // namespace launcher_core
