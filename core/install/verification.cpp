#include "core/install/verification.hpp"

#include "core/files/paths.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/files/digest.hpp"
#include "core/errors/text.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace launcher_core {

namespace fs = std::filesystem;
using E = VerificationError;

bool is_not_found_error(const IoError& error) {
  if (error.is_not_found()) return true;
#ifdef _WIN32
  const auto& code = error.code();
  if (code.category() == std::system_category()) {
    return code.value() == ERROR_FILE_NOT_FOUND || code.value() == ERROR_PATH_NOT_FOUND;
  }
#endif
  return false;
}

// ---------------------------------------------------------------------------------------------
// Reading files

InputFile::InputFile(InputFile&& other) noexcept : native_(other.native_), open_(other.open_) {
  other.open_ = false;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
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
  open_ = false;
#ifdef _WIN32
  CloseHandle(native_);
#else
  ::close(native_);
#endif
}

#ifdef _WIN32

std::expected<InputFile, IoError> InputFile::open(const fs::path& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(IoError::last_system_error());
  return InputFile(handle);
}

std::expected<std::size_t, IoError> InputFile::read(std::span<char> buffer) {
  if (!open_) return std::unexpected(IoError(std::errc::bad_file_descriptor, "file is closed"));
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  DWORD got = 0;
  if (!ReadFile(native_, buffer.data(), wanted, &got, nullptr)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(IoError::last_system_error());
  }
  return static_cast<std::size_t>(got);
}

std::expected<fs::path, IoError> canonical_path(const fs::path& path) {
  // The handle's final path: links and junctions resolved by the system itself.
  HANDLE handle =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(IoError::last_system_error());
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, text.data(), static_cast<DWORD>(text.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      IoError error = IoError::last_system_error();
      CloseHandle(handle);
      return std::unexpected(std::move(error));
    }
    if (length < text.size()) {
      text.resize(length);
      break;
    }
    text.resize(length);  // the size needed, terminator included
  }
  CloseHandle(handle);
  constexpr std::wstring_view kUncPrefix = L"\\\\?\\UNC\\";
  constexpr std::wstring_view kLocalPrefix = L"\\\\?\\";
  if (text.starts_with(kUncPrefix)) {
    text = L"\\\\" + text.substr(kUncPrefix.size());
  } else if (text.starts_with(kLocalPrefix)) {
    text = text.substr(kLocalPrefix.size());
  }
  return fs::path(text);
}

#else

std::expected<InputFile, IoError> InputFile::open(const fs::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(IoError::last_system_error());
  InputFile file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(IoError::last_system_error());
  if (S_ISDIR(info.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(IoError(std::errc::invalid_argument, "not a regular file"));
  }
  return file;
}

std::expected<std::size_t, IoError> InputFile::read(std::span<char> buffer) {
  if (!open_) return std::unexpected(IoError(std::errc::bad_file_descriptor, "file is closed"));
  for (;;) {
    const ssize_t got = ::read(native_, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(IoError::last_system_error());
  }
}

std::expected<fs::path, IoError> canonical_path(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::unexpected(IoError(error));
  return canonical;
}

#endif

// ---------------------------------------------------------------------------------------------
// Path checks

namespace {

// Whether `candidate` is `root` or lies beneath it, compared component by component.
bool lies_under(const fs::path& root, const fs::path& candidate) {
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
  if (!decode_utf8(text, pos)) pos = 1;
  return pos < text.size() && text[pos] == ':';
}

E invalid(std::string_view path, ManifestPathReason reason) {
  return E::InvalidManifestPath{std::string(path), reason};
}

}  // namespace

std::expected<fs::path, VerificationError> check_installation_root(const fs::path& root) {
  auto canonical = canonical_path(root);
  if (!canonical) return std::unexpected(E::RootDirectory{root, std::move(canonical.error())});
  std::error_code error;
  const auto status = fs::status(*canonical, error);
  if (error) return std::unexpected(E::RootDirectory{*canonical, IoError(error)});
  const auto link_status = fs::symlink_status(*canonical, error);
  if (error) return std::unexpected(E::RootDirectory{*canonical, IoError(error)});
  if (!fs::is_directory(status) || fs::is_symlink(link_status)) {
    return std::unexpected(E::RootIsNotDirectory{*canonical});
  }
  return std::move(*canonical);
}

std::expected<std::vector<std::string>, VerificationError> split_manifest_path(
    std::string_view path, OperatingSystem rules) {
  using R = ManifestPathReason;
  if (path.empty()) return std::unexpected(invalid(path, R::Empty));
  std::string copy(path);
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
  fs::path ancestor;
  for (;;) {
    auto canonical = canonical_path(probe);
    if (canonical) {
      ancestor = std::move(*canonical);
      break;
    }
    if (!is_not_found_error(canonical.error())) {
      return std::unexpected(E::InspectPath{probe, std::move(canonical.error())});
    }
    fs::path parent = probe.parent_path();
    if (parent.empty() || parent == probe) {
      return std::unexpected(E::InspectPath{result, std::move(canonical.error())});
    }
    probe = std::move(parent);
  }
  if (!lies_under(canonical_root, ancestor)) {
    return std::unexpected(E::PathEscapesRoot{std::string(path), std::move(ancestor)});
  }
  return result;
}

std::expected<void, VerificationError> parse_sha256_hex(std::string_view path,
                                                        std::string_view sha256) {
  if (!is_hex_digest(sha256, 64)) {
    return std::unexpected(E::InvalidSha256{std::string(path), std::string(sha256)});
  }
  return {};
}

std::expected<FileDigest, VerificationError> hash_file_sha256(InputFile& file,
                                                              const fs::path& path) {
  std::string buffer(kHashBufferSize, '\0');
  Digest digest(DigestKind::Sha256);
  std::uint64_t size = 0;
  for (;;) {
    auto got = file.read(buffer);
    if (!got) return std::unexpected(E::ReadFile{path, std::move(got.error())});
    if (*got == 0) break;
    digest.update(std::string_view(buffer.data(), *got));
    size += *got;
  }
  return FileDigest{digest.finish_hex(), size};
}

std::expected<VerificationReport, VerificationError> verify_installation(
    fs::path root, const PackManifest& manifest, OperatingSystem rules) {
  auto canonical_root = check_installation_root(root);
  if (!canonical_root) return std::unexpected(std::move(canonical_root.error()));

  VerificationReport report;
  for (const auto& entry : manifest.files) {
    if (auto valid = parse_sha256_hex(entry.path, entry.sha256); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
    auto file_path = resolve_manifest_path(*canonical_root, entry.path, rules);
    if (!file_path) return std::unexpected(std::move(file_path.error()));

    auto file = InputFile::open(*file_path);
    if (!file) {
      if (is_not_found_error(file.error())) {
        report.missing.push_back(entry.path);
        continue;
      }
      return std::unexpected(E::OpenFile{std::move(*file_path), std::move(file.error())});
    }
    auto digest = hash_file_sha256(*file, *file_path);
    if (!digest) return std::unexpected(std::move(digest.error()));

    if (digest->size == entry.size && equals_ascii_ignore_case(digest->sha256, entry.sha256)) {
      report.verified.push_back(entry.path);
    } else {
      report.mismatched.push_back(FileMismatch{entry.path, entry.sha256, std::move(digest->sha256),
                                               entry.size, digest->size});
    }
  }
  return report;
}

}  // namespace launcher_core
