// The checks of a downloaded launcher executable that need no operating-system service: its
// header (PE32+ or ELF x86-64) and the version note of an ELF file. Every offset read from the
// file is handled in 64 bits, so a hostile header cannot wrap an addition.

#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace platform {
namespace {

std::uint16_t le16(const char* bytes) {
  // Plain char may be signed, and a byte such as 0x86 would then sign-extend into the upper bits.
  // Read as unsigned, the bytes 64 86 give 0x8664 whatever the host's byte order.
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t le32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  // Each byte is widened before its shift: promoted to int only, a top byte of 0x80 or more
  // shifted by 24 would land in the sign bit.
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint64_t le64(const char* bytes) {
  return static_cast<std::uint64_t>(le32(bytes)) |
         (static_cast<std::uint64_t>(le32(bytes + 4)) << 32);
}

ExecutableHeaderError unreadable(std::error_code error) {
  return {ExecutableHeaderError::Kind::Unreadable, error};
}

ExecutableHeaderError not_executable() { return {ExecutableHeaderError::Kind::NotExecutable, {}}; }

// Reads exactly `buffer.size()` bytes at `offset`; fewer (the file ends) is `short_read`.
std::expected<bool, std::error_code> read_exactly(InputFile& file, std::uint64_t offset,
                                                  std::span<char> buffer) {
  std::size_t done = 0;
  // One read_at may deliver less than was asked, so the loop goes on behind the bytes already
  // there. True means the buffer is full, false that the file ended first. An empty buffer gives
  // true without a read.
  while (done < buffer.size()) {
    auto read = file.read_at(offset + done, buffer.subspan(done));
    if (!read) return std::unexpected(read.error());
    if (*read == 0) return false;
    done += *read;
  }
  return true;
}

constexpr std::size_t kDosHeaderSize = 64;
// The 4 signature bytes, the 20-byte COFF header and the 2-byte magic that opens the optional
// header.
constexpr std::size_t kPeHeaderBytes = 26;
constexpr std::size_t kElfHeaderSize = 64;
constexpr std::uint16_t kElfProgramHeaderSize = 56;

// `head` must hold the file's first 64 bytes, because the PE offset is taken from bytes 60 to 63.
std::expected<void, ExecutableHeaderError> check_pe(InputFile& file, const char* head) {
  if (head[0] != 'M' || head[1] != 'Z') return std::unexpected(not_executable());
  // Kept in 64 bits so that adding 26 below cannot wrap, even for an offset of 0xFFFFFFFF.
  const std::uint64_t pe_offset = le32(head + 60);
  if (pe_offset < kDosHeaderSize) return std::unexpected(not_executable());
  auto length = file.size();
  if (!length) return std::unexpected(unreadable(length.error()));
  if (*length < pe_offset + kPeHeaderBytes) return std::unexpected(not_executable());
  std::array<char, kPeHeaderBytes> pe{};
  auto read = read_exactly(file, pe_offset, pe);
  if (!read) return std::unexpected(unreadable(read.error()));
  // The length check has already passed, so a short read here means the file changed in between.
  // That counts as a read failure, not as a wrong format.
  if (!*read) {
    return std::unexpected(unreadable(std::make_error_code(std::errc::io_error)));
  }
  const bool signature = pe[0] == 'P' && pe[1] == 'E' && pe[2] == 0 && pe[3] == 0;
  const bool x64 = le16(pe.data() + 4) == 0x8664;
  // Offsets count from the signature: the COFF flags lie at 4 + 18 = 22 and the optional header's
  // magic at 4 + 20 = 24.
  const bool image = (le16(pe.data() + 22) & 0x0002) != 0;
  const bool pe32_plus = le16(pe.data() + 24) == 0x020B;
  if (!signature || !x64 || !image || !pe32_plus) return std::unexpected(not_executable());
  return {};
}

std::expected<void, ExecutableHeaderError> check_elf(InputFile& file, const char* head) {
  const bool magic = head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
  const bool class64 = head[4] == 2;
  const bool little_endian = head[5] == 1;
  const bool version = head[6] == 1;
  const std::uint16_t type = le16(head + 16);
  const bool runnable = type == 2 || type == 3;  // ET_EXEC, ET_DYN
  const bool x64 = le16(head + 18) == 62;        // EM_X86_64
  if (!magic || !class64 || !little_endian || !version || !runnable || !x64) {
    return std::unexpected(not_executable());
  }
  const std::uint64_t table = le64(head + 32);  // e_phoff
  const std::uint16_t entry_size = le16(head + 54);
  const std::uint64_t entries = le16(head + 56);
  if (table < kElfHeaderSize || entry_size != kElfProgramHeaderSize) {
    return std::unexpected(not_executable());
  }
  auto length = file.size();
  if (!length) return std::unexpected(unreadable(length.error()));
  const std::uint64_t table_bytes = entries * kElfProgramHeaderSize;  // at most 65535 * 56
  // The first test must come first, as it keeps the subtraction from wrapping; a sum of table and
  // table_bytes could wrap for an offset near the 64-bit limit. With a length of 1000 and a table
  // at 64, 936 bytes remain: enough for 16 entries (896) but not for 17 (952).
  if (table > *length || *length - table < table_bytes) return std::unexpected(not_executable());
  return {};
}

VersionReadError no_version() { return {VersionReadError::Kind::NoVersionInformation, {}}; }
VersionReadError incomplete() { return {VersionReadError::Kind::Incomplete, {}}; }
VersionReadError system(std::error_code error) { return {VersionReadError::Kind::System, error}; }

// Rounds up to a multiple of 4: 9 gives 12, and 12 stays 12.
std::uint64_t align4(std::uint64_t value) { return (value + 3) & ~std::uint64_t{3}; }

}  // namespace

ExecutableFormat host_executable_format() {
#ifdef _WIN32
  return ExecutableFormat::WindowsX64;
#else
  return ExecutableFormat::LinuxX64;
#endif
}

std::expected<void, ExecutableHeaderError> check_executable_header(
    const std::filesystem::path& path, ExecutableFormat format) {
  auto file = InputFile::open(path);
  if (!file) return std::unexpected(unreadable(file.error()));
  // The DOS and ELF header sizes are both 64, so this one read serves either check.
  std::array<char, kDosHeaderSize> head{};
  auto read = read_exactly(*file, 0, head);
  // A file that cannot even give its first bytes is no executable of ours.
  if (!read || !*read) return std::unexpected(not_executable());
  return format == ExecutableFormat::WindowsX64 ? check_pe(*file, head.data())
                                                : check_elf(*file, head.data());
}

// Goes from the ELF header to the section table, from there to the section names, then to the
// named section and through its notes. Each offset and size is checked against the file's length
// before it is used to read.
std::expected<FixedVersionRecord, VersionReadError> read_version_note(
    const std::filesystem::path& path) {
  auto file = InputFile::open(path);
  if (!file) return std::unexpected(system(file.error()));
  auto length = file->size();
  if (!length) return std::unexpected(system(length.error()));

  std::array<char, kElfHeaderSize> head{};
  auto read = read_exactly(*file, 0, head);
  if (!read) return std::unexpected(system(read.error()));
  const bool elf64 = *read && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' &&
                     head[3] == 'F' && head[4] == 2 && head[5] == 1;
  if (!elf64) return std::unexpected(no_version());

  // The section header table and the section holding the section names.
  constexpr std::uint64_t kSectionHeaderSize = 64;
  const std::uint64_t table = le64(head.data() + 40);  // e_shoff
  const std::uint16_t entry_size = le16(head.data() + 58);
  const std::uint64_t count = le16(head.data() + 60);
  const std::uint64_t names_index = le16(head.data() + 62);
  // The count comes from 16 bits, so a table that passes here takes at most 65535 * 64 bytes,
  // about 4 MiB, in the vector below.
  if (table == 0 || entry_size != kSectionHeaderSize || count == 0 || names_index >= count ||
      table > *length || *length - table < count * kSectionHeaderSize) {
    return std::unexpected(no_version());
  }
  std::vector<char> sections(static_cast<std::size_t>(count * kSectionHeaderSize));
  read = read_exactly(*file, table, sections);
  if (!read) return std::unexpected(system(read.error()));
  if (!*read) return std::unexpected(no_version());

  struct Section {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };
  // `index` must be below `count`, since nothing is checked here. The names index was tested above
  // and the loop below stops at `count`.
  auto section = [&](std::uint64_t index) {
    const char* entry = sections.data() + index * kSectionHeaderSize;
    return Section{le32(entry), le32(entry + 4), le64(entry + 24), le64(entry + 32)};
  };
  auto fits = [&](const Section& s) { return s.offset <= *length && *length - s.offset >= s.size; };

  const Section names = section(names_index);
  // Both limits apply before the allocation, so a size field cannot ask for more than 1 MiB.
  if (!fits(names) || names.size > kMaxVersionResourceSize) return std::unexpected(no_version());
  std::vector<char> name_bytes(static_cast<std::size_t>(names.size));
  read = read_exactly(*file, names.offset, name_bytes);
  if (!read) return std::unexpected(system(read.error()));
  if (!*read) return std::unexpected(no_version());

  constexpr std::uint32_t kNoteType = 7;  // SHT_NOTE
  for (std::uint64_t index = 0; index < count; ++index) {
    const Section candidate = section(index);
    // A name offset outside the table skips just this section. The test also keeps `room` at 1 or
    // more and the pointer inside the buffer.
    if (candidate.name >= name_bytes.size()) continue;
    const char* name = name_bytes.data() + candidate.name;
    const std::size_t room = name_bytes.size() - candidate.name;
    // The search stops at the end of the table, so a last name without a NUL is taken up to there.
    const void* end = std::memchr(name, '\0', room);
    const std::size_t name_length =
        end == nullptr ? room : static_cast<std::size_t>(static_cast<const char*>(end) - name);
    if (std::string_view(name, name_length) != kVersionNoteSection) {
      continue;
    }
    // The first section of this name decides: when it is unusable, no later one is tried.
    if (candidate.type != kNoteType || candidate.size == 0 ||
        candidate.size > kMaxVersionResourceSize || !fits(candidate)) {
      return std::unexpected(no_version());
    }
    std::vector<char> notes(static_cast<std::size_t>(candidate.size));
    read = read_exactly(*file, candidate.offset, notes);
    if (!read) return std::unexpected(system(read.error()));
    if (!*read) return std::unexpected(no_version());

    // Notes: name size, description size, type, then the name and the description, each
    // padded to 4 bytes.
    std::uint64_t at = 0;
    // `at` never exceeds the size here, so the subtraction cannot wrap. The 12 bytes are the three
    // 32-bit fields of a note's header.
    while (notes.size() - at >= 12) {
      const std::uint64_t name_size = le32(notes.data() + at);
      const std::uint64_t description_size = le32(notes.data() + at + 4);
      const std::uint32_t type = le32(notes.data() + at + 8);
      const std::uint64_t name_at = at + 12;
      const std::uint64_t description_at = name_at + align4(name_size);
      // Covers the padded name, and so the unpadded one that is copied next.
      if (description_at > notes.size()) break;
      const std::string owner(notes.data() + name_at, static_cast<std::size_t>(name_size));
      // The stored name includes its terminating NUL, so the owner matches with a name size of 9,
      // not 8.
      const bool ours = owner == std::string(kVersionNoteOwner) + '\0' && type == kVersionNoteType;
      if (ours) {
        // A longer description is accepted and its tail ignored. A shorter one ends the search,
        // even if another matching note follows.
        if (description_size < kFixedVersionRecordSize ||
            notes.size() - description_at < kFixedVersionRecordSize) {
          return std::unexpected(incomplete());
        }
        const char* d = notes.data() + description_at;
        FixedVersionRecord record;
        // The order is that of the record in the file, as entry i is filled from byte 4 * i. The
        // 13 fields cover 52 bytes, the last one starting at 48; reordering the list would mix up
        // the values.
        std::uint32_t* fields[] = {
            &record.signature,       &record.struct_version,     &record.file_version_ms,
            &record.file_version_ls, &record.product_version_ms, &record.product_version_ls,
            &record.file_flags_mask, &record.file_flags,         &record.file_os,
            &record.file_type,       &record.file_subtype,       &record.file_date_ms,
            &record.file_date_ls};
        for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = le32(d + 4 * i);
        return record;
      }
      // For a note at 0 with a 9-byte name and a 52-byte description, the description starts at 12
      // + 12 = 24 and the next note at 76.
      at = description_at + align4(description_size);
      // A last note without its padding can push `at` past the end, where the loop's subtraction
      // would wrap.
      if (at > notes.size()) break;
    }
    // The section exists but holds no matching note, which is reported differently from having no
    // such section.
    return std::unexpected(incomplete());
  }
  return std::unexpected(no_version());
}

}  // namespace platform
