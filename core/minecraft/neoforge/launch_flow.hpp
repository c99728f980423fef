#pragma once
// The NeoForge launch flow: from a NeoForge launch request to a running game. It resolves and
// fetches the vanilla Minecraft version, finds Java, downloads the vanilla files, prepares the
// NeoForge runtime, builds the NeoForge launch specification, confirms the player's sign-in when
// the launch carries a sign-in client, and starts the game. The built-in NeoForge backend of the
// game launcher runs it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/auth/telegram_error.hpp"
#include "core/auth/telegram_records.hpp"
#include "core/runtime/cancel.hpp"
#include "core/net/http.hpp"
#include "core/process/java.hpp"
#include "core/minecraft/launcher.hpp"
#include "core/minecraft/neoforge/launch_error.hpp"
#include "core/minecraft/rules.hpp"
#include "core/auth/offline.hpp"
#include "core/process/process.hpp"
#include "core/runtime/runtime.hpp"
#include "core/files/temp_file.hpp"

namespace launcher_core {

inline constexpr std::string_view kNeoForgeLaunchLogTarget =
    "launcher_core::minecraft::neoforge::launch";

// Asks the launcher server who is signed in with the client's stored session (the program
// passes `authenticate_telegram`). The awaitable must not depend on the callable's lifetime.
using SignInCheck =
    std::function<asio::awaitable<std::expected<auth::TelegramUser, TelegramAuthError>>(
        std::shared_ptr<const TelegramAuthClient>)>;

// What the flow needs of the program besides its inputs.
struct NeoForgeLaunchServices {
  // Where download tasks run (the runtime's executor, not a strand).
  asio::any_io_executor scheduler;
  BlockingExecutor blocking;
  FileOps* file_ops = &real_file_ops();
  // The system whose rules, natives and path rules apply.
  OperatingSystem os = host_operating_system();
  // Where Java is looked for; none: the launcher's own system and environment.
  std::optional<JavaSearch> java_search = std::nullopt;
  // Needed when the launch settings carry a sign-in client; without it such a launch is refused
  // as unauthorized rather than started unchecked.
  SignInCheck sign_in = nullptr;
};

// Runs the flow (steps in the .cpp). Cancellation is checked at fixed points and raced against
// the catalog, metadata, Java and sign-in waits; a game started while the token was set is
// killed and awaited before `Cancelled` is returned. Nothing is logged on failure. Not started
// until awaited.
asio::awaitable<std::expected<SupervisedProcess, NeoForgeLaunchError>> launch_neoforge(
    NeoForgeLaunchServices services, HttpClient http_client, LaunchAuth auth,
    NeoForgeLaunchRequest request, CancelToken cancel, NeoForgeLaunchProgressCallback progress);

// The built-in NeoForge backend: `launch` returns `launch_neoforge` with these services.
std::shared_ptr<const NeoForgeLaunchBackend> make_neoforge_launch_backend(
    NeoForgeLaunchServices services);

}  // namespace launcher_core
