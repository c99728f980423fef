// The window itself, offscreen: built once for the whole program (one QML load), then every
// test drives it through the facade, the pointer and the keyboard and reads back its items, its
// accessibility tree and the callbacks it raised.

#include <gtest/gtest.h>

#include <QAccessibleInterface>
#include <QColor>
#include <QCursor>
#include <QFont>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/tests/support/qml_test_support.hpp"
#include "desktop/tests/support/window_test_main.hpp"
#include "desktop/window/main_window_view.hpp"

namespace {

using desktop_test::AccessibleNode;
using desktop_test::AccessibleNodes;
using desktop_test::CallbackLog;
using desktop_test::centre_in_window;
using desktop_test::find_item;
using desktop_test::process_events;
using desktop_test::wait_until;
using Calls = std::vector<std::string>;

// Checks one shared window the way a player meets it: a test sets properties on the facade or
// sends pointer and key events, lets events run through process_events, and compares what the
// items, the accessibility tree and the recorded callbacks show. Because the window outlives each
// test, the fixture resets its properties, visibility, position, focus and pointer beforehand and
// fails a test during which Qt warned. The runner called from main is handed this pointer, and the
// fixture reaches the window through it. The suites at the end call plain functions and do not use
// the window.
desktop::MainWindowView* the_view = nullptr;
// Noted by the prepare step in main. SetUp shows the window before each test body, so a test could
// not observe the hidden state itself.
bool hidden_after_creation = false;

const AccessibleNode image{QAccessible::Graphic, QString()};
// The labels hold Cyrillic text and signs such as ×, so they are decoded as UTF-8.
AccessibleNode text(const char* label) {
  return {QAccessible::StaticText, QString::fromUtf8(label)};
}
AccessibleNode button(const char* label) { return {QAccessible::Button, QString::fromUtf8(label)}; }
AccessibleNode text_input(const char* label) {
  return {QAccessible::EditableText, QString::fromUtf8(label)};
}

// Reads the QML property by name. A misspelt or absent property is no compile error; it gives an
// invalid colour.
QColor colour_of(QQuickItem* item) { return item->property("color").value<QColor>(); }
// The border is a grouped property, an object with a colour of its own, so it takes two reads. An
// item without a border gives an invalid colour.
QColor border_colour_of(QQuickItem* item) {
  auto* border = item->property("border").value<QObject*>();
  return border == nullptr ? QColor() : border->property("color").value<QColor>();
}
// An invalid QColor has an alpha of 255, so an item without the colour or border asked for fails
// this check instead of passing as transparent.
bool transparent(const QColor& colour) { return colour.alpha() == 0; }

// A slot exposes what it has loaded as its item property. Null means the slot is empty, which the
// tests take as the screen being absent.
QObject* slot_item(QQuickItem* slot) { return slot->property("item").value<QObject*>(); }

// Gives each test the shared window in one known starting state. Coordinates passed to its helpers
// are relative to the window, and each helper runs events before it returns, so a test can read
// the result at once.
class WindowTest : public testing::Test {
 protected:
  desktop::MainWindow& mw() { return the_view->main_window(); }
  QQuickWindow& window() { return the_view->window(); }
  QQuickItem* item(const char* name) { return find_item(window(), QString::fromLatin1(name)); }

  void SetUp() override {
    // Comes first, since a property left by the previous test could keep a screen or the dialog
    // open while the window is shown again.
    desktop_test::reset_main_window(mw());
    // The tests of the event loop leave the window hidden, and a test that stops early may leave
    // it minimised.
    if (!window().isVisible() || (window().windowStates() & Qt::WindowMinimized)) {
      window().showNormal();
    }
    // A fatal failure in SetUp keeps the test body from running, so no test sends events to a
    // window that is not on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    window().setPosition(0, 0);
    // Keyboard focus inside a window counts as active focus only while the window itself is
    // active, and the tests read that state.
    window().requestActivate();
    desktop_test::clear_focus(window());
    // The pointer rests where nothing reacts to it: the background left of the home panel.
    QTest::mouseMove(&window(), QPoint(5, 745));
    // Hover and focus changes made above settle here, before the test reads colours.
    process_events();
  }

  void TearDown() override {
    // Runs what is still queued first, so that a warning it causes counts against this test and
    // not the next one.
    process_events();
    EXPECT_EQ(desktop_test::take_qt_warnings(), std::vector<std::string>{})
        << "Qt reported warnings";
  }

  // Sends a key press and its release to the window; answers whether the press was consumed.
  bool press_key(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& key_text,
                 bool auto_repeat = false) {
    // A key event starts out accepted and is marked ignored when no item takes it, which is how
    // the answer at the end comes about. The window passes it to the item with active focus, so
    // callers set the focus beforehand.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, key_text, auto_repeat);
    // Delivered synchronously, so the event can live on the stack and its flag can be read
    // afterwards.
    QCoreApplication::sendEvent(&window(), &press);
    // Sent even when the press was not consumed, so no key stays down for the next call. Its own
    // acceptance is not reported.
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, key_text, auto_repeat);
    QCoreApplication::sendEvent(&window(), &release);
    process_events();
    return press.isAccepted();
  }

  // Clicks a place, not an item: whatever lies on top at that point receives it, and a disabled
  // item may receive nothing.
  void click(QPoint point) {
    QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier, point);
    process_events();
  }
  // The centre is worked out at the time of the call, so the item has to exist and be laid out
  // already.
  void click(const char* name) { click(centre_in_window(item(name))); }

  // Presses at from, visits the points in order and releases at the last one. The list needs at
  // least one point because the release uses its last element.
  void drag(QPoint from, std::vector<QPoint> through) {
    QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, from);
    for (QPoint point : through) QTest::mouseMove(&window(), point);
    QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, through.back());
    process_events();
  }
};

// ---------------------------------------------------------------------------------------------
// The frame

TEST_F(WindowTest, FramelessFixedTitledAndCreatedHidden) {
  EXPECT_TRUE(hidden_after_creation);
  EXPECT_TRUE(window().flags() & Qt::FramelessWindowHint);
  // The smallest and largest size are equal, which is what keeps the window from being resized.
  EXPECT_EQ(window().minimumSize(), QSize(1180, 750));
  EXPECT_EQ(window().maximumSize(), QSize(1180, 750));
  EXPECT_EQ(window().size(), QSize(1180, 750));
  EXPECT_EQ(window().title(), QStringLiteral("Quorvale Launcher"));
  EXPECT_EQ(window().color(), QColor("#071524"));
  // QFont reports the family that was asked for, so this holds on a machine without that font too.
  EXPECT_EQ(QGuiApplication::font().family(), QStringLiteral("Segoe UI"));
  EXPECT_EQ(QGuiApplication::font().pixelSize(), 15);

  QQuickItem* bar = item("titleBar");
  // The bar and the content area divide the height without a gap: 60 + 690 = 750.
  EXPECT_EQ(QRectF(bar->x(), bar->y(), bar->width(), bar->height()), QRectF(0, 0, 1180, 60));
  QQuickItem* area = item("contentArea");
  EXPECT_EQ(QRectF(area->x(), area->y(), area->width(), area->height()), QRectF(0, 60, 1180, 690));
  QQuickItem* drag_area = item("dragArea");
  // Begins at x = 374, right of the account card, and ends 162 pixels before the right edge, where
  // the three buttons are. Its width is 1180 - 374 - 162 = 644, so it covers x from 374 to 1018.
  EXPECT_EQ(QRectF(drag_area->x(), drag_area->y(), drag_area->width(), drag_area->height()),
            QRectF(374, 0, 1180 - 374 - 162, 60));
  // The update dialog is drawn over everything: the frame's last child.
  // Everything is inside the frame that a small screen scales, the dialog last.
  EXPECT_EQ(window().contentItem()->childItems(), QList<QQuickItem*>{item("windowFrame")});
  EXPECT_EQ(item("windowFrame")->childItems().last()->objectName(),
            QStringLiteral("updateDialogSlot"));
  // Eight digits put alpha first: ee is 238 of 255, so the panel lets a little of the background
  // through.
  EXPECT_EQ(colour_of(item("titleBarPanel")), QColor("#ee061421"));
}

// ---------------------------------------------------------------------------------------------
// Screen switching

TEST_F(WindowTest, OneScreenByPrioritySignInWinsDialogIndependent) {
  // The four flags and the screen they should give. Sign-in wins over error details, error details
  // over settings, and home shows when none is on. The 18 rows cover all 16 combinations and
  // repeat two of them to check the way back.
  struct Row {
    bool settings, error_details, auth, dialog;
    const char* screen;
  };
  // Rows in an order that also walks the transitions between them.
  const Row rows[] = {
      {false, false, false, false, "HomeScreen"},
      {true, false, false, false, "SettingsScreen"},
      {true, true, false, false, "ErrorDetailsScreen"},
      {true, false, false, false, "SettingsScreen"},  // error details cleared: settings again
      {true, true, true, false, "AuthScreen"},
      {false, true, false, false, "ErrorDetailsScreen"},
      {false, true, true, false, "AuthScreen"},
      {false, false, true, false, "AuthScreen"},
      {true, false, true, false, "AuthScreen"},
      {false, false, false, true, "HomeScreen"},
      {true, false, false, true, "SettingsScreen"},
      {false, true, false, true, "ErrorDetailsScreen"},
      {true, true, false, true, "ErrorDetailsScreen"},
      {false, false, true, true, "AuthScreen"},
      {true, true, true, true, "AuthScreen"},
      {false, true, true, true, "AuthScreen"},
      {true, false, true, true, "AuthScreen"},
      {false, false, false, false, "HomeScreen"},
  };
  // Ties the object name of each screen to the slot that holds it, so a row can check that its own
  // slot is filled and the other three are empty.
  const std::map<std::string, const char*> screen_slots = {
      {"HomeScreen", "homeSlot"},
      {"SettingsScreen", "settingsSlot"},
      {"ErrorDetailsScreen", "errorDetailsSlot"},
      {"AuthScreen", "authSlot"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "settings " << row.settings << ", error details " << row.error_details
                 << ", sign-in " << row.auth << ", dialog " << row.dialog);
    // Events run once after all four flags are set, so the check sees the combination of the row
    // and not the steps towards it.
    mw().set_settings_open(row.settings);
    mw().set_error_details_open(row.error_details);
    mw().set_auth_screen_open(row.auth);
    mw().set_update_dialog_open(row.dialog);
    process_events();
    for (const auto& [screen, slot] : screen_slots) {
      QObject* present = slot_item(item(slot));
      if (screen == row.screen) {
        // Has to stop the test here, because the next line uses the pointer.
        ASSERT_NE(present, nullptr) << screen << " missing";
        EXPECT_EQ(present->objectName(), QString::fromStdString(screen));
      } else {
        EXPECT_EQ(present, nullptr) << screen << " present";
      }
    }
    QObject* dialog = slot_item(item("updateDialogSlot"));
    // Compared with the dialog flag alone, whichever screen is showing.
    EXPECT_EQ(dialog != nullptr, row.dialog);
    if (dialog != nullptr) {
      EXPECT_EQ(dialog->objectName(), QStringLiteral("UpdateDialog"));
    }
  }
}

TEST_F(WindowTest, AScreenIsBuiltAnewOnlyWhenItsConditionTurnsTrue) {
  const char* slot_names[] = {"homeSlot", "settingsSlot", "errorDetailsSlot", "authSlot",
                              "updateDialogSlot"};
  // A spy cannot be copied or moved, so the map holds pointers to them.
  std::map<std::string, std::unique_ptr<QSignalSpy>> built;
  for (const char* name : slot_names) {
    // The signal is named as a string because the slot is held as a plain QQuickItem, whose C++
    // type declares no loaded signal.
    built[name] = std::make_unique<QSignalSpy>(item(name), SIGNAL(loaded()));
  }
  // Takes a snapshot of how often each slot has loaded since the spies were attached, so whole
  // states can be compared at once.
  auto counts = [&] {
    std::map<std::string, qsizetype> result;
    for (const auto& [name, spy] : built) result[name] = spy->count();
    return result;
  };
  // All zeros: the home screen was loaded before the spies existed.
  const auto none = counts();

  // A QPointer turns null when its object is destroyed, which lets the test tell a dropped screen
  // from a hidden one.
  QPointer<QObject> home = slot_item(item("homeSlot"));
  ASSERT_FALSE(home.isNull());
  // Setting a name that the item does not declare attaches the value to this one object, so a
  // newly built screen cannot have it.
  home->setProperty("probe", 1);  // state the screen holds, lost when it is dropped

  // Properties that no condition reads: nothing is built, the screen stays the same object.
  mw().set_nickname(QStringLiteral("Steve"));
  mw().set_signed_in(true);
  mw().set_stage_title(QStringLiteral("Загрузка"));
  mw().set_progress_visible(true);
  mw().set_progress(0.5F);
  mw().set_launch_busy(true);
  mw().set_memory_fix_hint(QStringLiteral("hint"));
  mw().set_auth_page(2);
  mw().set_update_downloading(true);
  process_events();
  EXPECT_EQ(counts(), none);
  // The same address shows that the screen was kept, where a count alone would not show which
  // object is in the slot.
  EXPECT_EQ(slot_item(item("homeSlot")), home.data());

  // The sign-in screen wins; further flags under it change no condition's value.
  mw().set_auth_screen_open(true);
  process_events();
  // The old screen may be deleted a little after its slot lets go of it, so the test waits instead
  // of checking once.
  EXPECT_TRUE(wait_until([&] { return home.isNull(); })) << "the dropped home screen lives on";
  QPointer<QObject> auth = slot_item(item("authSlot"));
  ASSERT_FALSE(auth.isNull());
  auto after_auth = counts();
  EXPECT_EQ(after_auth["authSlot"], 1);
  // Both flags would show a screen on their own, but sign-in has priority, so neither slot may
  // load.
  mw().set_settings_open(true);
  mw().set_error_details_open(true);
  process_events();
  EXPECT_EQ(counts(), after_auth);
  EXPECT_EQ(slot_item(item("authSlot")), auth.data());

  // The dialog comes and goes over the screen without rebuilding it.
  mw().set_update_dialog_open(true);
  // Opened and closed with no events run in between, yet one load is counted below: the slot loads
  // as soon as its flag turns on.
  mw().set_update_dialog_open(false);
  process_events();
  EXPECT_EQ(counts()["authSlot"], 1);
  EXPECT_EQ(counts()["updateDialogSlot"], 1);
  EXPECT_EQ(slot_item(item("authSlot")), auth.data());

  // Back home: a new screen, without the old one's state.
  mw().set_settings_open(false);
  mw().set_error_details_open(false);
  mw().set_auth_screen_open(false);
  process_events();
  EXPECT_TRUE(wait_until([&] { return auth.isNull(); }));
  QObject* new_home = slot_item(item("homeSlot"));
  ASSERT_NE(new_home, nullptr);
  EXPECT_FALSE(new_home->property("probe").isValid());
  // Counts the second home screen only, as the first one was there before the spies.
  EXPECT_EQ(counts()["homeSlot"], 1);
  EXPECT_EQ(counts()["settingsSlot"], 0);
  EXPECT_EQ(counts()["errorDetailsSlot"], 0);
}

// ---------------------------------------------------------------------------------------------
// Title bar

TEST_F(WindowTest, TitleBarEnablingFollowsBusyDialogAndSignInFlags) {
  // The card is enabled when neither a launch nor the dialog is active; the settings button also
  // needs the sign-in screen to be closed. The eight rows are all combinations of the three flags.
  struct Row {
    bool launch_busy, auth, dialog;
    bool card_enabled, settings_enabled;
  };
  const Row rows[] = {
      {false, false, false, true, true}, {true, false, false, false, false},
      {false, true, false, true, false}, {false, false, true, false, false},
      {true, true, false, false, false}, {true, false, true, false, false},
      {false, true, true, false, false}, {true, true, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "busy " << row.launch_busy << ", sign-in " << row.auth
                                    << ", dialog " << row.dialog);
    mw().set_launch_busy(row.launch_busy);
    mw().set_auth_screen_open(row.auth);
    mw().set_update_dialog_open(row.dialog);
    process_events();
    EXPECT_EQ(item("accountCard")->isEnabled(), row.card_enabled);
    EXPECT_EQ(item("settingsButton")->isEnabled(), row.settings_enabled);
    EXPECT_DOUBLE_EQ(item("settingsButton")->opacity(), row.settings_enabled ? 1.0 : 0.4);
    // Minimise, close and the drag area work in every state.
    EXPECT_TRUE(item("minimiseButton")->isEnabled());
    EXPECT_TRUE(item("closeButton")->isEnabled());
    EXPECT_TRUE(item("dragArea")->isEnabled());
  }
}

// One key press and whether a focused control should act on it. The text is what a keyboard would
// send along with the key.
struct KeyRow {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  const char* text;
  bool auto_repeat;
  bool activates;
};
// Shared by the settings button and the account card, which have to answer the keyboard alike. A
// repeated Return counts as an activation; a letter and Escape have to stay unconsumed so that
// others can handle them.
const KeyRow activation_keys[] = {
    {"Return", Qt::Key_Return, Qt::NoModifier, "\r", false, true},
    {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", false, true},
    {"Space", Qt::Key_Space, Qt::NoModifier, " ", false, true},
    {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, "\r", false, true},
    {"Return repeated", Qt::Key_Return, Qt::NoModifier, "\r", true, true},
    {"a", Qt::Key_A, Qt::NoModifier, "a", false, false},
    {"Escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", false, false},
};

TEST_F(WindowTest, SettingsButtonActsOnClickEnterAndSpaceAndPassesOtherKeysOn) {
  // Records the callbacks the window raises as text such as open_settings(), and take() hands over
  // those gathered since the last take.
  CallbackLog log(mw());
  QQuickItem* settings = item("settingsButton");

  click("settingsButton");
  EXPECT_EQ(log.take(), Calls{"open_settings()"});
  EXPECT_TRUE(settings->hasActiveFocus());

  for (const KeyRow& row : activation_keys) {
    SCOPED_TRACE(row.name);
    // Set again for each row, so that a change of focus caused by one key cannot spoil the next.
    settings->forceActiveFocus();
    bool consumed =
        press_key(row.key, row.modifiers, QString::fromLatin1(row.text), row.auto_repeat);
    EXPECT_EQ(consumed, row.activates);
    // The consumed answer and the callback are checked separately: a key could be swallowed
    // without any action, or act and still be passed on.
    EXPECT_EQ(log.take(), row.activates ? Calls{"open_settings()"} : Calls{});
  }

  // Tab reaches it.
  desktop_test::clear_focus(window());
  // Bounded at four presses, so a button missing from the tab order fails the check below instead
  // of looping for ever.
  for (int i = 0; i < 4 && !settings->hasActiveFocus(); ++i) {
    press_key(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
  }
  EXPECT_TRUE(settings->hasActiveFocus());
  // Passing over controls with Tab must not activate them.
  EXPECT_EQ(log.take(), Calls{});
}

TEST_F(WindowTest, DisabledSettingsButtonTakesNoClickNoFocusAndNoKey) {
  CallbackLog log(mw());
  QQuickItem* settings = item("settingsButton");
  // Each flag is tried alone after a reset, since one of them is enough to disable the button.
  for (auto disable :
       {&desktop::MainWindow::set_launch_busy, &desktop::MainWindow::set_auth_screen_open,
        &desktop::MainWindow::set_update_dialog_open}) {
    desktop_test::reset_main_window(mw());
    // Made anew in each round, after the reset, so that what it holds belongs to the flag under
    // test.
    CallbackLog inner(mw());
    (mw().*disable)(true);
    process_events();
    ASSERT_FALSE(settings->isEnabled());
    click("settingsButton");
    // A disabled item does not get active focus even when asked directly, so the two keys below
    // must not reach the button.
    settings->forceActiveFocus();
    EXPECT_FALSE(settings->hasActiveFocus());
    press_key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    press_key(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_EQ(inner.take(), Calls{});
  }
}

TEST_F(WindowTest, SettingsButtonLooks) {
  // The colours sit on an inner face, while opacity and focus belong to the button itself.
  QQuickItem* face = item("settingsButtonFace");
  EXPECT_TRUE(transparent(colour_of(face)));
  EXPECT_TRUE(transparent(border_colour_of(face)));

  const QPoint centre = centre_in_window(item("settingsButton"));
  // From here the button goes through hover, press and focus, with a check after each step. The
  // order matters, as the border checked after the release comes from the click.
  QTest::mouseMove(&window(), centre);
  process_events();
  EXPECT_EQ(colour_of(face), QColor("#173248"));
  EXPECT_EQ(window().cursor().shape(), Qt::PointingHandCursor);

  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre);
  process_events();
  EXPECT_EQ(colour_of(face), QColor("#244156"));
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, centre);
  process_events();
  EXPECT_EQ(border_colour_of(face), QColor("#97d13e"));  // the click focused it

  mw().set_launch_busy(true);
  process_events();
  // The pointer already rests on the button. A step of one pixel makes a real move, so that hover
  // and cursor are worked out again for the disabled state.
  QTest::mouseMove(&window(), centre + QPoint(1, 1));
  process_events();
  EXPECT_DOUBLE_EQ(item("settingsButton")->opacity(), 0.4);
  EXPECT_TRUE(transparent(colour_of(face)));
  EXPECT_TRUE(transparent(border_colour_of(face)));
  EXPECT_EQ(window().cursor().shape(), Qt::ArrowCursor);
}

TEST_F(WindowTest, DragAreaAloneRaisesMoveWindowWithPointerOffsets) {
  CallbackLog log(mw());
  const int w = 1180;

  // Offsets run from one pointer position to the next, not from the press: 600 to 650 gives 50 and
  // 30 to 45 gives 15, then 650 to 640 gives -10. The repeated last point moves nothing and raises
  // no call.
  drag({600, 30}, {{650, 45}, {640, 45}, {640, 45}});
  EXPECT_EQ(log.take(), (Calls{"move_window(50, 15)", "move_window(-10, 0)"}));

  // Under the update dialog, and during a launch, the window still moves.
  mw().set_update_dialog_open(true);
  mw().set_launch_busy(true);
  process_events();
  drag({700, 20}, {{710, 25}});
  EXPECT_EQ(log.take(), Calls{"move_window(10, 5)"});
  mw().set_update_dialog_open(false);
  mw().set_launch_busy(false);

  // Where the system moves the window (Wayland), a press hands the move to it: no offsets.
  QQuickItem* bar = item("titleBar");
  // Stands in for what the platform would decide, so this branch can be tested offscreen as well.
  bar->setProperty("systemMove", true);
  drag({600, 30}, {{650, 45}});
  EXPECT_EQ(log.take(), Calls{});
  // The property belongs to the title bar item and not to the facade that is reset before each
  // test, so it has to be put back here.
  bar->setProperty("systemMove", false);

  // The gap between the card and the drag area, and each button: no move.
  const QPoint presses[] = {{340, 30},     {320, 10},    {370, 55},   {100, 30},
                            {w - 138, 30}, {w - 81, 30}, {w - 27, 30}};
  // The seven points lie outside the drag area, which covers x from 374 to 1018: four to the left
  // of it, and three to the right at 1042, 1099 and 1153.
  for (QPoint press : presses) {
    SCOPED_TRACE(testing::Message() << "press at " << press.x() << ", " << press.y());
    // Released far below, outside every button, so nothing is clicked either.
    drag(press, {press + QPoint(-30, 5), press + QPoint(-60, 10), QPoint(press.x(), 600)});
    Calls calls = log.take();
    EXPECT_EQ(calls, Calls{});
    EXPECT_TRUE(window().isVisible());
    // Closes the sign-in screen in case a press opened it, so that the next point starts from the
    // same screen.
    mw().set_auth_screen_open(false);
  }
}

TEST_F(WindowTest, DragFollowsThePointerWhileTheHandlerMovesTheWindow) {
  Calls calls;
  // Moves the window from inside the handler, as a program using this window would. The positions
  // that later events carry relative to the window therefore shift during the drag.
  mw().on_move_window([&](float dx, float dy) {
    calls.push_back(std::to_string(static_cast<int>(dx)) + "," +
                    std::to_string(static_cast<int>(dy)));
    window().setPosition(window().position() + QPoint(static_cast<int>(dx), static_cast<int>(dy)));
  });
  window().setPosition(100, 100);
  process_events();
  // Read back instead of taken as 100, 100, because a platform may place the window elsewhere.
  const QPoint start = window().position();
  // The pointer moves on the screen; each event lands where the window is at that moment.
  const QPoint global_press = start + QPoint(600, 30);
  // Test events take window coordinates, so the window's current position is subtracted from the
  // screen position each time.
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, global_press - window().position());
  for (int step = 1; step <= 3; ++step) {
    QPoint global = global_press + QPoint(30 * step, 10 * step);
    // With the window following, every step lands on the same spot inside it: the first at 600 +
    // 30 = 630, the second at 600 + 60 - 30 = 630. Offsets taken from window coordinates would be
    // zero from the second step on, so they have to come from screen positions.
    QTest::mouseMove(&window(), global - window().position());
  }
  // The same screen position as the last step, so the release must add no fourth call.
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier,
                      global_press + QPoint(90, 30) - window().position());
  process_events();
  EXPECT_EQ(calls, (Calls{"30,10", "30,10", "30,10"}));
  // Three steps of 30 and 10 add up to 90 and 30: no movement is lost or counted twice.
  EXPECT_EQ(window().position(), start + QPoint(90, 30));
}

TEST_F(WindowTest, MinimiseButtonMinimisesEveryTime) {
  // Watches each change of state, since the final state alone cannot show whether the last click
  // below did anything.
  QSignalSpy states(&window(), &QWindow::windowStateChanged);
  click("minimiseButton");
  EXPECT_TRUE(window().windowStates() & Qt::WindowMinimized);

  // Restored (as from the task bar), then minimised again.
  window().showNormal();
  process_events();
  ASSERT_FALSE(window().windowStates() & Qt::WindowMinimized);
  click("minimiseButton");
  EXPECT_TRUE(window().windowStates() & Qt::WindowMinimized);

  // The state still says minimised while the player sees the window (a restore the toolkit
  // missed): a click minimises the window again instead of doing nothing.
  states.clear();
  click("minimiseButton");
  EXPECT_TRUE(window().windowStates() & Qt::WindowMinimized);
  std::vector<int> seen;
  for (const auto& change : states) seen.push_back(change.at(0).toInt());
  ASSERT_FALSE(seen.empty());
  // Asking for a state the window already has brings no change. The button therefore has to go
  // through the normal state first and then minimise, and both steps have to show up in this
  // order.
  EXPECT_EQ(seen.front(), Qt::WindowNoState);
  EXPECT_EQ(seen.back(), Qt::WindowMinimized);
  // Leaves the window on screen again for the rest of the run.
  window().showNormal();
  process_events();
}

TEST_F(WindowTest, CloseButtonLooksAndALeftPressDoesNotClose) {
  QQuickItem* face = item("closeButtonFace");
  const QPoint centre = centre_in_window(item("closeButton"));
  EXPECT_TRUE(transparent(colour_of(face)));
  QTest::mouseMove(&window(), centre);
  process_events();
  EXPECT_EQ(colour_of(face), QColor("#51291f"));
  // Press, leave and release are sent apart. A button acts when the release comes over it, so
  // letting go at y = 400, below the bar, has to leave the window open.
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre);
  process_events();
  EXPECT_EQ(colour_of(face), QColor("#713528"));
  QTest::mouseMove(&window(), QPoint(centre.x(), 400));
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, QPoint(centre.x(), 400));
  process_events();
  EXPECT_TRUE(window().isVisible());

  QQuickItem* minimise_face = item("minimiseButtonFace");
  QTest::mouseMove(&window(), centre_in_window(item("minimiseButton")));
  process_events();
  EXPECT_EQ(colour_of(minimise_face), QColor("#173248"));
}

// ---------------------------------------------------------------------------------------------
// Account card

TEST_F(WindowTest, AccountCardTextsAndLabelFollowTheSignedInState) {
  // The flag decides what the card shows. A nickname without it is ignored, and a signed-in
  // account with an empty nickname leaves the title empty and the label with nothing after its
  // last space.
  struct Row {
    bool signed_in;
    const char* nickname;
    const char* title;
    const char* subtitle;
    const char* label;
  };
  const Row rows[] = {
      {false, "", "Войти в аккаунт", "Telegram или Discord", "Войти в аккаунт"},
      {false, "Steve", "Войти в аккаунт", "Telegram или Discord", "Войти в аккаунт"},
      {true, "Steve", "Steve", "Управление профилем", "Открыть аккаунт Steve"},
      {true, "", "", "Управление профилем", "Открыть аккаунт "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "signed in " << row.signed_in << ", nickname " << row.nickname);
    mw().set_signed_in(row.signed_in);
    mw().set_nickname(QString::fromUtf8(row.nickname));
    process_events();
    EXPECT_EQ(item("accountCardTitle")->property("text").toString(), QString::fromUtf8(row.title));
    EXPECT_EQ(item("accountCardSubtitle")->property("text").toString(),
              QString::fromUtf8(row.subtitle));
    // The label for assistive technology is separate from the visible texts, so it is read from
    // the accessibility interface and not from the item.
    QAccessibleInterface* card = desktop_test::accessible_interface(item("accountCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->role(), QAccessible::Button);
    EXPECT_EQ(card->text(QAccessible::Name), QString::fromUtf8(row.label));
  }
}

TEST_F(WindowTest, AccountCardCutsALongNicknameWithAnEllipsis) {
  mw().set_signed_in(true);
  mw().set_nickname(QStringLiteral("Steve"));
  process_events();
  EXPECT_FALSE(item("accountCardTitle")->property("truncated").toBool());

  // Wide letters make sure that the name is too long for the space whichever font is in use.
  mw().set_nickname(QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"));
  process_events();
  EXPECT_TRUE(item("accountCardTitle")->property("truncated").toBool());
  // The title keeps its width, so a long name is cut and does not push into the drag area beside
  // the card.
  EXPECT_EQ(item("accountCardTitle")->width(), 220);
  EXPECT_FALSE(item("accountCardSubtitle")->property("truncated").toBool());
}

TEST_F(WindowTest, AccountCardColours) {
  QQuickItem* panel = item("accountCardPanel");
  QQuickItem* card = item("accountCard");
  const QPoint over = centre_in_window(card);
  // The resting point of SetUp, used here to take the hover away again.
  const QPoint away(5, 745);

  EXPECT_TRUE(transparent(colour_of(panel)));
  EXPECT_TRUE(transparent(border_colour_of(panel)));
  EXPECT_EQ(border_colour_of(panel).alpha(), 0);

  QTest::mouseMove(&window(), over);
  process_events();
  EXPECT_EQ(colour_of(panel), QColor("#122a3d"));
  EXPECT_TRUE(transparent(border_colour_of(panel)));
  EXPECT_EQ(window().cursor().shape(), Qt::PointingHandCursor);

  // The sign-in screen open wins over hover; focus elsewhere: the open border.
  mw().set_auth_screen_open(true);
  process_events();
  EXPECT_EQ(colour_of(panel), QColor("#183044"));
  EXPECT_EQ(border_colour_of(panel), QColor("#b57a3a"));
  // The colour stays without hover, which shows that it comes from the open screen and not from
  // the pointer.
  QTest::mouseMove(&window(), away);
  process_events();
  EXPECT_EQ(colour_of(panel), QColor("#183044"));

  // Keyboard focus wins over the open border.
  card->forceActiveFocus();
  process_events();
  EXPECT_EQ(border_colour_of(panel), QColor("#97d13e"));
  mw().set_auth_screen_open(false);
  process_events();
  EXPECT_TRUE(transparent(colour_of(panel)));
  EXPECT_EQ(border_colour_of(panel), QColor("#97d13e"));

  // Disabled: no hover look and the default cursor; texts and colours still follow.
  desktop_test::clear_focus(window());
  mw().set_launch_busy(true);
  process_events();
  // The pointer was moved away above, so this is a real entry onto the card while it is disabled.
  QTest::mouseMove(&window(), over);
  process_events();
  EXPECT_TRUE(transparent(colour_of(panel)));
  EXPECT_EQ(window().cursor().shape(), Qt::ArrowCursor);
  // An open sign-in screen still marks the card while a launch keeps it disabled.
  mw().set_auth_screen_open(true);
  process_events();
  EXPECT_EQ(colour_of(panel), QColor("#183044"));
  EXPECT_EQ(border_colour_of(panel), QColor("#b57a3a"));
}

TEST_F(WindowTest, AccountCardOpensTheSignInScreenByClickAndKeys) {
  CallbackLog log(mw());
  QQuickItem* card = item("accountCard");
  // Set to a value other than the starting page, so that the check after the loop can show that
  // opening the screen leaves the page alone.
  mw().set_auth_page(2);

  // The card does the same whether the player is signed in or not; only its texts differ.
  for (bool signed_in : {false, true}) {
    SCOPED_TRACE(testing::Message() << "signed in " << signed_in);
    mw().set_signed_in(signed_in);
    mw().set_auth_screen_open(false);
    desktop_test::clear_focus(window());
    process_events();
    click("accountCard");
    EXPECT_TRUE(mw().auth_screen_open());
    EXPECT_TRUE(card->hasActiveFocus());
    // Again while open: only the focus is touched.
    click("accountCard");
    EXPECT_TRUE(mw().auth_screen_open());
  }
  EXPECT_EQ(mw().auth_page(), 2);

  // A press alone neither focuses the card nor activates it; a release elsewhere does nothing.
  mw().set_auth_screen_open(false);
  desktop_test::clear_focus(window());
  // Press and release are sent apart here, because both focus and activation belong to the
  // completed click.
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre_in_window(card));
  process_events();
  EXPECT_FALSE(card->hasActiveFocus());
  // Lets go in the content area below the bar, which cancels the click.
  QTest::mouseMove(&window(), QPoint(100, 400));
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 400));
  process_events();
  EXPECT_FALSE(mw().auth_screen_open());

  for (const KeyRow& row : activation_keys) {
    SCOPED_TRACE(row.name);
    // A key that activates the card opens the screen, so it has to be closed before the next key
    // is tried.
    mw().set_auth_screen_open(false);
    card->forceActiveFocus();
    process_events();
    bool consumed =
        press_key(row.key, row.modifiers, QString::fromLatin1(row.text), row.auto_repeat);
    EXPECT_EQ(consumed, row.activates);
    // The card sets this flag itself, so the result is read from the facade and not from the
    // callback log.
    EXPECT_EQ(mw().auth_screen_open(), row.activates);
  }

  // Tab goes on to the next element.
  mw().set_auth_screen_open(false);
  card->forceActiveFocus();
  press_key(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
  EXPECT_FALSE(card->hasActiveFocus());
  EXPECT_FALSE(mw().auth_screen_open());
  EXPECT_EQ(log.take(), Calls{});  // the card raises no callback
}

TEST_F(WindowTest, DisabledAccountCardIgnoresClicksAndKeys) {
  QQuickItem* card = item("accountCard");
  // An open sign-in screen is not in this list: unlike the settings button, the card stays enabled
  // under it.
  for (auto disable :
       {&desktop::MainWindow::set_launch_busy, &desktop::MainWindow::set_update_dialog_open}) {
    desktop_test::reset_main_window(mw());
    (mw().*disable)(true);
    process_events();
    // Stops here if the flag did not disable the card, since the checks below would then say
    // nothing about the disabled state.
    ASSERT_FALSE(card->isEnabled());
    click("accountCard");
    EXPECT_FALSE(mw().auth_screen_open());
    card->forceActiveFocus();
    EXPECT_FALSE(card->hasActiveFocus());
    press_key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    press_key(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_FALSE(mw().auth_screen_open());
  }
}

// ---------------------------------------------------------------------------------------------
// Placeholder screens

TEST_F(WindowTest, PlaceholderScreensRaiseTheirCallbacks) {
  // The state is applied, the control is clicked at its centre, and the calls raised have to equal
  // the expected list exactly. An empty list means that the click must do nothing.
  struct Row {
    const char* name;
    std::function<void(desktop::MainWindow&)> state;
    const char* control;
    Calls expected;
  };
  const std::vector<Row> rows = {
      {"Play signed out, empty nickname",
       [](auto& w) {
         // Play needs this flag and a valid memory setting together. Two rows further down each
         // leave one of them out and expect no call.
         w.set_play_enabled(true);
         w.set_memory_config_valid(true);
       },
       "playButton",
       {"play()"}},
      {"Play signed in",
       [](auto& w) {
         w.set_play_enabled(true);
         w.set_memory_config_valid(true);
         w.set_signed_in(true);
         // The nickname travels as the argument of the call, which the log shows as play(Steve);
         // without a name the argument is empty.
         w.set_nickname(QStringLiteral("Steve"));
       },
       "playButton",
       {"play(Steve)"}},
      {"Play while a launch runs",
       [](auto& w) {
         w.set_play_enabled(true);
         w.set_memory_config_valid(true);
         // Both conditions for Play hold here, so it is the running launch alone that blocks the
         // click.
         w.set_launch_busy(true);
       },
       "playButton",
       {}},
      {"Play not enabled", [](auto& w) { w.set_memory_config_valid(true); }, "playButton", {}},
      {"Play with an invalid memory range",
       [](auto& w) { w.set_play_enabled(true); },
       "playButton",
       {}},
      {"logs entry",
       [](auto& w) { w.set_diagnostics_available(true); },
       "logsButton",
       {"open_error_details()"}},
      {"settings back",
       [](auto& w) { w.set_settings_open(true); },
       "settings_back_button",
       {"close_settings()"}},
      {"error details close",
       [](auto& w) { w.set_error_details_open(true); },
       "closeDetailsButton",
       {"close_error_details()"}},
      {"sign-in back to the launcher",
       [](auto& w) { w.set_auth_screen_open(true); },
       "backToLauncherButton",
       {"leave_sign_in()"}},
      {"update now",
       [](auto& w) { w.set_update_dialog_open(true); },
       "updateNowButton",
       {"update_now()"}},
      {"update later",
       [](auto& w) { w.set_update_dialog_open(true); },
       "updateLaterButton",
       {"update_later()"}},
      {"cancel a download",
       [](auto& w) {
         // The same button serves as "later" and as "cancel". It raises the same callback in both
         // cases, so whoever handles it has to look at whether a download is running.
         w.set_update_dialog_open(true);
         w.set_update_downloading(true);
       },
       "updateLaterButton",
       {"update_later()"}},
      {"cancel not possible now",
       [](auto& w) {
         w.set_update_dialog_open(true);
         w.set_update_downloading(true);
         // With the actions disabled the same click raises nothing, unlike in the row above.
         w.set_update_actions_enabled(false);
       },
       "updateLaterButton",
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    desktop_test::reset_main_window(mw());
    // Attached after the reset and before the state is applied, so a callback raised merely by
    // setting properties would show up as an extra call.
    CallbackLog log(mw());
    row.state(mw());
    process_events();
    click(row.control);
    EXPECT_EQ(log.take(), row.expected);
  }
}

TEST_F(WindowTest, HomeScreenShowsTheLaunchState) {
  // Kept for the whole test. That works because the home screen stays loaded throughout, even
  // while the dialog is over it.
  QQuickItem* play = item("playButton");
  EXPECT_EQ(play->property("text").toString(), QStringLiteral("Войти и играть"));
  mw().set_signed_in(true);
  process_events();
  EXPECT_EQ(play->property("text").toString(), QStringLiteral("Играть"));
  // A text given from outside replaces both built-in captions, the one for a signed-in player and
  // the one for a signed-out player.
  mw().set_play_button_text(QStringLiteral("Идёт запуск"));
  process_events();
  EXPECT_EQ(play->property("text").toString(), QStringLiteral("Идёт запуск"));

  mw().set_stage_title(QStringLiteral("Загрузка файлов"));
  mw().set_stage_description(QStringLiteral("Minecraft 1.21.1"));
  process_events();
  EXPECT_EQ(item("stageTitle")->property("text").toString(), QStringLiteral("Загрузка файлов"));
  EXPECT_EQ(item("stageDescription")->property("text").toString(),
            QStringLiteral("Minecraft 1.21.1"));
  // A message about the memory limits takes the place of the stage description. A single space is
  // enough, so the rule looks for a text that is not empty, not for one that can be seen.
  mw().set_memory_limits_message(QStringLiteral(" "));
  process_events();
  EXPECT_EQ(item("stageDescription")->property("text").toString(), QStringLiteral(" "));

  // The spinner only while progress is shown; the percentage only with a known total.
  EXPECT_EQ(slot_item(item("spinnerSlot")), nullptr);
  EXPECT_EQ(item("progressPercent")->property("text").toString(), QStringLiteral("—"));
  mw().set_progress_visible(true);
  mw().set_progress_determinate(true);
  // Until a percentage is known to make sense the label is a dash; now the number is shown with
  // its sign.
  mw().set_progress_percent(42);
  process_events();
  EXPECT_NE(slot_item(item("spinnerSlot")), nullptr);
  EXPECT_EQ(item("progressPercent")->property("text").toString(), QStringLiteral("42%"));

  mw().set_server_online(true);
  mw().set_server_ping_ms(42);
  mw().set_server_status_text(QStringLiteral("Сервер онлайн"));
  mw().set_game_version(QStringLiteral("1.21.1"));
  mw().set_server_address(QStringLiteral("play.example.org"));
  process_events();
  // Both tiles use the same names for their parts, so the search starts from the tile and not from
  // the window.
  auto tile_text = [&](const char* tile, const char* part) {
    return find_item(item(tile), QString::fromLatin1(part))->property("text").toString();
  };
  EXPECT_EQ(tile_text("versionTile", "tileValue"), QStringLiteral("1.21.1"));
  EXPECT_EQ(tile_text("serverTile", "tileValue"), QStringLiteral("play.example.org"));
  EXPECT_EQ(tile_text("serverTile", "tileLabel"), QStringLiteral("Сервер онлайн"));
  EXPECT_EQ(tile_text("serverTile", "tileSuffix"), QStringLiteral("42 ms"));

  // Under the dialog the Play button is disabled and nothing beneath takes a click.
  mw().set_play_enabled(true);
  mw().set_memory_config_valid(true);
  mw().set_update_dialog_open(true);
  process_events();
  EXPECT_FALSE(play->isEnabled());
  CallbackLog log(mw());
  mw().set_update_dialog_open(false);
  process_events();
  // Closing the dialog is enough to enable Play again; the two flags set above have kept their
  // values.
  EXPECT_TRUE(play->isEnabled());
}

// ---------------------------------------------------------------------------------------------
// Accessibility

AccessibleNodes title_bar_nodes(const char* card_label, const char* title, const char* subtitle) {
  // The card counts as a button, its picture and two texts, the settings button as a button and
  // its picture. The signs for minimise and close are plain texts here, not buttons.
  return {button(card_label),  image, text(title), text(subtitle),
          button("Настройки"), image, text("─"),   text("×")};
}

TEST_F(WindowTest, AccessibilityTreeOfTheWindowAndEachPlaceholder) {
  // Each row opens one state and lists the nodes expected beneath the item named in screen. The
  // title bar is compared separately, so the lists leave it out.
  struct Row {
    const char* name;
    std::function<void(desktop::MainWindow&)> state;
    const char* screen;  // the item whose subtree is the screen's part of the tree
    // A button with a visible caption gives two nodes, one for the button and one for the text,
    // which is why captions appear twice in the lists.
    AccessibleNodes screen_nodes;
  };
  const std::vector<Row> rows = {
      {"home",
       [](auto& w) {
         w.set_stage_title(QStringLiteral("Готово"));
         w.set_stage_description(QStringLiteral("Можно играть"));
         w.set_server_address(QStringLiteral("a"));
         w.set_game_version(QStringLiteral("v"));
       },
       "HomeScreen",
       {image, image, text("Quorvale"), image, text("Версия"), text("v"), image,
        text("Проверка сервера"), text("a"), text("—"), button("Войти и играть"),
        text("Войти и играть"), image, image, text("Готово"), text(""), text("Можно играть"),
        text("—"), image}},
      {"home after a failure, with progress",
       [](auto& w) {
         // Compared with the plain home row, this state adds one picture, the logs button and the
         // caption of that button.
         w.set_diagnostics_available(true);
         w.set_progress_visible(true);
         w.set_progress_detail(QStringLiteral("12 из 40"));
       },
       "HomeScreen",
       {image,
        image,
        text("Quorvale"),
        image,
        text("Версия"),
        text(""),
        image,
        text("Проверка сервера"),
        text(""),
        text("—"),
        button("Войти и играть"),
        text("Войти и играть"),
        image,
        image,
        image,
        text(""),
        text("12 из 40"),
        text(""),
        text("—"),
        button("Логи"),
        text("Логи"),
        image}},
      {"settings",
       [](auto& w) {
         w.set_settings_open(true);
         w.set_game_folder(QStringLiteral("/games/quorvale"));
       },
       "SettingsScreen",
       {text("Настройки"),
        text("Оперативная память"),
        text(" ГБ"),
        {QAccessible::Slider, QStringLiteral("Память Minecraft")},
        text("МБ"),
        text_input("Объём памяти в МБ"),
        text("1024 МБ"),
        text("—"),
        text(""),
        text(""),
        text("Память применяется со следующего запуска. Игра может использовать больше "
             "указанного объёма."),
        text("Папка игры"),
        text("/games/quorvale"),
        button("Назад"),
        text("Назад"),
        button("Обновить сведения"),
        text("Обновить сведения"),
        button("Сохранить"),
        text("Сохранить")}},
      {"error details",
       [](auto& w) {
         w.set_error_details_open(true);
         w.set_failure_reason(QStringLiteral("Ошибка запуска"));
         w.set_log_text(QStringLiteral("line 1\nline 2"));
         w.set_log_file_path(QStringLiteral("/logs/launcher.log"));
       },
       "ErrorDetailsScreen",
       {text("Ошибка запуска"),
        text("Причина сбоя и последние строки логов. Текст можно выделить и скопировать."),
        text_input("Подробности ошибки и логи"), text("/logs/launcher.log"),
        button("Скопировать логи"), text("Скопировать логи"), button("Открыть папку логов"),
        text("Открыть папку логов"), button("Обновить"), text("Обновить"), button("Закрыть"),
        text("Закрыть")}},
      {"sign-in",
       [](auto& w) {
         // The message set below is not among the expected texts, so this page does not show it.
         w.set_auth_screen_open(true);
         w.set_auth_message(QStringLiteral("Выберите способ входа в аккаунт."));
       },
       "AuthScreen",
       {image,
        image,
        text("Quorvale"),
        text("Твой мир,\nтвоя история."),
        button("К лаунчеру"),
        text("К лаунчеру"),
        text_input(""),
        text_input(""),
        text("Вход в аккаунт"),
        text("Выбери, как войти в Quorvale."),
        button("Войти через Telegram"),
        image,
        text("Telegram"),
        text("Подтверди вход\nв Telegram-боте."),
        text("Войти"),
        button("Подробнее через Discord"),
        image,
        text("Discord"),
        text("Ещё один способ входа.\nСкоро в лаунчере."),
        text("Подробнее"),
        text("Впервые здесь? Бот поможет создать аккаунт\nпри первом входе через Telegram.")}},
      {"update dialog over home",
       [](auto& w) {
         // Checks the dialog's own part of the tree; the home screen beneath it is taken into
         // account in the comparison of the whole window.
         w.set_update_dialog_open(true);
         w.set_current_version(QStringLiteral("1.0.0"));
         w.set_new_version(QStringLiteral("1.1.0"));
       },
       "UpdateDialog",
       {text("Обновление лаунчера"), text("Версия 1.0.0 → 1.1.0"), text(""),
        button("Обновить и перезапустить"), text("Обновить и перезапустить"), button("Позже"),
        text("Позже")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    desktop_test::reset_main_window(mw());
    row.state(mw());
    process_events();
    // Looks the screen up by its object name after events have run, because the item exists only
    // while its slot is filled.
    AccessibleNodes screen = desktop_test::accessible_nodes(item(row.screen));
    EXPECT_EQ(screen, row.screen_nodes);

    AccessibleNodes bar = desktop_test::accessible_nodes(item("titleBar"));
    EXPECT_EQ(bar, title_bar_nodes("Войти в аккаунт", "Войти в аккаунт", "Telegram или Discord"));

    // The whole window: the background, the title bar and what the slots hold.
    AccessibleNodes expected = bar;
    // The background picture belongs to neither the title bar nor a slot, so it is added by hand.
    expected.insert(image);
    for (const char* slot :
         {"homeSlot", "settingsSlot", "errorDetailsSlot", "authSlot", "updateDialogSlot"}) {
      // An empty slot gives a null pointer and is skipped. With the dialog open both the home
      // screen and the dialog add their nodes.
      if (auto* held = qobject_cast<QQuickItem*>(slot_item(item(slot)))) {
        expected.merge(desktop_test::accessible_nodes(held));
      }
    }
    // An exact match, so an item that shows up in the tree without belonging to one of these parts
    // fails the test as well.
    EXPECT_EQ(desktop_test::accessible_nodes(window()), expected);
  }

  desktop_test::reset_main_window(mw());
  mw().set_signed_in(true);
  mw().set_nickname(QStringLiteral("Steve"));
  process_events();
  // With an account the card's label and both of its texts change, while the rest of the title bar
  // stays as it was.
  EXPECT_EQ(desktop_test::accessible_nodes(item("titleBar")),
            title_bar_nodes("Открыть аккаунт Steve", "Steve", "Управление профилем"));
}

TEST_F(WindowTest, TheReadOnlyLogViewKeepsTheLogTextAgainstASetValue) {
  mw().set_error_details_open(true);
  mw().set_log_text(QStringLiteral("launcher failed\nline 2"));
  process_events();
  QQuickItem* log_view = item("logView");
  QAccessibleInterface* node = desktop_test::accessible_interface(log_view);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->role(), QAccessible::EditableText);
  EXPECT_TRUE(node->state().readOnly);
  EXPECT_EQ(node->text(QAccessible::Value), QStringLiteral("launcher failed\nline 2"));

  // Writes through the accessibility interface, as a screen reader or an automation tool could,
  // past the read-only state that stops typing.
  node->setText(QAccessible::Value, QStringLiteral("something else"));
  process_events();
  EXPECT_EQ(log_view->property("text").toString(), QStringLiteral("launcher failed\nline 2"));

  // The binding is back: a new log text shows.
  mw().set_log_text(QStringLiteral("new text"));
  // A plain write to a QML property would cut its binding, and the view would then stay on the old
  // text. This update shows that it still follows the facade.
  process_events();
  EXPECT_EQ(log_view->property("text").toString(), QStringLiteral("new text"));

  // The log view is the window's only text input here; texts refuse a new value.
  QAccessibleInterface* title = desktop_test::accessible_interface(item("failureHeading"));
  ASSERT_NE(title, nullptr);
  title->setText(QAccessible::Value, QStringLiteral("x"));
  title->setText(QAccessible::Name, QStringLiteral("x"));
  process_events();
  // This test sets no failure reason, so the heading has to be empty still and not hold the x.
  EXPECT_EQ(item("failureHeading")->property("text").toString(), QString());
  int inputs = 0;
  for (const AccessibleNode& node_seen : desktop_test::accessible_nodes(window())) {
    if (node_seen.role == QAccessible::EditableText) ++inputs;
  }
  EXPECT_EQ(inputs, 1);
}

// ---------------------------------------------------------------------------------------------
// Pictures

TEST_F(WindowTest, EveryPictureOfTheModuleLoadsAtItsSize) {
  // Stops early with a clear reason, since without the plugin each SVG file below would fail with
  // a less telling error.
  ASSERT_TRUE(QImageReader::supportedImageFormats().contains("svg"))
      << "Qt's SVG image plugin is missing (Debian package libqt6svg6)";
  // Width and height in pixels as the reader gives them without scaling. Replacing a picture with
  // one of another size means changing its entry here.
  const std::map<QString, QSize> sizes = {
      {"background.png", {1672, 941}},  {"avatar.png", {292, 260}},
      {"gear.png", {98, 95}},           {"panel_frame.png", {1644, 957}},
      {"emblem.png", {531, 422}},       {"grass_block.png", {292, 323}},
      {"satchel.png", {360, 379}},      {"cat.png", {506, 547}},
      {"horseshoe.png", {270, 253}},    {"signal_3.png", {63, 54}},
      {"signal_2.svg", {64, 64}},       {"signal_1.svg", {64, 64}},
      {"signal_none.svg", {64, 64}},    {"play_texture.png", {3840, 1080}},
      {"signin_frame.svg", {940, 608}}, {"telegram.svg", {96, 96}},
      {"discord.svg", {96, 96}},
  };
  // A comma-separated list of file names that comes in as a macro, so the test follows the
  // pictures that the build names.
  const QStringList listed = QString::fromLatin1(DESKTOP_UI_IMAGES).split(',');
  // The equal count and the lookup of each name below work together: a picture added to the build
  // without a size here fails, and so does an entry here that the build no longer lists.
  EXPECT_EQ(static_cast<std::size_t>(listed.size()), sizes.size());
  for (const QString& name : listed) {
    SCOPED_TRACE(name.toStdString());
    QImageReader reader(QStringLiteral(":/qt/qml/Quorvale/Ui/images/") + name);
    QImage picture = reader.read();
    ASSERT_FALSE(picture.isNull()) << reader.errorString().toStdString();
    // Has to hold before the next line, because at() throws for a name that is missing.
    ASSERT_TRUE(sizes.contains(name));
    EXPECT_EQ(picture.size(), sizes.at(name));
  }
  // The pictures the window shows itself are ready.
  for (const char* name : {"background", "accountCardAvatar"}) {
    EXPECT_EQ(item(name)->property("status").toInt(), 1) << name;  // Image.Ready
  }
}

// ---------------------------------------------------------------------------------------------
// The event loop (last: they hide the window, which the next test shows again)

TEST_F(WindowTest, CloseButtonEndsRunMainWindow) {
  // run_main_window blocks until the window closes, so the click is queued beforehand and fires
  // once the event loop is running.
  QTimer::singleShot(0, [this] {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier,
                      centre_in_window(item("closeButton")));
  });
  auto ran = desktop::run_main_window(*the_view);
  EXPECT_TRUE(ran.has_value());
  // The window is hidden, not destroyed, and the next test uses the same one again.
  EXPECT_FALSE(window().isVisible());
}

TEST_F(WindowTest, TheSystemCloseCommandEndsRunMainWindow) {
  // Closes the window without the button, the way the system does, and the loop has to end just
  // the same.
  QTimer::singleShot(0, [this] { window().close(); });
  auto ran = desktop::run_main_window(*the_view);
  EXPECT_TRUE(ran.has_value());
  EXPECT_FALSE(window().isVisible());
}

// ---------------------------------------------------------------------------------------------
// The display check, without a window

TEST(WindowFit, TheWindowIsDrawnSmallerOnlyWhereItDoesNotFit) {
  // The expected factor is the smaller of width / 1180 and height / 750, and at most 1. For 1366 ×
  // 728 the height gives 728 / 750, about 0.97, while the width would fit; for 1024 × 1000 the
  // width gives 1024 / 1180, about 0.87. A size of zero counts as unknown and leaves the scale at
  // 1.
  struct Row {
    QSize available;
    double scale;
  };
  const Row rows[] = {
      {{1920, 1040}, 1.0},
      {{1180, 750}, 1.0},             // exactly the window
      {{1366, 728}, 728.0 / 750},     // a laptop's screen less its taskbar: the height decides
      {{1280, 720}, 720.0 / 750},     // 1920 × 1080 at 150 %
      {{1024, 1000}, 1024.0 / 1180},  // the width decides
      {{0, 0}, 1.0},                  // a screen that reports nothing
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.available.width() << "x" << row.available.height());
    EXPECT_DOUBLE_EQ(desktop::window_fit_scale(row.available), row.scale);
  }
}

TEST(SceneGraphChoice, SoftwareRasterizersAreKnownByTheirRendererNames) {
  // The row with the AMD card mentions LLVM and is still hardware, so that word alone must not
  // decide. An empty name counts as hardware too.
  const std::pair<const char*, bool> rows[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa DRI swrast", true},
      {"GDI Generic", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
      {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"", false},
  };
  for (const auto& [renderer, software] : rows) {
    EXPECT_EQ(desktop::is_software_opengl_renderer(renderer), software) << renderer;
  }
}

TEST(DisplayCheck, AWindowNeedsAPlatformOrADisplay) {
  // A window can be opened when at least one of three variables has a value that is not empty. A
  // variable that is set but empty counts like one that is missing.
  struct Row {
    std::map<std::string, std::string> environment;
    bool usable;
  };
  const Row rows[] = {
      {{}, false},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, false},
      {{{"HOME", "/root"}}, false},
      {{{"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
  };
  for (const Row& row : rows) {
    // The lookup is passed in, so each row brings its own environment and the variables of the
    // test process play no part.
    auto problem = desktop::display_problem([&](const char* name) -> std::optional<std::string> {
      auto found = row.environment.find(name);
      // A missing variable gives no value, and one set to nothing gives an empty string; the rows
      // cover both cases.
      if (found == row.environment.end()) return std::nullopt;
      return found->second;
    });
    // The function reports a problem, so an empty result is the good case.
    EXPECT_EQ(!problem.has_value(), row.usable);
    if (problem) {
      EXPECT_EQ(problem->message(),
                "no display to open the window on: none of QT_QPA_PLATFORM, DISPLAY and "
                "WAYLAND_DISPLAY is set");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  desktop_test::WindowTestSetup setup;
  // Keeps the runner from showing the window, so that the note below is taken while it is as it
  // was created; SetUp shows it later.
  setup.show = false;
  setup.prepare = [](desktop::MainWindowView& view, QQuickItem*) {
    hidden_after_creation = !view.window().isVisible();
  };
  // The runner gets the pointer that the fixture uses, and its result becomes the exit code of the
  // program.
  return desktop_test::run_tests_on_window(argc, argv, the_view, setup);
}
