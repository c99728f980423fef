/*
 * Builds the error details text in stages: where the failure happened, then its message and game
 * output, then the log tail. The builders are plain string functions, and read_log_tail alone
 * touches the disk. It returns raw bytes, which become valid text only in log_view_text.
 */
#include "desktop/home/diagnostics_text.hpp"

#include <fmt/format.h>

#include <fstream>

#include "core/errors/text.hpp"
#include "desktop/home/mods_texts.hpp"
#include "desktop/home/status_presentation.hpp"

namespace desktop {

// Each part is optional and is skipped when the status lacks it, so a failure before the
// configuration arrived still yields a shorter report.
std::string failure_report_context(const launcher_core::CoreStatus& status) {
  std::string report;
  if (status.step) report += fmt::format("Этап: {}\n", step_texts(*status.step).title);
  if (status.client_config) {
    const auto& c = *status.client_config;
    report += fmt::format("Minecraft {} • {} {} • Java {}\n", c.version, c.loader, c.loader_version,
                          c.java_version);
  }
  if (status.mods_progress) {
    const StageTexts texts = mods_stage_texts(*status.mods_progress);
    report += fmt::format("Операция: {}\n{}\n{}\n", texts.title, texts.description, texts.detail);
  }
  return report;
}

std::string error_details_text(const std::string& context,
                               const launcher_core::FailureReport& failure) {
  std::string text = fmt::format("{}\n{}\n", context, failure.message);
  if (!failure.output_tail.empty()) {
    text += "\nПоследний вывод Minecraft:\n";
    text += failure.output_tail;
  }
  return text;
}

std::expected<std::string, std::error_code> read_log_tail(const std::filesystem::path& path,
                                                          std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // The fallback to ENOENT matters because an error code of 0 would read as success in the
    // message.
    return std::unexpected(std::error_code(errno != 0 ? errno : ENOENT, std::generic_category()));
  }
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  // tellg reports failure as -1, which must be caught before it enters the size arithmetic.
  if (length < 0) return std::unexpected(std::make_error_code(std::errc::io_error));
  // With the default limit of 32768, a 40000-byte file is read from offset 7232, and a 500-byte
  // file from 0.
  const std::streamoff start =
      length > static_cast<std::streamoff>(limit) ? length - static_cast<std::streamoff>(limit) : 0;
  in.seekg(start);
  std::string bytes(static_cast<std::size_t>(length - start), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The file may have shrunk since its length was taken. Cutting to gcount drops the unread zero
  // bytes, and such a short read is no error because it doesn't set badbit.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
  return bytes;
}

std::string log_view_text(const std::string& report,
                          const std::expected<std::string, std::error_code>& tail) {
  if (!tail) {
    return report + fmt::format("\nНе удалось прочитать launcher.log: {}",
                                launcher_core::to_utf8_lossy(tail.error().message()));
  }
  if (tail->empty()) {
    return report + "\nlauncher.log пока пуст. Нажмите «Обновить» после записи лога.";
  }
  // The tail starts at a byte offset, so its first character can be cut in half; the lossy
  // conversion copes with that.
  return report + "\nПоследние строки launcher.log:\n" + launcher_core::to_utf8_lossy(*tail);
}

}  // namespace desktop
