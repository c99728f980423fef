/*
 * Keeps the server's memory range in a shared model and marks the memory configuration valid
 * whatever that range is. Wiring the callbacks and setting a new range both go through
 * apply_memory_settings, so the window's flag is written at the start and again after each change.
 */
#include "desktop/memory_settings.hpp"

namespace desktop {

std::shared_ptr<MemorySettingsModel> new_memory_settings_model(
    std::shared_ptr<SettingsStore> settings, launcher_core::CoreHandle core,
    std::uint32_t min_mib, std::uint32_t max_mib) {
  return std::make_shared<MemorySettingsModel>(
      MemorySettingsModel{std::move(settings), std::move(core), min_mib, max_mib});
}

void apply_memory_settings(MemorySettingsModel&, MainWindow& window) {
  window.set_memory_config_valid(true);
}

void set_server_memory_range(MemorySettingsModel& model, MainWindow& window, std::uint32_t min_mib,
                             std::uint32_t max_mib) {
  model.server_min_mib = min_mib;
  model.server_max_mib = max_mib;
  apply_memory_settings(model, window);
}

void wire_settings_callbacks(const std::shared_ptr<MemorySettingsModel>& model, MainWindow& window) {
  apply_memory_settings(*model, window);
}

}  // namespace desktop
