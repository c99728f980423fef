// quorvale-latency-proxy: a line with latency in front of a local server, for the network
// benchmark. Listens on 127.0.0.1, answers TLS with a certificate of a certificate authority
// made up at start (its root is written to a file for the clients to trust), and forwards the
// plain requests to the local server. Every byte between the client and the TLS end waits the
// delay in its direction, so a TLS handshake costs its round trips; a connection's first bytes
// from the client wait one round trip more, for the TCP handshake that loopback makes at once.
//
//   quorvale-latency-proxy --upstream PORT --root-out FILE [--port N] [--delay-ms MS]
//                          [--threads N]
//   quorvale-latency-proxy --upstream PORT --pass-through [--port N] [--delay-ms MS] ...
//
// Its TLS offers HTTP/1.1 through ALPN (the local server speaks nothing else). With
// --pass-through it makes no TLS of its own: the delayed bytes go to the upstream port as they
// are, for a server that ends TLS itself (nginx with HTTP/2, say); no root is written and no
// handshake is reported.
//
// Prints "listening https://127.0.0.1:PORT" first, then one line per event, each flushed:
// "connection N" for each accepted connection and "handshake full" or "handshake resumed" for
// each completed TLS handshake. Runs until SIGINT or SIGTERM.
//
// Inside, each accepted connection goes through two stages on this machine: the delay stage
// (the listening port) relays the bytes to a TLS stage on a second loopback port, which
// decrypts and relays to the upstream server.

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "tests/support/test_ca.hpp"

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadSize = 64 * 1024;
// Bytes a direction holds while they wait out the delay; the reader pauses beyond this.
constexpr std::size_t kMaxHeld = 16 * 1024 * 1024;

struct Options {
  unsigned short port = 0;
  unsigned short upstream = 0;
  std::chrono::milliseconds delay{15};
  std::size_t threads = 4;
  std::string root_out;
  bool pass_through = false;
};

std::mutex output_mutex;

void event(std::string_view line) {
  std::lock_guard lock(output_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A wake-up for a coroutine waiting on the same single-threaded context.
class Signal {
 public:
  explicit Signal(const asio::any_io_executor& executor) : timer_(executor) {}
  asio::awaitable<void> wait() {
    timer_.expires_at(Clock::time_point::max());
    co_await timer_.async_wait(kTuple);
  }
  void notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

// One direction of the delay stage: what is read at t is written at t + delay (and not before
// `not_before`), in order, while later bytes are being read.
class DelayedDirection : public std::enable_shared_from_this<DelayedDirection> {
 public:
  DelayedDirection(tcp::socket& from, tcp::socket& to, std::chrono::milliseconds delay,
                   Clock::time_point not_before)
      : from_(from),
        to_(to),
        delay_(delay),
        not_before_(not_before),
        data_ready_(from.get_executor()),
        space_(from.get_executor()),
        due_(from.get_executor()) {}

  asio::awaitable<void> read() {
    auto self = shared_from_this();
    for (;;) {
      std::vector<char> buffer(kReadSize);
      auto [ec, n] = co_await from_.async_read_some(asio::buffer(buffer), kTuple);
      if (ec) break;
      buffer.resize(n);
      held_ += n;
      pieces_.push_back({std::max(Clock::now() + delay_, not_before_), std::move(buffer)});
      data_ready_.notify();
      while (held_ > kMaxHeld && !failed_) co_await space_.wait();
      if (failed_) break;
    }
    ended_ = true;
    data_ready_.notify();
  }

  asio::awaitable<void> write() {
    auto self = shared_from_this();
    for (;;) {
      while (pieces_.empty() && !ended_) co_await data_ready_.wait();
      if (pieces_.empty()) break;
      due_.expires_at(pieces_.front().due);
      co_await due_.async_wait(kTuple);
      auto piece = std::move(pieces_.front());
      pieces_.pop_front();
      auto [ec, n] = co_await asio::async_write(to_, asio::buffer(piece.data), kTuple);
      held_ -= piece.data.size();
      space_.notify();
      if (ec) {
        failed_ = true;
        error_code ignored;
        from_.close(ignored);
        co_return;
      }
    }
    error_code ignored;
    to_.shutdown(tcp::socket::shutdown_send, ignored);
  }

 private:
  struct Piece {
    Clock::time_point due;
    std::vector<char> data;
  };
  tcp::socket& from_;
  tcp::socket& to_;
  std::chrono::milliseconds delay_;
  Clock::time_point not_before_;
  std::deque<Piece> pieces_;
  std::size_t held_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  Signal data_ready_;
  Signal space_;
  asio::steady_timer due_;
};

struct DelayedConnection {
  tcp::socket client;
  tcp::socket inner;
};

asio::awaitable<void> delay_stage(tcp::socket client, unsigned short inner_port,
                                  std::chrono::milliseconds delay) {
  const auto accepted = Clock::now();
  auto executor = client.get_executor();
  auto pair = std::make_shared<DelayedConnection>(
      DelayedConnection{std::move(client), tcp::socket(executor)});
  error_code ignored;
  pair->client.set_option(tcp::no_delay(true), ignored);
  auto [ec] = co_await pair->inner.async_connect(
      tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), inner_port), kTuple);
  if (ec) co_return;
  pair->inner.set_option(tcp::no_delay(true), ignored);
  auto up =
      std::make_shared<DelayedDirection>(pair->client, pair->inner, delay, accepted + 3 * delay);
  auto down =
      std::make_shared<DelayedDirection>(pair->inner, pair->client, delay, Clock::time_point{});
  auto keep = [pair](std::exception_ptr) {};
  asio::co_spawn(executor, up->read(), keep);
  asio::co_spawn(executor, up->write(), keep);
  asio::co_spawn(executor, down->read(), keep);
  asio::co_spawn(executor, down->write(), keep);
}

template <typename From, typename To>
asio::awaitable<void> relay(From& from, To& to, [[maybe_unused]] std::shared_ptr<void> keep) {
  std::vector<char> buffer(kReadSize);
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buffer), kTuple);
    if (ec) break;
    auto [write_error, written] = co_await asio::async_write(to, asio::buffer(buffer, n), kTuple);
    if (write_error) break;
  }
  error_code ignored;
  if constexpr (std::is_same_v<To, tcp::socket>) {
    to.shutdown(tcp::socket::shutdown_send, ignored);
  } else {
    to.lowest_layer().shutdown(tcp::socket::shutdown_send, ignored);
  }
}

struct TlsConnection {
  ssl::stream<tcp::socket> client;
  tcp::socket upstream;
};

asio::awaitable<void> tls_stage(tcp::socket socket, ssl::context& context,
                                unsigned short upstream_port) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto executor = socket.get_executor();
  auto connection = std::make_shared<TlsConnection>(
      TlsConnection{ssl::stream<tcp::socket>(std::move(socket), context), tcp::socket(executor)});
  auto [ec] = co_await connection->client.async_handshake(ssl::stream_base::server, kTuple);
  if (ec) co_return;
  event(SSL_session_reused(connection->client.native_handle()) == 1 ? "handshake resumed"
                                                                    : "handshake full");
  auto [connect_error] = co_await connection->upstream.async_connect(
      tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), upstream_port), kTuple);
  if (connect_error) co_return;
  connection->upstream.set_option(tcp::no_delay(true), ignored);
  auto keep = [connection](std::exception_ptr) {};
  asio::co_spawn(executor, relay(connection->client, connection->upstream, connection), keep);
  asio::co_spawn(executor, relay(connection->upstream, connection->client, connection), keep);
}

// Single-threaded contexts, so the coroutines of one connection never run at once.
class Contexts {
 public:
  explicit Contexts(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      contexts_.push_back(std::make_unique<asio::io_context>(1));
      guards_.emplace_back(asio::make_work_guard(*contexts_.back()));
    }
  }
  asio::io_context& next() { return *contexts_[next_++ % contexts_.size()]; }
  void run() {
    for (auto& context : contexts_) threads_.emplace_back([&context] { context->run(); });
  }
  void stop() {
    for (auto& context : contexts_) context->stop();
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  std::size_t next_ = 0;
};

tcp::acceptor listen_on(asio::io_context& context, unsigned short port) {
  tcp::acceptor acceptor(context);
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  return acceptor;
}

asio::awaitable<void> accept_delayed(tcp::acceptor& acceptor, Contexts& contexts,
                                     unsigned short inner_port, std::chrono::milliseconds delay) {
  for (std::uint64_t count = 1;; ++count) {
    auto& context = contexts.next();
    auto [ec, socket] = co_await acceptor.async_accept(context, kTuple);
    if (ec) co_return;
    event("connection " + std::to_string(count));
    asio::co_spawn(context, delay_stage(std::move(socket), inner_port, delay), asio::detached);
  }
}

asio::awaitable<void> accept_tls(tcp::acceptor& acceptor, Contexts& contexts, ssl::context& tls,
                                 unsigned short upstream) {
  for (;;) {
    auto& context = contexts.next();
    auto [ec, socket] = co_await acceptor.async_accept(context, kTuple);
    if (ec) co_return;
    asio::co_spawn(context, tls_stage(std::move(socket), tls, upstream), asio::detached);
  }
}

bool parse_number(const char* text, unsigned long max, unsigned long& out) {
  char* end = nullptr;
  out = std::strtoul(text, &end, 10);
  return end != text && *end == '\0' && out <= max;
}

int usage() {
  std::fputs(
      "usage: quorvale-latency-proxy --upstream PORT (--root-out FILE | --pass-through) "
      "[--port N] [--delay-ms MS] [--threads N]\n",
      stderr);
  return 2;
}

// Picks "http/1.1" when the client offers it; any other offer is left unanswered.
int select_http1(SSL*, const unsigned char** out, unsigned char* out_length,
                 const unsigned char* offered, unsigned int offered_length, void*) {
  static const unsigned char kHttp1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, out_length, kHttp1, sizeof(kHttp1), offered, offered_length) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--pass-through") {
      options.pass_through = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) return usage();
    unsigned long n = 0;
    if (flag == "--root-out") {
      options.root_out = argv[i + 1];
      continue;
    }
    if (!parse_number(argv[i + 1], 1'000'000, n)) return usage();
    if (flag == "--upstream" && n > 0 && n <= 65535) {
      options.upstream = static_cast<unsigned short>(n);
    } else if (flag == "--port" && n <= 65535) {
      options.port = static_cast<unsigned short>(n);
    } else if (flag == "--delay-ms") {
      options.delay = std::chrono::milliseconds(n);
    } else if (flag == "--threads" && n > 0 && n <= 64) {
      options.threads = n;
    } else {
      return usage();
    }
  }
  if (options.upstream == 0 || options.root_out.empty() == !options.pass_through) return usage();

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  ssl::context tls(ssl::context::tls_server);
  if (!options.pass_through) {
    test_support::TestCertificateAuthority authority("Quorvale Benchmark Root");
    const auto identity = authority.issue_server();
    std::ofstream out(options.root_out, std::ios::binary | std::ios::trunc);
    out << authority.certificate_pem();
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", options.root_out.c_str());
      return 1;
    }
    tls.use_certificate_chain(asio::buffer(identity.certificate_chain_pem));
    tls.use_private_key(asio::buffer(identity.private_key_pem), ssl::context::pem);
    SSL_CTX_set_alpn_select_cb(tls.native_handle(), &select_http1, nullptr);
  }

  Contexts contexts(options.threads);
  asio::io_context accepting(1);
  tcp::acceptor outer = listen_on(accepting, options.port);
  std::optional<tcp::acceptor> inner;
  unsigned short inner_port = options.upstream;
  if (!options.pass_through) {
    inner.emplace(listen_on(accepting, 0));
    inner_port = inner->local_endpoint().port();
    asio::co_spawn(accepting, accept_tls(*inner, contexts, tls, options.upstream), asio::detached);
  }
  asio::co_spawn(accepting, accept_delayed(outer, contexts, inner_port, options.delay),
                 asio::detached);
  event("listening https://127.0.0.1:" + std::to_string(outer.local_endpoint().port()));

  contexts.run();
  std::thread acceptor_thread([&accepting] { accepting.run(); });
  int received = 0;
  sigwait(&signals, &received);
  accepting.stop();
  acceptor_thread.join();
  contexts.stop();
  return 0;
}
