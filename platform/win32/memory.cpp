/*
 * Reports total and available physical memory in MiB: the byte counts are shifted right by 20, so
 * 8589934592 bytes become 8192.
 */
#ifdef _WIN32

#include "platform/memory.hpp"

#include <windows.h>

namespace platform {

std::expected<PhysicalMemory, std::error_code> query_physical_memory() {
  static_assert(sizeof(MEMORYSTATUSEX) == 64);
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless the structure's size is filled in first; the assertion above
  // ties the literal to it.
  status.dwLength = 64;
  if (!GlobalMemoryStatusEx(&status)) {
    return std::unexpected(
        std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  return PhysicalMemory{status.ullTotalPhys >> 20, status.ullAvailPhys >> 20};
}

}  // namespace platform

#endif  // _WIN32
