#pragma once
// The transfer engine behind `HttpClient`, shared by the client's source files only: the curl
// multi handle driven on a strand (`ClientCore`) and one request to one URL (`Transfer`).
#include <curl/curl.h>
#include <openssl/x509.h>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/net/http.hpp"

namespace launcher_core {
namespace detail {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Strand = asio::strand<asio::any_io_executor>;
using error_code = boost::system::error_code;

// A socket curl opened, watched for readiness only. A TCP socket object serves every system
// (POSIX and Windows alike); its protocol only labels it.
using WatchedDescriptor = asio::ip::tcp::socket;

bool is_http_scheme(std::string_view scheme);
bool equals_ignore_case(std::string_view a, std::string_view b);
// Without leading and trailing blanks and tabs.
std::string_view trim_http_space(std::string_view text);

// Where a connection's socket is watched from its opening to its closing (`lasting` below)
// rather than from curl's first wish to its last.
// - Windows: giving a socket back to the system and taking it again needs a call that some
//   systems lack (Windows before 8.1, wine), and a connection's socket is given back whenever it
//   rests in the cache or its transfer pauses. A wait there reports the socket's present state,
//   so a kept registration misses nothing.
// - Elsewhere (epoll, edge-triggered): a wait queued on a kept registration sees only what
//   happens after it, while a new registration reports the present state; so each stretch of
//   watching registers anew.
#ifdef _WIN32
inline constexpr bool kWatchesLastWithTheirSockets = true;
#else
inline constexpr bool kWatchesLastWithTheirSockets = false;
#endif

// The first option a handle refused, if any.
struct OptionFailure {
  CURLoption option{};
  CURLcode code = CURLE_OK;

  explicit operator bool() const { return code != CURLE_OK; }
  // "CURLOPT_NAME: curl's text for the code".
  std::string describe() const;
};

// One socket that curl asked us to watch. The descriptor only reports readiness.
// - A lasting watch takes a connection's socket as soon as curl opens it and closes it when curl
//   asks; while curl does not watch it, no wait is queued.
// - Any other watch lasts from curl's first wish to its last and then gives the socket back
//   (release): curl owns it and closes it.
struct SocketWatch {
  SocketWatch(const Strand& strand, curl_socket_t socket) : descriptor(strand), fd(socket) {}
  WatchedDescriptor descriptor;
  curl_socket_t fd;
  int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
  bool reading = false;
  bool writing = false;
  bool lasting = false;
  bool released = false;

  // Stops watching the socket without closing it: curl owns the socket.
  void give_back() {
    released = true;
    error_code ignored;
    descriptor.release(ignored);
  }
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
    // Before the share handle they name goes.
    for (CURL* easy : spare_handles) curl_easy_cleanup(easy);
    spare_handles.clear();
    // Given back before curl closes them (a closed number may soon be another's).
    std::erase_if(sockets, [](const auto& entry) {
      if (entry.second->lasting) return false;
      entry.second->give_back();
      return true;
    });
    if (multi != nullptr) {
      curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, nullptr);
      curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, nullptr);
      // Closes the cached connections, each through its lasting watch (`on_socket_close`).
      curl_multi_cleanup(multi);
    }
    for (auto& [fd, watch] : sockets) watch->give_back();
    sockets.clear();
    // Last: every transfer that used it is gone (each holds the core).
    if (share != nullptr) curl_share_cleanup(share);
    // TLS contexts still using it hold references of their own.
    if (root_store_ != nullptr) X509_STORE_free(root_store_);
  }

  ClientCore(const ClientCore&) = delete;
  ClientCore& operator=(const ClientCore&) = delete;

  std::expected<void, HttpError> init();
  // The options every transfer shares.
  OptionFailure configure(CURL* easy) const;
  // A handle with the shared options set: a kept one when it takes them, else a new one. When
  // that fails too, why (the option a new handle refused, named).
  std::expected<CURL*, std::string> configured_handle();

  asio::awaitable<std::optional<std::expected<HttpResponse, HttpError>>> send(HttpRequest request);

  // Runs curl on a socket event (or on its timer) and hands finished transfers their result.
  void drive(curl_socket_t socket, int events);
  void watch(const std::shared_ptr<SocketWatch>& socket);

  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* core, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* core);
  // A connection's socket opened, and closed: its watch begins and ends with it.
  static int on_socket_open(void* core, curl_socket_t socket, curlsocktype purpose);
  static int on_socket_close(void* core, curl_socket_t socket);
  static void lock_share(CURL* easy, curl_lock_data data, curl_lock_access access, void* core);
  static void unlock_share(CURL* easy, curl_lock_data data, void* core);

  const HttpClientOptions options;
  const std::string roots;
  // Whether curl's TLS is the OpenSSL this program uses: then each new connection's TLS context
  // takes `roots` parsed into a certificate store (`root_store`), else curl gets them as a blob.
  bool roots_in_store = false;
  // The store, made at its first use; none when the bundle cannot be read.
  X509_STORE* root_store();
  Strand strand;
  CURLM* multi = nullptr;
  // What every transfer shares beyond the multi handle's connections: the TLS sessions, so a
  // new connection to a host resumes the session of an earlier one instead of a full handshake.
  CURLSH* share = nullptr;
  std::mutex share_locks[CURL_LOCK_DATA_LAST];
  std::once_flag root_store_made;
  X509_STORE* root_store_ = nullptr;
  asio::steady_timer timer;
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets;
  std::atomic<std::size_t> active{0};

  // Body buffers readers have handed back (`HttpResponse::recycle`), kept for the next body
  // bytes: a new buffer for every read of a large body costs an allocation and fresh memory to
  // fault in and copy into. Used from the strand (taking) and any reader (giving back).
  std::string take_buffer();
  void keep_buffer(std::string buffer);
  std::mutex spare_mutex;
  std::vector<std::string> spare_buffers;

  // Transfer handles of requests that ended normally, reset and kept for the next requests: a
  // new handle per request costs its allocation and setup, thousands of times in an install.
  // Used wherever a transfer is dropped, hence the lock. A kept handle may refuse an option a
  // new one takes: libcurl 7.88 refuses a receive buffer size while it still holds the buffer of
  // the handle's last transfer, which it does when that transfer ended while its connection
  // carried others (HTTP/2).
  CURL* take_spare_handle();
  void keep_handle(CURL* easy);
  std::mutex handle_mutex;
  std::vector<CURL*> spare_handles;
};

// One request to one URL (each redirect hop is a transfer of its own). Used on the strand only.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(std::shared_ptr<ClientCore> client, Url target)
      : core(std::move(client)),
        url(std::move(target)),
        idle_timer(core->strand),
        rate_timer(core->strand),
        signal(core->strand, Clock::time_point::max()) {
    ++core->active;
  }

  ~Transfer() {
    detach();
    if (easy != nullptr) {
      // Only a handle whose request ran to its end: one dropped half-way may hold a paused or
      // unfinished state.
      if (finished && !failure) {
        core->keep_handle(easy);
      } else {
        curl_easy_cleanup(easy);
      }
    }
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
  // Bytes of the response arrived (head or body): the idle limit starts again, and the rate
  // window counts them (the first ones begin a window).
  void received(std::size_t bytes);
  // A new rate window begins now.
  void begin_rate_window();
  // The error of a response that stays silent, or as good as silent, too long.
  HttpError timeout_error() const;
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
  long http_version = 0;  // CURL_HTTP_VERSION_*, known with the head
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
  // The current rate window, once the response has begun.
  bool rate_window_open = false;
  std::uint64_t rate_window_id = 0;
  std::size_t rate_window_bytes = 0;
  asio::steady_timer rate_timer;
  asio::steady_timer signal;  // never expires; cancelled to wake a waiter

 private:
  void detach() {
    if (in_multi) {
      curl_multi_remove_handle(core->multi, easy);
      in_multi = false;
    }
  }
};

// Sets one option; keeps the first failure.
template <class T>
CURLcode set(CURL* easy, CURLoption option, T value, OptionFailure& first_failure) {
  CURLcode code = curl_easy_setopt(easy, option, value);
  if (code != CURLE_OK && !first_failure) first_failure = OptionFailure{option, code};
  return code;
}

// Waits until the transfer's state changes; false when the awaiting operation was cancelled.
asio::awaitable<bool> wait_for_change(Transfer& transfer);

}  // namespace detail
}  // namespace launcher_core
