/*
 * Runs a fake status server on one fixed local port and switches it between answering, staying
 * silent and being closed. `start` builds the status document and takes the port, and later
 * switches go through `set_mode` or `control`, both ending in `apply`. The mutex guards the mode,
 * the listener and the connection count; the port and the status text are constant after
 * construction and are read without it.
 */
#include "tools/devserver/game_server.hpp"

#include <fmt/format.h>

#include <boost/system/system_error.hpp>

#include "core/json/writer.hpp"

namespace devserver {

namespace json = launcher_core::json;

namespace {

// The body of a switching request. The record is closed and its one field required, so `{}` or an
// extra key is refused and `control` answers 400.
struct ModeSwitch {
  GameServerMode mode = GameServerMode::Online;
};

constexpr auto json_record(const ModeSwitch*) {
  return json::record<ModeSwitch>("ModeSwitch", json::Openness::Closed,
                                  json::required("mode", &ModeSwitch::mode));
}

std::string error_json(std::string_view message) {
  json::Writer w(json::Layout::Compact);
  w.begin_object();
  w.key("error");
  w.string(message);
  w.end_object();
  return w.take();
}

}  // namespace

std::expected<GameServerMode, std::string> parse_game_server_mode(std::string_view text) {
  if (text == "online") return GameServerMode::Online;
  if (text == "silent") return GameServerMode::Silent;
  if (text == "off") return GameServerMode::Off;
  return std::unexpected("unknown game server mode " + std::string(text) +
                         " (online, silent or off)");
}

std::string_view game_server_mode_name(GameServerMode mode) {
  switch (mode) {
    case GameServerMode::Online:
      return "online";
    case GameServerMode::Silent:
      return "silent";
    case GameServerMode::Off:
      return "off";
  }
  return "";
}

// Returns a server that already holds its port, or a message when the port cannot be taken or the
// mode cannot be applied.
std::expected<std::unique_ptr<GameServer>, std::string> GameServer::start(
    const GameServerOptions& options, std::string version_name) {
  json::Writer w(json::Layout::Compact);
  w.begin_object();
  w.key("version");
  w.begin_object();
  w.key("name");
  w.string(version_name);
  w.key("protocol");
  w.u64(767);
  w.end_object();
  w.key("players");
  w.begin_object();
  w.key("max");
  w.u64(20);
  w.key("online");
  w.u64(0);
  w.end_object();
  w.key("description");
  w.begin_object();
  w.key("text");
  w.string("Quorvale Dev");
  w.end_object();
  w.end_object();

  // The port is taken once by listening on it, also when the server starts switched off.
  unsigned short port = options.port;
  // Starts silent because the final behaviour is set by `apply` below. Listening throws when the
  // port is taken, and the catch turns that into the returned message.
  std::unique_ptr<test_support::FakeStatusServer> first;
  try {
    first = std::make_unique<test_support::FakeStatusServer>(
        test_support::StatusBehaviour{.mode = test_support::StatusMode::Silent}, port);
  } catch (const boost::system::system_error& error) {
    return std::unexpected(
        fmt::format("cannot listen on 127.0.0.1:{}: {}", port, error.code().message()));
  }
  // With port 0 the real number is known only now. It is stored so that a later switch from "off"
  // can listen on the same port again.
  port = first->port();
  std::unique_ptr<GameServer> server(new GameServer(port, w.take()));
  server->listener_ = std::move(first);
  // Called without the lock, as no other thread can know this object yet. For "off" it closes the
  // listener just opened, leaving only the port number.
  if (auto applied = server->apply(options.mode); !applied) {
    return std::unexpected(applied.error());
  }
  return server;
}

GameServer::~GameServer() = default;

std::string GameServer::address() const { return fmt::format("127.0.0.1:{}", port_); }

GameServerMode GameServer::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

// Holds the lock for the whole switch, so `mode` and `connection_count` cannot see a half-made
// change.
std::expected<void, std::string> GameServer::set_mode(GameServerMode mode) {
  std::lock_guard lock(mutex_);
  return apply(mode);
}

// The caller must hold the mutex once the server is shared; taking it here would deadlock with
// `set_mode`. If listening again fails, `mode_` and the empty `listener_` stay as they were.
std::expected<void, std::string> GameServer::apply(GameServerMode mode) {
  if (mode == GameServerMode::Off) {
    // The count dies with the listener, so it is added up first: 3 connections before "off" and 2
    // after the next "online" make 5.
    if (listener_) earlier_connections_ += listener_->connection_count();
    listener_.reset();
    mode_ = mode;
    return {};
  }
  const test_support::StatusBehaviour behaviour{.mode = mode == GameServerMode::Online
                                                            ? test_support::StatusMode::Online
                                                            : test_support::StatusMode::Silent,
                                                .status_json = status_json_};
  if (!listener_) {
    try {
      listener_ = std::make_unique<test_support::FakeStatusServer>(behaviour, port_);
    } catch (const boost::system::system_error& error) {
      return std::unexpected(
          fmt::format("cannot listen on 127.0.0.1:{}: {}", port_, error.code().message()));
    }
  }
  // Changes a listener that is already running in place, so going between online and silent never
  // closes the port.
  listener_->set_behaviour(behaviour);
  mode_ = mode;
  return {};
}

std::size_t GameServer::connection_count() const {
  std::lock_guard lock(mutex_);
  return earlier_connections_ + (listener_ ? listener_->connection_count() : 0);
}

// `mode()` takes the lock itself, so this must not be called with the mutex held.
std::string GameServer::json() const {
  json::Writer w(json::Layout::Compact);
  w.begin_object();
  w.key("mode");
  w.string(game_server_mode_name(mode()));
  w.key("address");
  w.string(address());
  w.end_object();
  return w.take();
}

// GET and HEAD report the state; POST and PUT switch it and then report the new one. A body that
// does not parse gives 400 and changes nothing, while a port that cannot be taken again gives 500.
std::pair<unsigned, std::string> GameServer::control(std::string_view method,
                                                     std::string_view body) {
  if (method == "GET" || method == "HEAD") return {200, json()};
  if (method != "POST" && method != "PUT") return {405, error_json("method not allowed")};
  auto parsed = json::parse<ModeSwitch>(body);
  if (!parsed) return {400, error_json(parsed.error().message())};
  if (auto switched = set_mode(parsed->mode); !switched) return {500, error_json(switched.error())};
  return {200, json()};
}

// Entries after the first are left alone, and the first keeps its other fields; only an empty list
// gets a new entry.
void name_game_server(WorldInfo& info, const std::string& address) {
  info.server_ip = address;
  if (info.servers.empty()) {
    info.servers.push_back(ServerEntry{"Quorvale Dev", address});
  } else {
    info.servers.front().address = address;
  }
}

}  // namespace devserver
