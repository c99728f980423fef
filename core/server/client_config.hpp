#pragma once
// The launcher server's build records (the client config and the pack manifest), the mods state
// file "state.json", the launcher server location, and the bounded fetches of the client config
// and of a pack manifest.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"
#include "core/net/http.hpp"
#include "core/errors/http_status.hpp"
#include "core/json/record.hpp"
#include "core/net/url.hpp"

namespace launcher_core {

struct ClientServer {
  std::string name;
  std::string address;
  bool operator==(const ClientServer&) const = default;
};

struct ClientConfig {
  std::string version;
  std::string loader;
  std::string loader_version;
  std::uint32_t java_version = 0;
  std::uint32_t min_memory = 0;
  std::uint32_t max_memory = 0;
  std::vector<std::string> jvm_args;
  std::vector<ClientServer> servers;
  std::string mods_hash;
  Url mods_url;
  std::string server_ip;
  bool operator==(const ClientConfig&) const = default;
};

struct ManifestFile {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const ManifestFile&) const = default;
};

struct PackManifest {
  std::string version;
  std::string minecraft_version;
  std::vector<ManifestFile> files;
  bool operator==(const PackManifest&) const = default;
};

// "state.json": which mods archive is installed.
struct LauncherLocalState {
  std::optional<std::string> mods_hash;
  bool operator==(const LauncherLocalState&) const = default;
};

constexpr auto json_record(const ClientServer*) {
  using R = ClientServer;
  return json::record<R>("ClientServer", json::Openness::Open,
                         json::required("name", &R::name),
                         json::required("address", &R::address));
}

constexpr auto json_record(const ClientConfig*) {
  using R = ClientConfig;
  return json::record<R>(
      "ClientConfig", json::Openness::Open, json::required("version", &R::version),
      json::required("loader", &R::loader), json::required("loaderVersion", &R::loader_version),
      json::required("javaVersion", &R::java_version),
      json::required("minMemory", &R::min_memory), json::required("maxMemory", &R::max_memory),
      json::required("jvmArgs", &R::jvm_args), json::required("servers", &R::servers),
      json::required("modsHash", &R::mods_hash), json::required("modsURL", &R::mods_url),
      json::required("serverIP", &R::server_ip));
}

constexpr auto json_record(const ManifestFile*) {
  using R = ManifestFile;
  return json::record<R>("ManifestFile", json::Openness::Closed,
                         json::required("path", &R::path), json::required("sha256", &R::sha256),
                         json::required("size", &R::size));
}

constexpr auto json_record(const PackManifest*) {
  using R = PackManifest;
  return json::record<R>("PackManifest", json::Openness::Closed,
                         json::required("version", &R::version),
                         json::required("minecraft_version", &R::minecraft_version),
                         json::required("files", &R::files));
}

constexpr auto json_record(const LauncherLocalState*) {
  using R = LauncherLocalState;
  return json::record<R>("LauncherLocalState", json::Openness::Open,
                         json::optional_defaulted("modsHash", &R::mods_hash));
}

json::JsonResult<ClientConfig> parse_client_config(std::string_view document);
json::JsonResult<PackManifest> parse_pack_manifest(std::string_view document);
json::JsonResult<LauncherLocalState> parse_launcher_state(std::string_view document);
// The text of "state.json": the pretty layout followed by one line feed.
std::string serialize_launcher_state(const LauncherLocalState& state);

// ---------------------------------------------------------------------------------------------
// The launcher server location

inline constexpr std::string_view kClientConfigPath = "/api/client-config";

// The validated launcher server location.
struct BackendConfig {
  Url server_url;         // as given, accepted by validate_http_url
  Url client_config_url;  // "/api/client-config" resolved against server_url
  bool operator==(const BackendConfig&) const = default;
};

// Why a BackendConfig could not be made. No variant has a cause.
class BackendConfigError final : public Error {
 public:
  struct InvalidServerUrl {
    UrlCheckError reason;
  };
  struct ClientConfigUrl {
    UrlParseError source;
  };
  using Variant = std::variant<InvalidServerUrl, ClientConfigUrl>;

  BackendConfigError(Variant value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  const Variant& value() const { return value_; }

  std::string message() const override;
  std::string debug() const override;

 private:
  Variant value_;
};

// Checks the server URL with validate_http_url and derives the client config URL from it: the
// path "/api/client-config" on the same scheme, host and port, without query or fragment.
std::expected<BackendConfig, BackendConfigError> new_backend_config(Url server_url);

// ---------------------------------------------------------------------------------------------
// Fetching the client config and pack manifests

inline constexpr std::uint64_t kClientConfigSizeLimit = 1048576;
inline constexpr std::uint64_t kPackManifestSizeLimit = 4194304;
inline constexpr std::chrono::milliseconds kJsonFetchTimeout = std::chrono::seconds(30);

// The bounds of one JSON fetch: the most body bytes accepted (checked against a declared
// Content-Length before the body is read and against the running total before each chunk is
// kept) and the overall time-out of the request.
struct JsonFetchLimits {
  std::uint64_t max_body_bytes;
  std::chrono::milliseconds timeout = kJsonFetchTimeout;
};

class ClientConfigError final : public Error {
 public:
  struct Request {
    Url url;
    HttpError source;
  };
  struct HttpStatus {
    Url url;
    ::launcher_core::HttpStatus status;
  };
  struct TooLarge {
    std::uint64_t limit;
  };
  struct InvalidJson {
    json::JsonError source;
  };
  struct InvalidModsUrl {
    UrlCheckError reason;
  };
  using Variant = std::variant<Request, HttpStatus, TooLarge, InvalidJson, InvalidModsUrl>;

  ClientConfigError(Variant value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  const Variant& value() const { return value_; }

  std::string message() const override;
  const Error* cause() const override;
  std::string debug() const override;

 private:
  Variant value_;
};

// The error of a pack manifest fetch.
class HttpJsonError final : public Error {
 public:
  using Request = ClientConfigError::Request;
  using HttpStatus = ClientConfigError::HttpStatus;
  using TooLarge = ClientConfigError::TooLarge;
  using InvalidJson = ClientConfigError::InvalidJson;
  using Variant = std::variant<Request, HttpStatus, TooLarge, InvalidJson>;

  HttpJsonError(Variant value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  const Variant& value() const { return value_; }

  std::string message() const override;
  const Error* cause() const override;
  std::string debug() const override;

 private:
  Variant value_;
};

// GETs the client config (one request, its own overall time-out), reads at most
// `limits.max_body_bytes` of body, parses it and checks its mods archive URL with
// validate_http_url. Errors name the URL that was asked for, not a redirect's target.
// Cancelling the awaiting coroutine abandons the request.
boost::asio::awaitable<std::expected<ClientConfig, ClientConfigError>> fetch_client_config(
    HttpClient client, Url client_config_url,
    JsonFetchLimits limits = {kClientConfigSizeLimit, kJsonFetchTimeout});

// The same procedure for a pack manifest, without a URL check after parsing.
boost::asio::awaitable<std::expected<PackManifest, HttpJsonError>> fetch_pack_manifest(
    HttpClient client, Url manifest_url,
    JsonFetchLimits limits = {kPackManifestSizeLimit, kJsonFetchTimeout});

// The Minecraft server address: `serverIP` trimmed of Unicode white space when that leaves
// something, else the first `servers` entry whose trimmed `address` is not empty, else nothing.
std::optional<std::string_view> client_config_server_address(const ClientConfig& config);

}  // namespace launcher_core
