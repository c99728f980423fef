// The window's push button, offscreen: a few instances in each look, laid over the window (one
// QML load for the whole program), driven by the pointer and the keyboard.

#include <gtest/gtest.h>

#include <QCursor>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <map>
#include <string>
#include <vector>

#include "desktop/window/main_window_view.hpp"
#include "desktop/tests/support/qml_test_support.hpp"
#include "desktop/tests/support/window_test_main.hpp"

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

// Drives real ActionButton instances with synthesized pointer and key events, then checks the
// resulting colours, geometry, focus, child items and `clicked` signals. `main` gives the runner
// the QML text and these two pointers; the tests dereference both, so they must be set before the
// first test runs. The window and buttons are shared between tests: SetUp puts back the enabled
// state, focus, pointer position and key counter, while a test that changes another button
// property restores it itself. TearDown fails a test that left Qt warnings behind.
desktop::MainWindowView* the_view = nullptr;
// Root item of kHarness, filled in through `setup.loaded` in `main`. Button lookups start here,
// and so does the baseline for opacity.
QQuickItem* the_harness = nullptr;

// The instances under test. The harness takes every key that the buttons pass on and keeps the
// last one's text, so a key that goes on to the enclosing items is seen arriving there.
constexpr const char* kHarness = R"(
import QtQuick
import Quorvale.Ui

Item {
    objectName: "harness"
    x: 0
    y: 60
    width: 1180
    height: 690
    z: 100

    property int passed_keys: 0
    property bool green_focus_at_click: false

    Keys.onPressed: (event) => {
        passed_keys += 1
        event.accepted = true
    }

    ActionButton {
        objectName: "navy"
        x: 40; y: 40; width: 240; height: 44
        text: "Назад"
    }
    ActionButton {
        objectName: "green"
        x: 40; y: 110; width: 320; height: 54
        primary: true
        font_size: 29
        text: "Открыть бота"
        onClicked: parent.green_focus_at_click = has_focus
    }
    ActionButton {
        objectName: "textured"
        x: 40; y: 190; width: 400; height: 100
        primary: true
        textured: true
        font_size: 29
        text: "Играть"
    }
    ActionButton {
        objectName: "play"
        x: 480; y: 190; width: 400; height: 100
        primary: true
        textured: true
        texture: Images.playTexture
        texture_opacity: 1
        texture_fill_mode: Image.Stretch
        texture_smooth: false
        text: "Играть"
    }
    ActionButton {
        objectName: "navyIcon"
        x: 40; y: 320; width: 300; height: 44
        icon_visible: true
        text: "Логи"
    }
    ActionButton {
        objectName: "greenIcon"
        x: 480; y: 320; width: 300; height: 54
        primary: true
        icon_visible: true
        text: "Играть"
    }
    ActionButton {
        objectName: "long"
        x: 40; y: 400; width: 200; height: 44
        text: "Очень длинная подпись, которой не хватает места"
    }
}
)";

// In window coordinates. The harness covers y 60 to 750, so this point is at (1150, 670) inside
// it, while the buttons end at x 880 and y 444. A button added near the lower right corner would
// break the tests that rely on an empty spot.
const QPoint kAway(1150, 730);  // over the harness, on no button

class ActionButtonTest : public testing::Test {
 protected:
  QQuickWindow& window() { return the_view->window(); }
  // Names are the objectName values from kHarness. They go through fromLatin1, so keep them ASCII.
  QQuickItem* button(const char* name) { return find_item(the_harness, QString::fromLatin1(name)); }
  // Searches below one button, because the instances repeat the same part names ("face",
  // "caption", "focusArea").
  QQuickItem* part(QQuickItem* button, const char* name) {
    return find_item(button, QString::fromLatin1(name));
  }
  // Gives the object a slot currently holds, or null while its part is turned off. The slot itself
  // must exist, since its `item` property is read without a check.
  QObject* slot_item(QQuickItem* button, const char* slot) {
    return part(button, slot)->property("item").value<QObject*>();
  }

  // Besides running before each test, this is called by hand inside the table loops, so that one
  // row's hover, focus or disabled state does not leak into the next.
  void SetUp() override {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    // Comes before the rest because tests leave buttons disabled, and a disabled button takes
    // neither focus nor pointer.
    for (QQuickItem* each : desktop_test::items_of_type(the_harness, "ActionButton")) {
      each->setEnabled(true);
    }
    desktop_test::clear_focus(window());
    the_harness->setProperty("passed_keys", 0);
    // Parks the pointer off the buttons; otherwise one could start out hovered from the previous
    // row and show its hover colour.
    QTest::mouseMove(&window(), kAway);
    process_events();
  }

  void TearDown() override {
    // Handles what is still queued first, so a warning it causes is charged to this test and not
    // to the next one.
    process_events();
    EXPECT_EQ(desktop_test::take_qt_warnings(), std::vector<std::string>{})
        << "Qt reported warnings";
  }

  // Counts the keys no button accepted: Qt offers an unaccepted key press to the parent items in
  // turn, and the harness accepts it there.
  int passed_keys() { return the_harness->property("passed_keys").toInt(); }
};

// ---------------------------------------------------------------------------------------------
// Looks

enum class State { Normal, Hovered, Pressed, Focused, Disabled };

const char* state_name(State state) {
  switch (state) {
    case State::Normal:
      return "normal";
    case State::Hovered:
      return "hovered";
    case State::Pressed:
      return "pressed";
    case State::Focused:
      return "focused";
    case State::Disabled:
      return "disabled";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new state is not handled.
  return "?";
}

// Each row resets the fixture, brings one button into one state with real input, and compares what
// is drawn. A Pressed row also ends its gesture, because the mouse button would otherwise still be
// down in the next row.
TEST_F(ActionButtonTest, LooksByStateInEachLook) {
  struct Row {
    const char* button;
    State state;
    // Colour strings are as QColor parses them: eight digits start with the alpha, so "#33120a03"
    // is #120a03 at alpha 0x33 = 51 of 255.
    const char* face;
    const char* border;
    int border_width;
    double opacity;          // the button as a whole
    // Product of the opacities from the caption upwards. A disabled navy button gives 0.55 here as
    // well, so the caption is not dimmed a second time; the disabled textured button stays at 1
    // and only its caption drops to 0.65.
    double caption_opacity;  // the caption as drawn
    const char* overlay;     // the textured look's overlay fill, "" where there is none
    const char* overlay_stroke;
  };
  // Reading the rows by column: hover and press change the face fill, focus changes the border
  // colour. The textured look has a face border of width 0 and shows its stroke on the overlay,
  // which is why the focus colour is expected in both places.
  const Row rows[] = {
      {"navy", State::Normal, "#071326", "#4e6c7e", 2, 1, 1, "", ""},
      {"navy", State::Hovered, "#0b2035", "#4e6c7e", 2, 1, 1, "", ""},
      {"navy", State::Pressed, "#05101e", "#4e6c7e", 2, 1, 1, "", ""},
      {"navy", State::Focused, "#071326", "#97d13e", 2, 1, 1, "", ""},
      {"navy", State::Disabled, "#071326", "#4e6c7e", 2, 0.55, 0.55, "", ""},
      {"green", State::Normal, "#74ae2a", "#b57a3a", 3, 1, 1, "", ""},
      {"green", State::Hovered, "#97d13e", "#b57a3a", 3, 1, 1, "", ""},
      {"green", State::Pressed, "#4d7d1d", "#b57a3a", 3, 1, 1, "", ""},
      {"green", State::Focused, "#74ae2a", "#97d13e", 3, 1, 1, "", ""},
      {"green", State::Disabled, "#74ae2a", "#b57a3a", 3, 0.55, 0.55, "", ""},
      {"textured", State::Normal, "#00000000", "#b57a3a", 0, 1, 1, "#33120a03", "#382514"},
      {"textured", State::Hovered, "#1fffffff", "#b57a3a", 0, 1, 1, "#18ffffff", "#382514"},
      {"textured", State::Pressed, "#6606111e", "#b57a3a", 0, 1, 1, "#66140a03", "#382514"},
      {"textured", State::Focused, "#00000000", "#97d13e", 0, 1, 1, "#33120a03", "#97d13e"},
      {"textured", State::Disabled, "#00000000", "#b57a3a", 0, 1, 0.65, "#80140a03", "#382514"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.button << ", " << state_name(row.state));
    SetUp();
    QQuickItem* under_test = button(row.button);
    // Taken in window coordinates, which is what the QTest mouse functions expect.
    const QPoint centre = centre_in_window(under_test);
    switch (row.state) {
      case State::Normal:
        break;
      case State::Hovered:
        QTest::mouseMove(&window(), centre);
        break;
      case State::Pressed:
        QTest::mouseMove(&window(), centre);
        // Press without release: the button has to be held while the looks are compared. The
        // release follows at the end of the row.
        QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre);
        break;
      case State::Focused:
        // The focus belongs to this inner item, not to the button's root item.
        part(under_test, "focusArea")->forceActiveFocus();
        break;
      case State::Disabled:
        // Hovered first, then disabled under the pointer, which moves on over the button.
        QTest::mouseMove(&window(), centre);
        // Lets the hover take effect before the button is disabled, so the row proves that the
        // hover look is dropped and not merely that it never appeared.
        process_events();
        under_test->setEnabled(false);
        process_events();
        // One pixel further on, so that a fresh move event arrives while the button is already
        // disabled.
        QTest::mouseMove(&window(), centre + QPoint(1, 1));
        break;
    }
    process_events();

    QQuickItem* face = part(under_test, "face");
    EXPECT_EQ(colour_of(face), QColor(row.face));
    // Compared as a number too, so a failure in transparency alone is easy to read.
    EXPECT_EQ(colour_of(face).alpha(), QColor(row.face).alpha());
    EXPECT_EQ(border_colour_of(face), QColor(row.border));
    // `border` is a grouped property: its value is an object, and the width has to be read from
    // that object.
    EXPECT_EQ(face->property("border").value<QObject*>()->property("width").toInt(),
              row.border_width);
    EXPECT_DOUBLE_EQ(under_test->opacity(), row.opacity);
    // Dividing by the harness's own value cancels any opacity applied above it, leaving only what
    // the button contributes.
    EXPECT_DOUBLE_EQ(
        effective_opacity(part(under_test, "caption")) / effective_opacity(the_harness),
        row.caption_opacity);
    // The navy and green looks have no overlay item, so it must not be looked up for them.
    if (*row.overlay != '\0') {
      QQuickItem* overlay = part(under_test, "buttonBorderOverlay");
      EXPECT_EQ(colour_of(overlay), QColor(row.overlay));
      EXPECT_EQ(colour_of(overlay).alpha(), QColor(row.overlay).alpha());
      EXPECT_EQ(border_colour_of(overlay), QColor(row.overlay_stroke));
    }
    // Hover and press looks come with the pointing hand; a disabled button shows the arrow.
    if (row.state == State::Hovered || row.state == State::Pressed) {
      EXPECT_EQ(window().cursor().shape(), Qt::PointingHandCursor);
    }
    if (row.state == State::Disabled) {
      EXPECT_EQ(window().cursor().shape(), Qt::ArrowCursor);
    }

    if (row.state == State::Pressed) {
      // Released away from the button: no click.
      QSignalSpy clicks(under_test, SIGNAL(clicked()));
      // Moves out before releasing, so the button sees the pointer leave while it is held. The spy
      // was made after the press and counts this release alone.
      QTest::mouseMove(&window(), kAway);
      QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, kAway);
      process_events();
      EXPECT_EQ(clicks.count(), 0);
    }
  }
}

// Checks values that do not depend on state, so the rows need no reset between them.
TEST_F(ActionButtonTest, InsetLineAndCaptionFontByLook) {
  struct Row {
    const char* button;
    const char* inset;
    int size, weight;
    double letter_spacing;
  };
  // The harness gives navy no font_size, so 18 is the button's own default; green and textured
  // both ask for 29.
  const Row rows[] = {
      {"navy", "#315873", 18, 500, 0},
      {"green", "#b9dc62", 29, 600, 2},
      {"textured", "#b9dc62", 29, 600, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.button);
    QQuickItem* under_test = button(row.button);
    QQuickItem* inset = part(under_test, "insetLine");
    // Four pixels in from each side: the green button of 320 by 54 gets a line rectangle of 312 by
    // 46 at (4, 4).
    EXPECT_EQ(rect_in(inset, under_test),
              QRectF(4, 4, under_test->width() - 8, under_test->height() - 8));
    EXPECT_EQ(border_colour_of(inset), QColor(row.inset));
    // The fill must stay fully transparent, since this item lies above the picture and the overlay
    // and would hide them.
    EXPECT_EQ(colour_of(inset).alpha(), 0);
    QQuickItem* caption = part(under_test, "caption");
    const QFont font = caption->property("font").value<QFont>();
    EXPECT_EQ(font.family(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(font.pixelSize(), row.size);
    EXPECT_EQ(font.weight(), row.weight);
    EXPECT_DOUBLE_EQ(font.letterSpacing(), row.letter_spacing);
    EXPECT_EQ(colour_of(caption), QColor("#fff9e9"));
    // As tall as the button, so the text is placed within the full height and the caption's y is 0
    // at rest.
    EXPECT_EQ(caption->height(), under_test->height());
  }
}

// Covers a button with a caption only and one with an icon, since both parts of the content have
// to move together.
TEST_F(ActionButtonTest, ContentMovesTwoPixelsDownWhilePressed) {
  for (const char* name : {"navy", "greenIcon"}) {
    SCOPED_TRACE(name);
    SetUp();
    QQuickItem* under_test = button(name);
    QQuickItem* caption = part(under_test, "caption");
    // Measured at rest and relative to the button; the later checks compare against it, so it has
    // to be taken before the press.
    const QRectF caption_at = rect_in(caption, under_test);
    QQuickItem* icon = nullptr;
    QRectF icon_at;
    // Navy has no icon, so `icon` stays null and the icon check below is skipped for it.
    if (auto* held = slot_item(under_test, "iconSlot")) {
      icon = qobject_cast<QQuickItem*>(held);
      icon_at = rect_in(icon, under_test);
    }
    EXPECT_EQ(caption_at.y(), 0);

    const QPoint centre = centre_in_window(under_test);
    QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre);
    process_events();
    // The button's own rectangle is the reference, so this proves that the content moves inside a
    // face that stays put.
    EXPECT_EQ(rect_in(caption, under_test), caption_at.translated(0, 2));
    if (icon != nullptr) {
      EXPECT_EQ(rect_in(icon, under_test), icon_at.translated(0, 2));
    }
    // Still held, the pointer outside: the content stays down (the button is still pressed).
    QTest::mouseMove(&window(), kAway);
    process_events();
    EXPECT_EQ(rect_in(caption, under_test), caption_at.translated(0, 2));
    // Ends the press even though the pointer is outside; only the release brings the content back
    // up.
    QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, kAway);
    process_events();
    EXPECT_EQ(rect_in(caption, under_test), caption_at);
  }
}

// ---------------------------------------------------------------------------------------------
// Content row

TEST_F(ActionButtonTest, CaptionCentredIconCellFirstLongCaptionClipped) {
  // Without an icon: the caption at its natural width, centred.
  QQuickItem* navy = button("navy");
  QQuickItem* layer = part(navy, "captionLayer");
  QQuickItem* caption = part(navy, "caption");
  // implicitWidth is the width the text wants by itself, so equality means it is neither stretched
  // nor cut.
  EXPECT_DOUBLE_EQ(layer->width(), caption->implicitWidth());
  // Compared with a tolerance because half of a text width is rarely a round number.
  EXPECT_NEAR(layer->x() + layer->width() / 2, navy->width() / 2, 0.01);
  EXPECT_EQ(slot_item(navy, "iconSlot"), nullptr);

  // With an icon: the 38 (navy) or 42 (green) wide cell, 12 before the caption, both centred.
  struct Row {
    const char* button;
    double size;
  };
  for (const Row& row : {Row{"navyIcon", 38}, Row{"greenIcon", 42}}) {
    SCOPED_TRACE(row.button);
    QQuickItem* with_icon = button(row.button);
    auto* cell = qobject_cast<QQuickItem*>(slot_item(with_icon, "iconSlot"));
    // Stops here when the slot is empty or holds no visual item, because the cell is dereferenced
    // below.
    ASSERT_NE(cell, nullptr);
    QQuickItem* icon_layer = part(with_icon, "captionLayer");
    const QRectF cell_at = rect_in(cell, with_icon);
    const QRectF caption_at = rect_in(icon_layer, with_icon);
    // The cell is as wide as the icon but as tall as the button: 38 by 44 for navyIcon, 42 by 54
    // for greenIcon.
    EXPECT_EQ(cell_at.size(), QSizeF(row.size, with_icon->height()));
    EXPECT_EQ(cell_at.y(), 0);
    EXPECT_DOUBLE_EQ(caption_at.x(), cell_at.right() + 12);
    // Left margin equals right margin, measured over cell, gap and caption together.
    EXPECT_NEAR(cell_at.left(), with_icon->width() - caption_at.right(), 0.01);  // centred
    QQuickItem* image = part(with_icon, "buttonIcon");
    // The icon sits 2 below the exact middle even at rest: (44 - 38) / 2 + 2 = 5 for navyIcon and
    // (54 - 42) / 2 + 2 = 8 for greenIcon.
    EXPECT_EQ(rect_in(image, cell),
              QRectF(0, (with_icon->height() - row.size) / 2 + 2, row.size, row.size));
    EXPECT_EQ(colour_of(cell).alpha(), 0);
  }

  // A caption wider than the button: its cell stops 24 short of both edges and clips the rest.
  QQuickItem* long_button = button("long");
  QQuickItem* long_layer = part(long_button, "captionLayer");
  // Precondition for the check below: with a font that made the caption fit, the clipping would
  // not be exercised.
  ASSERT_GT(part(long_button, "caption")->implicitWidth(), long_button->width());
  // For the 200 wide button this is x 24 and width 200 - 48 = 152.
  EXPECT_EQ(rect_in(long_layer, long_button), QRectF(24, 0, long_button->width() - 48, 44));
  EXPECT_TRUE(long_layer->clip());
}

// ---------------------------------------------------------------------------------------------
// Activation

struct KeyRow {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  const char* text;
  bool auto_repeat;
  // True means one `clicked` and the key is consumed; false means no click and the key reaches the
  // harness.
  bool activates;
};
// Modifiers do not stop Return or Space from activating, and an auto-repeated press counts as a
// press of its own.
const KeyRow kKeys[] = {
    {"Return", Qt::Key_Return, Qt::NoModifier, "\r", false, true},
    {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", false, true},
    {"Space", Qt::Key_Space, Qt::NoModifier, " ", false, true},
    {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, "\r", false, true},
    {"Ctrl+Space", Qt::Key_Space, Qt::ControlModifier, " ", false, true},
    {"Space repeated", Qt::Key_Space, Qt::NoModifier, " ", true, true},
    {"Return repeated", Qt::Key_Return, Qt::NoModifier, "\r", true, true},
    {"a", Qt::Key_A, Qt::NoModifier, "a", false, false},
    {"Escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", false, false},
    {"Down", Qt::Key_Down, Qt::NoModifier, "", false, false},
};

TEST_F(ActionButtonTest, KeysRaiseClickedOncePerPressAndPassOthersOn) {
  QQuickItem* navy = button("navy");
  QQuickItem* focus_area = part(navy, "focusArea");
  QSignalSpy clicks(navy, SIGNAL(clicked()));
  for (const KeyRow& row : kKeys) {
    SCOPED_TRACE(row.name);
    focus_area->forceActiveFocus();
    // The counter runs on through the rows, so each row looks at the difference.
    const int passed_before = passed_keys();
    desktop_test::press_key(window(), row.key, row.modifiers, QString::fromLatin1(row.text),
                            row.auto_repeat);
    EXPECT_EQ(clicks.count(), row.activates ? 1 : 0);
    // Together with the click count this rules out a key that both activates the button and
    // travels on to the enclosing items.
    EXPECT_EQ(passed_keys() - passed_before, row.activates ? 0 : 1);
    EXPECT_TRUE(focus_area->hasActiveFocus());  // keys do not move the focus
    // The spy accumulates; without this the second activating row would already see 2.
    clicks.clear();
  }

  // Releases alone raise nothing; nor do keys while the button has no focus.
  focus_area->forceActiveFocus();
  // Sent with the focus on the button, so a button that activated on release would be caught here.
  desktop_test::release_key(window(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  desktop_test::release_key(window(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  EXPECT_EQ(clicks.count(), 0);
  desktop_test::clear_focus(window());
  desktop_test::press_key(window(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  desktop_test::press_key(window(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  EXPECT_EQ(clicks.count(), 0);
}

// The order within a click matters: focus moves on release, before the signal, so a handler that
// reads `has_focus` sees true.
TEST_F(ActionButtonTest, AClickFocusesThenRaisesAPressAloneDoesNeither) {
  QQuickItem* green = button("green");
  QQuickItem* focus_area = part(green, "focusArea");
  QSignalSpy clicks(green, SIGNAL(clicked()));
  // Cleared here because SetUp does not touch it, and a true left from an earlier run would make
  // the check below pass by itself.
  the_harness->setProperty("green_focus_at_click", false);

  const QPoint centre = centre_in_window(green);
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre);
  process_events();
  // Read between press and release, the only moment at which focus taken on press could be told
  // from focus taken on click.
  EXPECT_FALSE(focus_area->hasActiveFocus());
  EXPECT_EQ(clicks.count(), 0);
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, centre);
  process_events();
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_TRUE(focus_area->hasActiveFocus());
  // The focus had moved before `clicked` ran.
  EXPECT_TRUE(the_harness->property("green_focus_at_click").toBool());
  EXPECT_EQ(border_colour_of(part(green, "face")), QColor("#97d13e"));

  // A press on the button released outside it: nothing, and the focus stays where it was.
  desktop_test::clear_focus(window());
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre);
  QTest::mouseMove(&window(), kAway);
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, kAway);
  process_events();
  // Still the one click from the first half, since the spy was not cleared.
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_FALSE(focus_area->hasActiveFocus());
}

// Tab follows the order of the buttons in kHarness: navy, green, textured, play. Rearranging them
// there changes the stops expected here.
TEST_F(ActionButtonTest, DisabledTakesNoClickNoKeyAndNoFocus) {
  QQuickItem* navy = button("navy");
  QQuickItem* green = button("green");
  QQuickItem* textured = button("textured");
  QSignalSpy green_clicks(green, SIGNAL(clicked()));

  // Focused, then disabled: the focus goes and keys no longer reach it.
  part(green, "focusArea")->forceActiveFocus();
  // Without this, the loss of focus checked after disabling could pass on a button that never had
  // it.
  ASSERT_TRUE(part(green, "focusArea")->hasActiveFocus());
  green->setEnabled(false);
  process_events();
  EXPECT_FALSE(part(green, "focusArea")->hasActiveFocus());
  desktop_test::press_key(window(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  desktop_test::press_key(window(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier, centre_in_window(green));
  process_events();
  EXPECT_EQ(green_clicks.count(), 0);
  // Even an explicit request must not give a disabled button the focus.
  part(green, "focusArea")->forceActiveFocus();
  EXPECT_FALSE(part(green, "focusArea")->hasActiveFocus());

  // Tab from the navy button skips the disabled green one.
  part(navy, "focusArea")->forceActiveFocus();
  desktop_test::press_key(window(), Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
  // Green would be the next stop after navy, so landing on textured shows that it was passed over.
  EXPECT_TRUE(part(textured, "focusArea")->hasActiveFocus());
  // Enabled again, it is the next stop.
  green->setEnabled(true);
  process_events();
  part(navy, "focusArea")->forceActiveFocus();
  desktop_test::press_key(window(), Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
  EXPECT_TRUE(part(green, "focusArea")->hasActiveFocus());
  // A textured button disabled is skipped as well, though drawn at full opacity.
  textured->setEnabled(false);
  process_events();
  part(green, "focusArea")->forceActiveFocus();
  desktop_test::press_key(window(), Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
  EXPECT_FALSE(part(textured, "focusArea")->hasActiveFocus());
  // The stop after textured, which proves that Tab moved on and did not simply stay on green.
  EXPECT_TRUE(part(button("play"), "focusArea")->hasActiveFocus());
}

// ---------------------------------------------------------------------------------------------
// Parts

TEST_F(ActionButtonTest, PartsExistOnlyWhereTheUseTurnsThemOn) {
  // Compares which slots are filled for each use; a part that is off must not exist at all, rather
  // than being hidden.
  struct Row {
    const char* button;
    bool image_layer, border, icon;
  };
  const Row rows[] = {
      {"navy", false, false, false},    {"green", false, false, false},
      {"textured", true, true, false},  {"play", true, true, false},
      {"navyIcon", false, false, true}, {"greenIcon", false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.button);
    QQuickItem* under_test = button(row.button);
    EXPECT_EQ(slot_item(under_test, "imageLayerSlot") != nullptr, row.image_layer);
    EXPECT_EQ(slot_item(under_test, "borderPartSlot") != nullptr, row.border);
    EXPECT_EQ(slot_item(under_test, "iconSlot") != nullptr, row.icon);
  }

  // Turned on and off: the part comes and goes with its condition.
  QQuickItem* navy = button("navy");
  // Changes the condition on a live button, so the slot must follow it and not just its value at
  // creation. Ending on false also returns the shared navy button to its initial look.
  navy->setProperty("icon_visible", true);
  process_events();
  EXPECT_NE(slot_item(navy, "iconSlot"), nullptr);
  navy->setProperty("icon_visible", false);
  process_events();
  EXPECT_EQ(slot_item(navy, "iconSlot"), nullptr);
}

TEST_F(ActionButtonTest, TheTexturedLayersFillTheButtonUnderTheInsetLine) {
  struct Row {
    const char* button;
    double opacity;
    // A number, because the enum value is read through the property system and arrives as an int.
    int fill_mode;  // Image.FillMode
    bool smooth;
  };
  // The first row shows the button's defaults, as the harness sets none of these on "textured";
  // "play" overrides all three.
  const Row rows[] = {
      {"textured", 0.16, 2 /* PreserveAspectCrop */, true},
      {"play", 1, 0 /* Stretch */, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.button);
    QQuickItem* under_test = button(row.button);
    const QRectF whole(0, 0, under_test->width(), under_test->height());
    QQuickItem* layer = part(under_test, "buttonImageLayer");
    QQuickItem* image = part(under_test, "buttonTexture");
    QQuickItem* overlay = part(under_test, "buttonBorderOverlay");
    EXPECT_EQ(rect_in(layer, under_test), whole);
    EXPECT_EQ(rect_in(image, under_test), whole);
    EXPECT_EQ(rect_in(overlay, under_test), whole);
    EXPECT_DOUBLE_EQ(layer->opacity(), row.opacity);
    EXPECT_EQ(image->property("fillMode").toInt(), row.fill_mode);
    EXPECT_EQ(image->property("smooth").toBool(), row.smooth);
    EXPECT_EQ(overlay->property("border").value<QObject*>()->property("width").toInt(), 3);
    EXPECT_EQ(overlay->property("radius").toDouble(), 0);
    // Drawn in this order: picture, overlay, inset line, content.
    QQuickItem* clip = part(under_test, "faceClip");
    // Siblings with equal z are painted in child order, so the position in this list decides what
    // covers what. Empty slots are counted too, so the size is fixed.
    QList<QQuickItem*> order = clip->childItems();
    ASSERT_EQ(order.size(), 4);
    EXPECT_EQ(order[0]->objectName(), QStringLiteral("imageLayerSlot"));
    EXPECT_EQ(order[1]->objectName(), QStringLiteral("borderPartSlot"));
    EXPECT_EQ(order[2]->objectName(), QStringLiteral("insetLine"));
    EXPECT_EQ(order[3]->objectName(), QStringLiteral("contentRow"));
  }
  // Checked on "play" because it names its own texture; a picture that failed to load would still
  // pass the geometry checks above.
  EXPECT_EQ(part(button("play"), "buttonTexture")->property("status").toInt(), 1);  // Ready
}

// ---------------------------------------------------------------------------------------------
// Accessibility

TEST_F(ActionButtonTest, AccessibleAsAButtonWithItsCaptionAsText) {
  const AccessibleNode image{QAccessible::Graphic, QString()};
  // Expected nodes of a plain button: the same label once for the button and once for its caption.
  // Labels are Cyrillic, hence fromUtf8 here.
  auto pair = [](const char* label) {
    return AccessibleNodes{{QAccessible::Button, QString::fromUtf8(label)},
                           {QAccessible::StaticText, QString::fromUtf8(label)}};
  };
  EXPECT_EQ(desktop_test::accessible_nodes(button("navy")), pair("Назад"));
  EXPECT_EQ(desktop_test::accessible_nodes(button("green")), pair("Открыть бота"));
  // A picture adds one nameless graphic node, whether it is a texture or an icon.
  AccessibleNodes textured = pair("Играть");
  textured.insert(image);
  EXPECT_EQ(desktop_test::accessible_nodes(button("textured")), textured);
  AccessibleNodes with_icon = pair("Логи");
  with_icon.insert(image);
  EXPECT_EQ(desktop_test::accessible_nodes(button("navyIcon")), with_icon);

  // The label follows the caption.
  button("navy")->setProperty("text", QStringLiteral("Чтение..."));
  process_events();
  EXPECT_EQ(desktop_test::accessible_nodes(button("navy")), pair("Чтение..."));
  // The instance is shared and SetUp does not reset captions, so the original text is put back.
  button("navy")->setProperty("text", QStringLiteral("Назад"));
}

}  // namespace

int main(int argc, char** argv) {
  desktop_test::WindowTestSetup setup;
  // The instances come from inline text, so the URL below gives that text a name of its own.
  setup.qml = kHarness;
  setup.qml_url = QStringLiteral("qrc:/action_button_harness.qml");
  // Passes the address, so the runner can store the loaded root item there before the tests use
  // it.
  setup.loaded = &the_harness;
  return desktop_test::run_tests_on_window(argc, argv, the_view, setup);
}
