#pragma once
// The texts of the error details screen: the report of where a failure happened, the failure's
// message and game output, and the end of "launcher.log" read below them.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/errors/errors.hpp"
#include "core/workflow/core_status.hpp"

namespace desktop {

inline constexpr std::size_t kLogTailBytes = 32768;

// "Этап: …", "Minecraft … • loader … • Java …" and the mods stage lines, each ending with a
// line feed; empty when the status has none of step, client config and mods progress.
std::string failure_report_context(const launcher_core::CoreStatus& status);

// "{context}\n{message}\n", then "\nПоследний вывод Minecraft:\n" and the tail when there is one.
std::string error_details_text(const std::string& context,
                               const launcher_core::FailureReport& failure);

// The last `limit` bytes of the file (all of it when shorter). Blocking.
std::expected<std::string, std::error_code> read_log_tail(const std::filesystem::path& path,
                                                          std::size_t limit = kLogTailBytes);

// The report followed by the log's tail (decoded as UTF-8, invalid sequences replaced), by a
// note that the log is empty, or by why it could not be read.
std::string log_view_text(const std::string& report,
                          const std::expected<std::string, std::error_code>& tail);

}  // namespace desktop
