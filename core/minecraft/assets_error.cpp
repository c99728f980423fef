/*
 * Gives asset errors their message and debug texts. Both methods go through one visitor over the
 * stored variant, so the two texts of a case are kept side by side, and a new alternative needs a
 * branch there to compile.
 */
#include "core/minecraft/assets_error.hpp"

#include <fmt/format.h>

namespace launcher_core {

namespace {

using AssetE = AssetError;

// No variant has a cause.
ErrorFace describe(const AssetE::Variant& value) {
  return std::visit(
      Overloaded{
          [](const AssetE::InvalidSha1& e) -> ErrorFace {
            return {fmt::format("invalid asset SHA-1 {}", e.value), nullptr,
                    debug_struct("InvalidSha1", {{"value", e.value}})};
          },
          [](const AssetE::InvalidBaseUrl&) -> ErrorFace {
            return {"assets base URL cannot contain path segments", nullptr, "InvalidBaseUrl"};
          },
      },
      value);
}

}  // namespace

// The description is built anew on each call and nothing is cached.
std::string AssetError::message() const { return describe(value_).message; }
std::string AssetError::debug() const { return describe(value_).debug; }

}  // namespace launcher_core
