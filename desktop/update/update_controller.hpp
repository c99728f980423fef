#pragma once
// The UI-thread half of the launcher's self-update. It asks the launcher server once at start-up
// whether a newer launcher exists, offers it through the window's update properties as soon as
// nothing else is busy or open, runs the download on the runtime while showing its progress, its
// cancellation and its failures, and finally hands over to the update helper and ends the event
// loop so that the launcher can exit and be replaced. The update dialog only mirrors the window's
// update properties and raises `update_now` and `update_later`.
//
// Everything here runs on the UI thread. The check, the download and the hand-over run on the
// runtime; their results come back to the UI thread through posted calls, which find the
// controller through a weak reference: the controller is only ever destroyed on the UI thread.
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors/foreign_errors.hpp"
#include "core/runtime/cancel.hpp"
#include "core/runtime/runtime.hpp"
#include "core/update/check.hpp"
#include "core/update/download.hpp"
#include "core/update/handover.hpp"
#include "desktop/window/main_window.hpp"
#include "desktop/window/window_writes.hpp"

namespace desktop {

inline constexpr std::string_view kUpdateControllerLogTarget =
    "QuorvaleLauncher::update_controller";
inline constexpr std::chrono::milliseconds kUpdateOfferPeriod{500};

// What a test changes of a controller; the program passes the arguments only.
struct UpdateControllerOptions {
  // The process's arguments after the program name: with `--launcher-update-rollback` among
  // them no check is made.
  std::vector<std::string> arguments;
  // How often the offer timer looks whether the offer can be shown.
  std::chrono::milliseconds offer_period = kUpdateOfferPeriod;
  // The running launcher's executable; its folder is the installation folder.
  std::function<std::expected<std::filesystem::path, launcher_core::IoError>()> executable;
  launcher_core::update::UpdateCheckSettings check;
  launcher_core::update::DownloadLimits download;
  launcher_core::update::HandOverSettings hand_over;
};

class UpdateController;
class UpdateProgressFlow;

// Creates the controller: writes `current_version`, installs the handlers of `update_now` and
// `update_later`, starts the offer timer and, unless this is the restart after a rolled-back
// update, starts the update check. `main` keeps the controller until teardown.
std::shared_ptr<UpdateController> init_update_controller(
    MainWindow& window, launcher_core::Runtime& runtime,
    launcher_core::update::LauncherUpdateClient client, UpdateControllerOptions options = {});

// Opens the dialog for the pending offer, unless the window is busy elsewhere (a launch, a
// sign-in, the settings, the error details or the sign-in screen) or the dialog is open already.
void show_update_available(UpdateController& controller);

// `update_now`: starts a download of the pending offer while the dialog is open, nothing is
// downloading and no launch is busy.
void start_launcher_update(UpdateController& controller);

// `update_later`: cancels a running download (once), or closes the dialog and drops the offer
// for the rest of this run.
void cancel_launcher_update(UpdateController& controller);

// The one failure exit of a download attempt: logs the reason and shows the failed state; the
// offer stays, so the player can try again.
void update_not_installed(UpdateController& controller, const std::string& reason);

class UpdateController : public std::enable_shared_from_this<UpdateController> {
 public:
  UpdateController(MainWindow& window, launcher_core::Runtime& runtime,
                   launcher_core::update::LauncherUpdateClient client,
                   UpdateControllerOptions options);
  ~UpdateController();
  UpdateController(const UpdateController&) = delete;
  UpdateController& operator=(const UpdateController&) = delete;

  // The window, or nullptr once it is gone.
  MainWindow* window() const { return window_.data(); }
  // The offer found by the check; empty before it, after no update was found, after the offer
  // was dismissed and after a cancelled download.
  const std::optional<launcher_core::update::UpdateOffer>& pending_offer() const {
    return pending_offer_;
  }
  // The token of the current (or last) download.
  const launcher_core::CancelToken& cancel_token() const { return cancel_token_; }
  // How often the offer timer has fired.
  std::uint64_t offer_ticks() const { return offer_ticks_; }

 private:
  friend std::shared_ptr<UpdateController> init_update_controller(
      MainWindow&, launcher_core::Runtime&, launcher_core::update::LauncherUpdateClient,
      UpdateControllerOptions);
  friend void show_update_available(UpdateController&);
  friend void start_launcher_update(UpdateController&);
  friend void cancel_launcher_update(UpdateController&);
  friend struct UpdateFlows;

  QPointer<MainWindow> window_;
  launcher_core::Runtime* runtime_;
  launcher_core::update::LauncherUpdateClient client_;
  UpdateControllerOptions options_;
  std::optional<launcher_core::update::UpdateOffer> pending_offer_;
  launcher_core::CancelToken cancel_token_;
  QTimer offer_timer_;
  std::uint64_t offer_ticks_ = 0;
};

// "12.0": a byte count in МБ (1,048,576 bytes) with one digit after the point, rounded to the
// nearest tenth (an exact tie to the even digit).
std::string format_update_megabytes(std::uint64_t bytes);

// The window writes of the controller's steps, in the order they are made.
WindowWrites update_offer_writes(const launcher_core::update::UpdateOffer& offer);
WindowWrites update_download_started_writes();
// Nothing for the nothing-yet value.
WindowWrites update_progress_writes(const launcher_core::update::UpdateProgress& progress);
WindowWrites update_not_installed_writes(const std::string& reason);

// Shows the values of one download's progress channel on the UI thread: a task on the runtime
// waits for each new value and has the UI thread show the latest one, while the window is
// downloading with its buttons enabled (not while a cancel or the restart is under way). Ends by
// itself when the download has ended.
std::shared_ptr<UpdateProgressFlow> start_update_progress_flow(
    launcher_core::Runtime& runtime,
    launcher_core::WatchReceiver<launcher_core::update::UpdateProgress> progress,
    MainWindow& window);
// Shows the latest value if it has not been shown, then shows nothing more: called once the
// download has ended, so its outcome is shown after its last progress. UI thread.
void finish_update_progress_flow(UpdateProgressFlow& flow);

// Asks the running event loop to end; the toolkit's reason when there is none to end.
std::expected<void, std::string> quit_event_loop();

}  // namespace desktop
