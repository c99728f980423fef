/*
 * Turns a stored download failure into a display text, a pointer to the underlying error and a
 * diagnostic text. `message`, `cause` and `debug` share one visitor, `describe`, which builds all
 * three for the alternative held, and each method keeps one of them. Nothing is cached, so each
 * call formats everything again.
 */
#include "core/minecraft/download_error.hpp"

#include <fmt/format.h>

#include "core/errors/text.hpp"

namespace launcher_core {

namespace {

using E = DownloadError;

// The variants that fail on one path with an I/O error share their shape.
// `text` takes the path and then the I/O error's text.
template <class V>
ErrorFace path_and_source(std::string_view name, fmt::format_string<std::string, std::string> text,
                          const V& e) {
  // `&e.source` stays valid after the return because `e` refers to the alternative inside the
  // error's own variant; taking `e` by value would leave the cause dangling.
  return {fmt::format(text, path_display(e.path), e.source.message()), &e.source,
          debug_struct(name, {{"path", e.path}, {"source", e.source}})};
}

// The visitor has one overload per alternative and no catch-all, so a new alternative in `Variant`
// fails to compile until it gets a case. `std::visit` needs one return type throughout: lambdas
// returning a braced list spell out `ErrorFace`, the others deduce it from `path_and_source`.
ErrorFace describe(const E::Variant& value) {
  return std::visit(
      Overloaded{
          [](const E::InvalidSha1& e) -> ErrorFace {
            return {fmt::format("invalid expected SHA-1: {}", e.value.message()), &e.value,
                    debug_tuple("InvalidSha1", e.value.debug())};
          },
          [](const E::Request& e) -> ErrorFace {
            // The text names only the URL; what went wrong with the request is reached through the
            // cause.
            return {fmt::format("failed to download {}", e.url.as_string()), &e.source,
                    debug_struct("Request", {{"url", e.url}, {"source", e.source}})};
          },
          [](const E::HttpStatus& e) -> ErrorFace {
            return {fmt::format("download {} returned {}", e.url.as_string(), e.status.to_string()),
                    nullptr, debug_struct("HttpStatus", {{"url", e.url}, {"status", e.status}})};
          },
          [](const E::MakeDirectory& e) {
            return path_and_source("CreateDirectory", "failed to create download directory {}: {}",
                                   e);
          },
          [](const E::CreateTemporaryFile& e) {
            return path_and_source("CreateTemporaryFile",
                                   "failed to create temporary file near {}: {}", e);
          },
          [](const E::ReadExisting& e) {
            return path_and_source("ReadExisting", "failed to verify existing file {}: {}", e);
          },
          [](const E::WriteTemporaryFile& e) {
            return path_and_source("WriteTemporaryFile",
                                   "failed to write temporary download {}: {}", e);
          },
          [](const E::SyncTemporaryFile& e) {
            return path_and_source("SyncTemporaryFile", "failed to sync temporary download {}: {}",
                                   e);
          },
          [](const E::ContentMismatch& e) -> ErrorFace {
            // With equal sizes and differing digests the text shows the same number twice, as in
            // "expected 10 bytes, got 10 bytes"; only the debug form then shows the difference.
            return {fmt::format("downloaded content mismatch: expected {} bytes, got {} bytes",
                                e.expected_size, e.actual_size),
                    nullptr,
                    debug_struct("ContentMismatch", {{"expected_sha1", e.expected_sha1},
                                                     {"actual_sha1", e.actual_sha1},
                                                     {"expected_size", e.expected_size},
                                                     {"actual_size", e.actual_size}})};
          },
          [](const E::Persist& e) {
            return path_and_source("Persist", "failed to atomically replace {}: {}", e);
          },
          [](const E::FilesystemTask& e) -> ErrorFace {
            return {fmt::format("download filesystem task failed: {}", e.source.message()),
                    &e.source, debug_struct("FilesystemTask", {{"source", e.source}})};
          },
          [](const E::Cancelled&) -> ErrorFace {
            return {"runtime download was cancelled", nullptr, "Cancelled"};
          },
      },
      value);
}

}  // namespace

std::string DownloadError::message() const { return describe(value_).message; }
// Null for an HTTP status, a content mismatch and a cancellation, which carry no underlying error.
const Error* DownloadError::cause() const { return describe(value_).cause; }
std::string DownloadError::debug() const { return describe(value_).debug; }

}  // namespace launcher_core
