#pragma once
// The error details behind the window: the failure report and the end of "launcher.log" shown
// after a failure, read again on request, cleared when a new launch starts; and the four
// handlers of the error details screen. Everything but the log read runs on the UI thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/errors/errors.hpp"
#include "core/runtime/runtime.hpp"
#include "core/workflow/core_status.hpp"
#include "desktop/window/main_window.hpp"

namespace desktop {

inline constexpr std::string_view kDiagnosticsLogTarget = "QuorvaleLauncher::diagnostics";

struct DiagnosticsState {
  launcher_core::Runtime* runtime = nullptr;
  std::filesystem::path log_path;
  // Numbers every read and reset; a read's result is applied only while its number is current.
  std::shared_ptr<std::atomic<std::uint64_t>> log_request_counter =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::string failure_report;
};

std::shared_ptr<DiagnosticsState> new_diagnostics_state(launcher_core::Runtime& runtime,
                                                        const std::filesystem::path& logs_dir);

// Writes `log_file_path` and installs the handlers of open_error_details, close_error_details,
// refresh_logs and open_logs_folder.
void wire_diagnostics(const std::shared_ptr<DiagnosticsState>& state, MainWindow& window);

// In state Failed: the report of the status, under the window's current failure title.
void build_diagnostics_text(DiagnosticsState& state, MainWindow& window,
                            const launcher_core::CoreStatus& status);

// Fills the error details, opens the screen (closing the settings) and reads the log.
void show_error_details(DiagnosticsState& state, MainWindow& window, const std::string& title,
                        const launcher_core::FailureReport& error, const std::string& context);

// Before a new launch: drops a read in flight and clears the error details.
void reset_diagnostics(DiagnosticsState& state, MainWindow& window);

// Reads the end of "launcher.log" again in the background.
void refresh_diagnostics(DiagnosticsState& state, MainWindow& window);

}  // namespace desktop
