// The release package as the build makes it (`cmake/PackageRelease.cmake`, the `package` target),
// checked with the self-update's own code: the archive unpacks through
// `extract_release_archive` into exactly the program and README.txt, the program carries the
// build's version in its version record (`read_exe_version`), and the JSON line reads as the
// update metadata and names the archive's digest and size.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/cancel.hpp"
#include "core/tests/scratch_dir.hpp"
#include "core/update/download.hpp"
#include "core/update/handover.hpp"
#include "core/update/launcher_update_records.hpp"
#include "core/update/staging.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;
using launcher_core::CancelToken;
using launcher_core::testing::read_text;
using launcher_core::testing::ScratchDir;
using launcher_core::testing::write_text;
using namespace launcher_core::update;

// The outcome of one run. A code of 255 also stands for a process that could not be started or
// waited for, so failures of the test's own setup show up as a failed run.
struct ScriptRun {
  std::uint32_t code = 0;
  std::string output;
};

// Runs the packaging script as the `package` target does.
ScriptRun package(const fs::path& executable, const fs::path& readme, const std::string& version,
                  const fs::path& output) {
  // The -D definitions have to come before -P, because cmake sets only those that precede the
  // script. The arguments go as a list, so a path with spaces needs no quoting.
  platform::Command command{
      RELEASE_CMAKE,
      {"-DEXECUTABLE=" + executable.string(), "-DREADME=" + readme.string(), "-DVERSION=" + version,
       "-DPLATFORM=" RELEASE_PLATFORM, "-DOUTPUT_DIR=" + output.string(), "-P", RELEASE_SCRIPT},
      {}};
  auto output_text = std::make_shared<std::string>();
  auto mutex = std::make_shared<std::mutex>();
  platform::ProcessCallbacks callbacks;
  // The callback shares ownership of the buffer and the mutex, so both live as long as it does,
  // even if this function returns first.
  callbacks.on_output = [output_text, mutex](platform::OutputStream, std::string_view bytes) {
    std::lock_guard lock(*mutex);
    output_text->append(bytes);
  };
  auto child = platform::ChildProcess::start(command, std::move(callbacks));
  if (!child) return {255, "cannot start cmake: " + child.error().message()};
  const auto result = child->wait();
  // The lock is held until the returned copy of the output is made, so no append can run during
  // the copy.
  std::lock_guard lock(*mutex);
  return {result ? result->code : 255, *output_text};
}

// Looks at one level only and gives bare names, so a stray subfolder is seen too. A set makes the
// comparison independent of the directory's order, and a missing folder throws.
std::set<std::string> entries_of(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST(ReleasePackage, HoldsTheProgramOfThisVersionAndTheReadmeAsTheSelfUpdateReadsThem) {
  ScratchDir scratch;
  const fs::path output = scratch / "release";
  const ScriptRun run = package(RELEASE_PROGRAM, RELEASE_README, LAUNCHER_VERSION_OF_BUILD, output);
  // Stops the test here, with the script's output as the message, because the checks that follow
  // need the files it makes.
  ASSERT_EQ(run.code, 0u) << run.output;

  const std::string name = "QuorvaleLauncher-" LAUNCHER_VERSION_OF_BUILD "-" RELEASE_PLATFORM;
  EXPECT_EQ(entries_of(output), (std::set<std::string>{name + ".zip", name + ".json"}))
      << "only the archive and its JSON line are left";
  const fs::path archive = output / (name + ".zip");
  ASSERT_TRUE(fs::is_regular_file(archive));

  // The JSON line is the server's answer to "/api/launcher-update" for this archive.
  const std::string line = read_text(output / (name + ".json"));
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  // The first line break being the last character proves that there is exactly one line.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
  const auto metadata = parse_update_metadata(line);
  ASSERT_TRUE(metadata) << metadata.error().message();
  EXPECT_EQ(metadata->version, LAUNCHER_VERSION_OF_BUILD);
  EXPECT_EQ(metadata->url, "/download/launcher/" + name + ".zip");
  // Size and digest are measured again on the finished archive, so metadata taken before the
  // archive was complete would not match.
  EXPECT_EQ(metadata->size, fs::file_size(archive));
  const auto archive_digest = hash_file_for_update(archive);
  ASSERT_TRUE(archive_digest);
  EXPECT_EQ(metadata->sha256, *archive_digest);

  // Unpacked as a downloaded update is: exactly the two files, the program's header checked.
  const fs::path staging = scratch / "staging";
  // The folder is made before extraction, which puts the files into its "new" subfolder.
  fs::create_directories(staging);
  const auto digests = extract_release_archive(archive, staging, CancelToken{});
  ASSERT_TRUE(digests) << digests.error().message();
  EXPECT_EQ(entries_of(staging / "new"),
            (std::set<std::string>{"QuorvaleLauncher.exe", "README.txt"}));
  // Comparing with the digests of the input files shows that packing and unpacking left their
  // bytes unchanged.
  EXPECT_EQ(digests->executable_sha256, hash_file_for_update(RELEASE_PROGRAM).value());
  EXPECT_EQ(digests->readme_sha256, hash_file_for_update(RELEASE_README).value());
  const auto executable =
      platform::has_execute_permission(staging / "new" / "QuorvaleLauncher.exe");
  // The first half checks that the permission could be read at all, the second that it is granted.
  EXPECT_TRUE(executable && *executable)
      << "the program stays executable where the system has that permission";

  // The hand-over's version check accepts the program for this version only.
  const fs::path program = staging / "new" / "QuorvaleLauncher.exe";
  const auto same = read_exe_version(program, LAUNCHER_VERSION_OF_BUILD);
  // The message is built only when the expectation fails, so error() is not called on a success.
  EXPECT_TRUE(same) << same.error().message();
  // The counterpart of the check above: without it, a function that accepts every version would
  // pass.
  EXPECT_FALSE(read_exe_version(program, "9.9.9"));
}

// Each case spoils one input and keeps the others valid, so a refusal can be traced to that input.
TEST(ReleasePackage, RefusesWhatTheSelfUpdateWouldRefuse) {
  ScratchDir scratch;
  write_text(scratch / "empty.txt", "");
  // 1048577 bytes is 1 MiB plus one, the smallest size over the limit.
  write_text(scratch / "huge.txt", std::string(1048577, 'x'));
  struct Case {
    const char* what;
    fs::path executable;
    fs::path readme;
    std::string version;
  };
  const Case cases[] = {
      {"a pre-release version", RELEASE_PROGRAM, RELEASE_README, "0.1.3-beta"},
      {"a version with a build number", RELEASE_PROGRAM, RELEASE_README, "0.1.3.1"},
      {"an empty readme", RELEASE_PROGRAM, scratch / "empty.txt", LAUNCHER_VERSION_OF_BUILD},
      {"a readme over 1 MiB", RELEASE_PROGRAM, scratch / "huge.txt", LAUNCHER_VERSION_OF_BUILD},
      {"no program", scratch / "missing.exe", RELEASE_README, LAUNCHER_VERSION_OF_BUILD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases use the same folder and it is not emptied between them, so a file left by one case
    // would fail the later ones as well.
    const fs::path output = scratch / "release";
    const ScriptRun run = package(c.executable, c.readme, c.version, output);
    EXPECT_NE(run.code, 0u);
    // A cmake that could not be started also gives a code other than 0. Finding the script's name
    // in the output shows that the script itself stopped the run.
    EXPECT_NE(run.output.find("PackageRelease"), std::string::npos) << run.output;
    // The folder may be absent or present but empty; only content in it counts as a failure.
    EXPECT_FALSE(fs::exists(output) && !fs::is_empty(output)) << "nothing is written";
  }
}

}  // namespace
