/*
 * Pins the exact wording of SourceError. One test compares the text of the whole chain and the
 * direct cause of each listed error, the other the debug form of three of them. The errors are
 * built by hand from fixed paths, URLs and causes, so no file is opened and no request is sent. A
 * change to any message, to its quoting or to the way causes are joined shows up here.
 */
#include "core/install/source_error.hpp"

#include <gtest/gtest.h>

#include "core/tests/error_test_support.hpp"

namespace launcher_core {
namespace {

using namespace testing;
using E = VerificationError;

TEST(SourceErrorTexts, EveryVariant) {
  using S = SourceError;
  // Each row holds an error, the text of its full chain and the text of its direct cause, or
  // nullopt when it has none. An UnsafePath message already contains the wrapped error's message,
  // so the chain shows that text once, although the same text is also the expected cause.
  expect_error_rows<S>({
      {S::UnsafePath{E::InvalidManifestPath{"../x", ManifestPathReason::ParentTraversal}},
       "unsafe source path: invalid manifest path \"../x\": path contains a parent traversal "
       "component",
       "invalid manifest path \"../x\": path contains a parent traversal component"},
      // The wrapped error's own cause is walked too.
      {S::UnsafePath{E::RootDirectory{path("/games/q"), io_error()}},
       "unsafe source path: failed to access root directory /games/q\nПричина: disk on fire",
       "failed to access root directory /games/q"},
      {S::OpenFile{path("/pack/a.jar"), io_error()},
       "failed to open source file /pack/a.jar\nПричина: disk on fire", "disk on fire"},
      // The file path is shown plain, the manifest path quoted and escaped.
      {S::ReadFile{path("/pack/a\"b.jar"), "mods\\a\"b.jar", io_error()},
       "failed to read source file /pack/a\"b.jar for \"mods\\\\a\\\"b.jar\"\nПричина: disk on "
       "fire",
       "disk on fire"},
      {S::LocalTask{join_error()},
       "local file source task failed\nПричина: task failed: worker panicked",
       "task failed: worker panicked"},
      {S::HttpRequest{url("https://packs.example.com/a.jar"), http_error()},
       "HTTP request failed for https://packs.example.com/a.jar\nПричина: error trying to connect: "
       "connection refused",
       "error trying to connect: connection refused"},
      {S::HttpStatus{url("https://packs.example.com/a.jar"), HttpStatus{404}},
       "HTTP request for https://packs.example.com/a.jar returned 404 Not Found", std::nullopt},
      {S::HttpStatus{url("https://packs.example.com/a.jar"), HttpStatus{599}},
       "HTTP request for https://packs.example.com/a.jar returned 599 <unknown status code>",
       std::nullopt},
  });
}

TEST(SourceErrorTexts, DiagnosticForms) {
  using S = SourceError;
  const SourceError read = S::ReadFile{path("/pack/a.jar"), "mods\\a.jar", io_error()};
  // Debug quotes and escapes both paths, so the single backslash in mods\a.jar comes out doubled.
  // The cause's part is taken from io_error() itself, which keeps this check independent of how
  // that error prints.
  EXPECT_EQ(read.debug(),
            "ReadFile { path: \"/pack/a.jar\", manifest_path: \"mods\\\\a.jar\", source: " +
                io_error().debug() + " }");
  const SourceError unsafe =
      S::UnsafePath{E::InvalidManifestPath{"../x", ManifestPathReason::ParentTraversal}};
  EXPECT_EQ(unsafe.debug(),
            "UnsafePath(InvalidManifestPath { path: \"../x\", reason: ParentTraversal })");
  // The debug form gives the bare code 404; only the message adds the reason phrase.
  const SourceError status = S::HttpStatus{url("https://packs.example.com/a.jar"), HttpStatus{404}};
  EXPECT_EQ(status.debug(), "HttpStatus { url: \"https://packs.example.com/a.jar\", status: 404 }");
}

}  // namespace
}  // namespace launcher_core
