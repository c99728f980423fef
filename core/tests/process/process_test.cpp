// The core's supervised processes against real children: the platform layer's test child, and a
// real Java class compiled by the test.
#include "core/process/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "core/tests/async_test_support.hpp"
#include "tests/support/process_watch.hpp"

namespace launcher_core {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::run_coroutine;

// A launch specification that runs the test child: its mode goes first, where the JVM arguments
// stand; the
// "-cp", classpath and main class that follow are ignored by it.
LaunchSpec child_launch(std::vector<std::string> mode) {
  LaunchSpec launch;
  launch.java_executable = LAUNCHER_TEST_CHILD;
  launch.jvm_arguments = std::move(mode);
  // With no classpath set, child_launch({"exit", "3"}) reaches the child as exit, 3, -cp, an empty
  // string and Main, so a mode can read its own arguments from the front.
  launch.main_class = "Main";
  return launch;
}

// Removes whatever an earlier run left under the same name before creating the folder, so an old
// marker file cannot decide a result. Nothing is deleted afterwards, and each test needs its own
// name, because a second call with the same one empties the first folder.
fs::path temp_folder(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / ("launcher-process-test-" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Turns a failed start into an exception, so the test coroutines can use the handle directly. The
// ASSERT macros are no help there: they leave through a plain return, which a coroutine does not
// allow.
SupervisedProcess spawn(asio::any_io_executor executor, LaunchSpec launch,
                        platform::ProcessOptions options = {}) {
  auto process = spawn_supervised_process(std::move(executor), std::move(launch), options);
  if (!process) throw std::runtime_error(process.error().message());
  return std::move(*process);
}

// What one process left behind: its chunks of both streams in the order they were received, and
// how it ended.
struct Drained {
  std::vector<ProcessOutput> chunks;
  ProcessCompletion completion;
};

// Reads every chunk until the end, then waits.
asio::awaitable<Drained> drain(SupervisedProcess process) {
  // The ProcessExit here is only a placeholder until the wait below replaces it.
  Drained drained{{}, ProcessExit{}};
  for (;;) {
    auto chunk = co_await process.next_output();
    if (!chunk) break;
    drained.chunks.push_back(std::move(*chunk));
  }
  // The wait takes the handle by move, so it has to come after the loop; no output can be read
  // through this handle any more.
  drained.completion = co_await wait_process(std::move(process));
  co_return drained;
}

// Joins the bytes of one stream in order of arrival. Chunk boundaries and the interleaving with
// the other stream are lost on purpose, since neither is fixed from run to run.
std::string joined(const std::vector<ProcessOutput>& chunks, ProcessStream stream) {
  std::string text;
  for (const auto& chunk : chunks) {
    if (chunk.stream == stream) text += chunk.bytes;
  }
  return text;
}

TEST(ProcessCommand, PlacesEveryArgumentInLaunchOrder) {
  LaunchSpec launch;
  launch.java_executable = "/opt/jdk/bin/java";
  launch.jvm_arguments = {"-Xmx2G", "-Dname=a b"};
  launch.classpath = {"/lib/a.jar", "/lib/b c.jar"};
  launch.main_class = "net.minecraft.client.main.Main";
  launch.game_arguments = {"--username", "Steve"};
  launch.working_directory = "/game";

  // The separator is passed in, so the expected command line is the same whatever the platform's
  // own separator is.
  const auto command = process_command(launch, ':');
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->program, fs::path("/opt/jdk/bin/java"));
  EXPECT_EQ(command->working_directory, fs::path("/game"));
  EXPECT_EQ(command->arguments,
            (std::vector<std::string>{"-Xmx2G", "-Dname=a b", "-cp", "/lib/a.jar:/lib/b c.jar",
                                      "net.minecraft.client.main.Main", "--username", "Steve"}));

  // An empty classpath keeps its place: "-cp" is still followed by an empty argument. Without it
  // Java would take the main class name as the classpath.
  launch.classpath.clear();
  EXPECT_EQ(process_command(launch, ':')->arguments,
            (std::vector<std::string>{"-Xmx2G", "-Dname=a b", "-cp", "",
                                      "net.minecraft.client.main.Main", "--username", "Steve"}));
}

TEST(JoinClasspath, JoinsWithTheSeparatorAndRefusesWhatItCannotCarry) {
  struct Case {
    std::vector<fs::path> entries;
    char separator;
    std::optional<std::string> joined;  // nullopt: refused
    // The character the error must report; it stays 0 in the accepted cases, where it is not
    // looked at.
    char refused = 0;
  };
  // The separator is refused only where it is the one in use, while a double quote is refused with
  // either separator. Every refused case has its bad entry last, which the failure message below
  // relies on.
  const std::vector<Case> cases = {
      {{}, ':', "", 0},
      {{"/a/x.jar"}, ':', "/a/x.jar", 0},
      {{"/a/x.jar", "/b c/y.jar"}, ':', "/a/x.jar:/b c/y.jar", 0},
      {{"C:\\games\\a b.jar", "D:\\y.jar"}, ';', "C:\\games\\a b.jar;D:\\y.jar", 0},
      {{"/a;b.jar"}, ':', "/a;b.jar", 0},  // the other system's separator is an ordinary character
      {{"/ok.jar", "/a:b.jar"}, ':', std::nullopt, ':'},
      {{"C:\\ok.jar", "C:\\a;b.jar"}, ';', std::nullopt, ';'},
      {{"/a\"b.jar"}, ':', std::nullopt, '"'},
      {{"C:\\a\"b.jar"}, ';', std::nullopt, '"'},
  };
  for (const auto& c : cases) {
    const auto result = join_classpath(c.entries, c.separator);
    if (c.joined) {
      EXPECT_EQ(result, *c.joined);
    } else {
      ASSERT_FALSE(result.has_value()) << c.entries.back();
      EXPECT_EQ(result.error().character(), c.refused);
      EXPECT_EQ(result.error().message(), std::string("path segment contains `") + c.refused + "`");
    }
  }
}

TEST(ProcessErrors, TextsCausesAndDiagnosticForms) {
  // The expected texts take the system's wording from this error instead of spelling it out, so
  // they do not depend on how the platform phrases it.
  const IoError not_found(std::make_error_code(std::errc::no_such_file_or_directory));
  const std::string os_text = not_found.message();
  struct Case {
    ProcessError error;
    std::string text;
    bool has_cause;
    std::string debug;
  };
  // The first two entries are also used by index after the loop, so new cases belong after them.
  const std::vector<Case> cases = {
      {ProcessError::InvalidSpec{
           ProcessSpecError(ProcessSpecError::InvalidClasspath{PathListJoinError()})},
       "invalid launch specification: classpath contains a path-list separator", true,
       "InvalidSpec(InvalidClasspath { source: JoinPathsError })"},
      {ProcessError::Spawn{"/opt/java \"x\"", not_found},
       "failed to launch /opt/java \"x\": " + os_text, true,
       "Spawn { executable_path: \"/opt/java \\\"x\\\"\", source: " + not_found.debug() + " }"},
      {ProcessError::MissingOutputPipe{ProcessStream::Stderr},
       "launched process has no piped stderr", false, "MissingOutputPipe { stream: \"stderr\" }"},
      {ProcessError::Wait{not_found}, "failed to wait for process: " + os_text, true,
       "Wait { source: " + not_found.debug() + " }"},
      {ProcessError::Kill{not_found}, "failed to kill process: " + os_text, true,
       "Kill { source: " + not_found.debug() + " }"},
      {ProcessError::ReadOutput{ProcessStream::Stdout, not_found},
       "failed to read process stdout: " + os_text, true,
       "ReadOutput { stream: \"stdout\", source: " + not_found.debug() + " }"},
      {ProcessError::OutputTaskFailed{ProcessStream::Stderr, TaskJoinError::cancelled()},
       "process stderr reader task failed: task was cancelled", true,
       "OutputTaskFailed { stream: \"stderr\", source: JoinError::Cancelled }"},
      {ProcessError::SupervisorStopped{}, "process supervisor stopped without a result", false,
       "SupervisorStopped"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.cause() != nullptr, c.has_cause) << c.text;
    EXPECT_EQ(c.error.debug(), c.debug);
  }

  // The player's chain: the join failure adds its own line; a spawn failure's cause is already
  // in its text.
  EXPECT_EQ(format_error_chain(cases[0].error).message,
            "invalid launch specification: classpath contains a path-list separator\n"
            "Причина: path segment contains `\"`");
  // This error does have a cause, as its table entry says, yet the chain stays at one line because
  // the cause's text already ends the message.
  EXPECT_EQ(format_error_chain(cases[1].error).message, cases[1].text);
}

// The child writes 20000 bytes and a chunk holds at most 8192. Two full chunks carry only 16384,
// so at least three must arrive; there may be more, as a read can return less than a full chunk.
TEST(SupervisedProcess, BurstArrivesAsBoundedStdoutChunksThenEnds) {
  const auto launch = child_launch({"burst", "20000"});
  // The lambda captures by reference, and its coroutine reaches those captures through the lambda
  // object. That temporary lives until the end of this whole statement, which is long enough
  // because run_coroutine returns the finished result. Storing the awaitable and running it in a
  // later statement would leave it with a dangling lambda.
  const auto drained = run_coroutine([&]() -> asio::awaitable<Drained> {
    co_return co_await drain(spawn(co_await asio::this_coro::executor, launch));
  }());
  ASSERT_EQ(drained.completion, (ProcessExit{0, false}));
  std::string expected(20000, '\0');
  // The pattern repeats every 251 bytes: byte 35 is 245, byte 36 is 252 % 251 = 1. As 8192 is not
  // a multiple of 251, a lost or swapped full chunk shifts the pattern and the comparison fails.
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(i * 7 % 251);
  EXPECT_GE(drained.chunks.size(), 3u);
  for (const auto& chunk : drained.chunks) {
    EXPECT_EQ(chunk.stream, ProcessStream::Stdout);
    EXPECT_GE(chunk.bytes.size(), 1u);
    EXPECT_LE(chunk.bytes.size(), 8192u);
  }
  // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of binary bytes.
  EXPECT_TRUE(joined(drained.chunks, ProcessStream::Stdout) == expected);
}

TEST(SupervisedProcess, TagsStreamsAndReportsExitCodesAsResults) {
  const auto both = child_launch({"streams"});
  const auto streams = run_coroutine([&]() -> asio::awaitable<Drained> {
    co_return co_await drain(spawn(co_await asio::this_coro::executor, both));
  }());
  EXPECT_EQ(streams.completion, (ProcessExit{0, false}));
  // Each stream is checked by itself, because the order in which chunks of two separate pipes
  // arrive is not fixed.
  EXPECT_EQ(joined(streams.chunks, ProcessStream::Stdout), "out\n");
  EXPECT_EQ(joined(streams.chunks, ProcessStream::Stderr), "err\n");

  const auto exit_three = child_launch({"exit", "3"});
  const auto silent = run_coroutine([&]() -> asio::awaitable<Drained> {
    co_return co_await drain(spawn(co_await asio::this_coro::executor, exit_three));
  }());
  // A child that prints nothing ends the read loop on its first pass, and a nonzero code then
  // comes back as an ordinary ProcessExit, not as an error.
  EXPECT_TRUE(silent.chunks.empty());
  EXPECT_EQ(silent.completion, (ProcessExit{3, false}));
}

TEST(SupervisedProcess, KillRequestEndsTheChildWithCodeOne) {
  // Once it runs, and before it could do anything.
  for (const bool wait_until_running : {true, false}) {
    const auto launch = child_launch({"sleep"});
    const auto drained = run_coroutine([&]() -> asio::awaitable<Drained> {
      auto process = spawn(co_await asio::this_coro::executor, launch);
      if (wait_until_running) {
        const auto ready = co_await process.next_output();
        // Taking this chunk proves that the child has started its own code. In the other round the
        // kill may come before or after "ready" is printed, so the remaining output is not
        // checked.
        EXPECT_EQ(ready, (ProcessOutput{ProcessStream::Stdout, "ready\n"}));
      }
      // The second request must change nothing. Both come before the drain, which still has to see
      // the output end and then get the exit status.
      process.request_kill();
      process.request_kill();
      co_return co_await drain(std::move(process));
    }());
    EXPECT_EQ(drained.completion, (ProcessExit{1, true})) << wait_until_running;
  }
}

TEST(SupervisedProcess, WaitWithoutReadingTheOutputStillCompletes) {
  // 300000 bytes are far more than a Linux pipe holds by default (65536), so the child would block
  // in its write and never exit if nothing emptied the pipe during the wait.
  const auto launch = child_launch({"burst", "300000"});
  const auto completion = run_coroutine([&]() -> asio::awaitable<ProcessCompletion> {
    co_return co_await wait_process(spawn(co_await asio::this_coro::executor, launch));
  }());
  EXPECT_EQ(completion, (ProcessExit{0, false}));
}

TEST(SupervisedProcess, DroppingTheHandleOrStoppingTheGameEndsTheChild) {
  for (const bool through_wait_game_process : {false, true}) {
    const auto launch = child_launch({"sleep"});
    // Declared outside the coroutine so that it outlives the process handle and can still be asked
    // once the handle is gone.
    std::optional<test_support::ProcessWatch> watch;
    run_coroutine([&]() -> asio::awaitable<void> {
      auto process = spawn(co_await asio::this_coro::executor, launch);
      watch.emplace(process.id());
      EXPECT_TRUE(co_await process.next_output());  // running
      EXPECT_TRUE(watch->running());
      if (through_wait_game_process) {
        co_await wait_game_process(std::move(process));
      } else {
        // Moved into a local of this block, so the handle is destroyed at the closing brace, while
        // the coroutine is still running.
        auto dropped = std::move(process);
      }
    }());
    // Reaped by the runner: the id is free.
    EXPECT_TRUE(watch->wait_reaped()) << through_wait_game_process;
  }
}

TEST(SupervisedProcess, DroppingARunningHandleDoesNotWaitForTheChildsEnd) {
  // The child ignores SIGTERM and its grandchild has left the group with the output pipes, so
  // after the kill the runner waits for the pipes until the grace period is over (far longer
  // here than the test runs). The handle is dropped on the runtime's only scheduler thread.
  Runtime runtime(1, 1);
  const auto launch = child_launch({"grandchild", "sleep", "detached", "ignore-term"});
  platform::ProcessOptions long_grace;
  // Ten minutes against the 60 seconds allowed for the drop below: a drop that waited for the
  // pipes would run into that limit and fail the test, not pass late.
  long_grace.pipe_grace = std::chrono::minutes(10);
  auto process = spawn(runtime.executor(), launch, long_grace);
  test_support::ProcessWatch child(process.id());
  // The child prints the grandchild's id; the grandchild prints "ready" once it has left the
  // group. Both are awaited, so the drop's kill cannot reach the grandchild.
  const auto id_line = runtime.block_on([](SupervisedProcess& p) -> asio::awaitable<std::string> {
    // Collects the chunks of both streams and is searched again from the start each time, since a
    // line may be split between reads. After "12" there is no complete line yet; after
    // "34\nready\n" the id is 1234 and both conditions hold.
    std::string text;
    std::string id;
    bool ready = false;
    for (;;) {
      auto chunk = co_await p.next_output();
      // The output ended before both lines were seen; the empty string makes the ASSERT after this
      // call fail.
      if (!chunk) co_return std::string();
      text += chunk->bytes;
      for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
           start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (line == "ready") ready = true;
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) id = line;
      }
      if (ready && !id.empty()) co_return id;
    }
  }(process));
  ASSERT_FALSE(id_line.empty());
  const auto grandchild_pid = static_cast<std::uint32_t>(std::stoul(id_line));
  test_support::ProcessWatch grandchild(grandchild_pid);
  // Both must be alive at this point, otherwise the later checks for their end would prove
  // nothing.
  ASSERT_TRUE(child.running());
  ASSERT_TRUE(grandchild.running());

  // Here the handle is a parameter and not a capture: the lambda object is gone once this
  // statement ends, while the coroutine may still be running. Parameters are moved into the
  // coroutine's own frame and stay valid.
  auto dropped = runtime.spawn(
      [](SupervisedProcess p) -> asio::awaitable<void> {
        // Destroyed when the coroutine returns, so the drop happens on the scheduler thread. The
        // future becomes ready only if that destructor comes back.
        auto gone = std::move(p);
        co_return;
      }(std::move(process)),
      asio::use_future);
  const bool returned = dropped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Right after the drop the child is still there: the pipes are held, so it is not reaped yet.
  const bool child_still_there = child.id_taken();
  ::kill(static_cast<pid_t>(grandchild_pid), SIGKILL);  // the test's own stray, in every case
  // Checked only after the kill above, because a failed ASSERT leaves the test at once and the
  // grandchild would stay behind.
  ASSERT_TRUE(returned) << "dropping the handle waited for the child";
  EXPECT_TRUE(child_still_there);
  // Once the grandchild is gone the pipes end, and the runner reaps the child on its own thread.
  EXPECT_TRUE(grandchild.wait_ended());
  // The grandchild was not started by the runner, so only its end is checked above; the child is
  // the runner's own and must also be reaped.
  EXPECT_TRUE(child.wait_reaped());
}

TEST(SupervisedProcess, InvalidClasspathStartsNothing) {
  const fs::path folder = temp_folder("invalid");
  auto refused = child_launch({"touch", (folder / "marker").string()});
  // Built with the platform's own separator, so the second entry is refused on whichever system
  // the test runs.
  refused.classpath = {"/lib/a.jar", std::string("/lib/odd") + kClasspathSeparator + "b.jar"};
  // This context is never run: the refusal has to come straight from the call, before any
  // asynchronous work.
  asio::io_context context;
  const auto result = spawn_supervised_process(context.get_executor(), refused);
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(std::holds_alternative<ProcessError::InvalidSpec>(result.error().variant()));
  EXPECT_EQ(format_error_chain(result.error()).message,
            std::string("invalid launch specification: classpath contains a path-list separator\n"
                        "Причина: path segment contains `") +
                kClasspathSeparator + "`");

  // The same launch with a sound classpath runs to its end; the refused one left no trace.
  auto accepted = child_launch({"touch", (folder / "other").string()});
  accepted.classpath = {"/lib/a.jar"};
  const auto completion = run_coroutine([&]() -> asio::awaitable<ProcessCompletion> {
    co_return co_await wait_process(spawn(co_await asio::this_coro::executor, accepted));
  }());
  EXPECT_EQ(completion, (ProcessExit{0, false}));
  EXPECT_TRUE(fs::exists(folder / "other"));
  EXPECT_FALSE(fs::exists(folder / "marker"));
}

TEST(SupervisedProcess, MissingJavaIsASpawnErrorNamingThePath) {
  // The folder has just been created empty, so neither "bin" nor "java" can exist in it.
  const fs::path missing = temp_folder("missing") / "bin" / "java";
  LaunchSpec launch;
  launch.java_executable = missing;
  asio::io_context context;
  const auto result = spawn_supervised_process(context.get_executor(), launch);
  ASSERT_FALSE(result.has_value());
  const auto* spawn_error = std::get_if<ProcessError::Spawn>(&result.error().variant());
  ASSERT_NE(spawn_error, nullptr);
  EXPECT_EQ(spawn_error->executable_path, missing);
  EXPECT_EQ(result.error().message(),
            "failed to launch " + missing.string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(format_error_chain(result.error()).message, result.error().message());
}

// Runs a command to its end (for compiling the Java fixture).
platform::ProcessResult run_to_end(const platform::Command& command, std::string& output) {
  // Declared before the child so that it is destroyed after it, since the output callback locks
  // it. The callback ignores which stream the bytes came from, so both end up in the same text.
  std::mutex mutex;
  auto child =
      platform::ChildProcess::start(command, {[&](platform::OutputStream, std::string_view bytes) {
                                                std::lock_guard lock(mutex);
                                                output += bytes;
                                              },
                                              {},
                                              {}});
  if (!child) throw std::system_error(child.error(), "start");
  return child->wait();
}

TEST(SupervisedProcess, RealJavaReceivesTheCommandLine) {
  const fs::path root = temp_folder("java");
  const fs::path sources = root / "src";
  // The space in the name checks that a classpath entry containing one reaches Java in one piece.
  const fs::path classes = root / "classes dir";
  fs::create_directories(sources);
  fs::create_directories(classes);
  fs::create_directories(root / "game");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before javac reads it.
  std::ofstream(sources / "PrintArgs.java") << R"(
public class PrintArgs {
  public static void main(String[] args) {
    System.out.println("property=" + System.getProperty("launcher.test"));
    System.out.println("dir=" + System.getProperty("user.dir"));
    for (String a : args) System.out.println("[" + a + "]");
    System.err.println("done");
    System.exit(7);
  }
}
)";
  const fs::path jdk = LAUNCHER_TEST_JDK_HOME;
  std::string compiler_output;
  const auto compiled = run_to_end(
      {jdk / "bin" / "javac", {"-d", classes.string(), (sources / "PrintArgs.java").string()}, {}},
      compiler_output);
  ASSERT_EQ(compiled, (platform::ExitStatus{0, false})) << compiler_output;

  LaunchSpec launch;
  launch.java_executable = jdk / "bin" / "java";
  launch.jvm_arguments = {"-Dlauncher.test=yes it is"};
  // Java skips classpath entries that do not exist, so the class can only be found through the
  // second entry, which requires the joined list to be split correctly.
  launch.classpath = {root / "no such dir", classes};
  launch.main_class = "PrintArgs";
  // Arguments that careless quoting would break: one with a space, an empty one and one with a
  // quote. The program prints each in brackets, so the empty one shows as "[]" and a split one
  // would show as two lines.
  launch.game_arguments = {"two words", "", "quote\"d", "--flag"};
  launch.working_directory = root / "game";
  const auto drained = run_coroutine([&]() -> asio::awaitable<Drained> {
    co_return co_await drain(spawn(co_await asio::this_coro::executor, launch));
  }());
  EXPECT_EQ(drained.completion, (ProcessExit{7, false}));
  EXPECT_EQ(joined(drained.chunks, ProcessStream::Stdout),
            "property=yes it is\ndir=" + (root / "game").string() +
                "\n[two words]\n[]\n[quote\"d]\n[--flag]\n");
  EXPECT_EQ(joined(drained.chunks, ProcessStream::Stderr), "done\n");
}

}  // namespace
}  // namespace launcher_core
