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
  // With what went wrong underneath (the transport's failure, the server's status), for the log.
  TelegramAuthError(Kind kind, AnyError detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind() const { return kind_; }
  // Compares the kinds only.
  bool operator==(const TelegramAuthError& other) const { return kind_ == other.kind_; }

  std::string message() const override;
  std::string debug() const override;
  // The technical failure behind the kind, or nullptr. It is not the error's cause: the player's
  // text (the chain of causes) stays the kind's alone; the log reports it.
  const Error* detail() const { return detail_ ? &*detail_ : nullptr; }

 private:
  Kind kind_;
  std::optional<AnyError> detail_;
};

}  // namespace launcher_core
