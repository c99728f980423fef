#pragma once
// Helpers of the workflow tests: scripted launch backends, real short-lived processes (a stand-in
// game built for this host, or /bin/sh), a launcher server on loopback, and a started core whose
// every status is recorded.

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/files/digest.hpp"
#include "core/minecraft/launcher.hpp"
#include "core/process/process.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tests/scratch_dir.hpp"
#include "core/workflow/core.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/zip_builder.hpp"

namespace launcher_core::testing {

namespace fs = std::filesystem;

// A real process: /bin/sh runs `script`; the "-cp", classpath and main class that the process
// runner appends become the script's $0 and arguments and are ignored. POSIX hosts only.
inline LaunchSpec shell_launch(std::string script, fs::path working_directory = "/") {
  LaunchSpec launch;
  launch.java_executable = "/bin/sh";
  launch.jvm_arguments = {"-c", std::move(script)};
  launch.main_class = "Main";
  launch.working_directory = std::move(working_directory);
  return launch;
}

inline std::expected<SupervisedProcess, VanillaLaunchError> start_shell(
    asio::any_io_executor executor, std::string script) {
  auto process = spawn_supervised_process(std::move(executor), shell_launch(std::move(script)));
  if (!process) return std::unexpected(VanillaLaunchError::Process{std::move(process.error())});
  return std::move(*process);
}

// The stand-in game of any host: the platform layer's test child (LAUNCHER_TEST_CHILD), built for
// it. Its mode goes where the JVM arguments stand; the "-cp", classpath and main class that the
// process runner appends follow it and are ignored. It ends at once with code 0, or runs (its
// output "ready") until it is stopped.
inline const std::vector<std::string> kGameEnds = {"exit", "0"};
inline const std::vector<std::string> kGameRuns = {"sleep"};

inline std::expected<SupervisedProcess, VanillaLaunchError> start_stand_in(
    asio::any_io_executor executor, std::vector<std::string> mode) {
  LaunchSpec launch;
  launch.java_executable = LAUNCHER_TEST_CHILD;
  launch.jvm_arguments = std::move(mode);
  launch.main_class = "Main";
  launch.working_directory = fs::temp_directory_path();
  auto process = spawn_supervised_process(std::move(executor), std::move(launch));
  if (!process) return std::unexpected(VanillaLaunchError::Process{std::move(process.error())});
  return std::move(*process);
}

// A vanilla backend whose flow is a script; it remembers what each launch received.
class ScriptedVanillaBackend final : public VanillaLaunchBackend {
 public:
  using Result = std::expected<SupervisedProcess, VanillaLaunchError>;
  using Script =
      std::function<asio::awaitable<Result>(LaunchSettings, CancelToken, LaunchProgressCallback)>;

  explicit ScriptedVanillaBackend(Script script) : script_(std::move(script)) {}

  asio::awaitable<Result> launch(HttpClient, LaunchAuth auth, LaunchSettings settings,
                                 CancelToken cancel,
                                 LaunchProgressCallback progress) const override {
    {
      std::lock_guard lock(mutex_);
      launches_.push_back({auth, settings});
    }
    co_return co_await script_(std::move(settings), std::move(cancel), std::move(progress));
  }

  struct Launch {
    LaunchAuth auth;
    LaunchSettings settings;
  };
  std::vector<Launch> launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
  }

 private:
  Script script_;
  mutable std::mutex mutex_;
  mutable std::vector<Launch> launches_;
};

class ScriptedNeoForgeBackend final : public NeoForgeLaunchBackend {
 public:
  using Result = std::expected<SupervisedProcess, NeoForgeLaunchError>;
  using Script = std::function<asio::awaitable<Result>(NeoForgeLaunchRequest, CancelToken,
                                                       NeoForgeLaunchProgressCallback)>;

  explicit ScriptedNeoForgeBackend(Script script) : script_(std::move(script)) {}

  asio::awaitable<Result> launch(HttpClient, LaunchAuth, NeoForgeLaunchRequest request,
                                 CancelToken cancel,
                                 NeoForgeLaunchProgressCallback progress) const override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    co_return co_await script_(std::move(request), std::move(cancel), std::move(progress));
  }

  std::vector<NeoForgeLaunchRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // A discovery that finds nothing; the majors asked for are kept.
  class NoJava final : public EarlyJavaDiscovery {
   public:
    explicit NoJava(std::uint32_t major) : major_(major) {}
    std::uint32_t required_major() const override { return major_; }
    asio::awaitable<std::optional<std::expected<JavaRuntime, JavaError>>> result() override {
      co_return std::expected<JavaRuntime, JavaError>(
          std::unexpected(JavaError::JavaNotFound{major_}));
    }
    asio::awaitable<void> stop() override { co_return; }

   private:
    std::uint32_t major_;
  };

  std::shared_ptr<EarlyJavaDiscovery> start_java_discovery(
      std::uint32_t required_major) const override {
    auto started = std::make_shared<NoJava>(required_major);
    std::lock_guard lock(mutex_);
    java_discoveries_.push_back(started);
    return started;
  }

  std::vector<std::shared_ptr<EarlyJavaDiscovery>> java_discoveries() const {
    std::lock_guard lock(mutex_);
    return java_discoveries_;
  }

 private:
  Script script_;
  mutable std::mutex mutex_;
  mutable std::vector<NeoForgeLaunchRequest> requests_;
  mutable std::vector<std::shared_ptr<EarlyJavaDiscovery>> java_discoveries_;
};

// A NeoForge backend for tests that only launch the plain game: a launch through it fails.
inline std::shared_ptr<ScriptedNeoForgeBackend> unused_neoforge_backend() {
  return std::make_shared<ScriptedNeoForgeBackend>(
      [](NeoForgeLaunchRequest, CancelToken,
         NeoForgeLaunchProgressCallback) -> asio::awaitable<ScriptedNeoForgeBackend::Result> {
        co_return std::unexpected(NeoForgeLaunchError::Cancelled{});
      });
}

// Waits until the token is cancelled, then reports the flow's cancellation.
inline asio::awaitable<ScriptedVanillaBackend::Result> vanilla_until_cancelled(CancelToken token) {
  co_await cancel_token_cancelled(token);
  co_return std::unexpected(VanillaLaunchError::Cancelled{});
}

inline ClientConfig test_client_config(const test_support::TestHttpServer& server,
                                       std::string loader, std::string mods_hash) {
  ClientConfig config;
  config.version = "1.21.1";
  config.loader = std::move(loader);
  config.loader_version = "21.1.77";
  config.java_version = 21;
  config.min_memory = 1024;
  config.max_memory = 4096;
  config.jvm_args = {"-XX:+UseG1GC"};
  config.mods_hash = std::move(mods_hash);
  config.mods_url = *Url::parse(server.url("/mods.zip"));
  config.server_ip = "play.example.net";
  return config;
}

// The client config as the launcher server sends it.
inline std::string client_config_json(const ClientConfig& config) {
  std::string jvm;
  for (const auto& arg : config.jvm_args) jvm += (jvm.empty() ? "\"" : ",\"") + arg + "\"";
  return "{\"version\":\"" + config.version + "\",\"loader\":\"" + config.loader +
         "\",\"loaderVersion\":\"" + config.loader_version +
         "\",\"javaVersion\":" + std::to_string(config.java_version) +
         ",\"minMemory\":" + std::to_string(config.min_memory) +
         ",\"maxMemory\":" + std::to_string(config.max_memory) + ",\"jvmArgs\":[" + jvm +
         "],\"servers\":[],\"modsHash\":\"" + config.mods_hash + "\",\"modsURL\":\"" +
         config.mods_url.as_string() + "\",\"serverIP\":\"" + config.server_ip + "\"}";
}

// A started core on a runtime of its own, with every published status recorded in order.
class CoreHarness {
 public:
  CoreHarness() : runtime_(2, 2) {}
  // Declare the harness before anything that holds its HTTP client, so it goes last.
  ~CoreHarness() { stop(); }

  Runtime& runtime() { return runtime_; }

  HttpClient http_client() {
    auto client = build_http_client(runtime_.executor());
    if (!client) throw std::runtime_error(client.error().message());
    return *client;
  }

  // Starts the core; the pause after a Play is shortened unless `pause` says otherwise.
  void start(CoreConfig config,
             std::chrono::steady_clock::duration pause = std::chrono::milliseconds(1)) {
    config.options.play_pause = pause;
    auto [tap, taken] = make_unbounded_channel<CoreStatus>();
    taken_.emplace(std::move(taken));
    handle_.emplace(start_core(std::move(config), runtime_, std::move(tap)));
  }

  CoreHandle& handle() { return *handle_; }

  void send(CoreCommand command) {
    auto sent = runtime_.block_on(send_command(*handle_, command));
    ASSERT_TRUE(sent);
  }

  // Records statuses until one satisfies `done` (which is returned); fails the test after
  // `cap`.
  CoreStatus wait_for(const std::function<bool(const CoreStatus&)>& done,
                      std::chrono::milliseconds cap = std::chrono::seconds(60)) {
    for (;;) {
      auto next = runtime_.block_on(next_status(cap));
      if (!next) {
        ADD_FAILURE() << "no matching status came";
        return seen_.empty() ? CoreStatus{} : seen_.back();
      }
      seen_.push_back(*next);
      if (done(*next)) return *next;
    }
  }

  // Waits until the workflow started by a Play has ended in an idle state (the workflow may
  // already be under way).
  CoreStatus wait_for_idle() {
    bool left_idle = !seen_.empty() && !is_idle_state(seen_.back().state);
    return wait_for([&](const CoreStatus& status) {
      if (!is_idle_state(status.state)) left_idle = true;
      return left_idle && is_idle_state(status.state);
    });
  }

  const std::vector<CoreStatus>& seen() const { return seen_; }
  void forget_seen() { seen_.clear(); }

  std::vector<std::string> seen_states() const {
    std::vector<std::string> states;
    for (const auto& status : seen_) {
      std::string text(launcher_state_name(status.state));
      if (status.step) text += "/" + std::string(progress_step_name(*status.step));
      if (states.empty() || states.back() != text) states.push_back(text);
    }
    return states;
  }

  // Drops the handle: the processor ends.
  void stop() { handle_.reset(); }

 private:
  asio::awaitable<std::optional<CoreStatus>> next_status(std::chrono::milliseconds cap) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, cap);
    auto raced = co_await (taken_->receive() || timer.async_wait(asio::use_awaitable));
    if (raced.index() == 0) co_return std::get<0>(raced);
    co_return std::nullopt;
  }

  Runtime runtime_;
  std::optional<ChannelReceiver<CoreStatus>> taken_;
  std::optional<CoreHandle> handle_;
  std::vector<CoreStatus> seen_;
};

inline OfflineIdentity player(std::string_view name) { return *offline_identity(name); }

}  // namespace launcher_core::testing
