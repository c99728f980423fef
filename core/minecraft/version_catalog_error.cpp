/*
 * Produces the message, cause and debug text of the catalog errors. The three
 * `VersionCatalogError` methods all go through one `describe`, which visits the stored alternative
 * and builds all three parts, and each method then picks its own part. `UnknownVersion` has a
 * single form and builds its texts directly from the id.
 */
#include "core/minecraft/version_catalog_error.hpp"

#include <fmt/format.h>

namespace launcher_core {

namespace {

using CatalogE = VersionCatalogError;

// Takes the variant by reference because the cause it returns points into that variant; a copy
// would leave the pointer dangling.
ErrorFace describe(const CatalogE::Variant& value) {
  return std::visit(
      Overloaded{
          [](const CatalogE::Request& e) -> ErrorFace {
            return {fmt::format("failed to fetch version catalog {}", e.url.as_string()), &e.source,
                    debug_struct("Request", {{"url", e.url}, {"source", e.source}})};
          },
          [](const CatalogE::HttpStatus& e) -> ErrorFace {
            return {fmt::format("version catalog request for {} returned {}", e.url.as_string(),
                                e.status.to_string()),
                    nullptr, debug_struct("HttpStatus", {{"url", e.url}, {"status", e.status}})};
          },
          [](const CatalogE::TooLarge& e) -> ErrorFace {
            return {fmt::format("version catalog exceeds the {} byte limit", e.limit), nullptr,
                    debug_struct("TooLarge", {{"limit", e.limit}})};
          },
          [](const CatalogE::InvalidJson& e) -> ErrorFace {
            return {"version catalog contains invalid JSON", &e.value,
                    debug_tuple("InvalidJson", e.value.debug())};
          },
      },
      value);
}

}  // namespace

std::string VersionCatalogError::message() const { return describe(value_).message; }
// The temporary face is gone after this line, but the pointer refers to `value_`, so it is valid
// as long as this error lives and is not changed.
const Error* VersionCatalogError::cause() const { return describe(value_).cause; }
std::string VersionCatalogError::debug() const { return describe(value_).debug; }

std::string UnknownVersion::message() const {
  return fmt::format("Minecraft version {} is not in the catalog", version_id);
}

std::string UnknownVersion::debug() const {
  return debug_struct("UnknownVersion", {{"version_id", version_id}});
}

}  // namespace launcher_core
