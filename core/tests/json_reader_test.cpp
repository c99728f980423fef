/*
 * Parses an empty client config and expects the missing version field to be reported.
 */
#include <gtest/gtest.h>

#include "core/client_config.hpp"

namespace launcher_core {
namespace {

TEST(Smoke, Compiles) {
  auto r = parse_client_config("{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "missing field `version` at line 1 column 2");
}

}  // namespace
}  // namespace launcher_core
