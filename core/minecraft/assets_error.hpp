#pragma once
// Errors of the asset references: an asset's SHA-1 and the asset store's base URL.

#include <string>
#include <variant>

#include "core/errors/error_support.hpp"
#include "core/errors/errors.hpp"

namespace launcher_core {

class AssetError final : public Error {
 public:
  struct InvalidSha1 {
    std::string value;
  };
  struct InvalidBaseUrl {};
  using Variant = std::variant<InvalidSha1, InvalidBaseUrl>;

  template <AlternativeOf<Variant> V>
  AssetError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  const Variant& variant() const { return value_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  std::string message() const override;
  std::string debug() const override;

 private:
  Variant value_;
};

}  // namespace launcher_core
