/*
 * Packs a launcher executable and its README into a ZIP in memory and describes that archive as
 * update metadata. `pack_launcher_release` reads both files, zips them and records the digest of
 * the result; `metadata_json` later combines that release with the switches. The switches change
 * only what the metadata says, never the packed bytes, so one release can be described in many
 * ways.
 */
#include "tools/devserver/launcher_release.hpp"

#include <fstream>

#include "core/files/digest.hpp"
#include "core/json/writer.hpp"
#include "tests/support/zip_writer.hpp"

namespace devserver {

namespace fs = std::filesystem;

std::expected<LauncherUpdateSwitches, std::string> parse_launcher_update_switches(
    std::string_view json) {
  auto switches = launcher_core::json::parse<LauncherUpdateSwitches>(json);
  if (!switches) return std::unexpected(switches.error().message());
  return *switches;
}

std::string launcher_update_switches_json(const LauncherUpdateSwitches& switches) {
  auto text = launcher_core::json::to_json_pretty(switches);
  return text ? *text : std::string("{}");
}

// Each switch that is set wins over the release's own value, unchecked: with `size` set to 1 the
// document says 1 whatever the archive's length. `offer` and `rate_limit` are not part of the
// document.
std::string LauncherRelease::metadata_json(const LauncherUpdateSwitches& switches) const {
  launcher_core::json::Writer w(launcher_core::json::Layout::Compact);
  w.begin_object();
  w.key("version");
  w.string(switches.version.value_or(version));
  w.key("url");
  w.string(switches.url.value_or(archive_path));
  w.key("sha256");
  w.string(switches.sha256.value_or(sha256));
  w.key("size");
  w.u64(switches.size.value_or(archive.size()));
  w.end_object();
  return w.take();
}

namespace {

// Read at the file's size in one go: a test build of the launcher is a few hundred megabytes.
std::expected<std::string, std::string> read_release_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (!in || error) return std::unexpected("cannot read " + path.string());
  std::string text(static_cast<std::size_t>(size), '\0');
  // A file that shrank after its size was taken ends the read early and counts as an error, so no
  // text padded with zero bytes gets out. An empty file reads as an empty string.
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    return std::unexpected("cannot read " + path.string());
  }
  return text;
}

}  // namespace

std::expected<LauncherRelease, std::string> pack_launcher_release(
    const LauncherReleaseSource& source) {
  auto executable = read_release_file(source.executable);
  if (!executable) return std::unexpected(executable.error());
  auto readme = read_release_file(source.readme);
  if (!readme) return std::unexpected(readme.error());
  auto exe_entry = test_support::ZipEntryToWrite::file("QuorvaleLauncher.exe", *executable);
  // The octal mode of a regular file (0100000) with permissions 0755, so unpacking on a Unix
  // system can keep it executable.
  exe_entry.unix_mode = 0100755;
  // The fastest level: a test build of the launcher is a few hundred megabytes, which the
  // default level takes seconds to pack at every server start.
  exe_entry.compression_level = 1;
  auto archive = test_support::write_zip_bytes(
      {exe_entry, test_support::ZipEntryToWrite::file("README.txt", *readme)});
  if (!archive) return std::unexpected(archive.error());
  LauncherRelease release;
  release.version = source.version;
  // Version 0.1.4 without a given name becomes "QuorvaleLauncher-0.1.4.zip". A given name is used
  // as it is, with no ".zip" added.
  const std::string name = source.archive_name.empty()
                               ? "QuorvaleLauncher-" + source.version + ".zip"
                               : source.archive_name;
  release.archive_path = std::string(kLauncherDownloadPrefix) + name;
  // The digest must be taken before the next line moves the bytes out of `archive`.
  release.sha256 = launcher_core::sha256_hex(*archive);
  release.archive = std::move(*archive);
  return release;
}

}  // namespace devserver
