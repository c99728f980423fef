#pragma once
// A pull reader over one complete JSON document in memory. It offers the building blocks that
// the record readers (core/json/record.hpp) combine: whitespace and peeking, strings, numbers,
// literals, container ends, skipping a value without recursion, the nesting budget, and errors
// placed at the byte where a fault shows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"

namespace launcher_core::json {

enum class Code {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  LoneLeadingSurrogateInHexEscape,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
};

std::string_view code_message(Code code);

// A number as read from the text: an unsigned or negative integer, or a floating-point value
// (any number with a fraction or an exponent, or an integer beyond 64 bits).
struct Number {
  enum class Kind { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

// "integer `5`", "floating point `1.0`" and so on.
std::string describe_number(const Number& number);

// The found-value text of a string: string "text" with " and \ escaped.
std::string describe_string(std::string_view text);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::vector<std::string_view>& names);

// Wrong-type and wrong-value errors without a position; the reader that caught them places them.
JsonError invalid_type(std::string_view found, std::string_view expected);
JsonError invalid_value(std::string_view found, std::string_view expected);
JsonError invalid_length(std::size_t length, std::string_view expected);
JsonError missing_field(std::string_view key);
JsonError duplicate_field(std::string_view key);
JsonError unknown_field(std::string_view key, const std::vector<std::string_view>& expected);
JsonError unknown_variant(std::string_view text, const std::vector<std::string_view>& expected);
JsonError custom_error(std::string message);

class Reader {
 public:
  static constexpr int kNestingBudget = 128;

  explicit Reader(std::string_view input) : input_(input) {}

  // Skips whitespace and returns the next byte without consuming it.
  std::optional<unsigned char> parse_whitespace();
  std::optional<unsigned char> peek() const {
    if (index_ < input_.size()) return static_cast<unsigned char>(input_[index_]);
    return std::nullopt;
  }
  void eat() { ++index_; }
  std::size_t index() const { return index_; }

  // An error placed just after the bytes consumed so far.
  JsonError error(Code code) const { return positioned(std::string(code_message(code)), index_); }
  // An error placed just after the next byte (the byte at which the fault shows).
  JsonError peek_error(Code code) const {
    return positioned(std::string(code_message(code)), std::min(input_.size(), index_ + 1));
  }
  // Places an error that has no position yet just after the bytes consumed so far.
  JsonError fix_position(JsonError error) const;

  // Takes one unit of the nesting budget before an array or object is entered (the bracket
  // not yet consumed).
  JsonResult<void> enter();
  void leave() { ++remaining_depth_; }

  // Reads the rest of a literal whose first letter was consumed.
  JsonResult<void> parse_ident(std::string_view rest);
  // Reads a string whose opening quote was consumed; the text must be valid UTF-8.
  JsonResult<std::string> parse_str();
  // Skips a string whose opening quote was consumed (escapes are checked, UTF-8 is not).
  JsonResult<void> ignore_str();
  // Reads a number; a leading '-' must already be consumed when `positive` is false.
  JsonResult<Number> parse_number(bool positive);

  // Skips one value of any depth without recursion; it takes no nesting budget.
  JsonResult<void> ignore_value();

  // The error for a value of the wrong JSON type. Scalars are read first (so the error lies
  // after them); arrays and objects are not.
  JsonError peek_invalid_type(std::string_view expected);

  // Array and object members.
  // Whether another element follows; `first` tracks the first element.
  JsonResult<bool> has_next_element(bool& first);
  // The next object key, or nullopt at the closing brace.
  JsonResult<std::optional<std::string>> next_key(bool& first);
  JsonResult<void> parse_object_colon();
  JsonResult<void> end_seq();
  JsonResult<void> end_map();
  // Only whitespace may follow the document's value.
  JsonResult<void> end();

 private:
  JsonError positioned(std::string message, std::size_t offset) const;
  JsonResult<std::uint16_t> decode_hex_escape();
  JsonResult<void> parse_escape(std::string& out, bool validate);
  JsonResult<void> scan_string(std::string* out);
  JsonResult<void> ignore_number();

  std::string_view input_;
  std::size_t index_ = 0;
  int remaining_depth_ = kNestingBudget;
};

}  // namespace launcher_core::json
