#include "core/minecraft/neoforge/launch_error.hpp"

#include <fmt/format.h>

namespace launcher_core {

namespace {

using E = NeoForgeLaunchError;

// A tuple variant whose payload's text `text` takes; the payload is not handed on as a cause.
template <class V>
ErrorFace showing(std::string_view name, fmt::format_string<std::string> text, const V& e) {
  return {fmt::format(text, e.value.message()), nullptr, debug_tuple(name, e.value.debug())};
}

ErrorFace describe(const E::Variant& value) {
  return std::visit(
      Overloaded{
          [](const E::Authentication& e) { return showing("Authentication", "{}", e); },
          [](const E::Cancelled&) -> ErrorFace {
            return {"NeoForge launch was cancelled", nullptr, "Cancelled"};
          },
          [](const E::VersionCatalog& e) {
            return showing("VersionCatalog", "failed to fetch Minecraft version catalog: {}", e);
          },
          [](const E::VersionResolve& e) {
            return showing("VersionResolve", "failed to resolve Minecraft version: {}", e);
          },
          [](const E::InvalidMetadataUrl& e) -> ErrorFace {
            return {fmt::format("version {} has an invalid metadata URL", e.version_id), &e.source,
                    debug_struct("InvalidMetadataUrl",
                                 {{"version_id", e.version_id}, {"source", e.source}})};
          },
          [](const E::VersionMetadata& e) {
            return showing("VersionMetadata", "failed to fetch Minecraft version metadata: {}", e);
          },
          [](const E::Java& e) { return showing("Java", "Java discovery failed: {}", e); },
          [](const E::Acquisition& e) {
            return showing("Acquisition", "vanilla runtime acquisition failed: {}", e);
          },
          [](const E::Installer& e) {
            return showing("Installer", "NeoForge runtime preparation failed: {}", e);
          },
          [](const E::Metadata& e) -> ErrorFace {
            return {fmt::format("NeoForge metadata is invalid: {}", e.value.message()), &e.value,
                    debug_tuple("Metadata", e.value.debug())};
          },
          [](const E::NativeExtraction& e) {
            return showing("NativeExtraction", "failed to extract Minecraft native libraries: {}",
                           e);
          },
          [](const E::LaunchSpec& e) {
            return showing("LaunchSpec", "failed to build NeoForge LaunchSpec: {}", e);
          },
          [](const E::InvalidMemory& e) -> ErrorFace {
            return {fmt::format("invalid RAM range: minMemory={}, maxMemory={}", e.min_memory,
                                e.max_memory),
                    nullptr,
                    debug_struct("InvalidMemory",
                                 {{"min_memory", e.min_memory}, {"max_memory", e.max_memory}})};
          },
          [](const E::ConflictingMemoryArgument& e) -> ErrorFace {
            return {
                fmt::format("{} contains conflicting memory argument {}", e.argument_source,
                            e.argument),
                nullptr,
                debug_struct("ConflictingMemoryArgument",
                             {{"argument_source", e.argument_source}, {"argument", e.argument}})};
          },
          [](const E::Process& e) {
            return showing("Process", "NeoForge process launch failed: {}", e);
          },
      },
      value);
}

}  // namespace

std::string NeoForgeLaunchError::message() const { return describe(value_).message; }
const Error* NeoForgeLaunchError::cause() const { return describe(value_).cause; }
std::string NeoForgeLaunchError::debug() const { return describe(value_).debug; }

}  // namespace launcher_core
