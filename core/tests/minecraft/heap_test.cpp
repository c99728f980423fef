// The launcher's heap arguments and the refusal of foreign ones.

#include "core/minecraft/heap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher_core {
namespace {

using Args = std::vector<std::string>;

// The two short forms match by prefix, so a bare -Xmx already counts, while the two -XX forms need
// their equals sign. Case matters: -xmx2G is no heap argument.
TEST(HeapArguments, RecognisesExactlyTheFourHeapForms) {
  const struct {
    std::string argument;
    bool heap;
  } cases[] = {
      {"-Xms512m", true},
      {"-Xmx", true},  // exactly 4 characters
      {"-XX:InitialHeapSize=1g", true},
      {"-XX:MaxHeapSize=", true},  // 16 characters, nothing after the sign
      {"-XX:InitialHeapSize", false},
      {"-Xm", false},
      {"-xmx2G", false},
      {"-Xss2M", false},
      {"-XX:MaxRAMPercentage=50", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_heap_argument(c.argument), c.heap) << c.argument;
  }
}

TEST(HeapArguments, PushReplacesForeignHeapArgumentsAndKeepsTheRestInOrder) {
  Args args = {"-Xmx2G", "-Dfoo=1", "-XX:MaxHeapSize=4g", "-Xms512m", "-Dbar=2"};
  // The three old heap arguments go, wherever they stand, and the new pair goes in front, minimum
  // first.
  ASSERT_TRUE(push_heap_arguments(1024, 4096, args));
  EXPECT_EQ(args, (Args{"-Xms1024M", "-Xmx4096M", "-Dfoo=1", "-Dbar=2"}));

  Args equal = {};
  // Equal bounds are a valid range; only a minimum above the maximum, or a zero, is refused.
  ASSERT_TRUE(push_heap_arguments(2048, 2048, equal));
  EXPECT_EQ(equal, (Args{"-Xms2048M", "-Xmx2048M"}));
}

TEST(HeapArguments, PushRefusesAnInvalidPairAndLeavesTheListAlone) {
  for (const auto& [min, max] : {std::pair{0u, 4096u}, std::pair{4096u, 2048u}}) {
    Args args = {"-Xmx2G", "-Dfoo=1"};
    // Args starts with a heap argument, so the comparison below would fail if old arguments were
    // removed before the pair is checked.
    auto result = push_heap_arguments(min, max, args);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().min_memory_mib, min);
    EXPECT_EQ(result.error().max_memory_mib, max);
    EXPECT_EQ(args, (Args{"-Xmx2G", "-Dfoo=1"}));
  }
  Args args;
  EXPECT_EQ(push_heap_arguments(4096, 2048, args).error().message(),
            "invalid heap range: min=4096, max=2048 MiB");
}

TEST(HeapArguments, FindReportsTheFirstHeapArgumentWithItsSource) {
  // -Xm is too short to match and is passed over; -Xmx comes before -Xms1G, so it is the one
  // reported.
  const Args args = {"-Xm", "-Dx=1", "-Xmx", "-Xms1G"};
  const auto found = find_heap_argument(NeoForgeLaunchError::kBackendJvmArgs, args);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->argument, "-Xmx");
  EXPECT_EQ(NeoForgeLaunchError(*found).message(),
            "backend jvmArgs contains conflicting memory argument -Xmx");

  EXPECT_FALSE(find_heap_argument("distribution metadata", Args{"-Xss1M", "-Xm", "-xms1G"}));
}

}  // namespace
}  // namespace launcher_core
