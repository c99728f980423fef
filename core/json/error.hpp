#pragma once
// The JSON reader's and writer's error: a message and, for reader errors, the 1-based line and
// the byte column of the fault.

#include <cstdint>
#include <expected>
#include <string>

#include "core/errors/errors.hpp"

namespace launcher_core::json {

class JsonError final : public Error {
 public:
  JsonError() = default;
  explicit JsonError(std::string message, std::uint64_t line = 0, std::uint64_t column = 0)
      : message_(std::move(message)), line_(line), column_(column) {}

  // The bare message, without the position.
  const std::string& text() const { return message_; }
  std::uint64_t line() const { return line_; }
  std::uint64_t column() const { return column_; }
  bool has_position() const { return line_ != 0; }

  // "{message} at line {line} column {column}", or the bare message when line is 0.
  std::string message() const override;
  std::string debug() const override;

  bool operator==(const JsonError& other) const {
    return message_ == other.message_ && line_ == other.line_ && column_ == other.column_;
  }

 private:
  std::string message_;
  std::uint64_t line_ = 0;
  std::uint64_t column_ = 0;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

}  // namespace launcher_core::json
