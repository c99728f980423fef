/*
 * Implements the thread check that setters, callback raisers and handler installers run first;
 * getters skip it.
 */
#include "desktop/window/main_window.hpp"

#include <QThread>

namespace desktop {

MainWindow::MainWindow(QObject* parent) : QObject(parent) {}

MainWindow::~MainWindow() = default;

void MainWindow::check_ui_thread() const {
  // Under QT_NO_DEBUG, unless asserts are forced, this compiles to nothing and a wrong-thread call
  // proceeds.
  Q_ASSERT_X(QThread::currentThread() == thread(), "desktop::MainWindow",
             "the window is used only on its own (UI) thread");
}

}  // namespace desktop
