#include "core/update/download.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "core/files/digest.hpp"
#include "core/tests/scratch_dir.hpp"
#include "core/update/staging.hpp"
#include "platform/tests/executable_images.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/zip_builder.hpp"

namespace launcher_core::update {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launcher_core::testing::read_text;
using launcher_core::testing::ScratchDir;
using launcher_core::testing::write_text;
using test_support::ScriptedResponse;
using test_support::TestHttpServer;
using test_support::ZipBuilder;
using E = LauncherUpdateError;

const std::string kArchivePath = "/download/launcher/QuorvaleLauncher-0.1.3.zip";

Url test_url(std::string_view text) { return *Url::parse(text); }

// A release executable of this system's format, and one of the other system's.
std::string executable() {
#ifdef _WIN32
  return platform::testing::pe_image();
#else
  return platform::testing::elf_image();
#endif
}
std::string foreign_executable() {
#ifdef _WIN32
  return platform::testing::elf_image();
#else
  return platform::testing::pe_image();
#endif
}
const std::string kReadme = "Quorvale Launcher 0.1.3\n";

std::string release(const std::string& exe = executable(), const std::string& readme = kReadme) {
  return ZipBuilder().file("QuorvaleLauncher.exe", exe).file("README.txt", readme).bytes();
}

// The ".launcher-update-" folders in a folder.
std::vector<fs::path> staging_folders(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".launcher-update-")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

template <class V>
bool is(const E& error) {
  return error.get_if<V>() != nullptr;
}

class UpdateDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = new_launcher_update_client(test_url(server.base_url()), runtime.network_executor(),
                                            client_options());
    if (!built) throw std::runtime_error(built.error().message());
    client.emplace(std::move(*built));
  }

  virtual UpdateClientOptions client_options() { return {}; }

  UpdateOffer offer_for(const std::string& archive) const {
    return UpdateOffer{"0.1.3", test_url(server.url(kArchivePath)), sha256_hex(archive),
                       archive.size()};
  }

  struct Run {
    std::expected<StagedUpdate, LauncherUpdateError> result;
    std::vector<UpdateProgress> progress;  // as the reader saw them
    bool closed = false;                   // the channel closed at the end
    std::chrono::steady_clock::duration elapsed{};
  };

  Run download(UpdateOffer offer, CancelToken cancel = {}, DownloadLimits limits = {}) {
    Watch<UpdateProgress> channel(UpdateProgress{});
    auto receiver = channel.subscribe();
    auto seen = std::make_shared<std::vector<UpdateProgress>>();
    auto closed = std::make_shared<std::atomic<bool>>(false);
    auto reader = runtime.spawn(
        [](WatchReceiver<UpdateProgress> receiver,
           std::shared_ptr<std::vector<UpdateProgress>> seen,
           std::shared_ptr<std::atomic<bool>> closed) mutable -> asio::awaitable<void> {
          while (co_await receiver.changed()) seen->push_back(receiver.get());
          closed->store(true);
        }(receiver, seen, closed),
        asio::use_future);
    const auto start = std::chrono::steady_clock::now();
    auto result = runtime.block_on(
        download_launcher_update(*client, std::move(offer), scratch.path(), std::move(cancel),
                                 std::move(channel), runtime.blocking_executor(), limits));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    reader.get();
    return Run{std::move(result), *seen, closed->load(), elapsed};
  }

  Runtime runtime;
  TestHttpServer server;
  ScratchDir scratch;
  std::optional<LauncherUpdateClient> client;
};

TEST_F(UpdateDownloadTest, ASuccessLeavesTheTwoFilesWithTheirDigests) {
  const std::string exe = executable();
  const std::string archive = release(exe);
  server.on(kArchivePath, ScriptedResponse::ok(archive, "application/zip"));
  Run run = download(offer_for(archive));
  ASSERT_TRUE(run.result) << run.result.error().message();
  StagedUpdate& staged = *run.result;

  const fs::path folder = staged.staging.path();
  EXPECT_EQ(folder.parent_path(), scratch.path());
  EXPECT_EQ(staging_folders(scratch.path()), std::vector<fs::path>{folder});
  EXPECT_TRUE(folder.filename().string().starts_with(".launcher-update-"));
  EXPECT_EQ(folder.filename().string().size(), 17u + 6u);
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).generic_string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"in-use.lock", "new", "new/QuorvaleLauncher.exe",
                                             "new/README.txt"}));
  // Held by this process until the hand-over: a start-up's clean-up leaves it alone.
  auto alone = take_unheld_staging_folder(folder);
  ASSERT_TRUE(alone) << alone.error().message();
  EXPECT_FALSE(*alone);
  EXPECT_EQ(read_text(folder / "new/QuorvaleLauncher.exe"), exe);
  EXPECT_EQ(staged.executable_sha256, sha256_hex(exe));
  EXPECT_EQ(staged.readme_sha256, sha256_hex(kReadme));
  EXPECT_EQ(staged.version, "0.1.3");
#ifndef _WIN32  // (Windows files carry no permission bits.)
  EXPECT_EQ(fs::status(folder / "new/QuorvaleLauncher.exe").permissions() & fs::perms::all,
            fs::perms(0755));
#endif

  // The phases in order, ending with the checks of the whole archive.
  ASSERT_FALSE(run.progress.empty());
  for (std::size_t i = 1; i < run.progress.size(); ++i) {
    EXPECT_LE(run.progress[i - 1].phase, run.progress[i].phase);
  }
  EXPECT_EQ(run.progress.back(), (UpdateProgress{archive.size(), archive.size(), 2}));
  for (const auto& value : run.progress) EXPECT_EQ(value.total, archive.size());
  EXPECT_TRUE(run.closed);

  // Dropping the staged update removes its folder.
  { StagedUpdate dropped = std::move(staged); }
  EXPECT_TRUE(staging_folders(scratch.path()).empty());
}

TEST_F(UpdateDownloadTest, FailuresOfTheTransferLeaveNothingBehind) {
  const std::string archive = release();
  const UpdateOffer offer = offer_for(archive);
  struct Case {
    const char* name;
    ScriptedResponse response;
    std::function<bool(const E&)> expected;
    UpdateOffer offer;
  };
  UpdateOffer wrong_digest = offer;
  wrong_digest.sha256 = std::string(64, '0');
  UpdateOffer other_origin = offer;
  other_origin.url = test_url("http://localhost:1/download/launcher/a.zip");
  const auto chunked = ScriptedResponse::Framing::Chunked;
  std::vector<Case> cases = {
      {"Content-Length one byte short",
       ScriptedResponse::ok(archive).declared_length(std::to_string(archive.size() - 1)),
       is<E::SizeMismatch>, offer},
      {"Content-Length one byte long",
       ScriptedResponse::ok(archive).declared_length(std::to_string(archive.size() + 1)),
       is<E::SizeMismatch>, offer},
      {"one byte too many without a length", ScriptedResponse::ok(archive + "x").framed(chunked),
       is<E::SizeMismatch>, offer},
      {"one byte short without a length",
       ScriptedResponse::ok(archive.substr(0, archive.size() - 1)).framed(chunked),
       is<E::SizeMismatch>, offer},
      {"another digest", ScriptedResponse::ok(archive), is<E::ChecksumMismatch>, wrong_digest},
      {"404", ScriptedResponse::with_status(404), is<E::HttpStatus>, offer},
      {"a redirect", ScriptedResponse::redirect(302, kArchivePath), is<E::HttpStatus>, offer},
      {"a broken connection", ScriptedResponse::connection_reset(), is<E::Unavailable>, offer},
      {"an offer no longer on the server's origin", ScriptedResponse::ok(archive),
       is<E::InvalidMetadata>, other_origin},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on(kArchivePath, c.response);
    Run run = download(c.offer);
    ASSERT_FALSE(run.result);
    EXPECT_TRUE(c.expected(run.result.error())) << run.result.error().message();
    EXPECT_TRUE(staging_folders(scratch.path()).empty());
    EXPECT_TRUE(run.closed);
  }
}

TEST_F(UpdateDownloadTest, ALimitAboveTheOfferStopsAtTheFirstByteTooMany) {
  const std::string archive = release();
  server.on(kArchivePath, ScriptedResponse::ok(archive).framed(ScriptedResponse::Framing::Chunked));
  DownloadLimits limits;
  limits.max_archive_bytes = archive.size() - 1;
  Run run = download(offer_for(archive), {}, limits);
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(is<E::SizeMismatch>(run.result.error()));
  EXPECT_TRUE(staging_folders(scratch.path()).empty());
}

TEST_F(UpdateDownloadTest, ATokenSetBeforeTheStartCreatesNothing) {
  const std::string archive = release();
  server.on(kArchivePath, ScriptedResponse::ok(archive));
  CancelToken cancel;
  cancel_token_cancel(cancel);
  Run run = download(offer_for(archive), cancel);
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(is<E::Cancelled>(run.result.error()));
  EXPECT_TRUE(fs::is_empty(scratch.path()));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(UpdateDownloadTest, CancellingWhileTheBodyArrivesEndsAtOnce) {
  const std::string archive = release();
  server.on(kArchivePath, ScriptedResponse::ok(archive).stalled_after(100));
  CancelToken cancel;
  std::thread canceller([&] {
    // Once the request is being answered (the head and 100 bytes are on their way).
    server.wait_for_in_flight(1, 60s);
    cancel_token_cancel(cancel);
  });
  Run run = download(offer_for(archive), cancel);
  canceller.join();
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(is<E::Cancelled>(run.result.error())) << run.result.error().message();
  EXPECT_TRUE(staging_folders(scratch.path()).empty());
}

// Progress values during a download that takes a while: a `Downloading` value at most once per
// interval (the count is bounded by the time taken), the last one possibly short of the total.
TEST_F(UpdateDownloadTest, DownloadingProgressIsThrottled) {
  const std::string archive = release(executable() + std::string(20000, 'p'));
  server.on(kArchivePath, ScriptedResponse::ok(archive).trickled(archive.size() / 30 + 1, 30ms));
  DownloadLimits limits;
  limits.progress_interval = 200ms;
  Run run = download(offer_for(archive), {}, limits);
  ASSERT_TRUE(run.result) << run.result.error().message();
  std::size_t downloading = 0;
  std::uint64_t last = 0;
  for (const auto& value : run.progress) {
    if (value.phase != 0) continue;
    ++downloading;
    EXPECT_GE(value.downloaded, last);
    last = value.downloaded;
  }
  ASSERT_GE(downloading, 2u);  // the first (0) and at least one while the body arrived
  const auto intervals = run.elapsed / limits.progress_interval;
  EXPECT_LE(downloading, static_cast<std::size_t>(intervals) + 1);
  EXPECT_EQ(run.progress.front().downloaded, 0u);
}

class UpdateDownloadIdleTest : public UpdateDownloadTest {
 protected:
  UpdateClientOptions client_options() override {
    UpdateClientOptions options;
    options.idle_timeout = 400ms;
    return options;
  }
};

// The download has no total limit: a slow body that never pauses for the idle limit completes;
// one that stops fails.
TEST_F(UpdateDownloadIdleTest, ASteadyBodyOutlastsTheIdleLimitAndAStallFails) {
  const std::string archive = release(executable() + std::string(4000, 's'));
  server.on(kArchivePath, ScriptedResponse::ok(archive).trickled(archive.size() / 20 + 1, 100ms));
  Run steady = download(offer_for(archive));
  ASSERT_TRUE(steady.result) << steady.result.error().message();
  EXPECT_GT(steady.elapsed, 1000ms);  // well beyond the idle limit in total

  { StagedUpdate dropped = std::move(*steady.result); }
  server.on(kArchivePath, ScriptedResponse::ok(archive).stalled_after(archive.size() / 2));
  Run stalled = download(offer_for(archive));
  ASSERT_FALSE(stalled.result);
  EXPECT_TRUE(is<E::Unavailable>(stalled.result.error())) << stalled.result.error().message();
  EXPECT_TRUE(staging_folders(scratch.path()).empty());
}

// Cancelling while the archive is unpacked: noticed before the next 64 KiB piece, and the
// staging folder goes with the partly written "new" folder.
TEST_F(UpdateDownloadTest, CancellingDuringTheUnpackingRemovesEverything) {
  // Large and compressible: many pieces to unpack from a small archive.
  const std::string exe = executable() + std::string(64u << 20, 'u');
  const std::string archive = release(exe);
  server.on(kArchivePath, ScriptedResponse::ok(archive));
  // Small pieces: the unpacking takes a while, and each piece looks at the token first.
  DownloadLimits limits;
  limits.unpack_buffer_bytes = 1024;
  CancelToken cancel;
  std::atomic<bool> done{false};
  std::optional<std::uintmax_t> seen_size;
  std::thread canceller([&] {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      for (const auto& folder : staging_folders(scratch.path())) {
        std::error_code error;
        const auto size = fs::file_size(folder / "new/QuorvaleLauncher.exe", error);
        if (!error && size > 0) {
          seen_size = size;
          cancel_token_cancel(cancel);
          return;
        }
      }
      std::this_thread::yield();
    }
  });
  Run run = download(offer_for(archive), cancel, limits);
  done = true;
  canceller.join();
  ASSERT_TRUE(seen_size) << "the unpacking was never seen";
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(is<E::Cancelled>(run.result.error())) << run.result.error().message();
  EXPECT_TRUE(staging_folders(scratch.path()).empty());
}

// ---------------------------------------------------------------------------------------------
// The archive's contents

class ReleaseArchiveTest : public ::testing::Test {
 protected:
  // Unpacks `archive` as the download does, into a fresh staging folder.
  std::expected<ReleaseDigests, LauncherUpdateError> unpack(const std::string& archive,
                                                            DownloadLimits limits = {}) {
    const fs::path staging = scratch / ("stage" + std::to_string(++count_));
    fs::create_directories(staging);
    write_text(staging / "release.zip", archive);
    return extract_release_archive(staging / "release.zip", staging, CancelToken{}, limits);
  }

  ScratchDir scratch;
  int count_ = 0;
};

TEST_F(ReleaseArchiveTest, OnlyTheTwoFilesInTheRootAsPlainFiles) {
  using test_support::ZipEntrySpec;
  const std::string exe = executable();
  ZipEntrySpec windows_folder = ZipEntrySpec::file("README.txt", kReadme);
  windows_folder.unix_mode = std::nullopt;
  windows_folder.dos_attributes = 0x10;
  ZipEntrySpec windows_file = ZipEntrySpec::file("README.txt", kReadme);
  windows_file.unix_mode = std::nullopt;
  ZipEntrySpec fifo = ZipEntrySpec::file("README.txt", kReadme);
  fifo.unix_mode = test_support::kUnixFifoMode;

  // libzip writes no archive with one name twice: the second name is changed afterwards.
  const std::string duplicated = test_support::rename_entry(
      ZipBuilder().file("QuorvaleLauncher.exe", exe).file("QuorvaleLauncher.exX", exe).bytes(),
      "QuorvaleLauncher.exX", "QuorvaleLauncher.exe");
  struct Case {
    const char* name;
    std::string archive;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"the executable and the readme", release(exe), true},
      {"the readme first",
       ZipBuilder().file("README.txt", kReadme).file("QuorvaleLauncher.exe", exe).bytes(), true},
      {"a readme made on Windows",
       ZipBuilder().file("QuorvaleLauncher.exe", exe).entry(windows_file).bytes(), true},
      {"only the executable", ZipBuilder().file("QuorvaleLauncher.exe", exe).bytes(), false},
      {"a third file",
       ZipBuilder()
           .file("QuorvaleLauncher.exe", exe)
           .file("README.txt", kReadme)
           .file("x", "x")
           .bytes(),
       false},
      {"the readme in a folder",
       ZipBuilder().file("QuorvaleLauncher.exe", exe).file("docs/README.txt", kReadme).bytes(),
       false},
      {"the executable behind a backslash",
       ZipBuilder().file("bin\\QuorvaleLauncher.exe", exe).file("README.txt", kReadme).bytes(),
       false},
      {"a folder entry",
       ZipBuilder().file("QuorvaleLauncher.exe", exe).directory("README.txt").bytes(), false},
      {"a folder made on Windows",
       ZipBuilder().file("QuorvaleLauncher.exe", exe).entry(windows_folder).bytes(), false},
      {"the readme as a symbolic link",
       ZipBuilder().file("QuorvaleLauncher.exe", exe).symlink("README.txt", "/etc/passwd").bytes(),
       false},
      {"the readme as a pipe", ZipBuilder().file("QuorvaleLauncher.exe", exe).entry(fifo).bytes(),
       false},
      {"another letter case",
       ZipBuilder().file("quorvalelauncher.exe", exe).file("README.txt", kReadme).bytes(), false},
      {"one name twice", duplicated, false},
      {"a 32-bit executable (ELF32)", release(platform::testing::elf_image({.elf_class = 1})),
       false},
      {"an AArch64 executable", release(platform::testing::elf_image({.machine = 183})), false},
      {"an object file (ET_REL)", release(platform::testing::elf_image({.type = 1})), false},
      {"an executable shorter than 64 bytes", release(std::string(63, '\x7f')), false},
      {"the other system's executable", release(foreign_executable()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = unpack(c.archive);
    if (c.accepted) {
      EXPECT_TRUE(result) << result.error().message();
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(is<E::UnexpectedArchiveLayout>(result.error())) << result.error().message();
    }
  }
}

TEST_F(ReleaseArchiveTest, TheWindowsBuildChecksForAPe32PlusImage) {
  DownloadLimits windows;
  windows.executable_format = platform::ExecutableFormat::WindowsX64;
  using platform::testing::PeShape;
  struct Case {
    const char* name;
    std::string exe;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"PE32+ for x86-64", platform::testing::pe_image(), true},
      {"PE32", platform::testing::pe_image({.magic = 0x010B}), false},
      {"ARM64", platform::testing::pe_image({.machine = 0xAA64}), false},
      {"not an executable image", platform::testing::pe_image({.characteristics = 0x0020}), false},
      {"shorter than 64 bytes", std::string("MZ") + std::string(40, '\0'), false},
      {"an ELF file", platform::testing::elf_image(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = unpack(release(c.exe), windows);
    if (c.accepted) {
      EXPECT_TRUE(result) << result.error().message();
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(is<E::UnexpectedArchiveLayout>(result.error()));
    }
  }
}

TEST_F(ReleaseArchiveTest, SizesAsDeclaredAndWithinTheLimits) {
  const std::string exe = executable();
  DownloadLimits small_sum;
  small_sum.max_declared_bytes = exe.size() + kReadme.size() - 1;
  const std::string longer = test_support::declare_uncompressed_size(
      release(exe), "README.txt", static_cast<std::uint32_t>(kReadme.size() - 1));
  const std::string shorter = test_support::declare_uncompressed_size(
      release(exe), "README.txt", static_cast<std::uint32_t>(kReadme.size() + 1));
  struct Case {
    const char* name;
    std::string archive;
    DownloadLimits limits;
    bool size_mismatch;  // else: unpacked
  };
  const std::vector<Case> cases = {
      {"an empty readme", release(exe, ""), {}, true},
      {"a readme of 1 MiB", release(exe, std::string(1048576, 'r')), {}, false},
      {"a readme of 1 MiB and a byte", release(exe, std::string(1048577, 'r')), {}, true},
      {"declared sizes above the sum limit", release(exe), small_sum, true},
      {"data longer than declared", longer, {}, true},
      {"data shorter than declared", shorter, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = unpack(c.archive, c.limits);
    if (!c.size_mismatch) {
      EXPECT_TRUE(result) << result.error().message();
      continue;
    }
    ASSERT_FALSE(result);
    // The ZIP reader may notice a lie itself, from the entry's checksum: then the data could not
    // be read.
    EXPECT_TRUE(is<E::SizeMismatch>(result.error()) || is<E::Io>(result.error()))
        << result.error().message();
  }
  auto empty =
      unpack(ZipBuilder().file("QuorvaleLauncher.exe", "").file("README.txt", kReadme).bytes());
  ASSERT_FALSE(empty);
  EXPECT_TRUE(is<E::SizeMismatch>(empty.error()));
}

TEST_F(ReleaseArchiveTest, NotAZipArchive) {
  auto garbage = unpack("this is not a ZIP archive");
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(is<E::InvalidArchive>(garbage.error())) << garbage.error().message();
  EXPECT_TRUE(garbage.error().message().starts_with("Некорректный ZIP обновления: "));
  auto missing = extract_release_archive(scratch / "missing.zip", scratch.path(), CancelToken{});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is<E::Io>(missing.error()));
}

}  // namespace
}  // namespace launcher_core::update
