// The update controller on the window facade, without a view: a real check and a real download
// against the local server (which packs a small launcher release), a real hand-over to a stand-in
// helper, and the window's update properties as the dialog would see them.
#include "desktop/update/update_controller.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QTimer>
#include <fstream>

#include "core/runtime/log.hpp"
#include "core/tests/scratch_dir.hpp"
#include "core/update/staging.hpp"
#include "desktop/tests/support/bridge_support.hpp"
#include "desktop/tests/support/update_support.hpp"
#include "tools/devserver/server.hpp"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_test::pump_until;
using launcher_core::CapturingLogSink;
using launcher_core::ScopedLogSink;
using launcher_core::testing::read_text;
using launcher_core::testing::ScratchDir;
using launcher_core::testing::write_text;
using launcher_core::update::UpdateOffer;
using launcher_core::update::UpdateProgress;

// Second line of each failure text. The tests build the expected status as the reason, a line
// break and this sentence, so it must match what update_not_installed appends, character for
// character.
constexpr std::string_view kKeepsWorking =
    "Текущая версия продолжает работать. Можно повторить попытку или обновить позже.";

// Checks the functions that turn an offer or a progress value into window writes. They take plain
// values and return the writes, so neither a window, an event loop nor a server is needed here.
TEST(UpdateTextsTest, SizesAndProgress) {
  struct Size {
    std::uint64_t bytes;
    const char* text;
  };
  // A megabyte is 1048576 bytes and one decimal is kept. 1572864 bytes give 1.5. The last entry is
  // 1000 MB and 104857 bytes, about 1000.09999, which rounds up to 1000.1. The two ties are exact
  // in binary, so they show the rounding rule and not an error of representation.
  const Size sizes[] = {
      {12582912, "12.0"}, {1572864, "1.5"},   {262144, "0.2"},  // 0.25: a tie, to the even digit
      {786432, "0.8"},                                          // 0.75: a tie, to the even digit
      {0, "0.0"},         {10485760, "10.0"}, {1048576 * 1000 + 104857, "1000.1"},
  };
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.bytes);
    EXPECT_EQ(format_update_megabytes(s.bytes), s.text);
  }

  // Only the version and the size go into the writes. The expected list has no entry for
  // update_downloading, update_actions_enabled or update_progress, so showing an offer leaves
  // those as they were; EachStepWritesItsRowOfTheTable checks the same on a window.
  UpdateOffer offer;
  offer.version = "0.1.3-rc.1+build";
  offer.size = 12582912;
  EXPECT_EQ(update_offer_writes(offer),
            (WindowWrites{{"new_version", std::string("0.1.3-rc.1+build")},
                          {"update_status_text",
                           std::string("Доступна новая версия. Размер загрузки: 12.0 МБ. После "
                                       "установки лаунчер перезапустится.")},
                          {"update_failed", false},
                          {"update_dialog_open", true}}));

  struct Progress {
    UpdateProgress value;
    float fraction;
    const char* text;
  };
  // The values are bytes received, total bytes and phase. The fraction is received over total,
  // capped at 1: 5242880 of 10485760 gives 0.5, 7 of 0 is taken as 7 over 1 and becomes 1, and 20
  // of 10 becomes 1 as well. Phase 0 shows sizes, 2 the check of the files, and phases 1 and 9 the
  // same checksum text.
  const Progress progress[] = {
      {{0, 10485760, 0}, 0.0F, "Загрузка: 0.0 из 10.0 МБ"},
      {{5242880, 10485760, 0}, 0.5F, "Загрузка: 5.0 из 10.0 МБ"},
      {{10485760, 10485760, 1}, 1.0F, "Проверка контрольной суммы…"},
      {{10485760, 10485760, 2}, 1.0F, "Проверка файлов обновления…"},
      {{7, 0, 0}, 1.0F, "Загрузка: 0.0 из 0.0 МБ"},        // a zero total counts as 1, capped at 1
      {{20, 10, 9}, 1.0F, "Проверка контрольной суммы…"},  // any other phase
  };
  for (const auto& p : progress) {
    SCOPED_TRACE(p.text);
    EXPECT_EQ(update_progress_writes(p.value),
              (WindowWrites{{"update_progress", p.fraction},
                            {"update_status_text", std::string(p.text)}}));
  }
  // The default value has to write nothing, because the watches in the progress flow test start
  // with it. Otherwise merely subscribing would replace the status text before the download has
  // reported anything.
  EXPECT_TRUE(update_progress_writes(UpdateProgress{}).empty());  // nothing yet
}

// Every update property at once, for comparing whole states.
struct UpdateState {
  bool dialog_open = false;
  bool downloading = false;
  bool actions_enabled = true;
  bool failed = false;
  // Compared exactly, with no tolerance. That works because the tests either read back the very
  // float they set, such as 0.37F, or expect 0.
  float progress = 0.0F;
  std::string status;
  bool operator==(const UpdateState&) const = default;
};

// googletest finds this by argument-dependent lookup and prints it when two states differ, so a
// failed comparison names the property instead of dumping bytes.
std::ostream& operator<<(std::ostream& out, const UpdateState& s) {
  return out << "{open " << s.dialog_open << ", downloading " << s.downloading << ", actions "
             << s.actions_enabled << ", failed " << s.failed << ", progress " << s.progress
             << ", \"" << s.status << "\"}";
}

// The initialiser fills UpdateState by position. Four of its fields are neighbouring bools, so a
// getter out of order would still compile and silently swap two properties; keep it in step with
// the struct.
UpdateState state_of(const MainWindow& w) {
  return {w.update_dialog_open(), w.update_downloading(), w.update_actions_enabled(),
          w.update_failed(),      w.update_progress(),    w.update_status_text().toStdString()};
}

// Fills the window before a step with values the step would not leave by itself. Comparing the
// whole state afterwards then shows a write that is missing as well as one too many. The version
// properties are not part of it.
void set_state(MainWindow& w, const UpdateState& s) {
  w.set_update_dialog_open(s.dialog_open);
  w.set_update_downloading(s.downloading);
  w.set_update_actions_enabled(s.actions_enabled);
  w.set_update_failed(s.failed);
  w.set_update_progress(s.progress);
  w.set_update_status_text(QString::fromStdString(s.status));
}

using desktop_test::staging_folders;
using desktop_test::switches;

// A window, a runtime, the local server offering a 0.1.3 release of a small program, and an
// installation folder whose "running launcher" is a stand-in helper: started as the helper, it
// writes its pid beside itself, confirms that it is ready, and waits until the test releases it
// or its folder is gone.
class UpdateControllerTest : public ::testing::Test {
 protected:
  UpdateControllerTest() {
    write_text(install_ / "README.txt", "Quorvale Launcher 0.1.2\n");
    // The script's second argument lies in the staging folder, and the staging folder lies
    // directly in the installation folder, so "$folder/.." is where the tests look for helper.pid.
    // The pid is written before the confirmation: once helper-ready exists, the pid can be read.
    // The loop ends with the release file or with the folder, so a dropped update does not leave
    // the script running.
    write_text(launcher_,
               "#!/bin/sh\n"
               "folder=$(dirname \"$2\")\n"
               "echo $$ > \"$folder/../helper.pid\"\n"
               "printf ok > \"$folder/helper-ready\"\n"
               "while [ ! -e \"$folder/../release-helper\" ] && [ -d \"$folder\" ]; do sleep 0.05; "
               "done\n");
    ::chmod(launcher_.c_str(), 0755);
    // Kept beside the installation folder and not in it: serve() packs this file into the release,
    // while the installation has its own README of version 0.1.2.
    write_text(dir_ / "README-0.1.3.txt", "Quorvale Launcher 0.1.3\n");
    // Records the texts in the order they appear, including those replaced before a pump_until
    // condition looks again. The connection belongs to this first window; a test that makes a new
    // window records nothing from it.
    QObject::connect(window_.get(), &MainWindow::update_status_text_changed,
                     [this] { statuses_.push_back(window_->update_status_text().toStdString()); });
  }

  ~UpdateControllerTest() override {
    // Ends a helper that is still waiting, as after AReadyHelperEndsTheEventLoopAndKeepsItsFolder,
    // where its staging folder is kept and so cannot end it.
    write_text(install_ / "release-helper", "");
    controller_.reset();
    window_.reset();  // with its handlers, the controller
    // The controller and the window are gone before the runtime stops, so work that finishes
    // during the shutdown has no window to write to. The events it posted are drained afterwards,
    // while the fixture's other members still exist.
    runtime_.shutdown();
    QCoreApplication::processEvents();  // what the runtime posted last finds nothing
  }

  // Must run before start(), which takes the server's address from server_. A second call replaces
  // the server, and the record of requests starts again with it.
  void serve(devserver::LauncherUpdateSwitches switches = {}, devserver::Faults faults = {}) {
    devserver::ServerOptions options;
    options.threads = 2;
    options.faults = std::move(faults);
    options.launcher_update = std::move(switches);
    // The program in the archive is the 0.1.3 build whatever the switches publish. A test can
    // therefore offer another version than the archive holds, as the hand-over failure test does
    // with 0.1.4.
    options.launcher_release = devserver::LauncherReleaseSource{
        UPDATE_RELEASE_EXECUTABLE, dir_ / "README-0.1.3.txt", "0.1.3", ""};
    auto started = devserver::DevServer::start(desktop_test::small_world(), std::move(options));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  void start(UpdateControllerOptions options = {}) {
    auto url = launcher_core::Url::parse(server_->base_url());
    ASSERT_TRUE(url);
    auto client =
        launcher_core::update::new_launcher_update_client(*url, runtime_.network_executor());
    ASSERT_TRUE(client);
    // Set here for every test, replacing whatever the options held. At 20 ms a tick, the default
    // ticks() takes about 100 ms and ticks(10) about 200 ms.
    options.offer_period = 20ms;
    // Unless the test brings its own function, the running launcher is the script in the
    // installation folder. Staging then happens in the scratch directory and the script is what
    // gets started as the helper.
    if (!options.executable) {
      options.executable = [this]() -> std::expected<fs::path, launcher_core::IoError> {
        return launcher_;
      };
    }
    controller_ =
        init_update_controller(*window_, runtime_, std::move(*client), std::move(options));
  }

  // Runs the event loop until the offer timer has fired `count` more times: long enough for
  // anything the timer would do to have happened.
  bool ticks(std::uint64_t count = 5) {
    // Counted from now, so ticks that fired before the call do not shorten the wait. The
    // comparison is "at least" because several ticks may pass between two looks at the condition.
    const std::uint64_t target = controller_->offer_ticks() + count;
    return pump_until([&] { return controller_->offer_ticks() >= target; });
  }

  // Counts requests from their arrival, finished or not: archive_in_flight() finds unfinished ones
  // in the same list. A count of 0 therefore means that nothing was even begun.
  std::size_t requests_to(std::string_view prefix) const {
    std::size_t count = 0;
    for (const auto& r : server_->requests()) count += r.path.starts_with(prefix) ? 1 : 0;
    return count;
  }

  // The server holds the archive's body back after its head until `release_held`, so a test
  // acts while the download is surely under way.
  static devserver::Faults hold_archive() {
    devserver::Faults faults;
    devserver::FaultRule rule;
    rule.path = "/download/launcher/";
    // Matches by prefix, so the rule does not depend on the archive's file name, and the check
    // under /api/launcher-update is not held.
    rule.prefix = true;
    rule.action = devserver::FaultAction::Hold;
    faults.rules.push_back(rule);
    return faults;
  }

  // The archive is being sent and has not ended.
  bool archive_in_flight() const {
    for (const auto& r : server_->requests()) {
      if (r.path.starts_with("/download/launcher/") && r.end_us == 0) return true;
    }
    return false;
  }

  bool dialog_open() const { return window_->update_dialog_open(); }

  // What was logged as a warning or an error (the core logs more at lower levels).
  std::vector<launcher_core::LogEvent> warnings() const {
    std::vector<launcher_core::LogEvent> found;
    for (const auto& event : log_->events()) {
      // Levels count up from the most severe, so "at most Warn" takes in warnings and errors and
      // leaves out the rest.
      if (event.level <= launcher_core::LogLevel::Warn) found.push_back(event);
    }
    return found;
  }

  // The order of the members matters. install_ is built from dir_ and launcher_ from install_, and
  // destruction runs backwards, so the scratch directory is removed after the server and the
  // runtime are gone.
  ScratchDir dir_;
  fs::path install_ = dir_ / "install";
  fs::path launcher_ = install_ / "QuorvaleLauncher";
  std::unique_ptr<devserver::DevServer> server_;
  launcher_core::Runtime runtime_{1, 2};
  std::unique_ptr<MainWindow> window_ = std::make_unique<MainWindow>();
  // Not the only owner: the window's handlers hold the controller too. It goes when both this
  // pointer and the window have been dropped, which is why the loops below reset the two together.
  std::shared_ptr<UpdateController> controller_;
  std::vector<std::string> statuses_;
  std::shared_ptr<CapturingLogSink> log_ = std::make_shared<CapturingLogSink>();
  // Takes log_ as its argument and so has to be declared after it.
  ScopedLogSink log_scope_{log_};
};

TEST_F(UpdateControllerTest, TheOfferWaitsUntilNothingElseIsBusyOrOpen) {
  serve();
  using Flag = void (MainWindow::*)(const bool&);
  // Pointers to the setters let one loop raise and lower each flag by itself, which shows that any
  // one of the five is enough to hold the offer back.
  const std::pair<const char*, Flag> flags[] = {
      {"settings open", &MainWindow::set_settings_open},
      {"launch busy", &MainWindow::set_launch_busy},
      {"error details open", &MainWindow::set_error_details_open},
      {"sign-in busy", &MainWindow::set_auth_busy},
      {"sign-in screen open", &MainWindow::set_auth_screen_open},
  };
  for (const auto& [name, set] : flags) {
    SCOPED_TRACE(name);
    controller_.reset();
    window_ = std::make_unique<MainWindow>();
    (window_.get()->*set)(true);
    start();
    // Waits until the check has been answered and the offer is kept. Only then do the ticks below
    // prove something: the timer had an offer to show and the flag alone stopped it.
    ASSERT_TRUE(pump_until([&] { return controller_->pending_offer().has_value(); }));
    EXPECT_EQ(window_->current_version(), "0.1.2");
    ASSERT_TRUE(ticks());
    EXPECT_FALSE(dialog_open());
    (window_.get()->*set)(false);
    ASSERT_TRUE(pump_until([&] { return dialog_open(); }));
    EXPECT_EQ(window_->new_version(), "0.1.3");
  }
  // One check per controller, and none of them downloaded anything.
  EXPECT_EQ(requests_to("/api/launcher-update"), std::size(flags));
  // The server is shared by the five rounds, so the counts cover them together: five checks and no
  // download.
  EXPECT_EQ(requests_to("/download/"), 0u);
}

// Goes through one update from offer to failure on the same window. Before most steps the window
// is given values that differ from the expected ones, then the whole state is compared.
TEST_F(UpdateControllerTest, EachStepWritesItsRowOfTheTable) {
  serve({}, hold_archive());
  // Offer shown: only the dialog, the failure flag, the texts.
  set_state(*window_, {false, true, false, true, 0.37F, "before"});
  start();
  ASSERT_TRUE(pump_until([&] { return dialog_open(); }));
  // The size of the packed archive depends on the program that was built, so the text is made from
  // the offer itself and not from a fixed number.
  const std::string offer_text = "Доступна новая версия. Размер загрузки: " +
                                 format_update_megabytes(controller_->pending_offer()->size) +
                                 " МБ. После установки лаунчер перезапустится.";
  EXPECT_EQ(state_of(*window_), (UpdateState{true, true, false, false, 0.37F, offer_text}));
  EXPECT_EQ(window_->new_version(), "0.1.3");

  // Download started: everything but the dialog flag.
  set_state(*window_, {true, false, false, true, 0.37F, "before"});
  window_->update_now();
  // No events are pumped between the press and this look, so the writes must have happened inside
  // update_now() and not in a later callback.
  EXPECT_EQ(state_of(*window_),
            (UpdateState{true, true, true, false, 0.0F, "Подключение к серверу обновлений…"}));

  // Cancel requested: the buttons and the text; a second press changes nothing.
  ASSERT_TRUE(pump_until([&] { return server_->held() == 1; }));
  window_->update_later();
  // The progress is taken from the window because how much had been reported by now is not fixed.
  // The archive is held, so the download cannot end by itself before the cancel is seen.
  const UpdateState cancelling{
      true, true, false, false, window_->update_progress(), "Отмена загрузки…"};
  EXPECT_EQ(state_of(*window_), cancelling);
  EXPECT_TRUE(launcher_core::cancel_token_is_cancelled(controller_->cancel_token()));
  window_->update_later();
  EXPECT_EQ(state_of(*window_), cancelling);

  // Cancelled: the dialog closes and the download flag drops, nothing else; no message, no log
  // line, no folder, and the offer is gone.
  ASSERT_TRUE(pump_until([&] { return !dialog_open(); }));
  // Derived from the cancelling state to show how little changes: the buttons stay disabled and
  // the text stays "Отмена загрузки…" behind the closed dialog.
  UpdateState cancelled = cancelling;
  cancelled.dialog_open = false;
  cancelled.downloading = false;
  EXPECT_EQ(state_of(*window_), cancelled);
  EXPECT_FALSE(controller_->pending_offer());
  EXPECT_TRUE(warnings().empty());
  // One response was still held, so the dialog closed without waiting for the server to finish the
  // archive.
  EXPECT_EQ(server_->release_held(), 1u);
  ASSERT_TRUE(pump_until([&] { return !archive_in_flight(); }));
  EXPECT_TRUE(staging_folders(install_).empty());
  ASSERT_TRUE(ticks());
  EXPECT_FALSE(dialog_open());

  // Not installed: the four failure properties; the dialog and the progress stay.
  set_state(*window_, {true, true, false, false, 0.37F, "before"});
  // Called directly, with the dialog preset as if a download were running, to check the writes of
  // a failure apart from any cause of it.
  update_not_installed(*controller_, "причина");
  EXPECT_EQ(state_of(*window_), (UpdateState{true, false, true, true, 0.37F,
                                             "причина\n" + std::string(kKeepsWorking)}));
  // The log gets the bare reason as a field. The sentence that the current version keeps working
  // is for the window only.
  const auto warnings = log_->events_with_message("launcher update was not installed");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, launcher_core::LogLevel::Warn);
  EXPECT_EQ(warnings[0].target, kUpdateControllerLogTarget);
  ASSERT_NE(warnings[0].field("reason"), nullptr);
  EXPECT_EQ(*warnings[0].field("reason"), "причина");
}

TEST_F(UpdateControllerTest, LaterBeforeAnyDownloadDropsTheOfferForThisRun) {
  serve();
  start();
  ASSERT_TRUE(pump_until([&] { return dialog_open(); }));
  set_state(*window_, {true, false, false, true, 0.37F, "before"});
  window_->update_later();
  // Only the dialog flag drops. The failure flag, the progress and the text stay as set before,
  // unlike a cancel during a download, which also rewrites the text.
  EXPECT_EQ(state_of(*window_), (UpdateState{false, false, false, true, 0.37F, "before"}));
  EXPECT_FALSE(controller_->pending_offer());
  ASSERT_TRUE(ticks(10));
  EXPECT_FALSE(dialog_open());
  // Still the one check from the start: dropping the offer does not ask the server again.
  EXPECT_EQ(requests_to("/api/launcher-update"), 1u);
}

TEST_F(UpdateControllerTest, CheckOutcomesThatOfferNothing) {
  struct Case {
    const char* name;
    devserver::LauncherUpdateSwitches switches;
    devserver::Faults faults;
    // Having no newer release is an ordinary answer and leaves no warning. A server error or
    // metadata that is refused leaves exactly one, but still nothing on the window.
    const char* warning;  // the logged error, or nothing
  };
  devserver::Faults failing;
  failing.rules.push_back(*devserver::parse_fault_switch("status:500:/api/launcher-update"));
  const Case cases[] = {
      {"no release (404)", switches([](auto& s) { s.offer = false; }), {}, nullptr},
      {"the running version", switches([](auto& s) { s.version = "0.1.2"; }), {}, nullptr},
      {"an older version", switches([](auto& s) { s.version = "0.1.1"; }), {}, nullptr},
      {"server error", {}, failing, "Сервер обновлений вернул HTTP 500"},
      {"metadata off the origin",
       switches([](auto& s) { s.url = "http://127.0.0.2:1/download/launcher/x.zip"; }),
       {},
       "Некорректные сведения об обновлении"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller_.reset();
    window_ = std::make_unique<MainWindow>();
    // warnings() reads log_, so each case gets a new sink, and the scope below installs it for
    // that case alone. Events of an earlier case cannot be counted in a later one.
    log_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope(log_);
    serve(c.switches, c.faults);
    start();
    // Nothing visible marks the end of a check that offers nothing. The test waits until the
    // server has answered, then for some ticks, so the result has time to arrive and the timer to
    // act on it.
    ASSERT_TRUE(pump_until(
        [&] { return requests_to("/api/launcher-update") == 1 && server_->in_flight() == 0; }));
    ASSERT_TRUE(ticks());
    EXPECT_FALSE(controller_->pending_offer());
    EXPECT_FALSE(dialog_open());
    const auto events = warnings();
    if (c.warning == nullptr) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].level, launcher_core::LogLevel::Warn);
      EXPECT_EQ(events[0].message, "launcher update check skipped");
      ASSERT_NE(events[0].field("error"), nullptr);
      EXPECT_EQ(*events[0].field("error"), c.warning);
    }
  }
}

TEST_F(UpdateControllerTest, TheRestartAfterARollbackNeverChecks) {
  serve();
  // The first round is the control: an unrelated argument leaves the check as usual. Only the
  // rollback argument in the second round suppresses it.
  for (bool rollback : {false, true}) {
    SCOPED_TRACE(rollback);
    controller_.reset();
    window_ = std::make_unique<MainWindow>();
    // Both rounds use one server, so the first round's check must be forgotten before the second
    // expects 0 requests.
    server_->clear_requests();
    UpdateControllerOptions options;
    options.arguments = {"--some-switch"};
    if (rollback) options.arguments.push_back("--launcher-update-rollback");
    start(std::move(options));
    if (rollback) {
      ASSERT_TRUE(ticks(10));
      EXPECT_FALSE(dialog_open());
      EXPECT_FALSE(controller_->pending_offer());
    } else {
      ASSERT_TRUE(pump_until([&] { return dialog_open(); }));
    }
    EXPECT_EQ(requests_to("/api/launcher-update"), rollback ? 0u : 1u);
    // The running version is written to the window even when the check is left out.
    EXPECT_EQ(window_->current_version(), "0.1.2");
  }
}

TEST_F(UpdateControllerTest, UpdateNowDoesNothingUnlessTheOfferIsShownAndNothingRuns) {
  serve();
  start();
  ASSERT_TRUE(pump_until([&] { return dialog_open(); }));
  window_->set_launch_busy(true);
  window_->update_now();
  EXPECT_FALSE(window_->update_downloading());
  window_->set_launch_busy(false);
  window_->set_update_dialog_open(false);
  // The offer is still pending here. No events are pumped after the dialog is closed, so the timer
  // cannot reopen it before the press.
  window_->update_now();
  EXPECT_FALSE(window_->update_downloading());
  ASSERT_TRUE(ticks());
  EXPECT_EQ(requests_to("/download/"), 0u);
}

TEST_F(UpdateControllerTest, TheProgressFlowShowsEachPhaseWhileDownloading) {
  // The flow is driven by a watch of the test's own, without controller or server, so each value
  // arrives when the test wants it.
  launcher_core::Watch<UpdateProgress> progress(UpdateProgress{});
  window_->set_update_downloading(true);
  auto flow = start_update_progress_flow(runtime_, progress.subscribe(), *window_);
  struct Step {
    UpdateProgress value;
    float fraction;
    const char* text;
  };
  const Step steps[] = {
      {{0, 10485760, 0}, 0.0F, "Загрузка: 0.0 из 10.0 МБ"},
      {{5242880, 10485760, 0}, 0.5F, "Загрузка: 5.0 из 10.0 МБ"},
      {{10485760, 10485760, 1}, 1.0F, "Проверка контрольной суммы…"},
      {{10485760, 10485760, 2}, 1.0F, "Проверка файлов обновления…"},
  };
  for (const auto& s : steps) {
    progress.send(s.value);
    // Each text is awaited before the next value is sent, so each phase is seen on the window by
    // itself.
    ASSERT_TRUE(pump_until([&] { return window_->update_status_text() == s.text; })) << s.text;
    EXPECT_EQ(window_->update_progress(), s.fraction);
  }
  finish_update_progress_flow(*flow);
  const std::string shown = window_->update_status_text().toStdString();
  ASSERT_EQ(shown, "Проверка файлов обновления…");

  // A value is not shown while nothing downloads, nor while a cancel or the restart is under way:
  // what counts is the window when the value is read (here: at the end of the download).
  struct Skipped {
    const char* name;
    bool downloading;
    bool actions_enabled;
  };
  const Skipped skipped[] = {{"not downloading", false, true},
                             {"cancel or restart under way", true, false}};
  for (const auto& k : skipped) {
    SCOPED_TRACE(k.name);
    launcher_core::Watch<UpdateProgress> later(UpdateProgress{});
    auto skipping = start_update_progress_flow(runtime_, later.subscribe(), *window_);
    window_->set_update_downloading(k.downloading);
    window_->set_update_actions_enabled(k.actions_enabled);
    // If shown, this value would read "Загрузка: 0.0 из 10.0 МБ". No events are pumped after the
    // send, so it is read when the flow is finished, with both flags already set.
    later.send({1, 10485760, 0});
    finish_update_progress_flow(*skipping);
    EXPECT_EQ(window_->update_status_text().toStdString(), shown);
  }

  // Nothing after the end, even when the window would show it.
  window_->set_update_downloading(true);
  window_->set_update_actions_enabled(true);
  progress.send({3, 10485760, 0});
  QCoreApplication::processEvents();
  // Stopping the runtime and draining its last events gives a late value every chance to appear.
  // The fixture's destructor calls shutdown() once more.
  runtime_.shutdown();
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->update_status_text().toStdString(), shown);
}

TEST_F(UpdateControllerTest, AFailedDownloadShowsWhyAndRetriesTheSameOffer) {
  struct Case {
    const char* name;
    devserver::LauncherUpdateSwitches switches;
    const char* reason;
  };
  // The release itself is intact; only the published size or checksum is wrong. A size of 1000
  // bytes or a digest of 64 times "a" does not match the archive.
  const Case cases[] = {
      {"size", switches([](auto& s) { s.size = 1000; }),
       "Размер архива обновления не совпадает с опубликованным"},
      {"digest", switches([](auto& s) { s.sha256 = std::string(64, 'a'); }),
       "Контрольная сумма обновления не совпадает. Файл не установлен"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller_.reset();
    window_ = std::make_unique<MainWindow>();
    serve(c.switches);
    start();
    ASSERT_TRUE(pump_until([&] { return dialog_open(); }));
    // Copied before the first attempt, so that the offer left after each failure can be compared
    // with it.
    const UpdateOffer offer = *controller_->pending_offer();
    const std::string failed_text = c.reason + std::string("\n") + std::string(kKeepsWorking);
    for (int attempt = 1; attempt <= 2; ++attempt) {
      SCOPED_TRACE(attempt);
      window_->update_now();  // "Обновить и перезапустить", then "Повторить"
      // update_now() clears the failure flag at once. Without that, the wait below would be
      // satisfied in the second attempt by the first one's failure.
      ASSERT_TRUE(window_->update_downloading());
      ASSERT_TRUE(pump_until([&] { return window_->update_failed(); }));
      EXPECT_EQ(state_of(*window_).status, failed_text);
      EXPECT_FALSE(window_->update_downloading());
      EXPECT_TRUE(window_->update_actions_enabled());
      EXPECT_TRUE(dialog_open());
      EXPECT_EQ(controller_->pending_offer(), offer);
      EXPECT_TRUE(staging_folders(install_).empty());
      // serve() made a new server for this case, so the count equals the attempt: each press
      // downloads the archive once more and nothing is reused.
      EXPECT_EQ(requests_to("/download/"), static_cast<std::size_t>(attempt));
      EXPECT_FALSE(launcher_core::cancel_token_is_cancelled(controller_->cancel_token()));
    }
    window_->update_later();  // "Позже" after a failure
    EXPECT_FALSE(dialog_open());
    EXPECT_FALSE(controller_->pending_offer());
  }
}

TEST_F(UpdateControllerTest, AHandOverFailureIsTheFailedStateWithItsText) {
  // The offer says 0.1.4; the archive holds a 0.1.3 program.
  serve(switches([](auto& s) { s.version = "0.1.4"; }));
  start();
  ASSERT_TRUE(pump_until([&] { return dialog_open(); }));
  const std::string before = read_text(launcher_);
  window_->update_now();
  ASSERT_TRUE(pump_until([&] { return window_->update_failed(); }));
  EXPECT_EQ(window_->update_status_text().toStdString(),
            "Версия EXE (0.1.3) не совпадает с опубликованной (0.1.4). Загрузите правильную "
            "сборку\n" +
                std::string(kKeepsWorking));
  // The restart was being prepared, after the last progress.
  ASSERT_GE(statuses_.size(), 2u);
  // Counted from the end: the last text is the failure, the one before it the restart being
  // prepared, and before that the last progress.
  EXPECT_EQ(statuses_[statuses_.size() - 2], "Подготовка перезапуска…");
  EXPECT_EQ(statuses_[statuses_.size() - 3], "Проверка файлов обновления…");
  EXPECT_TRUE(staging_folders(install_).empty());
  EXPECT_EQ(read_text(launcher_), before);
  EXPECT_FALSE(fs::exists(install_ / "helper.pid"));
  // The offer survives this failure too, so the attempt can be repeated.
  EXPECT_TRUE(controller_->pending_offer());
}

TEST_F(UpdateControllerTest, AStartedHelperIsEndedWhenTheEventLoopCannotBeQuit) {
  // Events are pumped here, no event loop runs: the request to quit it fails.
  serve();
  start();
  ASSERT_TRUE(pump_until([&] { return dialog_open(); }));
  window_->update_now();
  ASSERT_TRUE(pump_until([&] { return window_->update_failed(); }));
  EXPECT_EQ(window_->update_status_text().toStdString(),
            "the event loop is not running\n" + std::string(kKeepsWorking));
  // The text proves that the attempt got past the download to the hand-over. It was replaced at
  // once by the failure, so only the recorded list still has it.
  EXPECT_NE(std::find(statuses_.begin(), statuses_.end(), "Подготовка перезапуска…"),
            statuses_.end());
  // The helper had started and confirmed; it has been ended and its folder removed.
  ASSERT_TRUE(fs::exists(install_ / "helper.pid"));
  const pid_t helper = std::stoi(read_text(install_ / "helper.pid"));
  ASSERT_GT(helper, 0);
  // Signal 0 delivers nothing and only asks whether the process exists. A child that has ended but
  // was not waited for would still answer 0, so -1 means it was ended and reaped before the
  // failure was shown.
  EXPECT_EQ(::kill(helper, 0), -1);
  ASSERT_TRUE(pump_until([&] { return staging_folders(install_).empty(); }));
}

TEST_F(UpdateControllerTest, AReadyHelperEndsTheEventLoopAndKeepsItsFolder) {
  serve();
  start();
  ASSERT_TRUE(pump_until([&] { return dialog_open(); }));
  // Delayed until the loop is running, because the request to quit needs a running event loop;
  // pressed before exec(), it could fail as in the test above.
  QTimer::singleShot(0, [&] { window_->update_now(); });
  // A guard against a hang only: it ends the loop with another code.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
  guard.start(120s);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  guard.stop();

  // The window is left as the restart found it: still downloading, buttons disabled, no failure.
  // Nothing is reset on the way out.
  EXPECT_FALSE(window_->update_failed());
  EXPECT_TRUE(window_->update_downloading());
  EXPECT_FALSE(window_->update_actions_enabled());
  EXPECT_EQ(window_->update_status_text(), "Подготовка перезапуска…");
  // The helper runs on with its plan in the staging folder, which is kept.
  const auto folders = staging_folders(install_);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(read_text(folders[0] / "helper-ready"), "ok");
  EXPECT_TRUE(fs::exists(folders[0] / "plan.json"));
  EXPECT_TRUE(fs::exists(folders[0] / "updater-helper.exe"));
  const pid_t helper = std::stoi(read_text(install_ / "helper.pid"));
  // Signal 0 succeeds, so the helper outlives the event loop. The fixture's destructor lets it go
  // with the release file.
  EXPECT_EQ(::kill(helper, 0), 0);
}

TEST_F(UpdateControllerTest, WithoutTheExecutablePathTheAttemptFailsAtOnce) {
  serve();
  UpdateControllerOptions options;
  options.executable = []() -> std::expected<fs::path, launcher_core::IoError> {
    return std::unexpected(
        launcher_core::IoError(std::errc::no_such_file_or_directory, "own executable not found"));
  };
  start(std::move(options));
  ASSERT_TRUE(pump_until([&] { return dialog_open(); }));
  window_->update_now();
  // Read without pumping events: the failure is written inside update_now(), before any request.
  // The progress is 0 and the buttons are enabled again, ready for another attempt.
  EXPECT_EQ(state_of(*window_),
            (UpdateState{true, false, true, true, 0.0F,
                         "own executable not found\n" + std::string(kKeepsWorking)}));
  ASSERT_TRUE(ticks());
  EXPECT_EQ(requests_to("/download/"), 0u);
}

TEST_F(UpdateControllerTest, AWindowGoneDuringTheDownloadLeavesNoFolder) {
  serve({}, hold_archive());
  start();
  ASSERT_TRUE(pump_until([&] { return dialog_open(); }));
  window_->update_now();
  // Waits for both the held response and the staging folder, so that there really is a folder to
  // clean up when the window goes.
  ASSERT_TRUE(
      pump_until([&] { return server_->held() == 1 && !staging_folders(install_).empty(); }));
  // controller_ still points to the controller here, so the download ends with a living controller
  // but without a window.
  window_.reset();
  // The download runs to its end; its staged update is dropped with its folder.
  EXPECT_EQ(server_->release_held(), 1u);
  ASSERT_TRUE(pump_until([&] { return !archive_in_flight(); }));
  ASSERT_TRUE(pump_until([&] { return staging_folders(install_).empty(); }));
  // Although the archive arrived whole, no hand-over was begun.
  EXPECT_FALSE(fs::exists(install_ / "helper.pid"));
  EXPECT_TRUE(warnings().empty());
}

}  // namespace
}  // namespace desktop
