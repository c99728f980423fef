#pragma once
// `MainWindow`: the whole interface between the shell and the window. The shell writes and reads
// its properties and installs one handler per callback; the QML view binds to the properties and
// raises the callbacks through the invokable methods of the same names. It is a plain QObject
// that needs nothing but Qt Core, so the shell's logic runs against it with no view and no
// display. Everything here lives on the UI thread: the thread that created the object.

#include <QObject>
#include <QString>
#include <functional>
#include <utility>

namespace desktop {

// The properties, in declaration order: type, name, default. Every property gets a getter
// `name()`, a setter `set_name(value)` and a change signal `name_changed()`. A setter given a
// value equal to the current one changes nothing and emits nothing.
#define DESKTOP_MAIN_WINDOW_PROPERTIES(X)                            \
  X(QString, nickname, QString())                                    \
  X(bool, auth_busy, false)                                          \
  X(QString, login_code, QString())                                  \
  X(bool, auth_message_is_error, false)                              \
  X(QString, login_link, QString())                                  \
  X(QString, auth_message, QString())                                \
  X(bool, play_after_sign_in, false)                                 \
  X(int, auth_page, 0)                                               \
  X(bool, signed_in, false)                                          \
  X(bool, auth_screen_open, false)                                   \
  X(bool, diagnostics_available, false)                              \
  X(bool, logs_loading, false)                                       \
  X(QString, failure_reason, QString())                              \
  X(QString, log_text, QString())                                    \
  X(bool, error_details_open, false)                                 \
  X(bool, progress_determinate, false)                               \
  X(QString, game_folder, QString())                                 \
  X(QString, stage_description, QString())                           \
  X(QString, log_file_path, QString())                               \
  X(QString, stage_title, QString())                                 \
  X(bool, launch_busy, false)                                        \
  X(bool, memory_limits_known, false)                                \
  X(QString, settings_error, QString())                              \
  X(QString, memory_gb_text, QString())                              \
  X(QString, memory_input, QString())                                \
  X(int, memory_max_mib, 0)                                          \
  X(QString, memory_limits_message, QString())                       \
  X(bool, memory_config_valid, false)                                \
  X(QString, memory_recommendation, QString())                       \
  X(bool, memory_input_valid, false)                                 \
  X(QString, memory_fix_hint, QString())                             \
  X(QString, system_memory_text, QString())                          \
  X(int, memory_mib, 0)                                              \
  X(QString, nickname_error, QString())                              \
  X(int, server_ping_ms, -1)                                         \
  X(bool, play_enabled, false)                                       \
  X(QString, play_button_text, QStringLiteral("Играть"))             \
  X(bool, progress_visible, false)                                   \
  X(float, progress, 0.0F)                                           \
  X(QString, progress_detail, QString())                             \
  X(int, progress_percent, 0)                                        \
  X(QString, server_address, QString())                              \
  X(bool, server_online, false)                                      \
  X(int, server_signal, 0)                                           \
  X(QString, server_status_text, QStringLiteral("Проверка сервера")) \
  X(bool, settings_open, false)                                      \
  X(bool, update_downloading, false)                                 \
  X(bool, update_actions_enabled, true)                              \
  X(QString, current_version, QString())                             \
  X(bool, update_failed, false)                                      \
  X(QString, update_status_text, QString())                          \
  X(float, update_progress, 0.0F)                                    \
  X(QString, new_version, QString())                                 \
  X(bool, update_dialog_open, false)                                 \
  X(QString, game_version, QString())

// The callbacks, in declaration order: name, parameter list, argument list. Every callback gets
// an invokable method `name(...)` that raises it and a handler installer `on_name(handler)`.
#define DESKTOP_MAIN_WINDOW_CALLBACKS(X)                 \
  X(leave_sign_in, (), ())                               \
  X(cancel_login_request, (), ())                        \
  X(sign_out, (), ())                                    \
  X(open_bot, (), ())                                    \
  X(start_telegram_login, (), ())                        \
  X(close_error_details, (), ())                         \
  X(refresh_logs, (), ())                                \
  X(open_error_details, (), ())                          \
  X(open_logs_folder, (), ())                            \
  X(close_settings, (), ())                              \
  X(memory_input_edited, (const QString& text), (text))  \
  X(refresh_memory_info, (), ())                         \
  X(save_settings_clicked, (), ())                       \
  X(memory_slider_moved, (float value_mib), (value_mib)) \
  X(memory_step, (int direction), (direction))           \
  X(fix_memory_value, (), ())                            \
  X(move_window, (float dx, float dy), (dx, dy))         \
  X(play, (const QString& nickname), (nickname))         \
  X(open_settings, (), ())                               \
  X(update_later, (), ())                                \
  X(update_now, (), ())

// One callback's handler slot. At most one handler; installing one replaces the previous. While
// the handler runs it is out of its slot, so raising the same callback from inside its own
// handler does nothing. A handler installed while the callback runs takes the place of the
// running one once it returns (and is not run by a raise before that).
template <class Signature>
class CallbackSlot;

template <class... Args>
class CallbackSlot<void(Args...)> {
 public:
  using Handler = std::function<void(Args...)>;

  void install(Handler handler) {
    handler_ = std::move(handler);
    replaced_while_running_ = running_;
  }

  void raise(Args... args) {
    if (running_ || !handler_) return;
    Running run(*this);
    run.handler(args...);
  }

 private:
  // Takes the handler out for the call and puts it back afterwards, also when it throws.
  struct Running {
    explicit Running(CallbackSlot& slot) : slot(slot), handler(std::exchange(slot.handler_, {})) {
      slot.running_ = true;
      slot.replaced_while_running_ = false;
    }
    ~Running() {
      slot.running_ = false;
      if (!slot.replaced_while_running_) slot.handler_ = std::move(handler);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    CallbackSlot& slot;
    Handler handler;
  };

  Handler handler_;
  bool running_ = false;
  bool replaced_while_running_ = false;
};

class MainWindow : public QObject {
  Q_OBJECT

#define DESKTOP_MW_DECLARE_PROPERTY(type, name, default_value) \
  Q_PROPERTY(type name READ name WRITE set_##name NOTIFY name##_changed)
  DESKTOP_MAIN_WINDOW_PROPERTIES(DESKTOP_MW_DECLARE_PROPERTY)
#undef DESKTOP_MW_DECLARE_PROPERTY

 public:
  explicit MainWindow(QObject* parent = nullptr);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

#define DESKTOP_MW_ACCESSORS(type, name, default_value) \
  type name() const { return name##_; }                 \
  void set_##name(const type& value) {                  \
    check_ui_thread();                                  \
    if (name##_ == value) return;                       \
    name##_ = value;                                    \
    Q_EMIT name##_changed();                            \
  }
  DESKTOP_MAIN_WINDOW_PROPERTIES(DESKTOP_MW_ACCESSORS)
#undef DESKTOP_MW_ACCESSORS

  // Raising a callback from C++ or QML: runs its handler, if one is installed and not running.
#define DESKTOP_MW_RAISER(name, params, args) \
  Q_INVOKABLE void name params {              \
    check_ui_thread();                        \
    name##_slot_.raise args;                  \
  }
  DESKTOP_MAIN_WINDOW_CALLBACKS(DESKTOP_MW_RAISER)
#undef DESKTOP_MW_RAISER

#define DESKTOP_MW_INSTALLER(name, params, args)       \
  void on_##name(std::function<void params> handler) { \
    check_ui_thread();                                 \
    name##_slot_.install(std::move(handler));          \
  }
  DESKTOP_MAIN_WINDOW_CALLBACKS(DESKTOP_MW_INSTALLER)
#undef DESKTOP_MW_INSTALLER

  // Raises `play` with `nickname`, an empty one included: the shell's way to start the Play that
  // a sign-in interrupted.
  void invoke_play(const QString& nickname) { play(nickname); }

 Q_SIGNALS:
#define DESKTOP_MW_SIGNAL(type, name, default_value) void name##_changed();
  DESKTOP_MAIN_WINDOW_PROPERTIES(DESKTOP_MW_SIGNAL)
#undef DESKTOP_MW_SIGNAL

 private:
  // Stops a debug build when the window is touched from another thread than its own.
  void check_ui_thread() const;

#define DESKTOP_MW_FIELD(type, name, default_value) type name##_ = default_value;
  DESKTOP_MAIN_WINDOW_PROPERTIES(DESKTOP_MW_FIELD)
#undef DESKTOP_MW_FIELD

#define DESKTOP_MW_SLOT(name, params, args) CallbackSlot<void params> name##_slot_;
  DESKTOP_MAIN_WINDOW_CALLBACKS(DESKTOP_MW_SLOT)
#undef DESKTOP_MW_SLOT
};

}  // namespace desktop
