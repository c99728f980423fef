// The NeoForge installer's processors run as real Java children (the processor stand-ins of the
// Java fixtures) from a real installer profile, their output logged line by line; the files
// they generate are checked, hashed and moved into the game folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/cancel.hpp"
#include "core/files/digest.hpp"
#include "core/runtime/log.hpp"
#include "core/minecraft/game_layout.hpp"
#include "core/minecraft/neoforge/installer_archive.hpp"
#include "core/minecraft/neoforge/processors.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tests/neoforge_fixture.hpp"
#include "core/tests/scratch_dir.hpp"
#include "tests/support/zip_builder.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using testing::FakeNeoForge;
using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

// Covers the path of a processor from its command line to its finished files. ProcessorOutputLines
// is first tested alone, turning raw output chunks into lines. The ProcessorsTest fixture then
// lays out a game folder with libraries, client jar and installer, and its tests go through the
// steps in the order they depend on: plan() yields the data values and the outputs, run_all()
// starts the Java children with those values, and collect_generated_outputs checks the staged
// files and puts them in place. Log sinks observe the run, and one of them also cancels it.
struct Line {
  ProcessStream stream;
  std::string text;
  // Lets EXPECT_EQ compare whole vectors, so text, stream and order are checked together.
  bool operator==(const Line&) const = default;
};

// Feeds the chunks in turn and then calls finish, which sends out what is left of a line that had
// no newline. Without that call the last partial line would be missing from the result.
std::vector<Line> lines_of(const std::vector<ProcessOutput>& chunks, std::size_t limit = 64) {
  ProcessorOutputLines lines(limit);
  std::vector<Line> out;
  auto emit = [&](ProcessStream stream, std::string text) { out.push_back({stream, text}); };
  for (const ProcessOutput& chunk : chunks) lines.feed(chunk, emit);
  lines.finish(emit);
  return out;
}

// Lines come out in the order they are completed, not the order they were begun: "warn" arrives
// early, yet "second" is emitted before "warning 1". The carriage return and trailing blanks are
// cut, and "third" appears only when finish is called. With a limit of 8, ten a's and ten b's give
// eight a's, then the two remaining a's with six b's, then the last four b's, so the limit runs
// across chunk borders.
TEST(ProcessorOutputLines, AssemblesLinesPerStream) {
  constexpr auto out = ProcessStream::Stdout;
  constexpr auto err = ProcessStream::Stderr;
  // Pieces split lines anywhere; each stream keeps its own partial line.
  EXPECT_EQ(lines_of({{out, "first li"},
                      {err, "warn"},
                      {out, "ne\r\nsecond  \t\nthi"},
                      {err, "ing 1\n"},
                      {out, "rd"}}),
            (std::vector<Line>{
                {out, "first line"}, {out, "second"}, {err, "warning 1"}, {out, "third"}}));
  // Empty lines stay; invalid UTF-8 is replaced.
  EXPECT_EQ(lines_of({{out, "\n\xff ok\n"}}),
            (std::vector<Line>{{out, ""}, {out, "\xEF\xBF\xBD ok"}}));
  // A line that never ends goes out in chunks of the limit.
  EXPECT_EQ(lines_of({{out, std::string(10, 'a')}, {out, std::string(10, 'b') + "\n"}}, 8),
            (std::vector<Line>{{out, "aaaaaaaa"}, {out, "aabbbbbb"}, {out, "bbbb"}}));
}

// The events of one target, as "LEVEL message".
std::vector<std::string> events_of(const CapturingLogSink& sink, std::string_view target) {
  std::vector<std::string> found;
  for (const LogEvent& event : sink.events()) {
    if (event.target == target) {
      found.push_back(std::string(log_level_name(event.level)) + " " + event.message);
    }
  }
  return found;
}

// Each test gets its own scratch folder, profile and library table, so a test may replace
// processors or drop property files into the game folder without affecting the others.
class ProcessorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = FakeNeoForge::build("http://127.0.0.1:1/maven/releases/");
    auto profile = parse_install_profile(fake_.profile_json);
    ASSERT_TRUE(profile) << profile.error().message();
    profile_ = std::move(*profile);
    // The table is built from the same profile that is run, because classpaths and bracketed
    // arguments are looked up in it by coordinate.
    auto table = neoforge_library_download(profile_.libraries);
    ASSERT_TRUE(table) << table.error().message();
    libraries_ = std::move(*table);
    fake_.install_libraries(libraries_dir());
    // The client jar and the installer are written to the very paths that plan() passes on, so
    // they have to exist before a test calls it.
    write_text(client_jar_path(game(), "1.21.1"), "vanilla client");
    write_text(installer(), fake_.installer);
    auto java = test_support::shared_java_fixtures().tools().java;
    java_ = JavaRuntime{java, 17};
  }

  fs::path game() const { return dir_ / "game"; }
  fs::path libraries_dir() const { return game() / "libraries"; }
  // Lies inside the game folder but outside libraries/, so generated files stay apart from the
  // installed ones until they have been checked.
  fs::path staging() const { return game() / ".tmpstage"; }
  fs::path installer() const { return dir_ / "installer.jar"; }

  // Plans from the profile as it is at the time of the call. A test that replaces the processors
  // has to do so first.
  ProcessorPlan plan() {
    auto plan = plan_neoforge_processors(profile_, libraries_, libraries_dir(), staging(),
                                         installer(), game(), client_jar_path(game(), "1.21.1"));
    EXPECT_TRUE(plan) << plan.error().message();
    return *plan;
  }

  // Blocks until the run ends and returns the number of processors that ran. The default token is
  // a new one that nobody else holds, so such a run is not cancelled.
  std::expected<std::uint64_t, NeoForgeError> run_all(const ProcessorPlan& plan,
                                                      CancelToken cancel = {}) {
    return runtime_.block_on(run_neoforge_processors(runtime_.blocking_executor(), profile_,
                                                     libraries_, libraries_dir(), game(), plan.data,
                                                     java_, cancel));
  }

  // Declared first and therefore destroyed last, after the scratch folder and the other members.
  Runtime runtime_{2, 2};
  ScratchDir dir_;
  FakeNeoForge fake_;
  NeoForgeInstallProfile profile_;
  NeoForgeLibraryTable libraries_;
  JavaRuntime java_;
};

TEST_F(ProcessorsTest, CommandOfAProcessor) {
  const NeoForgeProcessor& patcher = profile_.processors[1];
  // The processor names its own jar again: it is listed once.
  EXPECT_EQ(
      processor_classpath(patcher, libraries_, libraries_dir()),
      (std::vector<fs::path>{libraries_dir() / testing::maven_file(testing::kBinaryPatcher)}));
  // The data values differ from run to run because they contain scratch folder paths. The expected
  // arguments are therefore built from the same map and not written out.
  const auto data = plan().data;
  auto arguments = processor_arguments(patcher, libraries_, libraries_dir(), data);
  ASSERT_TRUE(arguments) << arguments.error().message();
  EXPECT_EQ(*arguments,
            (std::vector<std::string>{
                "--task", "PATCH", "--input", data.at("BINPATCH"), "--input", data.at("MC_SRG"),
                "--output", data.at("PATCHED"), "--tools",
                (libraries_dir() / testing::maven_file(testing::kInstallerTools)).string()}));

  // Despite its name, failure holds the expected outcome, which for the accepted row is "ok" and
  // the arguments.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> classpath;
    std::string failure;
  };
  // A lone "[" is plain text, while "[]" is a reference with an empty coordinate, so its message
  // ends right after the space. An opening brace that is never closed is malformed; a closed one
  // with an unknown name is a missing token. {SIDE} becomes "client".
  const std::vector<Case> cases = {
      {{"[com.example:missing:1]"},
       {},
       "NeoForge processor references unknown library "
       "com.example:missing:1"},
      {{"[]"}, {}, "NeoForge processor references unknown library "},
      {{"[", "{SIDE}"}, {}, "ok [ client"},
      {{"{OPEN"}, {}, "invalid NeoForge processor argument {OPEN"},
      {{"{MISSING}"}, {}, "NeoForge processor argument references missing token MISSING"},
      {{},
       {"com.example:absent:1"},
       "NeoForge processor references unknown library "
       "com.example:absent:1"},
  };
  for (const Case& c : cases) {
    // Copying the patcher keeps its valid jar, so an empty classpath in a row still succeeds and
    // the row fails on its arguments, if at all.
    NeoForgeProcessor processor = patcher;
    processor.args = c.args;
    processor.classpath = c.classpath;
    auto classpath = processor_classpath(processor, libraries_, libraries_dir());
    auto args = processor_arguments(processor, libraries_, libraries_dir(), data);
    std::string outcome;
    if (!classpath) {
      outcome = classpath.error().message();
    } else if (!args) {
      outcome = args.error().message();
    } else {
      outcome = "ok";
      for (const std::string& arg : *args) outcome += " " + arg;
    }
    EXPECT_EQ(outcome, c.failure);
  }
}

TEST_F(ProcessorsTest, RunsTheClientProcessorsInOrderAndLogsTheirOutput) {
  // The sink has to be in place before the run starts, or the announcements and the output would
  // not be captured.
  auto sink = std::make_shared<CapturingLogSink>();
  ScopedLogSink scoped(sink);
  const ProcessorPlan plan = this->plan();
  auto ran = run_all(plan);
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(*ran, 2u);

  const auto announced = sink->events_with_message("running NeoForge processor");
  ASSERT_EQ(announced.size(), 2u);
  // The announced numbers start at 1: processors[1] of the profile is announced as "2".
  EXPECT_EQ(*announced[0].field("processor"), "1");
  EXPECT_EQ(*announced[0].field("artifact"), testing::kInstallerTools);
  EXPECT_EQ(*announced[1].field("processor"), "2");
  EXPECT_EQ(*announced[1].field("artifact"), testing::kBinaryPatcher);
  const auto output = events_of(*sink, kProcessorOutputTarget);
  // The search string includes the level, so a warning logged as plain information would not be
  // found.
  EXPECT_NE(std::find(output.begin(), output.end(), "INFO processor MCP_DATA: 12 arguments"),
            output.end());
  EXPECT_NE(std::find(output.begin(), output.end(), "WARN processor PATCH: sample warning"),
            output.end());

  // Each processor got its arguments; the server one did not run.
  auto patched = test_support::read_zip_file(plan.data.at("PATCHED"));
  ASSERT_TRUE(patched) << patched.error();
  // The patcher's output archive holds a summary of what it was given. Finding the path and the
  // digest of the client patches in it proves that the BINPATCH value pointed to a real file with
  // the right content when the child ran.
  const std::string summary = (*patched)[0].data;
  EXPECT_NE(summary.find("input=" + plan.data.at("BINPATCH") +
                         " sha1=" + sha1_hex("client binary patches")),
            std::string::npos)
      << summary;
  auto srg = test_support::read_zip_file(plan.data.at("MC_SRG"));
  ASSERT_TRUE(srg);
  // Text in braces can be a literal argument: this one reached the processor with its braces
  // instead of being refused as a missing token.
  EXPECT_NE((*srg)[0].data.find("arg={not a token}\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(plan.data.at("SERVER_EXTRA")));

  // The outputs go to the libraries folder, recorded with their size and digest.
  auto records = runtime_.block_on(
      collect_generated_outputs(runtime_.blocking_executor(), plan.outputs, game()));
  ASSERT_TRUE(records) << records.error().message();
  ASSERT_EQ(records->size(), 3u);
  // Records come back in the order of the planned outputs, so one index pairs both lists. Size and
  // digest are recomputed from the file at its destination. The staged source is read as well, so
  // it must still be there with the same bytes after the collection.
  for (std::size_t i = 0; i < records->size(); ++i) {
    const GeneratedRecord& record = (*records)[i];
    EXPECT_EQ(record.path, plan.outputs[i].destination);
    const std::string bytes = read_text(record.path);
    EXPECT_EQ(record.size, bytes.size());
    EXPECT_EQ(record.sha1, sha1_hex(bytes));
    EXPECT_EQ(bytes, read_text(plan.outputs[i].source));
  }
  EXPECT_TRUE(fs::exists(libraries_dir() / "net/neoforged/neoforge/21.1.77/"
                                           "neoforge-21.1.77-client.jar"));
}

TEST_F(ProcessorsTest, AFailingProcessorStopsTheRun) {
  auto sink = std::make_shared<CapturingLogSink>();
  ScopedLogSink scoped(sink);
  // The fake processor reads this file from the game folder and fails at the PATCH task, the
  // second one, after the first has succeeded.
  write_text(game() / "fake-processor.properties", "fail_task=PATCH\n");
  auto ran = run_all(plan());
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(),
            "NeoForge processor net.neoforged:binarypatcher:2.0.1:fatjar exited with exit code: 1");
  // What a processor printed before it failed must still be logged, since the error itself carries
  // just the coordinate and the exit code.
  const auto output = events_of(*sink, kProcessorOutputTarget);
  EXPECT_NE(std::find(output.begin(), output.end(), "WARN processor PATCH: failing as asked"),
            output.end());
}

// Cancels a token as soon as a processor's first output line is logged.
class CancelOnOutput final : public LogSink {
 public:
  // Keeps a copy of the token. Copies share their state, so cancelling this one stops the run that
  // was given the test's own token.
  explicit CancelOnOutput(CancelToken token) : token_(std::move(token)) {}
  // Accepts every level and target, so no output line is filtered out before write() sees it.
  bool enabled(LogLevel, std::string_view) const override { return true; }
  void write(const LogEvent& event) override {
    // Events of other targets are ignored. The announcement of a processor must not cancel, as the
    // test needs a child that has really started and printed something.
    if (event.target == kProcessorOutputTarget) cancel_token_cancel(token_);
  }

 private:
  CancelToken token_;
};

TEST_F(ProcessorsTest, CancellingStopsARunningProcessor) {
  // A processor that prints a line and then waits until it is killed.
  NeoForgeProcessor waiting;
  waiting.jar = testing::kUniversal;
  // With this as the single processor, the one line of output and the report file can come from no
  // other child.
  profile_.processors = {waiting};
  write_text(game() / "fake-game.properties", "wait=true\noutput_lines=1\n");
  CancelToken cancel;
  ScopedLogSink scoped(std::make_shared<CancelOnOutput>(cancel));
  auto ran = run_all(plan(), cancel);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "NeoForge preparation was cancelled");
  // The report file is the proof that the child ran, so the cancellation hit a live process and
  // not one still to be started.
  EXPECT_TRUE(fs::exists(game() / "fake-game-report.jsonl")) << "the processor had started";

  // A token cancelled before the loop starts no processor.
  fs::remove(game() / "fake-game-report.jsonl");
  // The token is still cancelled from the first run, and the old report has just been deleted, so
  // a new report could only come from a processor started now.
  ran = run_all(plan(), cancel);
  ASSERT_FALSE(ran);
  EXPECT_FALSE(fs::exists(game() / "fake-game-report.jsonl"));
}

TEST_F(ProcessorsTest, OutputsAreCheckedBeforeTheyAreMoved) {
  const fs::path staged = staging() / "generated-libraries";
  write_text(staged / "good.jar", test_support::ZipBuilder().file("a.txt", "a").bytes());
  write_text(staged / "text.txt", "mappings");
  write_text(staged / "empty.txt", "");
  write_text(staged / "not-zip.bin", "plain text");
  // A well-formed archive without a single entry. It separates "is a zip" from "has content", and
  // a jar needs both.
  write_text(staged / "no-entries.bin", test_support::ZipBuilder().bytes());
  fs::create_directories(staged / "folder.txt");

  struct Case {
    std::string source;
    fs::path destination;
    std::string failure;  // empty: moved
  };
  const fs::path libs = libraries_dir();
  // The extension of the destination decides whether a file must be an archive, in any letter
  // case: the same not-zip.bin is refused as NOT-ZIP.JAR and accepted as not-zip.bin. Destinations
  // outside the game folder are refused, also when ".." leads out of it, and the message then
  // names the destination; faults of the file itself name the staged source. A missing source is a
  // read failure, while an empty file or a folder is an invalid output.
  const std::vector<Case> cases = {
      {"good.jar", libs / "a/good.jar", ""},
      {"text.txt", libs / "a/text.txt", ""},
      {"good.jar", dir_ / "outside/good.jar",
       "NeoForge processor did not produce a valid output at " +
           (dir_ / "outside/good.jar").string()},
      {"good.jar", game() / "../escape.jar",
       "NeoForge processor did not produce a valid output at " +
           (game() / "../escape.jar").string()},
      {"missing.jar", libs / "a/missing.jar",
       "failed to read NeoForge generated file " + (staged / "missing.jar").string()},
      {"empty.txt", libs / "a/empty.txt",
       "NeoForge processor did not produce a valid output at " + (staged / "empty.txt").string()},
      {"folder.txt", libs / "a/folder.txt",
       "NeoForge processor did not produce a valid output at " + (staged / "folder.txt").string()},
      {"not-zip.bin", libs / "a/NOT-ZIP.JAR",
       "NeoForge processor did not produce a valid output at " + (staged / "not-zip.bin").string()},
      {"no-entries.bin", libs / "a/no-entries.Jar",
       "NeoForge processor did not produce a valid output at " +
           (staged / "no-entries.bin").string()},
      {"not-zip.bin", libs / "a/not-zip.bin", ""},
  };
  for (const Case& c : cases) {
    // Each output is collected on its own, so a refused one cannot keep the following rows from
    // being tried.
    auto records = runtime_.block_on(collect_generated_outputs(
        runtime_.blocking_executor(), {{staged / c.source, c.destination}}, game()));
    if (c.failure.empty()) {
      ASSERT_TRUE(records) << c.source << ": " << records.error().message();
      EXPECT_EQ(read_text(c.destination), read_text(staged / c.source));
    } else {
      ASSERT_FALSE(records) << c.source;
      EXPECT_EQ(records.error().message(), c.failure);
      // A refused output must leave nothing behind at its destination, where it could later be
      // taken for a finished file.
      EXPECT_FALSE(fs::exists(c.destination)) << c.source;
    }
  }
}

}  // namespace
}  // namespace launcher_core
