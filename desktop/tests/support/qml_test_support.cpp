/*
 * Gives tests of a Qt Quick window the means to run it without a display, send it keys, look up
 * its items and read its accessibility tree. A test selects the offscreen platform before creating
 * the application object, then drives the window through helpers that pump the event loop, so
 * bindings and deferred deletions settle before it checks anything. Qt messages and window
 * callbacks are both gathered into lists, and taking a list also empties it, so successive checks
 * see only what is new. Everything but the message list is meant for the GUI thread.
 */
#include "desktop/tests/support/qml_test_support.hpp"

#include <gtest/gtest.h>

#include <QAccessibleInterface>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QMutex>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <ostream>
#include <sstream>

namespace desktop_test {

namespace {

// Qt calls the message handler on whichever thread logs, so the list below is touched only under
// this lock.
QMutex warnings_mutex;
std::vector<std::string> recorded_warnings;

// Every message still reaches stderr, since an installed handler replaces Qt's own output, but
// only warnings and worse are kept for the tests.
void record_message(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const char* level = "debug";
  switch (type) {
    case QtDebugMsg:
      level = "debug";
      break;
    case QtInfoMsg:
      level = "info";
      break;
    case QtWarningMsg:
      level = "warning";
      break;
    case QtCriticalMsg:
      level = "critical";
      break;
    case QtFatalMsg:
      level = "fatal";
      break;
  }
  std::fprintf(stderr, "qt %s: %s\n", level, message.toLocal8Bit().constData());
  if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
    QMutexLocker lock(&warnings_mutex);
    recorded_warnings.push_back(message.toStdString());
  }
}

// Adds the descendants of the node, not the node itself. An invisible child is skipped together
// with its whole subtree.
void collect(QAccessibleInterface* node, AccessibleNodes& nodes) {
  for (int i = 0; i < node->childCount(); ++i) {
    QAccessibleInterface* child = node->child(i);
    if (child == nullptr || child->state().invisible) continue;
    nodes.insert({child->role(), child->text(QAccessible::Name)});
    collect(child, nodes);
  }
}

}  // namespace

// Must run before the application object is constructed, because Qt picks its platform plugin
// there and ignores later changes to the variable.
void use_offscreen_platform() {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  // Qt wants a private runtime folder; without one it warns and uses a shared one.
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    // Static, so the folder outlives this call; QTemporaryDir deletes it when destroyed, which
    // here is at process exit.
    static QTemporaryDir runtime_dir;
    QFile::setPermissions(runtime_dir.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime_dir.path().toLocal8Bit());
  }
}

void capture_qt_warnings() { qInstallMessageHandler(record_message); }

std::vector<std::string> take_qt_warnings() {
  QMutexLocker lock(&warnings_mutex);
  return std::exchange(recorded_warnings, {});
}

std::string role_name(QAccessible::Role role) {
  switch (role) {
    case QAccessible::Button:
      return "button";
    case QAccessible::Graphic:
      return "image";
    case QAccessible::StaticText:
      return "text";
    case QAccessible::EditableText:
      return "text input";
    case QAccessible::Slider:
      return "slider";
    default:
      return "role " + std::to_string(static_cast<int>(role));
  }
}

// GoogleTest finds this by argument-dependent lookup and uses it to show nodes in failure
// messages.
void PrintTo(const AccessibleNode& node, std::ostream* out) {
  *out << "(" << role_name(node.role) << ", \"" << node.label.toStdString() << "\")";
}

AccessibleNodes accessible_nodes_below(QAccessibleInterface* root) {
  AccessibleNodes nodes;
  if (root != nullptr) collect(root, nodes);
  return nodes;
}

QAccessibleInterface* accessible_interface(QQuickItem* item) {
  return QAccessible::queryAccessibleInterface(item);
}

AccessibleNodes accessible_nodes(QQuickItem* item) {
  // The window's tree, keeping the nodes of the item and of the items below it.
  AccessibleNodes nodes;
  if (item == nullptr || item->window() == nullptr) return nodes;
  std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
    for (int i = 0; i < node->childCount(); ++i) {
      QAccessibleInterface* child = node->child(i);
      if (child == nullptr || child->state().invisible) continue;
      // Membership is decided by climbing the visual parents, so a node counts if its item is the
      // wanted one or sits below it. An accessible object that isn't a QQuickItem makes the cast
      // null and is not listed.
      for (auto* at = qobject_cast<QQuickItem*>(child->object()); at != nullptr;
           at = at->parentItem()) {
        if (at == item) {
          nodes.insert({child->role(), child->text(QAccessible::Name)});
          break;
        }
      }
      // Descends even when the child did not match, since the wanted item may lie deeper in the
      // tree.
      walk(child);
    }
  };
  walk(QAccessible::queryAccessibleInterface(item->window()));
  return nodes;
}

AccessibleNodes accessible_nodes(QQuickWindow& window) {
  return accessible_nodes_below(QAccessible::queryAccessibleInterface(&window));
}

// Depth-first over visual children, starting with the root itself, so with duplicate names the
// first in that order wins. The root must not be null.
QQuickItem* try_find_item(QQuickItem* root, const QString& name) {
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = try_find_item(child, name)) return found;
  }
  return nullptr;
}

QQuickItem* try_find_item(QQuickWindow& window, const QString& name) {
  return try_find_item(window.contentItem(), name);
}

// A miss records a non-fatal failure and still returns null, so callers must check the result
// before dereferencing it.
QQuickItem* find_item(QQuickItem* root, const QString& name) {
  QQuickItem* found = try_find_item(root, name);
  EXPECT_NE(found, nullptr) << "no item named " << name.toStdString();
  return found;
}

QQuickItem* find_item(QQuickWindow& window, const QString& name) {
  QQuickItem* found = try_find_item(window, name);
  EXPECT_NE(found, nullptr) << "no item named " << name.toStdString();
  return found;
}

// The condition is tested before the timer, so one that already holds succeeds even with a zero
// deadline.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  QDeadlineTimer timer(deadline);
  while (!condition()) {
    if (timer.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Outside a running event loop processEvents leaves deleteLater objects alive, so their
    // deletion is delivered explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

// The second pass handles whatever the deletions themselves posted.
void process_events() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// Clearing one item can pass focus to an enclosing one, hence the loop; the limit of 16 keeps it
// from spinning if focus keeps coming back.
void clear_focus(QQuickWindow& window) {
  // The root item is a focus scope that hands its focus back to the item that had it, so the
  // focus is taken from that item itself.
  for (int i = 0; i < 16; ++i) {
    QQuickItem* focused = window.activeFocusItem();
    if (focused == nullptr || focused == window.contentItem()) return;
    focused->setFocus(false);
  }
}

// Rounds to whole pixels: a 25 by 10 item at the origin gives (13, 5).
QPoint centre_in_window(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Sends press and release synchronously, and only then pumps the loop. The result tells whether
// the press was accepted; the release has no say in it.
bool press_key(QQuickWindow& window, Qt::Key key, Qt::KeyboardModifiers modifiers,
               const QString& text, bool auto_repeat) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text, auto_repeat);
  QCoreApplication::sendEvent(&window, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text, auto_repeat);
  QCoreApplication::sendEvent(&window, &release);
  process_events();
  return press.isAccepted();
}

void release_key(QQuickWindow& window, Qt::Key key, Qt::KeyboardModifiers modifiers,
                 const QString& text) {
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QCoreApplication::sendEvent(&window, &release);
  process_events();
}

QColor colour_of(QQuickItem* item) { return item->property("color").value<QColor>(); }

// The border is a grouped property holding its own object; an item without one yields an invalid
// QColor.
QColor border_colour_of(QQuickItem* item) {
  auto* border = item->property("border").value<QObject*>();
  return border == nullptr ? QColor() : border->property("color").value<QColor>();
}

// Opacity multiplies down the item tree: 0.5 inside a parent of 0.5 gives 0.25.
double effective_opacity(QQuickItem* item) {
  double opacity = 1;
  for (QQuickItem* at = item; at != nullptr; at = at->parentItem()) opacity *= at->opacity();
  return opacity;
}

// A null second item maps to scene coordinates.
QRectF rect_in(QQuickItem* item, QQuickItem* other) {
  return item->mapRectToItem(other, QRectF(0, 0, item->width(), item->height()));
}

// The QML engine names the class of a QML-defined type after it plus "_QMLTYPE_" and a number. So
// "Button" matches "Button_QMLTYPE_7" but not "IconButton_QMLTYPE_3".
std::vector<QQuickItem*> items_of_type(QQuickItem* root, const char* type) {
  std::vector<QQuickItem*> found;
  const QByteArray prefix = QByteArray(type) + "_QMLTYPE_";
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
    if (QByteArray(item->metaObject()->className()).startsWith(prefix)) found.push_back(item);
    for (QQuickItem* child : item->childItems()) walk(child);
  };
  walk(root);
  return found;
}

void reset_main_window(desktop::MainWindow& window) {
  desktop::MainWindow defaults;
  const QMetaObject* meta = window.metaObject();
  // Starting at propertyOffset leaves inherited properties such as objectName alone.
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
    QMetaProperty property = meta->property(i);
    property.write(&window, property.read(&defaults));
  }
#define DESKTOP_TEST_CLEAR(name, params, args) window.on_##name(nullptr);
  DESKTOP_MAIN_WINDOW_CALLBACKS(DESKTOP_TEST_CLEAR)
#undef DESKTOP_TEST_CLEAR
}

namespace {

std::string argument_text(const QString& value) { return value.toStdString(); }
std::string argument_text(int value) { return std::to_string(value); }
// Streaming gives the short form, "0.5", where std::to_string would give "0.500000".
std::string argument_text(float value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Arguments are joined left to right: name "seek" with 3 and 0.5f becomes "seek(3, 0.5)", and no
// arguments gives "seek()".
template <class... Args>
std::string call_text(const char* name, const Args&... args) {
  std::string text = std::string(name) + "(";
  [[maybe_unused]] bool first = true;
  ((text += (first ? "" : ", ") + argument_text(args), first = false), ...);
  return text + ")";
}

}  // namespace

// The generic lambda takes any parameter list, so one macro body serves every callback; each
// argument type needs an argument_text overload.
CallbackLog::CallbackLog(desktop::MainWindow& window) : window_(window) {
#define DESKTOP_TEST_RECORD(name, params, args) \
  window_.on_##name(                            \
      [this](const auto&... values) { calls_.push_back(call_text(#name, values...)); });
  DESKTOP_MAIN_WINDOW_CALLBACKS(DESKTOP_TEST_RECORD)
#undef DESKTOP_TEST_RECORD
}

// The recording lambdas hold this object's address, so they are removed before it goes away.
// Handlers set before the log was created are not put back.
CallbackLog::~CallbackLog() {
#define DESKTOP_TEST_CLEAR(name, params, args) window_.on_##name(nullptr);
  DESKTOP_MAIN_WINDOW_CALLBACKS(DESKTOP_TEST_CLEAR)
#undef DESKTOP_TEST_CLEAR
}

std::vector<std::string> CallbackLog::take() { return std::exchange(calls_, {}); }

}  // namespace desktop_test
