// Java discovery with fake "java" scripts and the real JDK. The Windows search (its folders, its
// PATH rules, "java.exe") runs on Linux too: the operating system and the environment are inputs.
#include "core/process/java.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/tests/async_test_support.hpp"
#include "tests/support/process_watch.hpp"

namespace launcher_core {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run_coroutine;

std::string stderr_line(const std::string& line) { return "echo '" + line + "' >&2\n"; }

const std::string kJava8 = stderr_line("java version \"1.8.0_301\"") +
                           stderr_line("Java(TM) SE Runtime Environment (build 1.8.0_301-b09)");
const std::string kJava17 = stderr_line("openjdk version \"17.0.2\" 2022-01-18") +
                            stderr_line("OpenJDK Runtime Environment (build 17.0.2+8-86)");
const std::string kJava25 = stderr_line("openjdk version \"25\" 2025-09-16");
const std::string kJava17WithToolOptions =
    stderr_line("Picked up JAVA_TOOL_OPTIONS: -Xmx1g") + kJava17;
const std::string kGarbage = "echo 'this is not java'\n";
const std::string kFails =
    stderr_line("Error: could not create the Java Virtual Machine.") + "exit 1\n";

class JavaDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("launcher-java-test-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }

  // An executable shell script standing in for a Java runtime.
  fs::path fake(const fs::path& relative, const std::string& body) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return path;
  }

  // A Java 17 that leaves a mark when it is run.
  fs::path marking_fake(const fs::path& relative) {
    return fake(relative, "touch '" + (root_ / "probed").string() + "'\n" + kJava17);
  }
  bool marked() const { return fs::exists(root_ / "probed"); }

  std::expected<JavaRuntime, JavaError> discover(JavaSearch search, std::uint32_t major) {
    return run_coroutine(discover_java(pool_.get_executor(), std::move(search), major));
  }

  JavaSearch windows_search(std::string path) {
    JavaSearch search;
    search.os = OperatingSystem::Windows;
    search.environment.path = std::move(path);
    search.probe_timeout = 300ms;
    return search;
  }

  std::string str(const fs::path& relative) const { return (root_ / relative).string(); }

  fs::path root_;
  asio::thread_pool pool_{2};
};

TEST(SplitPathList, SplitsAtTheSystemsSeparatorOnly) {
  struct Case {
    OperatingSystem os;
    std::string value;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {OperatingSystem::Windows, "C:\\Java\\jdk17;D:\\x", {"C:\\Java\\jdk17", "D:\\x"}},
      {OperatingSystem::Windows, "C:\\Java\\jdk17", {"C:\\Java\\jdk17"}},
      {OperatingSystem::Windows, "\"C:\\a;b\";D:\\x", {"C:\\a;b", "D:\\x"}},
      {OperatingSystem::Windows, "C:\\a;;D:\\x;", {"C:\\a", "", "D:\\x", ""}},
      {OperatingSystem::Linux, "/usr/lib/jvm/a:/opt/b", {"/usr/lib/jvm/a", "/opt/b"}},
      {OperatingSystem::Linux, "/opt/a;b", {"/opt/a;b"}},
      {OperatingSystem::Linux, "", {""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_path_list(c.os, c.value), c.entries) << c.value;
  }
}

TEST(ParseJavaVersion, ReadsTheMajorVersion) {
  struct Case {
    std::string output;
    std::optional<std::uint32_t> major;
  };
  const std::vector<Case> cases = {
      {"openjdk version \"17.0.2\" 2022-01-18", 17},
      {"java version \"1.8.0_301\"", 8},
      {"openjdk version \"21\" 2023-09-19", 21},
      {"openjdk version \"9-ea\"", 9},
      {"java version \"1\"", std::nullopt},
      {"java version \"1.\"", std::nullopt},
      {"openjdk version \"+11.0.1\"", 11},
      {"openjdk version \"4294967295\"", 4294967295u},
      {"openjdk version \"4294967296\"", std::nullopt},
      {"openjdk version \"x17\"", std::nullopt},
      {"openjdk version \"\"", std::nullopt},
      {"openjdk version 17", std::nullopt},
      {"Picked up JAVA_TOOL_OPTIONS: -Xmx1g\nopenjdk version \"17.0.2\"", 17},
      {"version without quotes\r\nopenjdk version \"21.0.1\"\r\n", 21},
      {"Openjdk Version \"17\"", std::nullopt},  // letter case matters
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_java_version(c.output), c.major) << c.output;
}

TEST(JavaErrors, TextsCausesAndDiagnosticForms) {
  const JavaRuntime j17{"/jdk17/bin/java", 17};
  const JavaRuntime j8{"/jdk8/bin/java", 8};
  const JavaRuntime j11{"/jdk11/bin/java", 11};
  const IoError exited(std::errc::io_error, "process exited with exit code: 1");
  struct Case {
    JavaError error;
    std::string text;
    bool has_cause;
  };
  const std::vector<Case> cases = {
      {JavaError::JavaNotFound{17}, "Java 17 was not found", false},
      {JavaError::VersionMismatch{21, {j17, j8, j11}},
       "Java 21 was not found; discovered Java 17, Java 8, Java 11", false},
      {JavaError::VersionMismatch{21, {}}, "Java 21 was not found; discovered", false},
      {JavaError::FailedToExecute{"/jdk/bin/java", exited},
       "failed to execute Java candidate /jdk/bin/java: process exited with exit code: 1", true},
      {JavaError::InvalidVersionOutput{"/jdk/bin/java", "garbage"},
       "Java candidate /jdk/bin/java returned unrecognized version output", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.cause() != nullptr, c.has_cause) << c.text;
  }
  EXPECT_EQ(cases[1].error.debug(),
            "VersionMismatch { required_major: 21, found_runtimes: [JavaRuntime { executable_path: "
            "\"/jdk17/bin/java\", major_version: 17 }, JavaRuntime { executable_path: "
            "\"/jdk8/bin/java\", major_version: 8 }, JavaRuntime { executable_path: "
            "\"/jdk11/bin/java\", major_version: 11 }] }");
  // The output shows only in the diagnostic form.
  EXPECT_EQ(cases[4].error.debug(),
            "InvalidVersionOutput { executable_path: \"/jdk/bin/java\", output: \"garbage\" }");
  EXPECT_EQ(format_error_chain(cases[3].error).message, cases[3].text);
  EXPECT_EQ(JavaError(JavaError::JavaNotFound{17}).debug(), "JavaNotFound { required_major: 17 }");
}

TEST_F(JavaDiscovery, WindowsFoldersComeInTheirFixedOrder) {
  JavaEnvironment environment;
  environment.program_files = "/pf";
  environment.program_files_x86 = "/pf86";
  environment.local_app_data = "/local";
  environment.user_profile = "/home/player";
  std::vector<fs::path> expected;
  for (const char* base : {"/pf", "/pf86"}) {
    for (const char* vendor :
         {"Java", "Eclipse Adoptium", "Microsoft", "Amazon Corretto", "Azul Systems", "BellSoft"}) {
      expected.push_back(fs::path(base) / vendor);
    }
  }
  for (const char* vendor : {"Eclipse Adoptium", "Microsoft", "Java"}) {
    expected.push_back(fs::path("/local") / "Programs" / vendor);
  }
  expected.push_back(fs::path("/home/player") / ".jdks");
  EXPECT_EQ(java_candidate_dirs(OperatingSystem::Windows, environment), expected);

  environment.program_files.reset();
  environment.user_profile.reset();
  EXPECT_EQ(java_candidate_dirs(OperatingSystem::Windows, environment).size(), 9u);
  EXPECT_EQ(java_candidate_dirs(OperatingSystem::Linux, environment),
            std::vector<fs::path>{"/usr/lib/jvm"});
}

TEST_F(JavaDiscovery, WindowsCandidatesInSearchOrderWithoutRelativeOrRepeatedEntries) {
  for (const char* folder : {"pf/Java/jdk-8", "pf/Java/jdk-17", "pf/BellSoft/liberica",
                             "pf86/Java/old", "local/Programs/Eclipse Adoptium/temurin",
                             "local/Programs/Java/x", "home/.jdks/corretto"}) {
    fs::create_directories(root_ / folder);
  }
  JavaEnvironment environment;
  environment.java_home = str("jdk-home");
  // An empty entry, a relative one, a quoted one holding ";", and JAVA_HOME's folder again,
  // spelled with "\" and a "." component.
  environment.path =
      str("p1") + ";;relative\\bin;\"" + str("quoted;dir") + "\";" + str("jdk-home") + "\\.\\bin;";
  environment.program_files = str("pf");
  environment.program_files_x86 = str("pf86");
  environment.local_app_data = str("local");
  environment.user_profile = str("home");

  const std::vector<fs::path> expected = {
      root_ / "jdk-home" / "bin" / "java.exe",
      root_ / "p1" / "java.exe",
      root_ / "quoted;dir" / "java.exe",
      root_ / "pf/Java/jdk-17/bin/java.exe",
      root_ / "pf/Java/jdk-8/bin/java.exe",
      root_ / "pf/BellSoft/liberica/bin/java.exe",
      root_ / "pf86/Java/old/bin/java.exe",
      root_ / "local/Programs/Eclipse Adoptium/temurin/bin/java.exe",
      root_ / "local/Programs/Java/x/bin/java.exe",
      root_ / "home/.jdks/corretto/bin/java.exe",
  };
  EXPECT_EQ(java_candidates(OperatingSystem::Windows, environment), expected);

  // A relative JAVA_HOME, and relative install folders, add nothing either.
  JavaEnvironment relative;
  relative.java_home = "jdk";
  relative.program_files = "Program Files";
  relative.path = "";
  EXPECT_TRUE(java_candidates(OperatingSystem::Windows, relative).empty());
}

TEST_F(JavaDiscovery, ReturnsTheFirstMatchAndProbesNoFurther) {
  fake("home/bin/java.exe", kJava8);
  fake("a/java.exe", kGarbage);
  fake("b/java.exe", kJava25);
  const fs::path match = fake("c/java.exe", kJava17WithToolOptions);
  marking_fake("d/java.exe");
  auto search = windows_search(str("a") + ";" + str("b") + ";" + str("c") + ";" + str("d"));
  search.environment.java_home = str("home");

  EXPECT_EQ(discover(search, 17), (JavaRuntime{match, 17}));
  EXPECT_FALSE(marked());
}

TEST_F(JavaDiscovery, MismatchListsEveryRuntimeInProbeOrder) {
  fake("a/java.exe", kJava25);
  fake("b/java.exe", kGarbage);
  fake("c/java.exe", kFails);
  fake("d/java.exe", "exec sleep 600\n");
  fake("e/java.exe", kJava8);
  const auto result = discover(
      windows_search(str("a") + ";" + str("b") + ";" + str("c") + ";" + str("d") + ";" + str("e")),
      21);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Java 21 was not found; discovered Java 25, Java 8");
  const auto& mismatch = std::get<JavaError::VersionMismatch>(result.error().variant());
  EXPECT_EQ(mismatch.found_runtimes,
            (std::vector<JavaRuntime>{{root_ / "a/java.exe", 25}, {root_ / "e/java.exe", 8}}));
}

TEST_F(JavaDiscovery, WithoutRuntimesUnreadableOutputBeatsFailedRunsWhichBeatNothing) {
  fake("fails/java.exe", kFails);
  fake("silent/java.exe", "exit 0\n");
  fake("garbage/java.exe", kGarbage);
  // A regular file that cannot be run.
  const fs::path not_executable = root_ / "plain/java.exe";
  fs::create_directories(not_executable.parent_path());
  std::ofstream(not_executable) << "not a program";
  fake("hangs/java.exe", "exec sleep 600\n");
  fs::create_directories(root_ / "folder/java.exe");  // a folder is no candidate

  struct Case {
    std::string path;
    std::string text;
  };
  const std::vector<Case> cases = {
      {str("plain") + ";" + str("silent") + ";" + str("garbage"),
       "Java candidate " + str("silent/java.exe") + " returned unrecognized version output"},
      {str("fails") + ";" + str("plain"), "failed to execute Java candidate " +
                                              str("fails/java.exe") +
                                              ": process exited with exit code: 1"},
      {str("hangs"), "failed to execute Java candidate " + str("hangs/java.exe") +
                         ": process did not finish within 300 ms"},
      {str("folder") + ";" + str("nowhere"), "Java 17 was not found"},
  };
  for (const auto& c : cases) {
    const auto result = discover(windows_search(c.path), 17);
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error().message(), c.text);
  }
  const auto silent = discover(windows_search(str("silent")), 17);
  EXPECT_EQ(std::get<JavaError::InvalidVersionOutput>(silent.error().variant()).output, "");
  const auto garbage = discover(windows_search(str("garbage")), 17);
  EXPECT_EQ(std::get<JavaError::InvalidVersionOutput>(garbage.error().variant()).output,
            "this is not java\n");
}

TEST_F(JavaDiscovery, HangingProbeIsSkippedAfterItsTimeOut) {
  fake("hangs/java.exe", "exec sleep 600\n");
  const fs::path match = fake("next/java.exe", kJava17);
  EXPECT_EQ(discover(windows_search(str("hangs") + ";" + str("next")), 17),
            (JavaRuntime{match, 17}));
}

asio::awaitable<void> until_exists(fs::path file) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!fs::exists(file) || fs::file_size(file) == 0) {
    timer.expires_after(10ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

TEST_F(JavaDiscovery, AbandonedDiscoveryKillsTheRunningProbe) {
  const fs::path pid_file = root_ / "probe.pid";
  fake("hangs/java.exe", "echo $$ > '" + pid_file.string() + "'\nexec sleep 600\n");
  auto search = windows_search(str("hangs"));
  search.probe_timeout = std::chrono::minutes(10);

  // Discovery loses a race against the probe's own start, as it would against a cancellation.
  run_coroutine([&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    co_await (discover_java(pool_.get_executor(), search, 17) || until_exists(pid_file));
  }());
  std::string pid_text;
  std::ifstream(pid_file) >> pid_text;
  const auto pid = static_cast<pid_t>(std::stol(pid_text));
  ASSERT_GT(pid, 0);
  // Killed, and reaped by the runner soon after: the id becomes free.
  EXPECT_TRUE(test_support::ProcessWatch(static_cast<std::uint32_t>(pid)).wait_reaped());
}

TEST_F(JavaDiscovery, StoppedWhileTheFoldersAreListedItEndsWithoutProbing) {
  // The folders are listed on the blocking pool (a long listing here); the stop arrives while
  // the listing runs. The search must end as stopped, on its own executor, and probe nothing:
  // an exception escaping onto a pool thread would end the whole program.
  for (int i = 0; i < 4000; ++i)
    fs::create_directories(root_ / "jvm" / ("jdk-" + std::to_string(i)));
  marking_fake("jvm/zz-jdk/bin/java");
  JavaSearch search;
  search.environment.installation_folders = std::vector<fs::path>{root_ / "jvm"};

  asio::io_context context;
  asio::cancellation_signal stop;
  std::optional<std::exception_ptr> ended;
  asio::co_spawn(context, discover_java(pool_.get_executor(), search, 17),
                 asio::bind_cancellation_slot(
                     stop.slot(), [&](std::exception_ptr error, auto) { ended = error; }));
  context.poll();  // the search now waits for the listing on the pool
  ASSERT_FALSE(ended);
  stop.emit(asio::cancellation_type::terminal);
  context.run();
  ASSERT_TRUE(ended);
  ASSERT_TRUE(*ended);
  try {
    std::rethrow_exception(*ended);
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), asio::error::operation_aborted);
  }
  EXPECT_FALSE(marked());
}

TEST_F(JavaDiscovery, JavaHomeComesBeforePathOnLinux) {
  const fs::path home = fake("home/bin/java", kJava25);
  marking_fake("bin/java");
  JavaSearch search;
  search.os = OperatingSystem::Linux;
  search.environment.java_home = str("home");
  search.environment.path = "relative:" + str("bin") + ":";
  EXPECT_EQ(discover(search, 25), (JavaRuntime{home, 25}));
  EXPECT_FALSE(marked());
}

TEST_F(JavaDiscovery, FindsTheRealJdk) {
  const fs::path jdk = LAUNCHER_TEST_JDK_HOME;
  JavaSearch search;
  search.os = OperatingSystem::Linux;
  search.environment.java_home = jdk.string();

  // The real runtime prints the tool options line first.
  ::setenv("JAVA_TOOL_OPTIONS", "-Xmx64m", 1);
  const auto found = discover(search, 17);
  ::unsetenv("JAVA_TOOL_OPTIONS");
  EXPECT_EQ(found, (JavaRuntime{jdk / "bin" / "java", 17}));

  // The launcher's own environment and system.
  const auto own = run_coroutine(discover_java(pool_.get_executor(), 17));
  ASSERT_TRUE(own.has_value()) << own.error().message();
  EXPECT_EQ(own->major_version, 17u);

  // Without any variable, /usr/lib/jvm holds it; links to the same runtime count once.
  JavaSearch bare;
  bare.os = OperatingSystem::Linux;
  const auto mismatch = discover(bare, 99);
  ASSERT_FALSE(mismatch.has_value());
  const auto& runtimes =
      std::get<JavaError::VersionMismatch>(mismatch.error().variant()).found_runtimes;
  const fs::path real_java = fs::canonical(jdk / "bin" / "java");
  std::size_t same = 0;
  for (const auto& runtime : runtimes) {
    EXPECT_EQ(runtime.executable_path.string().rfind("/usr/lib/jvm/", 0), 0u);
    if (fs::canonical(runtime.executable_path) == real_java) {
      ++same;
      EXPECT_EQ(runtime.major_version, 17u);
    }
  }
  EXPECT_EQ(same, 1u);
}

}  // namespace
}  // namespace launcher_core
