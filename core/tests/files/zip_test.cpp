/*
 * Builds small Zip archives in memory, writes them to a temporary folder and checks what
 * ZipArchive makes of them. ZipBuilder supplies the bytes, the fixture's write() turns them into a
 * file, and open() then gives entries by index and a reader for their data. The tests cover stored
 * metadata, files that are missing or not archives, and data whose checksum no longer fits.
 */
#include "core/files/zip.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "tests/support/zip_builder.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using test_support::ZipBuilder;

// Each test gets its own folder: SetUp makes one with a random number in its name, and TearDown
// removes it with its contents.
class ZipArchiveTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("launcher-zip-test-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(std::string_view name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Reads an entry until a read returns 0 bytes, which marks the end of its data. The seven-byte
  // buffer forces many reads: 100000 bytes need at least 14286 of them, so state kept between
  // reads is tested too.
  static std::string read_all(const ZipArchive& archive, std::uint64_t index) {
    auto reader = archive.open_entry(index);
    EXPECT_TRUE(reader.has_value());
    std::string data;
    char buffer[7];
    for (;;) {
      auto read = reader->read(buffer);
      EXPECT_TRUE(read.has_value()) << read.error().message();
      if (!read || *read == 0) break;
      data.append(buffer, *read);
    }
    return data;
  }

  fs::path dir_;
};

TEST_F(ZipArchiveTest, ReportsNamesKindsSizesAndUnixModesAsStored) {
  test_support::ZipEntrySpec windows = test_support::ZipEntrySpec::file("win\\made.txt", "dos");
  windows.unix_mode = std::nullopt;
  // Nonzero high bits would show up as a Unix mode if the reader ignored which system made the
  // entry.
  windows.windows_high_bits = 0xA1FF;
  const fs::path path = write("a.zip", ZipBuilder()
                                           .file("mods/a.jar", std::string(100000, 'a'))
                                           .directory("mods")
                                           .symlink("mods/link", "../../etc/passwd")
                                           .entry(windows)
                                           .bytes());
  auto archive = ZipArchive::open(path);
  ASSERT_TRUE(archive.has_value());
  ASSERT_EQ(archive->entry_count(), 4u);

  auto file = archive->entry(0);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "mods/a.jar");
  EXPECT_FALSE(file->is_directory);
  EXPECT_EQ(file->uncompressed_size, 100000u);
  EXPECT_EQ(file->unix_mode, 0100644u);
  EXPECT_EQ(read_all(*archive, 0), std::string(100000, 'a'));

  auto directory = archive->entry(1);
  EXPECT_EQ(directory->name, "mods/");
  EXPECT_TRUE(directory->is_directory);
  EXPECT_EQ(*directory->unix_mode & kUnixFileTypeMask, kUnixDirectory);

  EXPECT_EQ(*archive->entry(2)->unix_mode & kUnixFileTypeMask, kUnixSymlink);
  EXPECT_EQ(read_all(*archive, 2), "../../etc/passwd");

  // Made on Windows: no Unix mode, whatever the high bits of the attributes hold.
  auto made_on_windows = archive->entry(3);
  EXPECT_EQ(made_on_windows->name, "win\\made.txt");
  EXPECT_EQ(made_on_windows->unix_mode, std::nullopt);
  ASSERT_TRUE(made_on_windows->dos_attributes);
  EXPECT_EQ(*made_on_windows->dos_attributes & kDosDirectoryAttribute, 0);
  EXPECT_EQ(file->dos_attributes, std::nullopt);
  // Four entries have indexes 0 to 3, so 4 is the first one out of range.
  EXPECT_FALSE(archive->entry(4).has_value());
}

TEST_F(ZipArchiveTest, RefusesMissingEmptyAndForeignFiles) {
  auto missing = ZipArchive::open(dir_ / "missing.zip");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::get<IoError>(missing.error()).is_not_found());

  for (const std::string& body : {std::string(), std::string("not a zip archive at all")}) {
    auto opened = ZipArchive::open(write("bad.zip", body));
    ASSERT_FALSE(opened) << body.size();
    EXPECT_EQ(std::get<ZipError>(opened.error()).message(),
              "invalid Zip archive: Not a zip archive");
  }
}

TEST_F(ZipArchiveTest, DamagedDataFailsTheRead) {
  std::string bytes =
      ZipBuilder()
          .entry({"a.txt", std::string(5000, 'x'), test_support::kUnixRegularFileMode, 0, false})
          .bytes();
  // Flip one stored data byte: the checksum no longer matches at the end of the data.
  bytes[bytes.find("xxxx") + 10] = 'y';
  auto archive = ZipArchive::open(write("damaged.zip", bytes));
  ASSERT_TRUE(archive);
  auto reader = archive->open_entry(0);
  ASSERT_TRUE(reader);
  char buffer[65536];
  std::expected<std::size_t, ZipError> read;
  // A default std::expected holds the value 0, so the condition has to come after the first read;
  // tested earlier, it would end the loop at once.
  do {
    read = reader->read(buffer);
  } while (read && *read > 0);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "CRC error");
}

}  // namespace
}  // namespace launcher_core
