#pragma once
// The main function of a window test program: one window for the whole program.

#include "desktop/main_window_view.hpp"

namespace desktop_test {

// Runs the program's tests against one window, built offscreen and shown once (one QML load),
// with `view` pointing at it while they run. Fails before any test when the window cannot be
// built or Qt warns while building it.
int run_tests_on_window(int argc, char** argv, desktop::MainWindowView*& view);

}  // namespace desktop_test
