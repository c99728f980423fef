/*
 * Turns a `SourceError` into its three outward views: the message, the inner cause and the debug
 * text. `describe` visits the stored variant and builds all three in one place; each public method
 * calls it afresh and keeps its own part, so nothing is cached.
 */
#include "core/install/source_error.hpp"

#include <fmt/format.h>

#include "core/errors/text.hpp"

namespace launcher_core {

namespace {

using SourceE = SourceError;

// Has to take the variant by reference: the cause is a pointer into it, valid as long as the error
// object is neither changed nor destroyed. A new alternative needs its own lambda here, or the
// visit does not compile.
ErrorFace describe(const SourceE::Variant& value) {
  return std::visit(
      Overloaded{
          [](const SourceE::UnsafePath& e) -> ErrorFace {
            // The inner message is part of the text here; the other kinds leave it to the cause.
            return {fmt::format("unsafe source path: {}", e.value.message()), &e.value,
                    debug_tuple("UnsafePath", e.value.debug())};
          },
          [](const SourceE::OpenFile& e) -> ErrorFace {
            return {fmt::format("failed to open source file {}", path_display(e.path)), &e.source,
                    debug_struct("OpenFile", {{"path", e.path}, {"source", e.source}})};
          },
          [](const SourceE::ReadFile& e) -> ErrorFace {
            return {fmt::format("failed to read source file {} for {}", path_display(e.path),
                                quote_text(e.manifest_path)),
                    &e.source,
                    debug_struct("ReadFile", {{"path", e.path},
                                              {"manifest_path", e.manifest_path},
                                              {"source", e.source}})};
          },
          [](const SourceE::LocalTask& e) -> ErrorFace {
            return {"local file source task failed", &e.value,
                    debug_tuple("LocalTask", e.value.debug())};
          },
          [](const SourceE::HttpRequest& e) -> ErrorFace {
            return {fmt::format("HTTP request failed for {}", e.url.as_string()), &e.source,
                    debug_struct("HttpRequest", {{"url", e.url}, {"source", e.source}})};
          },
          [](const SourceE::HttpStatus& e) -> ErrorFace {
            // The status is itself the failure, so there is no inner error to point to.
            return {fmt::format("HTTP request for {} returned {}", e.url.as_string(),
                                e.status.to_string()),
                    nullptr, debug_struct("HttpStatus", {{"url", e.url}, {"status", e.status}})};
          },
      },
      value);
}

}  // namespace

std::string SourceError::message() const { return describe(value_).message; }
const Error* SourceError::cause() const { return describe(value_).cause; }
std::string SourceError::debug() const { return describe(value_).debug; }

}  // namespace launcher_core
