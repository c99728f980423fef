// A blank 1180 × 750 window standing in for the window's QML until it lands: the same interface,
// so the shell is built and tested against the real thing later without change.
#include "desktop/main_window_view.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <cstdlib>

namespace desktop {

class PointerTracker {};

std::string UiError::debug() const { return "UiError(\"" + text_ + "\")"; }

// On Linux one non-empty variable of the three is enough, and a variable set to an empty string
// counts as not set. Elsewhere no variable is consulted and there is no problem to report.
std::optional<UiError> display_problem(const EnvironmentLookup& environment) {
#if defined(__linux__)
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    std::optional<std::string> value = environment(name);
    if (value && !value->empty()) return std::nullopt;
  }
  return UiError(
      "no display to open the window on: none of QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY is "
      "set");
#else
  (void)environment;
  return std::nullopt;
#endif
}

MainWindowView::MainWindowView() = default;

MainWindowView::~MainWindowView() {
  // The order matters: Qt's GUI objects have to be gone before the application object, so that one
  // is released last.
  if (window_ != nullptr) delete window_;
  engine_.reset();
  main_window_.reset();
  owned_application_.reset();
}

std::expected<std::unique_ptr<MainWindowView>, UiError> new_main_window() {
  // Checked before QGuiApplication is constructed, because Qt ends the process when it can't open
  // a display, and no error could be returned then.
  if (auto problem = display_problem([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      })) {
    return std::unexpected(std::move(*problem));
  }
  std::unique_ptr<MainWindowView> view(new MainWindowView());
  // Qt allows one application object per process, so an existing one is reused. owned_application_
  // then stays empty and the destructor leaves that object alone.
  if (QCoreApplication* existing = QCoreApplication::instance()) {
    if (qobject_cast<QGuiApplication*>(existing) == nullptr) {
      return std::unexpected(UiError("an application object without GUI support exists already"));
    }
  } else {
    view->owned_application_ = std::make_unique<QGuiApplication>(view->argc_, view->argv_);
  }
  // The loop is ended by the visibility handler in run_main_window instead.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  view->main_window_ = std::make_unique<MainWindow>();
  view->window_ = new QQuickWindow();
  view->window_->setTitle(QStringLiteral("Quorvale Launcher"));
  view->window_->setFlags(Qt::Window | Qt::FramelessWindowHint);
  // Equal minimum and maximum sizes keep the window from being resized.
  view->window_->setMinimumSize(QSize(1180, 750));
  view->window_->setMaximumSize(QSize(1180, 750));
  view->window_->resize(1180, 750);
  view->window_->setColor(QColor(0x07, 0x15, 0x24));
  return view;
}

std::expected<void, UiError> run_main_window(MainWindowView& view) {
  QQuickWindow& window = view.window();
  // Hiding the window in any way ends the loop. The initial show also emits the signal, but with
  // true, which is ignored.
  QMetaObject::Connection ended = QObject::connect(
      &window, &QWindow::visibleChanged, QCoreApplication::instance(), [](bool visible) {
        if (!visible) QCoreApplication::quit();
      });
  window.show();
  QGuiApplication::exec();
  // Disconnected before the hide below, which could otherwise ask the application to quit a second
  // time.
  QObject::disconnect(ended);
  window.hide();
  return {};
}

}  // namespace desktop
