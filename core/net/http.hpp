#pragma once
// The launcher's HTTP client and its URL policy.
//
// One `HttpClient` serves the whole program: copies share one libcurl multi handle, driven by
// the async runtime through socket and timer events (no thread per transfer), and may be used
// from many coroutines at once. Every request carries the user agent "QuorvaleLauncher/0.1",
// goes out over https, or plain http only to this machine (checked for the request and every
// redirect before any name lookup or connection; the same rule as `validate_http_url`),
// follows at most 5 redirects (http and https only, never from https down to http), trusts only
// the root certificates compiled into the program, gives up on a connection that cannot be
// opened within 10 s, on a response that sends no data for 30 s and on one that sends less than
// 1 KiB/s over 30 s. A request has no overall time limit unless it sets one. The body arrives as a
// stream of chunks; the transfer pauses while the reader is behind, so a slow reader never makes
// the client buffer without bound.
//
// Secrets (bearer tokens, poll secrets) go into headers marked secret: they never appear in an
// error text or a diagnostic form, and they are not sent on to another origin by a redirect.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"
#include "core/errors/http_status.hpp"
#include "core/net/url.hpp"

namespace launcher_core {

inline constexpr std::string_view kUserAgent = "QuorvaleLauncher/0.1";
inline constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(10);
// No data for this long, while waiting for the response head or for the next body chunk,
// fails the request.
inline constexpr std::chrono::milliseconds kIdleTimeout = std::chrono::seconds(30);
// A response that, once it has begun, brings fewer bytes than this per second on average over a
// whole window of `kRateWindow` fails as a silent one does: a line that sends a byte now and
// then, just inside the idle limit, would otherwise hold a download forever. A window begins
// with the response's first byte, again with its first body byte, and again whenever a paused
// transfer goes on (a paused transfer is not measured).
inline constexpr std::size_t kMinTransferRate = 1024;  // bytes per second
inline constexpr std::chrono::milliseconds kRateWindow = std::chrono::seconds(30);
inline constexpr unsigned kMaxRedirects = 5;
// Body bytes held for a reader before the transfer pauses.
inline constexpr std::size_t kMaxBufferedBody = 256 * 1024;
// What curl reads from a connection at once, and so the largest piece of body it hands over at
// a time. curl's own default of 16 KiB costs a read, a readiness check and a hand-over for every
// 16 KiB of a large download.
inline constexpr std::size_t kReceiveBuffer = 128 * 1024;
// Idle connections kept open for the next request, over all hosts. More than a launch ever has
// in flight (6 downloads, the NeoForge runtime's own, a few small fetches): a connection closed
// only because the cache was full costs a new TCP and TLS handshake on the next request.
inline constexpr std::size_t kMaxIdleConnections = 32;

struct HttpClientOptions {
  std::string user_agent{kUserAgent};
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds idle_timeout = kIdleTimeout;
  std::size_t min_transfer_rate = kMinTransferRate;  // 0: no floor
  std::chrono::milliseconds rate_window = kRateWindow;
  unsigned max_redirects = kMaxRedirects;
  // A redirect answer that comes once `max_redirects` are spent is returned as the response
  // instead of failing the request: with 0 redirects, a 302 reaches the caller as status 302.
  bool return_redirect_when_spent = false;
  std::size_t max_buffered_body = kMaxBufferedBody;
  std::size_t receive_buffer = kReceiveBuffer;
  std::size_t max_idle_connections = kMaxIdleConnections;
  // For tests only: one more trusted root certificate (PEM), added to the built-in set.
  std::string extra_root_certificate_pem;
};

// The error of `build_http_client`: the HTTP client refused its configuration.
class HttpClientBuildError final : public Error {
 public:
  explicit HttpClientBuildError(HttpError source) : source_(std::move(source)) {}
  const HttpError& source() const { return source_; }

  std::string message() const override;
  const Error* cause() const override { return &source_; }
  std::string debug() const override;

 private:
  HttpError source_;
};

// Why a URL is refused by `validate_http_url` (and by the base-URL checks of other modules).
class UrlCheckError final : public Error {
 public:
  enum class Kind {
    UnsupportedScheme,
    MissingHost,
    CredentialsNotAllowed,
    QueryOrFragmentNotAllowed,
    CannotBeBase,
    // Plain http to a host other than loopback: a bearer token or downloaded code would travel
    // unprotected.
    PlainHttpNotAllowed,
  };

  explicit UrlCheckError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }

  std::string message() const override;
  std::string debug() const override;
  bool operator==(const UrlCheckError&) const = default;

 private:
  Kind kind_;
};

// Accepts http and https URLs that have a host and no credentials; plain http only for
// loopback hosts ("localhost", 127.0.0.0/8, ::1). Checks in that order and reports the first
// failure. Port, path, query and fragment are not looked at.
std::expected<void, UrlCheckError> validate_http_url(const Url& url);

// Whether the URL's host is "localhost", an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1.
bool is_loopback_host(const Url& url);

enum class HttpMethod { Get, Head, Post, Put, Patch, Delete };

std::string_view http_method_name(HttpMethod method);

struct HttpHeader {
  std::string name;
  std::string value;
  // Kept out of diagnostic forms and dropped when a redirect leads to another origin.
  bool secret = false;
};

struct HttpRequest {
  HttpRequest(HttpMethod method, Url url) : method(method), url(std::move(url)) {}

  HttpMethod method;
  Url url;
  // Sent in order after the client's defaults; a "User-Agent" here replaces the client's.
  std::vector<HttpHeader> headers;
  std::string body;
  // Overall limit from sending to the end of the body; none by default.
  std::optional<std::chrono::milliseconds> timeout;

  HttpRequest& header(std::string name, std::string value);
  HttpRequest& secret_header(std::string name, std::string value);
  // "Authorization: Bearer {token}", kept secret.
  HttpRequest& bearer_token(std::string_view token);
  // The body with "Content-Type: application/json".
  HttpRequest& json_body(std::string json);
  HttpRequest& with_timeout(std::chrono::milliseconds limit);

  // Method, URL, header names and values (secret ones as "<redacted>") and the body size.
  std::string debug() const;
};

// The Content-Length a response announced, read from its raw header lines.
struct ContentLength {
  enum class State {
    Absent,     // no Content-Length header
    Valid,      // one decimal value (repeated lines with the same value count as one)
    Malformed,  // anything else: not digits, a sign, too large, conflicting values
  };
  State state = State::Absent;
  std::uint64_t value = 0;  // when Valid
  std::string text;         // the raw value(s), joined with ", " when repeated

  bool is_valid() const { return state == State::Valid; }
};

// Reads Content-Length values as they appeared on the wire.
ContentLength parse_content_length(const std::vector<std::string_view>& values);

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

namespace detail {
class ClientCore;
class Transfer;
}  // namespace detail

// A received response head with its body still streaming. Dropping it abandons the body and
// frees the transfer.
class HttpResponse {
 public:
  // An empty response (status 0, no headers, no body). It exists so results can be spawned and
  // raced, which needs default-constructible values; the client never returns one.
  HttpResponse();
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;
  ~HttpResponse();

  HttpStatus status() const { return status_; }
  // The URL that answered (the last one of a redirect chain).
  const Url& url() const { return url_; }
  // The response's header lines in order, names as sent.
  const HttpHeaders& headers() const { return headers_; }
  // The first header of that name (case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
  const ContentLength& content_length() const { return content_length_; }
  // The protocol the exchange used, as the server's ALPN chose it: "HTTP/1.0", "HTTP/1.1",
  // "HTTP/2" or "HTTP/3" (empty for an empty response).
  std::string_view protocol() const { return protocol_; }

  // The next chunk of the body (1 byte or more), nothing at the end of the body, or the error
  // that ended it. Once it has returned nothing or an error, it keeps returning that. A
  // cancelled read abandons the body and returns a cancellation error.
  boost::asio::awaitable<std::expected<std::optional<std::string>, HttpError>> next_chunk();
  // Hands a chunk's buffer back once its bytes are used, so the client can fill it again
  // instead of allocating another (a few are kept, for any response of the client).
  void recycle(std::string buffer);

 private:
  friend class detail::ClientCore;
  HttpResponse(std::shared_ptr<detail::Transfer> transfer, HttpStatus status, Url url,
               HttpHeaders headers, std::string_view protocol);

  std::shared_ptr<detail::Transfer> transfer_;
  HttpStatus status_;
  std::string_view protocol_;
  Url url_;
  HttpHeaders headers_;
  ContentLength content_length_;
};

class HttpClient {
 public:
  // Sends the request and completes once the final response head has arrived (redirects
  // followed). Any status is a response; only a failed exchange is an error. Cancelling the
  // awaiting coroutine abandons the request and frees its transfer.
  boost::asio::awaitable<std::expected<HttpResponse, HttpError>> send(HttpRequest request) const;

  const HttpClientOptions& options() const;
  // Transfers not yet released (sent and not finished with); for diagnostics and tests.
  std::size_t active_transfers() const;

 private:
  friend std::expected<HttpClient, HttpClientBuildError> build_http_client(
      boost::asio::any_io_executor executor, HttpClientOptions options);
  explicit HttpClient(std::shared_ptr<detail::ClientCore> core) : core_(std::move(core)) {}

  std::shared_ptr<detail::ClientCore> core_;
};

// Builds the launcher's client on the async runtime's executor. Fails only when the HTTP
// facility refuses the configuration (for example a TLS back end without in-memory roots).
// The client and its responses must not outlive the execution context of that executor; those
// still held by suspended coroutines go with the context's destruction.
std::expected<HttpClient, HttpClientBuildError> build_http_client(
    boost::asio::any_io_executor executor, HttpClientOptions options = {});

}  // namespace launcher_core
