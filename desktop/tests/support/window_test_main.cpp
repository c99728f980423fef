/*
 * Builds one window, hangs an optional QML item in it, runs the tests and then tears both down in
 * reverse order. The function owns the window and the item; `view` and `setup.loaded` only lend
 * them out, set before `prepare` runs and nulled after the tests.
 */
#include "desktop/tests/support/window_test_main.hpp"

#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <cstdio>
#include <memory>

#include "desktop/tests/support/qml_test_support.hpp"

namespace desktop_test {

int run_tests_on_window(int argc, char** argv, desktop::MainWindowView*& view,
                        const WindowTestSetup& setup) {
  use_offscreen_platform();
  capture_qt_warnings();
  testing::InitGoogleTest(&argc, argv);
  auto built = desktop::new_main_window();
  if (!built) {
    std::fprintf(stderr, "the window could not be built: %s\n", built.error().message().c_str());
    return 1;
  }
  view = built->get();
  std::unique_ptr<QObject> added;
  QQuickItem* item = nullptr;
  if (!setup.qml.isEmpty()) {
    QQmlComponent component(&view->engine());
    component.setData(setup.qml, QUrl(setup.qml_url));
    added.reset(component.create());
    // Null when creation failed and also when the root object is not a QQuickItem.
    item = qobject_cast<QQuickItem*>(added.get());
    if (item == nullptr) {
      std::fprintf(stderr, "%s did not load: %s\n", setup.qml_url.toLocal8Bit().constData(),
                   component.errorString().toLocal8Bit().constData());
      return 1;
    }
  }
  if (setup.loaded != nullptr) *setup.loaded = item;
  if (setup.prepare) setup.prepare(*view, item);
  // Sets the visual parent only; `added` still owns the item.
  if (item != nullptr) item->setParentItem(view->window().contentItem());
  if (setup.show) view->window().show();
  // Taking the warnings also clears them, so the tests start with an empty record.
  if (!take_qt_warnings().empty()) {
    std::fprintf(stderr, "Qt reported warnings while the window was built\n");
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  // The item goes first, as it depends on the window's engine.
  added.reset();
  if (setup.loaded != nullptr) *setup.loaded = nullptr;
  built->reset();
  view = nullptr;
  return result;
}

}  // namespace desktop_test
