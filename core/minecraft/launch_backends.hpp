#pragma once
// The game launcher the program runs with: both built-in launch backends (vanilla and NeoForge)
// on one runtime, with the launcher's sign-in check.

#include <optional>

#include "core/net/http.hpp"
#include "core/process/java.hpp"
#include "core/minecraft/launcher.hpp"
#include "core/minecraft/rules.hpp"
#include "core/runtime/runtime.hpp"
#include "core/files/temp_file.hpp"

namespace launcher_core {

// The built-in vanilla and NeoForge backends on `runtime`'s scheduler and blocking pool, for the
// system `os`, looking for Java as `java_search` says (none: the launcher's system and current
// environment), confirming the signed-in player with `authenticate_telegram`.
GameLauncher builtin_game_launcher(Runtime& runtime, HttpClient http_client,
                                   LaunchSettings settings,
                                   std::optional<JavaSearch> java_search = std::nullopt,
                                   OperatingSystem os = host_operating_system(),
                                   FileOps* file_ops = &real_file_ops());

}  // namespace launcher_core
