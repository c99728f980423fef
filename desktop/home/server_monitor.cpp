/*
 * Queries run on the runtime, and their results reach the server card through watch channels that
 * keep only the latest value. The address flows one way and results flow back tagged with the
 * address they belong to, so the UI side can discard stale ones. Shutdown follows ownership:
 * dropping one end of a channel wakes and ends the task waiting on the other. Card texts are built
 * as plain lists of window writes, separate from applying them.
 */
#include "desktop/home/server_monitor.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <limits>

#include "core/runtime/log.hpp"
#include "core/server/server_status.hpp"
#include "desktop/shell/ui_thread.hpp"

namespace desktop {

namespace asio = boost::asio;
using launcher_core::Watch;
using launcher_core::WatchReceiver;

// Also clears the nickname and its error. A ping of -1 stands for no measurement, here and in the
// other states that aren't online.
WindowWrites server_info_writes(const std::string& version, const std::string& address) {
  return {
      {"nickname", std::string()},
      {"nickname_error", std::string()},
      {"game_version", version},
      {"server_address", address},
      {"server_status_text",
       std::string(address == kNoValue ? "Сервер не задан" : "Проверка сервера")},
      {"server_online", false},
      {"server_signal", std::int32_t{0}},
      {"server_ping_ms", std::int32_t{-1}},
  };
}

void show_server_info(MainWindow& window, const std::string& version, const std::string& address) {
  apply_writes(window, server_info_writes(version, address));
}

// Rounds up so that an answer never shows as 0 ms: 12345 µs becomes (12345 + 999) / 1000 = 13, and
// 200 ns, which truncates to 0 µs, returns 1.
std::int32_t ping_ms_from_round_trip(std::chrono::nanoseconds round_trip) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(round_trip).count();
  if (micros <= 0) return 1;
  const std::uint64_t ms = (static_cast<std::uint64_t>(micros) + 999) / 1000;
  constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
  // The upper bound keeps the narrowing to 32 bits from overflowing on an extreme duration.
  return static_cast<std::int32_t>(std::clamp<std::uint64_t>(ms, 1, kMax));
}

std::int32_t server_signal_bars(std::int32_t ping_ms) {
  if (ping_ms <= 100) return 3;
  if (ping_ms <= 250) return 2;
  return 1;
}

WindowWrites server_status_writes(const ServerState& state) {
  using Kind = ServerState::Kind;
  // Every state writes the same four properties, so nothing from the previous state, such as its
  // ping, stays on the card.
  auto card = [](std::string_view text, bool online, std::int32_t signal, std::int32_t ping) {
    return WindowWrites{{"server_status_text", std::string(text)},
                        {"server_online", online},
                        {"server_signal", signal},
                        {"server_ping_ms", ping}};
  };
  switch (state.kind) {
    case Kind::NotConfigured:
      return card("Сервер не задан", false, 0, -1);
    case Kind::Checking:
      return card("Проверка сервера", false, 0, -1);
    case Kind::Online:
      return card("Сервер онлайн", true, server_signal_bars(state.ping_ms), state.ping_ms);
    case Kind::Offline:
      return card("Нет ответа сервера", false, 0, -1);
  }
  return {};
}

void show_server_status(MainWindow& window, const ServerState& state) {
  apply_writes(window, server_status_writes(state));
}

// Two watches run in opposite directions: updates go to the receiver, while the presence watch is
// held by the receiver and observed by the sender. Both subscriptions are taken before the watches
// are moved into their halves.
std::pair<ServerStatusSender, ServerStatusReceiver> make_server_status_channel() {
  Watch<std::optional<ServerStatusUpdate>> updates(std::nullopt);
  Watch<std::monostate> presence(std::monostate{});
  auto updates_seen = updates.subscribe();
  auto presence_seen = presence.subscribe();
  return {ServerStatusSender{std::move(updates), std::move(presence_seen)},
          ServerStatusReceiver{std::move(updates_seen), std::move(presence)}};
}

namespace {

ServerState card_state_for(const std::string& address) {
  return {address.empty() ? ServerState::Kind::NotConfigured : ServerState::Kind::Checking, 0};
}

// The UI thread's half of the status loop.
struct StatusUiLoop {
  StatusUiLoop(MainWindow* target, WatchReceiver<std::string> addresses,
               WatchReceiver<std::optional<ServerStatusUpdate>> updates)
      : window(target), address(std::move(addresses)), latest(std::move(updates)) {}

  QPointer<MainWindow> window;
  // The address channel and the status channel, read on the UI thread only.
  WatchReceiver<std::string> address;
  WatchReceiver<std::optional<ServerStatusUpdate>> latest;
  // Set on the runtime and cleared on the UI thread, hence atomic.
  std::atomic<bool> drain_posted{false};
};

void show_latest_update(StatusUiLoop& loop) {
  // Cleared before the update is read. An update arriving after the read then posts again;
  // clearing afterwards could swallow the post for an update that would never be shown.
  loop.drain_posted = false;
  // Earlier updates that were not shown yet are skipped.
  const auto update = loop.latest.get_and_mark_seen();
  MainWindow* window = loop.window.data();
  if (!update || window == nullptr) return;
  // A result for an address that was replaced meanwhile is dropped.
  if (update->address != loop.address.get()) return;
  // The window's own server_address is written separately from the monitor's, so the two can
  // differ for a while; a result is shown only when it matches both.
  if (update->address != window->server_address().toStdString()) return;
  show_server_status(*window, update->state);
}

// Waits on the runtime for each new update and has the UI thread show the latest one. Ends when
// the task has ended.
asio::awaitable<void> server_status_ui_loop(ServerStatusReceiver status,
                                            std::shared_ptr<StatusUiLoop> loop) {
  for (;;) {
    auto changed = co_await status.updates.changed();
    if (!changed) co_return;
    // If a callback is already pending it will read the newest value itself, so posting another
    // would be redundant.
    if (loop->drain_posted.exchange(true)) continue;
    // The application object outlives the runtime; the window may not, so it is checked there.
    post_to(QCoreApplication::instance(), [loop] { show_latest_update(*loop); });
  }
}

void report_task_panic(std::exception_ptr failed) {
  if (failed) panic_hook(panic_location(nullptr));  // a task's panic: the launcher goes on
}

}  // namespace

asio::awaitable<void> server_monitor_task(ServerMonitorTimings timings,
                                          WatchReceiver<std::string> address,
                                          ServerStatusSender status) {
  using namespace asio::experimental::awaitable_operators;
  // This watch is never written, so its changed() completes only when the receiving side is
  // dropped.
  auto& receiver = status.receiver_presence;
  for (;;) {
    // Marking the address as seen here means that any later replacement, even one made during the
    // query, counts as a change.
    const std::string current = address.get_and_mark_seen();
    if (current.empty()) {
      // With no address there is nothing to ask and no timer runs: the task sleeps until an
      // address arrives or one side goes away.
      auto woken = co_await (receiver.changed() || address.changed());
      if (receiver.writer_dropped()) co_return;
      if (woken.index() == 1 && !std::get<1>(woken)) co_return;  // every sender is gone
      continue;
    }

    // The receiver's end, a new address and the query's result, looked at in this order.
    auto first = co_await (receiver.changed() || address.changed() ||
                           launcher_core::query_server_status(current, timings.timeout));
    if (receiver.writer_dropped()) co_return;
    // Index 1 means the address watch finished first, which cancels the query. A new value
    // restarts the loop at once, while a failed wait means that the senders are gone.
    if (first.index() == 1) {
      if (!std::get<1>(first)) co_return;
      continue;
    }
    // The query may win the race even though the address was replaced at about the same time. Its
    // result is then dropped, and the loop asks the new address without a pause.
    if (address.has_changed()) continue;
    if (address.writer_dropped()) co_return;
    auto& result = std::get<2>(first);
    // Offline is the default, so a timeout and any other query error look the same on the card;
    // only the debug log tells them apart.
    ServerState state = ServerState::offline();
    if (result) {
      state = ServerState::online(ping_ms_from_round_trip(*result));
    } else {
      launcher_core::log_debug(kServerMonitorLogTarget, "Minecraft server status unavailable",
                               {{"server", current}, {"error", result.error().message()}});
    }
    // The address asked travels with the result, which lets show_latest_update recognise an answer
    // for a server that has since been replaced.
    status.updates.send(ServerStatusUpdate{current, state});
    if (receiver.writer_dropped()) co_return;

    // The pause counts from the end of the query.
    asio::steady_timer timer(co_await asio::this_coro::executor, timings.pause);
    // An address change cuts the pause short. Both that and the timer's expiry lead back to the
    // top, where the current address is read afresh.
    auto woken =
        co_await (receiver.changed() || address.changed() || timer.async_wait(asio::use_awaitable));
    if (receiver.writer_dropped()) co_return;
    if (woken.index() == 1 && !std::get<1>(woken)) co_return;
  }
}

std::shared_ptr<ServerMonitor> start_server_monitor(MainWindow& window,
                                                    launcher_core::Runtime& runtime,
                                                    const std::string& address,
                                                    ServerMonitorTimings timings) {
  auto monitor = std::make_shared<ServerMonitor>(address);
  auto [sender, receiver] = make_server_status_channel();
  // The card gets its initial state before either task is spawned, so an early result can't be
  // overwritten by it.
  show_server_status(window, card_state_for(address));

  // Copies the updates receiver before the next line moves the original. The waiting loop and the
  // UI thread thus each have their own receiver and their own record of what was seen.
  auto loop = std::make_shared<StatusUiLoop>(&window, monitor->subscribe(), receiver.updates);
  runtime.spawn(server_status_ui_loop(std::move(receiver), loop), report_task_panic);
  // The task owns the sender, so when it ends the updates channel closes and the UI loop ends with
  // it.
  runtime.spawn(server_monitor_task(timings, monitor->subscribe(), std::move(sender)),
                report_task_panic);
  // The caller must keep this handle: it holds the sending side of the address channel, and
  // releasing the last one stops the monitoring.
  return monitor;
}

void set_monitored_address(ServerMonitor& monitor, MainWindow& window,
                           std::optional<std::string> address) {
  std::string text = std::move(address).value_or(std::string());
  // Statuses repeat the same address often; returning here keeps them from restarting the query
  // and flashing the card back to checking.
  if (text == monitor.address()) return;
  // Computed before the text is moved into the monitor, after which it can no longer be relied on.
  const ServerState card = card_state_for(text);
  monitor.replace_address(std::move(text));
  show_server_status(window, card);
}

}  // namespace desktop
