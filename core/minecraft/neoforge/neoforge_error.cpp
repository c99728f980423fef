/*
 * Turns the two NeoForge error types into text. Each error holds one alternative of a variant, and
 * a describe overload maps that alternative to an ErrorFace of display message, next cause and
 * diagnostic form. The message, cause and debug methods at the end each call describe and keep one
 * part, so the three can't disagree about which alternative is held. Nothing is cached: the face
 * is built anew on each call, and its cause pointer refers into the error object itself.
 */
#include "core/minecraft/neoforge/neoforge_error.hpp"

#include <fmt/format.h>

#include "core/errors/text.hpp"

namespace launcher_core {

namespace {

// Takes the variant by reference because the face may carry the address of a member inside it;
// with a by-value parameter that address would dangle on return. Overload resolution picks between
// the two describe functions by the variant type, so the same call works in both error classes.
ErrorFace describe(const InstallProfileError::Variant& value) {
  using E = InstallProfileError;
  // std::visit needs a handler for each alternative, so adding a struct to Variant without a
  // lambda here fails to compile. The handlers must also agree on one return type, and a braced
  // list can't be deduced, which is why these lambdas spell out ErrorFace. The names given to
  // debug_struct are plain literals: renaming a struct leaves them unchanged.
  return std::visit(
      Overloaded{
          [](const E::UnsupportedProfileSpec& e) -> ErrorFace {
            // The face is filled in the order message, cause, debug, and nullptr ends the chain.
            // With found = 2 the message is "unsupported NeoForge install profile spec 2".
            return {fmt::format("unsupported NeoForge install profile spec {}", e.found), nullptr,
                    debug_struct("UnsupportedProfileSpec", {{"found", e.found}})};
          },
          // The installer's version comes first in these two texts.
          [](const E::MinecraftVersionMismatch& e) -> ErrorFace {
            // Both arguments are strings, so swapping them would still compile and only reverse
            // the meaning. With distribution 1.21 and requested 1.21.1 the message is "NeoForge
            // distribution targets Minecraft 1.21, requested 1.21.1", while the diagnostic form
            // lists requested first.
            return {fmt::format("NeoForge distribution targets Minecraft {}, requested {}",
                                e.distribution, e.requested),
                    nullptr,
                    debug_struct("MinecraftVersionMismatch",
                                 {{"requested", e.requested}, {"distribution", e.distribution}})};
          },
          [](const E::LoaderVersionMismatch& e) -> ErrorFace {
            return {
                fmt::format("NeoForge distribution version {} does not match requested loader {}",
                            e.distribution, e.requested),
                nullptr,
                debug_struct("LoaderVersionMismatch",
                             {{"requested", e.requested}, {"distribution", e.distribution}})};
          },
          [](const E::UnsafeVersion& e) -> ErrorFace {
            return {fmt::format("unsafe NeoForge version {}", e.value), nullptr,
                    debug_struct("UnsafeVersion", {{"value", e.value}})};
          },
          [](const E::UnsafeArchiveEntry& e) -> ErrorFace {
            return {fmt::format("unsafe NeoForge installer entry {}", e.value), nullptr,
                    debug_struct("UnsafeArchiveEntry", {{"value", e.value}})};
          },
          [](const E::UnsafeLibraryPath& e) -> ErrorFace {
            return {fmt::format("NeoForge library {} has unsafe path {}", e.library, e.path),
                    nullptr,
                    debug_struct("UnsafeLibraryPath", {{"library", e.library}, {"path", e.path}})};
          },
          [](const E::MissingLibraryField& e) -> ErrorFace {
            // The field name goes into the sentence as it stands: library a:b:1 with field "size"
            // reads "NeoForge library a:b:1 is missing size".
            return {
                fmt::format("NeoForge library {} is missing {}", e.library, e.field), nullptr,
                debug_struct("MissingLibraryField", {{"library", e.library}, {"field", e.field}})};
          },
          [](const E::InvalidLibraryUrl& e) -> ErrorFace {
            // The one alternative of this variant with a cause. The message names just the
            // library, so the parser's reason is found through the cause or the diagnostic form.
            return {
                fmt::format("NeoForge library {} has an invalid URL", e.library), &e.source,
                debug_struct("InvalidLibraryUrl", {{"library", e.library}, {"source", e.source}})};
          },
          [](const E::DuplicateLibrary& e) -> ErrorFace {
            return {fmt::format("NeoForge profile contains duplicate library {}", e.library),
                    nullptr, debug_struct("DuplicateLibrary", {{"library", e.library}})};
          },
          [](const E::InvalidMavenCoordinate& e) -> ErrorFace {
            return {fmt::format("invalid Maven coordinate {}", e.value), nullptr,
                    debug_struct("InvalidMavenCoordinate", {{"value", e.value}})};
          },
          [](const E::MissingMainClass&) -> ErrorFace {
            // A struct with no fields has nothing to format, so its diagnostic form is the bare
            // name.
            return {"NeoForge version metadata has no main class", nullptr, "MissingMainClass"};
          },
      },
      value);
}

// A tuple variant whose payload's text `text` takes; the payload is the next cause, so what it
// was caused by (an HTTP client's reason, an I/O error) reaches the error chain.
template <class V>
ErrorFace with_payload(std::string_view name, fmt::format_string<std::string> text, const V& e) {
  // Needs a payload member named value that derives from Error. For Metadata holding
  // UnsupportedProfileSpec with found = 2, the message becomes "invalid NeoForge distribution
  // metadata: unsupported NeoForge install profile spec 2" and the cause is the
  // InstallProfileError. The format string type admits exactly one std::string argument, which
  // message() supplies.
  return {fmt::format(text, e.value.message()), &e.value, debug_tuple(name, e.value.debug())};
}

// A struct variant of a path and the error that made it fail, which is the next cause.
template <class V>
ErrorFace path_and_source(std::string_view name, fmt::format_string<std::string> text, const V& e) {
  // Unlike with_payload, the message names the path but not the reason; a caller that shows the
  // message alone loses the I/O error's text and has to follow the cause to get it.
  return {fmt::format(text, path_display(e.path)), &e.source,
          debug_struct(name, {{"path", e.path}, {"source", e.source}})};
}

// Same contract as the overload above: the reference must be to the variant stored in the error,
// since with_payload and path_and_source return addresses inside it.
ErrorFace describe(const NeoForgeError::Variant& value) {
  using E = NeoForgeError;
  // Lambdas that forward to a helper can leave out the return type, because both helpers return
  // ErrorFace and so match the handlers that state it.
  return std::visit(
      Overloaded{
          [](const E::Cancelled&) -> ErrorFace {
            return {"NeoForge preparation was cancelled", nullptr, "Cancelled"};
          },
          [](const E::Metadata& e) {
            return with_payload("Metadata", "invalid NeoForge distribution metadata: {}", e);
          },
          [](const E::InstallerUrl& e) {
            return with_payload("InstallerUrl", "failed to construct NeoForge installer URL: {}",
                                e);
          },
          [](const E::Request& e) -> ErrorFace {
            // The text gives the URL only; why the request failed is left to the HttpError handed
            // on as the cause.
            return {fmt::format("request for {} failed", e.url.as_string()), &e.source,
                    debug_struct("Request", {{"url", e.url}, {"source", e.source}})};
          },
          [](const E::HttpStatus& e) -> ErrorFace {
            // Here a response did arrive, so there is no underlying error to hand on and the
            // status itself is the explanation.
            return {
                fmt::format("request for {} returned {}", e.url.as_string(), e.status.to_string()),
                nullptr, debug_struct("HttpStatus", {{"url", e.url}, {"status", e.status}})};
          },
          [](const E::ChecksumTooLarge&) -> ErrorFace {
            return {"NeoForge checksum response is too large", nullptr, "ChecksumTooLarge"};
          },
          [](const E::InvalidChecksum&) -> ErrorFace {
            return {"NeoForge checksum response is invalid", nullptr, "InvalidChecksum"};
          },
          [](const E::MissingContentLength&) -> ErrorFace {
            return {"NeoForge installer response has no content length", nullptr,
                    "MissingContentLength"};
          },
          [](const E::Download& e) {
            return with_payload("Download", "NeoForge artifact download failed: {}", e);
          },
          [](const E::OpenArchive& e) {
            return path_and_source("OpenArchive", "failed to open NeoForge archive {}", e);
          },
          [](const E::InvalidArchive& e) {
            return with_payload("InvalidArchive",
                                "NeoForge installer is not a valid ZIP archive: {}", e);
          },
          [](const E::MissingArchiveEntry& e) -> ErrorFace {
            // The ZipError stays reachable as the cause, so the archive reader's own reason is
            // kept beside the entry name.
            return {
                fmt::format("NeoForge installer is missing entry {}", e.entry), &e.source,
                debug_struct("MissingArchiveEntry", {{"entry", e.entry}, {"source", e.source}})};
          },
          [](const E::ArchiveEntryTooLarge& e) -> ErrorFace {
            // Reports the limit, not the entry's real size, which the error does not hold. Entry
            // version.json with limit 1024 reads "NeoForge installer entry version.json exceeds
            // 1024 bytes".
            return {fmt::format("NeoForge installer entry {} exceeds {} bytes", e.entry, e.limit),
                    nullptr,
                    debug_struct("ArchiveEntryTooLarge", {{"entry", e.entry}, {"limit", e.limit}})};
          },
          [](const E::ReadArchiveEntry& e) -> ErrorFace {
            return {fmt::format("failed to read NeoForge installer entry {}", e.entry), &e.source,
                    debug_struct("ReadArchiveEntry", {{"entry", e.entry}, {"source", e.source}})};
          },
          [](const E::InvalidProfile& e) {
            return with_payload("InvalidProfile", "NeoForge install_profile.json is invalid: {}",
                                e);
          },
          [](const E::InvalidVersion& e) {
            return with_payload("InvalidVersion", "NeoForge version.json is invalid: {}", e);
          },
          [](const E::CreateStaging& e) {
            return path_and_source("CreateStaging",
                                   "failed to create NeoForge staging area under {}", e);
          },
          [](const E::WriteGenerated& e) {
            return path_and_source("WriteGenerated", "failed to write NeoForge generated file {}",
                                   e);
          },
          [](const E::ReadGenerated& e) {
            return path_and_source("ReadGenerated", "failed to read NeoForge generated file {}", e);
          },
          [](const E::InvalidGeneratedOutput& e) -> ErrorFace {
            // The path goes through path_display because fmt/format.h alone has no formatter for
            // std::filesystem::path. The diagnostic form is given the path itself.
            return {fmt::format("NeoForge processor did not produce a valid output at {}",
                                path_display(e.path)),
                    nullptr, debug_struct("InvalidGeneratedOutput", {{"path", e.path}})};
          },
          [](const E::UnknownProcessorLibrary& e) -> ErrorFace {
            return {fmt::format("NeoForge processor references unknown library {}", e.descriptor),
                    nullptr,
                    debug_struct("UnknownProcessorLibrary", {{"descriptor", e.descriptor}})};
          },
          [](const E::MissingProcessorMainClass& e) -> ErrorFace {
            return {
                fmt::format("NeoForge processor JAR {} has no Main-Class", path_display(e.path)),
                nullptr, debug_struct("MissingProcessorMainClass", {{"path", e.path}})};
          },
          [](const E::InvalidManifest& e) -> ErrorFace {
            return {fmt::format("NeoForge processor JAR {} has an invalid manifest",
                                path_display(e.path)),
                    nullptr, debug_struct("InvalidManifest", {{"path", e.path}})};
          },
          [](const E::InvalidProcessorArgument& e) -> ErrorFace {
            return {fmt::format("invalid NeoForge processor argument {}", e.value), nullptr,
                    debug_struct("InvalidProcessorArgument", {{"value", e.value}})};
          },
          [](const E::MissingProcessorToken& e) -> ErrorFace {
            return {fmt::format("NeoForge processor argument references missing token {}", e.name),
                    nullptr, debug_struct("MissingProcessorToken", {{"name", e.name}})};
          },
          [](const E::ProcessorFailed& e) -> ErrorFace {
            // Covers a processor that ended with a status, which has no further cause; an error
            // from the process runner arrives as Process below.
            return {
                fmt::format("NeoForge processor {} exited with {}", e.artifact,
                            e.status.to_string()),
                nullptr,
                debug_struct("ProcessorFailed", {{"artifact", e.artifact}, {"status", e.status}})};
          },
          [](const E::Process& e) {
            // The payload is an AnyError, yet it passes through the same helper as the concrete
            // error types, because only message(), debug() and its address are used.
            return with_payload("Process", "NeoForge processor process failed: {}", e);
          },
          [](const E::BlockingTask& e) {
            return with_payload("BlockingTask", "NeoForge filesystem task failed: {}", e);
          },
          [](const E::ReadMarker& e) {
            return path_and_source("ReadMarker", "failed to read NeoForge runtime marker {}", e);
          },
          [](const E::SerializeMarker& e) {
            return with_payload("SerializeMarker",
                                "failed to serialize NeoForge runtime marker: {}", e);
          },
          [](const E::CurrentDirectory& e) {
            return with_payload("CurrentDirectory", "failed to determine current directory: {}", e);
          },
          [](const E::NonUnicodePath&) -> ErrorFace {
            // The alternative carries no path, so neither the message nor the diagnostic form can
            // say which one it was.
            return {"NeoForge runtime path is not valid Unicode", nullptr, "NonUnicodePath"};
          },
      },
      value);
}

}  // namespace

// The face is a temporary, and its string is moved out before it is destroyed.
std::string InstallProfileError::message() const { return describe(value_).message; }
// The pointer outlives the temporary face because it targets value_. It is valid only while this
// error exists and isn't assigned to, so callers must not keep it past the error. Null means the
// chain ends here.
const Error* InstallProfileError::cause() const { return describe(value_).cause; }
std::string InstallProfileError::debug() const { return describe(value_).debug; }

std::string NeoForgeError::message() const { return describe(value_).message; }
// Following the chain can cross both classes: for Metadata holding InvalidLibraryUrl, this returns
// the InstallProfileError, whose own cause() returns the UrlParseError.
const Error* NeoForgeError::cause() const { return describe(value_).cause; }
std::string NeoForgeError::debug() const { return describe(value_).debug; }

}  // namespace launcher_core
