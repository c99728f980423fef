/*
 * Sets window properties by name from a batch of typed values, and turns an escaped exception into
 * a logged, shown and final end of the program. A guarded handler's catch block first asks for the
 * place of the exception, then raises the panic, which runs the hook before the installed action.
 * That action is shared state behind one mutex; with none installed, the process terminates.
 */
#include "desktop/shell/ui_thread.hpp"

#include <QVariant>
#include <exception>
#include <filesystem>
#include <mutex>

#include "core/runtime/log.hpp"
#include "desktop/shell/platform_ops.hpp"

namespace desktop {

void apply_writes(MainWindow& window, const WindowWrites& writes) {
  for (const auto& write : writes) {
    const std::string name(write.property);
    const QVariant value = std::visit(
        [](const auto& v) -> QVariant {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string>) {
            return QString::fromStdString(v);
          } else if constexpr (std::is_same_v<V, std::int32_t>) {
            return QVariant(static_cast<int>(v));
          } else {
            return QVariant(v);
          }
        },
        write.value);
    const bool written = window.setProperty(name.c_str(), value);
    // setProperty returns false for an undeclared name and merely adds a dynamic property, so an
    // unchecked typo would go unnoticed. Writes made before the failing one stay applied.
    LAUNCHER_CHECK(written, "window has no property " + name);
  }
}

std::string panic_location(const std::source_location* where) {
  if (where == nullptr) return "unknown";
  // The source file's name as the compiler wrote it, cut as text: a path made of it would read
  // it in the ANSI code page on Windows, and the panic hook must not fail on a build folder so
  // named.
  std::string name = where->file_name();
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so nothing is cut;
  // "src/ui\main.cpp" becomes "main.cpp".
  name.erase(0, name.find_last_of("/\\") + 1);
  if (name.empty()) name = "unknown";
  return name + ":" + std::to_string(where->line()) + ":" + std::to_string(where->column());
}

std::string current_panic_location() {
  try {
    // Rethrowing recovers the exception's type. With no exception being handled, this statement
    // terminates the program.
    throw;
  } catch (const Panic& panic) {
    return panic_location(&panic.where());
  } catch (...) {
    return panic_location(nullptr);
  }
}

void panic_hook(const std::string& location) {
  launcher_core::log_error("QuorvaleLauncher", "launcher terminated because of an unexpected panic",
                           {{"panic_location", location}});
  show_error_dialog("Quorvale Launcher",
                    "Произошла непредвиденная ошибка. Подробности сохранены в launcher.log.");
}

namespace {
std::mutex& panic_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void()>& panic_action() {
  static std::function<void()> action;
  return action;
}
}  // namespace

void set_ui_panic_action(std::function<void()> action) {
  std::lock_guard lock(panic_mutex());
  panic_action() = std::move(action);
}

void raise_ui_panic(const std::string& location) {
  panic_hook(location);
  std::function<void()> action;
  {
    // The action is copied under the lock and run outside it, so it may itself call
    // set_ui_panic_action without a deadlock.
    std::lock_guard lock(panic_mutex());
    action = panic_action();
  }
  if (action) {
    action();
  } else {
    std::terminate();
  }
}

}  // namespace desktop
