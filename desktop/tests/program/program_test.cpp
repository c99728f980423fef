// QuorvaleLauncher as a player starts it: a separate process, offscreen, against the demo server
// in this process; message boxes go to a file (LAUNCHER_DIALOG_LOG) so nothing waits for a click.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "core/errors/text.hpp"
#include "core/tests/scratch_dir.hpp"
#include "desktop/tests/support/small_world.hpp"
#include "tools/devserver/server.hpp"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using launcher_core::testing::ScratchDir;
using launcher_core::testing::write_text;

// A file that is missing or cannot be opened reads as an empty string, so a caller looking for
// text in it simply does not find it.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file that is not there gives an empty list, which lets the tests count zero lines in a log or
// dialog file nobody wrote. A newline at the very end adds no empty last entry.
std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts lines, not occurrences: a line holding the text twice still adds one.
std::size_t count_lines_with(const fs::path& path, std::string_view text) {
  std::size_t count = 0;
  for (const auto& line : lines_of(path)) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

using desktop_test::small_world;

// One start of the program (or another one, its standard error then going to a file) with its
// own environment.
class Program {
 public:
  // Forks, and the child turns into `program` through execve. The child gets `environment` and
  // nothing else, so no variable of the test process reaches it unless the caller put it in the
  // map. The constructor does not wait for the program to be up; callers watch for a server
  // request or a log line instead.
  Program(std::vector<std::string> arguments, std::map<std::string, std::string> environment,
          std::string program = LAUNCHER_PROGRAM, const fs::path& error_file = {}) {
    pid_ = ::fork();
    if (pid_ == 0) {
      // Redirected in the child between fork and exec, so the test's own standard error stays as
      // it is. Exit code 126 means the redirection failed and 127 that execve did; _exit skips the
      // exit handlers and stream buffers copied from the test process.
      if (!error_file.empty()) {
        const int fd = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, 2) != 2) ::_exit(126);
      }
      std::vector<std::string> args{program};
      args.insert(args.end(), arguments.begin(), arguments.end());
      // Pointers are taken only once `args` is complete: a later push_back could move the strings
      // and leave them dangling. execve needs the null entry at the end.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // Built in full before `envp` points into it, for the same reason as `args`.
      std::vector<std::string> env_text;
      for (const auto& [k, v] : environment) env_text.push_back(k + "=" + v);
      std::vector<char*> envp;
      for (auto& e : env_text) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  // Ends a child that a failed ASSERT left running, and reaps it so that no zombie stays. The pid
  // check matters after a failed fork: kill with -1 would signal every process this user may
  // signal.
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  pid_t pid() const { return pid_; }
  // The exit code, or 128 + the signal; fails the test on a hang.
  int wait(std::chrono::seconds cap = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + cap;
    for (;;) {
      int status = 0;
      // WNOHANG makes this a poll, so the deadline below can be checked between two looks.
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // Once reaped, the pid may be given to another process; the flag keeps the destructor from
        // signalling it.
        exited_ = true;
        // For example, a child ended by SIGKILL (9) gives 137, and one that exits with 3 gives 3.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // The loop goes on after the kill, because the child still has to be reaped; the caller then
      // gets 137 on top of the recorded failure.
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the program did not end";
        ::kill(pid_, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Each test gets its own scratch folder and demo server. Programs are locals of the test bodies,
// so they are killed before the fixture's server and folder go away.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = devserver::DevServer::start(small_world(), {});
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    // This is the child's XDG_RUNTIME_DIR, which has to belong to the user alone, hence mode 0700.
    // The single-instance lock file appears in it.
    fs::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
  }

  // Only names the path. The folder is not made here, so a test decides whether the program finds
  // it missing, empty or prepared.
  fs::path data() const { return dir_ / "data"; }
  fs::path log() const { return data() / "logs" / "launcher.log"; }
  fs::path dialogs() const { return dir_ / "dialogs.jsonl"; }

  // The whole environment of a child, returned as a fresh map so that a test can change or erase
  // entries for one start without touching the next.
  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> env{
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"HOME", (dir_ / "home").string()},
        {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"QT_QUICK_BACKEND", "software"},
        {"LAUNCHER_DIALOG_LOG", dialogs().string()},
        {"LAUNCHER_DATA_DIR", data().string()},
        {"LAUNCHER_SERVER_URL", server_->base_url()},
    };
    // Passed on when set, so that a child built with sanitizers runs under the same options as the
    // test process.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env[name] = value;
    }
    return env;
  }

  // Counts over the whole life of the server, across every program started in the test. That is
  // why later starts are awaited with totals such as 2 and not with 1 again.
  std::size_t client_config_requests() const {
    std::size_t count = 0;
    for (const auto& r : server_->requests()) count += r.path == "/api/client-config" ? 1 : 0;
    return count;
  }

  // The condition is tried before the clock, so one that already holds returns at once. Running
  // out of time only returns false; the caller has to wrap the call in ASSERT_TRUE to stop the
  // test.
  template <class Pred>
  bool wait_until(Pred done, std::chrono::seconds cap = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + cap;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  ScratchDir dir_;
  std::unique_ptr<devserver::DevServer> server_;
};

TEST_F(ProgramTest, StartFailuresBeforeLoggingExitOneWithTheirBoxAndNoLog) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // Spoils the environment or the data folder for one case; empty when the arguments alone cause
    // the failure.
    std::function<void(std::map<std::string, std::string>&, const fs::path&)> setup;
    std::string box;
  };
  const Case cases[] = {
      {"update helper switch",
       {"--launcher-apply-update"},
       nullptr,
       R"({"title":"Обновление лаунчера","text":"Invalid update helper arguments"})"},
      {"invalid server URL",
       {},
       [](auto& env, const fs::path&) { env["LAUNCHER_SERVER_URL"] = "ftp://x.example/"; },
       R"({"title":"Quorvale Launcher","text":"Не удалось запустить launcher. Подробности сохранены в launcher.log."})"},
      {"logs folder blocked",
       {},
       [](auto&, const fs::path& data) { write_text(data / "logs", "a file"); },
       R"({"title":"Quorvale Launcher","text":"Не удалось запустить launcher. Подробности сохранены в launcher.log."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left. It must come before `setup`, which may plant a file in
    // the data folder.
    fs::remove_all(data());
    fs::remove(dialogs());
    auto env = environment();
    if (c.setup) c.setup(env, data());
    Program program(c.arguments, env);
    EXPECT_EQ(program.wait(), 1);
    EXPECT_FALSE(fs::exists(log()));
    // Compares the whole dialog file, so a second box or a different title fails as well.
    EXPECT_EQ(lines_of(dialogs()), std::vector<std::string>{c.box});
  }
  // None of the cases got as far as asking the server for its config.
  EXPECT_EQ(client_config_requests(), 0u);
}

TEST_F(ProgramTest, StartFailuresAfterLoggingAreTheLogsLastLine) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool without_display;
    const char* error;
    bool lock_blocked = false;
  };
  const Case cases[] = {
      {"no display", {}, true, "desktop UI error: no display to open the window on"},
      {"failing update health",
       {"--launcher-update-health"},
       false,
       "launcher update startup error: Invalid update health arguments"},
      // A folder where the guard's lock file belongs.
      {"guard's lock file blocked",
       {},
       false,
       "failed to acquire the single-instance guard: Is a directory",
       true},
  };
  // The lock lies in the runtime folder, outside data(), so wiping the data folder between cases
  // does not remove it.
  const fs::path lock = dir_ / "run" / "QuorvaleLauncher-4A8CF876-8460-4C22-8771-657F401FBFA0.lock";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data());
    // remove_all takes away both a lock file from an earlier start and the folder a blocked case
    // puts in its place.
    fs::remove_all(lock);
    if (c.lock_blocked) fs::create_directories(lock);
    auto env = environment();
    if (c.without_display) {
      // Without a platform name and with neither display variable, Qt has no screen to connect to.
      env.erase("QT_QPA_PLATFORM");
      env.erase("DISPLAY");
      env.erase("WAYLAND_DISPLAY");
    }
    Program program(c.arguments, env);
    EXPECT_EQ(program.wait(), 1);  // never Qt's abort (134)
    const auto lines = lines_of(log());
    // An ASSERT, because back() on an empty list is undefined.
    ASSERT_FALSE(lines.empty());
    // The text must follow the opening quote directly, but the closing quote is not checked, so
    // the message may go on after it.
    EXPECT_NE(lines.back().find("ERROR launcher terminated with a startup error error=\"" +
                                std::string(c.error)),
              std::string::npos)
        << lines.back();
  }
  fs::remove_all(lock);
}

TEST_F(ProgramTest, AMissingRuntimeFolderDoesNotStopTheStart) {
  auto env = environment();
  // Only the parent folder "run" exists at this point.
  env["XDG_RUNTIME_DIR"] = (dir_ / "run" / "gone").string();
  Program launcher({}, env);
  // The request shows that the first launcher is past the guard. Starting the second one earlier
  // would leave open which of them wins.
  ASSERT_TRUE(wait_until([&] { return client_config_requests() == 1; }));
  // The guard holds: a second start stops as a second instance.
  Program second({}, env);
  // Being the second instance is a normal end with code 0, unlike the startup errors, which give
  // 1.
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(count_lines_with(log(), "another instance is already running"), 1u);
  ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
  EXPECT_EQ(launcher.wait(), 0);
  EXPECT_EQ(count_lines_with(log(), "startup error"), 0u);
  // The guard made the folder and took its place there, where every start looks for it.
  EXPECT_TRUE(fs::exists(dir_ / "run" / "gone" /
                         "QuorvaleLauncher-4A8CF876-8460-4C22-8771-657F401FBFA0.lock"));
}

TEST_F(ProgramTest, ASecondInstanceStopsAndTheFirstEndsOnTermination) {
  // The update check fails, which the first start logs once it runs.
  devserver::Faults faults;
  // The switch makes the server answer this one path with status 500; the client config is still
  // served, so the start itself goes on.
  faults.rules.push_back(*devserver::parse_fault_switch("status:500:/api/launcher-update"));
  server_->set_faults(faults);
  Program first({}, environment());
  // Both conditions are needed: the request shows that the guard is held, and the log line must
  // have been produced before SIGTERM for the count after the end to be certain.
  ASSERT_TRUE(wait_until([&] {
    return client_config_requests() == 1 && fs::exists(log()) &&
           read_file(log()).find("update check skipped") != std::string::npos;
  }));
  Program second({}, environment());
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(lines_of(dialogs()),
            std::vector<std::string>{
                R"({"title":"Quorvale Launcher","text":"Quorvale Launcher уже запущен."})"});
  // Both instances use the same data folder, so the second one's warning lands in the first one's
  // log.
  EXPECT_EQ(count_lines_with(
                log(), "WARN launcher startup stopped because another instance is already running"),
            1u);
  EXPECT_EQ(client_config_requests(), 1u);  // the second one asked the server nothing

  ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
  EXPECT_EQ(first.wait(), 0);
  // Everything logged before the end was written out.
  EXPECT_EQ(count_lines_with(log(), "WARN launcher update check skipped"), 1u);
  // The guard was released: a new start gets it (and stops on its own when terminated).
  Program third({}, environment());
  // The total is 2: one request from the first start and one from this one, none from the second.
  ASSERT_TRUE(wait_until([&] { return client_config_requests() == 2; }));
  ASSERT_EQ(::kill(third.pid(), SIGTERM), 0);
  EXPECT_EQ(third.wait(), 0);
  // Still the single line from the second start, so the third did not find the guard taken.
  EXPECT_EQ(count_lines_with(log(), "another instance is already running"), 1u);
}

TEST_F(ProgramTest, ATerminationRequestEndsTheStartWhileTheConfigIsFetched) {
  devserver::Faults stall;
  // The server records the request but holds back the answer, so SIGTERM arrives while the
  // launcher is still waiting for it.
  stall.rules.push_back(*devserver::parse_fault_switch("stall:/api/client-config"));
  server_->set_faults(stall);
  Program launcher({}, environment());
  ASSERT_TRUE(wait_until([&] { return client_config_requests() == 1; }));
  ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
  EXPECT_EQ(launcher.wait(), 0);
  // The request was abandoned, not waited out into the configuration-error state.
  EXPECT_EQ(count_lines_with(log(), "INFO launcher startup stopped by a termination request"), 1u);
  EXPECT_EQ(count_lines_with(log(), "launcher configuration error"), 0u);
  // The dialog file does not exist, so no message box was shown on the way out.
  EXPECT_FALSE(fs::exists(dialogs()));
}

TEST_F(ProgramTest, ASettingsFileThatIsNoRegularFileIsNotWaitedOn) {
  const fs::path settings = data() / "state" / "settings.json";
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // Reading /dev/zero never reaches an end, and opening a FIFO for reading blocks until a writer
  // comes. A launcher that simply read either path would hang before its first request.
  const Case cases[] = {
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", settings); }},
      {"a FIFO nobody writes to", [&] { ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0); }},
  };
  // The request total expected so far: the server lives through both cases, so it grows by one
  // with each.
  std::size_t requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the link itself, not the device it points to, and gives each case a new log, so the
    // counts below start from zero.
    fs::remove_all(data());
    fs::create_directories(settings.parent_path());
    c.make();
    Program launcher({}, environment());
    // The settings are read before the client config is asked for.
    ASSERT_TRUE(wait_until([&] { return client_config_requests() == requests + 1; }));
    ++requests;
    ASSERT_TRUE(wait_until(
        [&] { return count_lines_with(log(), "ignoring invalid launcher settings") == 1; }));
    EXPECT_EQ(count_lines_with(log(), "cause=\"not a regular file\""), 1u);
    ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
    EXPECT_EQ(launcher.wait(), 0);
  }
}

#ifdef HEADLESS_PROGRAM
TEST_F(ProgramTest, AHeadlessRunAndTheLauncherNeverShareADataFolder) {
  // Returns a pointer because `run` is assigned twice, and a Program owns its child process and
  // must not be copied.
  const auto headless = [&](const fs::path& errors) {
    return std::make_unique<Program>(
        std::vector<std::string>{"--server-url", server_->base_url(), "--data-dir", data().string(),
                                 "--session-token", "dev-token", "--session-login", "dev",
                                 "--player", "DevPlayer"},
        environment(), HEADLESS_PROGRAM, errors);
  };
  const std::string second_instance_box =
      R"({"title":"Quorvale Launcher","text":"Quorvale Launcher уже запущен."})";

  // A headless run holds the data folder (it waits for a client config that does not come): the
  // launcher on that folder is a second instance.
  devserver::Faults stall;
  stall.rules.push_back(*devserver::parse_fault_switch("stall:/api/client-config"));
  server_->set_faults(stall);
  auto run = headless(dir_ / "headless-1.txt");
  ASSERT_TRUE(wait_until([&] { return client_config_requests() == 1; }));
  Program second({}, environment());
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(lines_of(dialogs()), std::vector<std::string>{second_instance_box});
  EXPECT_EQ(count_lines_with(log(), "another instance is already running"), 1u);
  EXPECT_EQ(client_config_requests(), 1u);  // the launcher asked the server nothing
  // SIGKILL leaves the run no chance to clean up, so the launcher started below also shows that a
  // dead holder's claim does not last.
  ASSERT_EQ(::kill(run->pid(), SIGKILL), 0);
  run->wait();

  // The launcher holds the data folder: a headless run on it stops at once with its line.
  server_->set_faults({});
  Program launcher({}, environment());
  // The headless run made the first request and this launcher the second.
  ASSERT_TRUE(wait_until([&] { return client_config_requests() == 2; }));
  const fs::path errors = dir_ / "headless-2.txt";
  run = headless(errors);
  // Here the refusal has its own code, 3, where the launcher in the same position ends with 0.
  EXPECT_EQ(run->wait(), 3);
  EXPECT_EQ(lines_of(errors),
            std::vector<std::string>{
                "quorvale-headless: another launcher is already running on the data folder " +
                launcher_core::path_display(fs::absolute(data()).lexically_normal())});
  EXPECT_EQ(client_config_requests(), 2u);
  ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
  EXPECT_EQ(launcher.wait(), 0);
}
#endif

}  // namespace
}  // namespace desktop
