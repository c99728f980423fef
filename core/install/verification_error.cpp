/*
 * Turns each installation-check error into a message, a debug text and a pointer to the underlying
 * I/O error where there is one. A single visitor builds all three together for the alternative
 * held, and the three overrides at the end each call it and keep one part. Nothing is cached, so
 * every call formats the texts again. Refused manifest paths also carry a reason, which has its
 * own wording and its own name.
 */
#include "core/install/verification_error.hpp"

#include <fmt/format.h>

#include "core/errors/text.hpp"

namespace launcher_core {

std::string_view to_string(ManifestPathReason reason) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a reason that was added to the enum but not here.
  switch (reason) {
    case ManifestPathReason::Empty:
      return "path is empty";
    case ManifestPathReason::Absolute:
      return "path is absolute";
    case ManifestPathReason::ParentTraversal:
      return "path contains a parent traversal component";
    case ManifestPathReason::AmbiguousComponent:
      return "path contains an empty or current-directory component";
    case ManifestPathReason::ReservedComponent:
      return "path contains a component that Windows reserves or would alter";
  }
  // Reached only with a value outside the enumerators, since each case returns.
  return "";
}

std::string debug_value(ManifestPathReason reason) {
  switch (reason) {
    case ManifestPathReason::Empty:
      return "Empty";
    case ManifestPathReason::Absolute:
      return "Absolute";
    case ManifestPathReason::ParentTraversal:
      return "ParentTraversal";
    case ManifestPathReason::AmbiguousComponent:
      return "AmbiguousComponent";
    case ManifestPathReason::ReservedComponent:
      return "ReservedComponent";
  }
  return "";
}

namespace {

using VerifyE = VerificationError;

// The cause points into `value`, so it is valid only while that variant lives and keeps its
// alternative. A new alternative needs its own lambda here, or the visit does not compile. The
// return types are spelled out because a braced list cannot be deduced.
ErrorFace describe(const VerifyE::Variant& value) {
  return std::visit(
      Overloaded{
          [](const VerifyE::RootDirectory& e) -> ErrorFace {
            return {fmt::format("failed to access root directory {}", path_display(e.path)),
                    &e.source,
                    debug_struct("RootDirectory", {{"path", e.path}, {"source", e.source}})};
          },
          [](const VerifyE::RootIsNotDirectory& e) -> ErrorFace {
            // This alternative stores no I/O error, so the cause is null.
            return {fmt::format("installation root is not a directory: {}", path_display(e.path)),
                    nullptr, debug_struct("RootIsNotDirectory", {{"path", e.path}})};
          },
          [](const VerifyE::InvalidManifestPath& e) -> ErrorFace {
            // Text taken from the manifest goes through quote_text, filesystem paths through
            // path_display.
            return {fmt::format("invalid manifest path {}: {}", quote_text(e.path),
                                to_string(e.reason)),
                    nullptr,
                    debug_struct("InvalidManifestPath", {{"path", e.path}, {"reason", e.reason}})};
          },
          [](const VerifyE::PathEscapesRoot& e) -> ErrorFace {
            return {fmt::format("manifest path {} resolves outside the installation root: {}",
                                quote_text(e.path), path_display(e.resolved_path)),
                    nullptr,
                    debug_struct("PathEscapesRoot",
                                 {{"path", e.path}, {"resolved_path", e.resolved_path}})};
          },
          [](const VerifyE::InspectPath& e) -> ErrorFace {
            return {fmt::format("failed to inspect path {}", path_display(e.path)), &e.source,
                    debug_struct("InspectPath", {{"path", e.path}, {"source", e.source}})};
          },
          [](const VerifyE::OpenFile& e) -> ErrorFace {
            return {fmt::format("failed to open file {}", path_display(e.path)), &e.source,
                    debug_struct("OpenFile", {{"path", e.path}, {"source", e.source}})};
          },
          [](const VerifyE::ReadFile& e) -> ErrorFace {
            return {fmt::format("failed to read file {}", path_display(e.path)), &e.source,
                    debug_struct("ReadFile", {{"path", e.path}, {"source", e.source}})};
          },
          [](const VerifyE::InvalidSha256& e) -> ErrorFace {
            return {fmt::format("manifest file {} has an invalid SHA-256 value {}",
                                quote_text(e.path), quote_text(e.sha256)),
                    nullptr,
                    debug_struct("InvalidSha256", {{"path", e.path}, {"sha256", e.sha256}})};
          },
      },
      value);
}

}  // namespace

std::string VerificationError::message() const { return describe(value_).message; }
// The pointer survives the temporary ErrorFace because it refers to the source stored in value_.
// It must not be used once this error is destroyed or assigned to.
const Error* VerificationError::cause() const { return describe(value_).cause; }
std::string VerificationError::debug() const { return describe(value_).debug; }

}  // namespace launcher_core
