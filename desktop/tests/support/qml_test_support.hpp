#pragma once
// What the window's tests share: the offscreen set-up, a gate on Qt's warnings, the
// accessibility walk, a recorder of the window's callbacks and small helpers to find items and
// wait for conditions. The screens' tests use it with a view or with a bare facade.

#include <QAccessible>
#include <QColor>
#include <QObject>
#include <QRectF>
#include <QString>
#include <chrono>
#include <compare>
#include <functional>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include "desktop/window/main_window.hpp"

class QAccessibleInterface;
class QQuickItem;
class QQuickWindow;

namespace desktop_test {

// Runs Qt offscreen with the software renderer. Call before the application object exists.
void use_offscreen_platform();

// Records every warning, critical and fatal message of Qt (QML warnings included) from now on,
// still printing them. Call once, first thing in main.
void capture_qt_warnings();
// The warnings recorded since the last call, which clears them.
std::vector<std::string> take_qt_warnings();

// One node of the accessibility tree as a screen reader sees it.
struct AccessibleNode {
  QAccessible::Role role;
  QString label;
  auto operator<=>(const AccessibleNode& other) const {
    if (auto order = role <=> other.role; order != 0) return order;
    return label.compare(other.label) <=> 0;
  }
  bool operator==(const AccessibleNode&) const = default;
};
using AccessibleNodes = std::multiset<AccessibleNode>;

std::string role_name(QAccessible::Role role);
void PrintTo(const AccessibleNode& node, std::ostream* out);

// The visible nodes below `root` (not `root` itself), walked through QAccessible.
AccessibleNodes accessible_nodes_below(QAccessibleInterface* root);
// The visible nodes of the window's tree that belong to an item or the items below it.
AccessibleNodes accessible_nodes(QQuickItem* item);
// The whole window.
AccessibleNodes accessible_nodes(QQuickWindow& window);
// The interface of the item's accessible node.
QAccessibleInterface* accessible_interface(QQuickItem* item);

// Finds the item named `name` in the visual tree below the root (itself included); fails the
// test when there is none.
QQuickItem* find_item(QQuickWindow& window, const QString& name);
QQuickItem* find_item(QQuickItem* root, const QString& name);
// The same, answering nullptr when there is none.
QQuickItem* try_find_item(QQuickWindow& window, const QString& name);
QQuickItem* try_find_item(QQuickItem* root, const QString& name);

// Runs the event loop until `condition` holds; false when `deadline` passed first. The
// deadline only guards against a hang.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds deadline = std::chrono::seconds(20));
// Delivers what is queued, deferred deletions included.
void process_events();

// Takes keyboard focus away from every item of the window.
void clear_focus(QQuickWindow& window);

// The centre of an item in its window's coordinates.
QPoint centre_in_window(QQuickItem* item);

// Sends a key press and then its release to the window's focused item; answers whether the
// press was accepted.
bool press_key(QQuickWindow& window, Qt::Key key, Qt::KeyboardModifiers modifiers,
               const QString& text, bool auto_repeat = false);
// Sends only a key release.
void release_key(QQuickWindow& window, Qt::Key key, Qt::KeyboardModifiers modifiers,
                 const QString& text);

// The fill and the border colour of a rectangle.
QColor colour_of(QQuickItem* item);
QColor border_colour_of(QQuickItem* item);
// The opacity the item is drawn with: its own times that of every ancestor.
double effective_opacity(QQuickItem* item);
// The item's rectangle in the coordinates of `other`.
QRectF rect_in(QQuickItem* item, QQuickItem* other);

// Every item below `root` (itself included) whose QML type is `type` (for example
// "ActionButton"), in tree order.
std::vector<QQuickItem*> items_of_type(QQuickItem* root, const char* type);

// Puts every property back to its default and removes every handler.
void reset_main_window(desktop::MainWindow& window);

// Installs a handler on every callback that records each raise as "name(arg, ...)"; removes
// them again when destroyed.
class CallbackLog {
 public:
  explicit CallbackLog(desktop::MainWindow& window);
  ~CallbackLog();
  CallbackLog(const CallbackLog&) = delete;
  CallbackLog& operator=(const CallbackLog&) = delete;

  const std::vector<std::string>& calls() const { return calls_; }
  // The calls recorded so far, which are then forgotten.
  std::vector<std::string> take();

 private:
  desktop::MainWindow& window_;
  std::vector<std::string> calls_;
};

}  // namespace desktop_test
