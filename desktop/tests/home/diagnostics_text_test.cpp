/*
 * Checks the texts shown for a failed launch, comparing them with whole expected strings or with
 * their fixed beginnings. The first test turns a hand-filled core status into a report and feeds
 * that report into the details text. The second writes logs to a scratch directory, reads their
 * tails and passes each result to the view text, covering a cut tail, a whole file, an empty file
 * and a read error.
 */
#include "desktop/home/diagnostics_text.hpp"

#include <gtest/gtest.h>

#include "core/tests/scratch_dir.hpp"

namespace desktop {
namespace {

using launcher_core::CoreStatus;
using launcher_core::LauncherState;
using launcher_core::ProgressStep;
using launcher_core::testing::ScratchDir;
using launcher_core::testing::write_text;

TEST(DiagnosticsTextTest, ReportAndDetailsInTheirOrder) {
  CoreStatus status;
  status.state = LauncherState::Failed;
  status.step = ProgressStep::StartGame;
  launcher_core::ClientConfig config;
  config.version = "1.21.1";
  config.loader = "neoforge";
  config.loader_version = "21.1.77";
  config.java_version = 21;
  status.client_config = config;
  launcher_core::ModsProgress mods;
  mods.stage = launcher_core::ModsSyncStage::Checking;
  status.mods_progress = mods;
  const std::string report = failure_report_context(status);
  EXPECT_EQ(report,
            "Этап: Запуск Minecraft\nMinecraft 1.21.1 • neoforge 21.1.77 • Java 21\n"
            "Операция: Проверка модов\nСравнение сохранённой версии модов с версией сервера\n"
            "Прошло 00:00\n");
  EXPECT_EQ(error_details_text(report, {"game exited with code 1", "line 1\nline 2\n"}),
            report + "\ngame exited with code 1\n\nПоследний вывод Minecraft:\nline 1\nline 2\n");
  // No step, config or mods: the text begins with a line feed; no tail, no output section.
  EXPECT_EQ(failure_report_context(CoreStatus{}), "");
  EXPECT_EQ(error_details_text("", {"boom", ""}), "\nboom\n");
}

TEST(DiagnosticsTextTest, LogTailCutsByBytesAndSaysWhatIsMissing) {
  ScratchDir dir;
  // 40,000 bytes of two-byte letters shifted by one byte: the cut falls inside a letter.
  std::string log = "x";
  while (log.size() < 40000) log += "ж";
  // The letters start at odd offsets (1, 3, 5) and the loop stops at 40,001 bytes. Cutting to
  // 40,000 leaves half a letter at the end, which the line feed replaces, so the tail is broken
  // only at its start.
  log.resize(40000);
  log.back() = '\n';
  write_text(dir / "launcher.log", log);
  auto tail = read_log_tail(dir / "launcher.log");
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(tail->size(), kLogTailBytes);
  EXPECT_EQ(*tail, log.substr(40000 - kLogTailBytes));
  const std::string shown = log_view_text("R\n", tail);
  // The tail itself keeps the stray second byte of the letter; the view text shows it as U+FFFD,
  // the bytes EF BF BD.
  EXPECT_EQ(shown.rfind("R\n\nПоследние строки launcher.log:\n\xEF\xBF\xBD", 0), 0u);

  write_text(dir / "short.log", "hundred bytes or so\n");
  EXPECT_EQ(log_view_text("", read_log_tail(dir / "short.log")),
            "\nПоследние строки launcher.log:\nhundred bytes or so\n");

  write_text(dir / "empty.log", "");
  EXPECT_EQ(log_view_text("R", read_log_tail(dir / "empty.log")),
            "R\nlauncher.log пока пуст. Нажмите «Обновить» после записи лога.");

  auto missing = read_log_tail(dir / "missing.log");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(log_view_text("R", missing).rfind("R\nНе удалось прочитать launcher.log: ", 0), 0u);
}

}  // namespace
}  // namespace desktop
