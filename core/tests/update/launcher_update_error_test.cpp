/*
 * Pins the exact texts that update errors show to the user. One table pairs error values with
 * their expected text and goes to the row check shared with other error tests. A reworded message
 * fails here until its row is changed too.
 */
#include "core/update/launcher_update_error.hpp"

#include <gtest/gtest.h>

#include "core/tests/error_test_support.hpp"

namespace launcher_core {
namespace {

using namespace testing;

TEST(LauncherUpdateErrorTexts, EveryVariant) {
  using E = LauncherUpdateError;
  // The Unavailable, InvalidArchive and Io rows wrap another error, and their text ends in that
  // error's own text after a colon, so new wording there breaks these rows as well.
  expect_error_rows<E>({
      {E::Unavailable{http_error()},
       "Проверка обновления недоступна: error trying to connect: connection refused", std::nullopt},
      // The number alone, without a reason phrase.
      {E::HttpStatus{503}, "Сервер обновлений вернул HTTP 503", std::nullopt},
      {E::InvalidMetadata{}, "Некорректные сведения об обновлении", std::nullopt},
      {E::SizeMismatch{}, "Размер архива обновления не совпадает с опубликованным", std::nullopt},
      {E::ChecksumMismatch{}, "Контрольная сумма обновления не совпадает. Файл не установлен",
       std::nullopt},
      {E::InvalidArchive{zip_error()},
       "Некорректный ZIP обновления: invalid Zip archive: no end of central directory",
       std::nullopt},
      {E::UnexpectedArchiveLayout{},
       "ZIP должен содержать только Windows x64 EXE и README.txt в корне", std::nullopt},
      {E::Io{io_error()},
       "Не удалось подготовить обновление. Проверьте свободное место и права на папку лаунчера: "
       "disk on fire",
       std::nullopt},
      {E::Cancelled{}, "Обновление отменено", std::nullopt},
      {E::TaskFailed{}, "Не удалось завершить проверку обновления", std::nullopt},
  });
}

}  // namespace
}  // namespace launcher_core
