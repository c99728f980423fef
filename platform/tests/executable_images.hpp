#pragma once
// Byte images of executables for tests: the headers of a PE image and of an ELF file, each part
// adjustable, and an ELF file with a version note. Only what the header checks and the version
// reader look at is filled in; nothing of it runs.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::testing {

inline void put16(std::string& bytes, std::size_t at, std::uint16_t value) {
  if (bytes.size() < at + 2) bytes.resize(at + 2, '\0');
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

inline void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  put16(bytes, at, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

inline void put64(std::string& bytes, std::size_t at, std::uint64_t value) {
  put32(bytes, at, static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
  put32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

// A PE image header: "MZ", the PE header offset at 60, then at that offset the signature, the
// machine, the characteristics and the optional header's magic. `length` pads the file.
struct PeShape {
  std::string dos_magic = "MZ";
  std::uint32_t pe_offset = 128;
  std::string signature = std::string("PE\0\0", 4);
  std::uint16_t machine = 0x8664;
  std::uint16_t characteristics = 0x0022;  // executable image, large-address aware
  std::uint16_t magic = 0x020B;            // PE32+
  std::size_t length = 512;                // 0: exactly up to the end of the 26 bytes
};

inline std::string pe_image(const PeShape& shape = {}) {
  std::string bytes(64, '\0');
  bytes.replace(0, shape.dos_magic.size(), shape.dos_magic);
  put32(bytes, 60, shape.pe_offset);
  const std::size_t at = shape.pe_offset;
  // An offset far out stays a claim of the DOS header: the file does not reach it.
  if (at > (1u << 20)) return bytes;
  if (bytes.size() < at + 26) bytes.resize(at + 26, '\0');
  bytes.replace(at, 4, shape.signature.substr(0, 4));
  put16(bytes, at + 4, shape.machine);
  put16(bytes, at + 22, shape.characteristics);
  put16(bytes, at + 24, shape.magic);
  if (shape.length > bytes.size()) bytes.resize(shape.length, '\0');
  return bytes;
}

// An ELF file header and its program header table (zeros).
struct ElfShape {
  std::uint8_t elf_class = 2;  // 64-bit
  std::uint8_t data = 1;       // little-endian
  std::uint8_t version = 1;
  std::uint16_t type = 3;      // ET_DYN (a position-independent executable)
  std::uint16_t machine = 62;  // x86-64
  std::uint64_t phoff = 64;
  std::uint16_t phentsize = 56;
  std::uint16_t phnum = 2;
  // Bytes cut off the end of the program header table (the file then stops short of it).
  std::size_t truncate = 0;
};

inline std::string elf_image(const ElfShape& shape = {}) {
  std::string bytes(64, '\0');
  bytes[0] = 0x7f;
  bytes[1] = 'E';
  bytes[2] = 'L';
  bytes[3] = 'F';
  bytes[4] = static_cast<char>(shape.elf_class);
  bytes[5] = static_cast<char>(shape.data);
  bytes[6] = static_cast<char>(shape.version);
  put16(bytes, 16, shape.type);
  put16(bytes, 18, shape.machine);
  put32(bytes, 20, 1);
  put64(bytes, 32, shape.phoff);
  put16(bytes, 52, 64);  // e_ehsize
  put16(bytes, 54, shape.phentsize);
  put16(bytes, 56, shape.phnum);
  const std::size_t end = static_cast<std::size_t>(shape.phoff) +
                          static_cast<std::size_t>(shape.phnum) * shape.phentsize;
  if (shape.phoff < (1u << 20) && bytes.size() < end) bytes.resize(end, '\0');
  if (shape.truncate > 0) bytes.resize(bytes.size() - shape.truncate);
  return bytes;
}

// One note of a note section.
struct NoteShape {
  std::string owner = "Quorvale";  // written with its terminator
  std::uint32_t type = 1;
  std::uint32_t description_size = 52;  // as declared
  std::size_t description_bytes = 52;   // as present
  std::uint32_t signature = 0xFEEF04BD;
  std::uint16_t major = 0, minor = 1, patch = 3, build = 0;
};

inline std::string note_bytes(const NoteShape& note) {
  std::string bytes;
  const std::size_t name_size = note.owner.size() + 1;
  put32(bytes, 0, static_cast<std::uint32_t>(name_size));
  put32(bytes, 4, note.description_size);
  put32(bytes, 8, note.type);
  bytes += note.owner;
  bytes.resize(12 + ((name_size + 3) & ~std::size_t{3}), '\0');
  const std::size_t description = bytes.size();
  std::string record;
  put32(record, 0, note.signature);
  put32(record, 4, 0x00010000);
  put32(record, 8, (static_cast<std::uint32_t>(note.major) << 16) | note.minor);
  put32(record, 12, (static_cast<std::uint32_t>(note.patch) << 16) | note.build);
  record.resize(52, '\0');
  record.resize(note.description_bytes, '\0');
  bytes += record;
  bytes.resize(description + ((note.description_bytes + 3) & ~std::size_t{3}), '\0');
  return bytes;
}

// An ELF x86-64 executable image with section headers: a note section named `section` holding
// `notes`, and the section-name table.
inline std::string elf_with_notes(std::string_view notes,
                                  std::string_view section = ".note.quorvale.version",
                                  std::uint32_t section_type = 7 /* SHT_NOTE */) {
  std::string bytes = elf_image();
  const std::size_t note_at = bytes.size();
  bytes += notes;
  const std::size_t names_at = bytes.size();
  std::string names;
  names += '\0';
  const std::size_t note_name = names.size();
  names += section;
  names += '\0';
  const std::size_t table_name = names.size();
  names += ".shstrtab";
  names += '\0';
  bytes += names;
  bytes.resize((bytes.size() + 7) & ~std::size_t{7}, '\0');
  const std::size_t headers_at = bytes.size();
  bytes.resize(headers_at + 3 * 64, '\0');  // null, the note section, the name table
  const std::size_t note_header = headers_at + 64;
  put32(bytes, note_header, static_cast<std::uint32_t>(note_name));
  put32(bytes, note_header + 4, section_type);
  put64(bytes, note_header + 8, 2);  // SHF_ALLOC
  put64(bytes, note_header + 24, note_at);
  put64(bytes, note_header + 32, notes.size());
  const std::size_t names_header = headers_at + 128;
  put32(bytes, names_header, static_cast<std::uint32_t>(table_name));
  put32(bytes, names_header + 4, 3);  // SHT_STRTAB
  put64(bytes, names_header + 24, names_at);
  put64(bytes, names_header + 32, names.size());
  put64(bytes, 40, headers_at);  // e_shoff
  put16(bytes, 58, 64);          // e_shentsize
  put16(bytes, 60, 3);           // e_shnum
  put16(bytes, 62, 2);           // e_shstrndx
  return bytes;
}

inline std::string elf_with_version(std::uint16_t major, std::uint16_t minor, std::uint16_t patch,
                                    std::uint16_t build = 0) {
  NoteShape note;
  note.major = major;
  note.minor = minor;
  note.patch = patch;
  note.build = build;
  return elf_with_notes(note_bytes(note));
}

}  // namespace platform::testing
