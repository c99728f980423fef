#include "core/json/error.hpp"

#include <fmt/format.h>

#include "core/errors/text.hpp"

namespace launcher_core::json {

std::string JsonError::message() const {
  if (line_ == 0) return message_;
  return fmt::format("{} at line {} column {}", message_, line_, column_);
}

std::string JsonError::debug() const {
  return fmt::format("Error({}, line: {}, column: {})", quote_text(message_), line_, column_);
}

}  // namespace launcher_core::json
