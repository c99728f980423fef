/*
 * Keeps one session in a protected file, bound to the server it was saved for. Loading reads a
 * bounded number of bytes, unprotects them, parses the record and then compares its server with
 * the store's; saving serializes, protects and then swaps the file through a temporary one. Both
 * directions share run_protection, so a file must be loaded with protection options that match
 * those it was saved with. A missing file and a record of another server both load as no session,
 * not as an error.
 */
#include "core/auth/session_store.hpp"

#include <fstream>
#include <random>

#include "core/errors/text.hpp"
#include "platform/data_protection.hpp"

namespace launcher_core {

namespace fs = std::filesystem;

// The cause sits behind a shared pointer, so copies of the error refer to the same one.
SessionStoreError SessionStoreError::read(IoError source) {
  SessionStoreError error(Kind::Read);
  error.source_ = std::make_shared<IoError>(std::move(source));
  return error;
}
SessionStoreError SessionStoreError::size() { return SessionStoreError(Kind::Size); }
SessionStoreError SessionStoreError::unprotect(std::error_code source) {
  SessionStoreError error(Kind::Unprotect);
  error.source_ = std::make_shared<IoError>(source);
  return error;
}
SessionStoreError SessionStoreError::parse() { return SessionStoreError(Kind::Parse); }
SessionStoreError SessionStoreError::protect(std::error_code source) {
  SessionStoreError error(Kind::Protect);
  error.source_ = std::make_shared<IoError>(source);
  return error;
}
SessionStoreError SessionStoreError::write(IoError source) {
  SessionStoreError error(Kind::Write);
  error.source_ = std::make_shared<IoError>(std::move(source));
  return error;
}

std::string SessionStoreError::message() const {
  switch (kind_) {
    case Kind::Read:
      return "failed to read the session file";
    case Kind::Size:
      return "Invalid session size";
    case Kind::Unprotect:
      return "failed to unprotect the session file";
    case Kind::Parse:
      return "the session file does not hold a session record";
    case Kind::Protect:
      return "failed to protect the session";
    case Kind::Write:
      return "failed to write the session file";
  }
  return {};
}

// Null for Size and Parse, which carry no source. The pointer is valid only while this error or a
// copy of it lives.
const Error* SessionStoreError::cause() const { return source_.get(); }

std::string SessionStoreError::debug() const {
  // Indexed by the numeric value of the kind, so the order here must follow the enum's
  // declaration.
  static constexpr std::string_view kNames[] = {"Read",  "Size",    "Unprotect",
                                                "Parse", "Protect", "Write"};
  std::string text = "SessionStoreError::" + std::string(kNames[static_cast<int>(kind_)]);
  if (source_) text += " { source: " + source_->debug() + " }";
  return text;
}

namespace {

std::expected<std::string, std::error_code> run_protection(const SessionStoreOptions& options,
                                                           std::string_view data, bool protect) {
  // A supplied function replaces the platform's protection entirely, and the key file is then not
  // used. The flag gives the direction: true protects, false unprotects.
  if (options.protect) return options.protect(data, protect);
  return platform::protect_data(data, protect, options.key_file);
}

// Returns a view into the caller's text, which must outlive it. "a//" becomes "a", and a text of
// slashes alone becomes empty.
std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// Reads the file when it is at most the limit; `Size` without reading more than one byte past it.
std::expected<std::optional<std::string>, SessionStoreError> read_session_file(
    const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) {
    // A missing file is the normal state before the first save, so it is no error; other failures,
    // such as denied access, are reported.
    if (error == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(SessionStoreError::read(IoError(error)));
  }
  if (size > kSessionFileLimit) return std::unexpected(SessionStoreError::size());
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(SessionStoreError::read(IoError::last_system_error()));
  // The file may have grown since it was measured: one byte past the limit is enough to know.
  std::string bytes(kSessionFileLimit + 1, '\0');
  // The buffer is larger than an accepted file, so a good read ends early and sets the fail and
  // end flags. That is why only bad() is tested and the real length comes from gcount().
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) {
    return std::unexpected(
        SessionStoreError::read(IoError(std::errc::io_error, "failed to read the file")));
  }
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kSessionFileLimit) return std::unexpected(SessionStoreError::size());
  return bytes;
}

// ".NAME.RANDOM" beside the target, built as a path: the target's name may be any name the
// system allows.
fs::path temporary_name(const fs::path& target) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, so concurrent saves need no lock here.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // Both bounds are inclusive, so the last index is the size less one: 61 for these 62 characters.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string suffix = ".";
  for (std::size_t i = 0; i < kTempFileRandomLength; ++i) suffix += kAlphabet[pick(generator)];
  fs::path name = ".";
  name += target.filename();
  name += path_from_utf8(suffix);
  return name;
}

// Creates the temporary file, writes and flushes the bytes, and moves it over `target`; on
// failure removes the temporary file and leaves `target` as it was.
std::expected<void, IoError> replace_file(const fs::path& target, std::string_view bytes,
                                          FileOps& ops) {
  // The temporary file is made in the target's own folder, so the final replace does not have to
  // cross file systems.
  const fs::path folder = target.parent_path();
  fs::path temporary;
  std::optional<File> file;
  // Only a name that is already taken leads to another attempt with a new random name; any other
  // failure ends the save at once.
  for (int attempt = 0; attempt < kTempFileAttempts && !file; ++attempt) {
    temporary = folder / temporary_name(target);
    auto created = ops.create_new(temporary);
    if (created) {
      file.emplace(std::move(*created));
    } else if (created.error().code() != std::errc::file_exists) {
      return std::unexpected(created.error());
    }
  }
  if (!file) {
    return std::unexpected(IoError(std::errc::file_exists, "no free temporary file name"));
  }
  auto written = file->write_all(bytes);
  // Flushed before the replace, so the target's name is not given to bytes that have yet to be
  // written out.
  if (written) written = ops.flush(*file, temporary);
  // The file is closed even after a failed write, since the removal below follows it. A close
  // error counts only when nothing failed earlier, so the first error is the one returned.
  if (auto closed = ops.close(*file, temporary); written && !closed) written = std::move(closed);
  if (written) written = ops.replace(temporary, target);
  if (!written) {
    (void)ops.remove(temporary);
    return std::unexpected(written.error());
  }
  return {};
}

}  // namespace

bool session_server_accepted(std::string_view saved_server, std::string_view server_url,
                             const SessionStoreOptions& options) {
  if (saved_server == server_url) return true;
  // Both addresses must be set: without this test an empty former address would match a record
  // whose saved server is empty.
  if (options.former_server_url.empty() || options.builtin_server_url.empty()) return false;
  // Works one way only: a session saved for the former server is accepted at the built-in one, not
  // the reverse. Trailing slashes are ignored here but count in the exact comparison above, so
  // "a/" and "a" differ there.
  return without_trailing_slashes(saved_server) ==
             without_trailing_slashes(options.former_server_url) &&
         without_trailing_slashes(server_url) ==
             without_trailing_slashes(options.builtin_server_url);
}

std::expected<std::optional<auth::TelegramSession>, SessionStoreError> load_telegram_session(
    const SessionStore& store, const SessionStoreOptions& options) {
  auto bytes = read_session_file(store.path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) return std::nullopt;
  // An empty file holds no protected record: it cannot be read like any other broken file.
  if ((*bytes)->empty()) return std::unexpected(SessionStoreError::size());
  auto plain = run_protection(options, **bytes, false);
  if (!plain) return std::unexpected(SessionStoreError::unprotect(plain.error()));
  // The reader's error texts may quote the payload; the token must not reach them.
  auto record = auth::parse_session_record(*plain);
  if (!record) return std::unexpected(SessionStoreError::parse());
  // The record is readable but belongs to another server, so the caller gets no session and the
  // file stays as it is.
  if (!session_server_accepted(record->server, store.server_url, options)) return std::nullopt;
  return std::move(record->session);
}

std::expected<void, SessionStoreError> save_telegram_session(const SessionStore& store,
                                                             const auth::TelegramSession& session,
                                                             const SessionStoreOptions& options) {
  // The server's address is stored beside the session because loading needs it to decide whether
  // the session may be used.
  const std::string payload =
      auth::serialize_session_record(auth::Record{store.server_url, session});
  // Protection comes before any file work, so a failure here leaves the earlier session file
  // untouched.
  auto protected_bytes = run_protection(options, payload, true);
  if (!protected_bytes) return std::unexpected(SessionStoreError::protect(protected_bytes.error()));
  // The file operations are dereferenced without a test, so the options must hold them when
  // saving; loading does not use them.
  auto replaced = replace_file(store.path, *protected_bytes, *options.file_ops);
  if (!replaced) return std::unexpected(SessionStoreError::write(std::move(replaced.error())));
  return {};
}

}  // namespace launcher_core
