/*
 * Gives each alternative of the two error variants its message, its underlying cause and its debug
 * text. One describe overload per variant builds all three together in an ErrorFace through
 * std::visit, and the public methods at the end call it on the stored variant and keep one part.
 * Nothing is cached, so the texts are made anew on each call. Cause pointers lead into the error
 * object itself, not into the temporary result.
 */
#include "core/minecraft/acquisition_error.hpp"

#include <fmt/format.h>

#include "core/errors/text.hpp"

namespace launcher_core {

namespace {

// `value` has to stay a reference: the returned cause may point at a field inside it, and would
// dangle if the variant were passed by copy.
ErrorFace describe(const VersionMetadataError::Variant& value) {
  using E = VersionMetadataError;
  // The visitor must accept each alternative, so one added to the variant needs its own lambda
  // here. The lambdas spell out their return type because it cannot be deduced from a braced list.
  return std::visit(
      Overloaded{
          [](const E::Request& e) -> ErrorFace {
            return {fmt::format("failed to fetch version metadata from {}", e.url.as_string()),
                    &e.source, debug_struct("Request", {{"url", e.url}, {"source", e.source}})};
          },
          [](const E::HttpStatus& e) -> ErrorFace {
            // A response did arrive, so there is no lower error to point at; the status is carried
            // in the message and debug text instead.
            return {fmt::format("version metadata request for {} returned {}", e.url.as_string(),
                                e.status.to_string()),
                    nullptr, debug_struct("HttpStatus", {{"url", e.url}, {"status", e.status}})};
          },
          [](const E::TooLarge& e) -> ErrorFace {
            // `limit` is the permitted size, not the size of the document that went over it.
            return {fmt::format("version metadata exceeds the {} byte limit", e.limit), nullptr,
                    debug_struct("TooLarge", {{"limit", e.limit}})};
          },
          [](const E::InvalidSha1& e) -> ErrorFace {
            return {fmt::format("version metadata has invalid SHA-1 {}", e.value), nullptr,
                    debug_struct("InvalidSha1", {{"value", e.value}})};
          },
          [](const E::Sha1Mismatch& e) -> ErrorFace {
            // Both digests are plain strings, so swapping them would still compile; the expected
            // one comes first in the message and in the debug text.
            return {fmt::format("version metadata SHA-1 mismatch: expected {}, got {}", e.expected,
                                e.actual),
                    nullptr,
                    debug_struct("Sha1Mismatch", {{"expected", e.expected}, {"actual", e.actual}})};
          },
          [](const E::InvalidJson& e) -> ErrorFace {
            // The message leaves out the parser's own text, which is reached through the cause.
            // debug_tuple is used where the alternative just wraps one error, debug_struct where
            // named fields are shown.
            return {"version metadata contains invalid JSON", &e.value,
                    debug_tuple("InvalidJson", e.value.debug())};
          },
      },
      value);
}

// Several messages here already include the text of their cause: InvalidAsset, Download,
// ReadAssetIndex, CreateAssetsRoot and DownloadTask. InvalidUrl and InvalidAssetIndex leave it to
// cause(). Code that prints a message followed by its causes will therefore show the inner text
// twice for the first group.
ErrorFace describe(const AcquisitionError::Variant& value) {
  using E = AcquisitionError;
  return std::visit(
      Overloaded{
          [](const E::InvalidConcurrency&) -> ErrorFace {
            // With no fields to show, the debug text is the bare name of the alternative.
            return {"acquisition concurrency must be greater than zero", nullptr,
                    "InvalidConcurrency"};
          },
          [](const E::MissingDownloadMetadata& e) -> ErrorFace {
            // `component` arrives as a finished phrase, so nothing is put before it: the planner's
            // values "client" and "downloads.client" read "client is missing download field
            // downloads.client".
            return {fmt::format("{} is missing download field {}", e.component, e.field), nullptr,
                    debug_struct("MissingDownloadMetadata",
                                 {{"component", e.component}, {"field", e.field}})};
          },
          [](const E::InvalidUrl& e) -> ErrorFace {
            // The rejected URL text appears just in the debug form; the message names the
            // component alone.
            return {fmt::format("{} contains an invalid download URL", e.component), &e.source,
                    debug_struct(
                        "InvalidUrl",
                        {{"component", e.component}, {"value", e.value}, {"source", e.source}})};
          },
          [](const E::UnsafeLibraryPath& e) -> ErrorFace {
            // `library_name` is the bare name, so the word "library" is added here, unlike
            // `component`, which already contains it for libraries.
            return {fmt::format("library {} has unsafe download path {}", e.library_name, e.path),
                    nullptr,
                    debug_struct("UnsafeLibraryPath",
                                 {{"library_name", e.library_name}, {"path", e.path}})};
          },
          [](const E::InvalidAssetIndexId& e) -> ErrorFace {
            return {fmt::format("unsafe asset index id {}", e.id), nullptr,
                    debug_struct("InvalidAssetIndexId", {{"id", e.id}})};
          },
          [](const E::UnsafeVersionId& e) -> ErrorFace {
            return {fmt::format("unsafe version id {}", e.id), nullptr,
                    debug_struct("UnsafeVersionId", {{"id", e.id}})};
          },
          [](const E::InvalidAsset& e) -> ErrorFace {
            // A malformed SHA-1 in a download description also arrives here, wrapped in an
            // AssetError by download_item_from_info, so the "invalid asset object" wording covers
            // client and library files too.
            return {fmt::format("invalid asset object: {}", e.value.message()), &e.value,
                    debug_tuple("InvalidAsset", e.value.debug())};
          },
          [](const E::ConflictingDestination& e) -> ErrorFace {
            // Reports just the shared path; the two downloads that disagree are not carried in the
            // error.
            return {fmt::format("multiple downloads disagree about destination {}",
                                path_display(e.path)),
                    nullptr, debug_struct("ConflictingDestination", {{"path", e.path}})};
          },
          [](const E::Download& e) -> ErrorFace {
            return {fmt::format("runtime file download failed: {}", e.value.message()), &e.value,
                    debug_tuple("Download", e.value.debug())};
          },
          [](const E::ReadAssetIndex& e) -> ErrorFace {
            return {fmt::format("failed to read asset index {}: {}", path_display(e.path),
                                e.source.message()),
                    &e.source,
                    debug_struct("ReadAssetIndex", {{"path", e.path}, {"source", e.source}})};
          },
          [](const E::AssetIndexTooLarge& e) -> ErrorFace {
            return {fmt::format("asset index exceeds the {} byte parse limit", e.limit), nullptr,
                    debug_struct("AssetIndexTooLarge", {{"limit", e.limit}})};
          },
          [](const E::InvalidAssetIndex& e) -> ErrorFace {
            return {"asset index contains invalid JSON", &e.value,
                    debug_tuple("InvalidAssetIndex", e.value.debug())};
          },
          [](const E::CreateAssetsRoot& e) -> ErrorFace {
            return {fmt::format("failed to create assets root {}: {}", path_display(e.path),
                                e.source.message()),
                    &e.source,
                    debug_struct("CreateAssetsRoot", {{"path", e.path}, {"source", e.source}})};
          },
          [](const E::DownloadTask& e) -> ErrorFace {
            return {fmt::format("download task failed: {}", e.source.message()), &e.source,
                    debug_struct("DownloadTask", {{"source", e.source}})};
          },
          [](const E::Cancelled&) -> ErrorFace {
            // Cancellation has neither fields nor a cause, so this text is all a caller can show.
            return {"vanilla runtime acquisition was cancelled", nullptr, "Cancelled"};
          },
      },
      value);
}

}  // namespace

// The type of `value_` selects the describe overload. Each call builds all three parts and
// discards two, so a caller that needs a text repeatedly does better to keep it.
std::string VersionMetadataError::message() const { return describe(value_).message; }
// The pointer refers into `value_`, so it is valid only while this error object lives and is not
// assigned to; it is null for alternatives without an underlying error.
const Error* VersionMetadataError::cause() const { return describe(value_).cause; }
std::string VersionMetadataError::debug() const { return describe(value_).debug; }

std::string AcquisitionError::message() const { return describe(value_).message; }
// As with the metadata errors, the result must not outlive this object: copy the error first if
// its cause is needed later.
const Error* AcquisitionError::cause() const { return describe(value_).cause; }
std::string AcquisitionError::debug() const { return describe(value_).debug; }

}  // namespace launcher_core
