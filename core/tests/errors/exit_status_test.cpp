/*
 * Pins how an exit code is shown: in decimal up to 0x7FFFFFFF, and from 0x80000000 on in
 * lower-case hexadecimal, the usual notation for Windows status codes.
 */
#include "core/errors/exit_status.hpp"

#include <gtest/gtest.h>

namespace launcher_core {
namespace {

TEST(ExitStatusText, ShowsCodesWithTheHighBitInHexadecimal) {
  EXPECT_EQ(ExitStatus{0}.to_string(), "exit code: 0");
  EXPECT_EQ(ExitStatus{3}.to_string(), "exit code: 3");
  EXPECT_EQ(ExitStatus{0x7FFFFFFF}.to_string(), "exit code: 2147483647");
  EXPECT_EQ(ExitStatus{0x80000000}.to_string(), "exit code: 0x80000000");
  EXPECT_EQ(ExitStatus{0xC0000005}.to_string(), "exit code: 0xc0000005");
}

}  // namespace
}  // namespace launcher_core
