/*
 * Gets the client config and the pack manifest from a launcher server over HTTP, and reads and
 * writes the launcher's local state as JSON. A server URL is first checked and joined with the
 * config path; each fetch then downloads a size-limited body, parses it and returns either the
 * value or a typed error. Both fetches share one download coroutine and one set of
 * error-formatting templates, so their two error types differ mainly in wording and in the extra
 * mods URL check made for the client config.
 */
#include "core/server/client_config.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "core/errors/error_support.hpp"
#include "core/errors/text.hpp"

namespace launcher_core {

json::JsonResult<ClientConfig> parse_client_config(std::string_view document) {
  return json::parse<ClientConfig>(document);
}

json::JsonResult<PackManifest> parse_pack_manifest(std::string_view document) {
  return json::parse<PackManifest>(document);
}

json::JsonResult<LauncherLocalState> parse_launcher_state(std::string_view document) {
  return json::parse<LauncherLocalState>(document);
}

std::string serialize_launcher_state(const LauncherLocalState& state) {
  // Texts only: writing cannot fail.
  std::string text = *json::to_json_pretty(state);
  text += '\n';
  return text;
}

}  // namespace launcher_core

// ---------------------------------------------------------------------------------------------
// Launcher server location, fetches and their errors

namespace launcher_core {

namespace asio = boost::asio;

namespace {

// Debug output shows the URL quoted, while the display messages built in `fetch_message` insert it
// bare.
std::string url_debug(const Url& url) { return quote_text(url.as_string()); }

// The display texts of the two fetch errors, which differ only in wording.
struct FetchTexts {
  std::string_view request;    // followed by the URL
  std::string_view status;     // followed by the URL, " returned " and the status
  std::string_view too_large;  // followed by the limit and " byte size limit"
  std::string_view invalid_json;
};

// The prefixes carry their own trailing space because `fetch_message` joins the pieces directly:
// with a limit of 1024, the third text becomes "client config exceeds the 1024 byte size limit".
constexpr FetchTexts kClientConfigTexts{"failed to fetch client config from ",
                                        "client config request for ", "client config exceeds the ",
                                        "client config contains invalid JSON"};
constexpr FetchTexts kManifestTexts{"failed to fetch manifest from ", "manifest request for ",
                                    "manifest exceeds the ",
                                    "remote manifest contains invalid JSON"};

// Works on the variant of either error type. `std::get_if` compiles only for a type that occurs
// exactly once in the variant, so both variants must hold these four alternatives of
// `ClientConfigError`. An empty result means the value is some other alternative, which the caller
// has to word itself.
template <class V>
std::optional<std::string> fetch_message(const V& value, const FetchTexts& texts) {
  using E = ClientConfigError;
  if (auto* v = std::get_if<E::Request>(&value)) {
    return std::string(texts.request) + v->url.as_string();
  }
  if (auto* v = std::get_if<E::HttpStatus>(&value)) {
    return std::string(texts.status) + v->url.as_string() + " returned " + v->status.to_string();
  }
  if (auto* v = std::get_if<E::TooLarge>(&value)) {
    return std::string(texts.too_large) + std::to_string(v->limit) + " byte size limit";
  }
  if (std::holds_alternative<E::InvalidJson>(value)) return std::string(texts.invalid_json);
  return std::nullopt;
}

// The pointer refers into `value`, so it is usable only while that error object lives and is not
// reassigned. A bad status or an oversized body has no underlying error and gives null.
template <class V>
const Error* fetch_cause(const V& value) {
  using E = ClientConfigError;
  if (auto* v = std::get_if<E::Request>(&value)) return &v->source;
  if (auto* v = std::get_if<E::InvalidJson>(&value)) return &v->source;
  return nullptr;
}

// Follows the same contract as `fetch_message`: empty for an alternative outside the shared four.
template <class V>
std::optional<std::string> fetch_debug(const V& value) {
  using E = ClientConfigError;
  if (auto* v = std::get_if<E::Request>(&value)) {
    return DebugStruct("Request")
        .field("url", url_debug(v->url))
        .field("source", v->source.debug())
        .finish();
  }
  if (auto* v = std::get_if<E::HttpStatus>(&value)) {
    return DebugStruct("HttpStatus")
        .field("url", url_debug(v->url))
        .field("status", std::to_string(v->status.code))
        .finish();
  }
  if (auto* v = std::get_if<E::TooLarge>(&value)) {
    return DebugStruct("TooLarge").field("limit", std::to_string(v->limit)).finish();
  }
  if (auto* v = std::get_if<E::InvalidJson>(&value)) {
    return debug_tuple("InvalidJson", v->source.debug());
  }
  return std::nullopt;
}

// `Err` appears only in the return type, so callers must name it. The client and URL are taken by
// value, which keeps them in the coroutine frame across every suspension.
template <class Err>
asio::awaitable<std::expected<std::string, Err>> fetch_bounded_body(HttpClient client, Url url,
                                                                    JsonFetchLimits limits) {
  using E = ClientConfigError;
  // `url` is not moved here because the error returns below still need it.
  HttpRequest request(HttpMethod::Get, url);
  request.timeout = limits.timeout;
  auto response = co_await client.send(std::move(request));
  if (!response) co_return std::unexpected(Err(E::Request{url, std::move(response.error())}));
  if (!response->status().is_success()) {
    co_return std::unexpected(Err(E::HttpStatus{url, response->status()}));
  }
  // The declared length only allows an early refusal. A header that is neither malformed nor valid
  // passes through, and the loop below enforces the limit on the bytes that really arrive.
  const ContentLength& declared = response->content_length();
  if (declared.state == ContentLength::State::Malformed) {
    co_return std::unexpected(Err(E::Request{
        url, HttpError(HttpError::Kind::Body,
                       "invalid Content-Length header " + quote_text(declared.text), url)}));
  }
  // A length equal to the limit is accepted.
  if (declared.is_valid() && declared.value > limits.max_body_bytes) {
    co_return std::unexpected(Err(E::TooLarge{limits.max_body_bytes}));
  }
  // `body` never grows past the limit, so the subtraction in the size check cannot wrap. With a
  // limit of 10 and 7 bytes held, a chunk of 3 is appended and a chunk of 4 ends in `TooLarge`.
  std::string body;
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) co_return std::unexpected(Err(E::Request{url, std::move(chunk.error())}));
    // Two layers are checked in turn: the outer one reports a failed read, the inner one is empty
    // at the end of the body.
    if (!*chunk) break;
    // Checked before the chunk is kept, so an oversized body is never held in full.
    if ((*chunk)->size() > limits.max_body_bytes - body.size()) {
      co_return std::unexpected(Err(E::TooLarge{limits.max_body_bytes}));
    }
    body += **chunk;
  }
  co_return body;
}

}  // namespace

std::string BackendConfigError::message() const {
  return std::visit(Overloaded{
                        [](const InvalidServerUrl& v) {
                          return "invalid launcher server URL: " + v.reason.message();
                        },
                        [](const ClientConfigUrl&) {
                          return std::string("failed to construct the client config URL");
                        },
                    },
                    value_);
}

std::string BackendConfigError::debug() const {
  return std::visit(
      Overloaded{
          [](const InvalidServerUrl& v) {
            return debug_tuple("InvalidServerUrl", v.reason.debug());
          },
          [](const ClientConfigUrl& v) { return debug_tuple("ClientConfigUrl", v.source.debug()); },
      },
      value_);
}

std::expected<BackendConfig, BackendConfigError> new_backend_config(Url server_url) {
  if (auto valid = validate_http_url(server_url); !valid) {
    return std::unexpected(BackendConfigError(BackendConfigError::InvalidServerUrl{valid.error()}));
  }
  auto client_config_url = server_url.join(kClientConfigPath);
  if (!client_config_url) {
    return std::unexpected(
        BackendConfigError(BackendConfigError::ClientConfigUrl{client_config_url.error()}));
  }
  // `server_url` may be moved only now, after the join has used it.
  return BackendConfig{std::move(server_url), std::move(*client_config_url)};
}

std::string ClientConfigError::message() const {
  if (auto text = fetch_message(value_, kClientConfigTexts)) return *text;
  // Reached only when `fetch_message` gave nothing. `std::get` throws for anything but
  // `InvalidModsUrl`, so a new alternative needs its own branch before this.
  const auto& v = std::get<InvalidModsUrl>(value_);
  return "client config contains an invalid mods URL: " + v.reason.message();
}

const Error* ClientConfigError::cause() const {
  // Must be tested first: `fetch_cause` returns null for this alternative, which would hide the
  // reason.
  if (auto* v = std::get_if<InvalidModsUrl>(&value_)) return &v->reason;
  return fetch_cause(value_);
}

std::string ClientConfigError::debug() const {
  if (auto text = fetch_debug(value_)) return *text;
  return debug_tuple("InvalidModsUrl", std::get<InvalidModsUrl>(value_).reason.debug());
}

// Dereferenced without a check, here and in `debug`, which relies on this error's variant holding
// nothing beyond the four shared alternatives.
std::string HttpJsonError::message() const { return *fetch_message(value_, kManifestTexts); }
const Error* HttpJsonError::cause() const { return fetch_cause(value_); }
std::string HttpJsonError::debug() const { return *fetch_debug(value_); }

asio::awaitable<std::expected<ClientConfig, ClientConfigError>> fetch_client_config(
    HttpClient client, Url client_config_url, JsonFetchLimits limits) {
  auto body =
      co_await fetch_bounded_body<ClientConfigError>(std::move(client), client_config_url, limits);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto config = parse_client_config(*body);
  if (!config)
    co_return std::unexpected(
        ClientConfigError(ClientConfigError::InvalidJson{std::move(config.error())}));
  // Checked after parsing, so a config returned from here has a mods URL that passed the same
  // validation as the server URL.
  if (auto valid = validate_http_url(config->mods_url); !valid) {
    co_return std::unexpected(ClientConfigError(ClientConfigError::InvalidModsUrl{valid.error()}));
  }
  co_return std::move(*config);
}

asio::awaitable<std::expected<PackManifest, HttpJsonError>> fetch_pack_manifest(
    HttpClient client, Url manifest_url, JsonFetchLimits limits) {
  auto body = co_await fetch_bounded_body<HttpJsonError>(std::move(client), manifest_url, limits);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto manifest = parse_pack_manifest(*body);
  if (!manifest)
    co_return std::unexpected(
        HttpJsonError(HttpJsonError::InvalidJson{std::move(manifest.error())}));
  co_return std::move(*manifest);
}

// The dedicated field wins over the server list, and text that is blank after trimming counts as
// missing. With `server_ip` "  " and addresses "" and " host1 ", the result is "host1". The view
// refers to text owned by `config`, so `config` must outlive it unchanged.
std::optional<std::string_view> client_config_server_address(const ClientConfig& config) {
  std::string_view server_ip = trim_unicode_space(config.server_ip);
  if (!server_ip.empty()) return server_ip;
  for (const auto& server : config.servers) {
    std::string_view address = trim_unicode_space(server.address);
    if (!address.empty()) return address;
  }
  return std::nullopt;
}

}  // namespace launcher_core
