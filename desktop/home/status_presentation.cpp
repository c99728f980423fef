/*
 * Turns a core status into an ordered list of window property writes. core_status_writes picks its
 * texts from the state, failure or step tables, then adds the progress and flags, and last the
 * mods progress. One list can write the same property twice, so the writes must be applied in
 * order for the later value to win. The three fixed screens at the end don't read a status and
 * share push_fixed instead.
 */
#include "desktop/home/status_presentation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "desktop/home/mods_texts.hpp"

namespace desktop {

using launcher_core::CoreStatus;
using launcher_core::FailureKind;
using launcher_core::LauncherState;
using launcher_core::ProgressStep;

namespace {

// One line of the state table. The three flags become launch_busy, play_enabled and
// progress_visible, in that order, and the rows below fill them by position. The views point at
// string literals, so a row can be copied and returned freely.
struct StateRow {
  std::string_view title;
  std::string_view description;
  std::string_view caption;
  bool busy;
  bool enabled;
  bool visible;
};

// The switch has no default, which lets the compiler warn when a new state lacks a row.
StateRow state_row(LauncherState state) {
  switch (state) {
    case LauncherState::Idle:
      return {"Ожидание", "Лаунчер готов к запуску", "Играть", false, true, false};
    case LauncherState::Checking:
      return {"Проверка", "Получение конфигурации Minecraft", "Проверка...", true, false, true};
    case LauncherState::Downloading:
      return {"Загрузка", "Синхронизация файлов сборки", "Загрузка...", true, false, true};
    case LauncherState::Ready:
      return {"Готово", "Все файлы проверены", "Играть", false, true, false};
    case LauncherState::Launching:
      return {"Запуск", "Подготовка Minecraft к запуску", "Запуск...", true, false, true};
    // The only row that is busy with the progress hidden: Play stays disabled while the game runs,
    // but there is nothing left to measure.
    case LauncherState::Running:
      return {"Запущено", "Minecraft запущен", "Игра запущена", true, false, false};
    case LauncherState::AuthRequired:
      return {"Требуется авторизация", "Требуется авторизация", "Играть", false, true, false};
    case LauncherState::ProfileRequired:
      return {"Требуется профиль", "Укажите ник для запуска игры", "Играть", false, true, false};
    // The texts are blank because core_status_writes takes them from failure_texts for this state;
    // only the caption and flags are used.
    case LauncherState::Failed:
      return {"", "", "Играть", false, true, false};
  }
  // Reached only by a value outside the enumerators. It gives the same row as Failed, so Play
  // stays enabled.
  return {"", "", "Играть", false, true, false};
}

// Picks the texts by the type held in the failure's variant. A failed status without a kind still
// gets a general title and description, so the stage is not left blank.
std::pair<std::string, std::string> failure_texts(const std::optional<FailureKind>& failure) {
  if (!failure) return {"Ошибка", "Не удалось выполнить запуск"};
  // The return type is spelled out because the branches return braced lists, from which a lambda
  // can't deduce one, and std::visit needs the same type from each alternative.
  return std::visit(
      [](const auto& kind) -> std::pair<std::string, std::string> {
        using K = std::decay_t<decltype(kind)>;
        // K has lost the const and the reference of the parameter; without std::decay_t no
        // comparison below would match and each kind would get the general text.
        if constexpr (std::is_same_v<K, FailureKind::Authentication>) {
          return {"Не удалось проверить доступ",
                  "Проверьте подключение и нажмите «Играть» ещё раз"};
        } else if constexpr (std::is_same_v<K, FailureKind::Config>) {
          return {"Ошибка конфигурации", "Не удалось получить client-config с launcher server"};
        } else if constexpr (std::is_same_v<K, FailureKind::Mods>) {
          return {"Ошибка модов", "Не удалось безопасно обновить mods.zip"};
        } else if constexpr (std::is_same_v<K, FailureKind::Memory>) {
          return {"Ошибка параметров ОЗУ", "Проверьте настройки памяти и параметры сборки"};
        } else if constexpr (std::is_same_v<K, FailureKind::UnsupportedLoader>) {
          return {"Неподдерживаемый загрузчик",
                  fmt::format("Загрузчик {} пока не поддерживается", kind.loader)};
        } else if constexpr (std::is_same_v<K, FailureKind::Files>) {
          return {"Ошибка файлов сборки", "Не удалось загрузить или проверить файлы Minecraft"};
        } else if constexpr (std::is_same_v<K, FailureKind::Launch>) {
          return {"Не удалось запустить Minecraft",
                  "Откройте логи: там указана причина сбоя Java или подготовки игры"};
        } else if constexpr (std::is_same_v<K, FailureKind::JavaNotFound>) {
          return {fmt::format("Не найдена Java {}", kind.required_major),
                  fmt::format("Установите Java {} x64 или проверьте JAVA_HOME и PATH",
                              kind.required_major)};
        } else if constexpr (std::is_same_v<K, FailureKind::GameExited>) {
          return {"Minecraft завершился с ошибкой", game_crash_text(kind.exit_code)};
        } else {
          // Catches the alternatives not named above. A new failure kind therefore compiles
          // without a branch of its own and shows this text.
          return {"Ошибка лаунчера", "Операция прервана. Подробности доступны в логах"};
        }
      },
      failure->variant());
}

}  // namespace

StepTexts step_texts(ProgressStep step) {
  switch (step) {
    case ProgressStep::FetchConfig:
      return {"Получение конфигурации", "Запрос версии игры и параметров сборки с сервера"};
    case ProgressStep::CheckFiles:
      return {"Проверка файлов", "Проверка наличия, размеров и контрольных сумм файлов сборки"};
    case ProgressStep::DownloadPack:
      return {"Загрузка сборки", "Загрузка отсутствующих и повреждённых файлов"};
    case ProgressStep::UpdateMods:
      return {"Обновление модов", "Проверка версии модов, загрузка и распаковка архива"};
    case ProgressStep::ResolveVersion:
      return {"Выбор версии Minecraft", "Получение метаданных выбранной версии игры"};
    case ProgressStep::CheckJava:
      return {"Проверка Java", "Поиск установленной Java нужной версии"};
    case ProgressStep::DownloadMinecraft:
      return {"Загрузка Minecraft", "Загрузка клиента, библиотек и игровых ресурсов"};
    case ProgressStep::PrepareNeoForge:
      return {"Подготовка NeoForge", "Загрузка загрузчика и выполнение установочных операций"};
    case ProgressStep::PrepareLaunch:
      return {"Подготовка к запуску", "Подготовка библиотек и параметров запуска игры"};
    case ProgressStep::StartGame:
      return {"Запуск Minecraft", "Создание процесса Java и передача параметров игры"};
    case ProgressStep::GameRunning:
      return {"Игра запущена", "Minecraft работает. После закрытия игры кнопки станут доступны"};
  }
  // Only a value outside the enumerators gets here. Both texts are then empty, and
  // core_status_writes would show them that way.
  return {"", ""};
}

std::string game_crash_text(std::optional<std::int32_t> exit_code) {
  // Tests whether a code is present, not its value, so an exit code of 0 is printed as a code too.
  if (exit_code) return fmt::format("Код завершения: {}. Подробности в логах", *exit_code);
  return "Процесс игры аварийно завершился. Подробности в логах";
}

std::int32_t progress_percent(float fraction) {
  // For example, 0.125 gives 12.5, which rounds to 13.
  const float percent = std::round(fraction * 100.0f);
  // Must come before the range checks: comparisons with NaN are false, so it would pass both and
  // reach the cast, which is undefined for it.
  if (std::isnan(percent)) return 0;
  // The largest int32 is not representable as a float and becomes 2147483648, one too many. Hence
  // >= and not >: that value itself would overflow the cast.
  if (percent >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (percent <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(percent);
}

WindowWrites core_status_writes(const CoreStatus& status) {
  WindowWrites writes;
  // 1. The sign-in preamble.
  if (status.state == LauncherState::AuthRequired) {
    // These come first in the list; the AuthRequired row still supplies the stage texts and flags
    // further down.
    writes.push_back({"play_after_sign_in", true});
    writes.push_back({"signed_in", false});
    writes.push_back({"auth_screen_open", true});
    writes.push_back({"auth_page", std::int32_t{0}});
    writes.push_back({"auth_message_is_error", true});
    writes.push_back({"auth_message",
                      std::string("Не удалось проверить доступ. Повторите вход через Telegram.")});
  }
  // 2. The build's version and server address.
  if (status.client_config) {
    // Without a client config neither property is written, so the window keeps the version and
    // address it already shows.
    writes.push_back({"game_version", status.client_config->version});
    const auto address = launcher_core::client_config_server_address(*status.client_config);
    writes.push_back({"server_address", std::string(address.value_or(kNoValue))});
  }
  // 3, 4. Texts.
  const StateRow row = state_row(status.state);
  // Owned copies, because the failure and step branches may replace them with formatted strings
  // that a view could not keep alive.
  std::string title(row.title);
  std::string description(row.description);
  if (status.state == LauncherState::Failed) {
    // Failure goes before the step, so a failed status that still names its step shows the reason
    // and not the step.
    std::tie(title, description) = failure_texts(status.failure_kind);
  } else if (status.step) {
    const StepTexts step = step_texts(*status.step);
    title = step.title;
    description = step.description;
    // Three steps get a more exact description once the config is known; the others keep the
    // table's text. With java_version 21 the Java step reads "Поиск установленной Java 21 x64".
    if (status.client_config) {
      const auto& config = *status.client_config;
      if (*status.step == ProgressStep::CheckJava) {
        description = fmt::format("Поиск установленной Java {} x64", config.java_version);
      } else if (*status.step == ProgressStep::DownloadMinecraft) {
        description =
            fmt::format("Minecraft {}: загрузка клиента, библиотек и ресурсов", config.version);
      } else if (*status.step == ProgressStep::PrepareNeoForge) {
        description =
            fmt::format("NeoForge {}: загрузка загрузчика и его библиотек", config.loader_version);
      }
    }
  }
  // 5. Progress; a NaN fraction is shown as 0 (the bar's width is computed from it).
  float fraction = 0.0f;
  bool determinate = false;
  if (status.progress) {
    // NaN is tested first because std::clamp would hand it back unchanged. A value of 1.2 becomes
    // 1.0 and so 100 percent.
    fraction = std::isnan(*status.progress) ? 0.0f : std::clamp(*status.progress, 0.0f, 1.0f);
    determinate = true;
  }
  // 6. The writes.
  writes.push_back({"stage_title", title});
  writes.push_back({"stage_description", description});
  // Cleared with each status, so the detail line of an earlier mods download doesn't stay behind.
  writes.push_back({"progress_detail", std::string()});
  writes.push_back({"progress", fraction});
  writes.push_back({"progress_percent", progress_percent(fraction)});
  writes.push_back({"progress_determinate", determinate});
  writes.push_back({"launch_busy", row.busy});
  writes.push_back({"play_enabled", row.enabled});
  writes.push_back({"play_button_text", std::string(row.caption)});
  writes.push_back({"progress_visible", row.visible});
  // 7. The mods override.
  if (status.mods_progress && status.state != LauncherState::Failed) {
    // Replaces the texts and progress pushed above by coming after them; the busy, enabled and
    // visible flags stay those of the state. A failed status skips this, which keeps its failure
    // texts on screen.
    const StageTexts texts = mods_stage_texts(*status.mods_progress);
    writes.push_back({"stage_title", texts.title});
    writes.push_back({"stage_description", texts.description});
    writes.push_back({"progress_detail", texts.detail});
    if (auto mods_fraction = launcher_core::mods_progress_fraction(*status.mods_progress)) {
      const float value = std::isnan(*mods_fraction) ? 0.0f : *mods_fraction;
      writes.push_back({"progress_determinate", true});
      writes.push_back({"progress", value});
      writes.push_back({"progress_percent", progress_percent(value)});
    } else {
      // Without a mods fraction the bar is reset, even if status.progress gave a figure above, so
      // that figure isn't shown under the mods texts.
      writes.push_back({"progress_determinate", false});
      writes.push_back({"progress", 0.0f});
      writes.push_back({"progress_percent", std::int32_t{0}});
    }
  }
  return writes;
}

namespace {

// Writes what the fixed screens share, with the progress at zero and indeterminate. It leaves out
// play_button_text, so a caller that needs another caption must push it itself.
void push_fixed(WindowWrites& writes, std::string title, std::string description, bool busy,
                bool enabled, bool visible) {
  writes.push_back({"stage_title", std::move(title)});
  writes.push_back({"stage_description", std::move(description)});
  writes.push_back({"progress_detail", std::string()});
  writes.push_back({"progress", 0.0f});
  writes.push_back({"progress_percent", std::int32_t{0}});
  writes.push_back({"progress_determinate", false});
  writes.push_back({"launch_busy", busy});
  writes.push_back({"play_enabled", enabled});
  writes.push_back({"progress_visible", visible});
}

}  // namespace

WindowWrites launch_starting_writes() {
  WindowWrites writes;
  // The flags and the caption equal those of the Checking row, so the button doesn't change when
  // that status follows.
  push_fixed(writes, "Начало запуска", "Проверка профиля и параметров сборки", true, false, true);
  writes.push_back({"play_button_text", std::string("Проверка...")});
  writes.push_back({"settings_open", false});
  return writes;
}

// The message appears twice, on the stage and at the nickname field. Play stays enabled, as in the
// ProfileRequired row, so the player can try again.
WindowWrites profile_required_writes(const std::string& message) {
  WindowWrites writes;
  push_fixed(writes, "Требуется профиль", message, false, true, false);
  writes.push_back({"nickname_error", message});
  return writes;
}

WindowWrites config_failure_writes(const std::string& description) {
  WindowWrites writes;
  // Unlike the Failed row, this one disables Play.
  push_fixed(writes, "Ошибка конфигурации", description, false, false, false);
  return writes;
}

}  // namespace desktop
