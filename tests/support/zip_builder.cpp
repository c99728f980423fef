/*
 * Collects entry descriptions and writes them with libzip in the order they were added. The file,
 * directory and symlink shortcuts all go through entry, and bytes runs write_to on a temporary
 * file and reads it back. The two free functions work on finished archive bytes instead, to
 * produce contents libzip would not write itself. They keep the archive's length unchanged, so the
 * offsets stored in it stay valid.
 */
#include "tests/support/zip_builder.hpp"

#include <zip.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace test_support {

namespace {

[[noreturn]] void fail(zip_t* archive, std::string_view what) {
  throw std::runtime_error(std::string(what) + ": " + zip_strerror(archive));
}

// ZIP numbers are little-endian, so the loop starts at the last byte: 78 56 34 12 gives
// 0x12345678. The cast to unsigned char keeps bytes above 0x7F from being sign-extended. The
// caller must make sure four bytes exist at `at`.
std::uint32_t read_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint16_t read_u16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// Overwrites four bytes in place, lowest first: 300 (0x12C) becomes 2C 01 00 00.
void write_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

ZipBuilder& ZipBuilder::file(std::string name, std::string data) {
  return entry({std::move(name), std::move(data)});
}

// The final slash is what write_to recognises a folder by, so "mods" becomes "mods/".
ZipBuilder& ZipBuilder::directory(std::string name) {
  if (name.empty() || name.back() != '/') name += '/';
  return entry({std::move(name), {}, kUnixDirectoryMode});
}

ZipBuilder& ZipBuilder::symlink(std::string name, std::string target) {
  // The last two values are windows_high_bits, unused when a Unix mode is set, and deflate: the
  // target is stored uncompressed.
  return entry({std::move(name), std::move(target), kUnixSymlinkMode, 0, false});
}

ZipBuilder& ZipBuilder::entry(ZipEntrySpec spec) {
  entries_.push_back(std::move(spec));
  return *this;
}

void ZipBuilder::write_to(const std::filesystem::path& path) const {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("cannot create test archive");
  for (const auto& spec : entries_) {
    const bool is_directory = !spec.name.empty() && spec.name.back() == '/';
    zip_int64_t index = -1;
    if (is_directory) {
      index = zip_dir_add(archive, spec.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The data must outlive zip_close; the builder owns it until then.
      zip_source_t* source = zip_source_buffer(archive, spec.data.data(), spec.data.size(), 0);
      if (source == nullptr) fail(archive, "zip_source_buffer");
      index = zip_file_add(archive, spec.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      if (index < 0) {
        // libzip takes over the source only when zip_file_add succeeds; until then it has to be
        // freed here.
        zip_source_free(source);
        fail(archive, "zip_file_add " + spec.name);
      }
      if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                   spec.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0) {
        fail(archive, "zip_set_file_compression");
      }
    }
    if (index < 0) fail(archive, "zip_dir_add " + spec.name);
    const auto at = static_cast<zip_uint64_t>(index);
    // A Unix mode sits in the upper 16 bits of the external attributes: 0100644 is 0x81A4 and
    // becomes 0x81A40000. For DOS entries the low byte is 0x10 for a directory or 0x20 for a file.
    const int set = spec.unix_mode
                        ? zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX,
                                                           *spec.unix_mode << 16)
                        : zip_file_set_external_attributes(
                              archive, at, 0, ZIP_OPSYS_DOS,
                              (spec.windows_high_bits << 16) | (is_directory ? 0x10u : 0x20u));
    if (set != 0) fail(archive, "zip_file_set_external_attributes");
  }
  if (zip_close(archive) != 0) {
    // A failed zip_close leaves the archive allocated. The message is copied first because
    // zip_discard frees the archive it belongs to.
    const std::string text = zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error("cannot write test archive: " + text);
  }
}

std::string ZipBuilder::bytes() const {
  const auto path = std::filesystem::temp_directory_path() /
                    ("launcher-zip-builder-" + std::to_string(std::random_device{}()) + ".zip");
  write_to(path);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  // Windows won't delete a file that is still open, so the stream is closed before the remove.
  in.close();
  std::filesystem::remove(path);
  return out.str();
}

// The name is stored in both the local and the central header, and both must change together. This
// is a plain byte search that knows nothing of the ZIP structure, so `from` should not also occur
// in stored data or inside a longer name.
std::string rename_entry(std::string archive, std::string_view from, std::string_view to) {
  if (from.size() != to.size()) throw std::invalid_argument("names must have the same length");
  std::size_t at = 0;
  bool any = false;
  while ((at = archive.find(from, at)) != std::string::npos) {
    archive.replace(at, from.size(), to);
    // Continues behind the replacement, so text just written is not matched again.
    at += to.size();
    any = true;
  }
  if (!any) throw std::invalid_argument("entry name not found");
  return archive;
}

// Finds central directory headers by their signature. In such a header the name length is at
// offset 28, the name at 46, the uncompressed size at 24 and the local header's position at 42;
// the local header holds its own copy of the size at 22. If several entries share the name, each
// one is changed.
std::string declare_uncompressed_size(std::string archive, std::string_view name,
                                      std::uint32_t size) {
  static constexpr std::string_view kCentral("PK\x01\x02", 4);
  bool found = false;
  for (std::size_t at = archive.find(kCentral); at != std::string::npos;
       at = archive.find(kCentral, at + 4)) {
    const std::uint16_t name_length = read_u16(archive, at + 28);
    if (std::string_view(archive).substr(at + 46, name_length) != name) continue;
    write_u32(archive, at + 24, size);
    const std::uint32_t local = read_u32(archive, at + 42);
    write_u32(archive, local + 22, size);
    found = true;
  }
  if (!found) throw std::invalid_argument("entry not found");
  return archive;
}

}  // namespace test_support
