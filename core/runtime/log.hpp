#pragma once
// The core's logging facade. Code reports events; the program decides where they go by
// installing one sink (the desktop shell installs its rolling file writer, command-line tools the
// stderr sink, tests a capturing sink).
//
// An event has a level, a target (the module path, such as "launcher_core::mods"), a message and
// named fields. Events are written as given, to files and terminals a player may share:
// NEVER pass a secret (session token, poll secret, password, bearer header) as a field value or
// inside the message. Log an identifier or a length instead.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.hpp"

namespace launcher_core {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view log_level_name(LogLevel level);

// One named value of an event, kept as text. The constructors turn numbers into decimal text,
// paths into their display form and errors into their display text. See the note on secrets
// at the top of this file.
struct LogField {
  std::string name;
  std::string value;

  LogField(std::string_view field_name, std::string_view text) : name(field_name), value(text) {}
  LogField(std::string_view field_name, const char* text) : name(field_name), value(text) {}
  LogField(std::string_view field_name, const std::string& text) : name(field_name), value(text) {}
  template <class I>
  requires std::integral<I> LogField(std::string_view field_name, I number) : name(field_name) {
    if constexpr (std::same_as<I, bool>) {
      value = number ? "true" : "false";
    } else {
      value = std::to_string(number);
    }
  }
  LogField(std::string_view field_name, const std::filesystem::path& path);
  LogField(std::string_view field_name, const Error& error);

  bool operator==(const LogField&) const = default;
};

struct LogEvent {
  LogLevel level = LogLevel::Info;
  std::string target;
  std::string message;
  std::vector<LogField> fields;

  // The value of the first field with this name, or nullptr.
  const std::string* field(std::string_view name) const;
};

// Where events go. Sinks are called from any thread, possibly at the same time.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // Whether events of this level and target are wanted; asked before an event is built.
  virtual bool enabled(LogLevel level, std::string_view target) const = 0;
  virtual void write(const LogEvent& event) = 0;
};

// Installs the sink that receives every event from now on and returns the one it replaces.
// With no sink installed (nullptr) events are dropped.
std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink);

// Whether the installed sink wants events of this level and target.
bool log_enabled(LogLevel level, std::string_view target);

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});

inline void log_error(std::string_view target, std::string_view message,
                      std::initializer_list<LogField> fields = {}) {
  log_event(LogLevel::Error, target, message, fields);
}
inline void log_warn(std::string_view target, std::string_view message,
                     std::initializer_list<LogField> fields = {}) {
  log_event(LogLevel::Warn, target, message, fields);
}
inline void log_info(std::string_view target, std::string_view message,
                     std::initializer_list<LogField> fields = {}) {
  log_event(LogLevel::Info, target, message, fields);
}
inline void log_debug(std::string_view target, std::string_view message,
                      std::initializer_list<LogField> fields = {}) {
  log_event(LogLevel::Debug, target, message, fields);
}
inline void log_trace(std::string_view target, std::string_view message,
                      std::initializer_list<LogField> fields = {}) {
  log_event(LogLevel::Trace, target, message, fields);
}

// One line of text for an event, without a line end:
//   LEVEL target: message name=value name="quoted value"
// Control characters of the message are escaped, so one event is always one line; a value is
// written in its quoted form when it is empty or holds a space, a quote, "=" or a character
// that is not printable.
std::string format_log_line(const LogEvent& event);

// The message and the fields of an event as `format_log_line` writes them (without level and
// target): "message name=value name="quoted value"".
std::string format_log_message_and_fields(const LogEvent& event);

// Writes each event at or above `max_level` as one line to standard error; for command-line
// tools.
class StderrLogSink final : public LogSink {
 public:
  explicit StderrLogSink(LogLevel max_level = LogLevel::Info) : max_level_(max_level) {}
  bool enabled(LogLevel level, std::string_view target) const override;
  void write(const LogEvent& event) override;

 private:
  LogLevel max_level_;
  std::mutex mutex_;
};

// Keeps every event, for tests that assert on what was logged.
class CapturingLogSink final : public LogSink {
 public:
  bool enabled(LogLevel, std::string_view) const override { return true; }
  void write(const LogEvent& event) override;
  std::vector<LogEvent> events() const;
  // The events with this message, in order.
  std::vector<LogEvent> events_with_message(std::string_view message) const;

 private:
  mutable std::mutex mutex_;
  std::vector<LogEvent> events_;
};

// Installs a sink for its own lifetime and restores the previous one afterwards.
class ScopedLogSink {
 public:
  explicit ScopedLogSink(std::shared_ptr<LogSink> sink)
      : previous_(set_log_sink(std::move(sink))) {}
  ~ScopedLogSink() { set_log_sink(std::move(previous_)); }
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;

 private:
  std::shared_ptr<LogSink> previous_;
};

}  // namespace launcher_core
