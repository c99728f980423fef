#pragma once
// The NeoForge launch flow's error. Only `InvalidMetadataUrl` and `Metadata` hand on a cause;
// every other wrapping variant shows the wrapped error's text and ends the chain there.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/auth/telegram_error.hpp"
#include "core/errors/error_support.hpp"
#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"
#include "core/minecraft/acquisition_error.hpp"
#include "core/minecraft/launch_error.hpp"
#include "core/minecraft/neoforge/neoforge_error.hpp"
#include "core/minecraft/version_catalog_error.hpp"
#include "core/net/url.hpp"

namespace launcher_core {

class NeoForgeLaunchError final : public Error {
 public:
  // Where a conflicting memory argument was found.
  static constexpr std::string_view kBackendJvmArgs = "backend jvmArgs";
  static constexpr std::string_view kDistributionMetadata = "distribution metadata";

  // Shows the sign-in error's text alone.
  struct Authentication {
    TelegramAuthError value;
  };
  struct Cancelled {};
  struct VersionCatalog {
    VersionCatalogError value;
  };
  struct VersionResolve {
    UnknownVersion value;
  };
  struct InvalidMetadataUrl {
    std::string version_id;
    UrlParseError source;
  };
  struct VersionMetadata {
    VersionMetadataError value;
  };
  // The Java discovery's `JavaError`.
  struct Java {
    AnyError value;
  };
  struct Acquisition {
    AcquisitionError value;
  };
  struct Installer {
    NeoForgeError value;
  };
  struct Metadata {
    InstallProfileError value;
  };
  struct NativeExtraction {
    NativeExtractionError value;
  };
  struct LaunchSpec {
    LaunchSpecError value;
  };
  struct InvalidMemory {
    std::uint32_t min_memory = 0;
    std::uint32_t max_memory = 0;
  };
  // `argument_source` is kBackendJvmArgs or kDistributionMetadata.
  struct ConflictingMemoryArgument {
    std::string argument_source;
    std::string argument;
  };
  // The process runner's `ProcessError`.
  struct Process {
    AnyError value;
  };
  using Variant =
      std::variant<Authentication, Cancelled, VersionCatalog, VersionResolve, InvalidMetadataUrl,
                   VersionMetadata, Java, Acquisition, Installer, Metadata, NativeExtraction,
                   LaunchSpec, InvalidMemory, ConflictingMemoryArgument, Process>;

  template <AlternativeOf<Variant> V>
  NeoForgeLaunchError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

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
