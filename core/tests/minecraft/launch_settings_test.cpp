// The launch settings of one Play: the client config and the player's memory choice applied,
// the NeoForge request, and the launch context.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>

#include "core/auth/offline.hpp"
#include "core/minecraft/launcher.hpp"

namespace launcher_core {
namespace {

// The pair is stored unchecked, so tests can pass invalid ranges. Version and Java differ from
// those in settings(), which shows whose value ended up in a result.
ClientConfig config(std::uint32_t min, std::uint32_t max) {
  ClientConfig c;
  c.version = "1.21.1";
  c.loader = "neoforge";
  c.loader_version = "21.1.77";
  c.java_version = 21;
  c.min_memory = min;
  c.max_memory = max;
  c.jvm_args = {"-Dfml.debug=true"};
  c.server_ip = "play.example.net";
  return c;
}

// The starting point for the tests that apply a config: 1.20.1, Java 17 and no server, so that
// each replaced value can be told from a kept one.
LaunchSettings settings() {
  ClientConfig startup = config(1024, 4096);
  startup.version = "1.20.1";
  startup.java_version = 17;
  startup.server_ip = "";
  return initial_launch_settings(startup, "/games/q");
}

// Reduces a result to one string with three outcomes: the error text, "none" when no heap was
// chosen, or "min..max".
std::string heap(const std::expected<LaunchSettings, InvalidHeapMemory>& result) {
  if (!result) return result.error().message();
  if (!result->heap_memory) return "none";
  return std::to_string(result->heap_memory->min_memory_mib) + ".." +
         std::to_string(result->heap_memory->max_memory_mib);
}

TEST(LaunchSettings, StartUpValues) {
  ClientConfig startup = config(1024, 4096);
  startup.server_ip = " ";
  // A blank server_ip counts as missing, so the server list is searched. Its first entry is blank
  // too and is skipped; the second is used with the surrounding spaces trimmed.
  startup.servers = {{"a", ""}, {"b", " mc.example.net:25570 "}};
  const LaunchSettings s = initial_launch_settings(startup, "/games/q");
  EXPECT_EQ(s.minecraft_version, "1.21.1");
  EXPECT_EQ(s.required_java_major, 21u);
  EXPECT_EQ(s.quick_play_server, "mc.example.net:25570");
  // The start-up config does hold JVM arguments and a memory range, but neither is taken over
  // here; they arrive when a client config is applied for a launch.
  EXPECT_TRUE(s.jvm_args.empty());
  EXPECT_FALSE(s.heap_memory);
  EXPECT_EQ(s.launcher_name, "QuorvaleLauncher");
  EXPECT_EQ(s.launcher_version, "0.1.2");
  EXPECT_EQ(s.version_catalog_url.path(), "/mc/game/version_manifest_v2.json");
  EXPECT_EQ(s.assets_base_url.path(), "/");
  EXPECT_EQ(s.maven_base_url.path(), "/releases/");
}

// The config's own pair is checked first, then the player's value replaces the maximum and pulls
// the minimum down if needed: 1024..4096 with 512 gives 512..512. With 0 both ends become 0, which
// is refused. The order shows in the last two rows: the errors name the config's numbers, and
// 4096/1024 fails although a player maximum of 2048 would have turned it into 2048..2048.
TEST(LaunchSettings, ClientConfigHeapWithThePlayersMaximum) {
  const struct {
    std::uint32_t min, max;
    std::optional<std::uint32_t> player;
    std::string expected;
  } cases[] = {
      {1024, 4096, 2048, "1024..2048"},
      {1024, 4096, 512, "512..512"},
      {1024, 4096, 8192, "1024..8192"},  // the config's maximum does not limit the player
      {1024, 4096, std::nullopt, "1024..4096"},
      {1024, 4096, 0, "invalid heap range: min=0, max=0 MiB"},
      {0, 4096, 2048, "invalid heap range: min=0, max=4096 MiB"},
      {4096, 1024, 2048, "invalid heap range: min=4096, max=1024 MiB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(heap(settings_with_client_config(settings(), config(c.min, c.max), c.player)),
              c.expected)
        << c.min << " " << c.max;
  }
}

TEST(LaunchSettings, ClientConfigReplacesTheLaunchValues) {
  ClientConfig c = config(1024, 4096);
  c.server_ip = "  ";
  c.servers = {{"a", " "}};
  auto applied = settings_with_client_config(settings(), c, std::nullopt);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->minecraft_version, "1.21.1");
  EXPECT_EQ(applied->required_java_major, 21u);
  EXPECT_EQ(applied->jvm_args, std::vector<std::string>{"-Dfml.debug=true"});
  EXPECT_EQ(applied->quick_play_server, std::nullopt);  // every address blank
  // The folder is not part of what the config replaces; it stays as the starting settings had it.
  EXPECT_EQ(applied->game_directory, "/games/q");
}

// With no heap in the settings the minimum starts at 1024 and is lowered to the player's maximum
// if that is smaller. Without a player's choice no heap is set at all.
TEST(LaunchSettings, PlayerHeapWithoutClientConfig) {
  EXPECT_EQ(heap(settings_with_player_heap(settings(), 512)), "512..512");
  EXPECT_EQ(heap(settings_with_player_heap(settings(), 4096)), "1024..4096");
  EXPECT_EQ(heap(settings_with_player_heap(settings(), std::nullopt)), "none");
  EXPECT_EQ(heap(settings_with_player_heap(settings(), 0)), "invalid heap range: min=0, max=0 MiB");
  LaunchSettings configured = settings();
  // An existing heap supplies the minimum in place of 1024: 3000 is below 4096 and stays, while
  // 6000 gives way to the player's value.
  configured.heap_memory = HeapMemory{3000, 6000};
  EXPECT_EQ(heap(settings_with_player_heap(configured, 4096)), "3000..4096");
}

TEST(NeoForgeRequest, TakesTheConfigAndPrefersTheSettingsHeap) {
  const LaunchSettings plain = settings();  // no heap: the config's pair, unchecked
  const auto unchecked = neoforge_launch_request(plain, config(0, 4096));
  EXPECT_EQ(unchecked.min_memory, 0u);
  EXPECT_EQ(unchecked.max_memory, 4096u);
  EXPECT_EQ(unchecked.loader_version, "21.1.77");
  // Java 21 comes from the config, although the settings still ask for 17; the Maven address below
  // comes from the settings.
  EXPECT_EQ(unchecked.required_java_major, 21u);
  EXPECT_EQ(unchecked.maven_base_url, plain.maven_base_url);

  auto applied = settings_with_client_config(plain, config(1024, 4096), 2048);
  ASSERT_TRUE(applied);
  // The config passed again still says 4096, so the 2048 below can only come from the heap stored
  // in the settings.
  const auto request = neoforge_launch_request(*applied, config(1024, 4096));
  EXPECT_EQ(request.min_memory, 1024u);
  EXPECT_EQ(request.max_memory, 2048u);
  EXPECT_EQ(request.jvm_args, std::vector<std::string>{"-Dfml.debug=true"});
}

// Install and game folder are set apart to show which paths follow which: assets and natives
// belong to the installation, and natives also to the version, while only the game directory
// points at the instance.
TEST(LaunchContext, DirectoriesFollowTheSettings) {
  LaunchSettings s = settings();
  s.install_directory = "/games/q";
  s.game_directory = "/games/q/instance";
  s.quick_play_server = "play.example.net";
  const auto auth = offline_launch_auth(*offline_identity("Steve"));
  const LaunchContext context = build_launch_context(auth, s);
  EXPECT_EQ(context.player_name, "Steve");
  EXPECT_EQ(context.user_type, "legacy");
  EXPECT_EQ(context.game_directory, "/games/q/instance");
  EXPECT_EQ(context.assets_root, "/games/q/assets");
  EXPECT_EQ(context.natives_directory, "/games/q/versions/1.20.1/natives");
  EXPECT_EQ(context.quick_play_server, "play.example.net");
}

// Fills the backend slot of a launcher without starting a process. The tests compare only the
// pointer; a launch, if awaited, would end as cancelled.
class IdleVanillaBackend final : public VanillaLaunchBackend {
 public:
  boost::asio::awaitable<std::expected<SupervisedProcess, VanillaLaunchError>> launch(
      HttpClient, LaunchAuth, LaunchSettings, CancelToken, LaunchProgressCallback) const override {
    co_return std::unexpected(VanillaLaunchError::Cancelled{});
  }
};

// The NeoForge counterpart, needed because that backend takes its own request type and reports its
// own error type.
class IdleNeoForgeBackend final : public NeoForgeLaunchBackend {
 public:
  boost::asio::awaitable<std::expected<SupervisedProcess, NeoForgeLaunchError>> launch(
      HttpClient, LaunchAuth, NeoForgeLaunchRequest, CancelToken,
      NeoForgeLaunchProgressCallback) const override {
    co_return std::unexpected(NeoForgeLaunchError::Cancelled{});
  }
};

TEST(GameLauncher, RequestsShareTheClientAndBackendsAndLeaveTheLauncherAlone) {
  // The context is not run: the client needs an executor to be built, but no request is sent.
  boost::asio::io_context context;
  auto client = build_http_client(context.get_executor());
  ASSERT_TRUE(client);
  const GameLauncher launcher =
      new_game_launcher(*client, settings(), std::make_shared<IdleVanillaBackend>(),
                        std::make_shared<IdleNeoForgeBackend>());

  auto request = apply_client_config(launcher, config(1024, 4096), 2048);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->vanilla_backend, launcher.vanilla_backend);
  EXPECT_EQ(request->neoforge_backend, launcher.neoforge_backend);
  // Equal addresses, not just equal options, show that the request's client shares its state with
  // the launcher's.
  EXPECT_EQ(&request->http_client.options(), &launcher.http_client.options());
  EXPECT_EQ(request->settings.minecraft_version, "1.21.1");
  // The config was applied to a copy of the settings, so one launcher can serve several launches
  // without values from one reaching the next.
  EXPECT_EQ(launcher.settings.minecraft_version, "1.20.1");
  EXPECT_FALSE(launcher.settings.heap_memory);

  EXPECT_EQ(apply_client_config(launcher, config(0, 4096), 2048).error().message(),
            "invalid heap range: min=0, max=4096 MiB");
  // Without a client config the start-up settings apply, so the version stays 1.20.1 and 512
  // lowers the default minimum to 512 as well.
  auto fallback = default_launch_request(launcher, 512);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->settings.heap_memory, (HeapMemory{512, 512}));
  EXPECT_EQ(fallback->settings.minecraft_version, "1.20.1");
}

// Refusing null at construction means that code using a launcher built this way need not check its
// backends again.
TEST(GameLauncher, ANullBackendIsRefusedWhereItIsGiven) {
  boost::asio::io_context context;
  auto client = build_http_client(context.get_executor());
  ASSERT_TRUE(client);
  const auto vanilla = std::make_shared<IdleVanillaBackend>();
  const auto neoforge = std::make_shared<IdleNeoForgeBackend>();
  EXPECT_THROW(new_game_launcher(*client, settings(), nullptr, neoforge), std::invalid_argument);
  EXPECT_THROW(new_game_launcher(*client, settings(), vanilla, nullptr), std::invalid_argument);
  // The same arguments with both backends present, which ties the two exceptions above to the null
  // pointer alone.
  EXPECT_NO_THROW(new_game_launcher(*client, settings(), vanilla, neoforge));
}

}  // namespace
}  // namespace launcher_core
