#pragma once
// Checking an installed pack against its manifest, and the path checks that turn a manifest path
// into a file path that cannot leave the installation root.
//
// A manifest path is relative, with "/" or "\" separators. It is refused when it is empty,
// absolute (a leading separator or a drive), or holds an empty, "." or ".." component; where
// Windows path rules apply it is also refused when a component is a device name, ends in "." or
// " ", or holds a ":". A path that passes is joined under the canonical root, and the nearest
// part of it that exists is resolved (links and junctions followed): it must still lie under the
// root.
//
// Everything here blocks on the file system: run it on the blocking pool.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/server/client_config.hpp"
#include "core/errors/foreign_errors.hpp"
#include "core/runtime/operating_system.hpp"
#include "core/install/verification_error.hpp"
#include "platform/files.hpp"

namespace launcher_core {

// Bytes read at once while hashing a file.
inline constexpr std::size_t kHashBufferSize = 65536;

struct FileMismatch {
  std::string path;             // as written in the manifest
  std::string expected_sha256;  // as written in the manifest
  std::string actual_sha256;    // lower-case hex digest of the file
  std::uint64_t expected_size = 0;
  std::uint64_t actual_size = 0;  // bytes read while hashing
  bool operator==(const FileMismatch&) const = default;
};

// Each list keeps manifest order; a path the manifest lists twice is checked and listed twice.
struct VerificationReport {
  std::vector<std::string> verified;
  std::vector<std::string> missing;
  std::vector<FileMismatch> mismatched;

  // Nothing missing and nothing mismatched.
  bool is_clean() const { return missing.empty() && mismatched.empty(); }
  bool operator==(const VerificationReport&) const = default;
};

// Whether a failure means "nothing is there" (on Windows also a missing parent folder).
bool is_not_found_error(const IoError& error);

// A file opened for reading, closed when dropped. Opening a folder fails.
class InputFile {
 public:
  using Native = platform::FileHandle;

  static std::expected<InputFile, IoError> open(const std::filesystem::path& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  ~InputFile();

  // Reads up to `buffer.size()` bytes; 0 at the end of the file.
  std::expected<std::size_t, IoError> read(std::span<char> buffer);

 private:
  explicit InputFile(Native native) : native_(native), open_(true) {}
  void close() noexcept;

  Native native_{};
  bool open_ = false;
};

// The path in the operating system's canonical form: absolute, links and junctions resolved.
// Fails when the path does not exist.
std::expected<std::filesystem::path, IoError> canonical_path(const std::filesystem::path& path);

// The canonical root, which must be an existing folder: `RootDirectory` (with the path as given
// when it cannot be resolved, with the resolved path when its metadata cannot be read) or
// `RootIsNotDirectory`.
std::expected<std::filesystem::path, VerificationError> check_installation_root(
    const std::filesystem::path& root);

// The components of a manifest path, or `InvalidManifestPath` for the first rule it breaks.
// `rules` picks the path rules: Windows adds the device-name, trailing dot or space and ":"
// checks.
std::expected<std::vector<std::string>, VerificationError> split_manifest_path(
    std::string_view path, OperatingSystem rules = host_operating_system());

// The file path of a manifest path: the canonical root joined with its components (not itself
// resolved; the file need not exist). Fails with `InvalidManifestPath`, with `InspectPath` when
// a part of the path cannot be resolved for another reason than absence, or with
// `PathEscapesRoot` when the nearest existing part resolves outside the root.
std::expected<std::filesystem::path, VerificationError> resolve_manifest_path(
    const std::filesystem::path& canonical_root, std::string_view path,
    OperatingSystem rules = host_operating_system());

// Accepts exactly 64 hexadecimal digits of either case; otherwise `InvalidSha256` with the
// manifest path and the text.
std::expected<void, VerificationError> parse_sha256_hex(std::string_view path,
                                                        std::string_view sha256);

struct FileDigest {
  std::string sha256;  // lower-case hex
  std::uint64_t size = 0;
};

// Streams the whole file through SHA-256 with one 64 KiB buffer; `ReadFile` with `path` on a
// read failure.
std::expected<FileDigest, VerificationError> hash_file_sha256(InputFile& file,
                                                              const std::filesystem::path& path);

// Checks every file of the manifest, in order: a file that does not exist is missing, one whose
// size or digest (compared ignoring ASCII case) differs is mismatched. Files the manifest does
// not list are ignored. The first error ends the check (no partial report): a bad root, an
// invalid digest text (found before the file is looked at), an unsafe path, a file that exists
// but cannot be opened (a folder, no access) or read.
std::expected<VerificationReport, VerificationError> verify_installation(
    std::filesystem::path root, const PackManifest& manifest,
    OperatingSystem rules = host_operating_system());

}  // namespace launcher_core
