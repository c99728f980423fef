/*
 * Compares an installed folder with a pack manifest and supplies the path and file checks on which
 * that rests. The root is made canonical first; each manifest path is then split, vetted and
 * joined under it, and the file is opened, hashed and sorted into verified, missing or mismatched.
 * That order is fixed, because `resolve_manifest_path` measures containment against a canonical
 * root. `InputFile` owns one open handle, closes it on destruction and passes it on when moved.
 */
#include "core/install/verification.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "core/errors/text.hpp"
#include "core/files/digest.hpp"
#include "core/files/paths.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace launcher_core {

namespace fs = std::filesystem;
using VerifyE = VerificationError;

bool is_not_found_error(const IoError& error) { return platform::is_not_found_error(error.code()); }

// ---------------------------------------------------------------------------------------------
// Reading files

InputFile::InputFile(InputFile&& other) noexcept : native_(other.native_), open_(other.open_) {
  // The handle has one owner: with the flag left set, both destructors would close it.
  other.open_ = false;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    // Releases the handle held so far, which would leak once overwritten.
    close();
    native_ = other.native_;
    open_ = other.open_;
    other.open_ = false;
  }
  return *this;
}

InputFile::~InputFile() { close(); }

void InputFile::close() noexcept {
  if (!open_) return;
  // Cleared before the call, so a repeated close does nothing even if this one fails.
  open_ = false;
  (void)platform::close_file(native_);
}

std::expected<InputFile, IoError> InputFile::open(const fs::path& path) {
  // no_wait: opening a FIFO must not wait for a writer; it is refused below.
  auto handle = platform::open_file_for_reading(path, {.no_wait = true});
  if (!handle) return std::unexpected(IoError(handle.error()));
  // Owned from here on, so the early returns below close the handle. The kind is asked of the open
  // handle, not of the path, so it describes the very file that will be read.
  InputFile file(*handle);
  auto kind = platform::file_kind(*handle);
  if (!kind) return std::unexpected(IoError(kind.error()));
  if (*kind == platform::FileKind::Directory) return std::unexpected(IoError::from_errno(EISDIR));
  if (*kind != platform::FileKind::Regular) {
    return std::unexpected(IoError(std::errc::invalid_argument, "not a regular file"));
  }
  return file;
}

// May return fewer bytes than the buffer holds; callers go on reading until they get zero.
std::expected<std::size_t, IoError> InputFile::read(std::span<char> buffer) {
  if (!open_) return std::unexpected(IoError(std::errc::bad_file_descriptor, "file is closed"));
  auto got = platform::read_file(native_, buffer.data(), buffer.size());
  if (!got) return std::unexpected(IoError(got.error()));
  return *got;
}

std::expected<fs::path, IoError> canonical_path(const fs::path& path) {
  auto canonical = platform::canonical_path(path);
  if (!canonical) return std::unexpected(IoError(canonical.error()));
  return std::move(*canonical);
}

// ---------------------------------------------------------------------------------------------
// Path checks

namespace {

// Whether `candidate` is `root` or lies beneath it, compared component by component.
bool lies_under(const fs::path& root, const fs::path& candidate) {
  // Whole components are compared: "/games/pack2" is not under "/games/pack", though its text
  // starts the same. A candidate that ends before the root does is refused too.
  auto c = candidate.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;  // a trailing separator
    if (c == candidate.end() || *c != part) return false;
    ++c;
  }
  return true;
}

bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A component Windows would not store as written, or one holding ":" (an alternate data stream).
bool is_windows_reserved_component(std::string_view component) {
  return component.find(':') != std::string_view::npos || is_windows_reserved_name(component);
}

// "C:..." (after its first character, whatever its length in bytes).
bool second_character_is_colon(std::string_view text) {
  std::size_t pos = 0;
  // Decoding moves `pos` past the first character: to 1 for "C:", to 2 for "é:". Text that does
  // not decode is taken to start with a one-byte character.
  if (!decode_utf8(text, pos)) pos = 1;
  return pos < text.size() && text[pos] == ':';
}

VerifyE invalid(std::string_view path, ManifestPathReason reason) {
  return VerifyE::InvalidManifestPath{std::string(path), reason};
}

}  // namespace

std::expected<fs::path, VerificationError> check_installation_root(const fs::path& root) {
  auto canonical = canonical_path(root);
  if (!canonical)
    return std::unexpected(VerifyE::RootDirectory{root, std::move(canonical.error())});
  std::error_code error;
  const auto status = fs::status(*canonical, error);
  if (error) return std::unexpected(VerifyE::RootDirectory{*canonical, IoError(error)});
  // `status` follows links and this call does not, so together they accept a real folder and
  // refuse a link, even one put there after the path was resolved.
  const auto link_status = fs::symlink_status(*canonical, error);
  if (error) return std::unexpected(VerifyE::RootDirectory{*canonical, IoError(error)});
  if (!fs::is_directory(status) || fs::is_symlink(link_status)) {
    return std::unexpected(VerifyE::RootIsNotDirectory{*canonical});
  }
  return std::move(*canonical);
}

std::expected<std::vector<std::string>, VerificationError> split_manifest_path(
    std::string_view path, OperatingSystem rules) {
  using R = ManifestPathReason;
  if (path.empty()) return std::unexpected(invalid(path, R::Empty));
  std::string copy(path);
  // Backslashes separate components under either set of rules, so "mods\a.jar" and "mods/a.jar"
  // split alike. Errors still quote the path as it was given.
  std::replace(copy.begin(), copy.end(), '\\', '/');
  if (second_character_is_colon(copy) || copy.starts_with('/') ||
      path_from_utf8(path).is_absolute()) {
    return std::unexpected(invalid(path, R::Absolute));
  }
  const bool windows = rules == OperatingSystem::Windows;
  std::vector<std::string> components;
  std::string_view rest = copy;
  for (;;) {
    const auto slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    // An empty component comes from a doubled or trailing slash: "a//b" and "mods/" are refused,
    // not normalised.
    if (component.empty() || component == ".") {
      return std::unexpected(invalid(path, R::AmbiguousComponent));
    }
    if (component == "..") return std::unexpected(invalid(path, R::ParentTraversal));
    if (windows && is_windows_reserved_component(component)) {
      return std::unexpected(invalid(path, R::ReservedComponent));
    }
    components.emplace_back(component);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return components;
}

// Returns the joined path, not its canonical form, so links that stay within the root remain in
// it. The file itself need not exist.
std::expected<fs::path, VerificationError> resolve_manifest_path(const fs::path& canonical_root,
                                                                 std::string_view path,
                                                                 OperatingSystem rules) {
  auto components = split_manifest_path(path, rules);
  if (!components) return std::unexpected(std::move(components.error()));
  fs::path result = canonical_root;
  for (const auto& component : *components) result /= path_from_utf8(component);

  // The nearest part that exists, resolved: a link or junction among the components that leads
  // outside the root shows here.
  fs::path probe = result;
  // With root "/g" and only "/g/mods" present, "mods/new/a.jar" is tried as "/g/mods/new/a.jar",
  // "/g/mods/new" and "/g/mods", where the search ends. If "mods" links to "/other", the ancestor
  // is "/other" and the path is refused.
  fs::path ancestor;
  for (;;) {
    auto canonical = canonical_path(probe);
    if (canonical) {
      ancestor = std::move(*canonical);
      break;
    }
    // Only a missing part justifies going one level up; after another failure, such as denied
    // access, it is unknown where the path leads.
    if (!is_not_found_error(canonical.error())) {
      return std::unexpected(VerifyE::InspectPath{probe, std::move(canonical.error())});
    }
    fs::path parent = probe.parent_path();
    // A filesystem root is its own parent, so without this test the loop might not end.
    if (parent.empty() || parent == probe) {
      return std::unexpected(VerifyE::InspectPath{result, std::move(canonical.error())});
    }
    probe = std::move(parent);
  }
  if (!lies_under(canonical_root, ancestor)) {
    return std::unexpected(VerifyE::PathEscapesRoot{std::string(path), std::move(ancestor)});
  }
  return result;
}

std::expected<void, VerificationError> parse_sha256_hex(std::string_view path,
                                                        std::string_view sha256) {
  // A SHA-256 digest is 32 bytes, written as 64 hex digits. The text is only checked, not
  // converted.
  if (!is_hex_digest(sha256, 64)) {
    return std::unexpected(VerifyE::InvalidSha256{std::string(path), std::string(sha256)});
  }
  return {};
}

// Reads on from the file's current position, so a full digest needs a freshly opened file. The
// size is counted from the bytes hashed, so both values describe the same content; an empty file
// gives size 0.
std::expected<FileDigest, VerificationError> hash_file_sha256(InputFile& file,
                                                              const fs::path& path) {
  std::string buffer(kHashBufferSize, '\0');
  Digest digest(DigestKind::Sha256);
  std::uint64_t size = 0;
  for (;;) {
    auto got = file.read(buffer);
    if (!got) return std::unexpected(VerifyE::ReadFile{path, std::move(got.error())});
    if (*got == 0) break;
    digest.update(std::string_view(buffer.data(), *got));
    size += *got;
  }
  return FileDigest{digest.finish_hex(), size};
}

// Puts each manifest entry in one list of the report, and a path listed twice is checked and
// reported twice. An error other than a missing file ends the run and is returned in place of the
// report.
std::expected<VerificationReport, VerificationError> verify_installation(
    fs::path root, const PackManifest& manifest, OperatingSystem rules) {
  auto canonical_root = check_installation_root(root);
  if (!canonical_root) return std::unexpected(std::move(canonical_root.error()));

  VerificationReport report;
  for (const auto& entry : manifest.files) {
    // Checked before the file is looked up, so a malformed digest is an error even when the file
    // is absent.
    if (auto valid = parse_sha256_hex(entry.path, entry.sha256); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
    auto file_path = resolve_manifest_path(*canonical_root, entry.path, rules);
    if (!file_path) return std::unexpected(std::move(file_path.error()));

    auto file = InputFile::open(*file_path);
    if (!file) {
      // An absent file is a finding, not a failure, and the check goes on with the next entry.
      if (is_not_found_error(file.error())) {
        report.missing.push_back(entry.path);
        continue;
      }
      return std::unexpected(VerifyE::OpenFile{std::move(*file_path), std::move(file.error())});
    }
    auto digest = hash_file_sha256(*file, *file_path);
    if (!digest) return std::unexpected(std::move(digest.error()));

    // Size and digest must both agree; the letter case of the hex digits does not count, so "AB"
    // equals "ab".
    if (digest->size == entry.size && equals_ascii_ignore_case(digest->sha256, entry.sha256)) {
      report.verified.push_back(entry.path);
    } else {
      // Reading `digest->size` after the move is fine, since only the string is moved out.
      report.mismatched.push_back(FileMismatch{entry.path, entry.sha256, std::move(digest->sha256),
                                               entry.size, digest->size});
    }
  }
  return report;
}

}  // namespace launcher_core
