#include "desktop/tests/support/window_test_main.hpp"

#include <gtest/gtest.h>

#include <QQuickWindow>
#include <cstdio>

#include "desktop/tests/support/qml_test_support.hpp"

namespace desktop_test {

int run_tests_on_window(int argc, char** argv, desktop::MainWindowView*& view) {
  use_offscreen_platform();
  capture_qt_warnings();
  testing::InitGoogleTest(&argc, argv);
  auto built = desktop::new_main_window();
  if (!built) {
    std::fprintf(stderr, "the window could not be built: %s\n", built.error().message().c_str());
    return 1;
  }
  view = built->get();
  view->window().show();
  if (!take_qt_warnings().empty()) {
    std::fprintf(stderr, "Qt reported warnings while the window was built\n");
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  built->reset();
  view = nullptr;
  return result;
}

}  // namespace desktop_test
