// One transfer: its curl handle, headers and body, the idle time-out, pausing while the reader
// has not taken the body, and how a curl result becomes an error.
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/errors/text.hpp"
#include "core/net/http_engine.hpp"

namespace launcher_core {
namespace detail {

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

}  // namespace

// Waits until the transfer's state changes; false when the awaiting operation was cancelled.
asio::awaitable<bool> wait_for_change(Transfer& transfer) {
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) co_return false;
  co_await transfer.signal.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return state.cancelled() == asio::cancellation_type::none;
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

  auto handle = core->configured_handle();
  if (!handle) return std::unexpected(error(HttpError::Kind::Request, handle.error()));
  easy = *handle;
  OptionFailure failure;
  set(easy, CURLOPT_PRIVATE, reinterpret_cast<char*>(this), failure);
  set(easy, CURLOPT_ERRORBUFFER, error_buffer, failure);
  set(easy, CURLOPT_URL, url.as_string().c_str(), failure);
  set(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header, failure);
  set(easy, CURLOPT_HEADERDATA, this, failure);
  set(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body, failure);
  set(easy, CURLOPT_WRITEDATA, this, failure);
  if (url.scheme() == "https") {
    // Waits for a connection being opened to the same host to tell, at the end of its TLS
    // handshake, whether it carries requests side by side (HTTP/2) rather than opening another.
    // Over plain http that would be told only by the first response's head, so there each
    // request opens its own connection at once.
    set(easy, CURLOPT_PIPEWAIT, 1L, failure);
  }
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
  if (failure) return std::unexpected(error(HttpError::Kind::Request, failure.describe()));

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
    self->fail(self->timeout_error());
  });
}

HttpError Transfer::timeout_error() const {
  return error(HttpError::Kind::Timeout,
               fmt::format("no data received for {} ms", core->options.idle_timeout.count()));
}

void Transfer::received(std::size_t bytes) {
  touch();
  if (!rate_window_open) begin_rate_window();
  rate_window_bytes += bytes;
}

void Transfer::begin_rate_window() {
  const auto& options = core->options;
  if (options.min_transfer_rate == 0 || finished) return;
  rate_window_open = true;
  rate_window_bytes = 0;
  const std::uint64_t window = ++rate_window_id;
  // The timer of the window before is replaced: its wait ends cancelled (or, had it expired
  // already, finds another window current).
  rate_timer.expires_after(options.rate_window);
  rate_timer.async_wait([weak = weak_from_this(), window](error_code ec) {
    auto self = weak.lock();
    if (!self || ec || self->finished || self->paused || !self->rate_window_open ||
        self->rate_window_id != window) {
      return;
    }
    const auto& options = self->core->options;
    // Bytes needed over the window: the floor times its length, rounded up.
    const auto window_ms = static_cast<std::uint64_t>(options.rate_window.count());
    const std::uint64_t needed = (options.min_transfer_rate * window_ms + 999) / 1000;
    if (self->rate_window_bytes < needed) {
      self->fail(self->timeout_error());
      return;
    }
    self->begin_rate_window();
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
  rate_timer.cancel();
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
  rate_timer.cancel();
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
  // The time paused is not measured: a new window begins.
  begin_rate_window();
  // curl may hand over the held data right here, through on_body.
  curl_easy_pause(easy, CURLPAUSE_CONT);
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  std::size_t length = size * count;
  transfer->received(length);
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
    curl_easy_getinfo(transfer->easy, CURLINFO_HTTP_VERSION, &transfer->http_version);
    transfer->head_complete = true;
    // The body is measured from its start: a server may think a while after its head.
    transfer->rate_window_open = false;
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
    std::string& pending = transfer->pending;
    if (pending.empty() && pending.capacity() < length) {
      // A buffer a reader handed back, if one is big enough, instead of a new one (never in
      // place of bytes the reader has not taken yet).
      std::string spare = transfer->core->take_buffer();
      if (spare.capacity() >= length) pending.swap(spare);
    }
    if (pending.capacity() - pending.size() < length) {
      // Room for all a reader may have to take at once (the limit and one more read), in a new
      // buffer: growing this one by doubling would copy the bytes already held each time, and
      // could pass the size of the buffers that are kept. The old one is kept instead.
      ClientCore& core = *transfer->core;
      std::string grown;
      grown.reserve(std::max(pending.size() + length,
                             core.options.max_buffered_body + core.options.receive_buffer));
      grown.append(pending);
      pending.swap(grown);
      core.keep_buffer(std::move(grown));
    }
    pending.append(data, length);
  }
  transfer->received(length);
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

}  // namespace detail
}  // namespace launcher_core
