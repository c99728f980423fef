/*
 * Combines the machine's memory limit, the server's range and the saved choice into a selection
 * for the core and the texts of the settings screen. apply_memory_settings probes the machine and
 * ends in compute_memory_bounds, which decides whether the configuration is valid. Typing, the
 * slider, the step buttons and the fix button all end in update_memory_input, the one place that
 * validates the field. The model's allowed_max_mib is empty while the limit is unknown, and the
 * handlers check it before use.
 */
#include "desktop/settings/memory_settings.hpp"

#include <fmt/format.h>

#include <QPointer>
#include <algorithm>
#include <functional>

#include "core/runtime/log.hpp"
#include "desktop/shell/ui_thread.hpp"

namespace desktop {

namespace {

QString text_of(std::string_view text) {
  // The length is passed because a string_view need not end in a null character.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString decimal(std::uint64_t value) { return QString::number(value); }

}  // namespace

std::shared_ptr<MemorySettingsModel> new_memory_settings_model(
    std::shared_ptr<SettingsStore> settings, launcher_core::CoreHandle core, std::uint32_t min_mib,
    std::uint32_t max_mib) {
  // The probe is stored as a member and called through the model. The allowed maximum stays empty
  // until apply_memory_settings first runs.
  return std::make_shared<MemorySettingsModel>(MemorySettingsModel{
      std::move(settings), std::move(core), query_system_memory, min_mib, max_mib, std::nullopt});
}

void apply_memory_settings(MemorySettingsModel& model, MainWindow& window) {
  // Everything drawn from an earlier probe is reset first, so a probe that now fails can't leave
  // an old limit or recommendation in use.
  window.set_memory_limits_known(false);
  window.set_memory_max_mib(static_cast<int>(kMinHeapMib));
  window.set_memory_recommendation(QString());
  model.allowed_max_mib.reset();

  auto memory = model.probe();
  if (!memory) {
    launcher_core::log_warn(kMemoryLogTarget, "failed to detect physical memory",
                            {{"error", memory.error().message()}});
    window.set_system_memory_text(text_of(kProbeFailedSummary));
    window.set_memory_limits_message(text_of(kProbeFailedMessage));
  } else {
    const MemoryLimits limits = memory_limits(*memory);
    if (!limits.allowed_max_mib) {
      window.set_memory_limits_message(text_of(limits.problem));
      window.set_system_memory_text(text_of(limits.summary));
    } else {
      model.allowed_max_mib = limits.allowed_max_mib;
      window.set_memory_max_mib(static_cast<int>(*limits.allowed_max_mib));
      window.set_memory_limits_known(true);
      window.set_memory_recommendation(text_of(limits.recommendation));
      window.set_system_memory_text(text_of(limits.summary));
    }
  }
  // Has to run last, on the failure paths too: it reads the maximum and the limits message set
  // above.
  compute_memory_bounds(model, window);
}

// Only a successful selection is handed to the core. On failure the window is marked invalid and
// the core is not called.
void compute_memory_bounds(MemorySettingsModel& model, MainWindow& window) {
  auto selection = memory_selection(model.allowed_max_mib, model.server_min_mib,
                                    model.server_max_mib, saved_memory_mib(*model.settings));
  if (selection) {
    launcher_core::set_memory_selection(model.core, *selection);
    window.set_memory_config_valid(true);
    window.set_memory_limits_message(QString());
    return;
  }
  window.set_memory_config_valid(false);
  // Without limits the probe's own, more precise text stays.
  if (model.allowed_max_mib || window.memory_limits_message().isEmpty()) {
    window.set_memory_limits_message(text_of(selection.error()));
  }
}

void set_server_memory_range(MemorySettingsModel& model, MainWindow& window, std::uint32_t min_mib,
                             std::uint32_t max_mib) {
  model.server_min_mib = min_mib;
  model.server_max_mib = max_mib;
  // Reuses the maximum from the last probe, as a new server range doesn't change the machine's
  // memory.
  compute_memory_bounds(model, window);
}

void update_memory_input(MemorySettingsModel& model, MainWindow& window, const QString& text) {
  window.set_memory_input(text);
  // The field starts as invalid and turns valid only on the last line, so each early return leaves
  // it invalid with its error shown. memory_mib then keeps its previous value, which
  // handle_memory_step falls back on.
  window.set_memory_input_valid(false);
  window.set_memory_gb_text(QStringLiteral("—"));
  if (!model.allowed_max_mib) {
    window.set_settings_error(window.memory_limits_message());
    return;
  }
  auto value = validate_memory_input(*model.allowed_max_mib, text.toStdString());
  if (!value) {
    window.set_settings_error(text_of(value.error()));
    return;
  }
  window.set_memory_mib(static_cast<int>(*value));
  window.set_memory_gb_text(text_of(memory_gb_text(*value)));
  window.set_settings_error(QString());
  window.set_memory_input_valid(true);
}

// Opens with the saved value or, without one, the server's maximum. The default is clamped at
// once, while a saved value is kept as it is, so that the hint can show the difference. If 16384
// is saved and clamp_memory gives 8192, the hint names both, memory_mib gets 8192 and the field
// still shows 16384.
void handle_open_settings(MemorySettingsModel& model, MainWindow& window) {
  if (window.launch_busy()) return;
  apply_memory_settings(model, window);
  const auto saved = saved_memory_mib(*model.settings);
  std::uint32_t start = model.server_max_mib;
  if (saved) {
    start = *saved;
  } else if (model.allowed_max_mib) {
    start = clamp_memory(start, *model.allowed_max_mib);
  }
  window.set_memory_fix_hint(QString());
  if (model.allowed_max_mib) {
    const std::uint32_t clamped = clamp_memory(start, *model.allowed_max_mib);
    window.set_memory_mib(static_cast<int>(clamped));
    if (clamped != start) {
      window.set_memory_fix_hint(
          text_of(fmt::format("Сохранено {} МБ; допустимо {} МБ.", start, clamped)));
    }
  }
  update_memory_input(model, window, decimal(start));
  window.set_settings_open(true);
}

void handle_close_settings(MainWindow& window) { window.set_settings_open(false); }

void handle_memory_text_edited(MemorySettingsModel& model, MainWindow& window,
                               const QString& text) {
  update_memory_input(model, window, text);
}

void handle_memory_slider_moved(MemorySettingsModel& model, MainWindow& window, float position) {
  if (!model.allowed_max_mib) return;
  const auto value = slider_memory_value(*model.allowed_max_mib, position);
  // A position that yields no value is ignored and the field keeps its text.
  if (!value) return;
  update_memory_input(model, window, decimal(*value));
}

void handle_memory_step(MemorySettingsModel& model, MainWindow& window, std::int32_t direction) {
  if (!model.allowed_max_mib) return;
  const std::uint32_t max = *model.allowed_max_mib;
  const auto typed = validate_memory_input(max, window.memory_input().toStdString());
  // Steps from the typed number if it is valid, otherwise from the last accepted one, raised to at
  // least kMinHeapMib. The maximum is taken as a signed 64-bit value, so a negative memory_mib
  // can't wrap round to a huge number.
  const std::uint64_t base =
      typed ? *typed
            : static_cast<std::uint64_t>(std::max<std::int64_t>(window.memory_mib(), kMinHeapMib));
  update_memory_input(model, window, decimal(stepped_memory_value(max, base, direction)));
}

// The text is kept and only checked again, since the new probe may have moved the limit.
void handle_refresh_memory_info(MemorySettingsModel& model, MainWindow& window) {
  apply_memory_settings(model, window);
  update_memory_input(model, window, window.memory_input());
}

// Probes again before saving, so the value is judged by the current limit and not by the one from
// when the screen opened. Input that fails leaves the screen open with the error set by
// update_memory_input.
void handle_save_memory_settings(MemorySettingsModel& model, MainWindow& window) {
  apply_memory_settings(model, window);
  update_memory_input(model, window, window.memory_input());
  if (!model.allowed_max_mib) return;
  const auto value =
      validate_memory_input(*model.allowed_max_mib, window.memory_input().toStdString());
  if (!value) return;
  // A failed save also keeps the screen open, so the player can repeat it without typing the value
  // again.
  if (auto saved = save_memory_setting(*model.settings, *value); !saved) {
    launcher_core::log_warn(kMemoryLogTarget, "failed to save memory settings",
                            {{"error", saved.error().message()}});
    window.set_settings_error(QStringLiteral(
        "Не удалось сохранить настройки. Проверьте доступ к папке данных и повторите."));
    return;
  }
  // The selection is computed a second time because the call at the top still read the old saved
  // value; this one hands the new value to the core.
  compute_memory_bounds(model, window);
  window.set_settings_open(false);
}

// Changes the field only; the corrected value reaches the settings when the player saves.
void handle_fix_memory_value(MemorySettingsModel& model, MainWindow& window) {
  if (!model.allowed_max_mib) return;
  const std::uint32_t value = clamp_memory(
      saved_memory_mib(*model.settings).value_or(model.server_max_mib), *model.allowed_max_mib);
  update_memory_input(model, window, decimal(value));
}

void wire_settings_callbacks(const std::shared_ptr<MemorySettingsModel>& model,
                             MainWindow& window) {
  // Runs at once, so the validity flag and the core's selection don't wait for the settings screen
  // to be opened.
  apply_memory_settings(*model, window);
  const QPointer<MainWindow> weak(&window);
  // Each handler reaches the window through its weak reference and does nothing once it is gone.
  auto with = [weak, model](auto body) {
    return [weak, model, body](auto&&... args) {
      if (MainWindow* target = weak.data()) body(*model, *target, args...);
    };
  };
  window.on_open_settings(guarded(std::function<void()>(
      with([](MemorySettingsModel& m, MainWindow& w) { handle_open_settings(m, w); }))));
  window.on_close_settings(guarded(std::function<void()>([weak] {
    if (MainWindow* target = weak.data()) handle_close_settings(*target);
  })));
  window.on_memory_input_edited(guarded(std::function<void(const QString&)>(
      with([](MemorySettingsModel& m, MainWindow& w, const QString& text) {
        handle_memory_text_edited(m, w, text);
      }))));
  window.on_memory_slider_moved(guarded(
      std::function<void(float)>(with([](MemorySettingsModel& m, MainWindow& w, float position) {
        handle_memory_slider_moved(m, w, position);
      }))));
  window.on_memory_step(guarded(
      std::function<void(int)>(with([](MemorySettingsModel& m, MainWindow& w, int direction) {
        handle_memory_step(m, w, direction);
      }))));
  window.on_refresh_memory_info(guarded(std::function<void()>(
      with([](MemorySettingsModel& m, MainWindow& w) { handle_refresh_memory_info(m, w); }))));
  window.on_save_settings_clicked(guarded(std::function<void()>(
      with([](MemorySettingsModel& m, MainWindow& w) { handle_save_memory_settings(m, w); }))));
  window.on_fix_memory_value(guarded(std::function<void()>(
      with([](MemorySettingsModel& m, MainWindow& w) { handle_fix_memory_value(m, w); }))));
}

}  // namespace desktop
