/*
 * Renders a NeoForge launch error as a message, a cause and a debug text. One visitor, `describe`,
 * builds all three together for whichever variant is held, and the public methods each call it
 * afresh and keep one part. The texts are new strings, while the cause is a pointer into the
 * variant stored in the error, so the variant is passed by reference all the way down.
 */
#include "core/minecraft/neoforge/launch_error.hpp"

#include <fmt/format.h>

namespace launcher_core {

namespace {

using NeoLaunchE = NeoForgeLaunchError;

// A tuple variant whose payload's text `text` takes; the payload is handed on as the cause, so
// the reasons beneath it (a download's HTTP failure: a time-out, a reset) reach the error chain.
// Its own text is already shown, so the chain does not repeat it.
template <class V>
ErrorFace wrapping(std::string_view name, fmt::format_string<std::string> text, const V& e) {
  // Needs a member called `value` that is itself an error; variants shaped differently build their
  // face by hand. The address taken here stays good after the return only because `e` refers to
  // the stored payload, not to a copy.
  return {fmt::format(text, e.value.message()), &e.value, debug_tuple(name, e.value.debug())};
}

// The visitor must accept each alternative of the variant, so adding one without a lambda here
// does not compile. Lambdas that return a braced list spell out `-> ErrorFace`, since no return
// type can be deduced from braces.
ErrorFace describe(const NeoLaunchE::Variant& value) {
  return std::visit(
      Overloaded{
          [](const NeoLaunchE::Authentication& e) { return wrapping("Authentication", "{}", e); },
          [](const NeoLaunchE::Cancelled&) -> ErrorFace {
            return {"NeoForge launch was cancelled", nullptr, "Cancelled"};
          },
          [](const NeoLaunchE::VersionCatalog& e) {
            return wrapping("VersionCatalog", "failed to fetch Minecraft version catalog: {}", e);
          },
          [](const NeoLaunchE::VersionResolve& e) {
            return wrapping("VersionResolve", "failed to resolve Minecraft version: {}", e);
          },
          [](const NeoLaunchE::InvalidMetadataUrl& e) -> ErrorFace {
            // The message names just the version; why the URL failed to parse is found through the
            // cause and the debug text.
            return {fmt::format("version {} has an invalid metadata URL", e.version_id), &e.source,
                    debug_struct("InvalidMetadataUrl",
                                 {{"version_id", e.version_id}, {"source", e.source}})};
          },
          [](const NeoLaunchE::VersionMetadata& e) {
            return wrapping("VersionMetadata", "failed to fetch Minecraft version metadata: {}", e);
          },
          [](const NeoLaunchE::Java& e) {
            return wrapping("Java", "Java discovery failed: {}", e);
          },
          [](const NeoLaunchE::Acquisition& e) {
            return wrapping("Acquisition", "vanilla runtime acquisition failed: {}", e);
          },
          [](const NeoLaunchE::Installer& e) {
            return wrapping("Installer", "NeoForge runtime preparation failed: {}", e);
          },
          [](const NeoLaunchE::Metadata& e) -> ErrorFace {
            return {fmt::format("NeoForge metadata is invalid: {}", e.value.message()), &e.value,
                    debug_tuple("Metadata", e.value.debug())};
          },
          [](const NeoLaunchE::NativeExtraction& e) {
            return wrapping("NativeExtraction", "failed to extract Minecraft native libraries: {}",
                            e);
          },
          [](const NeoLaunchE::LaunchSpec& e) {
            return wrapping("LaunchSpec", "failed to build NeoForge LaunchSpec: {}", e);
          },
          [](const NeoLaunchE::InvalidMemory& e) -> ErrorFace {
            // A pair of 4096 and 2048 reads "invalid RAM range: minMemory=4096, maxMemory=2048".
            // No other error lies beneath, hence the null cause.
            return {fmt::format("invalid RAM range: minMemory={}, maxMemory={}", e.min_memory,
                                e.max_memory),
                    nullptr,
                    debug_struct("InvalidMemory",
                                 {{"min_memory", e.min_memory}, {"max_memory", e.max_memory}})};
          },
          [](const NeoLaunchE::ConflictingMemoryArgument& e) -> ErrorFace {
            return {
                fmt::format("{} contains conflicting memory argument {}", e.argument_source,
                            e.argument),
                nullptr,
                debug_struct("ConflictingMemoryArgument",
                             {{"argument_source", e.argument_source}, {"argument", e.argument}})};
          },
          [](const NeoLaunchE::Process& e) {
            return wrapping("Process", "NeoForge process launch failed: {}", e);
          },
      },
      value);
}

}  // namespace

std::string NeoForgeLaunchError::message() const { return describe(value_).message; }
// Null for a cancellation, a bad memory range or a conflicting argument. Otherwise the pointer
// leads into `value_` and must not outlive this error.
const Error* NeoForgeLaunchError::cause() const { return describe(value_).cause; }
std::string NeoForgeLaunchError::debug() const { return describe(value_).debug; }

}  // namespace launcher_core
