#pragma once
// The Telegram sign-in client's error. Its texts are shown to the player as they are.

#include <optional>
#include <string>

#include "core/errors/errors.hpp"

namespace launcher_core {

class TelegramAuthError final : public Error {
 public:
  enum class Kind { Unauthorized, Network, InvalidResponse, ApiUnavailable, NotConfigured };
  using enum Kind;

  TelegramAuthError(Kind kind) : kind_(kind) {}  // NOLINT: implicit by design
  // With its technical cause (the transport's failure, the server's status) for the log; the
  // player's text stays the kind's.
  TelegramAuthError(Kind kind, AnyError cause) : kind_(kind), cause_(std::move(cause)) {}

  Kind kind() const { return kind_; }
  // Compares the kinds only.
  bool operator==(const TelegramAuthError& other) const { return kind_ == other.kind_; }

  std::string message() const override;
  const Error* cause() const override { return cause_ ? &*cause_ : nullptr; }
  std::string debug() const override;

 private:
  Kind kind_;
  std::optional<AnyError> cause_;
};

}  // namespace launcher_core
