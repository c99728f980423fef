/*
 * Declares the seeded generator that builds a development world on disk, together with the
 * random-number source, file helpers and library records its steps share. Generator copies the
 * plan and options, and its steps pass results to each other through members, not return values.
 * client_jar(), libraries() and assets() store files and remember their digests and sizes;
 * version_files() then writes those into the version file, so it has to run after them. The steps
 * also fill in the WorldInfo that client_config_json() reads.
 */
#pragma once
// The world generator's inside, shared by the files that make each part of a world: the
// Minecraft files (world_minecraft.cpp), the NeoForge Maven (world_neoforge.cpp) and the
// launcher server's files (world_launcher.cpp). Not for use outside tools/devserver.

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/digest.hpp"
#include "core/json/writer.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tests/support/zip_writer.hpp"
#include "tools/devserver/world.hpp"

namespace devserver::detail {

namespace fs = std::filesystem;
using launcher_core::Digest;
using launcher_core::DigestKind;
using launcher_core::sha1_hex;
using launcher_core::json::Layout;
using launcher_core::json::Writer;
using test_support::ZipEntryToWrite;

// One fixed time for the version file and the manifest, so their text does not depend on the
// clock.
inline constexpr std::string_view kReleaseTime = "2024-08-08T12:24:45+00:00";

// ---------------------------------------------------------------------------------------------
// Deterministic content.

inline std::uint64_t splitmix64(std::uint64_t& state) {
  // Moves the caller's state on by an odd constant, which passes through all 2^64 values before
  // repeating, then mixes a copy for the result. Unsigned wraparound is intended.
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// xoshiro256**: fast enough to fill a gigabyte in about a second.
class Rng {
 public:
  // Multiplying by an odd constant maps different streams to different start states under one
  // seed, so each label or index can have its own repeatable sequence.
  Rng(std::uint64_t seed, std::uint64_t stream) {
    std::uint64_t state = seed ^ (stream * 0xd1342543de82ef95ULL);
    // The four words come from different states, so they cannot all be zero, a state xoshiro would
    // never leave.
    for (auto& word : s_) word = splitmix64(state);
  }

  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    // Taken before s_[1] changes below. Reordering these steps would change the generated bytes.
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // Keeps the top 53 bits, as many as a double holds exactly, so the result is at least 0 and
  // always below 1.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // A tail shorter than 8 bytes still uses up a whole word: 13 bytes take two words and drop three
  // bytes. Filling in chunks therefore matches one large fill only when the chunks before the last
  // are multiples of 8.
  void fill(char* out, std::size_t size) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      const std::uint64_t word = next();
      std::memcpy(out + i, &word, 8);
    }
    if (i < size) {
      const std::uint64_t word = next();
      std::memcpy(out + i, &word, size - i);
    }
  }

 private:
  // k must lie in 1..63, since a shift by 64 is undefined.
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

std::uint64_t stream_of(std::string_view label);

std::string random_bytes(std::uint64_t seed, std::string_view label, std::size_t size);

// About `total` bytes over `count` files, spread log-uniformly between `low` and `high`.
std::vector<std::uint64_t> spread_sizes(Rng& rng, std::size_t count, std::uint64_t total,
                                        double low, double high);

// ---------------------------------------------------------------------------------------------
// Files.

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes);

std::expected<std::string, std::string> read_file(const fs::path& path);

std::string replace_all(std::string text, std::string_view from, std::string_view to);

struct Artifact {
  // client_jar() replaces this with the path below files/, because it moves its jar away from the
  // Maven path.
  std::string path;  // Maven path
  std::string sha1;
  std::uint64_t size = 0;
};

// Without an os the rule applies on every system, and write_rules() leaves the "os" object out.
struct Rule {
  bool allow = true;
  std::optional<std::string> os;
};

struct VersionLibrary {
  std::string name;
  std::optional<Artifact> artifact;
  std::map<std::string, Artifact> classifiers;
  std::map<std::string, std::string> natives;
  // Unset and empty differ: write_library() writes "extract" for a list that is set, even an empty
  // one.
  std::optional<std::vector<std::string>> exclude;
  std::vector<Rule> rules;
};

void write_artifact(Writer& w, const Artifact& artifact, std::string_view url_prefix);

void string_array(Writer& w, const std::vector<std::string>& values);

class Generator {
 public:
  Generator(fs::path folder, const WorldPlan& plan, const GenerateOptions& options,
            test_support::JavaFixtures fixtures)
      : folder_(std::move(folder)),
        plan_(plan),
        options_(options),
        fixtures_(std::move(fixtures)) {}

  std::expected<WorldInfo, std::string> run();

 private:
  // A null log turns progress output off; std::endl flushes, so lines show up during long steps.
  void log(const std::string& line) {
    if (options_.log != nullptr) *options_.log << line << std::endl;
  }
  std::string padding(std::string_view label, std::uint64_t size) const {
    return random_bytes(plan_.seed, label, static_cast<std::size_t>(size));
  }
  // Writes a jar under files/<url_dir>/<Maven path of coordinate>.
  std::expected<Artifact, std::string> put_jar(std::string_view url_dir,
                                               std::string_view coordinate,
                                               std::vector<ZipEntryToWrite> entries,
                                               std::uint64_t target_size,
                                               const std::optional<std::string>& main_class);
  std::expected<Artifact, std::string> put_file(const std::string& url_path,
                                                std::string_view bytes);

  std::expected<void, std::string> client_jar();
  std::expected<void, std::string> libraries();
  std::expected<void, std::string> assets();
  std::expected<void, std::string> version_files();
  std::expected<void, std::string> neoforge();
  std::expected<void, std::string> mods();

  fs::path folder_;
  WorldPlan plan_;
  GenerateOptions options_;
  test_support::JavaFixtures fixtures_;
  WorldInfo info_;
  Artifact client_jar_;
  Artifact asset_index_;
  // Counts each object once, however many names in the index point to it.
  std::uint64_t asset_total_size_ = 0;
  std::vector<VersionLibrary> libraries_;
};

}  // namespace devserver::detail
