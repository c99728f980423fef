// The complete command line of a NeoForge launch for Windows and for Linux: the loader's version
// metadata (laid out as NeoForge publishes it) merged over the published 1.21.1 version file;
// and the heap rules of a NeoForge launch.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/minecraft/launcher.hpp"
#include "core/minecraft/neoforge/launch.hpp"
#include "core/tests/launch_goldens.hpp"
#include "core/tests/launch_test_support.hpp"
#include "core/tests/scratch_dir.hpp"
#include "core/tests/test_files.hpp"
#include "core/tests/vanilla_classpaths.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;

// Holds the inputs of one launch specification as members. A test changes options_ or the loader's
// metadata, then builds again; no process is started.
class NeoForgeLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vanilla_ = testing::real_version("minecraft-1.21.1.json");
    auto neoforge = parse_neoforge_version_metadata(
        testing::read_file(fs::path(LAUNCHER_TEST_FIXTURES_DIR) / "neoforge" / "version.json"));
    // A fatal failure in SetUp keeps the test body from running, so no test works with empty
    // loader metadata.
    ASSERT_TRUE(neoforge) << neoforge.error().message();
    neoforge_ = std::move(*neoforge);
  }

  fs::path game() const { return dir_.game(); }

  LaunchContext context() const {
    ClientConfig config;
    config.version = "1.21.1";
    config.server_ip = "play.example.net:25565";
    return build_launch_context(testing::kSteve, initial_launch_settings(config, game()));
  }

  // The system is a parameter, so both command lines can be built on one machine. A call that gets
  // past the first heap checks also creates the natives folder, which the tests use to tell how
  // far it came.
  std::expected<LaunchSpec, NeoForgeLaunchError> build(OperatingSystem os) {
    return build_neoforge_launch_spec(vanilla_, neoforge_, testing::kJava21, game(), context(),
                                      options_, os);
  }

  // Gives "ok" on success, so an expected error that did not occur shows up as a plain mismatch of
  // texts.
  std::string failure(OperatingSystem os = OperatingSystem::Windows) {
    auto spec = build(os);
    return spec ? "ok" : spec.error().message();
  }

  testing::LaunchScratch dir_;
  VersionMetadata vanilla_;
  NeoForgeVersionMetadata neoforge_;
  // Backend JVM arguments, then minimum and maximum heap in megabytes: they become -Xms1024M and
  // -Xmx3072M.
  NeoForgeLaunchOptions options_{{"-Dquorvale.test=1", "-Dfml.debug=false"}, 1024, 3072};
};

TEST_F(NeoForgeLaunchTest, OnWindows) {
  auto spec = build(OperatingSystem::Windows);
  ASSERT_TRUE(spec) << spec.error().message();
  EXPECT_EQ(spec->working_directory, game());
  const std::string natives = testing::host_form("<game>/versions/neoforge-21.1.77/natives");
  // The loader's own argument templates join their paths onto the libraries folder with "/".
  const std::string libraries = testing::host_form("<game>/libraries");
  // The order matters: Java, the heap pair, the backend's arguments, the version file's, the
  // loader's, then the classpath directly before the main class, since Java hands what follows the
  // main class to the program. Module path and classpath are both joined with ";", the Windows
  // separator.
  std::vector<std::string> expected = {
      "/opt/java/21/bin/java",
      "-Xms1024M",
      "-Xmx3072M",
      "-Dquorvale.test=1",
      "-Dfml.debug=false",
      "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe."
      "heapdump",
      "-Djava.library.path=" + natives,
      "-Djna.tmpdir=" + natives,
      "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + natives,
      "-Dio.netty.native.workdir=" + natives,
      "-Dminecraft.launcher.brand=QuorvaleLauncher",
      "-Dminecraft.launcher.version=0.1.2",
      "-Djava.net.preferIPv6Addresses=system",
      "-DignoreList=client-extra,1.21.1.jar",
      "-DlibraryDirectory=" + libraries,
      "-p",
      libraries + "/cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar;" + libraries +
          "/cpw/mods/securejarhandler/3.0.8/securejarhandler-3.0.8.jar",
      "--add-modules",
      "ALL-MODULE-PATH",
      "--add-opens",
      "java.base/java.util.jar=cpw.mods.securejarhandler",
      "-cp",
      testing::classpath(testing::neoforge_merged_libraries(testing::kModernWindowsLibraries),
                         "1.21.1", ';'),
      "cpw.mods.bootstraplauncher.BootstrapLauncher",
  };
  // Kept apart from the list above because both systems share them.
  const auto arguments = testing::golden_neoforge_game_arguments();
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(testing::command_line(*spec, OperatingSystem::Windows, game()), expected);
  // The natives belong to the loader's version folder.
  EXPECT_TRUE(fs::is_directory(game() / "versions/neoforge-21.1.77/natives"));
  EXPECT_FALSE(fs::exists(game() / "versions/1.21.1/natives"));
}

TEST_F(NeoForgeLaunchTest, OnLinux) {
  auto spec = build(OperatingSystem::Linux);
  ASSERT_TRUE(spec) << spec.error().message();
  EXPECT_EQ(testing::command_line(*spec, OperatingSystem::Linux, game()),
            testing::golden_neoforge_linux_argv());
  // The game arguments are those of the Windows launch: nothing in them depends on the system.
  auto windows = build(OperatingSystem::Windows);
  // Stops here on failure, as the next line reads through the result.
  ASSERT_TRUE(windows);
  EXPECT_EQ(spec->game_arguments, windows->game_arguments);
}

// The conflicting argument is there on purpose: both the pair and the argument are wrong, and the
// pair has to be the one reported.
TEST_F(NeoForgeLaunchTest, HeapPairIsCheckedFirst) {
  options_.jvm_args = {"-Xmx4G"};
  // The first pair fails because of its zero, though 0 is below 4096; the second because 4096 is
  // above 2048.
  for (const auto& [min, max] : {std::pair{0u, 4096u}, std::pair{4096u, 2048u}}) {
    options_.min_memory = min;
    options_.max_memory = max;
    EXPECT_EQ(failure(), "invalid RAM range: minMemory=" + std::to_string(min) +
                             ", maxMemory=" + std::to_string(max));
  }
  // The pair was refused before the natives folder was created.
  EXPECT_FALSE(fs::exists(game() / "versions"));
}

TEST_F(NeoForgeLaunchTest, HeapArgumentsFromElsewhereAreRefused) {
  // The harmless argument shows that the message names the offending one, not the first in the
  // list.
  options_.jvm_args = {"-Da=1", "-Xmx4G"};
  EXPECT_EQ(failure(), "backend jvmArgs contains conflicting memory argument -Xmx4G");
  EXPECT_FALSE(fs::exists(game() / "versions"));  // before the natives

  // The backend's arguments have to be valid here, or the check would stop at them before reaching
  // the metadata.
  options_.jvm_args = {"-Da=1"};
  // The long form of -Xmx, so the check has to know more than the short spelling. It is added to
  // the loader's metadata, which the message calls distribution metadata.
  neoforge_.arguments.jvm.push_back(Argument{"-XX:MaxHeapSize=2g"});
  EXPECT_EQ(failure(OperatingSystem::Linux),
            "distribution metadata contains conflicting memory argument -XX:MaxHeapSize=2g");
  EXPECT_TRUE(fs::is_directory(game() / "versions/neoforge-21.1.77/natives"));  // after them
}

TEST_F(NeoForgeLaunchTest, LaunchSpecFailuresAreWrapped) {
  // This launch has no value for the placeholder. It is refused instead of being passed to the
  // game as text, and the message keeps each layer: the launch step, the failed expansion and the
  // placeholder's name.
  neoforge_.arguments.game.push_back(Argument{"${resolution_width}"});
  EXPECT_EQ(failure(),
            "failed to build NeoForge LaunchSpec: failed to expand argument: unknown placeholder "
            "${resolution_width}");
}

}  // namespace
}  // namespace launcher_core
