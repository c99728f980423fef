#pragma once
// The vanilla launch flow's error. Every wrapping variant hands on the wrapped error as its
// cause.

#include <cstdint>
#include <string>
#include <variant>

#include "core/auth/telegram_error.hpp"
#include "core/errors/error_support.hpp"
#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"
#include "core/minecraft/acquisition_error.hpp"
#include "core/minecraft/launch_error.hpp"
#include "core/minecraft/version_catalog_error.hpp"
#include "core/net/url.hpp"

namespace launcher_core {

class VanillaLaunchError final : public Error {
 public:
  // Shows the sign-in error's text alone.
  struct Authentication {
    TelegramAuthError value;
  };
  struct Cancelled {};
  struct Memory {
    InvalidHeapMemory value;
  };
  struct VersionCatalog {
    VersionCatalogError value;
  };
  struct VersionResolve {
    UnknownVersion value;
  };
  // `value` is the rejected URL text.
  struct InvalidMetadataUrl {
    std::string version_id;
    std::string value;
    UrlParseError source;
  };
  struct VersionMetadata {
    VersionMetadataError value;
  };
  struct MissingJavaVersion {
    std::string version_id;
  };
  // The Java discovery's `JavaError`.
  struct Java {
    AnyError value;
  };
  struct Acquisition {
    AcquisitionError value;
  };
  struct RuntimePreparation {
    RuntimePreparationError value;
  };
  struct RuntimePreparationTask {
    TaskJoinError source;
  };
  // The process runner's `ProcessError`.
  struct Process {
    AnyError value;
  };
  using Variant = std::variant<Authentication, Cancelled, Memory, VersionCatalog, VersionResolve,
                               InvalidMetadataUrl, VersionMetadata, MissingJavaVersion, Java,
                               Acquisition, RuntimePreparation, RuntimePreparationTask, Process>;

  template <AlternativeOf<Variant> V>
  VanillaLaunchError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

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

}  // namespace launcher_core
