#pragma once
// The player's memory choice for the game: the model shared by the settings screen's handlers,
// the Play handler and the status loop, and the eight handlers themselves. The machine's memory
// and the server's range bound the choice; only a checked value is handed to the core, and the
// window learns through `memory_config_valid` whether Play may start. Everything here runs on the
// UI thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/workflow/core.hpp"
#include "desktop/window/main_window.hpp"
#include "desktop/shell/settings.hpp"
#include "desktop/settings/system_memory.hpp"

namespace desktop {

struct MemorySettingsModel {
  // Source of the saved amount and target of a save.
  std::shared_ptr<SettingsStore> settings;
  // Receives the memory selection.
  launcher_core::CoreHandle core;
  // How the machine's memory is asked; tests give any machine.
  MemoryProbe probe;
  // The current client config's heap range.
  std::uint32_t server_min_mib = 0;
  std::uint32_t server_max_mib = 0;
  // The largest amount the player may choose on this machine (a multiple of 256 in
  // [1024, 2147483392]); absent until measured and whenever the probe fails or finds too little.
  std::optional<std::uint32_t> allowed_max_mib;
};

// A model with the limits unknown and the system's probe.
std::shared_ptr<MemorySettingsModel> new_memory_settings_model(
    std::shared_ptr<SettingsStore> settings, launcher_core::CoreHandle core, std::uint32_t min_mib,
    std::uint32_t max_mib);

// Measures the machine again (limits, recommendation, summary) and then applies the bounds.
void apply_memory_settings(MemorySettingsModel& model, MainWindow& window);

// Checks the saved amount (or the server's maximum when none is saved) against the machine and
// the server's range: a valid one goes to the core and clears the home screen's message,
// anything else refuses Play with the problem's text.
void compute_memory_bounds(MemorySettingsModel& model, MainWindow& window);

// A client config named a (possibly new) heap range: stored, then the bounds applied.
void set_server_memory_range(MemorySettingsModel& model, MainWindow& window, std::uint32_t min_mib,
                             std::uint32_t max_mib);

// Shows a text in the memory input with its check: the value in MiB and gigabytes when it is
// acceptable, otherwise the message under the input.
void update_memory_input(MemorySettingsModel& model, MainWindow& window, const QString& text);

// Measures the machine once (so the core holds a checked choice from the start), then installs
// the handlers of open_settings, close_settings, memory_input_edited, memory_slider_moved,
// memory_step, refresh_memory_info, save_settings_clicked and fix_memory_value.
void wire_settings_callbacks(const std::shared_ptr<MemorySettingsModel>& model, MainWindow& window);

// The handlers (each does nothing more than described on the window it is given).
void handle_open_settings(MemorySettingsModel& model, MainWindow& window);
void handle_close_settings(MainWindow& window);
void handle_memory_text_edited(MemorySettingsModel& model, MainWindow& window, const QString& text);
void handle_memory_slider_moved(MemorySettingsModel& model, MainWindow& window, float position);
void handle_memory_step(MemorySettingsModel& model, MainWindow& window, std::int32_t direction);
void handle_refresh_memory_info(MemorySettingsModel& model, MainWindow& window);
void handle_save_memory_settings(MemorySettingsModel& model, MainWindow& window);
void handle_fix_memory_value(MemorySettingsModel& model, MainWindow& window);

}  // namespace desktop
