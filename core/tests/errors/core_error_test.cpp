/*
 * Pins the text of SendCommandError, that it hands on no cause, and its debug form, which the
 * table check does not compare.
 */
#include "core/errors/core_error.hpp"

#include <gtest/gtest.h>

#include "core/tests/error_test_support.hpp"

namespace launcher_core {
namespace {

using namespace testing;

TEST(SendCommandErrorTexts, TextAndDiagnosticForm) {
  expect_error_rows<SendCommandError>({
      {SendCommandError{}, "launcher core command processor is not running", std::nullopt},
  });
  EXPECT_EQ(SendCommandError{}.debug(), "SendCommandError");
}

}  // namespace
}  // namespace launcher_core
