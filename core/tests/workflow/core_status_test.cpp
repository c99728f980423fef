// Status publication: the merge rules, the client config republication, the failure event and the
// tap that sees every publication in order.

#include "core/workflow/core_status.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/runtime/log.hpp"

namespace launcher_core {
namespace {

ClientConfig config_named(std::string version) {
  ClientConfig config;
  config.version = std::move(version);
  return config;
}

// The fixed count of 10 gives a fraction only once a test sets a total.
ModsProgress mods_at(ModsSyncStage stage) {
  ModsProgress progress;
  progress.stage = stage;
  progress.downloaded = 10;
  return progress;
}

CoreStatus status_of(LauncherState state, std::optional<ProgressStep> step = std::nullopt) {
  CoreStatus status;
  status.state = state;
  status.step = step;
  return status;
}

TEST(PublishStatus, MergesWithTheCurrentStatus) {
  // The starting point of each case has a step, a mods snapshot, a config and a fraction, so the
  // second publication shows which of them survive.
  CoreStatus downloading_mods = status_of(LauncherState::Downloading, ProgressStep::UpdateMods);
  downloading_mods.mods_progress = mods_at(ModsSyncStage::Downloading);
  downloading_mods.client_config = config_named("1.21.1");
  downloading_mods.progress = 0.5F;

  CoreStatus failed = status_of(LauncherState::Failed);
  failed.failure = FailureDetails{"boom", ""};
  failed.failure_kind = FailureKind::Mods{};

  // It carries no mods snapshot, and the merge does not bring the old one back: while downloading,
  // a missing snapshot means that there is none, although the step is kept.
  CoreStatus progress_only = status_of(LauncherState::Downloading);
  progress_only.progress = 0.7F;

  // The fraction is not inherited in these cases. The failure has none of its own, so the 0.5
  // published before it is gone, while the downloading report shows its own 0.7.
  const struct {
    const char* name;
    CoreStatus published;
    std::optional<ProgressStep> step;
    bool keeps_mods;
    std::optional<float> progress;
  } cases[] = {
      {"failure keeps the step and the mods snapshot", failed, ProgressStep::UpdateMods, true,
       std::nullopt},
      {"downloading report keeps the step", progress_only, ProgressStep::UpdateMods, false, 0.7F},
      {"ready drops the step", status_of(LauncherState::Ready), std::nullopt, false, std::nullopt},
      {"checking keeps only the config", status_of(LauncherState::Checking), std::nullopt, false,
       std::nullopt},
      {"an explicit step wins", status_of(LauncherState::Failed, ProgressStep::StartGame),
       ProgressStep::StartGame, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new publisher for each case, so nothing merged in one case leaks into the next.
    StatusPublisher publisher;
    publish_status(publisher, downloading_mods);
    publish_status(publisher, c.published);
    const CoreStatus now = publisher.current();
    EXPECT_EQ(now.state, c.published.state) << c.name;
    EXPECT_EQ(now.step, c.step) << c.name;
    EXPECT_EQ(now.mods_progress.has_value(), c.keeps_mods) << c.name;
    EXPECT_EQ(now.progress, c.progress) << c.name;
    // None of the second publications has a config, so 1.21.1 can only come from the first one.
    EXPECT_EQ(now.client_config, config_named("1.21.1")) << c.name;
    EXPECT_EQ(now.failure, c.published.failure) << c.name;
    EXPECT_EQ(now.failure_kind, c.published.failure_kind) << c.name;
  }
}

TEST(PublishStatus, LogsEachFailureOnce) {
  auto sink = std::make_shared<CapturingLogSink>();
  ScopedLogSink scoped(sink);
  StatusPublisher publisher;
  CoreStatus failed = status_of(LauncherState::Failed);
  failed.failure = FailureDetails{"no config", ""};
  failed.failure_kind = FailureKind::Config{};
  publish_status(publisher, failed);
  // This failure has a kind but no details. It adds no event, so the single event expected below
  // belongs to the first publication.
  CoreStatus unsupported = status_of(LauncherState::Failed);
  unsupported.failure_kind = FailureKind::UnsupportedLoader{"fabric"};
  publish_status(publisher, unsupported);

  const auto events = sink->events_with_message("launcher workflow failed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, LogLevel::Error);
  EXPECT_EQ(events[0].target, "launcher_core");
  // Stops the test before the next line would dereference a null field.
  ASSERT_NE(events[0].field("reason"), nullptr);
  EXPECT_EQ(*events[0].field("reason"), "no config");
}

// A new config replaces the old one and removes both the failure details and the kind, while the
// state, step and fraction stay as they were. The status therefore still says Failed, but without
// a reason.
TEST(PublishClientConfig, ClearsTheFailureButKeepsTheState) {
  StatusPublisher publisher;
  CoreStatus failed = status_of(LauncherState::Failed, ProgressStep::FetchConfig);
  failed.failure = FailureDetails{"x", "tail"};
  failed.failure_kind = FailureKind::Config{};
  failed.progress = 0.25F;
  publish_status(publisher, failed);

  publish_client_config(publisher, config_named("1.20.1"));
  const CoreStatus now = publisher.current();
  EXPECT_EQ(now.state, LauncherState::Failed);
  EXPECT_EQ(now.step, ProgressStep::FetchConfig);
  EXPECT_EQ(now.progress, 0.25F);
  EXPECT_FALSE(now.failure);
  EXPECT_FALSE(now.failure_kind);
  EXPECT_EQ(now.client_config, config_named("1.20.1"));
}

TEST(PublishStatus, EveryPublicationWakesReadersAndReachesTheTapInOrder) {
  auto [tap, taken] = make_unbounded_channel<CoreStatus>();
  StatusPublisher publisher(std::move(tap));
  // Subscribed before the first publication, so has_changed below reports that publication and not
  // an earlier one.
  auto reader = publisher.subscribe();
  EXPECT_EQ(reader.get(), CoreStatus{});  // the initial status: Idle, nothing set

  publish_status(publisher, status_of(LauncherState::Idle));
  EXPECT_TRUE(reader.has_changed());  // identical to the current one, still a change
  publish_status(publisher, status_of(LauncherState::Checking, ProgressStep::FetchConfig));
  publish_client_config(publisher, config_named("1.21.1"));

  // The publications above were made on this thread, so the tap already holds them and draining it
  // without waiting is enough. The config publication repeats the state it found, which gives the
  // second Checking.
  std::vector<LauncherState> states;
  while (auto status = taken.try_receive()) states.push_back(status->state);
  EXPECT_EQ(states, (std::vector<LauncherState>{LauncherState::Idle, LauncherState::Checking,
                                                LauncherState::Checking}));
}

TEST(ReportModsProgress, PublishesTheSnapshotWithItsFraction) {
  StatusPublisher publisher;
  ModsProgress progress = mods_at(ModsSyncStage::Downloading);
  // With the 10 already downloaded this makes 10 / 40, the 0.25 expected as the overall fraction.
  progress.total = 40;
  report_mods_progress(publisher, progress);
  const CoreStatus now = publisher.current();
  EXPECT_EQ(now.state, LauncherState::Downloading);
  EXPECT_EQ(now.step, ProgressStep::UpdateMods);
  EXPECT_EQ(now.mods_progress, progress);
  EXPECT_EQ(now.progress, 0.25F);
}

TEST(CoreStatusNames, StatesStepsAndKinds) {
  EXPECT_EQ(launcher_state_name(LauncherState::ProfileRequired), "ProfileRequired");
  EXPECT_EQ(progress_step_name(ProgressStep::DownloadMinecraft), "DownloadMinecraft");
  EXPECT_EQ(parse_progress_step("GameRunning"), ProgressStep::GameRunning);
  // Names are matched with their exact case.
  EXPECT_FALSE(parse_progress_step("gamerunning"));
  EXPECT_EQ(FailureKind(FailureKind::JavaNotFound{21}).name(), "JavaNotFound");
  // Pins the position of this kind, so a reordering that moves it fails here.
  EXPECT_EQ(FailureKind(FailureKind::Internal{}).index(), 9u);
  int accepted = 0;
  // Collects the answer for each state value from 0 to 8 as one bit of a mask. The expected 457 is
  // 256 + 128 + 64 + 8 + 1, so exactly the values 0, 3, 6, 7 and 8 count as idle; renumbering the
  // states can change the mask.
  for (int state = 0; state <= 8; ++state) {
    if (is_idle_state(static_cast<LauncherState>(state))) accepted |= 1 << state;
  }
  EXPECT_EQ(accepted, 457);
}

}  // namespace
}  // namespace launcher_core
