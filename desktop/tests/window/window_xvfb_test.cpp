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
#include <QThread>
#include <functional>

#include "desktop/tests/support/xvfb_test.hpp"

#ifndef QUORVALE_WINDOW_DEMO
#error "QUORVALE_WINDOW_DEMO must name the demo program"
#endif

namespace {

using desktop_test::Geometry;
constexpr int kDeadlineMs = desktop_test::kXvfbDeadlineMs;  // only guards against a hang

class XvfbWindowTest : public desktop_test::XvfbTest {
 protected:
  void TearDown() override {
    if (demo_.state() != QProcess::NotRunning) {
      demo_.kill();
      demo_.waitForFinished(kDeadlineMs);
    }
    XvfbTest::TearDown();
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

  QProcess demo_;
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
      << "quorvale-window-demo ended with " << demo_.exitCode() << " before its window showed; "
      << display_state();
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
