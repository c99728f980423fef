// The desktop program's system operations, natively and under wine.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "platform/platform.hpp"
#include "platform/shell.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, under the system temporary folder, removed with its contents when
// the scope ends. Declare it before the guards and files that live in it: locals are destroyed in
// reverse order, so those are released before the folder is removed.
class ScratchFolder {
 public:
  ScratchFolder() {
    path_ =
        fs::temp_directory_path() / ("platform-shell-" + std::to_string(std::random_device{}()));
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    // The overload that takes an error code does not throw when the removal fails; an exception
    // leaving a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(InstanceGuardTest, OneHolderAtATimeAndFreeAgainAfterRelease) {
  ScratchFolder folder;
  // The random suffix makes a clash with another test run unlikely; a clash would turn the first
  // attempt into AlreadyRunning.
  const std::string name = "QuorvaleLauncher-test-" + std::to_string(std::random_device{}());
  auto first = acquire_instance_guard(name, folder.path());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_EQ(first->state, InstanceState::Acquired);
  ASSERT_NE(first->guard, nullptr);

  // This attempt comes from the process that already holds the guard, so a guard has to keep out
  // its own process too. Being held is an ordinary result with a null guard, not an error.
  auto second = acquire_instance_guard(name, folder.path());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->state, InstanceState::AlreadyRunning);
  EXPECT_EQ(second->guard, nullptr);

  // Destroying the guard object is what releases it; `first` stays in scope and still says
  // Acquired, so its state does not tell whether the guard is held now.
  first->guard.reset();
  auto third = acquire_instance_guard(name, folder.path());
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->state, InstanceState::Acquired);
}

TEST(InstanceGuardTest, TheDataFolderLockHasOneHolderBesideTheSessionGuard) {
  ScratchFolder folder;
  ScratchFolder session;
  const std::string name = "QuorvaleLauncher-test-" + std::to_string(std::random_device{}());
  auto guard = acquire_instance_guard(name, session.path());
  ASSERT_TRUE(guard.has_value() && guard->state == InstanceState::Acquired);

  // The session guard does not hold the folder, and the folder's lock is not the session guard.
  auto first = acquire_data_folder_lock(folder.path());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_EQ(first->state, InstanceState::Acquired);
  // The lock file takes its name from kInstanceName, not from the random name given to the session
  // guard, so callers of one data folder meet at the same file.
  EXPECT_TRUE(fs::exists(folder.path() / (std::string(kInstanceName) + ".lock")));
  auto second = acquire_data_folder_lock(folder.path());
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(second->state, InstanceState::AlreadyRunning);
  EXPECT_EQ(second->guard, nullptr);

  first->guard.reset();
  auto third = acquire_data_folder_lock(folder.path());
  ASSERT_TRUE(third.has_value()) << third.error().message();
  EXPECT_EQ(third->state, InstanceState::Acquired);
}

#ifndef _WIN32
// A descriptor inherited by a started program would keep the lock file open after the launcher has
// ended, and with it a lock that is tied to the open file.
TEST(InstanceGuardTest, AStartedProgramDoesNotHoldTheLock) {
  ScratchFolder folder;
  const std::string name = "QuorvaleLauncher-test-" + std::to_string(std::random_device{}());
  auto guard = acquire_instance_guard(name, folder.path());
  ASSERT_TRUE(guard.has_value() && guard->state == InstanceState::Acquired);
  // Without this check, a lock file of another name would also be absent from the listing and the
  // test would pass for the wrong reason.
  ASSERT_TRUE(fs::exists(folder.path() / (name + ".lock")));
  // A shell lists the files it holds; the lock file is not among them.
  std::string listing;
  ProcessCallbacks callbacks;
  // Both output streams go into `listing`, so a complaint from ls shows up in the failure messages
  // too. The string is captured by reference and read only after wait() has returned.
  callbacks.on_output = [&](OutputStream, std::string_view bytes) { listing += bytes; };
  // The shell replaces `$$` with its own process id, so ls shows the descriptors of the process
  // started here.
  auto child = ChildProcess::start(Command{"/bin/sh", {"-c", "ls -l /proc/$$/fd"}, {}},
                                   std::move(callbacks));
  ASSERT_TRUE(child.has_value());
  auto result = child->wait();
  ASSERT_TRUE(result.has_value());
  EXPECT_NE(listing.find("/dev/null"), std::string::npos) << listing;  // the listing is real
  EXPECT_EQ(listing.find(".lock"), std::string::npos) << listing;
}
#endif

#ifndef _WIN32
// Sets an environment variable for one scope, restoring what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because setenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; string literals do.
  const char* name_;
  // Empty when the variable was not set. That differs from a variable set to an empty string,
  // which the destructor puts back as such.
  std::optional<std::string> old_;
};

TEST(InstanceGuardTest, AMissingRuntimeFolderIsCreatedAndAFileThereFallsBackToTheTemporaryFolder) {
  ScratchFolder temp;
  ScratchFolder runtime;
  // Set after both scratch folders exist, so those stay in the usual temporary folder, while the
  // fallback lock lands in `temp`, where the test can look for it.
  ScopedVariable tmpdir("TMPDIR", temp.path().string());
  const std::string name = "QuorvaleLauncher-test-" + std::to_string(std::random_device{}());
  // In the temporary folder the file name also carries the user id, which keeps users who share
  // that folder apart: user 1000 gets NAME-1000.lock. In a runtime folder the name alone is used.
  const fs::path in_temp = temp.path() / (name + "-" + std::to_string(::getuid()) + ".lock");
  { std::ofstream(runtime.path() / "a-file") << "x"; }
  struct Case {
    const char* label;
    fs::path runtime_dir;
    fs::path lock;
  };
  // The last two rows expect the same fallback file: no folder can be created where a file already
  // is, nor below one.
  const Case cases[] = {
      {"existing runtime folder", runtime.path(), runtime.path() / (name + ".lock")},
      {"missing runtime folder", runtime.path() / "gone" / "user",
       runtime.path() / "gone" / "user" / (name + ".lock")},
      {"a file, not a folder", runtime.path() / "a-file", in_temp},
      {"below a file", runtime.path() / "a-file" / "user", in_temp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedVariable variable("XDG_RUNTIME_DIR", c.runtime_dir.string());
    auto first = acquire_instance_guard(name);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    ASSERT_EQ(first->state, InstanceState::Acquired);
    EXPECT_TRUE(fs::exists(c.lock));
    auto second = acquire_instance_guard(name);
    ASSERT_TRUE(second.has_value()) << second.error().message();
    EXPECT_EQ(second->state, InstanceState::AlreadyRunning);
    // The guard is released before its file is removed, and the file must go because the last two
    // cases share one path: a leftover would satisfy the next existence check.
    first->guard.reset();
    fs::remove(c.lock);
  }
  // The folder made for the runtime is the user's alone.
  EXPECT_EQ(fs::status(runtime.path() / "gone" / "user").permissions() & fs::perms::all,
            fs::perms::owner_all);
}
#endif

TEST(OpenerTest, CommandLinesForAFolderAndALink) {
  const std::string folder = "C:\\Users\\Игрок\\Quorvale Launcher\\logs";
  // The space and the double quote are there to show that the link stays a single argument.
  const std::string link = "https://t.me/quorvale_bot?start=a b\"c";
#ifdef _WIN32
  auto folder_line = opener_command(OpenTarget::Folder, folder);
  auto link_line = opener_command(OpenTarget::Link, link);
  EXPECT_EQ(*windows_command_line(folder_line[0], {folder_line.begin() + 1, folder_line.end()}),
            "\"explorer.exe\" \"C:\\Users\\Игрок\\Quorvale Launcher\\logs\"");
  // The expected line shows the quoting: the program name is quoted, the argument without spaces
  // or quotes stays bare, and the quote inside the link gets a backslash.
  EXPECT_EQ(
      *windows_command_line(link_line[0], {link_line.begin() + 1, link_line.end()}),
      "\"rundll32.exe\" url.dll,FileProtocolHandler \"https://t.me/quorvale_bot?start=a b\\\"c\"");
#else
  EXPECT_EQ(opener_command(OpenTarget::Folder, folder),
            (std::vector<std::string>{"xdg-open", folder}));
  EXPECT_EQ(opener_command(OpenTarget::Link, link), (std::vector<std::string>{"xdg-open", link}));
#endif
}

TEST(LogFileTest, AppendsCreatesAndLetsOthersRenameIt) {
  ScratchFolder folder;
  const fs::path path = folder.path() / "launcher.log";
  std::error_code error;
  std::FILE* file = open_log_file(path, error);
  ASSERT_NE(file, nullptr) << error.message();
  std::fputs("one\n", file);
  // Flushing after each write fixes the order in the file. Left in the buffers, the texts would
  // arrive in the order of the fclose calls below, "two" before "one".
  std::fflush(file);
  std::FILE* second = open_log_file(path, error);  // another launcher appends to the same file
  ASSERT_NE(second, nullptr) << error.message();
  std::fputs("two\n", second);
  std::fflush(second);
  // The running launcher rotates the file while the other one still has it open.
  std::error_code renamed;
  // Windows refuses to rename an open file unless its handles were opened with delete sharing,
  // which a plain fopen does not ask for.
  fs::rename(path, folder.path() / "launcher.log.1", renamed);
  EXPECT_FALSE(renamed) << renamed.message();
  std::fclose(second);
  std::fclose(file);
  // Binary mode leaves line ends as they are on disk, so a "\r\n" written on Windows would fail
  // the comparison.
  std::ifstream in(folder.path() / "launcher.log.1", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "one\ntwo\n");

  // Missing parent folders are not created: the call returns null and sets the error.
  std::FILE* missing = open_log_file(folder.path() / "no" / "such" / "launcher.log", error);
  EXPECT_EQ(missing, nullptr);
  EXPECT_TRUE(error);
}

}  // namespace
}  // namespace platform
