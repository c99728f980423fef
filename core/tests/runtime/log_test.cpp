/*
 * Checks the way of a log event from the log functions through the installed sink to its final
 * text. The sink is process-wide state that ScopedLogSink replaces for a scope and then puts back,
 * so nested scopes must end in reverse order of their creation. CapturingLogSink keeps events for
 * checks on their fields, while StderrLogSink filters by level and writes formatted lines.
 */
#include "core/runtime/log.hpp"

#include <gtest/gtest.h>

#include "core/errors/foreign_errors.hpp"

namespace launcher_core {
namespace {

constexpr std::string_view kTarget = "launcher_core::mods";

TEST(Log, CapturingSinkReceivesEventsWithTheirFields) {
  auto sink = std::make_shared<CapturingLogSink>();
  ScopedLogSink scope(sink);

  // A path that is no valid Unicode: a stray byte on POSIX, a lone surrogate on Windows.
#ifdef _WIN32
  const std::filesystem::path invalid(L"/games/\xD800/mods");
#else
  const std::filesystem::path invalid("/games/\xff/mods");
#endif
  log_info(kTarget, "mods synchronised",
           {{"path", invalid},
            {"files", std::uint64_t{42}},
            {"fresh", true},
            {"error", IoError(std::errc::io_error, "disk on fire")},
            {"hash", "abc"}});
  log_warn("launcher_core::http", "retrying");

  const auto events = sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, LogLevel::Info);
  EXPECT_EQ(events[0].target, kTarget);
  EXPECT_EQ(events[0].message, "mods synchronised");
  // The bad unit comes out as EF BF BD, the UTF-8 form of the replacement character U+FFFD, and
  // the valid text around it survives.
  EXPECT_EQ(*events[0].field("path"), "/games/\xEF\xBF\xBD/mods");
  EXPECT_EQ(*events[0].field("files"), "42");
  EXPECT_EQ(*events[0].field("fresh"), "true");
  EXPECT_EQ(*events[0].field("error"), "disk on fire");
  EXPECT_EQ(*events[0].field("hash"), "abc");
  // An absent field is a null pointer, so the dereferences above rely on their fields being
  // present.
  EXPECT_EQ(events[0].field("missing"), nullptr);
  EXPECT_EQ(events[1].level, LogLevel::Warn);
  EXPECT_TRUE(events[1].fields.empty());
  EXPECT_EQ(sink->events_with_message("retrying").size(), 1u);
}

TEST(Log, ScopedSinkRestoresThePreviousSinkAndNoSinkDropsEvents) {
  set_log_sink(nullptr);
  log_error(kTarget, "nobody listens");  // must not crash
  EXPECT_FALSE(log_enabled(LogLevel::Error, kTarget));

  auto outer = std::make_shared<CapturingLogSink>();
  ScopedLogSink outer_scope(outer);
  {
    auto inner = std::make_shared<CapturingLogSink>();
    ScopedLogSink inner_scope(inner);
    log_info(kTarget, "inner");
    EXPECT_EQ(inner->events().size(), 1u);
  }
  log_info(kTarget, "outer");
  // Exactly one event: the inner one went to the inner sink alone, and this one arrived after that
  // scope had ended.
  ASSERT_EQ(outer->events().size(), 1u);
  EXPECT_EQ(outer->events()[0].message, "outer");
}

TEST(Log, LineFormatKeepsOneEventOnOneLine) {
  struct Case {
    LogEvent event;
    std::string line;
  };
  const Case cases[] = {
      {{LogLevel::Info, "launcher_core::mods", "archive extracted", {{"files", 3}}},
       "INFO launcher_core::mods: archive extracted files=3"},
      {{LogLevel::Warn, "launcher_core::game_actor", "[stdout] a\nERROR forged: line\n", {}},
       "WARN launcher_core::game_actor: [stdout] a\\nERROR forged: line\\n"},
      {{LogLevel::Error,
        "t",
        "m",
        {{"path", "C:\\Games\\My Game"}, {"empty", ""}, {"kv", "a=b"}, {"nl", "x\ny"}}},
       R"(ERROR t: m path="C:\\Games\\My Game" empty="" kv="a=b" nl="x\ny")"},
      {{LogLevel::Trace, "t", "bad \xC3 byte\x01", {{"name", "Игрок"}}},
       "TRACE t: bad \xEF\xBF\xBD byte\\u{1} name=Игрок"},
      {{LogLevel::Debug, "t", "", {}}, "DEBUG t: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_log_line(c.event), c.line);
  }
}

TEST(Log, StderrSinkWritesLinesAtOrAboveItsLevel) {
  auto sink = std::make_shared<StderrLogSink>(LogLevel::Info);
  ScopedLogSink scope(sink);
  EXPECT_TRUE(log_enabled(LogLevel::Warn, kTarget));
  EXPECT_FALSE(log_enabled(LogLevel::Debug, kTarget));

  testing::internal::CaptureStderr();
  log_debug(kTarget, "hidden");
  log_warn(kTarget, "shown", {{"attempt", 2}});
  const std::string written = testing::internal::GetCapturedStderr();
  // Comparing the whole capture also proves that the debug line was dropped.
  EXPECT_EQ(written, "WARN launcher_core::mods: shown attempt=2\n");
}

}  // namespace
}  // namespace launcher_core
