// The error details screen offscreen: in the real window (one QML load for the whole program)
// against the bare window facade, and hosted at other sizes for the placement rules.

#include <gtest/gtest.h>

#include <QAccessibleEditableTextInterface>
#include <QAccessibleInterface>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cstdio>
#include <memory>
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

// Null until run_tests_on_window, called from main, has set it. The fixture uses it without a
// check, so these tests cannot run under another entry point.
desktop::MainWindowView* the_view = nullptr;

// Where the mouse is parked: left of and below the panel, which spans x 80 to 1100 and y 84 to 726
// in the real window, so no button is under the pointer when a test starts.
const QPoint kAway(5, 745);
// Ends with a line feed, so kLog.repeated(n) gives n copies that each begin on a new line.
const QString kLog = QStringLiteral(
    "Этап: Запуск Minecraft\nMinecraft 1.21.1 • neoforge 21.1.77 • Java 21\n"
    "game exited with code 1\n\nПоследний вывод Minecraft:\nстрока 1\nстрока 2\n");

// One window and one facade serve all the tests, so SetUp brings the facade, focus, mouse and
// clipboard to known values before it opens the screen, and TearDown closes the screen again and
// proves that it is gone.
class ErrorDetailsScreenTest : public testing::Test {
 protected:
  desktop::MainWindow& mw() { return the_view->main_window(); }
  QQuickWindow& window() { return the_view->window(); }

  void SetUp() override {
    desktop_test::reset_main_window(mw());
    // A fatal failure here makes gtest skip the test body, but TearDown still runs.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    desktop_test::clear_focus(window());
    QTest::mouseMove(&window(), kAway);
    // A known text for both clipboard tests: the paste attempt on the read-only view has something
    // to insert, and a copy that did nothing would leave "before" behind.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    open(QStringLiteral("Ошибка запуска"), kLog);
  }

  void TearDown() override {
    mw().set_error_details_open(false);
    process_events();
    EXPECT_EQ(try_find_item(window(), QStringLiteral("ErrorDetailsScreen")), nullptr);
    // A Qt warning collected during the test, for example from a QML binding, fails it here even
    // when all its own checks passed.
    EXPECT_EQ(desktop_test::take_qt_warnings(), std::vector<std::string>{});
  }

  // The texts are set before the flag, so the screen is built with them already in place.
  void open(const QString& reason, const QString& log) {
    mw().set_failure_reason(reason);
    mw().set_log_text(log);
    mw().set_log_file_path(
        QStringLiteral("/home/player/.local/share/QuorvaleLauncher/logs/launcher.log"));
    mw().set_error_details_open(true);
    process_events();
  }

  QQuickItem* item(const char* name) { return find_item(window(), QString::fromUtf8(name)); }
  QQuickItem* log_view() { return item("logView"); }
  QQuickItem* scroll_view() { return item("logScrollView"); }
  QQuickItem* vertical_bar() { return item("logVerticalBar"); }
  // Asks the focusArea inside the button, because that child, not the button item itself, is what
  // takes the keyboard focus.
  bool focused(const char* button) {
    return find_item(item(button), QStringLiteral("focusArea"))->hasActiveFocus();
  }
  // Presses and releases at the centre of the item, then processes events, so the caller can check
  // the outcome on its next line.
  void click(QQuickItem* target) {
    QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier, centre_in_window(target));
    process_events();
  }
};

// The panel hosted in an item of the given size, for placements the fixed window cannot show.
class HostedScreen {
 public:
  // Builds a second instance of the screen in the real window, next to the one the fixture opened,
  // and gives it the size under test. It shares the facade, so texts and flags set there reach
  // both instances.
  HostedScreen(QQuickWindow& window, QQmlEngine& engine, qreal width, qreal height,
               QObject* main_window) {
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Quorvale.Ui\nErrorDetailsScreen {}", QUrl());
    screen_.reset(qobject_cast<QQuickItem*>(component.create()));
    // A constructor cannot use gtest's fatal assertions, so a QML error is recorded as a plain
    // failure and screen_ stays null. Check screen() before calling panel(), which searches below
    // that item.
    if (!screen_) {
      ADD_FAILURE() << component.errorString().toStdString();
      return;
    }
    screen_->setProperty("mainWindow", QVariant::fromValue(main_window));
    // Sets the visual parent only. Ownership stays with screen_, so the hosted screen leaves the
    // window when this object is destroyed.
    screen_->setParentItem(window.contentItem());
    screen_->setSize(QSizeF(width, height));
    process_events();
  }
  // Searches from the hosted screen, not from the window, where the fixture's own panel has the
  // same name.
  QQuickItem* panel() const {
    return find_item(screen_.get(), QStringLiteral("ErrorDetailsPanel"));
  }
  QQuickItem* screen() const { return screen_.get(); }

 private:
  std::unique_ptr<QQuickItem> screen_;
};

TEST_F(ErrorDetailsScreenTest, PlacementFollowsTheWindowWidthAndContentHeight) {
  struct Case {
    qreal width, height, x, panel_height;
  };
  // The panel is 1020 wide and centred, so x = (width - 1020) / 2: 1221 gives 100.5 and 1000 gives
  // -10, which means a narrow host cuts both sides equally instead of shrinking the panel. The
  // height is the host's less 24 above and 24 below: 690 gives 642.
  const Case cases[] = {
      {1020, 648, 0, 600}, {1221, 648, 100.5, 600}, {1000, 648, -10, 600}, {1180, 690, 80, 642}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    HostedScreen hosted(window(), the_view->engine(), c.width, c.height, &mw());
    ASSERT_NE(hosted.screen(), nullptr);
    EXPECT_DOUBLE_EQ(hosted.panel()->x(), c.x);
    EXPECT_DOUBLE_EQ(hosted.panel()->y(), 24);
    EXPECT_DOUBLE_EQ(hosted.panel()->width(), 1020);
    EXPECT_DOUBLE_EQ(hosted.panel()->height(), c.panel_height);
  }
  // In the real window: 1020 × 642 at (80, 84).
  const QRectF in_window = rect_in(item("ErrorDetailsPanel"), window().contentItem());
  // The same rule at 1180 × 690 gives x 80 and height 642; y is 84 because the screen begins 60
  // below the top of the window and the panel another 24 below that.
  EXPECT_EQ(in_window, QRectF(80, 84, 1020, 642));
}

TEST_F(ErrorDetailsScreenTest, RowsAndButtonsKeepTheirPlacesAsThePanelShrinks) {
  struct Case {
    qreal panel_height;
    qreal frame_height, path_y, row_y;
  };
  // The log frame alone absorbs the height. At 600: frame 118 + 364 = 482, path line at 496,
  // buttons at 530, and 530 + 44 + 26 = 600. At 236 the frame has reached 0 and the buttons end at
  // 210, exactly 26 above the edge. At 200 nothing moves any further, so the row runs 10 past the
  // panel.
  const Case cases[] = {{600, 364, 496, 530}, {236, 0, 132, 166}, {200, 0, 132, 166}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.panel_height);
    // The added 48 is the panel's margin above and below, so the panel gets exactly the height
    // named in the case.
    HostedScreen hosted(window(), the_view->engine(), 1020, c.panel_height + 48, &mw());
    QQuickItem* panel = hosted.panel();
    // Rectangles relative to the panel, so the expected numbers do not depend on where the panel
    // sits in the window.
    auto at = [&](const char* name) {
      return rect_in(find_item(panel, QString::fromUtf8(name)), panel);
    };
    EXPECT_EQ(at("failureHeading"), QRectF(26, 26, 968, 40));
    EXPECT_EQ(at("detailsSubtitle"), QRectF(26, 80, 968, 24));
    EXPECT_EQ(at("logFrame"), QRectF(26, 118, 968, c.frame_height));
    EXPECT_EQ(at("logPathLine"), QRectF(26, c.path_y, 968, 20));
    EXPECT_EQ(at("buttonRow"), QRectF(26, c.row_y, 968, 44));
    // The five parts of the row are 12 apart and fill its width: 26 + 200 + 12 = 238, 238 + 230 +
    // 12 = 480, 480 + 170 + 12 = 662, 662 + 192 + 12 = 866, and 866 + 128 = 994, the right edge of
    // the row.
    EXPECT_EQ(at("copyLogsButton"), QRectF(26, c.row_y, 200, 44));
    EXPECT_EQ(at("openLogsFolderButton"), QRectF(238, c.row_y, 230, 44));
    EXPECT_EQ(at("refreshLogsButton"), QRectF(480, c.row_y, 170, 44));
    EXPECT_EQ(at("buttonRowGap"), QRectF(662, c.row_y, 192, 44));
    EXPECT_EQ(at("closeDetailsButton"), QRectF(866, c.row_y, 128, 44));
  }
  // The refresh button keeps its width with either caption.
  mw().set_logs_loading(true);
  process_events();
  EXPECT_EQ(item("refreshLogsButton")->width(), 170);
  EXPECT_EQ(item("refreshLogsButton")->property("text").toString(), "Чтение...");
}

TEST_F(ErrorDetailsScreenTest, PresentOnlyWhileOpenAndNotSigningInBuiltFreshEachTime) {
  struct Row {
    bool open, signing_in, settings;
    bool present;
    const char* shown;
  };
  // The order of precedence: sign-in hides the error details, the error details hide the settings,
  // and the home screen shows when no flag is set.
  const Row rows[] = {
      {true, false, false, true, "ErrorDetailsScreen"},
      {true, false, true, true, "ErrorDetailsScreen"},
      {true, true, false, false, "AuthScreen"},
      {false, false, true, false, "SettingsScreen"},
      {false, false, false, false, "HomeScreen"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.shown);
    mw().set_error_details_open(r.open);
    mw().set_auth_screen_open(r.signing_in);
    mw().set_settings_open(r.settings);
    process_events();
    EXPECT_EQ(try_find_item(window(), QStringLiteral("ErrorDetailsScreen")) != nullptr, r.present);
    EXPECT_NE(try_find_item(window(), QString::fromUtf8(r.shown)), nullptr);
  }
  mw().set_settings_open(false);
  mw().set_auth_screen_open(false);
  mw().set_error_details_open(true);
  process_events();

  // Scrolled and selected, then hidden by the sign-in screen: it comes back fresh.
  mw().set_log_text(kLog.repeated(40));
  process_events();
  // Kept for comparing identity only. The item is destroyed once the screen is hidden, so this
  // pointer must not be dereferenced after that.
  QQuickItem* before = item("ErrorDetailsScreen");
  scroll_view()->setProperty("contentItem", scroll_view()->property("contentItem"));
  // The scroll position lives in the Flickable that the scroll view exposes as its contentItem, so
  // contentY is set and read there.
  QObject* flick = scroll_view()->property("contentItem").value<QObject*>();
  ASSERT_NE(flick, nullptr);
  flick->setProperty("contentY", 200);
  QMetaObject::invokeMethod(log_view(), "select", Q_ARG(int, 5), Q_ARG(int, 40));
  // Proves that the scroll and the selection really took hold; otherwise the checks for 0 and for
  // an empty selection below would pass without a reset.
  ASSERT_EQ(flick->property("contentY").toReal(), 200);
  ASSERT_FALSE(log_view()->property("selectedText").toString().isEmpty());
  // Two ways to lose the screen: covered by sign-in while its own flag stays set, and closed by
  // its own flag. Setting both flags afterwards brings it back in either case.
  for (auto hide : {std::function<void()>([this] { mw().set_auth_screen_open(true); }),
                    std::function<void()>([this] { mw().set_error_details_open(false); })}) {
    hide();
    process_events();
    EXPECT_EQ(try_find_item(window(), QStringLiteral("ErrorDetailsScreen")), nullptr);
    mw().set_auth_screen_open(false);
    mw().set_error_details_open(true);
    process_events();
    // Looked up again on each round, since the earlier Flickable went away with its screen.
    QObject* fresh = scroll_view()->property("contentItem").value<QObject*>();
    EXPECT_NE(item("ErrorDetailsScreen"), before);
    EXPECT_EQ(fresh->property("contentY").toReal(), 0);
    EXPECT_TRUE(log_view()->property("selectedText").toString().isEmpty());
    // A new screen does not take the focus: either nothing in the window has it or the item that
    // has it lies outside the screen.
    EXPECT_EQ(window().activeFocusItem() == nullptr ||
                  !item("ErrorDetailsScreen")->isAncestorOf(window().activeFocusItem()),
              true);
  }
}

TEST_F(ErrorDetailsScreenTest, NewTextsUpdateInPlaceKeepingSelectionAndScroll) {
  mw().set_log_text(kLog.repeated(40));
  process_events();
  QQuickItem* screen = item("ErrorDetailsScreen");
  QQuickItem* view = log_view();
  QObject* flick = scroll_view()->property("contentItem").value<QObject*>();
  flick->setProperty("contentY", 150);
  QMetaObject::invokeMethod(view, "select", Q_ARG(int, 3), Q_ARG(int, 9));
  mw().set_failure_reason(QStringLiteral("Ошибка файлов сборки"));
  mw().set_log_text(kLog.repeated(41));
  process_events();
  // The same pointers as before the change show that the texts went into the existing items. A
  // rebuilt screen would have lost the scroll position checked below.
  EXPECT_EQ(item("ErrorDetailsScreen"), screen);
  EXPECT_EQ(log_view(), view);
  EXPECT_EQ(item("failureHeading")->property("text").toString(), "Ошибка файлов сборки");
  EXPECT_EQ(view->property("text").toString(), kLog.repeated(41));
  EXPECT_EQ(flick->property("contentY").toReal(), 150);  // no jump to the end
}

TEST_F(ErrorDetailsScreenTest, TheLogViewScrollsOnlyDownAndOnlyWhenNeeded) {
  mw().set_log_text(QString());
  process_events();
  EXPECT_FALSE(vertical_bar()->isVisible());

  // Lines up to the visible height, then one more.
  const qreal visible = scroll_view()->height();
  QString text;
  int lines = 0;
  // Finds the longest text that still fits by adding one line at a time. On leaving the loop, text
  // holds the last version that fitted and the line that overflowed is dropped.
  for (; lines < 1000; ++lines) {
    const QString next = text + QStringLiteral("строка %1\n").arg(lines);
    // The final line feed is cut off because the view would count an empty line after it and
    // overflow one line too early.
    mw().set_log_text(next.chopped(1));
    process_events();
    if (log_view()->implicitHeight() > visible) break;
    text = next;
  }
  // Reaching 1000 lines means the view's implicit height never passed the visible height, so the
  // two checks below would say nothing.
  ASSERT_LT(lines, 1000) << visible << " " << log_view()->implicitHeight();
  mw().set_log_text(text.chopped(1));
  process_events();
  EXPECT_FALSE(vertical_bar()->isVisible());
  // Here text keeps its final line feed, so the added words form exactly one line more than fits.
  mw().set_log_text(text + QStringLiteral("one more line"));
  process_events();
  EXPECT_TRUE(vertical_bar()->isVisible());

  // A token without blanks wider than the view wraps; nothing scrolls sideways.
  mw().set_log_text(QString(2000, QChar('x')));
  process_events();
  EXPECT_FALSE(item("logHorizontalBar")->isVisible());
  QObject* flick = scroll_view()->property("contentItem").value<QObject*>();
  EXPECT_LE(flick->property("contentWidth").toReal(), scroll_view()->width());
  EXPECT_GT(log_view()->property("lineCount").toInt(), 1);
  // 20 less than the 968 of the log frame; the long token did not widen the view.
  EXPECT_EQ(log_view()->width(), 948);
}

TEST_F(ErrorDetailsScreenTest, TheLogViewIsReadOnlyAndEscapeClosesFromItOnly) {
  desktop_test::CallbackLog calls(mw());
  // The click gives the view the focus, without which the keys below would not reach it and the
  // test would pass for the wrong reason.
  click(log_view());
  ASSERT_TRUE(log_view()->hasActiveFocus());
  struct Edit {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
  };
  const Edit edits[] = {{"letter", Qt::Key_A, Qt::NoModifier, "a"},
                        {"Backspace", Qt::Key_Backspace, Qt::NoModifier, "\b"},
                        {"Delete", Qt::Key_Delete, Qt::NoModifier, "\x7f"},
                        {"Enter", Qt::Key_Return, Qt::NoModifier, "\r"},
                        {"cut", Qt::Key_X, Qt::ControlModifier, ""},
                        {"paste", Qt::Key_V, Qt::ControlModifier, ""}};
  QQuickItem* view = log_view();
  // With everything selected, each edit that got through would show: a letter or a paste would
  // replace the whole text, and Backspace, Delete or a cut would empty it.
  QMetaObject::invokeMethod(view, "selectAll");
  for (const auto& e : edits) {
    SCOPED_TRACE(e.name);
    desktop_test::press_key(window(), e.key, e.modifiers, QString::fromUtf8(e.text));
    EXPECT_EQ(view->property("text").toString(), kLog);
  }
  // An accessibility set-value changes nothing either.
  QAccessibleInterface* accessible = desktop_test::accessible_interface(view);
  ASSERT_NE(accessible, nullptr);
  // Assistive tools can set a value without any key event, so this path needs its own check.
  accessible->setText(QAccessible::Value, QStringLiteral("replaced"));
  process_events();
  EXPECT_EQ(view->property("text").toString(), kLog);
  EXPECT_EQ(calls.take(), Calls{});

  EXPECT_TRUE(
      desktop_test::press_key(window(), Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b")));
  // The log only records the callback and leaves the flag alone, so the screen is still open for
  // the clicks that follow.
  EXPECT_EQ(calls.take(), Calls{"close_error_details()"});
  // Escape from a button, or with nothing focused, does nothing.
  click(item("closeDetailsButton"));
  // Drops the close call raised by the click itself, so that the last check sees only what Escape
  // causes.
  calls.take();
  desktop_test::press_key(window(), Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
  desktop_test::clear_focus(window());
  desktop_test::press_key(window(), Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
  EXPECT_EQ(calls.take(), Calls{});
}

TEST_F(ErrorDetailsScreenTest, ButtonsActByKeysAndClicksOncePerActivation) {
  desktop_test::CallbackLog calls(mw());
  struct Button {
    const char* name;
    const char* call;  // "" for the copy button, which reaches no callback
  };
  const Button buttons[] = {{"openLogsFolderButton", "open_logs_folder()"},
                            {"refreshLogsButton", "refresh_logs()"},
                            {"closeDetailsButton", "close_error_details()"}};
  struct Key {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
    bool acts;
  };
  // Keys go to the button focused by the click before them. Each acting key must raise its
  // callback exactly once; Escape and a letter must raise nothing.
  const Key keys[] = {{"Return", Qt::Key_Return, Qt::NoModifier, "\r", true},
                      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", true},
                      {"Space", Qt::Key_Space, Qt::NoModifier, " ", true},
                      {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, "\r", true},
                      {"Escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", false},
                      {"letter", Qt::Key_Q, Qt::NoModifier, "q", false}};
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.name);
    click(item(b.name));  // a click focuses it, then raises
    EXPECT_TRUE(focused(b.name));
    EXPECT_EQ(border_colour_of(find_item(item(b.name), QStringLiteral("face"))), QColor("#97d13e"));
    // Taking the calls also empties the log, so each key below is judged on its own.
    EXPECT_EQ(calls.take(), Calls{b.call});
    for (const auto& k : keys) {
      SCOPED_TRACE(k.name);
      desktop_test::press_key(window(), k.key, k.modifiers, QString::fromUtf8(k.text));
      EXPECT_EQ(calls.take(), k.acts ? Calls{b.call} : Calls{});
    }
  }
  // Pressed, dragged off and released elsewhere: nothing raised, focus stays.
  click(item("closeDetailsButton"));
  calls.take();
  QQuickItem* open_button = item("openLogsFolderButton");
  // Read before the press, as the reference for the label's 2 pixel shift while the button is held
  // down.
  const qreal label_y = find_item(open_button, QStringLiteral("contentRow"))->y();
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre_in_window(open_button));
  process_events();
  EXPECT_EQ(colour_of(find_item(open_button, QStringLiteral("face"))), QColor("#05101e"));
  EXPECT_EQ(find_item(open_button, QStringLiteral("contentRow"))->y(), label_y + 2);
  // The pointer has to leave the button before the release, since a release over it would count as
  // a click.
  QTest::mouseMove(&window(), kAway);
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, kAway);
  process_events();
  EXPECT_EQ(calls.take(), Calls{});
  // Focus moves on a completed click, not on the press, so it is still where the click before the
  // drag put it.
  EXPECT_TRUE(focused("closeDetailsButton"));
  EXPECT_FALSE(focused("openLogsFolderButton"));
  EXPECT_EQ(colour_of(find_item(open_button, QStringLiteral("face"))), QColor("#071326"));
  EXPECT_EQ(find_item(open_button, QStringLiteral("contentRow"))->y(), label_y);
}

TEST_F(ErrorDetailsScreenTest, WhileReadingTheRefreshButtonIsDimmedDeafAndSkipped) {
  desktop_test::CallbackLog calls(mw());
  mw().set_logs_loading(true);
  process_events();
  QQuickItem* refresh = item("refreshLogsButton");
  EXPECT_EQ(refresh->property("text").toString(), "Чтение...");
  // Dividing by the panel's opacity takes out whatever the two share through their parents and
  // leaves the button's own 0.55.
  EXPECT_DOUBLE_EQ(effective_opacity(refresh) / effective_opacity(item("ErrorDetailsPanel")), 0.55);
  EXPECT_EQ(find_item(refresh, QStringLiteral("pointerArea"))->cursor().shape(), Qt::ArrowCursor);
  click(refresh);
  EXPECT_EQ(calls.take(), Calls{});
  // Tab order: the log view, then the buttons, the refresh button skipped.
  click(log_view());
  std::vector<std::string> order;
  // Notes which button has the focus after each Tab. A stop anywhere else adds no entry, so the
  // list comes out short and the comparison fails.
  for (int i = 0; i < 3; ++i) {
    desktop_test::press_key(window(), Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    for (const char* name :
         {"copyLogsButton", "openLogsFolderButton", "refreshLogsButton", "closeDetailsButton"}) {
      if (focused(name)) order.push_back(name);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"copyLogsButton", "openLogsFolderButton",
                                             "closeDetailsButton"}));
  mw().set_logs_loading(false);
  process_events();
  order.clear();
  click(log_view());
  // One Tab more than before: with loading over, the refresh button is back in its place between
  // the folder and close buttons.
  for (int i = 0; i < 4; ++i) {
    desktop_test::press_key(window(), Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    for (const char* name :
         {"copyLogsButton", "openLogsFolderButton", "refreshLogsButton", "closeDetailsButton"}) {
      if (focused(name)) order.push_back(name);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"copyLogsButton", "openLogsFolderButton",
                                             "refreshLogsButton", "closeDetailsButton"}));
  EXPECT_EQ(refresh->property("text").toString(), "Обновить");
}

TEST_F(ErrorDetailsScreenTest, CopyPutsExactlyTheShownTextOnTheClipboard) {
  desktop_test::CallbackLog calls(mw());
  click(item("copyLogsButton"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), kLog);
  // Copying leaves the whole text selected in the view, which also shows the player what was
  // taken.
  EXPECT_EQ(log_view()->property("selectedText").toString(), kLog);
  EXPECT_EQ(calls.take(), Calls{});
  // With an empty text the clipboard keeps what it had.
  QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
  mw().set_log_text(QString());
  process_events();
  // With no text to select, the copy must not overwrite the clipboard with an empty string, so
  // "kept" survives.
  click(item("copyLogsButton"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
}

// No CallbackLog is made here, so the facade's callbacks have no handlers after the reset in
// SetUp. TearDown adds the check that none of these actions caused a Qt warning.
TEST_F(ErrorDetailsScreenTest, WithoutHandlersNothingHappensAndNothingFails) {
  for (const char* name :
       {"copyLogsButton", "openLogsFolderButton", "refreshLogsButton", "closeDetailsButton"}) {
    click(item(name));
  }
  click(log_view());
  desktop_test::press_key(window(), Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
  // The close button and Escape only raise a callback. The flag changes when a handler sets it, so
  // without one the screen stays open.
  EXPECT_TRUE(mw().error_details_open());
  EXPECT_NE(try_find_item(window(), QStringLiteral("ErrorDetailsScreen")), nullptr);
}

TEST_F(ErrorDetailsScreenTest, AccessibleRolesAndLabels) {
  auto text = [](const QString& label) { return AccessibleNode{QAccessible::StaticText, label}; };
  auto button = [](const char* label) {
    return AccessibleNode{QAccessible::Button, QString::fromUtf8(label)};
  };
  // The comparison covers order as well as content. Each button is followed by its caption as a
  // separate text node, so a changed caption has to be updated in both entries.
  const AccessibleNodes expected = {
      text(QStringLiteral("Ошибка запуска")),
      text(QStringLiteral(
          "Причина сбоя и последние строки логов. Текст можно выделить и скопировать.")),
      {QAccessible::EditableText, QStringLiteral("Подробности ошибки и логи")},
      text(QStringLiteral("/home/player/.local/share/QuorvaleLauncher/logs/launcher.log")),
      button("Скопировать логи"),
      text(QStringLiteral("Скопировать логи")),
      button("Открыть папку логов"),
      text(QStringLiteral("Открыть папку логов")),
      button("Обновить"),
      text(QStringLiteral("Обновить")),
      button("Закрыть"),
      text(QStringLiteral("Закрыть")),
  };
  AccessibleNodes found = desktop_test::accessible_nodes(item("ErrorDetailsScreen"));
  // The scroll view's bars are the toolkit's own nodes.
  std::erase_if(found, [](const AccessibleNode& n) { return n.role == QAccessible::ScrollBar; });
  EXPECT_EQ(found, expected);
  QAccessibleInterface* view = desktop_test::accessible_interface(log_view());
  ASSERT_NE(view, nullptr);
  // Tools are told that the view is read-only, although its role is that of editable text.
  EXPECT_TRUE(view->state().readOnly);
  EXPECT_EQ(view->text(QAccessible::Value), kLog);

  mw().set_logs_loading(true);
  process_events();
  found = desktop_test::accessible_nodes(item("ErrorDetailsScreen"));
  // The button's accessible label follows its caption while the log is being read.
  EXPECT_EQ(found.count(button("Чтение...")), 1u);
}

}  // namespace

// Passes the_view on to be filled in before the tests run; its result is the exit code of the
// program.
int main(int argc, char** argv) { return desktop_test::run_tests_on_window(argc, argv, the_view); }
