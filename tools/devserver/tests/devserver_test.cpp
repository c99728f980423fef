// The local server and its world, checked the way the launcher will use them: over real HTTP
// with the launcher's own client, read with the launcher's own record readers, with digests
// recomputed from the bytes served; and the Java fixtures run on the real JDK.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "core/auth/telegram_records.hpp"
#include "core/files/digest.hpp"
#include "core/minecraft/asset_index.hpp"
#include "core/minecraft/download.hpp"
#include "core/minecraft/launcher.hpp"
#include "core/minecraft/neoforge/launch_flow.hpp"
#include "core/minecraft/neoforge/metadata.hpp"
#include "core/minecraft/rules.hpp"
#include "core/minecraft/version_catalog_records.hpp"
#include "core/minecraft/version_metadata.hpp"
#include "core/net/http.hpp"
#include "core/runtime/log.hpp"
#include "core/runtime/runtime.hpp"
#include "core/server/client_config.hpp"
#include "core/tests/scratch_dir.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tests/support/zip_writer.hpp"
#include "tools/devserver/server.hpp"

namespace devserver {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using launcher_core::HttpClient;
using launcher_core::HttpMethod;
using launcher_core::HttpRequest;
using launcher_core::sha1_hex;
using launcher_core::Url;

// Compiled Java fixtures and generated worlds are shared by every test process of a build.
const fs::path kCache = test_support::test_cache_dir();

// The options live in a function-local static, so they are built on the first call and every later
// caller gets a reference to the same object. Compiled Java goes to the shared cache folder rather
// than to a test's own temporary folder.
const GenerateOptions& generate_options() {
  static const GenerateOptions options{kCache / "java", 2, nullptr};
  return options;
}

// The lambda runs once per process, at the first call, and later calls return the stored path. An
// error from small_test_world becomes an exception. Initialization then counts as not done, so the
// next test that asks for the world tries again instead of seeing an empty path.
const fs::path& small_world() {
  static const fs::path folder = [] {
    auto world = small_test_world();
    if (!world) throw std::runtime_error(world.error());
    return *world;
  }();
  return folder;
}

// The process id in the name keeps test processes that run at the same time apart. What an earlier
// process with the same id left behind is deleted first. Two calls with one name in the same
// process share a path, and the second call empties it, so names must differ within a test.
// Callers delete the folder as their last step, so a test that stops at a failed ASSERT leaves it
// on disk.
fs::path temp_folder(const std::string& name) {
  const fs::path path =
      fs::temp_directory_path() / ("devserver-test-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(path);
  fs::create_directories(path);
  return path;
}

// The outcome of one exchange. The fields are not exclusive: a response that breaks off in its
// body has a status, the bytes received so far and an error. A status of 0 means that no response
// head arrived.
struct Fetched {
  unsigned status = 0;
  std::string body;
  // Taken from the response head, not counted from the body. That is why HEAD answers and
  // deliberately wrong lengths can be checked through it.
  launcher_core::ContentLength length;
  std::string error;  // the client's error, when the exchange failed
};

// A blocking front for the launcher's asynchronous client. It owns the runtime that the client's
// coroutines run on, and its calls hold the test's thread until the exchange, or in open() the
// response head, is there. A test that must act while a request is still waiting therefore uses
// another thread or open().
class Client {
 public:
  explicit Client(launcher_core::HttpClientOptions options = {})
      : client_(*launcher_core::build_http_client(runtime_.executor(), std::move(options))) {}

  // Transport failures come back in Fetched::error rather than as an exception, so fault tests can
  // examine a failed exchange like any other result.
  Fetched fetch(HttpRequest request) {
    return runtime_.block_on(exchange(client_, std::move(request)));
  }
  Fetched get(const std::string& url) { return fetch(HttpRequest(HttpMethod::Get, parse(url))); }
  Fetched head(const std::string& url) { return fetch(HttpRequest(HttpMethod::Head, parse(url))); }

  // Starts `count` GETs that stay open until `release` is set; waits for each response head.
  std::vector<std::shared_ptr<launcher_core::HttpResponse>> open(const std::string& url,
                                                                 std::size_t count) {
    std::vector<std::shared_ptr<launcher_core::HttpResponse>> held;
    for (std::size_t i = 0; i < count; ++i) {
      // Waiting for one head before sending the next request makes the requests reach the server
      // in a known order. LogCountsRequestsInFlight depends on this when it expects the in-flight
      // counts 1, 2 and 3.
      auto response = runtime_.block_on(send(client_, HttpRequest(HttpMethod::Get, parse(url))));
      // Each response is kept with its body unread, which keeps its exchange open. The requests
      // stay in flight for as long as the returned vector lives, and dropping it ends them.
      held.push_back(std::make_shared<launcher_core::HttpResponse>(std::move(response)));
    }
    return held;
  }

  // Throws on text that is not a URL, so a badly built address ends the test with that text in the
  // message instead of showing up later as a failed request.
  static Url parse(const std::string& url) {
    auto parsed = Url::parse(url);
    if (!parsed) throw std::runtime_error("bad URL " + url);
    return *parsed;
  }

 private:
  // Stops once the head has arrived and leaves the body unread. Client and request are taken by
  // value so that the coroutine owns them across its suspension. Unlike exchange() it throws on
  // failure, because open() has no place to report an error.
  static asio::awaitable<launcher_core::HttpResponse> send(HttpClient client, HttpRequest request) {
    auto response = co_await client.send(std::move(request));
    if (!response) throw std::runtime_error(response.error().message());
    co_return std::move(*response);
  }

  // Reads a whole response and turns a failure at either stage, before the head or inside the
  // body, into Fetched::error.
  static asio::awaitable<Fetched> exchange(HttpClient client, HttpRequest request) {
    Fetched fetched;
    auto response = co_await client.send(std::move(request));
    if (!response) {
      fetched.error = response.error().message();
      co_return fetched;
    }
    // Status and length are stored before the body is read, so they are still there when the body
    // fails. The stall test needs this: it expects status 200 together with an error.
    fetched.status = response->status().code;
    fetched.length = response->content_length();
    for (;;) {
      auto chunk = co_await response->next_chunk();
      // next_chunk has three outcomes: an error, which keeps the bytes gathered so far; an empty
      // optional, which marks the regular end of the body; and a chunk to append. The error has to
      // be tested first, since the optional exists only in a successful result.
      if (!chunk) {
        fetched.error = chunk.error().message();
        break;
      }
      if (!*chunk) break;
      fetched.body += **chunk;
    }
    co_return fetched;
  }

  // Must stay declared before client_: members are constructed in declaration order, and the
  // client is built on this runtime's executor. Destruction runs the other way round, so the
  // client goes first.
  launcher_core::Runtime runtime_{2, 2};
  HttpClient client_;
};

// Starts a server of the test's own over the shared small world, so switches, request log and bot
// state are not carried from one test to the next. The thread count is set here and overrides what
// the caller put in the options. Failing to start throws, so callers can use the pointer without a
// check.
std::unique_ptr<DevServer> start_server(ServerOptions options = {}) {
  options.threads = 2;
  auto server = DevServer::start(small_world(), std::move(options));
  if (!server) throw std::runtime_error(server.error());
  return std::move(*server);
}

// Fetches a described file and checks its size and SHA-1 against the description.
void expect_served(Client& client, const std::optional<std::string>& url,
                   const std::optional<std::string>& sha1, const std::optional<std::uint64_t>& size,
                   const std::string& what) {
  // The three optionals are dereferenced below, so a missing one has to stop here. An ASSERT in a
  // helper leaves only the helper: the calling test is marked as failed but goes on with its next
  // file.
  ASSERT_TRUE(url && sha1 && size) << what << " lacks url, sha1 or size";
  const Fetched file = client.get(*url);
  ASSERT_EQ(file.status, 200u) << what << " " << *url;
  EXPECT_EQ(file.body.size(), *size) << what;
  EXPECT_EQ(sha1_hex(file.body), *sha1) << what;
}

// The names of the libraries whose rules admit them on the given system. Only the system is set in
// the rule context and the rest keeps its defaults, so the answer can be asked for Windows while
// the tests run on Linux.
std::vector<std::string> allowed_libraries(const launcher_core::VersionMetadata& metadata,
                                           launcher_core::OperatingSystem os) {
  std::vector<std::string> names;
  launcher_core::RuleContext context;
  context.os = os;
  for (const auto& library : metadata.libraries) {
    if (launcher_core::evaluate_rules(library.rules, context)) names.push_back(library.name);
  }
  return names;
}

// Walks the world the way an install does: the manifest names the version documents, a version
// document names the client jar, libraries and asset index, and the index names the objects. At
// each step the served bytes are hashed and compared with what the document above them promised.
TEST(DevServerWorld, MinecraftFilesReadAndMatchTheirDigests) {
  auto server = start_server();
  Client client;
  const std::string base = server->base_url();

  const Fetched manifest = client.get(base + "/mc/game/version_manifest_v2.json");
  ASSERT_EQ(manifest.status, 200u);
  auto catalog = launcher_core::parse_version_catalog(manifest.body);
  ASSERT_TRUE(catalog) << catalog.error().message();
  EXPECT_EQ(catalog->latest.release, "1.21.1");
  ASSERT_GE(catalog->versions.size(), 2u);
  for (const auto& entry : catalog->versions) {
    const Fetched document = client.get(entry.url);
    ASSERT_EQ(document.status, 200u) << entry.url;
    // The digest is taken over the bytes as served, not over a re-serialized document, so a change
    // in whitespace alone would already be a mismatch.
    EXPECT_EQ(sha1_hex(document.body), entry.sha1) << entry.id;
    EXPECT_TRUE(launcher_core::parse_version_metadata(document.body)) << entry.id;
  }

  // The first catalog entry is the version examined in full below. The loop above has checked its
  // digest, and here it is fetched again for its parsed contents.
  const Fetched version = client.get(catalog->versions.front().url);
  auto metadata = launcher_core::parse_version_metadata(version.body);
  ASSERT_TRUE(metadata) << metadata.error().message();
  EXPECT_EQ(metadata->main_class, test_support::kMinecraftMainClass);
  ASSERT_TRUE(metadata->java_version);
  EXPECT_EQ(metadata->java_version->major_version, 17u);
  ASSERT_TRUE(metadata->downloads.client);
  const auto& client_jar = *metadata->downloads.client;
  expect_served(client, client_jar.url, client_jar.sha1, client_jar.size, "client jar");

  // Every library file, natives of both styles included, is served as described.
  std::size_t natives_maps = 0;
  for (const auto& library : metadata->libraries) {
    ASSERT_TRUE(library.downloads) << library.name;
    // A library may have a main artifact, files under classifiers, or both, so both places are
    // checked independently. For a library with neither, this loop has nothing to fetch.
    if (const auto& a = library.downloads->artifact) {
      expect_served(client, a->url, a->sha1, a->size, library.name);
    }
    for (const auto& [classifier, a] : library.downloads->classifiers) {
      expect_served(client, a.url, a.sha1, a.size, library.name + " " + classifier);
    }
    if (!library.natives.empty()) {
      ++natives_maps;
      // The natives value is a pattern. With 64 in place of ${arch} it becomes
      // "natives-windows-64", which is the classifier the next check requires.
      EXPECT_EQ(library.natives.at("windows"), "natives-windows-${arch}");
      EXPECT_TRUE(library.downloads->classifiers.contains("natives-windows-64"));
      EXPECT_TRUE(library.downloads->classifiers.contains("natives-linux"));
    }
  }
  // Exactly one library uses the map from system to classifier. The LWJGL natives below show the
  // other style, where each system's natives are a library of their own, selected by rules.
  EXPECT_EQ(natives_maps, 1u);
  const auto linux_libraries = allowed_libraries(*metadata, launcher_core::OperatingSystem::Linux);
  const auto windows_libraries =
      allowed_libraries(*metadata, launcher_core::OperatingSystem::Windows);
  auto has = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // Each expectation needs the rules to be evaluated: the same metadata must give one natives
  // library on Linux and another on Windows, leave the Objective-C bridge out on Windows and keep
  // text2speech there.
  EXPECT_TRUE(has(linux_libraries, "org.lwjgl:lwjgl:3.3.3:natives-linux"));
  EXPECT_FALSE(has(linux_libraries, "org.lwjgl:lwjgl:3.3.3:natives-windows"));
  EXPECT_TRUE(has(windows_libraries, "org.lwjgl:lwjgl:3.3.3:natives-windows"));
  EXPECT_FALSE(has(windows_libraries, "ca.weblite:java-objc-bridge:1.1"));
  EXPECT_TRUE(has(windows_libraries, "com.mojang:text2speech:1.17.9"));

  // The asset index and every object behind it.
  ASSERT_TRUE(metadata->asset_index);
  const auto& index_ref = *metadata->asset_index;
  expect_served(client, index_ref.url, index_ref.sha1, index_ref.size, "asset index");
  // Fetched a second time because expect_served checks the file but does not hand back its body.
  const Fetched index_body = client.get(*index_ref.url);
  auto index = launcher_core::parse_asset_index_file(index_body.body);
  ASSERT_TRUE(index) << index.error().message();
  EXPECT_EQ(index->objects.size(), server->world().asset_names);
  std::set<std::string> hashes;
  std::uint64_t total = 0;
  for (const auto& [name, object] : index->objects) {
    // Several asset names may point to one object. An object is fetched and added to the total at
    // its first name only: three names over two hashes make two downloads and two sizes in the
    // sum.
    if (!hashes.insert(object.hash).second) continue;
    total += object.size;
    const Fetched file =
        client.get(base + "/assets/" + object.hash.substr(0, 2) + "/" + object.hash);
    ASSERT_EQ(file.status, 200u) << name;
    EXPECT_EQ(file.body.size(), object.size) << name;
    EXPECT_EQ(sha1_hex(file.body), object.hash) << name;
  }
  EXPECT_EQ(hashes.size(), server->world().asset_objects);
  EXPECT_LT(hashes.size(), index->objects.size()) << "some names share an object";
  // The total counts distinct objects, not names. Adding the size once per name would come out
  // higher whenever names share an object.
  EXPECT_EQ(index_ref.total_size, total);
}

// Follows the installer from its download to the files it refers to: checksum and HEAD answer
// first, then the two JSON documents inside the archive, then the libraries that the install
// profile lists.
TEST(DevServerWorld, NeoForgeMavenServesAVerifiableInstaller) {
  auto server = start_server();
  Client client;
  const std::string url = server->base_url() + server->world().installer_path;

  const Fetched installer = client.get(url);
  ASSERT_EQ(installer.status, 200u);
  const Fetched checksum = client.get(url + ".sha1");
  // The checksum document must be the bare hex digest. A trailing newline or a file name after it
  // would make this comparison fail.
  EXPECT_EQ(checksum.body, sha1_hex(installer.body));
  // HEAD has to announce the length of the full file while sending no body. The length is compared
  // with the bytes counted in the GET above.
  const Fetched head = client.head(url);
  ASSERT_TRUE(head.length.is_valid());
  EXPECT_EQ(head.length.value, installer.body.size());
  EXPECT_TRUE(head.body.empty());

  const fs::path folder = temp_folder("installer");
  // The zip reader takes a path, so the bytes go to disk first. The stream is a temporary that is
  // closed at the end of this statement, which completes the file before it is opened for reading.
  std::ofstream(folder / "installer.jar", std::ios::binary) << installer.body;
  auto entries = test_support::read_zip_file(folder / "installer.jar");
  ASSERT_TRUE(entries) << entries.error();
  std::map<std::string, std::string> files;
  // Entries are keyed by name for the lookups below. Looking up an absent name with [] yields
  // empty text, so a missing document ends at the check of its parse result.
  for (const auto& entry : *entries) files[entry.name] = entry.data;
  ASSERT_TRUE(files.contains("install_profile.json"));
  auto profile = launcher_core::parse_install_profile(files["install_profile.json"]);
  ASSERT_TRUE(profile) << profile.error().message();
  EXPECT_EQ(profile->spec, 1u);
  EXPECT_EQ(profile->version, "neoforge-21.1.77");
  EXPECT_EQ(profile->minecraft, "1.21.1");
  ASSERT_EQ(profile->json, "/version.json");
  auto version = launcher_core::parse_neoforge_version_metadata(files["version.json"]);
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(version->id, "neoforge-21.1.77");
  EXPECT_EQ(version->inherits_from, "1.21.1");
  EXPECT_EQ(version->main_class, test_support::kNeoForgeMainClass);

  // Data in each of the forms the installer uses, embedded entries present.
  EXPECT_EQ(profile->data.at("MCP_VERSION").client, "'20240808.144430'");
  EXPECT_EQ(profile->data.at("PATCHED").client, "[net.neoforged:neoforge:21.1.77:client]");
  const std::string binpatch = profile->data.at("BINPATCH").client;
  ASSERT_EQ(binpatch, "/data/client.lzma");
  // The leading slash marks an entry of the installer, but zip entry names do not start with one:
  // "/data/client.lzma" is looked up as "data/client.lzma".
  EXPECT_TRUE(files.contains(binpatch.substr(1)));
  // Two processors for the client (one saying so, one with no sides) and one for the server.
  ASSERT_EQ(profile->processors.size(), 3u);
  EXPECT_EQ(profile->processors[0].sides, std::vector<std::string>{"client"});
  EXPECT_TRUE(profile->processors[1].sides.empty());
  EXPECT_EQ(profile->processors[2].sides, std::vector<std::string>{"server"});

  // Every profile library, and so every processor jar and launch library, matches its digest;
  // the launch libraries are all in the profile.
  std::set<std::string> profile_names;
  for (const auto& library : profile->libraries) {
    // Names are collected while the digests are checked. A processor jar or launch library found
    // in this set later therefore needs no download of its own.
    profile_names.insert(library.name);
    ASSERT_TRUE(library.downloads && library.downloads->artifact) << library.name;
    const auto& a = *library.downloads->artifact;
    expect_served(client, a.url, a.sha1, a.size, library.name);
  }
  // The set drops repeated names, so this also fails when the profile lists a library twice and
  // the world counts it once.
  EXPECT_EQ(profile_names.size(), server->world().neoforge_libraries);
  for (const auto& processor : profile->processors) {
    // A processor gives its jar as a library name rather than as a path, so it can be compared
    // directly with the profile's names.
    EXPECT_TRUE(profile_names.contains(processor.jar)) << processor.jar;
  }
  for (const auto& library : version->libraries) {
    EXPECT_TRUE(profile_names.contains(library.name)) << library.name;
  }
  fs::remove_all(folder);
}

TEST(DevServerWorld, LauncherServerDocumentsAndModsArchive) {
  auto server = start_server();
  Client client;
  const Fetched config_body = client.get(server->base_url() + "/api/client-config");
  ASSERT_EQ(config_body.status, 200u);
  auto config = launcher_core::parse_client_config(config_body.body);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->loader, "neoforge");
  EXPECT_EQ(config->java_version, 17u);
  EXPECT_TRUE(launcher_core::validate_http_url(config->mods_url));

  const Fetched archive = client.get(config->mods_url.as_string());
  ASSERT_EQ(archive.status, 200u);
  // The mods archive is identified by SHA-256, unlike the Minecraft files, whose digests are
  // SHA-1. The hash covers the archive itself, not the jars in it.
  EXPECT_EQ(launcher_core::sha256_hex(archive.body), config->mods_hash);
  const fs::path folder = temp_folder("mods");
  std::ofstream(folder / "mods.zip", std::ios::binary) << archive.body;
  auto entries = test_support::read_zip_file(folder / "mods.zip");
  ASSERT_TRUE(entries) << entries.error();
  std::size_t jars = 0;
  for (const auto& entry : *entries) {
    EXPECT_TRUE(entry.name.starts_with("mods/")) << entry.name;
    // Only jar files are counted, because the archive may also hold other entries under mods/,
    // such as one for the folder itself.
    if (entry.name.ends_with(".jar")) ++jars;
  }
  EXPECT_EQ(jars, server->world().mods_files);
  fs::remove_all(folder);

  // A replaced client config is answered as given, with the server's address filled in.
  Faults faults;
  // @BASE@ stands in the configured text and is replaced when the document is answered. The
  // address is known only after the server has started, so a fixed document could not contain it.
  faults.client_config = R"({"loader":"fabric","modsURL":"@BASE@/launcher/mods/x.zip"})";
  server->set_faults(faults);
  EXPECT_EQ(client.get(server->base_url() + "/api/client-config").body,
            R"({"loader":"fabric","modsURL":")" + server->base_url() + R"(/launcher/mods/x.zip"})");
  // Writing the switches as JSON and reading them back must give an equal value, here with a
  // client config whose own quotes need escaping.
  EXPECT_EQ(parse_faults(faults_json(faults)), faults);
}

// Crosses the token sent with the server's auth mode. The nickname and registration columns matter
// only for status 200 and are left empty in the other rows.
TEST(DevServerAuth, MeFollowsTheTokenAndTheSwitch) {
  struct Case {
    AuthMode mode;
    std::optional<std::string> token;
    unsigned status;
    std::string nickname;
    std::string registration;
  };
  // In the Ok mode the token decides between 200 and 401. Unavailable and Unauthorized refuse even
  // the right token. OtherNickname and Banned still answer 200 and change one field of the user
  // each, so a client has to read the body to notice a ban.
  const Case cases[] = {
      {AuthMode::Ok, "dev-token", 200, "DevPlayer", "registered"},
      {AuthMode::Ok, "wrong", 401, "", ""},
      {AuthMode::Ok, std::nullopt, 401, "", ""},
      {AuthMode::Unavailable, "dev-token", 503, "", ""},
      {AuthMode::Unauthorized, "dev-token", 401, "", ""},
      {AuthMode::OtherNickname, "dev-token", 200, "OtherDevPlayer", "registered"},
      {AuthMode::Banned, "dev-token", 200, "DevPlayer", "banned"},
  };
  auto server = start_server();
  Client client;
  for (const auto& c : cases) {
    // A fresh set for each case, so that only the mode of this row is in force.
    Faults faults;
    faults.auth = c.mode;
    server->set_faults(faults);
    HttpRequest request(HttpMethod::Get, Client::parse(server->base_url() + "/api/auth/me"));
    // A case without a token sends no Authorization header at all, which is a different request
    // from one with an empty or wrong token.
    if (c.token) request.bearer_token(*c.token);
    const Fetched me = client.fetch(std::move(request));
    const auto label = testing::Message() << "mode " << static_cast<int>(c.mode) << " token "
                                          << c.token.value_or("(none)");
    ASSERT_EQ(me.status, c.status) << label;
    if (c.status != 200) continue;
    auto user = launcher_core::auth::parse_telegram_user(me.body);
    ASSERT_TRUE(user) << label;
    EXPECT_EQ(user->login, "dev") << label;
    EXPECT_EQ(user->nickname, c.nickname) << label;
    EXPECT_EQ(user->registration_status, c.registration) << label;
  }
}

// One request to the Telegram bot, with the challenge's secret and a token when given.
Fetched bot_request(Client& client, const DevServer& server, HttpMethod method,
                    const std::string& path, std::optional<std::string> secret = std::nullopt,
                    std::optional<std::string> token = std::nullopt) {
  HttpRequest request(method, Client::parse(server.base_url() + path));
  // An absent secret leaves the header out instead of sending it empty, so a test can tell a
  // missing secret from a wrong one. The token on the next line is treated the same way.
  if (secret) request.secret_header("X-Poll-Secret", *secret);
  if (token) request.bearer_token(*token);
  return client.fetch(std::move(request));
}

// Takes one challenge through its whole life and a second one only as far as deletion. The order
// matters: statuses depend on the confirmation, exchange and logout before them, and the tallies
// at the end count every request made here, so a step added anywhere changes the expected numbers.
TEST(DevServerTelegram, TheBotCreatesPollsExchangesAndRevokes) {
  namespace auth = launcher_core::auth;
  auto server = start_server();
  Client client;
  const std::string challenges = "/api/auth/telegram/challenges";
  const Fetched created = bot_request(client, *server, HttpMethod::Post, challenges);
  ASSERT_EQ(created.status, 200u) << created.body;
  auto challenge = auth::parse_telegram_challenge(created.body);
  ASSERT_TRUE(challenge) << created.body;
  EXPECT_EQ(challenge->id.size(), 43u);
  // No position outside the listed alphabet means that every character belongs to it. With the
  // length of 43 this matches the id format that the bot's header describes.
  EXPECT_EQ(challenge->id.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_TRUE(challenge->url.starts_with("https://t.me/")) << challenge->url;
  // The expiry is a wall-clock time in milliseconds since the epoch, so it has to be compared with
  // system_clock. A steady clock has no fixed relation to that epoch.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_GT(challenge->expires_at, static_cast<std::uint64_t>(now));
  const std::string path = challenges + "/" + challenge->id;
  const std::string& secret = challenge->poll_secret;

  // One request and the answer it must get. A status is always compared, a body only where its
  // exact text is of interest.
  struct Step {
    HttpMethod method;
    std::string path;
    std::optional<std::string> secret;
    unsigned status;
    std::string body;  // empty: not compared
  };
  // Uses EXPECT, so a wrong answer is reported and the following steps still run. Later steps may
  // then fail as a result of the first, which is the one to read.
  auto run = [&](const std::vector<Step>& steps) {
    for (const auto& step : steps) {
      const Fetched reply = bot_request(client, *server, step.method, step.path, step.secret);
      EXPECT_EQ(reply.status, step.status) << step.path << " " << reply.body;
      if (!step.body.empty()) {
        EXPECT_EQ(reply.body, step.body) << step.path;
      }
    }
  };
  // These steps run before the confirmation. A wrong secret on the exchange gives 403 although the
  // challenge is still pending, so the secret is judged before the state. An id that does not
  // exist gives 404 whatever secret comes with it.
  run({
      {HttpMethod::Get, path, secret, 200, R"({"status":"pending"})"},
      {HttpMethod::Get, path, "wrong", 403, ""},
      {HttpMethod::Get, path, std::nullopt, 403, ""},
      {HttpMethod::Get, challenges + "/" + std::string(43, 'A'), secret, 404, ""},
      {HttpMethod::Post, path + "/exchange", secret, 409, ""},
      {HttpMethod::Post, path + "/exchange", "wrong", 403, ""},
  });
  // The return value is the number of challenges confirmed by the call. One is open at this point,
  // so it must be 1.
  EXPECT_EQ(server->confirm_telegram_challenges(), 1u);
  run({{HttpMethod::Get, path, secret, 200, R"({"status":"confirmed"})"}});
  const Fetched exchanged =
      bot_request(client, *server, HttpMethod::Post, path + "/exchange", secret);
  ASSERT_EQ(exchanged.status, 200u) << exchanged.body;
  auto session = auth::parse_telegram_session(exchanged.body);
  ASSERT_TRUE(session) << exchanged.body;
  EXPECT_EQ(session->user, (auth::TelegramUser{"tg-player", "TgPlayer", "registered"}));
  // The first exchange removed the challenge, so a repeat gets the 404 of an unknown id rather
  // than the 409 of a challenge that is not confirmed.
  run({{HttpMethod::Post, path + "/exchange", secret, 404, ""}});  // used up

  const std::string me = "/api/auth/me";
  const std::string logout = "/api/auth/logout";
  const Fetched user =
      bot_request(client, *server, HttpMethod::Get, me, std::nullopt, session->token);
  ASSERT_EQ(user.status, 200u);
  EXPECT_EQ(auth::parse_telegram_user(user.body)->nickname, "TgPlayer");
  // Logging out revokes the token. The two requests after it show the effect: the token no longer
  // identifies a user, and a second logout with it is refused with 401 instead of succeeding
  // again.
  EXPECT_EQ(
      bot_request(client, *server, HttpMethod::Post, logout, std::nullopt, session->token).body,
      "{}");
  EXPECT_EQ(bot_request(client, *server, HttpMethod::Get, me, std::nullopt, session->token).status,
            401u);
  EXPECT_EQ(
      bot_request(client, *server, HttpMethod::Post, logout, std::nullopt, session->token).status,
      401u);

  // A deleted challenge is gone.
  auto second = auth::parse_telegram_challenge(
      bot_request(client, *server, HttpMethod::Post, challenges).body);
  ASSERT_TRUE(second);
  const std::string second_path = challenges + "/" + second->id;
  // The refused deletion must leave the challenge in place, otherwise the second step would get
  // 404 instead of 200. The last step then shows that the right secret did remove it.
  run({{HttpMethod::Delete, second_path, "wrong", 403, ""},
       {HttpMethod::Delete, second_path, second->poll_secret, 200, "{}"},
       {HttpMethod::Get, second_path, second->poll_secret, 404, ""}});
  const auto state = server->telegram_state();
  // No challenge is open, since the first was used up by its exchange and the second was deleted.
  // The one session still counts as issued after its revocation, so both session counts are 1.
  EXPECT_EQ(state.open_challenges, 0u);
  EXPECT_EQ(state.issued_sessions, 1u);
  EXPECT_EQ(state.revoked_sessions, 1u);

  // The log names the headers and what the secrets matched, never a secret.
  std::multiset<std::string> poll_matches;
  std::multiset<std::string> token_matches;
  for (const auto& record : server->requests()) {
    if (record.poll_secret) poll_matches.insert(*record.poll_secret);
    if (record.authorization) token_matches.insert(*record.authorization);
    EXPECT_EQ(record.request_body_bytes, 0u);
    if (record.poll_secret) {
      EXPECT_NE(std::find(record.headers.begin(), record.headers.end(), "X-Poll-Secret"),
                record.headers.end());
    }
  }
  // Five matches: the pending poll, the early exchange, the confirmed poll, the successful
  // exchange and the successful deletion. The last two count as matches although they remove the
  // challenge, so the log must record what the secret matched before the request takes effect.
  EXPECT_EQ(poll_matches.count("match"), 5u);
  // The poll, exchange and deletion sent with "wrong". The poll without a secret is not among
  // them, because a request without the header has no match to record.
  EXPECT_EQ(poll_matches.count("mismatch"), 3u);
  // The invented id, the repeated exchange and the poll after the deletion. The bot no longer
  // holds a secret to compare with, so these are neither matches nor mismatches.
  EXPECT_EQ(poll_matches.count("no-challenge"), 3u);
  // The user request and the first logout used a live token, the two after them a revoked one. The
  // first logout is recorded as "issued" because the token was still valid when it arrived.
  EXPECT_EQ(token_matches, (std::multiset<std::string>{"issued", "issued", "revoked", "revoked"}));
  const std::string log = client.get(server->base_url() + "/_control/requests").body;
  // Shows that the log does report the secret's match. Without this, an empty log would satisfy
  // the search for secrets below.
  EXPECT_NE(log.find("\"pollSecret\""), std::string::npos);
  for (const std::string* value :
       std::initializer_list<const std::string*>{&secret, &second->poll_secret, &session->token}) {
    EXPECT_EQ(log.find(*value), std::string::npos) << "a secret in the request log";
  }
}

TEST(DevServerTelegram, SwitchesSetTheConfirmationLifetimeRefusalAndUser) {
  namespace auth = launcher_core::auth;
  auto server = start_server();
  Client client;
  const std::string challenges = "/api/auth/telegram/challenges";
  struct Case {
    const char* faults;
    std::string status;
  };
  // A lifetime of 0 has run out by the first poll. A refusal wins over a confirmation delay of 0.
  // A delay of 600000 ms, ten minutes, cannot pass during the test. The last body names neither
  // lifetimeMs nor refuse and still expects "pending", so the values of earlier cases must not
  // carry over.
  const Case cases[] = {
      {R"({"telegram": {"confirmAfterMs": 0, "nickname": "ab", "registrationStatus": "banned"}})",
       "confirmed"},
      {R"({"telegram": {"lifetimeMs": 0}})", "expired"},
      {R"({"telegram": {"refuse": true, "confirmAfterMs": 0}})", "rejected"},
      {R"({"telegram": {"confirmAfterMs": 600000}})", "pending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    HttpRequest set(HttpMethod::Post, Client::parse(server->base_url() + "/_control/faults"));
    set.body = c.faults;
    ASSERT_EQ(client.fetch(std::move(set)).status, 200u);
    // The challenge is created after the switches are set, one per case, so its status comes from
    // this case's values alone.
    auto challenge = auth::parse_telegram_challenge(
        bot_request(client, *server, HttpMethod::Post, challenges).body);
    ASSERT_TRUE(challenge);
    const std::string path = challenges + "/" + challenge->id;
    const Fetched polled =
        bot_request(client, *server, HttpMethod::Get, path, challenge->poll_secret);
    EXPECT_EQ(polled.body, R"({"status":")" + c.status + "\"}");
    const Fetched exchanged =
        bot_request(client, *server, HttpMethod::Post, path + "/exchange", challenge->poll_secret);
    // Expired, rejected and pending challenges all refuse the exchange with the same 409, so a
    // client learns the reason from the poll and not from here.
    EXPECT_EQ(exchanged.status, c.status == "confirmed" ? 200u : 409u);
    if (exchanged.status == 200u) {
      // Nickname and registration status follow the switches of the first case, while the login
      // stays the bot's usual one.
      EXPECT_EQ(auth::parse_telegram_session(exchanged.body)->user,
                (auth::TelegramUser{"tg-player", "ab", "banned"}));
    }
  }
}

// The bot's switches of the start stay through fault changes; only a body that names them
// changes them.
TEST(DevServerTelegram, TheStartsConfirmationDelayOutlastsFaultChanges) {
  namespace auth = launcher_core::auth;
  ServerOptions options;
  // With a delay of 0 a challenge is already confirmed at its first poll. That makes the value in
  // force visible through one request, without waiting.
  options.faults.telegram.confirm_after_ms = 0;
  auto server = start_server(std::move(options));
  Client client;
  const std::string challenges = "/api/auth/telegram/challenges";
  const std::string control = server->base_url() + "/_control/faults";
  auto status_of_a_new_challenge = [&] {
    auto challenge = auth::parse_telegram_challenge(
        bot_request(client, *server, HttpMethod::Post, challenges).body);
    // Returns a text instead of asserting, because gtest's ASSERT macros cannot be used in a
    // function that returns a value. The text equals none of the expected bodies, so the
    // comparison in the caller fails and shows it.
    if (!challenge) return std::string("no challenge");
    return bot_request(client, *server, HttpMethod::Get, challenges + "/" + challenge->id,
                       challenge->poll_secret)
        .body;
  };
  const std::string confirmed = R"({"status":"confirmed"})";
  ASSERT_EQ(status_of_a_new_challenge(), confirmed);

  HttpRequest set(HttpMethod::Post, Client::parse(control));
  // The body changes the delay and the rules but has no "telegram" key, so the bot's switches must
  // stay as they were at the start.
  set.json_body(R"({"delayMs": 0, "rules": [{"path": "/x", "action": "not_found"}]})");
  ASSERT_EQ(client.fetch(std::move(set)).status, 200u);
  // Confirms that the change was applied. Otherwise the unchanged bot below would prove nothing.
  EXPECT_EQ(server->faults().rules.size(), 1u);
  EXPECT_EQ(status_of_a_new_challenge(), confirmed);

  HttpRequest change(HttpMethod::Post, Client::parse(control));
  change.json_body(R"({"telegram": {"confirmAfterMs": 600000}})");
  ASSERT_EQ(client.fetch(std::move(change)).status, 200u);
  EXPECT_EQ(status_of_a_new_challenge(), R"({"status":"pending"})");

  // DELETE goes back to what the server was started with, not to built-in defaults: the rule is
  // gone, the ten-minute delay is gone, and the start's delay of 0 is in force again.
  ASSERT_EQ(client.fetch(HttpRequest(HttpMethod::Delete, Client::parse(control))).status, 200u);
  EXPECT_TRUE(server->faults().rules.empty());
  EXPECT_EQ(status_of_a_new_challenge(), confirmed);
}

// Puts one fault after another on the client jar's path and compares with the copy fetched first.
// set_faults hands over a complete set each time, so the stages are meant to work one at a time
// and not to add up.
TEST(DevServerFaults, SwitchesChangeWhatAPathAnswers) {
  auto server = start_server();
  const std::string path = server->world().client_jar_path;
  const std::string url = server->base_url() + path;
  Client client;
  const Fetched good = client.get(url);
  ASSERT_EQ(good.status, 200u);

  // Set through the control API, as a script would.
  HttpRequest set(HttpMethod::Post, Client::parse(server->base_url() + "/_control/faults"));
  set.json_body(R"({"rules": [{"path": ")" + path + R"(", "action": "corrupt"}]})");
  ASSERT_EQ(client.fetch(std::move(set)).status, 200u);
  const Fetched corrupt = client.get(url);
  EXPECT_EQ(corrupt.status, 200u);
  // The status and size of a corrupted answer look right and only the digest differs, so this
  // fault exercises hash checks and not length checks.
  EXPECT_EQ(corrupt.body.size(), good.body.size());
  EXPECT_NE(sha1_hex(corrupt.body), sha1_hex(good.body));

  // A 404 for one request only, then the file again.
  Faults once;
  // The fields are given by position, so a change to the order of FaultRule's members has to be
  // followed here. The 1 limits the rule to one request, which is why the second GET below gets
  // the file again.
  once.rules.push_back(FaultRule{path, false, std::nullopt, FaultAction::NotFound, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt, 1, std::nullopt});
  server->set_faults(once);
  EXPECT_EQ(client.get(url).status, 404u);
  EXPECT_EQ(client.get(url).body, good.body);

  // A status, by prefix; a wrong Content-Length on HEAD and on GET.
  auto rule = parse_fault_switch("status:503:/mc/v1/*");
  ASSERT_TRUE(rule) << rule.error();
  server->set_faults(Faults{0, AuthMode::Ok, {*rule}, std::nullopt, {}});
  EXPECT_EQ(client.get(url).status, 503u);
  rule = parse_fault_switch("wrong_length:0:" + path);
  ASSERT_TRUE(rule) << rule.error();
  server->set_faults(Faults{0, AuthMode::Ok, {*rule}, std::nullopt, {}});
  // HEAD lets a false length be read without a transfer error, since no body follows that could
  // contradict it.
  const Fetched head = client.head(url);
  ASSERT_TRUE(head.length.is_valid());
  EXPECT_EQ(head.length.value, 0u);
  // The announced length is 100 bytes more than the server sends: a file of 1000 bytes would be
  // announced as 1100. The client must report the early end as an error instead of accepting the
  // bytes it got.
  rule = parse_fault_switch("wrong_length:" + std::to_string(good.body.size() + 100) + ":" + path);
  ASSERT_TRUE(rule) << rule.error();
  server->set_faults(Faults{0, AuthMode::Ok, {*rule}, std::nullopt, {}});
  EXPECT_FALSE(client.get(url).error.empty()) << "the body ends before its announced length";

  // A stall: the head arrives, then nothing; the client's idle limit (shrunk here) ends it.
  server->set_faults(
      Faults{0, AuthMode::Ok, {*parse_fault_switch("stall:" + path)}, std::nullopt, {}});
  launcher_core::HttpClientOptions impatient;
  impatient.idle_timeout = std::chrono::milliseconds(300);
  // The idle limit is given when a client is built, so the stall needs a client of its own. The
  // shared one keeps its normal limit for the later stages.
  Client short_client(impatient);
  const Fetched stalled = short_client.get(url);
  EXPECT_EQ(stalled.status, 200u);
  EXPECT_TRUE(stalled.body.empty());
  EXPECT_FALSE(stalled.error.empty());

  // A hold: the head, then the body only once released; a release with nothing held lets
  // nothing go.
  EXPECT_EQ(server->release_held(), 0u);
  server->set_faults(
      Faults{0, AuthMode::Ok, {*parse_fault_switch("hold:" + path)}, std::nullopt, {}});
  // The request blocks until the body is released, so it runs on another thread and with its own
  // Client, leaving this thread free to release it.
  auto held = std::async(std::launch::async, [&] { return Client().get(url); });
  // Waits until the server reports the held answer, in steps of 5 ms and for at most 2000 steps,
  // about ten seconds. Releasing earlier could find nothing held and leave the request waiting.
  for (int i = 0; i < 2000 && server->held() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(server->held(), 1u);
  // A wait of zero only asks for the state: the download must not have finished while its body is
  // held.
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  const Fetched released = client.fetch(
      HttpRequest(HttpMethod::Post, Client::parse(server->base_url() + "/_control/release")));
  EXPECT_EQ(released.body, R"({"released":1})");
  // get() waits for the other thread, so the answer is complete before the held count is read
  // again below.
  EXPECT_EQ(held.get().body, good.body);
  EXPECT_EQ(server->held(), 0u);

  // DELETE clears every switch.
  ASSERT_EQ(client
                .fetch(HttpRequest(HttpMethod::Delete,
                                   Client::parse(server->base_url() + "/_control/faults")))
                .status,
            200u);
  // The hold rule was still set until the DELETE. If it had stayed, this request would wait for a
  // release instead of returning the file.
  EXPECT_EQ(client.get(url).body, good.body);
}

TEST(DevServerFaults, SwitchesAreParsedFromTheirTexts) {
  EXPECT_EQ(parse_fault_switch("stall:/a")->action, FaultAction::Stall);
  EXPECT_EQ(parse_fault_switch("hold:/a")->action, FaultAction::Hold);
  // The command-line form accepts a hyphen here, while the JSON form used in the tests above
  // spells the same action "not_found".
  EXPECT_EQ(parse_fault_switch("not-found:/a")->action, FaultAction::NotFound);
  EXPECT_EQ(parse_fault_switch("delay:250:/a")->delay_ms, 250u);
  // The length is kept as text, not as a number, so a switch can also announce a Content-Length
  // that is not a number at all.
  EXPECT_EQ(parse_fault_switch("wrong_length:abc:/a")->content_length, "abc");
  const auto prefix = parse_fault_switch("reset:/assets/*");
  ASSERT_TRUE(prefix);
  // The asterisk sets the prefix flag. A prefix is anchored at the start of the path:
  // "/assets/ab/abcdef" begins with "/assets/", while "/mc/assets/" merely contains it.
  EXPECT_TRUE(prefix->prefix);
  EXPECT_TRUE(prefix->matches("GET", "/assets/ab/abcdef"));
  EXPECT_FALSE(prefix->matches("GET", "/mc/assets/"));
  // In order: no path, a path without a leading slash, a status without its number, a status that
  // is not a number, and an unknown action.
  for (const char* bad : {"stall", "stall:a", "status:/a", "status:x:/a", "explode:/a"}) {
    EXPECT_FALSE(parse_fault_switch(bad)) << bad;
  }
  // The JSON form is as strict: wrong_length needs its length, a path must start with a slash, and
  // an unknown key is an error rather than being ignored, so a misspelled switch does not pass
  // unnoticed.
  EXPECT_FALSE(parse_faults(R"({"rules": [{"path": "/a", "action": "wrong_length"}]})"));
  EXPECT_FALSE(parse_faults(R"({"rules": [{"path": "a", "action": "stall"}]})"));
  EXPECT_FALSE(parse_faults(R"({"colour": "red"})"));
  EXPECT_EQ(parse_faults(faults_json(
                Faults{5, AuthMode::Banned, {*parse_fault_switch("stall:/x")}, std::nullopt, {}})),
            (Faults{5, AuthMode::Banned, {*parse_fault_switch("stall:/x")}, std::nullopt, {}}));
}

TEST(DevServerRequests, LogCountsRequestsInFlight) {
  auto server = start_server();
  const std::string path = server->world().client_jar_path;
  // Stalled answers stay unfinished, which keeps the requests in flight while the log is examined.
  server->set_faults(
      Faults{0, AuthMode::Ok, {*parse_fault_switch("stall:" + path)}, std::nullopt, {}});
  Client client;
  server->clear_requests();
  {
    // The block bounds the life of these responses. When it ends they are dropped, and the wait
    // after it relies on that to see the in-flight count fall to zero.
    auto held = client.open(server->base_url() + path, 3);
    ASSERT_TRUE(server->wait_for_in_flight(3, std::chrono::seconds(10)));
    const auto log = server->requests();
    ASSERT_EQ(log.size(), 3u);
    for (std::size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i].path, path);
      // A request counts itself, and the three were opened one after another, so the first saw 1
      // in flight, the second 2 and the third 3.
      EXPECT_EQ(log[i].in_flight, i + 1);
      EXPECT_EQ(log[i].end_us, 0u) << "still being answered";
    }
    // The same log over the control API, which is not logged itself.
    const Fetched listed = client.get(server->base_url() + "/_control/requests");
    // Reading the answer into the server's own record type checks that the JSON form of the log
    // can be parsed back into what requests() returns.
    auto parsed = launcher_core::json::parse<std::vector<RequestRecord>>(listed.body);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->size(), 3u);
    // Three answers at once need three connections.
    std::set<std::uint64_t> connections;
    for (const auto& record : *parsed) connections.insert(record.connection);
    // Connections are numbered from 1 in the order in which they carry requests. The numbers are
    // also distinct, because a connection with an unfinished answer cannot carry another one.
    EXPECT_EQ(connections, (std::set<std::uint64_t>{1, 2, 3}));
  }
  // Dropping the responses ends the stalled answers.
  ASSERT_TRUE(server->wait_for_in_flight(0, std::chrono::seconds(10)));
  server->set_faults(Faults{});
  Client().get(server->base_url() + "/api/client-config");
  const auto log = server->requests();
  // The three stalled requests stay in the log after they end, and the config request is the
  // fourth. The control request made in between is absent.
  ASSERT_EQ(log.size(), 4u);
  // The count is 1 because the request counts itself and the stalled ones have ended, so it is a
  // current number and not a running total.
  EXPECT_EQ(log[3].in_flight, 1u);
  EXPECT_EQ(log[3].status, 200u);
  EXPECT_GT(log[3].body_bytes, 0u);
  EXPECT_GE(log[3].end_us, log[3].start_us);
  EXPECT_GT(log[3].connection, 3u) << "another client opens a connection of its own";
}

// A download set as an install runs it: its files come over about as many connections as it
// has downloads at once, however many files it holds.
TEST(DevServerRequests, DownloadSetReusesItsConnections) {
  auto server = start_server();
  const std::string base = server->base_url();
  const Fetched index_body = Client().get(base + server->world().asset_index_path);
  ASSERT_EQ(index_body.status, 200u);
  auto index = launcher_core::parse_asset_index_file(index_body.body);
  ASSERT_TRUE(index) << index.error().message();
  ASSERT_FALSE(index->objects.empty());

  // 500 files from the world's objects: each is a request of its own (the server ignores the
  // query) and lands at a destination of its own.
  constexpr std::size_t kFiles = 500;
  const fs::path folder = temp_folder("connections");
  std::vector<launcher_core::DownloadItem> items;
  auto object = index->objects.begin();
  for (std::size_t i = 0; i < kFiles; ++i, ++object) {
    // Starts over when the objects run out, so a world with fewer than 500 still gives 500 files.
    // With 40 objects, file 40 would use the first one again.
    if (object == index->objects.end()) object = index->objects.begin();
    const std::string& hash = object->second.hash;
    items.push_back(
        {Client::parse(fmt::format("{}/assets/{}/{}?copy={}", base, hash.substr(0, 2), hash, i)),
         folder / std::to_string(i), hash, object->second.size});
  }

  launcher_core::Runtime runtime(2, 2);
  auto client = launcher_core::build_http_client(runtime.network_executor());
  ASSERT_TRUE(client) << client.error().message();
  launcher_core::DownloadContext context{*client, runtime.executor(), runtime.blocking_executor()};
  // Removes the index request from the log, so that the exact count below covers the download set
  // alone.
  server->clear_requests();
  auto summary = runtime.block_on(launcher_core::run_download_set(
      items, context, launcher_core::CancelToken(),
      std::make_shared<launcher_core::DownloadProgress>(), launcher_core::kDownloadConcurrency));
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->downloaded, kFiles);

  const auto log = server->requests();
  // One request per file. A retry or a second fetch of the same file would raise the number even
  // if the set succeeds in the end.
  ASSERT_EQ(log.size(), kFiles);
  std::set<std::uint64_t> connections;
  for (const auto& record : log) {
    ASSERT_EQ(record.status, 200u) << record.target;
    // A connection number of 0 would mean that none was recorded. Such records would all collapse
    // into one entry of the set and make the limit below easy to meet.
    ASSERT_NE(record.connection, 0u) << record.target;
    connections.insert(record.connection);
  }
  // The bound follows the number of parallel downloads, with two to spare, and not the number of
  // files. A client that opened a connection per file would reach 500.
  EXPECT_LE(connections.size(), launcher_core::kDownloadConcurrency + 2)
      << "connections for " << kFiles << " files";
  fs::remove_all(folder);
}

TEST(DevServerWorld, ServedPathsStayInsideTheWorld) {
  const fs::path& world = small_world();
  // Covers an empty path, one without a leading slash, parent segments at the start and further
  // in, a doubled slash, a dot segment, a backslash, a template of the installer and a folder
  // instead of a file.
  for (const char* bad :
       {"", "world.json", "/../world.json", "/launcher/../../world.json", "/mc//v1", "/./mc",
        "/mc\\v1", "/templates/installer/version.json", "/mc"}) {
    EXPECT_FALSE(static_file(world, bad)) << bad;
  }
  auto info = load_world(world);
  ASSERT_TRUE(info);
  // A real file must still resolve, otherwise a function that refuses everything would pass the
  // loop above.
  EXPECT_TRUE(static_file(world, info->client_jar_path));
}

TEST(DevServerWorld, GenerationIsDeterministic) {
  const fs::path one = temp_folder("world-one");
  const fs::path two = temp_folder("world-two");
  WorldPlan plan = WorldPlan::small();
  plan.loader = "vanilla";
  auto first = generate_world(one / "w", plan, generate_options());
  auto second = generate_world(two / "w", plan, generate_options());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  // The descriptions are compared as JSON text, so every field written to it takes part, without a
  // list here that would need an update for each new field.
  EXPECT_EQ(launcher_core::json::to_json_pretty(*first),
            launcher_core::json::to_json_pretty(*second));
  EXPECT_EQ(first->loader, "vanilla");
  // Rendered documents contain the server's address, so both worlds are rendered with the same
  // made-up one. Nothing connects to it.
  const std::string base = "http://127.0.0.1:1";
  auto rendered_one = render_world(one / "w", *first, base);
  auto rendered_two = render_world(two / "w", *second, base);
  ASSERT_TRUE(rendered_one && rendered_two);
  ASSERT_EQ(rendered_one->size(), rendered_two->size());
  for (const auto& [path, document] : *rendered_one) {
    // The sizes are equal, and at() throws on a path that the second world lacks, so the loop
    // compares the complete sets in both directions.
    EXPECT_EQ(document.bytes, rendered_two->at(path).bytes) << path;
  }
  // A different seed must change the mods archive. This rules out that the two worlds agree only
  // because the seed has no effect.
  plan.seed += 1;
  auto other = generate_world(one / "other", plan, generate_options());
  ASSERT_TRUE(other) << other.error();
  EXPECT_NE(other->mods_hash, first->mods_hash);
  fs::remove_all(one);
  fs::remove_all(two);
}

// Starts the fake game on the real JDK and compares its report with the command line, working
// folder and control file it was given.
TEST(JavaFixtures, FakeGameReportsWhatItWasStartedWith) {
  const auto* fixtures = &test_support::shared_java_fixtures();
  const fs::path folder = temp_folder("game");
  ASSERT_TRUE(fixtures->write_game_jar(folder / "game.jar", test_support::kNeoForgeMainClass));
  fs::create_directories(folder / "natives");
  std::ofstream(folder / "natives" / "liblwjgl.so") << "native";
  // The control file in the working folder tells the game how to end and what to print. The checks
  // below look for each of these values in the exit code and the captured output.
  test_support::FakeGameControl control;
  control.exit_code = 3;
  control.output_lines = 6;
  control.output_line_bytes = 40;
  control.invalid_utf8 = true;
  ASSERT_TRUE(test_support::write_fake_game_control(folder / "fake-game.properties", control));

  // Arguments that are easily damaged on the way: one with a space, one outside ASCII and an empty
  // one at the end. They must arrive unchanged and in the same number.
  const std::vector<std::string> game_args = {"--username",    "Dev Player",    "--gameDir",
                                              folder.string(), "ключ=значение", ""};
  std::vector<std::string> argv = {fixtures->tools().java.string(),
                                   "-Xmx64m",
                                   "-Dquorvale.sample=a b",
                                   "-Djava.library.path=" + (folder / "natives").string(),
                                   "-cp",
                                   (folder / "game.jar").string(),
                                   std::string(test_support::kNeoForgeMainClass)};
  argv.insert(argv.end(), game_args.begin(), game_args.end());
  // The UTF-8 locale lets the JVM decode the Cyrillic argument. Under a plain C locale it could
  // arrive altered.
  auto code = test_support::run_program(argv, folder, folder / "output.log", {"LC_ALL=C.UTF-8"});
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 3);

  auto report = test_support::read_fake_game_report(folder / "fake-game-report.jsonl");
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->complete);
  EXPECT_EQ(report->main_class, test_support::kNeoForgeMainClass);
  EXPECT_EQ(fs::path(report->working_directory), folder);
  EXPECT_EQ(report->arguments, game_args);
  EXPECT_EQ(report->properties["quorvale.sample"], "a b");
  EXPECT_EQ(report->properties["java.library.path"], (folder / "natives").string());
  EXPECT_NE(std::find(report->jvm_arguments.begin(), report->jvm_arguments.end(), "-Xmx64m"),
            report->jvm_arguments.end());
  ASSERT_EQ(report->library_path_files.size(), 1u);
  EXPECT_EQ(report->library_path_files[0].second, "liblwjgl.so");

  std::ifstream log(folder / "output.log", std::ios::binary);
  std::string output((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(output.find("fake game stdout line 0"), std::string::npos);
  EXPECT_NE(output.find("fake game stderr line 5"), std::string::npos);
  EXPECT_NE(output.find("\xff\xfe"), std::string::npos) << "invalid UTF-8 in the output";
  fs::remove_all(folder);
}

TEST(JavaFixtures, ProcessorsNeedTheirClassPathAndWriteTheirOutputs) {
  const auto* fixtures = &test_support::shared_java_fixtures();
  const fs::path folder = temp_folder("processor");
  const auto java = fixtures->tools().java.string();
  ASSERT_TRUE(test_support::write_jar_file(folder / "tools.jar",
                                           fixtures->installer_tools_classes(),
                                           std::string(test_support::kInstallerToolsMainClass)));
  // The support jar gets no main class, since it is only a library on the class path of the tools.
  ASSERT_TRUE(test_support::write_jar_file(folder / "support.jar", fixtures->support_classes(),
                                           std::nullopt));
  ASSERT_TRUE(test_support::write_jar_file(folder / "patcher.jar",
                                           fixtures->binary_patcher_classes(),
                                           std::string(test_support::kBinaryPatcherMainClass)));
  std::ofstream(folder / "input.bin") << "vanilla";
  const std::string tools_args[] = {"--task",         "SRG",
                                    "--input",        (folder / "input.bin").string(),
                                    "--output",       (folder / "out/srg.jar").string(),
                                    "--extra-output", (folder / "out/maps.txt").string()};
  auto run = [&](std::vector<std::string> argv) {
    auto code = test_support::run_program(argv, folder, folder / "output.log");
    // A program that could not be started gives -1, which is none of the exit codes 0, 2 and 7
    // that the checks below look for.
    return code ? *code : -1;
  };
  // Takes the start of a command line by value and appends the shared tool arguments, so the two
  // runs differ only in their class path.
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), std::begin(tools_args), std::end(tools_args));
    return head;
  };
  // Without the support library on the class path the tool cannot run.
  EXPECT_NE(run(with({java, "-cp", (folder / "tools.jar").string(),
                      std::string(test_support::kInstallerToolsMainClass)})),
            0);
  EXPECT_EQ(run(with({java, "-cp",
                      (folder / "tools.jar").string() + ":" + (folder / "support.jar").string(),
                      std::string(test_support::kInstallerToolsMainClass)})),
            0);
  auto jar = test_support::read_zip_file(folder / "out/srg.jar");
  ASSERT_TRUE(jar) << jar.error();
  ASSERT_EQ(jar->size(), 1u);
  // The tool writes the path and SHA-1 of its input into its output. The check thereby ties the
  // jar to the exact bytes "vanilla" and not merely to the existence of an input file.
  EXPECT_NE((*jar)[0].data.find("input=" + (folder / "input.bin").string() +
                                " sha1=" + sha1_hex("vanilla")),
            std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(folder / "out/maps.txt"));

  // The fat jar runs alone; it checks its inputs; the control file makes it fail on purpose.
  const std::string patcher = (folder / "patcher.jar").string();
  const std::string main = std::string(test_support::kBinaryPatcherMainClass);
  EXPECT_EQ(run({java, "-cp", patcher, main, "--task", "PATCH", "--input",
                 (folder / "out/srg.jar").string(), "--output", (folder / "patched.jar").string()}),
            0);
  EXPECT_TRUE(fs::is_regular_file(folder / "patched.jar"));
  // The patcher exits with 2 for an input that does not exist, a code distinct from the 7
  // configured for the deliberate failure below.
  EXPECT_EQ(run({java, "-cp", patcher, main, "--task", "PATCH", "--input",
                 (folder / "missing.jar").string()}),
            2);
  // The patcher runs with this folder as its working folder and picks the control file up from
  // there. The task name must match the one passed, and the exit code is then 7 although no input
  // or output is given.
  std::ofstream(folder / "fake-processor.properties") << "fail_task=PATCH\nfail_exit_code=7\n";
  EXPECT_EQ(run({java, "-cp", patcher, main, "--task", "PATCH"}), 7);
  fs::remove_all(folder);
}

// The installer's processors run as its profile describes them (data values resolved the way
// the installer's own forms read), and produce the outputs the profile names.
TEST(DevServerWorld, InstallerProcessorsRunFromTheProfile) {
  // Acts as a small installer. It downloads the installer, its libraries and the client jar,
  // resolves the profile's data values, expands the processor arguments with them, and runs the
  // client processors in profile order, since a later one may read what an earlier one wrote.
  auto server = start_server();
  Client client;
  const fs::path root = temp_folder("processors");
  const fs::path libraries = root / "libraries";
  const fs::path staging = root / "staging";
  const fs::path installer_path = root / "installer.jar";
  std::ofstream(installer_path, std::ios::binary)
      << client.get(server->base_url() + server->world().installer_path).body;
  auto entries = test_support::read_zip_file(installer_path);
  ASSERT_TRUE(entries) << entries.error();
  std::map<std::string, std::string> installer;
  for (const auto& entry : *entries) installer[entry.name] = entry.data;
  auto profile = launcher_core::parse_install_profile(installer["install_profile.json"]);
  ASSERT_TRUE(profile);

  std::map<std::string, fs::path> library_files;
  for (const auto& library : profile->libraries) {
    const auto& artifact = *library.downloads->artifact;
    // Files are laid out by the artifact's own path, as in a Maven repository, and remembered by
    // library name, because processors refer to their jars by name.
    const fs::path file = libraries / artifact.path;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << client.get(*artifact.url).body;
    library_files[library.name] = file;
  }
  const fs::path client_jar = root / "versions/1.21.1/1.21.1.jar";
  fs::create_directories(client_jar.parent_path());
  std::ofstream(client_jar, std::ios::binary)
      << client.get(server->base_url() + server->world().client_jar_path).body;

  std::map<std::string, std::string> data;
  for (const auto& [key, value] : profile->data) {
    const std::string& v = value.client;
    // The first character decides the form. A quoted value is literal text and loses only its
    // quotes: '20240808.144430' becomes 20240808.144430.
    if (v.front() == '\'') {
      data[key] = v.substr(1, v.size() - 2);
    } else if (v.front() == '/') {
      // A slash names an entry of the installer, which is written out so that a processor can open
      // it: "/data/client.lzma" ends up at embedded/data/client.lzma in the staging folder. at()
      // throws if the installer has no such entry.
      const fs::path file = staging / "embedded" / v.substr(1);
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << installer.at(v.substr(1));
      data[key] = file.string();
    } else {
      ASSERT_EQ(v.front(), '[') << key;
      const std::string coordinate = v.substr(1, v.size() - 2);
      // A bracketed coordinate may name an existing library or a file that a processor has yet to
      // produce. Known libraries resolve to the downloaded file, others to a path in the staging
      // folder, so that outputs stay apart from downloads.
      data[key] = library_files.contains(coordinate)
                      ? library_files[coordinate].string()
                      : (staging / "generated-libraries" / maven_path(coordinate)).string();
    }
  }
  // These names are not taken from the profile's data: the installer itself supplies them, and
  // processor arguments can refer to them in the same way.
  data["SIDE"] = "client";
  data["MINECRAFT_JAR"] = client_jar.string();
  data["MINECRAFT_VERSION"] = profile->minecraft;
  data["ROOT"] = root.string();
  data["INSTALLER"] = installer_path.string();
  data["LIBRARY_DIR"] = libraries.string();
  // Replaces {KEY} by its data value and copies quoted text without looking inside it. "{SIDE}"
  // becomes "client", while "'{not a token}'" becomes "{not a token}". Setting i to the closing
  // character lets the loop's increment step over it. An unknown key throws through at(), so it
  // cannot pass as empty text.
  auto expand = [&](const std::string& arg) {
    std::string out;
    for (std::size_t i = 0; i < arg.size(); ++i) {
      if (arg[i] == '{') {
        const auto end = arg.find('}', i);
        out += data.at(arg.substr(i + 1, end - i - 1));
        i = end;
      } else if (arg[i] == '\'') {
        const auto end = arg.find('\'', i + 1);
        out += arg.substr(i + 1, end - i - 1);
        i = end;
      } else {
        out += arg[i];
      }
    }
    return out;
  };

  const auto& java = test_support::shared_java_fixtures().tools().java;
  std::size_t ran = 0;
  for (const auto& processor : profile->processors) {
    const auto& sides = processor.sides;
    // No sides means that a processor runs on every side. One that lists sides is skipped unless
    // "client" is among them.
    if (!sides.empty() && std::find(sides.begin(), sides.end(), "client") == sides.end()) continue;
    // The processor's own jar goes first, followed by the jars it names, joined with the colon
    // that Java expects between class path entries on Linux.
    std::string classpath = library_files.at(processor.jar).string();
    for (const auto& name : processor.classpath) classpath += ":" + library_files.at(name).string();
    auto jar = test_support::read_zip_file(library_files.at(processor.jar));
    ASSERT_TRUE(jar);
    std::string manifest;
    for (const auto& entry : *jar) {
      if (entry.name == "META-INF/MANIFEST.MF") manifest = entry.data;
    }
    const auto at = manifest.find("Main-Class: ");
    ASSERT_NE(at, std::string::npos) << processor.jar;
    // "Main-Class: " is 12 characters long, so the name starts 12 after the match. It ends before
    // the carriage return, because manifest lines end with CR LF.
    const std::string main = manifest.substr(at + 12, manifest.find('\r', at) - at - 12);
    std::vector<std::string> argv = {java.string(), "-cp", classpath, main};
    for (const auto& arg : processor.args) {
      // An argument that is wholly one bracketed coordinate stands for that library's file.
      // Anything else goes through expand, including text that merely contains brackets.
      argv.push_back(arg.size() >= 2 && arg.front() == '[' && arg.back() == ']'
                         ? library_files.at(arg.substr(1, arg.size() - 2)).string()
                         : expand(arg));
    }
    auto code = test_support::run_program(argv, root, root / "processors.log");
    ASSERT_TRUE(code) << code.error();
    ASSERT_EQ(*code, 0) << processor.jar;
    ++ran;
  }
  // Of the three processors, one is for the server only. An exact count also catches a loop that
  // skipped everything and so met no failure.
  EXPECT_EQ(ran, 2u);
  for (const char* key : {"MC_SRG", "PATCHED"}) {
    auto output = test_support::read_zip_file(data[key]);
    ASSERT_TRUE(output) << key << ": " << output.error();
    EXPECT_FALSE(output->empty()) << key;
  }
  EXPECT_TRUE(fs::is_regular_file(data["MOJMAPS"]));
  EXPECT_FALSE(fs::exists(data["SERVER_EXTRA"])) << "the server processor must not run";
  auto patched = test_support::read_zip_file(data["PATCHED"]);
  // The first entry of the patched jar records the input path it was given, which proves that
  // BINPATCH reached the processor as the extracted file and not as "/data/client.lzma".
  EXPECT_NE((*patched)[0].data.find("input=" + data["BINPATCH"]), std::string::npos);
  auto srg = test_support::read_zip_file(data["MC_SRG"]);
  // The quoted argument arrived with its braces intact. Had it been treated as a key, expand would
  // have thrown before the processor started.
  EXPECT_NE((*srg)[0].data.find("arg={not a token}"), std::string::npos);
  fs::remove_all(root);
}

// The launcher's own NeoForge launch flow against the world: catalog, Java (the test JDK),
// vanilla downloads, the NeoForge runtime with the world's processors, and the fake game
// started through the loader; a second launch reuses everything and runs no processor.
TEST(DevServerWorld, NeoForgeLaunchFlowStartsTheWorldsGame) {
  // Runs the launcher's real backend instead of the hand-written installer of the test before,
  // twice in the same game folder, and tells the runs apart by the log events they leave.
  auto server = start_server();
  const fs::path game = temp_folder("neoforge-flow");
  launcher_core::Runtime runtime(2, 3);
  auto http = launcher_core::build_http_client(runtime.executor());
  ASSERT_TRUE(http);
  auto config =
      launcher_core::parse_client_config(client_config_json(server->world(), server->base_url()));
  ASSERT_TRUE(config) << config.error().message();

  launcher_core::LaunchSettings settings = launcher_core::initial_launch_settings(*config, game);
  // The catalog, asset and Maven addresses are pointed at the local server before the client
  // config is applied and the request is built from the result, so all downloads of the flow go to
  // the test world.
  settings.version_catalog_url =
      Client::parse(server->base_url() + "/mc/game/version_manifest_v2.json");
  settings.assets_base_url = Client::parse(server->base_url() + "/assets/");
  settings.maven_base_url = Client::parse(server->base_url() + "/maven/releases/");
  auto applied = launcher_core::settings_with_client_config(settings, *config, std::nullopt);
  ASSERT_TRUE(applied);
  const launcher_core::NeoForgeLaunchRequest request =
      launcher_core::neoforge_launch_request(*applied, *config);

  launcher_core::NeoForgeLaunchServices services{.scheduler = runtime.executor(),
                                                 .blocking = runtime.blocking_executor()};
  launcher_core::JavaSearch search;
  // The executable lies at bin/java below the Java home, so taking the parent twice gives the home
  // folder that the search expects.
  search.environment.java_home =
      test_support::shared_java_fixtures().tools().java.parent_path().parent_path().string();
  services.java_search = search;
  auto backend = launcher_core::make_neoforge_launch_backend(services);
  const launcher_core::LaunchAuth player{"DevPlayer", "00000000-0000-0000-0000-000000000000", "0",
                                         "legacy"};
  auto sink = std::make_shared<launcher_core::CapturingLogSink>();
  // Captures log events until the end of the test. It has to be in place before the first launch
  // and outlive the second, since the counts below cover both.
  launcher_core::ScopedLogSink scoped(sink);

  for (int launch = 0; launch < 2; ++launch) {
    // Removes the previous report, so the second round cannot pass by reading what the first game
    // wrote.
    fs::remove(game / "fake-game-report.jsonl");
    auto play = [&]() -> asio::awaitable<std::string> {
      auto started = co_await backend->launch(*http, player, request, {}, {});
      if (!started) co_return started.error().message();
      // The output is read to its end before waiting for the exit. A process whose output nobody
      // reads can block on a full pipe and would then never finish.
      for (;;) {
        auto chunk = co_await started->next_output();
        if (!chunk) break;
      }
      auto exit = co_await launcher_core::wait_process(std::move(*started));
      // Success and failure both become text, so a failed comparison shows the error message or
      // the actual exit code directly.
      co_return exit ? "exit code " + std::to_string(exit->exit_code) : exit.error().message();
    };
    EXPECT_EQ(runtime.block_on(play()), "exit code 0") << "launch " << launch;
    auto report = test_support::read_fake_game_report(game / "fake-game-report.jsonl");
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->main_class, server->world().loader_main_class);
  }
  // Two processors in total over two launches, and one cache hit: the first launch ran both client
  // processors, and the second found the finished runtime and ran none.
  EXPECT_EQ(sink->events_with_message("running NeoForge processor").size(), 2u);
  EXPECT_EQ(sink->events_with_message("NeoForge runtime cache hit").size(), 1u);
  fs::remove_all(game);
}

// The fake game can stay running until the test lets it go.
TEST(JavaFixtures, FakeGameWaitsForItsMarkerFile) {
  const auto& fixtures = test_support::shared_java_fixtures();
  const fs::path folder = temp_folder("waiting-game");
  ASSERT_TRUE(fixtures.write_game_jar(folder / "game.jar", test_support::kMinecraftMainClass));
  test_support::FakeGameControl control;
  control.wait_for_file = folder / "release";
  control.exit_code = 0;
  // Told through the environment, with the control file outside the working folder.
  ASSERT_TRUE(test_support::write_fake_game_control(folder / "control.properties", control));
  // Holds a recognizable error until the thread writes the real result. It may be read only after
  // join(), since nothing else orders the two threads' access.
  std::expected<int, std::string> code = std::unexpected(std::string("not run"));
  std::thread game([&] {
    // The call returns only when the game ends, and the game waits for the marker file, so it
    // needs a thread of its own while this one inspects the report.
    code = test_support::run_program(
        {fixtures.tools().java.string(), "-cp", (folder / "game.jar").string(),
         std::string(test_support::kMinecraftMainClass)},
        folder, folder / "output.log",
        {"QUORVALE_FAKE_GAME_CONTROL=" + (folder / "control.properties").string()});
  });
  // The report appears (whole, through a rename) while the game keeps running.
  for (int i = 0; i < 3000 && !fs::exists(folder / "fake-game-report.jsonl"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto report = test_support::read_fake_game_report(folder / "fake-game-report.jsonl");
  // An EXPECT on purpose: an ASSERT would return from the test with the thread still joinable, and
  // destroying such a std::thread ends the whole process. The marker has to be written and the
  // thread joined in any case.
  EXPECT_TRUE(report && report->complete);
  std::ofstream(folder / "release") << "go";
  game.join();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  fs::remove_all(folder);
}

TEST(ZipWriter, KeepsNamesModesAndEmptyArchives) {
  const fs::path folder = temp_folder("zip");
  test_support::ZipEntryToWrite link = test_support::ZipEntryToWrite::file("mods/link", "target");
  // The mode carries the Unix file type as well as the permissions: 0120000 marks a symbolic link
  // and 0777 its permissions. The entry's data is then the path the link points to.
  link.unix_mode = 0120777;
  test_support::ZipEntryToWrite plain = test_support::ZipEntryToWrite::file("a\\b.txt", "x", false);
  plain.unix_mode = std::nullopt;
  ASSERT_TRUE(test_support::write_zip_file(
      folder / "a.zip", {test_support::ZipEntryToWrite::directory("mods"), link, plain}));
  auto entries = test_support::read_zip_file(folder / "a.zip");
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "mods/");
  EXPECT_TRUE((*entries)[0].is_directory);
  // A directory entry gets a mode without being given one: 040000 for the type and 0755 for the
  // permissions. Its name also gains the closing slash.
  EXPECT_EQ((*entries)[0].unix_mode, 040755u);
  EXPECT_EQ((*entries)[1].unix_mode, 0120777u);
  EXPECT_EQ((*entries)[1].data, "target");
  // The backslash is kept as an ordinary character of the name. Neither the writer nor the reader
  // may turn it into a separator.
  EXPECT_EQ((*entries)[2].name, "a\\b.txt");
  EXPECT_EQ((*entries)[2].data, "x");
  // Same entries, same bytes.
  EXPECT_EQ(test_support::write_zip_bytes({link, plain}),
            test_support::write_zip_bytes({link, plain}));

  // An archive without entries is still a valid file, so reading it must succeed with an empty
  // list rather than fail.
  ASSERT_TRUE(test_support::write_zip_file(folder / "empty.zip", {}));
  auto empty = test_support::read_zip_file(folder / "empty.zip");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
  fs::remove_all(folder);
}

// The program itself: prints its address first, serves, stops on SIGTERM.
TEST(DevServerProgram, ServesAndStopsOnSigterm) {
  const fs::path& world = small_world();
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The texts are built before the fork, so the child only passes ready pointers to exec and does
  // not build strings of its own.
  const std::string program = DEVSERVER_PROGRAM;
  const std::string world_text = world.string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::execl(program.c_str(), program.c_str(), "serve", "--world", world_text.c_str(), "--port", "0",
            "--delay-ms", "1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its copy of the write end by now. If the child exits without printing,
  // the pipe reaches its end and fgets returns null instead of waiting forever.
  std::FILE* out = ::fdopen(pipe_fds[0], "r");
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  const std::string first(line);
  ASSERT_TRUE(first.starts_with("listening http://127.0.0.1:")) << first;
  // "listening " is 10 characters long, so the address starts there and runs up to the newline. It
  // has to be read from the output because port 0 lets the system choose the port.
  const std::string base = first.substr(10, first.find('\n') - 10);

  Client client;
  const Fetched world_info = client.get(base + "/_control/world");
  EXPECT_EQ(world_info.status, 200u);
  // The address inside the world document must be the one that was printed, so the port chosen at
  // the start has to reach the generated URLs as well.
  EXPECT_NE(world_info.body.find("\"versionManifestUrl\": \"" + base), std::string::npos);
  EXPECT_EQ(client.get(base + "/mc/game/version_manifest_v2.json").status, 200u);

  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WIFEXITED separates an orderly exit from death by the signal. A program that did not handle
  // SIGTERM would fail here even though it stopped.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::fclose(out);
}

// Runs the program with these arguments to its end: the exit code and what it printed on stdout
// and stderr.
struct ProgramRun {
  // Stays -1 when the fork failed or the program was ended by a signal, so neither can be mistaken
  // for an exit code.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Output goes to two files rather than to pipes, so a long help text cannot block the child while
// the parent waits for it. The scratch folder has to live until both files have been read.
ProgramRun run_program(std::vector<std::string> arguments) {
  const std::string program = DEVSERVER_PROGRAM;
  launcher_core::testing::ScratchDir scratch;
  const fs::path out = scratch.path() / "out";
  const fs::path err = scratch.path() / "err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::FILE* o = std::freopen(out.c_str(), "w", stdout);
    std::FILE* e = std::freopen(err.c_str(), "w", stderr);
    // Exits with 126 if the output could not be redirected, which sets this apart from the 127 of
    // a failed exec. _exit is used so that the child does not run the test process's own exit
    // handlers.
    if (o == nullptr || e == nullptr) ::_exit(126);
    // The argument list for exec begins with the program's own name and must end with a null
    // pointer. The pointers refer to the strings in program and arguments, which stay alive until
    // exec replaces the process.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ProgramRun run;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  }
  // Reads a whole file as text. A file that cannot be opened gives an empty string, so a child
  // that never got as far as redirecting its output looks as if it had printed nothing.
  auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  run.out = read(out);
  run.err = read(err);
  return run;
}

TEST(DevServerProgram, HelpNamesTheControlEndpointsAndTheFaultFields) {
  // Help must win wherever it stands: alone, after a command, or after other options. The last
  // line names a world "w" that the test does not create, so the request for help has to be
  // honoured before the world is loaded.
  const std::vector<std::vector<std::string>> asks = {
      {"--help"}, {"-h"}, {"serve", "--help"}, {"run", "--world", "w", "-h"}};
  for (const auto& ask : asks) {
    SCOPED_TRACE(ask.back() + " after " + std::to_string(ask.size() - 1) + " arguments");
    const ProgramRun help = run_program(ask);
    EXPECT_EQ(help.exit_code, 0) << help.err;
    EXPECT_TRUE(help.out.starts_with("usage: quorvale-devserver")) << help.out;
    for (const char* wanted : {"/_control/world",
                               "/_control/faults",
                               "/_control/requests",
                               "/_control/status",
                               "/_control/launcher-update",
                               "/_control/release",
                               "\"delayMs\"",
                               "\"auth\"",
                               "\"clientConfig\"",
                               "\"rules\"",
                               "\"path\"",
                               "\"prefix\"",
                               "\"method\"",
                               "\"action\"",
                               "\"status\"",
                               "\"stallAfter\"",
                               "\"contentLength\"",
                               "\"times\"",
                               "stall",
                               "not_found",
                               "corrupt",
                               "wrong_length",
                               "reset",
                               "delay",
                               "hold"}) {
      // Each name is looked for on its own, so a missing one is reported by name and the rest are
      // still checked. A new endpoint or fault field is covered only once it is added to the list.
      EXPECT_NE(help.out.find(wanted), std::string::npos) << wanted;
    }
  }
  // A mistake is one line and a pointer to the help, not the whole text.
  const ProgramRun wrong = run_program({"serve", "--world"});
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_TRUE(wrong.out.empty());
  EXPECT_TRUE(wrong.err.starts_with("quorvale-devserver: --world needs a value\n")) << wrong.err;
  EXPECT_EQ(wrong.err.find("usage:"), std::string::npos) << wrong.err;
}

}  // namespace
}  // namespace devserver
