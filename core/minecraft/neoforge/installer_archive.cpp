/*
 * Pulls single entries out of jars into memory and interprets two of them: the installer's profile
 * with the version file it points to, and a jar's manifest. Both interpreting functions go through
 * the same bounded reader, so size limits and archive errors are handled in one place. The profile
 * has to be read and parsed first, because it names the version entry to read next.
 */
#include "core/minecraft/neoforge/installer_archive.hpp"

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

#include "core/errors/text.hpp"
#include "core/files/zip.hpp"

namespace launcher_core {

namespace {

// Separates a file that could not be read from one that is not a valid archive.
NeoForgeError open_error(const std::filesystem::path& archive, ZipArchive::OpenError error) {
  if (auto* io = std::get_if<IoError>(&error)) {
    return NeoForgeError::OpenArchive{archive, std::move(*io)};
  }
  return NeoForgeError::InvalidArchive{std::get<ZipError>(std::move(error))};
}

// Keeps only the zip error's text, since the entry errors carry an I/O error as their source.
IoError read_failure(const ZipError& error) {
  return IoError(std::errc::io_error, error.message());
}

}  // namespace

std::expected<std::string, NeoForgeError> read_archive_entry(const std::filesystem::path& archive,
                                                             std::string_view entry,
                                                             std::uint64_t limit) {
  using E = NeoForgeError;
  auto zip = ZipArchive::open(archive);
  if (!zip) return std::unexpected(open_error(archive, std::move(zip.error())));
  // The first entry of exactly this name, compared as stored.
  std::optional<ZipEntryInfo> found;
  // Stops at the first match, so a later entry of the same name is ignored. A damaged directory
  // record fails the call only if it comes before the match.
  for (std::uint64_t index = 0; index < zip->entry_count() && !found; ++index) {
    auto info = zip->entry(index);
    if (!info) return std::unexpected(E::InvalidArchive{std::move(info.error())});
    if (info->name == entry) found = std::move(*info);
  }
  if (!found) {
    return std::unexpected(E::MissingArchiveEntry{std::string(entry), ZipError("No such file")});
  }
  // Refuses by the declared size before anything is decompressed or reserved.
  if (found->uncompressed_size > limit) {
    return std::unexpected(E::ArchiveEntryTooLarge{std::string(entry), limit});
  }
  auto reader = zip->open_entry(found->index);
  if (!reader) {
    return std::unexpected(E::ReadArchiveEntry{std::string(entry), read_failure(reader.error())});
  }

  std::string bytes;
  // The declared size is only a hint: an entry declaring 40 MiB under no limit reserves 16 MiB,
  // and the string grows from there if the data really arrives.
  bytes.reserve(
      static_cast<std::size_t>(std::min({found->uncompressed_size, limit, kEntryReserveLimit})));
  std::vector<char> buffer(kEntryReadChunk);
  // `bytes` never grows past `limit`, so the subtraction below cannot wrap, whereas adding the two
  // sizes could overflow under `kNoEntryLimit`. With a limit of 1,048,576 and 1,000,000 bytes
  // held, a chunk of 48,576 passes and one of 48,577 is refused.
  while (true) {
    auto got = reader->read(buffer);
    if (!got) {
      return std::unexpected(E::ReadArchiveEntry{std::string(entry), read_failure(got.error())});
    }
    if (*got == 0) return bytes;
    // The declared size may understate the content; the limit holds for what arrives.
    if (*got > limit - bytes.size()) {
      return std::unexpected(E::ArchiveEntryTooLarge{std::string(entry), limit});
    }
    bytes.append(buffer.data(), *got);
  }
}

std::expected<InstallerMetadata, NeoForgeError> read_install_profile(
    const std::filesystem::path& installer) {
  using E = NeoForgeError;
  auto profile_bytes = read_archive_entry(installer, "install_profile.json", kInstallProfileLimit);
  if (!profile_bytes) return std::unexpected(std::move(profile_bytes.error()));
  auto profile = parse_install_profile(*profile_bytes);
  if (!profile) return std::unexpected(E::InvalidProfile{std::move(profile.error())});
  // The slash is required, so "/version.json" reads the entry "version.json" while a plain
  // "version.json" is refused. The check also rules out an empty text, on which `substr(1)` would
  // throw.
  if (!profile->json.starts_with('/')) {
    return std::unexpected(E::Metadata{InstallProfileError::UnsafeArchiveEntry{profile->json}});
  }
  auto version_bytes =
      read_archive_entry(installer, std::string_view(profile->json).substr(1), kVersionJsonLimit);
  if (!version_bytes) return std::unexpected(std::move(version_bytes.error()));
  auto version = parse_neoforge_version_metadata(*version_bytes);
  if (!version) return std::unexpected(E::InvalidVersion{std::move(version.error())});
  return InstallerMetadata{std::move(*profile), std::move(*version), std::move(*version_bytes)};
}

std::expected<std::string, NeoForgeError> read_jar_main_class(const std::filesystem::path& jar) {
  using E = NeoForgeError;
  auto manifest = read_archive_entry(jar, "META-INF/MANIFEST.MF", kJarManifestLimit);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (!is_valid_utf8(*manifest)) return std::unexpected(E::InvalidManifest{jar});

  // Physical lines at "\n" (a "\r" before it dropped); a line beginning with one space continues
  // the logical line before it.
  std::vector<std::string> lines;
  // Joins as it splits: "Main-Class: com.exa\r\n mple.Main\r\n" becomes the one line "Main-Class:
  // com.example.Main". Without this, a long class name wrapped by the jar tool would be cut short.
  std::string_view rest = *manifest;
  while (true) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(' ')) {
      // A continuation with no line before it is dropped.
      if (!lines.empty()) lines.back() += line.substr(1);
    } else {
      while (line.ends_with('\r')) line.remove_suffix(1);
      lines.emplace_back(line);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  constexpr std::string_view kKey = "Main-Class:";
  for (const std::string& line : lines) {
    if (!line.starts_with(kKey)) continue;
    const std::string_view value = trim_unicode_space(std::string_view(line).substr(kKey.size()));
    // The first matching line decides: an empty value fails here without looking for a later one.
    if (value.empty()) return std::unexpected(E::MissingProcessorMainClass{jar});
    return std::string(value);
  }
  return std::unexpected(E::MissingProcessorMainClass{jar});
}

}  // namespace launcher_core
