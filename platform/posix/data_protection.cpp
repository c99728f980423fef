/*
 * Encrypts and decrypts short-lived strings with AES-256-GCM under a per-user key kept in a file.
 * protect_data drives it all: it checks the size, has load_key fill a KeyHolder, then runs encrypt
 * or decrypt with that key. load_key first tries read_key and, only when protecting, falls back to
 * create_private_folders and create_key. A protected blob is the 4-byte magic, a 12-byte nonce,
 * the ciphertext and a 16-byte tag, so it is 32 bytes longer than its input: 5 bytes become 37.
 */
#ifndef _WIN32

#include "platform/data_protection.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Leads each blob and is also fed to the cipher as authenticated data, so encrypt and decrypt must
// agree on it. Changing it makes existing blobs unreadable.
constexpr std::string_view kMagic = "QVP1";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::string_view kKeyFolder = "QuorvaleLauncher";
constexpr std::string_view kKeyFile = "data-protection.key";
// The most bytes handed to the cipher in one call (its lengths are `int`).
constexpr std::size_t kCipherChunk = std::size_t{1} << 30;

using Key = std::array<unsigned char, kKeyBytes>;

// Call it straight after the failing call, because any later library call may overwrite errno.
std::error_code last_errno() { return {errno, std::generic_category()}; }

// Zeroes the key when it goes out of scope.
struct KeyHolder {
  Key key{};
  ~KeyHolder() { OPENSSL_cleanse(key.data(), key.size()); }
};

// Sole owner of a descriptor. Copying is deleted because two owners would close the same number
// twice, and the second close could hit an unrelated file opened in between.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Creates `folder` and its missing parents, each with mode 0700.
std::error_code create_private_folders(const fs::path& folder) {
  fs::path partial;
  for (const auto& part : folder) {
    // For an absolute path the first part is "/", so mkdir runs on "/", then "/home" and so on.
    // EEXIST is the normal answer for the levels already there, and their modes stay as they are.
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return last_errno();
  }
  // EEXIST is also what mkdir reports when a plain file holds the name, so the final folder is
  // checked here. stat follows links, so a link to a directory passes.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return last_errno();
  if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

// Reads the key from an existing key file, which must be a regular file of this user, without
// group or other permission bits, of exactly 32 bytes. A link is never followed.
std::expected<void, std::error_code> read_key(const fs::path& path, Key& key) {
  // O_NONBLOCK keeps open from hanging when the path names a FIFO without a writer; the
  // regular-file check below then rejects it.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    // With O_NOFOLLOW a link as the last path component makes open fail with ELOOP, which is
    // reported as a bad key file and not as a system error.
    if (errno == ELOOP)
      return std::unexpected(make_error_code(DataProtectionError::InvalidKeyFile));
    return std::unexpected(last_errno());
  }
  struct stat info {};
  // The checks use the open descriptor and not the path, so they describe the very file that is
  // read next, even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_errno());
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 ||
      info.st_size != static_cast<off_t>(kKeyBytes)) {
    return std::unexpected(make_error_code(DataProtectionError::InvalidKeyFile));
  }
  std::size_t done = 0;
  while (done < key.size()) {
    const ssize_t n = ::read(fd.get(), key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_errno());
    // End of file before 32 bytes means the file shrank after the size check; a partly filled key
    // must not be used.
    if (n == 0) return std::unexpected(make_error_code(DataProtectionError::InvalidKeyFile));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Loops because write may accept fewer bytes than asked. An interrupted call is repeated from the
// same offset, and a zero-byte result becomes an error so the loop can't spin forever.
std::error_code write_all(int fd, const unsigned char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_errno();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes a new random key beside `path` and links it into place only when nothing is there yet,
// so two launchers creating the key at once end up with one key. Returns false when another
// process created the key first.
std::expected<bool, std::error_code> create_key(const fs::path& path, Key& key) {
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return std::unexpected(make_error_code(DataProtectionError::CryptoFailure));
  }
  // mkostemp replaces the X characters in this string, so the cleanup below sees the real name.
  // The temporary sits in the same folder because a hard link can't cross file systems.
  std::string temporary = path.string() + ".new-XXXXXX";
  const int raw = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (raw < 0) return std::unexpected(last_errno());
  const Fd fd(raw);
  // Runs on each return from here on. After a successful link it removes just the temporary name,
  // and the key lives on under `path`.
  struct Unlink {
    const std::string& path;
    ~Unlink() { ::unlink(path.c_str()); }
  } unlink_temporary{temporary};
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(last_errno());
  if (auto error = write_all(fd.get(), key.data(), key.size())) return std::unexpected(error);
  // The contents are complete and flushed before the link gives them their final name, so another
  // process can't find a half-written key there.
  if (::fsync(fd.get()) != 0) return std::unexpected(last_errno());
  // link(2) never replaces what is there.
  if (::link(temporary.c_str(), path.c_str()) != 0) {
    // `key` now holds random bytes that were never published; load_key overwrites it by reading
    // the winner's file.
    if (errno == EEXIST) return false;
    return std::unexpected(last_errno());
  }
  return true;
}

// An empty `given` selects the default location. `key` is usable only when the result holds a
// value.
std::expected<void, std::error_code> load_key(const fs::path& given, bool create, Key& key) {
  fs::path path = given;
  if (path.empty()) {
    auto found = default_protection_key_path();
    if (!found) return std::unexpected(found.error());
    path = std::move(*found);
  }
  auto read = read_key(path, key);
  // Only a missing file leads to creation. A key file that exists but is unreadable or malformed
  // is reported and left alone, since replacing it would make data protected under it
  // unrecoverable.
  if (read || read.error() != std::errc::no_such_file_or_directory || !create) return read;
  if (auto error = create_private_folders(path.parent_path())) return std::unexpected(error);
  auto created = create_key(path, key);
  if (!created) return std::unexpected(created.error());
  if (*created) return {};
  return read_key(path, key);  // the key another launcher created a moment ago
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::expected<std::string, std::error_code> encrypt(std::string_view data, const Key& key) {
  const auto failed = std::unexpected(make_error_code(DataProtectionError::CryptoFailure));
  // Sized for the whole blob up front, so each part is written in place. Empty data still gives a
  // valid 32-byte blob.
  std::string out(kMagic.size() + kNonceBytes + data.size() + kTagBytes, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  std::memcpy(bytes, kMagic.data(), kMagic.size());
  unsigned char* nonce = bytes + kMagic.size();
  // GCM breaks down if a nonce repeats under one key, so each call draws a new one and stores it
  // in the blob for decrypt.
  if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) return failed;
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context) return failed;
  int length = 0;
  // The update with a null output buffer feeds the magic in as authenticated data: it produces no
  // ciphertext but is covered by the tag.
  if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(kMagic.data()),
                        static_cast<int>(kMagic.size())) != 1) {
    return failed;
  }
  unsigned char* cipher = nonce + kNonceBytes;
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t chunk = std::min(kCipherChunk, data.size() - done);
    if (EVP_EncryptUpdate(context.get(), cipher + done, &length,
                          reinterpret_cast<const unsigned char*>(data.data()) + done,
                          static_cast<int>(chunk)) != 1) {
      return failed;
    }
    done += static_cast<std::size_t>(length);
  }
  // GCM adds no padding, so the final call writes no bytes and `done` equals data.size() here. The
  // tag can be fetched only after it.
  if (EVP_EncryptFinal_ex(context.get(), cipher + done, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          cipher + data.size()) != 1) {
    return failed;
  }
  return out;
}

std::expected<std::string, std::error_code> decrypt(std::string_view blob, const Key& key) {
  const auto failed = std::unexpected(make_error_code(DataProtectionError::CryptoFailure));
  // The smallest blob is 4 + 12 + 16 = 32 bytes, which holds empty plaintext. The length test also
  // keeps the cipher_size subtraction below from wrapping around.
  if (blob.size() < kMagic.size() + kNonceBytes + kTagBytes || !blob.starts_with(kMagic)) {
    return std::unexpected(make_error_code(DataProtectionError::NotProtectedData));
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  const unsigned char* nonce = bytes + kMagic.size();
  const unsigned char* cipher = nonce + kNonceBytes;
  const std::size_t cipher_size = blob.size() - kMagic.size() - kNonceBytes - kTagBytes;
  std::array<unsigned char, kTagBytes> tag{};
  std::memcpy(tag.data(), cipher + cipher_size, kTagBytes);

  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context) return failed;
  int length = 0;
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(context.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(kMagic.data()),
                        static_cast<int>(kMagic.size())) != 1) {
    return failed;
  }
  std::string out(cipher_size, '\0');
  auto* plain = reinterpret_cast<unsigned char*>(out.data());
  std::size_t done = 0;
  // What lands in `out` is not yet authenticated; it must not leave this function before the final
  // call has accepted the tag.
  while (done < cipher_size) {
    const std::size_t chunk = std::min(kCipherChunk, cipher_size - done);
    if (EVP_DecryptUpdate(context.get(), plain + done, &length, cipher + done,
                          static_cast<int>(chunk)) != 1) {
      return failed;
    }
    done += static_cast<std::size_t>(length);
  }
  // The expected tag has to be set before the final call, which is the step that compares it.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                          tag.data()) != 1) {
    return failed;
  }
  if (EVP_DecryptFinal_ex(context.get(), plain + done, &length) != 1) {
    // A wrong key or a changed nonce, ciphertext or tag ends up here, and the unverified plaintext
    // is wiped before the error is returned.
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(make_error_code(DataProtectionError::AuthenticationFailed));
  }
  return out;
}

}  // namespace

// Takes XDG_CONFIG_HOME, then HOME, then the password database, and skips values that aren't
// absolute so the key never depends on the working directory. With HOME=/home/u alone the result
// is /home/u/.config/QuorvaleLauncher/data-protection.key. Nothing is created here.
std::expected<fs::path, std::error_code> default_protection_key_path() {
  fs::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
      const passwd* entry = ::getpwuid(::geteuid());
      home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') {
      return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    config = fs::path(home) / ".config";
  }
  return config / kKeyFolder / kKeyFile;
}

// `protect` also decides whether a missing key may be created: unprotecting with a fresh key could
// never succeed, so there the missing file is the error. Input of exactly kProtectInputLimit bytes
// is already refused, before any key file is touched.
std::expected<std::string, std::error_code> protect_data(std::string_view data, bool protect,
                                                         const fs::path& key_file) {
  if (data.size() >= kProtectInputLimit) {
    return std::unexpected(make_error_code(DataProtectionError::InputTooLarge));
  }
  KeyHolder holder;
  if (auto loaded = load_key(key_file, protect, holder.key); !loaded) {
    return std::unexpected(loaded.error());
  }
  return protect ? encrypt(data, holder.key) : decrypt(data, holder.key);
}

}  // namespace platform

#endif  // _WIN32
