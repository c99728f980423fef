/*
 * Turns a failed vanilla launch into a message, a pointer to the underlying error and a debug
 * text. One visit over the stored variant builds all three together, and the three overrides at
 * the end each run that visit and keep one part. Nothing is cached between calls, and the cause
 * stays owned by the stored variant.
 */
#include "core/minecraft/launcher_error.hpp"

#include <fmt/format.h>

namespace launcher_core {

namespace {

using VanillaE = VanillaLaunchError;

// A tuple variant whose payload's text `text` takes; the payload is the cause.
template <class V>
ErrorFace wrapping(std::string_view name, fmt::format_string<std::string> text, const V& e) {
  // The cause is the address of the payload inside `e`, so `e` has to be the stored alternative
  // itself; with a copy the pointer would dangle once this returns.
  return {fmt::format(text, e.value.message()), &e.value, debug_tuple(name, e.value.debug())};
}

// Takes the variant by reference because the returned cause may point into it. The visitor needs a
// case for each alternative, so adding one to the variant without a case here fails to compile.
ErrorFace describe(const VanillaE::Variant& value) {
  return std::visit(
      Overloaded{
          [](const VanillaE::Authentication& e) { return wrapping("Authentication", "{}", e); },
          [](const VanillaE::Cancelled&) -> ErrorFace {
            return {"vanilla launch was cancelled", nullptr, "Cancelled"};
          },
          [](const VanillaE::Memory& e) {
            return wrapping("Memory", "invalid heap settings: {}", e);
          },
          [](const VanillaE::VersionCatalog& e) {
            return wrapping("VersionCatalog", "failed to fetch Minecraft version catalog: {}", e);
          },
          [](const VanillaE::VersionResolve& e) {
            return wrapping("VersionResolve", "failed to resolve Minecraft version: {}", e);
          },
          [](const VanillaE::InvalidMetadataUrl& e) -> ErrorFace {
            // The message names the version but not the rejected URL, which goes into the debug
            // text; the parse error is handed on as the cause.
            return {fmt::format("version {} has an invalid metadata URL", e.version_id), &e.source,
                    debug_struct(
                        "InvalidMetadataUrl",
                        {{"version_id", e.version_id}, {"value", e.value}, {"source", e.source}})};
          },
          [](const VanillaE::VersionMetadata& e) {
            return wrapping("VersionMetadata", "failed to fetch Minecraft version metadata: {}", e);
          },
          [](const VanillaE::MissingJavaVersion& e) -> ErrorFace {
            return {fmt::format("version {} does not declare a required Java major version",
                                e.version_id),
                    nullptr, debug_struct("MissingJavaVersion", {{"version_id", e.version_id}})};
          },
          [](const VanillaE::Java& e) { return wrapping("Java", "Java discovery failed: {}", e); },
          [](const VanillaE::Acquisition& e) {
            return wrapping("Acquisition", "vanilla runtime acquisition failed: {}", e);
          },
          [](const VanillaE::RuntimePreparation& e) {
            return wrapping("RuntimePreparation", "vanilla runtime preparation failed: {}", e);
          },
          [](const VanillaE::RuntimePreparationTask& e) -> ErrorFace {
            return {fmt::format("runtime preparation task failed: {}", e.source.message()),
                    &e.source, debug_struct("RuntimePreparationTask", {{"source", e.source}})};
          },
          [](const VanillaE::Process& e) {
            return wrapping("Process", "Minecraft process launch failed: {}", e);
          },
      },
      value);
}

}  // namespace

std::string VanillaLaunchError::message() const { return describe(value_).message; }
// The face is a temporary, but its cause points into `value_`, so the pointer holds only until
// this error is destroyed or given another value.
const Error* VanillaLaunchError::cause() const { return describe(value_).cause; }
std::string VanillaLaunchError::debug() const { return describe(value_).debug; }

}  // namespace launcher_core
