#pragma once
// The shell's road between threads and into the window: window writes applied on the UI thread,
// work posted to the UI thread from any thread, and the panic hook that catches what escapes a
// handler or a task.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <source_location>
#include <string>
#include <utility>

#include "desktop/window/main_window.hpp"
#include "desktop/window/window_writes.hpp"

namespace desktop {

// Writes each property in order through the window's setters (equal values change nothing).
void apply_writes(MainWindow& window, const WindowWrites& writes);

// Runs `fn` on the thread of `context` (the UI thread for the window), unless the object is gone
// by then. Callable from any thread; never waits.
template <class F>
void post_to(QObject* context, F fn) {
  QPointer<QObject> guard(context);
  if (!guard) return;
  QMetaObject::invokeMethod(
      context,
      [guard, fn = std::move(fn)]() mutable {
        if (guard) fn();
      },
      Qt::QueuedConnection);
}

// Runs `fn` on the UI thread (the application object's), from any thread, never waiting. A
// caller on another thread passes the window as a QPointer and checks it inside `fn`: only the
// UI thread may look at the window, which it destroys. Nothing runs once the application object
// is gone (it outlives the runtime).
template <class F>
void post_to_ui(F fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// Thrown by `LAUNCHER_CHECK` (and usable directly) to end the program as a panic with the place
// of the fault.
class Panic : public std::exception {
 public:
  explicit Panic(std::string what, std::source_location where = std::source_location::current())
      : what_(std::move(what)), where_(where) {}
  const char* what() const noexcept override { return what_.c_str(); }
  const std::source_location& where() const { return where_; }

 private:
  std::string what_;
  std::source_location where_;
};

#define LAUNCHER_CHECK(condition, message)             \
  do {                                                 \
    if (!(condition)) throw ::desktop::Panic(message); \
  } while (false)

// "file:line:column" of a panic: the file name only; "unknown" when the place is not known.
std::string panic_location(const std::source_location* where);

// Logs "launcher terminated because of an unexpected panic" and shows the panic box. Any thread.
void panic_hook(const std::string& location);

// The location of the exception being handled (inside a catch block).
std::string current_panic_location();

// Called after a panic escaped a UI handler: the program ends with the panic's exit code once
// the event loop has stopped.
void set_ui_panic_action(std::function<void()> action);
void raise_ui_panic(const std::string& location);

// Wraps a window handler so that nothing it throws crosses Qt's event loop: the panic hook runs
// and the program ends as a panic.
template <class... Args>
std::function<void(Args...)> guarded(std::function<void(Args...)> handler) {
  return [handler = std::move(handler)](Args... args) {
    try {
      handler(args...);
    } catch (...) {
      raise_ui_panic(current_panic_location());
    }
  };
}

}  // namespace desktop
