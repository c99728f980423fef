#pragma once
// From the Play button to the core, and from the core's status back to the window. The Play
// handler checks that a launch may start, sets the player profile from the signed-in account,
// shows the starting state and sends Play; a task on the runtime forwards the core's latest status
// to the UI thread, where it is written into the window.
#include <QPointer>
#include <memory>

#include "core/auth/telegram.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/sync.hpp"
#include "core/workflow/core.hpp"
#include "desktop/home/diagnostics.hpp"
#include "desktop/window/main_window.hpp"
#include "desktop/settings/memory_settings.hpp"
#include "desktop/home/server_monitor.hpp"
#include "desktop/shell/settings.hpp"

namespace desktop {

struct PlayContext {
  launcher_core::Runtime* runtime = nullptr;
  std::shared_ptr<launcher_core::TelegramAuthClient> telegram;
  QPointer<MainWindow> window;
  std::shared_ptr<MemorySettingsModel> memory;
  std::shared_ptr<SettingsStore> settings;
  std::optional<launcher_core::CoreHandle> core;
  std::shared_ptr<DiagnosticsState> diagnostics;
};

// The text shown when the signed-in account's nickname cannot be a player name.
std::string nickname_rejection_text(const launcher_core::OfflineNameError& error);

// Installs `handle_play` as the handler of `play`.
void wire_play_callback(MainWindow& window, std::shared_ptr<PlayContext> context);

// The Play handler (UI thread). Its argument is not used: the name comes from the account.
void handle_play(PlayContext& context);

// Writes one status into the window.
void apply_core_status(MainWindow& window, const launcher_core::CoreStatus& status);

// Forwards the core's latest status to the UI thread and applies it there (memory range, server
// address, window texts, error details). Statuses published in a burst may be skipped; the last
// one always arrives.
void start_status_forwarding(MainWindow& window, launcher_core::WatchReceiver<launcher_core::CoreStatus> status,
                             launcher_core::Runtime& runtime,
                             std::shared_ptr<MemorySettingsModel> memory,
                             std::shared_ptr<ServerMonitor> monitor,
                             std::shared_ptr<DiagnosticsState> diagnostics);

}  // namespace desktop
