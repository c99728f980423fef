// The sign-in screen and its pages, offscreen, in the real window (one QML load for the whole
// program). The window facade stands in for the shell: its handlers log each sign-in callback
// with the `auth_page` the window holds when it is raised, and a test that needs the shell's
// answer writes it from the handler.

#include <gtest/gtest.h>

#include <QAccessibleInterface>
#include <QClipboard>
#include <QCursor>
#include <QFont>
#include <QGuiApplication>
#include <QMetaProperty>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <functional>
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
using desktop_test::try_find_item;
using Calls = std::vector<std::string>;

// Passed to run_tests_on_window by main at the end of the file. The fixture dereferences it
// without a check, so it has to be set before the first test runs.
desktop::MainWindowView* the_view = nullptr;

// The code has a dash and the link carries the same characters without it, so a copy that mixes up
// the two values cannot compare equal.
const QString kCode = QStringLiteral("K7Q-2MX");
const QString kLink = QStringLiteral("https://t.me/quorvale_bot?start=K7Q2MX");
// The frame covers x 120 to 1060 and y 101 to 709, so this point hovers no control. Tests park the
// pointer here and also release a held button here, so that the release does not count as a click.
const QPoint kAway(5, 745);  // inside the window, outside the sign-in frame

// Labels in this file are UTF-8 and many are Cyrillic, so they are decoded with fromUtf8. The
// QString overload serves values that a test already holds as QString, such as kCode.
AccessibleNode text(const char* label) {
  return {QAccessible::StaticText, QString::fromUtf8(label)};
}
AccessibleNode text(const QString& label) { return {QAccessible::StaticText, label}; }
AccessibleNode button(const char* label) { return {QAccessible::Button, QString::fromUtf8(label)}; }
// Pictures are expected in the accessibility tree with the Graphic role and an empty label. The
// tables below reuse this one node for icons, the avatar and the brand pictures.
const AccessibleNode image{QAccessible::Graphic, QString()};

// The fake shell: every sign-in callback of the window is logged as "name@auth_page" at the
// moment it is raised; `answer` holds what a test wants the shell to do in reply.
class SignInLog {
 public:
  // The handlers put into the window capture this object, so it must stay alive while they are
  // installed. A test creates the log before it clicks anything it wants recorded.
  explicit SignInLog(desktop::MainWindow& window) : window_(window) {
    install("leave_sign_in", &desktop::MainWindow::on_leave_sign_in);
    install("cancel_login_request", &desktop::MainWindow::on_cancel_login_request);
    install("start_telegram_login", &desktop::MainWindow::on_start_telegram_login);
    install("open_bot", &desktop::MainWindow::on_open_bot);
    install("sign_out", &desktop::MainWindow::on_sign_out);
  }
  // The window outlives the log, so the five handlers are cleared here. One left in place would
  // call into a destroyed object at the next click.
  ~SignInLog() {
    window_.on_leave_sign_in(nullptr);
    window_.on_cancel_login_request(nullptr);
    window_.on_start_telegram_login(nullptr);
    window_.on_open_bot(nullptr);
    window_.on_sign_out(nullptr);
  }
  // Copying is ruled out because the installed handlers point at this very object, and a copy
  // would receive no calls.
  SignInLog(const SignInLog&) = delete;
  SignInLog& operator=(const SignInLog&) = delete;

  // Returns the calls since the last take and empties the list. A check therefore covers just the
  // actions before it, and an empty result means that nothing was raised in between.
  Calls take() { return std::exchange(calls_, {}); }

  // Keyed by the callback name given to install. The map is searched when the callback is raised,
  // so a test may add or replace an answer at any time after the log was made.
  std::map<std::string, std::function<void(desktop::MainWindow&)>> answer;

 private:
  // Takes the window's setter as a member pointer, so one function serves the five callbacks.
  void install(const std::string& name,
               void (desktop::MainWindow::*installer)(std::function<void()>)) {
    (window_.*installer)([this, name] {
      // The entry is written before the answer runs, so it shows the page number as the screen
      // left it. For example, leaving from the Discord page gives "leave_sign_in@2", even if the
      // answer then sets the page to 0.
      calls_.push_back(name + "@" + std::to_string(window_.auth_page()));
      if (auto found = answer.find(name); found != answer.end()) found->second(window_);
    });
  }

  desktop::MainWindow& window_;
  Calls calls_;
};

// Every property of the window, by name.
std::map<std::string, QVariant> snapshot(const desktop::MainWindow& window) {
  // Starting at propertyOffset leaves out what the base classes declare. Two snapshots taken
  // around an action show whether the screen wrote to the window, without naming each property in
  // the test.
  std::map<std::string, QVariant> values;
  const QMetaObject* meta = window.metaObject();
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
    values[meta->property(i).name()] = meta->property(i).read(&window);
  }
  return values;
}

// One key press and what a focused control should do with it. `activates` is checked twice: as the
// result of the key press, true if the control took it, and as whether the action ran.
struct KeyRow {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  const char* text;
  bool auto_repeat;
  bool activates;
};
// Shift and the keypad modifier do not stop an activation, and neither does an auto-repeated
// Space. The last two rows are keys that the control has to leave alone, so that they can pass on.
const KeyRow kKeys[] = {
    {"Return", Qt::Key_Return, Qt::NoModifier, "\r", false, true},
    {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", false, true},
    {"Space", Qt::Key_Space, Qt::NoModifier, " ", false, true},
    {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, "\r", false, true},
    {"Space held", Qt::Key_Space, Qt::NoModifier, " ", true, true},
    {"a", Qt::Key_A, Qt::NoModifier, "a", false, false},
    {"Escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", false, false},
};

// The window is shared by the tests in this program, so each test starts from reset properties and
// ends with the screen closed. Items are looked up by object name at the time of use, because
// opening the screen or switching pages builds new ones.
class SignInScreenTest : public testing::Test {
 protected:
  desktop::MainWindow& mw() { return the_view->main_window(); }
  QQuickWindow& window() { return the_view->window(); }

  // Focus, pointer and clipboard belong to the window or the application and would carry over from
  // the test before. The clipboard gets a known text, so that a test can tell "nothing was copied"
  // from "the right text was copied".
  void SetUp() override {
    desktop_test::reset_main_window(mw());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    desktop_test::clear_focus(window());
    QTest::mouseMove(&window(), kAway);
    process_events();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  }

  void TearDown() override {
    // The screen goes with whatever page, focus and pointer state the test left.
    mw().set_auth_screen_open(false);
    process_events();
    EXPECT_EQ(try_find_item(window(), QStringLiteral("AuthScreen")), nullptr);
    // A warning that Qt raised at any point of the test, including while the screen was being
    // taken down, fails the test here.
    EXPECT_EQ(desktop_test::take_qt_warnings(), std::vector<std::string>{})
        << "Qt reported warnings";
  }

  // The state is applied before the screen opens, so the first page is built from it. Tests of
  // live updates change the window after this call instead.
  void open(const std::function<void(desktop::MainWindow&)>& state = {}) {
    if (state) state(mw());
    mw().set_auth_screen_open(true);
    process_events();
  }

  QQuickItem* screen() { return find_item(window(), QStringLiteral("AuthScreen")); }
  // Searches below the sign-in screen, so it needs an open screen and the name must be unique
  // there. Names that recur inside several controls, such as "face" or "caption", go through
  // part() with the control as root.
  QQuickItem* item(const char* name) { return find_item(screen(), QString::fromLatin1(name)); }
  QQuickItem* part(QQuickItem* root, const char* name) {
    return find_item(root, QString::fromLatin1(name));
  }
  // The page the screen shows, or nullptr.
  QQuickItem* page() {
    // pageSlot exposes the page it has loaded as its "item" property. When there is none the value
    // is a null QObject, and qobject_cast passes that on as nullptr.
    return qobject_cast<QQuickItem*>(item("pageSlot")->property("item").value<QObject*>());
  }
  QString page_name() {
    QQuickItem* shown = page();
    // A null QString equals an empty one, so table rows can write "" for "no page".
    return shown == nullptr ? QString() : shown->objectName();
  }

  // Passes on the result of press_key, which the tests read as "the focused item took the key".
  // The key goes to whatever has the focus, so callers set the focus first.
  bool key(Qt::Key key, Qt::KeyboardModifiers modifiers, const char* key_text,
           bool auto_repeat = false) {
    return desktop_test::press_key(window(), key, modifiers, QString::fromLatin1(key_text),
                                   auto_repeat);
  }
  bool key(const KeyRow& row) { return key(row.key, row.modifiers, row.text, row.auto_repeat); }
  void tab() { key(Qt::Key_Tab, Qt::NoModifier, "\t"); }

  // Presses and releases at the centre of the item through the window, so a disabled or covered
  // item reacts as it would to a real pointer. Events are processed before returning, so that
  // checks see the finished change.
  void click(QQuickItem* target) {
    QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier, centre_in_window(target));
    process_events();
  }
  void click(const char* name) { click(item(name)); }
  void hover(QQuickItem* target) {
    QTest::mouseMove(&window(), centre_in_window(target));
    process_events();
  }
  void away() {
    QTest::mouseMove(&window(), kAway);
    process_events();
  }

  QString clipboard() { return QGuiApplication::clipboard()->text(); }
  // The focus area of a button, a card or the code box.
  QQuickItem* keys_of(const char* name) {
    QQuickItem* control = item(name);
    // The three kinds of control name their focus area differently, so the names are tried in
    // turn. If none is found the test is marked as failed, but the control is returned so that the
    // caller's next call has an item to work on.
    for (const char* area : {"focusArea", "cardKeys", "codeKeys"}) {
      if (QQuickItem* found = try_find_item(control, QString::fromLatin1(area))) return found;
    }
    ADD_FAILURE() << "no focus area in " << name;
    return control;
  }
};

// ---------------------------------------------------------------------------------------------
// The screen: frame, pages, forwarding

TEST_F(SignInScreenTest, TheFrameSitsAt120By101WithThePageAreaInside) {
  open();
  QQuickItem* frame = item("authFrame");
  EXPECT_EQ(rect_in(frame, window().contentItem()), QRectF(120, 101, 940, 608));
  EXPECT_EQ(frame->parentItem(), screen());
  struct Row {
    const char* name;
    QRectF at;
  };
  // Positions are relative to the frame. The divider at x 306 parts the brand column from the page
  // area, which runs from 344 to 900 and leaves 40 of the 940 on the right. The page has the same
  // rectangle as its area, so it fills it.
  const Row rows[] = {
      {"signInFramePicture", {0, 0, 940, 608}}, {"backToLauncherButton", {32, 28, 176, 42}},
      {"signInDivider", {306, 100, 1, 456}},    {"signInEmblem", {48, 128, 226, 180}},
      {"brandTitle", {38, 328, 244, 42}},       {"brandTagline", {54, 382, 212, 84}},
      {"pageArea", {344, 96, 556, 472}},        {"LoginChoicePage", {344, 96, 556, 472}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(rect_in(item(row.name), frame), row.at) << row.name;
  }
  EXPECT_EQ(colour_of(item("signInDivider")), QColor("#314250"));
  // The emblem keeps its proportions and fills the width of its box.
  QQuickItem* emblem = item("signInEmblem");
  EXPECT_EQ(emblem->property("status").toInt(), 1);  // Image.Ready
  EXPECT_DOUBLE_EQ(emblem->property("paintedWidth").toDouble(), 226);
  // The picture measures 531 by 422, so at a width of 226 it is about 179.6 high. That fits the
  // 180 of its box, which makes the width the limiting side.
  EXPECT_NEAR(emblem->property("paintedHeight").toDouble(), 226.0 * 422 / 531, 0.5);
  EXPECT_EQ(item("signInFramePicture")->property("status").toInt(), 1);
  // Brand texts.
  QQuickItem* title = item("brandTitle");
  EXPECT_EQ(title->property("font").value<QFont>().family(), QStringLiteral("Trebuchet MS"));
  EXPECT_EQ(title->property("font").value<QFont>().pixelSize(), 25);
  EXPECT_EQ(colour_of(title), QColor("#e9e3cf"));
  QQuickItem* tagline = item("brandTagline");
  EXPECT_EQ(tagline->property("font").value<QFont>().pixelSize(), 21);
  EXPECT_EQ(colour_of(tagline), QColor("#a9b3b8"));
  EXPECT_EQ(screen()->property("page_width").toDouble(), 556);
  EXPECT_EQ(screen()->property("frame_width").toDouble(), 940);
  EXPECT_EQ(screen()->property("frame_height").toDouble(), 608);
}

TEST_F(SignInScreenTest, OnePageBySignedInAndAuthPage) {
  struct Row {
    bool signed_in;
    int auth_page;
    const char* page;  // "" for none
  };
  // signed_in wins over auth_page: while it is true the account page shows for any number. When
  // signed out, 0, 1 and 2 pick a page and other values, here 3 and -1, show none. The later rows
  // return to pages seen before, after an empty slot or the account page.
  const Row rows[] = {
      {false, 0, "LoginChoicePage"},   {false, 1, "TelegramLoginPage"},
      {false, 2, "DiscordLoginPage"},  {false, 3, ""},
      {true, 0, "AccountPage"},        {true, 1, "AccountPage"},
      {true, 2, "AccountPage"},        {true, 3, "AccountPage"},
      {false, 1, "TelegramLoginPage"}, {false, -1, ""},
      {false, 0, "LoginChoicePage"},
  };
  open();
  const char* page_types[] = {"LoginChoicePage", "TelegramLoginPage", "DiscordLoginPage",
                              "AccountPage"};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "signed in " << row.signed_in << ", page " << row.auth_page);
    mw().set_signed_in(row.signed_in);
    mw().set_auth_page(row.auth_page);
    process_events();
    EXPECT_EQ(page_name(), QString::fromLatin1(row.page));
    // Never two pages at once.
    int pages = 0;
    // Counting items by type also finds a page that is no longer in the slot but has not been
    // destroyed, which page_name() alone would miss.
    for (const char* type : page_types) {
      pages += static_cast<int>(desktop_test::items_of_type(screen(), type).size());
    }
    EXPECT_EQ(pages, *row.page == '\0' ? 0 : 1);
    // The brand panel and its button stay whatever the page.
    EXPECT_TRUE(item("backToLauncherButton")->isVisible());
  }

  // Leaving a page and coming back builds it anew.
  mw().set_auth_page(1);
  process_events();
  // QPointer becomes null when its object is destroyed, so it can tell a rebuilt page from a
  // hidden and reused one.
  QPointer<QQuickItem> first = page();
  ASSERT_FALSE(first.isNull());
  // A mark on this instance. setProperty adds a dynamic property that dies with the object, so the
  // page built later must not have it.
  first->setProperty("probe", 1);
  mw().set_auth_page(0);
  process_events();
  mw().set_auth_page(1);
  process_events();
  EXPECT_TRUE(first.isNull());
  ASSERT_NE(page(), nullptr);
  EXPECT_FALSE(page()->property("probe").isValid());
}

// The number after "@" shows the order of two steps. A Telegram start raised from page 0 or 2 logs
// "@1", so the page is written before the callback. "cancel_login_request" logs 1 or 2 and the
// page is 0 afterwards, so there the callback comes first and can still see the page it leaves.
TEST_F(SignInScreenTest, PageActionsForwardInOrderAndWriteTheWindowPage) {
  struct Row {
    const char* name;
    std::function<void(desktop::MainWindow&)> state;
    const char* control;
    Calls calls;
    int page_after;
  };
  auto telegram = [](desktop::MainWindow& w) { w.set_auth_page(1); };
  const std::vector<Row> rows = {
      {"choice, Telegram card", {}, "telegramCard", {"start_telegram_login@1"}, 1},
      {"choice, Discord card", {}, "discordCard", {}, 2},
      {"Telegram, primary without a link",
       telegram,
       "primaryButton",
       {"start_telegram_login@1"},
       1},
      {"Telegram, primary with a link",
       [](auto& w) {
         w.set_auth_page(1);
         w.set_auth_busy(true);
         w.set_login_code(kCode);
         w.set_login_link(kLink);
       },
       "primaryButton",
       {"open_bot@1"},
       1},
      {"Telegram, other method", telegram, "otherMethodButton", {"cancel_login_request@1"}, 0},
      {"Telegram, other method while busy",
       [](auto& w) {
         w.set_auth_page(1);
         w.set_auth_busy(true);
       },
       "otherMethodButton",
       {"cancel_login_request@1"},
       0},
      {"new request",
       [](auto& w) {
         w.set_auth_page(1);
         w.set_auth_message_is_error(true);
         w.set_login_link(kLink);
       },
       "newRequestButton",
       {"start_telegram_login@1"},
       1},
      {"Discord, Telegram",
       [](auto& w) { w.set_auth_page(2); },
       "discordTelegramButton",
       {"start_telegram_login@1"},
       1},
      {"Discord, all methods",
       [](auto& w) { w.set_auth_page(2); },
       "allMethodsButton",
       {"cancel_login_request@2"},
       0},
      {"Discord, all methods while busy",
       [](auto& w) {
         w.set_auth_page(2);
         w.set_auth_busy(true);
       },
       "allMethodsButton",
       {"cancel_login_request@2"},
       0},
      {"back to the launcher",
       [](auto& w) { w.set_auth_page(2); },
       "backToLauncherButton",
       {"leave_sign_in@2"},
       2},
      {"back to the launcher while busy",
       [](auto& w) {
         w.set_auth_page(1);
         w.set_auth_busy(true);
       },
       "backToLauncherButton",
       {"leave_sign_in@1"},
       1},
      {"account, back to the game",
       [](auto& w) { w.set_signed_in(true); },
       "backToGameButton",
       {"leave_sign_in@0"},
       0},
      {"account, sign out",
       [](auto& w) { w.set_signed_in(true); },
       "signOutButton",
       {"sign_out@0"},
       0},
  };
  // The second round leaves the callbacks unset. The click must then raise nothing and still write
  // the same page, so the page change cannot depend on a handler being there.
  for (bool with_handlers : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << row.name << (with_handlers ? "" : ", no handlers"));
      desktop_test::reset_main_window(mw());
      open(row.state);
      std::optional<SignInLog> log;
      if (with_handlers) log.emplace(mw());
      // Taken once the page is open and just before the click, so that differences come from the
      // click alone.
      auto before = snapshot(mw());
      click(row.control);
      if (log) {
        EXPECT_EQ(log->take(), row.calls);
      }
      // Only `auth_page` is written by the screen itself.
      auto after = snapshot(mw());
      EXPECT_EQ(mw().auth_page(), row.page_after);
      // auth_page has its own check above. With it removed from both maps, the remaining
      // properties must be equal, so a control that wrote, say, auth_busy itself would fail here.
      before.erase("auth_page");
      after.erase("auth_page");
      EXPECT_EQ(before, after);
      mw().set_auth_screen_open(false);
      process_events();
    }
  }
}

TEST_F(SignInScreenTest, TheShellAnswerShowsInTheNextPage) {
  // The shell refuses a start while a request is busy: the Telegram page shows what is pending.
  SignInLog log(mw());
  open([](auto& w) {
    w.set_auth_page(2);
    w.set_auth_busy(false);
  });
  // The answer runs inside the click, after the screen has moved to page 1, so the new page shows
  // the busy state by the time click() returns.
  log.answer["start_telegram_login"] = [](desktop::MainWindow& w) {
    w.set_auth_busy(true);
    w.set_auth_message(QStringLiteral("Создаём запрос входа…"));
  };
  click("discordTelegramButton");
  EXPECT_EQ(log.take(), Calls{"start_telegram_login@1"});
  EXPECT_EQ(page_name(), QStringLiteral("TelegramLoginPage"));
  EXPECT_EQ(item("codeText")->property("text").toString(), QStringLiteral("Ожидаем ответ…"));
  EXPECT_EQ(item("statusLine")->property("text").toString(),
            QStringLiteral("Создаём запрос входа…"));

  // The shell's reset on "Другой способ" runs while the Telegram page still stands.
  QString page_during_cancel;
  // Captures by reference, because it writes to page_during_cancel. The page is read from inside
  // the callback, which is the one moment that shows whether it is still there.
  log.answer["cancel_login_request"] = [&](desktop::MainWindow& w) {
    page_during_cancel = page_name();
    w.set_auth_busy(false);
    w.set_auth_message(QStringLiteral("Выберите способ входа в аккаунт."));
  };
  click("otherMethodButton");
  EXPECT_EQ(log.take(), Calls{"cancel_login_request@1"});
  EXPECT_EQ(page_during_cancel, QStringLiteral("TelegramLoginPage"));
  EXPECT_EQ(page_name(), QStringLiteral("LoginChoicePage"));

  // The shell closes the screen from inside "К лаунчеру".
  log.answer["leave_sign_in"] = [](desktop::MainWindow& w) {
    // This closes the screen while the click on one of its own buttons is still being handled, so
    // the button has to outlive its handler. The TearDown check would catch a Qt warning from it.
    w.set_auth_page(0);
    w.set_auth_screen_open(false);
  };
  click("backToLauncherButton");
  EXPECT_EQ(log.take(), Calls{"leave_sign_in@0"});
  process_events();
  EXPECT_EQ(try_find_item(window(), QStringLiteral("AuthScreen")), nullptr);
}

// ---------------------------------------------------------------------------------------------
// "К лаунчеру"

TEST_F(SignInScreenTest, BackButtonLeavesByClickAndKeysInEveryState) {
  SignInLog log(mw());
  for (bool busy : {false, true}) {
    SCOPED_TRACE(testing::Message() << "busy " << busy);
    desktop_test::reset_main_window(mw());
    SignInLog inner(mw());
    open([&](auto& w) {
      w.set_auth_page(1);
      w.set_auth_busy(busy);
    });
    QQuickItem* back = item("backToLauncherButton");
    // A pending request must not keep the user on this screen, so the button stays enabled and at
    // full opacity in both rounds.
    EXPECT_TRUE(back->isEnabled());
    EXPECT_DOUBLE_EQ(back->opacity(), 1);
    click(back);
    EXPECT_EQ(inner.take(), Calls{"leave_sign_in@1"});
    EXPECT_TRUE(keys_of("backToLauncherButton")->hasActiveFocus());
    EXPECT_EQ(border_colour_of(part(back, "face")), QColor("#97d13e"));
    for (const KeyRow& row : kKeys) {
      SCOPED_TRACE(row.name);
      // The focus is set again for each row, so that a key which moved it could not affect the
      // next row.
      keys_of("backToLauncherButton")->forceActiveFocus();
      EXPECT_EQ(key(row), row.activates);
      EXPECT_EQ(inner.take(), row.activates ? Calls{"leave_sign_in@1"} : Calls{});
    }
    mw().set_auth_screen_open(false);
    process_events();
  }

  // Its look: navy, pressed fill and the caption 2 px lower while held.
  desktop_test::reset_main_window(mw());
  open();
  away();
  QQuickItem* back = item("backToLauncherButton");
  QQuickItem* face = part(back, "face");
  EXPECT_EQ(colour_of(face), QColor("#071326"));
  hover(back);
  EXPECT_EQ(colour_of(face), QColor("#0b2035"));
  // Measured before the press and relative to the button, so the 2 px shift can be checked without
  // knowing where the caption starts.
  const QRectF caption_at = rect_in(part(back, "caption"), back);
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre_in_window(back));
  process_events();
  EXPECT_EQ(colour_of(face), QColor("#05101e"));
  EXPECT_EQ(rect_in(part(back, "caption"), back), caption_at.translated(0, 2));
  // Moving off the button before the release ends the press without a click, so the screen stays
  // open.
  QTest::mouseMove(&window(), kAway);
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, kAway);
  process_events();
  EXPECT_EQ(log.take(), Calls{});
}

// ---------------------------------------------------------------------------------------------
// The hidden inputs and the clipboard

TEST_F(SignInScreenTest, CopiesPutExactlyTheCodeAndTheLinkOnTheClipboard) {
  SignInLog log(mw());
  open([](auto& w) {
    w.set_auth_page(1);
    w.set_auth_busy(true);
    w.set_login_code(kCode);
    w.set_login_link(kLink);
  });

  // The code box: a click focuses it and copies.
  click("codeBox");
  // kCode is compared with its dash, so the copy must deliver the code exactly as shown.
  EXPECT_EQ(clipboard(), kCode);
  EXPECT_TRUE(keys_of("codeBox")->hasActiveFocus());
  // Keys on the focused box.
  for (const KeyRow& row : kKeys) {
    SCOPED_TRACE(row.name);
    // Reset for each row. Without this the code copied by an earlier key would still be there and
    // would hide a key that copies nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    keys_of("codeBox")->forceActiveFocus();
    EXPECT_EQ(key(row), row.activates);
    EXPECT_EQ(clipboard(), row.activates ? kCode : QStringLiteral("before"));
  }

  // The link, and a changed link copies the new one without anything being rebuilt.
  QPointer<QQuickItem> shown = page();
  // The page is remembered just before this step and compared after the link has changed. A new
  // link has to reach the existing button through its binding, not through a rebuilt page.
  click("copyLinkButton");
  EXPECT_EQ(clipboard(), kLink);
  const QString other_link = QStringLiteral("https://t.me/quorvale_bot?start=ZZ9");
  mw().set_login_link(other_link);
  process_events();
  click("copyLinkButton");
  EXPECT_EQ(clipboard(), other_link);
  EXPECT_EQ(page(), shown.data());
  EXPECT_EQ(log.take(), Calls{});

  // An empty input copies nothing: the clipboard keeps what it had.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  mw().set_login_code(QString());
  mw().set_login_link(QString());
  process_events();
  // The copy button is disabled and the code box inert without a link or code, so the two steps of
  // a copy are called on the hidden inputs directly.
  for (const char* input : {"code_clipboard_input", "link_clipboard_input"}) {
    QMetaObject::invokeMethod(item(input), "selectAll");
    QMetaObject::invokeMethod(item(input), "copy");
  }
  process_events();
  EXPECT_EQ(clipboard(), QStringLiteral("before"));
}

TEST_F(SignInScreenTest, HiddenInputsKeepTheirTextsAgainstASetValueAndTakeNoFocus) {
  open([](auto& w) {
    w.set_auth_page(1);
    w.set_login_code(kCode);
    w.set_login_link(kLink);
  });
  struct Row {
    const char* input;
    QString value;
  };
  for (const Row& row : {Row{"code_clipboard_input", kCode}, Row{"link_clipboard_input", kLink}}) {
    SCOPED_TRACE(row.input);
    QQuickItem* input = item(row.input);
    // The inputs are invisible but still present for assistive tools, which could try to write to
    // them. The test goes through that interface to show that they are read-only and that the
    // bound text survives an attempt.
    QAccessibleInterface* node = desktop_test::accessible_interface(input);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::EditableText);
    EXPECT_TRUE(node->state().readOnly);
    EXPECT_EQ(node->text(QAccessible::Value), row.value);
    // A write that got through would replace the bound text, and a later copy would then deliver
    // the wrong string.
    node->setText(QAccessible::Value, QStringLiteral("something else"));
    process_events();
    EXPECT_EQ(input->property("text").toString(), row.value);
    EXPECT_EQ(node->text(QAccessible::Value), row.value);
    // Each draws nothing: its holder is 0 × 0 and clips.
    EXPECT_EQ(input->parentItem()->size(), QSizeF(0, 0));
    EXPECT_TRUE(input->parentItem()->clip());
  }
  // The bindings still follow, and the copy delivers the code the page shows.
  mw().set_login_code(QStringLiteral("NEW-123"));
  process_events();
  EXPECT_EQ(item("code_clipboard_input")->property("text").toString(), QStringLiteral("NEW-123"));
  click("codeBox");
  EXPECT_EQ(clipboard(), QStringLiteral("NEW-123"));

  // A click where the inputs would lie reaches the page below; Tab never stops on them.
  for (int i = 0; i < 40; ++i) {
    // Forty presses go round the page's few Tab stops several times, so an input that took the
    // focus would be met. A null focus item fails the test at once, as the comparisons after it
    // would pass without meaning.
    tab();
    QQuickItem* focused = window().activeFocusItem();
    ASSERT_NE(focused, nullptr);
    EXPECT_NE(focused, item("code_clipboard_input"));
    EXPECT_NE(focused, item("link_clipboard_input"));
  }
}

// ---------------------------------------------------------------------------------------------
// The method choice page

TEST_F(SignInScreenTest, ChoiceCardsLookByPressHoverAndFocus) {
  struct Row {
    bool pressed, hovered, focused;
    const char* fill;
    const char* border;
  };
  // The fill and the border follow separate rules. For the fill, pressed beats hovered, which
  // beats plain. For the border, focus beats hover, which beats plain. So pressed, hovered and
  // focused together give the pressed fill "#0a1c2a" with the focus border "#97d13e".
  const Row rows[] = {
      {false, false, false, "#10283b", "#405464"}, {false, true, false, "#183448", "#b57a3a"},
      {false, false, true, "#10283b", "#97d13e"},  {false, true, true, "#183448", "#97d13e"},
      {true, false, false, "#0a1c2a", "#405464"},  {true, true, false, "#0a1c2a", "#b57a3a"},
      {true, false, true, "#0a1c2a", "#97d13e"},   {true, true, true, "#0a1c2a", "#97d13e"},
  };
  SignInLog log(mw());
  open();
  for (const char* card_name : {"telegramCard", "discordCard"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << card_name << ": pressed " << row.pressed << ", hovered "
                                      << row.hovered << ", focused " << row.focused);
      QQuickItem* card = item(card_name);
      QQuickItem* frame = part(card, "cardFrame");
      desktop_test::clear_focus(window());
      away();
      if (row.focused) keys_of(card_name)->forceActiveFocus();
      if (row.pressed) {
        // The press is made on the card in both pressed cases, since a press elsewhere would not
        // reach it.
        QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre_in_window(card));
        // A press alone does not focus the card.
        EXPECT_EQ(keys_of(card_name)->hasActiveFocus(), row.focused);
        // Dragging off with the button held gives "pressed but not hovered": the card keeps the
        // press while the pointer is elsewhere.
        if (!row.hovered) QTest::mouseMove(&window(), kAway);
      } else if (row.hovered) {
        QTest::mouseMove(&window(), centre_in_window(card));
      }
      process_events();
      EXPECT_EQ(colour_of(frame), QColor(row.fill));
      EXPECT_EQ(border_colour_of(frame), QColor(row.border));
      if (row.pressed) {
        // The release happens off the card, so it is no click and the page stays for the next row.
        QTest::mouseMove(&window(), kAway);
        QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, kAway);
        process_events();
      }
      EXPECT_EQ(page_name(), QStringLiteral("LoginChoicePage"));  // nothing was clicked
    }
  }
  EXPECT_EQ(log.take(), Calls{});
}

TEST_F(SignInScreenTest, ChoiceFooterByBusyAndError) {
  const QString hint = QStringLiteral(
      "Впервые здесь? Бот поможет создать аккаунт\nпри первом входе через Telegram.");
  const QString message =
      QStringLiteral("Не удалось проверить доступ. Повторите вход через Telegram.");
  struct Row {
    bool busy, error;
    QString message;
    QString footer;
    const char* colour;
  };
  // The hint appears when the page is neither busy nor in error. Otherwise the window's message
  // takes its place, even an empty one, as the last row shows. The colour depends on the error
  // flag alone, so a busy error has the error colour.
  const Row rows[] = {
      {false, false, message, hint, "#a9b3b8"},       {true, false, message, message, "#a9b3b8"},
      {false, true, message, message, "#ef9d84"},     {true, true, message, message, "#ef9d84"},
      {true, false, QString(), QString(), "#a9b3b8"},
  };
  open();
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "busy " << row.busy << ", error " << row.error);
    mw().set_auth_busy(row.busy);
    mw().set_auth_message_is_error(row.error);
    mw().set_auth_message(row.message);
    process_events();
    QQuickItem* footer = item("choiceFooter");
    EXPECT_EQ(footer->property("text").toString(), row.footer);
    EXPECT_EQ(colour_of(footer), QColor(row.colour));
    EXPECT_EQ(footer->property("textFormat").toInt(), 0);  // Text.PlainText
    // Busy or not, the cards take their row below the page's texts, 254 high.
    QQuickItem* cards = item("methodCardsRow");
    // The footer starts below the 254-high card row plus the page's spacing of 14, whatever its
    // text is.
    EXPECT_EQ(footer->y(), cards->y() + 254 + 14);
  }
}

TEST_F(SignInScreenTest, BusyCardsAreDimmedInertAndSkippedByTab) {
  SignInLog log(mw());
  open([](auto& w) {
    w.set_auth_busy(true);
    w.set_auth_message(QStringLiteral("Проверяем сохранённую сессию…"));
  });
  for (const char* card_name : {"telegramCard", "discordCard"}) {
    SCOPED_TRACE(card_name);
    QQuickItem* card = item(card_name);
    // effective_opacity takes the ancestors into account, so the card is dimmed by 0.55 once, not
    // on two nested levels.
    EXPECT_DOUBLE_EQ(effective_opacity(part(card, "cardFrame")), 0.55);
    click(card);
    // Asking for the focus directly must fail as well, since a focused card would react to Return
    // or Space although clicks are ignored.
    keys_of(card_name)->forceActiveFocus();
    EXPECT_FALSE(keys_of(card_name)->hasActiveFocus());
    hover(card);
    EXPECT_EQ(colour_of(part(card, "cardFrame")), QColor("#10283b"));
    EXPECT_EQ(window().cursor().shape(), Qt::ArrowCursor);
  }
  keys_of("backToLauncherButton")->forceActiveFocus();
  // Twelve presses go past every Tab stop of this page more than once, so a card that was still in
  // the order would get the focus.
  for (int i = 0; i < 12; ++i) {
    tab();
    EXPECT_FALSE(keys_of("telegramCard")->hasActiveFocus());
    EXPECT_FALSE(keys_of("discordCard")->hasActiveFocus());
  }
  EXPECT_EQ(log.take(), Calls{});
  EXPECT_EQ(mw().auth_page(), 0);

  // No longer busy: Tab goes from the button to the Telegram card, then the Discord card.
  mw().set_auth_busy(false);
  process_events();
  EXPECT_DOUBLE_EQ(effective_opacity(part(item("telegramCard"), "cardFrame")), 1);
  // The starting point is set explicitly, because the presses above left the focus wherever they
  // ended.
  keys_of("backToLauncherButton")->forceActiveFocus();
  tab();
  EXPECT_TRUE(keys_of("telegramCard")->hasActiveFocus());
  tab();
  EXPECT_TRUE(keys_of("discordCard")->hasActiveFocus());
}

TEST_F(SignInScreenTest, CardKeysSpaceOnDiscordEnterOnTelegramOthersPassOn) {
  SignInLog log(mw());
  open();
  // Other keys on a focused card are not taken.
  for (const char* card_name : {"telegramCard", "discordCard"}) {
    for (const KeyRow& row : kKeys) {
      // The rows that activate are left out here, as they would replace the page and the other
      // card with it. They are tried one at a time below.
      if (row.activates) continue;
      keys_of(card_name)->forceActiveFocus();
      EXPECT_FALSE(key(row)) << card_name << ", " << row.name;
    }
  }
  EXPECT_EQ(page_name(), QStringLiteral("LoginChoicePage"));

  keys_of("discordCard")->forceActiveFocus();
  EXPECT_TRUE(key(Qt::Key_Space, Qt::NoModifier, " "));
  // The Discord card writes the page without raising a callback, so the log stays empty. The
  // Telegram card further down also raises "start_telegram_login".
  EXPECT_EQ(mw().auth_page(), 2);
  EXPECT_EQ(log.take(), Calls{});

  mw().set_auth_page(0);
  process_events();
  keys_of("telegramCard")->forceActiveFocus();
  EXPECT_TRUE(key(Qt::Key_Return, Qt::NoModifier, "\r"));
  EXPECT_EQ(log.take(), Calls{"start_telegram_login@1"});
  EXPECT_EQ(mw().auth_page(), 1);

  // A click focuses the card before it acts: the focus moves, then the page changes.
  mw().set_auth_page(0);
  process_events();
  desktop_test::clear_focus(window());
  // Focus changes and page changes go into one list, which records the order between them.
  // Checking the end state alone could not show which came first.
  std::vector<std::string> events;
  QMetaObject::Connection focus_seen =
      QObject::connect(&window(), &QQuickWindow::activeFocusItemChanged, [&] {
        if (QQuickItem* focused = window().activeFocusItem()) {
          events.push_back("focus " + focused->objectName().toStdString());
        }
      });
  QMetaObject::Connection page_seen =
      QObject::connect(&mw(), &desktop::MainWindow::auth_page_changed,
                       [&] { events.push_back("auth_page " + std::to_string(mw().auth_page())); });
  click("telegramCard");
  // The window outlives this test and both lambdas refer to the local list, so the connections
  // must be cut before the test returns.
  QObject::disconnect(focus_seen);
  QObject::disconnect(page_seen);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "focus cardKeys");
  EXPECT_NE(std::find(events.begin(), events.end(), "auth_page 1"), events.end());
  EXPECT_EQ(log.take(), Calls{"start_telegram_login@1"});
}

TEST_F(SignInScreenTest, ChoiceLayoutCardsSideBySide) {
  open();
  QQuickItem* row = item("methodCardsRow");
  // Two cards of 269 with a gap of 18 fill the page width: 269 + 18 + 269 = 556. The second card
  // therefore starts at 287.
  EXPECT_EQ(rect_in(item("telegramCard"), row), QRectF(0, 0, 269, 254));
  EXPECT_EQ(rect_in(item("discordCard"), row), QRectF(287, 0, 269, 254));
  QQuickItem* title = item("choiceTitle");
  QQuickItem* subtitle = item("choiceSubtitle");
  QQuickItem* spacer = item("choiceSpacer");
  EXPECT_EQ(title->y(), 0);
  // Text heights come from the font, so positions are built from the measured height of the item
  // above plus the column spacing of 14. This keeps the check independent of the font in use.
  EXPECT_EQ(subtitle->y(), title->height() + 14);
  EXPECT_EQ(spacer->y(), subtitle->y() + subtitle->height() + 14);
  EXPECT_EQ(spacer->height(), 12);
  EXPECT_EQ(row->y(), spacer->y() + 12 + 14);
  for (QQuickItem* each : {title, subtitle, spacer, row, item("choiceFooter")}) {
    EXPECT_EQ(each->width(), 556) << each->objectName().toStdString();
    EXPECT_EQ(each->x(), 0) << each->objectName().toStdString();
  }
  EXPECT_EQ(title->property("font").value<QFont>().family(), QStringLiteral("Trebuchet MS"));
  EXPECT_EQ(title->property("font").value<QFont>().pixelSize(), 34);

  for (const char* card_name : {"telegramCard", "discordCard"}) {
    SCOPED_TRACE(card_name);
    QQuickItem* card = item(card_name);
    EXPECT_EQ(rect_in(part(card, "cardIcon"), card), QRectF(20, 20, 76, 76));
    EXPECT_EQ(part(card, "cardIcon")->property("status").toInt(), 1);
    // The inner frame is inset by 5 on each side, so a card of 269 by 254 gives 259 by 244.
    EXPECT_EQ(rect_in(part(card, "cardInnerFrame"), card), QRectF(5, 5, 259, 244));
    EXPECT_EQ(border_colour_of(part(card, "cardInnerFrame")), QColor("#263e4f"));
    QQuickItem* name = part(card, "cardTitle");
    QQuickItem* body = part(card, "cardBody");
    QQuickItem* action = part(card, "cardAction");
    // The icon starts at 20 and is 76 high, and a gap of 10 follows: 20 + 76 + 10 = 106. The texts
    // are 269 - 2 * 20 = 229 wide.
    EXPECT_EQ(name->y(), 106);
    EXPECT_EQ(body->y(), name->y() + name->height() + 10);
    EXPECT_EQ(action->y(), body->y() + body->height() + 10);
    EXPECT_EQ(action->y() + action->height(), 254 - 20);  // on the bottom padding
    for (QQuickItem* each : {name, body, action}) {
      EXPECT_EQ(each->width(), 229);
      EXPECT_EQ(each->x(), 20);
    }
    EXPECT_EQ(colour_of(action), QColor("#97d13e"));
  }
}

// ---------------------------------------------------------------------------------------------
// The Telegram page

TEST_F(SignInScreenTest, TelegramPageShowsEachStateOfTheRequest) {
  const QString connecting = QStringLiteral("Подключение к Telegram");
  const QString code_caption = QStringLiteral("Код подтверждения · нажмите, чтобы скопировать");
  const QString waiting = QStringLiteral("Ожидаем ответ…");
  const QString retry = QStringLiteral("Повторить вход");
  const QString sign_in = QStringLiteral("Войти через Telegram");
  const QString open_bot = QStringLiteral("Открыть бота");
  struct Row {
    bool busy, code, link, error;
    QString caption, code_text;
    int code_size;
    QString primary;
    bool primary_enabled, copy_enabled, panel;
  };
  // The 16 combinations of four flags. Caption, code text and size follow the code, and without
  // one the text depends on busy. The primary label follows the link, and the button is enabled
  // with a link or while not busy. Copying needs a link, and the panel needs a link and an error.
  // Busy with a link and no code, for example, still offers "Открыть бота".
  const Row rows[] = {
      {false, false, false, false, connecting, retry, 22, sign_in, true, false, false},
      {false, false, false, true, connecting, retry, 22, sign_in, true, false, false},
      {false, false, true, false, connecting, retry, 22, open_bot, true, true, false},
      {false, false, true, true, connecting, retry, 22, open_bot, true, true, true},
      {false, true, false, false, code_caption, kCode, 32, sign_in, true, false, false},
      {false, true, false, true, code_caption, kCode, 32, sign_in, true, false, false},
      {false, true, true, false, code_caption, kCode, 32, open_bot, true, true, false},
      {false, true, true, true, code_caption, kCode, 32, open_bot, true, true, true},
      {true, false, false, false, connecting, waiting, 22, sign_in, false, false, false},
      {true, false, false, true, connecting, waiting, 22, sign_in, false, false, false},
      {true, false, true, false, connecting, waiting, 22, open_bot, true, true, false},
      {true, false, true, true, connecting, waiting, 22, open_bot, true, true, true},
      {true, true, false, false, code_caption, kCode, 32, sign_in, false, false, false},
      {true, true, false, true, code_caption, kCode, 32, sign_in, false, false, false},
      {true, true, true, false, code_caption, kCode, 32, open_bot, true, true, false},
      {true, true, true, true, code_caption, kCode, 32, open_bot, true, true, true},
  };
  const QString message = QStringLiteral("Срок действия кода истёк. Запросите новый.");
  open([&](auto& w) {
    w.set_auth_page(1);
    w.set_auth_message(message);
  });
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "busy " << row.busy << ", code " << row.code << ", link "
                                    << row.link << ", error " << row.error);
    // The properties change while the page stays open, so each row also checks that the bindings
    // follow a live change in either direction.
    mw().set_auth_busy(row.busy);
    mw().set_login_code(row.code ? kCode : QString());
    mw().set_login_link(row.link ? kLink : QString());
    mw().set_auth_message_is_error(row.error);
    process_events();
    // Focus and hover change the border of the code box, so both are cleared before the colours
    // are read.
    desktop_test::clear_focus(window());
    away();

    EXPECT_EQ(item("codeCaption")->property("text").toString(), row.caption);
    EXPECT_EQ(item("codeText")->property("text").toString(), row.code_text);
    EXPECT_EQ(item("codeText")->property("font").value<QFont>().pixelSize(), row.code_size);
    EXPECT_EQ(keys_of("codeBox")->isEnabled(), row.code);
    // (A mouse area's own flag: it takes no pointer input while false.)
    EXPECT_EQ(item("codePointer")->property("enabled").toBool(), row.code);
    EXPECT_EQ(item("statusLine")->property("text").toString(), message);
    EXPECT_EQ(colour_of(item("statusLine")), QColor(row.error ? "#ef9d84" : "#a9b3b8"));
    EXPECT_EQ(border_colour_of(item("codeBox")), QColor(row.error ? "#a65c45" : "#405464"));

    QQuickItem* primary = item("primaryButton");
    EXPECT_EQ(primary->property("text").toString(), row.primary);
    EXPECT_EQ(primary->isEnabled(), row.primary_enabled);
    // A disabled button is dimmed to 0.55 as a whole, so its own opacity is enough to check.
    EXPECT_DOUBLE_EQ(primary->opacity(), row.primary_enabled ? 1 : 0.55);
    QQuickItem* copy = item("copyLinkButton");
    EXPECT_EQ(copy->isEnabled(), row.copy_enabled);
    EXPECT_DOUBLE_EQ(copy->opacity(), row.copy_enabled ? 1 : 0.55);
    QQuickItem* other = item("otherMethodButton");
    EXPECT_TRUE(other->isEnabled());
    EXPECT_DOUBLE_EQ(other->opacity(), 1);
    EXPECT_EQ(try_find_item(screen(), QStringLiteral("NewRequestPanel")) != nullptr, row.panel);

    // The cursor over the code box and the primary button.
    hover(item("codeBox"));
    EXPECT_EQ(window().cursor().shape(), row.code ? Qt::PointingHandCursor : Qt::ArrowCursor);
    hover(primary);
    EXPECT_EQ(window().cursor().shape(),
              row.primary_enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    away();
  }
}

TEST_F(SignInScreenTest, TelegramRowsStackAndALongStatusPushesThemDown) {
  open([](auto& w) {
    w.set_auth_page(1);
    w.set_auth_message(QStringLiteral("Создаём запрос входа…"));
    w.set_auth_message_is_error(true);
    w.set_login_link(kLink);
  });
  struct Row {
    const char* name;
    double y, width, height;
  };
  auto check = [&](double shift) {
    // The rows stack with a gap of 16: the header is 70 high, so the code box starts at 86, and 86
    // + 98 + 16 puts the status at 200. The status row is the one that grows, so its extra height
    // is added to its own size and to the position of the rows below it.
    const Row rows[] = {
        {"telegramHeader", 0, 556, 70},       {"codeBox", 86, 556, 98},
        {"statusLine", 200, 556, 68 + shift}, {"primaryButton", 284 + shift, 556, 54},
        {"buttonRow", 354 + shift, 556, 44},  {"NewRequestPanel", 414 + shift, 556, 40},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(rect_in(item(row.name), page()), QRectF(0, row.y, row.width, row.height));
    }
  };
  check(0);
  // Two buttons of 272 with a gap of 12 fill the row: 272 + 12 + 272 = 556.
  EXPECT_EQ(rect_in(item("copyLinkButton"), item("buttonRow")), QRectF(0, 0, 272, 44));
  EXPECT_EQ(rect_in(item("otherMethodButton"), item("buttonRow")), QRectF(284, 0, 272, 44));
  EXPECT_EQ(rect_in(item("telegramIcon"), item("telegramHeader")), QRectF(0, 0, 68, 68));
  QQuickItem* title = item("telegramTitle");
  EXPECT_EQ(title->x(), 86);
  EXPECT_EQ(title->height(), 70);
  EXPECT_EQ(title->property("font").value<QFont>().pixelSize(), 28);
  for (const char* name : {"codeCaption", "codeText"}) {
    // The code box keeps 12 on both sides, so its texts are 556 - 24 = 532 wide. The small
    // tolerance in the height check below allows for rounding.
    EXPECT_EQ(item(name)->x(), 12) << name;
    EXPECT_EQ(item(name)->width(), 532) << name;
  }
  EXPECT_EQ(item("codeCaption")->y(), 12);
  EXPECT_LE(item("codeText")->y() + item("codeText")->height(), 98 - 12 + 0.01);

  // A message that wraps over several lines makes its row taller and moves the rest down.
  mw().set_auth_message(
      QStringLiteral("Не удалось связаться с сервером входа. Проверьте подключение к интернету, "
                     "убедитесь, что лаунчер не заблокирован брандмауэром, и попробуйте ещё раз "
                     "через несколько минут. Если ошибка повторяется, напишите администраторам. "
                     "Журнал лаунчера поможет им понять, что случилось: откройте его на экране "
                     "ошибки и пришлите последние строки вместе с описанием того, что вы делали."));
  process_events();
  const double height = item("statusLine")->height();
  // The text must really exceed the minimum of 68, or the next check would repeat check(0). A
  // height of 100, for instance, would give a shift of 32 and put the primary button at 316.
  ASSERT_GT(height, 68);
  check(height - 68);
  // A one-line status keeps its row at 68.
  mw().set_auth_message(QStringLiteral("Коротко."));
  process_events();
  check(0);
}

TEST_F(SignInScreenTest, CodeBoxBorderErrorWinsOverFocusAndHover) {
  open([](auto& w) {
    w.set_auth_page(1);
    w.set_login_code(kCode);
    w.set_login_link(kLink);
  });
  QQuickItem* box = item("codeBox");
  struct Row {
    bool error, focused, hovered;
    const char* border;
  };
  // An error decides the border whatever else is true. Without one, focus and hover give the same
  // colour, unlike the cards of the choice page, where focus has a colour of its own.
  const Row rows[] = {
      {false, false, false, "#405464"}, {false, true, false, "#b57a3a"},
      {false, false, true, "#b57a3a"},  {false, true, true, "#b57a3a"},
      {true, false, false, "#a65c45"},  {true, true, false, "#a65c45"},
      {true, false, true, "#a65c45"},   {true, true, true, "#a65c45"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "error " << row.error << ", focused " << row.focused
                                    << ", hovered " << row.hovered);
    mw().set_auth_message_is_error(row.error);
    desktop_test::clear_focus(window());
    away();
    // The focus is set before the pointer moves, and hovering does not take it away, so both can
    // hold at once.
    if (row.focused) keys_of("codeBox")->forceActiveFocus();
    if (row.hovered) hover(box);
    process_events();
    EXPECT_EQ(border_colour_of(box), QColor(row.border));
  }
  // After a click the box keeps the focus, and its border, when the pointer leaves.
  mw().set_auth_message_is_error(false);
  desktop_test::clear_focus(window());
  click(box);
  // With the pointer gone, the border colour can come from the focus alone, which shows that the
  // click gave it to the box.
  away();
  EXPECT_EQ(border_colour_of(box), QColor("#b57a3a"));
  EXPECT_EQ(colour_of(box), QColor("#06121f"));

  // Without a code the box can be neither focused nor clicked.
  mw().set_login_code(QString());
  process_events();
  desktop_test::clear_focus(window());
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  click(box);
  EXPECT_FALSE(keys_of("codeBox")->hasActiveFocus());
  // Asked for directly as well: a click that gives no focus could mean just that the pointer area
  // is off, while this shows that the focus area refuses it too.
  keys_of("codeBox")->forceActiveFocus();
  EXPECT_FALSE(keys_of("codeBox")->hasActiveFocus());
  EXPECT_EQ(clipboard(), QStringLiteral("before"));
}

TEST_F(SignInScreenTest, PrimaryButtonOpensTheBotOnlyOrIsLockedWhileCreating) {
  SignInLog log(mw());
  // While the challenge is being created: disabled, inert, out of the Tab order.
  open([](auto& w) {
    w.set_auth_page(1);
    w.set_auth_busy(true);
    w.set_auth_message(QStringLiteral("Создаём запрос входа…"));
  });
  // This pointer is used again after the link has arrived. That works because the page is not
  // rebuilt in between, which the page comparison below confirms.
  QQuickItem* primary = item("primaryButton");
  click(primary);
  keys_of("primaryButton")->forceActiveFocus();
  EXPECT_FALSE(keys_of("primaryButton")->hasActiveFocus());
  // The keys are sent although the button refused the focus, so they go to whatever holds it and
  // must not start a request.
  key(Qt::Key_Return, Qt::NoModifier, "\r");
  key(Qt::Key_Space, Qt::NoModifier, " ");
  EXPECT_EQ(log.take(), Calls{});

  // The link arrives while still busy: "Открыть бота", enabled at once, on the same page.
  QPointer<QQuickItem> shown = page();
  mw().set_login_code(kCode);
  mw().set_login_link(kLink);
  process_events();
  EXPECT_EQ(page(), shown.data());
  EXPECT_TRUE(primary->isEnabled());
  EXPECT_EQ(primary->property("text").toString(), QStringLiteral("Открыть бота"));
  // Opening the bot is left to the shell, so the window's properties must be the same after the
  // click, and after the whole run of keys, as they were before.
  const auto before = snapshot(mw());
  click(primary);
  EXPECT_EQ(log.take(), Calls{"open_bot@1"});
  EXPECT_EQ(snapshot(mw()), before);
  EXPECT_TRUE(keys_of("primaryButton")->hasActiveFocus());
  for (const KeyRow& row : kKeys) {
    SCOPED_TRACE(row.name);
    keys_of("primaryButton")->forceActiveFocus();
    EXPECT_EQ(key(row), row.activates);
    EXPECT_EQ(log.take(), row.activates ? Calls{"open_bot@1"} : Calls{});
  }
  EXPECT_EQ(snapshot(mw()), before);

  // The primary button's look: green, border 3, letter spacing 2.
  away();
  QQuickItem* face = part(primary, "face");
  EXPECT_EQ(colour_of(face), QColor("#74ae2a"));
  // The border is a grouped property, so it is read as an object first and its width is read from
  // that.
  EXPECT_EQ(face->property("border").value<QObject*>()->property("width").toInt(), 3);
  EXPECT_EQ(part(primary, "caption")->property("font").value<QFont>().pixelSize(), 29);
}

TEST_F(SignInScreenTest, ServerTextsAreShownAsPlainText) {
  // Contains tags, an entity and a link. If a text item detected rich text, it would show them
  // formatted instead of letter by letter.
  const QString marked_up = QStringLiteral("<b>Ошибка</b> &amp; <a href=\"x\">ссылка</a>");
  open([&](auto& w) {
    w.set_auth_page(1);
    w.set_auth_message(marked_up);
    w.set_login_code(marked_up);
  });
  for (const char* name : {"statusLine", "codeText"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(item(name)->property("textFormat").toInt(), 0);  // Text.PlainText
    EXPECT_EQ(item(name)->property("text").toString(), marked_up);
  }
  mw().set_signed_in(true);
  mw().set_nickname(marked_up);
  process_events();
  EXPECT_EQ(item("accountNickname")->property("textFormat").toInt(), 0);
  // The raw string must appear once among the accessible nodes, so assistive tools also get the
  // text with its markup characters and not a rendered form.
  EXPECT_EQ(desktop_test::accessible_nodes(page()).count(text(marked_up)), 1U);
}

// ---------------------------------------------------------------------------------------------
// The new-request panel

TEST_F(SignInScreenTest, NewRequestPanelOnlyAfterAFailureWithALinkAndOneStartPerClick) {
  SignInLog log(mw());
  open([](auto& w) { w.set_auth_page(1); });
  struct Row {
    bool error, link, present;
  };
  // The rows go back and forth between absent and present, so the panel is removed and built again
  // on the same page. The last row leaves error and link set, and the busy checks below need the
  // panel that this gives them.
  for (const Row& row : {Row{false, false, false}, Row{true, false, false}, Row{false, true, false},
                         Row{true, true, true}, Row{false, true, false}, Row{true, true, true}}) {
    SCOPED_TRACE(testing::Message() << "error " << row.error << ", link " << row.link);
    mw().set_auth_message_is_error(row.error);
    mw().set_login_link(row.link ? kLink : QString());
    process_events();
    EXPECT_EQ(try_find_item(screen(), QStringLiteral("NewRequestPanel")) != nullptr, row.present);
  }

  // While busy: one 0.55 layer (the button's), inert, skipped by Tab, the arrow cursor.
  mw().set_auth_busy(true);
  process_events();
  QQuickItem* panel = item("NewRequestPanel");
  QQuickItem* button = item("newRequestButton");
  EXPECT_DOUBLE_EQ(panel->opacity(), 1);
  EXPECT_DOUBLE_EQ(button->opacity(), 0.55);
  // Dimming both the panel and the button would multiply to about 0.30, so the product is checked
  // as well as the two single values.
  EXPECT_DOUBLE_EQ(effective_opacity(part(button, "caption")), 0.55);
  EXPECT_EQ(rect_in(panel, page()).size(), QSizeF(556, 40));
  click(button);
  keys_of("newRequestButton")->forceActiveFocus();
  EXPECT_FALSE(keys_of("newRequestButton")->hasActiveFocus());
  // Starts at the stop just before the panel, so a single Tab shows whether the disabled button is
  // skipped.
  keys_of("otherMethodButton")->forceActiveFocus();
  tab();
  EXPECT_FALSE(keys_of("newRequestButton")->hasActiveFocus());
  hover(button);
  EXPECT_EQ(window().cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(colour_of(part(button, "face")), QColor("#071326"));
  EXPECT_EQ(log.take(), Calls{});

  // Not busy: Tab reaches it after "Другой способ"; keys act, others pass on.
  mw().set_auth_busy(false);
  process_events();
  keys_of("otherMethodButton")->forceActiveFocus();
  tab();
  EXPECT_TRUE(keys_of("newRequestButton")->hasActiveFocus());
  EXPECT_FALSE(key(Qt::Key_Escape, Qt::NoModifier, "\x1b"));
  EXPECT_TRUE(key(Qt::Key_Space, Qt::NoModifier, " "));
  // No answer is installed yet, so nothing resets the error or the link and the panel is still
  // there for the click below.
  EXPECT_EQ(log.take(), Calls{"start_telegram_login@1"});

  // One click, one start; the shell's reset removes the panel.
  log.answer["start_telegram_login"] = [](desktop::MainWindow& w) {
    // Clears the error and the link, the two conditions for the panel, from inside the panel's own
    // click. The button that raised the callback is therefore removed while the click is being
    // handled.
    w.set_auth_message_is_error(false);
    w.set_login_link(QString());
    w.set_login_code(QString());
    w.set_auth_busy(true);
  };
  desktop_test::clear_focus(window());
  click(item("newRequestButton"));
  EXPECT_EQ(log.take(), Calls{"start_telegram_login@1"});
  EXPECT_EQ(try_find_item(screen(), QStringLiteral("NewRequestPanel")), nullptr);
  EXPECT_EQ(mw().auth_page(), 1);
}

// ---------------------------------------------------------------------------------------------
// The account and Discord pages

TEST_F(SignInScreenTest, AccountPageTabOrderOneCallbackPerActivationInEveryState) {
  SignInLog log(mw());
  open([](auto& w) {
    w.set_signed_in(true);
    w.set_nickname(QStringLiteral("Steve_Builder"));
    w.set_auth_busy(true);  // changes nothing here
  });
  EXPECT_EQ(item("accountNickname")->property("text").toString(), QStringLiteral("Steve_Builder"));
  struct Row {
    const char* button;
    const char* call;
  };
  // Both buttons raise their callback with page 0, the value auth_page has held since the reset.
  // The account page neither reads nor writes it.
  for (const Row& row :
       {Row{"backToGameButton", "leave_sign_in@0"}, Row{"signOutButton", "sign_out@0"}}) {
    SCOPED_TRACE(row.button);
    EXPECT_TRUE(item(row.button)->isEnabled());
    EXPECT_DOUBLE_EQ(item(row.button)->opacity(), 1);
    click(row.button);
    EXPECT_EQ(log.take(), Calls{row.call});
    for (const KeyRow& key_row : kKeys) {
      SCOPED_TRACE(key_row.name);
      keys_of(row.button)->forceActiveFocus();
      EXPECT_EQ(key(key_row), key_row.activates);
      EXPECT_EQ(log.take(), key_row.activates ? Calls{row.call} : Calls{});
    }
  }
  // Tab: the launcher button, then back to the game, then sign out.
  keys_of("backToLauncherButton")->forceActiveFocus();
  tab();
  EXPECT_TRUE(keys_of("backToGameButton")->hasActiveFocus());
  tab();
  EXPECT_TRUE(keys_of("signOutButton")->hasActiveFocus());

  // Layout: a column 20 apart, the avatar at the left edge, both buttons 556 wide.
  QQuickItem* title = item("accountTitle");
  QQuickItem* avatar = item("accountAvatar");
  QQuickItem* nickname = item("accountNickname");
  QQuickItem* note = item("accountNote");
  QQuickItem* back = item("backToGameButton");
  QQuickItem* sign_out = item("signOutButton");
  EXPECT_EQ(rect_in(avatar, page()), QRectF(0, title->height() + 20, 96, 96));
  // The avatar's picture measures 292 by 260 and keeps its proportions, so at a width of 96 it is
  // painted about 85.5 high inside the 96 by 96 box.
  EXPECT_NEAR(avatar->property("paintedHeight").toDouble(), 96.0 * 260 / 292, 0.5);
  EXPECT_EQ(nickname->y(), avatar->y() + 96 + 20);
  EXPECT_EQ(note->y(), nickname->y() + nickname->height() + 20);
  EXPECT_EQ(rect_in(back, page()), QRectF(0, note->y() + note->height() + 20, 556, 54));
  EXPECT_EQ(rect_in(sign_out, page()), QRectF(0, back->y() + 54 + 20, 556, 44));
  away();
  EXPECT_EQ(colour_of(part(back, "face")), QColor("#74ae2a"));
  EXPECT_EQ(colour_of(part(sign_out, "face")), QColor("#071326"));

  // A long nickname stays on one line; an empty one leaves the line empty.
  const double one_line = nickname->height();
  // Compared with the height measured for a short name. A name that wrapped would make the line
  // taller and push the note and buttons down, and an empty name must not let the line collapse.
  mw().set_nickname(QStringLiteral("AVeryLongNicknameThatGoesOnAndOnAndOnPastTheEdgeOfThePage"));
  process_events();
  EXPECT_EQ(nickname->height(), one_line);
  mw().set_nickname(QString());
  process_events();
  EXPECT_EQ(nickname->property("text").toString(), QString());
  EXPECT_EQ(nickname->height(), one_line);

  // Signing out (the shell's answer) replaces the page with the method choice.
  log.answer["sign_out"] = [](desktop::MainWindow& w) {
    // Leaving the account page is up to the shell: the button raises the callback, and the page
    // goes because this answer clears signed_in.
    w.set_signed_in(false);
    w.set_nickname(QString());
    w.set_auth_page(0);
  };
  click("signOutButton");
  EXPECT_EQ(log.take(), Calls{"sign_out@0"});
  EXPECT_EQ(page_name(), QStringLiteral("LoginChoicePage"));
}

TEST_F(SignInScreenTest, DiscordPageTelegramLockedWhileBusyAllMethodsAlwaysCancels) {
  SignInLog log(mw());
  open([](auto& w) {
    w.set_auth_page(2);
    w.set_auth_busy(true);
  });
  // Kept to show further down that the button comes back on the same page object. The telegram
  // pointer is valid just as long, so after the first page switch the test looks items up by name
  // again.
  QPointer<QQuickItem> shown = page();
  QQuickItem* telegram = item("discordTelegramButton");
  EXPECT_FALSE(telegram->isEnabled());
  EXPECT_DOUBLE_EQ(telegram->opacity(), 0.55);
  EXPECT_DOUBLE_EQ(effective_opacity(part(telegram, "caption")), 0.55);
  click(telegram);
  hover(telegram);
  EXPECT_EQ(window().cursor().shape(), Qt::ArrowCursor);
  keys_of("backToLauncherButton")->forceActiveFocus();
  // One Tab from the launcher button lands on the second button of the page, so the disabled one
  // is out of the order and not merely inert.
  tab();
  EXPECT_TRUE(keys_of("allMethodsButton")->hasActiveFocus());  // the Telegram button skipped
  EXPECT_EQ(log.take(), Calls{});
  EXPECT_DOUBLE_EQ(item("allMethodsButton")->opacity(), 1);

  // No longer busy: the same page's button comes back at once.
  mw().set_auth_busy(false);
  process_events();
  EXPECT_EQ(page(), shown.data());
  EXPECT_TRUE(telegram->isEnabled());
  EXPECT_DOUBLE_EQ(telegram->opacity(), 1);
  keys_of("backToLauncherButton")->forceActiveFocus();
  tab();
  EXPECT_TRUE(keys_of("discordTelegramButton")->hasActiveFocus());
  tab();
  EXPECT_TRUE(keys_of("allMethodsButton")->hasActiveFocus());
  for (const KeyRow& row : kKeys) {
    SCOPED_TRACE(row.name);
    keys_of("discordTelegramButton")->forceActiveFocus();
    EXPECT_EQ(key(row), row.activates);
    EXPECT_EQ(log.take(), row.activates ? Calls{"start_telegram_login@1"} : Calls{});
    // A key that activates has moved the window to page 1, so the Discord page is brought back for
    // the next row. After a key that was ignored this changes nothing.
    mw().set_auth_page(2);
    process_events();
  }

  // Busy again: "Все способы входа" still cancels, by click and by key.
  mw().set_auth_busy(true);
  process_events();
  keys_of("allMethodsButton")->forceActiveFocus();
  EXPECT_TRUE(key(Qt::Key_Return, Qt::NoModifier, "\r"));
  // "@2" shows that the callback was raised while the Discord page was still current, and the
  // check that follows shows that the page changed afterwards.
  EXPECT_EQ(log.take(), Calls{"cancel_login_request@2"});
  EXPECT_EQ(page_name(), QStringLiteral("LoginChoicePage"));

  // Layout: a column 22 apart, the icon at the left edge.
  mw().set_auth_page(2);
  process_events();
  QQuickItem* icon = item("discordIcon");
  QQuickItem* title = item("discordTitle");
  QQuickItem* note = item("discordNote");
  EXPECT_EQ(rect_in(icon, page()), QRectF(0, 0, 96, 96));
  EXPECT_EQ(icon->property("status").toInt(), 1);
  // The icon is 96 high and the column spacing 22, so the title starts at 118. Later positions use
  // measured text heights, since these depend on the font.
  EXPECT_EQ(title->y(), 96 + 22);
  EXPECT_EQ(note->y(), title->y() + title->height() + 22);
  QQuickItem* first = item("discordTelegramButton");
  EXPECT_EQ(rect_in(first, page()), QRectF(0, note->y() + note->height() + 22, 556, 54));
  EXPECT_EQ(rect_in(item("allMethodsButton"), page()), QRectF(0, first->y() + 54 + 22, 556, 44));
}

// ---------------------------------------------------------------------------------------------
// Accessibility, parts, warnings

TEST_F(SignInScreenTest, AccessibleRolesAndLabelsOfEveryPage) {
  const AccessibleNode input{QAccessible::EditableText, QString()};
  // What the screen contributes whatever page it shows: the frame picture and the emblem, the two
  // brand texts, the launcher button with its caption, and the two hidden inputs. A button appears
  // as two nodes, the button itself and the text inside it.
  const AccessibleNodes brand = {image,
                                 image,
                                 text("Quorvale"),
                                 text("Твой мир,\nтвоя история."),
                                 button("К лаунчеру"),
                                 text("К лаунчеру"),
                                 input,
                                 input};
  struct Row {
    const char* name;
    std::function<void(desktop::MainWindow&)> state;
    AccessibleNodes page;
  };
  const QString failure = QStringLiteral("Срок действия кода истёк. Запросите новый.");
  const std::vector<Row> rows = {
      {"choice",
       [](auto& w) { w.set_auth_message(QStringLiteral("Выберите способ входа в аккаунт.")); },
       {text("Вход в аккаунт"), text("Выбери, как войти в Quorvale."),
        button("Войти через Telegram"), image, text("Telegram"),
        text("Подтверди вход\nв Telegram-боте."), text("Войти"), button("Подробнее через Discord"),
        image, text("Discord"), text("Ещё один способ входа.\nСкоро в лаунчере."),
        text("Подробнее"),
        text("Впервые здесь? Бот поможет создать аккаунт\nпри первом входе через Telegram.")}},
      {"choice, busy",
       [](auto& w) {
         w.set_auth_busy(true);
         w.set_auth_message(QStringLiteral("Проверяем сохранённую сессию…"));
       },
       {text("Вход в аккаунт"), text("Выбери, как войти в Quorvale."),
        button("Войти через Telegram"), image, text("Telegram"),
        text("Подтверди вход\nв Telegram-боте."), text("Войти"), button("Подробнее через Discord"),
        image, text("Discord"), text("Ещё один способ входа.\nСкоро в лаунчере."),
        text("Подробнее"), text("Проверяем сохранённую сессию…")}},
      {"Telegram, creating",
       [](auto& w) {
         w.set_auth_page(1);
         w.set_auth_busy(true);
         w.set_auth_message(QStringLiteral("Создаём запрос входа…"));
       },
       {image, text("Вход через Telegram"), button("Скопировать код подтверждения"),
        text("Подключение к Telegram"), text("Ожидаем ответ…"), text("Создаём запрос входа…"),
        button("Войти через Telegram"), text("Войти через Telegram"), button("Копировать ссылку"),
        text("Копировать ссылку"), button("Другой способ"), text("Другой способ")}},
      {"Telegram, failure with the panel",
       [&](auto& w) {
         w.set_auth_page(1);
         w.set_login_code(kCode);
         w.set_login_link(kLink);
         w.set_auth_message_is_error(true);
         w.set_auth_message(failure);
       },
       {image, text("Вход через Telegram"), button("Скопировать код подтверждения"),
        text("Код подтверждения · нажмите, чтобы скопировать"), text(kCode), text(failure),
        button("Открыть бота"), text("Открыть бота"), button("Копировать ссылку"),
        text("Копировать ссылку"), button("Другой способ"), text("Другой способ"),
        button("Новый запрос"), text("Новый запрос")}},
      {"Discord",
       [](auto& w) { w.set_auth_page(2); },
       {image, text("Вход через Discord"),
        text("Этот способ входа ещё не подключён.\nПока войди через Telegram — он уже доступен."),
        button("Войти через Telegram"), text("Войти через Telegram"), button("Все способы входа"),
        text("Все способы входа")}},
      {"account",
       [](auto& w) {
         w.set_signed_in(true);
         w.set_nickname(QStringLiteral("Steve"));
       },
       {text("Твой аккаунт"), image, text("Steve"),
        text("Вход выполнен через Telegram.\nВсё готово к игре."), button("Вернуться к игре"),
        text("Вернуться к игре"), button("Выйти из аккаунта"), text("Выйти из аккаунта")}},
      {"account, no nickname",
       [](auto& w) { w.set_signed_in(true); },
       {text("Твой аккаунт"), image, text(""),
        text("Вход выполнен через Telegram.\nВсё готово к игре."), button("Вернуться к игре"),
        text("Вернуться к игре"), button("Выйти из аккаунта"), text("Выйти из аккаунта")}},
      {"no page", [](auto& w) { w.set_auth_page(3); }, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    desktop_test::reset_main_window(mw());
    open(row.state);
    AccessibleNodes expected = brand;
    // The nodes of the page are added to those of the screen, so the whole tree is compared and an
    // unexpected extra node fails as well as a missing one.
    for (const AccessibleNode& node : row.page) expected.insert(node);
    EXPECT_EQ(desktop_test::accessible_nodes(screen()), expected);
    // The page is then checked alone, which shows that its nodes lie inside it. The "no page" row
    // has nothing to check here.
    if (page() != nullptr) {
      EXPECT_EQ(desktop_test::accessible_nodes(page()), row.page);
    }
    mw().set_auth_screen_open(false);
    process_events();
  }
}

TEST_F(SignInScreenTest, NoButtonOnTheScreenBuildsAnyOfItsParts) {
  const std::vector<std::function<void(desktop::MainWindow&)>> states = {
      [](auto&) {},
      [](auto& w) {
        w.set_auth_page(1);
        w.set_auth_busy(true);
        w.set_login_link(kLink);
        w.set_auth_message_is_error(true);
      },
      [](auto& w) { w.set_auth_page(2); },
      [](auto& w) { w.set_signed_in(true); },
  };
  // The total is compared at the end, so the test cannot pass because the type search found no
  // buttons. The choice page has one, the Telegram page five with its panel, and the Discord and
  // account pages three each, the launcher button included: 1 + 5 + 3 + 3 = 12.
  int buttons_seen = 0;
  for (const auto& state : states) {
    desktop_test::reset_main_window(mw());
    open(state);
    for (QQuickItem* each : desktop_test::items_of_type(screen(), "ActionButton")) {
      ++buttons_seen;
      SCOPED_TRACE(each->objectName().toStdString());
      for (const char* slot : {"imageLayerSlot", "borderPartSlot", "iconSlot"}) {
        // The slots are there but must have loaded nothing, so these buttons do not pay for
        // pictures or icons they do not use.
        EXPECT_EQ(part(each, slot)->property("item").value<QObject*>(), nullptr) << slot;
      }
      // With the icon cell absent the caption is centred on the button.
      QQuickItem* layer = part(each, "captionLayer");
      EXPECT_NEAR(layer->x() + layer->width() / 2, each->width() / 2, 0.01);
    }
    mw().set_auth_screen_open(false);
    process_events();
  }
  // "К лаунчеру" four times, three on the Telegram page and its panel, two each on Discord and
  // the account page.
  EXPECT_EQ(buttons_seen, 4 + 4 + 2 + 2);
}

TEST_F(SignInScreenTest, NoWarningThroughEveryPageSwitchAndTheScreensEnd) {
  open();
  // The screen goes while a card is focused and hovered, then comes back on each page in turn
  // with a button held down, and goes again.
  keys_of("telegramCard")->forceActiveFocus();
  hover(item("telegramCard"));
  // Closing destroys the card while it has both the focus and the pointer, a moment when bindings
  // could still be evaluated against items that are going away.
  mw().set_auth_screen_open(false);
  process_events();
  struct Step {
    std::function<void(desktop::MainWindow&)> state;
    const char* held;
  };
  // Each step names a control that exists in its state and is pressed and held while the page
  // changes. With page 3 no page is shown, so the launcher button of the brand panel is held
  // instead.
  const std::vector<Step> steps = {
      {[](auto& w) { w.set_auth_page(1); }, "primaryButton"},
      {[](auto& w) {
         w.set_auth_page(1);
         w.set_auth_message_is_error(true);
         w.set_login_link(kLink);
       },
       "newRequestButton"},
      {[](auto& w) { w.set_auth_page(2); }, "allMethodsButton"},
      {[](auto& w) { w.set_signed_in(true); }, "signOutButton"},
      {[](auto& w) { w.set_auth_page(3); }, "backToLauncherButton"},
      {[](auto& w) { w.set_auth_page(0); }, "discordCard"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.held);
    desktop_test::reset_main_window(mw());
    open(step.state);
    QQuickItem* held = item(step.held);
    QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, centre_in_window(held));
    process_events();
    // The page switches (or the screen closes) under the held pointer.
    mw().set_auth_page(mw().auth_page() == 1 ? 0 : 1);
    // From page 1 the switch goes to 0, and from any other page to 1. In the signed-in step the
    // account page stays for either number, so there the held button survives until the screen
    // closes.
    process_events();
    // The release arrives after the switch, when the pressed control may already be gone, and must
    // be handled without a warning.
    QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, kAway);
    process_events();
    mw().set_auth_screen_open(false);
    process_events();
    // Checked for each step, so that a warning is reported under the control that was held and not
    // just once in TearDown.
    EXPECT_EQ(desktop_test::take_qt_warnings(), std::vector<std::string>{});
  }
  // Each forwarding action, with the shell closing the screen from inside it.
  struct Action {
    std::function<void(desktop::MainWindow&)> state;
    const char* control;
  };
  const std::vector<Action> actions = {
      {[](auto&) {}, "telegramCard"},
      {[](auto& w) { w.set_auth_page(1); }, "otherMethodButton"},
      {[](auto& w) {
         w.set_auth_page(1);
         w.set_login_link(kLink);
       },
       "primaryButton"},
      {[](auto& w) { w.set_auth_page(2); }, "discordTelegramButton"},
      {[](auto& w) { w.set_signed_in(true); }, "signOutButton"},
      {[](auto& w) { w.set_signed_in(true); }, "backToGameButton"},
  };
  for (const Action& action : actions) {
    SCOPED_TRACE(action.control);
    desktop_test::reset_main_window(mw());
    SignInLog closing(mw());
    for (const char* name : {"leave_sign_in", "cancel_login_request", "start_telegram_login",
                             "sign_out", "open_bot"}) {
      // The five callbacks get the same answer, so a row need not know which one its control
      // raises. The screen closes from inside its own click, the hardest moment for the code that
      // runs after the callback.
      closing.answer[name] = [](desktop::MainWindow& w) { w.set_auth_screen_open(false); };
    }
    open(action.state);
    click(action.control);
    process_events();
    // The action raised its callback exactly once, although the screen was closed from inside it.
    EXPECT_EQ(closing.take().size(), 1U);
    EXPECT_EQ(try_find_item(window(), QStringLiteral("AuthScreen")), nullptr);
    EXPECT_EQ(desktop_test::take_qt_warnings(), std::vector<std::string>{});
  }
}

}  // namespace

// Hands the_view over so that the tests can reach the window that run_tests_on_window works with.
// Its result is the exit code of the program.
int main(int argc, char** argv) { return desktop_test::run_tests_on_window(argc, argv, the_view); }
