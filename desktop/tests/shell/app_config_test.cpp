/*
 * Checks how the launcher's settings are put together from environment variables, a JSON file
 * beside the executable and built-in defaults, and which error each bad input gives. Machine
 * describes a pretend computer, and its sources() turns that into the lookups load_app_config
 * works from, so both systems' rules can run on one host. Loading yields the server addresses and
 * folder paths; create_app_dirs then makes the folders as a separate step. Tests that need real
 * files use a ScratchDir, and each test or table row builds its own Machine.
 */
#include "desktop/shell/app_config.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/errors/text.hpp"
#include "core/tests/scratch_dir.hpp"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using launcher_core::OperatingSystem;
using launcher_core::testing::ScratchDir;
using launcher_core::testing::write_text;

constexpr std::string_view kDefault = "https://launcher.example.net/";
// Plain http to a host that is not loopback, so it would be refused if loading did not swap it for
// the default first.
constexpr std::string_view kFormer = "http://198.51.100.24:8080";

// Fields are changed first and sources() called afterwards: the result holds copies, so later
// changes to the Machine do not reach it.
struct Machine {
  std::map<std::string, std::string> env;
  // The configuration file is looked for in this path's folder; the executable itself need not
  // exist.
  fs::path exe = "/opt/quorvale/QuorvaleLauncher";
  OperatingSystem os = OperatingSystem::Linux;

  AppConfigSources sources() const {
    AppConfigSources s;
    // An unset variable gives nullopt and one set to nothing gives an empty string. The two must
    // stay apart, because an empty LAUNCHER_SERVER_URL is an error while an unset one lets the
    // file or the default take over.
    s.environment = [env = env](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    s.executable_path = [exe = exe]() -> std::expected<fs::path, std::error_code> { return exe; };
    s.os = os;
    // A relative LAUNCHER_DATA_DIR is resolved against this, not against the folder the tests run
    // in.
    s.current_directory = "/work/here";
    s.default_server_url = std::string(kDefault);
    s.former_server_url = std::string(kFormer);
    return s;
  }
};

// The variable comes before the file, and the file before the default. A variable that is set but
// empty stops the load even when the file holds a good address. An accepted address is trimmed and
// cut down to scheme, host and port with a closing slash.
TEST(AppConfigTest, ServerUrlSources) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> env_url;
    std::optional<std::string> file;  // launcher-config.json beside the executable
    std::string expected_base;        // empty: an error is expected
    std::string expected_error;
  };
  // The former address is recognised after its trailing slashes are dropped, so "//" at the end
  // still gives the default, but "/api" makes it a different address that falls under the plain
  // http rule. A blank value in the file is reported under the variable's name,
  // LAUNCHER_SERVER_URL.
  const Case cases[] = {
      {"no file, no variable: default", std::nullopt, std::nullopt, std::string(kDefault), ""},
      {"variable wins over file", "https://play.example.org/", R"({"server_url":"https://x.org/"})",
       "https://play.example.org/", ""},
      {"file", std::nullopt, R"({"server_url": "https://file.example.org"})",
       "https://file.example.org/", ""},
      {"array form", std::nullopt, R"(["https://array.example.org"])", "https://array.example.org/",
       ""},
      {"spaces, path, query, fragment", std::nullopt,
       "{\"server_url\": \" \\u00a0https://s.example.org:8443/api/x?q=1#f \\n\"}",
       "https://s.example.org:8443/", ""},
      {"former address with slashes becomes the default", std::string(kFormer) + "//", std::nullopt,
       std::string(kDefault), ""},
      {"former address with a path stays, and plain http to it is refused",
       std::string(kFormer) + "/api", std::nullopt, "",
       "invalid launcher backend configuration: invalid launcher server URL: plain http is "
       "allowed only for loopback hosts"},
      {"loopback http", "http://127.0.0.1:8080/x", std::nullopt, "http://127.0.0.1:8080/", ""},
      {"empty variable", "", R"({"server_url":"https://x.org/"})", "",
       "configuration value LAUNCHER_SERVER_URL is empty"},
      {"blank variable", " \t ", std::nullopt, "",
       "configuration value LAUNCHER_SERVER_URL is empty"},
      {"blank in file", std::nullopt, R"({"server_url":"  "})", "",
       "configuration value LAUNCHER_SERVER_URL is empty"},
      {"empty object", std::nullopt, "{}", "",
       "invalid launcher-config.json (expected server_url string): missing field `server_url` at "
       "line 1 column 2"},
      {"byte-order mark", std::nullopt, "\xEF\xBB\xBF{\"server_url\":\"https://x.org/\"}", "",
       "invalid launcher-config.json (expected server_url string)"},
      {"empty array", std::nullopt, "[]", "",
       "invalid length 0, expected struct FileConfig with 1 element"},
      {"not a URL", "://nothing", std::nullopt, "",
       "configuration value LAUNCHER_SERVER_URL is not a valid URL"},
      {"other scheme", "ftp://files.example.org/", std::nullopt, "",
       "invalid launcher backend configuration: "},
      {"credentials", "https://user:pw@example.org/", std::nullopt, "",
       "invalid launcher backend configuration: "},
      {"not Unicode", std::string("https://example.org/\xFF"), std::nullopt, "",
       "environment variable LAUNCHER_SERVER_URL is not valid Unicode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    // Each row gets a folder of its own, so a configuration file written for an earlier row cannot
    // be picked up by a later one.
    m.exe = dir / c.name / "QuorvaleLauncher";
    fs::create_directories(m.exe.parent_path());
    if (c.file) write_text(m.exe.parent_path() / "launcher-config.json", *c.file);
    if (c.env_url) m.env["LAUNCHER_SERVER_URL"] = *c.env_url;
    // On Linux the data folder is derived from HOME; without it every row would fail for a reason
    // that has nothing to do with the URL.
    m.env["HOME"] = "/home/player";
    auto config = load_app_config(m.sources());
    if (c.expected_base.empty()) {
      ASSERT_FALSE(config.has_value());
      // The expected text need only occur somewhere in the message, which lets rows leave out the
      // parser's details.
      EXPECT_NE(config.error().message().find(c.expected_error), std::string::npos)
          << config.error().message();
    } else {
      ASSERT_TRUE(config.has_value()) << config.error().message();
      EXPECT_EQ(config->backend.server_url.as_string(), c.expected_base);
      // The client configuration address is built on the shortened base, so a path typed by the
      // user does not end up in it.
      EXPECT_EQ(config->backend.client_config_url.as_string(),
                c.expected_base + "api/client-config");
    }
    // The launcher never writes its configuration file.
    EXPECT_EQ(fs::exists(m.exe.parent_path() / "launcher-config.json"), c.file.has_value());
  }
}

// LAUNCHER_DATA_DIR is used without adding a folder name, whereas the system locations get
// QuorvaleLauncher appended. Empty values differ too: an empty LAUNCHER_DATA_DIR or LOCALAPPDATA
// is an error, but an empty XDG_DATA_HOME falls back to HOME.
TEST(AppConfigTest, DataFolderRulesOfBothSystems) {
  struct Case {
    const char* name;
    OperatingSystem os;
    std::map<std::string, std::string> env;
    std::string expected;  // the data folder, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"explicit", OperatingSystem::Linux, {{"LAUNCHER_DATA_DIR", "/srv/q"}}, "/srv/q", true},
      {"explicit relative is made absolute",
       OperatingSystem::Linux,
       {{"LAUNCHER_DATA_DIR", "d1"}},
       "/work/here/d1",
       true},
      {"explicit empty",
       OperatingSystem::Windows,
       {{"LAUNCHER_DATA_DIR", ""}},
       "configuration value LAUNCHER_DATA_DIR is empty",
       false},
      {"windows local app data",
       OperatingSystem::Windows,
       {{"LOCALAPPDATA", "/users/p/local"}},
       "/users/p/local/QuorvaleLauncher",
       true},
      // UTF-8 text as the platform layer reads it, whatever the system's code page.
      {"windows local app data in a profile named in Cyrillic",
       OperatingSystem::Windows,
       {{"LOCALAPPDATA", "/users/Игорь/local"}},
       "/users/Игорь/local/QuorvaleLauncher",
       true},
      {"windows missing",
       OperatingSystem::Windows,
       {{"HOME", "/home/p"}},
       "environment variable LOCALAPPDATA is missing",
       false},
      {"windows empty",
       OperatingSystem::Windows,
       {{"LOCALAPPDATA", ""}},
       "configuration value LOCALAPPDATA is empty",
       false},
      {"linux xdg",
       OperatingSystem::Linux,
       {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/p"}},
       "/x/data/QuorvaleLauncher",
       true},
      {"linux empty xdg counts as unset",
       OperatingSystem::Linux,
       {{"XDG_DATA_HOME", ""}, {"HOME", "/home/p"}},
       "/home/p/.local/share/QuorvaleLauncher",
       true},
      {"linux home",
       OperatingSystem::Linux,
       {{"HOME", "/home/p"}},
       "/home/p/.local/share/QuorvaleLauncher",
       true},
      {"linux no home", OperatingSystem::Linux, {}, "environment variable HOME is missing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.os = c.os;
    m.env = c.env;
    // A valid address in every row leaves the data folder as the one thing that can fail.
    m.env["LAUNCHER_SERVER_URL"] = "https://example.org/";
    auto config = load_app_config(m.sources());
    if (!c.ok) {
      ASSERT_FALSE(config.has_value());
      // Compared in full, unlike the URL errors above, so the message must name the right variable
      // and say whether it is missing or empty.
      EXPECT_EQ(config.error().message(), c.expected);
      continue;
    }
    ASSERT_TRUE(config.has_value()) << config.error().message();
    // Building the path straight from the string would use the system's code page on Windows and
    // spoil the Cyrillic profile name.
    const fs::path expected = launcher_core::path_from_utf8(c.expected);
    EXPECT_EQ(config->data_dir, expected);
    EXPECT_EQ(config->game_dir, expected / "game");
    EXPECT_EQ(config->state_dir, expected / "state");
    EXPECT_EQ(config->logs_dir, expected / "logs");
  }
}

// The server variable is left unset so that loading has to turn to the file. Something that exists
// but cannot be read must be an error and must not pass for a missing file, which would quietly
// select the default server.
TEST(AppConfigTest, UnreadableFileAndUnknownExecutable) {
  ScratchDir dir;
  Machine m;
  m.env["HOME"] = "/home/p";
  m.exe = dir / "QuorvaleLauncher";
  fs::create_directories(dir / "launcher-config.json");  // a folder where the file should be
  auto config = load_app_config(m.sources());
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().kind(), AppConfigError::Kind::ReadConfig);
  EXPECT_NE(config.error().message().find("failed to read configuration"), std::string::npos);

  auto sources = m.sources();
  // Replaces the lookup in this copy alone. Without the executable's path there is no folder to
  // search, and that failure has its own kind.
  sources.executable_path = []() -> std::expected<fs::path, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  };
  auto located = load_app_config(sources);
  ASSERT_FALSE(located.has_value());
  EXPECT_EQ(located.error().kind(), AppConfigError::Kind::LocateExecutable);
}

// Loading only works out paths. It succeeds for the blocked data folder as well, and the trouble
// appears when the folders are created.
TEST(AppConfigTest, CreatesTheFoldersAndNamesTheOneThatFails) {
  ScratchDir dir;
  Machine m;
  m.env = {{"LAUNCHER_SERVER_URL", "https://example.org/"},
           {"LAUNCHER_DATA_DIR", (dir / "data").string()}};
  auto config = load_app_config(m.sources());
  ASSERT_TRUE(config.has_value());
  ASSERT_TRUE(create_app_dirs(*config).has_value());
  EXPECT_TRUE(fs::is_directory(dir / "data" / "game"));
  EXPECT_TRUE(fs::is_directory(dir / "data" / "state"));
  EXPECT_TRUE(fs::is_directory(dir / "data" / "logs"));

  // A regular file stands where the data folder should be, so nothing can be created beneath it.
  // The game folder is the one named in the error, which shows that it is tried before the others.
  write_text(dir / "blocked", "a file, not a folder");
  m.env["LAUNCHER_DATA_DIR"] = (dir / "blocked").string();
  auto blocked = load_app_config(m.sources());
  ASSERT_TRUE(blocked.has_value());
  auto created = create_app_dirs(*blocked);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().message(),
            "failed to prepare application directory " + (dir / "blocked" / "game").string());
  // The underlying system error has to stay attached, since the message gives only the folder and
  // not the reason.
  ASSERT_NE(created.error().cause(), nullptr);
}

// Uses the real built-in values, where the other tests supply their own. The default text must
// pass the same parser as a user's file and give back the same address.
TEST(AppConfigTest, TheBuiltInDefaultReadsBack) {
  auto parsed = parse_file_config(default_config_text());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->server_url, default_server_url());
  // Fixes the exact layout as well, including the two-space indent and the final newline, which
  // parsing alone would not notice.
  EXPECT_EQ(default_config_text(),
            "{\n  \"server_url\": \"" + std::string(default_server_url()) + "\"\n}\n");
  EXPECT_EQ(former_server_url().size(), 25u);
}

}  // namespace
}  // namespace desktop
