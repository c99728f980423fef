/*
 * Fixes the user-visible wording of VerificationError. A table pairs each error with its chain
 * text and cause, and a separate test covers a path that cannot be written as Unicode. All values
 * are built in memory, so the paths named need not exist.
 */
#include "core/install/verification_error.hpp"

#include <gtest/gtest.h>

#include "core/tests/error_test_support.hpp"
#include "core/tests/path_without_unicode.hpp"

namespace launcher_core {
namespace {

using namespace testing;
using E = VerificationError;

TEST(VerificationErrorTexts, EveryVariant) {
  // Rows built with io_error() expect its text twice, once after the message in the chain and once
  // as the cause; the others expect nullopt. Paths from a manifest appear in quotes and escaped,
  // while file system paths appear plain. The same escaping turns the line break in the SHA-256
  // value xyz into a visible \n, which keeps the message on one line. In the reason rows, a//b
  // fails for the empty component between its slashes, and mods/con.jar shows that an extension
  // does not make a reserved name acceptable.
  expect_error_rows<E>({
      {E::RootDirectory{path("/games/q"), io_error()},
       "failed to access root directory /games/q\nПричина: disk on fire", "disk on fire"},
      {E::RootIsNotDirectory{path("/games/q")}, "installation root is not a directory: /games/q",
       std::nullopt},
      {E::InvalidManifestPath{"../x", ManifestPathReason::ParentTraversal},
       "invalid manifest path \"../x\": path contains a parent traversal component", std::nullopt},
      {E::InvalidManifestPath{"", ManifestPathReason::Empty},
       "invalid manifest path \"\": path is empty", std::nullopt},
      {E::InvalidManifestPath{"/etc/passwd", ManifestPathReason::Absolute},
       "invalid manifest path \"/etc/passwd\": path is absolute", std::nullopt},
      {E::InvalidManifestPath{"a//b", ManifestPathReason::AmbiguousComponent},
       "invalid manifest path \"a//b\": path contains an empty or current-directory component",
       std::nullopt},
      {E::InvalidManifestPath{"mods/con.jar", ManifestPathReason::ReservedComponent},
       "invalid manifest path \"mods/con.jar\": path contains a component that Windows reserves "
       "or would alter",
       std::nullopt},
      {E::PathEscapesRoot{"mods/link", path("/etc")},
       "manifest path \"mods/link\" resolves outside the installation root: /etc", std::nullopt},
      {E::InspectPath{path("/games/q/mods"), io_error()},
       "failed to inspect path /games/q/mods\nПричина: disk on fire", "disk on fire"},
      {E::OpenFile{path("/games/q/a.jar"), io_error()},
       "failed to open file /games/q/a.jar\nПричина: disk on fire", "disk on fire"},
      {E::ReadFile{path("/games/q/a.jar"), io_error()},
       "failed to read file /games/q/a.jar\nПричина: disk on fire", "disk on fire"},
      {E::InvalidSha256{"mods/a.jar", "xyz\n"},
       "manifest file \"mods/a.jar\" has an invalid SHA-256 value \"xyz\\n\"", std::nullopt},
  });
}

// A name that is not Unicode (bytes that are not UTF-8 on POSIX, an unpaired surrogate on
// Windows) is shown with U+FFFD.
TEST(VerificationErrorTexts, PathsThatAreNotUnicodeShowReplacementCharacters) {
  const VerificationError error = E::RootIsNotDirectory{path_without_unicode_form("/games/")};
  // EF BF BD is U+FFFD in UTF-8. The readable part /games/ stays intact, and just the unreadable
  // name after it is replaced.
  EXPECT_EQ(error.message(), "installation root is not a directory: /games/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace launcher_core
