#pragma once
// A scriptable HTTP/1.1 server for tests. It listens on 127.0.0.1 on an ephemeral port, plain or
// TLS, runs on its own thread, and answers each request path with a scripted response: status,
// headers, body, a delay before the head, a stall (the head and some body bytes, then nothing),
// a trickle (the body in small timed slices), a Content-Length that lies or is malformed, chunked
// or close-delimited framing, or a connection reset. It records every request (method, target,
// headers, body) and counts the requests it is still answering.
//
//   TestHttpServer server;
//   server.on("/api/client-config", ScriptedResponse::ok(R"({"version": ...})"));
//   server.on("/slow", ScriptedResponse::ok(body).trickled(64, 10ms));
//   auto url = server.url("/api/client-config");  // "http://127.0.0.1:PORT/api/client-config"
//
// Paths without a script answer 404. Handlers run on the server's thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/test_ca.hpp"

namespace test_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;  // "GET", "HEAD", ...
  std::string target;  // as sent: path and query
  std::string path;    // the target without its query
  HeaderList headers;  // in the order received, names as sent
  std::string body;

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

// Holds the responses scripted with it until the test opens it (once open, it stays open).
class ResponseGate {
 public:
  void open() { open_.store(true); }
  bool is_open() const { return open_.load(); }

 private:
  std::atomic<bool> open_{false};
};

struct ScriptedResponse {
  enum class Framing {
    ContentLength,   // "Content-Length" (the real length unless `content_length` says otherwise)
    Chunked,         // "Transfer-Encoding: chunked"
    CloseDelimited,  // no length; the connection closes after the body
  };

  unsigned status = 200;
  std::string reason;  // empty: the standard phrase
  HeaderList headers;  // sent as given, after the status line
  std::string body;    // not sent for HEAD requests
  Framing framing = Framing::ContentLength;
  // Sent as the Content-Length value in place of the real length; may be wrong or malformed.
  // The connection closes after such a response.
  std::optional<std::string> content_length;
  std::chrono::milliseconds delay{0};  // before the head
  // Send the head and this many body bytes, then nothing until the client goes away.
  std::optional<std::size_t> stall_after;
  // Send the body in slices of `trickle_bytes` with `trickle_interval` before each further slice.
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_interval{0};
  // Send nothing (not even the head) until this gate is open; checked after `delay`.
  std::shared_ptr<const ResponseGate> gate;
  // Reset the connection (TCP RST) once the request is read, without answering.
  bool reset = false;
  // Close the connection after this response.
  bool close = false;

  static ScriptedResponse ok(std::string body, std::string content_type = "application/json");
  static ScriptedResponse with_status(unsigned status, std::string body = {});
  static ScriptedResponse redirect(unsigned status, std::string location);
  static ScriptedResponse connection_reset();

  ScriptedResponse&& header(std::string name, std::string value) &&;
  ScriptedResponse&& delayed(std::chrono::milliseconds wait) &&;
  ScriptedResponse&& held_until(std::shared_ptr<const ResponseGate> gate) &&;
  ScriptedResponse&& stalled_after(std::size_t body_bytes) &&;
  ScriptedResponse&& trickled(std::size_t bytes, std::chrono::milliseconds interval) &&;
  ScriptedResponse&& declared_length(std::string value) &&;
  ScriptedResponse&& framed(Framing how) &&;
};

// The TLS handshakes a server completed, and how many of them resumed an earlier session.
struct TlsHandshakes {
  std::size_t completed = 0;
  std::size_t resumed = 0;
};

class TestHttpServer {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  // Plain HTTP.
  TestHttpServer();
  // HTTPS with this certificate chain and key.
  explicit TestHttpServer(const TlsIdentity& identity);
  // Stops listening, drops every connection and joins the server thread.
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  unsigned short port() const;
  bool is_tls() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string base_url() const;
  // base_url() followed by the path (which starts with "/").
  std::string url(std::string_view path) const;

  // Answers requests for this exact path (query ignored) with the same response each time.
  void on(std::string path, ScriptedResponse response);
  // Answers requests for this exact path with whatever the handler returns.
  void on(std::string path, Handler handler);
  // Scripts `redirects` hops "/{name}/1" ... "/{name}/{redirects}", each a 302 to the next and
  // the last to `final_location`; returns the first hop's path.
  std::string redirect_chain(std::string_view name, unsigned redirects, std::string final_location);

  // Every request read so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Requests read whose answer is not finished yet (stalled ones count until the client leaves).
  std::size_t in_flight() const;
  // The most requests that were in flight at one time since the server started.
  std::size_t max_in_flight() const;
  // Connections currently open.
  std::size_t open_connections() const;
  TlsHandshakes tls_handshakes() const;
  // Waits until in_flight() equals `count`, at most `cap`; returns whether it did.
  bool wait_for_in_flight(std::size_t count,
                          std::chrono::milliseconds cap = std::chrono::seconds(10)) const;
  // Waits until open_connections() equals `count`, at most `cap`; returns whether it did.
  bool wait_for_open_connections(std::size_t count,
                                 std::chrono::milliseconds cap = std::chrono::seconds(10)) const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace test_support
