// Relative paths from version metadata and installer profiles: what the classpath rule accepts,
// and what Windows refuses besides.

#include "core/minecraft/relative_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/minecraft/launch_arguments.hpp"

namespace launcher_core {
namespace {

std::string shown(const std::optional<std::filesystem::path>& path) {
  return path ? path->generic_string() : "refused";
}

TEST(ClasspathArtifactPath, RefusesLeadingDotAndAllowsInnerDotsAndColons) {
#ifdef _WIN32
  // This host reads "a:" as a drive, which would take the place of "lib": refused by any rules.
  const std::string inner_colon = "refused";
#else
  const std::string inner_colon = "lib/a:b/c.jar";  // only a leading drive refuses off Windows
#endif
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"com/a//b/./c.jar", "com/a/b/c.jar"},
      {"./a.jar", "refused"},
      {"a/../b.jar", "refused"},
      {"\\a.jar", "refused"},
      {"/a.jar", "refused"},
      {"C:a.jar", "refused"},
      {"", "refused"},
      {"//", "refused"},
      {"lib/a:b/c.jar", inner_colon},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(classpath_artifact_path(c.text, OperatingSystem::Linux)), c.expected) << c.text;
  }
}

TEST(WindowsComponents, DevicesTrailingDotsAndStreamsAreRefusedOnlyForWindows) {
  for (const std::string text :
       {"natives/CON", "nul.dll", "Aux.tar.gz", "lpt9", "COM1.txt", "con .txt", "dir./a.dll",
        "a.dll ", "a.dll:stream", "com/ab:c/c.jar"}) {
    EXPECT_EQ(shown(classpath_artifact_path(text, OperatingSystem::Windows)), "refused") << text;
    EXPECT_NE(shown(checked_relative_path(text, {}, OperatingSystem::Linux)), "refused") << text;
  }
  for (const std::string text : {"console.dll", "COM0", "LPT10", "com/nul-1/x.jar", "CONx"}) {
    EXPECT_NE(shown(classpath_artifact_path(text, OperatingSystem::Windows)), "refused") << text;
  }
}

}  // namespace
}  // namespace launcher_core
