/*
 * Checks how launcher settings are parsed, loaded from disk, written back and reported when
 * something fails. Loading gives a SettingsStore that holds the path and the current values, and
 * the save functions take that store, write the file and update the values if the write succeeds.
 * Loading has no error result: an unusable file gives default settings and a logged warning, so
 * these tests install a capturing log sink before they load. The sink collects events across
 * several loads, which is why warnings are checked by order or by a running count. Write failures
 * are forced by replacing the store's file operations after the load.
 */
#include "desktop/shell/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/runtime/log.hpp"
#include "core/tests/scratch_dir.hpp"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using launcher_core::CapturingLogSink;
using launcher_core::ScopedLogSink;
using launcher_core::testing::ScratchDir;
using launcher_core::testing::write_text;

// Binary mode keeps line endings as they are on disk, so the layout is compared byte for byte on
// any platform. A file that cannot be opened reads as an empty string.
std::string read_settings_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir)) found.push_back(e.path().filename());
  // directory_iterator gives no fixed order, so the names are sorted before they are compared with
  // a list.
  std::sort(found.begin(), found.end());
  return found;
}

TEST(SettingsTest, ReadsWhatItShouldAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool valid;
    Settings expected;
  };
  // The settings may be an object or an array read by position. Unknown keys are skipped, but a
  // repeated key, a third array element, a byte order mark or text after the value makes the
  // record invalid. Memory must be a whole number from 0 to 4294967295 (2^32 - 1), written without
  // a fraction or exponent, so 4096.0 and 4e3 fail. Null is accepted for memory but not for the
  // username.
  const Case cases[] = {
      {R"({"memory_mib": 4096})", true, {"", 4096}},
      {R"({"username": "Alex_01", "memory_mib": null})", true, {"Alex_01", std::nullopt}},
      {R"({"username": "Alex_01", "memory_mib": 0, "theme": {"a": [1]}})", true, {"Alex_01", 0}},
      {R"(["Alex_01", 2048])", true, {"Alex_01", 2048}},
      {"[]", true, {}},
      {" \r\n\t{} ", true, {}},
      {R"({"memory_mib": 4294967295})", true, {"", 4294967295u}},
      {"", false, {}},
      {"   ", false, {}},
      {"\xEF\xBB\xBF{}", false, {}},
      {R"({"memory_mib": -1})", false, {}},
      {R"({"memory_mib": 1.5})", false, {}},
      {R"({"memory_mib": 4096.0})", false, {}},
      {R"({"memory_mib": 4e3})", false, {}},
      {R"({"memory_mib": "4096"})", false, {}},
      {R"({"memory_mib": 4294967296})", false, {}},
      {R"({"username": null})", false, {}},
      {R"({"username": "a", "username": "b"})", false, {}},
      {R"(["a", 1, 2])", false, {}},
      {R"({} {})", false, {}},
      {"42", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_settings(c.text);
    // A fatal check, because the next step dereferences the result and that needs a value.
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(*parsed, c.expected);
    }
  }
}

TEST(SettingsTest, LoadingFallsBackToDefaultsWithTheWarnings) {
  ScratchDir dir;
  auto sink = std::make_shared<CapturingLogSink>();
  ScopedLogSink scoped(sink);

  // Missing file and missing folder: silent defaults.
  auto missing = load_settings(dir / "state" / "settings.json");
  EXPECT_EQ(missing.current, Settings{});
  EXPECT_TRUE(sink->events().empty());

  // A valid username and memory, one invalid file, one folder in the file's place.
  write_text(dir / "ok.json", R"({"username":"Steve","memory_mib":2048})");
  // The parentheses around Settings{...} keep the preprocessor from taking the comma inside the
  // braces as a separator between macro arguments.
  EXPECT_EQ(load_settings(dir / "ok.json").current, (Settings{"Steve", 2048}));

  write_text(dir / "bad.json", R"({"username":"Steve","memory_mib":1.5})");
  EXPECT_EQ(load_settings(dir / "bad.json").current, Settings{});
  fs::create_directories(dir / "folder.json");
  EXPECT_EQ(load_settings(dir / "folder.json").current, Settings{});

  auto warnings = sink->events_with_message("ignoring invalid launcher settings");
  // The sink has seen every load so far, yet only bad.json and folder.json warned. They appear in
  // load order, so index 0 is the parse failure and index 1 the read failure.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(*warnings[0].field("error"), "launcher settings contain invalid JSON");
  EXPECT_EQ(*warnings[0].field("path"), (dir / "bad.json").string());
  EXPECT_EQ(*warnings[1].field("error"), "failed to read launcher settings");
  EXPECT_EQ(warnings[0].target, "QuorvaleLauncher::settings");

  // An invalid saved name is kept, with its own warning.
  write_text(dir / "name.json", R"({"username":"Иван"})");
  EXPECT_EQ(load_settings(dir / "name.json").current.username, "Иван");
  EXPECT_EQ(sink->events_with_message("ignoring invalid saved username").size(), 1u);
}

TEST(SettingsTest, OnlyARegularFileWithinTheLimitIsRead) {
  ScratchDir dir;
  auto sink = std::make_shared<CapturingLogSink>();
  ScopedLogSink scoped(sink);
  const std::string valid = R"({"username":"Steve"})";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    Settings expected;
    const char* cause;  // of the warning; nullptr: no warning
  };
  const Case cases[] = {
      {"at the limit",
       [&](const fs::path& p) {
         // The record is 20 bytes long, so with a limit of 65536 it gets 65516 spaces. Trailing
         // spaces are valid JSON, which leaves the size as the sole difference from the next case.
         write_text(p, valid + std::string(kSettingsFileLimit - valid.size(), ' '));
       },
       {"Steve", std::nullopt},
       nullptr},
      // The same valid record, one byte longer.
      {"past the limit",
       [&](const fs::path& p) {
         write_text(p, valid + std::string(kSettingsFileLimit + 1 - valid.size(), ' '));
       },
       {},
       "larger than 65536 bytes"},
#ifndef _WIN32
      {"a link to an endless device",
       [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       {},
       "not a regular file"},
      // Nothing ever writes to it: reading it would wait for ever.
      {"a FIFO",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       {},
       "not a regular file"},
#endif
  };
  int index = 0;
  // The sink is shared by the cases, so the expected number of warnings is carried along and grows
  // by one with each case that names a cause.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / std::to_string(index++) / "settings.json";
    fs::create_directories(path.parent_path());
    // An ASSERT inside a maker returns from that lambda alone. The existence check that follows
    // ends the test if the file was not made, and symlink_status looks at the link itself without
    // opening its target.
    c.make(path);
    ASSERT_TRUE(fs::exists(fs::symlink_status(path)));
    EXPECT_EQ(load_settings(path).current, c.expected);
    auto warnings = sink->events_with_message("ignoring invalid launcher settings");
    if (c.cause == nullptr) {
      EXPECT_EQ(warnings.size(), seen);
      continue;
    }
    ASSERT_EQ(warnings.size(), ++seen);
    EXPECT_EQ(*warnings.back().field("error"), "failed to read launcher settings");
    EXPECT_EQ(*warnings.back().field("path"), path.string());
    EXPECT_EQ(*warnings.back().field("cause"), c.cause);
  }
}

TEST(SettingsTest, WritesTheExactLayout) {
  // An unset memory value leaves its line out, while 0 is a real value and is written.
  EXPECT_EQ(settings_file_text({"Steve", std::nullopt}), "{\n  \"username\": \"Steve\"\n}\n");
  EXPECT_EQ(settings_file_text({"", 4096}),
            "{\n  \"username\": \"\",\n  \"memory_mib\": 4096\n}\n");
  EXPECT_EQ(
      settings_file_text({"a\"\\/\b\f\n\r\t\x01\x7fЖ", 0}),
      "{\n  \"username\": \"a\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\x7fЖ\",\n  \"memory_mib\": 0\n}\n");
}

TEST(SettingsTest, SavingWritesTheFileAndKeepsTheOtherField) {
  ScratchDir dir;
  // Neither the file nor its "state" folder exists yet. The load still returns a store with this
  // path, and the first save has to create the folder.
  SettingsStore store = load_settings(dir / "state" / "settings.json");
  ASSERT_TRUE(save_memory_setting(store, 3072).has_value());
  EXPECT_EQ(read_settings_text(store.path),
            "{\n  \"username\": \"\",\n  \"memory_mib\": 3072\n}\n");

  auto identity = persist_offline_username(store, "Steve");
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->name, "Steve");
  EXPECT_EQ(read_settings_text(store.path),
            "{\n  \"username\": \"Steve\",\n  \"memory_mib\": 3072\n}\n");

  // The same name writes nothing, even with the file gone; another case does.
  fs::remove(store.path);
  // The file was removed just before, so a write would bring it back. The comparison with the
  // stored name is case-sensitive, which is why "steve" does write.
  ASSERT_TRUE(persist_offline_username(store, "Steve").has_value());
  EXPECT_FALSE(fs::exists(store.path));
  ASSERT_TRUE(persist_offline_username(store, "steve").has_value());
  EXPECT_EQ(load_settings(store.path).current, (Settings{"steve", 3072}));

  // An invalid name writes nothing and is returned as the name error.
  EXPECT_FALSE(persist_offline_username(store, "ab").has_value());
  EXPECT_EQ(store.current.username, "steve");
  // The folder holds the settings file alone, so the saves left no temporary file behind.
  EXPECT_EQ(entries(store.path.parent_path()), std::vector<fs::path>{"settings.json"});
}

TEST(SettingsTest, AFailedWriteLeavesTheFileTheStoreAndNoTemporaryFile) {
  using Call = launcher_core::FaultInjectingFileOps::Call;
  struct Case {
    const char* name;
    Call call;
    SettingsError::Kind kind;
  };
  // Each case fails one step of the atomic write: creating the temporary file, or replacing the
  // real file with it. The two steps report different error kinds.
  const Case cases[] = {
      {"create", Call::Create, SettingsError::Kind::OpenAtomicFile},
      {"replace", Call::Replace, SettingsError::Kind::Commit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto sink = std::make_shared<CapturingLogSink>();
    ScopedLogSink scoped(sink);
    write_text(dir / "settings.json", "{\n  \"username\": \"Alex\",\n  \"memory_mib\": 2048\n}\n");
    SettingsStore store = load_settings(dir / "settings.json");
    launcher_core::FaultInjectingFileOps ops;
    ops.fail(c.call, {std::make_error_code(std::errc::permission_denied), -1});
    // Set after the load, so that reading uses the store's normal file operations and the saves
    // meet the fault. The store keeps a pointer, so ops must live as long as the store is used.
    store.ops = &ops;

    auto saved = save_memory_setting(store, 4096);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), c.kind);
    // The values in memory change after a successful write and not before, so the store still
    // matches the file.
    EXPECT_EQ(store.current, (Settings{"Alex", 2048}));

    auto identity = persist_offline_username(store, "Steve");
    ASSERT_TRUE(identity.has_value());  // a failed save never stops a launch
    EXPECT_EQ(store.current.username, "Alex");
    auto warnings = sink->events_with_message("failed to persist offline username");
    ASSERT_EQ(warnings.size(), 1u);
    // The username save fails at the same injected step as the memory save, so both carry the same
    // message. The caller gets the identity, and the failure shows up in the log.
    EXPECT_EQ(*warnings[0].field("error"), saved.error().message());

    EXPECT_EQ(read_settings_text(dir / "settings.json"),
              "{\n  \"username\": \"Alex\",\n  \"memory_mib\": 2048\n}\n");
    EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{"settings.json"});
  }
}

TEST(SettingsTest, ErrorTextsCarryNoPath) {
  using K = SettingsError::Kind;
  const std::pair<K, const char*> texts[] = {
      {K::Read, "failed to read launcher settings"},
      {K::InvalidJson, "launcher settings contain invalid JSON"},
      {K::MissingParent, "launcher settings path has no parent directory"},
      {K::MakeDirectory, "failed to create launcher settings directory"},
      {K::OpenAtomicFile, "failed to open atomic launcher settings file"},
      {K::Serialize, "failed to serialize launcher settings"},
      {K::Write, "failed to write launcher settings"},
      {K::Commit, "failed to commit launcher settings"},
  };
  for (const auto& [kind, text] : texts)
    EXPECT_EQ(SettingsError(kind, "/x/settings.json").message(), text);
  // A bare file name has an empty parent path, so there is no folder to create or to put the
  // temporary file in.
  SettingsStore bare{"settings.json", {}};
  auto saved = save_settings(bare, {});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), K::MissingParent);
}

}  // namespace
}  // namespace desktop
