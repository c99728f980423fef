#pragma once
// The local server: the launcher server, Minecraft's hosts and the NeoForge Maven for one
// generated world, on 127.0.0.1 only, with fault switches and a request log.
//
// Paths (GET and HEAD; HEAD answers with the Content-Length of the GET):
//   /api/client-config                 the world's client config, modsURL on this server
//   /api/auth/me                       the development session: "Authorization: Bearer TOKEN"
//                                      gives {login, nickname, registrationStatus}, and so does a
//                                      token the bot issued until it is revoked; another or no
//                                      token gives 401; the auth switch can change that
//   /api/auth/telegram/challenges      the Telegram bot (telegram_bot.hpp): POST creates a
//                                      challenge; GET, DELETE .../ID and POST .../ID/exchange
//                                      with X-Poll-Secret poll, delete and exchange it
//   /api/auth/logout                   POST with a bearer token the bot issued revokes it; the
//                                      development token signs out without ending
//   /mc/game/version_manifest_v2.json  Minecraft's version manifest v2
//   /mc/versions/<id>.json             version files
//   /mc/v1/..., /mc/libraries/...      client jar, asset index, libraries
//   /assets/<hh>/<hash>                asset objects
//   /maven/releases/...                the NeoForge Maven (installer, ".sha1", libraries)
//   /launcher/mods/<hash>.zip          the mods archive
//   /api/launcher-update, /download/launcher/<name>.zip
//                                      the launcher update, when a release is given: see
//                                      launcher_release.hpp
//   /_control/world                    GET: the addresses and session to hand to a launcher
//   /_control/faults                   GET, POST (replace), DELETE (clear): see faults.hpp
//   /_control/requests                 GET: the request log as JSON; DELETE: clear it
//   /_control/telegram                 GET: how many challenges are open and sessions issued
//                                      and revoked
//   /_control/telegram/confirm         POST: the player confirms every open challenge
//   /_control/status                   GET, POST: the game server stand-in (game_server.hpp)
//   /_control/launcher-update          GET, POST (replace), DELETE (clear): the update's switches
// Control requests are not logged and no fault applies to them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/devserver/faults.hpp"
#include "tools/devserver/game_server.hpp"
#include "tools/devserver/launcher_release.hpp"
#include "tools/devserver/world.hpp"

namespace devserver {

struct ServerOptions {
  unsigned short port = 0;  // 0: an ephemeral port
  // The address the served documents name, when clients reach this server through something
  // in between (a proxy that adds TLS or latency); none: "http://127.0.0.1:PORT".
  std::optional<std::string> public_url;
  std::size_t threads = 4;
  std::string token = "dev-token";
  std::string login = "dev";
  std::string nickname = "DevPlayer";
  Faults faults;
  // Every finished request is appended here as one JSON line, when set.
  std::optional<std::filesystem::path> request_log;
  // A game server stand-in to run and to name in the client config, when set; otherwise the
  // config names the world's address and nothing answers there.
  std::optional<GameServerOptions> game_server;
  // The launcher release offered at /api/launcher-update; none: that path answers 404.
  std::optional<LauncherReleaseSource> launcher_release;
  LauncherUpdateSwitches launcher_update;
};

// One request as the server saw it. Times are microseconds since the server started.
struct RequestRecord {
  std::string method;
  std::string target;
  std::string path;
  std::string query;       // the target after "?", empty when there is none
  std::string user_agent;  // the User-Agent header, empty when there is none
  std::uint64_t start_us = 0;
  std::uint64_t end_us = 0;  // 0 while it is still being answered
  // Requests being answered when this one arrived, this one included.
  std::uint64_t in_flight = 0;
  std::uint32_t status = 0;
  std::uint64_t body_bytes = 0;      // body bytes sent
  std::vector<std::string> headers;  // the request's header names, in order
  std::uint64_t request_body_bytes = 0;
  // What the secret headers matched, never their values. Authorization: "dev-token", "issued",
  // "revoked" or "unknown"; X-Poll-Secret: "match", "mismatch" or "no-challenge".
  std::optional<std::string> authorization;
  std::optional<std::string> poll_secret;
  // The connection the request came on: accepted connections are numbered from 1, in order.
  std::uint64_t connection = 0;
};

constexpr auto json_record(const RequestRecord*) {
  using R = RequestRecord;
  namespace j = launcher_core::json;
  return j::record<R>("RequestRecord", j::Openness::Open, j::required("method", &R::method),
                      j::required("target", &R::target), j::required("path", &R::path),
                      j::defaulted("query", &R::query), j::defaulted("userAgent", &R::user_agent),
                      j::required("startUs", &R::start_us), j::required("endUs", &R::end_us),
                      j::required("inFlight", &R::in_flight), j::required("status", &R::status),
                      j::required("bodyBytes", &R::body_bytes),
                      j::defaulted("headers", &R::headers),
                      j::defaulted("requestBodyBytes", &R::request_body_bytes),
                      j::optional_defaulted("authorization", &R::authorization),
                      j::optional_defaulted("pollSecret", &R::poll_secret),
                      j::defaulted("connection", &R::connection));
}

class DevServer {
 public:
  // Loads the world, renders its documents for this server's address and starts answering.
  static std::expected<std::unique_ptr<DevServer>, std::string> start(
      const std::filesystem::path& world, ServerOptions options);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  unsigned short port() const;
  // The address the documents name: "http://127.0.0.1:PORT" or the public URL.
  std::string base_url() const;
  const WorldInfo& world() const;
  const ServerOptions& options() const;
  // What /_control/world answers: the URLs a launcher needs, the session and the game server.
  std::string world_json() const;
  // The game server stand-in, when the options asked for one.
  GameServer* game_server() const;

  Faults faults() const;
  void set_faults(Faults faults);
  LauncherUpdateSwitches launcher_update() const;
  void set_launcher_update(LauncherUpdateSwitches switches);
  std::vector<RequestRecord> requests() const;
  void clear_requests();
  std::size_t in_flight() const;
  // The Telegram bot: the player confirms every open challenge; how many there were.
  std::size_t confirm_telegram_challenges();
  struct TelegramState {
    std::size_t open_challenges = 0;
    std::size_t issued_sessions = 0;
    std::size_t revoked_sessions = 0;
  };
  TelegramState telegram_state() const;

  // Answers of "hold" rules whose body is being held back now.
  std::size_t held() const;
  // Lets every held body go; how many there were.
  std::size_t release_held();

  // Waits until this many requests are being answered, at most `cap`.
  bool wait_for_in_flight(std::size_t count, std::chrono::milliseconds cap) const;

  // Stops answering and closes every connection; also done by the destructor.
  void stop();

  class Impl;

 private:
  explicit DevServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace devserver
