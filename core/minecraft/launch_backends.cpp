/*
 * Assembles both launch backends over the same executors, operating system and file operations,
 * then joins them into one `GameLauncher`. Each backend takes over its own bundle of services, so
 * the bundles are built first and moved into the factories.
 */
#include "core/minecraft/launch_backends.hpp"

#include <memory>
#include <utility>

#include "core/auth/telegram.hpp"
#include "core/minecraft/neoforge/launch_flow.hpp"
#include "core/minecraft/vanilla_launch.hpp"

namespace launcher_core {

GameLauncher builtin_game_launcher(Runtime& runtime, HttpClient http_client,
                                   LaunchSettings settings, std::optional<JavaSearch> java_search,
                                   OperatingSystem os, FileOps* file_ops) {
  // `java_search` is copied here because the NeoForge services below still need it; that last use
  // moves it.
  VanillaLaunchServices vanilla{runtime.executor(), runtime.blocking_executor(), file_ops, os,
                                java_search};
  SignInCheck sign_in = [](std::shared_ptr<const TelegramAuthClient> client) {
    // The check takes its own copy of the client, so it outlives this pointer.
    return authenticate_telegram(*client);
  };
  NeoForgeLaunchServices neoforge{runtime.executor(),     runtime.blocking_executor(), file_ops, os,
                                  std::move(java_search), std::move(sign_in)};
  auto vanilla_backend = make_vanilla_launch_backend(std::move(vanilla));
  auto neoforge_backend = make_neoforge_launch_backend(std::move(neoforge));
  // A null backend from either factory would make this throw std::invalid_argument.
  return new_game_launcher(std::move(http_client), std::move(settings), std::move(vanilla_backend),
                           std::move(neoforge_backend));
}

}  // namespace launcher_core
