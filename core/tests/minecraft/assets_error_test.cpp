/*
 * Checks the message and the debug form of both asset errors, a malformed SHA-1 and an unusable
 * base URL; neither wraps another error, so no cause text is expected.
 */
#include "core/minecraft/assets_error.hpp"

#include <gtest/gtest.h>

#include "core/tests/error_test_support.hpp"

namespace launcher_core {
namespace {

using namespace testing;

TEST(AssetErrorTexts, EveryVariant) {
  using E = AssetError;
  expect_error_rows<E>({
      {E::InvalidSha1{"xyz"}, "invalid asset SHA-1 xyz", std::nullopt},
      {E::InvalidBaseUrl{}, "assets base URL cannot contain path segments", std::nullopt},
  });
  EXPECT_EQ(AssetError(E::InvalidBaseUrl{}).debug(), "InvalidBaseUrl");
  EXPECT_EQ(AssetError(E::InvalidSha1{"xyz"}).debug(), "InvalidSha1 { value: \"xyz\" }");
}

}  // namespace
}  // namespace launcher_core
