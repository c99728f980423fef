/*
 * Checks the Minecraft server status query from the address text to the measured round trip. The
 * first tests call the address parser and the packet functions directly with fixed inputs, and the
 * later ones run the whole query over a local connection to a fake server whose behaviour each
 * test chooses. Expected bytes in the network tests come from the request builder, which the
 * handshake test pins to literal bytes, so a failure there should be looked at first. Failures are
 * compared by their display text, so a change of wording shows up in many tables at once.
 */
#include "core/server/server_status.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>

#include "core/tests/async_test_support.hpp"
#include "core/tests/error_test_support.hpp"
#include "tests/support/status_server.hpp"

namespace launcher_core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::FakeStatusServer;
using test_support::StatusBehaviour;
using test_support::StatusMode;

// Takes unsigned values so that bytes above 0x7F can be listed without a narrowing error. Zero
// bytes are kept too, whereas building a string from a literal would stop at the first one.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string hex(std::string_view data) {
  std::string out;
  // Reading the data as unsigned char keeps 0xFF as FF; a signed char would be printed as a
  // negative number.
  for (unsigned char c : data) out += fmt::format("{:02X} ", c);
  return out;
}

// The display text of a failed result, or "ok".
template <class T>
std::string outcome(const ServerStatusResult<T>& result) {
  return result ? std::string("ok") : result.error().message();
}

std::string invalid(std::string_view reason) {
  return "invalid Minecraft server status response: " + std::string(reason);
}

constexpr std::string_view kInvalidAddress = "invalid Minecraft server address";
constexpr std::string_view kTimeout = "Minecraft server status request timed out";

// A query with a deadline that only guards against a hang.
ServerStatusResult<std::chrono::nanoseconds> query(std::string address,
                                                   std::chrono::milliseconds timeout = 30s) {
  // Runs the query coroutine to its end and hands back its result, so the tests can be written as
  // plain sequential code.
  return testing::run_coroutine(query_server_status(std::move(address), timeout));
}

// ---------------------------------------------------------------------------------------------
// Addresses

TEST(ServerAddress, ReadsHostAndPortAsPlayersWriteThem) {
  struct Case {
    std::string_view text;
    std::string_view host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"gamehost", "gamehost", 25565},
      {"GameHost:25566", "gamehost", 25566},
      {"127.0.0.1:+25565", "127.0.0.1", 25565},
      {"host:00080", "host", 80},
      {"host:65535", "host", 65535},
      {"[::1]", "::1", 25565},
      {"[::1]:25570", "::1", 25570},
      {"::1", "::1", 25565},
      {"[0:0:0:0:0:0:0:1]:7", "0:0:0:0:0:0:0:1", 7},  // an IP address stays as written
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1", 25565},
      {"  play.example.com:25570 \t\n", "play.example.com", 25570},
      {"\xE3\x80\x80gamehost\xE2\x80\x83", "gamehost", 25565},  // U+3000, U+2003 around it
      {"B\xC3\xBC"
       "cher.Example:25570",
       "xn--bcher-kva.example", 25570},
      {"\xD0\xBC\xD0\xB0\xD0\xB9\xD0\xBD.\xD1\x80\xD1\x84", "xn--80ashg.xn--p1ai", 25565},
      {"0x7f.1", "127.0.0.1", 25565},
      {"127.1:25566", "127.0.0.1", 25566},
      {"2130706433", "127.0.0.1", 25565},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto address = parse_server_address(c.text);
    ASSERT_TRUE(address) << address.error().message();
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
  }
}

TEST(ServerAddress, RefusesWhatIsNoAddress) {
  // Brackets are only for IPv6, so even a valid IPv4 address inside them is refused, as is a zone
  // suffix. A colon must be followed by a port from 1 to 65535. White space is trimmed at the
  // ends, but inside a host it is an error, and text that is empty after trimming is no address.
  const std::string_view cases[] = {
      "[::1]x",
      "[nothost]:1",
      "[127.0.0.1]",
      "[::1",
      "[::1]:0",
      "host:",
      "host:0",
      "host:65536",
      "host:-1",
      "host:+",
      "host:abc",
      "host:1:2",
      ":25565",
      "a b",
      "host/path",
      "host\\path",
      "host?x",
      "host#x",
      "host%20",
      "[fe80::1%25eth0]",
      "player@host",
      "@",
      "host\x01",
      "ho\xC2\x85st",      // U+0085, a control character
      "ga\xC2\xA0mehost",  // U+00A0 inside
      "host\xFF",          // not UTF-8
      "\xE2\x80\x94",      // the placeholder shown when no server is configured
      "  \xE2\x80\x94 ",
      "",
      " \t ",
      "exa<mple.com",  // refused by the host parser
      "1.2.3.4.5",
  };
  for (std::string_view text : cases) {
    // Some of these texts hold control characters or invalid UTF-8, so they are traced in escaped
    // form.
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    auto address = parse_server_address(text);
    ASSERT_FALSE(address) << address->host << ":" << address->port;
    EXPECT_EQ(address.error().message(), kInvalidAddress);
  }
}

TEST(ServerAddress, PortTexts) {
  struct Case {
    std::string_view text;
    std::optional<std::uint16_t> port;
  };
  // One leading plus sign and leading zeros are accepted, anything else must be ASCII digits. Zero
  // is a valid result here; it is the address parser that refuses port 0. An empty optional marks
  // a refusal, so 65536 must not wrap round to 0, and the last text would overflow even 64 bits.
  const Case cases[] = {
      {"25565", 25565},
      {"+25565", 25565},
      {"00080", 80},
      {"0", 0},
      {"65535", 65535},
      {"65536", {}},
      {"", {}},
      {"+", {}},
      {"-", {}},
      {"-1", {}},
      {"++1", {}},
      {"1 ", {}},
      {"\xD9\xA1", {}},  // an Arabic-Indic digit
      {"99999999999999999999999", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(parse_port(c.text), c.port);
  }
}

// ---------------------------------------------------------------------------------------------
// Wire encodings

TEST(ServerStatusWire, TheHandshakeAndStatusRequestForAHost) {
  // The first byte, 0x0B, counts the 11 bytes of the handshake: packet id 0, the protocol version
  // -1 as a five-byte VarInt, the host as length 1 and 0x61, the port as 0x63DD (25565,
  // big-endian) and the next state 1. The last two bytes are the status request, a packet of
  // length 1 with only its id 0.
  EXPECT_EQ(hex(status_request_bytes({"a", 25565})),
            hex(bytes({0x0B, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01, 0x61, 0x63, 0xDD, 0x01, 0x01,
                       0x00})));
}

TEST(ServerStatusWire, VarIntsRoundTripAtTheirEdges) {
  struct Case {
    std::uint32_t value;
    std::string encoded;
  };
  // Each byte carries seven bits, lowest first, and its top bit says that another follows. So 127
  // fits in one byte, while 128 becomes 0x80 0x01. Negative numbers are encoded as their unsigned
  // 32-bit pattern and always take five bytes, the last holding the top four bits.
  const Case cases[] = {
      {0, bytes({0x00})},
      {127, bytes({0x7F})},
      {128, bytes({0x80, 0x01})},
      {16383, bytes({0xFF, 0x7F})},
      {16384, bytes({0x80, 0x80, 0x01})},
      {2147483647, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x07})},
      {static_cast<std::uint32_t>(-1), bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
      {0x80000000u, bytes({0x80, 0x80, 0x80, 0x80, 0x08})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Starting from a non-empty string shows that the writer appends and does not overwrite.
    std::string written = "x";
    write_varint(written, c.value);
    EXPECT_EQ(hex(written), hex("x" + c.encoded));

    // The trailing text shows that reading moves the cursor just past the number and leaves what
    // follows.
    const std::string packet = c.encoded + "rest";
    std::string_view cursor = packet;
    auto read = read_varint(cursor);
    ASSERT_TRUE(read) << read.error().message();
    // Reading gives a signed value, so the pattern 0x80000000 comes back as -2147483648.
    EXPECT_EQ(*read, static_cast<std::int32_t>(c.value));
    EXPECT_EQ(cursor, "rest");
  }
}

TEST(ServerStatusWire, VarIntsThatAreTooLongOrCutShort) {
  struct Case {
    std::string packet;
    std::string_view reason;
  };
  // The fifth byte has room for only four bits, since 4 times 7 bits are already used. 0x10 would
  // set bit 32, and 0x8F asks for a sixth byte, so both are too large. Four bytes that all ask for
  // more are merely truncated, because a valid fifth could still follow.
  const Case cases[] = {
      {bytes({0x80, 0x80, 0x80, 0x80, 0x10}), "VarInt is too large"},
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x8F, 0x01}), "VarInt is too large"},
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "VarInt is too large"},
      {"", "truncated VarInt"},
      {bytes({0x80}), "truncated VarInt"},
      {bytes({0xFF, 0xFF, 0xFF, 0xFF}), "truncated VarInt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.packet));
    // The cursor is a view into the case's own string, which outlives the loop body.
    std::string_view cursor = c.packet;
    auto read = read_varint(cursor);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), invalid(c.reason));
  }
}

// A status response packet carrying `json`, with the string length `declared` when given.
std::string status_packet(std::string_view json, std::optional<std::uint32_t> declared = {},
                          std::uint32_t id = 0) {
  // Only the packet's content is built, without the length in front that frames it on the wire,
  // because that is what the response check takes. A declared length that differs from the text
  // and an id other than 0 make broken packets.
  std::string packet;
  write_varint(packet, id);
  write_varint(packet, declared.value_or(static_cast<std::uint32_t>(json.size())));
  packet += json;
  return packet;
}

TEST(ServerStatusWire, StatusResponses) {
  // Ten thousand nested arrays, to show that skipping an unknown value has no depth limit that a
  // real status could run into.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  struct Case {
    std::string packet;
    std::string expected;
  };
  const std::string missing = invalid("missing Minecraft version");
  const std::string not_json = invalid("status is not valid JSON");
  // The protocol must be an integer that fits a signed 64-bit number: 9223372036854775807 passes,
  // one more does not, and 767.0 counts as no integer. Valid JSON of the wrong shape is a missing
  // version, while text that cannot be parsed is invalid JSON. The plain status text is 28 bytes
  // long, so the declared lengths 27 and 29 are each wrong by one, and the length given as 2^32 -
  // 1 must not be taken as a huge size.
  const Case cases[] = {
      {status_packet(R"({"version":{"protocol":767}})"), "ok"},
      {status_packet(R"( {"description":"x","version":{"name":"1.21","protocol":-1}} )"), "ok"},
      {status_packet(R"({"version":{"protocol":9223372036854775807}})"), "ok"},
      {status_packet(R"({"version":{"protocol":-9223372036854775808}})"), "ok"},
      // Unknown values of any depth are skipped.
      {status_packet(R"({"favicon":)" + deep + R"(,"version":{"protocol":767}})"), "ok"},
      {status_packet(R"({"version":{"name":"1.21"}})"), missing},
      {status_packet(R"({"version":{"protocol":"767"}})"), missing},
      {status_packet(R"({"version":{"protocol":7.5}})"), missing},
      {status_packet(R"({"version":{"protocol":767.0}})"), missing},
      {status_packet(R"({"version":{"protocol":9223372036854775808}})"), missing},
      {status_packet(R"({"version":{"protocol":null}})"), missing},
      {status_packet(R"({"version":[767]})"), missing},
      {status_packet(R"([[767]])"), missing},
      {status_packet(R"([])"), missing},
      {status_packet(R"("version")"), missing},
      {status_packet(R"({"Version":{"protocol":767}})"), missing},
      // A repeated key counts with its last value.
      {status_packet(R"({"version":{"protocol":1},"version":{"name":"x"}})"), missing},
      {status_packet(R"({"version":{"name":"x"},"version":{"protocol":1}})"), "ok"},
      {status_packet(R"({"version":{"protocol":767})"), not_json},
      {status_packet(R"({"version":{"protocol":767}} x)"), not_json},
      {status_packet(R"({"version":{"protocol":767},})"), not_json},
      {status_packet(""), not_json},
      {status_packet("{\"motd\":\"\xFF\",\"version\":{\"protocol\":767}}"), not_json},
      {status_packet(std::string(200, '{')), not_json},
      {status_packet(R"({"version":{"protocol":767}})", {}, 1),
       invalid("expected a status packet")},
      {status_packet(R"({"version":{"protocol":767}})", 27),
       invalid("incorrect status string length")},
      {status_packet(R"({"version":{"protocol":767}})", 29),
       invalid("incorrect status string length")},
      {status_packet("", static_cast<std::uint32_t>(-1)),
       invalid("incorrect status string length")},
      {bytes({0x00}), invalid("truncated VarInt")},
      {bytes({0x80, 0x80, 0x80, 0x80, 0x10, 0x00}), invalid("VarInt is too large")},
  };
  for (const Case& c : cases) {
    // Shortened because the deeply nested case is over 20000 characters long.
    SCOPED_TRACE(c.packet.substr(0, 80));
    EXPECT_EQ(outcome(check_status_response(c.packet)), c.expected);
  }
}

TEST(ServerStatusError, Texts) {
  using E = ServerStatusError;
  // Each row pairs an error with its display text and the text of its underlying cause. Only the
  // connection error has a cause; the others give an empty optional.
  std::vector<testing::ErrorRow<E>> rows;
  rows.push_back({E(E::InvalidAddress{}), "invalid Minecraft server address", std::nullopt});
  rows.push_back({E(E::Timeout{}), "Minecraft server status request timed out", std::nullopt});
  rows.push_back({E(E::Connection{testing::io_error("early eof")}),
                  "Minecraft server connection failed: early eof", "early eof"});
  // The reasons stand here without their common prefix, which is added when the rows are built. A
  // new reason needs a line here, as nothing makes the table complete by itself.
  const std::pair<InvalidStatusResponse, std::string_view> reasons[] = {
      {InvalidStatusResponse::VarIntTooLarge, "VarInt is too large"},
      {InvalidStatusResponse::TruncatedVarInt, "truncated VarInt"},
      {InvalidStatusResponse::PacketTooLarge, "packet size exceeds the limit"},
      {InvalidStatusResponse::NotAStatusPacket, "expected a status packet"},
      {InvalidStatusResponse::WrongStringLength, "incorrect status string length"},
      {InvalidStatusResponse::InvalidJson, "status is not valid JSON"},
      {InvalidStatusResponse::MissingVersion, "missing Minecraft version"},
      {InvalidStatusResponse::PongMismatch, "pong does not match the ping"},
  };
  for (const auto& [reason, text] : reasons) {
    rows.push_back({E(E::InvalidResponse{reason}), invalid(text), std::nullopt});
  }
  testing::expect_error_rows(rows);
  // The debug form names the alternative and quotes the bare reason, without the prefix of the
  // display text.
  EXPECT_EQ(E(E::InvalidResponse{InvalidStatusResponse::PongMismatch}).debug(),
            R"(InvalidResponse("pong does not match the ping"))");
}

// ---------------------------------------------------------------------------------------------
// Against a fake server

std::uint64_t big_endian_u64(std::string_view data) {
  std::uint64_t value = 0;
  // Each step moves the earlier bytes up and adds the next, so 0x01 0x02 gives 258. The unsigned
  // char matters: a negative char would be widened with ones and overwrite the higher bytes.
  for (unsigned char c : data) value = (value << 8) | c;
  return value;
}

std::uint64_t unix_nanoseconds() {
  // The system clock is needed because the result is compared with a time of day taken inside the
  // query; a steady clock has another starting point.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

TEST(ServerStatusQuery, AnOnlineServerSendsTheExpectedBytesAndAnswersThePing) {
  FakeStatusServer server;
  // The two readings enclose the query, so the time sent in the ping has to lie between them.
  const std::uint64_t before = unix_nanoseconds();
  auto rtt = query(server.address());
  const std::uint64_t after = unix_nanoseconds();
  ASSERT_TRUE(rtt) << rtt.error().message();
  EXPECT_GE(rtt->count(), 0);

  // Waiting until the connection has closed makes sure that the server's record of received bytes
  // is complete before it is copied.
  ASSERT_TRUE(server.wait_for_open_connections(0));
  const auto connections = server.connections();
  ASSERT_EQ(connections.size(), 1u);
  const std::string& received = connections[0].received;
  const std::string request = status_request_bytes({"127.0.0.1", server.port()});
  // The ping adds 10 bytes: its length, its id and an 8-byte payload. The test stops on a wrong
  // size, because the slices below rely on it.
  ASSERT_EQ(received.size(), request.size() + 10) << hex(received);
  EXPECT_EQ(hex(received.substr(0, request.size())), hex(request));
  // The length byte is 9, for the id and the 8 payload bytes, and the ping's id is 1.
  EXPECT_EQ(hex(received.substr(request.size(), 2)), hex(bytes({0x09, 0x01})));
  // The ping's payload is the time of day in nanoseconds, big-endian.
  const std::uint64_t payload =
      big_endian_u64(std::string_view(received).substr(request.size() + 2));
  EXPECT_GE(payload, before);
  EXPECT_LE(payload, after);
}

TEST(ServerStatusQuery, TheRoundTripCoversTheWaitForThePong) {
  // The delay holds back only the answer to the ping, so a round trip that ended with the status
  // response would come out too short.
  FakeStatusServer server({.pong_delay = 100ms});
  auto rtt = query(server.address());
  ASSERT_TRUE(rtt) << rtt.error().message();
  EXPECT_GE(*rtt, 100ms);
}

TEST(ServerStatusQuery, ANameGoesThroughTheResolver) {
  FakeStatusServer server;
  // The mixed case serves two checks: the name must be resolved and not read as an IP address, and
  // the handshake must carry it in lower case.
  auto rtt = query("LocalHost:" + std::to_string(server.port()));
  ASSERT_TRUE(rtt) << rtt.error().message();
  ASSERT_TRUE(server.wait_for_connections(1));
  // The handshake names the host as normalised.
  const std::string request = status_request_bytes({"localhost", server.port()});
  // Only the beginning is compared, since the ping after it holds a time that differs on each run.
  EXPECT_EQ(hex(server.connections().back().received.substr(0, request.size())), hex(request));
}

TEST(ServerStatusQuery, EveryWrongAnswerEndsAsItsError) {
  struct Case {
    StatusMode mode;
    std::string expected;
  };
  // The cases follow the order of the exchange: first the packet length, then the status packet,
  // then the pong. A zero length is reported with the same text as one that is too large. The
  // three pong cases have a good status before them, so they fail only at the last step.
  const Case cases[] = {
      {StatusMode::Garbage, invalid("VarInt is too large")},
      // Neither length makes the query wait for a body the server never sends.
      {StatusMode::ZeroLength, invalid("packet size exceeds the limit")},
      {StatusMode::OversizedLength, invalid("packet size exceeds the limit")},
      {StatusMode::WrongPacketId, invalid("expected a status packet")},
      {StatusMode::ShortString, invalid("incorrect status string length")},
      {StatusMode::InvalidJson, invalid("status is not valid JSON")},
      {StatusMode::NoProtocol, invalid("missing Minecraft version")},
      {StatusMode::WrongPongPayload, invalid("pong does not match the ping")},
      {StatusMode::WrongPongId, invalid("pong does not match the ping")},
      {StatusMode::WrongPongLength, invalid("pong does not match the ping")},
  };
  // One server handles the cases in turn, and its behaviour is set before each query connects.
  FakeStatusServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    server.set_behaviour({.mode = c.mode});
    EXPECT_EQ(outcome(query(server.address())), c.expected);
  }
  // Every query closed its connection.
  EXPECT_TRUE(server.wait_for_open_connections(0));
  // Ten cases must give exactly ten connections, so a failed query is not tried again behind the
  // caller's back.
  EXPECT_EQ(server.connection_count(), std::size(cases));
}

TEST(ServerStatusQuery, StatusTextsThatAreNoStatus) {
  struct Case {
    std::string json;
    std::string expected;
  };
  // A few cases from the response table again, this time through the whole query. The ones marked
  // "ok" must also get through the ping that follows a good status.
  const Case cases[] = {
      {R"({"version":{"protocol":767}})", "ok"},
      {R"({"version":{"protocol":-1}})", "ok"},
      {R"({"version":{"name":"1.21"}})", invalid("missing Minecraft version")},
      {R"({"version":{"protocol":"767"}})", invalid("missing Minecraft version")},
      {R"({"version":{"protocol":7.5}})", invalid("missing Minecraft version")},
      {"[]", invalid("missing Minecraft version")},
  };
  FakeStatusServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    server.set_behaviour({.status_json = c.json});
    EXPECT_EQ(outcome(query(server.address())), c.expected);
  }
}

TEST(ServerStatusQuery, AServerThatClosesAtOnceIsAConnectionFailure) {
  FakeStatusServer server({.mode = StatusMode::CloseAtOnce});
  auto rtt = query(server.address());
  ASSERT_FALSE(rtt);
  // Only the kind of error is checked. Whether a closed peer shows up as an end of stream or as a
  // reset depends on timing and platform.
  EXPECT_TRUE(std::holds_alternative<ServerStatusError::Connection>(rtt.error().value()))
      << rtt.error().message();
}

TEST(ServerStatusQuery, ARefusedConnectionIsAConnectionFailure) {
  // A port that was just free: nothing listens there.
  asio::io_context context;
  // Port 0 lets the system pick a free port. It is read before the acceptor closes, and the query
  // must come after the close, or the connection would be accepted.
  asio::ip::tcp::acceptor probe(context, {asio::ip::make_address_v4("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();

  auto rtt = query("127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(rtt);
  const auto* failure = std::get_if<ServerStatusError::Connection>(&rtt.error().value());
  ASSERT_NE(failure, nullptr) << rtt.error().message();
  // Comparing with the portable condition works on each platform, although the native error
  // numbers differ. The text after the prefix comes from the system, so the next check looks only
  // at the beginning.
  EXPECT_EQ(failure->source.code(), std::errc::connection_refused) << rtt.error().message();
  EXPECT_TRUE(rtt.error().message().starts_with("Minecraft server connection failed: "));
}

TEST(ServerStatusQuery, ASilentServerTimesOutAndItsConnectionIsClosed) {
  FakeStatusServer server({.mode = StatusMode::Silent});
  // The server accepts but never answers, so only the deadline can end this query.
  EXPECT_EQ(outcome(query(server.address(), 200ms)), kTimeout);
  ASSERT_EQ(server.connection_count(), 1u);
  EXPECT_TRUE(server.wait_for_open_connections(0));
  // The request had gone out before the time-out.
  EXPECT_EQ(server.connections()[0].received, status_request_bytes({"127.0.0.1", server.port()}));
}

TEST(ServerStatusQuery, ASlowPongTimesOut) {
  // The status arrives normally and only the pong is late, by far more than the 200 ms allowed.
  // This shows that the deadline covers the whole exchange and does not end with the status.
  FakeStatusServer server({.pong_delay = 10s});
  EXPECT_EQ(outcome(query(server.address(), 200ms)), kTimeout);
  EXPECT_TRUE(server.wait_for_open_connections(0));
}

TEST(ServerStatusQuery, ADroppedQueryClosesItsSocket) {
  FakeStatusServer server({.mode = StatusMode::Silent});
  asio::io_context context;
  asio::cancellation_signal drop;
  // The query is tied to a cancellation slot, and its 60 s deadline is long enough that the
  // cancellation and not a time-out should end it. Nothing runs until the thread below starts the
  // context.
  auto result = asio::co_spawn(context, query_server_status(server.address(), 60s),
                               asio::bind_cancellation_slot(drop.slot(), asio::use_future));
  std::thread runner([&] { context.run(); });
  // The cancellation must come after the connection is open, or there would be no socket to close.
  // The answer is kept and asserted only after the join, because leaving the test with a joinable
  // thread would terminate the program.
  const bool connected = server.wait_for_open_connections(1);
  // A cancellation signal is not thread-safe, so it is emitted on the thread that runs the context
  // and the coroutine.
  asio::post(context, [&] { drop.emit(asio::cancellation_type::terminal); });
  // The context runs out of work once the cancelled query has finished, which lets the thread end
  // and makes the result below ready.
  runner.join();
  ASSERT_TRUE(connected);
  auto dropped = result.get();
  // A cancelled query ends as a failed result, not as an exception thrown from the future.
  EXPECT_FALSE(dropped);
  EXPECT_TRUE(server.wait_for_open_connections(0));
}

TEST(ServerStatusQuery, AnInvalidAddressReachesNoServer) {
  FakeStatusServer server;
  const std::string port = std::to_string(server.port());
  // A valid query comes first, to prove that this server can be reached and to set the count to 1.
  ASSERT_TRUE(query(server.address()));
  ASSERT_EQ(server.connection_count(), 1u);
  // Each address contains the server's real port, so a parser that ignored the stray part would
  // connect and raise the count.
  for (const std::string& address :
       {"127.0.0.1:" + port + "/", "user@127.0.0.1:" + port, "127.0.0.1 :" + port,
        "[127.0.0.1]:" + port, "localhost:" + port + "#"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(outcome(query(address)), kInvalidAddress);
  }
  // A later valid query is accepted after anything the invalid ones might have opened.
  ASSERT_TRUE(query(server.address()));
  // Only the two valid queries are counted, so none of the five refused addresses opened a
  // connection.
  EXPECT_EQ(server.connection_count(), 2u);
}

}  // namespace
}  // namespace launcher_core
