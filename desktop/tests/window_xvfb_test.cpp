// The whole window on a real X server: starts its own Xvfb (which picks a free display and
// reports it through -displayfd), opens quorvale-window-demo on it and drives it with xdotool the
// way a player's pointer would.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <map>
#include <optional>

#ifndef QUORVALE_WINDOW_DEMO
#error "QUORVALE_WINDOW_DEMO must name the demo program"
#endif

namespace {

constexpr int kDeadlineMs = 30000;  // only guards against a hang

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

class XvfbWindowTest : public testing::Test {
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
    if (demo_.state() != QProcess::NotRunning) {
      demo_.kill();
      demo_.waitForFinished(kDeadlineMs);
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
      // Polling other processes; the pause also notices the demo ending.
      if (demo_.state() != QProcess::NotRunning) {
        demo_.waitForFinished(20);
      } else {
        QThread::msleep(20);
      }
    }
    return true;
  }

  // Presses the left button at `from` (relative to the window's corner), moves the pointer in
  // a few steps by `by`, and releases it.
  void drag(const Geometry& at, QPoint from, QPoint by) {
    QStringList arguments = {QStringLiteral("mousemove"), QString::number(at.x + from.x()),
                             QString::number(at.y + from.y()), QStringLiteral("mousedown"),
                             QStringLiteral("1")};
    for (int step = 1; step <= 4; ++step) {
      arguments << QStringLiteral("mousemove")
                << QString::number(at.x + from.x() + by.x() * step / 4)
                << QString::number(at.y + from.y() + by.y() * step / 4);
    }
    arguments << QStringLiteral("mouseup") << QStringLiteral("1");
    ASSERT_TRUE(xdotool(arguments).has_value());
  }

  QTemporaryDir runtime_dir_;  // the program's private runtime folder
  QProcess xvfb_;
  QProcess demo_;
  QString display_;
  QProcessEnvironment environment_;
};

TEST_F(XvfbWindowTest, OneFixedWindowThatTheDragAreaMovesAndTheGapDoesNot) {
  demo_.setProcessEnvironment(environment_);
  demo_.setProcessChannelMode(QProcess::ForwardedChannels);
  demo_.start(QStringLiteral(QUORVALE_WINDOW_DEMO), {});
  ASSERT_TRUE(demo_.waitForStarted(kDeadlineMs));

  const QString title = QStringLiteral("Quorvale Launcher");
  ASSERT_TRUE(wait_for(
      [&] { return !windows_named(title).isEmpty() || demo_.state() == QProcess::NotRunning; }));
  ASSERT_NE(demo_.state(), QProcess::NotRunning)
      << "quorvale-window-demo ended with " << demo_.exitCode() << " before its window showed";
  const QStringList found = windows_named(title);
  ASSERT_EQ(found.size(), 1) << "windows titled " << title.toStdString() << ": "
                             << found.join(' ').toStdString();
  const QString window = found.first();

  auto start = geometry(window);
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->width, 1180);
  EXPECT_EQ(start->height, 750);

  // A drag in the drag area moves the window by the pointer's offset.
  drag(*start, QPoint(600, 30), QPoint(80, 40));
  Geometry moved = *start;
  moved.x += 80;
  moved.y += 40;
  EXPECT_TRUE(wait_for([&] { return geometry(window) == moved; }))
      << "the window is at " << geometry(window).value_or(Geometry{}).x << ", "
      << geometry(window).value_or(Geometry{}).y;

  // A drag from the gap right of the account card does not. The drag that follows it in the
  // drag area shows that both were handled: the window ends exactly where the second put it.
  drag(moved, QPoint(340, 30), QPoint(60, 30));
  drag(moved, QPoint(700, 20), QPoint(-20, 10));
  Geometry second = moved;
  second.x -= 20;
  second.y += 10;
  EXPECT_TRUE(wait_for([&] { return geometry(window) == second; }))
      << "the window is at " << geometry(window).value_or(Geometry{}).x << ", "
      << geometry(window).value_or(Geometry{}).y;

  // The close button ends the program normally.
  ASSERT_TRUE(
      xdotool({QStringLiteral("mousemove"), QString::number(second.x + 1180 - 27),
               QString::number(second.y + 30), QStringLiteral("click"), QStringLiteral("1")})
          .has_value());
  ASSERT_TRUE(demo_.waitForFinished(kDeadlineMs));
  EXPECT_EQ(demo_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(demo_.exitCode(), 0);
}

// Without any display Qt would abort the process; the window reports its error instead.
TEST(WindowWithoutDisplay, NewMainWindowFailsWithTheUiErrorInsteadOfAborting) {
  QProcess demo;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    environment.remove(QString::fromLatin1(name));
  }
  demo.setProcessEnvironment(environment);
  demo.start(QStringLiteral(QUORVALE_WINDOW_DEMO), {});
  ASSERT_TRUE(demo.waitForFinished(kDeadlineMs));
  EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(demo.exitCode(), 1);
  EXPECT_EQ(QString::fromUtf8(demo.readAllStandardError()).trimmed().toStdString(),
            "quorvale-window-demo: no display to open the window on: none of QT_QPA_PLATFORM, "
            "DISPLAY and WAYLAND_DISPLAY is set");
}

}  // namespace
