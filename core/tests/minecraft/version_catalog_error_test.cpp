/*
 * Pins the exact wording of the version catalog errors and of the unknown version error. Each row
 * given to expect_error_rows holds an error, its whole message and the text of its cause, or
 * nullopt where there is none. Where a cause exists, the message repeats it on a second line after
 * "Причина: ".
 */
#include "core/minecraft/version_catalog_error.hpp"

#include <gtest/gtest.h>

#include "core/tests/error_test_support.hpp"

namespace launcher_core {
namespace {

using namespace testing;

TEST(VersionCatalogErrorTexts, EveryVariant) {
  using E = VersionCatalogError;
  const Url manifest = url("https://piston-meta.mojang.com/mc/game/version_manifest_v2.json");
  expect_error_rows<E>({
      // The URL follows "version catalog " directly, with no "from".
      {E::Request{manifest, http_error()},
       "failed to fetch version catalog "
       "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json\nПричина: error trying to "
       "connect: connection refused",
       "error trying to connect: connection refused"},
      {E::HttpStatus{manifest, HttpStatus{503}},
       "version catalog request for "
       "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json "
       "returned 503 Service Unavailable",
       std::nullopt},
      {E::TooLarge{16777216}, "version catalog exceeds the 16777216 byte limit", std::nullopt},
      {E::InvalidJson{json_error()},
       "version catalog contains invalid JSON\nПричина: expected value at line 1 column 5",
       "expected value at line 1 column 5"},
  });
}

TEST(UnknownVersionTexts, TextAndDiagnosticForm) {
  expect_error_rows<UnknownVersion>({
      {UnknownVersion("1.21.9"), "Minecraft version 1.21.9 is not in the catalog", std::nullopt},
  });
  // Quotes inside the id are escaped in the diagnostic form, while the message above shows the id
  // bare.
  EXPECT_EQ(UnknownVersion("1.21 \"x\"").debug(),
            "UnknownVersion { version_id: \"1.21 \\\"x\\\"\" }");
}

TEST(VersionCatalogErrorTexts, DiagnosticForms) {
  using E = VersionCatalogError;
  EXPECT_EQ(VersionCatalogError(E::TooLarge{10}).debug(), "TooLarge { limit: 10 }");
  // The inner error's own diagnostic form is nested unchanged, so the expected text is built from
  // it rather than written out.
  EXPECT_EQ(VersionCatalogError(E::InvalidJson{json_error()}).debug(),
            "InvalidJson(" + json_error().debug() + ")");
}

}  // namespace
}  // namespace launcher_core
