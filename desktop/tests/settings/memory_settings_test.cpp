// The memory settings against a bare window and a started core: what the machine and the server
// allow, the choice the core receives, and the settings screen's eight handlers raised through
// the window's callbacks. The machine is whatever the test's probe says.
#include "desktop/settings/memory_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "core/runtime/log.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tests/scratch_dir.hpp"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using launcher_core::testing::ScratchDir;
using launcher_core::testing::write_text;

// Binary mode keeps the bytes as they are on disk, so two readings can be compared for an
// untouched file. A path that can't be opened gives an empty string rather than an error.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test sets `machine_` if it needs another machine, calls `wire` once, then plays the screen
// by raising the window's callbacks and reads the outcome in three places: the window's
// properties, the settings file and the core's selection. `store_` and `model_` are null until
// `wire` has run, so nothing may use them before it.
class MemorySettingsTest : public ::testing::Test {
 protected:
  // A constructor can't use the ASSERT macros, which return from the function they stand in, so a
  // client that can't be built is reported by throwing. The core is emplaced here because its
  // handle exists only once the client does.
  MemorySettingsTest() {
    auto client = launcher_core::build_http_client(runtime_.executor());
    if (!client) throw std::runtime_error(client.error().message());
    core_.emplace(
        launcher_core::start_core(launcher_core::CoreConfig(dir_ / "game", *client), runtime_));
  }

  // The settings file holding `saved` (nothing when absent), a model for the server's range on a
  // machine of `total` MiB, and the handlers wired.
  void wire(std::optional<std::uint32_t> saved, std::uint32_t server_min,
            std::uint32_t server_max) {
    // The file has to be written before the store loads it below. With no amount no file is made,
    // which lets later checks take the file's existence as proof that something was saved.
    if (saved) write_text(settings_path(), "{\"memory_mib\": " + std::to_string(*saved) + "}");
    store_ = std::make_shared<SettingsStore>(load_settings(settings_path()));
    model_ = new_memory_settings_model(store_, *core_, server_min, server_max);
    // The probe is replaced before the callbacks are wired, since wiring already asks for the
    // machine's memory. It reads `machine_` at the time of each call, so a test can change the
    // machine later and have a refresh notice it.
    model_->probe = [this]() -> std::expected<SystemMemory, launcher_core::IoError> {
      // Counted so that a test can tell an open that measured the machine from one that was
      // ignored.
      ++probes_;
      return machine_;
    };
    // This fills the window for the first time and hands the core its first selection; the tests
    // check both right after `wire`.
    wire_settings_callbacks(model_, window_);
  }

  fs::path settings_path() const { return dir_ / "state" / "settings.json"; }

  // What the core holds now (read by swapping it out and back).
  std::optional<std::uint32_t> selection() {
    // Setting a selection answers the previous one, so storing nothing yields the held value and
    // the second call puts it back. Between the two calls the core holds no selection.
    auto held = launcher_core::set_memory_selection(*core_, std::nullopt);
    launcher_core::set_memory_selection(*core_, held);
    return held;
  }

  // Declared first and so destroyed last, after the core and the store that were given paths
  // inside it.
  ScratchDir dir_;
  // Has to stay above `core_`: the core is started on this runtime and must be destroyed before
  // it.
  launcher_core::Runtime runtime_{2, 2};
  std::optional<launcher_core::CoreHandle> core_;
  MainWindow window_;
  std::shared_ptr<SettingsStore> store_;
  std::shared_ptr<MemorySettingsModel> model_;
  // The default machine has 8192 MiB in total and 5000 free. The tests expect 6144 as its limit,
  // so the limit does not follow the free amount. An error stored here makes the probe fail.
  std::expected<SystemMemory, launcher_core::IoError> machine_ = SystemMemory{8192, 5000};
  int probes_ = 0;
};

// Follows one model through several server ranges. With nothing saved, the server's maximum is
// what the core gets, after it is brought into the span from 1024 to the machine's limit; once an
// amount is saved, that amount goes first.
TEST_F(MemorySettingsTest, StartUpHandsTheServersMaximumWithinTheMachine) {
  wire(std::nullopt, 1024, 2048);
  EXPECT_TRUE(window_.memory_limits_known());
  // The window's limit is the machine's 6144, not the server's 2048: the server's maximum picks
  // the default amount and does not narrow what the player may choose.
  EXPECT_EQ(window_.memory_max_mib(), 6144);
  EXPECT_EQ(window_.memory_recommendation(), "Рекомендуется 4096–6144 МБ");
  EXPECT_EQ(window_.system_memory_text(),
            "Всего: 8192 МБ   •   Свободно сейчас: 5000 МБ   •   Можно выделить: 6144 МБ");
  EXPECT_TRUE(window_.memory_config_valid());
  EXPECT_EQ(window_.memory_limits_message(), "");
  EXPECT_EQ(selection(), 2048u);

  // New ranges from later client configs.
  set_server_memory_range(*model_, window_, 256, 512);
  // The server's maximum of 512 lies under the lowest amount the settings accept, so it is raised
  // to 1024.
  EXPECT_EQ(selection(), 1024u);
  set_server_memory_range(*model_, window_, 1024, 8192);
  // Here the machine is the tighter bound: 8192 asked for, 6144 given.
  EXPECT_EQ(selection(), 6144u);
  EXPECT_TRUE(window_.memory_config_valid());

  // A minimum of 0 is refused even with a good saved amount; the core keeps what it had.
  ASSERT_TRUE(save_memory_setting(*store_, 2048));
  // The saved 2048 would fit, yet the range is rejected first. The core still holds the 6144 from
  // the range before, so a rejected range doesn't clear the selection.
  set_server_memory_range(*model_, window_, 0, 4096);
  EXPECT_FALSE(window_.memory_config_valid());
  EXPECT_EQ(window_.memory_limits_message(), "Сервер передал некорректные параметры ОЗУ");
  EXPECT_EQ(selection(), 6144u);
  set_server_memory_range(*model_, window_, 1024, 4096);
  EXPECT_TRUE(window_.memory_config_valid());
  EXPECT_EQ(window_.memory_limits_message(), "");
  // With a good range back, the saved 2048 is used in place of the server's maximum of 4096.
  EXPECT_EQ(selection(), 2048u);
}

// Takes a bad saved amount through the whole repair: reported at start, shown on opening,
// corrected in the text, then saved. Each stage changes only its own part, and the checks between
// the stages pin that down.
TEST_F(MemorySettingsTest, ASavedAmountOutsideTheRangeIsFixedAndSaved) {
  wire(512, 1024, 4096);
  EXPECT_EQ(window_.memory_limits_message(),
            "Сохранено 512 МБ. Допустимо 1024 МБ. Исправьте и сохраните ОЗУ в настройках.");
  EXPECT_FALSE(window_.memory_config_valid());
  // 512 is not quietly raised for the core; it gets no selection until the player has saved a
  // valid amount.
  EXPECT_EQ(selection(), std::nullopt);

  window_.open_settings();
  EXPECT_TRUE(window_.settings_open());
  EXPECT_EQ(window_.memory_input(), "512");
  // The upper end is again the machine's 6144, although the server's maximum is 4096.
  EXPECT_EQ(window_.settings_error(), "Введите от 1024 до 6144 МБ");
  EXPECT_FALSE(window_.memory_input_valid());
  EXPECT_EQ(window_.memory_gb_text(), "—");
  EXPECT_EQ(window_.memory_mib(), 1024);  // the slider shows the clamped value
  EXPECT_EQ(window_.memory_fix_hint(), "Сохранено 512 МБ; допустимо 1024 МБ.");

  // The fix puts the nearest allowed amount into the text: 512 brought into 1024 to 6144 is 1024.
  // The file and the core wait for the save.
  window_.fix_memory_value();
  EXPECT_EQ(window_.memory_input(), "1024");
  EXPECT_TRUE(window_.memory_input_valid());
  EXPECT_EQ(window_.memory_gb_text(), "1,00");
  EXPECT_EQ(window_.settings_error(), "");
  EXPECT_EQ(window_.memory_fix_hint(), "Сохранено 512 МБ; допустимо 1024 МБ.");  // until reopened
  EXPECT_EQ(load_settings(settings_path()).current.memory_mib, 512u);  // nothing saved yet

  window_.save_settings_clicked();
  EXPECT_FALSE(window_.settings_open());
  EXPECT_EQ(load_settings(settings_path()).current.memory_mib, 1024u);
  EXPECT_EQ(window_.memory_limits_message(), "");
  EXPECT_TRUE(window_.memory_config_valid());
  EXPECT_EQ(selection(), 1024u);

  // The hint is worked out when the screen opens, so it takes this second opening, with 1024 now
  // saved, to clear it.
  window_.open_settings();
  EXPECT_EQ(window_.memory_fix_hint(), "");
  EXPECT_EQ(window_.memory_input(), "1024");
}

TEST_F(MemorySettingsTest, TypingSlidingAndStepping) {
  wire(std::nullopt, 1024, 8192);
  window_.open_settings();
  EXPECT_EQ(window_.memory_input(), "6144");  // the server's maximum, clamped
  EXPECT_EQ(window_.memory_fix_hint(), "");

  // One row is an action and the state it must leave. The rows run in order on the same window, so
  // a row starts from what the previous one left and can't be moved alone.
  struct Action {
    const char* name;
    std::function<void()> act;
    const char* input;
    bool valid;
    // The last valid amount. An unusable text leaves it alone, which is why stepping up from "abc"
    // gives 2048 + 256 = 2304.
    int mib;
    const char* gb;
    const char* error;
  };
  const std::string integer = "Введите целое положительное число в МБ";
  // Steps are 256 wide: 1100 + 256 = 1356, while 1100 - 256 = 844 stops at 1024. The slider snaps
  // to multiples of 256 with halves going up: 1152 / 256 = 4.5 becomes 5, so 1280. Gigabytes are
  // MiB / 1024 with two decimals and a comma: 1100 / 1024 is shown as 1,07.
  const Action actions[] = {
      {"type", [&] { window_.memory_input_edited(" 1100 "); }, " 1100 ", true, 1100, "1,07", ""},
      {"step up from 1100", [&] { window_.memory_step(1); }, "1356", true, 1356, "1,32", ""},
      {"type 1100 again", [&] { window_.memory_input_edited("1100"); }, "1100", true, 1100, "1,07",
       ""},
      {"step down from 1100", [&] { window_.memory_step(-1); }, "1024", true, 1024, "1,00", ""},
      {"step down at 1024", [&] { window_.memory_step(0); }, "1024", true, 1024, "1,00", ""},
      {"type 2048", [&] { window_.memory_input_edited("2048"); }, "2048", true, 2048, "2,00", ""},
      {"type abc", [&] { window_.memory_input_edited("abc"); }, "abc", false, 2048, "—",
       integer.c_str()},
      {"step up from abc", [&] { window_.memory_step(1); }, "2304", true, 2304, "2,25", ""},
      {"slider 1152", [&] { window_.memory_slider_moved(1152.0F); }, "1280", true, 1280, "1,25",
       ""},
      {"slider NaN", [&] { window_.memory_slider_moved(std::nanf("")); }, "1280", true, 1280,
       "1,25", ""},
      {"slider above", [&] { window_.memory_slider_moved(1.0e9F); }, "6144", true, 6144, "6,00",
       ""},
      {"type too much", [&] { window_.memory_input_edited("6145"); }, "6145", false, 6144, "—",
       "Введите от 1024 до 6144 МБ"},
      {"type 30 digits", [&] { window_.memory_input_edited(QString(30, '9')); },
       "999999999999999999999999999999", false, 6144, "—", "Число слишком большое"},
      {"type nothing", [&] { window_.memory_input_edited(""); }, "", false, 6144, "—",
       "Введите объём памяти в МБ"},
  };
  for (const auto& a : actions) {
    SCOPED_TRACE(a.name);
    a.act();
    EXPECT_EQ(window_.memory_input(), QString::fromUtf8(a.input));
    EXPECT_EQ(window_.memory_input_valid(), a.valid);
    EXPECT_EQ(window_.memory_mib(), a.mib);
    EXPECT_EQ(window_.memory_gb_text(), QString::fromUtf8(a.gb));
    EXPECT_EQ(window_.settings_error(), QString::fromUtf8(a.error));
  }

  // Saving an invalid text saves nothing; closing keeps the text.
  window_.save_settings_clicked();
  EXPECT_TRUE(window_.settings_open());
  EXPECT_FALSE(fs::exists(settings_path()));
  window_.close_settings();
  EXPECT_FALSE(window_.settings_open());
  EXPECT_EQ(window_.memory_input(), "");
  // The core still has the amount from `wire`; typing, stepping and sliding don't reach it without
  // a save.
  EXPECT_EQ(selection(), 6144u);
}

// A save must write the file first and change the rest only if that worked. The test makes the
// write fail, checks that nothing moved, then lets the same screen try again.
TEST_F(MemorySettingsTest, AFailedSaveKeepsTheScreenTheFileAndTheSelection) {
  wire(2048, 1024, 4096);
  ASSERT_EQ(selection(), 2048u);
  // Compared as raw bytes after the failure, so a file that was truncated or rewritten with equal
  // meaning would be noticed too.
  const std::string before = read_all(settings_path());
  window_.open_settings();
  window_.memory_input_edited("4096");
  launcher_core::FaultInjectingFileOps ops;
  ops.fail(launcher_core::FaultInjectingFileOps::Call::Create,
           {std::make_error_code(std::errc::permission_denied), -1});
  // The store keeps a bare pointer to this local object, so it is pointed back at the real
  // operations before the test ends. It is set after the opening and the edit, which leaves the
  // save as the one action that meets the fault.
  store_->ops = &ops;
  auto sink = std::make_shared<launcher_core::CapturingLogSink>();
  launcher_core::ScopedLogSink scoped(sink);

  window_.save_settings_clicked();
  EXPECT_TRUE(window_.settings_open());
  EXPECT_EQ(window_.settings_error(),
            "Не удалось сохранить настройки. Проверьте доступ к папке данных и повторите.");
  // The typed 4096 stays in the input, so the player can repeat the save without entering it
  // again.
  EXPECT_EQ(window_.memory_input(), "4096");
  EXPECT_EQ(read_all(settings_path()), before);
  // The amount in memory must agree with the file; had it moved to 4096, the two would differ
  // until the next load.
  EXPECT_EQ(store_->current.memory_mib, 2048u);
  EXPECT_EQ(selection(), 2048u);
  EXPECT_TRUE(window_.memory_config_valid());
  const auto warnings = sink->events_with_message("failed to save memory settings");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, launcher_core::LogLevel::Warn);
  EXPECT_EQ(warnings[0].target, "QuorvaleLauncher::memory_settings");
  EXPECT_NE(warnings[0].field("error"), nullptr);

  // Once the folder can be written again the same screen saves.
  store_->ops = &launcher_core::real_file_ops();
  window_.save_settings_clicked();
  EXPECT_FALSE(window_.settings_open());
  EXPECT_EQ(load_settings(settings_path()).current.memory_mib, 4096u);
  EXPECT_EQ(selection(), 4096u);
}

TEST_F(MemorySettingsTest, AFailedProbeRefusesPlayUntilARefreshSucceeds) {
  // The error and the log sink both have to be in place before `wire`, because the first probe,
  // with its warning, happens there.
  machine_ = std::unexpected(launcher_core::IoError(std::make_error_code(std::errc::io_error)));
  auto sink = std::make_shared<launcher_core::CapturingLogSink>();
  launcher_core::ScopedLogSink scoped(sink);
  wire(std::nullopt, 1024, 2048);
  const QString probe_failed =
      "Не удалось определить ОЗУ. Откройте настройки и нажмите «Обновить сведения».";
  EXPECT_FALSE(window_.memory_limits_known());
  // Without a measurement the limit falls to the lowest amount, 1024, leaving the slider an empty
  // range.
  EXPECT_EQ(window_.memory_max_mib(), 1024);
  EXPECT_EQ(window_.system_memory_text(), "Сведения о памяти недоступны");
  EXPECT_EQ(window_.memory_limits_message(), probe_failed);  // the more precise text stays
  EXPECT_FALSE(window_.memory_config_valid());
  EXPECT_EQ(selection(), std::nullopt);
  const auto warnings = sink->events_with_message("failed to detect physical memory");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "QuorvaleLauncher::memory_settings");
  EXPECT_EQ(*warnings[0].field("error"),
            launcher_core::IoError(std::make_error_code(std::errc::io_error)).message());

  window_.open_settings();
  EXPECT_TRUE(window_.settings_open());
  // The server's maximum is shown as it came, because there is no machine limit to bring it under.
  // It still counts as invalid.
  EXPECT_EQ(window_.memory_input(), "2048");
  EXPECT_EQ(window_.settings_error(), probe_failed);
  EXPECT_FALSE(window_.memory_input_valid());
  // Without limits the slider, the steps and the fix do nothing, and nothing is saved.
  window_.memory_slider_moved(4096.0F);
  window_.memory_step(1);
  window_.fix_memory_value();
  window_.save_settings_clicked();
  EXPECT_EQ(window_.memory_input(), "2048");
  EXPECT_TRUE(window_.settings_open());
  EXPECT_FALSE(fs::exists(settings_path()));

  machine_ = SystemMemory{8192, 5000};
  // The refresh repeats the probe and then does what a good start would have done: limits,
  // messages and the input's validity are renewed and the core gets the server's 2048, with no
  // save needed.
  window_.refresh_memory_info();
  EXPECT_TRUE(window_.memory_limits_known());
  EXPECT_EQ(window_.memory_max_mib(), 6144);
  EXPECT_TRUE(window_.memory_config_valid());
  EXPECT_EQ(window_.memory_limits_message(), "");
  EXPECT_EQ(window_.settings_error(), "");
  EXPECT_TRUE(window_.memory_input_valid());
  EXPECT_EQ(selection(), 2048u);
}

TEST_F(MemorySettingsTest, TooLittleMemoryKeepsItsOwnMessage) {
  // One MiB short of enough: a reserve of 2048, which the 6144 out of 8192 elsewhere fits, would
  // leave 1023, just under 1024.
  machine_ = SystemMemory{3071, 1000};
  wire(std::nullopt, 1024, 2048);
  EXPECT_FALSE(window_.memory_limits_known());
  EXPECT_EQ(window_.memory_limits_message(),
            "Недостаточно ОЗУ: после резерва для системы доступно меньше 1024 МБ");
  // The measurement worked, so total and free are shown; the part about what can be allotted is
  // missing because there is no usable limit.
  EXPECT_EQ(window_.system_memory_text(), "Всего: 3071 МБ   •   Свободно сейчас: 1000 МБ");
  EXPECT_FALSE(window_.memory_config_valid());
  // A later range does not replace the machine's message with the generic one.
  set_server_memory_range(*model_, window_, 1024, 4096);
  EXPECT_EQ(window_.memory_limits_message(),
            "Недостаточно ОЗУ: после резерва для системы доступно меньше 1024 МБ");
  EXPECT_EQ(selection(), std::nullopt);
}

TEST_F(MemorySettingsTest, OpeningDuringALaunchChangesNothing) {
  wire(std::nullopt, 1024, 2048);
  // Taken after `wire`, which probes as well, so the checks count only what the two openings add.
  const int probes = probes_;
  window_.set_launch_busy(true);
  window_.open_settings();
  EXPECT_FALSE(window_.settings_open());
  EXPECT_EQ(window_.memory_input(), "");
  EXPECT_EQ(probes_, probes);
  window_.set_launch_busy(false);
  window_.open_settings();
  EXPECT_TRUE(window_.settings_open());
  EXPECT_EQ(probes_, probes + 1);
}

}  // namespace
}  // namespace desktop
