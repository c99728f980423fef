// The window facade without a view: its properties and callbacks as the shell and QML reach them,
// by name through the meta-object.

#include "desktop/window/main_window.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QVariant>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using desktop::MainWindow;

// Checks the MainWindow object without any QML: its properties, its invokable callbacks, and the
// rules for running the handlers installed on them. Two tables hold the expected interface, and
// the tests walk them alongside the Qt meta-object, so a renamed, retyped or reordered member
// shows up as a mismatch. Other tests write each property to watch its notify signal, or raise
// callbacks directly and by name to see which handler runs. Each test creates its own MainWindow,
// so nothing carries over between them.
struct PropertyRow {
  const char* name;
  // Spelled as the meta-object reports it, since it is compared as text.
  const char* type;
  QVariant default_value;
};

// The interface as the screens and the shell know it: names, types, defaults, in order.
const std::vector<PropertyRow>& property_rows() {
  // Row i is compared with the i-th property the class declares, so a new property needs its row
  // at the same position. Four defaults differ from the type's zero or empty value:
  // server_ping_ms, play_button_text, server_status_text and update_actions_enabled.
  static const std::vector<PropertyRow> rows = {
      {"nickname", "QString", QString()},
      {"auth_busy", "bool", false},
      {"login_code", "QString", QString()},
      {"auth_message_is_error", "bool", false},
      {"login_link", "QString", QString()},
      {"auth_message", "QString", QString()},
      {"play_after_sign_in", "bool", false},
      {"auth_page", "int", 0},
      {"signed_in", "bool", false},
      {"auth_screen_open", "bool", false},
      {"diagnostics_available", "bool", false},
      {"logs_loading", "bool", false},
      {"failure_reason", "QString", QString()},
      {"log_text", "QString", QString()},
      {"error_details_open", "bool", false},
      {"progress_determinate", "bool", false},
      {"game_folder", "QString", QString()},
      {"stage_description", "QString", QString()},
      {"log_file_path", "QString", QString()},
      {"stage_title", "QString", QString()},
      {"launch_busy", "bool", false},
      {"memory_limits_known", "bool", false},
      {"settings_error", "QString", QString()},
      {"memory_gb_text", "QString", QString()},
      {"memory_input", "QString", QString()},
      {"memory_max_mib", "int", 0},
      {"memory_limits_message", "QString", QString()},
      {"memory_config_valid", "bool", false},
      {"memory_recommendation", "QString", QString()},
      {"memory_input_valid", "bool", false},
      {"memory_fix_hint", "QString", QString()},
      {"system_memory_text", "QString", QString()},
      {"memory_mib", "int", 0},
      {"nickname_error", "QString", QString()},
      {"server_ping_ms", "int", -1},
      {"play_enabled", "bool", false},
      {"play_button_text", "QString", QStringLiteral("Играть")},
      {"progress_visible", "bool", false},
      {"progress", "float", 0.0F},
      {"progress_detail", "QString", QString()},
      {"progress_percent", "int", 0},
      {"server_address", "QString", QString()},
      {"server_online", "bool", false},
      {"server_signal", "int", 0},
      {"server_status_text", "QString", QStringLiteral("Проверка сервера")},
      {"settings_open", "bool", false},
      {"update_downloading", "bool", false},
      {"update_actions_enabled", "bool", true},
      {"current_version", "QString", QString()},
      {"update_failed", "bool", false},
      {"update_status_text", "QString", QString()},
      {"update_progress", "float", 0.0F},
      {"new_version", "QString", QString()},
      {"update_dialog_open", "bool", false},
      {"game_version", "QString", QString()},
  };
  return rows;
}

struct CallbackRow {
  // In Qt's normalized form: no spaces, and a const reference parameter appears as the plain type.
  // The text also serves as a lookup key, where any other spelling finds nothing.
  const char* signature;  // as QML calls it: name and parameter types
};

const std::vector<CallbackRow>& callback_rows() {
  // Kept in declaration order, because the list is compared as a whole with the one from the
  // meta-object.
  static const std::vector<CallbackRow> rows = {
      {"leave_sign_in()"},
      {"cancel_login_request()"},
      {"sign_out()"},
      {"open_bot()"},
      {"start_telegram_login()"},
      {"close_error_details()"},
      {"refresh_logs()"},
      {"open_error_details()"},
      {"open_logs_folder()"},
      {"close_settings()"},
      {"memory_input_edited(QString)"},
      {"refresh_memory_info()"},
      {"save_settings_clicked()"},
      {"memory_slider_moved(float)"},
      {"memory_step(int)"},
      {"fix_memory_value()"},
      {"move_window(float,float)"},
      {"play(QString)"},
      {"open_settings()"},
      {"update_later()"},
      {"update_now()"},
  };
  return rows;
}

// A value of the property's type that differs from `current`.
QVariant other_value(const QVariant& current) {
  switch (current.metaType().id()) {
    case QMetaType::Bool:
      return !current.toBool();
    case QMetaType::Int:
      // Works from any default used here: 0 becomes 7 and -1 becomes 6.
      return current.toInt() + 7;
    case QMetaType::Float:
      // A quarter is exact in binary, so the value read back can be compared for equality.
      // fromValue keeps the type float.
      return QVariant::fromValue(current.toFloat() + 0.25F);
    case QMetaType::QString:
      // Appending changes any string, the empty one included, and the letter also shows that text
      // outside Latin-1 is kept.
      return current.toString() + QStringLiteral("ё");
    default:
      // A property of a new type makes the test fail here instead of being passed over.
      throw std::logic_error(std::string("no other value for ") + current.typeName());
  }
}

TEST(MainWindowFacade, PropertiesByNameTypeAndDefaultInDeclarationOrder) {
  MainWindow window;
  const QMetaObject* meta = window.metaObject();
  const auto& rows = property_rows();
  // The total includes what QObject itself declares; the offset is the index of the first property
  // of this class.
  ASSERT_EQ(meta->propertyCount() - meta->propertyOffset(), 55);
  // Must hold before the loop, which uses one index for both the table and the meta-object.
  ASSERT_EQ(rows.size(), 55U);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    QMetaProperty property = meta->property(meta->propertyOffset() + static_cast<int>(i));
    EXPECT_STREQ(property.name(), rows[i].name);
    EXPECT_STREQ(property.typeName(), rows[i].type);
    EXPECT_TRUE(property.isWritable());
    EXPECT_TRUE(property.hasNotifySignal());
    // Read from a window that nothing has written to, so this is the real starting value.
    EXPECT_EQ(property.read(&window), rows[i].default_value);
  }
}

TEST(MainWindowFacade, CallbacksAreInvokableByNameInDeclarationOrder) {
  MainWindow window;
  const QMetaObject* meta = window.metaObject();
  std::vector<std::string> invokables;
  for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
    QMetaMethod method = meta->method(i);
    // The list of methods contains the notify signals as well; only the invokable methods are
    // callbacks.
    if (method.methodType() == QMetaMethod::Method) {
      invokables.push_back(method.methodSignature().toStdString());
    }
  }
  std::vector<std::string> expected;
  for (const auto& row : callback_rows()) expected.emplace_back(row.signature);
  EXPECT_EQ(invokables, expected);
  // Fixes the number itself, so a callback added to both the class and the table still needs a
  // deliberate change here.
  EXPECT_EQ(expected.size(), 21U);
}

// Runs over the meta-object and not over the table, so a property added later is covered without
// further work.
TEST(MainWindowFacade, OnlyAChangedValueIsStoredAndNotified) {
  MainWindow window;
  const QMetaObject* meta = window.metaObject();
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
    QMetaProperty property = meta->property(i);
    SCOPED_TRACE(property.name());
    // Made anew for each property; its count then runs 0, 1, 1, 2 through the four writes below.
    QSignalSpy spy(&window, property.notifySignal());
    ASSERT_TRUE(spy.isValid());

    const QVariant initial = property.read(&window);
    // Writing the default again must be silent even though the property was never set before.
    ASSERT_TRUE(property.write(&window, initial));
    EXPECT_EQ(spy.count(), 0) << "equal write notified";

    const QVariant changed = other_value(initial);
    ASSERT_TRUE(property.write(&window, changed));
    EXPECT_EQ(property.read(&window), changed);
    EXPECT_EQ(spy.count(), 1);

    ASSERT_TRUE(property.write(&window, changed));
    EXPECT_EQ(spy.count(), 1) << "equal write notified";

    // Going back to the default is a change like any other, and it leaves the window as it was for
    // the next property.
    ASSERT_TRUE(property.write(&window, initial));
    EXPECT_EQ(property.read(&window), initial);
    EXPECT_EQ(spy.count(), 2);
  }
}

// State flows in through setters and requests flow out through callbacks. If a setter raised one,
// the shell would be called back by its own update.
TEST(MainWindowFacade, SettingAPropertyRaisesNoCallback) {
  MainWindow window;
  int raised = 0;
  window.on_open_settings([&] { ++raised; });
  window.on_play([&](const QString&) { ++raised; });
  window.set_settings_open(true);
  window.set_nickname(QStringLiteral("Steve"));
  EXPECT_EQ(raised, 0);
}

TEST(MainWindowFacade, EveryCallbackRaisedByNameWithoutHandlerDoesNothing) {
  MainWindow window;
  // The same calls as the ones QML makes; with no handler they must simply return.
  for (const auto& row : callback_rows()) {
    SCOPED_TRACE(row.signature);
    const QMetaObject* meta = window.metaObject();
    // An unknown signature gives index -1 and an invalid method, which the assertion below turns
    // into a named failure.
    QMetaMethod method = meta->method(meta->indexOfMethod(row.signature));
    ASSERT_TRUE(method.isValid());
    bool invoked = false;
    // Builds arguments by count and type, because a call by name takes place only when the
    // argument types match.
    switch (method.parameterCount()) {
      case 0:
        invoked = method.invoke(&window);
        break;
      case 1:
        if (method.parameterType(0) == QMetaType::QString) {
          invoked = method.invoke(&window, Q_ARG(QString, QStringLiteral("x")));
        } else if (method.parameterType(0) == QMetaType::Int) {
          invoked = method.invoke(&window, Q_ARG(int, 1));
        } else {
          // What remains among the single-parameter callbacks is memory_slider_moved, which takes
          // a float.
          invoked = method.invoke(&window, Q_ARG(float, 1.0F));
        }
        break;
      case 2:
        invoked = method.invoke(&window, Q_ARG(float, 1.0F), Q_ARG(float, 2.0F));
        break;
      default:
        // A callback with more parameters needs its own case here before it can be tested.
        FAIL() << "unexpected parameter count";
    }
    // The result is false when the call could not be made, so a callback that never ran cannot
    // pass for one that did nothing.
    EXPECT_TRUE(invoked);
  }
}

TEST(MainWindowFacade, RaisedByNameTheHandlerGetsTheArguments) {
  MainWindow window;
  std::vector<std::string> seen;
  // Each handler writes its name and arguments as text, so one comparison at the end covers values
  // and order. std::to_string prints six decimals: 3.5 becomes "3.500000".
  window.on_move_window([&](float dx, float dy) {
    seen.push_back("move " + std::to_string(dx) + " " + std::to_string(dy));
  });
  window.on_memory_step(
      [&](int direction) { seen.push_back("step " + std::to_string(direction)); });
  window.on_memory_input_edited(
      [&](const QString& text) { seen.push_back("edited " + text.toStdString()); });
  window.on_memory_slider_moved(
      [&](float value) { seen.push_back("slider " + std::to_string(value)); });
  window.on_update_now([&] { seen.push_back("update_now"); });

  // The argument types must be exactly those declared; a plain 3.5 is a double, hence the F
  // suffix.
  ASSERT_TRUE(
      QMetaObject::invokeMethod(&window, "move_window", Q_ARG(float, 3.5F), Q_ARG(float, -2.0F)));
  ASSERT_TRUE(QMetaObject::invokeMethod(&window, "memory_step", Q_ARG(int, -1)));
  ASSERT_TRUE(QMetaObject::invokeMethod(&window, "memory_input_edited",
                                        Q_ARG(QString, QStringLiteral("4096"))));
  ASSERT_TRUE(QMetaObject::invokeMethod(&window, "memory_slider_moved", Q_ARG(float, 2048.0F)));
  ASSERT_TRUE(QMetaObject::invokeMethod(&window, "update_now"));
  EXPECT_EQ(seen, (std::vector<std::string>{"move 3.500000 -2.000000", "step -1", "edited 4096",
                                            "slider 2048.000000", "update_now"}));
}

TEST(MainWindowFacade, RaiseSemantics) {
  MainWindow window;

  // A second installation replaces the first.
  std::vector<std::string> calls;
  window.on_open_settings([&] { calls.push_back("first"); });
  window.on_open_settings([&] { calls.push_back("second"); });
  window.open_settings();
  EXPECT_EQ(calls, std::vector<std::string>{"second"});

  // Raised again from inside its own handler: nothing; afterwards the handler is back in place.
  calls.clear();
  // Both ways of raising `play` are tried from inside. Without the guard the handler would call
  // itself without end; the later "Alex" shows that the guard is lifted again.
  window.on_play([&](const QString& nickname) {
    calls.push_back("play " + nickname.toStdString());
    window.play(QStringLiteral("again"));
    window.invoke_play(QStringLiteral("again"));
  });
  window.play(QStringLiteral("Steve"));
  window.play(QStringLiteral("Alex"));
  EXPECT_EQ(calls, (std::vector<std::string>{"play Steve", "play Alex"}));

  // Another callback raised from inside a handler runs.
  calls.clear();
  // The guard is per callback: `open_settings` runs the handler installed at the top of this test,
  // which adds "second".
  window.on_close_settings([&] {
    calls.push_back("close_settings");
    window.open_settings();
  });
  window.close_settings();
  EXPECT_EQ(calls, (std::vector<std::string>{"close_settings", "second"}));

  // A handler installed while its callback runs takes over once the running one returns.
  calls.clear();
  // The running handler replaces itself and still uses its captures afterwards, so it has to stay
  // alive until it returns. The raise inside does nothing, as the callback is still running; the
  // second raise from outside reaches the new handler.
  window.on_refresh_logs([&] {
    calls.push_back("old");
    window.on_refresh_logs([&] { calls.push_back("new"); });
    window.refresh_logs();
  });
  window.refresh_logs();
  window.refresh_logs();
  EXPECT_EQ(calls, (std::vector<std::string>{"old", "new"}));

  // A handler that throws is still in place afterwards.
  int thrown = 0;
  window.on_sign_out([&] {
    ++thrown;
    throw std::runtime_error("handler failed");
  });
  EXPECT_THROW(window.sign_out(), std::runtime_error);
  // The second throw is the point: leaving by exception must also end the running state, or this
  // call would do nothing.
  EXPECT_THROW(window.sign_out(), std::runtime_error);
  EXPECT_EQ(thrown, 2);

  // An empty handler uninstalls.
  window.on_sign_out(nullptr);
  // Would throw if the handler were still installed, and `thrown` staying at 2 confirms that it
  // did not run.
  window.sign_out();
  EXPECT_EQ(thrown, 2);
}

TEST(MainWindowFacade, InvokePlayRaisesPlayWithTheGivenNicknameEmptyIncluded) {
  MainWindow window;
  window.invoke_play(QString());  // no handler: nothing happens
  std::vector<QString> nicknames;
  int calls = 0;
  window.on_play([&](const QString& nickname) {
    ++calls;
    nicknames.push_back(nickname);
  });
  // Set so that a fallback to the stored nickname would show: the empty argument must arrive
  // empty, not as "Steve".
  window.set_nickname(QStringLiteral("Steve"));
  window.invoke_play(QString());
  window.invoke_play(QStringLiteral("Alex"));
  // Guards the two element accesses below.
  ASSERT_EQ(calls, 2);
  EXPECT_TRUE(nicknames[0].isEmpty());
  EXPECT_EQ(nicknames[1], QStringLiteral("Alex"));
}

#ifndef QT_NO_DEBUG
TEST(MainWindowFacadeDeathTest, AWriteFromAnotherThreadStopsADebugBuild) {
  // This style starts the test program afresh for the child process, which suits a statement that
  // creates a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The window is created inside the statement, so it belongs to the child's main thread and the
  // write comes from another one. The message is matched as a regular expression, hence the
  // escaped brackets.
  EXPECT_DEATH(
      {
        MainWindow window;
        std::thread([&window] { window.set_auth_busy(true); }).join();
      },
      "its own \\(UI\\) thread");
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // The core application is enough, as no window is shown here. It is created first so that it
  // exists for the whole run.
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
