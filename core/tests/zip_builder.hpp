#pragma once
// Building small real ZIP archives (jars) for tests.

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace launcher_core::testing {

struct ZipEntrySpec {
  std::string name;
  std::string content;
  // External attributes: the Unix mode (stored << 16) and the system that made the entry.
  std::optional<std::uint32_t> unix_mode = std::nullopt;
  std::uint8_t made_on = ZIP_OPSYS_UNIX;
};

// Writes the entries, in order, as a deflated archive at `path` (replacing a file there).
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("cannot create test archive");
  for (const ZipEntrySpec& entry : entries) {
    zip_source_t* source = zip_source_buffer(zip, entry.content.data(), entry.content.size(), 0);
    const zip_int64_t index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      zip_discard(zip);
      throw std::runtime_error("cannot add test archive entry " + entry.name);
    }
    const std::uint32_t mode = entry.unix_mode.value_or(0100644);
    zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, entry.made_on,
                                     static_cast<zip_uint32_t>(mode) << 16);
  }
  if (zip_close(zip) != 0) {
    zip_discard(zip);
    throw std::runtime_error("cannot write test archive");
  }
}

}  // namespace launcher_core::testing
