#pragma once
// The local server's stand-in for the Minecraft game server: a fake status server on 127.0.0.1
// that the served client config names in "serverIP" and in its first "servers" entry, so a
// launcher's server card has something to ask. Its mode can be switched at run time:
//
//   GET  /_control/status   {"mode": "online", "address": "127.0.0.1:PORT"}
//   POST /_control/status   {"mode": "online" | "silent" | "off"}
//
// online answers the status and the ping; silent accepts connections and never answers; off
// listens on nothing, so connections are refused. The port stays the same across switches.

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/record.hpp"
#include "tests/support/status_server.hpp"
#include "tools/devserver/world.hpp"

namespace devserver {

enum class GameServerMode { Online, Silent, Off };

constexpr auto json_enum(const GameServerMode*) {
  using E = GameServerMode;
  return launcher_core::json::enumeration<E>(
      {{E::Online, "online"}, {E::Silent, "silent"}, {E::Off, "off"}});
}

std::expected<GameServerMode, std::string> parse_game_server_mode(std::string_view text);
std::string_view game_server_mode_name(GameServerMode mode);

struct GameServerOptions {
  GameServerMode mode = GameServerMode::Online;
  unsigned short port = 0;  // 0: an ephemeral port
};

class GameServer {
 public:
  // Takes the port (even for "off") and starts answering in the given mode. `version_name` is
  // the game version the status names.
  static std::expected<std::unique_ptr<GameServer>, std::string> start(
      const GameServerOptions& options, std::string version_name);
  ~GameServer();
  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;

  unsigned short port() const { return port_; }
  // "127.0.0.1:PORT"
  std::string address() const;
  GameServerMode mode() const;
  std::expected<void, std::string> set_mode(GameServerMode mode);
  // Connections accepted since the server started (across mode switches: none while off).
  std::size_t connection_count() const;
  // {"mode": ..., "address": ...}
  std::string json() const;
  // Answers a request to /_control/status: the HTTP status and the JSON body.
  std::pair<unsigned, std::string> control(std::string_view method, std::string_view body);

 private:
  GameServer(unsigned short port, std::string status_json)
      : port_(port), status_json_(std::move(status_json)) {}
  std::expected<void, std::string> apply(GameServerMode mode);

  const unsigned short port_;
  const std::string status_json_;
  mutable std::mutex mutex_;
  GameServerMode mode_ = GameServerMode::Off;
  std::unique_ptr<test_support::FakeStatusServer> listener_;
  std::size_t earlier_connections_ = 0;  // of listeners stopped by "off"
};

// Names the game server in the world's client config: "serverIP" and the first "servers" entry.
void name_game_server(WorldInfo& info, const std::string& address);

}  // namespace devserver
