// The saved session: real files, the real per-user protection with a key of the test's own.

#include "core/auth/session_store.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/tests/scratch_dir.hpp"
#include "platform/data_protection.hpp"
#include "platform/files.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

// The former address has no trailing slash and the built-in one has. The server table below adds
// and drops slashes on this basis, so changing either constant changes what its rows test.
constexpr std::string_view kFormer = "http://198.51.100.24:8080";
constexpr std::string_view kBuiltin = "https://launcher.quorvale.net/";

// The token starts with "tok-", which the leak checks search for in the file and in error texts.
// The nickname can vary so that a test can tell one save from another.
auth::TelegramSession session(std::string nickname = "DevPlayer") {
  return auth::TelegramSession{
      "tok-3f9a7c1e-secret", 1700000000123, {"dev", std::move(nickname), "registered"}};
}

// Lists the whole folder, so comparing it with a one-name set also shows that no temporary file
// was left behind.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class SessionStoreTest : public ::testing::Test {
 protected:
  SessionStoreTest() {
    fs::create_directories(state_);
    options_.key_file = dir_ / "config/key";
    options_.former_server_url = std::string(kFormer);
    options_.builtin_server_url = std::string(kBuiltin);
  }

  // The path is the same for any server, so a test can save for one server and load the same file
  // for another.
  SessionStore store(std::string server = std::string(kBuiltin)) const {
    return SessionStore{state_ / "telegram-session.dat", std::move(server)};
  }

  std::string unprotect(const std::string& bytes) const {
    // The flag gives the direction: false unprotects, true protects. A failure is recorded and an
    // empty string returned, so the calling test runs on with nothing to compare.
    auto plain = platform::protect_data(bytes, false, options_.key_file);
    EXPECT_TRUE(plain) << plain.error().message();
    return plain ? *plain : std::string();
  }
  std::string protect(const std::string& bytes) const {
    return *platform::protect_data(bytes, true, options_.key_file);
  }

  // Members are initialised in the order they are declared, and the state path is built from the
  // scratch folder, so the folder must stay first.
  ScratchDir dir_;
  fs::path state_ = dir_ / "state";
  SessionStoreOptions options_;
};

TEST_F(SessionStoreTest, ASavedSessionLoadsBackAndTheFileHoldsNoTokenInTheClear) {
  ASSERT_TRUE(save_telegram_session(store(), session(), options_));
  const fs::path file = store().path;
  ASSERT_TRUE(fs::exists(file));
  // Searches the raw bytes on disk, before any unprotecting.
  EXPECT_EQ(read_text(file).find("tok-3f9a7c1e-secret"), std::string::npos);
  EXPECT_EQ(names_in(state_), std::set<std::string>{"telegram-session.dat"});
#ifndef _WIN32
  // The mask keeps just the permission bits. The result must be read and write for the owner and
  // nothing for group or others (0600).
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  // The result has two layers: the outer one says whether loading worked, the inner one whether
  // there is a session. Hence the two asserts and the double dereference.
  auto loaded = load_telegram_session(store(), options_);
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, session());

  // A second save replaces the first.
  ASSERT_TRUE(save_telegram_session(store(), session("Renamed"), options_));
  EXPECT_EQ((*load_telegram_session(store(), options_))->user.nickname, "Renamed");
  EXPECT_EQ(names_in(state_), std::set<std::string>{"telegram-session.dat"});
}

TEST_F(SessionStoreTest, ThePayloadIsTheCompactRecordWithTheServerFirst) {
  ASSERT_TRUE(save_telegram_session(store(), session(), options_));
  EXPECT_EQ(
      unprotect(read_text(store().path)),
      R"({"server":"https://launcher.quorvale.net/","session":{"token":"tok-3f9a7c1e-secret",)"
      R"("expires_at":1700000000123,"user":{"login":"dev","nickname":"DevPlayer",)"
      R"("registrationStatus":"registered"}}})");
}

TEST_F(SessionStoreTest, NoFileIsNoSessionAndAnEmptyFileCannotBeRead) {
  // A missing file is a normal state, such as before the first sign-in: loading succeeds with no
  // session. An existing file of zero bytes is an error, and it is reported as a size error
  // instead of a failed unprotect.
  auto none = load_telegram_session(store(), options_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  write_text(store().path, "");
  auto empty = load_telegram_session(store(), options_);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), SessionStoreError::Kind::Size);
  EXPECT_EQ(empty.error().message(), "Invalid session size");
}

TEST_F(SessionStoreTest, TheSizeIsCheckedBeforeAnythingIsUnprotected) {
  int unprotected = 0;
  SessionStoreOptions counting = options_;
  // Counts just the unprotect calls and passes the work to the real protection, so the counter
  // shows whether the loader got past its size check.
  counting.protect = [&](std::string_view data, bool protect) {
    if (!protect) ++unprotected;
    return platform::protect_data(data, protect, options_.key_file);
  };
  // The largest valid file within the limit. The protected form's overhead is the system's own
  // (POSIX: magic, nonce and tag, 32 bytes; Windows: a DPAPI blob whose cipher pads in blocks), so
  // the padding shrinks from a measured first guess until the file fits.
  const std::string head = R"({"server":"https://launcher.quorvale.net/","session":{"token":"t",)"
                           R"("expires_at":1,"user":{"login":"l","nickname":"Nick",)"
                           R"("registrationStatus":"r"}},"pad":")";
  // The filler sits under an unknown key beside "session", which the reader skips. The file can so
  // grow by any number of bytes and still hold the same valid record.
  const auto padded = [&](std::size_t pad) { return head + std::string(pad, 'p') + "\"}"; };
  const std::size_t overhead = protect(padded(0)).size() - padded(0).size();
  // With 32 bytes of overhead on POSIX, the filler is the limit less 32 less the length of the
  // unpadded text, so the first guess gives a file of exactly the limit. Where the overhead grows
  // with the data, the loop takes off a byte at a time.
  std::size_t pad = kSessionFileLimit - overhead - padded(0).size();
  std::string largest = protect(padded(pad));
  while (largest.size() > kSessionFileLimit) largest = protect(padded(--pad));
  // Makes sure the shrinking stopped near the limit; a much smaller file would load without
  // testing the boundary.
  ASSERT_GT(largest.size(), kSessionFileLimit - 64);
  write_text(store().path, largest);
  auto loaded = load_telegram_session(store(), counting);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ((*loaded)->user.nickname, "Nick");
  EXPECT_EQ(unprotected, 1);

  // A file of exactly the limit is unprotected (on POSIX it is the valid file itself); one byte
  // more is refused before that.
  const std::string at_limit = largest + std::string(kSessionFileLimit - largest.size(), 'x');
  write_text(store().path, at_limit);
  auto at = load_telegram_session(store(), counting);
  // Both outcomes are allowed because of those added bytes, but a size error is not. The counter
  // then proves that unprotecting was tried.
  EXPECT_TRUE(at || at.error().kind() != SessionStoreError::Kind::Size);
  EXPECT_EQ(unprotected, 2);

  write_text(store().path, at_limit + "x");
  auto refused = load_telegram_session(store(), counting);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), SessionStoreError::Kind::Size);
  EXPECT_EQ(refused.error().message(), "Invalid session size");
  // The count is still 2, so the file one byte over the limit was refused without reaching the
  // protection.
  EXPECT_EQ(unprotected, 2);
}

TEST_F(SessionStoreTest, UnusableFilesAreErrors) {
  const std::string no_server =
      R"({"session":{"token":"t","expires_at":1,"user":{"login":"l","nickname":"Nick","registrationStatus":"r"}}})";
  const std::string no_login =
      R"({"server":"https://launcher.quorvale.net/","session":{"token":"t","expires_at":1,"user":{"nickname":"Nick","registrationStatus":"r"}}})";
  SessionStoreOptions other_key = options_;
  other_key.key_file = dir_ / "other/key";
  // Protecting some text first brings the second key into being, so the first row below meets a
  // different key, not a missing one.
  ASSERT_TRUE(platform::protect_data("make the key", true, other_key.key_file));
  ASSERT_TRUE(save_telegram_session(store(), session(), options_));
  // Kept in memory because the loop overwrites the file for each row.
  const std::string good = read_text(store().path);

  struct Case {
    const char* name;
    std::string bytes;
    const SessionStoreOptions* options;
    SessionStoreError::Kind kind;
  };
  // The first two rows fail while being unprotected. The other three are protected with the right
  // key, so they get through that step and fail in the parser. For the trailing text the good
  // payload is opened, extended and protected again; adding to the protected bytes would test the
  // wrong step.
  const Case cases[] = {
      {"another user's key", good, &other_key, SessionStoreError::Kind::Unprotect},
      {"not protected", "{\"server\":\"x\"}", &options_, SessionStoreError::Kind::Unprotect},
      {"no server key", protect(no_server), &options_, SessionStoreError::Kind::Parse},
      {"user without login", protect(no_login), &options_, SessionStoreError::Kind::Parse},
      {"trailing text", protect(unprotect(good) + " x"), &options_, SessionStoreError::Kind::Parse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(store().path, c.bytes);
    auto loaded = load_telegram_session(store(), *c.options);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), c.kind);
    // The rows made from the good file carry the real token, and an error text may end up in a
    // log, so neither form of the error may quote it.
    EXPECT_EQ(loaded.error().message().find("tok-"), std::string::npos);
    EXPECT_EQ(loaded.error().debug().find("tok-"), std::string::npos);
  }

  fs::remove(store().path);
  // A folder in the file's place exists but cannot be read as a file. That must be an error, not
  // taken for a missing session.
  fs::create_directories(store().path);
  auto folder = load_telegram_session(store(), options_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), SessionStoreError::Kind::Read);
}

TEST_F(SessionStoreTest, ASessionIsUsedOnlyWithTheServerItWasSavedFor) {
  const std::string former(kFormer);
  const std::string builtin(kBuiltin);
  struct Case {
    std::string saved;
    std::string configured;
    bool accepted;
  };
  // Addresses are compared as plain text: a missing slash or a different letter case is enough to
  // refuse. The one exception is a session saved for the former server, accepted for the built-in
  // one with trailing slashes ignored on both sides. It works in that direction alone, and a
  // different port (8081) is a different server.
  const Case cases[] = {
      {"https://play.example/", "https://play.example/", true},
      {"https://play.example", "https://play.example/", false},
      {"https://play.example/", "https://PLAY.example/", false},
      {former, builtin, true},
      {former + "//", builtin, true},
      {former + "/", "https://launcher.quorvale.net", true},
      {former, "https://play.example/", false},
      {builtin, former, false},
      {"http://198.51.100.24:8081", builtin, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved + " for " + c.configured);
    // Each row is checked twice, directly and through a real save and load, so the loader is shown
    // to follow the same rule.
    EXPECT_EQ(session_server_accepted(c.saved, c.configured, options_), c.accepted);
    ASSERT_TRUE(save_telegram_session(store(c.saved), session(), options_));
    const std::string bytes = read_text(store().path);
    auto loaded = load_telegram_session(store(c.configured), options_);
    ASSERT_TRUE(loaded);
    // A session for another server is reported as no session, not as an error.
    EXPECT_EQ(loaded->has_value(), c.accepted);
    EXPECT_EQ(read_text(store().path), bytes) << "loading never changes the file";
  }
  // Without the two addresses only the exact server counts.
  SessionStoreOptions plain = options_;
  plain.former_server_url.clear();
  EXPECT_FALSE(session_server_accepted(former, builtin, plain));
}

// Creates temporary files that refuse every write: opened for reading only.
class UnwritableFileOps final : public FileOps {
 public:
  std::expected<File, IoError> create_new(const fs::path& path) override {
    // Noted before anything can fail, so the test can check where the file was put and how many
    // were asked for.
    created.push_back(path);
    auto made = real_file_ops().create_new(path);
    if (!made) return std::unexpected(made.error());
    // The new file is closed and opened again for reading. Creation thus succeeds and leaves a
    // real file on disk, and the first write is what fails, which is the case where cleanup is
    // needed.
    if (auto closed = made->close(); !closed) return std::unexpected(closed.error());
    auto reading = platform::open_file_for_reading(path);
    if (!reading) return std::unexpected(IoError(reading.error()));
    return File(*reading);
  }
  std::expected<void, IoError> flush(File& file, const fs::path& path) override {
    return real_file_ops().flush(file, path);
  }
  std::expected<void, IoError> close(File& file, const fs::path& path) override {
    return real_file_ops().close(file, path);
  }
  std::expected<void, IoError> replace(const fs::path& from, const fs::path& to) override {
    return real_file_ops().replace(from, to);
  }
  std::expected<void, IoError> remove(const fs::path& path) override {
    // Removal has to work for real, or the failed save could not clear away its temporary file.
    return real_file_ops().remove(path);
  }
  std::expected<void, IoError> create_directory(const fs::path& path) override {
    return real_file_ops().create_directory(path);
  }
  std::expected<void, IoError> rename(const fs::path& from, const fs::path& to) override {
    return real_file_ops().rename(from, to);
  }
  std::expected<void, IoError> remove_all(const fs::path& path) override {
    return real_file_ops().remove_all(path);
  }
  std::vector<fs::path> created;
};

TEST_F(SessionStoreTest, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  // Gives the failing saves an existing file to damage; its bytes are compared after each one.
  ASSERT_TRUE(save_telegram_session(store(), session("Before"), options_));
  const std::string before = read_text(store().path);

  FaultInjectingFileOps failing_create;
  failing_create.fail(FaultInjectingFileOps::Call::Create, {.times = -1});
  FaultInjectingFileOps failing_replace;
  failing_replace.fail(FaultInjectingFileOps::Call::Replace, {.times = -1});
  FaultInjectingFileOps failing_flush;
  failing_flush.fail(FaultInjectingFileOps::Call::Flush, {.times = -1});
  UnwritableFileOps unwritable;

  struct Case {
    const char* name;
    SessionStoreOptions options;
    SessionStoreError::Kind kind;
  };
  std::vector<Case> cases;
  {
    SessionStoreOptions o = options_;
    // Fails before there are any protected bytes to write, so the error kind is Protect and not
    // Write.
    o.protect = [](std::string_view, bool) -> std::expected<std::string, std::error_code> {
      return std::unexpected(std::make_error_code(std::errc::permission_denied));
    };
    cases.push_back({"protect", o, SessionStoreError::Kind::Protect});
  }
  // Four different steps of writing the file, all reported as the same kind. The first pair is
  // spelled out because the list's element type is deduced from it. The options hold plain
  // pointers, so the file operations declared above must outlive the cases.
  for (auto [name, ops] : {std::pair<const char*, FileOps*>{"create", &failing_create},
                           {"write", &unwritable},
                           {"flush", &failing_flush},
                           {"rename", &failing_replace}}) {
    SessionStoreOptions o = options_;
    o.file_ops = ops;
    cases.push_back({name, o, SessionStoreError::Kind::Write});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = save_telegram_session(store(), session("After"), c.options);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), c.kind);
    EXPECT_EQ(read_text(store().path), before);
    EXPECT_EQ(names_in(state_), std::set<std::string>{"telegram-session.dat"});
  }
  // Shows that the rename row really got as far as replacing the file and did not fail at an
  // earlier step.
  EXPECT_GE(failing_replace.calls(FaultInjectingFileOps::Call::Replace), 1);

  // The temporary file sat beside the target under its own name.
  ASSERT_EQ(unwritable.created.size(), 1u);
  // Being in the target's own folder keeps both names on one file system, which replacing by
  // rename depends on.
  EXPECT_EQ(unwritable.created[0].parent_path(), state_);
  // The name is a dot, the target's name, another dot and six letters or digits, for example
  // ".telegram-session.dat.a1B2c3".
  EXPECT_TRUE(std::regex_match(unwritable.created[0].filename().string(),
                               std::regex(R"(\.telegram-session\.dat\.[A-Za-z0-9]{6})")))
      << unwritable.created[0];
}

}  // namespace
}  // namespace launcher_core
