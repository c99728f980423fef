#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher_core {

// An HTTP response status. Displays as the number and its registered reason phrase
// ("404 Not Found"), or the number and "<unknown status code>".
struct HttpStatus {
  std::uint16_t code = 0;

  std::string to_string() const;
  bool is_success() const { return code >= 200 && code < 300; }
  bool operator==(const HttpStatus&) const = default;
};

// The IANA registry's reason phrase of a status, or nullopt when it has none.
std::optional<std::string_view> http_reason_phrase(std::uint16_t code);

}  // namespace launcher_core
