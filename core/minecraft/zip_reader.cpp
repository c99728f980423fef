/*
 * Reads a ZIP archive through libzip. open() turns a path into a stdio file, the file into a
 * libzip source and the source into an archive handle, passing ownership on at each step; the
 * reader then holds that one handle. Entries are addressed by index, which find() looks up from a
 * name and the other queries take directly. read() streams content to the caller's sink, so an
 * entry is never held whole by the reader.
 */
#include "core/minecraft/zip_reader.hpp"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace launcher_core {

struct ZipReader::Archive {
  zip_t* zip = nullptr;
  ~Archive() {
    // Closes the archive without writing anything back and frees its source, which closes the
    // file.
    if (zip) zip_discard(zip);
  }
};

namespace {

ZipError archive_error(zip_t* zip) { return ZipError(zip_strerror(zip)); }

std::FILE* open_for_reading(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

}  // namespace

ZipReader::ZipReader(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {}
// Defined here because unique_ptr needs the complete Archive to delete it. A moved-from reader has
// a null archive_, which the methods dereference, so it may only be assigned to or destroyed.
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

std::expected<ZipReader, ZipReader::OpenError> ZipReader::open(const std::filesystem::path& path) {
  // Cleared so that a value left by an earlier call is not reported; if the open fails without
  // setting errno, EIO is used instead of 0.
  errno = 0;
  std::FILE* file = open_for_reading(path);
  if (!file) {
    const int error = errno != 0 ? errno : EIO;
    return std::unexpected(OpenError(IoError::from_errno(error)));
  }
  zip_error_t error;
  zip_error_init(&error);
  // The source owns the file from here on; the whole file is the archive.
  zip_source_t* source = zip_source_filep_create(file, 0, 0, &error);
  if (!source) {
    std::fclose(file);
    ZipError failure(zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(OpenError(std::move(failure)));
  }
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!zip) {
    // A failed open leaves the source with this function; freeing it closes the file too, hence no
    // fclose here.
    zip_source_free(source);
    ZipError failure(zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(OpenError(std::move(failure)));
  }
  zip_error_fini(&error);
  auto archive = std::make_unique<Archive>();
  archive->zip = zip;
  return ZipReader(std::move(archive));
}

std::uint64_t ZipReader::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(archive_->zip, 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::expected<std::string, ZipError> ZipReader::entry_name(std::uint64_t index) const {
  const char* name = zip_get_name(archive_->zip, index, ZIP_FL_ENC_RAW);
  if (!name) return std::unexpected(archive_error(archive_->zip));
  return std::string(name);
}

std::expected<std::optional<std::uint32_t>, ZipError> ZipReader::unix_mode(
    std::uint64_t index) const {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_->zip, index, 0, &system, &attributes) != 0) {
    return std::unexpected(archive_error(archive_->zip));
  }
  if (system != ZIP_OPSYS_UNIX) return std::optional<std::uint32_t>();
  // The mode sits in the upper 16 bits: 0xA1FF0000 gives 0xA1FF, octal 0120777, which
  // is_symlink_mode() accepts.
  return std::optional<std::uint32_t>(attributes >> 16);
}

std::expected<std::optional<std::uint64_t>, ZipError> ZipReader::find(std::string_view name) const {
  // A linear scan over the raw names: the archive's own lookup compares converted names.
  const std::uint64_t count = entry_count();
  for (std::uint64_t index = 0; index < count; ++index) {
    auto entry = entry_name(index);
    // An unreadable name ends the search, since it could have been the one asked for.
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (*entry == name) return std::optional<std::uint64_t>(index);
  }
  return std::optional<std::uint64_t>();
}

std::expected<std::uint64_t, ZipError> ZipReader::declared_size(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_->zip, index, 0, &stat) != 0) {
    return std::unexpected(archive_error(archive_->zip));
  }
  if ((stat.valid & ZIP_STAT_SIZE) == 0) return std::unexpected(ZipError("entry size unknown"));
  return stat.size;
}

// The sink's view points into a buffer that the next round overwrites, so the sink must copy what
// it keeps. An empty entry never reaches the sink; on failure it may already have taken earlier
// chunks.
std::expected<void, ZipReader::ReadError> ZipReader::read(std::uint64_t index,
                                                          const Sink& sink) const {
  zip_file_t* entry = zip_fopen_index(archive_->zip, index, 0);
  if (!entry) return std::unexpected(ReadError(archive_error(archive_->zip)));
  std::vector<char> buffer(kZipReadChunk);
  std::expected<void, ReadError> result;
  while (true) {
    const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
    if (got < 0) {
      result = std::unexpected(ReadError(ZipError(zip_file_strerror(entry))));
      break;
    }
    if (got == 0) break;
    if (auto written = sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        !written) {
      result = std::unexpected(ReadError(std::move(written.error())));
      break;
    }
  }
  const int closed = zip_fclose(entry);
  // A failed close is reported only if reading went well, so the first error is kept.
  if (result && closed != 0) {
    zip_error_t error;
    zip_error_init_with_code(&error, closed);
    result = std::unexpected(ReadError(ZipError(zip_error_strerror(&error))));
    zip_error_fini(&error);
  }
  return result;
}

bool is_symlink_mode(std::uint32_t mode) {
  constexpr std::uint32_t kFileTypeMask = 0170000;
  constexpr std::uint32_t kSymlink = 0120000;
  // The whole type field is compared because types share bits: 0100644 masks to 0100000, which is
  // no link.
  return (mode & kFileTypeMask) == kSymlink;
}

}  // namespace launcher_core
