/*
 * Turns an error's kind into the player's text and into a short name for diagnostics; both look at
 * the kind alone, so an underlying status or transport failure has to be read through `detail()`.
 */
#include "core/auth/telegram_error.hpp"

namespace launcher_core {

std::string TelegramAuthError::message() const {
  switch (kind_) {
    case Unauthorized:
      return "Сессия истекла или доступ заблокирован. Войдите снова через Telegram.";
    case Network:
      return "Сервис входа недоступен. Проверьте подключение и повторите попытку.";
    case InvalidResponse:
      return "Сервис входа вернул некорректный ответ.";
    case ApiUnavailable:
      return "По этому адресу отсутствует Telegram API (HTTP 404). Проверьте адрес сервера или "
             "обновите backend.";
    case NotConfigured:
      return "Telegram-бот ещё не подключён к серверу.";
  }
  // No enumerator gets here; the return covers a value outside them, which would otherwise run off
  // the end.
  return "";
}

std::string TelegramAuthError::debug() const {
  switch (kind_) {
    case Unauthorized:
      return "Unauthorized";
    case Network:
      return "Network";
    case InvalidResponse:
      return "InvalidResponse";
    case ApiUnavailable:
      return "ApiUnavailable";
    case NotConfigured:
      return "NotConfigured";
  }
  return "";
}

}  // namespace launcher_core
