// The Telegram sign-in from outside: quorvale-headless sign-in and sign-out against the local
// server's bot, a Play that uses the saved session, and what ends up in the output and the logs.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/tests/scratch_dir.hpp"
#include "tests/e2e/headless_run.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tools/devserver/server.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using devserver::DevServer;
using devserver::Faults;
using launcher_core::testing::ScratchDir;

// The markers the bot's tokens and poll secrets start with.
constexpr std::string_view kMarkers[] = {"tgtoken-", "pollsecret-"};

// Made on first use and shared by the tests of this process. The world sits in the test cache
// under a folder name of its own, apart from worlds built to other plans.
const fs::path& sign_in_world() {
  static const fs::path folder = [] {
    devserver::WorldPlan plan = devserver::WorldPlan::small();
    plan.loader = "vanilla";
    devserver::GenerateOptions options;
    options.java_cache = test_support::test_cache_dir() / "java";
    options.jobs = 2;
    const fs::path path = test_support::test_cache_dir() / "worlds" / "small-vanilla";
    auto info = devserver::ensure_world(path, plan, options);
    if (!info) throw std::runtime_error(info.error());
    return path;
  }();
  return folder;
}

// One sign-in state line as printed.
struct StateLine {
  // Defaults stand for keys that are missing or have another JSON type.
  bool signed_in = false;
  std::string nickname;
  bool auth_busy = false;
  std::string auth_message;
  bool is_error = false;
  std::string login_code;
  std::string login_link;
};

// A line counts as a sign-in state only if it is a JSON object with a boolean "signed_in". So
// {"signed_in":false,"login_code":"K7"} is one, while {"state":"Ready"} and plain text give
// nothing.
std::optional<StateLine> parse_state(const std::string& line) {
  launcher_core::json::Reader reader(line);
  auto value = launcher_core::json::read_value(reader);
  if (!value || value->as_object() == nullptr) return std::nullopt;
  StateLine state;
  bool seen = false;
  for (const auto& [key, member] : *value->as_object()) {
    // The condition asks whether the value is a boolean, not whether it is true; a false still
    // marks the line as seen.
    if (key == "signed_in" && member.as_bool()) {
      state.signed_in = *member.as_bool();
      seen = true;
    } else if (key == "auth_busy" && member.as_bool()) {
      state.auth_busy = *member.as_bool();
    } else if (key == "auth_message_is_error" && member.as_bool()) {
      state.is_error = *member.as_bool();
    } else if (member.as_string() != nullptr) {
      const std::string& text = *member.as_string();
      if (key == "nickname") state.nickname = text;
      if (key == "auth_message") state.auth_message = text;
      if (key == "login_code") state.login_code = text;
      if (key == "login_link") state.login_link = text;
    }
  }
  if (!seen) return std::nullopt;
  return state;
}

// Each test gets its own data folder and starts its own server through serve(), which has to come
// before start() or common() because both read the server's address.
class SignInE2eTest : public ::testing::Test {
 protected:
  SignInE2eTest() {
    // The data protection key of these runs lives in the test's folder, not in the user's.
    ::setenv("XDG_CONFIG_HOME", (data_.path() / "config").c_str(), 1);
  }
  // The variable belongs to the whole test process and would otherwise carry over into the next
  // test, naming a folder of this one.
  ~SignInE2eTest() override { ::unsetenv("XDG_CONFIG_HOME"); }

  // May be called again within a test: the new server takes the place of the old one, and later
  // runs pick up its address. A failed ASSERT here returns from serve() only.
  void serve(Faults faults = {}) {
    devserver::ServerOptions options;
    options.faults = std::move(faults);
    auto started = DevServer::start(sign_in_world(), std::move(options));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  // Built afresh on each call, since the address depends on the server that is current.
  std::vector<std::string> common() const {
    return {"--server-url", server_->base_url(), "--data-dir", (data_.path() / "data").string()};
  }

  // The command word goes before the options; a Play is started without one.
  std::unique_ptr<HeadlessRun> start(const std::string& command) {
    std::vector<std::string> args = {command};
    for (auto& arg : common()) args.push_back(arg);
    return HeadlessRun::start(args);
  }

  fs::path session_file() const { return data_.path() / "data" / "state" / "telegram-session.dat"; }

  // Nothing a run printed, logged or sent to the server's log shows a token or a poll secret.
  void expect_no_secret(const HeadlessRun& run) const {
    // Call it after the run has ended, as the tests do; earlier, it would search only part of the
    // output.
    std::string everything = run.log();
    for (const auto& line : run.lines()) everything += line + "\n";
    for (const auto& record : server_->requests()) {
      everything += record.target;
      // The tests expect labels such as "issued" and "match" in these two fields. Searching them
      // as well catches a record that holds the raw value instead.
      if (record.authorization) everything += *record.authorization;
      if (record.poll_secret) everything += *record.poll_secret;
    }
    for (const std::string_view marker : kMarkers) {
      EXPECT_EQ(everything.find(marker), std::string::npos) << marker;
    }
  }

  std::unique_ptr<DevServer> server_;
  ScratchDir data_;
};

TEST_F(SignInE2eTest, SignInThroughTheBotThenAPlayUsesTheIssuedSession) {
  Faults faults;
  // Half a second before the bot confirms gives the run a waiting phase, in which it has to print
  // the code and the link checked below.
  faults.telegram.confirm_after_ms = 500;
  serve(faults);
  auto sign_in = start("sign-in");
  ASSERT_EQ(sign_in->wait(), 0u) << sign_in->log();
  std::vector<StateLine> states;
  for (const auto& line : sign_in->lines()) {
    // Lines that are no sign-in state are skipped, so other output does not disturb the sequence.
    if (auto state = parse_state(line)) states.push_back(*state);
  }
  ASSERT_FALSE(states.empty());
  // Finds the first state that carries a code. The ASSERT that follows must stay ahead of the
  // dereferences, as the search may end at states.end().
  const auto shown = std::find_if(states.begin(), states.end(),
                                  [](const StateLine& s) { return !s.login_code.empty(); });
  ASSERT_NE(shown, states.end()) << "the code and the link were printed";
  EXPECT_TRUE(shown->login_link.starts_with("https://t.me/")) << shown->login_link;
  EXPECT_NE(shown->login_link.find(shown->login_code), std::string::npos);
  // The outcome is read from the last state; earlier ones describe the sign-in while it was still
  // under way.
  EXPECT_TRUE(states.back().signed_in);
  EXPECT_EQ(states.back().nickname, "TgPlayer");
  ASSERT_TRUE(fs::exists(session_file()));
  expect_no_secret(*sign_in);

  // A Play without a development session uses the saved one.
  server_->clear_requests();
  // These arguments hold no --session-token, which leaves the saved file as the source of the
  // session.
  std::vector<std::string> play = common();
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"--version-manifest-url", server_->base_url() + server_->world().manifest_path},
           {"--assets-url", server_->base_url() + "/assets/"},
           {"--maven-url", server_->base_url() + "/maven/releases/"}}) {
    play.push_back(name);
    play.push_back(value);
  }
  auto game = HeadlessRun::start(play);
  ASSERT_EQ(game->wait(), 0u) << game->log();
  ASSERT_FALSE(game->statuses().empty());
  EXPECT_EQ(game->statuses().back().state, "Ready") << game->statuses().back().text;
  // The loop checks nothing if no such request was made, so the matches are counted and a minimum
  // is required afterwards. Requests of the sign-in itself were cleared above and do not count.
  std::size_t checks = 0;
  for (const auto& record : server_->requests()) {
    if (record.path != "/api/auth/me") continue;
    ++checks;
    EXPECT_EQ(record.authorization, "issued");
    EXPECT_EQ(record.status, 200u);
  }
  EXPECT_GE(checks, 2u) << "the start-up check and the core's check before the launch";
  expect_no_secret(*game);

  // sign-out revokes the session on the server and removes the file.
  auto sign_out = start("sign-out");
  ASSERT_EQ(sign_out->wait(), 0u) << sign_out->log();
  EXPECT_FALSE(fs::exists(session_file()));
  // The same server has been running since the sign-in, so exactly one revocation means that this
  // sign-out caused it and sent it once.
  EXPECT_EQ(server_->telegram_state().revoked_sessions, 1u);
  expect_no_secret(*sign_out);
}

// A Play that stops at sign-in required ends with its own exit code, and its last line on stderr
// says why: the saved session the server refused, then (the file deleted) no session at all.
TEST_F(SignInE2eTest, APlayWithoutAUsableSessionSaysWhyAndEndsWithItsCode) {
  Faults faults;
  // No waiting phase is needed here: the sign-in only supplies a saved session for the runs below.
  faults.telegram.confirm_after_ms = 0;
  serve(faults);
  auto sign_in = start("sign-in");
  ASSERT_EQ(sign_in->wait(), 0u) << sign_in->log();
  ASSERT_TRUE(fs::exists(session_file()));

  faults.auth = devserver::AuthMode::Unauthorized;
  // Changed on the running server and only after the sign-in, so the saved session is one this
  // very server issued and just its acceptance changes.
  server_->set_faults(faults);
  std::vector<std::string> play = common();
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"--version-manifest-url", server_->base_url() + server_->world().manifest_path},
           {"--assets-url", server_->base_url() + "/assets/"},
           {"--maven-url", server_->base_url() + "/maven/releases/"}}) {
    play.push_back(name);
    play.push_back(value);
  }
  // The log mixes the program's own messages with other lines, so only those with its prefix count
  // and the last of them wins. The prefix stays in the result; with no such line the result is
  // empty.
  const auto last_own_line = [](const HeadlessRun& run) {
    std::istringstream in(run.log());
    std::string last;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("quorvale-headless: ")) last = line;
    }
    return last;
  };
  // The order matters: the first run meets the refused session and removes its file, which is what
  // leaves the second run with none. Swapped, both rounds would fail.
  const std::vector<std::string> reasons = {
      "the saved session was not accepted: the launcher server refused the session token (HTTP "
      "401 or 403)",
      "no session was given (--session-token or LAUNCHER_SESSION_TOKEN) and none is saved "
      "(quorvale-headless sign-in saves one)"};
  for (const std::string& reason : reasons) {
    SCOPED_TRACE(reason);
    // Both rounds use the same arguments and the same server; only the session file on disk
    // differs between them.
    auto game = HeadlessRun::start(play);
    EXPECT_EQ(game->wait(), 4u) << game->log();
    ASSERT_FALSE(game->statuses().empty());
    EXPECT_EQ(game->statuses().back().state, "AuthRequired");
    EXPECT_EQ(last_own_line(*game), "quorvale-headless: sign-in required: " + reason)
        << game->log();
    // The refused session's file is gone.
    EXPECT_FALSE(fs::exists(session_file()));
    expect_no_secret(*game);
  }
}

TEST_F(SignInE2eTest, AnInterruptedSignInDeletesItsChallengeFirst) {
  serve();
  auto sign_in = start("sign-in");
  // A printed code shows that the challenge is open, so the interruption comes when there is
  // something to delete.
  ASSERT_TRUE(sign_in->wait_for_line([](const std::string& line) {
    auto state = parse_state(line);
    return state && !state->login_code.empty();
  }));
  sign_in->interrupt();
  // 130 is 128 + 2, the customary exit code for a program ended by SIGINT.
  EXPECT_EQ(sign_in->wait(), 130u) << sign_in->log();
  std::size_t deletions = 0;
  for (const auto& record : server_->requests()) {
    if (record.method != "DELETE") continue;
    ++deletions;
    // The record holds the result of comparing the secret, not the secret: the deletion must have
    // carried the one that belongs to the challenge.
    EXPECT_EQ(record.poll_secret, "match");
    EXPECT_EQ(record.status, 200u);
  }
  // Checked from both sides: one request was sent, neither skipped nor repeated, and the server
  // has no challenge left open.
  EXPECT_EQ(deletions, 1u);
  EXPECT_EQ(server_->telegram_state().open_challenges, 0u);
  EXPECT_FALSE(fs::exists(session_file()));
  expect_no_secret(*sign_in);
}

TEST_F(SignInE2eTest, RefusedRequestsEndTheSignInWithTheirTextAndStatusInTheLog) {
  struct Case {
    unsigned status;
    std::string message;
  };
  // 404 and 503 each have a text of their own, while 500 shows the general one. The texts are
  // compared whole, so a change of wording in the program has to be repeated here.
  const Case cases[] = {
      {404,
       "По этому адресу отсутствует Telegram API (HTTP 404). Проверьте адрес сервера или обновите "
       "backend."},
      {503, "Telegram-бот ещё не подключён к серверу."},
      {500, "Сервис входа недоступен. Проверьте подключение и повторите попытку."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Faults faults;
    faults.rules.push_back(*devserver::parse_fault_switch("status:" + std::to_string(c.status) +
                                                          ":/api/auth/telegram/*"));
    // A new server for each case, with a fresh Faults, so the rule of one case does not reach the
    // next. The data folder is shared by all three.
    serve(faults);
    auto sign_in = start("sign-in");
    EXPECT_EQ(sign_in->wait(), 1u) << sign_in->log();
    const auto lines = sign_in->lines();
    ASSERT_FALSE(lines.empty());
    // The very last line must itself be a state, because the error text is expected there and not
    // somewhere earlier.
    auto last = parse_state(lines.back());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->auth_message, c.message);
    EXPECT_TRUE(last->is_error);
    // The texts for 503 and 500 do not name the status, so the log is where it must be found, as
    // in "http_status=503".
    EXPECT_NE(sign_in->log().find("Telegram authentication request failed http_status=" +
                                  std::to_string(c.status)),
              std::string::npos)
        << sign_in->log();
    expect_no_secret(*sign_in);
  }
}

}  // namespace
}  // namespace e2e
