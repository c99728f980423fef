#pragma once
// The machine's physical memory: how much is installed and how much is free at the moment, in
// whole MiB (bytes shifted right by 20, rounded down).
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform {

struct PhysicalMemory {
  std::uint64_t total_mib = 0;
  std::uint64_t available_mib = 0;
  bool operator==(const PhysicalMemory&) const = default;
};

// Asks the system. Windows: GlobalMemoryStatusEx (installed and available physical memory).
// Linux: MemTotal and MemAvailable of /proc/meminfo; where that file or either line is missing,
// sysinfo() fills the gap (its free memory stands in for the available). Fails with the system's
// error only when no total can be had.
std::expected<PhysicalMemory, std::error_code> query_physical_memory();

// The MemTotal and MemAvailable lines of a /proc/meminfo text, in kB; a line that is missing or
// not of the form "Name:   <digits> kB" (digits within 64 bits) gives nothing.
struct MeminfoFields {
  std::optional<std::uint64_t> total_kb;
  std::optional<std::uint64_t> available_kb;
  bool operator==(const MeminfoFields&) const = default;
};
MeminfoFields parse_meminfo(std::string_view text);

}  // namespace platform
