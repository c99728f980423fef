// A launcher without a window for the self-update's whole-system tests, built once per version
// (LAUNCHER_CONSOLE_VERSION, with the same version record as the real program). It does at
// start-up what the launcher does for its update, in the same order:
//   1. helper mode (`--launcher-apply-update PLAN`): the update helper, exit with its code;
//   2. the health check of a fresh install (`--launcher-update-health FOLDER`);
//   3. the end of an install a helper left half done (when that put the previous version back
//      over this program, that version is started with `--launcher-update-rollback` and this one
//      ends), then the clean-up of staging folders nobody holds;
//   4. the "event loop": the health acknowledgement, then, unless started with
//      `--launcher-update-rollback`, the update check against LAUNCHER_TEST_SERVER_URL, and when
//      a newer release is offered its download and the hand-over to the helper; then it ends, as
//      the launcher ends its event loop for the helper.
// Built without the network (LAUNCHER_CONSOLE_WITHOUT_NETWORK: the Windows cross build, which
// has no HTTP client), step 4 takes the release from the folder LAUNCHER_TEST_RELEASE_DIR instead
// (its QuorvaleLauncher.exe and README.txt, offered as LAUNCHER_TEST_RELEASE_VERSION): when that
// version is newer, both files are staged as a download stages them and handed over.
// Every start appends "VERSION ARGUMENTS..." to the file LAUNCHER_TEST_RUN_LOG. With
// LAUNCHER_TEST_FAIL_HEALTH=1 a health start exits with code 3 before it acknowledges (a new
// version that crashes during start-up). LAUNCHER_TEST_HEALTH_DEADLINE_MS shortens the helper's
// wait for the new version's health. Message boxes go to standard error, or to the file
// LAUNCHER_DIALOG_LOG.
// Kill points: with LAUNCHER_TEST_STOP_AT naming a step of the helper ("launcher-exited",
// "backup-made", "readme-replaced", "executable-replaced", "new-launcher-started", "confirmed"),
// the helper stops after that step; with "downloading", the launcher stops once the release's
// download has begun (with the network only). The stopped process writes its process id and a
// line end to the file LAUNCHER_TEST_STOP_FILE and waits to be killed.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/update/handover.hpp"
#include "core/update/health.hpp"
#include "core/update/helper.hpp"
#include "core/update/semver.hpp"
#include "platform/platform.hpp"
#include "platform/system.hpp"

#ifndef LAUNCHER_CONSOLE_VERSION
#error "LAUNCHER_CONSOLE_VERSION names the version this program is built as"
#endif

namespace {

namespace fs = std::filesystem;
using namespace launcher_core;
using namespace launcher_core::update;

void print_dialog(std::string_view title, std::string_view text) {
  std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(title.size()), title.data(),
               static_cast<int>(text.size()), text.data());
}

void record_start(const std::vector<std::string>& arguments) {
  auto log = platform::environment_variable("LAUNCHER_TEST_RUN_LOG");
  if (!log) return;
  std::string line = LAUNCHER_CONSOLE_VERSION;
  for (const auto& argument : arguments) line += " " + argument;
  (void)platform::append_to_file(path_from_argument(*log), line + "\n");
}

bool variable_is(const char* name, std::string_view value) {
  auto set = platform::environment_variable(name);
  return set && *set == value;
}

// Tells the test where this process stopped and stops, holding all it holds, until the test
// kills it: every thread at once where the system can (POSIX), else the calling one (the helper
// has no other).
[[noreturn]] void stop_here() {
  if (auto file = platform::environment_variable("LAUNCHER_TEST_STOP_FILE")) {
    (void)platform::append_to_file(path_from_argument(*file),
                                   std::to_string(platform::current_process_id()) + "\n");
  }
#ifndef _WIN32
  ::raise(SIGSTOP);
#endif
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Helper mode, with the real limits unless LAUNCHER_TEST_HEALTH_DEADLINE_MS shortens the wait
// for the new version's health; a helper told to stop after a step stops there.
std::expected<std::optional<int>, IoError> run_helper(const std::vector<std::string>& arguments,
                                                      const ErrorDialog& dialog) {
  if (arguments.empty() || arguments[0] != kApplyUpdateSwitch) return std::optional<int>();
  HelperContext context;
  context.show_dialog = dialog;
  context.own_pid = static_cast<std::uint32_t>(platform::current_process_id());
  auto executable = own_executable_path();
  if (!executable) return std::unexpected(std::move(executable.error()));
  context.own_executable = std::move(*executable);
  if (auto deadline = platform::environment_variable("LAUNCHER_TEST_HEALTH_DEADLINE_MS")) {
    context.settings.health_deadline = std::chrono::milliseconds(std::atoll(deadline->c_str()));
  }
  if (auto stop = platform::environment_variable("LAUNCHER_TEST_STOP_AT")) {
    context.after_step = [stop = *stop](HelperStep step) {
      if (helper_step_name(step) == stop) stop_here();
    };
  }
  return run_update_helper(arguments, context);
}

#ifdef LAUNCHER_CONSOLE_WITHOUT_NETWORK

// Stages the release in `release` (offered as `version`) as a download does and hands it over; 0
// when the helper took over or the release is not newer.
int update_from_folder(const fs::path& release, const std::string& version) {
  auto offered = parse_semantic_version(version);
  auto running = parse_semantic_version(LAUNCHER_CONSOLE_VERSION);
  if (!offered || !running) return 10;
  if (compare_precedence(*offered, *running) != std::strong_ordering::greater) return 0;
  auto executable = own_executable_path();
  if (!executable) return 11;
  auto staging = create_staging_folder(executable->parent_path());
  if (!staging) return 12;
  const fs::path added = staging->folder.path() / kNewFolderName;
  std::error_code error;
  fs::create_directory(added, error);
  for (auto name : {kExecutableName, kReadmeName}) {
    if (!error) fs::copy_file(release / name, added / name, error);
  }
  if (error) return 12;
  auto executable_sha256 = hash_file_for_update(added / kExecutableName);
  auto readme_sha256 = hash_file_for_update(added / kReadmeName);
  if (!executable_sha256 || !readme_sha256) return 12;
  StagedUpdate staged{version, *executable_sha256, *readme_sha256, std::move(staging->folder),
                      std::move(staging->hold)};
  auto helper = prepare_update_helper(std::move(staged), *executable);
  if (!helper) {
    std::fprintf(stderr, "launcher update was not installed: %s\n",
                 helper.error().message().c_str());
    return 13;
  }
  // The helper runs on by itself; this launcher ends.
  return 0;
}

#else

// Check, download and hand over, as the update controller does; 0 when the helper took over or
// there is nothing to install.
int update_from(const std::string& server) {
  auto server_url = Url::parse(server);
  if (!server_url) return 10;
  Runtime runtime(1, 2);
  auto client = new_launcher_update_client(*server_url, runtime.network_executor());
  if (!client) {
    std::fprintf(stderr, "launcher updates disabled for this backend\n");
    return 0;
  }
  UpdateCheckSettings settings;
  settings.running_version = LAUNCHER_CONSOLE_VERSION;
  auto offer = runtime.block_on(check_launcher_update(*client, settings));
  if (!offer) {
    std::fprintf(stderr, "launcher update check skipped: %s\n", offer.error().message().c_str());
    return 0;
  }
  if (!*offer) return 0;
  auto executable = own_executable_path();
  if (!executable) return 11;
  Watch<UpdateProgress> progress(UpdateProgress{});
  if (variable_is("LAUNCHER_TEST_STOP_AT", "downloading")) {
    // Stops the whole process once the archive's body is on its way.
    runtime.spawn(
        [](WatchReceiver<UpdateProgress> seen) -> boost::asio::awaitable<void> {
          while (seen.get().phase != static_cast<std::uint8_t>(UpdatePhase::Downloading)) {
            if (!co_await seen.changed()) co_return;
          }
          stop_here();
        }(progress.subscribe()),
        boost::asio::detached);
  }
  auto staged = runtime.block_on(
      download_launcher_update(*client, **offer, executable->parent_path(), CancelToken{},
                               std::move(progress), runtime.blocking_executor()));
  if (!staged) {
    std::fprintf(stderr, "launcher update was not installed: %s\n",
                 staged.error().message().c_str());
    return 12;
  }
  auto helper = prepare_update_helper(std::move(*staged), *executable);
  if (!helper) {
    std::fprintf(stderr, "launcher update was not installed: %s\n",
                 helper.error().message().c_str());
    return 13;
  }
  // The helper runs on by itself; this launcher ends.
  return 0;
}

#endif

}  // namespace

int main(int argc, char** argv) {
  const auto given = platform::command_line_arguments(argc, argv);
  if (!given) return 2;
  const std::vector<std::string>& arguments = *given;
  record_start(arguments);
  const ErrorDialog dialog = dialog_with_log_override(print_dialog);

  auto helper = run_helper(arguments, dialog);
  if (!helper) {
    dialog(kUpdateDialogTitle, helper.error().message());
    return 1;
  }
  if (*helper) return **helper;

  std::vector<fs::path> acknowledge;
  auto health = handle_update_health(
      arguments, [&](fs::path staging) { acknowledge.push_back(std::move(staging)); });
  if (!health) {
    std::fprintf(stderr, "launcher terminated with a startup error: %s\n",
                 health.error().message().c_str());
    return 1;
  }
  if (!acknowledge.empty() && variable_is("LAUNCHER_TEST_FAIL_HEALTH", "1")) return 3;

  const auto in_use = update_health_folder(arguments);
  if (auto restored = finish_interrupted_updates(in_use)) {
    if (auto started = start_restored_launcher(*restored); !started) {
      std::fprintf(stderr, "the restored launcher did not start: %s\n",
                   started.error().message().c_str());
      return 1;
    }
    return 0;
  }
  remove_finished_staging_folders(in_use);

  for (const auto& staging : acknowledge) acknowledge_update_health(staging);
  if (is_update_rollback_start(arguments)) return 0;
#ifdef LAUNCHER_CONSOLE_WITHOUT_NETWORK
  auto release = platform::environment_variable("LAUNCHER_TEST_RELEASE_DIR");
  auto version = platform::environment_variable("LAUNCHER_TEST_RELEASE_VERSION");
  if (release && version) return update_from_folder(path_from_argument(*release), *version);
#else
  if (auto server = platform::environment_variable("LAUNCHER_TEST_SERVER_URL")) {
    return update_from(*server);
  }
#endif
  return 0;
}
