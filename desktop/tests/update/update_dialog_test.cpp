// The update dialog offscreen, in the real window (one QML load for the whole program). The test
// stands in for the update controller: it writes the window's update properties and records the
// callbacks the dialog raises. Placements the fixed-size window cannot show use a dialog hosted
// at other sizes.

#include <gtest/gtest.h>

#include <QAccessibleInterface>
#include <QCursor>
#include <QFont>
#include <QImage>
#include <QMetaProperty>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/tests/support/qml_test_support.hpp"
#include "desktop/tests/support/window_test_main.hpp"
#include "desktop/window/main_window_view.hpp"

namespace {

using desktop_test::AccessibleNode;
using desktop_test::AccessibleNodes;
using desktop_test::border_colour_of;
using desktop_test::centre_in_window;
using desktop_test::colour_of;
using desktop_test::effective_opacity;
using desktop_test::find_item;
using desktop_test::process_events;
using desktop_test::rect_in;
using desktop_test::try_find_item;
using Calls = std::vector<std::string>;

// The one view shared by the tests. main passes it to run_tests_on_window, which has to set it
// before the first test runs, since the fixture uses it without a check.
desktop::MainWindowView* the_view = nullptr;

// Near the lower left corner of the 1180 x 750 window. The panel begins at x 260, so a pointer
// parked here hovers none of its parts.
const QPoint kAway(5, 745);  // over the backdrop, on nothing of the panel
const QString kOffer = QStringLiteral(
    "Доступна новая версия. Размер загрузки: 12.0 МБ. После установки лаунчер перезапустится.");

// These helpers build the role and label pairs that desktop_test::accessible_nodes reports, so
// that an expected tree can be written as a plain list.
AccessibleNode text(const QString& label) { return {QAccessible::StaticText, label}; }
AccessibleNode text(const char* label) { return text(QString::fromUtf8(label)); }
AccessibleNode button(const char* label) { return {QAccessible::Button, QString::fromUtf8(label)}; }

// One key press and whether a focused button takes it. The same table serves focused, unfocused
// and disabled buttons.
struct Key {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  const char* text;
  bool acts;
};
// Modifiers do not stop Return or Space from acting, while Escape and letters are left to others.
// Return has to stay first, as one test sends kKeys[0].
const Key kKeys[] = {
    {"Return", Qt::Key_Return, Qt::NoModifier, "\r", true},
    {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", true},
    {"Space", Qt::Key_Space, Qt::NoModifier, " ", true},
    {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, "\r", true},
    {"Ctrl+Space", Qt::Key_Space, Qt::ControlModifier, " ", true},
    {"Escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", false},
    {"letter", Qt::Key_U, Qt::NoModifier, "u", false},
};

// Every window property by name, as text: what the dialog must never change.
std::map<std::string, QString> facade_values(desktop::MainWindow& window) {
  std::map<std::string, QString> values;
  const QMetaObject* meta = window.metaObject();
  // Starts at the window class's own properties and so leaves out objectName, which comes from
  // QObject.
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
    QMetaProperty property = meta->property(i);
    values[property.name()] = property.read(&window).toString();
  }
  return values;
}

// The window and its QML are loaded once and shared, so SetUp brings back a known state and opens
// a new dialog, and TearDown closes it and looks for anything left behind.
class UpdateDialogTest : public testing::Test {
 protected:
  desktop::MainWindow& mw() { return the_view->main_window(); }
  QQuickWindow& window() { return the_view->window(); }

  void SetUp() override {
    desktop_test::reset_main_window(mw());
    // A test that minimises the window may end before it restores it. The next test would then
    // wait for a window that is not shown.
    if (!window().isVisible() || (window().windowStates() & Qt::WindowMinimized)) {
      window().showNormal();
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    desktop_test::clear_focus(window());
    // A pointer left over a button by the test before would make it start out hovered, with the
    // wrong colour and cursor.
    QTest::mouseMove(&window(), kAway);
    mw().set_current_version(QStringLiteral("0.1.2"));
    mw().set_new_version(QStringLiteral("0.1.3"));
    mw().set_update_status_text(kOffer);
    // Opened last, after the versions and the text are set, so the dialog is created with the
    // values the tests expect.
    mw().set_update_dialog_open(true);
    process_events();
  }

  void TearDown() override {
    mw().set_update_dialog_open(false);
    process_events();
    // Closing must remove the dialog from the window, not just hide it. Each test also fails on Qt
    // warnings collected while it ran, such as errors in a QML binding.
    EXPECT_EQ(try_find_item(window(), QStringLiteral("UpdateDialog")), nullptr);
    EXPECT_EQ(desktop_test::take_qt_warnings(), std::vector<std::string>{});
  }

  QQuickItem* item(const char* name) { return find_item(window(), QString::fromUtf8(name)); }
  // For elements that may rightly be absent: answers nullptr, while item() is for those that have
  // to be there.
  QQuickItem* maybe(const char* name) { return try_find_item(window(), QString::fromUtf8(name)); }
  QQuickItem* panel() { return item("dialogPanel"); }
  QQuickItem* update_button() { return item("updateNowButton"); }
  QQuickItem* later_button() { return item("updateLaterButton"); }
  // Looks inside one button. Both buttons have parts of the same names, so a search from the
  // window would not tell them apart.
  QQuickItem* part(QQuickItem* button, const char* name) {
    return find_item(button, QString::fromUtf8(name));
  }
  bool focused(QQuickItem* button) {
    // The keyboard focus sits on the "focusArea" inside a button and not on the button item, so
    // that is the item to ask and to focus.
    return button != nullptr && part(button, "focusArea")->hasActiveFocus();
  }
  bool focus_in_dialog() {
    QQuickItem* focus = window().activeFocusItem();
    QQuickItem* dialog = maybe("UpdateDialog");
    // True for an item within the dialog, not for the dialog item itself, which is not its own
    // ancestor.
    return focus != nullptr && dialog != nullptr && dialog->isAncestorOf(focus);
  }
  QString text_of(const char* name) { return item(name)->property("text").toString(); }

  void click(QPoint point, Qt::MouseButton which = Qt::LeftButton) {
    QTest::mouseClick(&window(), which, Qt::NoModifier, point);
    process_events();
  }
  void click(QQuickItem* target) { click(centre_in_window(target)); }
  // Answers whether the key was taken. The key test compares this with Key::acts to see that other
  // keys are passed on.
  bool key(const Key& k) {
    return desktop_test::press_key(window(), k.key, k.modifiers, QString::fromUtf8(k.text));
  }
  void tab(Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Qt reports Shift+Tab as a key of its own, Key_Backtab, so the key changes along with the
    // modifier.
    desktop_test::press_key(window(), modifiers & Qt::ShiftModifier ? Qt::Key_Backtab : Qt::Key_Tab,
                            modifiers, QStringLiteral("\t"));
  }

  // The three flags that choose the dialog's title, colours and buttons. The status text is left
  // alone, so a test sets it separately when it matters.
  void set_state(bool downloading, bool failed, bool actions_enabled) {
    mw().set_update_downloading(downloading);
    mw().set_update_failed(failed);
    mw().set_update_actions_enabled(actions_enabled);
    process_events();
  }
};

// A dialog hosted in an item of the given size: the window it would cover.
class HostedDialog {
 public:
  HostedDialog(QQuickWindow& window, QQmlEngine& engine, qreal width, qreal height,
               QObject* main_window) {
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Quorvale.Ui\nUpdateDialog {}", QUrl());
    // create() gives the item to the caller. The visual parent set below does not own it, so the
    // unique_ptr removes the dialog from the window when the host goes out of scope.
    dialog_.reset(qobject_cast<QQuickItem*>(component.create()));
    if (!dialog_) {
      ADD_FAILURE() << component.errorString().toStdString();
      return;
    }
    dialog_->setProperty("mainWindow", QVariant::fromValue(main_window));
    dialog_->setParentItem(window.contentItem());
    // The real window has a fixed size. Sizing the item instead lets the layout be tested with
    // widths and heights smaller than the panel.
    dialog_->setSize(QSizeF(width, height));
    process_events();
  }
  QQuickItem* item(const char* name) const {
    return find_item(dialog_.get(), QString::fromUtf8(name));
  }

 private:
  std::unique_ptr<QQuickItem> dialog_;
};

// A pointer probe laid over the screen area beneath the dialog: it counts what reaches it.
class Probe {
 public:
  Probe(QQmlEngine& engine, QQuickItem* screen_area) {
    QQmlComponent component(&engine);
    // The high z puts the area above its siblings in the screen, so events that get past the
    // dialog reach it first. It accepts all buttons and hovering, takes the wheel, and is a Tab
    // stop outside the dialog for the focus tests.
    component.setData(R"(
import QtQuick
MouseArea {
    anchors.fill: parent
    z: 1000
    acceptedButtons: Qt.AllButtons
    hoverEnabled: true
    activeFocusOnTab: true
    property int presses: 0
    property int releases: 0
    property int moves: 0
    property int entries: 0
    property int wheels: 0
    onPressed: presses += 1
    onReleased: releases += 1
    onPositionChanged: moves += 1
    onEntered: entries += 1
    onWheel: (wheel) => { wheels += 1; wheel.accepted = true }
}
)",
                      QUrl());
    probe_.reset(qobject_cast<QQuickItem*>(component.create()));
    if (!probe_) {
      ADD_FAILURE() << component.errorString().toStdString();
      return;
    }
    // The item was created without a parent. anchors.fill is a binding on parent, so it takes the
    // size of the screen area once the parent is set.
    probe_->setParentItem(screen_area);
    process_events();
  }
  QQuickItem* item() const { return probe_.get(); }
  std::map<std::string, int> counts() const {
    std::map<std::string, int> result;
    for (const char* name : {"presses", "releases", "moves", "entries", "wheels"}) {
      result[name] = probe_->property(name).toInt();
    }
    // Not a counter but the present state, given as 0 or 1. reset() leaves it alone, so the
    // pointer must be off the area before a test relies on 0.
    result["hovered"] = probe_->property("containsMouse").toBool() ? 1 : 0;
    return result;
  }
  void reset() {
    for (const char* name : {"presses", "releases", "moves", "entries", "wheels"}) {
      probe_->setProperty(name, 0);
    }
  }

 private:
  std::unique_ptr<QQuickItem> probe_;
};

void send_wheel(QQuickWindow& window, QPoint at) {
  // Built by hand and sent to the window, which passes it on to the items under the point. An
  // angle of -120 is one notch of an ordinary wheel, turned down; there is no pixel delta.
  QWheelEvent wheel(QPointF(at), window.mapToGlobal(QPointF(at)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&window, &wheel);
  process_events();
}

// ---------------------------------------------------------------------------------------------
// What the dialog shows in each state

TEST_F(UpdateDialogTest, DisplayRulesFollowTheWindowState) {
  struct Row {
    bool downloading, failed, actions_enabled;
    const char* title;
    const char* later_label;
    bool later_enabled;
    const char* status_colour;
    const char* primary_label;  // nullptr: no `UpdateActions`, the bar instead
  };
  // All eight combinations of the three flags. The failure alone decides the title and the status
  // colour; the download decides the button's label and whether the bar or the primary block is
  // there. Disabled actions matter only during a download, where they dim "Отмена".
  const Row rows[] = {
      {false, false, true, "Обновление лаунчера", "Позже", true, "#a9b3b8",
       "Обновить и перезапустить"},
      {false, false, false, "Обновление лаунчера", "Позже", true, "#a9b3b8",
       "Обновить и перезапустить"},
      {false, true, true, "Обновление не установлено", "Позже", true, "#ef9d84", "Повторить"},
      {false, true, false, "Обновление не установлено", "Позже", true, "#ef9d84", "Повторить"},
      {true, false, true, "Обновление лаунчера", "Отмена", true, "#a9b3b8", nullptr},
      {true, true, true, "Обновление не установлено", "Отмена", true, "#ef9d84", nullptr},
      {true, false, false, "Обновление лаунчера", "Отмена", false, "#a9b3b8", nullptr},
      {true, true, false, "Обновление не установлено", "Отмена", false, "#ef9d84", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "downloading " << row.downloading << ", failed "
                                    << row.failed << ", actions " << row.actions_enabled);
    set_state(row.downloading, row.failed, row.actions_enabled);
    EXPECT_EQ(text_of("dialogTitle"), QString::fromUtf8(row.title));
    EXPECT_EQ(colour_of(item("updateStatusLine")), QColor(row.status_colour));
    EXPECT_EQ(text_of("updateStatusLine"), kOffer);
    // Exactly one of the bar and the primary block.
    EXPECT_EQ(maybe("UpdateProgressBar") != nullptr, row.downloading);
    // The bar and the primary block are checked separately, so a state showing both or neither
    // fails.
    EXPECT_EQ(maybe("UpdateActions") != nullptr, row.primary_label != nullptr);
    // The second condition keeps a missing button from being used; its absence was already
    // reported above.
    if (row.primary_label != nullptr && maybe("updateNowButton") != nullptr) {
      EXPECT_EQ(update_button()->property("text").toString(), QString::fromUtf8(row.primary_label));
      EXPECT_TRUE(update_button()->isEnabled());
      // Dividing by the panel's opacity cancels whatever its ancestors contribute, leaving the
      // button's own share: 1 when enabled, 0.55 for the disabled button below.
      EXPECT_DOUBLE_EQ(effective_opacity(update_button()) / effective_opacity(panel()), 1.0);
    }
    QQuickItem* later = later_button();
    EXPECT_EQ(later->property("text").toString(), QString::fromUtf8(row.later_label));
    EXPECT_EQ(later->isEnabled(), row.later_enabled);
    EXPECT_DOUBLE_EQ(effective_opacity(later) / effective_opacity(panel()),
                     row.later_enabled ? 1.0 : 0.55);
    // The cursor is decided by the item under the pointer, so the pointer must be over the button
    // before its shape is read. It is moved away afterwards so that the next row starts without
    // hover.
    QTest::mouseMove(&window(), centre_in_window(later));
    process_events();
    EXPECT_EQ(window().cursor().shape(),
              row.later_enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QTest::mouseMove(&window(), kAway);
    process_events();
  }
}

// Everything the dialog shows of its named elements, as text, by element.
std::map<std::string, std::string> looks(QQuickItem* dialog, QQuickItem* panel) {
  std::map<std::string, std::string> seen;
  for (const char* name :
       {"dialogBackdrop", "backdropPointerArea", "dialogPanel", "dialogTitle", "versionLine",
        "updateStatusLine", "UpdateProgressBar", "updateProgressTrack", "updateProgressFill",
        "buttonsRow", "UpdateActions", "updateNowButton", "updateLaterButton"}) {
    // An element that is not there is noted as "absent" instead of being left out. Its coming or
    // going between two snapshots then shows as a changed value.
    QQuickItem* at = try_find_item(dialog, QString::fromUtf8(name));
    if (at == nullptr) {
      seen[name] = "absent";
      continue;
    }
    // Measured from the panel, so the snapshot describes the dialog's own layout and not its place
    // in the window.
    QRectF r = rect_in(at, panel);
    QString line = QStringLiteral("%1,%2 %3x%4 opacity %5 enabled %6 visible %7")
                       .arg(r.x())
                       .arg(r.y())
                       .arg(r.width())
                       .arg(r.height())
                       .arg(at->opacity())
                       .arg(at->isEnabled())
                       .arg(at->isVisible());
    seen[std::string(name)] = line.toStdString();
    // Text and colours get keys of their own, such as "dialogTitle.text", so that a comparison
    // names the aspect that changed and not only the element.
    if (at->property("text").isValid()) {
      seen[std::string(name) + ".text"] = at->property("text").toString().toStdString();
    }
    if (at->property("color").isValid()) {
      seen[std::string(name) + ".colour"] = colour_of(at).name(QColor::HexArgb).toStdString();
      seen[std::string(name) + ".border"] =
          border_colour_of(at).name(QColor::HexArgb).toStdString();
    }
  }
  return seen;
}

TEST_F(UpdateDialogTest, FailureChangesOnlyTheTitleTheStatusColourAndThePrimaryLabel) {
  for (bool downloading : {false, true}) {
    for (bool actions_enabled : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << "downloading " << downloading << ", actions " << actions_enabled);
      set_state(downloading, false, actions_enabled);
      auto before = looks(item("UpdateDialog"), panel());
      set_state(downloading, true, actions_enabled);
      auto after = looks(item("UpdateDialog"), panel());
      std::vector<std::string> changed;
      for (const auto& [name, value] : after) {
        // A key missing from the first snapshot is inserted here as an empty string and so counts
        // as changed too.
        if (before[name] != value) changed.push_back(name);
      }
      std::vector<std::string> expected = {"dialogTitle.text", "updateStatusLine.colour"};
      // During a download there is no primary button whose label could change.
      if (!downloading) expected.push_back("updateNowButton.text");
      // The changes are collected in the order of the map's keys, so the expected names have to be
      // sorted the same way.
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(changed, expected);
    }
  }
}

TEST_F(UpdateDialogTest, VersionLineAndStatusFollowTheWindowAsTheyChange) {
  EXPECT_EQ(text_of("versionLine"), QStringLiteral("Версия 0.1.2 \u2192 0.1.3"));
  // "Версия " takes seven characters and "0.1.2" five, and a space follows at index 12, so the
  // arrow is at 13. The check makes sure it is that very character and not a look-alike.
  EXPECT_EQ(text_of("versionLine").at(13), QChar(0x2192));
  EXPECT_EQ(item("versionLine")->property("lineCount").toInt(), 1);
  mw().set_current_version(QString());
  mw().set_new_version(QString());
  process_events();
  // Empty versions leave their places empty; the spaces around the arrow stay.
  EXPECT_EQ(text_of("versionLine"), QStringLiteral("Версия  \u2192 "));
  mw().set_new_version(QStringLiteral("1.0.0-rc.1+build.5"));
  process_events();
  EXPECT_EQ(text_of("versionLine"), QStringLiteral("Версия  \u2192 1.0.0-rc.1+build.5"));

  // The status is shown as given: line breaks kept, markup not interpreted.
  const QString reason = QStringLiteral(
      "Контрольная сумма обновления не совпадает. Файл не установлен\n<b>Текущая</b> версия "
      "продолжает работать.");
  mw().set_update_status_text(reason);
  process_events();
  EXPECT_EQ(text_of("updateStatusLine"), reason);
  EXPECT_EQ(item("updateStatusLine")->property("textFormat").toInt(), 0);  // Text.PlainText
  // The line break in the text makes at least two lines. Wrapping may add more, so the exact
  // number is left open.
  EXPECT_GE(item("updateStatusLine")->property("lineCount").toInt(), 2);
}

// ---------------------------------------------------------------------------------------------
// Where things are

TEST_F(UpdateDialogTest, PanelIsCentredBelowTheTopBandUnclamped) {
  struct Case {
    qreal width, height;
    QPointF panel;
  };
  // The backdrop is the host less the top 60 px, and the 660 x 340 panel is centred in it. For
  // 1180 x 750: (1180 - 660) / 2 = 260 and (690 - 340) / 2 = 175. A width of 600 gives -30 and a
  // height of 380 gives -10: the panel sticks out and is not pushed back. 661 x 401 gives halves,
  // which are not rounded.
  const Case cases[] = {{1180, 750, {260, 175}},
                        {600, 750, {-30, 175}},
                        {1180, 380, {260, -10}},
                        {661, 401, {0.5, 0.5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    HostedDialog hosted(window(), the_view->engine(), c.width, c.height, &mw());
    QQuickItem* backdrop = hosted.item("dialogBackdrop");
    EXPECT_EQ(rect_in(backdrop, backdrop->parentItem()), QRectF(0, 60, c.width, c.height - 60));
    EXPECT_EQ(rect_in(hosted.item("backdropPointerArea"), backdrop),
              QRectF(0, 0, c.width, c.height - 60));
    EXPECT_EQ(rect_in(hosted.item("dialogPanel"), backdrop), QRectF(c.panel, QSizeF(660, 340)));
  }
  // In the real window, over every screen and below the title bar.
  EXPECT_EQ(rect_in(panel(), window().contentItem()), QRectF(260, 235, 660, 340));
  // Measured from the window, the panel's top is 60 + 175 = 235, while the backdrop begins at 60,
  // under the title bar.
  EXPECT_EQ(rect_in(item("dialogBackdrop"), window().contentItem()), QRectF(0, 60, 1180, 690));
  EXPECT_EQ(colour_of(item("dialogBackdrop")), QColor::fromRgba(0xb8000000));
  EXPECT_EQ(colour_of(panel()), QColor("#071524"));
  EXPECT_EQ(border_colour_of(panel()), QColor("#b57a3a"));
  // The border is a grouped property of the rectangle, an object of its own, so its width is read
  // through that object.
  EXPECT_EQ(panel()->property("border").value<QObject*>()->property("width").toInt(), 2);
  // Everything is inside the frame that a small screen scales, the dialog last.
  EXPECT_EQ(window().contentItem()->childItems(), QList<QQuickItem*>{item("windowFrame")});
  // Siblings are painted in the order of the list unless a z value says otherwise, so the last one
  // lies over the screens.
  EXPECT_EQ(item("windowFrame")->childItems().last()->objectName(),
            QStringLiteral("updateDialogSlot"));
}

TEST_F(UpdateDialogTest, ColumnAndRowLayout) {
  for (bool downloading : {false, true}) {
    SCOPED_TRACE(testing::Message() << "downloading " << downloading);
    set_state(downloading, false, true);
    QQuickItem* title = item("dialogTitle");
    QQuickItem* version = item("versionLine");
    QQuickItem* status = item("updateStatusLine");
    // Title and version line at their natural heights, the status line down to the bar or row.
    EXPECT_EQ(rect_in(title, panel()), QRectF(30, 30, 600, title->implicitHeight()));
    EXPECT_GT(title->height(), 0);
    EXPECT_EQ(rect_in(version, panel()),
              QRectF(30, 30 + title->height() + 18, 600, version->implicitHeight()));
    // The text column has 18 px between its lines, and the status line starts where the version
    // line really ends. The fonts decide the heights, so they are read and not fixed.
    const qreal status_y = version->y() + version->height() + 18;
    // Counted up from the panel's bottom: 340 - 30 - 52 = 258 is the top of the button row, and 18
    // px above it is 240. During a download the 12 px bar lies from 228 to 240, and another 18 px
    // above it ends the status line at 210.
    const qreal status_bottom = downloading ? 210 : 240;
    EXPECT_EQ(rect_in(status, panel()), QRectF(30, status_y, 600, status_bottom - status_y));
    // The one-paragraph offer text leaves room in its box, so the height comes from the layout and
    // not from the text.
    EXPECT_GT(status->height(), status->implicitHeight());
    EXPECT_EQ(rect_in(item("buttonsRow"), panel()), QRectF(30, 258, 600, 52));
    QQuickItem* later = later_button();
    if (downloading) {
      EXPECT_EQ(rect_in(item("updateProgressTrack"), panel()), QRectF(30, 228, 600, 12));
      EXPECT_EQ(rect_in(later, panel()), QRectF(30, 258, 600, 52));
    } else {
      QRectF actions = rect_in(item("UpdateActions"), panel());
      QRectF button_rect = rect_in(update_button(), panel());
      EXPECT_EQ(actions, button_rect);
      // The 600 px row less the 16 px gap leaves 584 px, shared two to one: 389.33 for the update
      // button and 194.67 for the other, which starts at 389.33 + 16 = 405.33 within the row. The
      // tolerances allow for rounding to whole pixels.
      EXPECT_NEAR(actions.x(), 30, 0.5);
      EXPECT_NEAR(actions.width(), 389.33, 0.5);
      EXPECT_EQ(actions.y(), 258);
      EXPECT_EQ(actions.height(), 52);
      QRectF later_rect = rect_in(later, panel());
      EXPECT_NEAR(later_rect.x(), 30 + 405.33, 0.5);
      EXPECT_NEAR(later_rect.width(), 194.67, 0.5);
      EXPECT_NEAR(later_rect.right(), 630, 0.01);
      EXPECT_NEAR(later_rect.x() - actions.right(), 16, 0.01);
      EXPECT_EQ(later_rect.height(), 52);
      EXPECT_NEAR(actions.width(), 2 * later_rect.width(), 0.5);
    }
  }
}

TEST_F(UpdateDialogTest, ProgressFillFollowsTheFraction) {
  set_state(true, false, true);
  QQuickItem* track = item("updateProgressTrack");
  EXPECT_EQ(colour_of(track), QColor("#122a3d"));
  EXPECT_EQ(border_colour_of(track), QColor("#4e6c7e"));
  EXPECT_EQ(colour_of(item("updateProgressFill")), QColor("#97d13e"));
  struct Case {
    float progress;
    qreal width;
  };
  // The fill lies 2 px inside the 600 px track, so a full bar is 596 px wide, a half 298 and a
  // quarter 149. A negative fraction and a value that is not a number both give an empty bar.
  const Case cases[] = {{0.0F, 0},
                        {0.5F, 298},
                        {1.0F, 596},
                        {-0.2F, 0},
                        {std::numeric_limits<float>::quiet_NaN(), 0},
                        {0.25F, 149}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress);
    mw().set_update_progress(c.progress);
    process_events();
    EXPECT_EQ(rect_in(item("updateProgressFill"), track), QRectF(2, 2, c.width, 8));
  }
  // 1 ends 2 px before the track's right edge.
  mw().set_update_progress(1.0F);
  process_events();
  // Says the same as the 596 px above without fixed numbers, so it holds for another track width
  // too.
  EXPECT_EQ(rect_in(item("updateProgressFill"), track).right(), track->width() - 2);
}

TEST_F(UpdateDialogTest, ALongReasonIsClippedAboveTheBarAndTheRowAndKeptWhole) {
  for (bool downloading : {false, true}) {
    SCOPED_TRACE(testing::Message() << "downloading " << downloading);
    set_state(downloading, true, false);
    mw().set_update_progress(0.5F);
    // A short text first: the picture taken with it is the reference for what belongs below the
    // box when no text runs over.
    mw().set_update_status_text(QStringLiteral("Короткая причина"));
    process_events();
    QQuickItem* status = item("updateStatusLine");
    const QRectF status_box = rect_in(status, panel());
    // The panel below the status box, in window pixels: the gap, the bar and the row.
    const QRectF below_panel = rect_in(panel(), window().contentItem())
                                   .adjusted(0, status_box.bottom(), 0, 0)
                                   .intersected(QRectF(0, 0, window().width(), window().height()));
    // Starts one pixel lower, because rounding the rectangle outwards may take in a row of pixels
    // that still belongs to the text box.
    const QRect below = below_panel.toAlignedRect().adjusted(0, 1, 0, 0);
    const QImage short_image = window().grabWindow().copy(below);

    QString reason;
    // Thirty sentences are far more than the box can hold; the check of the implicit height below
    // confirms that the text really overflows.
    for (int i = 0; i < 30; ++i) {
      reason += QStringLiteral("Не удалось подготовить обновление, строка %1. ").arg(i);
    }
    reason += QStringLiteral("\nТекущая версия продолжает работать.");
    mw().set_update_status_text(reason);
    process_events();
    EXPECT_GT(status->implicitHeight(), status->height());
    // The box itself must not grow with the text, or it would push the bar and the buttons down.
    EXPECT_EQ(rect_in(status, panel()), status_box);
    EXPECT_TRUE(status->clip());
    EXPECT_EQ(rect_in(item("buttonsRow"), panel()), QRectF(30, 258, 600, 52));
    if (downloading) {
      EXPECT_EQ(rect_in(item("updateProgressTrack"), panel()), QRectF(30, 228, 600, 12));
    }
    // Nothing of the text is drawn below its box.
    const QImage long_image = window().grabWindow().copy(below);
    // Two null images compare equal, so a failed grab would otherwise pass as "nothing drawn
    // below".
    ASSERT_FALSE(short_image.isNull());
    EXPECT_TRUE(short_image == long_image) << "the status text shows below its box";
    QAccessibleInterface* node = desktop_test::accessible_interface(status);
    ASSERT_NE(node, nullptr);
    // Only the drawing is cut off. A screen reader still gets the whole reason.
    EXPECT_EQ(node->text(QAccessible::Name), reason);
  }
}

// ---------------------------------------------------------------------------------------------
// The pointer

TEST_F(UpdateDialogTest, NothingBeneathIsClickedOrHoveredButWheelEventsPass) {
  // The probe lies in the screen beneath the dialog, so whatever it counts got through.
  Probe probe(the_view->engine(), item("contentArea"));
  ASSERT_NE(probe.item(), nullptr);
  const QPoint over_probe(100, 400);

  // Without the dialog the probe counts a click, a move and a wheel turn.
  mw().set_update_dialog_open(false);
  process_events();
  // The first move enters the probe and the second moves within it, which is why one entry and at
  // least one move are expected. This shows that the probe does count; without it, the zeros
  // further down would prove nothing.
  QTest::mouseMove(&window(), over_probe);
  QTest::mouseMove(&window(), over_probe + QPoint(4, 4));
  click(over_probe);
  send_wheel(window(), over_probe);
  auto counts = probe.counts();
  ASSERT_EQ(counts["presses"], 1);
  ASSERT_EQ(counts["releases"], 1);
  ASSERT_GE(counts["moves"], 1);
  ASSERT_EQ(counts["entries"], 1);
  ASSERT_EQ(counts["wheels"], 1);
  QTest::mouseMove(&window(), QPoint(600, 30));  // off the probe, in the title bar
  process_events();

  mw().set_update_dialog_open(true);
  process_events();
  // Cleared after the dialog has opened and with the pointer in the title bar, so that both the
  // counters and the hover state start from 0.
  probe.reset();
  struct Place {
    const char* name;
    QPoint at;
  };
  // The last place is the gap between the buttons. The row's centre is at 300 px and the middle of
  // the gap at 389.33 + 8 = 397.33, so the point is moved 97 px to the right.
  const Place places[] = {
      {"backdrop", over_probe},
      {"backdrop corner", QPoint(1172, 744)},
      {"panel", rect_in(panel(), window().contentItem()).topLeft().toPoint() + QPoint(8, 8)},
      {"panel border", rect_in(panel(), window().contentItem()).topLeft().toPoint() + QPoint(1, 1)},
      {"title", centre_in_window(item("dialogTitle"))},
      {"version line", centre_in_window(item("versionLine"))},
      {"status line", centre_in_window(item("updateStatusLine"))},
      {"between the buttons",
       centre_in_window(item("buttonsRow")) + QPoint(int(389.33 + 8 - 300), 0)},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    QTest::mouseMove(&window(), place.at);
    // Three buttons, each with a press, a drag, a release elsewhere and a double click, because an
    // area may let through one kind of event or one button and block the others.
    for (Qt::MouseButton which : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
      QTest::mousePress(&window(), which, Qt::NoModifier, place.at);
      QTest::mouseMove(&window(), place.at + QPoint(3, 2));
      QTest::mouseRelease(&window(), which, Qt::NoModifier, place.at + QPoint(3, 2));
      QTest::mouseDClick(&window(), which, Qt::NoModifier, place.at);
    }
    QTest::mouseMove(&window(), place.at + QPoint(-4, 3));
    process_events();
    counts = probe.counts();
    EXPECT_EQ(counts["presses"], 0);
    EXPECT_EQ(counts["releases"], 0);
    EXPECT_EQ(counts["moves"], 0);
    EXPECT_EQ(counts["entries"], 0);
    EXPECT_EQ(counts["hovered"], 0);
    EXPECT_EQ(counts["wheels"], 0);
  }
  // A click outside the panel does not close the dialog either.
  EXPECT_TRUE(mw().update_dialog_open());

  // The wheel is not taken: it reaches the screen beneath, over the backdrop and the panel.
  send_wheel(window(), over_probe);
  send_wheel(window(), centre_in_window(item("updateStatusLine")));
  // One turn over the backdrop and one over the panel. The probe was at 0 before, as the loop just
  // checked.
  EXPECT_EQ(probe.counts()["wheels"], 2);
}

// The backdrop starts 60 px down, so the title bar above it must keep taking the pointer while the
// dialog is open.
TEST_F(UpdateDialogTest, TheTopBandStaysUsable) {
  desktop_test::CallbackLog calls(mw());
  // The window moves by its drag area.
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, QPoint(700, 20));
  QTest::mouseMove(&window(), QPoint(710, 25));
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, QPoint(710, 25));
  process_events();
  // The callback gets the distance moved and not the position: from (700, 20) to (710, 25) is 10
  // and 5.
  EXPECT_EQ(calls.take(), Calls{"move_window(10, 5)"});
  // And minimises.
  click(item("minimiseButton"));
  EXPECT_TRUE(window().windowStates() & Qt::WindowMinimized);
  EXPECT_TRUE(mw().update_dialog_open());
  // Restored here because the window is shared, and because the dialog has to be found again after
  // the window comes back.
  window().showNormal();
  process_events();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
  EXPECT_NE(maybe("UpdateDialog"), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Keys and focus

TEST_F(UpdateDialogTest, TabStopsAtTheUpdateButtonThenTheLaterButtonWithoutTrapping) {
  // Something to take the focus in the screen beneath.
  Probe probe(the_view->engine(), item("contentArea"));
  // The probe is a Tab stop outside the dialog, so the test can see where the focus goes after the
  // last button.
  ASSERT_NE(probe.item(), nullptr);
  QQuickItem* first = update_button();
  QQuickItem* second = later_button();
  // Opening moved no focus.
  EXPECT_EQ(
      window().activeFocusItem() == nullptr || window().activeFocusItem() == window().contentItem(),
      true);

  // Rounds of Tab: the dialog's stops are the two buttons, in this order, and the focus goes on
  // out of the dialog after them.
  std::vector<std::string> stops;
  bool left_after_later = false;
  for (int i = 0; i < 24; ++i) {
    // Noted before the key is sent: what matters is a single step from the later button to
    // something outside the dialog.
    const bool was_later = focused(second);
    tab();
    if (focused(first)) stops.push_back("update");
    if (focused(second)) stops.push_back("later");
    if (probe.item()->hasActiveFocus()) stops.push_back("probe");
    if (was_later && !focus_in_dialog()) left_after_later = true;
    if (focus_in_dialog() && !focused(first) && !focused(second)) {
      ADD_FAILURE() << "Tab stopped on something else in the dialog";
    }
  }
  // The round: the probe beneath, the update button, the later button, the probe again.
  const auto update_stop = std::find(stops.begin(), stops.end(), "update");
  ASSERT_NE(update_stop, stops.end());
  // Makes sure that three stops follow the first "update", so the range copied below stays within
  // the list.
  ASSERT_GE(stops.end() - update_stop, 3);
  EXPECT_EQ(std::vector<std::string>(update_stop, update_stop + 3),
            (std::vector<std::string>{"update", "later", "probe"}));
  // Equal counts mean that no round reached one button and missed the other.
  EXPECT_EQ(std::count(stops.begin(), stops.end(), "update"),
            std::count(stops.begin(), stops.end(), "later"));
  EXPECT_TRUE(left_after_later) << "the focus is trapped in the dialog";

  // Shift+Tab walks back.
  part(second, "focusArea")->forceActiveFocus(Qt::TabFocusReason);
  tab(Qt::ShiftModifier);
  EXPECT_TRUE(focused(first));
  // The focus shows in the border of the button's face, the same green for both buttons.
  EXPECT_EQ(border_colour_of(part(first, "face")), QColor("#97d13e"));
}

TEST_F(UpdateDialogTest, ButtonsActOncePerKeyPressAndPassOtherKeysOn) {
  desktop_test::CallbackLog calls(mw());
  struct Button {
    const char* name;
    const char* call;
  };
  for (const Button& b :
       {Button{"updateNowButton", "update_now()"}, Button{"updateLaterButton", "update_later()"}}) {
    SCOPED_TRACE(b.name);
    // Focused directly and not by clicking, as a click would raise the callback and spoil the
    // count for the first key.
    part(item(b.name), "focusArea")->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(focused(item(b.name)));
    for (const Key& k : kKeys) {
      SCOPED_TRACE(k.name);
      EXPECT_EQ(key(k), k.acts);
      // take() also empties the log, so each key is judged alone: exactly one call for a key that
      // acts, none for the rest.
      EXPECT_EQ(calls.take(), k.acts ? Calls{b.call} : Calls{});
      // Acting does not give the focus away, so the key can be pressed again.
      EXPECT_TRUE(focused(item(b.name)));
    }
  }
  // With nothing of the dialog focused, keys do nothing in it.
  desktop_test::clear_focus(window());
  // The buttons answer only while focused. There is no shortcut for the whole dialog, and Escape
  // does not close it.
  for (const Key& k : kKeys) {
    SCOPED_TRACE(k.name);
    key(k);
  }
  EXPECT_EQ(calls.take(), Calls{});
  EXPECT_TRUE(mw().update_dialog_open());
}

TEST_F(UpdateDialogTest, AClickFocusesTheButtonThenRaisesOnce) {
  struct Button {
    const char* name;
    // The window's method that installs the handler, so that one loop can test both callbacks.
    void (desktop::MainWindow::*install)(std::function<void()>);
  };
  for (const Button& b : {Button{"updateNowButton", &desktop::MainWindow::on_update_now},
                          Button{"updateLaterButton", &desktop::MainWindow::on_update_later}}) {
    SCOPED_TRACE(b.name);
    desktop_test::clear_focus(window());
    // The handler refers to these locals, so it is taken out again at the end of each round,
    // before they go out of scope.
    int raised = 0;
    bool focused_when_raised = false;
    QQuickItem* target = item(b.name);
    (mw().*b.install)([&] {
      ++raised;
      // Looked up during the callback itself: the focus must already be on the button when the
      // handler runs, not only once the click is over.
      focused_when_raised = focused(target);
    });
    click(target);
    EXPECT_EQ(raised, 1);
    EXPECT_TRUE(focused_when_raised);
    EXPECT_EQ(border_colour_of(part(target, "face")), QColor("#97d13e"));
    // A press dragged off the button and released elsewhere raises nothing.
    QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre_in_window(target));
    // Leaving the button with the mouse button held gives the click up, so the count from the full
    // click stays at 1.
    QTest::mouseMove(&window(), kAway);
    QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, kAway);
    process_events();
    EXPECT_EQ(raised, 1);
    (mw().*b.install)(nullptr);
  }
}

TEST_F(UpdateDialogTest, TheDisabledCancelIsSkippedAndDeafTheUpdateButtonNeverDisabled) {
  desktop_test::CallbackLog calls(mw());
  // Downloading, cancel possible: focused by Tab, then disabled (a cancel is under way).
  set_state(true, false, true);
  QQuickItem* later = later_button();
  part(later, "focusArea")->forceActiveFocus(Qt::TabFocusReason);
  ASSERT_TRUE(focused(later));
  // Disabled while it has the focus, the harder case: neither the keys nor the click below may get
  // through because of the focus it had.
  mw().set_update_actions_enabled(false);
  process_events();
  ASSERT_FALSE(later->isEnabled());
  for (const Key& k : kKeys) key(k);
  click(later);
  EXPECT_EQ(calls.take(), Calls{});
  EXPECT_FALSE(focused(later));
  // Even a direct request does not give a disabled button the focus.
  part(later, "focusArea")->forceActiveFocus();
  EXPECT_FALSE(focused(later));
  std::vector<QQuickItem*> stops;
  desktop_test::clear_focus(window());
  // During a download the primary button is absent and "Отмена" is disabled, so Tab has nowhere to
  // stop in the dialog. The 24 presses are meant to cover whole rounds of the window.
  for (int i = 0; i < 24; ++i) {
    tab();
    if (focus_in_dialog()) stops.push_back(window().activeFocusItem());
  }
  EXPECT_EQ(stops, std::vector<QQuickItem*>{});
  for (const Key& k : kKeys) key(k);
  EXPECT_EQ(calls.take(), Calls{});

  // Not downloading, actions disabled: both buttons still act.
  set_state(false, false, false);
  // The same flag as before, but without a download: it then disables neither button, so both
  // callbacks come, in the order of the clicks.
  click(update_button());
  click(later_button());
  EXPECT_EQ(calls.take(), (Calls{"update_now()", "update_later()"}));
  part(update_button(), "focusArea")->forceActiveFocus(Qt::TabFocusReason);
  // The first key in the table, Return, to show that the keyboard works here as well as the
  // pointer.
  key(kKeys[0]);
  EXPECT_EQ(calls.take(), Calls{"update_now()"});
}

TEST_F(UpdateDialogTest, ADialogOpensWithoutFocusAndKeepsTheFocusElsewhere) {
  Probe probe(the_view->engine(), item("contentArea"));
  ASSERT_NE(probe.item(), nullptr);
  // Focus in the screen beneath stays where it is when the dialog opens.
  mw().set_update_dialog_open(false);
  process_events();
  // The focus is placed while the dialog is closed, so the opening itself is what is tested.
  probe.item()->forceActiveFocus();
  ASSERT_TRUE(probe.item()->hasActiveFocus());
  mw().set_update_dialog_open(true);
  process_events();
  EXPECT_TRUE(probe.item()->hasActiveFocus());
  EXPECT_FALSE(focus_in_dialog());

  // Focused buttons, then closed and opened again: a new dialog with nothing focused.
  click(update_button());
  ASSERT_TRUE(focused(update_button()));
  // A QPointer turns null when its object is destroyed. It proves that the old dialog is really
  // gone and not merely hidden, so the next one cannot inherit its focus.
  QPointer<QQuickItem> old = item("UpdateDialog");
  mw().set_update_dialog_open(false);
  process_events();
  EXPECT_TRUE(old.isNull());
  mw().set_update_dialog_open(true);
  process_events();
  EXPECT_FALSE(focus_in_dialog());
  EXPECT_FALSE(focused(update_button()));
  EXPECT_FALSE(focused(later_button()));
  // The border colours of unfocused buttons: bronze for the primary one and grey blue for the
  // other, where the focus would make either green.
  EXPECT_EQ(border_colour_of(part(update_button(), "face")), QColor("#b57a3a"));
  EXPECT_EQ(border_colour_of(part(later_button(), "face")), QColor("#4e6c7e"));

  // A download and back: the primary button returns unfocused.
  click(update_button());
  ASSERT_TRUE(focused(update_button()));
  // A download removes the whole primary block and its end builds a new one. update_button()
  // therefore searches again each time; a pointer kept from before would be stale.
  set_state(true, false, true);
  EXPECT_EQ(maybe("UpdateActions"), nullptr);
  set_state(false, true, true);
  EXPECT_FALSE(focused(update_button()));
  EXPECT_EQ(border_colour_of(part(update_button(), "face")), QColor("#b57a3a"));
}

// ---------------------------------------------------------------------------------------------
// Looks

TEST_F(UpdateDialogTest, ButtonLooksByPointerAndFocus) {
  struct Look {
    const char* button;
    const char* normal;
    const char* hover;
    const char* pressed;
    const char* border;
    int border_width;
    const char* ring;
    int weight;
    qreal spacing;
  };
  // The four button colours are the face at rest, hovered and pressed, and its border at rest. The
  // ring is the thin line drawn inside the face.
  const Look looks_by_button[] = {
      {"updateNowButton", "#74ae2a", "#97d13e", "#4d7d1d", "#b57a3a", 3, "#b9dc62", 600, 2},
      {"updateLaterButton", "#071326", "#0b2035", "#05101e", "#4e6c7e", 2, "#315873", 500, 0},
  };
  for (const Look& look : looks_by_button) {
    SCOPED_TRACE(look.button);
    QQuickItem* target = item(look.button);
    QQuickItem* face = part(target, "face");
    QQuickItem* row = part(target, "contentRow");
    QQuickItem* caption = part(target, "caption");
    const QPoint centre = centre_in_window(target);
    EXPECT_EQ(colour_of(face), QColor(look.normal));
    EXPECT_EQ(border_colour_of(face), QColor(look.border));
    EXPECT_EQ(face->property("border").value<QObject*>()->property("width").toInt(),
              look.border_width);
    EXPECT_EQ(face->property("radius").toReal(), 2);
    EXPECT_EQ(border_colour_of(part(target, "insetLine")), QColor(look.ring));
    // The line keeps 4 px from each edge of the 52 px high button, which leaves 44 px, and the
    // width less 8.
    EXPECT_EQ(rect_in(part(target, "insetLine"), target), QRectF(4, 4, target->width() - 8, 44));
    const QFont font = caption->property("font").value<QFont>();
    EXPECT_EQ(font.pixelSize(), 18);
    EXPECT_EQ(font.weight(), look.weight);
    EXPECT_EQ(font.letterSpacing(), look.spacing);
    EXPECT_EQ(colour_of(caption), QColor("#fff9e9"));
    EXPECT_EQ(caption->height(), 52);
    // Kept as the reference for the press, which moves the content 2 px down and back again on
    // release.
    const qreal row_y = row->y();

    QTest::mouseMove(&window(), centre);
    process_events();
    EXPECT_EQ(colour_of(face), QColor(look.hover));
    EXPECT_EQ(window().cursor().shape(), Qt::PointingHandCursor);
    QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre);
    process_events();
    EXPECT_EQ(colour_of(face), QColor(look.pressed));
    EXPECT_EQ(row->y(), row_y + 2);
    QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, centre);
    process_events();
    EXPECT_EQ(row->y(), row_y);
    // The pointer is still over the button after the release, so it returns to the hover colour
    // and not to the one at rest.
    EXPECT_EQ(colour_of(face), QColor(look.hover));
    EXPECT_EQ(border_colour_of(face), QColor("#97d13e"));  // the click focused it
    QTest::mouseMove(&window(), kAway);
    process_events();
    // The face loses the hover colour when the pointer leaves, although the button still has the
    // focus: the focus changes the border only.
    EXPECT_EQ(colour_of(face), QColor(look.normal));
    EXPECT_EQ(window().cursor().shape(), Qt::ArrowCursor);
  }
}

TEST_F(UpdateDialogTest, NoButtonEverShowsAnImageLayerABorderPartOrAnIcon) {
  // Run once in each state the dialog can be brought into here, because a part that appears only
  // on hover, press or focus would be missed at rest.
  auto check = [&](const char* state) {
    SCOPED_TRACE(state);
    QQuickItem* dialog = item("UpdateDialog");
    for (const char* type : {"ButtonImageLayerPart", "ButtonBorderPart", "ButtonIconPart"}) {
      EXPECT_EQ(desktop_test::items_of_type(dialog, type).size(), 0u) << type;
    }
    const auto buttons = desktop_test::items_of_type(dialog, "ActionButton");
    EXPECT_FALSE(buttons.empty());
    // Each slot must hold no item. The caption is centred between margins of 24 px and never
    // starts left of the margin: in a 600 px button, a caption 100 px wide would start at 24 +
    // (552 - 100) / 2 = 250.
    for (QQuickItem* b : buttons) {
      for (const char* slot : {"imageLayerSlot", "borderPartSlot", "iconSlot"}) {
        EXPECT_EQ(part(b, slot)->property("item").value<QObject*>(), nullptr) << slot;
      }
      // The content row holds the label alone.
      EXPECT_EQ(part(b, "captionLayer")->x(),
                24 + std::max(0.0, (b->width() - 48 - part(b, "captionLayer")->width()) / 2));
    }
  };
  check("offered");
  QTest::mouseMove(&window(), centre_in_window(update_button()));
  // Pressed and held, so the check runs during the press; the release afterwards completes a click
  // and leaves the button focused.
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre_in_window(update_button()));
  process_events();
  check("pressed");
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, centre_in_window(update_button()));
  process_events();
  check("focused");
  set_state(false, true, false);
  check("failed");
  set_state(true, false, true);
  QTest::mouseMove(&window(), centre_in_window(later_button()));
  process_events();
  check("downloading, hovered");
  set_state(true, false, false);
  check("cancelling");
}

// ---------------------------------------------------------------------------------------------
// Without the controller

TEST_F(UpdateDialogTest, WithoutHandlersNothingIsRaisedAndNothingChanges) {
  // Both the window's properties and the look of the dialog are recorded, since a button could
  // change either one by itself without a handler.
  const auto before = facade_values(mw());
  const auto shown = looks(item("UpdateDialog"), panel());
  QQuickItem* dialog = item("UpdateDialog");
  for (const char* name : {"updateNowButton", "updateLaterButton"}) {
    click(item(name));
    for (const Key& k : kKeys) key(k);
  }
  // The pointer and the focus change colours by themselves. Both are taken away, so the comparison
  // sees only what the presses have left behind.
  QTest::mouseMove(&window(), kAway);
  process_events();
  desktop_test::clear_focus(window());
  process_events();
  // The same item as before, so the dialog was not closed and rebuilt in between.
  EXPECT_EQ(item("UpdateDialog"), dialog);
  EXPECT_EQ(facade_values(mw()), before);
  EXPECT_EQ(looks(item("UpdateDialog"), panel()), shown);

  // With a handler that records, the dialog raises and still writes no window property.
  desktop_test::CallbackLog calls(mw());
  set_state(true, false, true);
  // Recorded again after set_state, which changes window properties itself; from here on only the
  // click could change one.
  const auto downloading = facade_values(mw());
  click(later_button());
  EXPECT_EQ(calls.take(), Calls{"update_later()"});
  // Even "Отмена" changes no flag itself. Closing the dialog or disabling the button is left to
  // whoever handles the callback.
  EXPECT_EQ(facade_values(mw()), downloading);
}

// ---------------------------------------------------------------------------------------------
// Accessibility

TEST_F(UpdateDialogTest, AccessibleRolesAndLabels) {
  struct Row {
    const char* name;
    bool downloading, failed, actions_enabled;
    // nullptr means the usual text for the row: the failure text when it failed, otherwise the
    // offer.
    const char* status;
    AccessibleNodes expected;
  };
  const QString failed_status = QStringLiteral(
      "Размер архива обновления не совпадает с опубликованным\nТекущая версия продолжает "
      "работать. Можно повторить попытку или обновить позже.");
  // A button gives two nodes, the button and its caption as static text, in the order they are
  // shown. The title, version and status lines come first.
  const std::vector<Row> rows = {
      {"offered",
       false,
       false,
       true,
       nullptr,
       {text("Обновление лаунчера"), text("Версия 0.1.2 → 0.1.3"), text(kOffer),
        button("Обновить и перезапустить"), text("Обновить и перезапустить"), button("Позже"),
        text("Позже")}},
      {"downloading",
       true,
       false,
       true,
       "Загрузка: 5.0 из 10.0 МБ",
       {text("Обновление лаунчера"), text("Версия 0.1.2 → 0.1.3"), text("Загрузка: 5.0 из 10.0 МБ"),
        button("Отмена"), text("Отмена")}},
      {"cancelling",
       true,
       false,
       false,
       "Отмена загрузки…",
       {text("Обновление лаунчера"), text("Версия 0.1.2 → 0.1.3"), text("Отмена загрузки…"),
        button("Отмена"), text("Отмена")}},
      {"failed",
       false,
       true,
       true,
       nullptr,
       {text("Обновление не установлено"), text("Версия 0.1.2 → 0.1.3"), text(failed_status),
        button("Повторить"), text("Повторить"), button("Позже"), text("Позже")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    mw().set_update_status_text(row.status != nullptr ? QString::fromUtf8(row.status)
                                : row.failed          ? failed_status
                                                      : kOffer);
    set_state(row.downloading, row.failed, row.actions_enabled);
    EXPECT_EQ(desktop_test::accessible_nodes(item("UpdateDialog")), row.expected);
    if (row.downloading) {
      // The bar adds nothing to the tree. Its progress is told by the status text, which is among
      // the nodes expected above.
      EXPECT_EQ(desktop_test::accessible_nodes(item("UpdateProgressBar")), AccessibleNodes{});
    }
  }
}

}  // namespace

// googletest's own main would not do: the window must exist before the tests run and be the same
// one for the whole program.
int main(int argc, char** argv) { return desktop_test::run_tests_on_window(argc, argv, the_view); }
