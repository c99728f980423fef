#pragma once
// The home screen's server card: whether the game server of the current build answers, and how
// fast. A task on the async runtime asks the monitored address with the server status query, one
// query at a time with a pause after each, and starts over at once when the address changes; a
// loop hands each result to the UI thread, which shows it only while its address is still the
// current one. `show_server_info` resets the card with the build's version and address.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/runtime/runtime.hpp"
#include "core/runtime/sync.hpp"
#include "desktop/window/main_window.hpp"
#include "desktop/home/status_presentation.hpp"

namespace desktop {

inline constexpr std::string_view kServerMonitorLogTarget = "QuorvaleLauncher::server_monitor";

WindowWrites server_info_writes(const std::string& version, const std::string& address);
void show_server_info(MainWindow& window, const std::string& version, const std::string& address);

// What the card shows.
struct ServerState {
  enum class Kind { NotConfigured, Checking, Online, Offline };
  Kind kind = Kind::NotConfigured;
  // The round trip in milliseconds, 1 to 2147483647; Online only.
  std::int32_t ping_ms = 0;

  static ServerState online(std::int32_t ping_ms) { return {Kind::Online, ping_ms}; }
  static ServerState offline() { return {Kind::Offline, 0}; }
  bool operator==(const ServerState&) const = default;
};

// One result of the task: the address asked and what came of it (Online or Offline).
struct ServerStatusUpdate {
  std::string address;
  ServerState state;
  bool operator==(const ServerStatusUpdate&) const = default;
};

// The round trip in whole microseconds (finer parts dropped), divided by 1000 and rounded up,
// within 1 to 2147483647.
std::int32_t ping_ms_from_round_trip(std::chrono::nanoseconds round_trip);
// The card's bars: 3 up to 100 ms, 2 up to 250 ms, 1 above.
std::int32_t server_signal_bars(std::int32_t ping_ms);
// The card's text, online flag, bars and ping for a state, in that order.
WindowWrites server_status_writes(const ServerState& state);
void show_server_status(MainWindow& window, const ServerState& state);

struct ServerMonitorTimings {
  // After each finished query.
  std::chrono::milliseconds pause = std::chrono::seconds(15);
  // Of one query, from name resolution to the pong.
  std::chrono::milliseconds timeout = std::chrono::seconds(5);
};

// The status channel: the latest update, and whether its receiver is still there (a watch that
// the receiving side holds and never writes; dropping it closes it).
struct ServerStatusSender {
  launcher_core::Watch<std::optional<ServerStatusUpdate>> updates;
  launcher_core::WatchReceiver<std::monostate> receiver_presence;
};
struct ServerStatusReceiver {
  launcher_core::WatchReceiver<std::optional<ServerStatusUpdate>> updates;
  launcher_core::Watch<std::monostate> presence;
};
std::pair<ServerStatusSender, ServerStatusReceiver> make_server_status_channel();

// Owns the sending side of the address channel; shared on the UI thread. When every handle is
// gone the task ends.
class ServerMonitor {
 public:
  explicit ServerMonitor(std::string address) : address_(std::move(address)) {}
  // The address being monitored (empty: none).
  std::string address() const { return address_.get(); }
  launcher_core::WatchReceiver<std::string> subscribe() const { return address_.subscribe(); }
  void replace_address(std::string address) { address_.send(std::move(address)); }

 private:
  launcher_core::Watch<std::string> address_;
};

// Resets the card for `address` ("Сервер не задан" when empty, else "Проверка сервера"), starts
// the loop that shows results on the UI thread and spawns the task on the runtime. UI thread.
std::shared_ptr<ServerMonitor> start_server_monitor(MainWindow& window,
                                                    launcher_core::Runtime& runtime,
                                                    const std::string& address,
                                                    ServerMonitorTimings timings = {});

// A status named a game server address (none counts as empty). The same address changes
// nothing; another one wakes the task, which drops its query and asks the new one at once, and
// the card is reset for it. `server_address` is not written here. UI thread.
void set_monitored_address(ServerMonitor& monitor, MainWindow& window,
                           std::optional<std::string> address);

// The background task: asks the current address, stores each result in the status channel,
// pauses, and again; an empty address waits for a change. Ends when the status receiver or every
// address sender is gone. Failures are logged at debug level only.
boost::asio::awaitable<void> server_monitor_task(ServerMonitorTimings timings,
                                                 launcher_core::WatchReceiver<std::string> address,
                                                 ServerStatusSender status);

}  // namespace desktop
