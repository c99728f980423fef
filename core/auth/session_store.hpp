#pragma once
// The saved sign-in session: one `TelegramSession` in "telegram-session.dat" in the state folder,
// protected for the current user (the platform's data protection) and bound to the launcher server
// it was saved for, so that a session never goes to another server.
//
// The file is exactly the protected form of a compact JSON `Record` {"server", "session"}. The
// token exists on disk only inside it; the store never logs, and its error texts never carry
// the file's content.
//
// Both operations block briefly (one small file); the sign-in controller calls them on the UI
// thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/auth/telegram_records.hpp"
#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"
#include "core/files/temp_file.hpp"

namespace launcher_core {

inline constexpr std::string_view kSessionFileName = "telegram-session.dat";
// The largest session file read; a larger one is refused before it is unprotected.
inline constexpr std::uint64_t kSessionFileLimit = 65536;

// Where the session is kept and the launcher server it belongs to: the configured server URL as
// the URL parser writes it (an update that keeps the address must sign nobody out).
struct SessionStore {
  std::filesystem::path path;
  std::string server_url;
  bool operator==(const SessionStore&) const = default;
};

// What the store uses besides its file and server.
struct SessionStoreOptions {
  using Protect = std::function<std::expected<std::string, std::error_code>(std::string_view data,
                                                                            bool protect)>;
  // Protects or unprotects; unset, the platform's per-user data protection with `key_file`.
  Protect protect;
  // The POSIX key file of the default protection; empty for the user's default one.
  std::filesystem::path key_file;
  FileOps* file_ops = &real_file_ops();
  // The launcher server's known former address and its current built-in address: a session saved
  // for the former one is accepted while the launcher is configured with the built-in one
  // (trailing "/" ignored on both sides). Either one empty: only exact matches are accepted.
  std::string former_server_url;
  std::string builtin_server_url;
};

class SessionStoreError final : public Error {
 public:
  enum class Kind {
    Read,       // the file exists but cannot be read
    Size,       // the file is larger than the limit ("Invalid session size")
    Unprotect,  // the data protection refused the file (another user, another machine, changed)
    Parse,      // the unprotected payload is not a session record
    Protect,    // the data protection failed while saving
    Write,      // the new file could not be written or moved into place
  };

  static SessionStoreError read(IoError source);
  static SessionStoreError size();
  static SessionStoreError unprotect(std::error_code source);
  static SessionStoreError parse();
  static SessionStoreError protect(std::error_code source);
  static SessionStoreError write(IoError source);

  Kind kind() const { return kind_; }
  std::string message() const override;
  const Error* cause() const override;
  std::string debug() const override;

 private:
  explicit SessionStoreError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::shared_ptr<const Error> source_;
};

// The saved session: nothing when there is no file, or when it belongs to another server (the
// file is then left as it is); an error when the file exists but cannot be used, an empty file
// included ("Invalid session size", as for a file above the limit). The file's size is checked
// before more than 65,537 bytes are read and before anything is unprotected.
std::expected<std::optional<auth::TelegramSession>, SessionStoreError> load_telegram_session(
    const SessionStore& store, const SessionStoreOptions& options = {});

// Replaces the file with the session for the store's server, atomically: a temporary file "." +
// the file name + "." + 6 random letters and digits beside it (mode 0600 on POSIX), written,
// flushed to disk and moved over the file. On any failure the previous file is unchanged and the
// temporary file is gone.
std::expected<void, SessionStoreError> save_telegram_session(
    const SessionStore& store, const auth::TelegramSession& session,
    const SessionStoreOptions& options = {});

// Whether a session saved for `saved_server` may be used with the configured `server_url`.
bool session_server_accepted(std::string_view saved_server, std::string_view server_url,
                             const SessionStoreOptions& options);

}  // namespace launcher_core
