/*
 * Starts a real nginx process in a temporary folder of its own and keeps it running for the life
 * of one object. The constructor writes the certificate, the key and a configuration filled in
 * from a template, starts the process, then polls the port until something accepts or the process
 * ends. A port lost to another program leads to a new attempt with a new port. Once nginx runs,
 * its access log is the source of what was requested, parsed again at each call. The destructor
 * ends the process before it removes the folder.
 */
#include "tests/support/nginx_server.hpp"

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/platform.hpp"

namespace test_support {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// How long nginx may take to start listening on a loaded machine; it usually takes a few ms.
constexpr auto kStartLimit = std::chrono::seconds(60);
// The upper limit of ports to try. Only a port that was already in use leads to another attempt;
// any other failure ends the loop at once.
constexpr int kPortAttempts = 5;

// A file that cannot be opened gives an empty text, so a log that does not exist yet reads as one
// without lines.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The flush pushes the buffered bytes out here, so a failed open or write is reported before
  // nginx is started on an incomplete file.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// A port that was free a moment ago (nginx cannot be asked for an ephemeral port).
std::uint16_t free_port() {
  // Binding to port 0 makes the system choose a port. The acceptor closes on return, which frees
  // the port for nginx but also lets another program take it first; the constructor's retry covers
  // that.
  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// A plain TCP connect without a TLS handshake or a request. It shows that something listens on the
// port, not that it is nginx, so the constructor also looks at `ended`.
bool accepts_connections(std::uint16_t port) {
  asio::io_context context;
  tcp::socket socket(context);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  return !ec;
}

fs::path fresh_folder() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path folder = fs::temp_directory_path() / ("quorvale-nginx-" + std::to_string(random()));
    // create_directory gives false when the name already exists, so a folder left by another run
    // is never reused and the next random name is tried.
    if (fs::create_directory(folder)) return folder;
  }
  throw std::runtime_error("cannot make a folder for nginx");
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// expanded again: "a" to "aa" in "ba" gives "baa". `from` must not be empty, because an empty
// pattern matches at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// One process in the foreground, every path under the prefix ({P}); one connection may carry
// any number of requests (nginx closes it after 1,000 by default).
constexpr std::string_view kConfiguration = R"(daemon off;
master_process off;
worker_processes 1;
pid {P}/nginx.pid;
error_log {P}/error.log warn;
events { worker_connections 1024; }
http {
  log_format quorvale '$connection $server_protocol $status $request_method $request_uri';
  access_log {P}/access.log quorvale;
  client_body_temp_path {P}/temp/body;
  proxy_temp_path {P}/temp/proxy;
  fastcgi_temp_path {P}/temp/fastcgi;
  uwsgi_temp_path {P}/temp/uwsgi;
  scgi_temp_path {P}/temp/scgi;
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 1000000;
  keepalive_timeout 300s;
{UPSTREAM}  server {
    listen 127.0.0.1:{PORT} ssl{HTTP2};
    ssl_certificate {P}/server.pem;
    ssl_certificate_key {P}/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    location / {
{LOCATION}    }
  }
}
)";

// Every request passed on to the local server over kept-alive HTTP/1.1 connections, as it comes.
constexpr std::string_view kProxyLocation = R"(      proxy_pass http://upstream_server;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host $http_host;
      proxy_buffering off;
      proxy_request_buffering off;
)";

std::string configuration(const NginxOptions& options, const fs::path& prefix, std::uint16_t port) {
  std::string upstream;
  std::string location;
  // With an upstream port the location passes requests on and `root` is not used. The keepalive
  // pool needs the HTTP/1.1 version and the empty Connection header set in kProxyLocation.
  if (options.upstream_port) {
    upstream = "  upstream upstream_server {\n    server 127.0.0.1:" +
               std::to_string(*options.upstream_port) + ";\n    keepalive 32;\n  }\n";
    location = std::string(kProxyLocation);
  } else {
    // Made absolute because nginx would resolve a relative root against its own prefix, not
    // against the test's working folder.
    location = "      root " + fs::absolute(options.root).generic_string() + ";\n";
  }
  std::string text(kConfiguration);
  text = replace_all(std::move(text), "{UPSTREAM}", upstream);
  text = replace_all(std::move(text), "{LOCATION}", location);
  text = replace_all(std::move(text), "{PORT}", std::to_string(port));
  text = replace_all(std::move(text), "{HTTP2}", options.http2 ? " http2" : "");
  // "{P}" does not match inside "{PORT}", since the closing brace belongs to the pattern.
  return replace_all(std::move(text), "{P}", prefix.generic_string());
}

}  // namespace

// Kept on the heap at a fixed address, because the completion callback holds a plain pointer to
// it. `child` is declared last and so is destroyed first, while `ended` still exists.
struct NginxServer::State {
  fs::path prefix;
  std::uint16_t port = 0;
  std::atomic<bool> ended{false};
  std::optional<platform::ChildProcess> child;
};

std::optional<fs::path> NginxServer::program() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    // With the error code overload a path that cannot be examined counts as absent instead of
    // throwing.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return fs::path(candidate);
  }
  return std::nullopt;
}

NginxServer::NginxServer(NginxOptions options) : state_(std::make_unique<State>()) {
  const auto nginx = program();
  if (!nginx) throw std::runtime_error("nginx is not installed (scripts/install-deps.sh)");
  state_->prefix = fresh_folder();
  const fs::path& prefix = state_->prefix;
  // nginx makes the last folder of each temp path itself but not its parent, so "temp" must exist
  // before the start.
  fs::create_directories(prefix / "temp");
  write_text(prefix / "server.pem", options.identity.certificate_chain_pem);
  write_text(prefix / "server.key", options.identity.private_key_pem);

  std::string failure;
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    const std::uint16_t port = free_port();
    write_text(prefix / "nginx.conf", configuration(options, prefix, port));
    // Removed so that the text read after a failure comes from this attempt alone; an old "Address
    // already in use" would otherwise cause a needless retry.
    fs::remove(prefix / "error.log");
    // Reset before the start, since a process that fails quickly may report its end before the
    // next statements run.
    state_->ended = false;
    platform::ProcessCallbacks callbacks;
    callbacks.on_output = [](platform::OutputStream, std::string_view) {};
    callbacks.on_complete = [state = state_.get()](const platform::ProcessResult&) {
      state->ended = true;
    };
    // The "-e" option names the error log on the command line, so that errors found before the
    // configuration is read also land in the file examined below.
    auto child = platform::ChildProcess::start(
        {*nginx,
         {"-p", prefix.string(), "-c", (prefix / "nginx.conf").string(), "-e",
          (prefix / "error.log").string()},
         prefix},
        std::move(callbacks));
    if (!child) throw std::runtime_error("cannot start nginx: " + child.error().message());
    state_->child.emplace(std::move(*child));
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    // The loop stops for one of three reasons: the process ended, the port answers, or the time is
    // up. The test after it sorts these out.
    while (!state_->ended && !accepts_connections(port) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!state_->ended && accepts_connections(port)) {
      state_->port = port;
      return;
    }
    state_->child.reset();
    failure = read_text(prefix / "error.log");
    // Another program took the port meanwhile: try another.
    if (failure.find("Address already in use") == std::string::npos) break;
  }
  // The destructor does not run for an object whose constructor throws, so the folder is removed
  // here. The log was read into `failure` before that.
  std::error_code ignored;
  fs::remove_all(prefix, ignored);
  throw std::runtime_error("nginx did not start:\n" + failure);
}

NginxServer::~NginxServer() {
  if (state_->child) {
    // Kill, wait, then remove: the process must be gone before its folder is, or it could still
    // write files there.
    state_->child->request_kill();
    (void)state_->child->wait();
    state_->child.reset();
  }
  std::error_code ignored;
  fs::remove_all(state_->prefix, ignored);
}

std::uint16_t NginxServer::port() const { return state_->port; }

std::string NginxServer::url(std::string_view path) const {
  // `path` is appended unchanged, so it has to bring its own leading slash.
  return "https://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

std::vector<NginxRequest> NginxServer::requests() const {
  std::vector<NginxRequest> found;
  std::istringstream log(read_text(state_->prefix / "access.log"));
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    NginxRequest request;
    // The order of the fields must match `log_format` in kConfiguration, for example "3 HTTP/2.0
    // 200 GET /a.txt". A line with fewer than five fields, or with text where a number belongs, is
    // skipped.
    if (fields >> request.connection >> request.protocol >> request.status >> request.method >>
        request.target) {
      found.push_back(std::move(request));
    }
  }
  return found;
}

}  // namespace test_support
