/*
 * Flattens an error and its causes into text, for the player or for the log, and builds diagnostic
 * forms. Both chain walks follow borrowed pointers, so the error must outlive the call.
 */
#include "core/errors/errors.hpp"

#include "core/errors/cause_chain.hpp"

namespace launcher_core {

namespace {
constexpr std::string_view kCauseSeparator = "\nПричина: ";
constexpr int kMaxExaminedCauses = 8;
}  // namespace

FailureReport format_error_chain(const Error& error) {
  FailureReport report;
  report.message = error.message();
  const Error* cause = error.cause();
  // Skipped causes count towards the limit too, which also bounds the walk over a very long chain.
  for (int examined = 0; examined < kMaxExaminedCauses && cause != nullptr; ++examined) {
    std::string text = cause->message();
    // This is a substring test: after "read failed: timed out", a cause reading "timed out" adds
    // nothing.
    if (!text.empty() && report.message.find(text) == std::string::npos) {
      report.message += kCauseSeparator;
      report.message += text;
    }
    cause = cause->cause();
  }
  return report;
}

// The error's own text is only compared against, never returned, so causes are collected in a
// separate string.
std::string format_cause_chain(const Error& error) {
  const std::string text = error.message();
  std::string causes;
  const Error* cause = error.cause();
  for (int examined = 0; examined < kMaxExaminedCauses && cause != nullptr; ++examined) {
    std::string next = cause->message();
    if (!next.empty() && text.find(next) == std::string::npos &&
        causes.find(next) == std::string::npos) {
      if (!causes.empty()) causes += ": ";
      causes += next;
    }
    cause = cause->cause();
  }
  return causes;
}

DebugStruct& DebugStruct::field(std::string_view name, std::string_view value) {
  text_ += any_ ? ", " : " { ";
  any_ = true;
  text_ += name;
  text_ += ": ";
  text_ += value;
  return *this;
}

// Closes the brace only if a field opened one, and leaves the builder unchanged.
std::string DebugStruct::finish() const { return any_ ? text_ + " }" : text_; }

std::string debug_tuple(std::string_view name, std::string_view payload) {
  std::string text(name);
  text += '(';
  text += payload;
  text += ')';
  return text;
}

}  // namespace launcher_core
