#pragma once
// Tests of the program on a real X server: their own Xvfb (which reports its display through
// -displayfd), xdotool as the player's pointer and keyboard, and a probe that reads pixels of
// the screen.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace desktop_test {

inline constexpr int kXvfbDeadlineMs = 30000;  // only guards against a hang

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

class XvfbTest : public testing::Test {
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

  void TearDown() override { stop_xvfb(); }

  void start_xvfb() {
    xvfb_.setProgram(QStringLiteral("Xvfb"));
    xvfb_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1920x1200x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
    xvfb_.setProcessChannelMode(QProcess::SeparateChannels);
    xvfb_.start();
    ASSERT_TRUE(xvfb_.waitForStarted(kXvfbDeadlineMs)) << "Xvfb did not start (package xvfb)";
    // Xvfb writes the display number, then a line feed, once it accepts clients.
    QByteArray number;
    QDeadlineTimer deadline(kXvfbDeadlineMs);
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
    if (!xvfb_.waitForFinished(kXvfbDeadlineMs)) {
      xvfb_.kill();
      xvfb_.waitForFinished(kXvfbDeadlineMs);
    }
  }

  // Runs xdotool with the arguments; answers its standard output, or nothing when it failed.
  std::optional<QString> xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.setProcessEnvironment(environment_);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForStarted(kXvfbDeadlineMs)) {
      ADD_FAILURE() << "xdotool did not start (package xdotool)";
      return std::nullopt;
    }
    if (!tool.waitForFinished(kXvfbDeadlineMs) || tool.exitStatus() != QProcess::NormalExit ||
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

  void click(int x, int y) {
    xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y),
             QStringLiteral("click"), QStringLiteral("1")});
  }

#ifdef XVFB_PIXEL_PROBE
  // The colour of one pixel of the screen as "#rrggbb", or nothing when it could not be read.
  std::optional<QString> pixel(int x, int y) {
    QProcess probe;
    probe.setProcessEnvironment(environment_);
    probe.start(QStringLiteral(XVFB_PIXEL_PROBE), {QString::number(x), QString::number(y)});
    if (!probe.waitForFinished(kXvfbDeadlineMs) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
      return std::nullopt;
    }
    return QString::fromLatin1(probe.readAllStandardOutput()).trimmed();
  }
#endif

  bool wait_for(const std::function<bool()>& condition, int deadline_ms = kXvfbDeadlineMs) {
    QDeadlineTimer deadline(deadline_ms);
    while (!condition()) {
      if (deadline.hasExpired()) return false;
      QThread::msleep(20);
    }
    return true;
  }

  QTemporaryDir runtime_dir_;
  QProcess xvfb_;
  QString display_;
  QProcessEnvironment environment_;
};

}  // namespace desktop_test
