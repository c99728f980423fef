#pragma once
// The vanilla launch flow: from the launch settings of one Play to a running plain Minecraft. It
// resolves the version in the version catalog and fetches its metadata, finds Java, downloads and
// verifies the client, libraries, native archives, asset index and assets, builds the exact Java
// command line, confirms the player's sign-in when the settings carry a sign-in client, and
// starts the game. The built-in vanilla backend of the game launcher runs it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/auth/offline.hpp"
#include "core/files/temp_file.hpp"
#include "core/minecraft/launcher.hpp"
#include "core/minecraft/launcher_error.hpp"
#include "core/minecraft/rules.hpp"
#include "core/minecraft/version_metadata.hpp"
#include "core/net/http.hpp"
#include "core/process/java.hpp"
#include "core/process/process.hpp"
#include "core/runtime/cancel.hpp"
#include "core/runtime/runtime.hpp"

namespace launcher_core {

inline constexpr std::string_view kVanillaLaunchLogTarget = "launcher_core::minecraft::launcher";

// What the flow needs of the program besides its inputs.
struct VanillaLaunchServices {
  // Where download tasks run and where the game's waits complete (the runtime's executor, not a
  // strand).
  asio::any_io_executor scheduler;
  BlockingExecutor blocking;
  FileOps* file_ops = &real_file_ops();
  // The system whose rules, natives and path rules apply.
  OperatingSystem os = host_operating_system();
  // Where Java is looked for; none: the launcher's own system and environment.
  std::optional<JavaSearch> java_search = std::nullopt;
};

// The fraction shown while a launch downloads, from the byte counters of its two download sets
// (the version's files, then the assets). It never goes down and ends at exactly 1.0: the first
// set fills the share of the whole that its bytes have against the assets' announced total size
// (the version's `assetIndex.totalSize`; half when the version does not announce it), the second
// set the rest. Safe to call from several threads; nothing is shown when the fraction would not
// change by at least `step`, except for the final 1.0.
class DownloadFraction {
 public:
  // `has_assets`: the version names an asset index; `announced_assets`: the total size of its
  // assets as the version announces it.
  DownloadFraction(bool has_assets, std::optional<std::uint64_t> announced_assets,
                   float step = 0.001F)
      : has_assets_(has_assets), announced_assets_(announced_assets), step_(step) {}

  // Calls `show` with the fraction for these counters when there is one to show. The calls of
  // `show` are made one at a time, in the order of the fractions, even when the counters are
  // reported from several threads at once.
  template <class Show>
  void report(std::uint64_t done, std::uint64_t total, Show&& show) {
    std::lock_guard lock(mutex_);
    if (auto shown = next(done, total)) show(*shown);
  }

 private:
  // The fraction to show next, if any; called with `mutex_` held.
  std::optional<float> next(std::uint64_t done, std::uint64_t total);

  std::mutex mutex_;
  bool has_assets_;
  std::optional<std::uint64_t> announced_assets_;
  float step_;
  std::optional<std::uint64_t> first_total_;
  float shown_ = -1.0F;
};

// Runs the flow. Java is looked for while the version's files and the assets download, with
// every outcome that of Java first, then the downloads: the download step is reported (and its
// progress shown) only once Java is found; a missing Java stops the downloads and is the
// failure, even when a download failed meanwhile; a failed download counts once Java is found.
// Cancellation is checked at fixed points and raced against the catalog, metadata, Java and
// sign-in waits (while Java is looked for, a cancellation stops the search and the downloads
// and gives `Cancelled`); during the downloads it ends the acquisition. The flow ends only after
// the search and the downloads have ended. Nothing is logged on failure (the game actor does).
// Not started until awaited.
asio::awaitable<std::expected<SupervisedProcess, VanillaLaunchError>> launch_vanilla(
    VanillaLaunchServices services, HttpClient http_client, LaunchAuth auth,
    LaunchSettings settings, CancelToken cancel, LaunchProgressCallback progress);

// The built-in vanilla backend: `launch` returns `launch_vanilla` with these services.
std::shared_ptr<const VanillaLaunchBackend> make_vanilla_launch_backend(
    VanillaLaunchServices services);

}  // namespace launcher_core
