/*
 * Turns the held alternative of the self-update error into two texts, a Russian one for the player
 * and a plain tag for diagnostics. A single visitor builds both, and message() and debug() each
 * call it afresh and keep one half, so an alternative's two texts sit side by side. Nothing is
 * cached, so both depend on the stored value alone.
 */
#include "core/update/launcher_update_error.hpp"

#include <fmt/format.h>

namespace launcher_core {

namespace {

using E = LauncherUpdateError;

// The visitor has no catch-all, so an alternative added to the variant does not compile until it
// gets a lambda here. Each lambda names ErrorFace as its return type because std::visit needs the
// same type from all of them.
ErrorFace describe(const E::Variant& value) {
  return std::visit(
      Overloaded{
          [](const E::Unavailable& e) -> ErrorFace {
            return {fmt::format("Проверка обновления недоступна: {}", e.value.message()), nullptr,
                    debug_tuple("Unavailable", e.value.debug())};
          },
          [](const E::HttpStatus& e) -> ErrorFace {
            // A status of 503 ends the player's text with "HTTP 503".
            return {fmt::format("Сервер обновлений вернул HTTP {}", e.value), nullptr,
                    debug_tuple("HttpStatus", debug_value(e.value))};
          },
          [](const E::InvalidMetadata&) -> ErrorFace {
            return {"Некорректные сведения об обновлении", nullptr, "InvalidMetadata"};
          },
          [](const E::SizeMismatch&) -> ErrorFace {
            return {"Размер архива обновления не совпадает с опубликованным", nullptr,
                    "SizeMismatch"};
          },
          [](const E::ChecksumMismatch&) -> ErrorFace {
            return {"Контрольная сумма обновления не совпадает. Файл не установлен", nullptr,
                    "ChecksumMismatch"};
          },
          [](const E::InvalidArchive& e) -> ErrorFace {
            return {fmt::format("Некорректный ZIP обновления: {}", e.value.message()), nullptr,
                    debug_tuple("InvalidArchive", e.value.debug())};
          },
          [](const E::UnexpectedArchiveLayout&) -> ErrorFace {
            return {"ZIP должен содержать только Windows x64 EXE и README.txt в корне", nullptr,
                    "UnexpectedArchiveLayout"};
          },
          [](const E::Io& e) -> ErrorFace {
            // The adjacent literals form one format string with a single placeholder; a literal
            // brace added to the advice would have to be doubled.
            return {fmt::format("Не удалось подготовить обновление. Проверьте свободное место и "
                                "права на папку лаунчера: {}",
                                e.value.message()),
                    nullptr, debug_tuple("Io", e.value.debug())};
          },
          [](const E::Cancelled&) -> ErrorFace {
            return {"Обновление отменено", nullptr, "Cancelled"};
          },
          [](const E::TaskFailed&) -> ErrorFace {
            return {"Не удалось завершить проверку обновления", nullptr, "TaskFailed"};
          },
      },
      value);
}

}  // namespace

std::string LauncherUpdateError::message() const { return describe(value_).message; }
std::string LauncherUpdateError::debug() const { return describe(value_).debug; }

}  // namespace launcher_core
