/*
 * Wraps libzip's reading calls in move-only owners. Opening goes from a C file to a libzip source
 * to an archive; each stage takes over the one before, so discarding the archive also closes the
 * file. Entries are then addressed by index and either described or opened as a reader that
 * streams their data in pieces. The owners hold untyped pointers, which are cast back to libzip's
 * types here.
 */
#include "core/files/zip.hpp"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/files.hpp"

namespace launcher_core {

namespace {

zip_t* as_archive(void* archive) { return static_cast<zip_t*>(archive); }

// The text belongs to the error object, so it is copied into the result; the caller may finish the
// error only after this returns.
ZipError archive_error(zip_error_t* error) {
  return ZipError("invalid Zip archive: " + std::string(zip_error_strerror(error)));
}

ZipError archive_error(zip_t* archive) {
  return ZipError("invalid Zip archive: " + std::string(zip_strerror(archive)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entry reader

ZipEntryReader::ZipEntryReader(ZipEntryReader&& other) noexcept : file_(other.file_) {
  // Emptied so that the moved-from reader's destructor does not close the same handle a second
  // time.
  other.file_ = nullptr;
}

ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&& other) noexcept {
  // Without this test, moving a reader onto itself would close the handle it is about to keep.
  if (this != &other) {
    if (file_ != nullptr) zip_fclose(static_cast<zip_file_t*>(file_));
    file_ = other.file_;
    other.file_ = nullptr;
  }
  return *this;
}

ZipEntryReader::~ZipEntryReader() {
  if (file_ != nullptr) zip_fclose(static_cast<zip_file_t*>(file_));
}

std::expected<std::size_t, ZipError> ZipEntryReader::read(std::span<char> buffer) {
  auto* file = static_cast<zip_file_t*>(file_);
  const zip_int64_t read = zip_fread(file, buffer.data(), buffer.size());
  // The sign is tested before the cast: a result of -1 turned into an unsigned size would look
  // like a huge read.
  if (read < 0) return std::unexpected(ZipError(zip_file_strerror(file)));
  return static_cast<std::size_t>(read);
}

// ---------------------------------------------------------------------------------------------
// Archive

std::expected<ZipArchive, ZipArchive::OpenError> ZipArchive::open(
    const std::filesystem::path& path) {
  std::FILE* file = platform::open_c_file(path, "rb");
  if (file == nullptr) return std::unexpected(OpenError(IoError::from_errno(errno)));

  zip_error_t error;
  zip_error_init(&error);
  // The source owns the file once it exists.
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
  if (source == nullptr) {
    // No source took the file over, so it still has to be closed here.
    std::fclose(file);
    ZipError failure = archive_error(&error);
    zip_error_fini(&error);
    return std::unexpected(OpenError(std::move(failure)));
  }
  // No ZIP_CHECKCONS: its consistency checks would report duplicate names as a damaged
  // archive; callers decide about duplicates themselves.
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // A failed open leaves the source with the caller; freeing it closes the file as well.
    zip_source_free(source);
    ZipError failure = archive_error(&error);
    zip_error_fini(&error);
    return std::unexpected(OpenError(std::move(failure)));
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept : archive_(other.archive_) {
  other.archive_ = nullptr;
}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    close();
    archive_ = other.archive_;
    other.archive_ = nullptr;
  }
  return *this;
}

ZipArchive::~ZipArchive() { close(); }

void ZipArchive::close() noexcept {
  // Discarding frees the source and its file and writes nothing back. Clearing the handle
  // afterwards makes a second close do nothing.
  if (archive_ != nullptr) zip_discard(as_archive(archive_));
  archive_ = nullptr;
}

std::uint64_t ZipArchive::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(as_archive(archive_), 0);
  // libzip returns -1 for a null archive, so a moved-from object reports no entries.
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::expected<ZipEntryInfo, ZipError> ZipArchive::entry(std::uint64_t index) const {
  zip_t* archive = as_archive(archive_);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0) {
    return std::unexpected(archive_error(archive));
  }
  if ((stat.valid & ZIP_STAT_NAME) == 0 || stat.name == nullptr) {
    return std::unexpected(ZipError("invalid Zip archive: entry without a name"));
  }
  ZipEntryInfo info;
  info.index = index;
  info.name = stat.name;
  info.is_directory = !info.name.empty() && (info.name.back() == '/' || info.name.back() == '\\');
  // A size the archive does not state becomes 0, so callers cannot tell it from an empty entry.
  info.uncompressed_size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;

  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
    return std::unexpected(archive_error(archive));
  }
  // For example, attributes 0x81A40000 give mode 0x81A4: a regular file (0x8000) with permissions
  // 0644.
  if (system == ZIP_OPSYS_UNIX) info.unix_mode = attributes >> 16;
  if (system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_WINDOWS_NTFS || system == ZIP_OPSYS_VFAT) {
    info.dos_attributes = static_cast<std::uint8_t>(attributes & 0xFFu);
  }
  return info;
}

std::expected<ZipEntryReader, ZipError> ZipArchive::open_entry(std::uint64_t index) const {
  zip_t* archive = as_archive(archive_);
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (file == nullptr) return std::unexpected(ZipError(zip_strerror(archive)));
  return ZipEntryReader(file);
}

}  // namespace launcher_core
