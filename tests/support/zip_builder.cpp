#include "tests/support/zip_builder.hpp"

#include <stdexcept>

namespace test_support {

namespace {

std::uint32_t read_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint16_t read_u16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

void write_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

ZipBuilder& ZipBuilder::file(std::string name, std::string data) {
  return entry(ZipEntrySpec::file(std::move(name), std::move(data)));
}

ZipBuilder& ZipBuilder::directory(std::string name) {
  return entry(ZipEntrySpec::directory(std::move(name)));
}

ZipBuilder& ZipBuilder::symlink(std::string name, std::string target) {
  ZipEntrySpec spec = ZipEntrySpec::file(std::move(name), std::move(target), false);
  spec.unix_mode = kUnixSymlinkMode;
  return entry(std::move(spec));
}

ZipBuilder& ZipBuilder::entry(ZipEntrySpec spec) {
  entries_.push_back(std::move(spec));
  return *this;
}

void ZipBuilder::write_to(const std::filesystem::path& path) const {
  auto written = write_zip_file(path, entries_);
  if (!written) throw std::runtime_error("cannot write test archive: " + written.error());
}

std::string ZipBuilder::bytes() const {
  auto archive = write_zip_bytes(entries_);
  if (!archive) throw std::runtime_error("cannot build test archive: " + archive.error());
  return std::move(*archive);
}

std::string rename_entry(std::string archive, std::string_view from, std::string_view to) {
  if (from.size() != to.size()) throw std::invalid_argument("names must have the same length");
  std::size_t at = 0;
  bool any = false;
  while ((at = archive.find(from, at)) != std::string::npos) {
    archive.replace(at, from.size(), to);
    at += to.size();
    any = true;
  }
  if (!any) throw std::invalid_argument("entry name not found");
  return archive;
}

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
