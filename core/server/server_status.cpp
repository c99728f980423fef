/*
 * Measures the round-trip time of a Minecraft server over TCP. An address text is split into host
 * and port, the host is resolved unless it is an IP literal, and the endpoints are tried in turn.
 * The status request goes out first and its answer is checked; only then is a ping sent and its
 * echo timed. The whole exchange races one timer, and its failures come back as ServerStatusError
 * values. The network steps ask whether they were cancelled before starting further work, so a
 * timed-out exchange stops early.
 */
#include "core/server/server_status.hpp"

#include <unicode/uchar.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/errors/error_support.hpp"
#include "core/errors/text.hpp"
#include "core/json/reader.hpp"
#include "core/net/url.hpp"

namespace launcher_core {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

std::string_view reason_text(InvalidStatusResponse reason) {
  switch (reason) {
    case InvalidStatusResponse::VarIntTooLarge:
      return "VarInt is too large";
    case InvalidStatusResponse::TruncatedVarInt:
      return "truncated VarInt";
    case InvalidStatusResponse::PacketTooLarge:
      return "packet size exceeds the limit";
    case InvalidStatusResponse::NotAStatusPacket:
      return "expected a status packet";
    case InvalidStatusResponse::WrongStringLength:
      return "incorrect status string length";
    case InvalidStatusResponse::InvalidJson:
      return "status is not valid JSON";
    case InvalidStatusResponse::MissingVersion:
      return "missing Minecraft version";
    case InvalidStatusResponse::PongMismatch:
      return "pong does not match the ping";
  }
  // Reached only by a value outside the listed enumerators; the switch has no default.
  return "";
}

std::string ServerStatusError::message() const {
  return std::visit(
      Overloaded{
          [](const InvalidAddress&) { return std::string("invalid Minecraft server address"); },
          [](const Timeout&) { return std::string("Minecraft server status request timed out"); },
          [](const Connection& v) {
            return "Minecraft server connection failed: " + v.source.message();
          },
          [](const InvalidResponse& v) {
            return "invalid Minecraft server status response: " +
                   std::string(reason_text(v.reason));
          },
      },
      value_);
}

// The pointer leads into this error's own variant, so it is valid only while this object lives and
// is not assigned to.
const Error* ServerStatusError::cause() const {
  if (const auto* v = std::get_if<Connection>(&value_)) return &v->source;
  return nullptr;
}

std::string ServerStatusError::debug() const {
  return std::visit(
      Overloaded{
          [](const InvalidAddress&) { return std::string("InvalidAddress"); },
          [](const Timeout&) { return std::string("Timeout"); },
          [](const Connection& v) { return debug_tuple("Connection", v.source.debug()); },
          [](const InvalidResponse& v) {
            return debug_tuple("InvalidResponse", quote_text(reason_text(v.reason)));
          },
      },
      value_);
}

namespace {

std::unexpected<ServerStatusError> invalid_address() {
  return std::unexpected(ServerStatusError(ServerStatusError::InvalidAddress{}));
}

std::unexpected<ServerStatusError> invalid_response(InvalidStatusResponse reason) {
  return std::unexpected(ServerStatusError(ServerStatusError::InvalidResponse{reason}));
}

std::unexpected<ServerStatusError> connection_failed(IoError source) {
  return std::unexpected(ServerStatusError(ServerStatusError::Connection{std::move(source)}));
}

// Turns a Boost code into a std::error_code, so Asio failures take the same route as the hand-made
// IoErrors.
std::unexpected<ServerStatusError> connection_failed(const error_code& ec) {
  return connection_failed(IoError(std::error_code(ec)));
}

// Characters that make an address invalid wherever they stand.
bool refused_in_address(char32_t c) {
  // The tests cover Unicode white space, the C0 controls, DEL with the C1 controls, and characters
  // that have a meaning of their own in a URL. Refusing '%' also shuts out IPv6 zone suffixes such
  // as "fe80::1%eth0".
  return u_isUWhiteSpace(static_cast<UChar32>(c)) || c <= 0x1F || (c >= 0x7F && c <= 0x9F) ||
         c == U'@' || c == U'/' || c == U'\\' || c == U'?' || c == U'#' || c == U'%';
}

// Asio's readers: dotted decimal IPv4 (no shorthands) and IPv6 text. On Windows Asio's IPv4
// reader also takes shorthands ("127.1", "0x7f.1") and a port after the address, so only an
// address written back exactly as it was read counts.
bool is_ipv4_text(std::string_view text) {
  error_code ec;
  const auto address = asio::ip::make_address_v4(std::string(text), ec);
  return !ec && address.to_string() == text;
}

bool is_ipv6_text(std::string_view text) {
  error_code ec;
  // Only the error code matters here. The text is not compared with its written-back form, because
  // IPv6 has several valid spellings: "0:0:0:0:0:0:0:1" is written back as "::1".
  asio::ip::make_address_v6(std::string(text), ec);
  return !ec;
}

bool is_ip_text(std::string_view text) { return is_ipv4_text(text) || is_ipv6_text(text); }

// Port 0 cannot be connected to, so it counts as invalid. Empty text fails too, which makes an
// address ending in a bare ':' invalid.
std::optional<std::uint16_t> parse_nonzero_port(std::string_view text) {
  auto port = parse_port(text);
  if (!port || *port == 0) return std::nullopt;
  return port;
}

// High byte first, the network order the protocol uses: 25565 is 0x63DD and is appended as 63 DD.
void append_u16(std::string& buffer, std::uint16_t value) {
  buffer.push_back(static_cast<char>(value >> 8));
  buffer.push_back(static_cast<char>(value & 0xFF));
}

void append_u64(std::string& buffer, std::uint64_t value) {
  // The shift runs 56, 48, down to 0, so the highest byte comes first. It must stay signed: the
  // loop ends when it reaches -8, and an unsigned counter would wrap round instead.
  for (int shift = 56; shift >= 0; shift -= 8) {
    buffer.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

// ---------------------------------------------------------------------------------------------
// The status text

// Reads a "protocol" value: true for an integer within 64 signed bits; any other value is
// skipped and gives false.
json::JsonResult<bool> read_protocol(json::Reader& r) {
  const auto c = r.parse_whitespace();
  if (!c) return std::unexpected(r.peek_error(json::Code::EofWhileParsingValue));
  if (*c == '-' || (*c >= '0' && *c <= '9')) {
    const bool positive = *c != '-';
    // The sign is eaten here because parse_number takes it as an argument and goes on from the
    // digits.
    if (!positive) r.eat();
    auto number = r.parse_number(positive);
    if (!number) return std::unexpected(std::move(number.error()));
    // An unsigned value counts only up to 9223372036854775807. One more still parses as a number
    // but gives false, as does any number kind other than the two integer ones.
    return number->kind == json::Number::Kind::Signed ||
           (number->kind == json::Number::Kind::Unsigned &&
            number->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  }
  if (auto skipped = r.ignore_value(); !skipped) return std::unexpected(std::move(skipped.error()));
  return false;
}

// Reads one value; when it is an object, `member(key)` reads each member's value. Other values
// are skipped without recursion. Gives whether it was an object.
template <class Member>
json::JsonResult<bool> read_object(json::Reader& r, Member member) {
  // The byte is only looked at, not consumed, so ignore_value and the '{' branch both start at the
  // value itself.
  const auto c = r.parse_whitespace();
  if (!c) return std::unexpected(r.peek_error(json::Code::EofWhileParsingValue));
  if (*c != '{') {
    if (auto skipped = r.ignore_value(); !skipped) {
      return std::unexpected(std::move(skipped.error()));
    }
    return false;
  }
  // Paired with leave() after the last member. Error returns skip leave(), which does no harm as
  // the callers give up the reader on the first error.
  if (auto budget = r.enter(); !budget) return std::unexpected(std::move(budget.error()));
  r.eat();
  bool first = true;
  for (;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    // An empty key means the closing brace was reached, not a member named "".
    if (!*key) break;
    if (auto colon = r.parse_object_colon(); !colon) {
      return std::unexpected(std::move(colon.error()));
    }
    // The callback must consume exactly one value; otherwise next_key would continue from the
    // wrong place.
    if (auto read = member(**key); !read) return std::unexpected(std::move(read.error()));
  }
  r.leave();
  if (auto end = r.end_map(); !end) return std::unexpected(std::move(end.error()));
  return true;
}

// Whether the status text holds {"version": {"protocol": <integer>}}; a repeated key counts
// with its last value. A text that is not JSON fails.
json::JsonResult<bool> status_has_version(std::string_view text) {
  if (!is_valid_utf8(text)) return std::unexpected(json::JsonError("invalid UTF-8"));
  json::Reader r(text);
  bool has_version = false;
  auto top = read_object(r, [&](std::string_view key) -> json::JsonResult<void> {
    if (key != "version") return r.ignore_value();
    // Starts afresh for each "version" key, so {"version":{"protocol":47},"version":{}} ends up
    // without a version.
    bool has_protocol = false;
    auto version = read_object(r, [&](std::string_view inner) -> json::JsonResult<void> {
      if (inner != "protocol") return r.ignore_value();
      auto protocol = read_protocol(r);
      if (!protocol) return std::unexpected(std::move(protocol.error()));
      // Assigned rather than or-ed, so a later "protocol" that is not an integer cancels an
      // earlier good one.
      has_protocol = *protocol;
      return {};
    });
    if (!version) return std::unexpected(std::move(version.error()));
    has_version = *version && has_protocol;
    return {};
  });
  if (!top) return std::unexpected(std::move(top.error()));
  // Fails when anything but white space follows the top-level value.
  if (auto end = r.end(); !end) return std::unexpected(std::move(end.error()));
  // Valid JSON that is not an object, such as [], gives false here rather than an error, so the
  // caller reports a missing version and not bad JSON.
  return *top && has_version;
}

// ---------------------------------------------------------------------------------------------
// The exchange

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using Resolved = std::pair<error_code, tcp::resolver::results_type>;

// One name lookup on Asio's resolver thread, whose wait ends at once when the awaiting side is
// cancelled: a lookup cannot be interrupted, so it then finishes unobserved and its result is
// dropped. Without this a time-out could not end a query whose lookup hangs.
template <class Handler>
class Lookup : public std::enable_shared_from_this<Lookup<Handler>> {
 public:
  // handler_ is declared before work_, so it is already filled when its executor is read for the
  // guard. The guard keeps that executor from running out of work until the handler has been run.
  Lookup(Handler handler, const asio::any_io_executor& executor)
      : handler_(std::move(handler)),
        work_(asio::make_work_guard(asio::get_associated_executor(*handler_))),
        resolver_(executor) {}

  // The object must already be owned by a shared_ptr, since both callbacks are built from
  // weak_from_this and shared_from_this. Call it once.
  void start(const std::string& host, const std::string& service) {
    auto slot = asio::get_associated_cancellation_slot(*handler_);
    if (slot.is_connected()) {
      // Stored before the cancellation handler and the lookup are set up, so complete() finds the
      // slot whichever of them fires first.
      slot_ = slot;
      // A weak pointer avoids a cycle: the lookup owns the handler, and the handler's cancellation
      // slot would otherwise own the lookup.
      slot.assign([weak = this->weak_from_this()](asio::cancellation_type type) {
        if ((type & asio::cancellation_type::terminal) == asio::cancellation_type::none) return;
        if (auto lookup = weak.lock()) {
          lookup->complete(Resolved(asio::error::operation_aborted, {}));
        }
      });
    }
    // The service is a port number in text form, so the flag spares a lookup of service names. The
    // captured shared pointer keeps this object alive until the resolver reports, even long after
    // a cancellation.
    resolver_.async_resolve(host, service, tcp::resolver::numeric_service,
                            [self = this->shared_from_this()](const error_code& ec,
                                                              tcp::resolver::results_type results) {
                              self->complete(Resolved(ec, std::move(results)));
                            });
  }

 private:
  // Both the resolver's callback and a cancellation may call this, possibly from different
  // threads. The first caller takes the handler under the lock; the second finds it gone and its
  // result is dropped.
  void complete(Resolved result) {
    std::optional<Handler> handler;
    std::optional<asio::cancellation_slot> slot;
    {
      std::lock_guard lock(mutex_);
      if (!handler_) return;
      handler.emplace(std::move(*handler_));
      handler_.reset();
      slot = std::exchange(slot_, std::nullopt);
    }
    auto executor = asio::get_associated_executor(*handler);
    // Posted rather than called directly, so the coroutine never resumes inside the cancellation
    // signal. The work guard travels along and holds the executor until the handler has run.
    asio::post(executor, [handler = std::move(*handler), slot = std::move(slot),
                          result = std::move(result), work = std::move(work_)]() mutable {
      // Cleared before the handler resumes, so that the coroutine's next operation can use the
      // slot. Doing this in complete() could destroy the cancellation lambda while it is still
      // running.
      if (slot) slot->clear();
      std::move(handler)(std::move(result));
    });
  }

  std::mutex mutex_;
  // Empty once complete() has taken it, which is how a second completion is recognised. Guarded by
  // mutex_ together with slot_.
  std::optional<Handler> handler_;
  std::optional<asio::cancellation_slot> slot_;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
  tcp::resolver resolver_;
};

asio::awaitable<Resolved> resolve(std::string host, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  // The completion signature carries the error inside the Resolved pair. With an error_code as its
  // own first argument, use_awaitable would throw on failure instead of handing the code back.
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Resolved)>(
      [executor](auto handler, std::string host, std::string service) {
        // Shared ownership is required by start(); after this function returns, the pending
        // resolver callback keeps the lookup alive.
        auto lookup = std::make_shared<Lookup<decltype(handler)>>(std::move(handler), executor);
        lookup->start(host, service);
      },
      asio::use_awaitable, std::move(host), std::to_string(port));
}

// Whether the awaiting side has dropped this exchange. Checked before each further step, since
// an operation started after the cancellation was delivered would not see it.
asio::awaitable<bool> dropped() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

std::unexpected<ServerStatusError> aborted() {
  return connection_failed(error_code(asio::error::operation_aborted));
}

asio::awaitable<ServerStatusResult<void>> write_all(tcp::socket& socket, std::string_view bytes) {
  const bool gone = co_await dropped();
  if (gone) co_return aborted();
  auto [ec, written] = co_await asio::async_write(socket, asio::buffer(bytes), kTuple);
  if (ec) co_return connection_failed(ec);
  // async_write finishes either with everything written or with an error, so this is only a
  // backstop.
  if (written != bytes.size()) {
    co_return connection_failed(IoError(std::errc::io_error, "failed to write whole buffer"));
  }
  co_return ServerStatusResult<void>();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // One leading '+' is accepted, so "+80" gives 80, while "+" alone gives nothing. Leading zeros
  // are accepted as well.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the value at 65535 or less before the next multiplication,
    // so 32 bits cannot overflow however long the text is.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Accepts a bracketed IPv6 address with optional port, a bare IP address, or a host with optional
// port, tried in that order. A missing port becomes kDefaultMinecraftPort, and the returned host
// carries no brackets.
ServerStatusResult<ServerAddress> parse_server_address(std::string_view input) {
  const std::string_view text = trim_unicode_space(input);
  if (text.empty() || text == "\xE2\x80\x94") return invalid_address();
  // decode_utf8 moves pos forward, hence no step in the loop header. Malformed UTF-8 makes the
  // address invalid, and so does white space left inside after trimming.
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = decode_utf8(text, pos);
    if (!c || refused_in_address(*c)) return invalid_address();
  }

  // "[::1]:25566" gives host "::1" and port 25566, and "[::1]" the default port. Anything after
  // the bracket other than ':' and a port is refused, as is an IPv4 address in brackets.
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return invalid_address();
    const std::string_view inner = text.substr(1, close - 1);
    if (!is_ipv6_text(inner)) return invalid_address();
    const std::string_view rest = text.substr(close + 1);
    ServerAddress address{std::string(inner), kDefaultMinecraftPort};
    if (!rest.empty()) {
      if (rest.front() != ':') return invalid_address();
      const auto port = parse_nonzero_port(rest.substr(1));
      if (!port) return invalid_address();
      address.port = *port;
    }
    return address;
  }

  // Must come before the split at ':', or the colons of a bare IPv6 address would be taken for a
  // port separator. So "2001:db8::1:8080" is one address with the default port; an IPv6 address
  // needs brackets to carry a port.
  if (is_ip_text(text)) return ServerAddress{std::string(text), kDefaultMinecraftPort};

  std::string_view host = text;
  std::uint16_t port = kDefaultMinecraftPort;
  // Splits at the first colon. A second colon lands in the port text and fails there, since a port
  // holds only digits after an optional '+'.
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    const auto parsed = parse_nonzero_port(text.substr(colon + 1));
    if (!parsed) return invalid_address();
    port = *parsed;
  }
  if (host.empty()) return invalid_address();
  // Only IPv4 can match at this point, as the host no longer holds a colon.
  if (is_ip_text(host)) return ServerAddress{std::string(host), port};
  // The normalised form replaces what was typed; it is the name that is later looked up and sent
  // in the handshake.
  auto normalised = parse_url_host(host);
  if (!normalised || normalised->empty()) return invalid_address();
  return ServerAddress{std::move(*normalised), port};
}

// Seven bits per byte, lowest group first, with the top bit set on all bytes but the last: 300
// becomes AC 02. Zero still writes one byte.
void write_varint(std::string& buffer, std::uint32_t value) {
  while (value >= 0x80) {
    buffer.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  buffer.push_back(static_cast<char>(value));
}

// The reverse of write_varint, read as a signed number: AC 02 gives 300 and FF FF FF FF 0F gives
// -1. The cursor moves past the number only on success.
ServerStatusResult<std::int32_t> read_varint(std::string_view& cursor) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    if (i >= cursor.size()) return invalid_response(InvalidStatusResponse::TruncatedVarInt);
    const auto byte = static_cast<unsigned char>(cursor[i]);
    // Four bytes supply 28 bits, so the fifth may add only 4 more; a larger one would not fit in
    // 32 bits.
    if (i == 4 && byte > 0x0F) return invalid_response(InvalidStatusResponse::VarIntTooLarge);
    value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      cursor.remove_prefix(i + 1);
      return static_cast<std::int32_t>(value);
    }
  }
  // Not reached: a fifth byte of at most 0x0F has no continuation bit.
  return invalid_response(InvalidStatusResponse::VarIntTooLarge);
}

// Builds the handshake and the status request as one run of bytes. For "localhost" the handshake
// body is 1 + 5 + 1 + 9 + 2 + 1 = 19 bytes, so with its length byte and the two-byte request the
// result is 22 bytes.
std::string status_request_bytes(const ServerAddress& address) {
  std::string handshake;
  handshake.push_back(0x00);
  // As a 32-bit VarInt, -1 takes the full five bytes FF FF FF FF 0F. It stands in the protocol
  // version field, where a status query need not name a real version.
  write_varint(handshake, static_cast<std::uint32_t>(-1));
  write_varint(handshake, static_cast<std::uint32_t>(address.host.size()));
  handshake += address.host;
  append_u16(handshake, address.port);
  // The next state asked for: 1 selects status rather than login.
  write_varint(handshake, 1);
  std::string bytes;
  // The length prefix counts the whole body, so the body has to be complete first.
  write_varint(bytes, static_cast<std::uint32_t>(handshake.size()));
  bytes += handshake;
  // A packet of length 1 holding only packet id 0. The explicit size 2 is needed because the
  // literal contains a zero byte, where a plain C string would end.
  bytes += std::string_view("\x01\x00", 2);
  return bytes;
}

// Takes the packet without its length prefix. Each read_varint call shortens the view, so after
// two reads it holds just the status text.
ServerStatusResult<void> check_status_response(std::string_view packet) {
  auto id = read_varint(packet);
  if (!id) return std::unexpected(std::move(id.error()));
  if (*id != 0) return invalid_response(InvalidStatusResponse::NotAStatusPacket);
  auto length = read_varint(packet);
  if (!length) return std::unexpected(std::move(length.error()));
  // The sign is tested before the cast, which would turn a negative length into a huge one. The
  // text must fill the rest of the packet exactly, with no bytes left over.
  if (*length < 0 || static_cast<std::size_t>(*length) != packet.size()) {
    return invalid_response(InvalidStatusResponse::WrongStringLength);
  }
  auto has_version = status_has_version(packet);
  if (!has_version) return invalid_response(InvalidStatusResponse::InvalidJson);
  if (!*has_version) return invalid_response(InvalidStatusResponse::MissingVersion);
  return {};
}

// Returns the packet body without its length prefix. The prefix is read one byte at a time so that
// nothing beyond it is taken from the socket.
asio::awaitable<ServerStatusResult<std::string>> read_varint_packet(tcp::socket& socket) {
  std::uint32_t value = 0;
  for (std::size_t i = 0;; ++i) {
    const bool gone = co_await dropped();
    if (gone) co_return aborted();
    unsigned char byte = 0;
    auto [ec, n] = co_await asio::async_read(socket, asio::buffer(&byte, 1), kTuple);
    if (ec == asio::error::eof) {
      co_return connection_failed(IoError(std::errc::io_error, "unexpected end of file"));
    }
    if (ec) co_return connection_failed(ec);
    // This also ends the loop: a fifth byte that passes has no continuation bit, so i never
    // exceeds 4 and the shift stays within 32 bits.
    if (i == 4 && byte > 0x0F) co_return invalid_response(InvalidStatusResponse::VarIntTooLarge);
    value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) break;
  }
  const auto length = static_cast<std::int32_t>(value);
  // Prefixes above 2147483647 turn negative in the signed cast and fail the lower bound. The check
  // stands before the buffer is made, so the peer cannot ask for more than kMaxStatusPacketLength
  // bytes.
  if (length < 1 || length > kMaxStatusPacketLength) {
    co_return invalid_response(InvalidStatusResponse::PacketTooLarge);
  }
  std::string packet(static_cast<std::size_t>(length), '\0');
  const bool gone = co_await dropped();
  if (gone) co_return aborted();
  auto [ec, n] = co_await asio::async_read(socket, asio::buffer(packet), kTuple);
  if (ec == asio::error::eof) {
    co_return connection_failed(IoError(std::errc::io_error, "early eof"));
  }
  if (ec) co_return connection_failed(ec);
  co_return packet;
}

asio::awaitable<ServerStatusResult<std::chrono::nanoseconds>> ping_minecraft_server(
    std::string host, std::uint16_t port) {
  // Failures, cancellation included, come back as values.
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto executor = co_await asio::this_coro::executor;

  std::vector<tcp::endpoint> endpoints;
  error_code not_ip;
  // An IP literal goes straight to the endpoint list and skips the lookup.
  const auto ip = asio::ip::make_address(host, not_ip);
  if (!not_ip) {
    endpoints.emplace_back(ip, port);
  } else {
    auto [ec, results] = co_await resolve(host, port);
    if (ec) co_return connection_failed(ec);
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    if (endpoints.empty()) {
      co_return connection_failed(
          IoError(std::errc::invalid_argument, "could not resolve to any address"));
    }
  }

  tcp::socket socket(executor);
  error_code last_error;
  bool connected = false;
  for (const auto& endpoint : endpoints) {
    const bool gone = co_await dropped();
    if (gone) co_return aborted();
    error_code ignored;
    // A failed connect leaves the socket open for the old endpoint's protocol. Closing it lets
    // async_connect reopen it, for instance when IPv4 follows IPv6. On the first round nothing is
    // open yet, so the error is ignored.
    socket.close(ignored);
    auto [ec] = co_await socket.async_connect(endpoint, kTuple);
    if (!ec) {
      connected = true;
      break;
    }
    // Only the last endpoint's error is reported. The list is never empty here, so a failed loop
    // has always set it.
    last_error = ec;
  }
  if (!connected) co_return connection_failed(last_error);

  error_code nodelay_error;
  // Without this, Nagle's algorithm could hold back the small ping packet and lengthen the
  // measured time.
  socket.set_option(tcp::no_delay(true), nodelay_error);
  if (nodelay_error) co_return connection_failed(nodelay_error);

  const std::string request = status_request_bytes(ServerAddress{host, port});
  auto sent_request = co_await write_all(socket, request);
  if (!sent_request) {
    co_return std::unexpected(std::move(sent_request.error()));
  }
  auto status = co_await read_varint_packet(socket);
  if (!status) co_return std::unexpected(std::move(status.error()));
  if (auto checked = check_status_response(*status); !checked) {
    co_return std::unexpected(std::move(checked.error()));
  }

  // The wall clock only supplies a value for the server to echo; the timing uses the steady clock,
  // which clock adjustments do not disturb. A time before the epoch is sent as 0.
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const std::uint64_t payload =
      since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
  // Length 9, for one id byte and eight payload bytes, followed by packet id 1.
  std::string ping("\x09\x01", 2);
  append_u64(ping, payload);
  const auto start = std::chrono::steady_clock::now();
  auto sent_ping = co_await write_all(socket, ping);
  if (!sent_ping) {
    co_return std::unexpected(std::move(sent_ping.error()));
  }
  auto pong = co_await read_varint_packet(socket);
  // Taken before the pong is examined. The span covers sending the ping and reading the answer,
  // not the lookup, the connect or the status exchange.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (!pong) co_return std::unexpected(std::move(pong.error()));
  // read_varint_packet has already removed the length prefix, so the ping is compared without its
  // first byte: id 1 and the same eight bytes must come back.
  if (std::string_view(*pong) != std::string_view(ping).substr(1)) {
    co_return invalid_response(InvalidStatusResponse::PongMismatch);
  }
  co_return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

asio::awaitable<ServerStatusResult<std::chrono::nanoseconds>> query_server_status(
    std::string address, std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  // Checked before the timer exists, so a malformed address fails at once without any network use.
  auto parsed = parse_server_address(address);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  // One time-out covers the lookup, all connection attempts, the status exchange and the ping
  // together.
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  // The operator takes the first side that finishes without an exception and cancels the other,
  // then waits for that one to end. A ping failure returned as a value therefore ends the race at
  // once; a thrown one would leave it waiting for the timer.
  auto first = co_await (ping_minecraft_server(std::move(parsed->host), parsed->port) ||
                         timer.async_wait(asio::use_awaitable));
  if (first.index() == 1)
    co_return std::unexpected(ServerStatusError(ServerStatusError::Timeout{}));
  co_return std::get<0>(std::move(first));
}

}  // namespace launcher_core
