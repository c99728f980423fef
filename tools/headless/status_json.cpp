/*
 * Builds a core status as JSON by appending to one string in member order. Line places the commas,
 * and the helper functions write nested objects into the same Line. Absent optional values become
 * null, so the top-level keys stay the same from line to line, apart from time_ms.
 */
#include "tools/headless/status_json.hpp"

#include <fmt/format.h>

#include <optional>
#include <variant>

#include "core/json/writer.hpp"

namespace headless {

namespace {

using namespace launcher_core;

// Checks nothing itself: callers must follow each key with one value and match each open with a
// close. The calls open, key a, number 1, key b, null, close give {"a":1,"b":null}.
class Line {
 public:
  void key(std::string_view name) {
    text_ += first_ ? "" : ",";
    first_ = false;
    json::append_escaped_string(text_, name);
    text_ += ':';
  }
  void string(std::string_view value) { json::append_escaped_string(text_, value); }
  void number(std::uint64_t value) { text_ += std::to_string(value); }
  void signed_number(std::int64_t value) { text_ += std::to_string(value); }
  // The shortest text that reads back as the same float.
  void real(float value) { text_ += fmt::format("{}", value); }
  void null() { text_ += "null"; }
  void open() {
    text_ += '{';
    // A nested object starts its own list of members, so its first key gets no comma.
    first_ = true;
  }
  void close() {
    text_ += '}';
    // The closed object was itself a value in the outer one, so the next key there needs a comma.
    // This holds for an empty object too, and is why one flag is enough without a stack.
    first_ = false;
  }
  // Call it right after key(); write must append exactly one value, as null() does in the other
  // case.
  template <class T, class F>
  void optional(const std::optional<T>& value, F&& write) {
    if (value) {
      write(*value);
    } else {
      null();
    }
  }
  // Moves the text out, so the Line is finished after this call.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  bool first_ = true;
};

void write_failure_kind(Line& line, const FailureKind& kind) {
  line.open();
  line.key("kind");
  line.string(kind.name());
  // Kinds other than these three are written with their name alone.
  if (const auto* loader = kind.get_if<FailureKind::UnsupportedLoader>()) {
    line.key("loader");
    line.string(loader->loader);
  } else if (const auto* java = kind.get_if<FailureKind::JavaNotFound>()) {
    line.key("required_major");
    line.number(java->required_major);
  } else if (const auto* exited = kind.get_if<FailureKind::GameExited>()) {
    line.key("exit_code");
    // A missing exit code becomes null, which a reader can tell from exit code 0; the signed
    // writer keeps negative codes intact.
    line.optional(exited->exit_code, [&](std::int32_t code) { line.signed_number(code); });
  }
  line.close();
}

void write_mods(Line& line, const ModsProgress& mods) {
  line.open();
  line.key("stage");
  line.string(mods_sync_stage_name(mods.stage));
  line.key("downloaded");
  line.number(mods.downloaded);
  line.key("total");
  // An absent total is written as null, not 0, so it cannot be mistaken for an empty download.
  line.optional(mods.total, [&](std::uint64_t v) { line.number(v); });
  line.key("bytes_per_second");
  line.number(mods.bytes_per_second);
  line.key("entries_total");
  line.optional(mods.entries_total, [&](std::uint64_t v) { line.number(v); });
  line.key("completed");
  line.number(mods.completed);
  line.key("file");
  line.optional(mods.file, [&](const std::string& v) { line.string(v); });
  line.close();
}

}  // namespace

std::string status_json_line(const CoreStatus& status, std::optional<std::int64_t> time_ms) {
  Line line;
  line.open();
  // Without a time the member is left out, not set to null, and the line starts with "state".
  if (time_ms) {
    line.key("time_ms");
    line.signed_number(*time_ms);
  }
  line.key("state");
  line.string(launcher_state_name(status.state));
  line.key("step");
  line.optional(status.step, [&](ProgressStep step) { line.string(progress_step_name(step)); });
  line.key("progress");
  // The value stays a float up to the formatting: 0.42 prints as 0.42, while widened to double it
  // would print as 0.41999998688697815.
  line.optional(status.progress, [&](float p) { line.real(p); });
  line.key("failure_kind");
  line.optional(status.failure_kind,
                [&](const FailureKind& kind) { write_failure_kind(line, kind); });
  line.key("failure");
  line.optional(status.failure, [&](const FailureDetails& failure) {
    line.open();
    line.key("message");
    line.string(failure.message);
    line.key("output_tail");
    line.string(failure.output_tail);
    line.close();
  });
  line.key("mods");
  line.optional(status.mods_progress, [&](const ModsProgress& mods) { write_mods(line, mods); });
  line.key("client_config");
  line.optional(status.client_config, [&](const ClientConfig& config) {
    line.open();
    line.key("version");
    line.string(config.version);
    line.key("loader");
    line.string(config.loader);
    line.key("loader_version");
    line.string(config.loader_version);
    line.close();
  });
  line.close();
  // The text ends at the closing brace; a line break is left to the caller.
  return line.take();
}

}  // namespace headless
