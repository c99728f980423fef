// Per-user data protection: natively with the POSIX key file, and under wine with the system's
// data protection.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/data_protection.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder, removed with its content at the end.
class ScratchFolder {
 public:
  // The random number in the name keeps test runs that share the temporary folder apart.
  ScratchFolder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("protect-test-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  // The error_code overload reports a failed removal instead of throwing; an exception leaving a
  // destructor would end the whole test program.
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Only the POSIX tests call this, so on Windows it would otherwise draw an unused-function
// warning.
[[maybe_unused]] std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty folder and no
// key. The key path lies two folders below it, and neither exists until something creates them.
class DataProtectionTest : public ::testing::Test {
 protected:
  // The key of this test on POSIX; Windows ignores it.
  fs::path key() const { return folder_.path() / "config" / "QuorvaleLauncher" / "test.key"; }

  ScratchFolder folder_;
};

TEST_F(DataProtectionTest, ProtectedBytesComeBackUnchangedAndNeverInTheClear) {
  // Length 17 takes in the closing NUL written in the literal, so the data both starts and ends
  // with a zero byte and would come back short if handled as a C string.
  const std::string binary("\0\x01\xff{\"token\":\"t\"}\0", 17);
  const std::string large(100 * 1024, 'k');
  for (const std::string& data : {std::string(), std::string("x"), binary, large,
                                  std::string("{\"server\":\"https://a/\",\"token\":\"abc\"}")}) {
    SCOPED_TRACE(data.size());
    auto blob = protect_data(data, true, key());
    ASSERT_TRUE(blob) << blob.error().message();
    // An empty string is found in every blob and a single `x` can turn up by chance, so only
    // longer data is searched for.
    if (data.size() > 4) {
      EXPECT_EQ(blob->find(data), std::string::npos);
    }
    auto again = protect_data(data, true, key());
    ASSERT_TRUE(again);
    if (!data.empty()) {
      EXPECT_NE(*again, *blob) << "each protection uses a fresh nonce";
    }
    auto plain = protect_data(*blob, false, key());
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(*plain, data);
  }
}

TEST_F(DataProtectionTest, ChangedOrForeignBytesAreRefused) {
  auto blob = protect_data("{\"session\":1}", true, key());
  ASSERT_TRUE(blob) << blob.error().message();
  // A byte of the encrypted part near the end (the system's form starts with a header that
  // wine's implementation does not check).
  std::string flipped = *blob;
  // Flipping one bit keeps the length unchanged, so a length check alone cannot refuse this blob;
  // the truncated one covers the other case.
  flipped[flipped.size() - 24] = static_cast<char>(flipped[flipped.size() - 24] ^ 0x20);
  const std::string truncated = blob->substr(0, blob->size() - 1);
  for (const std::string& bad :
       {flipped, truncated, std::string("not protected at all"), std::string()}) {
    SCOPED_TRACE(bad.size());
    EXPECT_FALSE(protect_data(bad, false, key()));
  }
}

TEST_F(DataProtectionTest, InputsOf4GiBAreRefusedBeforeAnythingIsDone) {
  // Address space only: the bytes are never read.
#ifdef _WIN32
  void* reserved = VirtualAlloc(nullptr, kProtectInputLimit, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(reserved, nullptr);
#else
  // PROT_NONE makes a read of these pages crash the test, so passing also shows that the size is
  // refused before the bytes are touched. MAP_NORESERVE asks for no swap space behind the range.
  void* reserved = ::mmap(nullptr, kProtectInputLimit, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // mmap reports failure with MAP_FAILED, which is not a null pointer.
  ASSERT_NE(reserved, MAP_FAILED);
#endif
  const std::string_view huge(static_cast<const char*>(reserved), kProtectInputLimit);
  for (bool protect : {true, false}) {
    auto result = protect_data(huge, protect, key());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), DataProtectionError::InputTooLarge);
    EXPECT_EQ(result.error().message(), "out of range integral type conversion attempted");
  }
  // Protecting creates a missing key, so its absence here shows that the size check comes before
  // the key is set up.
  EXPECT_FALSE(fs::exists(key()));
#ifdef _WIN32
  VirtualFree(reserved, 0, MEM_RELEASE);
#else
  ::munmap(reserved, kProtectInputLimit);
#endif
}

#ifndef _WIN32

// symlink_status describes a link itself rather than its target, and the mask keeps the set-id and
// sticky bits, so an unexpected one of those fails the comparison too.
fs::perms perms_of(const fs::path& path) {
  return fs::symlink_status(path).permissions() & fs::perms::mask;
}

TEST_F(DataProtectionTest, TheKeyIsCreatedOncePrivatelyAndKept) {
  auto blob = protect_data("first", true, key());
  ASSERT_TRUE(blob) << blob.error().message();
  ASSERT_TRUE(fs::is_regular_file(key()));
  EXPECT_EQ(fs::file_size(key()), 32u);
  EXPECT_EQ(perms_of(key()), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(perms_of(key().parent_path()), fs::perms::owner_all);
  // Both missing levels, `config` and `QuorvaleLauncher`, must be created with mode 0700, not just
  // the one that holds the key.
  EXPECT_EQ(perms_of(key().parent_path().parent_path()), fs::perms::owner_all);
  const std::string key_bytes = read_bytes(key());

  ASSERT_TRUE(protect_data("second", true, key()));
  EXPECT_EQ(read_bytes(key()), key_bytes);
  // The blob made before the second call must still open, which it could not if that call had
  // replaced the key.
  EXPECT_EQ(*protect_data(*blob, false, key()), "first");
  // Nothing but the key in its folder: the temporary file of its creation is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(key().parent_path()), fs::directory_iterator()),
            1);
}

TEST_F(DataProtectionTest, AnotherKeyCannotUnprotect) {
  auto blob = protect_data("session", true, key());
  ASSERT_TRUE(blob);
  const fs::path other = folder_.path() / "other" / "test.key";
  // This call is here to create the second key. Without it the next step would fail with
  // no_such_file_or_directory, not because the key is the wrong one.
  ASSERT_TRUE(protect_data("x", true, other));
  auto result = protect_data(*blob, false, other);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), DataProtectionError::AuthenticationFailed);
}

TEST_F(DataProtectionTest, UnprotectingNeverCreatesAKey) {
  auto result = protect_data("QVP1............................", false, key());
  ASSERT_FALSE(result);
  // A freshly made key could not open existing data, so the missing file itself is reported.
  EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(key()));
}

TEST_F(DataProtectionTest, AKeyFileThatIsNotPrivateIsAnErrorAndNeverReplaced) {
  const std::string good(32, 'k');
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // The mode is set after writing because the umask decides the one a new file gets. The folders
  // are created first, since ofstream does not create them.
  auto write = [](const fs::path& path, const std::string& bytes, fs::perms mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, mode);
  };
  const fs::perms private_mode = fs::perms::owner_read | fs::perms::owner_write;
  // Each case breaks one condition of a usable key file: access by the owner alone, exactly 32
  // bytes, or being a regular file and not a link.
  std::vector<Case> cases = {
      {"group can read",
       [&](const fs::path& p) { write(p, good, private_mode | fs::perms::group_read); }},
      {"others can read",
       [&](const fs::path& p) { write(p, good, private_mode | fs::perms::others_read); }},
      {"31 bytes", [&](const fs::path& p) { write(p, std::string(31, 'k'), private_mode); }},
      {"33 bytes", [&](const fs::path& p) { write(p, std::string(33, 'k'), private_mode); }},
      {"empty", [&](const fs::path& p) { write(p, std::string(), private_mode); }},
      {"a folder", [&](const fs::path& p) { fs::create_directories(p); }},
      {"a link to a good key",
       [&](const fs::path& p) {
         // The link's target is a valid key with the right mode, so only the link can be the
         // reason for the refusal. Writing it first also creates the folder the link goes into.
         write(p.parent_path() / "real.key", good, private_mode);
         fs::create_symlink(p.parent_path() / "real.key", p);
       }},
  };
  // Giving a file to another user needs root, so this case is added only then.
  if (::geteuid() == 0) {
    cases.push_back({"another user's", [&](const fs::path& p) {
                       write(p, good, private_mode);
                       ASSERT_EQ(::chown(p.c_str(), 4242, 4242), 0);
                     }});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder_.path() / c.name / "test.key";
    c.make(path);
    const auto status_before = fs::symlink_status(path);
    // For the folder and the link the status is not that of a regular file, so their bytes are not
    // compared, only type and permissions.
    const std::string bytes_before = fs::is_regular_file(status_before) ? read_bytes(path) : "";
    // Protecting must fail as well: it may create a missing key, but not repair or overwrite a bad
    // one.
    for (bool protect : {true, false}) {
      auto result = protect_data("QVP1 data of some length here....", protect, path);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), DataProtectionError::InvalidKeyFile) << result.error().message();
    }
    const auto status_after = fs::symlink_status(path);
    EXPECT_EQ(status_after.type(), status_before.type());
    EXPECT_EQ(status_after.permissions(), status_before.permissions());
    if (fs::is_regular_file(status_after)) {
      EXPECT_EQ(read_bytes(path), bytes_before);
    }
  }
}

TEST_F(DataProtectionTest, LaunchersCreatingTheKeyAtOnceShareOneKey) {
  constexpr int kThreads = 8;
  // Sized up front so that each thread writes only its own element; the vector never reallocates
  // and needs no lock.
  std::vector<std::string> blobs(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      auto blob = protect_data("data " + std::to_string(i), true, key());
      // A failed call leaves an empty string, which is refused as a blob, so the failure shows up
      // in the loop after the joins.
      if (blob) blobs[static_cast<std::size_t>(i)] = *blob;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    // If two threads had each used a key of their own, the blob made with the one that was not
    // kept would fail here.
    auto plain = protect_data(blobs[static_cast<std::size_t>(i)], false, key());
    ASSERT_TRUE(plain) << i << ": " << plain.error().message();
    EXPECT_EQ(*plain, "data " + std::to_string(i));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(key().parent_path()), fs::directory_iterator()),
            1);
}

// Sets an environment variable for one scope.
class ScopedEnvironment {
 public:
  // The old value is copied because setenv may invalidate the pointer getenv returned. A null
  // `value` unsets the variable for the scope.
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the callers pass literals.
  const char* name_;
  // Empty when the variable was not set before, so the destructor removes it instead of leaving it
  // set to an empty string.
  std::optional<std::string> old_;
};

TEST_F(DataProtectionTest, TheDefaultKeyLivesInTheUsersConfigFolder) {
  ScopedEnvironment home("HOME", "/home/player");
  {
    ScopedEnvironment xdg("XDG_CONFIG_HOME", "/custom/config");
    EXPECT_EQ(*default_protection_key_path(),
              fs::path("/custom/config/QuorvaleLauncher/data-protection.key"));
  }
  // Unset, empty and relative values all count as no setting, and the path falls back to `.config`
  // under HOME.
  for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/config"}) {
    ScopedEnvironment xdg("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(*default_protection_key_path(),
              fs::path("/home/player/.config/QuorvaleLauncher/data-protection.key"));
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace platform
