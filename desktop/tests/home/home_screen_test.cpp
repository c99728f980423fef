// The home screen and its parts, offscreen: one screen hosted over the window (one QML load for
// the whole program) in an item whose size the tests choose, bound to the window facade, which
// stands in for the shell. The window's own screen area is hidden, so the hosted screen is the
// only one that takes the pointer and the keyboard.

#include <gtest/gtest.h>

#include <QCursor>
#include <QFont>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "desktop/window/main_window_view.hpp"
#include "desktop/tests/support/qml_test_support.hpp"
#include "desktop/tests/support/window_test_main.hpp"

namespace {

using desktop_test::AccessibleNode;
using desktop_test::AccessibleNodes;
using desktop_test::border_colour_of;
using desktop_test::CallbackLog;
using desktop_test::centre_in_window;
using desktop_test::colour_of;
using desktop_test::find_item;
using desktop_test::process_events;
using desktop_test::rect_in;
using desktop_test::try_find_item;
using Calls = std::vector<std::string>;

// Both globals are null until main() runs: the_view is handed to run_tests_on_window and the_host
// is filled through setup.loaded. The fixture dereferences them without a check, so nothing here
// may be used from static initialisation.
desktop::MainWindowView* the_view = nullptr;
QQuickItem* the_host = nullptr;

// The host: the screen area's place in the window, its size set by each test. Keys that the
// screen passes on arrive here and are counted. The screen is built anew when `built` turns
// true again.
constexpr const char* kHost = R"(
import QtQuick
import Quorvale.Ui

Item {
    id: host
    objectName: "homeHost"
    x: 0
    y: 60
    width: 1180
    height: 690
    z: 100

    property QtObject mainWindow: null
    property bool built: true
    property int passed_keys: 0

    Keys.onPressed: (event) => {
        passed_keys += 1
        event.accepted = true
    }

    Loader {
        objectName: "hostSlot"
        x: 0
        y: 0
        width: host.width
        height: host.height
        active: host.built
        sourceComponent: Component {
            HomeScreen {
                mainWindow: host.mainWindow
            }
        }
    }
}
)";

// The host starts at y 60, so this point is (5, 685) in the screen. At the full size the status
// bar covers x 28 to 1152 and y 576 to 680 there, so the point misses it on both axes.
const QPoint kAway(5, 745);  // inside the window, left of the status bar: nothing reacts there

// Labels are decoded as UTF-8 because many of them are Cyrillic. The Latin-1 conversion used for
// object names would garble them and the comparison would fail.
AccessibleNode text(const char* label) {
  return {QAccessible::StaticText, QString::fromUtf8(label)};
}
AccessibleNode button(const char* label) { return {QAccessible::Button, QString::fromUtf8(label)}; }
// The empty name is part of what is compared: a picture that gained a label of its own would no
// longer equal this node.
const AccessibleNode image{QAccessible::Graphic, QString()};

// Compares a box in the coordinates of relative_to. The tolerance of 0.01 lets the tests write
// sizes rounded to two decimals, such as 407.48 for 407.4818. The null check returns from this
// helper only, so the calling test goes on to its next box.
void expect_box(QQuickItem* item, QQuickItem* relative_to, QRectF expected, const char* name) {
  ASSERT_NE(item, nullptr) << name;
  const QRectF at = rect_in(item, relative_to);
  EXPECT_NEAR(at.x(), expected.x(), 0.01) << name << " x";
  EXPECT_NEAR(at.y(), expected.y(), 0.01) << name << " y";
  EXPECT_NEAR(at.width(), expected.width(), 0.01) << name << " width";
  EXPECT_NEAR(at.height(), expected.height(), 0.01) << name << " height";
}

// The window, the host and usually the screen outlive a single test, so SetUp brings the facade,
// the host's size, the key counter, the focus and the pointer back to a known state. The helpers
// look items up by object name at each call, because the screen and some of its parts are
// destroyed and made again during the tests.
class HomeScreenTest : public testing::Test {
 protected:
  desktop::MainWindow& mw() { return the_view->main_window(); }
  QQuickWindow& window() { return the_view->window(); }

  void SetUp() override {
    desktop_test::reset_main_window(mw());
    // A test can stop while the screen is unloaded. Setting this again makes the Loader build it,
    // and it changes nothing when the screen is already there.
    the_host->setProperty("built", true);
    the_host->setSize(QSizeF(1180, 690));
    the_host->setProperty("passed_keys", 0);
    // A failed assertion here makes the framework skip the test body, so no pointer or focus check
    // runs against a window that is not on the display.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    desktop_test::clear_focus(window());
    // Two moves to two points: one of them is a real move (the toolkit drops a move to where
    // the pointer is), so hover left over from a drag the last test released is cleared.
    QTest::mouseMove(&window(), kAway + QPoint(1, 0));
    QTest::mouseMove(&window(), kAway);
    process_events();
  }

  void TearDown() override {
    // Work the test left queued runs first, so a warning it causes is counted against this test
    // and not against the next one.
    process_events();
    EXPECT_EQ(desktop_test::take_qt_warnings(), std::vector<std::string>{})
        << "Qt reported warnings";
  }

  // Resizes the host, which the Loader and the screen follow. Events are run before returning, so
  // callers can read the new boxes at once.
  void host_at(double width, double height = 690) {
    the_host->setSize(QSizeF(width, height));
    process_events();
  }

  // Searched for at each call: after `built` goes false and true again the screen is a different
  // object, and a pointer kept from before would dangle.
  QQuickItem* screen() { return find_item(the_host, QStringLiteral("HomeScreen")); }
  QQuickItem* item(const char* name) { return find_item(screen(), QString::fromLatin1(name)); }
  QQuickItem* part(QQuickItem* root, const char* name) {
    return find_item(root, QString::fromLatin1(name));
  }
  // Reads the slot's "item" property, which for a Loader is the object it has loaded. An empty
  // slot gives a null object, and the cast passes that on as nullptr, so callers can test for
  // absence.
  QQuickItem* slot_item(QQuickItem* slot) {
    return qobject_cast<QQuickItem*>(slot->property("item").value<QObject*>());
  }
  QQuickItem* play() { return item("playButton"); }
  // Keyboard focus sits on this inner area and not on the button item, so the tests set and read
  // the active focus here.
  QQuickItem* play_keys() { return part(play(), "focusArea"); }
  // Uses the lookup that may find nothing, because the entry exists only in some states and the
  // tests compare the result with nullptr.
  QQuickItem* logs() { return try_find_item(screen(), QStringLiteral("logsButton")); }
  QQuickItem* spinner() { return slot_item(item("spinnerSlot")); }
  int passed_keys() { return the_host->property("passed_keys").toInt(); }

  // Sends one key press to the window and tells whether something took it. The key goes to
  // whatever has the focus, so tests place the focus first. With auto_repeat set, the press counts
  // as a repeat from a held key.
  bool key(Qt::Key key, Qt::KeyboardModifiers modifiers, const char* key_text,
           bool auto_repeat = false) {
    return desktop_test::press_key(window(), key, modifiers, QString::fromLatin1(key_text),
                                   auto_repeat);
  }
  // A full press and release at the target's centre. The point is worked out at the moment of the
  // call, so it follows a button that has been moved by a resize.
  void click(QQuickItem* target) {
    QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier, centre_in_window(target));
    process_events();
  }
  void hover(QQuickItem* target) {
    QTest::mouseMove(&window(), centre_in_window(target));
    process_events();
  }

  // Sets two of the three conditions for an enabled Play button; the third, no open update dialog,
  // is left as it is. Events are not run here, so callers do that before they look at the button.
  void playable() {
    mw().set_play_enabled(true);
    mw().set_memory_config_valid(true);
  }
};

// ---------------------------------------------------------------------------------------------
// Geometry

TEST_F(HomeScreenTest, BoxesFollowTheWidthOf1000) {
  host_at(1000);
  mw().set_progress_visible(true);
  process_events();
  QQuickItem* home = screen();
  ASSERT_EQ(home->width(), 1000);
  ASSERT_EQ(home->height(), 690);
  // The panel takes 70% of the screen's width and keeps a 1644 by 957 shape: 700 wide gives 407.48
  // high. Most boxes below are fractions of these two numbers.
  const double pw = 700, ph = 700.0 * 957 / 1644;
  EXPECT_NEAR(ph, 407.48, 0.005);

  QQuickItem* panel = item("playPanel");
  // Centred across the screen: (1000 - 700) / 2 = 150.
  expect_box(panel, home, {150, 12, 700, 407.48}, "panel");
  expect_box(item("panelFrame"), panel, {0, 0, pw, ph}, "frame");
  // 28% of the panel's width is 196, and centred that starts at (700 - 196) / 2 = 252. The
  // negative y lets the emblem rise 18 px above the panel's top edge.
  expect_box(item("panelEmblem"), panel, {(pw - 0.28 * pw) / 2, -18, 196, 196.0 * 422 / 531},
             "emblem");
  expect_box(item("panelTitle"), panel, {105, 0.26 * ph, 490, 0.15 * ph}, "title");
  QQuickItem* row = item("tileRow");
  // The row leaves 10% of the panel's width free at each side: 70 + 560 + 70 = 700.
  expect_box(row, panel, {70, 0.5 * ph, 560, 0.18 * ph}, "tile row");
  // Each tile is 37% of the panel's width, 259. The second starts at 43%, 301, so it ends at 301 +
  // 259 = 560, exactly the row's end, with 42 px between the two.
  expect_box(item("versionTile"), row, {0, 0, 259, 0.18 * ph}, "version tile");
  expect_box(item("serverTile"), row, {301, 0, 259, 0.18 * ph}, "server tile");
  // Inside a tile: the icon and the text column centred vertically, the value under the label.
  QQuickItem* tile = item("serverTile");
  // About 73.35 here, so the icon starts at (73.35 - 40) / 2 = 16.67. The text column begins at 16
  // + 40 + 16 = 72 and leaves 16 at the right, which is where the 88 comes from. Its 48 px are an
  // 18 px label row, a 4 px gap and a 26 px value.
  const double th = 0.18 * ph;
  expect_box(part(tile, "tileIcon"), tile, {16, (th - 40) / 2, 40, 40}, "tile icon");
  expect_box(part(tile, "tileColumn"), tile, {72, (th - 48) / 2, 259 - 88, 48}, "tile column");
  expect_box(part(tile, "tileLabelRow"), part(tile, "tileColumn"), {0, 0, 171, 18}, "label row");
  expect_box(part(tile, "tileValue"), part(tile, "tileColumn"), {0, 22, 171, 26}, "tile value");

  // The Play button over the frame's plate, its inset line 4 px in, the caption cell at most
  // 48 px narrower than the button.
  expect_box(item("playButtonBlock"), panel, {153.28, 291.24, 403.65, 109.00}, "button block");
  // The block and the button inside it share one box, given in the panel picture's own pixels and
  // scaled by 700 / 1644: x 360 becomes 153.28 and width 948 becomes 403.65.
  expect_box(play(), panel, {153.28, 291.24, 403.65, 109.00}, "Play");
  expect_box(part(play(), "insetLine"), play(), {4, 4, 395.65, 101.00}, "inset line");
  // Signed out, the button shows its fixed sign-in caption whatever the text is, so the long text
  // needs a signed-in user to appear.
  mw().set_signed_in(true);
  mw().set_play_button_text(QStringLiteral("Играть, играть, играть и ещё раз играть"));
  process_events();
  // Makes sure the text really is wider than the button. Without this the cell's width and
  // clipping would be checked with a caption that fits anyway.
  ASSERT_GT(part(play(), "caption")->implicitWidth(), 403.65);
  // 24 px are kept free at each side: 403.65 - 48 = 355.65.
  expect_box(part(play(), "captionLayer"), play(), {24, 0, 355.65, 109.00}, "caption cell");
  EXPECT_TRUE(part(play(), "captionLayer")->clip());

  // 18 px below the panel: 12 + 407.48 + 18 = 437.48, and centred across the screen. The box is
  // read from the slot because the turning picture's own rectangle changes with its angle.
  expect_box(item("spinnerSlot"), home, {480, 437.48, 40, 40},
             "spinner box (the picture turns inside it)");
  QQuickItem* bar = item("statusBar");
  // The bar keeps 28 px at each side, 1000 - 56 = 944, and 10 px below it: 690 - 10 - 104 = 576.
  expect_box(bar, home, {28, 576, 944, 104}, "status bar");
  expect_box(item("statusFirstRow"), bar, {8, 8, 928, 24}, "first row");
  expect_box(item("statusSatchel"), bar, {8, 8, 24, 24}, "satchel");
  expect_box(item("stageDescription"), bar, {8, 38, 928, 22}, "description");
  expect_box(item("statusProgressRow"), bar, {8, 66, 928, 28}, "progress row");
  // The row is 928 wide. The percentage takes 72 and the gap before it 12, which leaves 844 for
  // the track and puts the percentage at 856.
  expect_box(item("progressTrack"), item("statusProgressRow"), {0, 0, 844, 22}, "track");
  expect_box(item("progressPercent"), item("statusProgressRow"), {856, 0, 72, 28}, "percentage");
  // The cat's right edge is 48 px from the screen's, 874 + 78 = 952, and its feet reach 497.68 +
  // 84.32 = 582, so it overlaps the top 6 px of the bar.
  expect_box(item("homeCat"), home, {874, 497.68, 78, 84.32}, "cat");
}

// Starts at the size SetUp gives, without a resize, then changes height and width in turn. A box
// that was computed once instead of bound would pass the first checks and fail the later ones.
TEST_F(HomeScreenTest, BoxesFollowTheWidthOf1180AndTheBarASmallerHeight) {
  QQuickItem* home = screen();
  ASSERT_EQ(home->width(), 1180);
  // 70% of 1180 is 826, the height follows as 826 * 957 / 1644 = 480.83, and (1180 - 826) / 2 =
  // 177.
  expect_box(item("playPanel"), home, {177, 12, 826, 480.83}, "panel");
  expect_box(item("versionTile"), item("tileRow"), {0, 0, 826 * 0.37, 480.83 * 0.18}, "tile");
  expect_box(item("serverTile"), item("tileRow"), {826 * 0.43, 0, 826 * 0.37, 480.83 * 0.18},
             "server tile");
  expect_box(play(), item("playPanel"),
             {826.0 * 360 / 1644, 480.83 * 684 / 957, 826.0 * 948 / 1644, 480.83 * 256 / 957},
             "Play");
  expect_box(item("statusBar"), home, {28, 576, 1124, 104}, "status bar");
  expect_box(item("homeCat"), home, {1054, 497.68, 78, 84.32}, "cat");
  // The spinner's place hangs on the panel's bottom edge, so its y is written as a sum: the
  // panel's top, its height and the 18 px gap.
  mw().set_progress_visible(true);
  process_events();
  expect_box(item("spinnerSlot"), home, {570, 12 + 480.83 + 18, 40, 40},
             "spinner box (the picture turns inside it)");

  // A lower screen area: the bar and the cat move up with its bottom edge, the panel stays.
  host_at(1180, 520);
  // 520 - 10 - 104 = 406. The panel reaches down to 492.83, so bar and panel overlap at this
  // height: the panel's size comes from the width alone.
  expect_box(item("statusBar"), home, {28, 406, 1124, 104}, "status bar at 520");
  expect_box(item("homeCat"), home, {1054, 520 - 192.32, 78, 84.32}, "cat at 520");
  expect_box(item("playPanel"), home, {177, 12, 826, 480.83}, "panel at 520");
  // And back: the boxes are live, not taken once.
  host_at(1000, 690);
  expect_box(item("statusBar"), home, {28, 576, 944, 104}, "status bar back at 1000");
  expect_box(item("playPanel"), home, {150, 12, 700, 407.48}, "panel back at 1000");
}

TEST_F(HomeScreenTest, PicturesFontsAndFixedColours) {
  struct Picture {
    const char* name;
    const char* file;
    int fill_mode;  // Image.Stretch 0, PreserveAspectFit 1
  };
  // The horseshoe exists only while progress is visible, so its lookup below depends on this.
  mw().set_progress_visible(true);
  process_events();
  const Picture pictures[] = {
      {"panelFrame", "panel_frame.png", 0},
      {"panelEmblem", "emblem.png", 1},
      {"homeCat", "cat.png", 1},
      {"spinnerHorseshoe", "horseshoe.png", 1},
      {"statusSatchel", "satchel.png", 1},
  };
  for (const Picture& picture : pictures) {
    SCOPED_TRACE(picture.name);
    QQuickItem* shown = item(picture.name);
    EXPECT_TRUE(shown->property("source").toUrl().toString().endsWith(
        QStringLiteral("images/") + QString::fromLatin1(picture.file)));
    // A right address alone does not prove that the file is there and can be decoded; the ready
    // status does.
    EXPECT_EQ(shown->property("status").toInt(), 1);  // Image.Ready
    EXPECT_EQ(shown->property("fillMode").toInt(), picture.fill_mode);
    EXPECT_TRUE(shown->property("smooth").toBool());
  }
  EXPECT_TRUE(part(item("versionTile"), "tileIcon")
                  ->property("source")
                  .toUrl()
                  .toString()
                  .endsWith(QStringLiteral("images/grass_block.png")));

  struct Font {
    const char* name;
    const char* family;
    int size, weight;
    const char* colour;
  };
  const Font fonts[] = {
      {"panelTitle", "Trebuchet MS", 40, 400, "#e9e3cf"},
      {"stageTitle", "Segoe UI", 15, 700, "#e9e3cf"},
      {"progressDetail", "Segoe UI", 12, 400, "#a9b3b8"},
      {"stageDescription", "Segoe UI", 13, 400, "#e9e3cf"},
      {"progressPercent", "Consolas", 20, 700, "#e9e3cf"},
  };
  for (const Font& row : fonts) {
    SCOPED_TRACE(row.name);
    // The font property is read back as the requested font, so the family compared is the name the
    // screen asks for and not the face the machine has substituted.
    const QFont font = item(row.name)->property("font").value<QFont>();
    EXPECT_EQ(font.family(), QString::fromLatin1(row.family));
    EXPECT_EQ(font.pixelSize(), row.size);
    EXPECT_EQ(font.weight(), row.weight);
    EXPECT_EQ(colour_of(item(row.name)), QColor(row.colour));
  }
  for (const char* name : {"versionTile", "serverTile"}) {
    SCOPED_TRACE(name);
    QQuickItem* tile = item(name);
    const QFont label = part(tile, "tileLabel")->property("font").value<QFont>();
    EXPECT_EQ(label.family(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(label.pixelSize(), 12);
    EXPECT_EQ(label.weight(), 600);
    const QFont value = part(tile, "tileValue")->property("font").value<QFont>();
    EXPECT_EQ(value.family(), QStringLiteral("Consolas"));
    EXPECT_EQ(value.pixelSize(), 16);
    EXPECT_EQ(value.weight(), 700);
    EXPECT_EQ(colour_of(part(tile, "tileValue")), QColor("#e9e3cf"));
    // Frameless: the panel's picture draws the box.
    EXPECT_EQ(colour_of(tile).alpha(), 0);
    // The border is an object of its own behind the rectangle's property, so its width takes two
    // reads: first the object, then the number.
    EXPECT_EQ(tile->property("border").value<QObject*>()->property("width").toInt(), 0);
  }
  const QFont suffix = part(item("serverTile"), "tileSuffix")->property("font").value<QFont>();
  EXPECT_EQ(suffix.family(), QStringLiteral("Consolas"));
  EXPECT_EQ(suffix.pixelSize(), 13);
  EXPECT_EQ(suffix.weight(), 700);

  QQuickItem* bar = item("statusBar");
  // Eight digits put the alpha first: f2 is the opacity and 061727 the colour. The next check pins
  // the alpha on its own.
  EXPECT_EQ(colour_of(bar), QColor("#f2061727"));
  EXPECT_EQ(colour_of(bar).alpha(), 0xf2);
  EXPECT_EQ(border_colour_of(bar), QColor("#31546a"));
  EXPECT_EQ(bar->property("border").value<QObject*>()->property("width").toInt(), 2);
  QQuickItem* track = item("progressTrack");
  EXPECT_EQ(colour_of(track), QColor("#020a12"));
  EXPECT_EQ(border_colour_of(track), QColor("#29485b"));
  EXPECT_EQ(colour_of(item("progressFill")), QColor("#74ae2a"));
  EXPECT_EQ(colour_of(item("progressHighlight")), QColor("#97d13e"));
  // The highlight is a 3 px strip against the fill's 14 px, so the two colours above belong to
  // items of different heights.
  EXPECT_EQ(item("progressHighlight")->height(), 3);
  EXPECT_EQ(item("progressFill")->height(), 14);
}

// ---------------------------------------------------------------------------------------------
// The Play button

TEST_F(HomeScreenTest, CaptionAndEnablingFollowTheWindow) {
  // One row holds the five inputs and what the button must then show. The loop writes all five for
  // each row, so no row depends on what the one before it left behind.
  struct Row {
    bool signed_in;
    const char* play_button_text;
    bool play_enabled, memory_valid, dialog;
    const char* caption;
    bool enabled;
  };
  // Signed out, the caption is fixed and the button text is ignored, as the fourth row shows. The
  // button is enabled only with play enabled, valid memory and no dialog; three rows switch off
  // one condition each while the others hold.
  const Row rows[] = {
      {false, "Играть", true, true, false, "Войти и играть", true},
      {true, "Играть", true, true, false, "Играть", true},
      {true, "Проверка...", true, true, false, "Проверка...", true},
      {false, "Проверка...", true, true, false, "Войти и играть", true},
      {true, "", true, true, false, "", true},
      {true, "Играть", false, true, false, "Играть", false},
      {true, "Играть", true, false, false, "Играть", false},
      {true, "Играть", true, true, true, "Играть", false},
      {false, "Играть", false, false, true, "Войти и играть", false},
      {true, "Играть", true, true, false, "Играть", true},  // the dialog closed again
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "signed in " << row.signed_in << ", text " << row.play_button_text
                 << ", enabled " << row.play_enabled << ", memory " << row.memory_valid
                 << ", dialog " << row.dialog);
    mw().set_signed_in(row.signed_in);
    mw().set_play_button_text(QString::fromUtf8(row.play_button_text));
    mw().set_play_enabled(row.play_enabled);
    mw().set_memory_config_valid(row.memory_valid);
    mw().set_update_dialog_open(row.dialog);
    process_events();
    EXPECT_EQ(play()->property("text").toString(), QString::fromUtf8(row.caption));
    EXPECT_EQ(part(play(), "caption")->property("text").toString(), QString::fromUtf8(row.caption));
    // The button, its key area and its pointer area are checked separately, because keys and
    // clicks arrive through the two inner areas.
    EXPECT_EQ(play()->isEnabled(), row.enabled);
    EXPECT_EQ(play_keys()->isEnabled(), row.enabled);
    EXPECT_EQ(part(play(), "pointerArea")->isEnabled(), row.enabled);
    // Disabled, only the caption dims; the texture stays at full strength.
    EXPECT_DOUBLE_EQ(play()->opacity(), 1);
    EXPECT_DOUBLE_EQ(part(play(), "captionLayer")->opacity(), row.enabled ? 1 : 0.65);
    // The hand cursor promises a click, so it has to go away together with the enabled state.
    EXPECT_EQ(part(play(), "pointerArea")->property("cursorShape").toInt(),
              row.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
}

TEST_F(HomeScreenTest, PlayActivationRaisesPlayWithTheNicknameOnlyWhenEnabledAndNotBusy) {
  struct Way {
    const char* name;
    Qt::Key key;  // 0 for a click
    Qt::KeyboardModifiers modifiers;
    const char* text;
  };
  // A key of 0 marks the mouse row, which the loop sends through click() instead of key(). The
  // rest are keys that activate the button, including the keypad's Enter with its own modifier and
  // Return with Shift held.
  const Way ways[] = {
      {"click", Qt::Key(0), Qt::NoModifier, ""},
      {"Return", Qt::Key_Return, Qt::NoModifier, "\r"},
      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r"},
      {"Space", Qt::Key_Space, Qt::NoModifier, " "},
      {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, "\r"},
  };
  int round = 0;
  for (const Way& way : ways) {
    for (bool busy : {false, true}) {
      for (bool enabled : {true, false}) {
        SCOPED_TRACE(testing::Message()
                     << way.name << ", busy " << busy << ", enabled " << enabled);
        // Each of the 20 rounds, five ways by busy and enabled, starts from the same state and
        // without focus, so a focus won by the last round cannot carry a key to the button.
        desktop_test::reset_main_window(mw());
        desktop_test::clear_focus(window());
        // Every other round signed out with no nickname: the empty one is passed on too.
        const QString nickname = (++round % 2 == 0) ? QStringLiteral("Steve") : QString();
        mw().set_signed_in(!nickname.isEmpty());
        mw().set_nickname(nickname);
        mw().set_play_enabled(enabled);
        mw().set_memory_config_valid(true);
        mw().set_launch_busy(busy);
        process_events();
        // Created after the inputs are set and anew for each round, so what take() returns comes
        // from this round's activation.
        CallbackLog log(mw());
        // Busy and disabled differ: a busy button stays enabled, takes focus and keys and only
        // raises nothing, while a disabled one cannot hold the focus at all.
        const bool raises = enabled && !busy;
        const Calls expected = raises ? Calls{"play(" + nickname.toStdString() + ")"} : Calls{};
        if (way.key == Qt::Key(0)) {
          click(play());
          // A click focuses the enabled button, busy or not; a disabled one takes nothing.
          EXPECT_EQ(play_keys()->hasActiveFocus(), enabled);
        } else if (enabled) {
          play_keys()->forceActiveFocus();
          ASSERT_TRUE(play_keys()->hasActiveFocus());
          // Taken even while busy: the key is the button's, it just starts nothing.
          EXPECT_TRUE(key(way.key, way.modifiers, way.text));
          EXPECT_TRUE(play_keys()->hasActiveFocus());
        } else {
          // A disabled item cannot gain the active focus even when it is forced, so the key that
          // follows has no way to the button.
          play_keys()->forceActiveFocus();
          EXPECT_FALSE(play_keys()->hasActiveFocus());
          // The result is left unread: with the focus elsewhere, who takes the key does not matter
          // here, only that the log stays empty.
          key(way.key, way.modifiers, way.text);
        }
        EXPECT_EQ(log.take(), expected);
      }
    }
  }
}

TEST_F(HomeScreenTest, OtherKeysPassOnTabSkipsADisabledPlayAndAReleaseOutsideRaisesNothing) {
  playable();
  process_events();
  CallbackLog log(mw());
  play_keys()->forceActiveFocus();
  // An ordinary letter and Escape stand for the keys the button does not use. It must leave them
  // unaccepted so that they climb to the host, whose counter proves the arrival.
  for (auto [k, t] : {std::pair{Qt::Key_A, "a"}, std::pair{Qt::Key_Escape, "\x1b"}}) {
    SCOPED_TRACE(t);
    const int before = passed_keys();
    EXPECT_TRUE(key(k, Qt::NoModifier, t));  // taken by the host, after the button let it go
    EXPECT_EQ(passed_keys(), before + 1);
  }
  EXPECT_EQ(log.take(), Calls{});

  // Tab reaches the enabled button; never a disabled one.
  auto tab_reaches_play = [&] {
    // Starting without focus makes the Tab walk begin from the same state both times it is used.
    desktop_test::clear_focus(window());
    // The limit of twelve presses ends the walk when the button is not in the Tab chain; otherwise
    // the loop would go round for ever.
    for (int i = 0; i < 12; ++i) {
      key(Qt::Key_Tab, Qt::NoModifier, "\t");
      if (play_keys()->hasActiveFocus()) return true;
    }
    return false;
  };
  // The positive case comes first. Without it the later false could also mean that Tab does not
  // reach the button in any state.
  EXPECT_TRUE(tab_reaches_play());
  mw().set_update_dialog_open(true);
  process_events();
  EXPECT_FALSE(play_keys()->hasActiveFocus());  // disabled while it has the focus: lost
  EXPECT_FALSE(tab_reaches_play());
  // The button has to be enabled again before the press below, since a disabled one would raise
  // nothing in any case.
  mw().set_update_dialog_open(false);
  process_events();

  // Pressed on the button, released away from it: nothing, and the press moved no focus.
  desktop_test::clear_focus(window());
  const QPoint centre = centre_in_window(play());
  QTest::mouseMove(&window(), centre);
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre);
  process_events();
  EXPECT_TRUE(play()->property("pressed").toBool());
  // While pressed, the caption cell sits 2 px lower; the last check of this test sees it return to
  // 0.
  EXPECT_DOUBLE_EQ(rect_in(part(play(), "captionLayer"), play()).y(), 2);
  // The pointer is moved off the button before the release, so the press ends outside it and does
  // not count as a click.
  QTest::mouseMove(&window(), kAway);
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, kAway);
  process_events();
  EXPECT_EQ(log.take(), Calls{});
  EXPECT_FALSE(play_keys()->hasActiveFocus());
  EXPECT_DOUBLE_EQ(rect_in(part(play(), "captionLayer"), play()).y(), 0);
}

TEST_F(HomeScreenTest, PlayPartsTintByStateOverAStretchedPixelatedTexture) {
  playable();
  process_events();
  QQuickItem* overlay = part(play(), "buttonBorderOverlay");
  QQuickItem* face = part(play(), "face");
  // The colour is spelled with its alpha in front, so both the tint and its strength are compared:
  // #33120a03 is 0x33, or 51 of 255, over 120a03.
  auto fill = [&] { return colour_of(overlay).name(QColor::HexArgb).toStdString(); };
  // Taken once, because the button keeps its place in this test; the points used below are this
  // centre or lie near it.
  const QPoint centre = centre_in_window(play());

  EXPECT_EQ(fill(), "#33120a03");
  EXPECT_EQ(colour_of(face).alpha(), 0);
  QTest::mouseMove(&window(), centre);
  process_events();
  EXPECT_EQ(fill(), "#18ffffff");
  EXPECT_EQ(colour_of(face).name(QColor::HexArgb), QStringLiteral("#1fffffff"));
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre);
  process_events();
  EXPECT_EQ(fill(), "#66140a03");
  EXPECT_EQ(colour_of(face).name(QColor::HexArgb), QStringLiteral("#6606111e"));
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, centre);
  process_events();
  // The pointer is still over the button after the release, so the tint goes back to the hover one
  // and not to the idle one.
  EXPECT_EQ(fill(), "#18ffffff");
  // The release was a click: the focus frame turns green.
  EXPECT_EQ(border_colour_of(overlay), QColor("#97d13e"));
  desktop_test::clear_focus(window());
  process_events();
  // The frame turns brown again although the pointer has not moved, so its colour follows the
  // focus and not the hover.
  EXPECT_EQ(border_colour_of(overlay), QColor("#382514"));
  EXPECT_EQ(overlay->property("border").value<QObject*>()->property("width").toInt(), 3);

  // Disabled: the same dark tint whatever the pointer does.
  mw().set_memory_config_valid(false);
  process_events();
  EXPECT_EQ(fill(), "#80140a03");
  // Moved by 2 px because the pointer already rests at the centre, and a move to the same point
  // would be dropped without testing anything.
  QTest::mouseMove(&window(), centre + QPoint(2, 2));
  process_events();
  EXPECT_EQ(fill(), "#80140a03");
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre);
  process_events();
  EXPECT_EQ(fill(), "#80140a03");
  EXPECT_EQ(colour_of(face).alpha(), 0);
  // Ends the press even though the button ignored it, so no mouse button is left held down for the
  // checks and tests that follow.
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, centre);
  process_events();
  EXPECT_EQ(fill(), "#80140a03");

  // The texture: the whole button, stretched, unsmoothed, at full opacity; no icon cell.
  QQuickItem* texture = part(play(), "buttonTexture");
  EXPECT_EQ(rect_in(texture, play()), QRectF(0, 0, play()->width(), play()->height()));
  EXPECT_EQ(rect_in(overlay, play()), QRectF(0, 0, play()->width(), play()->height()));
  EXPECT_EQ(texture->property("fillMode").toInt(), 0);  // Image.Stretch
  // Without smoothing the enlarged texture keeps hard pixel edges; smoothing would blur them.
  EXPECT_FALSE(texture->property("smooth").toBool());
  // Checked while the button is disabled, so it also shows that the dimming of the caption does
  // not touch the picture.
  EXPECT_DOUBLE_EQ(part(play(), "buttonImageLayer")->opacity(), 1);
  EXPECT_EQ(texture->property("status").toInt(), 1);
  EXPECT_TRUE(texture->property("source").toUrl().toString().endsWith(
      QStringLiteral("images/play_texture.png")));
  EXPECT_EQ(slot_item(part(play(), "iconSlot")), nullptr);
  const QFont font = part(play(), "caption")->property("font").value<QFont>();
  EXPECT_EQ(font.pixelSize(), 29);
  EXPECT_EQ(font.weight(), 600);
  EXPECT_DOUBLE_EQ(font.letterSpacing(), 2);
  EXPECT_EQ(border_colour_of(part(play(), "insetLine")), QColor("#b9dc62"));
}

// ---------------------------------------------------------------------------------------------
// Information tiles

TEST_F(HomeScreenTest, ServerTileIconAndSuffixColourBySignal) {
  struct Row {
    int signal;
    const char* icon;
    const char* colour;
  };
  // Signals 1 to 3 have their own icon and colour. Zero and the values outside the range, 4 and
  // -1, share the grey "none" look.
  const Row rows[] = {
      {3, "signal_3.png", "#97d13e"},    {2, "signal_2.svg", "#e8bf50"},
      {1, "signal_1.svg", "#ef9278"},    {0, "signal_none.svg", "#a9b3b8"},
      {4, "signal_none.svg", "#a9b3b8"}, {-1, "signal_none.svg", "#a9b3b8"},
  };
  QQuickItem* tile = item("serverTile");
  // The same rows are expected online and offline: the icon and the suffix colour depend on the
  // signal alone.
  for (bool online : {true, false}) {
    mw().set_server_online(online);
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << "signal " << row.signal << ", online " << online);
      mw().set_server_signal(row.signal);
      process_events();
      QQuickItem* icon = part(tile, "tileIcon");
      EXPECT_TRUE(icon->property("source").toUrl().toString().endsWith(
          QStringLiteral("images/") + QString::fromLatin1(row.icon)));
      // The icons mix png and svg files, so the ready status also shows that both formats can be
      // decoded here.
      EXPECT_EQ(icon->property("status").toInt(), 1);
      EXPECT_EQ(colour_of(part(tile, "tileSuffix")), QColor(row.colour));
    }
  }
}

TEST_F(HomeScreenTest, PingTextLabelColourAndValues) {
  struct Row {
    bool online;
    int ping;
    const char* suffix;
    const char* label_colour;
  };
  // A ping of 0 is a real value and is shown as "0 ms", while -1 gives a dash. Offline, the dash
  // replaces even a ping of 42. The label is green online and grey offline, whatever the ping.
  const Row rows[] = {
      {true, 42, "42 ms", "#97d13e"}, {true, 0, "0 ms", "#97d13e"},
      {true, -1, "—", "#97d13e"},     {false, 42, "—", "#a9b3b8"},
      {false, -1, "—", "#a9b3b8"},    {true, 1234, "1234 ms", "#97d13e"},
  };
  mw().set_game_version(QStringLiteral("1.21.1"));
  mw().set_server_address(QStringLiteral("play.quorvale.example"));
  mw().set_server_status_text(QStringLiteral("Сервер онлайн"));
  QQuickItem* tile = item("serverTile");
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "online " << row.online << ", ping " << row.ping);
    mw().set_server_online(row.online);
    mw().set_server_ping_ms(row.ping);
    process_events();
    EXPECT_EQ(part(tile, "tileSuffix")->property("text").toString(), QString::fromUtf8(row.suffix));
    EXPECT_EQ(colour_of(part(tile, "tileLabel")), QColor(row.label_colour));
  }
  EXPECT_EQ(part(tile, "tileLabel")->property("text").toString(), QStringLiteral("Сервер онлайн"));
  EXPECT_EQ(part(tile, "tileValue")->property("text").toString(),
            QStringLiteral("play.quorvale.example"));
  QQuickItem* version = item("versionTile");
  EXPECT_EQ(part(version, "tileLabel")->property("text").toString(), QStringLiteral("Версия"));
  // The version tile's label keeps the grey colour, while the server tile has just gone through
  // both of its label colours.
  EXPECT_EQ(colour_of(part(version, "tileLabel")), QColor("#a9b3b8"));
  EXPECT_EQ(part(version, "tileValue")->property("text").toString(), QStringLiteral("1.21.1"));
}

TEST_F(HomeScreenTest, ALongLabelIsCutBeforeTheSuffixWhichKeepsItsWidth) {
  host_at(1000);
  mw().set_server_online(true);
  mw().set_server_ping_ms(1234);
  QQuickItem* tile = item("serverTile");
  QQuickItem* label = part(tile, "tileLabel");
  QQuickItem* suffix = part(tile, "tileSuffix");
  // The column's width is the tile's less 88: 72 px before the text and 16 after it. At this size
  // that is 259 - 88 = 171.
  const double column = tile->width() - 88;

  mw().set_server_status_text(QStringLiteral("Сервер онлайн"));
  process_events();
  // The short label fits beside the suffix, so the cut seen below comes from the longer text and
  // not from the layout itself.
  EXPECT_FALSE(label->property("truncated").toBool());
  mw().set_server_status_text(
      QStringLiteral("Сервер онлайн, но отвечает очень медленно и с перебоями, подождите"));
  process_events();
  // Guards the next checks: a label that fitted the column would not have to be cut.
  ASSERT_GT(label->implicitWidth(), column);
  EXPECT_TRUE(label->property("truncated").toBool());
  EXPECT_EQ(label->property("elide").toInt(), Qt::ElideRight);
  EXPECT_FALSE(suffix->property("truncated").toBool());
  // The suffix has exactly the width its text needs, so when room is short it is the label that
  // gives way.
  EXPECT_DOUBLE_EQ(suffix->width(), suffix->implicitWidth());
  const QRectF suffix_at = rect_in(suffix, part(tile, "tileLabelRow"));
  EXPECT_DOUBLE_EQ(suffix_at.right(), column);
  // The label ends 8 px before the suffix, which itself ends at the column's right edge.
  EXPECT_DOUBLE_EQ(rect_in(label, part(tile, "tileLabelRow")).right(), suffix_at.left() - 8);
  EXPECT_EQ(suffix->property("horizontalAlignment").toInt(), Qt::AlignRight);

  // A long address is cut at the column's width.
  mw().set_server_address(QStringLiteral("a-very-long-server-address.play.quorvale.example:25565"));
  process_events();
  EXPECT_TRUE(part(tile, "tileValue")->property("truncated").toBool());
  EXPECT_DOUBLE_EQ(part(tile, "tileValue")->width(), column);
  // Texts from the server are shown as they are, markup included.
  mw().set_server_address(QStringLiteral("<b>x</b>"));
  process_events();
  // In plain-text mode the tags are drawn as characters. With markup recognised, the address would
  // appear as a bold x.
  EXPECT_EQ(part(tile, "tileValue")->property("textFormat").toInt(), 0);  // Text.PlainText
  EXPECT_EQ(label->property("textFormat").toInt(), 0);

  // The version tile never has a suffix: its label has the whole row.
  QQuickItem* version = item("versionTile");
  // The slot itself is empty, so there is no hidden suffix that could take up room in the row.
  EXPECT_EQ(slot_item(part(version, "tileSuffixSlot")), nullptr);
  EXPECT_EQ(try_find_item(version, QStringLiteral("tileSuffix")), nullptr);
  EXPECT_DOUBLE_EQ(part(version, "tileLabel")->width(), version->width() - 88);
}

// ---------------------------------------------------------------------------------------------
// Status bar

TEST_F(HomeScreenTest, TrackFillAndPercentageFollowTheProgress) {
  // At this width the row is 928 px: 1000 less the bar's 28 px margins and its 8 px padding on
  // both sides.
  host_at(1000);
  struct Row {
    bool determinate;
    float progress;
    int percent;
    bool logs;
    double track, fill;
    const char* percentage;
  };
  // The logs entry takes 112 px and a 12 px gap from the track: 844 - 124 = 720. The fill runs
  // inside the track less 8 px, so a half is 836 / 2 = 418, or 712 / 2 = 356 beside the entry.
  // Indeterminate, the fill is 0 and the text a dash, even at 100%.
  const Row rows[] = {
      {false, 0.5F, 50, false, 844, 0, "—"},     {false, 1.0F, 100, true, 720, 0, "—"},
      {true, 0.5F, 50, false, 844, 418, "50%"},  {true, 0.5F, 50, true, 720, 356, "50%"},
      {true, 0.0F, 0, false, 844, 0, "0%"},      {true, 1.0F, 100, false, 844, 836, "100%"},
      {true, 1.0F, 100, true, 720, 712, "100%"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "determinate " << row.determinate << ", progress "
                                    << row.progress << ", logs " << row.logs);
    mw().set_progress_determinate(row.determinate);
    mw().set_progress(row.progress);
    // The number shown and the width of the fill come from two separate inputs, so a row has to
    // set both of them in step.
    mw().set_progress_percent(row.percent);
    mw().set_diagnostics_available(row.logs);
    process_events();
    EXPECT_DOUBLE_EQ(item("progressTrack")->width(), row.track);
    EXPECT_DOUBLE_EQ(item("progressFill")->width(), row.fill);
    EXPECT_DOUBLE_EQ(item("progressHighlight")->width(), row.fill);
    EXPECT_EQ(item("progressPercent")->property("text").toString(),
              QString::fromUtf8(row.percentage));
    EXPECT_FALSE(item("progressPercent")->property("truncated").toBool());
    // The percentage follows the track's end: 720 + 12 = 732. Its 72 px end at 804, and after
    // another 12 px gap the entry starts at 816, which is 928 - 112.
    EXPECT_DOUBLE_EQ(item("progressPercent")->x(), row.track + 12);
    if (row.logs) {
      ASSERT_NE(logs(), nullptr);
      expect_box(logs(), item("statusProgressRow"), {928 - 112, 0, 112, 28}, "logs entry");
    }
  }
}

TEST_F(HomeScreenTest, DescriptionPrefersAnyMemoryMessageThatIsNotEmpty) {
  struct Row {
    const char* memory_message;
    const char* stage_description;
    const char* shown;
  };
  // The second row pins the rule: a single space counts as a message and hides the stage text,
  // because the choice tests for an empty string and does not trim.
  const Row rows[] = {
      {"", "Игра установлена", "Игра установлена"},
      {" ", "Игра установлена", " "},
      {"Сведения о памяти недоступны", "Игра установлена", "Сведения о памяти недоступны"},
      {"Сведения о памяти недоступны", "", "Сведения о памяти недоступны"},
      {"", "", ""},
      {"", "Игра установлена", "Игра установлена"},  // the message emptied: the stage is back
  };
  QQuickItem* description = item("stageDescription");
  // Taken before the first row, so each row is compared with the same place and a line that shrank
  // with empty text would show.
  const QRectF place = rect_in(description, item("statusBar"));
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "'" << row.memory_message << "'");
    mw().set_memory_limits_message(QString::fromUtf8(row.memory_message));
    mw().set_stage_description(QString::fromUtf8(row.stage_description));
    process_events();
    EXPECT_EQ(description->property("text").toString(), QString::fromUtf8(row.shown));
    EXPECT_EQ(rect_in(description, item("statusBar")), place);  // an empty line keeps its place
  }
}

TEST_F(HomeScreenTest, TheDetailStaysAtTheRightEndAtMost660WideAndTheTitleStopsBeforeIt) {
  // The detail's limit of 660 px only matters when the row is wide enough for it; at this width
  // the row is 928 px.
  host_at(1000);
  QQuickItem* title = item("stageTitle");
  QQuickItem* detail = item("progressDetail");
  const double row = 928;

  // Both short: neither is cut, the detail ends at the row's right end.
  mw().set_stage_title(QStringLiteral("Загрузка Minecraft"));
  mw().set_progress_detail(QStringLiteral("12 из 40 файлов"));
  process_events();
  EXPECT_FALSE(title->property("truncated").toBool());
  EXPECT_FALSE(detail->property("truncated").toBool());
  // The detail is anchored at its right end: its left edge moves as the text grows, and this sum
  // stays at the row's width.
  EXPECT_DOUBLE_EQ(detail->x() + detail->width(), row);
  EXPECT_EQ(detail->property("horizontalAlignment").toInt(), Qt::AlignRight);
  // The 24 px satchel and a 12 px gap come before the title.
  EXPECT_DOUBLE_EQ(title->x(), 36);

  // A long detail: at most 660 wide, cut.
  QString long_detail;
  // Repeated until the text is far wider than 660 px, so the limit and not the text decides the
  // width.
  for (int i = 0; i < 40; ++i) long_detail += QStringLiteral("1 204 из 2 870 файлов • ");
  mw().set_progress_detail(long_detail);
  process_events();
  EXPECT_DOUBLE_EQ(detail->width(), 660);
  EXPECT_TRUE(detail->property("truncated").toBool());
  EXPECT_DOUBLE_EQ(detail->x() + detail->width(), row);

  // A long title as well: cut 12 px before the detail.
  QString long_title;
  for (int i = 0; i < 20; ++i) long_title += QStringLiteral("Подготовка NeoForge ");
  mw().set_stage_title(long_title);
  process_events();
  EXPECT_TRUE(title->property("truncated").toBool());
  // With the detail at 928 - 660 = 268 the title must end at 256, which leaves it 220 px after its
  // start at 36.
  EXPECT_DOUBLE_EQ(title->x() + title->width() + 12, detail->x());
  EXPECT_EQ(title->property("elide").toInt(), Qt::ElideRight);

  // The detail gone: the title has the row up to its end.
  mw().set_progress_detail(QString());
  process_events();
  // An empty detail has no width and sits at the row's end, but the 12 px gap before it remains,
  // so the title ends at 916.
  EXPECT_DOUBLE_EQ(title->x() + title->width() + 12, row);
}

// ---------------------------------------------------------------------------------------------
// The logs entry

TEST_F(HomeScreenTest, LogsEntryOnlyWithDiagnosticsAndNoDialog) {
  struct Row {
    bool diagnostics, dialog, present;
  };
  // The dialog is opened and closed again while diagnostics stay available, so the entry is seen
  // to go and come back. The dialog alone does not bring it up.
  const Row rows[] = {
      {false, false, false}, {true, false, true},  {true, true, false},
      {true, false, true},   {false, true, false}, {false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "diagnostics " << row.diagnostics << ", dialog " << row.dialog);
    mw().set_diagnostics_available(row.diagnostics);
    mw().set_update_dialog_open(row.dialog);
    process_events();
    EXPECT_EQ(logs() != nullptr, row.present);
    // At 1180 wide the row is 1108 px. The percentage and its gap take 84, which leaves 1024; the
    // entry and its gap take 124 more, which leaves 900. Without the entry the track gets that
    // room back.
    EXPECT_DOUBLE_EQ(item("progressTrack")->width(), row.present ? 1108 - 84 - 124 : 1108 - 84);
  }

  // Its look: navy, 112 × 28, always enabled, no parts.
  mw().set_diagnostics_available(true);
  process_events();
  ASSERT_NE(logs(), nullptr);
  EXPECT_EQ(logs()->property("text").toString(), QStringLiteral("Логи"));
  EXPECT_EQ(logs()->size(), QSizeF(112, 28));
  EXPECT_TRUE(logs()->isEnabled());
  EXPECT_FALSE(logs()->property("primary").toBool());
  EXPECT_FALSE(logs()->property("textured").toBool());
  EXPECT_EQ(colour_of(part(logs(), "face")), QColor("#071326"));
  EXPECT_EQ(border_colour_of(part(logs(), "face")), QColor("#4e6c7e"));
  EXPECT_EQ(border_colour_of(part(logs(), "insetLine")), QColor("#315873"));
  for (const char* slot : {"imageLayerSlot", "borderPartSlot", "iconSlot"}) {
    // The optional parts of the button are loaded into slots, so a plain button must leave these
    // slots empty and not merely hide what is in them.
    EXPECT_EQ(slot_item(part(logs(), slot)), nullptr) << slot;
  }
  for (const char* made : {"buttonImageLayer", "buttonBorderOverlay", "buttonIconCell"}) {
    EXPECT_EQ(try_find_item(logs(), QString::fromLatin1(made)), nullptr) << made;
  }
  const QFont font = part(logs(), "caption")->property("font").value<QFont>();
  EXPECT_EQ(font.pixelSize(), 18);
  EXPECT_EQ(font.weight(), 500);
  // Hover and press in the navy look.
  hover(logs());
  EXPECT_EQ(colour_of(part(logs(), "face")), QColor("#0b2035"));
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre_in_window(logs()));
  process_events();
  EXPECT_EQ(colour_of(part(logs(), "face")), QColor("#05101e"));
  EXPECT_DOUBLE_EQ(rect_in(part(logs(), "captionLayer"), logs()).y(), 2);
  // The log starts while the mouse button is held, so what it would catch could only come from the
  // release.
  CallbackLog log(mw());
  QTest::mouseMove(&window(), kAway);
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, kAway);
  process_events();
  EXPECT_EQ(log.take(), Calls{});  // released outside
}

TEST_F(HomeScreenTest, LogsEntryClickFocusesAndRaisesOpenErrorDetailsOnceKeysOncePerPress) {
  mw().set_diagnostics_available(true);
  process_events();
  ASSERT_NE(logs(), nullptr);
  CallbackLog log(mw());
  QQuickItem* keys = part(logs(), "focusArea");
  // Clicking gives the entry the focus as well, and the key rows below rely on that: they do not
  // set it themselves.
  click(logs());
  EXPECT_EQ(log.take(), Calls{"open_error_details()"});
  EXPECT_TRUE(keys->hasActiveFocus());
  EXPECT_EQ(border_colour_of(part(logs(), "face")), QColor("#97d13e"));

  struct Row {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
    bool auto_repeat;
    int raised;
  };
  // A held key sends repeated presses, and each one raises the callback again: three repeats give
  // three calls. The last two rows are keys the entry does not use.
  const Row rows[] = {
      {"Return", Qt::Key_Return, Qt::NoModifier, "\r", false, 1},
      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", false, 1},
      {"Space", Qt::Key_Space, Qt::NoModifier, " ", false, 1},
      {"Space held, three repeats", Qt::Key_Space, Qt::NoModifier, " ", true, 3},
      {"Return held, three repeats", Qt::Key_Return, Qt::NoModifier, "\r", true, 3},
      {"a", Qt::Key_A, Qt::NoModifier, "a", false, 0},
      {"Escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int presses = row.auto_repeat ? 3 : 1;
    const int passed_before = passed_keys();
    for (int i = 0; i < presses; ++i) {
      key(row.key, row.modifiers, row.text, row.auto_repeat);
    }
    // Builds a list with the call repeated `raised` times, which is an empty list for 0.
    EXPECT_EQ(log.take(), Calls(row.raised, "open_error_details()"));
    // A key that raises something stops at the entry. One it does not use goes on to the host and
    // is counted there once.
    EXPECT_EQ(passed_keys() - passed_before, row.raised == 0 ? 1 : 0);
    EXPECT_TRUE(keys->hasActiveFocus());
  }

  // Taken away while it has the focus: gone with its focus.
  QPointer<QQuickItem> entry = logs();
  mw().set_diagnostics_available(false);
  process_events();
  // The guarded pointer turns null when the item is destroyed, so this tells a removed entry from
  // one that is only hidden.
  EXPECT_TRUE(entry.isNull());
  // With the entry gone, Return has to reach nothing that still opens the details.
  key(Qt::Key_Return, Qt::NoModifier, "\r");
  EXPECT_EQ(log.take(), Calls{});
}

// ---------------------------------------------------------------------------------------------
// The spinner

TEST_F(HomeScreenTest, SpinnerExistsWhileProgressIsVisibleTurnsFourDegreesPerTick) {
  // The reset state has no visible progress, so the slot starts empty.
  EXPECT_EQ(spinner(), nullptr);
  mw().set_progress_visible(true);
  process_events();
  QPointer<QQuickItem> shown = spinner();
  ASSERT_FALSE(shown.isNull());
  auto* timer = shown->findChild<QObject*>(QStringLiteral("spinTimer"));
  ASSERT_NE(timer, nullptr);
  // Guarded apart from the spinner, so the test can later tell that the timer died with it and
  // does not go on ticking.
  QPointer<QObject> timer_ref = timer;
  EXPECT_TRUE(timer->property("running").toBool());
  EXPECT_TRUE(timer->property("repeat").toBool());
  EXPECT_EQ(timer->property("interval").toInt(), 16);
  EXPECT_EQ(shown->property("transformOrigin").toInt(), QQuickItem::Center);
  EXPECT_EQ(shown->size(), QSizeF(40, 40));

  // One tick: +4, also from 356 round to 0. (The angle is read and written without the event
  // loop running in between, so the timer's own ticks cannot interleave.)
  shown->setProperty("spin_angle", 100.0);
  // Emits the timer's signal directly, and its handler runs before the call returns. That is
  // exactly one tick, without waiting for the interval.
  QMetaObject::invokeMethod(timer, "triggered");
  EXPECT_DOUBLE_EQ(shown->property("spin_angle").toDouble(), 104);
  // The picture's rotation follows the angle at once, so reading the angle elsewhere in this test
  // stands for the turning itself.
  EXPECT_DOUBLE_EQ(shown->rotation(), 104);
  // 356 + 4 = 360 is brought back to 0, so the angle does not grow without end.
  shown->setProperty("spin_angle", 356.0);
  QMetaObject::invokeMethod(timer, "triggered");
  EXPECT_DOUBLE_EQ(shown->property("spin_angle").toDouble(), 0);

  // It turns by itself while shown.
  EXPECT_TRUE(
      desktop_test::wait_until([&] { return shown->property("spin_angle").toDouble() >= 8; }));

  // Hidden: gone, timer and all; shown again: a new one, upright.
  mw().set_progress_visible(false);
  process_events();
  EXPECT_TRUE(shown.isNull());
  EXPECT_TRUE(timer_ref.isNull());
  EXPECT_EQ(spinner(), nullptr);
  mw().set_progress_visible(true);
  process_events();
  ASSERT_NE(spinner(), nullptr);
  EXPECT_LT(spinner()->property("spin_angle").toDouble(), 8);  // at most a tick since it came
  // Switched off and on with no event loop in between: the slot is filled at once, and no timer
  // can have ticked, so the angle is exactly 0 here.
  mw().set_progress_visible(false);
  mw().set_progress_visible(true);
  QQuickItem* again = spinner();
  ASSERT_NE(again, nullptr);
  EXPECT_DOUBLE_EQ(again->property("spin_angle").toDouble(), 0);
}

// ---------------------------------------------------------------------------------------------
// Accessibility and warnings

TEST_F(HomeScreenTest, AccessibleRolesAndLabels) {
  // The state function fills the window's inputs, and the nodes are what an assistive tool must
  // then find, including one entry for each unnamed picture.
  struct Row {
    const char* name;
    std::function<void(desktop::MainWindow&)> state;
    AccessibleNodes nodes;
  };
  const std::vector<Row> rows = {
      {"signed out, idle",
       [](auto& w) {
         // The setters not called here matter too: the server label and its dash come from the
         // reset state. The empty text is the progress detail, which stays in the tree without
         // content.
         w.set_stage_title(QStringLiteral("Готово к запуску"));
         w.set_stage_description(QStringLiteral("Игра установлена"));
         w.set_game_version(QStringLiteral("1.21.1"));
         w.set_server_address(QStringLiteral("play.quorvale.example"));
       },
       {image, image, text("Quorvale"),         // frame, emblem, title
        image, text("Версия"), text("1.21.1"),  // version tile
        image, text("Проверка сервера"), text("play.quorvale.example"), text("—"),
        button("Войти и играть"), text("Войти и играть"), image,  // Play and its texture
        image, text("Готово к запуску"), text(""), text("Игра установлена"), text("—"),
        image}},  // cat
      {"signed in, downloading, after a failure",
       [](auto& w) {
         // Version and address are left unset and so appear as empty texts. The memory message
         // takes the place of the stage description, and the spinner and the logs entry add their
         // own nodes. Each button is followed by its caption as a separate text.
         w.set_signed_in(true);
         w.set_play_button_text(QStringLiteral("Загрузка..."));
         w.set_stage_title(QStringLiteral("Загрузка Minecraft"));
         w.set_memory_limits_message(QStringLiteral("Сведения о памяти недоступны"));
         w.set_progress_visible(true);
         w.set_progress_determinate(true);
         w.set_progress_percent(42);
         w.set_progress_detail(QStringLiteral("12 из 40"));
         w.set_diagnostics_available(true);
         w.set_server_online(true);
         w.set_server_ping_ms(42);
         w.set_server_status_text(QStringLiteral("Сервер онлайн"));
       },
       {image,
        image,
        text("Quorvale"),
        image,
        text("Версия"),
        text(""),
        image,
        text("Сервер онлайн"),
        text(""),
        text("42 ms"),
        button("Загрузка..."),
        text("Загрузка..."),
        image,
        image,  // the spinner's horseshoe
        image,
        text("Загрузка Minecraft"),
        text("12 из 40"),
        text("Сведения о памяти недоступны"),
        text("42%"),
        button("Логи"),
        text("Логи"),
        image}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The first row's texts must not leak into the second, which expects an empty version and an
    // empty address.
    desktop_test::reset_main_window(mw());
    row.state(mw());
    process_events();
    EXPECT_EQ(desktop_test::accessible_nodes(screen()), row.nodes);
  }
}

TEST_F(HomeScreenTest, NoWarningWhileBuiltUpdatedAndDestroyed) {
  // Built in a busy state, updated through every input, destroyed, built again empty.
  the_host->setProperty("built", false);
  process_events();
  // The screen has to be really gone before the inputs change; otherwise they would update the old
  // screen instead of being read by a new one.
  ASSERT_EQ(try_find_item(the_host, QStringLiteral("HomeScreen")), nullptr);
  mw().set_progress_visible(true);
  mw().set_diagnostics_available(true);
  mw().set_signed_in(true);
  the_host->setProperty("built", true);
  process_events();
  // Both optional parts are there right after the build, so they do not need a later change signal
  // to appear.
  ASSERT_NE(spinner(), nullptr);
  ASSERT_NE(logs(), nullptr);
  mw().set_stage_title(QStringLiteral("<b>Загрузка</b>"));
  mw().set_progress_detail(QStringLiteral("1 из 2"));
  mw().set_progress_determinate(true);
  mw().set_progress(0.75F);
  mw().set_progress_percent(75);
  mw().set_server_signal(2);
  mw().set_server_online(true);
  mw().set_server_ping_ms(180);
  // The dialog and the hidden progress take the logs entry and the spinner away while the other
  // updates are still arriving, so their removal is covered as well.
  mw().set_update_dialog_open(true);
  mw().set_progress_visible(false);
  process_events();
  // Smaller than the usual size in both directions, then back, so the bindings of the layout run
  // again twice.
  host_at(900, 400);
  host_at(1180, 690);
  the_host->setProperty("built", false);
  process_events();
  // The facade is reset while no screen is bound to it, so the screen built next starts from the
  // empty state instead of being updated into it.
  desktop_test::reset_main_window(mw());
  the_host->setProperty("built", true);
  process_events();
  EXPECT_NE(try_find_item(the_host, QStringLiteral("HomeScreen")), nullptr);
  // The gate in TearDown fails the test on any warning.
}

}  // namespace

// The setup is filled in first and the run is started last, because the tests need the host loaded
// and bound to the facade before SetUp can use it.
int main(int argc, char** argv) {
  desktop_test::WindowTestSetup setup;
  setup.qml = kHost;
  setup.qml_url = QStringLiteral("qrc:/home_screen_host.qml");
  // Gives the address of the global, so the tests see the host item once it has been loaded.
  setup.loaded = &the_host;
  setup.prepare = [](desktop::MainWindowView& view, QQuickItem* host) {
    // The facade is passed as a plain QObject pointer because the host declares the property as
    // QtObject. HomeScreen then gets it through its own binding to the host.
    host->setProperty("mainWindow", QVariant::fromValue<QObject*>(&view.main_window()));
    // The window's own screens stay out of the way: hidden, they take no input and no focus.
    if (QQuickItem* area =
            desktop_test::try_find_item(view.window(), QStringLiteral("contentArea"))) {
      area->setVisible(false);
    }
  };
  // The result becomes the exit code of the program, so a failed run is reported to whoever
  // started it.
  return desktop_test::run_tests_on_window(argc, argv, the_view, setup);
}
