// The physical-memory probe, natively and under wine, and the reading of /proc/meminfo.
#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace platform {
namespace {

TEST(PhysicalMemoryTest, TheSystemReportsItsInstalledAndFreeMemory) {
  auto memory = query_physical_memory();
  ASSERT_TRUE(memory.has_value()) << memory.error().message();
  EXPECT_GT(memory->total_mib, 0u);
  EXPECT_LE(memory->available_mib, memory->total_mib);
#ifndef _WIN32
  // On Linux the total is MemTotal's kB shifted down to MiB.
  std::ifstream file("/proc/meminfo");
  ASSERT_TRUE(file);
  std::ostringstream text;
  text << file.rdbuf();
  const auto fields = parse_meminfo(text.str());
  ASSERT_TRUE(fields.total_kb.has_value());
  EXPECT_EQ(memory->total_mib, *fields.total_kb * 1024 >> 20);
#endif
}

TEST(MeminfoTest, ReadsTheTotalAndAvailableLinesOnly) {
  struct Case {
    std::string text;
    MeminfoFields expected;
  };
  const Case cases[] = {
      {"MemTotal:       16318480 kB\nMemFree:         1202340 kB\n"
       "MemAvailable:    9930712 kB\nBuffers:          563412 kB\n",
       {16318480, 9930712}},
      // A kernel without MemAvailable, and no final line feed.
      {"MemTotal:        3145728 kB\nMemFree:          100000 kB", {3145728, std::nullopt}},
      {"MemFree:          100000 kB\n", {}},
      // Lines that are not "Name: digits kB" count as missing.
      {"MemTotal: abc kB\nMemAvailable: 12\n", {}},
      {"MemTotal: 12 MB\nMemAvailable: -5 kB\n", {}},
      {"MemTotal: 12 kB extra\nMemAvailableX: 5 kB\n", {}},
      {"MemTotal: 18446744073709551616 kB\nMemAvailable: 18446744073709551615 kB\n",
       {std::nullopt, 18446744073709551615u}},
      // The first line of a name counts.
      {"MemTotal: 2048 kB\nMemTotal: 4096 kB\n", {2048, std::nullopt}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_meminfo(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace platform
