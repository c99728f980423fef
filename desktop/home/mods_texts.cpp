/*
 * Turns a snapshot of the mods synchronisation into a title, a description and a detail line. The
 * functions keep no state, so each snapshot is rendered from its own fields alone. Optional fields
 * such as the totals and the file name choose between fuller and shorter wordings.
 */
#include "desktop/home/mods_texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace desktop {

using launcher_core::ModsProgress;
using launcher_core::ModsSyncStage;

// Units are binary: 1536 bytes give "1,5 КБ". The unit is chosen before rounding, so 1048575 bytes
// show as "1024,0 КБ" rather than "1,0 МБ".
std::string format_byte_size(std::uint64_t bytes) {
  std::string text;
  if (bytes < 1024) return fmt::format("{} Б", bytes);
  if (bytes < 1048576) {
    text = fmt::format("{:.1f} КБ", static_cast<double>(bytes) / 1024.0);
  } else {
    text = fmt::format("{:.1f} МБ", static_cast<double>(bytes) / 1048576.0);
  }
  // The number holds the only dot in the text, so replacing every dot changes just the decimal
  // separator.
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

namespace {

// Fractions of a second are dropped. Zero and negative durations return 0 first, since a negative
// count cast to unsigned would become a huge number.
std::uint64_t whole_seconds(std::chrono::nanoseconds duration) {
  if (duration.count() <= 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

}  // namespace

StageTexts mods_stage_texts(const ModsProgress& p) {
  const std::uint64_t seconds = whole_seconds(p.elapsed);
  // Minutes aren't carried into hours: 3725 seconds give "62:05".
  const std::string elapsed = fmt::format("{:02}:{:02}", seconds / 60, seconds % 60);
  const std::string label = p.file.value_or("mods.zip");
  const std::uint64_t idle = whole_seconds(p.idle);
  // Without a known total the count is a bare number, such as "12" instead of "12 / 80".
  const std::string count = p.entries_total ? fmt::format("{} / {}", p.completed, *p.entries_total)
                                            : fmt::format("{}", p.completed);
  switch (p.stage) {
    case ModsSyncStage::Checking:
      return {"Проверка модов", "Сравнение сохранённой версии модов с версией сервера",
              fmt::format("Прошло {}", elapsed)};
    case ModsSyncStage::Requesting:
      return {"Запрос архива модов",
              fmt::format("{} — ожидаем ответ сервера уже {} с", label, idle),
              fmt::format("Прошло {}", elapsed)};
    case ModsSyncStage::Downloading: {
      const std::string size = p.total ? fmt::format("{} / {}", format_byte_size(p.downloaded),
                                                     format_byte_size(*p.total))
                                       : format_byte_size(p.downloaded);
      std::string description;
      // A stall takes precedence over both download wordings. Idle time is in whole seconds, so a
      // gap shorter than one second doesn't switch the text.
      if (idle != 0) {
        description = fmt::format("{} — ожидаем новые данные уже {} с", label, idle);
      } else if (p.total) {
        description =
            fmt::format("{} — скачивается общий ZIP; затем начнётся распаковка модов", label);
      } else {
        description =
            fmt::format("{} — общий ZIP с модами; сервер не сообщил размер архива", label);
      }
      return {"Скачивание модов", std::move(description),
              fmt::format("Получено {} • {}/с • {}", size, format_byte_size(p.bytes_per_second),
                          elapsed)};
    }
    case ModsSyncStage::Inspecting:
      return {"Проверка архива модов", fmt::format("Проверяется запись: {}", label),
              fmt::format("Проверено {} записей • {}", count, elapsed)};
    case ModsSyncStage::Extracting: {
      // Progress within the current file is added only when its size is known; otherwise the empty
      // string leaves the detail line intact.
      const std::string entry =
          p.file_size ? fmt::format(" • файл {} / {}", format_byte_size(p.file_written),
                                    format_byte_size(*p.file_size))
                      : std::string();
      // This tests the file itself, not the label, whose "mods.zip" fallback would otherwise be
      // shown as an entry being unpacked.
      return {"Установка модов",
              p.file ? fmt::format("Распаковка: {}", *p.file) : "Подготовка файлов из архива",
              fmt::format("Готово {} файлов{} • {}", count, entry, elapsed)};
    }
    case ModsSyncStage::Committing:
      return {"Сохранение модов", "Обновление папки mods и сохранение версии набора",
              fmt::format("Подготовлено {} файлов • {}", p.completed, elapsed)};
    case ModsSyncStage::Complete:
      return {"Моды обновлены", "Набор модов установлен и сохранён",
              fmt::format("Установлено {} файлов • {}", p.completed, elapsed)};
    case ModsSyncStage::Unchanged:
      return {"Моды актуальны", "Версия набора совпадает; повторное скачивание не требуется",
              fmt::format("Прошло {}", elapsed)};
  }
  // Reached only for a stage value that no case above names; all three lines are then empty.
  return {};
}

}  // namespace desktop
