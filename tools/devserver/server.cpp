#include "tools/devserver/server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "core/json/writer.hpp"
#include "tools/devserver/telegram_bot.hpp"

namespace devserver {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Makes an awaited operation return its error code as the first tuple element instead of throwing,
// so network failures are handled by plain checks after each co_await.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kFileChunk = 256 * 1024;
// A larger body makes the read fail, which ends the connection without an answer.
constexpr std::size_t kMaxRequestBody = 1024 * 1024;

// One answer before it is written. Only one body source counts: a file wins over a document, and a
// document over the text.
struct Response {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // The body: text, a rendered document (owned by the server) or a file.
  std::string text;
  // Points into the rendered documents or the release archive. Both are filled before the threads
  // start and stay unchanged, so the pointer needs no lock.
  const std::string* document = nullptr;
  std::optional<fs::path> file;
  std::uint64_t file_size = 0;
  // Set only for faults that act while the response is being written; answer() turns the not-found
  // and status faults into ordinary responses.
  std::optional<FaultRule> fault;
  // Bytes per second for the body; none: as fast as it goes.
  std::optional<std::uint64_t> rate_limit;

  // This becomes Content-Length, for HEAD requests too, although they get no body.
  std::uint64_t size() const {
    if (file) return file_size;
    if (document != nullptr) return document->size();
    return text.size();
  }
  // Both branches are existing strings, so the view never refers to a temporary; it is valid as
  // long as the response and the document are. A file body is not covered here.
  std::string_view memory() const { return document != nullptr ? *document : text; }

  static Response json(unsigned status, std::string body) {
    Response r;
    r.status = status;
    r.text = std::move(body);
    return r;
  }
  static Response plain(unsigned status, std::string body) {
    Response r;
    r.status = status;
    r.content_type = "text/plain";
    r.text = std::move(body);
    return r;
  }
};

// The text with every "@BASE@" replaced by the server's address.
std::string with_base(std::string text, const std::string& base_url) {
  // The search resumes behind the inserted address, so an address that itself contained the token
  // could not cause an endless loop.
  for (auto at = text.find(kBaseToken); at != std::string::npos;
       at = text.find(kBaseToken, at + base_url.size())) {
    text.replace(at, kBaseToken.size(), base_url);
  }
  return text;
}

std::string error_body(std::string_view message) {
  std::string body = "{\"error\":";
  // The message may hold quotes or line breaks, for example from a parser error, so it is escaped
  // before it enters the JSON.
  launcher_core::json::append_escaped_string(body, message);
  body += "}";
  return body;
}

// Owns a descriptor and closes it on scope exit, which also covers a coroutine destroyed while it
// waits in the middle of a body. Copying is disabled because two owners would close the same
// descriptor twice.
class FileHandle {
 public:
  // A failed open leaves a negative descriptor; the caller has to check get() before use.
  explicit FileHandle(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

class DevServer::Impl {
 public:
  // The initialisers read options_, not the parameter, which has been moved from by then. Faults
  // and update switches are copies, so options_ keeps the starting values that a later reset can
  // go back to.
  Impl(fs::path world_dir, WorldInfo info, ServerOptions options)
      : world_dir_(std::move(world_dir)),
        info_(std::move(info)),
        options_(std::move(options)),
        faults_(options_.faults),
        launcher_update_(options_.launcher_update),
        rule_uses_(faults_.rules.size(), 0),
        context_(static_cast<int>(std::max<std::size_t>(1, options_.threads))),
        acceptor_(context_) {}

  ~Impl() {
    stop();
    if (log_file_ != nullptr) std::fclose(log_file_);
  }

  // Binds, then renders, then opens the log. Each socket step runs only if the one before
  // succeeded, so the error reported is the first one.
  std::expected<void, std::string> listen() {
    error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options_.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      return std::unexpected(
          fmt::format("cannot listen on 127.0.0.1:{}: {}", options_.port, ec.message()));
    }
    // With port 0 the system picks a free port, so the real number is read back from the socket
    // rather than taken from the options.
    port_ = acceptor_.local_endpoint().port();
    // A public address changes only what the documents and JSON advertise; the socket stays bound
    // to 127.0.0.1.
    base_url_ = options_.public_url.value_or(fmt::format("http://127.0.0.1:{}", port_));
    // Has to follow the bind, because the rendered documents contain the address with its port.
    auto documents = render_world(world_dir_, info_, base_url_);
    if (!documents) return std::unexpected(documents.error());
    documents_ = std::move(*documents);
    if (options_.launcher_release) {
      auto release = pack_launcher_release(*options_.launcher_release);
      if (!release) return std::unexpected("launcher release: " + release.error());
      release_ = std::move(*release);
    }
    if (options_.request_log) {
      // Append mode keeps the lines of earlier runs.
      log_file_ = std::fopen(options_.request_log->c_str(), "ab");
      if (log_file_ == nullptr) {
        return std::unexpected("cannot open the request log " + options_.request_log->string());
      }
    }
    return {};
  }

  void run() {
    // Set before any thread exists, since now_us() reads it without a lock.
    started_ = std::chrono::steady_clock::now();
    // Spawned before the threads start: a context with no work would let run() return at once and
    // the threads would end.
    asio::co_spawn(context_, accept_loop(), asio::detached);
    for (std::size_t i = 0; i < std::max<std::size_t>(1, options_.threads); ++i) {
      // All threads serve the same context, so a coroutine may resume on a different thread after
      // each co_await. Its own steps still run one after another, so locals in a session need no
      // lock.
      threads_.emplace_back([this] { context_.run(); });
    }
  }

  // May be called repeatedly; a second caller blocks until the first has joined the threads. It
  // must not be called from one of the server's own threads, which would then have to join itself.
  void stop() {
    std::lock_guard lock(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
    // Makes every run() return without completing pending operations; suspended sessions stay in
    // the context until it is destroyed.
    context_.stop();
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    error_code ignored;
    // Closed only after the join, when no other thread can be using the acceptor.
    acceptor_.close(ignored);
  }

  std::string world_json() const {
    launcher_core::json::Writer w(launcher_core::json::Layout::Pretty);
    w.begin_object();
    w.key("baseUrl");
    w.string(base_url_);
    w.key("serverUrl");
    w.string(base_url_);
    w.key("versionManifestUrl");
    w.string(base_url_ + info_.manifest_path);
    w.key("assetsUrl");
    w.string(base_url_ + "/assets/");
    w.key("mavenUrl");
    w.string(base_url_ + "/maven/releases/");
    w.key("token");
    w.string(options_.token);
    w.key("login");
    w.string(options_.login);
    w.key("nickname");
    w.string(options_.nickname);
    w.end_object();
    std::string text = w.take();
    auto world = launcher_core::json::to_json_pretty(info_);
    // The pretty text ends with a newline and the closing brace. Inserting two characters before
    // the end therefore adds further members to the same object, already rendered as JSON; the
    // leading comma follows the nickname.
    text.insert(text.size() - 2, ",\n  \"world\": " + (world ? *world : std::string("null")) +
                                     ",\n  \"gameServer\": " +
                                     (game_server_ ? game_server_->json() : std::string("null")));
    return text;
  }

  // Returns a copy made under the lock, so the caller can read it while another thread replaces
  // the rules.
  Faults faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
  }
  void set_faults(Faults faults) {
    std::lock_guard lock(mutex_);
    faults_ = std::move(faults);
    // Uses are counted by rule index, so this list must change together with the rules and keep
    // the same length. Setting even identical rules starts their counts again from zero.
    rule_uses_.assign(faults_.rules.size(), 0);
  }
  std::vector<RequestRecord> requests() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  LauncherUpdateSwitches launcher_update() const {
    std::lock_guard lock(mutex_);
    return launcher_update_;
  }
  void set_launcher_update(LauncherUpdateSwitches switches) {
    std::lock_guard lock(mutex_);
    launcher_update_ = std::move(switches);
  }
  void clear_requests() {
    std::lock_guard lock(mutex_);
    log_.clear();
    // Requests still running remember an index into the old log. The new generation tells them
    // their entry is gone; otherwise an old request at index 0 would write its result into the
    // first entry made after clearing.
    ++log_generation_;
  }
  std::size_t in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
  }
  std::size_t held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }

  // Returns how many bodies were waiting at this moment. They wake on their own timers, so held()
  // can still report them for a few milliseconds.
  std::size_t release_held() {
    std::lock_guard lock(mutex_);
    ++release_generation_;
    return held_;
  }

  bool wait_for_in_flight(std::size_t count, std::chrono::milliseconds cap) const {
    std::unique_lock lock(mutex_);
    // Waits for exactly this count and returns false when the time runs out. A count reached only
    // briefly can pass unseen if it changes again before the waiter gets the lock.
    return changed_.wait_for(lock, cap, [&] { return in_flight_ == count; });
  }

  TelegramBot& bot() { return bot_; }

  // The members from here to the game server are set before run() and only read afterwards, so
  // they are used without the lock.
  unsigned short port_ = 0;
  std::string base_url_;
  fs::path world_dir_;
  WorldInfo info_;
  ServerOptions options_;
  std::unique_ptr<GameServer> game_server_;

 private:
  // One request being answered: counted in flight and logged from arrival to its end.
  class Flight {
   public:
    Flight(Impl& server, std::uint64_t connection, const std::string& method,
           const std::string& target, const std::string& path, std::string user_agent)
        : server_(server) {
      std::lock_guard lock(server_.mutex_);
      ++server_.in_flight_;
      RequestRecord record;
      record.method = method;
      record.target = target;
      record.path = path;
      // For "/a?b=1" the query is "b=1"; without a question mark it keeps its default.
      if (const auto mark = target.find('?'); mark != std::string::npos) {
        record.query = target.substr(mark + 1);
      }
      record.user_agent = std::move(user_agent);
      record.connection = connection;
      record.start_us = server_.now_us();
      // Includes this request itself, so a request served alone records 1.
      record.in_flight = server_.in_flight_;
      // An index instead of a pointer, because the log vector may move its entries as it grows.
      index_ = server_.log_.size();
      generation_ = server_.log_generation_;
      server_.log_.push_back(std::move(record));
      server_.changed_.notify_all();
    }
    // Runs at the end of the session's loop pass, however that pass ends, so delays and the
    // sending of the body count as part of the request.
    ~Flight() {
      std::lock_guard lock(server_.mutex_);
      // Lowered even if the log was cleared meanwhile, since the count does not depend on the log
      // entry.
      --server_.in_flight_;
      if (generation_ == server_.log_generation_ && index_ < server_.log_.size()) {
        auto& record = server_.log_[index_];
        // At least 1, so a finished record never has an end time of 0, even when it ends within
        // the first microsecond.
        record.end_us = std::max<std::uint64_t>(1, server_.now_us());
        record.status = status;
        record.body_bytes = body_bytes;
        // One JSON line per request, in the order they finish. The mutex is held, so lines from
        // different threads do not mix, and the flush lets a reader follow along.
        if (server_.log_file_ != nullptr) {
          auto line = launcher_core::json::to_json_compact(record);
          if (line) {
            std::fprintf(server_.log_file_, "%s\n", line->c_str());
            std::fflush(server_.log_file_);
          }
        }
      }
      // The record is complete before waiters wake. A client may have the whole body before this
      // point, so call wait_for_in_flight(0) before reading end values from requests().
      server_.changed_.notify_all();
    }
    Flight(const Flight&) = delete;
    Flight& operator=(const Flight&) = delete;

    // Adds what the request carried: header names, body size, what its secrets matched.
    void describe(std::vector<std::string> headers, std::uint64_t body_size,
                  std::optional<std::string> authorization,
                  std::optional<std::string> poll_secret) {
      std::lock_guard lock(server_.mutex_);
      // The log may have been cleared between the start of the request and this call; the entry at
      // this index would then belong to another request.
      if (generation_ != server_.log_generation_ || index_ >= server_.log_.size()) return;
      auto& record = server_.log_[index_];
      record.headers = std::move(headers);
      record.request_body_bytes = body_size;
      record.authorization = std::move(authorization);
      record.poll_secret = std::move(poll_secret);
    }

    // Filled by the session and copied to the record on destruction. A status of 0 stands for a
    // connection that was reset without an answer.
    unsigned status = 0;
    std::uint64_t body_bytes = 0;

   private:
    Impl& server_;
    std::size_t index_ = 0;
    std::uint64_t generation_ = 0;
  };

  // Microseconds since run(), from the steady clock, so changes to the system time do not disturb
  // the records.
  std::uint64_t now_us() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - started_)
                                          .count());
  }

  // Ends when the accept is cancelled or the acceptor is closed; other accept errors are passed
  // over, so one failed connection does not end the service.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
        continue;
      }
      // Numbers start at 1 and go into each record, which shows the requests that shared one
      // kept-alive connection.
      const std::uint64_t connection = ++connections_;
      asio::co_spawn(context_, session(std::move(socket), connection), asio::detached);
    }
  }

  // Handles the requests of one connection strictly in turn. The coroutine owns the socket, so
  // returning early also closes it.
  asio::awaitable<void> session(tcp::socket socket, std::uint64_t connection) {
    error_code ignored;
    // Head and body are separate writes; without this option a small body could be kept back until
    // the client acknowledges the head.
    socket.set_option(tcp::no_delay(true), ignored);
    // Lives outside the loop because one read may already pull in the start of the next request,
    // and those bytes must survive until the next pass.
    beast::flat_buffer buffer;
    for (;;) {
      // A parser handles a single message, so each pass needs a new one.
      http::request_parser<http::string_body> parser;
      parser.body_limit(kMaxRequestBody);
      auto [ec, read] = co_await http::async_read(socket, buffer, parser, kTuple);
      // Covers a client that left as well as a malformed or oversized request; none of them gets
      // an answer.
      if (ec) co_return;
      const auto& message = parser.get();
      const std::string method(message.method_string());
      const std::string target(message.target());
      // Without a question mark, find() gives npos and substr() keeps the whole target.
      const std::string path = target.substr(0, target.find('?'));
      const bool keep_alive = message.keep_alive();
      const bool head_only = message.method() == http::verb::head;

      // Handled before a Flight exists and before any fault is looked up, so control requests stay
      // out of the log and the counts, and still work when a rule matches every path.
      if (path.starts_with("/_control/")) {
        Response response = control(method, path, message.body());
        std::uint64_t sent = 0;
        const bool reusable = co_await respond(socket, head_only, response, sent);
        if (!reusable || !keep_alive) break;
        continue;
      }

      const auto agent = message.find(http::field::user_agent);
      Flight flight(*this, connection, method, target, path,
                    agent == message.end() ? std::string() : std::string(agent->value()));
      describe(flight, path, message);
      // The answer is chosen before any delay, so it reflects the switches as they were on
      // arrival, and a rule's use is already counted while the request waits.
      Response response = answer(message.method(), method, path, message);
      std::uint64_t delay_ms = 0;
      {
        std::lock_guard lock(mutex_);
        delay_ms = faults_.delay_ms;
      }
      // The two delays add up: 100 ms for all requests plus 250 ms from a matching rule gives 350
      // ms.
      if (response.fault && response.fault->action == FaultAction::Delay) {
        delay_ms += response.fault->delay_ms.value_or(0);
      }
      if (delay_ms > 0) {
        asio::steady_timer timer(socket.get_executor(), std::chrono::milliseconds(delay_ms));
        co_await timer.async_wait(kTuple);
      }
      const bool reset = response.fault && response.fault->action == FaultAction::Reset;
      // Set before writing, so the record has its status even if sending the body fails halfway.
      flight.status = reset ? 0 : response.status;
      // body_bytes is passed by reference and grows as data goes out, so an interrupted body is
      // logged with the bytes sent up to then.
      const bool reusable = co_await respond(socket, head_only, response, flight.body_bytes);
      if (!reusable || !keep_alive) break;
    }
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  // Routes the control paths. Where the method is part of the path's own condition, a wrong method
  // falls through to the 404 at the end; the other branches answer 405 themselves.
  Response control(const std::string& method, const std::string& path, const std::string& body) {
    if (path == "/_control/world" && (method == "GET" || method == "HEAD")) {
      return Response::json(200, world_json());
    }
    if (path == "/_control/faults") {
      if (method == "GET" || method == "HEAD") return Response::json(200, faults_json(faults()));
      if (method == "POST" || method == "PUT") {
        auto parsed = parse_faults(body);
        if (!parsed) return Response::json(400, error_body(parsed.error()));
        // If the posted text does not set the Telegram switches, the current ones are carried
        // over, so posting only rules leaves the Telegram behaviour as it is.
        if (!faults_set_telegram(body)) parsed->telegram = faults().telegram;
        set_faults(*parsed);
        return Response::json(200, faults_json(*parsed));
      }
      if (method == "DELETE") {
        Faults cleared;
        // Rules, delay, auth mode and replaced config go to their defaults, but the Telegram
        // switches return to what the server was started with.
        cleared.telegram = options_.faults.telegram;
        set_faults(cleared);
        return Response::json(200, faults_json(cleared));
      }
      return Response::json(405, error_body("method not allowed"));
    }
    if (path == "/_control/status") {
      if (!game_server_) return Response::json(404, error_body("no game server is running"));
      auto [status, answer] = game_server_->control(method, body);
      return Response::json(status, std::move(answer));
    }
    if (path == "/_control/requests") {
      if (method == "GET" || method == "HEAD") {
        auto text = launcher_core::json::to_json(requests(), launcher_core::json::Layout::Pretty);
        return Response::json(200, text ? *text : std::string("[]"));
      }
      if (method == "DELETE") {
        clear_requests();
        return Response::json(200, "[]");
      }
      return Response::json(405, error_body("method not allowed"));
    }
    if (path == "/_control/telegram" && (method == "GET" || method == "HEAD")) {
      const auto state = bot_.state();
      // Doubled braces are fmt's way to write one literal brace, so the text begins with a single
      // one.
      return Response::json(
          200, fmt::format("{{\"openChallenges\":{},\"issuedSessions\":{},"
                           "\"revokedSessions\":{}}}",
                           state.open_challenges, state.issued_sessions, state.revoked_sessions));
    }
    if (path == "/_control/release" && method == "POST") {
      return Response::json(200, fmt::format("{{\"released\":{}}}", release_held()));
    }
    if (path == "/_control/telegram/confirm" && method == "POST") {
      return Response::json(200, fmt::format("{{\"confirmed\":{}}}", bot_.confirm_all()));
    }
    if (path == "/_control/launcher-update") {
      if (method == "GET" || method == "HEAD") {
        return Response::json(200, launcher_update_switches_json(launcher_update()));
      }
      if (method == "POST" || method == "PUT") {
        auto parsed = parse_launcher_update_switches(body);
        if (!parsed) return Response::json(400, error_body(parsed.error()));
        set_launcher_update(*parsed);
        return Response::json(200, launcher_update_switches_json(*parsed));
      }
      if (method == "DELETE") {
        // Goes to default-built switches, not to those given in the start options.
        set_launcher_update(LauncherUpdateSwitches{});
        return Response::json(200, launcher_update_switches_json(LauncherUpdateSwitches{}));
      }
      return Response::json(405, error_body("method not allowed"));
    }
    return Response::json(404, error_body("no such control path"));
  }

  // The request's header names, its body size and what its secret headers matched; the secret
  // values themselves are never kept.
  void describe(Flight& flight, const std::string& path,
                const http::request<http::string_body>& message) {
    std::vector<std::string> names;
    std::optional<std::string> authorization;
    std::optional<std::string> poll_secret;
    for (const auto& field : message) {
      names.emplace_back(field.name_string());
      // Header names are case-insensitive in HTTP, so "authorization" must match too.
      if (beast::iequals(field.name_string(), "Authorization")) {
        const std::string_view value = field.value();
        // Only a label reaches the log: a fixed one for the development token, otherwise whatever
        // the bot reports for the value. If the header is repeated, the last one decides.
        authorization = value == "Bearer " + options_.token ? std::string("dev-token")
                                                            : bot_.authorization_match(value);
      } else if (beast::iequals(field.name_string(), "X-Poll-Secret")) {
        poll_secret = bot_.poll_secret_match(path, field.value());
      }
    }
    flight.describe(std::move(names), message.body().size(), std::move(authorization),
                    std::move(poll_secret));
  }

  // Returns the first matching rule with uses left and counts that use. With a rule limited to 2
  // uses followed by an unlimited one for the same path, requests 1 and 2 get the first and
  // request 3 gets the second. A limit of 0 never applies. Matching and counting share one lock,
  // so parallel requests cannot exceed the limit.
  std::optional<FaultRule> take_fault(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < faults_.rules.size(); ++i) {
      const auto& rule = faults_.rules[i];
      if (!rule.matches(method, path)) continue;
      if (rule.times && rule_uses_[i] >= *rule.times) continue;
      ++rule_uses_[i];
      return rule;
    }
    return std::nullopt;
  }

  // Accepts the fixed development token or one issued by the bot. The mode can override the
  // outcome: unavailable answers 503 before looking at the token, and unauthorized refuses even a
  // valid one.
  Response auth_me(const http::request<http::string_body>& message) {
    AuthMode mode;
    {
      std::lock_guard lock(mutex_);
      mode = faults_.auth;
    }
    if (mode == AuthMode::Unavailable) {
      return Response::json(503, error_body("the Telegram bot is not connected"));
    }
    const auto authorization = message.find(http::field::authorization);
    // A missing header becomes an empty view, which matches neither token form.
    const std::string_view header =
        authorization != message.end() ? std::string_view(authorization->value()) : "";
    TelegramBot::User user{options_.login, options_.nickname, "registered"};
    bool token_ok = header == "Bearer " + options_.token;
    if (!token_ok && header.starts_with("Bearer ")) {
      // Skips the 7 characters of "Bearer " to leave the bare token.
      if (auto issued = bot_.issued_user(header.substr(7))) {
        user = std::move(*issued);
        token_ok = true;
      }
    }
    if (!token_ok || mode == AuthMode::Unauthorized) {
      return Response::json(401, error_body("unauthorized"));
    }
    launcher_core::json::Writer w(launcher_core::json::Layout::Compact);
    w.begin_object();
    w.key("login");
    w.string(user.login);
    w.key("nickname");
    // In this mode a user "Alex" is reported as "OtherAlex", while the login stays the same.
    w.string(mode == AuthMode::OtherNickname ? "Other" + user.nickname : user.nickname);
    w.key("registrationStatus");
    w.string(mode == AuthMode::Banned ? "banned" : user.registration_status);
    w.end_object();
    return Response::json(200, w.take());
  }

  Response answer(http::verb verb, const std::string& method, const std::string& path,
                  const http::request<http::string_body>& message) {
    // Taken once at the top, since looking a rule up also uses it up.
    std::optional<FaultRule> fault = take_fault(method, path);
    if (fault && fault->action == FaultAction::NotFound) {
      // The fault is finished here and is not attached to the response, so respond() sends this as
      // a normal answer.
      return Response::json(404, error_body("not found"));
    }
    if (fault && fault->action == FaultAction::Status) {
      return Response::json(fault->status.value_or(500), fault->body.value_or(error_body("fault")));
    }
    if (path.starts_with("/api/auth/telegram/") || path == "/api/auth/logout") {
      // Keeps an absent header (no value) apart from one that is present but empty.
      auto header = [&](std::string_view name) -> std::optional<std::string_view> {
        auto found = message.find(name);
        if (found == message.end()) return std::nullopt;
        return std::string_view(found->value());
      };
      TelegramSwitches switches;
      {
        std::lock_guard lock(mutex_);
        switches = faults_.telegram;
      }
      // The development session signs out without ending: it is the server's fixed session.
      if (path == "/api/auth/logout" && method == "POST" &&
          header("Authorization") == "Bearer " + options_.token) {
        Response response = Response::json(200, "{}");
        response.fault = std::move(fault);
        return response;
      }
      // If the bot has no reply for the path, the fault is still unmoved and the request goes on
      // to the routes below.
      if (auto reply = bot_.answer(method, path, header("X-Poll-Secret"), header("Authorization"),
                                   switches)) {
        Response response = Response::json(reply->status, std::move(reply->body));
        response.fault = std::move(fault);
        return response;
      }
    }
    // Comes after the Telegram paths because those accept other methods such as POST; everything
    // below is read-only.
    if (verb != http::verb::get && verb != http::verb::head) {
      return Response::json(405, error_body("method not allowed"));
    }
    Response response;
    if (path == "/api/client-config") {
      std::optional<std::string> replaced;
      {
        std::lock_guard lock(mutex_);
        replaced = faults_.client_config;
      }
      response = Response::json(
          200, replaced ? with_base(*replaced, base_url_) : client_config_json(info_, base_url_));
    } else if (path == "/api/auth/me") {
      response = auth_me(message);
    } else if (path == kLauncherUpdatePath) {
      // Switching the offer off hides only the metadata; the archive itself is still served at its
      // own path.
      const LauncherUpdateSwitches switches = launcher_update();
      response = release_ && switches.offer ? Response::json(200, release_->metadata_json(switches))
                                            : Response::json(404, error_body("no launcher update"));
    } else if (release_ && path == release_->archive_path) {
      response.content_type = "application/zip";
      response.document = &release_->archive;
      // Read once per request, so a new limit affects the next download and not one already
      // running.
      response.rate_limit = launcher_update().rate_limit;
    } else if (auto found = documents_.find(path); found != documents_.end()) {
      // Rendered documents are looked up before files, so a document hides a file with the same
      // path.
      response.content_type = found->second.content_type;
      response.document = &found->second.bytes;
    } else if (auto file = static_file(world_dir_, path)) {
      std::error_code size_error;
      response.file = *file;
      // This size is what the head declares. If the file shrinks before it is sent, send_file()
      // fails and the connection closes; if it grows, only this many bytes go out.
      response.file_size = fs::file_size(*file, size_error);
      response.content_type = path.ends_with(".json")  ? "application/json"
                              : path.ends_with(".jar") ? "application/java-archive"
                              : path.ends_with(".zip") ? "application/zip"
                                                       : "application/octet-stream";
    } else {
      response = Response::json(404, error_body("not found"));
    }
    response.fault = std::move(fault);
    return response;
  }

  // Writes the response; returns whether the connection may carry another request.
  asio::awaitable<bool> respond(tcp::socket& socket, bool head_only, const Response& response,
                                std::uint64_t& sent) {
    const FaultRule* fault = response.fault ? &*response.fault : nullptr;
    // Delay serves as the neutral value: the waiting was done in the session, and nothing below
    // reacts to it.
    const FaultAction action = fault != nullptr ? fault->action : FaultAction::Delay;
    if (fault != nullptr && action == FaultAction::Reset) {
      error_code ignored;
      // A linger time of zero makes close() drop the connection with a TCP reset instead of an
      // orderly end, so the client sees an error, not an empty answer.
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
      socket.close(ignored);
      co_return false;
    }
    const std::uint64_t size = response.size();
    std::uint64_t to_send = size;
    bool close_after = false;
    // Kept as text, separate from the number of bytes to send, because a rule may declare a length
    // that differs from the body or is not a number.
    std::string length_text = std::to_string(size);
    if (fault != nullptr && action == FaultAction::WrongLength) {
      length_text = fault->content_length.value_or(length_text);
      std::uint64_t declared = 0;
      auto [end, ec] =
          std::from_chars(length_text.data(), length_text.data() + length_text.size(), declared);
      // With a body of 100 bytes, a declared "40" sends 40 and "500" sends all 100. Text that is
      // not fully a number, such as "40x", goes into the head unchanged and all 100 bytes follow.
      if (ec == std::errc() && end == length_text.data() + length_text.size()) {
        to_send = std::min(to_send, declared);
      }
      // After a false length the two sides disagree on where the body ends, so a further response
      // on this connection would be misread.
      close_after = true;
    }
    const bool stall = fault != nullptr && action == FaultAction::Stall;
    // Without a set amount nothing follows the head. Content-Length still declares the full size,
    // which keeps the client waiting for the rest.
    if (stall) to_send = std::min<std::uint64_t>(to_send, fault->stall_after.value_or(0));
    // Picks the middle byte, for example index 2 of 5. The length stays right, so only a check of
    // the content can notice; an empty body has nothing to change.
    const std::optional<std::uint64_t> flip_at =
        fault != nullptr && action == FaultAction::Corrupt && size > 0
            ? std::optional<std::uint64_t>(size / 2)
            : std::nullopt;

    std::string reason(http::obsolete_reason(http::int_to_status(response.status)));
    if (reason.empty()) reason = "Unknown";
    // Built as plain text so that length_text can go out exactly as it is, valid or not.
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason);
    head += "Server: quorvale-devserver\r\n";
    head += "Content-Type: " + response.content_type + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + length_text + "\r\n";
    if (close_after) head += "Connection: close\r\n";
    head += "\r\n";
    // Sent before any hold or stall, so the client already has the status and length while it
    // waits for the body.
    if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(head), kTuple); ec) {
      co_return false;
    }
    if (fault != nullptr && action == FaultAction::Hold && !head_only) {
      if (!co_await hold_body(socket)) co_return false;
    }
    if (!head_only) {
      bool ok = false;
      if (response.file) {
        // A limit of 0 means no limit. Corruption takes precedence over the rate, and a file body
        // is never slowed.
        ok = co_await send_file(socket, *response.file, to_send, flip_at, sent);
      } else if (response.rate_limit && *response.rate_limit > 0 && !flip_at) {
        ok = co_await send_at_rate(socket, response.memory().substr(0, to_send),
                                   *response.rate_limit, sent);
      } else {
        ok = co_await send_memory(socket, response.memory().substr(0, to_send), flip_at, sent);
      }
      // Part of the declared length is missing now, so the connection cannot carry another
      // response.
      if (!ok) co_return false;
    }
    if (stall && !head_only) {
      // Nothing more until the client gives up.
      char sink[512];
      for (;;) {
        // Reading is how the client's departure is noticed; anything it sends meanwhile is
        // dropped.
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), kTuple);
        if (ec) co_return false;
      }
    }
    co_return !close_after;
  }

  // Waits until the held bodies are released (checked every few milliseconds: a release comes
  // from any thread, and a timer may not be touched from two); stopping the server ends it.
  asio::awaitable<bool> hold_body(tcp::socket& socket) {
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mutex_);
      // Read together with raising the count, so a release counted in held() also reaches this
      // body. Releases made earlier do not count; a body that starts waiting later needs a new
      // one.
      generation = release_generation_;
      ++held_;
    }
    // The socket only supplies the executor here. A client that leaves during the hold is noticed
    // when the body is written.
    asio::steady_timer timer(socket.get_executor());
    bool released = false;
    while (!released) {
      timer.expires_after(std::chrono::milliseconds(5));
      if (auto [ec] = co_await timer.async_wait(kTuple); ec) break;
      // The lock ends with the loop pass, before the next co_await: the coroutine may resume on
      // another thread, and a mutex must be unlocked by the thread that locked it.
      std::lock_guard lock(mutex_);
      released = release_generation_ != generation;
    }
    {
      std::lock_guard lock(mutex_);
      --held_;
    }
    co_return released;
  }

  asio::awaitable<bool> send_memory(tcp::socket& socket, std::string_view body,
                                    std::optional<std::uint64_t> flip_at, std::uint64_t& sent) {
    if (body.empty()) co_return true;
    if (flip_at && *flip_at < body.size()) {
      // The view may refer to a document shared by all requests, so the change is made in a copy
      // that lives in the coroutine until the write is done.
      std::string copy(body);
      // XOR with a non-zero value always yields a different byte.
      copy[*flip_at] = static_cast<char>(copy[*flip_at] ^ 0x5a);
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(copy), kTuple);
      // Added before the error check, because a failed write may still have sent part of the data.
      sent += n;
      co_return !ec;
    }
    auto [ec, n] =
        co_await asio::async_write(socket, asio::buffer(body.data(), body.size()), kTuple);
    sent += n;
    co_return !ec;
  }

  // Sends the body in slices of a tenth of the rate, one every 100 ms.
  asio::awaitable<bool> send_at_rate(tcp::socket& socket, std::string_view body,
                                     std::uint64_t bytes_per_second, std::uint64_t& sent) {
    // At 1000 bytes per second a slice is 100 bytes. Below 10 the division gives 0 and is raised
    // to 1, so the slowest real pace is 10 bytes per second.
    const std::size_t slice =
        static_cast<std::size_t>(std::max<std::uint64_t>(1, bytes_per_second / 10));
    asio::steady_timer timer(socket.get_executor());
    auto next = std::chrono::steady_clock::now();
    while (!body.empty()) {
      const std::string_view piece = body.substr(0, slice);
      auto [ec, n] =
          co_await asio::async_write(socket, asio::buffer(piece.data(), piece.size()), kTuple);
      sent += n;
      if (ec) co_return false;
      body.remove_prefix(piece.size());
      // No wait follows the last slice: 250 bytes at 1000 per second go out as 100, 100 and 50
      // with two waits, about 200 ms.
      if (body.empty()) break;
      // Counted from the planned time and not from now, so the time spent writing does not add up;
      // after a slow write the next waits are shorter or vanish.
      next += std::chrono::milliseconds(100);
      timer.expires_at(next);
      co_await timer.async_wait(kTuple);
    }
    co_return true;
  }

  asio::awaitable<bool> send_file(tcp::socket& socket, const fs::path& path, std::uint64_t count,
                                  std::optional<std::uint64_t> flip_at, std::uint64_t& sent) {
    FileHandle file(path);
    // The head is already out at this point, so the only way to report a failure is to end the
    // connection.
    if (file.get() < 0) co_return false;
#ifdef __linux__
    if (!flip_at) {
      error_code ec;
      // sendfile() works on the raw descriptor; in blocking mode a slow client would stall a whole
      // server thread.
      socket.native_non_blocking(true, ec);
      if (ec) co_return false;
      off_t offset = 0;
      while (static_cast<std::uint64_t>(offset) < count) {
        const auto left = count - static_cast<std::uint64_t>(offset);
        // sendfile() advances the offset itself, so a partial send continues in the right place.
        // One call moves at most 1 GiB, so a 3 GiB file needs at least three.
        const ssize_t n =
            ::sendfile(socket.native_handle(), file.get(), &offset,
                       static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 30)));
        if (n > 0) {
          sent += static_cast<std::uint64_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          // The socket's buffer is full; the coroutine yields its thread until there is room
          // again.
          auto [wait_error] = co_await socket.async_wait(tcp::socket::wait_write, kTuple);
          if (wait_error) co_return false;
          continue;
        }
        co_return false;  // an error, or the file shrank
      }
      co_return true;
    }
#endif
    // Used for corrupted bodies and on systems without the branch above, because sendfile() gives
    // no chance to change a byte on the way.
    std::vector<char> buffer(kFileChunk);
    std::uint64_t done = 0;
    while (done < count) {
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), count - done));
      const ssize_t n = ::read(file.get(), buffer.data(), want);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file ended before the expected count, which is treated like a read error.
      if (n <= 0) co_return false;
      // Finds the read that contains the byte. For 1,000,000 bytes the flip is at 500,000; with
      // full reads it falls in the second chunk, which starts at 262,144, at buffer index 237,856.
      if (flip_at && *flip_at >= done && *flip_at < done + static_cast<std::uint64_t>(n)) {
        buffer[*flip_at - done] = static_cast<char>(buffer[*flip_at - done] ^ 0x5a);
      }
      auto [ec, written] = co_await asio::async_write(
          socket, asio::buffer(buffer.data(), static_cast<std::size_t>(n)), kTuple);
      sent += written;
      if (ec) co_return false;
      done += static_cast<std::uint64_t>(n);
    }
    co_return true;
  }

  // State that connection frames use: declared before the context, so it outlives them.
  mutable std::mutex mutex_;
  // Signalled when a request starts or ends, for wait_for_in_flight().
  mutable std::condition_variable changed_;
  Faults faults_;
  LauncherUpdateSwitches launcher_update_;
  std::optional<LauncherRelease> release_;
  std::vector<std::uint64_t> rule_uses_;
  std::vector<RequestRecord> log_;
  std::uint64_t log_generation_ = 0;
  std::atomic<std::uint64_t> connections_{0};  // connections accepted so far
  std::size_t in_flight_ = 0;
  // Bodies held back by "hold" rules, and the releases so far (a held body goes on once the
  // count has passed the value it saw when it began to wait).
  std::size_t held_ = 0;
  std::uint64_t release_generation_ = 0;
  std::FILE* log_file_ = nullptr;
  // Filled once in listen(). Responses point into its entries, so it must not be changed while the
  // threads run.
  std::map<std::string, RenderedDocument> documents_;
  TelegramBot bot_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  // Separate from the state mutex because stop() holds it while joining, and the threads being
  // joined may still need the state mutex to finish their work.
  std::mutex stop_mutex_;
  bool stopped_ = false;

  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

std::expected<std::unique_ptr<DevServer>, std::string> DevServer::start(const fs::path& world,
                                                                        ServerOptions options) {
  // sendfile(2) has no MSG_NOSIGNAL: without this, a client that goes away in the middle of a
  // body ends the whole process (the program, or the test that serves in-process) with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  auto info = load_world(world);
  if (!info) return std::unexpected(info.error());
  std::unique_ptr<GameServer> game_server;
  if (options.game_server) {
    // Started before rendering, because its address has to be entered into the world info that the
    // documents are made from.
    auto started = GameServer::start(*options.game_server, info->minecraft_version);
    if (!started) return std::unexpected(started.error());
    game_server = std::move(*started);
    name_game_server(*info, game_server->address());
  }
  auto impl = std::make_shared<Impl>(world, std::move(*info), std::move(options));
  // Assigned before run(), since the control paths read it without a lock.
  impl->game_server_ = std::move(game_server);
  if (auto listening = impl->listen(); !listening) return std::unexpected(listening.error());
  impl->run();
  return std::unique_ptr<DevServer>(new DevServer(std::move(impl)));
}

// Joins the server threads before the members go away.
DevServer::~DevServer() { stop(); }

unsigned short DevServer::port() const { return impl_->port_; }
std::string DevServer::base_url() const { return impl_->base_url_; }
const WorldInfo& DevServer::world() const { return impl_->info_; }
const ServerOptions& DevServer::options() const { return impl_->options_; }
std::string DevServer::world_json() const { return impl_->world_json(); }
// The server keeps ownership; the pointer is null when no game server was requested.
GameServer* DevServer::game_server() const { return impl_->game_server_.get(); }
Faults DevServer::faults() const { return impl_->faults(); }
void DevServer::set_faults(Faults faults) { impl_->set_faults(std::move(faults)); }
std::vector<RequestRecord> DevServer::requests() const { return impl_->requests(); }
LauncherUpdateSwitches DevServer::launcher_update() const { return impl_->launcher_update(); }
void DevServer::set_launcher_update(LauncherUpdateSwitches switches) {
  impl_->set_launcher_update(std::move(switches));
}
void DevServer::clear_requests() { impl_->clear_requests(); }
std::size_t DevServer::in_flight() const { return impl_->in_flight(); }
bool DevServer::wait_for_in_flight(std::size_t count, std::chrono::milliseconds cap) const {
  return impl_->wait_for_in_flight(count, cap);
}
void DevServer::stop() { impl_->stop(); }
std::size_t DevServer::held() const { return impl_->held(); }
std::size_t DevServer::release_held() { return impl_->release_held(); }
// Goes straight to the bot, as the matching control path does, so a test in the same process needs
// no HTTP request.
std::size_t DevServer::confirm_telegram_challenges() { return impl_->bot().confirm_all(); }
DevServer::TelegramState DevServer::telegram_state() const {
  const auto state = impl_->bot().state();
  return TelegramState{state.open_challenges, state.issued_sessions, state.revoked_sessions};
}

}  // namespace devserver
