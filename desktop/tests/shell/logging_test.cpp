/*
 * Checks the launcher's file logger through the log files it leaves on disk. Apart from the
 * formatting test, the tests make a scratch folder, call init_logging on it and, where that
 * succeeds, log through launcher_core's global functions while the returned guard lives. The files
 * are read after the guard's scope has closed, because lines pass through a queue and the tests
 * rely on the guard's end to have them written out. Closing that scope also frees the place for
 * the next logger, since a second one cannot be installed meanwhile.
 */
#include "desktop/shell/logging.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "core/tests/scratch_dir.hpp"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using launcher_core::LogEvent;
using launcher_core::LogLevel;
using launcher_core::testing::ScratchDir;
using launcher_core::testing::write_text;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// getline drops the "\n", so a final newline adds no empty element. Binary mode keeps a "\r" if
// there is one, and the exact comparisons would then show it.
std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LoggingTest, LineFormat) {
  using namespace std::chrono;
  const auto time =
      sys_days(year(2025) / 1 / 31) + hours(9) + minutes(15) + seconds(2) + microseconds(123456);
  LogEvent event{LogLevel::Warn,
                 "QuorvaleLauncher::settings",
                 "ignoring invalid launcher settings",
                 {{"error", "launcher settings contain invalid JSON"}, {"count", 3}}};
  // The level is padded to five characters, hence two spaces before WARN and one before ERROR.
  // String field values are quoted, while numbers stay bare.
  EXPECT_EQ(format_log_file_line(time, event),
            "2025-01-31T09:15:02.123456Z  WARN ignoring invalid launcher settings "
            "error=\"launcher settings contain invalid JSON\" count=3");
  event.level = LogLevel::Error;
  // The newline has to come out as a backslash and an "n", so that one event stays one line of the
  // file.
  event.message = "two\nlines";
  event.fields = {};
  EXPECT_EQ(format_log_file_line(time, event), "2025-01-31T09:15:02.123456Z ERROR two\\nlines");
}

TEST(LoggingTest, WritesInfoAndAboveAppendsAcrossRunsAndNothingAfterStop) {
  ScratchDir dir;
  write_text(dir / "launcher.log", "an earlier run\n");
  {
    auto guard = init_logging(dir.path());
    ASSERT_TRUE(guard.has_value()) << guard.error().message();
    launcher_core::log_info("QuorvaleLauncher", "first", {{"n", 1}});
    launcher_core::log_debug("QuorvaleLauncher", "debug is not written");
    launcher_core::log_trace("QuorvaleLauncher", "trace is not written");
    launcher_core::log_error("launcher_core::mods", "second");
    // A second logger cannot be installed while one is.
    auto again = init_logging(dir.path());
    ASSERT_FALSE(again.has_value());
    // rfind with position 0 can match at the start alone, so this is a prefix test. The text after
    // the colon is left unchecked.
    EXPECT_EQ(again.error().message().rfind("failed to install launcher logging subscriber: ", 0),
              0u);
  }
  launcher_core::log_error("QuorvaleLauncher", "after the stop");
  const auto lines = lines_of(dir / "launcher.log");
  // One earlier line plus the info and the error: debug, trace and the call made after the guard's
  // end add nothing.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "an earlier run");
  const std::regex first(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO first n=1)");
  EXPECT_TRUE(std::regex_match(lines[1], first)) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" ERROR second")) << lines[2];
}

TEST(LoggingTest, RotatesOverMarkedFilesKeepingThree) {
  ScratchDir dir;
  // An existing log already over the limit, and three rotated files marked by their content.
  write_text(dir / "launcher.log", std::string(600, 'L') + "\n");
  for (int n = 1; n <= 3; ++n)
    write_text(dir / ("launcher.log." + std::to_string(n)), "old " + std::to_string(n) + "\n");
  {
    LoggingOptions options;
    options.rotate_bytes = 512;
    auto guard = init_logging(dir.path(), options);
    ASSERT_TRUE(guard.has_value());
    launcher_core::log_info("t", "line one");  // the file counts 601 bytes: rotate first
  }
  EXPECT_TRUE(read_all(dir / "launcher.log").ends_with("INFO line one\n"));
  // Rotation moves each file up one number: the 601-byte log becomes .1, "old 1" moves to .2 and
  // "old 2" to .3, and "old 3" drops out.
  EXPECT_EQ(read_all(dir / "launcher.log.1"), std::string(600, 'L') + "\n");
  EXPECT_EQ(read_all(dir / "launcher.log.2"), "old 1\n");
  EXPECT_EQ(read_all(dir / "launcher.log.3"), "old 2\n");
  EXPECT_FALSE(fs::exists(dir / "launcher.log.4"));

  // Many small rotations: never more than four files, each line whole.
  {
    LoggingOptions options;
    // A line such as "<time>  INFO line i=10" takes 44 bytes with its newline, so the 40 lines
    // come to about 1750 bytes. Four files of about 200 bytes cannot hold them, which forces
    // several rotations and the loss of old lines.
    options.rotate_bytes = 200;
    auto guard = init_logging(dir.path(), options);
    ASSERT_TRUE(guard.has_value());
    for (int i = 0; i < 40; ++i) launcher_core::log_info("t", "line", {{"i", i}});
  }
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    ++files;
    for (const auto& line : lines_of(e.path())) {
      if (line.find("INFO line") != std::string::npos) {
        EXPECT_TRUE(std::regex_search(line, std::regex("INFO line i=\\d+$"))) << line;
      }
    }
  }
  EXPECT_EQ(files, 4);
  EXPECT_TRUE(read_all(dir / "launcher.log").find("i=39") != std::string::npos);
}

TEST(LoggingTest, AnInstanceWithoutTheGuardNeverRotates) {
  ScratchDir dir;
  write_text(dir / "launcher.log", std::string(600, 'L') + "\n");
  {
    LoggingOptions options;
    options.rotate_bytes = 512;
    // With rotation off, the line is appended to the same file although it is already past the
    // 512-byte limit.
    options.rotate = false;
    auto guard = init_logging(dir.path(), options);
    ASSERT_TRUE(guard.has_value());
    launcher_core::log_warn("QuorvaleLauncher", "second instance");
  }
  EXPECT_FALSE(fs::exists(dir / "launcher.log.1"));
  EXPECT_TRUE(read_all(dir / "launcher.log").ends_with(" WARN second instance\n"));
}

TEST(LoggingTest, AFullQueueDropsNewLines) {
  ScratchDir dir;
  {
    LoggingOptions options;
    options.queue_lines = 4;
    // While the writer is paused nothing leaves the queue, so the outcome does not depend on
    // thread timing: i=0 to i=3 fill the four places and i=4 to i=9 are dropped.
    options.start_paused = true;
    auto guard = init_logging(dir.path(), options);
    ASSERT_TRUE(guard.has_value());
    for (int i = 0; i < 10; ++i) launcher_core::log_info("t", "queued", {{"i", i}});
    guard->resume();
  }
  const auto lines = lines_of(dir / "launcher.log");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines.front().ends_with("queued i=0"));
  EXPECT_TRUE(lines.back().ends_with("queued i=3"));
}

TEST(LoggingTest, AFolderInPlaceOfTheLogFails) {
  ScratchDir dir;
  fs::create_directories(dir / "launcher.log");
  auto guard = init_logging(dir.path());
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(
      guard.error().message().rfind(
          "failed to open rotating launcher log " + (dir / "launcher.log").string() + ": ", 0),
      0u);
}

}  // namespace
}  // namespace desktop
