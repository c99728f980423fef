/*
 * Reports total and available memory in MiB, preferring /proc/meminfo and filling what it lacks
 * from sysinfo.
 */
#ifndef _WIN32

#include "platform/memory.hpp"

#include <sys/sysinfo.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <sstream>

namespace platform {

namespace {

// kB × 1024 >> 20, which is kB >> 10 without the overflow of the product.
std::uint64_t kb_to_mib(std::uint64_t kb) { return kb >> 10; }

// sysinfo counts in blocks of `unit` bytes, with 0 treated as 1. For example 2097152 blocks of
// 4096 bytes give 8192 MiB. A product too big for 64 bits is capped at the largest MiB value
// instead of wrapping.
std::uint64_t bytes_to_mib(unsigned long count, unsigned int unit) {
  const std::uint64_t factor = unit == 0 ? 1 : unit;
  const std::uint64_t value = count;
  if (value > std::numeric_limits<std::uint64_t>::max() / factor) {
    return std::numeric_limits<std::uint64_t>::max() >> 20;
  }
  return (value * factor) >> 20;
}

}  // namespace

std::expected<PhysicalMemory, std::error_code> query_physical_memory() {
  MeminfoFields fields;
  if (std::ifstream file("/proc/meminfo"); file) {
    std::ostringstream text;
    // Reads to the end of the stream, as /proc files report no useful size in advance.
    text << file.rdbuf();
    fields = parse_meminfo(text.str());
  }
  if (fields.total_kb && fields.available_kb) {
    return PhysicalMemory{kb_to_mib(*fields.total_kb), kb_to_mib(*fields.available_kb)};
  }
  struct sysinfo info {};
  if (::sysinfo(&info) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  PhysicalMemory memory;
  memory.total_mib =
      fields.total_kb ? kb_to_mib(*fields.total_kb) : bytes_to_mib(info.totalram, info.mem_unit);
  // freeram leaves out cache the kernel could reclaim, so this fallback can be well below the
  // meminfo figure.
  memory.available_mib = bytes_to_mib(info.freeram, info.mem_unit);
  return memory;
}

}  // namespace platform

#endif  // _WIN32
