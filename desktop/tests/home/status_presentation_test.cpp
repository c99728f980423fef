/*
 * Checks how a launcher status turns into the property writes that the window shows, and how mods
 * progress turns into a title, a description and a detail line. The status tests fill a
 * CoreStatus, pass it to core_status_writes and read the result by property name through
 * final_values, text and flag. Only the order test looks at the sequence of writes, because the
 * map loses it. The expected Russian strings are compared exactly, so a change to a text, a
 * decimal comma or a separator in the presentation code has to be repeated here. The tests share
 * no state.
 */
#include "desktop/home/status_presentation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "desktop/home/mods_texts.hpp"

namespace desktop {
namespace {

using launcher_core::ClientConfig;
using launcher_core::CoreStatus;
using launcher_core::FailureKind;
using launcher_core::LauncherState;
using launcher_core::ModsProgress;
using launcher_core::ModsSyncStage;
using launcher_core::ProgressStep;

// The last value written to each property.
std::map<std::string, WindowValue> final_values(const WindowWrites& writes) {
  std::map<std::string, WindowValue> values;
  // Assigning through the index, unlike insert, replaces the value of a property that was written
  // before, so the last write wins. A property written twice therefore goes unnoticed in this map.
  for (const auto& w : writes) values[std::string(w.property)] = w.value;
  return values;
}

// A property that was never written makes at() throw, and a value of another type makes std::get
// throw. Either way the test fails, so reading a value also checks that it was written with the
// right type.
std::string text(const std::map<std::string, WindowValue>& v, const char* name) {
  return std::get<std::string>(v.at(name));
}
bool flag(const std::map<std::string, WindowValue>& v, const char* name) {
  return std::get<bool>(v.at(name));
}

// These values reappear in the expected texts: Java 17, Minecraft 1.21.1 and NeoForge 21.1.77.
// Changing one here means changing the rows that use it.
ClientConfig config() {
  ClientConfig c;
  c.version = "1.21.1";
  c.loader = "neoforge";
  c.loader_version = "21.1.77";
  c.java_version = 17;
  c.server_ip = "play.example.org:25565";
  return c;
}

// With only the state set, and no step, failure, config or progress, each state must fall back to
// its own general texts.
TEST(StatusPresentationTest, StatesGiveTheirTextsCaptionsAndFlags) {
  struct Row {
    LauncherState state;
    const char* title;
    const char* description;
    const char* caption;
    // In each row enabled is the opposite of busy. Visible is separate: Running is busy yet shows
    // no progress, while Checking, Downloading and Launching show it.
    bool busy, enabled, visible;
  };
  const Row rows[] = {
      {LauncherState::Idle, "Ожидание", "Лаунчер готов к запуску", "Играть", false, true, false},
      {LauncherState::Checking, "Проверка", "Получение конфигурации Minecraft", "Проверка...", true,
       false, true},
      {LauncherState::Downloading, "Загрузка", "Синхронизация файлов сборки", "Загрузка...", true,
       false, true},
      {LauncherState::Ready, "Готово", "Все файлы проверены", "Играть", false, true, false},
      {LauncherState::Launching, "Запуск", "Подготовка Minecraft к запуску", "Запуск...", true,
       false, true},
      {LauncherState::Running, "Запущено", "Minecraft запущен", "Игра запущена", true, false,
       false},
      {LauncherState::AuthRequired, "Требуется авторизация", "Требуется авторизация", "Играть",
       false, true, false},
      {LauncherState::ProfileRequired, "Требуется профиль", "Укажите ник для запуска игры",
       "Играть", false, true, false},
      {LauncherState::Failed, "Ошибка", "Не удалось выполнить запуск", "Играть", false, true,
       false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.title);
    CoreStatus status;
    status.state = r.state;
    const auto v = final_values(core_status_writes(status));
    EXPECT_EQ(text(v, "stage_title"), r.title);
    EXPECT_EQ(text(v, "stage_description"), r.description);
    EXPECT_EQ(text(v, "play_button_text"), r.caption);
    EXPECT_EQ(flag(v, "launch_busy"), r.busy);
    EXPECT_EQ(flag(v, "play_enabled"), r.enabled);
    EXPECT_EQ(flag(v, "progress_visible"), r.visible);
    EXPECT_EQ(text(v, "progress_detail"), "");
    // No progress was given, so the bar must not claim a known fraction, even in the states that
    // show it.
    EXPECT_FALSE(flag(v, "progress_determinate"));
    EXPECT_EQ(v.count("game_version"), 0u);  // kept without a client config
    // Counting tells "not written" from "written as false". Only AuthRequired touches the sign-in
    // screen; the other states must leave it as it is.
    EXPECT_EQ(v.count("auth_screen_open"), r.state == LauncherState::AuthRequired ? 1u : 0u);
  }
}

// AuthRequired together with a client config brings out the sign-in writes and the config writes
// in one list, so their order relative to the stage and progress writes can be checked.
TEST(StatusPresentationTest, WritesComeInTheirOrder) {
  CoreStatus status;
  status.state = LauncherState::AuthRequired;
  status.client_config = config();
  std::vector<std::string_view> order;
  // The collected views are used after the temporary list of writes is gone, so the property names
  // must outlive that list, as string literals do.
  for (const auto& w : core_status_writes(status)) order.push_back(w.property);
  const std::vector<std::string_view> expected = {"play_after_sign_in",    "signed_in",
                                                  "auth_screen_open",      "auth_page",
                                                  "auth_message_is_error", "auth_message",
                                                  "game_version",          "server_address",
                                                  "stage_title",           "stage_description",
                                                  "progress_detail",       "progress",
                                                  "progress_percent",      "progress_determinate",
                                                  "launch_busy",           "play_enabled",
                                                  "play_button_text",      "progress_visible"};
  // Comparing whole lists also shows that in this case no property is written twice and no further
  // one is added.
  EXPECT_EQ(order, expected);
  const auto v = final_values(core_status_writes(status));
  EXPECT_EQ(text(v, "auth_message"), "Не удалось проверить доступ. Повторите вход через Telegram.");
  EXPECT_EQ(std::get<std::int32_t>(v.at("auth_page")), 0);
  EXPECT_EQ(text(v, "server_address"), "play.example.org:25565");
}

TEST(StatusPresentationTest, FailuresStepsAndFormattedDescriptions) {
  struct Case {
    LauncherState state;
    // An empty step or failure means that the status carries none, and the texts then come from
    // what remains.
    std::optional<ProgressStep> step;
    std::optional<FailureKind> failure;
    // Decides whether the description can name versions. With the config the Java check says "Java
    // 17 x64"; without it the text speaks of the needed version and gives no number.
    bool with_config;
    const char* title;
    const char* description;
  };
  using FK = FailureKind;
  // The first row sets a step, a failure and a config at once: the failure's texts win over the
  // step's, and the Java number is the failure's 21, not the config's 17. GameExited has two rows
  // because a missing exit code gets its own sentence instead of a number.
  const Case cases[] = {
      {LauncherState::Failed, ProgressStep::DownloadMinecraft, FK{FK::JavaNotFound{21}}, true,
       "Не найдена Java 21", "Установите Java 21 x64 или проверьте JAVA_HOME и PATH"},
      {LauncherState::Failed, std::nullopt, FK{FK::GameExited{-1}}, false,
       "Minecraft завершился с ошибкой", "Код завершения: -1. Подробности в логах"},
      {LauncherState::Failed, std::nullopt, FK{FK::GameExited{std::nullopt}}, false,
       "Minecraft завершился с ошибкой", "Процесс игры аварийно завершился. Подробности в логах"},
      {LauncherState::Failed, std::nullopt, FK{FK::UnsupportedLoader{"fabric"}}, false,
       "Неподдерживаемый загрузчик", "Загрузчик fabric пока не поддерживается"},
      {LauncherState::Failed, std::nullopt, FK{FK::Authentication{}}, false,
       "Не удалось проверить доступ", "Проверьте подключение и нажмите «Играть» ещё раз"},
      {LauncherState::Failed, std::nullopt, FK{FK::Config{}}, false, "Ошибка конфигурации",
       "Не удалось получить client-config с launcher server"},
      {LauncherState::Failed, std::nullopt, FK{FK::Mods{}}, false, "Ошибка модов",
       "Не удалось безопасно обновить mods.zip"},
      {LauncherState::Failed, std::nullopt, FK{FK::Memory{}}, false, "Ошибка параметров ОЗУ",
       "Проверьте настройки памяти и параметры сборки"},
      {LauncherState::Failed, std::nullopt, FK{FK::Files{}}, false, "Ошибка файлов сборки",
       "Не удалось загрузить или проверить файлы Minecraft"},
      {LauncherState::Failed, std::nullopt, FK{FK::Launch{}}, false,
       "Не удалось запустить Minecraft",
       "Откройте логи: там указана причина сбоя Java или подготовки игры"},
      {LauncherState::Failed, std::nullopt, FK{FK::Internal{}}, false, "Ошибка лаунчера",
       "Операция прервана. Подробности доступны в логах"},
      {LauncherState::Checking, ProgressStep::CheckJava, std::nullopt, true, "Проверка Java",
       "Поиск установленной Java 17 x64"},
      {LauncherState::Checking, ProgressStep::CheckJava, std::nullopt, false, "Проверка Java",
       "Поиск установленной Java нужной версии"},
      {LauncherState::Downloading, ProgressStep::DownloadMinecraft, std::nullopt, true,
       "Загрузка Minecraft", "Minecraft 1.21.1: загрузка клиента, библиотек и ресурсов"},
      {LauncherState::Launching, ProgressStep::PrepareNeoForge, std::nullopt, true,
       "Подготовка NeoForge", "NeoForge 21.1.77: загрузка загрузчика и его библиотек"},
      {LauncherState::Running, ProgressStep::GameRunning, std::nullopt, false, "Игра запущена",
       "Minecraft работает. После закрытия игры кнопки станут доступны"},
      {LauncherState::Checking, ProgressStep::FetchConfig, std::nullopt, true,
       "Получение конфигурации", "Запрос версии игры и параметров сборки с сервера"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    CoreStatus status;
    status.state = c.state;
    status.step = c.step;
    status.failure_kind = c.failure;
    // Left unset otherwise, so that the rows without a config go through the wording that needs no
    // version.
    if (c.with_config) status.client_config = config();
    const auto v = final_values(core_status_writes(status));
    EXPECT_EQ(text(v, "stage_title"), c.title);
    EXPECT_EQ(text(v, "stage_description"), c.description);
  }
}

TEST(StatusPresentationTest, ProgressClampsRoundsAndShowsNanAsZero) {
  struct Case {
    float progress;
    float shown;
    std::int32_t percent;
  };
  // The shown value is clamped to 0..1 and the percentage follows it: 1.5 gives 1.0 and 100.
  // Halves round up: 0.125 is 12.5 % and gives 13, where rounding to even would give 12. As a
  // float, 0.005 lies slightly below its decimal value; multiplied by 100 in float it becomes
  // exactly 0.5 and gives 1, but in double it would stay below 0.5 and give 0.
  const Case cases[] = {{1.5f, 1.0f, 100},  {-0.2f, 0.0f, 0},         {0.125f, 0.125f, 13},
                        {0.5f, 0.5f, 50},   {std::nanf(""), 0.0f, 0}, {0.004f, 0.004f, 0},
                        {0.005f, 0.005f, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.progress);
    CoreStatus status;
    status.state = LauncherState::Ready;
    status.progress = c.progress;
    const auto v = final_values(core_status_writes(status));
    // Exact comparison works here because a value in range must pass through unchanged and the
    // others become exactly 0 or 1. NaN has to be replaced, since it would not even equal itself.
    EXPECT_EQ(std::get<float>(v.at("progress")), c.shown);
    EXPECT_EQ(std::get<std::int32_t>(v.at("progress_percent")), c.percent);
    EXPECT_TRUE(flag(v, "progress_determinate"));
    // Visibility follows the state, not the presence of a progress value: Ready hides the bar
    // although the fraction is known.
    EXPECT_FALSE(flag(v, "progress_visible"));
  }
  EXPECT_EQ(progress_percent(std::nanf("")), 0);
  // Called directly, the function does not stop at 100; it only has to stay within the integer's
  // range. Converting a float that is too large to an integer is undefined in C++, so the limit
  // must be applied before the conversion.
  EXPECT_EQ(progress_percent(1e30f), std::numeric_limits<std::int32_t>::max());
}

TEST(StatusPresentationTest, ModsOverrideUnlessFailed) {
  CoreStatus status;
  status.state = LauncherState::Downloading;
  status.step = ProgressStep::UpdateMods;
  // Deliberately far from the mods' own fraction, so that a percentage of 90 would show that the
  // general progress was used.
  status.progress = 0.9f;
  ModsProgress mods;
  mods.stage = ModsSyncStage::Downloading;
  mods.total = 1048576;
  mods.downloaded = 1536;
  mods.elapsed = std::chrono::seconds(5);
  status.mods_progress = mods;
  auto v = final_values(core_status_writes(status));
  EXPECT_EQ(text(v, "stage_title"), "Скачивание модов");
  EXPECT_EQ(text(v, "stage_description"),
            "mods.zip — скачивается общий ZIP; затем начнётся распаковка модов");
  // The speed is not worked out from the bytes and the time, which would give about 307 bytes a
  // second; with no speed set it reads 0.
  EXPECT_EQ(text(v, "progress_detail"), "Получено 1,5 КБ / 1,0 МБ • 0 Б/с • 00:05");
  // 1536 of 1048576 bytes is about 0.15 %, which rounds to 0.
  EXPECT_EQ(std::get<std::int32_t>(v.at("progress_percent")), 0);
  // Mods progress replaces the stage texts and the progress, but the button caption still comes
  // from the launcher state.
  EXPECT_EQ(text(v, "play_button_text"), "Загрузка...");

  status.mods_progress->stage = ModsSyncStage::Committing;  // no fraction
  v = final_values(core_status_writes(status));
  // A stage without a fraction must not fall back to the general 0.9, which is still set in the
  // status.
  EXPECT_FALSE(flag(v, "progress_determinate"));
  EXPECT_EQ(std::get<float>(v.at("progress")), 0.0f);

  // The mods progress stays in the status on purpose: a failure has to win over it and clear the
  // detail line.
  status.state = LauncherState::Failed;
  status.failure_kind = FailureKind{FailureKind::Mods{}};
  v = final_values(core_status_writes(status));
  EXPECT_EQ(text(v, "stage_title"), "Ошибка модов");
  EXPECT_EQ(text(v, "progress_detail"), "");
}

TEST(StatusPresentationTest, FixedStates) {
  auto v = final_values(launch_starting_writes());
  EXPECT_EQ(text(v, "stage_title"), "Начало запуска");
  EXPECT_EQ(text(v, "stage_description"), "Проверка профиля и параметров сборки");
  EXPECT_EQ(text(v, "play_button_text"), "Проверка...");
  EXPECT_TRUE(flag(v, "launch_busy"));
  EXPECT_FALSE(flag(v, "play_enabled"));
  EXPECT_TRUE(flag(v, "progress_visible"));
  EXPECT_FALSE(flag(v, "settings_open"));

  v = final_values(profile_required_writes("Ник должен содержать от 3 до 16 символов"));
  EXPECT_EQ(text(v, "stage_title"), "Требуется профиль");
  EXPECT_EQ(text(v, "nickname_error"), "Ник должен содержать от 3 до 16 символов");
  EXPECT_TRUE(flag(v, "play_enabled"));
  // The caption is left unwritten, so the button keeps the one it had.
  EXPECT_EQ(v.count("play_button_text"), 0u);

  v = final_values(config_failure_writes("Обработчик запуска недоступен. Перезапустите лаунчер."));
  EXPECT_EQ(text(v, "stage_title"), "Ошибка конфигурации");
  // Neither busy nor enabled: no launch is running, and none can be started.
  EXPECT_FALSE(flag(v, "play_enabled"));
  EXPECT_FALSE(flag(v, "launch_busy"));
  EXPECT_EQ(v.count("play_button_text"), 0u);
}

TEST(ModsTextsTest, ByteSizes) {
  // The unit is chosen before rounding, so 1048575 bytes, 1023.999 units of 1024, reads 1024,0 КБ
  // rather than 1,0 МБ. Megabytes are the largest unit here: 10 GiB reads 10240,0 МБ.
  const std::pair<std::uint64_t, const char*> cases[] = {{0, "0 Б"},
                                                         {1023, "1023 Б"},
                                                         {1024, "1,0 КБ"},
                                                         {1536, "1,5 КБ"},
                                                         {1048575, "1024,0 КБ"},
                                                         {1048576, "1,0 МБ"},
                                                         {10737418240ULL, "10240,0 МБ"}};
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(format_byte_size(bytes), expected);
}

TEST(ModsTextsTest, StagesAndTheirLines) {
  struct Case {
    ModsProgress progress;
    StageTexts expected;
  };
  auto p = [](ModsSyncStage stage) {
    ModsProgress m;
    m.stage = stage;
    return m;
  };
  ModsProgress requesting = p(ModsSyncStage::Requesting);
  // 3725 seconds are 62 minutes and 5 seconds; the minutes run past 59 instead of turning into
  // hours. The wait in the description still reads 0, because it is not taken from the elapsed
  // time.
  requesting.elapsed = std::chrono::seconds(3725);
  ModsProgress waiting = p(ModsSyncStage::Downloading);
  // The wait is cut to whole seconds, so 4900 ms reads 4. The waiting text also takes precedence
  // over the one about an unknown archive size, though no total is set here either.
  waiting.idle = std::chrono::milliseconds(4900);
  waiting.downloaded = 100;
  ModsProgress unknown_size = p(ModsSyncStage::Downloading);
  ModsProgress extracting = p(ModsSyncStage::Extracting);
  extracting.entries_total = 120;
  extracting.completed = 40;
  // Copied after the counters are set, so both rows share 40 / 120 and differ only in the current
  // file, which adds its name and its own byte counts.
  ModsProgress extracting_file = extracting;
  extracting_file.file = "mods/a.jar";
  extracting_file.file_size = 2048;
  extracting_file.file_written = 1024;
  ModsProgress inspecting = p(ModsSyncStage::Inspecting);
  inspecting.completed = 7;
  inspecting.file = "x.jar";
  ModsProgress complete = p(ModsSyncStage::Complete);
  complete.completed = 12;
  const Case cases[] = {
      {p(ModsSyncStage::Checking),
       {"Проверка модов", "Сравнение сохранённой версии модов с версией сервера", "Прошло 00:00"}},
      {requesting,
       {"Запрос архива модов", "mods.zip — ожидаем ответ сервера уже 0 с", "Прошло 62:05"}},
      {waiting,
       {"Скачивание модов", "mods.zip — ожидаем новые данные уже 4 с",
        "Получено 100 Б • 0 Б/с • 00:00"}},
      {unknown_size,
       {"Скачивание модов", "mods.zip — общий ZIP с модами; сервер не сообщил размер архива",
        "Получено 0 Б • 0 Б/с • 00:00"}},
      {inspecting,
       {"Проверка архива модов", "Проверяется запись: x.jar", "Проверено 7 записей • 00:00"}},
      {extracting,
       {"Установка модов", "Подготовка файлов из архива", "Готово 40 / 120 файлов • 00:00"}},
      {extracting_file,
       {"Установка модов", "Распаковка: mods/a.jar",
        "Готово 40 / 120 файлов • файл 1,0 КБ / 2,0 КБ • 00:00"}},
      {p(ModsSyncStage::Committing),
       {"Сохранение модов", "Обновление папки mods и сохранение версии набора",
        "Подготовлено 0 файлов • 00:00"}},
      {complete,
       {"Моды обновлены", "Набор модов установлен и сохранён", "Установлено 12 файлов • 00:00"}},
      {p(ModsSyncStage::Unchanged),
       {"Моды актуальны", "Версия набора совпадает; повторное скачивание не требуется",
        "Прошло 00:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.title);
    // Compares the title, description and detail together, so a difference in one of them fails
    // the row.
    EXPECT_EQ(mods_stage_texts(c.progress), c.expected);
  }
}

}  // namespace
}  // namespace desktop
