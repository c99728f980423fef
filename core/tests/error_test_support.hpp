#pragma once
// Shared helpers of the error table tests: foreign errors with fixed texts, and the check of one
// table of error values against their chain text and the cause they hand on.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"
#include "core/errors/text.hpp"
#include "core/json/error.hpp"
#include "core/net/url.hpp"

namespace launcher_core::testing {

// The reason the system gives for a missing file, and for a file whose folder is missing too.
#ifdef _WIN32
inline const std::string kMissingFileReason = "File not found. (os error 2)";
inline const std::string kMissingFolderReason = "Path not found. (os error 3)";
#else
inline const std::string kMissingFileReason = "No such file or directory";
inline const std::string kMissingFolderReason = "No such file or directory";
#endif

inline IoError io_error(std::string text = "disk on fire") {
  return IoError(std::errc::io_error, std::move(text));
}
// "error trying to connect: connection refused"
inline HttpError http_error() { return HttpError(HttpError::Kind::Connect, "connection refused"); }
// "task failed: worker panicked"
inline TaskJoinError join_error() { return TaskJoinError::failed("worker panicked"); }
inline ZipError zip_error() { return ZipError("invalid Zip archive: no end of central directory"); }
// "expected value at line 1 column 5"
inline json::JsonError json_error() { return json::JsonError("expected value", 1, 5); }
// "empty host"
inline UrlParseError url_error() { return UrlParseError(UrlParseError::Kind::EmptyHost); }

inline Url url(std::string_view text) { return Url::parse(text).value(); }
inline std::filesystem::path path(std::string_view text) { return path_from_utf8(text); }

// An error of a module outside this catalog, with a fixed text and an optional cause.
class StubError final : public Error {
 public:
  explicit StubError(std::string text) : text_(std::move(text)) {}
  StubError(std::string text, AnyError cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string message() const override { return text_; }
  const Error* cause() const override { return cause_ ? &*cause_ : nullptr; }
  std::string debug() const override { return "Stub(" + quote_text(text_) + ")"; }

 private:
  std::string text_;
  std::optional<AnyError> cause_;
};

// One error value; the chain text it renders; the display text of the cause it hands on, or
// nullopt when it has none.
template <class E>
struct ErrorRow {
  E error;
  std::string chain;
  std::optional<std::string> cause;
};

// Checks every row of a table of errors of type E.
template <class E>
void expect_error_rows(const std::vector<ErrorRow<E>>& rows) {
  for (const ErrorRow<E>& row : rows) {
    SCOPED_TRACE(row.error.debug());
    EXPECT_EQ(format_error_chain(row.error).message, row.chain);
    const Error* cause = row.error.cause();
    if (row.cause) {
      ASSERT_NE(cause, nullptr);
      EXPECT_EQ(cause->message(), *row.cause);
    } else {
      if (cause != nullptr) ADD_FAILURE() << "unexpected cause: " << cause->message();
    }
  }
}

}  // namespace launcher_core::testing
