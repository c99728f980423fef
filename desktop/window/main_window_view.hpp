#pragma once
// The window on screen: the application object, the QML engine with the window's QML module
// (compiled into the program) and the Qt Quick window, bound to the `MainWindow` facade. The
// shell holds one `MainWindowView`, talks to `main_window()` and runs the event loop through
// `run_main_window`.

#include <QSize>
#include <QString>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/errors.hpp"
#include "desktop/window/main_window.hpp"

class QGuiApplication;
class QQmlApplicationEngine;
class QQuickWindow;

namespace desktop {

// A failure of the UI toolkit: no display, the window's QML not loading, no window.
class UiError final : public launcher_core::Error {
 public:
  explicit UiError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }
  std::string debug() const override;

 private:
  std::string text_;
};

// Looks up an environment variable; nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Why no window can be opened here, or nothing when one can. On Linux a display is usable when
// one of QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY is set and not empty (without one, Qt
// would abort the process); elsewhere the system always has one.
std::optional<UiError> display_problem(const EnvironmentLookup& environment);

// Whether an OpenGL renderer's name (GL_RENDERER) is one of the software rasterizers (Mesa's
// llvmpipe, softpipe and swrast, Windows' GDI Generic), where the window is drawn with Qt Quick's
// software scene graph instead: it redraws only what changed, the OpenGL one the whole window
// for every frame.
bool is_software_opengl_renderer(std::string_view renderer);

class PointerTracker;

class MainWindowView {
 public:
  ~MainWindowView();
  MainWindowView(const MainWindowView&) = delete;
  MainWindowView& operator=(const MainWindowView&) = delete;

  // The facade: every property the screens read and every callback they raise.
  MainWindow& main_window() { return *main_window_; }
  // The platform window (position, scale factor, state), for the move handler and tests.
  QQuickWindow& window() { return *window_; }
  QQmlApplicationEngine& engine() { return *engine_; }
  // The OpenGL software rasterizer that made the view draw with Qt Quick's software scene graph,
  // or empty when it draws as Qt chose.
  const std::string& software_rasterizer() const { return software_rasterizer_; }

 private:
  MainWindowView();
  friend std::expected<std::unique_ptr<MainWindowView>, UiError> new_main_window();

  // The arguments the application object is given; they must outlive it.
  int argc_ = 1;
  char program_name_[18] = "QuorvaleLauncher";
  char* argv_[2] = {program_name_, nullptr};

  std::unique_ptr<QGuiApplication> owned_application_;  // empty when one existed already
  std::unique_ptr<MainWindow> main_window_;
  std::unique_ptr<PointerTracker> pointer_tracker_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow* window_ = nullptr;  // owned by the engine
  std::string software_rasterizer_;
};

// Builds the window, hidden: checks for a display, creates the application object (or uses the
// GUI application that exists), chooses the software scene graph where OpenGL is a software
// rasterizer (unless Qt's environment names a renderer), the engine, and loads the window's QML.
// Call once, on the main thread. Any failure is a `UiError`, with Qt's messages when the QML did
// not load.
std::expected<std::unique_ptr<MainWindowView>, UiError> new_main_window();

// The window's laid-out size, in logical pixels.
inline constexpr int kWindowWidth = 1180;
inline constexpr int kWindowHeight = 750;

// The factor the whole window is drawn with on a screen whose free area (without the taskbar),
// in logical pixels, is `available`: 1 where the window fits, else the largest factor below 1
// that makes it fit both ways.
double window_fit_scale(QSize available);

// Shows the window and runs the event loop until the window is closed (its close button or the
// system's close command hide it, and a hidden window ends the loop), then hides it. While it is
// shown the window is fitted to its screen's free area: drawn smaller and placed inside it when
// it would not fit, left as it is where it does (and on the offscreen platform).
std::expected<void, UiError> run_main_window(MainWindowView& view);

}  // namespace desktop
