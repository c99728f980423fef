/*
 * Appends JSON text to a string in two ways. Writer keeps a stack with one flag per open container
 * and places commas, line breaks and indentation itself; the write_json functions produce compact
 * members and keep their only state in the caller's ObjectState. Both use the same escaping and
 * number helpers. In Writer each value passes through before_value, and inside an object key()
 * must come directly before the value. key(), end_object() and end_array() read the top of the
 * stack, so they need an open container.
 */
#include "core/json/writer.hpp"

#include <charconv>

namespace launcher_core::json {

// Copies stretches without escapes in one append: `run` is the first byte not yet written. For a"b
// the quote at index 1 flushes "a", sets `run` to 2 and writes \", and the append after the loop
// adds "b".
void append_escaped_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // As a signed char, UTF-8 bytes from 0x80 up would be negative, fall below 0x20 and be escaped
    // one by one.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
  }
  out.append(text.substr(run));
  out += '"';
}

namespace {

void append_u64(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error code
  // needs no test.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

// The depth is the current stack size, so callers decide the indentation by whether they push or
// pop before calling.
void Writer::newline_indent() {
  out_ += '\n';
  out_.append(has_value_.size() * 2, ' ');
}

void Writer::before_value() {
  // key() has already written the comma and the indentation for this value, so the flag is just
  // used up.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_value_.empty()) return;  // the document's own value
  // An array element.
  if (has_value_.back()) out_ += ',';
  has_value_.back() = true;
  if (layout_ == Layout::Pretty) newline_indent();
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  has_value_.push_back(false);
}

void Writer::end_object() {
  const bool any = has_value_.back();
  // The pop comes before the line break so that the bracket lines up with the line that opened the
  // container. An empty object skips the break and stays {}.
  has_value_.pop_back();
  if (layout_ == Layout::Pretty && any) newline_indent();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  has_value_.push_back(false);
}

void Writer::end_array() {
  const bool any = has_value_.back();
  has_value_.pop_back();
  if (layout_ == Layout::Pretty && any) newline_indent();
  out_ += ']';
}

void Writer::key(std::string_view key) {
  if (has_value_.back()) out_ += ',';
  has_value_.back() = true;
  if (layout_ == Layout::Pretty) newline_indent();
  append_escaped_string(out_, key);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  // Makes the next before_value() return early; otherwise it would put a comma between the key and
  // its value.
  after_key_ = true;
}

void Writer::string(std::string_view text) {
  before_value();
  append_escaped_string(out_, text);
}

void Writer::u64(std::uint64_t value) {
  before_value();
  append_u64(out_, value);
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

// `state` must be First at the start of each object. Fields a = 1 and b = 2 then give "a":1,"b":2
// with no comma at either end.
void write_json_key(std::string& out, ObjectState& state, std::string_view key) {
  if (state == ObjectState::Rest) out += ',';
  state = ObjectState::Rest;
  append_escaped_string(out, key);
  out += ':';
}

void write_json_string_field(std::string& out, ObjectState& state, std::string_view key,
                             std::string_view value) {
  write_json_key(out, state, key);
  append_escaped_string(out, value);
}

void write_json_u64_field(std::string& out, ObjectState& state, std::string_view key,
                          std::uint64_t value) {
  write_json_key(out, state, key);
  append_u64(out, value);
}

void write_json_u32_field(std::string& out, ObjectState& state, std::string_view key,
                          std::uint32_t value) {
  write_json_u64_field(out, state, key, value);
}

void write_json_optional_string_field(std::string& out, ObjectState& state, std::string_view key,
                                      const std::optional<std::string>& value) {
  write_json_key(out, state, key);
  if (value) {
    append_escaped_string(out, *value);
  } else {
    out += "null";
  }
}

}  // namespace launcher_core::json
