// The process runner against real child processes (platform_test_child), on POSIX natively and on
// Win32 under wine.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "tests/support/process_watch.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path child_program() {
#ifdef _WIN32
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / L"platform_test_child.exe";
#else
  return fs::read_symlink("/proc/self/exe").parent_path() / "platform_test_child";
#endif
}

Command child(std::vector<std::string> arguments) {
  return Command{child_program(), std::move(arguments), {}};
}

// Collects what a child writes, for the test thread to wait on.
class Capture {
 public:
  ProcessCallbacks callbacks() {
    return ProcessCallbacks{[this](OutputStream stream, std::string_view bytes) {
                              std::lock_guard lock(mutex_);
                              chunks_.emplace_back(stream, std::string(bytes));
                              changed_.notify_all();
                            },
                            [this] {
                              std::lock_guard lock(mutex_);
                              ended_ = true;
                              changed_.notify_all();
                            },
                            {}};
  }

  std::vector<std::pair<OutputStream, std::string>> chunks() {
    std::lock_guard lock(mutex_);
    return chunks_;
  }

  std::string text(OutputStream stream) {
    std::lock_guard lock(mutex_);
    return text_locked(stream);
  }

  // Waits for the first line on stdout.
  std::string first_line() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return ended_ || text_locked(OutputStream::Stdout).find('\n') != std::string::npos;
    });
    const std::string text = text_locked(OutputStream::Stdout);
    return text.substr(0, text.find('\n'));
  }

  // Waits for the first line of stdout that is a number (a grandchild's id: the grandchild's
  // own "ready" may come first).
  std::uint32_t id_line() {
    std::unique_lock lock(mutex_);
    std::string found;
    changed_.wait(lock, [&] {
      const std::string text = text_locked(OutputStream::Stdout);
      for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
           start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
          found = line;
          return true;
        }
      }
      return ended_;
    });
    return found.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(found));
  }

  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  std::string text_locked(OutputStream stream) const {
    std::string text;
    for (const auto& [s, bytes] : chunks_) {
      if (s == stream) text += bytes;
    }
    return text;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<OutputStream, std::string>> chunks_;
  bool ended_ = false;
};

ChildProcess start(const Command& command, Capture& capture, ProcessOptions options = {}) {
  auto child = ChildProcess::start(command, capture.callbacks(), options);
  if (!child) throw std::system_error(child.error(), "start");
  return std::move(*child);
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

fs::path temp_folder(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / ("platform-test-" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Waits until a process has ended (a zombie counts as ended); false when it still runs after a
// minute. Ending is not instantaneous: a killed process closes its files before it is gone.
bool wait_until_ended(std::uint32_t pid) {
#ifdef _WIN32
  const HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (handle == nullptr) return true;
  const bool ended = WaitForSingleObject(handle, 60000) == WAIT_OBJECT_0;
  CloseHandle(handle);
  return ended;
#else
  for (int i = 0; i < 6000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z')
      return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
#endif
}

// Far longer than any kill takes: a result before it shows that the pipes really ended.
const ProcessOptions kLongGrace{std::chrono::seconds(60)};

TEST(ChildProcess, BurstArrivesWholeInOrderInBoundedChunks) {
  Capture capture;
  auto process = start(child({"burst", "20000"}), capture);
  EXPECT_EQ(process.wait(), (ExitStatus{0, false}));
  ASSERT_TRUE(capture.ended());

  std::string expected(20000, '\0');
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(i * 7 % 251);
  std::string joined;
  const auto chunks = capture.chunks();
  EXPECT_GE(chunks.size(), 3u);
  for (const auto& [stream, bytes] : chunks) {
    EXPECT_EQ(stream, OutputStream::Stdout);
    EXPECT_GE(bytes.size(), 1u);
    EXPECT_LE(bytes.size(), kOutputChunkSize);
    joined += bytes;
  }
  EXPECT_TRUE(joined == expected);
}

TEST(ChildProcess, ReportsExitCodesAndSeparatesStreams) {
  for (const std::uint32_t code : {0u, 3u, 255u}) {
    Capture capture;
    auto process = start(child({"exit", std::to_string(code)}), capture);
    EXPECT_EQ(process.wait(), (ExitStatus{code, false})) << code;
  }
  Capture capture;
  auto process = start(child({"streams"}), capture);
  EXPECT_EQ(process.wait(), (ExitStatus{0, false}));
  EXPECT_EQ(capture.text(OutputStream::Stdout), "out\n");
  EXPECT_EQ(capture.text(OutputStream::Stderr), "err\n");
}

#ifndef _WIN32
TEST(ChildProcess, SignalOtherThanTheKillReportsItsNumberAbove128) {
  Capture capture;
  auto process = start(child({"signal", std::to_string(SIGTERM)}), capture);
  EXPECT_EQ(process.wait(), (ExitStatus{128u + SIGTERM, false}));
}
#endif

TEST(ChildProcess, KillEndsTheChildWithCodeOne) {
  // Killed once it is running, and killed before it could do anything.
  for (const bool wait_until_running : {true, false}) {
    Capture capture;
    auto process = start(child({"sleep"}), capture, kLongGrace);
    if (wait_until_running) {
      ASSERT_EQ(capture.first_line(), "ready");
    }
    process.request_kill();
    process.request_kill();
    EXPECT_EQ(process.wait(), (ExitStatus{1, true})) << wait_until_running;
    EXPECT_TRUE(capture.ended());
  }
}

TEST(ChildProcess, KillAfterTheExitKeepsTheOwnCode) {
  Capture capture;
  auto process = start(child({"exit", "3"}), capture);
  EXPECT_EQ(process.wait(), (ExitStatus{3, false}));
  process.request_kill();
  EXPECT_EQ(process.wait(), (ExitStatus{3, false}));
}

TEST(ChildProcess, DroppingTheHandleKillsTheChild) {
  Capture capture;
  std::uint32_t pid = 0;
#ifdef _WIN32
  HANDLE watch = nullptr;  // keeps the id from being reused while it is checked
#endif
#ifndef _WIN32
  std::optional<test_support::ProcessWatch> watched;
#endif
  {
    auto process = start(child({"sleep"}), capture);
    ASSERT_EQ(capture.first_line(), "ready");
    pid = process.id();
#ifdef _WIN32
    watch = OpenProcess(SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(watch, nullptr);
#else
    watched.emplace(pid);
    ASSERT_TRUE(watched->running());
#endif
  }
#ifdef _WIN32
  // The drop does not wait for the end; it comes soon after.
  EXPECT_EQ(WaitForSingleObject(watch, 60000), WAIT_OBJECT_0);
  CloseHandle(watch);
#else
  // Reaped by the runner, after the drop: the id becomes free.
  EXPECT_TRUE(watched->wait_reaped());
#endif
}

// The grandchild shares the output pipes and sleeps; killing the child's group or job must stop
// it too, and the result then arrives without waiting out the grace period.
TEST(ChildProcess, KillStopsTheGrandchildWithItsGroupOrJob) {
  for (const std::string then : {"sleep", "exit"}) {
    Capture capture;
    auto process = start(child({"grandchild", then}), capture, kLongGrace);
    const std::uint32_t grandchild = capture.id_line();
    ASSERT_NE(grandchild, 0u);
    // The exit variant kills only after the child has ended by itself.
    if (then == "exit") {
      ASSERT_TRUE(wait_until_ended(process.id()));
    }
    process.request_kill();
    const auto result = process.wait();
    ASSERT_TRUE(result.has_value()) << then;
    EXPECT_EQ(result->code, then == "sleep" ? 1u : 0u);
    if (then == "sleep") {
      EXPECT_TRUE(result->killed);
    }
    EXPECT_TRUE(wait_until_ended(grandchild)) << then;
  }
}

#ifndef _WIN32
// A grandchild that left the group keeps the pipes open; the kill still completes once the
// grace period is over.
TEST(ChildProcess, GrandchildOutsideTheGroupDoesNotHangTheKill) {
  Capture capture;
  auto process = start(child({"grandchild", "sleep", "detached"}), capture, ProcessOptions{50ms});
  const auto grandchild = static_cast<pid_t>(capture.id_line());
  ASSERT_NE(grandchild, 0);
  process.request_kill();
  EXPECT_EQ(process.wait(), (ExitStatus{1, true}));
  EXPECT_TRUE(capture.ended());
  ::kill(grandchild, SIGKILL);
}
#endif

#if defined(__linux__)
// A launcher killed with SIGKILL cannot stop its children itself: the child dies with it, and so
// does what the child started in its group.
TEST(ChildProcess, AKilledLauncherTakesItsChildAndTheChildsGroupAlong) {
  Capture capture;
  // The launcher in small starts a child, which starts a grandchild in its group; the launcher
  // prints both ids.
  auto launcher = start(child({"launch", "grandchild", "sleep"}), capture);
  std::istringstream ids(capture.first_line());
  std::uint32_t child_pid = 0;
  std::uint32_t grandchild_pid = 0;
  ids >> child_pid >> grandchild_pid;
  ASSERT_NE(child_pid, 0u);
  ASSERT_NE(grandchild_pid, 0u);
  test_support::ProcessWatch child_watch(child_pid);
  test_support::ProcessWatch grandchild_watch(grandchild_pid);
  ASSERT_TRUE(child_watch.running());
  ASSERT_TRUE(grandchild_watch.running());

  ::kill(static_cast<pid_t>(launcher.id()), SIGKILL);
  EXPECT_EQ(launcher.wait(), (ExitStatus{128u + SIGKILL, false}));
  const bool child_ended = child_watch.wait_ended(std::chrono::seconds(30));
  const bool grandchild_ended = grandchild_watch.wait_ended(std::chrono::seconds(30));
  if (!child_ended) ::kill(static_cast<pid_t>(child_pid), SIGKILL);
  if (!grandchild_ended) ::kill(static_cast<pid_t>(grandchild_pid), SIGKILL);
  EXPECT_TRUE(child_ended) << "the child runs on without its launcher";
  EXPECT_TRUE(grandchild_ended) << "what the child started runs on without the launcher";
}
#endif

TEST(ChildProcess, InvalidCommandStartsNothing) {
  const fs::path folder = temp_folder("invalid");
  const std::string marker = (folder / "marker").string();
  struct Case {
    std::string name;
    Command command;
  };
  std::vector<Case> cases = {
      {"NUL in an argument", child({"touch", marker, std::string("a\0b", 3)})},
      {"empty program", Command{{}, {"touch", marker}, {}}},
  };
#ifdef _WIN32
  cases.push_back({"invalid UTF-8", child({"touch", marker, "\xff"})});
#endif
  for (const auto& c : cases) {
    auto started = ChildProcess::start(c.command, {});
    ASSERT_FALSE(started.has_value()) << c.name;
    EXPECT_EQ(started.error(), std::errc::invalid_argument) << c.name;
  }
  // A valid run of the same command finishes, and the refused ones left no trace.
  Capture capture;
  auto valid = start(child({"touch", (folder / "other").string()}), capture);
  EXPECT_EQ(valid.wait(), (ExitStatus{0, false}));
  EXPECT_TRUE(fs::exists(folder / "other"));
  EXPECT_FALSE(fs::exists(marker));
}

TEST(ChildProcess, MissingProgramFailsToStart) {
  const auto started =
      ChildProcess::start(Command{temp_folder("missing") / "no-such-program", {}, {}}, {});
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(started.error());
}

// The child reads them with command_line_arguments, as the launcher's programs do (on Windows
// from the UTF-16 command line: its argv would turn "юникод" into "?" in most code pages).
TEST(ChildProcess, ArgumentsReachTheChildUnchanged) {
  std::vector<std::string> arguments = {
      "plain",
      "",
      "two words",
      "tab\there",
      "quote\"inside",
      "\"",
      "\"\"",
      "back\\slash",
      "trailing\\",
      "trailing space\\",
      "\\\"",
      "\\\\\"x",
      "a\\\\b c\\\\",
      "-Dkey=value with",
      "line\nbreak",
      "юникод ✓",
      "C:\\Program Files\\Java\\",
      "semi;colon",
      "%PATH%",
      "^&|<>",
  };
#ifndef _WIN32
  // Where arguments are bytes, bytes that are not UTF-8 arrive as they are.
  arguments.push_back("\xff\xfe bytes");
#endif
  std::vector<std::string> command = {"print-args"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  Capture capture;
  auto process = start(child(command), capture);
  EXPECT_EQ(process.wait(), (ExitStatus{0, false}));
  std::string expected;
  for (const auto& argument : arguments) expected += hex(argument) + "\n";
  EXPECT_EQ(capture.text(OutputStream::Stdout), expected);
}

TEST(ChildProcess, RunsInTheGivenFolderWithEmptyInput) {
  const fs::path folder = temp_folder("cwd folder");
  Capture in_folder;
  auto process = start(Command{child_program(), {"cwd"}, folder}, in_folder);
  EXPECT_EQ(process.wait(), (ExitStatus{0, false}));
  const std::string printed = in_folder.text(OutputStream::Stdout);
  EXPECT_TRUE(fs::equivalent(fs::path(std::u8string(printed.begin(), printed.end())), folder))
      << printed;

  Capture input;
  auto reader = start(child({"stdin"}), input);
  EXPECT_EQ(reader.wait(), (ExitStatus{0, false}));
  EXPECT_EQ(input.text(OutputStream::Stdout), "0");
}

TEST(ChildProcess, RelativeProgramIsReadAgainstTheLaunchersFolder) {
  // The child's working folder does not change which program runs.
  const fs::path relative = fs::relative(child_program(), fs::current_path());
  Capture capture;
  auto process = start(Command{relative, {"exit", "5"}, temp_folder("elsewhere")}, capture);
  EXPECT_EQ(process.wait(), (ExitStatus{5, false}));
}

TEST(ChildProcess, NoHandleIsInheritedBeyondThePipes) {
  const fs::path file = temp_folder("inherit") / "held-open.txt";
  std::ofstream(file) << "x";
#ifdef _WIN32
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, &inheritable,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Capture capture;
  auto process =
      start(child({"handle", std::to_string(reinterpret_cast<std::uintptr_t>(held))}), capture);
  EXPECT_EQ(process.wait(), (ExitStatus{0, false}));
  CloseHandle(held);
  EXPECT_EQ(capture.text(OutputStream::Stdout).find("held-open"), std::string::npos)
      << capture.text(OutputStream::Stdout);
#else
  // Opened without close-on-exec, as careless code elsewhere in the launcher might.
  const int held = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  Capture capture;
  auto process = start(child({"fds"}), capture);
  EXPECT_EQ(process.wait(), (ExitStatus{0, false}));
  ::close(held);
  EXPECT_EQ(capture.text(OutputStream::Stdout), "");
#endif
}

TEST(ChildProcess, ThrowingConsumerIsReportedAndTheChildStillFinishes) {
  std::mutex mutex;
  std::condition_variable completed;
  std::optional<ProcessResult> result;
  ProcessCallbacks callbacks{
      [](OutputStream, std::string_view) { throw std::runtime_error("consumer broke"); },
      {},
      [&](const ProcessResult& r) {
        std::lock_guard lock(mutex);
        result = r;
        completed.notify_all();
      }};
  auto process = ChildProcess::start(child({"burst", "200000"}), std::move(callbacks));
  ASSERT_TRUE(process.has_value());
  const auto waited = process->wait();
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().kind, ProcessFailure::Kind::ReaderFailed);
  EXPECT_EQ(waited.error().stream, OutputStream::Stdout);
  EXPECT_EQ(waited.error().what, "consumer broke");
  std::unique_lock lock(mutex);
  completed.wait(lock, [&] { return result.has_value(); });
  EXPECT_EQ(*result, waited);
}

TEST(Environment, ReadsSetAndUnsetVariables) {
#ifdef _WIN32
  SetEnvironmentVariableW(L"PLATFORM_TEST_VALUE", L"set v\u00e4lue");
  SetEnvironmentVariableW(L"PLATFORM_TEST_EMPTY", L"");
  EXPECT_EQ(environment_variable("platform_test_value"), "set v\xc3\xa4lue");
#else
  ::setenv("PLATFORM_TEST_VALUE", "set v\xc3\xa4lue", 1);
  ::setenv("PLATFORM_TEST_EMPTY", "", 1);
#endif
  EXPECT_EQ(environment_variable("PLATFORM_TEST_VALUE"), "set v\xc3\xa4lue");
  EXPECT_EQ(environment_variable("PLATFORM_TEST_EMPTY"), "");
  EXPECT_EQ(environment_variable("PLATFORM_TEST_NOT_SET_ANYWHERE"), std::nullopt);
}

}  // namespace
}  // namespace platform
