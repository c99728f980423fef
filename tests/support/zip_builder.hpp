#pragma once
// Builds real ZIP archives for tests (libzip underneath), including the odd ones a hostile
// server could send: links, device entries, entries made on Windows, duplicate names and
// declared sizes that lie.
//
//   std::string zip = ZipBuilder().file("mods/a.jar", "A").directory("mods/").bytes();

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

inline constexpr std::uint32_t kUnixRegularFileMode = 0100644;
inline constexpr std::uint32_t kUnixDirectoryMode = 040755;
inline constexpr std::uint32_t kUnixSymlinkMode = 0120777;
inline constexpr std::uint32_t kUnixFifoMode = 010644;

struct ZipEntrySpec {
  std::string name;  // stored as given
  std::string data;
  // Made on Unix with this mode; nothing: made on Windows (DOS attributes).
  std::optional<std::uint32_t> unix_mode = kUnixRegularFileMode;
  // DOS attributes of an entry made on Windows, in the low byte of the external attributes. The
  // high 16 bits are filled with `windows_high_bits`, which readers must ignore.
  std::uint32_t windows_high_bits = 0;
  bool deflate = true;
};

class ZipBuilder {
 public:
  // A regular file made on Unix.
  ZipBuilder& file(std::string name, std::string data);
  // A folder entry made on Unix; a "/" is appended when the name has none.
  ZipBuilder& directory(std::string name);
  // A symbolic link made on Unix, its target as the data.
  ZipBuilder& symlink(std::string name, std::string target);
  ZipBuilder& entry(ZipEntrySpec spec);

  void write_to(const std::filesystem::path& path) const;
  std::string bytes() const;

 private:
  std::vector<ZipEntrySpec> entries_;
};

// The archive with every stored occurrence of the entry name `from` replaced by `to` (same
// length): a way to make two entries with one name, which libzip refuses to write.
std::string rename_entry(std::string archive, std::string_view from, std::string_view to);

// The archive with the uncompressed size that entry `name` declares (local and central header)
// set to `size`, whatever its data inflates to.
std::string declare_uncompressed_size(std::string archive, std::string_view name,
                                      std::uint32_t size);

}  // namespace test_support
