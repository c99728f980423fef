#pragma once
// Errors of Minecraft's version catalog: fetching it and finding a version in it.

#include <cstdint>
#include <string>
#include <variant>

#include "core/errors/error_support.hpp"
#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"
#include "core/errors/http_status.hpp"
#include "core/json/error.hpp"
#include "core/net/url.hpp"

namespace launcher_core {

class VersionCatalogError final : public Error {
 public:
  struct Request {
    Url url;
    HttpError source;
  };
  struct HttpStatus {
    Url url;
    ::launcher_core::HttpStatus status;
  };
  struct TooLarge {
    std::uint64_t limit = 0;
  };
  struct InvalidJson {
    json::JsonError value;
  };
  using Variant = std::variant<Request, HttpStatus, TooLarge, InvalidJson>;

  template <AlternativeOf<Variant> V>
  VersionCatalogError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  const Variant& variant() const { return value_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  std::string message() const override;
  const Error* cause() const override;
  std::string debug() const override;

 private:
  Variant value_;
};

// The requested version id is not listed in the catalog.
class UnknownVersion final : public Error {
 public:
  explicit UnknownVersion(std::string id) : version_id(std::move(id)) {}

  std::string version_id;

  std::string message() const override;
  std::string debug() const override;
};

}  // namespace launcher_core
