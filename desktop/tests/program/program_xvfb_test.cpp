// The program on a real X server: its own Xvfb (which reports the display through -displayfd),
// the demo server in this process, xdotool as the player's pointer.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <optional>

#include "desktop/tests/support/xvfb_test.hpp"
#include "tools/devserver/server.hpp"

namespace {

using desktop_test::Geometry;
constexpr int kDeadlineMs = desktop_test::kXvfbDeadlineMs;  // only guards against a hang

class XvfbProgramTest : public desktop_test::XvfbTest {
 protected:
  void TearDown() override {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished(kDeadlineMs);
    }
    XvfbTest::TearDown();
  }

  QTemporaryDir data_dir_;
  QProcess program_;
};

TEST_F(XvfbProgramTest, TheWindowAppearsOnlyAfterTheStartUpConfigAndClosesWithExitZero) {
  auto world = devserver::small_test_world();
  ASSERT_TRUE(world) << world.error();
  devserver::ServerOptions options;
  options.faults.rules.push_back(*devserver::parse_fault_switch("delay:3000:/api/client-config"));
  auto server = devserver::DevServer::start(*world, std::move(options));
  ASSERT_TRUE(server) << server.error();

  QProcessEnvironment environment = environment_;
  environment.insert(QStringLiteral("LAUNCHER_SERVER_URL"),
                     QString::fromStdString((*server)->base_url()));
  environment.insert(QStringLiteral("LAUNCHER_DATA_DIR"), data_dir_.path());
  environment.insert(QStringLiteral("LAUNCHER_DIALOG_LOG"), data_dir_.filePath("dialogs.jsonl"));
  program_.setProcessEnvironment(environment);
  program_.start(QStringLiteral(LAUNCHER_PROGRAM), {});
  ASSERT_TRUE(program_.waitForStarted(kDeadlineMs));

  // While the server holds the start-up request back, there is no window.
  ASSERT_TRUE(wait_for([&] { return (*server)->in_flight() == 1; }));
  EXPECT_TRUE(windows_named(QStringLiteral("Quorvale Launcher")).isEmpty());
  QThread::msleep(1000);
  ASSERT_EQ((*server)->in_flight(), 1u);  // still held back
  EXPECT_TRUE(windows_named(QStringLiteral("Quorvale Launcher")).isEmpty());

  QStringList found;
  ASSERT_TRUE(wait_for([&] {
    found = windows_named(QStringLiteral("Quorvale Launcher"));
    return !found.isEmpty();
  }));
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ((*server)->in_flight(), 0u);  // shown only once the request had finished
  std::optional<Geometry> at;
  ASSERT_TRUE(wait_for([&] {
    at = geometry(found.first());
    return at && at->width == 1180 && at->height == 750;
  })) << (at ? at->width : -1)
      << "x" << (at ? at->height : -1);

  // The title bar's close button ends the program normally.
  xdotool({QStringLiteral("mousemove"), QString::number(at->x + 1180 - 27),
           QString::number(at->y + 30), QStringLiteral("click"), QStringLiteral("1")});
  ASSERT_TRUE(program_.waitForFinished(kDeadlineMs));
  EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program_.exitCode(), 0) << program_.readAllStandardError().toStdString();
}

TEST_F(XvfbProgramTest, TheErrorDetailsCopyTheirTextAndSayWhenTheFolderCannotOpen) {
  // A launcher server nobody answers on: the window opens on the error details.
  auto world = devserver::small_test_world();
  ASSERT_TRUE(world) << world.error();
  std::string url;
  {
    auto server = devserver::DevServer::start(*world, {});
    ASSERT_TRUE(server) << server.error();
    url = (*server)->base_url();
  }
  QProcessEnvironment environment = environment_;
  environment.insert(QStringLiteral("LAUNCHER_SERVER_URL"), QString::fromStdString(url));
  environment.insert(QStringLiteral("LAUNCHER_DATA_DIR"), data_dir_.path());
  environment.insert(QStringLiteral("LAUNCHER_DIALOG_LOG"), data_dir_.filePath("dialogs.jsonl"));
  // No file manager to hand the folder to.
  environment.insert(QStringLiteral("PATH"), QStringLiteral("/nonexistent"));
  program_.setProcessEnvironment(environment);
  program_.start(QStringLiteral(LAUNCHER_PROGRAM), {});
  ASSERT_TRUE(program_.waitForStarted(kDeadlineMs));
  QStringList found;
  ASSERT_TRUE(wait_for([&] {
    found = windows_named(QStringLiteral("Quorvale Launcher"));
    return !found.isEmpty();
  }));
  std::optional<Geometry> at;
  ASSERT_TRUE(wait_for([&] {
    at = geometry(found.first());
    return at && at->width == 1180;
  }));
  // The panel is 1020 × 642 at (80, 84): the button row's middle is 84 + 572 + 22 = 678.
  const int row_y = at->y + 678;
  auto click = [&](int x, int y) {
    xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y),
             QStringLiteral("click"), QStringLiteral("1")});
  };
  auto clipboard = [&]() -> QString {
    QProcess xclip;
    xclip.setProcessEnvironment(environment_);
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!xclip.waitForFinished(kDeadlineMs)) return {};
    return QString::fromUtf8(xclip.readAllStandardOutput());
  };
  // "Скопировать логи" once the log tail is there.
  QString copied;
  ASSERT_TRUE(wait_for([&] {
    click(at->x + 80 + 26 + 100, row_y);
    copied = clipboard();
    return copied.contains(QStringLiteral("Последние строки launcher.log:"));
  })) << copied.toStdString();
  EXPECT_TRUE(copied.startsWith(QStringLiteral(
      "Получение конфигурации сборки при открытии лаунчера\nfailed to fetch the initial client "
      "config\n")))
      << copied.toStdString();

  // "Открыть папку логов": no opener, so the text says why and the log has the warning.
  click(at->x + 80 + 238 + 115, row_y);
  const QString log_file = data_dir_.filePath(QStringLiteral("logs/launcher.log"));
  auto log_has = [&](const char* text) {
    QFile file(log_file);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
  };
  ASSERT_TRUE(wait_for([&] { return log_has("failed to open logs directory"); }));
  ASSERT_TRUE(wait_for([&] {
    click(at->x + 80 + 26 + 100, row_y);
    copied = clipboard();
    return copied.contains(QStringLiteral("\nНе удалось открыть папку логов: "));
  })) << copied.toStdString();

  // Escape in the log view closes the screen: the copy button is no longer there, so a click
  // where it was copies nothing new.
  click(at->x + 500, at->y + 300);
  xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
  program_.terminate();
  ASSERT_TRUE(program_.waitForFinished(kDeadlineMs));
  EXPECT_EQ(program_.exitCode(), 0);
}

}  // namespace
