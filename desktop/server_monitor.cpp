/*
 * Resets the server card through a list of window writes and keeps the monitored address in a
 * shared object. Starting the monitor or changing its address only stores the text.
 */
#include "desktop/server_monitor.hpp"

#include "desktop/ui_thread.hpp"

namespace desktop {

// The address doubles as a marker: kNoValue, the dash that core_status_writes uses for a config
// without an address, selects "Сервер не задан".
WindowWrites server_info_writes(const std::string& version, const std::string& address) {
  return {
      {"nickname", std::string()},
      {"nickname_error", std::string()},
      {"game_version", version},
      {"server_address", address},
      {"server_status_text",
       std::string(address == kNoValue ? "Сервер не задан" : "Проверка сервера")},
      {"server_online", false},
      {"server_signal", std::int32_t{0}},
      {"server_ping_ms", std::int32_t{-1}},
  };
}

void show_server_info(MainWindow& window, const std::string& version, const std::string& address) {
  apply_writes(window, server_info_writes(version, address));
}

std::shared_ptr<ServerMonitor> start_server_monitor(MainWindow&, const std::string& address) {
  return std::make_shared<ServerMonitor>(ServerMonitor{address});
}

void set_monitored_address(ServerMonitor& monitor, MainWindow&, std::optional<std::string> address) {
  monitor.address = address.value_or("");
}

}  // namespace desktop
