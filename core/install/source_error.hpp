/*
 * Describes why a pack file could not be opened or read, as one of several kinds held in a variant
 * behind the `Error` interface. The local and the HTTP source share it, so code that pulls from a
 * reader handles both alike and looks at the kind only when it needs to.
 */
#pragma once
// Errors of the content sources that pack files are read from.

#include <filesystem>
#include <string>
#include <variant>

#include "core/errors/error_support.hpp"
#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"
#include "core/errors/http_status.hpp"
#include "core/net/url.hpp"
#include "core/install/verification_error.hpp"

namespace launcher_core {

class SourceError final : public Error {
 public:
  struct UnsafePath {
    VerificationError value;
  };
  struct OpenFile {
    std::filesystem::path path;
    IoError source;
  };
  struct ReadFile {
    std::filesystem::path path;
    std::string manifest_path;
    IoError source;
  };
  struct LocalTask {
    TaskJoinError value;
  };
  struct HttpRequest {
    Url url;
    HttpError source;
  };
  struct HttpStatus {
    Url url;
    ::launcher_core::HttpStatus status;
  };
  using Variant = std::variant<UnsafePath, OpenFile, ReadFile, LocalTask, HttpRequest, HttpStatus>;

  // Lets a function return one of the structs through `std::unexpected` without naming
  // `SourceError`.
  template <AlternativeOf<Variant> V>
  SourceError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  const Variant& variant() const { return value_; }
  template <class V>
  const V* get_if() const {
    // Null when the error is of another kind.
    return std::get_if<V>(&value_);
  }

  std::string message() const override;
  const Error* cause() const override;
  std::string debug() const override;

 private:
  Variant value_;
};

}  // namespace launcher_core
