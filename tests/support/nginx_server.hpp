#pragma once
// A real web server for tests: nginx (Debian's nginx-light), started by the test on 127.0.0.1
// with its own configuration, prefix and logs in a temporary folder, TLS from a test
// certificate authority, and HTTP/2 offered through ALPN or not. It serves a folder or passes
// every request on to a local server. Stopped (killed) and its folder removed when the object
// goes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_ca.hpp"

namespace test_support {

struct NginxOptions {
  TlsIdentity identity;
  // Offered as "h2" through ALPN besides "http/1.1"; without it only HTTP/1.1 is spoken.
  bool http2 = true;
  // What is served: the files of this folder, or (when set) whatever the local server on this
  // port answers, passed on over HTTP/1.1 with kept-alive connections.
  std::filesystem::path root;
  std::optional<std::uint16_t> upstream_port;
};

// One line of the access log.
struct NginxRequest {
  std::uint64_t connection = 0;  // nginx's serial number of the client connection
  std::string protocol;          // "HTTP/1.1", "HTTP/2.0"
  unsigned status = 0;
  std::string method;
  std::string target;
};

class NginxServer {
 public:
  // The nginx program, when it is installed.
  static std::optional<std::filesystem::path> program();

  // Starts nginx and waits until it accepts connections. Throws std::runtime_error with nginx's
  // error log when it cannot be started.
  explicit NginxServer(NginxOptions options);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path = "") const;
  // The requests answered so far, in the order they were logged.
  std::vector<NginxRequest> requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace test_support
