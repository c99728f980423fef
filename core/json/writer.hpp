#pragma once
// JSON text output in the compact layout (no whitespace) or the pretty layout (two spaces per
// level, line feeds alone, ": " between key and value, no line feed after the last bracket).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core::json {

enum class Layout { Compact, Pretty };

// Appends `text` as a JSON string: " and \ escaped, \b \t \n \f \r, other characters below
// U+0020 as \u00xx (lower-case hex), everything else as raw UTF-8.
void append_escaped_string(std::string& out, std::string_view text);

class Writer {
 public:
  explicit Writer(Layout layout) : layout_(layout) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Starts an object member; the value follows.
  void key(std::string_view key);
  void string(std::string_view text);
  void u64(std::uint64_t value);
  void boolean(bool value);
  void null();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  Layout layout_;
  std::string out_;
  // Per open container: whether it has a member yet.
  std::vector<bool> has_value_;
  bool after_key_ = false;
};

// The field steps of the compact object writer. An object being written is in the state first
// or rest; each step writes "," in the state rest, then the key, ":" and the value, and leaves
// the state rest. The caller writes the braces.
enum class ObjectState { First, Rest };

// Writes the separator and the key; the caller appends the value.
void write_json_key(std::string& out, ObjectState& state, std::string_view key);
void write_json_string_field(std::string& out, ObjectState& state, std::string_view key,
                             std::string_view value);
void write_json_u64_field(std::string& out, ObjectState& state, std::string_view key,
                          std::uint64_t value);
void write_json_u32_field(std::string& out, ObjectState& state, std::string_view key,
                          std::uint32_t value);
// Writes null when the value is absent.
void write_json_optional_string_field(std::string& out, ObjectState& state, std::string_view key,
                                      const std::optional<std::string>& value);

}  // namespace launcher_core::json
