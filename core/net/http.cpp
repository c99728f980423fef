// The client's public face: responses and their bodies, sending through the client's strand, and
// building a client.
#include "core/net/http.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

#include "core/net/ca_bundle.hpp"
#include "core/net/http_engine.hpp"

namespace launcher_core {

namespace asio = boost::asio;
using detail::equals_ignore_case;

namespace detail {

namespace {

using ChunkResult = std::expected<std::optional<std::string>, HttpError>;

// Runs on the client's strand and loops until there are bytes, an end or a cancellation. Buffered
// bytes are checked before `finished`, so data that arrived ahead of a failure is still delivered
// before the error.
asio::awaitable<ChunkResult> read_chunk(std::shared_ptr<Transfer> transfer) {
  // A cancellation must come back as a false wait_for_change(), so the transfer can be abandoned
  // and an error returned, not as an exception thrown from co_await.
  co_await asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    std::unique_lock lock(transfer->state_mutex);
    if (!transfer->pending.empty()) {
      std::string chunk;
      // Takes everything buffered at once and leaves an empty string behind; the lock is dropped
      // next so that resume() does not run with state_mutex held.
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

// The guard's destructor sets the flag when the task returns, throws or is destroyed. Locals go
// before the coroutine completes, so the flag is set before the awaiting side learns of the
// result.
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
    // The handler may run on whichever thread emits the cancellation. Dispatching to the strand
    // puts the check of `finished` and the emit in order with the task, and the captured pointer
    // keeps the signal alive until then.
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
  // Binding our own signal's slot here replaces the forwarding co_spawn would set up from the
  // caller's slot.
  co_return co_await asio::co_spawn(
      strand, std::move(marked),
      asio::bind_cancellation_slot(forwarding->signal.slot(), asio::use_awaitable));
}

asio::awaitable<std::expected<HttpResponse, HttpError>> send_through(
    std::shared_ptr<ClientCore> core, HttpRequest request) {
  auto strand = core->strand;
  // An awaitable starts only when awaited, so the body of core->send() runs on the strand, not
  // here. Every co_return in it fills the optional, which makes the dereference below valid.
  auto result = co_await run_on_strand(strand, core->send(std::move(request)));
  co_return std::move(*result);
}

asio::awaitable<ChunkResult> next_chunk_through(std::shared_ptr<Transfer> transfer) {
  if (!transfer) co_return std::optional<std::string>();
  // Body already buffered, or the end already known: no hop to the strand and back.
  if (auto ready = transfer->take_ready()) co_return std::move(*ready);
  // Copied first, because the transfer it is reached through is moved away in the next statement.
  auto strand = transfer->core->strand;
  co_return co_await run_on_strand(strand, read_chunk(std::move(transfer)));
}

// Frees a transfer on its strand, where its multi handle is used.
void release_transfer(std::shared_ptr<Transfer> transfer) {
  if (!transfer) return;
  auto strand = transfer->core->strand;
  // Posted, never run inline, so a response's destructor returns without doing the cleanup itself.
  // The strand was copied beforehand because the capture empties `transfer`.
  asio::post(strand, [transfer = std::move(transfer)]() mutable { transfer.reset(); });
}

}  // namespace

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Responses and the client

HttpResponse::HttpResponse(std::shared_ptr<detail::Transfer> transfer, HttpStatus status, Url url,
                           HttpHeaders headers, std::string_view protocol)
    : transfer_(std::move(transfer)),
      status_(status),
      protocol_(protocol),
      url_(std::move(url)),
      headers_(std::move(headers)) {
  std::vector<std::string_view> lengths;
  // Walks the member, as the parameter has been moved from. All matching lines are collected so
  // that a conflict shows: "10" and "20" are malformed, "10" twice is valid.
  for (const auto& [name, value] : headers_) {
    if (equals_ignore_case(name, "Content-Length")) lengths.push_back(value);
  }
  content_length_ = parse_content_length(lengths);
}

HttpResponse::HttpResponse() = default;

HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;

// Not defaulted, because the replaced transfer has to be released on its strand. The source is
// left without a transfer, so its next_chunk() reports the end of the body and its destructor
// releases nothing.
HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
  if (this != &other) {
    detail::release_transfer(std::move(transfer_));
    transfer_ = std::move(other.transfer_);
    status_ = other.status_;
    protocol_ = other.protocol_;
    url_ = std::move(other.url_);
    headers_ = std::move(other.headers_);
    content_length_ = std::move(other.content_length_);
  }
  return *this;
}

HttpResponse::~HttpResponse() { detail::release_transfer(std::move(transfer_)); }

// The view points into headers_, so it must not be used after this response is destroyed or
// assigned to.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (equals_ignore_case(key, name)) return value;
  }
  return std::nullopt;
}

asio::awaitable<std::expected<std::optional<std::string>, HttpError>> HttpResponse::next_chunk() {
  // The coroutine gets its own reference to the transfer, so a read under way does not depend on
  // this object staying alive.
  return detail::next_chunk_through(transfer_);
}

void HttpResponse::recycle(std::string buffer) {
  // keep_buffer() drops buffers of unsuitable capacity: with the default options it keeps those
  // from 128 KiB to 384 KiB.
  if (transfer_) transfer_->core->keep_buffer(std::move(buffer));
}

asio::awaitable<std::expected<HttpResponse, HttpError>> HttpClient::send(
    HttpRequest request) const {
  return detail::send_through(core_, std::move(request));
}

const HttpClientOptions& HttpClient::options() const { return core_->options; }

std::size_t HttpClient::active_transfers() const { return core_->active.load(); }

namespace {

// Parses only the first certificate in the text; anything after it is not checked. The BIO reads
// straight from `pem` without copying it.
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
  // curl's global set-up runs once per process, even with concurrent builds. Its result is static
  // too, so each later call reports the same failure instead of trying again.
  static std::once_flag global_init;
  static CURLcode global_result = CURLE_OK;
  std::call_once(global_init, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK) {
    return std::unexpected(HttpClientBuildError(
        HttpError(HttpError::Kind::Builder, curl_easy_strerror(global_result))));
  }

  std::string roots(embedded_ca_bundle());
  if (!options.extra_root_certificate_pem.empty()) {
    // Checked now because roots kept in a certificate store are not parsed until the first TLS
    // connection.
    if (!is_pem_certificate(options.extra_root_certificate_pem)) {
      return std::unexpected(HttpClientBuildError(HttpError(
          HttpError::Kind::Builder, "the extra root certificate is not a PEM certificate")));
    }
    // Without a line break, the last END line and the next BEGIN line would run together and spoil
    // both certificates.
    if (!roots.empty() && roots.back() != '\n') roots += '\n';
    roots += options.extra_root_certificate_pem;
  }
  auto core = std::make_shared<detail::ClientCore>(std::move(executor), std::move(options),
                                                   std::move(roots));
  // init() hands the core's address to curl as callback data, so the core is already in its final
  // place on the heap. It also tries the options on a probe handle, so a refusal shows here and
  // not at the first request.
  if (auto ready = core->init(); !ready) {
    return std::unexpected(HttpClientBuildError(std::move(ready.error())));
  }
  return HttpClient(std::move(core));
}

}  // namespace launcher_core
