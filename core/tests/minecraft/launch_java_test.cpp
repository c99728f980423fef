// The golden launch specifications started for real: the fake game (a Java program of the test
// fixtures, standing in for Minecraft and for the NeoForge boot launcher) is started by the
// process runner from the vanilla and the NeoForge specification built for Linux, and what it
// received must be exactly the golden command line: the raw argv the operating system handed
// to Java, and what the game itself saw (JVM arguments, class path, main class, arguments,
// working folder).

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/minecraft/game_layout.hpp"
#include "core/minecraft/launch.hpp"
#include "core/minecraft/neoforge/launch.hpp"
#include "core/process/process.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tests/launch_goldens.hpp"
#include "core/tests/launch_test_support.hpp"
#include "core/tests/scratch_dir.hpp"
#include "core/tests/test_files.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tests/support/zip_writer.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// The fake game under Minecraft's main class and under the NeoForge boot launcher's.
const test_support::JavaFixtures& fixtures() {
  static const test_support::JavaFixtures built = [] {
    auto fixtures = test_support::JavaFixtures::build(
        test_support::test_cache_dir() / "java",
        {std::string(test_support::kMinecraftMainClass), testing::kNeoForgeBootMainClass});
    if (!fixtures) throw std::runtime_error(fixtures.error());
    return std::move(*fixtures);
  }();
  return built;
}

void write_jar(const fs::path& path, const std::vector<test_support::ZipEntryToWrite>& entries,
               const std::optional<std::string>& main_class = std::nullopt) {
  fs::create_directories(path.parent_path());
  auto written = test_support::write_jar_file(path, entries, main_class);
  ASSERT_TRUE(written) << written.error();
}

// Every library artifact of the version as a real (empty) jar, which is what a JVM is given.
void install_library_jars(const std::vector<Library>& libraries, const fs::path& game) {
  for (const Library& library : libraries) {
    if (library.downloads && library.downloads->artifact) {
      write_jar(game / "libraries" / library.downloads->artifact->path, {});
    }
  }
}

struct Received {
  std::vector<std::string> argv;  // as the operating system handed it over
  test_support::FakeGameReport report;
};

// Starts the game from the launch spec, holds the game until its argv is read, then lets it exit.
Received start(LaunchSpec spec, const fs::path& game) {
  test_support::FakeGameControl control;
  control.output_lines = 1;
  control.wait_for_file = game / "go";
  EXPECT_TRUE(test_support::write_fake_game_control(game / "fake-game.properties", control));
  Runtime runtime(2, 2);
  Received received;
  auto task = [&]() -> asio::awaitable<ProcessCompletion> {
    auto process = spawn_supervised_process(co_await asio::this_coro::executor, std::move(spec));
    if (!process) co_return std::unexpected(std::move(process.error()));
    // The first line comes before the game starts waiting: it is alive now.
    auto first = co_await process->next_output();
    EXPECT_TRUE(first);
    std::ifstream cmdline("/proc/" + std::to_string(process->id()) + "/cmdline", std::ios::binary);
    const std::string raw(std::istreambuf_iterator<char>(cmdline), {});
    for (std::size_t start = 0; start < raw.size();) {
      const std::size_t end = raw.find('\0', start);
      received.argv.push_back(raw.substr(start, end - start));
      start = end + 1;
    }
    testing::write_text(game / "go", "");
    for (;;) {
      auto chunk = co_await process->next_output();
      if (!chunk) break;
    }
    co_return co_await wait_process(std::move(*process));
  };
  auto completion = runtime.block_on(task());
  EXPECT_TRUE(completion) << completion.error().message();
  if (completion) {
    EXPECT_EQ(completion->exit_code, 0u);
  }
  auto report = test_support::read_fake_game_report(game / "fake-game-report.jsonl");
  EXPECT_TRUE(report) << report.error();
  if (report) received.report = std::move(*report);
  return received;
}

std::vector<std::string> with_placeholders(std::vector<std::string> argv, const fs::path& game,
                                           const fs::path& java) {
  if (!argv.empty() && argv[0] == java.string()) argv[0] = testing::kGoldenJava;
  for (std::string& argument : argv)
    argument = testing::replace_all(argument, game.string(), "<game>");
  return argv;
}

// What the game saw, as a command line: the JVM reports "-p X" as "--module-path=X" and
// "--add-modules X" as "--add-modules=X"; they are put back in the form they were given in.
std::vector<std::string> seen_command_line(const test_support::FakeGameReport& report) {
  std::vector<std::string> argv = {testing::kGoldenJava};
  for (const std::string& argument : report.jvm_arguments) {
    bool split = false;
    for (const auto& [given, reported] :
         {std::pair{"-p", "--module-path="}, std::pair{"--add-modules", "--add-modules="},
          std::pair{"--add-opens", "--add-opens="}}) {
      if (argument.starts_with(reported)) {
        argv.push_back(given);
        argv.push_back(argument.substr(std::string_view(reported).size()));
        split = true;
      }
    }
    if (!split) argv.push_back(argument);
  }
  argv.push_back("-cp");
  argv.push_back(report.properties.at("java.class.path"));
  argv.push_back(report.main_class);
  argv.insert(argv.end(), report.arguments.begin(), report.arguments.end());
  return argv;
}

class LaunchJavaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Presented as the Java 21 that 1.21.1 asks for; the fixtures are built for release 17.
    java_ = JavaRuntime{fixtures().tools().java, 21};
    vanilla_ = testing::real_version("minecraft-1.21.1.json");
    install_library_jars(vanilla_.libraries, game());
    fs::create_directories(game() / "assets");
  }

  fs::path game() const { return dir_.path() / "game"; }

  LaunchSettings play_settings() const {
    ClientConfig config;
    config.version = "1.21.1";
    config.java_version = 21;
    config.min_memory = 1024;
    config.max_memory = 4096;
    config.jvm_args = {"-Dquorvale.test=1", "-Xmx2G"};
    config.server_ip = "play.example.net:25565";
    return *settings_with_client_config(initial_launch_settings(config, game()), config, 3072);
  }

  void expect_golden(const LaunchSpec& spec, const std::vector<std::string>& golden) {
    const Received received = start(spec, game());
    EXPECT_EQ(with_placeholders(received.argv, game(), java_.executable_path), golden);
    EXPECT_TRUE(received.report.complete);
    EXPECT_EQ(with_placeholders(seen_command_line(received.report), game(), java_.executable_path),
              golden);
    EXPECT_EQ(received.report.working_directory, game().string());
  }

  ScratchDir dir_;
  JavaRuntime java_;
  VersionMetadata vanilla_;
};

TEST_F(LaunchJavaTest, VanillaGameReceivesTheGoldenCommandLine) {
  write_jar(client_jar_path(game(), "1.21.1"),
            *fixtures().game_classes(test_support::kMinecraftMainClass));
  const LaunchSettings settings = play_settings();
  auto spec = build_vanilla_launch_spec(vanilla_, java_, game(),
                                        build_launch_context(testing::kSteve, settings),
                                        OperatingSystem::Linux);
  ASSERT_TRUE(spec) << format_error_chain(spec.error()).message;
  ASSERT_TRUE(apply_vanilla_jvm_settings(*spec, settings));
  expect_golden(*spec, testing::golden_vanilla_linux_argv());
}

TEST_F(LaunchJavaTest, NeoForgeGameReceivesTheGoldenCommandLine) {
  auto neoforge = parse_neoforge_version_metadata(
      testing::read_file(fs::path(LAUNCHER_TEST_FIXTURES_DIR) / "neoforge" / "version.json"));
  ASSERT_TRUE(neoforge) << neoforge.error().message();
  install_library_jars(neoforge->libraries, game());
  write_jar(client_jar_path(game(), "1.21.1"), {});
  // The boot launcher (on the module path and the class path) is the fake game.
  write_jar(game() / "libraries/cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar",
            *fixtures().game_classes(testing::kNeoForgeBootMainClass));
  auto spec = build_neoforge_launch_spec(
      vanilla_, *neoforge, java_, game(), build_launch_context(testing::kSteve, play_settings()),
      NeoForgeLaunchOptions{{"-Dquorvale.test=1", "-Dfml.debug=false"}, 1024, 3072},
      OperatingSystem::Linux);
  ASSERT_TRUE(spec) << spec.error().message();
  expect_golden(*spec, testing::golden_neoforge_linux_argv());
}

}  // namespace
}  // namespace launcher_core
