#pragma once
// Errors of the facilities the core uses (file system, HTTP client, ZIP reader, tasks, UUIDs,
// path lists). They carry their own texts, in one house style: "{system message} (os error
// {n})" for operating-system failures.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "core/errors/errors.hpp"
#include "core/net/url.hpp"

namespace launcher_core {

// A file-system or operating-system failure.
class IoError final : public Error {
 public:
  IoError() = default;
  explicit IoError(std::error_code code) : code_(code) {}
  // A failure without an operating-system code (for example unexpected end of data).
  IoError(std::errc kind, std::string text)
      : code_(std::make_error_code(kind)), text_(std::move(text)) {}

  static IoError from_errno(int error_number) {
    return IoError(std::error_code(error_number, std::generic_category()));
  }
  static IoError last_system_error();

  const std::error_code& code() const { return code_; }
  bool is_not_found() const { return code_ == std::errc::no_such_file_or_directory; }

  std::string message() const override;
  std::string debug() const override;

 private:
  std::error_code code_;
  std::string text_;  // replaces the system message when set
};

// A failure of the HTTP client: building it, connecting, TLS, time-outs, redirects, reading the
// body, or the request abandoned by its caller. `url` is the request's URL when known.
class HttpError final : public Error {
 public:
  enum class Kind { Builder, Connect, Tls, Timeout, Redirect, Request, Body, Status, Cancelled };

  HttpError(Kind kind, std::string detail, std::optional<Url> url = std::nullopt)
      : kind_(kind), detail_(std::move(detail)), url_(std::move(url)) {}

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  const std::optional<Url>& url() const { return url_; }
  bool is_timeout() const { return kind_ == Kind::Timeout; }
  bool is_cancelled() const { return kind_ == Kind::Cancelled; }

  std::string message() const override;
  std::string debug() const override;

 private:
  Kind kind_;
  std::string detail_;
  std::optional<Url> url_;
};

// A failure of the ZIP archive reader.
class ZipError final : public Error {
 public:
  explicit ZipError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }
  std::string debug() const override;

 private:
  std::string text_;
};

// A blocking or asynchronous task that ended abnormally or was cancelled before it delivered
// its result.
class TaskJoinError final : public Error {
 public:
  static TaskJoinError cancelled() { return TaskJoinError(true, {}); }
  static TaskJoinError failed(std::string what) { return TaskJoinError(false, std::move(what)); }

  bool is_cancelled() const { return cancelled_; }
  std::string message() const override;
  std::string debug() const override;

 private:
  TaskJoinError(bool cancelled, std::string what) : cancelled_(cancelled), what_(std::move(what)) {}
  bool cancelled_;
  std::string what_;
};

// The UUID text could not be read.
class UuidParseError final : public Error {
 public:
  explicit UuidParseError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }
  std::string debug() const override;

 private:
  std::string text_;
};

// Joining paths into one path list failed because an entry contains a character the list cannot
// hold: a double quote, or the list's own separator.
class PathListJoinError final : public Error {
 public:
  explicit PathListJoinError(char character = '"') : character_(character) {}
  char character() const { return character_; }
  std::string message() const override {
    std::string text = "path segment contains `";
    text += character_;
    text += '`';
    return text;
  }
  std::string debug() const override { return "JoinPathsError"; }

 private:
  char character_;
};

}  // namespace launcher_core
