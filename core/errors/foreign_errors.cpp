/*
 * Gives the errors of the file system, HTTP client, ZIP reader, tasks and UUIDs their texts. Each
 * message() builds the readable form from the stored parts, and each debug() shows the same parts
 * as quoted fields. Nothing is cached, so the texts are rebuilt on each call.
 */
#include "core/errors/foreign_errors.hpp"

#include <fmt/format.h>

#include "core/errors/text.hpp"
#include "platform/system.hpp"

namespace launcher_core {

// Call this straight after the failing operation, since a later system call may replace the last
// error.
IoError IoError::last_system_error() { return IoError(platform::last_system_error()); }

std::string IoError::message() const {
  // An own text wins over the system message, while code() and is_not_found() still answer from
  // the code.
  if (!text_.empty()) return text_;
  // A default-constructed IoError holds code 0, which tests as false.
  if (!code_) return "unknown I/O error";
  return fmt::format("{} (os error {})", platform::error_text(code_), code_.value());
}

std::string IoError::debug() const {
  // With an own text, the code only supplies the kind; its number is left out of this form.
  if (!text_.empty()) {
    return DebugStruct("Custom").field("kind", code_.message()).field("error", quote_text(text_)).finish();
  }
  return DebugStruct("Os")
      .field("code", std::to_string(code_.value()))
      .field("message", quote_text(platform::error_text(code_)))
      .finish();
}

namespace {

// The switch has no default, so a compiler can warn when a new Kind lacks a name. The final return
// is reached only by a value outside the enumerators.
std::string_view kind_name(HttpError::Kind kind) {
  switch (kind) {
    case HttpError::Kind::Builder:
      return "Builder";
    case HttpError::Kind::Connect:
      return "Connect";
    case HttpError::Kind::Tls:
      return "Tls";
    case HttpError::Kind::Timeout:
      return "Timeout";
    case HttpError::Kind::Redirect:
      return "Redirect";
    case HttpError::Kind::Request:
      return "Request";
    case HttpError::Kind::Body:
      return "Body";
    case HttpError::Kind::Status:
      return "Status";
    case HttpError::Kind::Cancelled:
      return "Cancelled";
  }
  return "";
}

std::string_view kind_text(HttpError::Kind kind) {
  switch (kind) {
    case HttpError::Kind::Builder:
      return "builder error";
    case HttpError::Kind::Connect:
      return "error trying to connect";
    case HttpError::Kind::Tls:
      return "TLS error";
    case HttpError::Kind::Timeout:
      return "operation timed out";
    case HttpError::Kind::Redirect:
      return "error following redirect";
    case HttpError::Kind::Request:
      return "error sending request";
    case HttpError::Kind::Body:
      return "error reading response body";
    case HttpError::Kind::Status:
      return "HTTP status error";
    case HttpError::Kind::Cancelled:
      return "request was cancelled";
  }
  return "";
}

}  // namespace

// The parts are appended in a fixed order: a timeout with a URL and the detail "slow" reads
// "operation timed out for url (...): slow". A missing URL or an empty detail drops out with its
// punctuation.
std::string HttpError::message() const {
  std::string text(kind_text(kind_));
  if (url_) text += fmt::format(" for url ({})", url_->as_string());
  if (!detail_.empty()) text += fmt::format(": {}", detail_);
  return text;
}

// The url field is left out when unknown, but detail is always printed, even as an empty quoted
// text.
std::string HttpError::debug() const {
  DebugStruct d("HttpError");
  d.field("kind", kind_name(kind_));
  if (url_) d.field("url", quote_text(url_->as_string()));
  d.field("detail", quote_text(detail_));
  return d.finish();
}

std::string ZipError::debug() const { return debug_tuple("ZipError", quote_text(text_)); }

// Cancellation is tested first because a cancelled task carries no failure text and would
// otherwise read as "task failed".
std::string TaskJoinError::message() const {
  if (cancelled_) return "task was cancelled";
  if (what_.empty()) return "task failed";
  return fmt::format("task failed: {}", what_);
}

std::string TaskJoinError::debug() const {
  if (cancelled_) return "JoinError::Cancelled";
  return fmt::format("JoinError::Panic({})", quote_text(what_));
}

std::string UuidParseError::debug() const { return debug_tuple("UuidError", quote_text(text_)); }

}  // namespace launcher_core
