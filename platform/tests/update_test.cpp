// The self-update's platform services: the header checks and the version note as byte tables
// (on every system), the version record of a real program, detached starts, waits on other
// processes, and the file calls. On POSIX natively and on Win32 under wine.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "platform/system.hpp"
#include "platform/tests/executable_images.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace platform::testing;

fs::path own_folder() {
  auto self = current_executable_path();
  // An exception is used because gtest's ASSERT macros work only in functions returning void;
  // gtest reports the exception as a failure of the running test.
  if (!self) throw std::runtime_error("no own executable path");
  return self->parent_path();
}

// The child program is expected beside the test program, so the tests do not depend on the folder
// they are run from.
fs::path child_program() {
#ifdef _WIN32
  return own_folder() / L"platform_test_child.exe";
#else
  return own_folder() / "platform_test_child";
#endif
}

// A folder for one test, removed with its contents at the end of the scope. Processes and locks
// declared after it are destroyed first, before their files are removed.
class Scratch {
 public:
  Scratch() {
    path_ = fs::temp_directory_path() /
            ("platform-update-test-" + std::to_string(std::random_device{}()));
    fs::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path write(const std::string& name, const std::string& bytes) const {
    const fs::path path = path_ / name;
    // The stream is a temporary, so the bytes are flushed and the file is closed before the path
    // is returned. Writing to a name again replaces the earlier content, which the table tests
    // rely on when they reuse "image".
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that is missing or cannot be opened reads as an empty string, not as an error.
// wait_for_text depends on this while the child has not created its output yet.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// On Windows path::string() would convert to the active code page. The test child takes the paths
// in its arguments as UTF-8, so they are handed over in that form.
std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// ---------------------------------------------------------------------------------------------
// Header checks

enum class Expect { Executable, NotExecutable };

struct HeaderCase {
  const char* name;
  std::string bytes;
  // The system the file is checked for, independent of the one running the test, so both formats
  // are covered on every host.
  ExecutableFormat format;
  Expect expect;
};

// Meant for lengths below the current size; a greater length would pad the bytes with zeros
// instead of cutting them.
std::string truncated(std::string bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

TEST(ExecutableHeader, PeAndElfImagesByTheirBytes) {
  // Builds an image from the default shape, which passes the check, after applying one change, so
  // that a rejected row points to what it changed. The ELF helper below works the same way.
  const auto pe = [](auto change) {
    PeShape shape;
    change(shape);
    return pe_image(shape);
  };
  const auto elf = [](auto change) {
    ElfShape shape;
    change(shape);
    return elf_image(shape);
  };
  const auto W = ExecutableFormat::WindowsX64;
  const auto L = ExecutableFormat::LinuxX64;
  // Several rows sit on a limit. The cut PE file keeps 128 + 25 = 153 bytes, one short of the
  // signature (4), file header (20) and magic (2) at offset 128. Offsets near the top of their
  // type catch overflow: 0xFFFFFFF0 + 26 wraps to 10 in 32 bits, and 0xFFFFFFFFFFFFFFF0 plus one
  // 56-byte program header wraps to 40 in 64 bits, so a check by plain addition would take both
  // for in range.
  const std::vector<HeaderCase> cases = {
      {"PE32+ x86-64 image", pe_image(), W, Expect::Executable},
      {"PE header right after the DOS header, file ending with it", pe([](PeShape& s) {
         // The DOS header is 64 bytes long, so 64 is the smallest offset that can be accepted; the
         // row with 63 has to fail.
         s.pe_offset = 64;
         s.length = 0;
       }),
       W, Expect::Executable},
      {"no MZ", pe([](PeShape& s) { s.dos_magic = "ZM"; }), W, Expect::NotExecutable},
      {"PE header offset inside the DOS header", pe([](PeShape& s) { s.pe_offset = 63; }), W,
       Expect::NotExecutable},
      {"file ending one byte before the 26 bytes",
       truncated(pe([](PeShape& s) { s.length = 0; }), 128 + 25), W, Expect::NotExecutable},
      {"PE header offset near 4 GiB", pe([](PeShape& s) { s.pe_offset = 0xFFFFFFF0u; }), W,
       Expect::NotExecutable},
      {"shorter than 64 bytes", std::string("MZ") + std::string(61, '\0'), W,
       Expect::NotExecutable},
      {"bad PE signature", pe([](PeShape& s) { s.signature = std::string("PE\0\1", 4); }), W,
       Expect::NotExecutable},
      {"32-bit program (PE32)", pe([](PeShape& s) { s.magic = 0x010B; }), W, Expect::NotExecutable},
      {"ARM64 program", pe([](PeShape& s) { s.machine = 0xAA64; }), W, Expect::NotExecutable},
      {"not marked executable (an object file)", pe([](PeShape& s) { s.characteristics = 0x0020; }),
       W, Expect::NotExecutable},
      {"an ELF file for Windows", elf_image(), W, Expect::NotExecutable},

      {"ELF x86-64 position-independent executable", elf_image(), L, Expect::Executable},
      {"ELF x86-64 executable", elf([](ElfShape& s) { s.type = 2; }), L, Expect::Executable},
      {"ELF without program headers", elf([](ElfShape& s) { s.phnum = 0; }), L, Expect::Executable},
      {"ELF32", elf([](ElfShape& s) { s.elf_class = 1; }), L, Expect::NotExecutable},
      {"big-endian ELF", elf([](ElfShape& s) { s.data = 2; }), L, Expect::NotExecutable},
      {"AArch64", elf([](ElfShape& s) { s.machine = 183; }), L, Expect::NotExecutable},
      {"relocatable object (ET_REL)", elf([](ElfShape& s) { s.type = 1; }), L,
       Expect::NotExecutable},
      {"core dump (ET_CORE)", elf([](ElfShape& s) { s.type = 4; }), L, Expect::NotExecutable},
      {"program headers inside the file header", elf([](ElfShape& s) { s.phoff = 40; }), L,
       Expect::NotExecutable},
      {"32-bit program header size", elf([](ElfShape& s) { s.phentsize = 32; }), L,
       Expect::NotExecutable},
      {"file ending inside the program headers", elf([](ElfShape& s) { s.truncate = 1; }), L,
       Expect::NotExecutable},
      {"program header offset that would wrap",
       elf([](ElfShape& s) { s.phoff = 0xFFFFFFFFFFFFFFF0ull; }), L, Expect::NotExecutable},
      {"wrong ELF version", elf([](ElfShape& s) { s.version = 0; }), L, Expect::NotExecutable},
      {"shorter than 64 bytes", truncated(elf_image(), 63), L, Expect::NotExecutable},
      {"a PE image for Linux", pe_image(), L, Expect::NotExecutable},
  };
  Scratch scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = scratch.write("image", c.bytes);
    auto checked = check_executable_header(file, c.format);
    if (c.expect == Expect::Executable) {
      EXPECT_TRUE(checked);
    } else {
      ASSERT_FALSE(checked);
      // Bad content, even a file too short to hold the headers, is NotExecutable. Unreadable is
      // kept for files that cannot be read at all, such as the missing one below.
      EXPECT_EQ(checked.error().kind, ExecutableHeaderError::Kind::NotExecutable);
    }
  }
  auto missing = check_executable_header(scratch.path() / "missing", ExecutableFormat::LinuxX64);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ExecutableHeaderError::Kind::Unreadable);
  EXPECT_TRUE(is_not_found_error(missing.error().error));
}

// ---------------------------------------------------------------------------------------------
// Version note

TEST(VersionNote, FoundByItsSectionAndOwnerWithTheWholeRecord) {
  using Kind = VersionReadError::Kind;
  // A default NoteShape is the note the reader accepts, as the NoteShape{} rows show; each of
  // these three departs from it. The first is a note of another owner that the search has to step
  // over.
  NoteShape other_owner;
  other_owner.owner = "GNU";
  other_owner.type = 3;
  other_owner.description_size = 20;
  other_owner.description_bytes = 20;
  NoteShape short_record;
  short_record.description_size = 48;
  short_record.description_bytes = 48;
  NoteShape wrong_type;
  wrong_type.type = 2;

  struct Case {
    const char* name;
    std::string bytes;
    std::optional<Kind> failure;  // nothing: 0.1.3 is read
  };
  // The failures fall into two groups. Incomplete means that the version section holds notes, but
  // none with our owner, the right type and a whole record. NoVersionInformation means that there
  // is no such note section, that it is empty, or that the file is not an ELF file.
  const std::vector<Case> cases = {
      {"one note", elf_with_version(0, 1, 3), std::nullopt},
      {"after a note of another owner",
       elf_with_notes(note_bytes(other_owner) + note_bytes(NoteShape{})), std::nullopt},
      {"only a note of another owner", elf_with_notes(note_bytes(other_owner)), Kind::Incomplete},
      {"a record of 48 bytes", elf_with_notes(note_bytes(short_record)), Kind::Incomplete},
      {"our owner with another note type", elf_with_notes(note_bytes(wrong_type)),
       Kind::Incomplete},
      {"an empty section", elf_with_notes(""), Kind::NoVersionInformation},
      {"a section of another name", elf_with_notes(note_bytes(NoteShape{}), ".note.other"),
       Kind::NoVersionInformation},
      {"a section that is no note",
       elf_with_notes(note_bytes(NoteShape{}), ".note.quorvale.version", 1 /* PROGBITS */),
       Kind::NoVersionInformation},
      {"an ELF file without section headers", elf_image(), Kind::NoVersionInformation},
      {"a PE image", pe_image(), Kind::NoVersionInformation},
      {"an empty file", "", Kind::NoVersionInformation},
  };
  Scratch scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = read_version_note(scratch.write("image", c.bytes));
    if (!c.failure) {
      ASSERT_TRUE(record);
      EXPECT_EQ(record->signature, kFixedVersionSignature);
      // Each word packs two 16-bit numbers, the first in the high half. For 0.1.3 the first word
      // is 0 and 1, giving 0x00000001, and the second is 3 and 0, giving 0x00030000.
      EXPECT_EQ(record->file_version_ms, 0x00000001u);
      EXPECT_EQ(record->file_version_ls, 0x00030000u);
    } else {
      ASSERT_FALSE(record);
      EXPECT_EQ(record.error().kind, *c.failure);
    }
  }
  // A section whose data would lie beyond the end of the file.
  std::string cut = elf_with_version(0, 1, 3);
  // The position counts back three section headers of 64 bytes from the end of the file, moves on
  // to the second one (+64) and to its sh_size field (+32). A size of 1 << 20, one MiB, then
  // reaches past the end of the file.
  put64(cut, cut.size() - 3 * 64 + 64 + 32, 1u << 20);
  auto beyond = read_version_note(scratch.write("image", cut));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().kind, Kind::NoVersionInformation);

  auto missing = read_version_note(scratch.path() / "missing");
  ASSERT_FALSE(missing);
  // A file that cannot be opened is a system error, kept apart from a readable file without a
  // version.
  EXPECT_EQ(missing.error().kind, Kind::System);
}

// The test child is built with the version record 0.1.3 (a VERSIONINFO resource on Windows, the
// note on Linux).
TEST(VersionRecord, ARealProgramCarriesItsBuildVersion) {
  auto record = read_executable_version(child_program());
  ASSERT_TRUE(record) << static_cast<int>(record.error().kind) << " " << record.error().error;
  EXPECT_EQ(record->signature, kFixedVersionSignature);
  EXPECT_EQ(record->file_version_ms, 0x00000001u);
  EXPECT_EQ(record->file_version_ls, 0x00030000u);

  Scratch scratch;
  const fs::path copy = scratch.path() / child_program().filename();
  // The copy is what gets stripped, so the child program that the other tests start stays as
  // built.
  ASSERT_TRUE(copy_file_keeping_permissions(child_program(), copy));
#ifndef _WIN32
  // Survives strip, which removes the symbols and every section that is not loaded.
  const std::string strip = "strip --strip-all '" + copy.string() + "'";
  // This needs the strip tool on the search path; the shell's exit status is not zero without it.
  ASSERT_EQ(std::system(strip.c_str()), 0);
  // A smaller file shows that strip did remove something; otherwise the checks below would say
  // nothing about a stripped program.
  ASSERT_LT(fs::file_size(copy), fs::file_size(child_program()));
#endif
  auto stripped = read_executable_version(copy);
  ASSERT_TRUE(stripped);
  // The whole record is compared, not just the version numbers. On Windows the copy is read
  // without having been stripped.
  EXPECT_EQ(*stripped, *record);
  EXPECT_TRUE(check_executable_header(copy, host_executable_format()));

  // A file without a record.
  auto none = read_executable_version(scratch.write("plain.exe", pe_image()));
  // On every system the read has to fail; which kind of failure it is gets checked on POSIX only.
  ASSERT_FALSE(none);
#ifndef _WIN32
  EXPECT_EQ(none.error().kind, VersionReadError::Kind::NoVersionInformation);
#endif
}

// ---------------------------------------------------------------------------------------------
// Processes

Command child(std::vector<std::string> arguments, fs::path working_directory = {}) {
  return Command{child_program(), std::move(arguments), std::move(working_directory)};
}

// Waits for the end with a generous deadline.
std::uint32_t finish(DetachedProcess& process) {
  auto code = process.wait_for(60s);
  // The result has two layers: the outer one fails on a system error, the inner one is empty when
  // the process still runs at the deadline. Hence the double dereference for the code.
  if (!code || !*code) throw std::runtime_error("the detached child did not end");
  return **code;
}

TEST(DetachedStart, RunsWithTheArgumentsInTheFolderAndReportsItsExitCode) {
  Scratch scratch;
  const fs::path out = scratch.path() / "out.txt";
  // A detached start takes no output callbacks, so the child is told to send its output to a file,
  // which the test reads once the child has ended.
  auto process = start_detached(child({"to-file", utf8(out), "cwd"}, scratch.path()));
  ASSERT_TRUE(process) << process.error().message();
  EXPECT_NE(process->id(), 0u);
  EXPECT_EQ(finish(*process), 0u);
  const std::string folder = read(out);
  // The folders are compared as file system entries, because the child may report the same folder
  // in another spelling, for instance with a symbolic link resolved.
  EXPECT_TRUE(
      fs::equivalent(fs::path(std::u8string(folder.begin(), folder.end())), scratch.path()));
  // Ended and reaped: it keeps reporting its code.
  auto again = process->try_wait();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);

  auto exits = start_detached(child({"exit", "7"}));
  ASSERT_TRUE(exits);
  EXPECT_EQ(finish(*exits), 7u);

  auto missing = start_detached(Command{scratch.path() / "no-such-program", {}, {}});
  // A program that does not exist has to be reported by the start itself, not later through an
  // exit code.
  EXPECT_FALSE(missing);
}

TEST(DetachedStart, ARunningProcessCanBeAskedAndTerminated) {
  auto process = start_detached(child({"sleep"}));
  ASSERT_TRUE(process);
  auto running = process->try_wait();
  ASSERT_TRUE(running);
  // An empty optional inside a successful result means that the process is still running. The same
  // holds below when wait_for reaches its deadline.
  EXPECT_EQ(*running, std::nullopt);
  auto still = process->wait_for(10ms);
  ASSERT_TRUE(still);
  EXPECT_EQ(*still, std::nullopt);
  // terminate() returns an error code, so false means success here.
  EXPECT_FALSE(process->terminate());
  auto ended = process->wait_for(60s);
  ASSERT_TRUE(ended);
  // Only the presence of a code is checked, not its value, as the test ended the process by force.
  ASSERT_TRUE(*ended);
  // Terminating an ended process is no error.
  EXPECT_FALSE(process->terminate());
}

#ifndef _WIN32
TEST(DetachedStart, ANewSessionWithoutTheStartersDescriptors) {
  Scratch scratch;
  // One descriptor without close-on-exec, one with it: neither reaches the child.
  const int plain = ::open(child_program().c_str(), O_RDONLY);
  ASSERT_GE(plain, 0);
  auto input = InputFile::open(child_program());
  ASSERT_TRUE(input);
  // The flag is checked on the descriptor itself, because the empty listing below cannot tell
  // whether the flag or the start kept it from the child.
  EXPECT_NE(::fcntl(static_cast<int>(input->native_handle()), F_GETFD) & FD_CLOEXEC, 0);

  const fs::path fds = scratch.path() / "fds.txt";
  auto listing = start_detached(child({"to-file", fds.string(), "fds"}));
  ASSERT_TRUE(listing);
  EXPECT_EQ(finish(*listing), 0u);
  // The child lists descriptors from 3 up and has already closed the extra one it used to open its
  // output file, so anything listed here would be inherited.
  EXPECT_EQ(read(fds), "");

  const fs::path session = scratch.path() / "session.txt";
  auto leader = start_detached(child({"to-file", session.string(), "session"}));
  ASSERT_TRUE(leader);
  EXPECT_EQ(finish(*leader), 0u);
  // It leads a session of its own: the session id is its process id.
  const std::string text = read(session);
  // The child prints its session id, a space and its process id; a session leader prints the same
  // number twice, as in "4242 4242".
  const auto space = text.find(' ');
  ASSERT_NE(space, std::string::npos) << text;
  EXPECT_EQ(text.substr(0, space), text.substr(space + 1));
  EXPECT_NE(text.substr(0, space), std::to_string(getsid(0)));
  ::close(plain);
}

TEST(DetachedStart, AProgramStillOpenForWritingStartsOnceItIsClosed) {
  Scratch scratch;
  const fs::path copy = scratch.path() / "child";
  // A copy is used because Linux does not open a program for writing while it is being executed,
  // nor execute one that is open for writing (ETXTBSY).
  ASSERT_TRUE(copy_file_keeping_permissions(child_program(), copy));
  // Close-on-exec keeps this write descriptor from living on in a started program, where closing
  // it here would no longer free the file.
  const int writer = ::open(copy.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // Another holder of the file lets go of it a moment later.
  std::thread closer([writer] {
    std::this_thread::sleep_for(100ms);
    ::close(writer);
  });
  // The start begins while the writer is normally still open, so it can succeed only by outlasting
  // the busy file.
  auto process = start_detached(Command{copy, {"exit", "3"}, {}});
  // The thread is joined before the next ASSERT, which returns from the test on failure:
  // destroying a thread that is still joinable would end the whole program.
  closer.join();
  ASSERT_TRUE(process) << process.error().message();
  EXPECT_EQ(finish(*process), 3u);
}
#endif

TEST(ProcessWait, SeesAnotherProcessEnd) {
  auto process = start_detached(child({"sleep"}));
  ASSERT_TRUE(process);
  // The handle is opened while the process runs and has not been reaped, so its id cannot have
  // passed to another process.
  auto handle = ProcessWaitHandle::open(process->id());
  ASSERT_TRUE(handle) << handle.error().message();
  auto early = handle->wait_for_exit(10ms);
  ASSERT_TRUE(early);
  // Reaching the deadline is a plain false, not an error; true means that the process has ended.
  EXPECT_FALSE(*early);
  ASSERT_FALSE(process->terminate());
  // Ended but not reaped by its parent yet: it counts as ended.
  auto ended = handle->wait_for_exit(60s);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended);
  // Only now does the starter collect the exit code; the wait through the handle above must not
  // depend on that.
  EXPECT_TRUE(process->wait_for(60s));

  // Zero names no process that could be waited for, so opening it fails at once.
  EXPECT_FALSE(ProcessWaitHandle::open(0));
}

// Waits until the file holds `text`, with a deadline that only guards against a hang.
bool wait_for_text(const fs::path& path, const std::string& text) {
  // The steady clock is not moved by changes to the system time, which could otherwise cut the
  // wait short or stretch it.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole content must match, so a partly written line is read again 10 ms later. A child
    // that printed "busy\n" would never match, and the wait would run to its deadline.
    if (read(path) == text) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(FileLock, SharedHoldersKeepAnExclusiveOneOutInThisProcessAndAnother) {
  Scratch scratch;
  const fs::path file = scratch.path() / "in-use.lock";
  // Gives an empty lock when another holder is in the way and throws on a system error. In the
  // checks below the result is a temporary, so a lock obtained there is released at the end of
  // that statement.
  auto exclusive = [&] {
    auto lock = FileLock::try_lock(file, FileLockMode::Exclusive);
    if (!lock) throw std::runtime_error(lock.error().message());
    return std::move(*lock);
  };

  {
    auto shared = FileLock::try_lock(file, FileLockMode::Shared);
    ASSERT_TRUE(shared) << shared.error().message();
    ASSERT_TRUE(*shared);
    // Taking a lock creates the file when it is missing.
    EXPECT_TRUE(fs::exists(file));
    auto second = FileLock::try_lock(file, FileLockMode::Shared);
    ASSERT_TRUE(second);
    EXPECT_TRUE(*second);
    // Holder and rival are in one process here. Classic POSIX record locks belong to the process
    // and would not conflict with each other, so this case asks for locks that tell holders apart
    // within a process.
    EXPECT_FALSE(exclusive());
  }
  {
    // Both shared locks ended with the scope above, so the exclusive attempt goes through without
    // any explicit release.
    auto alone = exclusive();
    ASSERT_TRUE(alone);
    EXPECT_FALSE(exclusive());
    auto shared = FileLock::try_lock(file, FileLockMode::Shared);
    ASSERT_TRUE(shared);
    EXPECT_FALSE(*shared);
  }

  // Another process holds it shared until it is killed.
  const fs::path out = scratch.path() / "out.txt";
  auto holder = start_detached(child({"to-file", utf8(out), "lock", utf8(file), "shared"}));
  ASSERT_TRUE(holder);
  // The child prints only after it has tried for the lock; checking sooner could find the file
  // free just because the child was not ready.
  ASSERT_TRUE(wait_for_text(out, "locked\n")) << read(out);
  EXPECT_FALSE(exclusive());
  auto beside = FileLock::try_lock(file, FileLockMode::Shared);
  ASSERT_TRUE(beside);
  EXPECT_TRUE(*beside);
  // The shared lock held here has to go first, or it would keep the last exclusive attempt out
  // even after the other process has ended.
  beside->reset();
  ASSERT_FALSE(holder->terminate());
  // The end is awaited, not just requested, because the system drops the lock only when the
  // process is gone.
  ASSERT_TRUE(holder->wait_for(60s));
  EXPECT_TRUE(exclusive());
}

TEST(OwnProcess, ExecutablePathAndId) {
  auto path = current_executable_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute());
  EXPECT_TRUE(fs::exists(*path));
  EXPECT_EQ(path->parent_path(), child_program().parent_path());
#ifdef _WIN32
  EXPECT_EQ(current_process_id(), GetCurrentProcessId());
#else
  EXPECT_EQ(current_process_id(), static_cast<std::uint64_t>(getpid()));
#endif
}

// ---------------------------------------------------------------------------------------------
// Files

TEST(UpdateFiles, WriteAppendCopyAndReplace) {
  Scratch scratch;
  const fs::path file = scratch.path() / "marker";
  ASSERT_TRUE(write_file(file, "first, and longer"));
  // The second text is shorter on purpose: without truncation the file would read "okrst, and
  // longer".
  ASSERT_TRUE(write_file(file, "ok"));
  EXPECT_EQ(read(file), "ok");
  // The first append creates the file, the second adds to it.
  ASSERT_TRUE(append_to_file(scratch.path() / "log", "a\n"));
  ASSERT_TRUE(append_to_file(scratch.path() / "log", "b\n"));
  EXPECT_EQ(read(scratch.path() / "log"), "a\nb\n");

  // The copy of a program is a program.
  const fs::path copy = scratch.path() / "copy";
  ASSERT_TRUE(copy_file_keeping_permissions(child_program(), copy));
  EXPECT_EQ(read(copy), read(child_program()));
  auto executable = has_execute_permission(copy);
  ASSERT_TRUE(executable);
  EXPECT_TRUE(*executable);
  // The target is a whole program at this point, so anything left beyond the two new bytes would
  // show in the comparison.
  ASSERT_TRUE(copy_file_keeping_permissions(file, copy));  // over an existing file
  EXPECT_EQ(read(copy), "ok");

  // replace_file returns an error code, so false means success. It moves the file: the source is
  // gone afterwards, and that is why the second call fails as not found.
  ASSERT_FALSE(replace_file(file, copy));
  EXPECT_EQ(read(copy), "ok");
  EXPECT_FALSE(fs::exists(file));
  const std::error_code gone = replace_file(file, copy);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(is_not_found_error(gone));
}

TEST(UpdateFiles, EntryKindsDoNotFollowLinks) {
  Scratch scratch;
  const fs::path file = scratch.write("file", "x");
  // Comparing the result directly with a kind passes only if the call succeeded and gave that
  // kind.
  EXPECT_EQ(entry_kind(file), EntryKind::RegularFile);
  EXPECT_EQ(entry_kind(scratch.path()), EntryKind::Directory);
  auto missing = entry_kind(scratch.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found_error(missing.error()));
#ifndef _WIN32
  // (wine creates no links.)
  fs::create_symlink(file, scratch.path() / "link");
  EXPECT_EQ(entry_kind(scratch.path() / "link"), EntryKind::Link);
  fs::create_directory_symlink(scratch.path(), scratch.path() / "folder-link");
  EXPECT_EQ(entry_kind(scratch.path() / "folder-link"), EntryKind::Link);
  // A link without a target is still a link, since the entry itself is examined; following it
  // would give a not-found error.
  fs::create_symlink(scratch.path() / "nowhere", scratch.path() / "dangling");
  EXPECT_EQ(entry_kind(scratch.path() / "dangling"), EntryKind::Link);
  // The mode replaces the old permissions, and 0644 has no execute bit for the owner, the group or
  // others.
  fs::permissions(file, fs::perms(0644), fs::perm_options::replace);
  // Compared with false instead of using EXPECT_FALSE, which a failed call would satisfy as well.
  EXPECT_EQ(has_execute_permission(file), false);
#endif
}

}  // namespace
}  // namespace platform
