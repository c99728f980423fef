#pragma once
// The main function of a window test program: one window for the whole program.

#include <QByteArray>
#include <QString>
#include <functional>

#include "desktop/window/main_window_view.hpp"

class QQuickItem;

namespace desktop_test {

// What a program adds to its window before the tests run.
struct WindowTestSetup {
  // A QML text (a harness or a host of the component under test) built on the window's engine
  // and placed in the window's content item; empty for none. `qml_url` names it in errors.
  QByteArray qml;
  QString qml_url;
  // Receives the item built from `qml` once the window is built; may be null.
  QQuickItem** loaded = nullptr;
  // Runs once the window (and the item of `qml`) is built, before the item is placed in the
  // window and the window is shown.
  std::function<void(desktop::MainWindowView&, QQuickItem*)> prepare;
  // Whether the window is shown before the tests run.
  bool show = true;
};

// Runs the program's tests against one window, built offscreen (one QML load), with `view`
// pointing at it while they run. Fails before any test when the window or the QML of `setup`
// cannot be built or Qt warns while building them.
int run_tests_on_window(int argc, char** argv, desktop::MainWindowView*& view,
                        const WindowTestSetup& setup = {});

}  // namespace desktop_test
