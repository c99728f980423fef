#pragma once
// The player's memory choice as the Play handler and the status loop see it. Until the memory
// settings are built, the configuration always counts as valid and no choice is handed to the
// core (the build's own maximum applies).
#include <cstdint>
#include <memory>

#include "core/workflow/core.hpp"
#include "desktop/main_window.hpp"
#include "desktop/settings.hpp"

namespace desktop {

struct MemorySettingsModel {
  std::shared_ptr<SettingsStore> settings;
  launcher_core::CoreHandle core;
  std::uint32_t server_min_mib = 0;
  std::uint32_t server_max_mib = 0;
};

std::shared_ptr<MemorySettingsModel> new_memory_settings_model(
    std::shared_ptr<SettingsStore> settings, launcher_core::CoreHandle core,
    std::uint32_t min_mib, std::uint32_t max_mib);

// Re-reads the machine and the saved choice, hands the core its memory selection and writes
// `memory_config_valid`.
void apply_memory_settings(MemorySettingsModel& model, MainWindow& window);

// A client config named a new memory range.
void set_server_memory_range(MemorySettingsModel& model, MainWindow& window, std::uint32_t min_mib,
                             std::uint32_t max_mib);

// Installs the settings screen's handlers.
void wire_settings_callbacks(const std::shared_ptr<MemorySettingsModel>& model, MainWindow& window);

}  // namespace desktop
