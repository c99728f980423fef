// The local server's launcher update, taken by the launcher's own update check and download:
// the release packed from two files, the switches per metadata field, the faults on both paths,
// the archive's rate limit and the request log.

#include <gtest/gtest.h>

#include <fstream>

#include "core/files/digest.hpp"
#include "core/update/download.hpp"
#include "platform/tests/executable_images.hpp"
#include "tests/support/zip_writer.hpp"
#include "tools/devserver/server.hpp"

namespace devserver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launcher_core::Runtime;
using launcher_core::Url;
using launcher_core::update::LauncherUpdateClient;
using launcher_core::update::UpdateOffer;
using E = launcher_core::LauncherUpdateError;

// Each test gets its own folder with a launcher and a readme to pack, and calls start() itself so
// that it can choose the server's options first. check() and download() then run the client's two
// steps against that server, and a test can change the server's switches or faults in between.
class DevServerLauncherUpdateTest : public ::testing::Test {
 protected:
  DevServerLauncherUpdateTest() {
    folder_ = fs::temp_directory_path() /
              ("devserver-launcher-update-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The process id in the name keeps parallel test processes apart. An id can come round again,
    // so remains of an earlier run are cleared first.
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "install");
    // An ELF x86-64 header, then bytes that do not compress, so the archive keeps its size.
    executable_ = platform::testing::elf_image();
    // The fixed start value gives the same executable on each run. Unsigned arithmetic wraps at
    // 2^32, and the top byte is taken because the low bits of such a generator repeat after short
    // periods.
    std::uint32_t state = 12345;
    while (executable_.size() < 40000) {
      state = state * 1664525u + 1013904223u;
      executable_ += static_cast<char>(state >> 24);
    }
    std::ofstream(folder_ / "launcher", std::ios::binary) << executable_;
    std::ofstream(folder_ / "README.txt", std::ios::binary) << "readme 0.1.3\n";
  }
  // The server goes before the folder its release was read from. The error_code overload keeps a
  // failed removal from throwing out of the destructor.
  ~DevServerLauncherUpdateTest() override {
    server_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Returns void because the ASSERT macros need it. The caller's faults and switches are kept, but
  // threads and launcher_release are overwritten.
  void start(ServerOptions options = {}) {
    options.threads = 2;
    options.launcher_release =
        LauncherReleaseSource{folder_ / "launcher", folder_ / "README.txt", "0.1.3", ""};
    auto world = small_test_world();
    ASSERT_TRUE(world) << world.error();
    auto server = DevServer::start(*world, std::move(options));
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    // The client can be made only now, since the base URL is known once the server runs.
    auto client = launcher_core::update::new_launcher_update_client(
        *Url::parse(server_->base_url()), runtime_.network_executor());
    ASSERT_TRUE(client);
    client_.emplace(std::move(*client));
  }

  // The two layers mean different things: an error is a failed check, while an empty optional is a
  // good check that found no update.
  std::expected<std::optional<UpdateOffer>, E> check() {
    launcher_core::update::UpdateCheckSettings settings;
    settings.running_version = "0.1.2";
    settings.platform = "linux-x64";
    return runtime_.block_on(launcher_core::update::check_launcher_update(*client_, settings));
  }

  // The offer goes in as the server gave it, so a false digest or size in the metadata is left for
  // the download to find.
  std::expected<launcher_core::update::StagedUpdate, E> download(UpdateOffer offer) {
    using launcher_core::update::UpdateProgress;
    return runtime_.block_on(launcher_core::update::download_launcher_update(
        *client_, std::move(offer), folder_ / "install", {},
        launcher_core::Watch<UpdateProgress>(UpdateProgress{}), runtime_.blocking_executor()));
  }

  fs::path folder_;
  std::string executable_;
  // Members are destroyed in reverse order, so the client, made with this runtime's network
  // executor, ends before it.
  Runtime runtime_{2, 2};
  std::unique_ptr<DevServer> server_;
  std::optional<LauncherUpdateClient> client_;
};

TEST_F(DevServerLauncherUpdateTest, OffersTheReleaseItPackedAndServesItsArchive) {
  start();
  auto offer = check();
  ASSERT_TRUE(offer) << offer.error().message();
  ASSERT_TRUE(*offer);
  EXPECT_EQ((*offer)->version, "0.1.3");
  EXPECT_EQ((*offer)->url.as_string(),
            server_->base_url() + "/download/launcher/QuorvaleLauncher-0.1.3.zip");

  auto staged = download(**offer);
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_EQ(staged->executable_sha256, launcher_core::sha256_hex(executable_));
  EXPECT_EQ(staged->readme_sha256, launcher_core::sha256_hex("readme 0.1.3\n"));

  // Both requests logged with their query and the launcher's user agent.
  ASSERT_TRUE(server_->wait_for_in_flight(0, 60s));
  const auto requests = server_->requests();
  // Exactly one check and one download, in that order.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/launcher-update");
  EXPECT_EQ(requests[0].query, "platform=linux-x64");
  EXPECT_TRUE(requests[0].user_agent.starts_with("QuorvaleLauncher/"));
  EXPECT_EQ(requests[1].path, "/download/launcher/QuorvaleLauncher-0.1.3.zip");
  EXPECT_EQ(requests[1].status, 200u);
  EXPECT_EQ(requests[1].query, "");
}

TEST_F(DevServerLauncherUpdateTest, SwitchesReplaceSingleFieldsOfTheMetadata) {
  start();
  auto genuine = check();
  ASSERT_TRUE(genuine && *genuine);

  LauncherUpdateSwitches digest;
  // It has the length of a SHA-256 in hex, so the check still accepts the offer and the mismatch
  // appears only after the download.
  digest.sha256 = std::string(64, '0');
  server_->set_launcher_update(digest);
  auto wrong_digest = check();
  ASSERT_TRUE(wrong_digest && *wrong_digest);
  auto refused = download(**wrong_digest);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().get_if<E::ChecksumMismatch>());

  LauncherUpdateSwitches size;
  // The archive itself is unchanged, so the body ends one byte before the announced size.
  size.size = (*genuine)->size + 1;
  server_->set_launcher_update(size);
  auto wrong_size = check();
  ASSERT_TRUE(wrong_size && *wrong_size);
  auto short_body = download(**wrong_size);
  ASSERT_FALSE(short_body);
  EXPECT_TRUE(short_body.error().get_if<E::SizeMismatch>());

  LauncherUpdateSwitches older;
  // Below the running 0.1.2, so the check succeeds with nothing to offer.
  older.version = "0.1.1";
  server_->set_launcher_update(older);
  auto none = check();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  LauncherUpdateSwitches elsewhere;
  elsewhere.url = "https://elsewhere.example/download/launcher/x.zip";
  server_->set_launcher_update(elsewhere);
  auto invalid = check();
  // This metadata is refused by the check itself, before there is an offer to download.
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().get_if<E::InvalidMetadata>());

  LauncherUpdateSwitches withdrawn;
  // The server answers 404 for a withdrawn release, and the client takes that as no update, not as
  // an HttpStatus error.
  withdrawn.offer = false;
  server_->set_launcher_update(withdrawn);
  auto withdrawn_offer = check();
  ASSERT_TRUE(withdrawn_offer);
  EXPECT_FALSE(*withdrawn_offer);
  // The record is complete once the server has finished with the request.
  ASSERT_TRUE(server_->wait_for_in_flight(0, 60s));
  EXPECT_EQ(server_->requests().back().status, 404u);

  // The switches as JSON, as the control path takes them.
  auto parsed = parse_launcher_update_switches(
      R"({"offer":true,"version":"0.1.4","sha256":"ab","size":5,"rateLimit":1000})");
  // The two-character digest passes: the parser does not insist on a full SHA-256.
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->version, "0.1.4");
  EXPECT_EQ(parsed->rate_limit, 1000u);
  EXPECT_EQ(parse_launcher_update_switches(launcher_update_switches_json(*parsed)), *parsed);
  EXPECT_FALSE(parse_launcher_update_switches(R"({"unknown":1})"));
}

TEST_F(DevServerLauncherUpdateTest, FaultsApplyToBothPaths) {
  ServerOptions options;
  options.faults.rules.push_back(*parse_fault_switch("status:503:/api/launcher-update"));
  options.faults.rules.push_back(*parse_fault_switch("corrupt:/download/launcher/*"));
  start(options);
  auto unavailable = check();
  ASSERT_FALSE(unavailable);
  ASSERT_TRUE(unavailable.error().get_if<E::HttpStatus>());
  EXPECT_EQ(unavailable.error().get_if<E::HttpStatus>()->value, 503);

  Faults only_archive;
  only_archive.rules.push_back(*parse_fault_switch("corrupt:/download/launcher/*"));
  // The new set replaces the old one: the 503 rule is gone, so the check now succeeds and the
  // download is reached.
  server_->set_faults(only_archive);
  auto offer = check();
  ASSERT_TRUE(offer && *offer);
  auto corrupted = download(**offer);
  ASSERT_FALSE(corrupted);
  EXPECT_TRUE(corrupted.error().get_if<E::ChecksumMismatch>());
}

TEST_F(DevServerLauncherUpdateTest, TheArchiveComesNoFasterThanItsRateLimit) {
  ServerOptions options;
  options.launcher_update.rate_limit = 20000;  // bytes per second
  start(options);
  auto offer = check();
  ASSERT_TRUE(offer && *offer);
  // Keeps the time limit below meaningful. An archive of 40,500 bytes gives 40500 / 2000 = 20
  // whole slices, less one because the first may leave at once, so at least 1,900 ms.
  ASSERT_GT((*offer)->size, 30000u);
  // The clock starts after the check, so only the archive's transfer is measured.
  const auto started = std::chrono::steady_clock::now();
  auto staged = download(**offer);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(staged) << staged.error().message();
  // A slice of 2,000 bytes every 100 ms: the archive cannot arrive sooner.
  EXPECT_GE(took, std::chrono::milliseconds(((*offer)->size / 2000 - 1) * 100));
}

TEST_F(DevServerLauncherUpdateTest, WithoutAReleaseThereIsNoUpdate) {
  auto world = small_test_world();
  ASSERT_TRUE(world) << world.error();
  // Not started through start(), which would set a release.
  auto server = DevServer::start(*world, ServerOptions{});
  ASSERT_TRUE(server);
  auto client = launcher_core::update::new_launcher_update_client(
      *Url::parse((*server)->base_url()), runtime_.network_executor());
  ASSERT_TRUE(client);
  launcher_core::update::UpdateCheckSettings settings;
  settings.running_version = "0.1.2";
  auto none = runtime_.block_on(launcher_core::update::check_launcher_update(*client, settings));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace devserver
