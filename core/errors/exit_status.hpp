#pragma once
// A child process's exit status as the launcher shows it.

#include <cstdint>
#include <string>

namespace launcher_core {

struct ExitStatus {
  // The exit code as the operating system reports it; 0 means success.
  std::uint32_t code = 0;

  bool success() const { return code == 0; }
  // "exit code: 1"; a code with bit 31 set (a Windows crash status) in lower-case hexadecimal,
  // "exit code: 0xc0000005".
  std::string to_string() const;
  bool operator==(const ExitStatus&) const = default;
};

// Diagnostic form: `ExitStatus(1)`.
std::string debug_value(const ExitStatus& status);

}  // namespace launcher_core
