/*
 * Turns the launch preparation errors into text and cause links. For the variant errors,
 * `message()`, `cause()` and `debug()` each call the `describe` overload of their variant, which
 * visits the held alternative and builds all three parts at once; the caller keeps one part. Most
 * wrapping alternatives put the inner error's message after their own prefix, so a nested failure
 * reads from the outermost step inwards. A cause is a pointer into the variant stored in the error
 * object, not a copy, so it must not be used after that object is destroyed or assigned to.
 */
#include "core/minecraft/launch_error.hpp"

#include <fmt/format.h>

#include "core/errors/text.hpp"

namespace launcher_core {

// Shows the refused pair as it was given: 4096 and 2048 read "invalid heap range: min=4096,
// max=2048 MiB".
std::string InvalidHeapMemory::message() const {
  return fmt::format("invalid heap range: min={}, max={} MiB", min_memory_mib, max_memory_mib);
}

std::string InvalidHeapMemory::debug() const {
  return debug_struct("InvalidHeapMemory",
                      {{"min_memory_mib", min_memory_mib}, {"max_memory_mib", max_memory_mib}});
}

namespace {

// No variant has a cause.
ErrorFace describe(const PlaceholderError::Variant& value) {
  using E = PlaceholderError;
  // The visitor needs a lambda for each alternative, so adding one to the variant without a case
  // here does not compile. The lambdas that return a braced list must name `ErrorFace`, since no
  // type can be deduced from such a list.
  return std::visit(
      Overloaded{
          [](const E::UnknownPlaceholder& e) -> ErrorFace {
            // Joined with `+` because literal braces would have to be doubled in a format string.
            // The name `user` gives "unknown placeholder ${user}".
            return {"unknown placeholder ${" + e.name + "}", nullptr,
                    debug_struct("UnknownPlaceholder", {{"name", e.name}})};
          },
          [](const E::MissingValue& e) -> ErrorFace {
            return {"placeholder ${" + e.name + "} has no value", nullptr,
                    debug_struct("MissingValue", {{"name", e.name}})};
          },
          [](const E::UnclosedPlaceholder&) -> ErrorFace {
            // There are no fields to show, so the debug text is just the alternative's name.
            return {"placeholder is missing a closing brace", nullptr, "UnclosedPlaceholder"};
          },
      },
      value);
}

// Only `InvalidClasspath` and `Placeholder` wrap another error and so have a cause; for the others
// the chain ends here.
ErrorFace describe(const LaunchSpecError::Variant& value) {
  using E = LaunchSpecError;
  return std::visit(
      Overloaded{
          [](const E::JavaVersionMismatch& e) -> ErrorFace {
            // The required version comes first: required 21 with runtime 17 reads "Minecraft
            // requires Java 21, but Java 17 was provided". Both arguments have the same type, so
            // swapping them would still compile.
            return {fmt::format("Minecraft requires Java {}, but Java {} was provided",
                                e.required_major, e.runtime_major),
                    nullptr,
                    debug_struct("JavaVersionMismatch", {{"required_major", e.required_major},
                                                         {"runtime_major", e.runtime_major}})};
          },
          [](const E::InvalidLibraryPath& e) -> ErrorFace {
            return {fmt::format("library {} has unsafe artifact path {}", e.library_name, e.path),
                    nullptr,
                    debug_struct("InvalidLibraryPath",
                                 {{"library_name", e.library_name}, {"path", e.path}})};
          },
          [](const E::InvalidClasspath& e) -> ErrorFace {
            // Unlike the other wrapping cases, the message leaves out the inner error's text. The
            // details are reached through the cause or the debug text.
            return {"Minecraft classpath contains a path-list separator", &e.source,
                    debug_struct("InvalidClasspath", {{"source", e.source}})};
          },
          [](const E::Placeholder& e) -> ErrorFace {
            // The inner text is part of this message and the inner error is also the cause, so
            // code that prints the message and then walks the causes shows it twice. An unknown
            // placeholder `x` reads "failed to expand argument: unknown placeholder ${x}".
            return {fmt::format("failed to expand argument: {}", e.value.message()), &e.value,
                    debug_tuple("Placeholder", e.value.debug())};
          },
          [](const E::InvalidLegacyArguments& e) -> ErrorFace {
            return {fmt::format("invalid legacy minecraftArguments: {}", e.reason), nullptr,
                    debug_struct("InvalidLegacyArguments", {{"reason", e.reason}})};
          },
      },
      value);
}

// A struct variant of a path and an error, both shown; the error is the cause. `text` takes the
// path and then the error's text.
template <class V>
ErrorFace path_and_source(std::string_view name, fmt::format_string<std::string, std::string> text,
                          const V& e) {
  // The cause points into `e`, so callers must pass the alternative by reference from inside the
  // stored variant; a local copy would leave the pointer dangling. The message gets the path
  // through `path_display`, while the debug text formats the path itself.
  return {fmt::format(text, path_display(e.path), e.source.message()), &e.source,
          debug_struct(name, {{"path", e.path}, {"source", e.source}})};
}

// The alternatives made of just `path` and `source` go through `path_and_source`; those with other
// fields build their parts by hand. The lambdas that call the helper need no return type, because
// it already returns `ErrorFace`.
ErrorFace describe(const NativeExtractionError::Variant& value) {
  using E = NativeExtractionError;
  return std::visit(
      Overloaded{
          [](const E::MissingNativeArtifact& e) -> ErrorFace {
            return {fmt::format("library {} has no artifact for native classifier {}",
                                e.library_name, e.classifier),
                    nullptr,
                    debug_struct("MissingNativeArtifact",
                                 {{"library_name", e.library_name}, {"classifier", e.classifier}})};
          },
          [](const E::InvalidNativeArtifactPath& e) -> ErrorFace {
            return {fmt::format("library {} has unsafe native artifact path {}", e.library_name,
                                e.path),
                    nullptr,
                    debug_struct("InvalidNativeArtifactPath",
                                 {{"library_name", e.library_name}, {"path", e.path}})};
          },
          [](const E::CreateStaging& e) {
            return path_and_source("CreateStaging",
                                   "failed to create native staging directory near {}: {}", e);
          },
          [](const E::OpenArchive& e) {
            return path_and_source("OpenArchive", "failed to open native archive {}: {}", e);
          },
          [](const E::InvalidArchive& e) {
            // `source` is a `ZipError` here and an `IoError` in the other calls, which is why the
            // helper is a template over the whole alternative.
            return path_and_source("InvalidArchive", "native archive {} is not a valid ZIP/JAR: {}",
                                   e);
          },
          [](const E::UnsafeEntry& e) -> ErrorFace {
            // The archive is a file system path and needs `path_display`; the entry name is
            // already a string and is shown as it is.
            return {fmt::format("native archive {} contains unsafe entry {}",
                                path_display(e.archive_path), e.entry_name),
                    nullptr,
                    debug_struct("UnsafeEntry",
                                 {{"archive_path", e.archive_path}, {"entry_name", e.entry_name}})};
          },
          [](const E::SymlinkEntry& e) -> ErrorFace {
            return {fmt::format("native archive {} contains symlink entry {}",
                                path_display(e.archive_path), e.entry_name),
                    nullptr,
                    debug_struct("SymlinkEntry",
                                 {{"archive_path", e.archive_path}, {"entry_name", e.entry_name}})};
          },
          [](const E::WriteEntry& e) {
            return path_and_source("WriteEntry", "failed to extract native file {}: {}", e);
          },
          [](const E::Commit& e) {
            return path_and_source("Commit", "failed to commit prepared natives directory {}: {}",
                                   e);
          },
          [](const E::Rollback& e) -> ErrorFace {
            // Each path is followed by the error that belongs to it: the destination with the
            // commit failure, then the backup with the rollback failure. All four are passed as
            // text, so a changed order would not be caught by the compiler. A face holds one
            // cause, so the rollback failure is found only in the two texts or by reading the
            // variant.
            return {fmt::format("failed to commit {} ({}) and restore backup {} ({})",
                                path_display(e.destination), e.commit_source.message(),
                                path_display(e.backup), e.rollback_source.message()),
                    &e.commit_source,
                    debug_struct("Rollback", {{"destination", e.destination},
                                              {"backup", e.backup},
                                              {"commit_source", e.commit_source},
                                              {"rollback_source", e.rollback_source}})};
          },
          [](const E::CleanupBackup& e) {
            // The path is that of the old backup, not of the new natives directory. Of the
            // extraction failures, this one says that the new natives are already usable.
            return path_and_source(
                "CleanupBackup",
                "new natives are valid, but old backup {} could not be removed: {}", e);
          },
      },
      value);
}

ErrorFace describe(const NativeSelectionError::Variant& value) {
  using E = NativeSelectionError;
  return std::visit(
      Overloaded{
          [](const E::InvalidLibraryArtifactPath& e) -> ErrorFace {
            // The wording is the same as for `LaunchSpecError::InvalidLibraryPath`; only the debug
            // name, or a prefix added by an outer error, tells the two apart.
            return {fmt::format("library {} has unsafe artifact path {}", e.library_name, e.path),
                    nullptr,
                    debug_struct("InvalidLibraryArtifactPath",
                                 {{"library_name", e.library_name}, {"path", e.path}})};
          },
          [](const E::NativeSelection& e) -> ErrorFace {
            // The wrapped extraction error stays whole, so following `cause()` twice can lead from
            // here to the I/O or ZIP error beneath it.
            return {fmt::format("failed to resolve native archives: {}", e.value.message()),
                    &e.value, debug_tuple("NativeSelection", e.value.debug())};
          },
      },
      value);
}

// This is the outermost layer, and its prefixes name the step that failed. A missing native
// artifact found during validation reads "runtime validation failed: failed to resolve native
// archives: library ... has no artifact for native classifier ...".
ErrorFace describe(const RuntimePreparationError::Variant& value) {
  using E = RuntimePreparationError;
  return std::visit(Overloaded{
                        [](const E::Validation& e) -> ErrorFace {
                          return {fmt::format("runtime validation failed: {}", e.value.message()),
                                  &e.value, debug_tuple("Validation", e.value.debug())};
                        },
                        [](const E::IncompleteRuntime& e) -> ErrorFace {
                          // Three missing components read "vanilla runtime is missing 3 required
                          // component(s)". Which ones they are is left to the debug text, which is
                          // built from the whole validation result.
                          return {fmt::format("vanilla runtime is missing {} required component(s)",
                                              e.value.missing_components.size()),
                                  nullptr, debug_tuple("IncompleteRuntime", debug_value(e.value))};
                        },
                        [](const E::NativeExtraction& e) -> ErrorFace {
                          // The same error type can also arrive inside `Validation`; the prefix
                          // shows whether extraction itself failed or the check before it.
                          return {fmt::format("native extraction failed: {}", e.value.message()),
                                  &e.value, debug_tuple("NativeExtraction", e.value.debug())};
                        },
                        [](const E::LaunchSpec& e) -> ErrorFace {
                          return {fmt::format("failed to build LaunchSpec: {}", e.value.message()),
                                  &e.value, debug_tuple("LaunchSpec", e.value.debug())};
                        },
                    },
                    value);
}

}  // namespace

// There is no `cause()` beside these two: the cause is null in every case, so the class does not
// override it.
std::string PlaceholderError::message() const { return describe(value_).message; }
std::string PlaceholderError::debug() const { return describe(value_).debug; }

// Nothing is cached: each call builds the whole face again, including the texts it then drops.
std::string LaunchSpecError::message() const { return describe(value_).message; }
// The face is a temporary, but the returned pointer outlives it because it refers to `value_`.
const Error* LaunchSpecError::cause() const { return describe(value_).cause; }
std::string LaunchSpecError::debug() const { return describe(value_).debug; }

std::string NativeExtractionError::message() const { return describe(value_).message; }
const Error* NativeExtractionError::cause() const { return describe(value_).cause; }
std::string NativeExtractionError::debug() const { return describe(value_).debug; }

std::string NativeSelectionError::message() const { return describe(value_).message; }
const Error* NativeSelectionError::cause() const { return describe(value_).cause; }
std::string NativeSelectionError::debug() const { return describe(value_).debug; }

std::string RuntimePreparationError::message() const { return describe(value_).message; }
const Error* RuntimePreparationError::cause() const { return describe(value_).cause; }
std::string RuntimePreparationError::debug() const { return describe(value_).debug; }

}  // namespace launcher_core
