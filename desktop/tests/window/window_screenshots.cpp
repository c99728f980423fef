// quorvale-window-screenshots DIR: renders the window offscreen in each state worth reviewing
// and writes one PNG per state into DIR (the reviewed copies live in docs/screenshots/).

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QTest>
#include <cstdio>
#include <functional>
#include <vector>

#include "desktop/window/main_window_view.hpp"
#include "desktop/tests/support/qml_test_support.hpp"

namespace {

// Walks one window through a table of states and saves a picture of each. The helper functions and
// the lambdas in the table only call setters, so within an entry a later call overrides what a
// helper has set. For each entry main resets the window, applies the state, lets events run, grabs
// the image, crops it if asked and saves it under the entry's file name. The one window serves the
// whole table, so a state can count on the reset and need not undo the entry before it. The first
// picture that cannot be saved ends the run, and those already written stay.
struct Shot {
  const char* file;
  std::function<void(desktop::MainWindow&)> state;
  QRect crop;  // empty: the whole window
};

// Leaves sign-in, progress and failure properties alone, so on its own it gives the signed-out
// home screen. Entries that need another title or description call it first and then replace them.
void home_state(desktop::MainWindow& w) {
  w.set_stage_title(QStringLiteral("Готово к запуску"));
  w.set_stage_description(QStringLiteral("Игра установлена и проверена."));
  w.set_game_version(QStringLiteral("1.21.1"));
  w.set_server_address(QStringLiteral("play.quorvale.example"));
  w.set_server_online(true);
  w.set_server_ping_ms(42);
  w.set_server_signal(3);
  w.set_server_status_text(QStringLiteral("Сервер онлайн"));
  w.set_play_enabled(true);
  w.set_memory_config_valid(true);
}

// The flag and the name are separate properties: the account card shows the name only while the
// flag is on.
void signed_in(desktop::MainWindow& w) {
  w.set_signed_in(true);
  w.set_nickname(QStringLiteral("Steve_Builder"));
}

// The Telegram page with a code and its bot link.
void telegram_code(desktop::MainWindow& w) {
  // The screen shows through this flag alone; the page number then picks what is on it. Page 1 is
  // Telegram, the Discord entry uses 2, and the choice entry leaves the number as the reset gives
  // it.
  w.set_auth_screen_open(true);
  w.set_auth_page(1);
  w.set_login_code(QStringLiteral("K7Q-2MX"));
  w.set_login_link(QStringLiteral("https://t.me/quorvale_bot?start=K7Q2MX"));
}

// An update offered over the home screen, as the update controller opens the dialog.
void update_offered(desktop::MainWindow& w) {
  // The dialog lies over a screen and does not replace it, so the home screen beneath has to be
  // filled in too.
  home_state(w);
  signed_in(w);
  w.set_current_version(QStringLiteral("0.1.2"));
  w.set_new_version(QStringLiteral("0.1.3"));
  // The text for an offer at rest. The later update states call this function first and then put
  // their own status text in its place.
  w.set_update_status_text(
      QStringLiteral("Доступна новая версия. Размер загрузки: 12.4 МБ. После установки лаунчер "
                     "перезапустится."));
  w.set_update_dialog_open(true);
}

// A fixed sample path, so the picture does not change with the home folder of the machine that
// renders it. The state with unknown limits uses it directly, without settings_measured.
const QString kGameFolder = QStringLiteral("/home/player/.local/share/QuorvaleLauncher/game");

// The settings screen on a 16 GiB machine: the limits known, the recommendation and the summary.
void settings_measured(desktop::MainWindow& w) {
  w.set_game_folder(kGameFolder);
  w.set_memory_limits_known(true);
  // The same number stands in the summary text below and in the error text of the invalid state.
  // Nothing here derives one from another, so they have to be changed together.
  w.set_memory_max_mib(13056);
  w.set_memory_recommendation(QStringLiteral("Рекомендуется 4096–8192 МБ"));
  w.set_system_memory_text(QStringLiteral(
      "Всего: 16384 МБ   •   Свободно сейчас: 9310 МБ   •   Можно выделить: 13056 МБ"));
}

}  // namespace

int main(int argc, char** argv) {
  // Takes exactly one argument. A wrong call exits with 2, a failure while rendering or writing
  // with 1.
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvale-window-screenshots DIR\n");
    return 2;
  }
  // Qt loads its platform plugin when the application object is created, so the choice has to be
  // made before the window is built.
  desktop_test::use_offscreen_platform();
  auto view = desktop::new_main_window();
  if (!view) {
    std::fprintf(stderr, "%s\n", view.error().message().c_str());
    return 1;
  }
  QQuickWindow& window = (*view)->window();
  desktop::MainWindow& mw = (*view)->main_window();
  window.show();
  // Runs events until the window is exposed or the wait times out; on a timeout the program stops
  // before taking a picture.
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  // Parks the pointer in the bottom left corner of the 1180 × 750 window, so that no button is
  // drawn with its hover look.
  QTest::mouseMove(&window, QPoint(5, 745));

  // The left 330 pixels of the title bar at its full height of 60. QImage::copy counts image
  // pixels, so the numbers match window coordinates at a device pixel ratio of 1.
  const QRect card(0, 0, 330, 60);
  const std::vector<Shot> shots = {
      {"home.png", home_state, {}},
      {"home_launching.png",
       [](auto& w) {
         home_state(w);
         signed_in(w);
         // The busy flag greys out the settings button and disables the account card. Play has its
         // own flag, which home_state has turned on, so it is turned off separately.
         w.set_launch_busy(true);
         w.set_play_enabled(false);
         w.set_stage_title(QStringLiteral("Загрузка ресурсов"));
         w.set_stage_description(QStringLiteral("Minecraft 1.21.1"));
         w.set_progress_visible(true);
         w.set_progress_determinate(true);
         // The bar's fraction and the percentage text are separate properties and have to agree.
         // The detail line fits them: 1204 of 2870 files is 0.4195, shown as 42 %.
         w.set_progress(0.42F);
         w.set_progress_percent(42);
         w.set_progress_detail(QStringLiteral("1 204 из 2 870 файлов • 120,4 МБ"));
         w.set_play_button_text(QStringLiteral("Запуск…"));
       },
       {}},
      {"home_failed.png",
       [](auto& w) {
         home_state(w);
         signed_in(w);
         w.set_stage_title(QStringLiteral("Не удалось запустить Minecraft"));
         w.set_stage_description(
             QStringLiteral("Откройте логи: там указана причина сбоя Java или подготовки игры"));
         // Brings up the logs button on the home screen.
         w.set_diagnostics_available(true);
       },
       {}},
      {"settings.png",
       [](auto& w) {
         settings_measured(w);
         // The typed text, the numeric value and the gigabyte text are set one by one; here they
         // agree, as 6144 / 1024 = 6.00.
         w.set_memory_input(QStringLiteral("6144"));
         w.set_memory_input_valid(true);
         w.set_memory_mib(6144);
         w.set_memory_gb_text(QStringLiteral("6,00"));
         w.set_settings_open(true);
       },
       {}},
      {"settings_invalid.png",
       [](auto& w) {
         settings_measured(w);
         // 900 is below the lower limit of 1024, so the field keeps the typed text while the
         // numeric value stays at 6144 and the gigabyte text is a dash.
         w.set_memory_input(QStringLiteral("900"));
         w.set_memory_mib(6144);
         w.set_memory_gb_text(QStringLiteral("—"));
         w.set_settings_error(QStringLiteral("Введите от 1024 до 13056 МБ"));
         w.set_settings_open(true);
       },
       {}},
      {"settings_limits_unknown.png",
       [](auto& w) {
         // settings_measured is not called, so the recommendation and the flag for known limits
         // stay as the reset left them.
         w.set_game_folder(kGameFolder);
         // Equal to the lower limit named in the other states' error texts, which leaves a range
         // of a single value.
         w.set_memory_max_mib(1024);
         w.set_system_memory_text(QStringLiteral("Сведения о памяти недоступны"));
         w.set_memory_input(QStringLiteral("6144"));
         w.set_memory_gb_text(QStringLiteral("—"));
         w.set_settings_error(QStringLiteral(
             "Не удалось определить ОЗУ. Откройте настройки и нажмите «Обновить сведения»."));
         w.set_settings_open(true);
       },
       {}},
      {"settings_fix.png",
       [](auto& w) {
         settings_measured(w);
         // These three calls replace the 16 GiB figures with those of an 8 GiB machine, so they
         // have to come after settings_measured.
         w.set_memory_max_mib(6144);
         w.set_memory_recommendation(QStringLiteral("Рекомендуется 4096–6144 МБ"));
         w.set_system_memory_text(QStringLiteral(
             "Всего: 8192 МБ   •   Свободно сейчас: 5120 МБ   •   Можно выделить: 6144 МБ"));
         w.set_memory_input(QStringLiteral("512"));
         // The saved 512 is under the limit of 1024: the input keeps 512 while the value moves to
         // the nearest permitted amount, and the hint below names both.
         w.set_memory_mib(1024);
         w.set_memory_gb_text(QStringLiteral("—"));
         w.set_settings_error(QStringLiteral("Введите от 1024 до 6144 МБ"));
         w.set_memory_fix_hint(QStringLiteral("Сохранено 512 МБ; допустимо 1024 МБ."));
         w.set_settings_open(true);
       },
       {}},
      {"error_details_config.png",
       [](auto& w) {
         w.set_stage_title(QStringLiteral("Ошибка конфигурации"));
         w.set_diagnostics_available(true);
         w.set_error_details_open(true);
         // The heading of the details screen comes from this property, not from the stage title.
         w.set_failure_reason(QStringLiteral("Ошибка конфигурации"));
         // Adjacent literals join into one string, so a line of the log ends only where \n is
         // written; the address is split in the source but not in the picture.
         w.set_log_text(QStringLiteral(
             "Получение конфигурации сборки при открытии лаунчера\n"
             "failed to fetch the initial client config\n"
             "Причина: failed to fetch client config from "
             "https://launcher.quorvale.net/api/client-config\n"
             "Причина: could not connect to the server: Connection refused\n"
             "\nПоследние строки launcher.log:\n"
             "2026-12-17T18:02:11.520318Z  WARN launcher updates disabled for this backend "
             "error=\"the launcher self-update is not available in this build\"\n"
             "2026-12-17T18:02:11.731002Z ERROR launcher configuration error "
             "error=\"failed to fetch the initial client config\"\n"));
         w.set_log_file_path(
             QStringLiteral("/home/player/.local/share/QuorvaleLauncher/logs/launcher.log"));
       },
       {}},
      {"error_details_launch.png",
       [](auto& w) {
         w.set_diagnostics_available(true);
         w.set_error_details_open(true);
         w.set_failure_reason(QStringLiteral("Не удалось запустить Minecraft"));
         w.set_log_text(QStringLiteral(
             "Этап: Загрузка Minecraft\n"
             "Minecraft 1.21.1 • neoforge 21.1.77 • Java 21\n\n"
             "vanilla runtime acquisition failed\n"
             "Причина: runtime file download failed: download "
             "https://libraries.minecraft.net/com/mojang/logging/1.2.7/logging-1.2.7.jar "
             "returned 404 Not Found\n"
             "\nПоследние строки launcher.log:\n"
             "2026-12-17T18:05:40.118420Z  INFO profile configured\n"
             "2026-12-17T18:05:41.907115Z ERROR launch failed kind=Launch "
             "error=\"vanilla runtime acquisition failed\"\n"));
         w.set_log_file_path(
             QStringLiteral("/home/player/.local/share/QuorvaleLauncher/logs/launcher.log"));
       },
       {}},
      {"sign_in_choice.png",
       [](auto& w) {
         home_state(w);
         w.set_auth_screen_open(true);
         w.set_auth_message(QStringLiteral("Выберите способ входа в аккаунт."));
       },
       {}},
      {"sign_in_telegram_busy.png",
       [](auto& w) {
         home_state(w);
         w.set_auth_screen_open(true);
         w.set_auth_page(1);
         w.set_auth_busy(true);
         w.set_auth_message(QStringLiteral("Создаём запрос входа…"));
       },
       {}},
      {"sign_in_code.png",
       [](auto& w) {
         home_state(w);
         telegram_code(w);
         // Busy stays on while the code is shown, because the sign-in still waits for the player's
         // confirmation in the bot.
         w.set_auth_busy(true);
         w.set_auth_message(
             QStringLiteral("Откройте бота и подтвердите вход с этим кодом. При первом входе бот "
                            "поможет выбрать ник. Ссылка действует 5 минут."));
       },
       {}},
      {"sign_in_failure.png",
       [](auto& w) {
         home_state(w);
         telegram_code(w);
         // The code and link from telegram_code remain set; this flag marks the message as an
         // error, and busy is left off.
         w.set_auth_message_is_error(true);
         w.set_auth_message(
             QStringLiteral("Время входа истекло. Нажмите «Войти через Telegram» ещё раз."));
       },
       {}},
      {"sign_in_discord.png",
       [](auto& w) {
         home_state(w);
         w.set_auth_screen_open(true);
         w.set_auth_page(2);
       },
       {}},
      {"sign_in_account.png",
       [](auto& w) {
         home_state(w);
         signed_in(w);
         w.set_auth_screen_open(true);
       },
       {}},
      // The update dialog through an update, with the texts the update controller writes.
      {"update_offered.png", update_offered, {}},
      {"update_downloading.png",
       [](auto& w) {
         update_offered(w);
         w.set_update_downloading(true);
         // Matches the text below: 5.2 / 12.4 is about 0.42.
         w.set_update_progress(0.42F);
         w.set_update_status_text(QStringLiteral("Загрузка: 5.2 из 12.4 МБ"));
       },
       {}},
      {"update_cancelling.png",
       [](auto& w) {
         update_offered(w);
         w.set_update_downloading(true);
         w.set_update_progress(0.42F);
         // The progress stays where it was, and the cancel button no longer reacts.
         w.set_update_actions_enabled(false);
         w.set_update_status_text(QStringLiteral("Отмена загрузки…"));
       },
       {}},
      {"update_failed.png",
       [](auto& w) {
         update_offered(w);
         w.set_update_failed(true);
         w.set_update_status_text(
             QStringLiteral("Контрольная сумма обновления не совпадает. Файл не установлен\n"
                            "Текущая версия продолжает работать. Можно повторить попытку или "
                            "обновить позже."));
       },
       {}},
      {"update_preparing_restart.png",
       [](auto& w) {
         update_offered(w);
         w.set_update_downloading(true);
         // A full bar with the download flag still on and the actions disabled, the step between
         // download and restart.
         w.set_update_progress(1.0F);
         w.set_update_actions_enabled(false);
         w.set_update_status_text(QStringLiteral("Подготовка перезапуска…"));
       },
       {}},
      {"account_card_signed_out.png", home_state, card},
      {"account_card_signed_in.png",
       [](auto& w) {
         home_state(w);
         signed_in(w);
       },
       card},
  };

  // Command line arguments arrive in the system's local encoding, so a folder name outside ASCII
  // needs this conversion.
  QDir out(QString::fromLocal8Bit(argv[1]));
  // Creates the folder with any missing parents, and succeeds when it already exists.
  if (!out.mkpath(QStringLiteral("."))) return 1;
  for (const Shot& shot : shots) {
    desktop_test::reset_main_window(mw);
    shot.state(mw);
    // Lets the work queued by the setters finish, such as removing the screen just replaced,
    // before the picture is taken.
    desktop_test::process_events();
    QImage image = window.grabWindow();
    if (!shot.crop.isEmpty()) image = image.copy(shot.crop);
    const QString path = out.filePath(QString::fromLatin1(shot.file));
    // The format follows from the .png suffix. A null image fails here as well, so an empty grab
    // also ends in exit code 1.
    if (!image.save(path)) {
      std::fprintf(stderr, "could not write %s\n", path.toLocal8Bit().constData());
      return 1;
    }
    std::printf("%s\n", path.toLocal8Bit().constData());
  }
  return 0;
}
