/*
 * Runs a small HTTP or HTTPS server on loopback that answers from a table of handlers and can
 * misbehave on purpose: late, stalled, trickled, wrongly framed or reset replies. One background
 * thread runs an accept coroutine, which spawns a session coroutine for each connection; a session
 * reads a request, records it, asks the handler registered for its path and writes the scripted
 * reply, then loops or closes. Test threads register handlers and read the log and counters while
 * that thread works, so this shared state sits behind one mutex. Replies are built as values with
 * chained modifiers, and the framing and faults they describe are acted on in a single place,
 * while writing.
 */
#include "tests/support/http_server.hpp"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Header names compare without regard to case. The four-iterator form of std::equal also checks
// the lengths, so a prefix does not match, and the casts matter because tolower is undefined for
// negative char values.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Completion results arrive as a tuple whose first element is the error code, so a client that
// disconnects ends a coroutine through a plain check instead of an exception.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

// With a repeated header the first one received wins. A header sent with an empty value gives an
// empty string, which differs from nullopt for an absent one.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignore_case(key, name)) return value;
  }
  return std::nullopt;
}

ScriptedResponse ScriptedResponse::ok(std::string body, std::string content_type) {
  ScriptedResponse r;
  r.body = std::move(body);
  if (!content_type.empty()) r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

ScriptedResponse ScriptedResponse::with_status(unsigned status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

ScriptedResponse ScriptedResponse::redirect(unsigned status, std::string location) {
  ScriptedResponse r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// Only the delay and the gate still apply to such a response: the connection is dropped before the
// status, headers or body are looked at.
ScriptedResponse ScriptedResponse::connection_reset() {
  ScriptedResponse r;
  r.reset = true;
  return r;
}

// The modifiers work on temporaries and return a reference to that same object, so a chain must
// end in a copy or move, as when it is passed to a by-value parameter; a reference kept to the
// result would dangle after the full expression.
ScriptedResponse&& ScriptedResponse::header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}
ScriptedResponse&& ScriptedResponse::delayed(std::chrono::milliseconds wait) && {
  delay = wait;
  return std::move(*this);
}
// The gate is shared, so the test keeps its own handle to open it, and every copy of this response
// waits on the same gate.
ScriptedResponse&& ScriptedResponse::held_until(std::shared_ptr<const ResponseGate> g) && {
  gate = std::move(g);
  return std::move(*this);
}
// The headers still announce the whole body: with a 5000-byte body and a stall after 1000, the
// client reads Content-Length: 5000, gets 1000 bytes and waits for the rest. A value beyond the
// body's size sends the whole body and then stalls.
ScriptedResponse&& ScriptedResponse::stalled_after(std::size_t body_bytes) && {
  stall_after = body_bytes;
  return std::move(*this);
}
// The interval falls between pieces, not before the first. Zero bytes means no slicing, so the
// body goes out in one piece and the interval has no effect.
ScriptedResponse&& ScriptedResponse::trickled(std::size_t bytes,
                                              std::chrono::milliseconds interval) && {
  trickle_bytes = bytes;
  trickle_interval = interval;
  return std::move(*this);
}
// The text is sent as it stands, neither parsed nor compared with the body, so a wrong or
// malformed length can be scripted. It appears with ContentLength framing, but setting it closes
// the connection after the response under any framing.
ScriptedResponse&& ScriptedResponse::declared_length(std::string value) && {
  content_length = std::move(value);
  return std::move(*this);
}
ScriptedResponse&& ScriptedResponse::framed(Framing how) && {
  framing = how;
  return std::move(*this);
}

// Owned through a shared_ptr because the server thread holds a reference of its own while it runs.
// Coroutines run on that one thread and so need no locking among themselves; the mutex guards what
// the test's threads also touch.
class TestHttpServer::Impl : public std::enable_shared_from_this<Impl> {
 public:
  explicit Impl(const TlsIdentity* identity) : acceptor_(context_) {
    if (identity != nullptr) {
      tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
      tls_->use_certificate_chain(asio::buffer(identity->certificate_chain_pem));
      tls_->use_private_key(asio::buffer(identity->private_key_pem), asio::ssl::context::pem);
    }
    // Port 0 lets the system choose a free port, so servers in parallel tests do not collide. The
    // chosen number is known only after bind, and it is stored before the thread starts, which is
    // why port() can read it without the lock.
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
  }

  // Kept apart from the constructor because shared_from_this() needs a shared_ptr that already
  // owns the object. Clients that connect earlier wait in the listen backlog.
  void start() {
    asio::co_spawn(context_, accept_loop(), asio::detached);
    thread_ = std::thread([self = shared_from_this()] { self->context_.run(); });
  }

  // Must be called from a thread other than the server's, since it joins that one. Stopping does
  // not finish open sessions: they stay suspended and their frames are destroyed with the context.
  // A handler that is still running delays the join until it returns.
  void stop() {
    context_.stop();
    if (thread_.joinable()) thread_.join();
  }

  unsigned short port() const { return port_; }
  bool is_tls() const { return tls_ != nullptr; }

  // Registering a path again replaces its handler, also while the server runs; a request already
  // being answered keeps the copy it took.
  void on(std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = std::move(handler);
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::size_t request_count() const {
    std::lock_guard lock(mutex_);
    return log_.size();
  }
  std::size_t in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
  }
  TlsHandshakes tls_handshakes() const {
    std::lock_guard lock(mutex_);
    return handshakes_;
  }
  std::size_t max_in_flight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }
  std::size_t open_connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  // Waits for the counter to equal the count, not to reach or pass it, so a value held only
  // briefly can be missed. Returns false if the cap runs out first.
  bool wait_for(const std::size_t Impl::*counter, std::size_t count,
                std::chrono::milliseconds cap) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, cap, [&] { return this->*counter == count; });
  }

  // Counters first: connections that end while the context is destroyed still update them.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t in_flight_ = 0;
  std::size_t max_in_flight_ = 0;
  std::size_t connections_ = 0;
  TlsHandshakes handshakes_;

 private:
  // Adds one to a counter for as long as it lives.
  class Count {
   public:
    // The maximum is updated under the same lock as the increment, so no peak is lost. When the
    // counter is the one for connections, in_flight_ has not changed and the maximum stays as it
    // was.
    Count(Impl& server, std::size_t Impl::*counter) : server_(server), counter_(counter) {
      std::lock_guard lock(server_.mutex_);
      ++(server_.*counter_);
      server_.max_in_flight_ = std::max(server_.max_in_flight_, server_.in_flight_);
      server_.changed_.notify_all();
    }
    ~Count() {
      std::lock_guard lock(server_.mutex_);
      --(server_.*counter_);
      server_.changed_.notify_all();
    }
    // A copy would decrement the counter a second time.
    Count(const Count&) = delete;
    Count& operator=(const Count&) = delete;

   private:
    Impl& server_;
    std::size_t Impl::*counter_;
  };

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
      // An aborted accept means the acceptor was closed or cancelled and ends the loop; after any
      // other error the server goes on accepting.
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      asio::co_spawn(context_, session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    // Lives in the coroutine's frame, so the connection counts from before the TLS handshake until
    // the session ends on whatever path, a failed handshake included.
    Count connection(*this, &Impl::connections_);
    socket.set_option(tcp::no_delay(true));
    if (tls_) {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
      auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
      if (ec) co_return;
      {
        std::lock_guard lock(mutex_);
        ++handshakes_.completed;
        if (SSL_session_reused(stream.native_handle()) == 1) ++handshakes_.resumed;
      }
      co_await serve(stream);
    } else {
      co_await serve(socket);
    }
  }

  // The request is logged before its handler runs, so a test can see it while the response is
  // still held back, and requests for unknown paths are logged too. The handler is copied and
  // called without the lock, so it may itself call on() or requests(); it runs on the server
  // thread, and one that blocks holds up every connection.
  ScriptedResponse answer(const RecordedRequest& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      log_.push_back(request);
      auto it = routes_.find(request.path);
      if (it != routes_.end()) handler = it->second;
    }
    if (!handler) return ScriptedResponse::with_status(404, "not found");
    return handler(request);
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    // Outlives the single request because a read may also take in the first bytes of the next one;
    // the parser, in contrast, serves one message and is made anew.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Raises Beast's default request limit of 1 MiB to 64 MiB. A larger body fails the read,
      // which ends the session without a response.
      parser.body_limit(64 * 1024 * 1024);
      auto [ec, read] = co_await http::async_read(stream, buffer, parser, kTuple);
      if (ec) co_return;
      const auto& message = parser.get();
      RecordedRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      // Routes match without the query: "/a?x=1" is looked up as "/a". With no '?', find gives
      // npos and substr keeps the whole target.
      request.path = request.target.substr(0, request.target.find('?'));
      for (const auto& field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      request.body = message.body();
      bool keep_alive = message.keep_alive();
      bool head_only = message.method() == http::verb::head;

      // Counts from the fully read request until the response is finished, including delay, gate
      // and stall. The client may have the last byte shortly before the count drops, so tests
      // should wait for the value instead of reading it once.
      Count flight(*this, &Impl::in_flight_);
      ScriptedResponse response = answer(request);
      bool reusable = co_await respond(stream, head_only, response);
      if (!reusable || !keep_alive) {
        error_code ignored;
        beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream).close(ignored);
        co_return;
      }
    }
  }

  // Writes the scripted response; returns whether the connection may serve another request.
  template <class Stream>
  asio::awaitable<bool> respond(Stream& stream, bool head_only, const ScriptedResponse& response) {
    if (response.delay.count() > 0) {
      asio::steady_timer timer(context_, response.delay);
      co_await timer.async_wait(kTuple);
    }
    // The gate is polled through a timer, so the thread stays free for other connections while
    // this one is held.
    while (response.gate && !response.gate->is_open()) {
      asio::steady_timer timer(context_, std::chrono::milliseconds(2));
      co_await timer.async_wait(kTuple);
    }
    auto& socket = beast::get_lowest_layer(stream);
    if (response.reset) {
      error_code ignored;
      // Lingering with a zero timeout makes close() drop unsent data and send a TCP RST instead of
      // the orderly FIN.
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
      socket.close(ignored);
      co_return false;
    }

    std::string reason = response.reason;
    if (reason.empty()) {
      reason = std::string(http::obsolete_reason(http::int_to_status(response.status)));
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    switch (response.framing) {
      case ScriptedResponse::Framing::ContentLength:
        head += "Content-Length: " +
                response.content_length.value_or(std::to_string(response.body.size())) + "\r\n";
        break;
      case ScriptedResponse::Framing::Chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
      case ScriptedResponse::Framing::CloseDelimited:
        break;
    }
    // A declared length may disagree with the body, and a close-delimited body ends only with the
    // connection; in both cases a further response on it could be misread.
    bool close_after = response.close || response.content_length.has_value() ||
                       response.framing == ScriptedResponse::Framing::CloseDelimited;
    if (close_after) head += "Connection: close\r\n";
    head += "\r\n";
    if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(head), kTuple); ec) {
      co_return false;
    }
    // A HEAD response carries the headers of the full response, Content-Length included, but no
    // body, so stall and trickle do not apply either.
    if (head_only) co_return !close_after;

    std::string_view body = response.body;
    std::size_t to_send = std::min(response.stall_after.value_or(body.size()), body.size());
    // With an empty body both values are 0, and the loop below does not run, so a zero step cannot
    // make it spin. Ten bytes trickled by four go out as 4, 4 and 2.
    std::size_t slice = response.trickle_bytes > 0 ? response.trickle_bytes : to_send;
    bool chunked = response.framing == ScriptedResponse::Framing::Chunked;
    for (std::size_t offset = 0; offset < to_send; offset += slice) {
      if (offset > 0 && response.trickle_interval.count() > 0) {
        asio::steady_timer timer(context_, response.trickle_interval);
        co_await timer.async_wait(kTuple);
      }
      std::string data(body.substr(offset, std::min(slice, to_send - offset)));
      // Each piece becomes one chunk with its size in hexadecimal: 26 bytes are preceded by "1a".
      if (chunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        data = size + data + "\r\n";
      }
      if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(data), kTuple); ec) {
        co_return false;
      }
    }
    if (response.stall_after) {
      // Hold the connection open, sending nothing, until the client goes away.
      char sink[512];
      // Reading is how the departure of the client is noticed; whatever it sends meanwhile is
      // discarded. The closing chunk is not sent on this path, so a chunked body stays unfinished
      // too.
      for (;;) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
        if (ec) co_return false;
      }
    }
    if (chunked) {
      if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer("0\r\n\r\n", 5), kTuple);
          ec) {
        co_return false;
      }
    }
    co_return !close_after;
  }

  std::map<std::string, Handler> routes_;
  std::vector<RecordedRequest> log_;
  // Destroyed after the context, whose connection frames use it.
  std::unique_ptr<asio::ssl::context> tls_;
  // The hint 1 tells Asio that a single thread runs the context, so no second thread may call
  // run() on it.
  asio::io_context context_{1};
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;
};

TestHttpServer::TestHttpServer() : impl_(std::make_shared<Impl>(nullptr)) { impl_->start(); }

TestHttpServer::TestHttpServer(const TlsIdentity& identity)
    : impl_(std::make_shared<Impl>(&identity)) {
  impl_->start();
}

TestHttpServer::~TestHttpServer() { impl_->stop(); }

unsigned short TestHttpServer::port() const { return impl_->port(); }
bool TestHttpServer::is_tls() const { return impl_->is_tls(); }

std::string TestHttpServer::base_url() const {
  return std::string(is_tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::string TestHttpServer::url(std::string_view path) const {
  return base_url() + std::string(path);
}

// Every request gets its own copy of the response, so the same script is replayed however often
// the path is asked for.
void TestHttpServer::on(std::string path, ScriptedResponse response) {
  impl_->on(std::move(path),
            [response = std::move(response)](const RecordedRequest&) { return response; });
}

void TestHttpServer::on(std::string path, Handler handler) {
  impl_->on(std::move(path), std::move(handler));
}

// Registers one 302 route per hop and returns where to begin. For the name "r", two redirects and
// "/end": /r/1 leads to /r/2, which leads to /end, and "/r/1" is returned. With zero redirects
// nothing is registered and the final location itself comes back. The final location needs its own
// handler if it is on this server.
std::string TestHttpServer::redirect_chain(std::string_view name, unsigned redirects,
                                           std::string final_location) {
  if (redirects == 0) return final_location;
  auto hop = [&](unsigned i) { return "/" + std::string(name) + "/" + std::to_string(i); };
  for (unsigned i = 1; i <= redirects; ++i) {
    on(hop(i), ScriptedResponse::redirect(302, i == redirects ? final_location : hop(i + 1)));
  }
  return hop(1);
}

std::vector<RecordedRequest> TestHttpServer::requests() const { return impl_->requests(); }
std::size_t TestHttpServer::request_count() const { return impl_->request_count(); }
std::size_t TestHttpServer::in_flight() const { return impl_->in_flight(); }
std::size_t TestHttpServer::max_in_flight() const { return impl_->max_in_flight(); }
TlsHandshakes TestHttpServer::tls_handshakes() const { return impl_->tls_handshakes(); }
std::size_t TestHttpServer::open_connections() const { return impl_->open_connections(); }

bool TestHttpServer::wait_for_in_flight(std::size_t count, std::chrono::milliseconds cap) const {
  return impl_->wait_for(&Impl::in_flight_, count, cap);
}

bool TestHttpServer::wait_for_open_connections(std::size_t count,
                                               std::chrono::milliseconds cap) const {
  return impl_->wait_for(&Impl::connections_, count, cap);
}

}  // namespace test_support
