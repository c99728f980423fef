#pragma once
// A fake Minecraft game server that answers the server list exchange (handshake, status request,
// status response, ping, pong) well or in one of many wrong ways. It listens on 127.0.0.1 only,
// runs on its own thread, and records every connection: when it was accepted and closed, and
// every byte the client sent.
//
//   FakeStatusServer server;                                   // online, ephemeral port
//   server.set_behaviour({.mode = StatusMode::Silent});
//   query_server_status(server.address(), 200ms);              // "127.0.0.1:PORT"
//
// Free of GoogleTest, so the local server program can run one too.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

enum class StatusMode {
  Online,            // the status, then the pong echoed (after `pong_delay`)
  Silent,            // accepts and reads, never answers
  CloseAtOnce,       // closes each connection as soon as it is accepted
  Garbage,           // answers bytes that are no packet (a length VarInt of six bytes)
  ZeroLength,        // a packet length of 0, then nothing more
  OversizedLength,   // a packet length of 1 MiB + 1, then nothing more
  WrongPacketId,     // the status in a packet of ID 0x01
  ShortString,       // the status string one byte shorter than its declared length
  InvalidJson,       // a status text that is not JSON
  NoProtocol,        // a status without version.protocol
  WrongPongPayload,  // the pong with another payload
  WrongPongId,       // the pong with packet ID 0x02
  WrongPongLength,   // the pong with one byte more
};

// A status as a small modern server sends it.
inline constexpr std::string_view kOnlineStatusJson =
    R"({"version":{"name":"1.21.1","protocol":767},"players":{"max":20,"online":0},)"
    R"("description":{"text":"A Minecraft Server"},"enforcesSecureChat":false})";

struct StatusBehaviour {
  StatusMode mode = StatusMode::Online;
  // The status text sent by the modes that send one (all but the length and garbage faults;
  // InvalidJson and NoProtocol send their own).
  std::string status_json = std::string(kOnlineStatusJson);
  // How long the pong waits after the ping arrived.
  std::chrono::milliseconds pong_delay{0};
};

struct StatusConnection {
  std::chrono::steady_clock::time_point accepted;
  // When the server saw the client leave or closed the connection itself; none while open.
  std::optional<std::chrono::steady_clock::time_point> closed;
  // Every byte the client sent, in order.
  std::string received;
};

class FakeStatusServer {
 public:
  // Listens on 127.0.0.1:`port` (0: an ephemeral port); throws boost::system::system_error when
  // the port cannot be had.
  explicit FakeStatusServer(StatusBehaviour behaviour = {}, unsigned short port = 0);
  // Stops listening, drops every connection and joins the server thread.
  ~FakeStatusServer();
  FakeStatusServer(const FakeStatusServer&) = delete;
  FakeStatusServer& operator=(const FakeStatusServer&) = delete;

  unsigned short port() const;
  // "127.0.0.1:PORT"
  std::string address() const;

  // Applies to connections accepted from now on.
  void set_behaviour(StatusBehaviour behaviour);
  StatusBehaviour behaviour() const;

  // Every connection accepted so far, in order.
  std::vector<StatusConnection> connections() const;
  std::size_t connection_count() const;
  std::size_t open_connections() const;
  // Wait until connection_count() reaches `count` / open_connections() equals `count`, at most
  // `cap`; return whether it did.
  bool wait_for_connections(std::size_t count,
                            std::chrono::milliseconds cap = std::chrono::seconds(10)) const;
  bool wait_for_open_connections(std::size_t count,
                                 std::chrono::milliseconds cap = std::chrono::seconds(10)) const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace test_support
