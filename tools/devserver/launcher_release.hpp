#pragma once
// The launcher update the local server offers: a release packed at start from a given executable
// and README into "/download/launcher/<name>.zip", described at "/api/launcher-update".
//
//   /api/launcher-update?platform=…   the release's metadata (any platform), or 404 without a
//                                      release or with "offer": false
//   /download/launcher/<name>.zip     the archive, at most `rateLimit` bytes per second when set
//   /_control/launcher-update         GET, POST (replace), DELETE (clear) the switches below
//
// The switches replace single fields of the metadata, so a test can offer a wrong digest, size,
// version or URL for the same archive:
//
//   {"offer": true, "version": "0.1.4", "url": "/download/launcher/x.zip",
//    "sha256": "…", "size": 123, "rateLimit": 65536}
//
// The faults of faults.hpp apply to both paths like to any other.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"

namespace devserver {

inline constexpr std::string_view kLauncherUpdatePath = "/api/launcher-update";
inline constexpr std::string_view kLauncherDownloadPrefix = "/download/launcher/";

struct LauncherReleaseSource {
  std::filesystem::path executable;  // packed as "QuorvaleLauncher.exe" (mode 0755)
  std::filesystem::path readme;      // packed as "README.txt"
  std::string version;
  // The archive's file name; empty: "QuorvaleLauncher-<version>.zip".
  std::string archive_name;
};

struct LauncherUpdateSwitches {
  bool offer = true;
  std::optional<std::string> version;
  std::optional<std::string> url;
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> size;
  // Bytes per second the archive is sent with; none: as fast as it goes.
  std::optional<std::uint64_t> rate_limit;
  bool operator==(const LauncherUpdateSwitches&) const = default;
};

constexpr auto json_record(const LauncherUpdateSwitches*) {
  using R = LauncherUpdateSwitches;
  namespace j = launcher_core::json;
  return j::record<R>(
      "LauncherUpdateSwitches", j::Openness::Closed, j::defaulted("offer", &R::offer),
      j::optional_defaulted("version", &R::version), j::optional_defaulted("url", &R::url),
      j::optional_defaulted("sha256", &R::sha256), j::optional_defaulted("size", &R::size),
      j::optional_defaulted("rateLimit", &R::rate_limit));
}

std::expected<LauncherUpdateSwitches, std::string> parse_launcher_update_switches(
    std::string_view json);
std::string launcher_update_switches_json(const LauncherUpdateSwitches& switches);

// A packed release.
struct LauncherRelease {
  std::string version;
  std::string archive_path;  // "/download/launcher/<name>.zip"
  std::string archive;       // the ZIP bytes
  std::string sha256;        // of the archive, lower-case hex

  // The metadata document with the switches applied (a relative URL unless replaced).
  std::string metadata_json(const LauncherUpdateSwitches& switches) const;
};

// Packs the two files into a release archive (in memory).
std::expected<LauncherRelease, std::string> pack_launcher_release(
    const LauncherReleaseSource& source);

}  // namespace devserver
