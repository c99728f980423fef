#include "tests/support/status_server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace test_support {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Errors come back as values beside the result instead of as exceptions, so a client that
// disconnects is an ordinary branch in the coroutines.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Frames from the client larger than this are taken as a broken client.
constexpr std::uint32_t kMaxClientFrame = 64 * 1024;
constexpr std::uint32_t kOversizedLength = 1048576 + 1;

// Seven bits per byte, lowest first; a set top bit says that another byte follows. 300 becomes AC
// 02: 300 & 0x7F is 2C, with the top bit AC, and 300 >> 7 is 2. Zero still gives one byte, and 32
// bits need at most five.
void append_varint(std::string& out, std::uint32_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// A packet: its length, then its ID and body.
std::string frame(std::uint8_t id, std::string_view body) {
  // The length counts the ID byte as well as the body. ID 0 with the protocol string "{}" (02 7B
  // 7D) gives 04 00 02 7B 7D. The ID is written as a single byte, so it must stay below 0x80 to be
  // a complete varint.
  std::string packet(1, static_cast<char>(id));
  packet += body;
  std::string out;
  append_varint(out, static_cast<std::uint32_t>(packet.size()));
  return out + packet;
}

// A protocol string: its byte length, then the bytes; `declared` overrides the length.
std::string protocol_string(std::string_view text, std::optional<std::uint32_t> declared = {}) {
  std::string out;
  // A `declared` length changes only this prefix, not the bytes that follow, so the string can
  // contradict itself inside a packet whose outer length is right.
  append_varint(out, declared.value_or(static_cast<std::uint32_t>(text.size())));
  out += text;
  return out;
}

}  // namespace

// Must be owned by a shared_ptr before start() is called, because the thread takes its own
// reference through shared_from_this(). That is why starting is a separate step from construction.
class FakeStatusServer::Impl : public std::enable_shared_from_this<Impl> {
 public:
  // Binds and listens before any thread exists, so the port is known and clients can already
  // connect when the constructor returns. Port 0 lets the system choose; a port that cannot be
  // bound throws.
  Impl(StatusBehaviour behaviour, unsigned short port)
      : behaviour_(std::move(behaviour)), acceptor_(context_) {
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor_.open(endpoint.protocol());
#ifndef _WIN32
    // (On Windows the option would let another socket take the port, and wine's sockets then
    // refuse connections to it.)
    acceptor_.set_option(asio::socket_base::reuse_address(true));
#endif
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
  }

  void start() {
    // Spawned before the thread runs the context: run() returns at once when there is no work.
    // Afterwards the pending accept keeps it busy.
    asio::co_spawn(context_, accept_loop(), asio::detached);
    thread_ = std::thread([self = shared_from_this()] { self->context_.run(); });
  }

  void stop() {
    // Stopping leaves suspended sessions where they are; their frames, and the records in them,
    // are destroyed with the context. The join makes sure that no handler is running by then. The
    // joinable check allows a second call.
    context_.stop();
    if (thread_.joinable()) thread_.join();
  }

  unsigned short port() const { return port_; }

  void set_behaviour(StatusBehaviour behaviour) {
    // Connections already accepted keep the copy they were given; the new behaviour applies to
    // those accepted later.
    std::lock_guard lock(mutex_);
    behaviour_ = std::move(behaviour);
  }
  StatusBehaviour behaviour() const {
    std::lock_guard lock(mutex_);
    return behaviour_;
  }
  std::vector<StatusConnection> connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  std::size_t connection_count() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }
  std::size_t open_connections() const {
    std::lock_guard lock(mutex_);
    return open_;
  }
  // `done` is evaluated with the mutex held, so it reads the fields directly and must not call the
  // locking accessors, which would deadlock. The result is what `done` says at the end, false when
  // `cap` passed first.
  template <class Done>
  bool wait(std::chrono::milliseconds cap, Done done) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, cap, done);
  }

  // State that connection frames use: declared before the context, so it outlives them.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  StatusBehaviour behaviour_;
  // Entries are only added, never removed, so an index stays valid for the life of the server and
  // closed connections can still be examined.
  std::vector<StatusConnection> connections_;
  std::size_t open_ = 0;

 private:
  // One accepted connection, counted open for as long as its session lives.
  class Record {
   public:
    // Keeps an index, not a pointer or reference to the entry, because the vector may move its
    // entries as it grows.
    explicit Record(Impl& server) : server_(server) {
      std::lock_guard lock(server_.mutex_);
      index_ = server_.connections_.size();
      server_.connections_.push_back({std::chrono::steady_clock::now(), std::nullopt, {}});
      ++server_.open_;
      server_.changed_.notify_all();
    }
    // Runs whichever way the session ends, by an early co_return or by destruction of the
    // suspended frame, so the open count is lowered once per connection.
    ~Record() {
      std::lock_guard lock(server_.mutex_);
      server_.connections_[index_].closed = std::chrono::steady_clock::now();
      --server_.open_;
      server_.changed_.notify_all();
    }
    // A copy would lower the open count a second time when it is destroyed.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    void received(std::string_view bytes) {
      std::lock_guard lock(server_.mutex_);
      server_.connections_[index_].received += bytes;
      server_.changed_.notify_all();
    }

   private:
    Impl& server_;
    std::size_t index_ = 0;
  };

  // The client's side of one connection: what has arrived and not been taken yet.
  struct Incoming {
    // Both references point into the session's coroutine frame, so this object must not outlive
    // the session.
    tcp::socket& socket;
    Record& record;
    // One read may bring several frames, such as the handshake together with the status request.
    // What is left after a frame is taken waits here for the next call.
    std::string pending;

    // Reads more bytes; false once the client has gone.
    asio::awaitable<bool> more() {
      char buffer[4096];
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), kTuple);
      // The end of the stream and any other read error are treated alike: the client counts as
      // gone.
      if (ec) co_return false;
      record.received(std::string_view(buffer, n));
      pending.append(buffer, n);
      co_return true;
    }

    // One whole frame's body (ID and fields), or none when the client left or sent nonsense.
    asio::awaitable<std::optional<std::string>> frame() {
      // Each round decodes the length again from the start of `pending`, then either takes a whole
      // frame, gives up, or reads more and tries again.
      for (;;) {
        std::uint32_t length = 0;
        std::size_t used = 0;
        bool complete = false;
        for (std::size_t i = 0; i < pending.size() && i < 5; ++i) {
          const auto byte = static_cast<unsigned char>(pending[i]);
          // The i-th byte supplies bits 7i and up. AC 02 gives 0x2C | (2 << 7) = 300, with `used`
          // = 2.
          length |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
          if ((byte & 0x80) == 0) {
            used = i + 1;
            complete = true;
            break;
          }
        }
        // Five bytes without an end mark cannot be a 32-bit length, so more data would not help.
        // With fewer bytes the rest may still be on its way.
        if (!complete && pending.size() >= 5) co_return std::nullopt;
        // Tested before the body has arrived, so a huge announced length does not make the server
        // collect that much.
        if (complete && length > kMaxClientFrame) co_return std::nullopt;
        // A length of 300 needs 302 bytes in `pending`. A length of zero gives an empty body,
        // which differs from none, so later code checks for emptiness before it touches a byte.
        if (complete && pending.size() >= used + length) {
          std::string body = pending.substr(used, length);
          pending.erase(0, used + length);
          co_return body;
        }
        const bool arrived = co_await more();
        if (!arrived) co_return std::nullopt;
      }
    }

    // Reads until the client goes away.
    asio::awaitable<void> drain() {
      for (;;) {
        const bool arrived = co_await more();
        if (!arrived) co_return;
        // The record already holds these bytes; clearing keeps the buffer from growing on a long
        // connection.
        pending.clear();
      }
    }
  };

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
      if (ec) {
        // A cancelled accept ends the loop. After any other error the server goes on accepting, so
        // one failed connection does not silence it.
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      asio::co_spawn(context_, session(std::move(socket), behaviour()), asio::detached);
    }
  }

  asio::awaitable<bool> send(tcp::socket& socket, const std::string& bytes) {
    // Completes when all bytes are written or an error occurs. `bytes` is held by reference, so
    // the caller must keep it alive across the co_await.
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), kTuple);
    co_return !ec;
  }

  asio::awaitable<void> session(tcp::socket socket, StatusBehaviour behaviour) {
    // Made before the mode is looked at, so a connection that is closed at once is counted too.
    Record record(*this);
    error_code ignored;
    // Sends small answers without waiting to merge them. A failure here does not matter to the
    // exchange.
    socket.set_option(tcp::no_delay(true), ignored);
    Incoming in{socket, record, {}};
    const StatusMode mode = behaviour.mode;
    if (mode == StatusMode::CloseAtOnce) {
      socket.close(ignored);
      co_return;
    }
    if (mode == StatusMode::Silent) {
      co_await in.drain();
      co_return;
    }
    // The handshake, then the status request.
    auto handshake = co_await in.frame();
    if (!handshake) co_return;
    // Only the frame boundaries are checked; the contents of both frames are ignored here. No
    // answer goes out before the second frame is complete.
    auto status_request = co_await in.frame();
    if (!status_request) co_return;

    std::string answer;
    switch (mode) {
      case StatusMode::Garbage:
        // Every byte has its top bit set, so a reader that allows five length bytes finds no end.
        answer = "\xFF\xFF\xFF\xFF\xFF\xFF";
        break;
      case StatusMode::ZeroLength:
        // Built from a count, because a "\0" literal would be taken as an empty string.
        answer = std::string(1, '\0');
        break;
      case StatusMode::OversizedLength:
        // A length of 1048577, encoded as 81 80 40, with no packet behind it.
        append_varint(answer, kOversizedLength);
        break;
      case StatusMode::WrongPacketId:
        answer = frame(0x01, protocol_string(behaviour.status_json));
        break;
      case StatusMode::ShortString:
        // The string claims one byte more than the packet holds. For a JSON text of 10 bytes the
        // prefix says 11, while the packet length is a correct 12: ID, prefix and text.
        answer = frame(
            0x00, protocol_string(behaviour.status_json,
                                  static_cast<std::uint32_t>(behaviour.status_json.size() + 1)));
        break;
      case StatusMode::InvalidJson:
        // The outer closing brace is left out, so the text is cut short as JSON while its lengths
        // are right.
        answer = frame(0x00, protocol_string(R"({"version":{"protocol":767})"));
        break;
      case StatusMode::NoProtocol:
        answer = frame(0x00, protocol_string(R"({"version":{"name":"1.21.1"}})"));
        break;
      default:
        // The modes whose defect lies in the pong also come here and send the configured status
        // first.
        answer = frame(0x00, protocol_string(behaviour.status_json));
        break;
    }
    const bool answered = co_await send(socket, answer);
    if (!answered) co_return;
    // Other modes leave a ping unanswered: it is read and recorded by the final drain.
    const bool answers_ping = mode == StatusMode::Online || mode == StatusMode::WrongPongPayload ||
                              mode == StatusMode::WrongPongId ||
                              mode == StatusMode::WrongPongLength;
    if (answers_ping) {
      auto ping = co_await in.frame();
      if (!ping) co_return;
      if (behaviour.pong_delay.count() > 0) {
        // The wait ends early when the client leaves (a client that timed out).
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(context_, behaviour.pong_delay);
        auto first = co_await (timer.async_wait(asio::use_awaitable) || in.more());
        // Index 1 means that the read finished before the timer, and false in it that the client
        // has gone, so no pong is tried.
        if (first.index() == 1 && !std::get<1>(first)) co_return;
      }
      // A correct pong is the ping's own ID and payload sent back; the wrong modes each alter this
      // copy. XOR with 0x5A always changes the last byte, for example 01 to 5B.
      std::string pong = *ping;
      if (mode == StatusMode::WrongPongPayload && !pong.empty()) pong.back() ^= 0x5A;
      if (mode == StatusMode::WrongPongId && !pong.empty()) pong.front() = 0x02;
      if (mode == StatusMode::WrongPongLength) pong.push_back('\0');
      std::string out;
      // Computed after the changes, so a pong lengthened by one byte still has a matching frame
      // length and only its content is too long.
      append_varint(out, static_cast<std::uint32_t>(pong.size()));
      const bool ponged = co_await send(socket, out + pong);
      if (!ponged) co_return;
    }
    // Whatever else the client sends is recorded until it leaves.
    co_await in.drain();
  }

  // Declared before the acceptor, which needs it until its own destruction. Members are destroyed
  // in reverse order, so the context goes after the acceptor and before the mutex and the records.
  asio::io_context context_{1};
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;
};

FakeStatusServer::FakeStatusServer(StatusBehaviour behaviour, unsigned short port)
    : impl_(std::make_shared<Impl>(std::move(behaviour), port)) {
  impl_->start();
}

// The join must come first: the thread holds a reference to the Impl, so dropping this one alone
// would leave it running.
FakeStatusServer::~FakeStatusServer() { impl_->stop(); }

unsigned short FakeStatusServer::port() const { return impl_->port(); }

std::string FakeStatusServer::address() const {
  return "127.0.0.1:" + std::to_string(impl_->port());
}

void FakeStatusServer::set_behaviour(StatusBehaviour behaviour) {
  impl_->set_behaviour(std::move(behaviour));
}
StatusBehaviour FakeStatusServer::behaviour() const { return impl_->behaviour(); }
std::vector<StatusConnection> FakeStatusServer::connections() const { return impl_->connections(); }
std::size_t FakeStatusServer::connection_count() const { return impl_->connection_count(); }
std::size_t FakeStatusServer::open_connections() const { return impl_->open_connections(); }

bool FakeStatusServer::wait_for_connections(std::size_t count,
                                            std::chrono::milliseconds cap) const {
  // Counts all connections accepted so far, closed ones included, so the condition stays true once
  // it is met.
  return impl_->wait(cap, [&] { return impl_->connections_.size() >= count; });
}

bool FakeStatusServer::wait_for_open_connections(std::size_t count,
                                                 std::chrono::milliseconds cap) const {
  // Needs the exact number at the moment of a check. Zero is true at once if nobody has connected
  // yet, so a test waiting for clients to leave first waits for them to arrive.
  return impl_->wait(cap, [&] { return impl_->open_ == count; });
}

}  // namespace test_support
