// The file calls and the system's errors against real files, on POSIX natively and on Win32
// under wine.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/files.hpp"
#include "platform/system.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder: remove_all clears what an earlier run left, so create_new_file
// and exists checks start from a known state. The name must be unique per test, since a second
// call with the same name deletes the first one's files.
fs::path temp_folder(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / ("platform-files-test-" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Binary mode keeps "\n" a single byte on Windows. ASSERT_TRUE needs a void function and leaves
// only this helper, so the calling test goes on after a failed write.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything the handle still gives, read in small steps.
std::string read_all(FileHandle file) {
  // The 5-byte buffer forces several reads: a 23-byte text takes at least five, then one that
  // returns 0 and ends the loop. A read error also ends it, with the text so far. The handle stays
  // open for the caller to close.
  std::string text;
  char buffer[5];
  for (;;) {
    auto got = read_file(file, buffer, sizeof buffer);
    EXPECT_TRUE(got) << got.error().message();
    if (!got || *got == 0) return text;
    text.append(buffer, *got);
  }
}

// Returns a default FileHandle when the open fails, because a helper that returns a value can use
// EXPECT but not ASSERT. The error is read only when the expectation fails.
FileHandle open_reading(const fs::path& path) {
  auto file = open_file_for_reading(path);
  EXPECT_TRUE(file) << path << ": " << file.error().message();
  return file ? *file : FileHandle{};
}

TEST(Files, NewFileIsWrittenFlushedAndReadBack) {
  const fs::path path = temp_folder("write") / "new.bin";
  auto file = create_new_file(path);
  ASSERT_TRUE(file) << file.error().message();
  std::string_view rest = "first line\nsecond line\n";
  // One write may take only part of the text, so the loop drops what was written and offers the
  // rest. The check for more than 0 bytes keeps a write without progress from looping forever.
  while (!rest.empty()) {
    auto written = write_file(*file, rest);
    ASSERT_TRUE(written) << written.error().message();
    ASSERT_GT(*written, 0u);
    rest.remove_prefix(*written);
  }
  // These calls return a std::error_code, which is false when there is no error, so EXPECT_FALSE
  // means success.
  EXPECT_FALSE(flush_file(*file));
  EXPECT_FALSE(close_file(*file));

  auto reader = open_file_for_reading(path, {.sequential = true});
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(file_kind(*reader), FileKind::Regular);
  EXPECT_EQ(read_all(*reader), "first line\nsecond line\n");
  EXPECT_FALSE(close_file(*reader));
}

TEST(Files, CreatingWhereSomethingIsFailsWithAlreadyExists) {
  const fs::path folder = temp_folder("exists");
  write_text(folder / "taken.txt", "kept");
  auto file = create_new_file(folder / "taken.txt");
  ASSERT_FALSE(file);
  EXPECT_TRUE(is_already_exists_error(file.error())) << file.error().message();
  // The refused creation must not have truncated the file on its way to failing.
  EXPECT_EQ(read_text(folder / "taken.txt"), "kept");

  EXPECT_FALSE(make_directory(folder / "made"));
  EXPECT_TRUE(fs::is_directory(folder / "made"));
  // A folder that is already there counts as an error here, unlike with
  // std::filesystem::create_directory, which reports it by returning false.
  const std::error_code again = make_directory(folder / "made");
  EXPECT_TRUE(is_already_exists_error(again)) << again.message();
  EXPECT_FALSE(is_already_exists_error(std::make_error_code(std::errc::permission_denied)));
}

TEST(Files, ReplaceMovesOverAnExistingFileInOneStep) {
  const fs::path folder = temp_folder("replace");
  write_text(folder / "target.txt", "old content");
  write_text(folder / "source.txt", "new content");
  const std::error_code replaced = replace_file(folder / "source.txt", folder / "target.txt");
  EXPECT_FALSE(replaced) << replaced.message();
  EXPECT_FALSE(fs::exists(folder / "source.txt"));
  EXPECT_EQ(read_text(folder / "target.txt"), "new content");

  // Over a file another handle holds: POSIX replaces it, Windows refuses; either way the target
  // is whole and the handle still reads the file it opened.
  write_text(folder / "source.txt", "newer content");
  const FileHandle held = open_reading(folder / "target.txt");
  if (const std::error_code error = replace_file(folder / "source.txt", folder / "target.txt")) {
    EXPECT_EQ(read_text(folder / "target.txt"), "new content") << error.message();
    EXPECT_EQ(read_text(folder / "source.txt"), "newer content");
  } else {
    EXPECT_EQ(read_text(folder / "target.txt"), "newer content");
    EXPECT_FALSE(fs::exists(folder / "source.txt"));
  }
  // Checked after both branches. Where the replacement worked, the path now gives "newer content"
  // while this handle still gives "new content", which shows that the old file was swapped out and
  // not overwritten in place.
  EXPECT_EQ(read_all(held), "new content");
  EXPECT_FALSE(close_file(held));
}

TEST(Files, FileAnotherHandleHoldsIsOpenedRenamedAndDeleted) {
  const fs::path folder = temp_folder("held");
  auto writer = create_new_file(folder / "held.txt");
  ASSERT_TRUE(writer) << writer.error().message();
  // No loop here: a short write or an error fails the comparison with 6 and ends the test.
  ASSERT_EQ(write_file(*writer, "shared"), 6u);

  // The writer is still open, so on Windows this works only if both opens share access with each
  // other. The reader has its own position and starts at byte 0, although the writer stands at 6.
  const FileHandle reader = open_reading(folder / "held.txt");
  EXPECT_EQ(read_all(reader), "shared");

  std::error_code error = rename_path(folder / "held.txt", folder / "moved.txt");
  EXPECT_FALSE(error) << error.message();
  EXPECT_TRUE(fs::exists(folder / "moved.txt"));
  error = remove_file(folder / "moved.txt");
  EXPECT_FALSE(error) << error.message();

  EXPECT_FALSE(close_file(reader));
  EXPECT_FALSE(close_file(*writer));
  // Checked only after both handles are closed, because on Windows the name of a deleted file can
  // remain until its last handle is gone.
  EXPECT_FALSE(fs::exists(folder / "moved.txt"));
  EXPECT_FALSE(fs::exists(folder / "held.txt"));
}

TEST(Files, RenameMovesAFolderWithItsContent) {
  const fs::path folder = temp_folder("rename");
  fs::create_directories(folder / "from" / "inner");
  write_text(folder / "from" / "inner" / "file.txt", "inside");
  const std::error_code error = rename_path(folder / "from", folder / "to");
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(fs::exists(folder / "from"));
  EXPECT_EQ(read_text(folder / "to" / "inner" / "file.txt"), "inside");
}

TEST(Files, MissingFileFailsWithNotFoundAndTheSystemsText) {
  const fs::path folder = temp_folder("missing");
  const fs::path missing = folder / "no-such-file.txt";
  const fs::path in_missing_folder = folder / "no-such-folder" / "file.txt";

  // Windows has separate codes for a missing file and a missing folder on the way to it;
  // is_not_found_error must accept both.
  for (const fs::path& path : {missing, in_missing_folder}) {
    SCOPED_TRACE(path.string());
    auto opened = open_file_for_reading(path);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(is_not_found_error(opened.error())) << opened.error().message();
    // The parent folder is missing in both rounds: the first tries no-such-folder/new.txt, the
    // second no-such-folder/no-such-folder/new.txt. Creating a file must not create folders.
    auto created = create_new_file(path.parent_path() / "no-such-folder" / "new.txt");
    ASSERT_FALSE(created);
    EXPECT_TRUE(is_not_found_error(created.error())) << created.error().message();
    EXPECT_TRUE(is_not_found_error(remove_file(path)));
    auto canonical = canonical_path(path);
    ASSERT_FALSE(canonical);
    EXPECT_TRUE(is_not_found_error(canonical.error())) << canonical.error().message();
  }
  EXPECT_FALSE(is_not_found_error(std::make_error_code(std::errc::file_exists)));

  auto opened = open_file_for_reading(missing);
  ASSERT_FALSE(opened);
  const std::string text = error_text(opened.error());
  ASSERT_FALSE(text.empty());
  // FormatMessageW ends its texts with a line break, which error_text has to strip.
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  EXPECT_NE(text.back(), ' ');
#ifdef _WIN32
  // The system's own text (FormatMessageW), not the standard library's.
  ASSERT_EQ(opened.error().category(), std::system_category());
  ASSERT_EQ(opened.error().value(), ERROR_FILE_NOT_FOUND);
  wchar_t expected[512] = {};
  // No insert arguments are passed, so FORMAT_MESSAGE_IGNORE_INSERTS is needed to leave
  // placeholders in the text alone. The returned length excludes the terminator.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, ERROR_FILE_NOT_FOUND, 0, expected, 512, nullptr);
  ASSERT_GT(length, 0u);
  std::wstring wide(expected, length);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) {
    wide.pop_back();
  }
  EXPECT_EQ(fs::path(text).wstring(), wide);
#else
  EXPECT_EQ(text, std::strerror(ENOENT));
#endif
  // Errors of other categories keep their own message.
  const std::error_code generic = std::make_error_code(std::errc::permission_denied);
  EXPECT_EQ(error_text(generic), generic.message());
}

TEST(Files, LastSystemErrorIsTheFailedCallsError) {
  // The folder is prepared first, so that the failing call below is the last one to set the
  // system's error before it is read.
  const fs::path missing = temp_folder("last-error") / "none.txt";
#ifdef _WIN32
  ASSERT_EQ(GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES);
#else
  ASSERT_NE(::access(missing.c_str(), F_OK), 0);
#endif
  EXPECT_TRUE(is_not_found_error(last_system_error())) << last_system_error().message();
}

TEST(Files, FolderIsNeverOpenedAsARegularFile) {
  const fs::path folder = temp_folder("folder");
  auto opened = open_file_for_reading(folder, {.no_wait = true});
  // Windows refuses to open it; POSIX opens it and tells what it is.
  if (opened) {
    EXPECT_EQ(file_kind(*opened), FileKind::Directory);
    EXPECT_FALSE(close_file(*opened));
  }
}

TEST(Files, CStreamsTakeNamesBeyondAscii) {
  const fs::path folder = temp_folder("c-stream");
  // The u8 literal is converted from UTF-8 whatever the code page, so the file name is the same on
  // each system.
  const fs::path path = folder / fs::path(u8"данные é.txt");
  std::FILE* out = open_c_file(path, "wb");
  ASSERT_NE(out, nullptr) << std::strerror(errno);
  ASSERT_EQ(std::fwrite("stream", 1, 6, out), 6u);
  ASSERT_EQ(std::fclose(out), 0);
  EXPECT_EQ(read_text(path), "stream");

  std::FILE* in = open_c_file(path, "rb");
  ASSERT_NE(in, nullptr) << std::strerror(errno);
  // Zero-filled and longer than the 6 bytes read, so the buffer ends in a terminator when it is
  // turned into a string.
  char buffer[16] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, in), 6u);
  std::fclose(in);
  EXPECT_EQ(std::string(buffer), "stream");

  // Cleared so that ENOENT below can only come from this open.
  errno = 0;
  EXPECT_EQ(open_c_file(folder / "missing.bin", "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(Files, CanonicalPathResolvesDotsIntoAnOrdinaryAbsolutePath) {
  const fs::path folder = temp_folder("canonical");
  fs::create_directories(folder / "a" / "b");
  write_text(folder / "a" / "b" / "file.txt", "x");
  auto direct = canonical_path(folder / "a" / "b" / "file.txt");
  ASSERT_TRUE(direct) << direct.error().message();
  // The dots lead from a to b, back to a and into b again, so both spellings must give the same
  // path.
  auto roundabout = canonical_path(folder / "a" / "." / "b" / ".." / "b" / "file.txt");
  ASSERT_TRUE(roundabout) << roundabout.error().message();
  EXPECT_EQ(*direct, *roundabout);
  EXPECT_TRUE(direct->is_absolute()) << *direct;
  EXPECT_EQ(direct->filename(), "file.txt");
  EXPECT_EQ(direct->parent_path().filename(), "b");
  // Windows can return resolved paths with this prefix, which canonical_path must not pass on.
  EXPECT_FALSE(direct->native().starts_with(fs::path("\\\\?\\").native())) << *direct;
  // Compares the files themselves, not the spelling, since the temporary folder's own path may
  // contain links that canonical_path resolves.
  EXPECT_TRUE(fs::equivalent(*direct, folder / "a" / "b" / "file.txt"));
}

TEST(System, ProcessIdIsTheSystemsOwn) {
#ifdef _WIN32
  EXPECT_EQ(current_process_id(), GetCurrentProcessId());
#else
  EXPECT_EQ(current_process_id(), static_cast<std::uint64_t>(::getpid()));
#endif
}

}  // namespace
}  // namespace platform
