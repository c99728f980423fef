// The settings screen, offscreen, in the real window (one QML load for the whole program). The
// window facade stands in for the shell: its handlers log each settings callback together with
// the `memory_input` the window holds when it is raised, and a test that needs the shell's answer
// writes it from the handler.

#include <gtest/gtest.h>

#include <QAccessibleActionInterface>
#include <QAccessibleInterface>
#include <QAccessibleValueInterface>
#include <QCursor>
#include <QFont>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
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
using desktop_test::try_find_item;
using Calls = std::vector<std::string>;

// The one window shared by the tests. It is null until `run_tests_on_window`, called from `main`,
// has built the window and filled it in, so nothing may use it during static initialisation.
desktop::MainWindowView* the_view = nullptr;

// The window is 1180 by 750 and the card covers x 170 to 1010 and y 84 to 726, so this point lies
// to the left of the card and below it.
const QPoint kAway(5, 745);  // inside the window, outside the card
// What the hint line says while `settings_error` is empty; an error text takes its place.
const QString kDefaultHint = QStringLiteral(
    "Память применяется со следующего запуска. Игра может использовать больше указанного "
    "объёма.");
const QString kFixHint = QStringLiteral("Сохранено 512 МБ; допустимо 1024 МБ.");

// The labels are Cyrillic literals, so they are decoded as UTF-8. The second overload takes
// constants that already are a QString.
AccessibleNode text(const char* label) {
  return {QAccessible::StaticText, QString::fromUtf8(label)};
}
AccessibleNode text(const QString& label) { return {QAccessible::StaticText, label}; }
// A button's caption is a node of its own with the same label, so expected lists name a button
// together with a matching `text`.
AccessibleNode button(const char* label) { return {QAccessible::Button, QString::fromUtf8(label)}; }

// The fake shell: every settings callback is logged as "name(arguments)" at the moment it is
// raised, an edit as "memory_input_edited(text)@memory_input"; the slider's values are also kept
// exactly. `answer` holds what a test wants the shell to do in reply.
class ShellLog {
 public:
  // The handlers capture `this`, so the log must not move or be copied and must clear them when it
  // goes.
  explicit ShellLog(desktop::MainWindow& window) : window_(window) {
    window.on_open_settings([this] { record("open_settings()"); });
    window.on_close_settings([this] { record("close_settings()"); });
    window.on_refresh_memory_info([this] { record("refresh_memory_info()"); });
    window.on_save_settings_clicked([this] { record("save_settings_clicked()"); });
    window.on_fix_memory_value([this] { record("fix_memory_value()"); });
    // The text after the @ is read from the window inside the callback. Both halves being equal
    // proves that the window's text was written before the shell was told.
    window.on_memory_input_edited([this](const QString& text) {
      record("memory_input_edited(" + text.toStdString() + ")@" +
             window_.memory_input().toStdString());
    });
    window.on_memory_step(
        [this](int direction) { record("memory_step(" + std::to_string(direction) + ")"); });
    window.on_memory_slider_moved([this](float value) {
      // Stored before `record`, so that an answer to this callback would already find the value.
      // The call is logged without its value, because floats are compared exactly from the
      // separate list.
      slider_values.push_back(value);
      record("memory_slider_moved");
    });
  }
  // The window outlives the log. A handler left behind would call into a destroyed object at the
  // next click.
  ~ShellLog() {
    window_.on_open_settings(nullptr);
    window_.on_close_settings(nullptr);
    window_.on_refresh_memory_info(nullptr);
    window_.on_save_settings_clicked(nullptr);
    window_.on_fix_memory_value(nullptr);
    window_.on_memory_input_edited(nullptr);
    window_.on_memory_step(nullptr);
    window_.on_memory_slider_moved(nullptr);
  }
  ShellLog(const ShellLog&) = delete;
  ShellLog& operator=(const ShellLog&) = delete;

  // Hands over the calls and leaves the list empty. Slider values are drained separately by
  // `take_values`, so a test that compares both has to take both.
  Calls take() { return std::exchange(calls_, {}); }
  std::vector<float> take_values() { return std::exchange(slider_values, {}); }

  // Keyed by the callback's name without arguments.
  std::map<std::string, std::function<void(desktop::MainWindow&)>> answer;
  std::vector<float> slider_values;

 private:
  // Logs first and answers second, still inside the callback, so a shell that closes the screen or
  // rewrites the text does it while the control that raised the call is still at work. The key is
  // the part before the bracket: "memory_step(1)" looks up "memory_step"; a name without a bracket
  // is used whole.
  void record(const std::string& call) {
    calls_.push_back(call);
    const std::string name = call.substr(0, call.find('('));
    if (auto found = answer.find(name); found != answer.end()) found->second(window_);
  }

  desktop::MainWindow& window_;
  Calls calls_;
};

// The state of a machine whose limits are known: 8192 MB at most, 4096 chosen and valid.
void measured(desktop::MainWindow& w) {
  // Neither `settings_error` nor `memory_fix_hint` is written here. A test that reuses the window
  // after setting one of them has to clear it or reset the window.
  w.set_memory_limits_known(true);
  w.set_memory_max_mib(8192);
  w.set_memory_mib(4096);
  w.set_memory_input(QStringLiteral("4096"));
  w.set_memory_input_valid(true);
  w.set_memory_gb_text(QStringLiteral("4,00"));
  w.set_memory_recommendation(QStringLiteral("Рекомендуется 4096–8192 МБ"));
  w.set_system_memory_text(QStringLiteral(
      "Всего: 12288 МБ   •   Свободно сейчас: 7000 МБ   •   Можно выделить: 8192 МБ"));
  w.set_game_folder(QStringLiteral("/games/quorvale"));
}

// Starts from `measured`, so the limits stay known and the slider keeps 4096 while the text next
// to it can't be used.
void invalid(desktop::MainWindow& w) {
  measured(w);
  w.set_memory_input(QStringLiteral("abc"));
  w.set_memory_input_valid(false);
  w.set_memory_gb_text(QStringLiteral("—"));
  w.set_settings_error(QStringLiteral("Введите целое положительное число в МБ"));
}

// The screen exists only while it is open and uncovered: opening builds a new one and closing
// destroys it. A test therefore sets the window's values, opens, acts with real key and mouse
// events, and looks items up by object name when it needs them.
class SettingsScreenTest : public testing::Test {
 protected:
  desktop::MainWindow& mw() { return the_view->main_window(); }
  QQuickWindow& window() { return the_view->window(); }

  void SetUp() override {
    // The window is shared, so values and handlers from the previous test are dropped first. Focus
    // and pointer need their own reset, as they belong to the Qt window and not to these values.
    desktop_test::reset_main_window(mw());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    desktop_test::clear_focus(window());
    // A pointer left over a button would show its hover colours in the next test.
    QTest::mouseMove(&window(), kAway);
    process_events();
  }

  void TearDown() override {
    // The screen goes with whatever focus, pointer and fix row the test left.
    mw().set_settings_open(false);
    process_events();
    // `try_find_item` is used wherever an item is expected to be absent, with null as the good
    // answer.
    EXPECT_EQ(try_find_item(window(), QStringLiteral("SettingsScreen")), nullptr);
    // Taking the warnings also empties their list, so a warning is charged to the test that caused
    // it and not to the next.
    EXPECT_EQ(desktop_test::take_qt_warnings(), std::vector<std::string>{})
        << "Qt reported warnings";
  }

  // The state is written before the screen opens, so it is built with these values instead of
  // being updated to them. An empty function leaves the window as it is.
  void open(const std::function<void(desktop::MainWindow&)>& state = measured) {
    if (state) state(mw());
    mw().set_settings_open(true);
    process_events();
  }
  // Closes through the window's property, without passing the shell, so no `close_settings` is
  // logged.
  void close() {
    mw().set_settings_open(false);
    process_events();
  }

  // Looked up again on each call, since a pointer kept over a close would dangle.
  QQuickItem* screen() { return find_item(window(), QStringLiteral("SettingsScreen")); }
  QQuickItem* item(const char* name) { return find_item(screen(), QString::fromLatin1(name)); }
  // Names such as "face", "caption" and "focusArea" occur in each button, so the search has to
  // start from the one that is meant.
  QQuickItem* part(QQuickItem* root, const char* name) {
    return find_item(root, QString::fromLatin1(name));
  }
  QQuickItem* card() { return item("settings_card"); }
  QQuickItem* input() { return item("memory_text_input"); }
  QQuickItem* slider() { return item("MemorySlider"); }
  // The keyboard focus of a button sits on an inner item, not on the button itself; focus has to
  // be given to and asked of that item.
  QQuickItem* keys_of(const char* button) { return part(item(button), "focusArea"); }
  QString text_of(const char* name) { return item(name)->property("text").toString(); }

  // The answer tells whether something took the key; a false means it was left for others to
  // handle.
  bool key(Qt::Key key, Qt::KeyboardModifiers modifiers, const char* key_text) {
    return desktop_test::press_key(window(), key, modifiers, QString::fromUtf8(key_text));
  }
  bool escape() { return key(Qt::Key_Escape, Qt::NoModifier, "\x1b"); }
  // Digits only: the key code is worked out as the distance from '0', so "7" becomes Key_0 + 7.
  // Another character would be sent under a wrong code.
  void type(const char* characters) {
    for (const char* at = characters; *at != '\0'; ++at) {
      key(static_cast<Qt::Key>(Qt::Key_0 + (*at - '0')), Qt::NoModifier,
          std::string(1, *at).c_str());
    }
  }

  void click_at(QPoint point) {
    QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier, point);
    process_events();
  }
  void click(QQuickItem* target) { click_at(centre_in_window(target)); }
  void click(const char* name) { click(item(name)); }
  void hover(QQuickItem* target) {
    QTest::mouseMove(&window(), centre_in_window(target));
    process_events();
  }
  void away() {
    QTest::mouseMove(&window(), kAway);
    process_events();
  }

  // A point of the slider, `x` from its left edge, on its middle line.
  QPoint on_slider(int x) {
    // `x` may lie outside the slider, as in the drags that pass -40 and 700. The result is in
    // window coordinates, which is what the mouse functions expect.
    return slider()->mapToScene(QPointF(x, slider()->height() / 2)).toPoint();
  }
};

// ---------------------------------------------------------------------------------------------
// The memory text: one value shared with the window

TEST_F(SettingsScreenTest, TypingWritesTheWindowTextBeforeEachEditReachesTheShell) {
  // Follows the shared text in both directions: keys write it to the window and tell the shell,
  // while a write by the shell shows in the input without being reported back as an edit.
  ShellLog log(mw());
  open([](auto& w) {
    measured(w);
    w.set_memory_input(QString());
  });
  input()->forceActiveFocus();
  type("2048");
  EXPECT_EQ(log.take(), (Calls{"memory_input_edited(2)@2", "memory_input_edited(20)@20",
                               "memory_input_edited(204)@204", "memory_input_edited(2048)@2048"}));
  EXPECT_EQ(mw().memory_input(), QStringLiteral("2048"));

  // Emptying the input is an edit too.
  for (int i = 0; i < 4; ++i) key(Qt::Key_Backspace, Qt::NoModifier, "\b");
  // Backspace runs the same path down to the empty text, where both halves of the entry are empty.
  EXPECT_EQ(log.take(), (Calls{"memory_input_edited(204)@204", "memory_input_edited(20)@20",
                               "memory_input_edited(2)@2", "memory_input_edited()@"}));

  // The shell's write shows at once and raises nothing, also after the player typed.
  type("7");
  // Drops the entry for the "7", so that the check below sees just what the shell's own write
  // raises.
  log.take();
  mw().set_memory_input(QStringLiteral("4096"));
  process_events();
  EXPECT_EQ(input()->property("text").toString(), QStringLiteral("4096"));
  EXPECT_EQ(log.take(), Calls{});

  // A shell that rewrites the text from inside the edit: the input shows the shell's text.
  log.answer["memory_input_edited"] = [](desktop::MainWindow& w) {
    // This write happens while the input is still reporting its edit, the case in which the typed
    // text could win over the shell's or the write could come back as a second edit.
    w.set_memory_input(QStringLiteral("1024"));
  };
  // The cursor goes to the end so that the typed 1 follows 4096 and gives 40961.
  key(Qt::Key_End, Qt::NoModifier, "");
  type("1");
  EXPECT_EQ(log.take(), Calls{"memory_input_edited(40961)@40961"});
  EXPECT_EQ(input()->property("text").toString(), QStringLiteral("1024"));
  EXPECT_EQ(log.take(), Calls{});
}

TEST_F(SettingsScreenTest, AScreenShowsTheWindowTextItIsBuiltWith) {
  open([](auto& w) {
    measured(w);
    w.set_memory_input(QStringLiteral("3072"));
  });
  EXPECT_EQ(input()->property("text").toString(), QStringLiteral("3072"));

  // Hidden by the error details and shown again: a new screen with the same text.
  QPointer<QQuickItem> first = screen();
  mw().set_error_details_open(true);
  process_events();
  EXPECT_EQ(try_find_item(window(), QStringLiteral("SettingsScreen")), nullptr);
  // Changed while no screen exists, so the new one has to read it when it is built; there is
  // nothing to carry it over from.
  mw().set_memory_input(QStringLiteral("5000"));
  mw().set_error_details_open(false);
  process_events();
  // The old screen is not necessarily destroyed at once, so this waits for it. The QPointer turns
  // null by itself when the item dies.
  EXPECT_TRUE(desktop_test::wait_until([&] { return first.isNull(); }));
  EXPECT_EQ(input()->property("text").toString(), QStringLiteral("5000"));
  // Under the sign-in screen there is none either.
  mw().set_auth_screen_open(true);
  process_events();
  EXPECT_EQ(try_find_item(window(), QStringLiteral("SettingsScreen")), nullptr);
  // `settings_open` has been true all along, so uncovering the window is enough to bring the
  // screen back; the teardown closes it.
  mw().set_auth_screen_open(false);
  process_events();
}

TEST_F(SettingsScreenTest, AnAccessibleSetValueIsOneEdit) {
  ShellLog log(mw());
  open();
  QAccessibleInterface* node = desktop_test::accessible_interface(input());
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->role(), QAccessible::EditableText);
  // The route a screen reader takes. The whole text arrives in one go, so one edit is expected and
  // not one for each character.
  node->setText(QAccessible::Value, QStringLiteral("5120"));
  process_events();
  EXPECT_EQ(log.take(), Calls{"memory_input_edited(5120)@5120"});
  EXPECT_EQ(input()->property("text").toString(), QStringLiteral("5120"));
  EXPECT_EQ(mw().memory_input(), QStringLiteral("5120"));
  EXPECT_EQ(node->text(QAccessible::Value), QStringLiteral("5120"));
  // The link still holds: the shell's next write shows.
  mw().set_memory_input(QStringLiteral("6144"));
  process_events();
  EXPECT_EQ(input()->property("text").toString(), QStringLiteral("6144"));
  EXPECT_EQ(log.take(), Calls{});
}

// ---------------------------------------------------------------------------------------------
// Keys of the memory input

TEST_F(SettingsScreenTest, UpAndDownStepWithoutMovingTheCursor) {
  ShellLog log(mw());
  // Stepping has to work from an unusable text as well, so the same keys are tried with 4096 and
  // with "abc" in the input.
  for (auto state : {measured, invalid}) {
    open(state);
    input()->forceActiveFocus();
    ASSERT_TRUE(input()->hasActiveFocus());
    // Neither at the start nor at the end, so a jump in either direction would show.
    input()->setProperty("cursorPosition", 1);
    struct Row {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      const char* call;
    };
    const Row rows[] = {
        {Qt::Key_Up, Qt::NoModifier, "memory_step(1)"},
        {Qt::Key_Down, Qt::NoModifier, "memory_step(-1)"},
        {Qt::Key_Up, Qt::ShiftModifier, "memory_step(1)"},
        {Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier, "memory_step(-1)"},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.call);
      EXPECT_TRUE(key(row.key, row.modifiers, ""));
      EXPECT_EQ(log.take(), Calls{row.call});
      EXPECT_EQ(input()->property("cursorPosition").toInt(), 1);
      // Shift with an arrow normally extends a selection in a text input; here it has to step and
      // select nothing.
      EXPECT_EQ(input()->property("selectedText").toString(), QString());
    }
    // Left, Right, Home and End are the input's own: they move the cursor and raise nothing.
    key(Qt::Key_Right, Qt::NoModifier, "");
    EXPECT_EQ(input()->property("cursorPosition").toInt(), 2);
    key(Qt::Key_Home, Qt::NoModifier, "");
    EXPECT_EQ(input()->property("cursorPosition").toInt(), 0);
    key(Qt::Key_End, Qt::NoModifier, "");
    // 4 for "4096" and 3 for "abc", so the check reads the length from the window.
    EXPECT_EQ(input()->property("cursorPosition").toInt(), mw().memory_input().size());
    EXPECT_EQ(log.take(), Calls{});
    close();
  }
}

TEST_F(SettingsScreenTest, EnterSavesOnlyAValidValue) {
  ShellLog log(mw());
  struct Row {
    const char* name;
    std::function<void(desktop::MainWindow&)> state;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool saves;
  };
  const std::vector<Row> rows = {
      {"valid, Return", measured, Qt::Key_Return, Qt::NoModifier, true},
      {"valid, keypad Enter", measured, Qt::Key_Enter, Qt::KeypadModifier, true},
      {"valid, Shift+Return", measured, Qt::Key_Return, Qt::ShiftModifier, true},
      {"invalid, Return", invalid, Qt::Key_Return, Qt::NoModifier, false},
      {"invalid, keypad Enter", invalid, Qt::Key_Enter, Qt::KeypadModifier, false},
      {"empty, Return",
       [](auto& w) {
         invalid(w);
         w.set_memory_input(QString());
         w.set_settings_error(QStringLiteral("Введите объём памяти в МБ"));
       },
       Qt::Key_Return, Qt::NoModifier, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // `invalid` writes an error text that `measured` doesn't clear, so each row starts from a
    // reset window. The reset removes the handlers too, which is why the row's own log is created
    // after it.
    desktop_test::reset_main_window(mw());
    ShellLog inner(mw());
    open(row.state);
    input()->forceActiveFocus();
    // With an invalid value the key is refused, not swallowed, so the answer matches whether the
    // save happened.
    EXPECT_EQ(key(row.key, row.modifiers, "\r"), row.saves);
    EXPECT_EQ(inner.take(), row.saves ? Calls{"save_settings_clicked()"} : Calls{});
    close();
  }
  // The inner logs took over the handlers, so nothing may have arrived in the outer one.
  EXPECT_EQ(log.take(), Calls{});
}

// ---------------------------------------------------------------------------------------------
// Escape and the keyboard focus

TEST_F(SettingsScreenTest, EscapeClosesFromTheGearRightAwayAndFromEveryFocusedControl) {
  // The gear opens the screen and the focus comes to the card at once.
  {
    ShellLog log(mw());
    // Plays the real shell: it fills in the values and opens the screen from inside the click on
    // the gear. Focus must reach the card without another event, or the first Escape would go to
    // the gear.
    log.answer["open_settings"] = [](desktop::MainWindow& w) {
      measured(w);
      w.set_settings_open(true);
    };
    log.answer["close_settings"] = [](desktop::MainWindow& w) { w.set_settings_open(false); };
    click_at(centre_in_window(find_item(window(), QStringLiteral("settingsButton"))));
    EXPECT_EQ(log.take(), Calls{"open_settings()"});
    ASSERT_NE(try_find_item(window(), QStringLiteral("SettingsScreen")), nullptr);
    EXPECT_TRUE(item("settings_focus")->hasActiveFocus());
    EXPECT_TRUE(escape());
    EXPECT_EQ(log.take(), Calls{"close_settings()"});
    EXPECT_EQ(try_find_item(window(), QStringLiteral("SettingsScreen")), nullptr);
  }

  // A screen shown another way (the error details closed) takes the focus too.
  ShellLog log(mw());
  // The details are opened first, so the screen is asked for while covered and gets built only
  // when they close.
  mw().set_error_details_open(true);
  open();
  mw().set_error_details_open(false);
  process_events();
  EXPECT_TRUE(item("settings_focus")->hasActiveFocus());
  EXPECT_TRUE(escape());
  EXPECT_EQ(log.take(), Calls{"close_settings()"});
  // This log has no answer to `close_settings`, so Escape was reported but the screen stayed. The
  // loop below relies on the same thing to try one control after another on one screen.
  close();

  // From each focused control, with the fix row present: one close each, nothing else.
  open([](auto& w) {
    measured(w);
    w.set_memory_fix_hint(kFixHint);
  });
  // Functions instead of pointers, so each control is looked up at the moment its turn comes.
  const std::vector<std::function<QQuickItem*()>> controls = {
      [&] { return item("settings_focus"); },
      [&] { return input(); },
      [&] { return slider(); },
      [&] { return keys_of("fix_button"); },
      [&] { return keys_of("settings_back_button"); },
      [&] { return keys_of("settings_refresh_button"); },
      [&] { return keys_of("settings_save_button"); },
  };
  for (const auto& control : controls) {
    QQuickItem* target = control();
    // The four buttons' focus items share one name, so the parent's name is what tells them apart
    // in a failure.
    SCOPED_TRACE(target->objectName().toStdString() + " in " +
                 target->parentItem()->objectName().toStdString());
    target->forceActiveFocus();
    ASSERT_TRUE(target->hasActiveFocus());
    EXPECT_TRUE(escape());
    EXPECT_EQ(log.take(), Calls{"close_settings()"});
  }
  // Other keys on the card itself go on.
  item("settings_focus")->forceActiveFocus();
  EXPECT_FALSE(key(Qt::Key_A, Qt::NoModifier, "a"));
  EXPECT_FALSE(key(Qt::Key_Return, Qt::NoModifier, "\r"));
  EXPECT_EQ(log.take(), Calls{});

  // A click on the card's empty part takes the focus from the input to the card.
  input()->forceActiveFocus();
  // The point lies in the empty filler, which spans y 442 to 556 while the fix row is shown, so no
  // control is hit.
  click_at(card()->mapToScene(QPointF(400, 480)).toPoint());
  EXPECT_TRUE(item("settings_focus")->hasActiveFocus());
  EXPECT_EQ(log.take(), Calls{});
}

TEST_F(SettingsScreenTest, TabRunsThroughTheControlsAndSkipsADisabledSave) {
  // The same walk with and without a usable value; the difference must be exactly the save button
  // at the end.
  for (bool valid : {true, false}) {
    SCOPED_TRACE(valid ? "valid" : "invalid");
    open([&](auto& w) {
      measured(w);
      w.set_memory_fix_hint(kFixHint);
      w.set_memory_input_valid(valid);
    });
    std::vector<QQuickItem*> expected = {slider(), input(), keys_of("fix_button"),
                                         keys_of("settings_back_button"),
                                         keys_of("settings_refresh_button")};
    if (valid) expected.push_back(keys_of("settings_save_button"));
    // Used for the failure text alone. The comparison is by pointer, since several focus items
    // have the same name.
    auto focused_name = [&] {
      QQuickItem* focused = window().activeFocusItem();
      return focused ? focused->objectName().toStdString() : std::string("nothing");
    };
    // The walk starts from the card, which has the focus after opening, so the first Tab must land
    // on the slider.
    ASSERT_TRUE(item("settings_focus")->hasActiveFocus());
    for (QQuickItem* next : expected) {
      key(Qt::Key_Tab, Qt::NoModifier, "\t");
      EXPECT_EQ(window().activeFocusItem(), next) << focused_name();
    }
    // Back from the card leaves it towards the title bar's gear.
    item("settings_focus")->forceActiveFocus();
    key(Qt::Key_Backtab, Qt::ShiftModifier, "");
    EXPECT_EQ(window().activeFocusItem(), find_item(window(), QStringLiteral("settingsButton")))
        << focused_name();
    close();
  }
}

// ---------------------------------------------------------------------------------------------
// The buttons

TEST_F(SettingsScreenTest, ButtonsActOncePerClickEnterOrSpaceEvenWhileTheValueIsInvalid) {
  struct Row {
    const char* button;
    std::function<void(desktop::MainWindow&)> state;
    const char* call;
  };
  // The fix button exists only with a hint. An invalid value is added because that is when a
  // player would need the button.
  auto with_fix = [](desktop::MainWindow& w) {
    invalid(w);
    w.set_memory_fix_hint(kFixHint);
  };
  // Save appears once, with a valid value, as it is disabled otherwise; that case has its own
  // test. The others must work in both states.
  const std::vector<Row> rows = {
      {"settings_back_button", measured, "close_settings()"},
      {"settings_back_button", invalid, "close_settings()"},
      {"settings_refresh_button", measured, "refresh_memory_info()"},
      {"settings_refresh_button", invalid, "refresh_memory_info()"},
      {"settings_save_button", measured, "save_settings_clicked()"},
      {"fix_button", with_fix, "fix_memory_value()"},
  };
  struct KeyRow {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
    bool acts;
  };
  // The rows that don't act must also be refused, so that the key can travel on to the card or the
  // window.
  const KeyRow keys[] = {
      {Qt::Key_Return, Qt::NoModifier, "\r", true}, {Qt::Key_Enter, Qt::KeypadModifier, "\r", true},
      {Qt::Key_Space, Qt::NoModifier, " ", true},   {Qt::Key_Return, Qt::ShiftModifier, "\r", true},
      {Qt::Key_A, Qt::NoModifier, "a", false},      {Qt::Key_Up, Qt::NoModifier, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.button);
    desktop_test::reset_main_window(mw());
    ShellLog log(mw());
    open(row.state);
    QQuickItem* target = item(row.button);
    EXPECT_TRUE(target->isEnabled());
    EXPECT_DOUBLE_EQ(effective_opacity(target), 1.0);
    // The press alone focuses it; the release inside acts.
    QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre_in_window(target));
    process_events();
    // Focus arrives with the press while the call waits for the release, so a player can still
    // change their mind by dragging off.
    EXPECT_TRUE(keys_of(row.button)->hasActiveFocus());
    EXPECT_EQ(log.take(), Calls{});
    QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, centre_in_window(target));
    process_events();
    EXPECT_EQ(log.take(), Calls{row.call});
    // #97d13e is the border of a focused button, so the click must leave the focus where the press
    // put it.
    EXPECT_EQ(border_colour_of(part(target, "face")), QColor("#97d13e"));
    // A press dragged off before the release does nothing.
    QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre_in_window(target));
    // The pointer leaves between press and release; the release then falls outside and must not
    // count as a click.
    QTest::mouseMove(&window(), kAway);
    QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, kAway);
    process_events();
    EXPECT_EQ(log.take(), Calls{});
    for (const KeyRow& key_row : keys) {
      SCOPED_TRACE(key_row.text);
      // Focus is given again for each key, so no row depends on what the previous key did with it.
      keys_of(row.button)->forceActiveFocus();
      EXPECT_EQ(key(key_row.key, key_row.modifiers, key_row.text), key_row.acts);
      EXPECT_EQ(log.take(), key_row.acts ? Calls{row.call} : Calls{});
    }
    close();
  }
}

TEST_F(SettingsScreenTest, SaveWhileInvalidIsHalfOpaqueAndTakesNoFocusNoClickNoKey) {
  ShellLog log(mw());
  open(invalid);
  QQuickItem* save = item("settings_save_button");
  EXPECT_FALSE(save->isEnabled());
  EXPECT_DOUBLE_EQ(save->opacity(), 0.5);
  // The caption's effective opacity counts its parents too: exactly 0.5 shows that the button is
  // dimmed once and not again inside.
  EXPECT_DOUBLE_EQ(effective_opacity(part(save, "caption")), 0.5);
  // One layer: the button is drawn as a whole at half opacity.
  EXPECT_TRUE(save->property("layer").value<QObject*>()->property("enabled").toBool());
  // An enabled button is drawn directly; the extra layer is needed only where the parts would
  // otherwise show through one another at half opacity.
  EXPECT_FALSE(item("settings_back_button")
                   ->property("layer")
                   .value<QObject*>()
                   ->property("enabled")
                   .toBool());

  item("settings_focus")->forceActiveFocus();
  click(save);
  EXPECT_EQ(log.take(), Calls{});
  EXPECT_FALSE(keys_of("settings_save_button")->hasActiveFocus());
  // Asking for focus from code must fail as well, or Tab and Escape would meet an item that can't
  // act.
  keys_of("settings_save_button")->forceActiveFocus();
  EXPECT_FALSE(keys_of("settings_save_button")->hasActiveFocus());
  EXPECT_EQ(part(save, "pointerArea")->cursor().shape(), Qt::ArrowCursor);
  hover(save);
  // The plain face colour, not the hovered #729c32 of the enabled button.
  EXPECT_EQ(colour_of(part(save, "face")), QColor("#537f25"));
  EXPECT_EQ(log.take(), Calls{});

  // Valid again: full opacity and a click saves.
  mw().set_memory_input_valid(true);
  // The same item is used from here on: validity updates the button in place, without a new
  // screen.
  process_events();
  EXPECT_TRUE(save->isEnabled());
  EXPECT_DOUBLE_EQ(effective_opacity(part(save, "caption")), 1.0);
  click(save);
  EXPECT_EQ(log.take(), Calls{"save_settings_clicked()"});
}

TEST_F(SettingsScreenTest, ButtonLooksByKindAndState) {
  open();
  // A pointer over a button would give the hovered colour where the plain one is expected.
  away();
  struct Row {
    const char* button;
    QColor face, hovered, pressed, border;
  };
  // The two kinds differ in plain, hovered and border colours and share the pressed one.
  const Row rows[] = {
      {"settings_back_button", QColor("#081a29"), QColor("#183044"), QColor("#183521"),
       QColor("#4e6c7e")},
      {"settings_save_button", QColor("#537f25"), QColor("#729c32"), QColor("#183521"),
       QColor("#b57a3a")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.button);
    QQuickItem* target = item(row.button);
    QQuickItem* face = part(target, "face");
    EXPECT_EQ(colour_of(face), row.face);
    EXPECT_EQ(border_colour_of(face), row.border);
    EXPECT_EQ(face->property("radius").toDouble(), 2);
    // `border` is a grouped property, so its width is read from the object behind it.
    EXPECT_EQ(face->property("border").value<QObject*>()->property("width").toDouble(), 2);
    hover(target);
    EXPECT_EQ(colour_of(face), row.hovered);
    EXPECT_EQ(part(target, "pointerArea")->cursor().shape(), Qt::PointingHandCursor);
    QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre_in_window(target));
    process_events();
    EXPECT_EQ(colour_of(face), row.pressed);
    EXPECT_EQ(border_colour_of(face), QColor("#97d13e"));
    // The pointer leaves before the release, so the look is tested without the button acting.
    QTest::mouseMove(&window(), kAway);
    QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, kAway);
    process_events();
    EXPECT_EQ(colour_of(face), row.face);
    // The press has given the button the focus and its green border; the row's own border returns
    // only when the focus is elsewhere.
    item("settings_focus")->forceActiveFocus();
    EXPECT_EQ(border_colour_of(face), row.border);

    QQuickItem* caption = part(target, "caption");
    EXPECT_EQ(caption->property("font").value<QFont>().pixelSize(), 17);
    EXPECT_EQ(caption->property("font").value<QFont>().weight(), 600);
    EXPECT_EQ(colour_of(caption), QColor("#e9e3cf"));
    EXPECT_DOUBLE_EQ(caption->x(), (target->width() - caption->width()) / 2);
    // Every button in the bottom row is 46 high; the caption is centred in that height by its own
    // measured size.
    EXPECT_DOUBLE_EQ(caption->y(), (46 - caption->height()) / 2);
  }
}

// ---------------------------------------------------------------------------------------------
// The slider

TEST_F(SettingsScreenTest, SliderPointerGivesUnroundedValuesAcrossItsWidth) {
  ShellLog log(mw());
  open();
  // The expected numbers rest on this width. The handle is 22 wide, so its centre travels 596 - 22
  // = 574, from x 11 to x 585, and a point means 1024 + 7168 × (x - 11) / 574. At 298 that is half
  // the way: 1024 + 3584 = 4608.
  ASSERT_EQ(slider()->width(), 596);
  struct Row {
    int x;
    float value;
  };
  // The two outer pairs show the ends: 0 and 11 both give 1024, 585 and 595 both give 8192, since
  // the half handle at each side adds nothing.
  const Row rows[] = {
      {298, 4608.0F}, {0, 1024.0F}, {11, 1024.0F}, {585, 8192.0F}, {595, 8192.0F},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.x);
    click_at(on_slider(row.x));
    EXPECT_EQ(log.take(), Calls{"memory_slider_moved"});
    std::vector<float> values = log.take_values();
    ASSERT_EQ(values.size(), 1U);
    EXPECT_FLOAT_EQ(values[0], row.value);
    EXPECT_TRUE(slider()->hasActiveFocus());
  }
  // 1024 + 7168 × (12 − 11) / 574, unrounded.
  click_at(on_slider(12));
  // About 1036.49. Rounding to steps is left to the receiver; the slider has to pass on the plain
  // value.
  EXPECT_EQ(log.take_values(), std::vector<float>{static_cast<float>(1024.0 + 7168.0 / 574.0)});
  log.take();

  // A press alone raises nothing; every move while pressed does, and the release inside once
  // more.
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, on_slider(100));
  process_events();
  EXPECT_EQ(log.take(), Calls{});
  EXPECT_EQ(colour_of(item("slider_handle")), QColor("#97d13e"));
  for (int x : {150, 250, 400}) QTest::mouseMove(&window(), on_slider(x));
  process_events();
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, on_slider(400));
  process_events();
  // Three moves and the release. The release repeats the last place, which is why 400 stands twice
  // in the expected list.
  EXPECT_EQ(log.take().size(), 4U);
  std::vector<float> expected_drag;
  for (int x : {150, 250, 400, 400}) {
    // Worked out in double and narrowed at the end, so that the values can be compared exactly:
    // 150 gives 1024 + 7168 × 139 / 574, about 2759.8.
    expected_drag.push_back(static_cast<float>(1024.0 + 7168.0 * (x - 11) / 574.0));
  }
  EXPECT_EQ(log.take_values(), expected_drag);
  EXPECT_EQ(colour_of(item("slider_handle")), QColor("#8fb64e"));

  // Dragged off the slider and released outside: the moves count, the release does not; past
  // the ends the values stop at 1024 and the maximum.
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, on_slider(300));
  QTest::mouseMove(&window(), on_slider(-40));
  QTest::mouseMove(&window(), on_slider(700));
  // The window's x 5 lies 195 to the left of the slider, which starts at 200, so this move counts
  // as the low end again.
  QTest::mouseMove(&window(), kAway);
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, kAway);
  process_events();
  const std::vector<float> outside = log.take_values();
  // Three moves, three values: a fourth would mean that the outside release was counted.
  ASSERT_EQ(outside.size(), 3U);
  EXPECT_FLOAT_EQ(outside[0], 1024.0F);
  EXPECT_FLOAT_EQ(outside[1], 8192.0F);
  EXPECT_FLOAT_EQ(outside[2], 1024.0F);
  log.take();

  EXPECT_EQ(part(slider(), "slider_pointer_area")->cursor().shape(), Qt::SizeHorCursor);
}

TEST_F(SettingsScreenTest, SliderKeysStepAndJumpToTheEnds) {
  ShellLog log(mw());
  open();
  // Focus is given from code, without a click, so that no pointer value gets into the log.
  slider()->forceActiveFocus();
  ASSERT_TRUE(slider()->hasActiveFocus());
  EXPECT_EQ(border_colour_of(item("slider_handle")), QColor("#e9e3cf"));
  struct Row {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // Arrows ask the shell for a step and leave its size to the shell; Home and End send the end
    // value themselves, the way the pointer does.
    const char* call;  // "" for none
    // 0 means that no value is expected. It can't be mistaken for a real one, as the slider's
    // values start at 1024.
    float value;
  };
  const Row rows[] = {
      {Qt::Key_Left, Qt::NoModifier, "memory_step(-1)", 0},
      {Qt::Key_Down, Qt::NoModifier, "memory_step(-1)", 0},
      {Qt::Key_Right, Qt::NoModifier, "memory_step(1)", 0},
      {Qt::Key_Up, Qt::ShiftModifier, "memory_step(1)", 0},
      {Qt::Key_Home, Qt::NoModifier, "memory_slider_moved", 1024.0F},
      {Qt::Key_Home, Qt::NoModifier, "memory_slider_moved", 1024.0F},
      {Qt::Key_End, Qt::ControlModifier, "memory_slider_moved", 8192.0F},
      {Qt::Key_End, Qt::NoModifier, "memory_slider_moved", 8192.0F},
      {Qt::Key_A, Qt::NoModifier, "", 0},
      {Qt::Key_Space, Qt::NoModifier, "", 0},
      {Qt::Key_Return, Qt::NoModifier, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    // An empty name marks a key that must be refused and raise nothing.
    const bool acts = *row.call != '\0';
    EXPECT_EQ(key(row.key, row.modifiers, ""), acts);
    EXPECT_EQ(log.take(), acts ? Calls{row.call} : Calls{});
    const std::vector<float> values = log.take_values();
    if (row.value != 0) {
      EXPECT_EQ(values, std::vector<float>{row.value});
    } else {
      EXPECT_TRUE(values.empty());
    }
  }
  // The handle moves only once the shell has written the new value.
  EXPECT_DOUBLE_EQ(item("slider_handle")->x(), 246);
  // Up to here the window still said 4096, which is 574 × 3072 / 7168 = 246 for the handle,
  // although End had been pressed. Writing 8192 takes it to the far end at 574.
  mw().set_memory_mib(8192);
  process_events();
  EXPECT_DOUBLE_EQ(item("slider_handle")->x(), 574);
}

TEST_F(SettingsScreenTest, SliderDrawsTheValueClampedBetween1024AndTheMaximum) {
  open();
  QQuickItem* track = item("slider_track");
  QQuickItem* fill = item("slider_fill");
  QQuickItem* handle = item("slider_handle");
  // The fill sits inside the track's 1 pixel border, so at full width it is 596 - 2 = 594 wide and
  // 12 - 2 = 10 high.
  EXPECT_EQ(rect_in(track, slider()), QRectF(0, 16, 596, 12));
  EXPECT_EQ(colour_of(track), QColor("#030e18"));
  EXPECT_EQ(border_colour_of(track), QColor("#4e6c7e"));
  EXPECT_EQ(colour_of(fill), QColor("#74ae2a"));
  EXPECT_EQ(colour_of(handle), QColor("#8fb64e"));
  EXPECT_EQ(border_colour_of(handle), QColor("#b57a3a"));
  struct Row {
    int value, maximum;
    double handle_x, fill_width;
  };
  // Handle and fill use the same share of the way: 4608 of 8192 is (4608 - 1024) / 7168 = 0.5, so
  // 574 / 2 = 287 and 594 / 2 = 297. Values beyond an end are drawn at that end. A maximum of 1024
  // or 0 leaves no range to divide by and must draw as zero.
  const Row rows[] = {
      {4608, 8192, 287, 297}, {1024, 8192, 0, 0}, {8192, 8192, 574, 594},
      {9000, 8192, 574, 594}, {512, 8192, 0, 0},  {0, 8192, 0, 0},
      {4096, 1024, 0, 0},     {4096, 0, 0, 0},    {2048, 2048, 574, 594},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.value << " of " << row.maximum);
    mw().set_memory_mib(row.value);
    mw().set_memory_max_mib(row.maximum);
    process_events();
    EXPECT_EQ(rect_in(handle, slider()), QRectF(row.handle_x, 7, 22, 30));
    EXPECT_EQ(rect_in(fill, track), QRectF(1, 1, row.fill_width, 10));
    // Only the drawing is clamped: the slider's own maximum and the label repeat the window's
    // number, even a 0.
    EXPECT_EQ(slider()->property("maximum").toInt(), row.maximum);
    EXPECT_EQ(item("memory_scale_max")->property("text").toString(),
              QString::number(row.maximum) + QStringLiteral(" МБ"));
  }
}

TEST_F(SettingsScreenTest, ForwardsReachTheWindowUnchanged) {
  ShellLog log(mw());
  open();
  // Calls the card's functions directly, without a control in between. 3000.7 must not be rounded
  // and 8192.5 must not be cut to the maximum of 8192.
  QMetaObject::invokeMethod(card(), "memory_slider_moved", Q_ARG(double, 3000.7));
  QMetaObject::invokeMethod(card(), "memory_slider_moved", Q_ARG(double, 8192.5));
  QMetaObject::invokeMethod(card(), "memory_step", Q_ARG(int, -1));
  QMetaObject::invokeMethod(card(), "memory_step", Q_ARG(int, 1));
  process_events();
  EXPECT_EQ(log.take(), (Calls{"memory_slider_moved", "memory_slider_moved", "memory_step(-1)",
                               "memory_step(1)"}));
  EXPECT_EQ(log.take_values(), (std::vector<float>{3000.7F, 8192.5F}));

  // Without handlers nothing happens and nothing breaks.
  desktop_test::reset_main_window(mw());
  // The reset has removed the handlers although the log is still in scope, so the clicks below
  // meet a window that nobody listens to.
  measured(mw());
  mw().set_settings_open(true);
  process_events();
  click("settings_back_button");
  click_at(on_slider(298));
  // Back merely raises a callback; with nobody to answer it the screen stays.
  EXPECT_NE(try_find_item(window(), QStringLiteral("SettingsScreen")), nullptr);
}

TEST_F(SettingsScreenTest, WhileTheLimitsAreUnknownTheInputAndSliderTakeNothing) {
  ShellLog log(mw());
  open([](auto& w) {
    measured(w);
    w.set_memory_limits_known(false);
    // The same values the memory settings give after a failed probe: limits unknown and a maximum
    // of 1024.
    w.set_memory_max_mib(1024);
    w.set_memory_input_valid(false);
    w.set_settings_error(QStringLiteral(
        "Не удалось определить ОЗУ. Откройте настройки и нажмите «Обновить сведения»."));
  });
  EXPECT_FALSE(input()->isEnabled());
  EXPECT_FALSE(slider()->isEnabled());
  click(input());
  EXPECT_FALSE(input()->hasActiveFocus());
  click_at(on_slider(298));
  EXPECT_FALSE(slider()->hasActiveFocus());
  // Disabled items must also refuse focus that is given from code, not just the clicks above.
  input()->forceActiveFocus();
  slider()->forceActiveFocus();
  EXPECT_FALSE(input()->hasActiveFocus());
  EXPECT_FALSE(slider()->hasActiveFocus());
  // Keys land on the card, which takes only Escape.
  item("settings_focus")->forceActiveFocus();
  for (Qt::Key each : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Home, Qt::Key_End, Qt::Key_5}) {
    // The results are not looked at; what counts is that the log stays empty after all five.
    key(each, Qt::NoModifier, "");
  }
  EXPECT_EQ(log.take(), Calls{});
  EXPECT_EQ(item("memory_scale_max")->property("text").toString(), QStringLiteral("—"));
  // The handle still draws the value: at 0, the maximum being 1024.
  EXPECT_DOUBLE_EQ(item("slider_handle")->x(), 0);
  // The accessible input stays writable. (Qt 6.4 reports no disabled state for Qt Quick
  // items; what is checked here is that no key or pointer reaches it.)
  QAccessibleInterface* node = desktop_test::accessible_interface(input());
  EXPECT_FALSE(node->state().readOnly);

  // Known again: both take the focus.
  mw().set_memory_limits_known(true);
  process_events();
  click(input());
  EXPECT_TRUE(input()->hasActiveFocus());
  click_at(on_slider(298));
  EXPECT_TRUE(slider()->hasActiveFocus());
  // The click on the input raised nothing; the single entry belongs to the slider.
  EXPECT_EQ(log.take(), Calls{"memory_slider_moved"});
}

// ---------------------------------------------------------------------------------------------
// What the card shows

TEST_F(SettingsScreenTest, HintFrameScaleAndGigabytesFollowTheWindow) {
  open();
  QQuickItem* hint = item("memory_hint_line");
  QQuickItem* frame = item("memory_input_frame");
  QQuickItem* gb = item("memory_gb_label");
  QQuickItem* scale_max = item("memory_scale_max");

  EXPECT_EQ(hint->property("text").toString(), kDefaultHint);
  EXPECT_EQ(colour_of(hint), QColor("#a9b3b8"));
  EXPECT_EQ(border_colour_of(frame), QColor("#4e6c7e"));
  EXPECT_EQ(gb->property("text").toString(), QStringLiteral("4,00 ГБ"));
  EXPECT_EQ(scale_max->property("text").toString(), QStringLiteral("8192 МБ"));

  struct Row {
    const char* name;
    std::function<void(desktop::MainWindow&)> state;
    QString hint;
    QColor hint_colour;
    QColor border;  // the input not focused
    // With an error the focus colour still wins while the input has the focus. The exception is
    // the row without limits, where the disabled input can't be focused and the error colour
    // stays.
    QColor focused_border;
    QString gb;
    QString scale_max;
  };
  const QString range = QStringLiteral("Введите от 1024 до 8192 МБ");
  const QString save_failure = QStringLiteral(
      "Не удалось сохранить настройки. Проверьте доступ к папке данных и повторите.");
  const std::vector<Row> rows = {
      {"valid", [](auto&) {}, kDefaultHint, QColor("#a9b3b8"), QColor("#4e6c7e"), QColor("#97d13e"),
       QStringLiteral("4,00 ГБ"), QStringLiteral("8192 МБ")},
      {"out of range",
       [&](auto& w) {
         w.set_settings_error(range);
         w.set_memory_gb_text(QStringLiteral("—"));
       },
       range, QColor("#ef9d84"), QColor("#bd6048"), QColor("#97d13e"), QStringLiteral("— ГБ"),
       QStringLiteral("8192 МБ")},
      {"save failed, a long message wraps", [&](auto& w) { w.set_settings_error(save_failure); },
       save_failure, QColor("#ef9d84"), QColor("#bd6048"), QColor("#97d13e"),
       QStringLiteral("4,00 ГБ"), QStringLiteral("8192 МБ")},
      {"gigabytes empty", [](auto& w) { w.set_memory_gb_text(QString()); }, kDefaultHint,
       QColor("#a9b3b8"), QColor("#4e6c7e"), QColor("#97d13e"), QStringLiteral(" ГБ"),
       QStringLiteral("8192 МБ")},
      {"limits unknown",
       [](auto& w) {
         w.set_memory_limits_known(false);
         w.set_settings_error(QStringLiteral("Не удалось определить допустимый объём ОЗУ"));
       },
       QStringLiteral("Не удалось определить допустимый объём ОЗУ"), QColor("#ef9d84"),
       QColor("#bd6048"), QColor("#bd6048"), QStringLiteral("4,00 ГБ"), QStringLiteral("—")},
      {"another maximum", [](auto& w) { w.set_memory_max_mib(13056); }, kDefaultHint,
       QColor("#a9b3b8"), QColor("#4e6c7e"), QColor("#97d13e"), QStringLiteral("4,00 ГБ"),
       QStringLiteral("13056 МБ")},
  };
  // Kept to show at the end that the rows updated one and the same screen.
  QPointer<QQuickItem> built = screen();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    measured(mw());
    // `measured` leaves the error text alone, so the one from the previous row has to be removed
    // here.
    mw().set_settings_error(QString());
    row.state(mw());
    process_events();
    // Takes the focus off the input, which the previous row left focused, so that the plain border
    // can be read.
    item("settings_focus")->forceActiveFocus();
    EXPECT_EQ(hint->property("text").toString(), row.hint);
    EXPECT_EQ(colour_of(hint), row.hint_colour);
    EXPECT_EQ(hint->property("wrapMode").toInt(), 1);  // Text.WordWrap
    // The line keeps the height of its slot even when the text wraps, so a long message can't push
    // down what lies below.
    EXPECT_EQ(hint->height(), 32);
    EXPECT_EQ(border_colour_of(frame), row.border);
    input()->forceActiveFocus();
    EXPECT_EQ(border_colour_of(frame), row.focused_border);
    // The unit is added by the screen and stays even behind an empty amount.
    EXPECT_EQ(gb->property("text").toString(), row.gb);
    EXPECT_EQ(scale_max->property("text").toString(), row.scale_max);
  }
  // All of it without building the screen again; the input kept its text.
  EXPECT_EQ(screen(), built.data());
  EXPECT_EQ(input()->property("text").toString(), QStringLiteral("4096"));
}

TEST_F(SettingsScreenTest, LooksOfTheCardAndItsTexts) {
  open();
  // The leading F5 is the alpha, 245 of 255, so the card lets a little of the background through.
  EXPECT_EQ(colour_of(card()), QColor::fromRgba(0xF5081827));
  EXPECT_EQ(border_colour_of(card()), QColor("#b57a3a"));
  EXPECT_EQ(card()->property("border").value<QObject*>()->property("width").toDouble(), 3);
  EXPECT_EQ(card()->property("radius").toDouble(), 3);
  EXPECT_EQ(colour_of(item("settings_top_rule")), QColor("#765333"));
  EXPECT_EQ(colour_of(item("folder_rule")), QColor("#294251"));
  EXPECT_EQ(colour_of(item("memory_input_frame")), QColor("#030e18"));
  // Texts that come from the window and texts fixed in the screen are checked by one table;
  // `measured` supplies the former.
  struct Row {
    const char* name;
    QString text;
    int size;
    int weight;
    QColor colour;
  };
  const Row rows[] = {
      {"settings_title", QStringLiteral("Настройки"), 32, 600, QColor("#e9e3cf")},
      {"memory_heading", QStringLiteral("Оперативная память"), 22, 600, QColor("#e9e3cf")},
      {"memory_gb_label", QStringLiteral("4,00 ГБ"), 27, 600, QColor("#97d13e")},
      {"memory_unit_label", QStringLiteral("МБ"), 15, 400, QColor("#a9b3b8")},
      {"memory_scale_min", QStringLiteral("1024 МБ"), 13, 400, QColor("#a9b3b8")},
      {"memory_scale_max", QStringLiteral("8192 МБ"), 13, 400, QColor("#a9b3b8")},
      {"memory_recommendation_line", QStringLiteral("Рекомендуется 4096–8192 МБ"), 15, 400,
       QColor("#97d13e")},
      {"system_memory_line",
       QStringLiteral(
           "Всего: 12288 МБ   •   Свободно сейчас: 7000 МБ   •   Можно выделить: 8192 МБ"),
       14, 400, QColor("#a9b3b8")},
      {"memory_hint_line", kDefaultHint, 14, 400, QColor("#a9b3b8")},
      {"folder_heading", QStringLiteral("Папка игры"), 16, 400, QColor("#e9e3cf")},
      {"folder_path_line", QStringLiteral("/games/quorvale"), 13, 400, QColor("#a9b3b8")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QQuickItem* shown = item(row.name);
    EXPECT_EQ(shown->property("text").toString(), row.text);
    const QFont font = shown->property("font").value<QFont>();
    // The family that was asked for. QFont answers it whether or not the font is installed, so the
    // check doesn't depend on the machine.
    EXPECT_EQ(font.family(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(font.pixelSize(), row.size);
    EXPECT_EQ(font.weight(), row.weight);
    EXPECT_EQ(colour_of(shown), row.colour);
    EXPECT_EQ(shown->property("textFormat").toInt(), 0);  // Text.PlainText
  }
  const QFont input_font = input()->property("font").value<QFont>();
  EXPECT_EQ(input_font.pixelSize(), 20);
  EXPECT_EQ(input_font.family(), QStringLiteral("Segoe UI"));
  EXPECT_EQ(colour_of(input()), QColor("#e9e3cf"));

  // Window texts stay plain text; a long folder stays on one line and ends in an ellipsis.
  mw().set_game_folder(QStringLiteral("<b>/home/") + QString(200, QChar('x')));
  // With automatic format detection these tags would be taken as markup and vanish from what is
  // drawn.
  mw().set_system_memory_text(QStringLiteral("<i>8192</i>"));
  process_events();
  QQuickItem* folder = item("folder_path_line");
  EXPECT_TRUE(folder->property("truncated").toBool());
  EXPECT_EQ(folder->property("lineCount").toInt(), 1);
  EXPECT_EQ(folder->property("elide").toInt(), 1);  // Text.ElideRight
  EXPECT_EQ(text_of("system_memory_line"), QStringLiteral("<i>8192</i>"));
}

// ---------------------------------------------------------------------------------------------
// The fix row

TEST_F(SettingsScreenTest, FixRowOnlyWithAHintMovesTheFolderDownAndFixesOnce) {
  ShellLog log(mw());
  open();
  // Without a hint the row isn't merely hidden: it doesn't exist and takes no room.
  EXPECT_EQ(try_find_item(screen(), QStringLiteral("MemoryFixPanel")), nullptr);
  EXPECT_EQ(rect_in(item("folder_rule"), card()), QRectF(30, 323, 780, 1));
  EXPECT_EQ(rect_in(item("folder_heading"), card()), QRectF(30, 334, 780, 22));

  mw().set_memory_fix_hint(kFixHint);
  process_events();
  QQuickItem* row = item("MemoryFixPanel");
  // The row takes the folder's old place at 323. With its height of 34 and a gap of 10 everything
  // below moves by 44, so the rule goes from 323 to 367.
  EXPECT_EQ(rect_in(row, card()), QRectF(30, 323, 780, 34));
  EXPECT_EQ(rect_in(item("fix_hint_text"), row), QRectF(0, 0, 580, 34));
  // 580 for the hint, 12 between and 188 for the button fill the 780 of the column.
  EXPECT_EQ(rect_in(item("fix_button"), row), QRectF(592, 0, 188, 34));
  EXPECT_EQ(rect_in(item("folder_rule"), card()), QRectF(30, 367, 780, 1));
  EXPECT_EQ(rect_in(item("folder_heading"), card()), QRectF(30, 378, 780, 22));
  EXPECT_EQ(rect_in(item("folder_path_line"), card()), QRectF(30, 410, 780, 22));
  // The filler gives up the 44 the row needs, from 158 to 114, which keeps the buttons at 566.
  EXPECT_EQ(rect_in(item("settings_filler"), card()), QRectF(30, 442, 780, 114));
  EXPECT_EQ(rect_in(item("settings_button_row"), card()), QRectF(30, 566, 780, 46));
  QQuickItem* hint = item("fix_hint_text");
  EXPECT_EQ(hint->property("text").toString(), kFixHint);
  EXPECT_EQ(colour_of(hint), QColor("#a9b3b8"));
  EXPECT_EQ(hint->property("font").value<QFont>().pixelSize(), 15);
  EXPECT_EQ(hint->property("verticalAlignment").toInt(), Qt::AlignVCenter);
  QQuickItem* fix_face = part(item("fix_button"), "face");
  EXPECT_EQ(colour_of(fix_face), QColor("#081a29"));
  EXPECT_EQ(rect_in(fix_face, item("fix_button")), QRectF(0, 0, 188, 34));

  // A click: one fix, the button keeps the focus; the row stays with the shell's answer.
  log.answer["fix_memory_value"] = [](desktop::MainWindow& w) {
    // The answer changes the text and leaves the hint, as the real fix does, so the row has to
    // remain.
    w.set_memory_input(QStringLiteral("1024"));
  };
  click("fix_button");
  EXPECT_EQ(log.take(), Calls{"fix_memory_value()"});
  EXPECT_TRUE(keys_of("fix_button")->hasActiveFocus());
  EXPECT_EQ(border_colour_of(fix_face), QColor("#97d13e"));
  EXPECT_EQ(input()->property("text").toString(), QStringLiteral("1024"));
  EXPECT_NE(try_find_item(screen(), QStringLiteral("MemoryFixPanel")), nullptr);
  // The answer is dropped so that the steps below run without a shell that writes back.
  log.answer.clear();

  // Enabled in every state, also without limits.
  mw().set_memory_limits_known(false);
  // An unknown limit and an invalid text disable other controls, but this button must stay usable.
  mw().set_memory_input_valid(false);
  process_events();
  EXPECT_TRUE(item("fix_button")->isEnabled());
  EXPECT_DOUBLE_EQ(effective_opacity(item("fix_button")), 1.0);

  // A hint wider than its cell wraps; the row stays 34 high.
  mw().set_memory_fix_hint(QStringLiteral(
      "Сохранено 2147483392 МБ; допустимо 6144 МБ. Сохранено 2147483392 МБ; допустимо 6144 МБ. "
      "Сохранено 2147483392 МБ; допустимо 6144 МБ."));
  process_events();
  EXPECT_GT(item("fix_hint_text")->property("lineCount").toInt(), 1);
  // The row's height is fixed, so the folder below stays at the same place however many lines the
  // hint has.
  EXPECT_EQ(item("MemoryFixPanel")->height(), 34);
  EXPECT_EQ(rect_in(item("folder_rule"), card()), QRectF(30, 367, 780, 1));

  // Without a hint the row goes and the folder moves back up.
  mw().set_memory_fix_hint(QString());
  process_events();
  EXPECT_EQ(try_find_item(screen(), QStringLiteral("MemoryFixPanel")), nullptr);
  EXPECT_EQ(rect_in(item("folder_rule"), card()), QRectF(30, 323, 780, 1));
  // The hint and state writes since the click must not have raised a callback.
  EXPECT_EQ(log.take(), Calls{});
}

// ---------------------------------------------------------------------------------------------
// Geometry

TEST_F(SettingsScreenTest, CardAndItsColumnAndRowsWhereTheLayoutPutsThem) {
  open();
  // Centred under the title bar: (1180 - 840) / 2 = 170 across and 60 + (690 - 642) / 2 = 84 down.
  EXPECT_EQ(rect_in(card(), window().contentItem()), QRectF(170, 84, 840, 642));
  EXPECT_EQ(card()->parentItem(), screen());
  EXPECT_EQ(rect_in(screen(), window().contentItem()), QRectF(0, 60, 1180, 690));
  struct Row {
    const char* name;
    // Compared without tolerance, so a layout that lands on half pixels fails.
    QRectF at;  // in the card
  };
  // The column is inset by 30 on both sides, which leaves 780, and its rows are 10 apart: the
  // title ends at 70 and the rule starts at 80. Inside the rows the gaps differ: 18 between
  // slider, input frame and unit, 596 + 18 = 614; 14 between the buttons, 138 + 14 = 152. The
  // filler takes the height that is left.
  const Row rows[] = {
      {"settings_focus", {0, 0, 840, 642}},
      {"settings_title", {30, 30, 780, 40}},
      {"settings_top_rule", {30, 80, 780, 1}},
      {"memory_heading_row", {30, 91, 780, 38}},
      {"memory_control_row", {30, 139, 780, 44}},
      {"memory_scale_row", {30, 193, 780, 18}},
      {"memory_recommendation_line", {30, 221, 780, 20}},
      {"system_memory_line", {30, 251, 780, 20}},
      {"memory_hint_line", {30, 281, 780, 32}},
      {"folder_rule", {30, 323, 780, 1}},
      {"folder_heading", {30, 334, 780, 22}},
      {"folder_path_line", {30, 366, 780, 22}},
      {"settings_filler", {30, 398, 780, 158}},
      {"settings_button_row", {30, 642 - 76, 780, 46}},
      {"MemorySlider", {30, 139, 596, 44}},
      {"memory_input_frame", {30 + 614, 139, 116, 44}},
      {"memory_text_input", {30 + 614 + 10, 139 + 8, 96, 28}},
      {"memory_unit_label", {30 + 748, 139, 32, 44}},
      {"memory_scale_spacer", {30 + 596, 193, 184, 18}},
      {"settings_back_button", {30, 566, 138, 46}},
      {"settings_refresh_button", {30 + 152, 566, 226, 46}},
      {"settings_button_gap", {30 + 392, 566, 200, 46}},
      {"settings_save_button", {30 + 606, 566, 174, 46}},
  };
  for (const Row& row : rows) {
    // EXPECT and not ASSERT, so one run lists all the items that have moved.
    EXPECT_EQ(rect_in(item(row.name), card()), row.at) << row.name;
  }
  // The texts of natural width share their rows: the heading at the left, the amount ending at
  // the right edge; the two ends of the scale span exactly the slider.
  QQuickItem* heading = item("memory_heading");
  QQuickItem* amount = item("memory_gb_label");
  EXPECT_EQ(heading->x(), 0);
  // Its width is that of its text, so it leaves the rest of the row to the amount.
  EXPECT_EQ(heading->width(), heading->implicitWidth());
  EXPECT_EQ(amount->x() + amount->width(), 780);
  EXPECT_EQ(amount->property("horizontalAlignment").toInt(), Qt::AlignRight);
  QQuickItem* scale_min = item("memory_scale_min");
  QQuickItem* scale_max = item("memory_scale_max");
  EXPECT_EQ(scale_min->x(), 0);
  // The two labels touch, and the second reaches to 596, the right end of the slider, with its
  // text aligned to the right.
  EXPECT_EQ(scale_max->x(), scale_min->x() + scale_min->width());
  EXPECT_EQ(scale_max->x() + scale_max->width(), 596);
  EXPECT_EQ(scale_max->property("horizontalAlignment").toInt(), Qt::AlignRight);
  // Every part of a button fills it.
  for (const char* name :
       {"settings_back_button", "settings_refresh_button", "settings_save_button"}) {
    QQuickItem* each = item(name);
    for (const char* inner : {"focusArea", "face", "pointerArea"}) {
      // The focus, the look and the pointer must cover the same area, or a click near the edge
      // would miss a button that seems to be hit.
      EXPECT_EQ(rect_in(part(each, inner), each), QRectF(0, 0, each->width(), 46))
          << name << " " << inner;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Accessibility

TEST_F(SettingsScreenTest, NineteenAccessibleNodesAndTwentyTwoWithTheFixRow) {
  const AccessibleNodes base = {
      text("Настройки"),
      text("Оперативная память"),
      text("4,00 ГБ"),
      {QAccessible::Slider, QStringLiteral("Память Minecraft")},
      text("МБ"),
      {QAccessible::EditableText, QStringLiteral("Объём памяти в МБ")},
      text("1024 МБ"),
      text("8192 МБ"),
      text("Рекомендуется 4096–8192 МБ"),
      text("Всего: 12288 МБ   •   Свободно сейчас: 7000 МБ   •   Можно выделить: 8192 МБ"),
      text(kDefaultHint),
      text("Папка игры"),
      text("/games/quorvale"),
      button("Назад"),
      text("Назад"),
      button("Обновить сведения"),
      text("Обновить сведения"),
      button("Сохранить"),
      text("Сохранить"),
  };
  // Checks the list itself, so a missing expectation isn't taken for a fault of the screen.
  ASSERT_EQ(base.size(), 19U);
  open();
  EXPECT_EQ(desktop_test::accessible_nodes(screen()), base);

  QAccessibleInterface* slider_node = desktop_test::accessible_interface(slider());
  ASSERT_NE(slider_node, nullptr);
  ASSERT_NE(slider_node->valueInterface(), nullptr);
  EXPECT_EQ(slider_node->valueInterface()->currentValue().toString(), QStringLiteral("4096"));
  // The bounds and the step size aren't offered to assistive tools; an invalid variant says so.
  EXPECT_FALSE(slider_node->valueInterface()->minimumValue().isValid());
  EXPECT_FALSE(slider_node->valueInterface()->maximumValue().isValid());
  EXPECT_FALSE(slider_node->valueInterface()->minimumStepSize().isValid());
  QAccessibleInterface* input_node = desktop_test::accessible_interface(input());
  EXPECT_EQ(input_node->text(QAccessible::Value), QStringLiteral("4096"));
  EXPECT_FALSE(input_node->state().readOnly);

  // The values follow the window.
  mw().set_memory_mib(6144);
  mw().set_memory_input(QStringLiteral("6144"));
  process_events();
  // The interfaces fetched before are used again: they report the current value and need no new
  // lookup.
  EXPECT_EQ(slider_node->valueInterface()->currentValue().toString(), QStringLiteral("6144"));
  EXPECT_EQ(input_node->text(QAccessible::Value), QStringLiteral("6144"));

  // The slider's own actions and a set-value on it change nothing and raise nothing; so does a
  // press on a button's node.
  ShellLog log(mw());
  // The log above is created only now, so what it could hold would come from these accessible
  // actions alone.
  slider_node->valueInterface()->setCurrentValue(2048);
  ASSERT_NE(slider_node->actionInterface(), nullptr);
  slider_node->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
  slider_node->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
  QAccessibleInterface* back = desktop_test::accessible_interface(keys_of("settings_back_button"));
  ASSERT_NE(back->actionInterface(), nullptr);
  back->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  process_events();
  EXPECT_EQ(slider_node->valueInterface()->currentValue().toString(), QStringLiteral("6144"));
  // 6144 lies 5120 above the start of the range: 574 × 5120 / 7168 = 410. The set-value of 2048
  // has left no trace in the drawing either.
  EXPECT_DOUBLE_EQ(item("slider_handle")->x(), 574.0 * 5120 / 7168);
  EXPECT_EQ(log.take(), Calls{});

  // With the fix row: its hint, its button and the button's caption.
  mw().set_memory_mib(4096);
  // Back to 4096, the amount that the expected list was written for.
  mw().set_memory_input(QStringLiteral("4096"));
  mw().set_memory_fix_hint(kFixHint);
  process_events();
  // The list for the plain screen is extended, so the test also shows that the row hides none of
  // the other nodes.
  AccessibleNodes with_fix = base;
  with_fix.insert(text(kFixHint));
  with_fix.insert(button("Исправить значение"));
  with_fix.insert(text("Исправить значение"));
  ASSERT_EQ(with_fix.size(), 22U);
  EXPECT_EQ(desktop_test::accessible_nodes(screen()), with_fix);
  // Asked of the row alone, to show that the three new nodes are inside it.
  EXPECT_EQ(
      desktop_test::accessible_nodes(item("MemoryFixPanel")),
      (AccessibleNodes{text(kFixHint), button("Исправить значение"), text("Исправить значение")}));
}

// ---------------------------------------------------------------------------------------------
// No warnings

TEST_F(SettingsScreenTest, NoWarningWhileTheScreenOpensUpdatesAndCloses) {
  // Every window value changes under a shown screen, the fix row comes and goes.
  open([](auto&) {});
  // The screen was opened on the reset window, so these writes arrive as changes to items that are
  // already shown.
  measured(mw());
  mw().set_memory_fix_hint(kFixHint);
  mw().set_settings_error(QStringLiteral("x"));
  // An empty range together with a negative amount, the values most likely to upset a binding that
  // divides or sizes by them.
  mw().set_memory_max_mib(0);
  mw().set_memory_mib(-5);
  mw().set_memory_fix_hint(QString());
  process_events();
  // Checked before the close, so a warning from the updates isn't blamed on the closing.
  EXPECT_EQ(desktop_test::take_qt_warnings(), std::vector<std::string>{});
  close();

  // The screen goes while the slider is held, while the fix button is focused and held, and
  // while the input holds a selection.
  struct Step {
    const char* name;
    std::function<void()> action;
  };
  const std::vector<Step> steps = {
      {"slider held",
       [&] {
         QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, on_slider(200));
         QTest::mouseMove(&window(), on_slider(260));
       }},
      {"fix button held",
       [&] {
         QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier,
                           centre_in_window(item("fix_button")));
       }},
      {"input selected",
       [&] {
         input()->forceActiveFocus();
         // Called by name, since the test knows the input only as a QQuickItem.
         QMetaObject::invokeMethod(input(), "selectAll");
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    open([](auto& w) {
      measured(w);
      w.set_memory_fix_hint(kFixHint);
    });
    step.action();
    process_events();
    close();
    // The button is released after the screen has gone: the item that was pressed no longer
    // exists, and the next step must not start with a button held down.
    QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, kAway);
    process_events();
    EXPECT_EQ(desktop_test::take_qt_warnings(), std::vector<std::string>{});
  }

  // The shell closes the screen from inside each action that may close it.
  struct Action {
    const char* name;
    std::function<void()> act;
  };
  const std::vector<Action> actions = {
      {"back", [&] { click("settings_back_button"); }},
      {"save", [&] { click("settings_save_button"); }},
      {"Enter",
       [&] {
         input()->forceActiveFocus();
         key(Qt::Key_Return, Qt::NoModifier, "\r");
       }},
      {"Escape", [&] { escape(); }},
  };
  for (const Action& action : actions) {
    SCOPED_TRACE(action.name);
    ShellLog closing(mw());
    // Both callbacks that may end the screen close it here, so one loop serves the four ways out.
    for (const char* name : {"close_settings", "save_settings_clicked"}) {
      // Runs inside the signal of the button or input that goes away with the screen, so a handler
      // that touches its item after raising the call would show up as a warning.
      closing.answer[name] = [](desktop::MainWindow& w) { w.set_settings_open(false); };
    }
    open();
    action.act();
    process_events();
    // One action, one callback: closing from within must not raise a second one.
    EXPECT_EQ(closing.take().size(), 1U);
    EXPECT_EQ(try_find_item(window(), QStringLiteral("SettingsScreen")), nullptr);
    EXPECT_EQ(desktop_test::take_qt_warnings(), std::vector<std::string>{});
  }
}

}  // namespace

// The pointer is still null when it is passed; `run_tests_on_window` builds the window, fills in
// the pointer and runs the tests, and its answer is the exit code.
int main(int argc, char** argv) { return desktop_test::run_tests_on_window(argc, argv, the_view); }
