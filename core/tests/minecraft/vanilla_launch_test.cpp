// The complete command line of a vanilla launch, built from the published version files for
// Windows and for Linux in a scratch game folder; and the checks before it.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/minecraft/game_layout.hpp"
#include "core/minecraft/launch.hpp"
#include "core/tests/launch_goldens.hpp"
#include "core/tests/launch_test_support.hpp"
#include "core/tests/scratch_dir.hpp"
#include "core/tests/test_files.hpp"
#include "core/tests/vanilla_classpaths.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;

// Each test installs a version's files in the scratch game folder first and then calls launch(),
// which turns one Play into a list of strings. Whole lists are compared, so a change in the order
// of arguments fails a test just as a lost argument does.
class VanillaLaunchTest : public ::testing::Test {
 protected:
  fs::path game() const { return dir_.game(); }

  // The settings of one Play: the client config's JVM arguments (one of them a heap argument the
  // launcher's own pair replaces), the heap 1024..3072 and a quick-play server.
  LaunchSettings play_settings(const std::string& version) const {
    // The explicit 3072 passed below wins over max_memory: the expected lists contain -Xmx3072M,
    // not 4096, while min_memory comes through as -Xms1024M.
    ClientConfig config;
    config.version = version;
    config.java_version = 21;
    config.min_memory = 1024;
    config.max_memory = 4096;
    config.jvm_args = {"-Dquorvale.test=1", "-Xmx2G"};
    config.server_ip = "play.example.net:25565";
    return *settings_with_client_config(initial_launch_settings(config, game()), config, 3072);
  }

  std::vector<std::string> launch(const VersionMetadata& version, const JavaRuntime& java,
                                  OperatingSystem os) {
    // The same settings feed both the launch context and the JVM settings below, and the version
    // in them is taken from the metadata so that the two cannot disagree.
    const LaunchSettings settings = play_settings(version.id);
    auto spec = build_vanilla_launch_spec(version, java, game(),
                                          build_launch_context(testing::kSteve, settings), os);
    EXPECT_TRUE(spec) << (spec ? "" : format_error_chain(spec.error()).message);
    // EXPECT_TRUE only records the failure, and the fatal ASSERT macros cannot be used in a
    // function that returns a value. Leaving here avoids dereferencing a failed result; the caller
    // then compares with an empty list.
    if (!spec) return {};
    // This changes the spec in place, so it has to run before the command line is read from it.
    EXPECT_TRUE(apply_vanilla_jvm_settings(*spec, settings));
    EXPECT_EQ(spec->working_directory, game());
    // The scratch folder differs from run to run; passing it here lets the expected lists say
    // "<game>" instead.
    return testing::command_line(*spec, os, game());
  }

  // GoogleTest creates a new fixture object for each test, so no test sees files that another one
  // installed or removed.
  testing::LaunchScratch dir_;
};

TEST_F(VanillaLaunchTest, ModernVersionOnWindows) {
  const VersionMetadata version = testing::real_version("minecraft-1.21.1.json");
  testing::install_version_files(version, game());
  const std::string natives = testing::host_form("<game>/versions/1.21.1/natives");
  // The two adjacent literals of the heap dump line join into one argument. The heap pair comes
  // before the version's own JVM arguments, and the client config's -Dquorvale.test=1 after them,
  // just before -cp.
  std::vector<std::string> expected = {
      "/opt/java/21/bin/java",
      "-Xms1024M",
      "-Xmx3072M",
      "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe."
      "heapdump",
      "-Djava.library.path=" + natives,
      "-Djna.tmpdir=" + natives,
      "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + natives,
      "-Dio.netty.native.workdir=" + natives,
      "-Dminecraft.launcher.brand=QuorvaleLauncher",
      "-Dminecraft.launcher.version=0.1.2",
      "-Dquorvale.test=1",
      "-cp",
      testing::classpath(testing::kModernWindowsLibraries, "1.21.1", ';'),
      "net.minecraft.client.main.Main",
  };
  // The game arguments must come after the main class, because Java hands everything behind it to
  // the program.
  const auto arguments = testing::golden_game_arguments("release");
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(launch(version, testing::kJava21, OperatingSystem::Windows), expected);
  // The modern version ships no native archives: its natives folder is rebuilt empty.
  EXPECT_TRUE(fs::is_directory(game() / "versions/1.21.1/natives"));
  EXPECT_TRUE(fs::is_empty(game() / "versions/1.21.1/natives"));
}

TEST_F(VanillaLaunchTest, ModernVersionOnLinux) {
  const VersionMetadata version = testing::real_version("minecraft-1.21.1.json");
  testing::install_version_files(version, game());
  // The scratch folder and settings are made as in the Windows test; only the system passed to
  // launch() differs, whatever machine runs the test.
  EXPECT_EQ(launch(version, testing::kJava21, OperatingSystem::Linux),
            testing::golden_vanilla_linux_argv());
}

TEST_F(VanillaLaunchTest, LegacyVersionOnWindowsAndLinux) {
  const VersionMetadata version = testing::real_version("minecraft-1.12.2.json");
  testing::install_version_files(version, game());
  // Both passes share one game folder, so the Linux pass starts with the natives the Windows pass
  // extracted.
  for (const auto& [os, separator, natives_suffix] :
       {std::tuple{OperatingSystem::Windows, ';', "natives-windows"},
        std::tuple{OperatingSystem::Linux, ':', "natives-linux"}}) {
    // The list has no natives path and no trace of the quick-play server that play_settings()
    // sets: after the heap pair come only the client config's argument, the class path, the main
    // class and the game arguments.
    EXPECT_EQ(launch(version, testing::kJava8, os),
              (std::vector<std::string>{
                  "/opt/java/8/bin/java",
                  "-Xms1024M",
                  "-Xmx3072M",
                  "-Dquorvale.test=1",
                  "-cp",
                  testing::classpath(testing::kLegacyLibraries, "1.12.2", separator),
                  "net.minecraft.client.main.Main",
                  "--username",
                  "Steve",
                  "--version",
                  "1.12.2",
                  "--gameDir",
                  "<game>",
                  "--assetsDir",
                  testing::host_form("<game>/assets"),
                  "--assetIndex",
                  "1.12",
                  "--uuid",
                  "5627dd98-e6be-3c21-b8a8-e92344183641",
                  "--accessToken",
                  "0",
                  "--userType",
                  "legacy",
                  "--versionType",
                  "release",
              }));
    // The natives of the system's own archives, without their META-INF folders.
    const std::string suffix = natives_suffix;
    // The set must match exactly, so on the second pass it also proves that the Windows files are
    // gone. With "natives-linux" the second name is "jinput-platform-2.0.5-natives-linux.dll"; the
    // ending .dll is the same for both systems in this test.
    EXPECT_EQ(testing::file_names(game() / "versions/1.12.2/natives"),
              (std::set<std::string>{
                  "lwjgl-platform-2.9.4-nightly-20150209-" + suffix + ".dll",
                  "jinput-platform-2.0.5-" + suffix + ".dll",
                  "text2speech-1.10.3-" + suffix + ".dll",
              }));
  }
}

TEST_F(VanillaLaunchTest, JavaMustMatchTheVersion) {
  const VersionMetadata version = testing::real_version("minecraft-1.21.1.json");
  testing::install_version_files(version, game());
  // All files are installed, so only the Java version can fail. Java 22 is newer than the required
  // 21 and still refused: the major version must be equal, not just high enough.
  auto spec = build_vanilla_launch_spec(
      version, JavaRuntime{"/opt/java/22/bin/java", 22}, game(),
      build_launch_context(testing::kSteve, play_settings("1.21.1")), OperatingSystem::Windows);
  ASSERT_FALSE(spec);
  EXPECT_EQ(format_error_chain(spec.error()).message,
            // The cause's text is already in the message, so the chain adds no line.
            "failed to build LaunchSpec: Minecraft requires Java 21, but Java 22 was provided");
}

TEST_F(VanillaLaunchTest, MissingFilesAreAllCountedBeforeAnythingIsExtracted) {
  VersionMetadata version = testing::real_version("minecraft-1.12.2.json");
  testing::install_version_files(version, game());
  // Removing the whole folder counts as one missing component, the assets root, and not as one for
  // each asset.
  fs::remove_all(game() / "assets");
  fs::remove(game() / "versions/1.12.2/1.12.2.jar");
  fs::create_directory(game() / "versions/1.12.2/1.12.2.jar");  // a folder is not the jar
  fs::remove(game() / "libraries/com/google/guava/guava/21.0/guava-21.0.jar");
  const fs::path native_jar = game() /
                              "libraries/net/java/jinput/jinput-platform/2.0.5/"
                              "jinput-platform-2.0.5-natives-windows.jar";
  fs::remove(native_jar);

  // Missing files are a result, not an error: the check succeeds and returns the list. The list
  // has its own order (client jar, library, native jar, assets root), which is not the order of
  // the removals above.
  auto found = validate_runtime(version, game(), OperatingSystem::Windows);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->missing_components,
            (std::vector<MissingComponent>{
                MissingComponent::ClientJar{game() / "versions/1.12.2/1.12.2.jar"},
                MissingComponent::Library{
                    "com.google.guava:guava:21.0",
                    game() / "libraries/com/google/guava/guava/21.0/guava-21.0.jar"},
                MissingComponent::NativeJar{"net.java.jinput:jinput-platform:2.0.5",
                                            "natives-windows", native_jar},
                MissingComponent::AssetsRoot{game() / "assets"},
            }));
  // The same four components now stop the build, which reports only their number.
  auto spec = build_vanilla_launch_spec(
      version, testing::kJava8, game(),
      build_launch_context(testing::kSteve, play_settings("1.12.2")), OperatingSystem::Windows);
  ASSERT_FALSE(spec);
  EXPECT_EQ(spec.error().message(), "vanilla runtime is missing 4 required component(s)");
  // The natives folder would have been created by a build that got as far as extraction, so its
  // absence shows that the check came first.
  EXPECT_FALSE(fs::exists(game() / "versions/1.12.2/natives"));
}

TEST_F(VanillaLaunchTest, UnsafeLibraryPathStopsTheCheck) {
  VersionMetadata version = testing::real_version("minecraft-1.12.2.json");
  testing::install_version_files(version, game());
  // The path is changed after the install, so no file is lost by it. Below game/libraries, "oshi"
  // goes one level down and the three ".." go up to libraries, to the game folder and to its
  // parent, so the file would lie beside the game folder.
  version.libraries[1].downloads->artifact->path = "oshi/../../../escape.jar";
  // The assets are missing as well, yet the result is an error and not a list: an unsafe path ends
  // the check instead of being counted.
  fs::remove_all(game() / "assets");
  auto found = validate_runtime(version, game(), OperatingSystem::Windows);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(),
            "library oshi-project:oshi-core:1.1 has unsafe artifact path oshi/../../../escape.jar");
}

TEST_F(VanillaLaunchTest, HeapFromTheSettingsIsCheckedBeforeAnythingChanges) {
  LaunchSpec spec;
  spec.jvm_arguments = {"-Xss1M", "-Xmx1G"};
  LaunchSettings settings = play_settings("1.21.1");
  settings.jvm_args = {"-XX:MaxHeapSize=8g", "-Da=1"};
  // The minimum is above the maximum, which makes the range invalid.
  settings.heap_memory = HeapMemory{4096, 2048};
  EXPECT_EQ(apply_vanilla_jvm_settings(spec, settings).error().message(),
            "invalid heap range: min=4096, max=2048 MiB");
  // A failed call leaves the spec as it was: neither the heap pair nor the new arguments were
  // added, and the old -Xmx1G was not removed.
  EXPECT_EQ(spec.jvm_arguments, (std::vector<std::string>{"-Xss1M", "-Xmx1G"}));

  settings.heap_memory.reset();  // without a heap, foreign heap arguments stay
  ASSERT_TRUE(apply_vanilla_jvm_settings(spec, settings));
  // The settings' arguments are appended behind those already in the spec, in their own order.
  EXPECT_EQ(spec.jvm_arguments,
            (std::vector<std::string>{"-Xss1M", "-Xmx1G", "-XX:MaxHeapSize=8g", "-Da=1"}));
}

}  // namespace
}  // namespace launcher_core
