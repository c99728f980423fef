#pragma once
// What the sign-in tests share: the local server with its Telegram bot, an HTTP client on a
// runtime of the test's own, the server's request log read by path, and a wait on the Qt event
// loop (the UI thread of these tests) with a deadline that only guards against a hang.
#include <QCoreApplication>
#include <QtTest/QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/auth/telegram.hpp"
#include "core/net/http.hpp"
#include "core/runtime/runtime.hpp"
#include "tools/devserver/server.hpp"

namespace sign_in_test {

inline constexpr int kDeadlineMs = 30000;

// Runs the event loop until `done` holds; false when the deadline passed first.
inline bool wait_until(const std::function<bool()>& done, int deadline_ms = kDeadlineMs) {
  return QTest::qWaitFor(done, deadline_ms);
}

// The small world's server, its bot switched by `faults`.
std::unique_ptr<devserver::DevServer> start_server(devserver::Faults faults = {});

// A fault rule answering `status` (with `body` when given) for one path, or paths starting with
// it when it ends in "*", and the method when given.
devserver::FaultRule status_rule(std::string path, unsigned status,
                                 std::optional<std::string> body = std::nullopt,
                                 std::optional<std::string> method = std::nullopt);

// The requests the server logged for paths starting with `prefix` (and this method, when given).
std::vector<devserver::RequestRecord> requests_to(const devserver::DevServer& server,
                                                  std::string_view prefix,
                                                  std::optional<std::string_view> method = {});

// A runtime and an HTTP client on it, for one test.
class Network {
 public:
  Network();
  ~Network();
  launcher_core::Runtime& runtime() { return runtime_; }
  launcher_core::ApiClient api(const std::string& base_url) const;

 private:
  launcher_core::Runtime runtime_{2, 1};
  std::optional<launcher_core::HttpClient> http_;
};

}  // namespace sign_in_test
