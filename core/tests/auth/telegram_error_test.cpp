/*
 * Pins the Russian text that each listed TelegramAuthError shows, that none of these errors hands
 * on a cause, and the debug name of one value. The table goes through expect_error_rows, which
 * compares the rendered chain, so a reworded text fails its row.
 */
#include "core/auth/telegram_error.hpp"

#include <gtest/gtest.h>

#include "core/tests/error_test_support.hpp"

namespace launcher_core {
namespace {

using namespace testing;

TEST(TelegramAuthErrorTexts, EveryVariant) {
  using E = TelegramAuthError;
  expect_error_rows<E>({
      {E::Unauthorized, "Сессия истекла или доступ заблокирован. Войдите снова через Telegram.",
       std::nullopt},
      {E::Network, "Сервис входа недоступен. Проверьте подключение и повторите попытку.",
       std::nullopt},
      {E::InvalidResponse, "Сервис входа вернул некорректный ответ.", std::nullopt},
      {E::ApiUnavailable,
       "По этому адресу отсутствует Telegram API (HTTP 404). Проверьте адрес сервера или обновите "
       "backend.",
       std::nullopt},
      {E::NotConfigured, "Telegram-бот ещё не подключён к серверу.", std::nullopt},
  });
  // The table check uses debug() just as a trace label, so the name needs its own assertion.
  EXPECT_EQ(TelegramAuthError(E::ApiUnavailable).debug(), "ApiUnavailable");
}

}  // namespace
}  // namespace launcher_core
