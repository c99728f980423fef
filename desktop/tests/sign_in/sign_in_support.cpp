/*
 * Starts the devserver that the sign-in tests talk to, builds its fault rules, filters its request
 * log and owns the runtime and HTTP client of a test. A world that cannot be built or a server
 * that cannot start is thrown as runtime_error, so a test stops there instead of going on without
 * a server.
 */
#include "desktop/tests/sign_in/sign_in_support.hpp"

#include <stdexcept>

namespace sign_in_test {

std::unique_ptr<devserver::DevServer> start_server(devserver::Faults faults) {
  auto world = devserver::small_test_world();
  if (!world) throw std::runtime_error(world.error());
  devserver::ServerOptions options;
  options.threads = 2;
  options.faults = std::move(faults);
  auto server = devserver::DevServer::start(*world, std::move(options));
  if (!server) throw std::runtime_error(server.error());
  return std::move(*server);
}

devserver::FaultRule status_rule(std::string path, unsigned status, std::optional<std::string> body,
                                 std::optional<std::string> method) {
  devserver::FaultRule rule;
  rule.action = devserver::FaultAction::Status;
  rule.status = status;
  rule.body = std::move(body);
  rule.method = std::move(method);
  if (path.ends_with('*')) {
    path.pop_back();
    rule.prefix = true;
  }
  rule.path = std::move(path);
  return rule;
}

std::vector<devserver::RequestRecord> requests_to(const devserver::DevServer& server,
                                                  std::string_view prefix,
                                                  std::optional<std::string_view> method) {
  std::vector<devserver::RequestRecord> found;
  for (auto& record : server.requests()) {
    if (!record.path.starts_with(prefix)) continue;
    if (method && record.method != *method) continue;
    found.push_back(std::move(record));
  }
  return found;
}

Network::Network() : http_(*launcher_core::build_http_client(runtime_.network_executor())) {}

Network::~Network() {
  // The client was built on the runtime's executor, so it goes before the runtime shuts down.
  http_.reset();
  runtime_.shutdown();
}

launcher_core::ApiClient Network::api(const std::string& base_url) const {
  return launcher_core::ApiClient{*launcher_core::Url::parse(base_url), *http_};
}

}  // namespace sign_in_test
