/*
 * Reads JSON in one forward pass over a byte view, with an index that all the parsing methods
 * share and advance. Arrays are driven by has_next_element, a value read and end_seq; objects by
 * next_key, parse_object_colon, a value read and end_map. ignore_value instead walks over a whole
 * value without building it. Failures come back as JsonError values: the message builders at the
 * top leave the position unset, and fix_position fills it in from the index.
 */
#include "core/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/json/number.hpp"
#include "core/errors/text.hpp"

namespace launcher_core::json {

// The views refer to string literals, so they stay valid for the whole run.
std::string_view code_message(Code code) {
  switch (code) {
    case Code::EofWhileParsingList:
      return "EOF while parsing a list";
    case Code::EofWhileParsingObject:
      return "EOF while parsing an object";
    case Code::EofWhileParsingString:
      return "EOF while parsing a string";
    case Code::EofWhileParsingValue:
      return "EOF while parsing a value";
    case Code::ExpectedColon:
      return "expected `:`";
    case Code::ExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case Code::ExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case Code::ExpectedSomeIdent:
      return "expected ident";
    case Code::ExpectedSomeValue:
      return "expected value";
    case Code::InvalidEscape:
      return "invalid escape";
    case Code::InvalidNumber:
      return "invalid number";
    case Code::NumberOutOfRange:
      return "number out of range";
    case Code::InvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case Code::ControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::KeyMustBeAString:
      return "key must be a string";
    case Code::LoneLeadingSurrogateInHexEscape:
      return "lone leading surrogate in hex escape";
    case Code::TrailingComma:
      return "trailing comma";
    case Code::TrailingCharacters:
      return "trailing characters";
    case Code::UnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case Code::RecursionLimitExceeded:
      return "recursion limit exceeded";
  }
  return "";
}

// Only the member that matches `kind` is read. Floats go through format_double, so 1.0 is
// described as "floating point `1.0`" and cannot be mistaken for an integer.
std::string describe_number(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      return fmt::format("integer `{}`", number.u);
    case Number::Kind::Signed:
      return fmt::format("integer `{}`", number.i);
    case Number::Kind::Float:
      return fmt::format("floating point `{}`", format_double(number.f));
  }
  return "";
}

std::string describe_string(std::string_view text) { return "string " + quote_text(text); }

// Three names give "one of `a`, `b`, `c`". An empty list would leave a bare "one of ", so
// unknown_field and unknown_variant handle that case before calling.
std::string one_of(const std::vector<std::string_view>& names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// Like the other builders below, this leaves the line at 0, which marks the error as having no
// position until fix_position adds one.
JsonError invalid_type(std::string_view found, std::string_view expected) {
  return JsonError(fmt::format("invalid type: {}, expected {}", found, expected));
}

JsonError invalid_value(std::string_view found, std::string_view expected) {
  return JsonError(fmt::format("invalid value: {}, expected {}", found, expected));
}

JsonError invalid_length(std::size_t length, std::string_view expected) {
  return JsonError(fmt::format("invalid length {}, expected {}", length, expected));
}

JsonError missing_field(std::string_view key) {
  return JsonError(fmt::format("missing field `{}`", key));
}

JsonError duplicate_field(std::string_view key) {
  return JsonError(fmt::format("duplicate field `{}`", key));
}

JsonError unknown_field(std::string_view key, const std::vector<std::string_view>& expected) {
  if (expected.empty()) return JsonError(fmt::format("unknown field `{}`, there are no fields", key));
  return JsonError(fmt::format("unknown field `{}`, expected {}", key, one_of(expected)));
}

JsonError unknown_variant(std::string_view text, const std::vector<std::string_view>& expected) {
  if (expected.empty()) {
    return JsonError(fmt::format("unknown variant `{}`, there are no variants", text));
  }
  return JsonError(fmt::format("unknown variant `{}`, expected {}", text, one_of(expected)));
}

JsonError custom_error(std::string message) { return JsonError(std::move(message)); }

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hexadecimal digit; either case is accepted.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

JsonError Reader::positioned(std::string message, std::size_t offset) const {
  // line = 1 + line feeds before the offset; column = offset - start of its line.
  const std::string_view before = input_.substr(0, offset);
  const std::size_t last_lf = before.rfind('\n');
  const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  const auto lines = static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
  return JsonError(std::move(message), lines + 1, offset - line_start);
}

JsonError Reader::fix_position(JsonError error) const {
  // A position already set is closer to the fault than the current index, so it is kept.
  if (error.has_position()) return error;
  return positioned(error.text(), index_);
}

// Skips the four JSON whitespace bytes and returns the next byte without consuming it, so callers
// can decide on it and then call eat. Returns nullopt at the end of the input.
std::optional<unsigned char> Reader::parse_whitespace() {
  while (index_ < input_.size()) {
    const auto c = static_cast<unsigned char>(input_[index_]);
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++index_;
    } else {
      return c;
    }
  }
  return std::nullopt;
}

JsonResult<void> Reader::enter() {
  // The counter drops before the test, so a reader that starts with N levels left allows N - 1
  // nested calls and fails on the Nth.
  if (--remaining_depth_ == 0) return std::unexpected(peek_error(Code::RecursionLimitExceeded));
  return {};
}

// The caller has already consumed the first letter and passes the rest, such as "ull" for null. A
// mismatching byte is consumed before the error is built; input that merely stops early, as in
// "nul", gives the end-of-input error instead.
JsonResult<void> Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= input_.size()) return std::unexpected(error(Code::EofWhileParsingValue));
    const char c = input_[index_++];
    if (c != expected) return std::unexpected(error(Code::ExpectedSomeIdent));
  }
  return {};
}

JsonResult<std::uint16_t> Reader::decode_hex_escape() {
  // The subtraction is unsigned, so it relies on index_ never passing the end of the input. With
  // fewer than four bytes left, the index moves to the end so that the error is placed there.
  if (input_.size() - index_ < 4) {
    index_ = input_.size();
    return std::unexpected(error(Code::EofWhileParsingString));
  }
  int value = 0;
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(static_cast<unsigned char>(input_[index_ + static_cast<std::size_t>(i)]));
    // A bad digit is only noted, so all four bytes are consumed before the error is reported. The
    // digits "00e9" give 14 * 16 + 9 = 233.
    if (h < 0) ok = false;
    value = value * 16 + std::max(h, 0);
  }
  index_ += 4;
  if (!ok) return std::unexpected(error(Code::InvalidEscape));
  return static_cast<std::uint16_t>(value);
}

// `out` receives the unescaped character; when `validate` is false (a skipped string) surrogate
// escapes are not examined and nothing is appended.
JsonResult<void> Reader::parse_escape(std::string& out, bool validate) {
  // The backslash has already been consumed by scan_string.
  if (index_ >= input_.size()) return std::unexpected(error(Code::EofWhileParsingString));
  const char c = input_[index_++];
  switch (c) {
    case '"':
      out += '"';
      return {};
    case '\\':
      out += '\\';
      return {};
    case '/':
      out += '/';
      return {};
    case 'b':
      out += '\b';
      return {};
    case 'f':
      out += '\f';
      return {};
    case 'n':
      out += '\n';
      return {};
    case 'r':
      out += '\r';
      return {};
    case 't':
      out += '\t';
      return {};
    case 'u':
      break;
    default:
      return std::unexpected(error(Code::InvalidEscape));
  }
  auto first = decode_hex_escape();
  if (!first) return std::unexpected(first.error());
  // A skipped string needs only four valid hexadecimal digits, so pairing is not checked. The
  // second half of a pair is then met as an escape of its own.
  if (!validate) return {};
  char32_t code_point = *first;
  // A low surrogate may only come second in a pair, so one standing first is refused.
  if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
    return std::unexpected(error(Code::LoneLeadingSurrogateInHexEscape));
  }
  if (code_point >= 0xD800 && code_point <= 0xDBFF) {
    if (index_ >= input_.size()) return std::unexpected(error(Code::EofWhileParsingString));
    if (input_[index_] != '\\') {
      ++index_;
      return std::unexpected(error(Code::UnexpectedEndOfHexEscape));
    }
    ++index_;
    if (index_ >= input_.size()) return std::unexpected(error(Code::EofWhileParsingString));
    if (input_[index_] != 'u') {
      ++index_;
      return std::unexpected(error(Code::UnexpectedEndOfHexEscape));
    }
    ++index_;
    auto second = decode_hex_escape();
    if (!second) return std::unexpected(second.error());
    if (*second < 0xDC00 || *second > 0xDFFF) {
      return std::unexpected(error(Code::LoneLeadingSurrogateInHexEscape));
    }
    // Each half supplies ten bits. For D83D and DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*second - 0xDC00);
  }
  append_utf8(out, code_point);
  return {};
}

// Expects the opening quote to be consumed already, and consumes the closing one. A null `out`
// means the string is skipped: the same grammar is followed, but neither surrogates nor UTF-8 are
// checked. Text is appended to `*out`, which is not cleared first.
JsonResult<void> Reader::scan_string(std::string* out) {
  std::string scratch;
  const bool validate = out != nullptr;
  std::string& sink = validate ? *out : scratch;
  while (true) {
    std::size_t start = index_;
    while (index_ < input_.size()) {
      const auto c = static_cast<unsigned char>(input_[index_]);
      // Every byte of a multi-byte UTF-8 character is 0x80 or above, so none can be taken for a
      // quote, a backslash or a control character. Plain runs can therefore be copied whole.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ >= input_.size()) return std::unexpected(error(Code::EofWhileParsingString));
    if (validate) sink.append(input_.substr(start, index_ - start));
    const char c = input_[index_];
    if (c == '"') {
      ++index_;
      // The check runs once over the finished string, because raw bytes above 0x7F were copied
      // without being looked at.
      if (validate && !is_valid_utf8(sink)) {
        return std::unexpected(error(Code::InvalidUnicodeCodePoint));
      }
      return {};
    }
    if (c == '\\') {
      ++index_;
      auto escaped = parse_escape(sink, validate);
      if (!escaped) return escaped;
      // Single-character escapes are appended to the sink even while skipping, so emptying it here
      // stops a long skipped string from using up memory.
      if (!validate) scratch.clear();
      continue;
    }
    // A raw control character. A read string places the error after it, a skipped one before.
    if (validate) ++index_;
    return std::unexpected(error(Code::ControlCharacterWhileParsingString));
  }
}

JsonResult<std::string> Reader::parse_str() {
  std::string out;
  auto result = scan_string(&out);
  if (!result) return std::unexpected(result.error());
  return out;
}

JsonResult<void> Reader::ignore_str() { return scan_string(nullptr); }

// With `positive` true the index stands on the first digit; with false the minus sign has just
// been consumed, and `start` steps back to include it. Integers are accumulated directly, while
// fractions, exponents and integers too large for 64 bits are read again from the text as a
// double.
JsonResult<Number> Reader::parse_number(bool positive) {
  const std::size_t start = positive ? index_ : index_ - 1;
  if (index_ >= input_.size()) return std::unexpected(error(Code::EofWhileParsingValue));
  const auto first = static_cast<unsigned char>(input_[index_++]);
  std::uint64_t significand = 0;
  bool is_float = false;
  if (first == '0') {
    // JSON allows no leading zeros, so "01" is refused while "0", "0.1" and "0e1" go on.
    if (auto p = peek(); p && is_digit(*p)) return std::unexpected(peek_error(Code::InvalidNumber));
  } else if (first >= '1' && first <= '9') {
    significand = first - '0';
    while (auto p = peek()) {
      if (!is_digit(*p)) break;
      const unsigned digit = *p - '0';
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      // Tests before multiplying, so the significand cannot wrap. The limit is
      // 18446744073709551615: that value still fits, while a last digit of 6 turns the number into
      // a float. From then on digits are consumed but no longer added up.
      if (!is_float && (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10))) {
        is_float = true;
      }
      if (!is_float) significand = significand * 10 + digit;
      ++index_;
    }
  } else {
    return std::unexpected(error(Code::InvalidNumber));
  }

  if (auto p = peek(); p && *p == '.') {
    ++index_;
    bool any = false;
    while (auto d = peek()) {
      if (!is_digit(*d)) break;
      ++index_;
      any = true;
    }
    // A point needs a digit after it: "1.x" is an invalid number, while "1." at the end of the
    // input is reported as cut off.
    if (!any) {
      if (peek()) return std::unexpected(peek_error(Code::InvalidNumber));
      return std::unexpected(peek_error(Code::EofWhileParsingValue));
    }
    is_float = true;
  }
  if (auto p = peek(); p && (*p == 'e' || *p == 'E')) {
    ++index_;
    if (auto s = peek(); s && (*s == '+' || *s == '-')) ++index_;
    if (index_ >= input_.size()) return std::unexpected(error(Code::EofWhileParsingValue));
    // At least one exponent digit is required after the optional sign. The byte is consumed before
    // it is tested, so the error is placed after it.
    if (!is_digit(static_cast<unsigned char>(input_[index_++]))) {
      return std::unexpected(error(Code::InvalidNumber));
    }
    while (auto d = peek()) {
      if (!is_digit(*d)) break;
      ++index_;
    }
    is_float = true;
  }

  Number number;
  if (!is_float) {
    // An integer without a minus sign is always Unsigned, even when it would fit a signed type.
    if (positive) {
      number.kind = Number::Kind::Unsigned;
      number.u = significand;
      return number;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    // Magnitudes from 1 to 2^63 become Signed. The largest has no positive int64_t counterpart to
    // negate, so it is mapped to the minimum directly.
    if (significand != 0 && significand <= kMinMagnitude) {
      number.kind = Number::Kind::Signed;
      number.i = significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(significand);
      return number;
    }
    // What remains is "-0", which no integer can represent with its sign, and magnitudes above
    // 2^63. Both become doubles, so "-0" reads as -0.0.
    number.kind = Number::Kind::Float;
    number.f = -static_cast<double>(significand);
    return number;
  }

  number.kind = Number::Kind::Float;
  const std::string_view text = input_.substr(start, index_ - start);
  double value = 0.0;
  // std::from_chars ignores the locale and accepts a leading minus, so the text can be passed
  // exactly as it was scanned.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The same error code covers numbers too large and numbers too close to zero. The first must
  // fail, while the second is rounded to zero, so the text is examined to tell them apart.
  if (result.ec == std::errc::result_out_of_range) {
    // Tell an overflow from an underflow by the decimal exponent of the leading digit.
    std::string_view mantissa = text;
    long long exponent = 0;
    if (auto e = text.find_first_of("eE"); e != std::string_view::npos) {
      mantissa = text.substr(0, e);
      std::string_view exp_text = text.substr(e + 1);
      bool negative = false;
      if (!exp_text.empty() && (exp_text[0] == '+' || exp_text[0] == '-')) {
        negative = exp_text[0] == '-';
        exp_text.remove_prefix(1);
      }
      for (char d : exp_text) {
        // The cap keeps an absurdly long exponent from overflowing. It is far beyond the range of
        // a double, and only the sign of the result matters in the end.
        exponent = std::min<long long>(exponent * 10 + (d - '0'), 1'000'000'000);
      }
      if (negative) exponent = -exponent;
    }
    if (!mantissa.empty() && mantissa[0] == '-') mantissa.remove_prefix(1);
    const std::size_t dot = mantissa.find('.');
    const std::string_view int_part = mantissa.substr(0, dot);
    long long magnitude = 0;
    if (int_part != "0") {
      // The leading digit's place comes from the length of the integer part: "1e400" gives 1 - 1 +
      // 400 = 400, an overflow.
      magnitude = static_cast<long long>(int_part.size()) - 1 + exponent;
    } else {
      const std::string_view frac =
          dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);
      // With a zero integer part, the leading digit is sought in the fraction. For "0.001e-400"
      // two zeros precede it, giving -400 - 2 - 1 = -403, an underflow.
      const std::size_t nonzero = frac.find_first_not_of('0');
      magnitude = nonzero == std::string_view::npos
                      ? -1'000'000'000
                      : exponent - static_cast<long long>(nonzero) - 1;
    }
    if (magnitude > 0) return std::unexpected(error(Code::NumberOutOfRange));
    // An underflow keeps the sign, so a tiny negative number becomes -0.0.
    value = positive ? 0.0 : -0.0;
  } else if (result.ec != std::errc() || std::isinf(value)) {
    return std::unexpected(error(Code::NumberOutOfRange));
  }
  number.f = value;
  return number;
}

// Skipped numbers follow the grammar only; their value is not computed.
JsonResult<void> Reader::ignore_number() {
  // A zero byte stands for the end of the input. It is no digit, point, sign or exponent letter,
  // so each test below fails on it without a bounds check. A number cut short is thus reported as
  // InvalidNumber, where parse_number would report the end of the input.
  const auto next_or_null = [&]() -> unsigned char {
    if (index_ >= input_.size()) return 0;
    return static_cast<unsigned char>(input_[index_++]);
  };
  const auto peek_or_null = [&]() -> unsigned char { return peek().value_or(0); };
  const unsigned char first = next_or_null();
  if (first == '0') {
    if (is_digit(peek_or_null())) return std::unexpected(peek_error(Code::InvalidNumber));
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek_or_null())) ++index_;
  } else {
    // As in parse_number, a minus sign has been consumed by the caller, so a second sign ends up
    // here.
    return std::unexpected(error(Code::InvalidNumber));
  }
  if (peek_or_null() == '.') {
    ++index_;
    bool any = false;
    while (is_digit(peek_or_null())) {
      ++index_;
      any = true;
    }
    if (!any) return std::unexpected(peek_error(Code::InvalidNumber));
  }
  if (const unsigned char e = peek_or_null(); e == 'e' || e == 'E') {
    ++index_;
    if (const unsigned char s = peek_or_null(); s == '+' || s == '-') ++index_;
    if (!is_digit(next_or_null())) return std::unexpected(error(Code::InvalidNumber));
    while (is_digit(peek_or_null())) ++index_;
  }
  return {};
}

// Each round skips one scalar or opens one bracket, then closes whatever ends there and moves to
// the next value. `enclosing` holds the innermost open bracket while a value is read, and `stack`
// holds those outside it. In [1,{"a":2}] the "[" moves to the stack when "{" opens and is popped
// when "}" closes. enter is not called, so the depth limit does not apply here.
JsonResult<void> Reader::ignore_value() {
  // The open brackets are kept on a heap stack, so depth costs no native stack.
  std::vector<char> stack;
  std::optional<char> enclosing;
  while (true) {
    const auto peek_byte = parse_whitespace();
    if (!peek_byte) return std::unexpected(peek_error(Code::EofWhileParsingValue));
    std::optional<char> frame;
    switch (*peek_byte) {
      case 'n':
        eat();
        if (auto r = parse_ident("ull"); !r) return r;
        break;
      case 't':
        eat();
        if (auto r = parse_ident("rue"); !r) return r;
        break;
      case 'f':
        eat();
        if (auto r = parse_ident("alse"); !r) return r;
        break;
      case '-':
        eat();
        if (auto r = ignore_number(); !r) return r;
        break;
      case '"':
        eat();
        if (auto r = ignore_str(); !r) return r;
        break;
      case '[':
      case '{':
        // The bracket around the new one must be saved first, because `current` will take the new
        // one and `enclosing` is set again later.
        if (enclosing) stack.push_back(*enclosing);
        enclosing.reset();
        eat();
        frame = static_cast<char>(*peek_byte);
        break;
      default:
        // The digit is left unconsumed, because ignore_number reads the first digit itself.
        if (is_digit(*peek_byte)) {
          if (auto r = ignore_number(); !r) return r;
          break;
        }
        return std::unexpected(peek_error(Code::ExpectedSomeValue));
    }

    bool accept_comma = false;
    char current = 0;
    // A bracket that has just opened may close at once or start its first item, but may not be
    // followed by a comma. After a finished value, a comma or the closing bracket is required.
    if (frame) {
      current = *frame;
    } else if (enclosing) {
      accept_comma = true;
      current = *enclosing;
      enclosing.reset();
    } else if (!stack.empty()) {
      accept_comma = true;
      current = stack.back();
      stack.pop_back();
    } else {
      // No bracket is open, so the scalar just skipped was the whole value.
      return {};
    }

    // Loops because one value can end several containers at once, as in "]]}". It stops at a comma
    // or at the first item of a new container.
    while (true) {
      const auto next = parse_whitespace();
      if (!next) {
        return std::unexpected(peek_error(current == '[' ? Code::EofWhileParsingList
                                                         : Code::EofWhileParsingObject));
      }
      if (*next == ',' && accept_comma) {
        eat();
        break;
      }
      // The closing byte must match the kind of bracket that is open. In "[}" it does not, so the
      // loop ends and the next round refuses "}" as a value.
      const bool closes = (*next == ']' && current == '[') || (*next == '}' && current == '{');
      if (!closes) {
        if (accept_comma) {
          return std::unexpected(peek_error(current == '[' ? Code::ExpectedListCommaOrEnd
                                                           : Code::ExpectedObjectCommaOrEnd));
        }
        break;
      }
      eat();
      // An empty stack means the bracket just closed was the outermost one, so the value is
      // complete. Otherwise the container around it becomes current, and it has just finished an
      // item.
      if (stack.empty()) return {};
      current = stack.back();
      stack.pop_back();
      accept_comma = true;
    }

    // Each object member starts with a key and a colon, which are consumed here so that the next
    // round finds the value. A trailing comma in an object fails here with KeyMustBeAString; in an
    // array it fails in the next round with ExpectedSomeValue.
    if (current == '{') {
      const auto key = parse_whitespace();
      if (!key) return std::unexpected(peek_error(Code::EofWhileParsingObject));
      if (*key != '"') return std::unexpected(peek_error(Code::KeyMustBeAString));
      eat();
      if (auto r = ignore_str(); !r) return r;
      const auto colon = parse_whitespace();
      if (!colon) return std::unexpected(peek_error(Code::EofWhileParsingObject));
      if (*colon != ':') return std::unexpected(peek_error(Code::ExpectedColon));
      eat();
    }
    enclosing = current;
  }
}

// Builds the error for a value of the wrong type. Scalars are parsed in full, so a malformed one
// returns its own error and a good one can be quoted in the message. Arrays and objects are only
// named and stay unconsumed. Whitespace is not skipped here, so the index must already stand on
// the value.
JsonError Reader::peek_invalid_type(std::string_view expected) {
  // The end of the input becomes 0, which matches no case and is reported as ExpectedSomeValue.
  const unsigned char c = peek().value_or(0);
  JsonError err;
  switch (c) {
    case 'n':
      eat();
      if (auto r = parse_ident("ull"); !r) return r.error();
      err = JsonError(fmt::format("invalid type: null, expected {}", expected));
      break;
    case 't':
      eat();
      if (auto r = parse_ident("rue"); !r) return r.error();
      err = invalid_type("boolean `true`", expected);
      break;
    case 'f':
      eat();
      if (auto r = parse_ident("alse"); !r) return r.error();
      err = invalid_type("boolean `false`", expected);
      break;
    case '-': {
      eat();
      auto n = parse_number(false);
      if (!n) return n.error();
      err = invalid_type(describe_number(*n), expected);
      break;
    }
    case '"': {
      eat();
      auto s = parse_str();
      if (!s) return s.error();
      err = invalid_type(describe_string(*s), expected);
      break;
    }
    case '[':
      err = invalid_type("sequence", expected);
      break;
    case '{':
      err = invalid_type("map", expected);
      break;
    default:
      if (is_digit(c)) {
        auto n = parse_number(true);
        if (!n) return n.error();
        err = invalid_type(describe_number(*n), expected);
        break;
      }
      return peek_error(Code::ExpectedSomeValue);
  }
  // The position is taken after the parsing above: past a scalar, but still at the opening bracket
  // of an array or object.
  return fix_position(std::move(err));
}

// The caller owns `first`, sets it to true for each array and passes it to every call. On true the
// index stands where the next element should begin. On false the "]" is left for end_seq to
// consume.
JsonResult<bool> Reader::has_next_element(bool& first) {
  const auto c = parse_whitespace();
  if (!c) return std::unexpected(peek_error(Code::EofWhileParsingList));
  if (*c == ']') return false;
  // No comma is looked for before the first element, so "[," passes here and fails when the
  // element is read.
  if (first) {
    first = false;
    return true;
  }
  if (*c == ',') {
    eat();
    const auto after = parse_whitespace();
    if (!after) return std::unexpected(peek_error(Code::EofWhileParsingValue));
    // In "[1,]" the comma has been consumed, so a bracket right after it is refused rather than
    // taken as the end.
    if (*after == ']') return std::unexpected(peek_error(Code::TrailingComma));
    return true;
  }
  return std::unexpected(peek_error(Code::ExpectedListCommaOrEnd));
}

// Returns the unescaped key, leaving the colon to parse_object_colon, or an empty optional at "}",
// which stays for end_map. `first` works as in has_next_element. Duplicate keys are not detected
// here.
JsonResult<std::optional<std::string>> Reader::next_key(bool& first) {
  auto c = parse_whitespace();
  if (!c) return std::unexpected(peek_error(Code::EofWhileParsingObject));
  if (*c == '}') return std::optional<std::string>{};
  // A comma is accepted only between members. In "{," the flag is still set, so the comma itself
  // reaches the key check and fails with KeyMustBeAString.
  if (*c == ',' && !first) {
    eat();
    c = parse_whitespace();
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error(Code::ExpectedObjectCommaOrEnd));
  }
  if (!c) return std::unexpected(peek_error(Code::EofWhileParsingValue));
  if (*c == '"') {
    eat();
    auto key = parse_str();
    if (!key) return std::unexpected(key.error());
    return std::optional<std::string>(std::move(*key));
  }
  if (*c == '}') return std::unexpected(peek_error(Code::TrailingComma));
  return std::unexpected(peek_error(Code::KeyMustBeAString));
}

JsonResult<void> Reader::parse_object_colon() {
  const auto c = parse_whitespace();
  if (!c) return std::unexpected(peek_error(Code::EofWhileParsingObject));
  if (*c != ':') return std::unexpected(peek_error(Code::ExpectedColon));
  eat();
  return {};
}

// Consumes the closing bracket after the caller has taken the elements it wants. If elements
// remain, as in "[1,2]" after reading only 1, the result is TrailingCharacters; a comma directly
// before "]" gives TrailingComma.
JsonResult<void> Reader::end_seq() {
  const auto c = parse_whitespace();
  if (!c) return std::unexpected(peek_error(Code::EofWhileParsingList));
  if (*c == ']') {
    eat();
    return {};
  }
  if (*c == ',') {
    eat();
    const auto after = parse_whitespace();
    if (after && *after == ']') return std::unexpected(peek_error(Code::TrailingComma));
    return std::unexpected(peek_error(Code::TrailingCharacters));
  }
  return std::unexpected(peek_error(Code::TrailingCharacters));
}

JsonResult<void> Reader::end_map() {
  const auto c = parse_whitespace();
  if (!c) return std::unexpected(peek_error(Code::EofWhileParsingObject));
  if (*c == '}') {
    eat();
    return {};
  }
  // Unlike end_seq, this does not look past the comma, so further members also give TrailingComma.
  if (*c == ',') return std::unexpected(peek_error(Code::TrailingComma));
  return std::unexpected(peek_error(Code::TrailingCharacters));
}

// Call after the top-level value: only whitespace may follow it.
JsonResult<void> Reader::end() {
  if (parse_whitespace()) return std::unexpected(peek_error(Code::TrailingCharacters));
  return {};
}

}  // namespace launcher_core::json
