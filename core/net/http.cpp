#include "core/net/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <limits>
#include <mutex>
#include <unordered_map>

#ifdef _WIN32
#include <boost/asio/ip/tcp.hpp>
#else
#include <boost/asio/posix/stream_descriptor.hpp>
#endif

#include "core/net/ca_bundle.hpp"
#include "core/errors/text.hpp"

namespace launcher_core {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---------------------------------------------------------------------------------------------
// Error texts

std::string HttpClientBuildError::message() const { return "failed to build launcher HTTP client"; }

std::string HttpClientBuildError::debug() const {
  return debug_tuple("HttpClientBuildError", source_.debug());
}

namespace {

struct UrlCheckText {
  std::string_view name;
  std::string_view text;
};

UrlCheckText url_check_text(UrlCheckError::Kind kind) {
  using K = UrlCheckError::Kind;
  switch (kind) {
    case K::UnsupportedScheme:
      return {"UnsupportedScheme", "URL scheme must be http or https"};
    case K::MissingHost:
      return {"MissingHost", "URL must contain a host"};
    case K::CredentialsNotAllowed:
      return {"CredentialsNotAllowed", "URL credentials are not allowed"};
    case K::QueryOrFragmentNotAllowed:
      return {"QueryOrFragmentNotAllowed", "base URL query and fragment are not allowed"};
    case K::CannotBeBase:
      return {"CannotBeBase", "URL cannot be used as a hierarchical base"};
    case K::PlainHttpNotAllowed:
      return {"PlainHttpNotAllowed", "plain http is allowed only for loopback hosts"};
  }
  return {};
}

}  // namespace

std::string UrlCheckError::message() const { return std::string(url_check_text(kind_).text); }
std::string UrlCheckError::debug() const { return std::string(url_check_text(kind_).name); }

// ---------------------------------------------------------------------------------------------
// URL policy

namespace {

bool is_http_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

bool equals_ignore_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trim_http_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A dotted-quad IPv4 address as the URL parser serialises it; its first octet.
std::optional<unsigned> ipv4_first_octet(std::string_view host) {
  unsigned parts = 0;
  unsigned first = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = host.find('.', pos);
    std::string_view part = host.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (part.empty() || part.size() > 3) return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    if (parts == 0) first = value;
    ++parts;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  if (parts != 4) return std::nullopt;
  return first;
}

}  // namespace

bool is_loopback_host(const Url& url) {
  std::string_view host = url.host();
  if (host == "localhost" || host == "[::1]") return true;
  return ipv4_first_octet(host) == 127u;
}

std::expected<void, UrlCheckError> validate_http_url(const Url& url) {
  using K = UrlCheckError::Kind;
  if (!is_http_scheme(url.scheme())) return std::unexpected(UrlCheckError(K::UnsupportedScheme));
  if (!url.has_host() || url.host().empty()) {
    return std::unexpected(UrlCheckError(K::MissingHost));
  }
  if (!url.username().empty() || url.password().has_value()) {
    return std::unexpected(UrlCheckError(K::CredentialsNotAllowed));
  }
  if (url.scheme() == "http" && !is_loopback_host(url)) {
    return std::unexpected(UrlCheckError(K::PlainHttpNotAllowed));
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Requests

std::string_view http_method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return "GET";
    case HttpMethod::Head:
      return "HEAD";
    case HttpMethod::Post:
      return "POST";
    case HttpMethod::Put:
      return "PUT";
    case HttpMethod::Patch:
      return "PATCH";
    case HttpMethod::Delete:
      return "DELETE";
  }
  return "";
}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value), false});
  return *this;
}

HttpRequest& HttpRequest::secret_header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value), true});
  return *this;
}

HttpRequest& HttpRequest::bearer_token(std::string_view token) {
  return secret_header("Authorization", "Bearer " + std::string(token));
}

HttpRequest& HttpRequest::json_body(std::string json) {
  body = std::move(json);
  return header("Content-Type", "application/json");
}

HttpRequest& HttpRequest::with_timeout(milliseconds limit) {
  timeout = limit;
  return *this;
}

std::string HttpRequest::debug() const {
  std::string header_list = "[";
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i > 0) header_list += ", ";
    header_list += fmt::format("({}, {})", quote_text(headers[i].name),
                               headers[i].secret ? "<redacted>" : quote_text(headers[i].value));
  }
  header_list += "]";
  DebugStruct d("HttpRequest");
  d.field("method", http_method_name(method));
  d.field("url", quote_text(url.as_string()));
  d.field("headers", header_list);
  d.field("body_bytes", std::to_string(body.size()));
  if (timeout) d.field("timeout_ms", std::to_string(timeout->count()));
  return d.finish();
}

// ---------------------------------------------------------------------------------------------
// Content-Length

ContentLength parse_content_length(const std::vector<std::string_view>& values) {
  ContentLength result;
  if (values.empty()) return result;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) result.text += ", ";
    result.text += values[i];
  }
  std::optional<std::uint64_t> agreed;
  bool malformed = false;
  // Each line may itself be a comma-separated list (a proxy may have merged repeated lines).
  std::string_view rest = result.text;
  while (!malformed) {
    std::size_t comma = rest.find(',');
    std::string_view item = trim_http_space(rest.substr(0, comma));
    std::uint64_t value = 0;
    if (item.empty()) malformed = true;
    for (char c : item) {
      if (c < '0' || c > '9') {
        malformed = true;
        break;
      }
      auto digit = static_cast<std::uint64_t>(c - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        malformed = true;
        break;
      }
      value = value * 10 + digit;
    }
    if (!malformed) {
      if (agreed && *agreed != value) malformed = true;
      agreed = value;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (malformed) {
    result.state = ContentLength::State::Malformed;
  } else {
    result.state = ContentLength::State::Valid;
    result.value = *agreed;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// The transfer engine

namespace detail {

using Strand = asio::strand<asio::any_io_executor>;
using error_code = boost::system::error_code;

#ifdef _WIN32
using WatchedDescriptor = asio::ip::tcp::socket;
#else
using WatchedDescriptor = asio::posix::stream_descriptor;
#endif

namespace {

void give_back(WatchedDescriptor& descriptor) {
#ifdef _WIN32
  error_code ignored;
  descriptor.release(ignored);
#else
  descriptor.release();
#endif
}

}  // namespace

// One socket that curl asked us to watch. The descriptor only reports readiness: curl owns the
// socket and closes it, so the watch gives it back (release) instead of closing it.
struct SocketWatch {
  SocketWatch(const Strand& strand, curl_socket_t socket) : descriptor(strand), fd(socket) {}
  WatchedDescriptor descriptor;
  curl_socket_t fd;
  int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
  bool reading = false;
  bool writing = false;
  bool released = false;
};

// The multi handle and everything it drives. All of it is used on `strand` only.
class ClientCore : public std::enable_shared_from_this<ClientCore> {
 public:
  ClientCore(asio::any_io_executor executor, HttpClientOptions client_options,
             std::string root_certificates)
      : options(std::move(client_options)),
        roots(std::move(root_certificates)),
        strand(asio::make_strand(executor)),
        timer(strand) {}

  ~ClientCore() {
    for (auto& [fd, watch] : sockets) {
      watch->released = true;
      give_back(watch->descriptor);
    }
    sockets.clear();
    if (multi != nullptr) {
      curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, nullptr);
      curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, nullptr);
      curl_multi_cleanup(multi);
    }
  }

  ClientCore(const ClientCore&) = delete;
  ClientCore& operator=(const ClientCore&) = delete;

  std::expected<void, HttpError> init();
  // The options every transfer shares.
  CURLcode configure(CURL* easy) const;

  asio::awaitable<std::optional<std::expected<HttpResponse, HttpError>>> send(HttpRequest request);

  // Runs curl on a socket event (or on its timer) and hands finished transfers their result.
  void drive(curl_socket_t socket, int events);
  void watch(const std::shared_ptr<SocketWatch>& socket);

  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* core, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* core);

  const HttpClientOptions options;
  const std::string roots;
  Strand strand;
  CURLM* multi = nullptr;
  asio::steady_timer timer;
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets;
  std::atomic<std::size_t> active{0};
};

// One request to one URL (each redirect hop is a transfer of its own). Used on the strand only.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(std::shared_ptr<ClientCore> client, Url target)
      : core(std::move(client)),
        url(std::move(target)),
        idle_timer(core->strand),
        signal(core->strand, Clock::time_point::max()) {
    ++core->active;
  }

  ~Transfer() {
    detach();
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (header_list != nullptr) curl_slist_free_all(header_list);
    --core->active;
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  std::expected<void, HttpError> start(const HttpRequest& request,
                                       std::optional<milliseconds> timeout);

  // Wakes whoever waits for this transfer's state to change.
  void notify() { signal.cancel(); }
  void touch() { last_activity = Clock::now(); }
  void arm_idle();
  // curl reported the transfer done.
  void finish(CURLcode code);
  // Ends the transfer now with this error.
  void fail(HttpError error);
  // The reader gave up: the body is dropped and the connection closed.
  void abandon();
  // Lets a paused transfer go on once the reader has taken the buffered body.
  void resume();
  // What a reader can have without waiting, from any thread: the buffered body (a paused
  // transfer is then resumed on the strand), or the end or failure of a finished transfer.
  // Nothing when the reader must wait on the strand for a change.
  std::optional<std::expected<std::optional<std::string>, HttpError>> take_ready();
  HttpError error(HttpError::Kind kind, std::string detail) const {
    return HttpError(kind, std::move(detail), url);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);

  // Declared first: the core outlives everything below, which uses its strand and multi handle.
  std::shared_ptr<ClientCore> core;
  Url url;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string request_body;
  char error_buffer[CURL_ERROR_SIZE] = {};
  bool in_multi = false;

  long status = 0;
  HttpHeaders headers;
  bool head_complete = false;
  // The reader takes the body from any thread (`take_ready`), so `pending` is used under this
  // lock, and `paused`, `finished` and `failure` are changed under it (the strand alone changes
  // them, and reads them there without it).
  std::mutex state_mutex;
  std::string pending;  // body bytes the reader has not taken yet
  bool paused = false;
  bool finished = false;
  std::optional<HttpError> failure;

  Clock::time_point last_activity = Clock::now();
  asio::steady_timer idle_timer;
  bool idle_armed = false;
  asio::steady_timer signal;  // never expires; cancelled to wake a waiter

 private:
  void detach() {
    if (in_multi) {
      curl_multi_remove_handle(core->multi, easy);
      in_multi = false;
    }
  }
};

namespace {

HttpError::Kind error_kind(CURLcode code, bool head_received) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return HttpError::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return HttpError::Kind::Tls;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpError::Kind::Redirect;
    default:
      return head_received ? HttpError::Kind::Body : HttpError::Kind::Request;
  }
}

bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != ':' && c != '(' && c != ')' && c != '<' && c != '>' &&
           c != '@' && c != ',' && c != ';' && c != '\\' && c != '"' && c != '/' && c != '[' &&
           c != ']' && c != '?' && c != '=' && c != '{' && c != '}';
  });
}

bool is_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const HttpHeader& h) { return equals_ignore_case(h.name, name); });
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string origin_of(const Url& url) {
  return fmt::format("{}://{}:{}", url.scheme(), url.host(),
                     url.port_or_known_default().value_or(0));
}

// Credentials that must not follow a redirect to another origin.
bool is_credential_header(const HttpHeader& header) {
  return header.secret || equals_ignore_case(header.name, "Authorization") ||
         equals_ignore_case(header.name, "Proxy-Authorization") ||
         equals_ignore_case(header.name, "Cookie");
}

template <class T>
CURLcode set(CURL* easy, CURLoption option, T value, CURLcode& first_failure) {
  CURLcode code = curl_easy_setopt(easy, option, value);
  if (code != CURLE_OK && first_failure == CURLE_OK) first_failure = code;
  return code;
}

// Waits until the transfer's state changes; false when the awaiting operation was cancelled.
asio::awaitable<bool> wait_for_change(Transfer& transfer) {
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) co_return false;
  co_await transfer.signal.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return state.cancelled() == asio::cancellation_type::none;
}

}  // namespace

CURLcode ClientCore::configure(CURL* easy) const {
  CURLcode failure = CURLE_OK;
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  set(easy, CURLOPT_PROTOCOLS_STR, "http,https", failure);
  set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https", failure);
  // Redirects are followed here, not by curl: the final head must be known, secrets must stay
  // with their origin, and https must never lead to http.
  set(easy, CURLOPT_FOLLOWLOCATION, 0L, failure);
  set(easy, CURLOPT_USERAGENT, options.user_agent.c_str(), failure);
  set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()), failure);
  set(easy, CURLOPT_NOSIGNAL, 1L, failure);
  // Only the built-in roots: no system file or folder.
  set(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr), failure);
  set(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr), failure);
  set(easy, CURLOPT_CAINFO_BLOB, &blob, failure);
  set(easy, CURLOPT_SSL_VERIFYPEER, 1L, failure);
  set(easy, CURLOPT_SSL_VERIFYHOST, 2L, failure);
  set(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, failure);
  set(easy, CURLOPT_BUFFERSIZE, static_cast<long>(options.receive_buffer), failure);
  return failure;
}

std::expected<void, HttpError> ClientCore::init() {
  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  if (version == nullptr || version->version_num < 0x075500) {
    return std::unexpected(
        HttpError(HttpError::Kind::Builder, "libcurl 7.85 or newer is required"));
  }
  if ((version->features & CURL_VERSION_SSL) == 0) {
    return std::unexpected(HttpError(HttpError::Kind::Builder, "libcurl has no TLS support"));
  }
  multi = curl_multi_init();
  if (multi == nullptr) {
    return std::unexpected(HttpError(HttpError::Kind::Builder, "cannot create a multi handle"));
  }
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &ClientCore::on_socket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &ClientCore::on_timer);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);

  // Every transfer applies the same options: try them once so a refusal shows now.
  CURL* probe = curl_easy_init();
  if (probe == nullptr) {
    return std::unexpected(HttpError(HttpError::Kind::Builder, "cannot create a transfer"));
  }
  CURLcode code = configure(probe);
  curl_easy_cleanup(probe);
  if (code != CURLE_OK) {
    return std::unexpected(HttpError(HttpError::Kind::Builder, curl_easy_strerror(code)));
  }
  return {};
}

int ClientCore::on_socket(CURL*, curl_socket_t socket, int what, void* data, void*) {
  auto* core = static_cast<ClientCore*>(data);
  if (what == CURL_POLL_REMOVE) {
    auto it = core->sockets.find(socket);
    if (it != core->sockets.end()) {
      it->second->released = true;
      give_back(it->second->descriptor);
      core->sockets.erase(it);
    }
    return 0;
  }
  auto& watch = core->sockets[socket];
  if (!watch) {
    watch = std::make_shared<SocketWatch>(core->strand, socket);
    error_code ec;
#ifdef _WIN32
    // The protocol only labels the socket; it is used for readiness waits alone.
    watch->descriptor.assign(asio::ip::tcp::v4(), socket, ec);
#else
    watch->descriptor.assign(socket, ec);
#endif
    if (ec) {
      core->sockets.erase(socket);
      return -1;
    }
  }
  watch->wanted = what;
  core->watch(watch);
  return 0;
}

void ClientCore::watch(const std::shared_ptr<SocketWatch>& socket) {
  auto on_ready = [weak = weak_from_this(), socket](int event) {
    return [weak, socket, event](error_code ec) {
      (event == CURL_CSELECT_IN ? socket->reading : socket->writing) = false;
      auto core = weak.lock();
      if (!core || ec || socket->released) return;
      // Queue the next wait before curl acts, so readiness that arrives meanwhile is seen.
      core->watch(socket);
      core->drive(socket->fd, event);
    };
  };
  if ((socket->wanted & CURL_POLL_IN) != 0 && !socket->reading) {
    socket->reading = true;
    socket->descriptor.async_wait(WatchedDescriptor::wait_read, on_ready(CURL_CSELECT_IN));
  }
  if ((socket->wanted & CURL_POLL_OUT) != 0 && !socket->writing) {
    socket->writing = true;
    socket->descriptor.async_wait(WatchedDescriptor::wait_write, on_ready(CURL_CSELECT_OUT));
  }
}

int ClientCore::on_timer(CURLM*, long timeout_ms, void* data) {
  auto* core = static_cast<ClientCore*>(data);
  if (timeout_ms < 0) {
    core->timer.cancel();
    return 0;
  }
  core->timer.expires_after(milliseconds(timeout_ms));
  core->timer.async_wait([weak = core->weak_from_this()](error_code ec) {
    auto self = weak.lock();
    if (!self || ec) return;
    self->drive(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

void ClientCore::drive(curl_socket_t socket, int events) {
  int running = 0;
  curl_multi_socket_action(multi, socket, events, &running);
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode code = message->data.result;
    char* owner = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
    if (owner != nullptr) reinterpret_cast<Transfer*>(owner)->finish(code);
  }
}

std::expected<void, HttpError> Transfer::start(const HttpRequest& request,
                                               std::optional<milliseconds> timeout) {
  for (const auto& header : request.headers) {
    if (!is_header_name(header.name)) {
      return std::unexpected(error(HttpError::Kind::Request,
                                   fmt::format("invalid header name {}", quote_text(header.name))));
    }
    if (!is_header_value(header.value)) {
      return std::unexpected(
          error(HttpError::Kind::Request, fmt::format("invalid value for header {}", header.name)));
    }
  }

  easy = curl_easy_init();
  if (easy == nullptr) {
    return std::unexpected(error(HttpError::Kind::Request, "cannot create a transfer"));
  }
  CURLcode failure = core->configure(easy);
  set(easy, CURLOPT_PRIVATE, reinterpret_cast<char*>(this), failure);
  set(easy, CURLOPT_ERRORBUFFER, error_buffer, failure);
  set(easy, CURLOPT_URL, url.as_string().c_str(), failure);
  set(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header, failure);
  set(easy, CURLOPT_HEADERDATA, this, failure);
  set(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body, failure);
  set(easy, CURLOPT_WRITEDATA, this, failure);
  if (timeout) set(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout->count()), failure);

  bool sends_body = false;
  switch (request.method) {
    case HttpMethod::Get:
      set(easy, CURLOPT_HTTPGET, 1L, failure);
      break;
    case HttpMethod::Head:
      set(easy, CURLOPT_NOBODY, 1L, failure);
      break;
    case HttpMethod::Post:
    case HttpMethod::Put:
    case HttpMethod::Patch:
    case HttpMethod::Delete:
      sends_body = request.method != HttpMethod::Delete || !request.body.empty();
      if (sends_body) {
        request_body = request.body;
        set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body.size()),
            failure);
        set(easy, CURLOPT_POSTFIELDS, request_body.c_str(), failure);
      }
      if (request.method != HttpMethod::Post) {
        set(easy, CURLOPT_CUSTOMREQUEST, std::string(http_method_name(request.method)).c_str(),
            failure);
      }
      break;
  }

  auto append = [&](const std::string& line) {
    curl_slist* list = curl_slist_append(header_list, line.c_str());
    if (list == nullptr) return false;
    header_list = list;
    return true;
  };
  bool listed = true;
  for (const auto& header : request.headers) {
    // "Name:" would remove the header; "Name;" sends it empty.
    listed = listed &&
             append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  if (sends_body) {
    // No made-up form content type, no 100-continue round trip.
    if (!has_header(request.headers, "Content-Type")) listed = listed && append("Content-Type:");
    if (!has_header(request.headers, "Expect")) listed = listed && append("Expect:");
  }
  if (!listed) return std::unexpected(error(HttpError::Kind::Request, "out of memory"));
  if (header_list != nullptr) set(easy, CURLOPT_HTTPHEADER, header_list, failure);
  if (failure != CURLE_OK) {
    return std::unexpected(error(HttpError::Kind::Request, curl_easy_strerror(failure)));
  }

  touch();
  arm_idle();
  CURLMcode added = curl_multi_add_handle(core->multi, easy);
  if (added != CURLM_OK) {
    return std::unexpected(error(HttpError::Kind::Request, curl_multi_strerror(added)));
  }
  in_multi = true;
  return {};
}

void Transfer::arm_idle() {
  if (idle_armed || finished || paused) return;
  idle_armed = true;
  idle_timer.expires_at(last_activity + core->options.idle_timeout);
  idle_timer.async_wait([weak = weak_from_this()](error_code ec) {
    auto self = weak.lock();
    if (!self) return;
    self->idle_armed = false;
    if (ec || self->finished || self->paused) return;
    if (Clock::now() < self->last_activity + self->core->options.idle_timeout) {
      self->arm_idle();
      return;
    }
    self->fail(self->error(
        HttpError::Kind::Timeout,
        fmt::format("no data received for {} ms", self->core->options.idle_timeout.count())));
  });
}

void Transfer::finish(CURLcode code) {
  if (finished) return;
  detach();
  {
    std::lock_guard lock(state_mutex);
    finished = true;
    if (code != CURLE_OK) {
      std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer)
                                                   : std::string(curl_easy_strerror(code));
      failure = error(error_kind(code, head_complete), std::move(detail));
    }
  }
  idle_timer.cancel();
  notify();
}

void Transfer::fail(HttpError why) {
  if (finished) return;
  detach();
  {
    std::lock_guard lock(state_mutex);
    finished = true;
    failure = std::move(why);
  }
  idle_timer.cancel();
  notify();
}

void Transfer::abandon() {
  {
    std::lock_guard lock(state_mutex);
    pending.clear();
    paused = false;
  }
  if (!finished) {
    fail(error(HttpError::Kind::Cancelled, ""));
  } else {
    std::lock_guard lock(state_mutex);
    failure = error(HttpError::Kind::Cancelled, "");
  }
}

void Transfer::resume() {
  if (!paused || finished) return;
  {
    std::lock_guard lock(state_mutex);
    paused = false;
  }
  touch();
  arm_idle();
  // curl may hand over the held data right here, through on_body.
  curl_easy_pause(easy, CURLPAUSE_CONT);
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  std::size_t length = size * count;
  transfer->touch();
  if (transfer->head_complete) return length;  // trailers
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) {
      transfer->headers.clear();  // an interim response; the real one follows
      return length;
    }
    transfer->status = code;
    transfer->head_complete = true;
    transfer->notify();
    return length;
  }
  if (line.starts_with("HTTP/")) {
    transfer->headers.clear();
    return length;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !transfer->headers.empty()) {
    auto& value = transfer->headers.back().second;
    value += ' ';
    value += trim_http_space(line);
    return length;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  transfer->headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(trim_http_space(line.substr(colon + 1))));
  return length;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  std::size_t length = size * count;
  {
    std::lock_guard lock(transfer->state_mutex);
    if (!transfer->pending.empty() &&
        transfer->pending.size() >= transfer->core->options.max_buffered_body) {
      // The reader is behind: hold the connection instead of the bytes.
      transfer->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    transfer->pending.append(data, length);
  }
  transfer->touch();
  transfer->notify();
  return length;
}

std::optional<std::expected<std::optional<std::string>, HttpError>> Transfer::take_ready() {
  std::unique_lock lock(state_mutex);
  if (!pending.empty()) {
    std::string chunk;
    chunk.swap(pending);
    const bool held = paused;
    lock.unlock();
    if (held) asio::post(core->strand, [self = shared_from_this()] { self->resume(); });
    return std::optional<std::string>(std::move(chunk));
  }
  if (!finished) return std::nullopt;
  if (failure) return std::unexpected(*failure);
  return std::optional<std::string>();
}

asio::awaitable<std::optional<std::expected<HttpResponse, HttpError>>> ClientCore::send(
    HttpRequest request) {
  using Result = std::expected<HttpResponse, HttpError>;
  co_await asio::this_coro::throw_if_cancelled(false);
  std::optional<Clock::time_point> deadline;
  if (request.timeout) deadline = Clock::now() + *request.timeout;

  for (unsigned redirects = 0;; ++redirects) {
    if (!is_http_scheme(request.url.scheme())) {
      co_return Result(std::unexpected(
          HttpError(HttpError::Kind::Request,
                    fmt::format("URL scheme {} is not supported", quote_text(request.url.scheme())),
                    request.url)));
    }
    std::optional<milliseconds> remaining;
    if (deadline) {
      remaining = std::chrono::ceil<milliseconds>(*deadline - Clock::now());
      if (remaining->count() <= 0) {
        co_return Result(std::unexpected(
            HttpError(HttpError::Kind::Timeout, "request time-out reached", request.url)));
      }
    }

    auto transfer = std::make_shared<Transfer>(shared_from_this(), request.url);
    if (auto started = transfer->start(request, remaining); !started) {
      co_return Result(std::unexpected(std::move(started.error())));
    }
    while (!transfer->head_complete && !transfer->finished) {
      if (!co_await wait_for_change(*transfer)) {
        co_return Result(std::unexpected(transfer->error(HttpError::Kind::Cancelled, "")));
      }
    }
    if (!transfer->head_complete) {
      co_return Result(std::unexpected(
          transfer->failure ? *transfer->failure
                            : transfer->error(HttpError::Kind::Request, "no response received")));
    }

    std::optional<std::string> location;
    for (const auto& [name, value] : transfer->headers) {
      if (equals_ignore_case(name, "Location")) {
        location = value;
        break;
      }
    }
    const bool spent = redirects >= options.max_redirects;
    if (!is_redirect_status(transfer->status) || !location ||
        (spent && options.return_redirect_when_spent)) {
      co_return Result(HttpResponse(transfer,
                                    HttpStatus{static_cast<std::uint16_t>(transfer->status)},
                                    request.url, transfer->headers));
    }

    // Follow the redirect with a new transfer; this one is dropped (its connection closed).
    if (spent) {
      co_return Result(std::unexpected(transfer->error(
          HttpError::Kind::Redirect,
          fmt::format("too many redirects (more than {})", options.max_redirects))));
    }
    auto target = request.url.join(*location);
    if (!target) {
      co_return Result(std::unexpected(
          transfer->error(HttpError::Kind::Redirect,
                          fmt::format("invalid redirect location {}: {}", quote_text(*location),
                                      target.error().message()))));
    }
    if (!is_http_scheme(target->scheme())) {
      co_return Result(std::unexpected(
          transfer->error(HttpError::Kind::Redirect,
                          fmt::format("redirect to {} refused: only http and https are allowed",
                                      target->as_string()))));
    }
    if (request.url.scheme() == "https" && target->scheme() == "http") {
      co_return Result(std::unexpected(
          transfer->error(HttpError::Kind::Redirect,
                          fmt::format("redirect to {} refused: https must not fall back to http",
                                      target->as_string()))));
    }
    if (origin_of(*target) != origin_of(request.url)) {
      std::erase_if(request.headers, is_credential_header);
    }
    long status = transfer->status;
    bool becomes_get = (status == 303 && request.method != HttpMethod::Head) ||
                       ((status == 301 || status == 302) && request.method == HttpMethod::Post);
    if (becomes_get) {
      request.method = HttpMethod::Get;
      request.body.clear();
      std::erase_if(request.headers, [](const HttpHeader& h) {
        return equals_ignore_case(h.name, "Content-Type") ||
               equals_ignore_case(h.name, "Content-Length");
      });
    }
    request.url = std::move(*target);
  }
}

namespace {

using ChunkResult = std::expected<std::optional<std::string>, HttpError>;

asio::awaitable<ChunkResult> read_chunk(std::shared_ptr<Transfer> transfer) {
  co_await asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    std::unique_lock lock(transfer->state_mutex);
    if (!transfer->pending.empty()) {
      std::string chunk;
      chunk.swap(transfer->pending);
      lock.unlock();
      transfer->resume();
      co_return chunk;
    }
    lock.unlock();
    if (transfer->finished) {
      if (transfer->failure) co_return std::unexpected(*transfer->failure);
      co_return std::optional<std::string>();
    }
    if (!co_await wait_for_change(*transfer)) {
      transfer->abandon();
      co_return std::unexpected(*transfer->failure);
    }
  }
}

// Awaits `task` run on the client's strand, forwarding a cancellation of the awaiting coroutine
// to it. asio 1.81's own forwarding in co_spawn dispatches a pointer to a signal that the
// task's completion may already have freed when a cancellation and the completion cross (a
// use-after-free); here the signal is shared and emitted only while the task still runs.
struct CancelForwarding {
  asio::cancellation_signal signal;
  bool finished = false;  // touched on the strand only
};

template <class T>
asio::awaitable<T> run_marking_finished(asio::awaitable<T> task,
                                        std::shared_ptr<CancelForwarding> forwarding) {
  struct Finish {
    CancelForwarding& forwarding;
    ~Finish() { forwarding.finished = true; }
  } finish{*forwarding};
  co_return co_await std::move(task);
}

template <class T>
asio::awaitable<T> run_on_strand(Strand strand, asio::awaitable<T> task) {
  auto forwarding = std::make_shared<CancelForwarding>();
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.slot().is_connected()) {
    state.slot().assign([forwarding, strand](asio::cancellation_type type) {
      asio::dispatch(strand, [forwarding, type] {
        if (!forwarding->finished) forwarding->signal.emit(type);
      });
    });
  }
  // The caller's slot must not reach this frame once it has returned.
  struct ClearOnExit {
    asio::cancellation_slot slot;
    ~ClearOnExit() {
      if (slot.is_connected()) slot.clear();
    }
  } clear_on_exit{state.slot()};
  auto marked = run_marking_finished(std::move(task), forwarding);
  co_return co_await asio::co_spawn(
      strand, std::move(marked),
      asio::bind_cancellation_slot(forwarding->signal.slot(), asio::use_awaitable));
}

asio::awaitable<std::expected<HttpResponse, HttpError>> send_through(
    std::shared_ptr<ClientCore> core, HttpRequest request) {
  auto strand = core->strand;
  auto result = co_await run_on_strand(strand, core->send(std::move(request)));
  co_return std::move(*result);
}

asio::awaitable<ChunkResult> next_chunk_through(std::shared_ptr<Transfer> transfer) {
  if (!transfer) co_return std::optional<std::string>();
  // Body already buffered, or the end already known: no hop to the strand and back.
  if (auto ready = transfer->take_ready()) co_return std::move(*ready);
  auto strand = transfer->core->strand;
  co_return co_await run_on_strand(strand, read_chunk(std::move(transfer)));
}

// Frees a transfer on its strand, where its multi handle is used.
void release_transfer(std::shared_ptr<Transfer> transfer) {
  if (!transfer) return;
  auto strand = transfer->core->strand;
  asio::post(strand, [transfer = std::move(transfer)]() mutable { transfer.reset(); });
}

}  // namespace

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Responses and the client

HttpResponse::HttpResponse(std::shared_ptr<detail::Transfer> transfer, HttpStatus status, Url url,
                           HttpHeaders headers)
    : transfer_(std::move(transfer)),
      status_(status),
      url_(std::move(url)),
      headers_(std::move(headers)) {
  std::vector<std::string_view> lengths;
  for (const auto& [name, value] : headers_) {
    if (equals_ignore_case(name, "Content-Length")) lengths.push_back(value);
  }
  content_length_ = parse_content_length(lengths);
}

HttpResponse::HttpResponse() = default;

HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
  if (this != &other) {
    detail::release_transfer(std::move(transfer_));
    transfer_ = std::move(other.transfer_);
    status_ = other.status_;
    url_ = std::move(other.url_);
    headers_ = std::move(other.headers_);
    content_length_ = std::move(other.content_length_);
  }
  return *this;
}

HttpResponse::~HttpResponse() { detail::release_transfer(std::move(transfer_)); }

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (equals_ignore_case(key, name)) return value;
  }
  return std::nullopt;
}

asio::awaitable<std::expected<std::optional<std::string>, HttpError>> HttpResponse::next_chunk() {
  return detail::next_chunk_through(transfer_);
}

asio::awaitable<std::expected<HttpResponse, HttpError>> HttpClient::send(
    HttpRequest request) const {
  return detail::send_through(core_, std::move(request));
}

const HttpClientOptions& HttpClient::options() const { return core_->options; }

std::size_t HttpClient::active_transfers() const { return core_->active.load(); }

namespace {

bool is_pem_certificate(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) return false;
  X509_free(cert);
  return true;
}

}  // namespace

std::expected<HttpClient, HttpClientBuildError> build_http_client(asio::any_io_executor executor,
                                                                  HttpClientOptions options) {
  static std::once_flag global_init;
  static CURLcode global_result = CURLE_OK;
  std::call_once(global_init, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK) {
    return std::unexpected(HttpClientBuildError(
        HttpError(HttpError::Kind::Builder, curl_easy_strerror(global_result))));
  }

  std::string roots(embedded_ca_bundle());
  if (!options.extra_root_certificate_pem.empty()) {
    if (!is_pem_certificate(options.extra_root_certificate_pem)) {
      return std::unexpected(HttpClientBuildError(HttpError(
          HttpError::Kind::Builder, "the extra root certificate is not a PEM certificate")));
    }
    if (!roots.empty() && roots.back() != '\n') roots += '\n';
    roots += options.extra_root_certificate_pem;
  }
  auto core = std::make_shared<detail::ClientCore>(std::move(executor), std::move(options),
                                                   std::move(roots));
  if (auto ready = core->init(); !ready) {
    return std::unexpected(HttpClientBuildError(std::move(ready.error())));
  }
  return HttpClient(std::move(core));
}

}  // namespace launcher_core
