#pragma once
// Asks a Minecraft game server whether it is up and how long a round trip takes, with the
// server list exchange of the Minecraft protocol over one TCP connection: handshake, status
// request, status response, ping, pong. Every packet is framed by its length as a VarInt.
//
// Everything the server sends is untrusted: a packet's length is checked before its buffer is
// allocated, the status text is read with the JSON reader's nesting budget, and garbage, huge or
// slow answers end as a `ServerStatusError`. No state is kept between queries.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"

namespace launcher_core {

inline constexpr std::uint16_t kDefaultMinecraftPort = 25565;
// The most bytes one packet from the server may declare.
inline constexpr std::int32_t kMaxStatusPacketLength = 1048576;
// How long one query may take, from name resolution to the pong.
inline constexpr std::chrono::milliseconds kServerStatusTimeout = std::chrono::seconds(5);

// A parsed game server address.
struct ServerAddress {
  // A host name (lower-cased, internationalised labels in their ASCII form, IPv4 shorthands
  // written out) or an IP address as written; also sent in the handshake.
  std::string host;
  std::uint16_t port = kDefaultMinecraftPort;

  bool operator==(const ServerAddress&) const = default;
};

// Why the server's answer was refused.
enum class InvalidStatusResponse {
  VarIntTooLarge,
  TruncatedVarInt,
  PacketTooLarge,
  NotAStatusPacket,
  WrongStringLength,
  InvalidJson,
  MissingVersion,
  PongMismatch,
};

class ServerStatusError final : public Error {
 public:
  struct InvalidAddress {};
  struct Timeout {};
  struct Connection {
    IoError source;
  };
  struct InvalidResponse {
    InvalidStatusResponse reason;
  };
  using Variant = std::variant<InvalidAddress, Timeout, Connection, InvalidResponse>;

  ServerStatusError(Variant value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  const Variant& value() const { return value_; }

  std::string message() const override;
  const Error* cause() const override;
  std::string debug() const override;

 private:
  Variant value_;
};

// The fixed reason text of a refused answer ("VarInt is too large", ...).
std::string_view reason_text(InvalidStatusResponse reason);

template <class T>
using ServerStatusResult = std::expected<T, ServerStatusError>;

// Reads an address as a player writes it: "host", "host:port", an IPv4 or IPv6 address, or
// "[IPv6]" with or without ":port". White space around it is ignored; white space, control
// characters, "@", "/", "\", "?", "#" or "%" inside it, an empty text or "—" are refused. A host
// that is not an IP address goes through the URL parser's host step. Fails with InvalidAddress.
ServerStatusResult<ServerAddress> parse_server_address(std::string_view text);

// A port: an optional "+", then ASCII digits (leading zeros allowed) up to 65535. Zero is read
// (callers refuse it where it makes no sense).
std::optional<std::uint16_t> parse_port(std::string_view text);

// Appends a VarInt: 7 bits a byte, the lowest first, 0x80 on every byte but the last. A negative
// number is written as its 32-bit pattern and takes 5 bytes.
void write_varint(std::string& buffer, std::uint32_t value);

// Reads a VarInt from the front of a received packet and advances `cursor` past it. Fails with
// "truncated VarInt" when the packet ends inside it and "VarInt is too large" when a fifth byte
// is above 0x0F.
ServerStatusResult<std::int32_t> read_varint(std::string_view& cursor);

// What opens an exchange, sent in one write: the framed handshake (protocol -1, host, port,
// next state "status") immediately followed by the status request 01 00.
std::string status_request_bytes(const ServerAddress& address);

// Checks a status response packet (the bytes after its length): packet ID 0, a string whose
// declared length is exactly the rest of the packet, JSON text that is an object whose
// "version" is an object whose "protocol" is an integer within 64 signed bits.
ServerStatusResult<void> check_status_response(std::string_view packet);

// Reads one packet from the connection: its length VarInt byte by byte, the length checked
// (1 to kMaxStatusPacketLength) before a buffer of that size is allocated, then exactly that
// many bytes. Gives the bytes after the length.
boost::asio::awaitable<ServerStatusResult<std::string>> read_varint_packet(
    boost::asio::ip::tcp::socket& socket);

// One exchange with the server at (host, port): connects (an IP address directly, a name through
// Asio's resolver, every address tried in the order received), switches Nagle's algorithm off,
// asks for the status, checks it, then times one ping and its pong. Gives the time from writing
// the ping to reading the pong. The socket is closed when the exchange ends or is dropped.
boost::asio::awaitable<ServerStatusResult<std::chrono::nanoseconds>> ping_minecraft_server(
    std::string host, std::uint16_t port);

// Parses the address (a failure returns InvalidAddress at once, with no network activity) and
// runs the exchange under `timeout`, which covers everything from name resolution to the pong;
// when it expires first the exchange is abandoned and the result is Timeout.
boost::asio::awaitable<ServerStatusResult<std::chrono::nanoseconds>> query_server_status(
    std::string address, std::chrono::milliseconds timeout = kServerStatusTimeout);

}  // namespace launcher_core
