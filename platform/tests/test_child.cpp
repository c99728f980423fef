// A small program the process tests start. Its first argument picks what it does:
//   print-args ARGS...       prints each following argument, hex-encoded, one per line
//   burst N                  writes N bytes to stdout in one write
//   exit N                   exits with code N
//   signal N                 (POSIX) raises signal N
//   streams                  writes "out\n" to stdout and "err\n" to stderr
//   sleep                    prints "ready\n", then sleeps for ten minutes
//   sleep-detached           (POSIX) leaves the process group first, then as sleep
//   grandchild THEN [detached] [ignore-term]
//                            starts a sleeping copy of itself that shares the output pipes,
//                            prints its process id, then THEN is "exit" or "sleep"; with
//                            ignore-term (POSIX) both ignore SIGTERM
//   cwd                      prints the working folder
//   stdin                    reads standard input to its end and prints the byte count
//   fds                      (POSIX) prints the open descriptors above 2
//   handle VALUE             (Windows) prints the file behind a handle value, or "invalid"
//   touch PATH               creates a file
//   lock PATH shared|exclusive
//                            takes that lock on the file PATH, prints "locked\n" (or "busy\n"
//                            when another holds a conflicting lock), then sleeps holding it
//   session                  (POSIX) prints its session id and its process id
//   to-file PATH MODE ...    sends its standard output to the file PATH, then does MODE ...
//   launch MODE...           a launcher in small: starts a copy of itself with MODE... through
//                            the process runner; once the copy has printed a line of digits and
//                            a line "ready", prints the copy's id and those digits, then sleeps
//                            holding the copy
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

void write_out(int stream, std::string_view bytes) {
#ifdef _WIN32
  const HANDLE handle = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      std::exit(70);
    }
    bytes.remove_prefix(written);
  }
#else
  while (!bytes.empty()) {
    const ssize_t written = ::write(stream, bytes.data(), bytes.size());
    if (written < 0) std::exit(70);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
#endif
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

// The program's name and its arguments, read the way the launcher's programs read theirs.
std::vector<std::string> arguments(int argc, char** argv) {
  auto given = platform::command_line_arguments(argc, argv);
  if (!given) std::exit(71);
  std::vector<std::string> result = {"platform_test_child"};
  result.insert(result.end(), given->begin(), given->end());
  return result;
}

std::filesystem::path self_path() {
#ifdef _WIN32
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self);
#else
  return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

[[noreturn]] void sleep_long() {
  std::this_thread::sleep_for(std::chrono::minutes(10));
  std::exit(0);
}

void start_grandchild(bool detached) {
#ifdef _WIN32
  (void)detached;
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &info)) {
    std::exit(71);
  }
  write_out(1, std::to_string(info.dwProcessId) + "\n");
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
#else
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string name = "platform_test_child";
  std::string mode = detached ? "sleep-detached" : "sleep";
  char* argv[] = {name.data(), mode.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) std::exit(71);
  write_out(1, std::to_string(pid) + "\n");
#endif
}

}  // namespace

// Makes standard output the file at `path` (created or truncated).
void output_to_file(const std::string& path) {
#ifdef _WIN32
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) std::exit(73);
  SetStdHandle(STD_OUTPUT_HANDLE, handle);
#else
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || dup2(fd, 1) < 0) std::exit(73);
  close(fd);
#endif
}

int run(std::vector<std::string> args);

int main(int argc, char** argv) { return run(arguments(argc, argv)); }

int run(std::vector<std::string> args) {
  if (args.size() < 2) return 64;
  if (args[1] == "to-file" && args.size() > 3) {
    output_to_file(args[2]);
    args.erase(args.begin() + 1, args.begin() + 3);
    return run(std::move(args));
  }
  const std::string& mode = args[1];
  const auto number = [&] { return args.size() > 2 ? std::stoul(args[2]) : 0UL; };

  if (mode == "print-args") {
    std::string text;
    for (std::size_t i = 2; i < args.size(); ++i) text += hex(args[i]) + "\n";
    write_out(1, text);
    return 0;
  }
  if (mode == "burst") {
    std::string bytes(number(), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    write_out(1, bytes);
    return 0;
  }
  if (mode == "exit") return static_cast<int>(number());
#ifndef _WIN32
  if (mode == "signal") {
    signal(static_cast<int>(number()), SIG_DFL);
    raise(static_cast<int>(number()));
    return 72;
  }
#endif
  if (mode == "streams") {
    write_out(1, "out\n");
    write_out(2, "err\n");
    return 0;
  }
  if (mode == "sleep" || mode == "sleep-detached") {
#ifndef _WIN32
    if (mode == "sleep-detached") setsid();
#endif
    write_out(1, "ready\n");
    sleep_long();
  }
  if (mode == "grandchild") {
    bool detached = false;
    for (std::size_t i = 3; i < args.size(); ++i) {
      if (args[i] == "detached") detached = true;
#ifndef _WIN32
      if (args[i] == "ignore-term") signal(SIGTERM, SIG_IGN);  // inherited by the grandchild
#endif
    }
    start_grandchild(detached);
    if (args.size() > 2 && args[2] == "sleep") sleep_long();
    return 0;
  }
  if (mode == "cwd") {
    const std::u8string text = std::filesystem::current_path().u8string();
    write_out(1, std::string(text.begin(), text.end()));
    return 0;
  }
  if (mode == "stdin") {
    std::size_t total = 0;
    char buffer[256];
    for (;;) {
      const std::size_t count = std::fread(buffer, 1, sizeof buffer, stdin);
      total += count;
      if (count == 0) break;
    }
    write_out(1, std::to_string(total));
    return 0;
  }
#ifndef _WIN32
  if (mode == "session") {
    write_out(1, std::to_string(getsid(0)) + " " + std::to_string(getpid()));
    return 0;
  }
  if (mode == "fds") {
    std::string text;
    for (int fd = 3; fd < 1024; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) text += std::to_string(fd) + " ";
    }
    write_out(1, text);
    return 0;
  }
#else
  if (mode == "handle") {
    const auto value = static_cast<std::uintptr_t>(std::stoull(args.at(2)));
    const HANDLE handle = reinterpret_cast<HANDLE>(value);
    wchar_t path[1024];
    const DWORD length = GetFinalPathNameByHandleW(handle, path, 1024, 0);
    if (length == 0 || length >= 1024) {
      write_out(1, "invalid");
      return 0;
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), text.data(), size, nullptr,
                        nullptr);
    write_out(1, text);
    return 0;
  }
#endif
  if (mode == "launch") {
    std::mutex mutex;
    std::condition_variable printed;
    std::string text;
    platform::ProcessCallbacks callbacks{
        [&](platform::OutputStream stream, std::string_view bytes) {
          if (stream != platform::OutputStream::Stdout) return;
          std::lock_guard lock(mutex);
          text.append(bytes);
          printed.notify_all();
        },
        {},
        {}};
    const std::vector<std::string> rest(args.begin() + 2, args.end());
    auto copy = platform::ChildProcess::start(platform::Command{self_path(), rest, {}},
                                              std::move(callbacks));
    if (!copy) return 73;
    // A line of digits, once a line "ready" has come too: a copy in "grandchild" mode prints its
    // grandchild's id, and the grandchild prints "ready" into the same pipe once it runs.
    std::string line;
    {
      std::unique_lock lock(mutex);
      printed.wait(lock, [&] {
        bool ready = false;
        line.clear();
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
          const std::string next = text.substr(start, end - start);
          if (next == "ready") ready = true;
          if (!next.empty() && next.find_first_not_of("0123456789") == std::string::npos) {
            line = next;
          }
        }
        return ready && !line.empty();
      });
    }
    write_out(1, std::to_string(copy->id()) + " " + line + "\n");
    sleep_long();
  }
  if (mode == "lock") {
    const std::string& path = args.at(2);
    const auto kind = args.at(3) == "exclusive" ? platform::FileLockMode::Exclusive
                                                : platform::FileLockMode::Shared;
    auto lock = platform::FileLock::try_lock(
        std::filesystem::path(std::u8string(path.begin(), path.end())), kind);
    if (!lock) return 65;
    write_out(1, *lock ? "locked\n" : "busy\n");
    sleep_long();
  }
  if (mode == "touch") {
    const std::string& path = args.at(2);
    std::ofstream(std::filesystem::path(std::u8string(path.begin(), path.end()))) << "touched";
    return 0;
  }
  return 64;
}
