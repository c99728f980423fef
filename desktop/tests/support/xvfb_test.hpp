#pragma once
// Tests of programs on a real X server: their own Xvfb, xdotool as the player's pointer and
// keyboard, and (with XVFB_PIXEL_PROBE naming the probe program) the screen's pixels.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>

#include "desktop/tests/support/xvfb_display.hpp"

namespace desktop_test {

class XvfbTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string failure = xvfb_.start();
    ASSERT_TRUE(failure.empty()) << failure;
    display_ = xvfb_.name();
    environment_ = xvfb_.environment(runtime_dir_.path());
  }

  void TearDown() override { xvfb_.stop(); }

  // Runs xdotool with the arguments; answers its standard output, or nothing when it failed.
  std::optional<QString> xdotool(const QStringList& arguments) {
    bool started = false;
    auto output = run_xdotool(environment_, arguments, started);
    if (!started) ADD_FAILURE() << "xdotool did not start (package xdotool)";
    return output;
  }

  // The X server's state, for the message of a test whose program lost its display.
  std::string display_state() const { return xvfb_.describe(); }

  // The visible windows with exactly this title.
  QStringList windows_named(const QString& title) {
    return window_ids(xdotool(search_by_title(title)));
  }

  std::optional<Geometry> geometry(const QString& window) {
    return parse_geometry(xdotool(ask_geometry(window)));
  }

  void click(int x, int y) { xdotool(click_at(x, y)); }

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
    return desktop_test::wait_for(condition, deadline_ms);
  }

  QTemporaryDir runtime_dir_;  // the programs' private runtime folder
  XvfbDisplay xvfb_;
  QString display_;
  QProcessEnvironment environment_;
};

}  // namespace desktop_test
