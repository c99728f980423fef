// The server card's monitor against fake game servers on 127.0.0.1, with the pause and the
// query time-out shortened (or lengthened, where a test must show that nothing waits for them).
#include "desktop/home/server_monitor.hpp"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include <future>

#include "core/runtime/log.hpp"
#include "core/server/server_status.hpp"
#include "desktop/tests/support/bridge_support.hpp"
#include "tests/support/status_server.hpp"

namespace desktop {
namespace {

using namespace std::chrono_literals;
using desktop_test::pump_until;
using test_support::FakeStatusServer;
using test_support::StatusBehaviour;
using test_support::StatusMode;

TEST(ServerCardTest, PingAndBars) {
  struct Case {
    std::chrono::nanoseconds round_trip;
    std::int32_t ping_ms;
    std::int32_t bars;
  };
  const Case cases[] = {
      {300us, 1, 3},
      {0ns, 1, 3},
      {999ns, 1, 3},
      {100ms, 100, 3},
      {100001us, 101, 2},
      {1000900ns, 1, 3},  // finer than a microsecond is dropped before rounding up
      {1001us, 2, 3},
      {250ms, 250, 2},
      {251ms, 251, 1},
      {std::chrono::hours(24 * 365 * 100), 2147483647, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.round_trip.count());
    EXPECT_EQ(ping_ms_from_round_trip(c.round_trip), c.ping_ms);
    EXPECT_EQ(server_signal_bars(c.ping_ms), c.bars);
  }
}

TEST(ServerCardTest, EachStateWritesTheCard) {
  using Kind = ServerState::Kind;
  auto card = [](const char* text, bool online, std::int32_t signal, std::int32_t ping) {
    return WindowWrites{{"server_status_text", std::string(text)},
                        {"server_online", online},
                        {"server_signal", signal},
                        {"server_ping_ms", ping}};
  };
  EXPECT_EQ(server_status_writes({Kind::NotConfigured, 0}), card("Сервер не задан", false, 0, -1));
  EXPECT_EQ(server_status_writes({Kind::Checking, 0}), card("Проверка сервера", false, 0, -1));
  EXPECT_EQ(server_status_writes(ServerState::online(101)), card("Сервер онлайн", true, 2, 101));
  EXPECT_EQ(server_status_writes(ServerState::offline()), card("Нет ответа сервера", false, 0, -1));
}

constexpr ServerMonitorTimings kNeverAgain{10min, 10min};

// A window with a monitor, recording every text and ping the card shows.
class ServerMonitorTest : public ::testing::Test {
 protected:
  ServerMonitorTest() {
    QObject::connect(&window_, &MainWindow::server_status_text_changed,
                     [this] { texts_.push_back(window_.server_status_text().toStdString()); });
    QObject::connect(&window_, &MainWindow::server_ping_ms_changed,
                     [this] { pings_.push_back(window_.server_ping_ms()); });
  }
  ~ServerMonitorTest() override {
    monitor_.reset();
    runtime_.shutdown();
  }

  // The address as the status loop writes it into the window, then into the monitor.
  void point_at(const std::string& address) {
    window_.set_server_address(QString::fromStdString(address));
    set_monitored_address(*monitor_, window_, address);
  }

  bool shows(const char* text) {
    return pump_until([&] { return window_.server_status_text() == text; }, 30s);
  }

  // Lets another monitor finish `queries` queries against a server of its own: a measure of the
  // runtime's progress for checks that something did not happen.
  void let_the_runtime_run(int queries = 3) {
    FakeStatusServer clock_server;
    MainWindow clock_window;
    clock_window.set_server_address(QString::fromStdString(clock_server.address()));
    auto clock = start_server_monitor(clock_window, runtime_, clock_server.address(), {1ms, 10s});
    ASSERT_TRUE(
        pump_until([&] { return clock_server.connection_count() >= std::size_t(queries); }));
  }

  launcher_core::Runtime runtime_{2, 2};
  MainWindow window_;
  std::shared_ptr<ServerMonitor> monitor_;
  std::vector<std::string> texts_;
  std::vector<int> pings_;
};

TEST_F(ServerMonitorTest, AnEmptyAddressAsksNothingAndANewAddressIsAskedAtOnce) {
  auto sink = std::make_shared<launcher_core::CapturingLogSink>();
  launcher_core::ScopedLogSink scoped(sink);
  window_.set_server_address("—");
  monitor_ = start_server_monitor(window_, runtime_, "", kNeverAgain);
  EXPECT_EQ(window_.server_status_text(), "Сервер не задан");
  EXPECT_EQ(window_.server_ping_ms(), -1);
  let_the_runtime_run();
  EXPECT_EQ(window_.server_status_text(), "Сервер не задан");
  EXPECT_TRUE(sink->events_with_message("Minecraft server status unavailable").empty());

  FakeStatusServer server;
  point_at(server.address());
  EXPECT_EQ(window_.server_status_text(), "Проверка сервера");  // at once, before any answer
  ASSERT_TRUE(shows("Сервер онлайн"));  // with a 10-minute pause: nothing waited for it
  EXPECT_EQ(server.connection_count(), 1u);
  EXPECT_TRUE(window_.server_online());
  EXPECT_GE(window_.server_ping_ms(), 1);
  EXPECT_GE(window_.server_signal(), 1);
  EXPECT_LE(window_.server_signal(), 3);
  EXPECT_EQ(texts_,
            (std::vector<std::string>{"Сервер не задан", "Проверка сервера", "Сервер онлайн"}));
}

TEST_F(ServerMonitorTest, TheSameAddressNeitherResetsTheCardNorAsksAgain) {
  FakeStatusServer server;
  window_.set_server_address(QString::fromStdString(server.address()));
  monitor_ = start_server_monitor(window_, runtime_, server.address(), kNeverAgain);
  ASSERT_TRUE(shows("Сервер онлайн"));
  const int ping = window_.server_ping_ms();
  set_monitored_address(*monitor_, window_, server.address());
  EXPECT_EQ(window_.server_status_text(), "Сервер онлайн");
  EXPECT_EQ(window_.server_ping_ms(), ping);
  ASSERT_TRUE(server.wait_for_open_connections(0));
  let_the_runtime_run();
  EXPECT_EQ(server.connection_count(), 1u);
  EXPECT_EQ(window_.server_status_text(), "Сервер онлайн");
}

TEST_F(ServerMonitorTest, AChangeDuringAQueryDropsItAndAsksTheNewAddressWithoutPause) {
  // Neither the old server's answer nor the time-out nor the pause ever comes: only dropping the
  // query lets the new address be asked.
  FakeStatusServer old_server({.mode = StatusMode::Silent});
  FakeStatusServer new_server;
  window_.set_server_address(QString::fromStdString(old_server.address()));
  monitor_ = start_server_monitor(window_, runtime_, old_server.address(), kNeverAgain);
  ASSERT_TRUE(old_server.wait_for_connections(1));
  point_at(new_server.address());
  ASSERT_TRUE(shows("Сервер онлайн"));
  EXPECT_TRUE(old_server.wait_for_open_connections(0));  // the dropped query closed its socket
  EXPECT_EQ(old_server.connection_count(), 1u);
  EXPECT_EQ(new_server.connection_count(), 1u);
}

TEST_F(ServerMonitorTest, AnAnswerForTheOldAddressIsNeverShown) {
  // The old server answers after 300 ms, the new one after 600 ms: a ping below 600 on the card
  // would be the old server's.
  FakeStatusServer old_server({.mode = StatusMode::Online, .pong_delay = 300ms});
  FakeStatusServer new_server({.mode = StatusMode::Online, .pong_delay = 600ms});
  window_.set_server_address(QString::fromStdString(old_server.address()));
  monitor_ = start_server_monitor(window_, runtime_, old_server.address(), kNeverAgain);
  // Wait until the old server holds the ping: the query is waiting for the pong.
  const auto parsed = launcher_core::parse_server_address(old_server.address());
  ASSERT_TRUE(parsed.has_value());
  const std::size_t up_to_ping = launcher_core::status_request_bytes(*parsed).size() + 10;
  ASSERT_TRUE(pump_until([&] {
    auto connections = old_server.connections();
    return !connections.empty() && connections[0].received.size() >= up_to_ping;
  }));

  point_at(new_server.address());
  EXPECT_EQ(window_.server_status_text(), "Проверка сервера");
  ASSERT_TRUE(shows("Сервер онлайн"));
  EXPECT_GE(window_.server_ping_ms(), 600);
  for (const int ping : pings_) {
    if (ping >= 0) {
      EXPECT_GE(ping, 600);
    }
  }
  // "Проверка сервера" from the start and after the reset: only the new server's answer changed it.
  EXPECT_EQ(texts_, std::vector<std::string>{"Сервер онлайн"});
  EXPECT_TRUE(old_server.wait_for_open_connections(0));  // the dropped query closed its socket
  EXPECT_EQ(old_server.connection_count(), 1u);
  EXPECT_EQ(new_server.connection_count(), 1u);
}

TEST_F(ServerMonitorTest, TheNextQueryWaitsThePauseAfterTheLastOneEnded) {
  // Each query lasts at least the pong delay; the pause starts after it.
  const auto pong_delay = 150ms;
  const auto pause = 200ms;
  FakeStatusServer server({.mode = StatusMode::Online, .pong_delay = pong_delay});
  window_.set_server_address(QString::fromStdString(server.address()));
  monitor_ = start_server_monitor(window_, runtime_, server.address(), {pause, 10s});
  ASSERT_TRUE(pump_until([&] { return server.connection_count() >= 3; }));
  EXPECT_EQ(window_.server_status_text(), "Сервер онлайн");
  const auto connections = server.connections();
  for (std::size_t i = 1; i < connections.size(); ++i) {
    EXPECT_GE(connections[i].accepted - connections[i - 1].accepted, pong_delay + pause) << i;
  }
}

TEST_F(ServerMonitorTest, ASilentServerIsOfflineAfterTheTimeOutAndAskedAgainAfterThePause) {
  auto sink = std::make_shared<launcher_core::CapturingLogSink>();
  launcher_core::ScopedLogSink scoped(sink);
  const auto timeout = 150ms;
  const auto pause = 200ms;
  FakeStatusServer server({.mode = StatusMode::Silent});
  window_.set_server_address(QString::fromStdString(server.address()));
  monitor_ = start_server_monitor(window_, runtime_, server.address(), {pause, timeout});
  ASSERT_TRUE(shows("Нет ответа сервера"));
  EXPECT_FALSE(window_.server_online());
  EXPECT_EQ(window_.server_signal(), 0);
  EXPECT_EQ(window_.server_ping_ms(), -1);
  ASSERT_TRUE(server.wait_for_connections(2, 30s));
  // The first connection was given up at the time-out; the pause came after it.
  const auto connections = server.connections();
  ASSERT_TRUE(connections[0].closed.has_value());
  EXPECT_GE(connections[1].accepted - connections[0].accepted, pause);
  const auto failures = sink->events_with_message("Minecraft server status unavailable");
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures[0].level, launcher_core::LogLevel::Debug);
  EXPECT_EQ(failures[0].target, "QuorvaleLauncher::server_monitor");
  EXPECT_EQ(*failures[0].field("server"), server.address());
  EXPECT_EQ(*failures[0].field("error"), "Minecraft server status request timed out");
}

TEST_F(ServerMonitorTest, AResultForAnotherWindowAddressIsNotShown) {
  FakeStatusServer server;
  window_.set_server_address("—");  // the card of a window that shows no server yet
  // A pause long enough for the UI thread to take each result before the next query.
  monitor_ = start_server_monitor(window_, runtime_, server.address(), {100ms, 10s});
  ASSERT_TRUE(pump_until([&] { return server.connection_count() >= 3; }));
  EXPECT_EQ(texts_, std::vector<std::string>{});  // "Проверка сервера" from the start, unchanged
  EXPECT_EQ(window_.server_status_text(), "Проверка сервера");
  window_.set_server_address(QString::fromStdString(server.address()));
  ASSERT_TRUE(shows("Сервер онлайн"));
}

TEST_F(ServerMonitorTest, TheTaskEndsWhenTheAddressSenderOrTheStatusReceiverGoes) {
  {
    // Every address sender gone while the address is empty.
    auto address = std::make_unique<launcher_core::Watch<std::string>>(std::string());
    auto [sender, receiver] = make_server_status_channel();
    auto ended =
        runtime_.spawn(server_monitor_task(kNeverAgain, address->subscribe(), std::move(sender)),
                       boost::asio::use_future);
    address.reset();
    EXPECT_EQ(ended.wait_for(30s), std::future_status::ready);
  }
  {
    // The receiver gone while a query waits on a silent server: the query is dropped with it.
    FakeStatusServer server({.mode = StatusMode::Silent});
    launcher_core::Watch<std::string> address(server.address());
    auto [sender, receiver] = make_server_status_channel();
    auto held = std::make_unique<ServerStatusReceiver>(std::move(receiver));
    auto ended =
        runtime_.spawn(server_monitor_task(kNeverAgain, address.subscribe(), std::move(sender)),
                       boost::asio::use_future);
    ASSERT_TRUE(server.wait_for_connections(1));
    held.reset();
    EXPECT_EQ(ended.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(server.wait_for_open_connections(0));
  }
}

}  // namespace
}  // namespace desktop
