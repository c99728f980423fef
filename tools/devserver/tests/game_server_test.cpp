// The local server's game server stand-in, asked the way the launcher asks it: the served
// client config names it, and the launcher's own status query reads its answers.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <csignal>
#include <cstdio>

#include "core/server/client_config.hpp"
#include "core/server/server_status.hpp"
#include "core/tests/async_test_support.hpp"
#include "tools/devserver/server.hpp"

namespace devserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

struct Answer {
  unsigned status = 0;
  std::string body;
};

// Each call opens its own connection and blocks until the whole response is read. Connection and
// transfer errors throw, since no error code is passed, while an HTTP status such as 404 comes
// back as an ordinary Answer.
Answer request(unsigned short port, http::verb verb, const std::string& target,
               std::string body = {}) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  http::request<http::string_body> message{verb, target, 11};
  message.set(http::field::host, "127.0.0.1");
  message.body() = std::move(body);
  // Sets Content-Length from the body, so it has to run after the body is assigned.
  message.prepare_payload();
  http::write(socket, message);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  return {response.result_int(), response.body()};
}

// The mode is pasted into the JSON without escaping, so pass plain words: silent becomes
// {"mode":"silent"}.
Answer switch_to(const DevServer& server, std::string_view mode) {
  return request(server.port(), http::verb::post, "/_control/status",
                 R"({"mode":")" + std::string(mode) + R"("})");
}

// The outcome of one status query: "ok" or the error's display text.
std::string ask(const std::string& address, std::chrono::milliseconds timeout = 30s) {
  auto result =
      launcher_core::testing::run_coroutine(launcher_core::query_server_status(address, timeout));
  return result ? std::string("ok") : result.error().message();
}

// Failures throw because GoogleTest's ASSERT macros need a function returning void. Passing
// nullopt starts the server without a game server.
std::unique_ptr<DevServer> start(std::optional<GameServerOptions> game_server) {
  auto world = small_test_world();
  if (!world) throw std::runtime_error(world.error());
  ServerOptions options;
  options.threads = 2;
  options.game_server = game_server;
  auto server = DevServer::start(*world, std::move(options));
  if (!server) throw std::runtime_error(server.error());
  return std::move(*server);
}

// Compared in full, so this must match the launcher's message to the letter.
const std::string kTimedOut = "Minecraft server status request timed out";

TEST(DevServerGameServer, TheClientConfigNamesItAndItsModeSwitches) {
  auto server = start(GameServerOptions{});
  const GameServer* game = server->game_server();
  ASSERT_NE(game, nullptr);
  const std::string address = game->address();
  EXPECT_EQ(address, "127.0.0.1:" + std::to_string(game->port()));

  const Answer served = request(server->port(), http::verb::get, "/api/client-config");
  ASSERT_EQ(served.status, 200u);
  auto config = launcher_core::parse_client_config(served.body);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->server_ip, address);
  ASSERT_FALSE(config->servers.empty());
  EXPECT_EQ(config->servers.front().address, address);

  const Answer world = request(server->port(), http::verb::get, "/_control/world");
  // The match is on raw text, spacing included: one space after "gameServer": and none inside the
  // object.
  EXPECT_NE(world.body.find(R"("gameServer": {"mode":"online","address":")" + address + "\"}"),
            std::string::npos)
      << world.body;

  EXPECT_EQ(ask(address), "ok");

  const Answer silent = switch_to(*server, "silent");
  EXPECT_EQ(silent.status, 200u);
  EXPECT_EQ(silent.body, R"({"mode":"silent","address":")" + address + "\"}");
  // A silent server makes the query wait out its whole timeout, so 200ms replaces the 30s default.
  EXPECT_EQ(ask(address, 200ms), kTimedOut);

  ASSERT_EQ(switch_to(*server, "off").status, 200u);
  // Counted after the switch and before the query, so an unchanged count shows that the refused
  // query added no connection.
  const std::size_t before_off = game->connection_count();
  const std::string refused = ask(address);
  EXPECT_TRUE(refused.starts_with("Minecraft server connection failed: ")) << refused;
  EXPECT_EQ(game->connection_count(), before_off);

  // The address read at the start is used again here, so the port must survive going off and back
  // online.
  ASSERT_EQ(switch_to(*server, "online").status, 200u);
  EXPECT_EQ(ask(address), "ok");
  EXPECT_EQ(request(server->port(), http::verb::get, "/_control/status").body,
            R"({"mode":"online","address":")" + address + "\"}");

  // An unknown mode must be rejected and leave the current one in place.
  EXPECT_EQ(switch_to(*server, "loud").status, 400u);
  EXPECT_EQ(game->mode(), GameServerMode::Online);
}

TEST(DevServerGameServer, WithoutOneTheWorldsAddressIsServed) {
  auto server = start(std::nullopt);
  EXPECT_EQ(server->game_server(), nullptr);
  auto config = launcher_core::parse_client_config(
      request(server->port(), http::verb::get, "/api/client-config").body);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->server_ip, server->world().server_ip);
  EXPECT_EQ(request(server->port(), http::verb::get, "/_control/status").status, 404u);
}

TEST(DevServerGameServer, TheProgramRunsOneAsAsked) {
  auto world = small_test_world();
  ASSERT_TRUE(world) << world.error();
  // A port that was just free, for the stand-in.
  asio::io_context io;
  // Port 0 lets the system pick a port. It is read back, then the probe is closed so the child
  // process can bind it.
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  const std::string status_port = std::to_string(probe.local_endpoint().port());
  probe.close();

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Both strings are built before the fork, leaving the child only simple system calls before
  // exec. If exec fails, _exit(127) ends the child without running the test process's exit
  // handlers, and the exit check at the end fails.
  const std::string program = DEVSERVER_PROGRAM;
  const std::string world_text = world->string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::execl(program.c_str(), program.c_str(), "serve", "--world", world_text.c_str(), "--port", "0",
            "--status", "silent", "--status-port", status_port.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its write end, so reading reaches end of file if the child dies early.
  // The stream now owns the descriptor, and fclose releases it.
  std::FILE* out = ::fdopen(pipe_fds[0], "r");
  std::string game_server;
  char line[512] = {};
  // The child keeps running after its startup lines, so waiting for end of file would hang.
  // Reading stops at SESSION_TOKEN=, which means GAME_SERVER= has to be printed before it.
  while (std::fgets(line, sizeof line, out) != nullptr) {
    const std::string text(line);
    if (text.starts_with("GAME_SERVER=")) game_server = text.substr(12, text.find('\n') - 12);
    if (text.starts_with("SESSION_TOKEN=")) break;
  }
  EXPECT_EQ(game_server, "127.0.0.1:" + status_port);
  if (!game_server.empty()) {
    EXPECT_EQ(ask(game_server, 200ms), kTimedOut);
  }

  ::kill(pid, SIGTERM);
  // The program has to handle SIGTERM and exit with 0; being killed by the signal would make
  // WIFEXITED false. The pipe stays open until the child is reaped, so late output does not hit a
  // closed pipe.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::fclose(out);
}

}  // namespace
}  // namespace devserver
