// quorvale-bench-driver: one Play of the NeoForge game through the core's own layers, without
// the core's command processor or a window: the launcher server's client config, the mods
// archive, then the NeoForge launch flow (catalog, Java, vanilla files and assets, the NeoForge
// runtime, the game). Each progress report of the flow is printed as one JSON line on stdout
// ({"step":"...","progress":0.5}), as the launcher prints each status it publishes, then
// {"step":"GameRunning"} once the game process has started; the driver waits for the game to
// exit and prints its own peak memory on stderr.
//
//   quorvale-bench-driver --server-url URL --data-dir DIR [--java-home DIR] [--player NAME]
//                         [--scheduler-threads N] [--root-certificate FILE]
//
// --root-certificate adds one trusted root (PEM) to the built-in set, for the network benchmark's
// proxy, which answers TLS with a certificate of its own authority.
//
// The manifest, assets and Maven URLs come from LAUNCHER_VERSION_MANIFEST_URL,
// LAUNCHER_ASSETS_URL and LAUNCHER_MAVEN_URL, as the local server prints them. For profiling
// the install, verification and launch layers; the benchmark itself drives quorvale-headless
// when it is built.

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "core/auth/offline.hpp"
#include "core/errors/text.hpp"
#include "core/install/mods.hpp"
#include "core/minecraft/launcher.hpp"
#include "core/minecraft/neoforge/launch_flow.hpp"
#include "core/net/http.hpp"
#include "core/runtime/log.hpp"
#include "core/runtime/runtime.hpp"
#include "core/server/client_config.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace launcher_core;

struct Options {
  std::string server_url;
  fs::path data_dir;
  std::optional<std::string> java_home;
  std::string player = "DevPlayer";
  std::optional<std::size_t> scheduler_threads;
  std::string root_certificate_pem;
};

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void step(std::string_view name) {
  std::fputs(fmt::format("{{\"step\":\"{}\"}}\n", name).c_str(), stdout);
  std::fflush(stdout);
}

std::string_view phase_name(NeoForgeLaunchPhase phase) {
  switch (phase) {
    case NeoForgeLaunchPhase::ResolveVersion:
      return "ResolveVersion";
    case NeoForgeLaunchPhase::CheckJava:
      return "CheckJava";
    case NeoForgeLaunchPhase::DownloadMinecraft:
      return "DownloadMinecraft";
    case NeoForgeLaunchPhase::PrepareNeoForge:
      return "PrepareNeoForge";
    case NeoForgeLaunchPhase::PrepareLaunch:
      return "PrepareLaunch";
    case NeoForgeLaunchPhase::StartGame:
      return "StartGame";
  }
  return "?";
}

asio::awaitable<std::expected<std::string, std::string>> fetch_text(HttpClient client, Url url) {
  auto sent = co_await client.send(HttpRequest(HttpMethod::Get, url));
  if (!sent) co_return std::unexpected(sent.error().message());
  if (!sent->status().is_success()) co_return std::unexpected(sent->status().to_string());
  std::string body;
  for (;;) {
    auto chunk = co_await sent->next_chunk();
    if (!chunk) co_return std::unexpected(chunk.error().message());
    if (!*chunk) break;
    body += **chunk;
  }
  co_return body;
}

asio::awaitable<int> play(const Options& options, Runtime& runtime, HttpClient client) {
  const fs::path game = options.data_dir / "game";
  auto server = Url::parse(options.server_url + "/api/client-config");
  if (!server) co_return 2;
  step("FetchConfig");
  auto text = co_await fetch_text(client, *server);
  if (!text) {
    std::fprintf(stderr, "client config: %s\n", text.error().c_str());
    co_return 1;
  }
  auto config = parse_client_config(*text);
  if (!config) {
    std::fprintf(stderr, "client config: %s\n", config.error().message().c_str());
    co_return 1;
  }

  step("UpdateMods");
  auto mods = co_await sync_mods_archive(client, runtime.blocking_executor(), *config, game, {},
                                         [](const ModsProgress&) {});
  if (!mods) {
    std::fprintf(stderr, "%s\n", format_error_chain(mods.error()).message.c_str());
    co_return 1;
  }

  LaunchSettings settings = initial_launch_settings(*config, game);
  auto catalog = Url::parse(env("LAUNCHER_VERSION_MANIFEST_URL"));
  auto assets = Url::parse(env("LAUNCHER_ASSETS_URL"));
  auto maven = Url::parse(env("LAUNCHER_MAVEN_URL"));
  if (!catalog || !assets || !maven) {
    std::fputs("LAUNCHER_VERSION_MANIFEST_URL, LAUNCHER_ASSETS_URL, LAUNCHER_MAVEN_URL needed\n",
               stderr);
    co_return 2;
  }
  settings.version_catalog_url = *catalog;
  settings.assets_base_url = *assets;
  settings.maven_base_url = *maven;
  auto applied = settings_with_client_config(settings, *config, std::nullopt);
  if (!applied) co_return 1;
  const NeoForgeLaunchRequest request = neoforge_launch_request(*applied, *config);

  NeoForgeLaunchServices services{.scheduler = runtime.executor(),
                                  .blocking = runtime.blocking_executor()};
  if (options.java_home) {
    JavaSearch search;
    search.environment.java_home = *options.java_home;
    services.java_search = search;
  }
  auto identity = offline_identity(options.player);
  if (!identity) co_return 2;
  // One line per report, as a status line per published status would be.
  auto progress = [](const NeoForgeLaunchProgress& p) {
    if (p.fraction) {
      std::fputs(
          fmt::format("{{\"step\":\"{}\",\"progress\":{}}}\n", phase_name(p.phase), *p.fraction)
              .c_str(),
          stdout);
      std::fflush(stdout);
    } else {
      step(phase_name(p.phase));
    }
  };
  auto started = co_await launch_neoforge(services, client, offline_launch_auth(*identity), request,
                                          {}, progress);
  if (!started) {
    std::fprintf(stderr, "%s\n", format_error_chain(started.error()).message.c_str());
    co_return 1;
  }
  step("GameRunning");
  for (;;) {
    auto output = co_await started->next_output();
    if (!output) break;
  }
  auto exit = co_await wait_process(std::move(*started));
  step("GameExited");
  co_return exit && exit->exit_code == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  options.server_url = env("LAUNCHER_SERVER_URL");
  options.data_dir = env("LAUNCHER_DATA_DIR");
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--server-url") {
      options.server_url = argv[i + 1];
    } else if (flag == "--data-dir") {
      options.data_dir = path_from_utf8(argv[i + 1]);
    } else if (flag == "--java-home") {
      options.java_home = argv[i + 1];
    } else if (flag == "--player") {
      options.player = argv[i + 1];
    } else if (flag == "--scheduler-threads") {
      options.scheduler_threads = std::strtoul(argv[i + 1], nullptr, 10);
    } else if (flag == "--root-certificate") {
      std::ifstream in(path_from_utf8(argv[i + 1]), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[i + 1]);
        return 2;
      }
      options.root_certificate_pem = text.str();
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (options.server_url.empty() || options.data_dir.empty()) {
    std::fputs("usage: quorvale-bench-driver --server-url URL --data-dir DIR [--java-home DIR]\n",
               stderr);
    return 2;
  }
  std::error_code created;
  fs::create_directories(options.data_dir / "game", created);
  int code = 0;
  {
    Runtime runtime(options.scheduler_threads.value_or(default_scheduler_threads()));
    HttpClientOptions client_options;
    client_options.extra_root_certificate_pem = options.root_certificate_pem;
    auto client = build_http_client(runtime.network_executor(), client_options);
    if (!client) {
      std::fprintf(stderr, "%s\n", client.error().message().c_str());
      return 2;
    }
    code = runtime.block_on(play(options, runtime, *client));
  }
#ifndef _WIN32
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "peak_rss_kib=%ld\n", usage.ru_maxrss);
#endif
  return code;
}
