/*
 * Turns each kind of installation failure into three things: a sentence for the reader, a pointer
 * to the underlying error if there is one, and a structured debug text. A single visitor builds
 * all three together, and the three public methods each call it afresh and keep one part. Nothing
 * is cached, so a call for the cause also formats both texts and drops them. The cause is borrowed
 * from the stored variant, not copied.
 */
#include "core/install/installer_error.hpp"

#include <fmt/format.h>

#include "core/errors/text.hpp"

namespace launcher_core {

namespace {

using InstallE = InstallError;

// The parameter and the lambda arguments must stay references: the returned cause points into
// `value`, and a by-value copy would leave it dangling. There is no catch-all lambda, so a new
// alternative in the variant does not compile until it gets its own case here.
ErrorFace describe(const InstallE::Variant& value) {
  return std::visit(
      Overloaded{
          [](const InstallE::UnsafeTarget& e) -> ErrorFace {
            // The wrapped error's text is part of the message and the same error is also the
            // cause, so a printer that walks the causes shows that text twice.
            return {fmt::format("unsafe installation path: {}", e.value.message()), &e.value,
                    debug_tuple("UnsafeTarget", e.value.debug())};
          },
          [](const InstallE::MissingManifestEntry& e) -> ErrorFace {
            // No lower-level error exists for this case, hence the null cause. Manifest paths go
            // through `quote_text`, filesystem paths through `path_display`.
            return {fmt::format("verification references an unknown manifest file {}",
                                quote_text(e.path)),
                    nullptr, debug_struct("MissingManifestEntry", {{"path", e.path}})};
          },
          [](const InstallE::TotalSizeOverflow&) -> ErrorFace {
            return {"total installation size overflowed u64", nullptr, "TotalSizeOverflow"};
          },
          [](const InstallE::CreateParentDirectory& e) -> ErrorFace {
            return {
                fmt::format("failed to create installation directory {}", path_display(e.path)),
                &e.source,
                debug_struct("CreateParentDirectory", {{"path", e.path}, {"source", e.source}})};
          },
          [](const InstallE::CreateTemporaryFile& e) -> ErrorFace {
            return {
                fmt::format("failed to create a temporary file in {}", path_display(e.directory)),
                &e.source,
                debug_struct("CreateTemporaryFile",
                             {{"directory", e.directory}, {"source", e.source}})};
          },
          [](const InstallE::Source& e) -> ErrorFace {
            return {fmt::format("file source failed: {}", e.value.message()), &e.value,
                    debug_tuple("Source", e.value.debug())};
          },
          [](const InstallE::ReadSource& e) -> ErrorFace {
            return {fmt::format("failed to read source data for {}", quote_text(e.path)), &e.source,
                    debug_struct("ReadSource", {{"path", e.path}, {"source", e.source}})};
          },
          [](const InstallE::WriteTemporaryFile& e) -> ErrorFace {
            return {fmt::format("failed to write temporary file {}", path_display(e.path)),
                    &e.source,
                    debug_struct("WriteTemporaryFile", {{"path", e.path}, {"source", e.source}})};
          },
          [](const InstallE::SyncTemporaryFile& e) -> ErrorFace {
            return {fmt::format("failed to sync temporary file {}", path_display(e.path)),
                    &e.source,
                    debug_struct("SyncTemporaryFile", {{"path", e.path}, {"source", e.source}})};
          },
          [](const InstallE::ContentMismatch& e) -> ErrorFace {
            // Size and hash are both printed, so equal sizes with different hashes still show what
            // differs: 10 expected and 12 received bytes read "expected 10 bytes/<hash>, got 12
            // bytes/<hash>".
            return {fmt::format("source data for {} does not match manifest: expected {} bytes/{}, "
                                "got {} bytes/{}",
                                quote_text(e.path), e.expected_size, e.expected_sha256,
                                e.actual_size, e.actual_sha256),
                    nullptr,
                    debug_struct("ContentMismatch", {{"path", e.path},
                                                     {"expected_sha256", e.expected_sha256},
                                                     {"actual_sha256", e.actual_sha256},
                                                     {"expected_size", e.expected_size},
                                                     {"actual_size", e.actual_size}})};
          },
          [](const InstallE::PersistFile& e) -> ErrorFace {
            return {fmt::format("failed to atomically replace {}", path_display(e.path)), &e.source,
                    debug_struct("PersistFile", {{"path", e.path}, {"source", e.source}})};
          },
          [](const InstallE::FilesystemTask& e) -> ErrorFace {
            // Unlike the other wrappers of a whole error, the message leaves the inner text out;
            // it is reachable through the cause and the debug text.
            return {"installation filesystem task failed", &e.value,
                    debug_tuple("FilesystemTask", e.value.debug())};
          },
          [](const InstallE::Cancelled&) -> ErrorFace {
            return {"installation was cancelled", nullptr, "Cancelled"};
          },
      },
      value);
}

}  // namespace

std::string InstallError::message() const { return describe(value_).message; }
// The pointer outlives the temporary it is read from because it refers to `value_`; it is valid
// only while this error lives and is not assigned to or moved from.
const Error* InstallError::cause() const { return describe(value_).cause; }
std::string InstallError::debug() const { return describe(value_).debug; }

}  // namespace launcher_core
