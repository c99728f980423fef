/*
 * Builds the update client, asks the server about a newer release and turns the answer into an
 * offer, nothing or an error. check_launcher_update sends the request, gathers the body under a
 * size limit and passes the parsed metadata to evaluate_update_metadata, which judges it without
 * network access. The client's server URL serves twice: the request is formed from it, and the
 * offered download must share its origin.
 */
#include "core/update/check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/files/digest.hpp"
#include "core/update/semver.hpp"

namespace launcher_core::update {

namespace asio = boost::asio;

namespace {

using CheckResult = std::expected<std::optional<UpdateOffer>, LauncherUpdateError>;

LauncherUpdateError invalid() { return LauncherUpdateError::InvalidMetadata{}; }

// Changes only A to Z, whatever the locale. The download compares digests as plain strings, so
// letter case has to be settled before the offer is made.
std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text;
}

}  // namespace

std::string_view update_platform_name(OperatingSystem os) {
  return os == OperatingSystem::Windows ? "windows-x64" : "linux-x64";
}

bool is_update_loopback_host(const Url& url) {
  const std::string_view host = url.host();
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

bool same_origin(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() &&
         a.port_or_known_default() == b.port_or_known_default();
}

std::expected<LauncherUpdateClient, LauncherUpdateError> new_launcher_update_client(
    Url server_url, asio::any_io_executor executor, UpdateClientOptions options) {
  const bool https = server_url.scheme() == "https";
  const bool loopback_http = server_url.scheme() == "http" && is_update_loopback_host(server_url);
  if (!https && !loopback_http) return std::unexpected(invalid());
  if (!server_url.username().empty() || server_url.password()) return std::unexpected(invalid());

  HttpClientOptions http;
  http.user_agent = std::move(options.user_agent);
  http.connect_timeout = options.connect_timeout;
  http.idle_timeout = options.idle_timeout;
  // With both settings a 302 arrives as an ordinary response, which check_launcher_update reports
  // as HttpStatus 302.
  http.max_redirects = 0;
  http.return_redirect_when_spent = true;
  http.extra_root_certificate_pem = std::move(options.extra_root_certificate_pem);
  auto client = build_http_client(std::move(executor), std::move(http));
  if (!client) return std::unexpected(LauncherUpdateError::Unavailable{client.error().source()});
  return LauncherUpdateClient{std::move(server_url), std::move(*client)};
}

std::expected<std::optional<UpdateOffer>, LauncherUpdateError> evaluate_update_metadata(
    const Metadata& metadata, const Url& server_url, std::string_view running_version) {
  const auto offered = parse_semantic_version(metadata.version);
  if (!offered) return std::unexpected(invalid());
  const auto running = parse_semantic_version(running_version);
  if (!running) return std::unexpected(invalid());
  // A relative "/download/launcher/a.zip" lands on the server's own origin, while an absolute URL
  // to another host also resolves and is stopped by the origin check below.
  auto url = server_url.join(metadata.url);
  if (!url) return std::unexpected(invalid());
  if (!same_origin(*url, server_url)) return std::unexpected(invalid());
  if (!url->username().empty() || url->password()) return std::unexpected(invalid());
  if (url->query() || url->fragment()) return std::unexpected(invalid());
  // The parser has removed dot segments, "%2e" forms included, so "/download/launcher/%2e%2e/x"
  // no longer starts with the prefix.
  if (!url->path().starts_with(kDownloadPathPrefix)) return std::unexpected(invalid());
  if (!url->path().ends_with(kDownloadPathSuffix)) return std::unexpected(invalid());
  // Both bounds are inclusive: 1 and 268435456 pass, 0 does not. The download later requires
  // exactly this many bytes.
  if (metadata.size < 1 || metadata.size > kMaxArchiveBytes) return std::unexpected(invalid());
  if (!is_hex_digest(metadata.sha256, 64)) return std::unexpected(invalid());

  // Comes last so that malformed metadata is an error even when its version is old. With 0.1.2
  // running, an offer of 0.1.2 or 0.1.1 yields nothing and 0.1.3 goes on.
  if (compare_precedence(*offered, *running) <= 0) return std::optional<UpdateOffer>();
  return std::optional<UpdateOffer>(
      UpdateOffer{metadata.version, std::move(*url), ascii_lower(metadata.sha256), metadata.size});
}

// The parameters are taken by value, so the coroutine keeps its own copies across every
// suspension.
asio::awaitable<CheckResult> check_launcher_update(LauncherUpdateClient client,
                                                   UpdateCheckSettings settings) {
  auto request_url =
      client.server_url.join(fmt::format("{}?platform={}", kUpdateCheckPath, settings.platform));
  if (!request_url) co_return std::unexpected(invalid());

  HttpRequest request(HttpMethod::Get, std::move(*request_url));
  request.with_timeout(settings.timeout);
  auto response = co_await client.http_client.send(std::move(request));
  if (!response) co_return std::unexpected(LauncherUpdateError::Unavailable{response.error()});

  const std::uint16_t status = response->status().code;
  // Must precede the range test, which would turn this answer into an HttpStatus error.
  if (status == 404) co_return std::optional<UpdateOffer>();
  if (status < 200 || status > 299)
    co_return std::unexpected(LauncherUpdateError::HttpStatus{status});
  // An early refusal that saves reading the body. The length may be absent, so the loop below
  // counts the received bytes as well.
  const ContentLength& length = response->content_length();
  if (length.is_valid() && length.value > settings.max_body_bytes) {
    co_return std::unexpected(invalid());
  }

  std::string body;
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) co_return std::unexpected(LauncherUpdateError::Unavailable{chunk.error()});
    if (!*chunk) break;
    // Saturating: the sum cannot wrap.
    const std::size_t room = std::numeric_limits<std::size_t>::max() - body.size();
    const std::size_t total = (*chunk)->size() > room ? std::numeric_limits<std::size_t>::max()
                                                      : body.size() + (*chunk)->size();
    // Tested before appending, so the body never exceeds the limit: at 65536, holding 65000 bytes
    // and receiving 1000 gives 66000 and is refused, while exactly 65536 is accepted.
    if (total > settings.max_body_bytes) co_return std::unexpected(invalid());
    body += **chunk;
  }

  auto metadata = parse_update_metadata(body);
  if (!metadata) co_return std::unexpected(invalid());
  co_return evaluate_update_metadata(*metadata, client.server_url, settings.running_version);
}

}  // namespace launcher_core::update
