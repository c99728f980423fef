#pragma once
// The launcher's update check: the update client built once at start-up, and the question to the
// launcher server whether a newer launcher build exists for this platform, answered with a fully
// validated `UpdateOffer` or nothing.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/http.hpp"
#include "core/net/url.hpp"
#include "core/runtime/operating_system.hpp"
#include "core/update/build_version.hpp"
#include "core/update/launcher_update_error.hpp"
#include "core/update/launcher_update_records.hpp"

namespace launcher_core::update {

inline constexpr std::string_view kUpdateCheckPath = "/api/launcher-update";
inline constexpr std::string_view kDownloadPathPrefix = "/download/launcher/";
inline constexpr std::string_view kDownloadPathSuffix = ".zip";
inline constexpr std::uint64_t kMaxArchiveBytes = 268435456;  // 256 MiB
inline constexpr std::size_t kMaxMetadataBytes = 65536;
inline constexpr std::chrono::milliseconds kUpdateCheckTimeout = std::chrono::seconds(15);
inline constexpr std::chrono::milliseconds kUpdateConnectTimeout = std::chrono::seconds(10);

// The platform the check asks for: "windows-x64", or "linux-x64" for the Linux build.
std::string_view update_platform_name(OperatingSystem os = host_operating_system());

// The launcher server and the update's own HTTP client. Copies keep their own URL and share the
// client.
struct LauncherUpdateClient {
  Url server_url;
  HttpClient http_client;
};

// `clone_api_client` for the update client: the URL copied, the HTTP client shared.
inline LauncherUpdateClient clone_api_client(const LauncherUpdateClient& client) { return client; }

// The update client's HTTP settings. It follows no redirect (a 3xx is the caller's answer), sends
// "QuorvaleLauncher/<build version>", gives up on a connection after 10 s and on silence after
// the client's idle limit; a request has no total limit unless it sets one (the check does; the
// download does not, so a slow but steady download of 256 MiB completes).
struct UpdateClientOptions {
  std::chrono::milliseconds connect_timeout = kUpdateConnectTimeout;
  std::chrono::milliseconds idle_timeout = kIdleTimeout;
  std::string user_agent = launcher_update_user_agent();
  // For tests only: one more trusted root certificate (PEM).
  std::string extra_root_certificate_pem;
};

// Whether the URL's host, as the parser writes it, is exactly "localhost", "127.0.0.1" or
// "[::1]". No other loopback form counts.
bool is_update_loopback_host(const Url& url);

// Same scheme, host and port (a missing port counting as the scheme's default).
bool same_origin(const Url& a, const Url& b);

// Builds the update client on `executor` (the runtime's network executor). The server URL must
// be https, or http on a loopback host, and carry no user name or password: else
// `InvalidMetadata`. A client the HTTP library refuses is `Unavailable`. No network access.
std::expected<LauncherUpdateClient, LauncherUpdateError> new_launcher_update_client(
    Url server_url, boost::asio::any_io_executor executor, UpdateClientOptions options = {});

// A validated launcher update.
struct UpdateOffer {
  std::string version;  // as published
  Url url;              // on the server's origin, under /download/launcher/, ending in .zip
  std::string sha256;   // 64 lower-case hex digits
  std::uint64_t size = 0;
  bool operator==(const UpdateOffer&) const = default;
};

struct UpdateCheckSettings {
  // The version the offer must exceed: the build's own.
  std::string running_version{launcher_build_version()};
  std::string platform{update_platform_name()};
  std::chrono::milliseconds timeout = kUpdateCheckTimeout;
  std::size_t max_body_bytes = kMaxMetadataBytes;
};

// Checks `metadata` in order (version, running version, URL resolution, origin, credentials,
// query and fragment, path prefix, suffix and size, digest) and compares the versions last:
// `InvalidMetadata` at the first failing check, nothing when the offer is not newer.
std::expected<std::optional<UpdateOffer>, LauncherUpdateError> evaluate_update_metadata(
    const Metadata& metadata, const Url& server_url, std::string_view running_version);

// GET /api/launcher-update?platform=… with a 15 s limit: 404 is no update; another status
// outside 2xx is `HttpStatus` (a redirect included); a body above 64 KiB, announced or received,
// or one that is no valid `Metadata`, is `InvalidMetadata`; no answer or a failed body read is
// `Unavailable`. Writes nothing and keeps nothing.
boost::asio::awaitable<std::expected<std::optional<UpdateOffer>, LauncherUpdateError>>
check_launcher_update(LauncherUpdateClient client, UpdateCheckSettings settings = {});

}  // namespace launcher_core::update
