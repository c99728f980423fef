/*
 * Passes each event to the one installed sink and turns events into single lines of text. The sink
 * pointer is shared by all threads and guarded by a mutex, but log_event copies it first and calls
 * the sink without that lock, so sinks do their own locking. The stderr sink formats through
 * format_log_line, while the capturing sink stores the event unformatted.
 */
#include "core/runtime/log.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "core/errors/text.hpp"

namespace launcher_core {

namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Callers hold sink_mutex() while they use the returned reference.
std::shared_ptr<LogSink>& installed_sink() {
  static std::shared_ptr<LogSink> sink;
  return sink;
}

// The returned copy keeps the sink alive for the caller even if another thread replaces it
// meanwhile.
std::shared_ptr<LogSink> current_sink() {
  std::lock_guard lock(sink_mutex());
  return installed_sink();
}

// The message with line ends and other control characters escaped, so that an event never
// spans lines (a game output piece or an error chain may hold several).
void append_escaped_message(std::string& out, std::string_view message) {
  const std::string text = to_utf8_lossy(message);
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += '\t';
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += ch;
        }
    }
  }
}

bool needs_quotes(std::string_view value) {
  if (value.empty()) return true;
  std::size_t pos = 0;
  // The loop has no step of its own and relies on decode_utf8 to move pos forward.
  while (pos < value.size()) {
    const auto c = decode_utf8(value, pos);
    if (!c || *c == ' ' || *c == '"' || *c == '=' || *c == '\\' || !is_printable(*c)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  return "TRACE";
}

LogField::LogField(std::string_view field_name, const std::filesystem::path& path)
    : name(field_name), value(path_display(path)) {}

LogField::LogField(std::string_view field_name, const Error& error)
    : name(field_name), value(error.message()) {}

// The pointer refers into this event's fields, so it must not outlive them.
const std::string* LogEvent::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(sink_mutex());
  // After the swap the parameter holds the previous sink. A log_event that copied that sink
  // earlier may still write to it after this returns.
  std::swap(installed_sink(), sink);
  return sink;
}

bool log_enabled(LogLevel level, std::string_view target) {
  const auto sink = current_sink();
  return sink && sink->enabled(level, target);
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields) {
  const auto sink = current_sink();
  if (!sink || !sink->enabled(level, target)) return;
  LogEvent event{level, std::string(target), std::string(message), std::vector<LogField>(fields)};
  sink->write(event);
}

std::string format_log_line(const LogEvent& event) {
  std::string line(log_level_name(event.level));
  line += ' ';
  line += event.target;
  line += ": ";
  line += format_log_message_and_fields(event);
  return line;
}

std::string format_log_message_and_fields(const LogEvent& event) {
  std::string line;
  append_escaped_message(line, event.message);
  for (const auto& field : event.fields) {
    line += ' ';
    line += field.name;
    line += '=';
    if (needs_quotes(field.value)) {
      line += quote_text(field.value);
    } else {
      line += field.value;
    }
  }
  return line;
}

// Levels are declared from most to least severe, so with a maximum of Info, Warn passes and Debug
// does not.
bool StderrLogSink::enabled(LogLevel level, std::string_view) const { return level <= max_level_; }

void StderrLogSink::write(const LogEvent& event) {
  // Repeats the check of log_event for callers that write to the sink directly.
  if (!enabled(event.level, event.target)) return;
  std::string line = format_log_line(event);
  line += '\n';
  // Formatting is done before locking; the lock keeps lines from different threads apart.
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void CapturingLogSink::write(const LogEvent& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

std::vector<LogEvent> CapturingLogSink::events() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can read it while other threads keep logging.
  return events_;
}

std::vector<LogEvent> CapturingLogSink::events_with_message(std::string_view message) const {
  std::lock_guard lock(mutex_);
  std::vector<LogEvent> found;
  for (const auto& event : events_) {
    if (event.message == message) found.push_back(event);
  }
  return found;
}

}  // namespace launcher_core
