/*
 * Turns a failed mods synchronisation into the three things callers ask of an error: a sentence,
 * the underlying error if there is one, and a debug text. The error holds one alternative of a
 * variant, and a single visitor maps that alternative to an `ErrorFace` carrying all three. The
 * public accessors at the end each build that face afresh from the stored variant and keep one
 * part of it. Nothing is cached, so the wording, cause and debug text of a failure stay together
 * in one branch.
 */
#include "core/install/mods_error.hpp"

#include <fmt/format.h>

#include "core/errors/text.hpp"

namespace launcher_core {

namespace {

using E = ModsSyncError;

// The variants that fail on one path with an I/O error share their shape; the text ends with
// the path.
template <class V>
ErrorFace path_and_source(std::string_view name, fmt::format_string<std::string> text, const V& e) {
  // The sentence gives only the path; the reason stays in `source` and is reached through the
  // cause. That pointer refers into `e` itself, so `e` must be a reference to the stored
  // alternative, not a copy. `name` is plain text that the compiler does not compare with `V`.
  return {fmt::format(text, path_display(e.path)), &e.source,
          debug_struct(name, {{"path", e.path}, {"source", e.source}})};
}

ErrorFace describe(const E::Variant& value) {
  // The visitor needs a branch for each alternative, so a new one without a branch here does not
  // compile. Branches take their argument by reference because a by-value parameter would leave
  // the cause pointer dangling. Those returning a braced list spell out `ErrorFace`, since a
  // lambda cannot deduce its type from braces.
  return std::visit(
      Overloaded{
          [](const E::Cancelled&) -> ErrorFace {
            return {"mods synchronization was cancelled", nullptr, "Cancelled"};
          },
          [](const E::CreateDataDirectory& e) {
            return path_and_source("CreateDataDirectory",
                                   "failed to prepare launcher data directory {}", e);
          },
          [](const E::ReadState& e) {
            return path_and_source("ReadState", "failed to read launcher state {}", e);
          },
          [](const E::Request& e) -> ErrorFace {
            return {fmt::format("failed to request mods archive from {}", e.url.as_string()),
                    &e.source, debug_struct("Request", {{"url", e.url}, {"source", e.source}})};
          },
          [](const E::HttpStatus& e) -> ErrorFace {
            // An answer with a refused status is a completed exchange, so there is no underlying
            // error and the cause is null, unlike `Request` above.
            return {fmt::format("mods archive request for {} returned {}", e.url.as_string(),
                                e.status.to_string()),
                    nullptr, debug_struct("HttpStatus", {{"url", e.url}, {"status", e.status}})};
          },
          [](const E::ArchiveTooLarge& e) -> ErrorFace {
            // Only the limit is known here, not the archive's size: with the default limit the
            // text reads "mods archive exceeds the 1073741824 byte size limit".
            return {fmt::format("mods archive exceeds the {} byte size limit", e.limit), nullptr,
                    debug_struct("ArchiveTooLarge", {{"limit", e.limit}})};
          },
          [](const E::CreateTemporaryFile& e) {
            return path_and_source("CreateTemporaryFile", "failed to create a temporary file in {}",
                                   e);
          },
          [](const E::WriteArchive& e) {
            return path_and_source("WriteArchive", "failed to write temporary mods archive {}", e);
          },
          [](const E::ExtractionTask& e) -> ErrorFace {
            return {"mods extraction task failed", &e.value,
                    debug_tuple("ExtractionTask", e.value.debug())};
          },
          [](const E::InvalidArchive& e) -> ErrorFace {
            return {"mods archive is invalid", &e.value,
                    debug_tuple("InvalidArchive", e.value.debug())};
          },
          [](const E::TooManyEntries& e) -> ErrorFace {
            // With the default limit, an archive of 10001 entries gives "mods archive contains
            // 10001 entries; maximum is 10000".
            return {
                fmt::format("mods archive contains {} entries; maximum is {}", e.count, e.limit),
                nullptr, debug_struct("TooManyEntries", {{"count", e.count}, {"limit", e.limit}})};
          },
          [](const E::UnsafeEntry& e) -> ErrorFace {
            return {fmt::format("mods archive entry is unsafe: {}", e.entry), nullptr,
                    debug_struct("UnsafeEntry", {{"entry", e.entry}})};
          },
          [](const E::SymlinkEntry& e) -> ErrorFace {
            return {fmt::format("mods archive contains a symlink-like entry: {}", e.entry), nullptr,
                    debug_struct("SymlinkEntry", {{"entry", e.entry}})};
          },
          [](const E::SpecialEntry& e) -> ErrorFace {
            return {fmt::format("mods archive contains an unsupported special entry: {}", e.entry),
                    nullptr, debug_struct("SpecialEntry", {{"entry", e.entry}})};
          },
          [](const E::MixedLayout&) -> ErrorFace {
            return {"mods archive mixes root files with a mods/ directory", nullptr, "MixedLayout"};
          },
          [](const E::ExtractedTooLarge& e) -> ErrorFace {
            return {fmt::format("extracted mods exceed the {} byte size limit", e.limit), nullptr,
                    debug_struct("ExtractedTooLarge", {{"limit", e.limit}})};
          },
          [](const E::CreateStaging& e) {
            return path_and_source("CreateStaging", "failed to create mods staging directory in {}",
                                   e);
          },
          [](const E::WriteEntry& e) {
            return path_and_source("WriteEntry", "failed to write extracted entry {}", e);
          },
          [](const E::SerializeState& e) -> ErrorFace {
            return {"failed to serialize launcher state", &e.value,
                    debug_tuple("SerializeState", e.value.debug())};
          },
          [](const E::Commit& e) -> ErrorFace {
            return {
                fmt::format("failed to commit {} at {}", e.operation, path_display(e.path)),
                &e.source,
                debug_struct("Commit",
                             {{"operation", e.operation}, {"path", e.path}, {"source", e.source}})};
          },
          [](const E::Rollback& e) -> ErrorFace {
            // Names the backup rather than the target, so the player can find the files that were
            // not moved back.
            return {fmt::format("failed to roll back {}; recovery backup remains at {}",
                                e.operation, path_display(e.backup)),
                    &e.source,
                    debug_struct(
                        "Rollback",
                        {{"operation", e.operation}, {"backup", e.backup}, {"source", e.source}})};
          },
      },
      value);
}

}  // namespace

std::string ModsSyncError::message() const { return describe(value_).message; }
// Points into `value_`, not into the temporary face, so it outlives this call but is valid only
// while this error exists and is not reassigned. Null when the failure has no underlying error, as
// with `Cancelled` or `MixedLayout`.
const Error* ModsSyncError::cause() const { return describe(value_).cause; }
std::string ModsSyncError::debug() const { return describe(value_).debug; }

}  // namespace launcher_core
