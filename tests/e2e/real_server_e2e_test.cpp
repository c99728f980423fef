// The whole system through a real web server: quorvale-headless installs and plays the NeoForge
// world through nginx on 127.0.0.1, over TLS from the tests' own certificate authority, with
// HTTP/2 offered through ALPN and without it. nginx passes every request on to the local server.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/tests/scratch_dir.hpp"
#include "tests/e2e/headless_run.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tests/support/nginx_server.hpp"
#include "tests/support/test_ca.hpp"
#include "tools/devserver/server.hpp"

namespace e2e::through_nginx {
namespace {

namespace fs = std::filesystem;
using devserver::DevServer;
using launcher_core::testing::ScratchDir;
using test_support::NginxServer;

// The static is initialised once per process, so both protocol variants share one world. If making
// it throws, the next call tries again.
const fs::path& world() {
  static const fs::path folder = [] {
    auto made = devserver::small_test_world();
    if (!made) throw std::runtime_error(made.error());
    return *made;
  }();
  return folder;
}

// Port 0 lets the system pick a free port. The acceptor closes on return, which lets the local
// server bind that number afterwards.
unsigned short unused_port() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(
      context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// One variant of the test: what nginx offers, the protocol name its log must then show, and the
// most distinct connections one run may use.
struct Protocol {
  bool http2;
  const char* logged;  // as nginx names it
  std::size_t max_connections;
};

class ThroughNginx : public ::testing::TestWithParam<Protocol> {
 protected:
  void SetUp() override {
    // The local server's port is chosen first: nginx passes requests on to it, and the
    // documents it serves name nginx's address.
    const unsigned short upstream = unused_port();
    // nginx has to exist before the local server's options are filled in, because public_url is
    // taken from it.
    nginx_ = std::make_unique<NginxServer>(
        test_support::NginxOptions{authority_.issue_server(), GetParam().http2, {}, upstream});
    devserver::ServerOptions options;
    options.port = upstream;
    options.public_url = nginx_->url();
    auto started = DevServer::start(world(), std::move(options));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    root_ = data_ / "root.pem";
    // The child reads the certificate by path. The stream is a temporary, so the file is flushed
    // and closed at the end of this statement, before play() can start anything.
    std::ofstream(root_, std::ios::binary) << authority_.certificate_pem();
  }

  struct Outcome {
    std::uint32_t exit_code = 0;
    std::vector<std::string> statuses;
    std::string log;
    std::vector<test_support::NginxRequest> requests;  // what nginx answered during the run
  };

  // Each call starts a new process on the same data folder, so a second call meets what the first
  // one left on disk. Every base address passed in is nginx's, which is what makes its request log
  // a record of the run.
  Outcome play() {
    // The request list keeps growing across runs, so its length is noted first: with 40 entries
    // before and 55 after, the outcome gets the last 15.
    const std::size_t before = nginx_->requests().size();
    const std::string base = nginx_->url();
    auto headless = HeadlessRun::start({
        "--server-url",
        base,
        "--data-dir",
        (data_ / "data").string(),
        "--version-manifest-url",
        base + server_->world().manifest_path,
        "--assets-url",
        base + "/assets/",
        "--maven-url",
        base + "/maven/releases/",
        "--session-token",
        "dev-token",
        "--player",
        "DevPlayer",
        "--root-certificate",
        root_.string(),
    });
    Outcome outcome;
    // The exit is awaited before statuses, log and requests are read, so they describe a finished
    // run.
    outcome.exit_code = headless->wait();
    outcome.statuses = status_names(headless->statuses());
    outcome.log = headless->log();
    auto all = nginx_->requests();
    outcome.requests.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    return outcome;
  }

  void expect_protocol_and_connections(const Outcome& outcome) {
    // Without this check the loop below would pass on an empty list. A failed ASSERT leaves only
    // this helper; the calling test goes on.
    ASSERT_FALSE(outcome.requests.empty());
    std::set<std::uint64_t> connections;
    for (const auto& request : outcome.requests) {
      EXPECT_EQ(request.protocol, GetParam().logged) << request.target;
      EXPECT_LT(request.status, 400u) << request.method << " " << request.target;
      connections.insert(request.connection);
    }
    // HTTP/2 can carry many requests at once over one connection, hence a limit of 1 there; the
    // HTTP/1.1 variant may open up to 6.
    EXPECT_LE(connections.size(), GetParam().max_connections);
  }

  test_support::TestCertificateAuthority authority_;
  std::unique_ptr<NginxServer> nginx_;
  std::unique_ptr<DevServer> server_;
  ScratchDir data_;
  fs::path root_;
};

// Both runs must show exactly this sequence, the warm one included: it passes through the same
// steps even where little is left to download. Repeated lines of one step were already merged by
// status_names().
const std::vector<std::string> kStatuses = {
    "Checking/FetchConfig",        "Downloading/UpdateMods",
    "Launching/ResolveVersion",    "Launching/CheckJava",
    "Launching/DownloadMinecraft", "Launching/PrepareNeoForge",
    "Launching/PrepareLaunch",     "Launching/StartGame",
    "Running/GameRunning",         "Ready"};

TEST_P(ThroughNginx, AColdInstallAndAWarmPlayComplete) {
  // The control file below goes into the game folder inside the one given as --data-dir, so that
  // folder must exist before the first run.
  fs::create_directories(data_ / "data" / "game");
  ASSERT_TRUE(
      test_support::write_fake_game_control(data_ / "data" / "game" / "fake-game.properties", {}));

  const Outcome cold = play();
  // Fatal, unlike the checks after it: when the run itself failed, the log is the useful output.
  ASSERT_EQ(cold.exit_code, 0u) << cold.log;
  EXPECT_EQ(cold.statuses, kStatuses) << cold.log;
  expect_protocol_and_connections(cold);
  // Everything went through nginx: the libraries, the assets and the NeoForge installer's files.
  std::set<std::string> kinds;
  for (const auto& request : cold.requests) {
    for (const char* prefix : {"/mc/libraries/", "/assets/", "/maven/"}) {
      if (request.target.starts_with(prefix)) kinds.insert(prefix);
    }
  }
  // A set counts each prefix once, so 3 means that every one of them was requested at least once.
  EXPECT_EQ(kinds.size(), 3u);

  const Outcome warm = play();
  ASSERT_EQ(warm.exit_code, 0u) << warm.log;
  EXPECT_EQ(warm.statuses, kStatuses) << warm.log;
  expect_protocol_and_connections(warm);
  // Assets and libraries must now come from disk. Requests under /maven/ are not ruled out here.
  for (const auto& request : warm.requests) {
    EXPECT_FALSE(request.target.starts_with("/assets/")) << request.target;
    EXPECT_FALSE(request.target.starts_with("/mc/libraries/")) << request.target;
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, ThroughNginx,
                         ::testing::Values(Protocol{true, "HTTP/2.0", 1},
                                           Protocol{false, "HTTP/1.1", 6}),
                         [](const ::testing::TestParamInfo<Protocol>& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // logged name with its slash and dot cannot serve.
                           return std::string(info.param.http2 ? "Http2" : "Http1");
                         });

}  // namespace
}  // namespace e2e::through_nginx
