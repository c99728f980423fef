/*
 * Builds ZIP and JAR archives for tests and reads archives back into a list of entries. Writing
 * runs in layers: write_jar_file puts the manifest in front and calls write_zip_file, which gets
 * the whole archive from write_zip_bytes, where add_entries hands each entry to libzip.
 * read_zip_file takes the opposite way, from a C stream through a libzip source to an archive.
 * libzip and file failures come back as text in std::expected, not as exceptions.
 */
#include "tests/support/zip_writer.hpp"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "core/errors/text.hpp"
#include "platform/files.hpp"

namespace test_support {

namespace {

// 2024-01-01 12:00:00 UTC: archives do not change with the clock.
constexpr time_t kFixedTime = 1704110400;

std::string zip_message(zip_t* archive) {
  return archive != nullptr ? zip_strerror(archive) : "unknown ZIP error";
}

// Stops at the first entry that fails and leaves the archive open; the caller discards it.
// `entries` must stay alive and unchanged until zip_close, because libzip keeps pointers to their
// data and reads it only then.
std::expected<void, std::string> add_entries(zip_t* archive,
                                             const std::vector<ZipEntryToWrite>& entries) {
  for (const auto& entry : entries) {
    zip_int64_t index;
    if (entry.is_directory()) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The final 0 tells libzip not to free the data, which the entry still owns.
      zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
      if (source == nullptr) return std::unexpected("cannot add " + entry.name);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      if (index < 0) {
        // Ownership of the source passes to the archive only on success.
        zip_source_free(source);
        return std::unexpected("cannot add " + entry.name + ": " + zip_message(archive));
      }
      const auto method = entry.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
      if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method,
                                   entry.compression_level) != 0) {
        return std::unexpected("cannot set compression of " + entry.name);
      }
    }
    if (index < 0) return std::unexpected("cannot add " + entry.name + ": " + zip_message(archive));
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_file_set_mtime(archive, at, kFixedTime, 0) != 0) {
      return std::unexpected("cannot set the time of " + entry.name);
    }
    int set = 0;
    if (entry.unix_mode) {
      std::uint32_t mode = *entry.unix_mode;
      // A folder whose mode claims a regular file gets a folder mode instead: for "mods/" with
      // 0100644, the masked type is 0100000, so 040755 is written. Other types, such as the
      // symlink 0120777, are kept as given.
      if (entry.is_directory() && (mode & 0170000) == 0100000) mode = 040755;
      set = zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, mode << 16);
    } else {
      // Explicit DOS attributes win; otherwise 0x10 marks a directory and 0x20 a file.
      const std::uint32_t dos =
          entry.dos_attributes ? *entry.dos_attributes : (entry.is_directory() ? 0x10u : 0x20u);
      // High bits of 0x81A4 with 0x20 give 0x81A40020. Because the entry is marked as made on DOS,
      // the upper half doesn't count as a Unix mode.
      set = zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_DOS,
                                             (entry.windows_high_bits << 16) | dos);
    }
    if (set != 0) return std::unexpected("cannot set the attributes of " + entry.name);
  }
  return {};
}

}  // namespace

ZipEntryToWrite ZipEntryToWrite::file(std::string name, std::string data, bool compress) {
  ZipEntryToWrite entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  entry.compress = compress;
  return entry;
}

ZipEntryToWrite ZipEntryToWrite::directory(std::string name) {
  ZipEntryToWrite entry;
  entry.name = std::move(name);
  // Folders are told from files by the final slash, so it is added when absent.
  if (entry.name.empty() || entry.name.back() != '/') entry.name += '/';
  entry.unix_mode = 040755;
  return entry;
}

// The archive is complete in memory before the file is opened. Since "wb" empties an existing
// file, an entry that cannot be added thus leaves the old file untouched.
std::expected<void, std::string> write_zip_file(const std::filesystem::path& path,
                                                const std::vector<ZipEntryToWrite>& entries) {
  auto bytes = write_zip_bytes(entries);
  if (!bytes) return std::unexpected(bytes.error());
  // Through the platform layer: the path reaches the system as it is (UTF-16 on Windows).
  std::FILE* file = platform::open_c_file(path, "wb");
  if (file == nullptr) {
    return std::unexpected("cannot create " + launcher_core::path_display(path) + ": " +
                           std::strerror(errno));
  }
  const bool written = std::fwrite(bytes->data(), 1, bytes->size(), file) == bytes->size();
  // Buffered data may reach the disk only in fclose, so its result counts too. It is a statement
  // of its own so that the file is closed even after a short write.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed)
    return std::unexpected("cannot write " + launcher_core::path_display(path));
  return {};
}

// Lets libzip write into a growing memory buffer, then reads the buffer out. The steps depend on
// their order: keep a reference to the buffer, add the entries, close the archive, and only then
// read.
std::expected<std::string, std::string> write_zip_bytes(
    const std::vector<ZipEntryToWrite>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) {
    zip_error_fini(&error);
    return std::unexpected(std::string("cannot create a ZIP buffer"));
  }
  // ZIP_TRUNCATE makes libzip start a new archive instead of looking for one in the empty buffer.
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    // A failed open doesn't take over the buffer, so it is still ours to free.
    zip_source_free(buffer);
    zip_error_fini(&error);
    return std::unexpected(std::string("cannot open a ZIP buffer"));
  }
  zip_error_fini(&error);
  // The archive now owns the buffer and releases it in zip_close. The extra reference keeps the
  // buffer alive for reading afterwards, and `owned` gives that reference back on every return.
  zip_source_keep(buffer);
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> owned(buffer, zip_source_free);
  if (auto added = add_entries(archive, entries); !added) {
    zip_discard(archive);
    return std::unexpected(added.error());
  }
  // The entry data is read and compressed here, so errors in it can surface this late. On failure
  // the archive still exists and must be discarded, after its message has been copied.
  if (zip_close(archive) != 0) {
    std::string message = zip_message(archive);
    zip_discard(archive);
    return std::unexpected("cannot write the ZIP buffer: " + message);
  }
  // libzip writes nothing at all for an archive without entries; a real empty archive is its
  // end record alone.
  if (entries.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  if (zip_source_open(buffer) != 0)
    return std::unexpected(std::string("cannot read the ZIP buffer"));
  std::string bytes;
  char chunk[65536];
  for (;;) {
    // A read may return fewer bytes than asked for; 0 means the end and a negative number an
    // error.
    zip_int64_t n = zip_source_read(buffer, chunk, sizeof chunk);
    if (n < 0) {
      zip_source_close(buffer);
      return std::unexpected(std::string("cannot read the ZIP buffer"));
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  zip_source_close(buffer);
  return bytes;
}

// Manifest lines end in CRLF, and the blank line closes the main section. Without a main class the
// Main-Class line is left out.
std::string jar_manifest(const std::optional<std::string>& main_class) {
  std::string text = "Manifest-Version: 1.0\r\nCreated-By: Quorvale test fixtures\r\n";
  if (main_class) text += "Main-Class: " + *main_class + "\r\n";
  text += "\r\n";
  return text;
}

// The manifest goes first because Java's JarInputStream looks for it only at the start of a JAR.
// `entries` must not bring its own "META-INF/" or "META-INF/MANIFEST.MF": libzip refuses a name
// that is already present, and the whole call then fails.
std::expected<void, std::string> write_jar_file(const std::filesystem::path& path,
                                                const std::vector<ZipEntryToWrite>& entries,
                                                const std::optional<std::string>& main_class) {
  std::vector<ZipEntryToWrite> all;
  all.reserve(entries.size() + 2);
  all.push_back(ZipEntryToWrite::directory("META-INF/"));
  all.push_back(ZipEntryToWrite::file("META-INF/MANIFEST.MF", jar_manifest(main_class)));
  all.insert(all.end(), entries.begin(), entries.end());
  return write_zip_file(path, all);
}

// Returns the entries in archive order with their data unpacked. One unreadable entry fails the
// whole call, so no partial list is returned.
std::expected<std::vector<ZipEntryContent>, std::string> read_zip_file(
    const std::filesystem::path& path) {
  const std::string shown = launcher_core::path_display(path);
  std::FILE* stream = platform::open_c_file(path, "rb");
  if (stream == nullptr)
    return std::unexpected("cannot open " + shown + ": " + std::strerror(errno));
  zip_error_t error;
  zip_error_init(&error);
  // The source owns the stream once it exists, and the archive owns the source once it is open.
  zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);
  if (source == nullptr) {
    std::fclose(stream);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected("cannot open " + shown + ": " + text);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // Freeing the source also closes the stream it owns, so there is no fclose here.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected("cannot open " + shown + ": " + text);
  }
  zip_error_fini(&error);
  // The archive is only read, so it is discarded rather than closed. This happens on every return
  // and releases the source and the stream as well.
  std::unique_ptr<zip_t, decltype(&zip_discard)> owned(archive, zip_discard);
  std::vector<ZipEntryContent> result;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    // ZIP_FL_ENC_RAW gives the name's bytes as stored, without converting their encoding.
    if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0) {
      return std::unexpected("cannot read entry " + std::to_string(i) + " of " + shown);
    }
    ZipEntryContent entry;
    entry.name = stat.name;
    entry.is_directory = !entry.name.empty() && entry.name.back() == '/';
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // The upper 16 bits are a mode only for entries made on Unix: 0x81A40000 gives 0100644. For
    // other systems, or if the attributes cannot be read, unix_mode is not set.
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
      entry.unix_mode = attributes >> 16;
    }
    if (!entry.is_directory) {
      zip_file_t* file = zip_fopen_index(archive, index, 0);
      if (file == nullptr) return std::unexpected("cannot open entry " + entry.name);
      char chunk[65536];
      for (;;) {
        // Returns unpacked data. libzip compares the checksum when it reaches the end, so damaged
        // contents show up as a negative result.
        zip_int64_t n = zip_fread(file, chunk, sizeof chunk);
        if (n < 0) {
          zip_fclose(file);
          return std::unexpected("cannot read entry " + entry.name);
        }
        if (n == 0) break;
        entry.data.append(chunk, static_cast<std::size_t>(n));
      }
      zip_fclose(file);
    }
    result.push_back(std::move(entry));
  }
  return result;
}

}  // namespace test_support
