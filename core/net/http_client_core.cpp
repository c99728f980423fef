// The client core: the multi handle's options and sockets, the timer that drives curl, and a
// request's road through redirects.
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string_view>

#include "core/errors/text.hpp"
#include "core/net/http_engine.hpp"

namespace launcher_core {
namespace detail {

namespace {

std::string_view protocol_name(long version) {
  switch (version) {
    case CURL_HTTP_VERSION_1_0:
      return "HTTP/1.0";
    case CURL_HTTP_VERSION_1_1:
      return "HTTP/1.1";
    case CURL_HTTP_VERSION_2_0:
      return "HTTP/2";
    case CURL_HTTP_VERSION_3:
      return "HTTP/3";
    default:
      return "";
  }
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

}  // namespace

namespace {
// Spare body buffers kept: one per download slot and a few more.
constexpr std::size_t kSpareBuffers = 8;
// Spare transfer handles kept: more than a launch has requests in flight.
constexpr std::size_t kSpareHandles = 16;
}  // namespace

CURL* ClientCore::take_spare_handle() {
  std::lock_guard lock(handle_mutex);
  if (spare_handles.empty()) return nullptr;
  CURL* easy = spare_handles.back();
  spare_handles.pop_back();
  return easy;
}

std::expected<CURL*, std::string> ClientCore::configured_handle() {
  if (CURL* kept = take_spare_handle()) {
    if (!configure(kept)) return kept;
    // Refused by this handle only: a new one takes every option the client uses.
    curl_easy_cleanup(kept);
  }
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return std::unexpected("cannot create a transfer");
  if (OptionFailure failure = configure(easy)) {
    curl_easy_cleanup(easy);
    return std::unexpected(failure.describe());
  }
  return easy;
}

std::string OptionFailure::describe() const {
  const curl_easyoption* known = curl_easy_option_by_id(option);
  std::string name = known != nullptr && known->name != nullptr
                         ? fmt::format("CURLOPT_{}", known->name)
                         : fmt::format("option {}", static_cast<int>(option));
  return fmt::format("{}: {}", name, curl_easy_strerror(code));
}

void ClientCore::keep_handle(CURL* easy) {
  // Every option back to its default: the next request sets its own.
  curl_easy_reset(easy);
  {
    std::lock_guard lock(handle_mutex);
    if (spare_handles.size() < kSpareHandles) {
      spare_handles.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(easy);
}

std::string ClientCore::take_buffer() {
  std::lock_guard lock(spare_mutex);
  if (spare_buffers.empty()) return {};
  std::string buffer = std::move(spare_buffers.back());
  spare_buffers.pop_back();
  return buffer;
}

void ClientCore::keep_buffer(std::string buffer) {
  // Only buffers that hold a whole read of curl's are worth keeping; none larger than a
  // paused transfer's body, so the few kept stay small.
  const std::size_t capacity = buffer.capacity();
  if (capacity < options.receive_buffer ||
      capacity > options.max_buffered_body + options.receive_buffer) {
    return;
  }
  buffer.clear();
  std::lock_guard lock(spare_mutex);
  if (spare_buffers.size() < kSpareBuffers) spare_buffers.push_back(std::move(buffer));
}

namespace {

// Whether libcurl does its TLS with the OpenSSL this program uses, so that a certificate store
// made here may go into curl's TLS contexts.
bool curl_uses_our_openssl(const curl_version_info_data& version) {
  if (version.ssl_version == nullptr) return false;
  const std::string ours = fmt::format("OpenSSL/{}.{}.{}", OPENSSL_version_major(),
                                       OPENSSL_version_minor(), OPENSSL_version_patch());
  return std::string_view(version.ssl_version) == ours;
}

// The root certificates of a PEM bundle in a certificate store; none when a certificate cannot
// be read or the bundle holds none.
X509_STORE* make_root_store(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  STACK_OF(X509_INFO)* entries = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (entries == nullptr) return nullptr;
  X509_STORE* store = X509_STORE_new();
  int added = 0;
  bool failed = store == nullptr;
  for (int i = 0; !failed && i < sk_X509_INFO_num(entries); ++i) {
    X509_INFO* entry = sk_X509_INFO_value(entries, i);
    if (entry->x509 == nullptr) continue;
    if (X509_STORE_add_cert(store, entry->x509) != 1) failed = true;
    ++added;
  }
  sk_X509_INFO_pop_free(entries, X509_INFO_free);
  // As curl sets up a store of its own: a certificate of the store may end a chain.
  if (!failed && X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN) != 1) failed = true;
  if (failed || added == 0) {
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

// Gives a new TLS context of curl's the client's root store, in place of the empty one curl made
// (no file, folder or blob is set). The store is made at the first TLS connection: a client that
// only ever talks to this machine over plain http never parses the bundle.
CURLcode use_root_store(CURL*, void* ssl_context, void* client) {
  X509_STORE* roots = static_cast<ClientCore*>(client)->root_store();
  if (roots == nullptr) return CURLE_SSL_CACERT_BADFILE;
  if (X509_STORE_up_ref(roots) != 1) return CURLE_OUT_OF_MEMORY;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_context), roots);
  return CURLE_OK;
}

}  // namespace

X509_STORE* ClientCore::root_store() {
  std::call_once(root_store_made, [this] { root_store_ = make_root_store(roots); });
  return root_store_;
}

OptionFailure ClientCore::configure(CURL* easy) const {
  OptionFailure failure;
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
  if (roots_in_store) {
    // The roots parsed once, handed to each new connection's TLS context. curl copies a CA blob
    // into every request it starts (to compare connections), some 200 KiB each time.
    set(easy, CURLOPT_SSL_CTX_FUNCTION, &use_root_store, failure);
    set(easy, CURLOPT_SSL_CTX_DATA, static_cast<void*>(const_cast<ClientCore*>(this)), failure);
  } else {
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    set(easy, CURLOPT_CAINFO_BLOB, &blob, failure);
  }
  set(easy, CURLOPT_SSL_VERIFYPEER, 1L, failure);
  set(easy, CURLOPT_SSL_VERIFYHOST, 2L, failure);
  set(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, failure);
  set(easy, CURLOPT_BUFFERSIZE, static_cast<long>(options.receive_buffer), failure);
  if (share != nullptr) set(easy, CURLOPT_SHARE, share, failure);
  if constexpr (kWatchesLastWithTheirSockets) {
    void* self = static_cast<void*>(const_cast<ClientCore*>(this));
    set(easy, CURLOPT_SOCKOPTFUNCTION, &ClientCore::on_socket_open, failure);
    set(easy, CURLOPT_SOCKOPTDATA, self, failure);
    set(easy, CURLOPT_CLOSESOCKETFUNCTION, &ClientCore::on_socket_close, failure);
    set(easy, CURLOPT_CLOSESOCKETDATA, self, failure);
  }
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
  // Without that OpenSSL (another TLS back end), curl gets the roots as a blob.
  roots_in_store = curl_uses_our_openssl(*version);

  multi = curl_multi_init();
  if (multi == nullptr) {
    return std::unexpected(HttpError(HttpError::Kind::Builder, "cannot create a multi handle"));
  }
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &ClientCore::on_socket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &ClientCore::on_timer);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  // curl's own limit follows the number of transfers added at the moment (four times it): when
  // a few downloads sit between two requests, the connections of the others are closed and
  // their next requests open new ones. A fixed limit keeps one connection per download slot.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(options.max_idle_connections));

  share = curl_share_init();
  if (share == nullptr) {
    return std::unexpected(HttpError(HttpError::Kind::Builder, "cannot create a share handle"));
  }
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ClientCore::lock_share);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ClientCore::unlock_share);
  curl_share_setopt(share, CURLSHOPT_USERDATA, this);
  if (CURLSHcode shared = curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      shared != CURLSHE_OK) {
    return std::unexpected(HttpError(HttpError::Kind::Builder, curl_share_strerror(shared)));
  }

  // Every transfer applies the same options: try them once so a refusal shows now.
  CURL* probe = curl_easy_init();
  if (probe == nullptr) {
    return std::unexpected(HttpError(HttpError::Kind::Builder, "cannot create a transfer"));
  }
  OptionFailure refused = configure(probe);
  curl_easy_cleanup(probe);
  if (refused) return std::unexpected(HttpError(HttpError::Kind::Builder, refused.describe()));
  return {};
}

// curl is used on the strand only, so a lock never waits; they are there because curl asks for
// them whenever a share handle is used. One per kind of data: curl may hold two kinds at once.
void ClientCore::lock_share(CURL*, curl_lock_data data, curl_lock_access, void* core) {
  static_cast<ClientCore*>(core)->share_locks[data].lock();
}

void ClientCore::unlock_share(CURL*, curl_lock_data data, void* core) {
  static_cast<ClientCore*>(core)->share_locks[data].unlock();
}

int ClientCore::on_socket(CURL*, curl_socket_t socket, int what, void* data, void*) {
  auto* core = static_cast<ClientCore*>(data);
  if (what == CURL_POLL_REMOVE) {
    auto it = core->sockets.find(socket);
    if (it == core->sockets.end()) return 0;
    if (it->second->lasting) {
      // Kept until curl closes it, without a wait (nothing else would keep the runtime busy).
      // A wait that ends cancelled is queued again if curl wants the socket watched by then.
      it->second->wanted = 0;
      error_code ignored;
      it->second->descriptor.cancel(ignored);
    } else {
      it->second->give_back();
      core->sockets.erase(it);
    }
    return 0;
  }
  auto& watch = core->sockets[socket];
  if (!watch) {
    watch = std::make_shared<SocketWatch>(core->strand, socket);
    error_code ec;
    // The protocol only labels the socket; it is used for readiness waits alone.
    watch->descriptor.assign(asio::ip::tcp::v4(), socket, ec);
    if (ec) {
      core->sockets.erase(socket);
      return -1;
    }
  }
  watch->wanted = what;
  core->watch(watch);
  return 0;
}

int ClientCore::on_socket_open(void* data, curl_socket_t socket, curlsocktype) {
  auto* core = static_cast<ClientCore*>(data);
  // The number of a socket closed behind our back, now another socket's.
  if (auto stale = core->sockets.find(socket); stale != core->sockets.end()) {
    stale->second->give_back();
    core->sockets.erase(stale);
  }
  auto watch = std::make_shared<SocketWatch>(core->strand, socket);
  watch->lasting = true;
  error_code ec;
  watch->descriptor.assign(asio::ip::tcp::v4(), socket, ec);
  if (ec) return CURL_SOCKOPT_ERROR;
  core->sockets.emplace(socket, std::move(watch));
  return CURL_SOCKOPT_OK;
}

int ClientCore::on_socket_close(void* data, curl_socket_t socket) {
  auto* core = static_cast<ClientCore*>(data);
  std::shared_ptr<SocketWatch> watch;
  if (auto it = core->sockets.find(socket); it != core->sockets.end()) {
    watch = std::move(it->second);
    core->sockets.erase(it);
  } else {
    // Not taken when it opened (curl failed before): closed the same way.
    watch = std::make_shared<SocketWatch>(core->strand, socket);
    error_code ec;
    watch->descriptor.assign(asio::ip::tcp::v4(), socket, ec);
    if (ec) return 1;
  }
  watch->released = true;
  error_code ec;
  watch->descriptor.close(ec);
  return ec ? 1 : 0;
}

void ClientCore::watch(const std::shared_ptr<SocketWatch>& socket) {
  auto on_ready = [weak = weak_from_this(), socket](int event) {
    return [weak, socket, event](error_code ec) {
      (event == CURL_CSELECT_IN ? socket->reading : socket->writing) = false;
      auto core = weak.lock();
      if (!core || socket->released) return;
      if (ec) {
        if (ec == asio::error::operation_aborted) core->watch(socket);
        return;
      }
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
    // The transport rule, for every request and before any name lookup or connection: https, or
    // plain http to this machine only. Every file's integrity rests on the documents fetched
    // first, so none of them may travel unprotected.
    if (request.url.scheme() == "http" && !is_loopback_host(request.url)) {
      co_return Result(std::unexpected(HttpError(
          HttpError::Kind::Request,
          UrlCheckError(UrlCheckError::Kind::PlainHttpNotAllowed).message(), request.url)));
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
      co_return Result(
          HttpResponse(transfer, HttpStatus{static_cast<std::uint16_t>(transfer->status)},
                       request.url, transfer->headers, protocol_name(transfer->http_version)));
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
    if (target->scheme() == "http" && !is_loopback_host(*target)) {
      co_return Result(std::unexpected(transfer->error(
          HttpError::Kind::Redirect,
          fmt::format("redirect to {} refused: {}", target->as_string(),
                      UrlCheckError(UrlCheckError::Kind::PlainHttpNotAllowed).message()))));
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

}  // namespace detail
}  // namespace launcher_core
