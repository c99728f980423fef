// The runtime marker of a prepared NeoForge runtime: written after a preparation, and compared
// with the disk by the next one. Anything that changed is a miss (the processors run again);
// only a marker that cannot be read at all is an error.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/files/digest.hpp"
#include "core/minecraft/game_layout.hpp"
#include "core/minecraft/neoforge/runtime_cache.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tests/scratch_dir.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

// Checks when a prepared runtime may be reused. The fixture writes a version file and two
// generated files and keeps an identity and records that describe them; from these it builds a
// marker, which check() compares with the disk. The answer has three forms: true for a hit, false
// for a miss and an error for a marker that exists but cannot be read. Tests write a matching
// marker and then change either the marker or the disk, so the marker has to be written before the
// files are touched.
const std::string kVersionJson = R"({"id": "neoforge-21.1.77"})";
const std::string kPatched = "patched client bytes";
const std::string kSrg = "srg mappings";

// The members are public because the table of differences reaches them through a RuntimeCacheTest
// reference. Protected members could not be used that way from the derived class that TEST_F
// creates.
class RuntimeCacheTest : public ::testing::Test {
 public:
  // Also called by hand between table rows to restore the files, identity and records. It does not
  // remove a marker.
  void SetUp() override {
    write_text(version_json(), kVersionJson);
    write_text(patched(), kPatched);
    write_text(srg(), kSrg);
    identity_ = {"1.21.1-rc1", "21.1.77", sha1_hex("installer"), 4242};
    records_ = {{patched(), kPatched.size(), sha1_hex(kPatched)},
                {srg(), kSrg.size(), sha1_hex(kSrg)}};
  }

  fs::path game() const { return dir_ / "game"; }
  fs::path marker() const { return runtime_marker_path(game(), "neoforge-21.1.77"); }
  fs::path version_json() const { return version_json_path(game(), "neoforge-21.1.77"); }
  fs::path patched() const { return game() / "libraries/net/neoforged/client-patched.jar"; }
  fs::path srg() const { return game() / "libraries/net/neoforged/client-srg.txt"; }

  // Built from the current identity_ and records_, so a test changes those first to get a
  // different marker.
  RuntimeMarker marker_record() const {
    return build_runtime_marker(identity_, kVersionJson, records_);
  }
  // Writes the text directly, without write_runtime_marker, so tests can also store markers that a
  // real preparation would not produce.
  void write_marker(const RuntimeMarker& marker) const {
    write_text(this->marker(), *serialize_runtime_marker(marker));
  }

  std::expected<bool, NeoForgeError> check() {
    return runtime_.block_on(runtime_cache_is_current(runtime_.blocking_executor(), game(),
                                                      marker(), identity_, version_json()));
  }

  Runtime runtime_{2, 2};
  ScratchDir dir_;
  NeoForgeRuntimeIdentity identity_;
  std::vector<GeneratedRecord> records_;
};

TEST_F(RuntimeCacheTest, WrittenMarkerMatchesTheRuntimeItDescribes) {
  auto written = runtime_.block_on(write_runtime_marker(runtime_.blocking_executor(), marker(),
                                                        identity_, kVersionJson, records_));
  ASSERT_TRUE(written) << written.error().message();
  const std::string text = read_text(marker());
  // The file holds exactly what the serializer returns, which lets the other tests write markers
  // with write_marker and still stand for real ones.
  EXPECT_EQ(text, *serialize_runtime_marker(marker_record()));
  EXPECT_NE(text.find("\n  \"schema\": 1,\n"), std::string::npos);
  auto read = parse_runtime_marker(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version_json_sha1, sha1_hex(kVersionJson));
  EXPECT_EQ(read->generated, records_);
  EXPECT_EQ(check(), true);

  // With no generated files, a matching version file alone is a hit.
  records_.clear();
  write_marker(marker_record());
  EXPECT_EQ(check(), true);
}

// Each row makes one difference and expects false, not an error. Damaged JSON and an incomplete
// marker also count as misses, so the runtime is simply prepared again.
TEST_F(RuntimeCacheTest, AnyDifferenceIsAMiss) {
  using Change = std::function<void(RuntimeCacheTest&)>;
  // Captures the edit by value, because the returned function runs after this call has ended.
  auto with_marker = [](std::function<void(RuntimeMarker&)> edit) -> Change {
    return [edit](RuntimeCacheTest& t) {
      RuntimeMarker marker = t.marker_record();
      edit(marker);
      t.write_marker(marker);
    };
  };
  auto with_text = [](std::string text) -> Change {
    return [text](RuntimeCacheTest& t) { write_text(t.marker(), text); };
  };
  const std::vector<std::pair<std::string, Change>> cases = {
      {"no marker", [](RuntimeCacheTest&) {}},
      {"not JSON", with_text("{\"schema\": 1,")},
      {"no generated list",
       with_text(R"({"schema":1,"minecraftVersion":"1.21.1-rc1","loaderVersion":"21.1.77",)"
                 R"("installerSha1":"x","installerSize":4242,"versionJsonSha1":"y"})")},
      {"schema 2", with_marker([](RuntimeMarker& m) { m.schema = 2; })},
      {"version in another letter case",
       with_marker([](RuntimeMarker& m) { m.minecraft_version = "1.21.1-RC1"; })},
      {"other loader", with_marker([](RuntimeMarker& m) { m.loader_version = "21.1.78"; })},
      {"installer digest in upper case", with_marker([](RuntimeMarker& m) {
         // Digests are compared as exact text, so the same digest in capitals does not match.
         for (char& c : m.installer_sha1) c = static_cast<char>(std::toupper(c));
       })},
      {"installer size", with_marker([](RuntimeMarker& m) { m.installer_size = 4243; })},
      {"version file changed",
       [](RuntimeCacheTest& t) {
         t.write_marker(t.marker_record());
         write_text(t.version_json(), R"({"id": "neoforge-21.1.78"})");
       }},
      {"version file missing",
       [](RuntimeCacheTest& t) {
         t.write_marker(t.marker_record());
         fs::remove(t.version_json());
       }},
      {"generated file changed, same size",
       [](RuntimeCacheTest& t) {
         t.write_marker(t.marker_record());
         std::string changed = kSrg;
         // Changes one letter and keeps the length. The recorded size still fits, so the digest
         // alone can reveal the change.
         changed[0] = 'S';
         write_text(t.srg(), changed);
       }},
      {"generated file missing",
       [](RuntimeCacheTest& t) {
         t.write_marker(t.marker_record());
         fs::remove(t.patched());
       }},
      {"generated file replaced by a folder",
       [](RuntimeCacheTest& t) {
         t.write_marker(t.marker_record());
         // The file has to go before a folder can take its name. SetUp does not remove that
         // folder, which is why this row has to stay the last one.
         fs::remove(t.srg());
         fs::create_directories(t.srg());
       }},
  };
  for (const auto& [name, change] : cases) {
    // SetUp would leave the marker of the previous row in place, and the row without a marker
    // would then not test what it says.
    fs::remove_all(marker());
    SetUp();
    change(*this);
    auto result = check();
    ASSERT_TRUE(result) << name << ": " << result.error().message();
    EXPECT_FALSE(*result) << name;
  }
}

TEST_F(RuntimeCacheTest, RecordsMustStayInsideTheGameFolder) {
  // A matching file that a record reaches through ".." or from another folder is no hit.
  write_text(dir_ / "outside.jar", kPatched);
  write_text(dir_ / "game2/lib.jar", kPatched);
  // The files have the recorded size and digest, so only the path can cause the miss. "game2"
  // begins with the same letters as "game" and would pass a plain text prefix test. The last path
  // does lead to a file inside the game folder, but its "." segment is enough to refuse it.
  for (const fs::path& path : {game() / "../outside.jar", dir_ / "game2/lib.jar",
                               game() / "libraries/./net/neoforged/client-patched.jar"}) {
    records_ = {{path, kPatched.size(), sha1_hex(kPatched)}};
    write_marker(marker_record());
    EXPECT_EQ(check(), false) << path;
  }
}

TEST_F(RuntimeCacheTest, UnknownKeysAreSkipped) {
  std::string text = *serialize_runtime_marker(marker_record());
  // Position 1 is just after the opening brace, so the unknown key comes before the known ones.
  text.insert(1, "\n  \"writtenBy\": \"a later launcher\",");
  write_text(marker(), text);
  EXPECT_EQ(check(), true);
}

TEST_F(RuntimeCacheTest, AMarkerThatCannotBeReadIsAnError) {
  // A folder at the marker's path exists but cannot be read as a file. That differs from having no
  // marker, which is a miss.
  fs::create_directories(marker());
  auto result = check();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "failed to read NeoForge runtime marker " + marker().string());
}

TEST_F(RuntimeCacheTest, AFailedMarkerWriteLeavesThePreviousMarker) {
  write_marker(marker_record());
  const std::string before = read_text(marker());
  FaultInjectingFileOps ops;
  // Fails the first replace call. The old marker survives only if the new text is written
  // elsewhere and then swapped in.
  ops.fail(FaultInjectingFileOps::Call::Replace, {.times = 1});
  auto written = runtime_.block_on(
      write_runtime_marker(runtime_.blocking_executor(), marker(), identity_, "{}", {}, ops));
  ASSERT_FALSE(written);
  // The attempted marker had a different version text and no records, so equal bytes prove that
  // nothing of it reached the file.
  EXPECT_EQ(read_text(marker()), before);
}

}  // namespace
}  // namespace launcher_core
