/*
 * Words an exit code for display and for diagnostics.
 */
#include "core/errors/exit_status.hpp"

#include <fmt/format.h>

namespace launcher_core {

std::string ExitStatus::to_string() const {
  // For example, 3221225477 has bit 31 set and prints as 0xc0000005.
  if ((code & 0x80000000U) != 0) return fmt::format("exit code: {:#x}", code);
  return fmt::format("exit code: {}", code);
}

std::string debug_value(const ExitStatus& status) {
  return fmt::format("ExitStatus({})", status.code);
}

}  // namespace launcher_core
