#pragma once
// An X server of a test's own: Xvfb picks a free display and reports it through -displayfd.
// Started without QProcess, so a program can start it before its Qt application object exists.
// Also the xdotool calls the tests drive the window with, and a wait on a condition.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace desktop_test {

// Only guards against a hang: generous, as a sanitized program on a loaded machine can take many
// times its usual few seconds to show a window.
inline constexpr int kXvfbDeadlineMs = 90000;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

// Polls the condition until it holds; false when the deadline passed first.
inline bool wait_for(const std::function<bool()>& condition, int deadline_ms = kXvfbDeadlineMs,
                     int poll_ms = 20) {
  QDeadlineTimer deadline(deadline_ms);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(poll_ms);
  }
  return true;
}

// Runs xdotool with the arguments in `environment`; answers its standard output, or nothing
// when it failed. `started` tells whether it could be started at all (package xdotool).
inline std::optional<QString> run_xdotool(const QProcessEnvironment& environment,
                                          const QStringList& arguments, bool& started) {
  QProcess tool;
  tool.setProcessEnvironment(environment);
  tool.start(QStringLiteral("xdotool"), arguments);
  started = tool.waitForStarted(kXvfbDeadlineMs);
  if (!started) return std::nullopt;
  if (!tool.waitForFinished(kXvfbDeadlineMs) || tool.exitStatus() != QProcess::NormalExit ||
      tool.exitCode() != 0) {
    return std::nullopt;
  }
  return QString::fromUtf8(tool.readAllStandardOutput());
}

// The window ids among xdotool's output of a search (it fails when it finds nothing).
inline QStringList window_ids(const std::optional<QString>& found) {
  if (!found) return {};
  return found->split('\n', Qt::SkipEmptyParts);
}

// The arguments of xdotool that find the visible windows with exactly this title.
inline QStringList search_by_title(const QString& title) {
  return {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
          QStringLiteral("^") + title + "$"};
}

// The arguments of xdotool that tell where a window is.
inline QStringList ask_geometry(const QString& window) {
  return {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window};
}

// The place and size in xdotool's answer to `ask_geometry`.
inline std::optional<Geometry> parse_geometry(const std::optional<QString>& shell) {
  if (!shell) return std::nullopt;
  std::map<QString, int> values;
  for (const QString& line : shell->split('\n', Qt::SkipEmptyParts)) {
    const auto parts = line.split('=');
    if (parts.size() == 2) values[parts[0]] = parts[1].toInt();
  }
  return Geometry{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

// The arguments of xdotool that move the pointer to a point of the screen and click there.
inline QStringList click_at(int x, int y) {
  return {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
          QStringLiteral("click"), QStringLiteral("1")};
}

class XvfbDisplay {
 public:
  XvfbDisplay() = default;
  ~XvfbDisplay() { stop(); }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // Starts Xvfb and waits until the display answers. The display number is drawn at random from
  // a wide range rather than the lowest free one: a number another test's server just gave up
  // could still be reached by what that test left running, or be in that server's way while it
  // shuts down. A number that is taken, or a display that does not answer, is given up and
  // another one tried, eight times. Answers why no display could be used, or an empty text.
  // `screen` is the screen's size and depth as Xvfb takes it ("1920x1200x24").
  std::string start(const std::string& screen = "1920x1200x24") {
    std::string failures;
    std::random_device seed;
    std::mt19937 numbers(seed() ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> any_number(kFirstNumber, kLastNumber);
    for (int attempt = 0; attempt < 8; ++attempt) {
      bool started = false;
      if (std::string failure = start_once(any_number(numbers), screen, started);
          !failure.empty()) {
        if (!started) return failure;
        failures += failure + "; ";
        continue;
      }
      const std::string name = display_.toStdString();
      const std::vector<std::string> variables = {"DISPLAY=" + name};
      const int answer = run_quietly({"xdotool", "getdisplaygeometry"}, variables);
      if (answer == 0) return {};
      stop();
      if (answer == kNotStarted) return "xdotool did not start (package xdotool)";
      failures += "display " + name + " did not answer; ";
    }
    return "no usable Xvfb display: " + failures;
  }

  // Ends the X server: asked first, killed when it does not end within the deadline.
  void stop() {
    if (errors_ != nullptr) {
      std::fclose(errors_);
      errors_ = nullptr;
    }
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!wait_for_exit(pid_, kXvfbDeadlineMs)) {
      ::kill(pid_, SIGKILL);
      wait_for_exit(pid_, kXvfbDeadlineMs);
    }
    pid_ = 0;
  }

  bool running() const { return pid_ > 0; }

  // For a test whose programs lost the display: whether the server still runs, whether its
  // socket file is there, and what the server wrote to its error stream.
  std::string describe() const {
    if (pid_ <= 0) return "no X server started";
    const std::string number = display_.mid(1).toStdString();
    std::string text = "Xvfb " + display_.toStdString() + " (pid " + std::to_string(pid_) + ") ";
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      text += "ended (code " + std::to_string(info.si_code) + ", status " +
              std::to_string(info.si_status) + ")";
    } else {
      text += "runs";
    }
    std::error_code error;
    text += std::filesystem::exists("/tmp/.X11-unix/X" + number, error)
                ? "; its socket file is there"
                : "; its socket file is missing";
    if (errors_ != nullptr) {
      // Read at offsets: the server writes through the same open file.
      std::string messages;
      char buffer[4096];
      ssize_t read = 0;
      while ((read = ::pread(::fileno(errors_), buffer, sizeof buffer,
                             static_cast<off_t>(messages.size()))) > 0) {
        messages.append(buffer, static_cast<std::size_t>(read));
      }
      text += "; its messages:\n" + messages;
    }
    return text;
  }
  // The display, as DISPLAY names it (":N").
  const QString& name() const { return display_; }

  // The environment of a program shown on this display with the software renderer, its private
  // runtime folder `runtime_dir`.
  QProcessEnvironment environment(const QString& runtime_dir) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display_);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_dir);
    return environment;
  }

  // Shows this process's windows (and those of the programs it starts) on this display with the
  // software renderer; `runtime_dir` becomes their runtime folder, private as Qt wants it.
  void use_in_this_process(const std::filesystem::path& runtime_dir) const {
    ::setenv("DISPLAY", display_.toLocal8Bit().constData(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    std::filesystem::create_directories(runtime_dir);
    std::filesystem::permissions(runtime_dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
  }

 private:
  static constexpr int kNotStarted = -1;
  static constexpr int kFirstNumber = 200;  // the display numbers drawn from
  static constexpr int kLastNumber = 9999;

  // Starts Xvfb on display `number`; `started` tells whether the program could be started.
  std::string start_once(int display_number, const std::string& screen, bool& started) {
    started = false;
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return "no pipe for Xvfb";
    // What it says when the display is taken; kept aside for the failure's reason.
    std::FILE* errors = std::tmpfile();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    if (errors != nullptr) posix_spawn_file_actions_adddup2(&actions, ::fileno(errors), 2);
    // Not reset when its last client leaves: a program that starts just then would meet a
    // server in the middle of starting over.
    const std::string display = ":" + std::to_string(display_number);
    const char* arguments[] = {"Xvfb", display.c_str(), "-displayfd", "1",   "-screen",
                               "0",    screen.c_str(),  "-nolisten",  "tcp", "-noreset",
                               nullptr};
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr,
                                     const_cast<char* const*>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (spawned != 0) {
      ::close(pipe_ends[0]);
      if (errors != nullptr) std::fclose(errors);
      pid_ = 0;
      return "Xvfb did not start (package xvfb)";
    }
    started = true;
    // Xvfb writes the display number, then a line feed, once it accepts clients.
    std::string number;
    QDeadlineTimer deadline(kXvfbDeadlineMs);
    char c = 0;
    while (c != '\n') {
      pollfd ready{pipe_ends[0], POLLIN, 0};
      const int remaining = static_cast<int>(deadline.remainingTime());
      if (remaining <= 0 || ::poll(&ready, 1, remaining) <= 0) break;
      if (::read(pipe_ends[0], &c, 1) != 1) break;
      if (c != '\n') number += c;
    }
    ::close(pipe_ends[0]);
    display_ = QStringLiteral(":") + QString::fromStdString(number);
    std::string reason;
    if (c != '\n' || number.empty()) {
      reason = "Xvfb reported no display " + display + ": ";
      if (errors != nullptr) {
        std::rewind(errors);
        char buffer[4096];
        std::size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof buffer, errors)) > 0)
          reason.append(buffer, read);
      }
      stop();
    }
    // Kept open: what the server writes later tells why a display went away.
    if (errors != nullptr && reason.empty()) {
      errors_ = errors;
    } else if (errors != nullptr) {
      std::fclose(errors);
    }
    return reason;
  }

  // Runs a program with its output discarded and `variables` added to this process's
  // environment; answers its exit code, kNotStarted when it could not start, or another
  // negative number when it did not end normally in time.
  static int run_quietly(const std::vector<std::string>& argv,
                         const std::vector<std::string>& variables) {
    std::vector<std::string> texts;
    for (char** each = environ; *each != nullptr; ++each) {
      const std::string text = *each;
      bool replaced = false;
      for (const std::string& variable : variables) {
        replaced |= text.starts_with(variable.substr(0, variable.find('=') + 1));
      }
      if (!replaced) texts.push_back(text);
    }
    texts.insert(texts.end(), variables.begin(), variables.end());
    std::vector<char*> environment;
    for (std::string& text : texts) environment.push_back(text.data());
    environment.push_back(nullptr);
    std::vector<std::string> copies = argv;
    std::vector<char*> arguments;
    for (std::string& argument : copies) arguments.push_back(argument.data());
    arguments.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return kNotStarted;
    int status = 0;
    if (!wait_for_exit(pid, kXvfbDeadlineMs, &status)) {
      ::kill(pid, SIGKILL);
      wait_for_exit(pid, kXvfbDeadlineMs);
      return -2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }

  // Waits for the child to end and reaps it; false when the deadline passed first.
  static bool wait_for_exit(pid_t pid, int deadline_ms, int* status = nullptr) {
    int ignored = 0;
    int& code = status != nullptr ? *status : ignored;
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle >= 0) {
      pollfd ended{handle, POLLIN, 0};
      const int ready = ::poll(&ended, 1, deadline_ms);
      ::close(handle);
      if (ready <= 0) return false;
    }
    return ::waitpid(pid, &code, 0) == pid;
  }

  pid_t pid_ = 0;
  QString display_;
  std::FILE* errors_ = nullptr;  // the server's error stream
};

}  // namespace desktop_test
