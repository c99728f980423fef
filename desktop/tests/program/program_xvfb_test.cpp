// The program on a real X server: its own Xvfb (which reports the display through -displayfd),
// the demo server in this process, xdotool as the player's pointer.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include "tools/devserver/server.hpp"

namespace {

constexpr int kDeadlineMs = 30000;  // only guards against a hang

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

class XvfbProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    // Another X server that is shutting down can take the socket of a display it just gave up
    // along with its own; a display that does not answer is given up and another one started.
    std::string failures;
    for (int attempt = 0; attempt < 5; ++attempt) {
      start_xvfb();
      if (HasFatalFailure()) return;
      if (xdotool({QStringLiteral("getdisplaygeometry")}).has_value()) return;
      failures += "display " + display_.toStdString() + " did not answer; ";
      stop_xvfb();
    }
    FAIL() << "no usable Xvfb display: " << failures;
  }

  void start_xvfb() {
    xvfb_.setProgram(QStringLiteral("Xvfb"));
    xvfb_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1920x1200x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
    xvfb_.setProcessChannelMode(QProcess::SeparateChannels);
    xvfb_.start();
    ASSERT_TRUE(xvfb_.waitForStarted(kDeadlineMs)) << "Xvfb did not start (package xvfb)";
    // Xvfb writes the display number, then a line feed, once it accepts clients.
    QByteArray number;
    QDeadlineTimer deadline(kDeadlineMs);
    while (!number.contains('\n') && !deadline.hasExpired()) {
      if (xvfb_.state() != QProcess::Running) break;
      xvfb_.waitForReadyRead(100);
      number += xvfb_.readAllStandardOutput();
    }
    ASSERT_TRUE(number.contains('\n'))
        << "Xvfb reported no display: " << xvfb_.readAllStandardError().toStdString();
    display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert(QStringLiteral("DISPLAY"), display_);
    environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment_.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    environment_.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_dir_.path());
  }

  void stop_xvfb() {
    if (xvfb_.state() == QProcess::NotRunning) return;
    xvfb_.terminate();
    if (!xvfb_.waitForFinished(kDeadlineMs)) {
      xvfb_.kill();
      xvfb_.waitForFinished(kDeadlineMs);
    }
  }

  void TearDown() override {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished(kDeadlineMs);
    }
    stop_xvfb();
  }

  // Runs xdotool with the arguments; answers its standard output, or nothing when it failed.
  std::optional<QString> xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.setProcessEnvironment(environment_);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForStarted(kDeadlineMs)) {
      ADD_FAILURE() << "xdotool did not start (package xdotool)";
      return std::nullopt;
    }
    if (!tool.waitForFinished(kDeadlineMs) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
      return std::nullopt;
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
  }

  // The visible windows with exactly this title.
  QStringList windows_named(const QString& title) {
    auto found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--name"), QStringLiteral("^") + title + "$"});
    if (!found) return {};  // xdotool fails when it finds nothing
    return found->split('\n', Qt::SkipEmptyParts);
  }

  std::optional<Geometry> geometry(const QString& window) {
    auto shell = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    if (!shell) return std::nullopt;
    std::map<QString, int> values;
    for (const QString& line : shell->split('\n', Qt::SkipEmptyParts)) {
      const auto parts = line.split('=');
      if (parts.size() == 2) values[parts[0]] = parts[1].toInt();
    }
    return Geometry{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
  }

  bool wait_for(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(kDeadlineMs);
    while (!condition()) {
      if (deadline.hasExpired()) return false;
      QThread::msleep(20);
    }
    return true;
  }

  QTemporaryDir runtime_dir_;
  QTemporaryDir data_dir_;
  QProcess xvfb_;
  QProcess program_;
  QString display_;
  QProcessEnvironment environment_;
};

TEST_F(XvfbProgramTest, TheWindowAppearsOnlyAfterTheStartUpConfigAndClosesWithExitZero) {
  auto world = devserver::small_test_world();
  ASSERT_TRUE(world) << world.error();
  devserver::ServerOptions options;
  options.faults.rules.push_back(*devserver::parse_fault_switch("delay:3000:/api/client-config"));
  auto server = devserver::DevServer::start(*world, std::move(options));
  ASSERT_TRUE(server) << server.error();

  QProcessEnvironment environment = environment_;
  environment.insert(QStringLiteral("LAUNCHER_SERVER_URL"), QString::fromStdString((*server)->base_url()));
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
  })) << (at ? at->width : -1) << "x" << (at ? at->height : -1);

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
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                          QStringLiteral("clipboard")});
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
