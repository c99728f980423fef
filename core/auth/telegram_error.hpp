#pragma once
// The Telegram sign-in client's error. Its texts are shown to the player as they are.

#include <string>

#include "core/errors/errors.hpp"

namespace launcher_core {

class TelegramAuthError final : public Error {
 public:
  enum class Kind { Unauthorized, Network, InvalidResponse, ApiUnavailable, NotConfigured };
  using enum Kind;

  TelegramAuthError(Kind kind) : kind_(kind) {}  // NOLINT: implicit by design

  Kind kind() const { return kind_; }
  bool operator==(const TelegramAuthError& other) const { return kind_ == other.kind_; }

  std::string message() const override;
  std::string debug() const override;

 private:
  Kind kind_;
};

}  // namespace launcher_core
