#pragma once
// The home screen's server card. `show_server_info` resets it with the build's version and the
// game server address; the monitor that pings the server plugs in here.
#include <memory>
#include <optional>
#include <string>

#include "desktop/main_window.hpp"
#include "desktop/status_presentation.hpp"

namespace desktop {

WindowWrites server_info_writes(const std::string& version, const std::string& address);
void show_server_info(MainWindow& window, const std::string& version, const std::string& address);

struct ServerMonitor {
  std::string address;
};

std::shared_ptr<ServerMonitor> start_server_monitor(MainWindow& window, const std::string& address);

// A status named a (possibly new) game server address.
void set_monitored_address(ServerMonitor& monitor, MainWindow& window,
                           std::optional<std::string> address);

}  // namespace desktop
