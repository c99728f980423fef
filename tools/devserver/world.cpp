#include "tools/devserver/world.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "core/files/digest.hpp"
#include "core/json/writer.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tests/support/zip_writer.hpp"

namespace devserver {

namespace fs = std::filesystem;
using launcher_core::Digest;
using launcher_core::DigestKind;
using launcher_core::sha1_hex;
using launcher_core::json::Layout;
using launcher_core::json::Writer;
using test_support::ZipEntryToWrite;

namespace {

constexpr std::string_view kMcpVersion = "20240808.144430";
constexpr std::string_view kInstallerTools = "net.neoforged.installertools:installertools:2.1.2";
constexpr std::string_view kProcessorSupport = "net.quorvale.fixture:processor-support:1.0";
constexpr std::string_view kBinaryPatcher = "net.neoforged:binarypatcher:2.0.1:fatjar";
constexpr std::string_view kLoaderLibrary = "net.neoforged.fancymodloader:loader:4.0.24";
constexpr std::string_view kReleaseTime = "2024-08-08T12:24:45+00:00";
// Raised whenever the generator makes different files from the same plan, so that worlds kept
// in a cache folder are made again.
constexpr int kGeneratorRevision = 2;

// ---------------------------------------------------------------------------------------------
// Deterministic content.

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// xoshiro256**: fast enough to fill a gigabyte in about a second.
class Rng {
 public:
  Rng(std::uint64_t seed, std::uint64_t stream) {
    std::uint64_t state = seed ^ (stream * 0xd1342543de82ef95ULL);
    for (auto& word : s_) word = splitmix64(state);
  }

  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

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
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

std::uint64_t stream_of(std::string_view label) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : label) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string random_bytes(std::uint64_t seed, std::string_view label, std::size_t size) {
  std::string bytes(size, '\0');
  Rng rng(seed, stream_of(label));
  rng.fill(bytes.data(), size);
  return bytes;
}

// Sizes for one bin; fails when the total cannot be reached inside the range.
std::expected<std::vector<std::uint64_t>, std::string> bin_sizes(const SizeBin& bin) {
  std::vector<std::uint64_t> sizes;
  if (bin.count == 0) return sizes;
  if (bin.max < bin.min || bin.total < bin.min * bin.count || bin.total > bin.max * bin.count) {
    return std::unexpected(fmt::format("size bin {}..{} cannot hold {} files of {} bytes", bin.min,
                                       bin.max, bin.count, bin.total));
  }
  const double span = static_cast<double>(bin.max - bin.min);
  const double mean = static_cast<double>(bin.total) / static_cast<double>(bin.count);
  double shape = bin.shape;
  if (shape <= 0.0) {
    double fraction = span > 0 ? (mean - static_cast<double>(bin.min)) / span : 0.5;
    fraction = std::clamp(fraction, 0.01, 0.99);
    shape = 1.0 / fraction - 1.0;
  }
  std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i < bin.count; ++i) {
    const double u = static_cast<double>(i + 1) / static_cast<double>(bin.count);
    double size = static_cast<double>(bin.min) + span * bin.scale * std::pow(u, shape);
    auto value = static_cast<std::uint64_t>(std::llround(size));
    value = std::clamp(value, bin.min, bin.max);
    sizes.push_back(value);
    sum += value;
  }
  // Nudge to the exact total, spreading the difference over the files that can still move; the
  // largest file keeps its size while the others can absorb the difference.
  const std::size_t movable = sizes.size() > 1 ? sizes.size() - 1 : 1;
  for (int pass = 0; pass < 64 && sum != bin.total; ++pass) {
    const std::size_t end = pass < 32 ? movable : sizes.size();
    for (std::size_t i = 0; i < end && sum != bin.total; ++i) {
      const std::size_t left = end - i;
      if (sum < bin.total) {
        std::uint64_t step = std::max<std::uint64_t>(1, (bin.total - sum) / left);
        step = std::min(step, bin.max - sizes[i]);
        sizes[i] += step;
        sum += step;
      } else {
        std::uint64_t step = std::max<std::uint64_t>(1, (sum - bin.total) / left);
        step = std::min(step, sizes[i] - bin.min);
        sizes[i] -= step;
        sum -= step;
      }
    }
  }
  if (sum != bin.total) return std::unexpected(std::string("size bin cannot reach its total"));
  return sizes;
}

// About `total` bytes over `count` files, spread log-uniformly between `low` and `high`.
std::vector<std::uint64_t> spread_sizes(Rng& rng, std::size_t count, std::uint64_t total,
                                        double low, double high) {
  std::vector<double> raw;
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    raw.push_back(std::exp(std::log(low) + (std::log(high) - std::log(low)) * rng.uniform()));
    sum += raw.back();
  }
  std::vector<std::uint64_t> sizes;
  for (double value : raw) {
    const double scaled = sum > 0 ? value * static_cast<double>(total) / sum : 0;
    sizes.push_back(std::max<std::uint64_t>(512, static_cast<std::uint64_t>(scaled)));
  }
  return sizes;
}

// ---------------------------------------------------------------------------------------------
// Files.

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return std::unexpected("cannot create " + path.string());
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return std::unexpected("cannot write " + path.string());
  return {};
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct Artifact {
  std::string path;  // Maven path
  std::string sha1;
  std::uint64_t size = 0;
};

struct Rule {
  bool allow = true;
  std::optional<std::string> os;
};

struct VersionLibrary {
  std::string name;
  std::optional<Artifact> artifact;
  std::map<std::string, Artifact> classifiers;
  std::map<std::string, std::string> natives;
  std::optional<std::vector<std::string>> exclude;
  std::vector<Rule> rules;
};

void write_artifact(Writer& w, const Artifact& artifact, std::string_view url_prefix) {
  w.begin_object();
  w.key("path");
  w.string(artifact.path);
  w.key("sha1");
  w.string(artifact.sha1);
  w.key("size");
  w.u64(artifact.size);
  w.key("url");
  w.string(std::string(kBaseToken) + std::string(url_prefix) + artifact.path);
  w.end_object();
}

void write_rules(Writer& w, const std::vector<Rule>& rules) {
  w.begin_array();
  for (const auto& rule : rules) {
    w.begin_object();
    w.key("action");
    w.string(rule.allow ? "allow" : "disallow");
    if (rule.os) {
      w.key("os");
      w.begin_object();
      w.key("name");
      w.string(*rule.os);
      w.end_object();
    }
    w.end_object();
  }
  w.end_array();
}

void write_library(Writer& w, const VersionLibrary& library, std::string_view url_prefix) {
  w.begin_object();
  w.key("downloads");
  w.begin_object();
  if (library.artifact) {
    w.key("artifact");
    write_artifact(w, *library.artifact, url_prefix);
  }
  if (!library.classifiers.empty()) {
    w.key("classifiers");
    w.begin_object();
    for (const auto& [classifier, artifact] : library.classifiers) {
      w.key(classifier);
      write_artifact(w, artifact, url_prefix);
    }
    w.end_object();
  }
  w.end_object();
  if (library.exclude) {
    w.key("extract");
    w.begin_object();
    w.key("exclude");
    w.begin_array();
    for (const auto& pattern : *library.exclude) w.string(pattern);
    w.end_array();
    w.end_object();
  }
  w.key("name");
  w.string(library.name);
  if (!library.natives.empty()) {
    w.key("natives");
    w.begin_object();
    for (const auto& [os, classifier] : library.natives) {
      w.key(os);
      w.string(classifier);
    }
    w.end_object();
  }
  if (!library.rules.empty()) {
    w.key("rules");
    write_rules(w, library.rules);
  }
  w.end_object();
}

void string_array(Writer& w, const std::vector<std::string>& values) {
  w.begin_array();
  for (const auto& value : values) w.string(value);
  w.end_array();
}

// One argument that applies only when the rule's feature is set, as Mojang writes them.
void feature_argument(Writer& w, std::string_view feature, const std::vector<std::string>& value) {
  w.begin_object();
  w.key("rules");
  w.begin_array();
  w.begin_object();
  w.key("action");
  w.string("allow");
  w.key("features");
  w.begin_object();
  w.key(feature);
  w.boolean(true);
  w.end_object();
  w.end_object();
  w.end_array();
  w.key("value");
  if (value.size() == 1) {
    w.string(value.front());
  } else {
    string_array(w, value);
  }
  w.end_object();
}

void os_argument(Writer& w, std::string_view os, const std::vector<std::string>& value) {
  w.begin_object();
  w.key("rules");
  write_rules(w, {Rule{true, std::string(os)}});
  w.key("value");
  if (value.size() == 1) {
    w.string(value.front());
  } else {
    string_array(w, value);
  }
  w.end_object();
}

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
  std::uint64_t asset_total_size_ = 0;
  std::vector<VersionLibrary> libraries_;
};

std::expected<Artifact, std::string> Generator::put_file(const std::string& url_path,
                                                         std::string_view bytes) {
  if (auto written = write_file(folder_ / "files" / url_path, bytes); !written) {
    return std::unexpected(written.error());
  }
  return Artifact{url_path, sha1_hex(bytes), bytes.size()};
}

std::expected<Artifact, std::string> Generator::put_jar(
    std::string_view url_dir, std::string_view coordinate, std::vector<ZipEntryToWrite> entries,
    std::uint64_t target_size, const std::optional<std::string>& main_class) {
  std::vector<ZipEntryToWrite> all;
  all.push_back(ZipEntryToWrite::directory("META-INF/"));
  all.push_back(
      ZipEntryToWrite::file("META-INF/MANIFEST.MF", test_support::jar_manifest(main_class)));
  for (auto& entry : entries) all.push_back(std::move(entry));
  auto bytes = test_support::write_zip_bytes(all);
  if (!bytes) return std::unexpected(bytes.error());
  // Pad with a stored random entry to about the wanted size.
  constexpr std::uint64_t kEntryOverhead = 160;
  if (target_size > bytes->size() + kEntryOverhead) {
    const std::uint64_t pad = target_size - bytes->size() - kEntryOverhead;
    all.push_back(ZipEntryToWrite::file("META-INF/fixture/padding.bin",
                                        padding(std::string(coordinate) + "#padding", pad), false));
    bytes = test_support::write_zip_bytes(all);
    if (!bytes) return std::unexpected(bytes.error());
  }
  const std::string path = maven_path(coordinate);
  auto stored = put_file(std::string(url_dir) + "/" + path, *bytes);
  if (!stored) return std::unexpected(stored.error());
  stored->path = path;
  return stored;
}

std::expected<void, std::string> Generator::client_jar() {
  auto classes = fixtures_.game_classes(test_support::kMinecraftMainClass);
  if (!classes) return std::unexpected(classes.error());
  std::vector<ZipEntryToWrite> entries = std::move(*classes);
  entries.push_back(ZipEntryToWrite::file(
      "version.json", fmt::format(R"({{"id":"{0}","name":"{0}","java_version":{1}}})",
                                  plan_.minecraft_version, plan_.java_version)));
  auto jar =
      put_jar("mc/client", "net.minecraft:client:" + plan_.minecraft_version, std::move(entries),
              plan_.client_jar_bytes, std::string(test_support::kMinecraftMainClass));
  if (!jar) return std::unexpected(jar.error());
  // Served like Mojang's store: by digest.
  const std::string url_path = "mc/v1/objects/" + jar->sha1 + "/client.jar";
  std::error_code ec;
  fs::create_directories((folder_ / "files" / url_path).parent_path(), ec);
  fs::rename(folder_ / "files" / "mc/client" / jar->path, folder_ / "files" / url_path, ec);
  if (ec) return std::unexpected("cannot place the client jar: " + ec.message());
  fs::remove_all(folder_ / "files" / "mc/client", ec);
  client_jar_ = *jar;
  client_jar_.path = url_path;
  info_.client_jar_path = "/" + url_path;
  info_.client_jar_bytes = jar->size;
  return {};
}

std::expected<void, std::string> Generator::libraries() {
  constexpr std::string_view kDir = "mc/libraries";
  auto plain = [&](std::string name, std::uint64_t size,
                   std::vector<Rule> rules = {}) -> std::expected<void, std::string> {
    auto jar = put_jar(kDir, name, {ZipEntryToWrite::file("fixture/" + name + ".txt", name)}, size,
                       std::nullopt);
    if (!jar) return std::unexpected(jar.error());
    libraries_.push_back(VersionLibrary{name, *jar, {}, {}, std::nullopt, std::move(rules)});
    return {};
  };
  auto native_entries = [&](std::string_view os, std::string_view prefix) {
    std::vector<ZipEntryToWrite> entries;
    const bool windows = os == "windows";
    for (std::string_view stem : {"lwjgl", "lwjgl_opengl"}) {
      std::string file = windows ? std::string(stem) + ".dll" : "lib" + std::string(stem) + ".so";
      entries.push_back(ZipEntryToWrite::file(
          std::string(prefix) + file,
          "fixture native " + file + "\n" + padding(std::string(os) + file, 2048), false));
    }
    entries.push_back(ZipEntryToWrite::directory("META-INF/fixture/"));
    entries.push_back(
        ZipEntryToWrite::file("META-INF/fixture/" + std::string(os) + ".sha1", "not extracted"));
    return entries;
  };

  // Plain libraries, one replaced by NeoForge's newer copy, one for macOS only, one refused on
  // macOS.
  if (auto r = plain("com.mojang:logging:1.2.7", 6 * 1024); !r) return r;
  if (auto r = plain("org.ow2.asm:asm:9.3", 8 * 1024); !r) return r;
  if (auto r = plain("org.lwjgl:lwjgl:3.3.3", 10 * 1024); !r) return r;
  if (auto r = plain("ca.weblite:java-objc-bridge:1.1", 4 * 1024, {Rule{true, "osx"}}); !r)
    return r;
  if (auto r = plain("com.mojang:text2speech:1.17.9", 4 * 1024,
                     {Rule{true, std::nullopt}, Rule{false, "osx"}});
      !r) {
    return r;
  }
  // Natives as libraries of their own with an operating-system rule (the current style).
  for (std::string_view os : {"linux", "windows"}) {
    const std::string name = "org.lwjgl:lwjgl:3.3.3:natives-" + std::string(os);
    auto jar = put_jar(
        kDir, name,
        native_entries(os, os == "windows" ? "windows/x64/org/lwjgl/" : "linux/x64/org/lwjgl/"), 0,
        std::nullopt);
    if (!jar) return std::unexpected(jar.error());
    libraries_.push_back(
        VersionLibrary{name, *jar, {}, {}, std::nullopt, {Rule{true, std::string(os)}}});
  }
  // Natives through a `natives` map and classifiers (the older style), with "${arch}".
  {
    VersionLibrary library;
    library.name = "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209";
    library.natives = {
        {"linux", "natives-linux"}, {"osx", "natives-osx"}, {"windows", "natives-windows-${arch}"}};
    library.exclude = std::vector<std::string>{"META-INF/"};
    for (const auto& [os, classifier] :
         std::vector<std::pair<std::string, std::string>>{{"linux", "natives-linux"},
                                                          {"osx", "natives-osx"},
                                                          {"windows", "natives-windows-64"}}) {
      auto jar = put_jar(kDir, library.name + ":" + classifier,
                         native_entries(os == "osx" ? "linux" : os, ""), 0, std::nullopt);
      if (!jar) return std::unexpected(jar.error());
      library.classifiers[classifier] = *jar;
    }
    libraries_.push_back(std::move(library));
  }
  // Fillers up to the wanted count and size.
  std::uint64_t used = 0;
  for (const auto& library : libraries_) {
    if (library.artifact) used += library.artifact->size;
    for (const auto& [c, artifact] : library.classifiers) used += artifact.size;
  }
  const std::size_t fillers =
      plan_.libraries > libraries_.size() ? plan_.libraries - libraries_.size() : 0;
  Rng rng(plan_.seed, stream_of("library sizes"));
  const std::uint64_t rest = plan_.library_bytes > used ? plan_.library_bytes - used : 0;
  const auto sizes = spread_sizes(rng, fillers, rest, 4096.0, 6.0 * 1024 * 1024);
  for (std::size_t i = 0; i < fillers; ++i) {
    if (auto r = plain(fmt::format("org.quorvale.fixture:library-{}:1.0.{}", i, i), sizes[i]); !r) {
      return r;
    }
  }
  std::uint64_t bytes = 0;
  for (const auto& library : libraries_) {
    if (library.artifact) bytes += library.artifact->size;
    for (const auto& [c, artifact] : library.classifiers) bytes += artifact.size;
  }
  info_.libraries = libraries_.size();
  info_.library_bytes = bytes;
  log(fmt::format("libraries: {} entries, {} bytes", info_.libraries, bytes));
  return {};
}

std::expected<void, std::string> Generator::assets() {
  std::vector<std::uint64_t> sizes;
  for (const auto& bin : plan_.asset_bins) {
    auto part = bin_sizes(bin);
    if (!part) return std::unexpected(part.error());
    sizes.insert(sizes.end(), part->begin(), part->end());
  }
  struct Object {
    std::string hash;
    std::uint64_t size = 0;
  };
  std::vector<Object> objects(sizes.size());
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::string failure;
  const fs::path root = folder_ / "files" / "assets";
  std::error_code ec;
  fs::create_directories(root, ec);
  auto work = [&] {
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= sizes.size()) return;
      const std::uint64_t size = sizes[i];
      Rng rng(plan_.seed, stream_of("asset") + i);
      Digest digest(DigestKind::Sha1);
      const fs::path temporary = root / fmt::format(".object-{}.tmp", i);
      std::FILE* file = std::fopen(temporary.c_str(), "wb");
      if (file == nullptr) {
        std::lock_guard lock(failure_mutex);
        failure = "cannot create " + temporary.string();
        return;
      }
      bool ok = true;
      for (std::uint64_t done = 0; done < size;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        rng.fill(buffer.data(), n);
        if (done == 0 && n >= 8) {
          // The object's number first, so that no two objects have the same bytes.
          const std::uint64_t tag = i;
          std::memcpy(buffer.data(), &tag, 8);
        }
        digest.update(std::string_view(buffer.data(), n));
        ok = ok && std::fwrite(buffer.data(), 1, n, file) == n;
        done += n;
      }
      ok = std::fclose(file) == 0 && ok;
      const std::string hash = digest.finish_hex();
      std::error_code error;
      fs::create_directories(root / hash.substr(0, 2), error);
      fs::rename(temporary, root / hash.substr(0, 2) / hash, error);
      if (!ok || error) {
        std::lock_guard lock(failure_mutex);
        failure = "cannot write asset object " + hash;
        return;
      }
      objects[i] = Object{hash, size};
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < std::max<std::size_t>(1, options_.jobs); ++t)
    threads.emplace_back(work);
  for (auto& thread : threads) thread.join();
  if (!failure.empty()) return std::unexpected(failure);

  std::map<std::string, Object> names;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const std::uint64_t size = objects[i].size;
    std::string name;
    if (size < 16 * 1024) {
      name = fmt::format("minecraft/textures/block/fixture_block_{:05}.png", i);
    } else if (size < 256 * 1024) {
      name = fmt::format("minecraft/sounds/block/fixture_step_{:05}.ogg", i);
    } else if (size < 4 * 1024 * 1024) {
      name = fmt::format("minecraft/sounds/ambient/fixture_ambient_{:05}.ogg", i);
    } else {
      name = fmt::format("minecraft/sounds/music/game/fixture_track_{:05}.ogg", i);
    }
    names[name] = objects[i];
    total += size;
  }
  for (std::size_t k = 0; k < plan_.duplicate_asset_names && !objects.empty(); ++k) {
    names[fmt::format("minecraft/sounds/duplicate/fixture_alias_{}.ogg", k)] =
        objects[(k * 7919) % objects.size()];
  }
  Writer w(Layout::Compact);
  w.begin_object();
  w.key("objects");
  w.begin_object();
  for (const auto& [name, object] : names) {
    w.key(name);
    w.begin_object();
    w.key("hash");
    w.string(object.hash);
    w.key("size");
    w.u64(object.size);
    w.end_object();
  }
  w.end_object();
  w.end_object();
  const std::string index = w.take();
  const std::string url_path =
      "mc/v1/packages/" + sha1_hex(index) + "/" + plan_.asset_index_id + ".json";
  auto stored = put_file(url_path, index);
  if (!stored) return std::unexpected(stored.error());
  asset_index_ = *stored;
  asset_total_size_ = total;
  info_.asset_index_id = plan_.asset_index_id;
  info_.asset_index_path = "/" + url_path;
  info_.asset_objects = objects.size();
  info_.asset_names = names.size();
  info_.asset_bytes = total;

  // A summary a person can hold against the wanted distribution.
  if (options_.log != nullptr && !sizes.empty()) {
    auto sorted = sizes;
    std::sort(sorted.begin(), sorted.end());
    log(fmt::format("assets: {} objects, {} names, {} bytes, median {}, largest {}", objects.size(),
                    names.size(), total, sorted[sorted.size() / 2], sorted.back()));
    for (const auto& bin : plan_.asset_bins) {
      log(fmt::format("  {}..{}: {} objects, {} bytes", bin.min, bin.max, bin.count, bin.total));
    }
  }
  return {};
}

std::expected<void, std::string> Generator::version_files() {
  const std::string& id = plan_.minecraft_version;
  Writer w(Layout::Pretty);
  w.begin_object();
  w.key("arguments");
  w.begin_object();
  w.key("game");
  w.begin_array();
  for (std::string_view arg :
       {"--username",    "${auth_player_name}",  "--version",   "${version_name}",
        "--gameDir",     "${game_directory}",    "--assetsDir", "${assets_root}",
        "--assetIndex",  "${assets_index_name}", "--uuid",      "${auth_uuid}",
        "--accessToken", "${auth_access_token}", "--clientId",  "${clientid}",
        "--xuid",        "${auth_xuid}",         "--userType",  "${user_type}",
        "--versionType", "${version_type}"}) {
    w.string(arg);
  }
  feature_argument(w, "is_demo_user", {"--demo"});
  feature_argument(w, "has_custom_resolution",
                   {"--width", "${resolution_width}", "--height", "${resolution_height}"});
  feature_argument(w, "is_quick_play_multiplayer",
                   {"--quickPlayMultiplayer", "${quickPlayMultiplayer}"});
  w.end_array();
  w.key("jvm");
  w.begin_array();
  os_argument(w, "osx", {"-XstartOnFirstThread"});
  os_argument(w, "windows",
              {"-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe."
               "heapdump"});
  for (std::string_view arg :
       {"-Djava.library.path=${natives_directory}", "-Djna.tmpdir=${natives_directory}",
        "-Dorg.lwjgl.system.SharedLibraryExtractPath=${natives_directory}",
        "-Dio.netty.native.workdir=${natives_directory}",
        "-Dminecraft.launcher.brand=${launcher_name}",
        "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"}) {
    w.string(arg);
  }
  w.end_array();
  w.end_object();
  w.key("assetIndex");
  w.begin_object();
  w.key("id");
  w.string(plan_.asset_index_id);
  w.key("sha1");
  w.string(asset_index_.sha1);
  w.key("size");
  w.u64(asset_index_.size);
  w.key("totalSize");
  w.u64(asset_total_size_);
  w.key("url");
  w.string(std::string(kBaseToken) + info_.asset_index_path);
  w.end_object();
  w.key("assets");
  w.string(plan_.asset_index_id);
  w.key("complianceLevel");
  w.u64(1);
  w.key("downloads");
  w.begin_object();
  w.key("client");
  w.begin_object();
  w.key("sha1");
  w.string(client_jar_.sha1);
  w.key("size");
  w.u64(client_jar_.size);
  w.key("url");
  w.string(std::string(kBaseToken) + info_.client_jar_path);
  w.end_object();
  w.end_object();
  w.key("id");
  w.string(id);
  w.key("javaVersion");
  w.begin_object();
  w.key("component");
  w.string("java-runtime-gamma");
  w.key("majorVersion");
  w.u64(plan_.java_version);
  w.end_object();
  w.key("libraries");
  w.begin_array();
  for (const auto& library : libraries_) write_library(w, library, "/mc/libraries/");
  w.end_array();
  w.key("mainClass");
  w.string(test_support::kMinecraftMainClass);
  w.key("minimumLauncherVersion");
  w.u64(21);
  w.key("releaseTime");
  w.string(kReleaseTime);
  w.key("time");
  w.string(kReleaseTime);
  w.key("type");
  w.string("release");
  w.end_object();

  std::vector<std::pair<std::string, std::string>> versions = {{id, "release"}};
  info_.other_versions.clear();
  for (std::string_view other : {"24w33a", "1.21", "1.20.6"}) {
    if (other == id) continue;
    versions.emplace_back(other, other == "24w33a" ? "snapshot" : "release");
    info_.other_versions.emplace_back(other);
  }
  const fs::path templates = folder_ / "templates";
  if (auto r = write_file(templates / "mc/versions" / (id + ".json"), w.take()); !r) return r;
  info_.version_path = "/mc/versions/" + id + ".json";
  for (std::size_t i = 1; i < versions.size(); ++i) {
    Writer other(Layout::Pretty);
    other.begin_object();
    other.key("assets");
    other.string(plan_.asset_index_id);
    other.key("downloads");
    other.begin_object();
    other.end_object();
    other.key("id");
    other.string(versions[i].first);
    other.key("libraries");
    other.begin_array();
    other.end_array();
    other.key("mainClass");
    other.string(test_support::kMinecraftMainClass);
    other.key("type");
    other.string(versions[i].second);
    other.end_object();
    if (auto r =
            write_file(templates / "mc/versions" / (versions[i].first + ".json"), other.take());
        !r) {
      return r;
    }
  }

  Writer manifest(Layout::Pretty);
  manifest.begin_object();
  manifest.key("latest");
  manifest.begin_object();
  manifest.key("release");
  manifest.string(id);
  manifest.key("snapshot");
  manifest.string("24w33a");
  manifest.end_object();
  manifest.key("versions");
  manifest.begin_array();
  for (const auto& [version, type] : versions) {
    manifest.begin_object();
    manifest.key("id");
    manifest.string(version);
    manifest.key("type");
    manifest.string(type);
    manifest.key("url");
    manifest.string(std::string(kBaseToken) + "/mc/versions/" + version + ".json");
    manifest.key("time");
    manifest.string(kReleaseTime);
    manifest.key("releaseTime");
    manifest.string(kReleaseTime);
    manifest.key("sha1");
    manifest.string("@SHA1:/mc/versions/" + version + ".json@");
    manifest.key("complianceLevel");
    manifest.u64(1);
    manifest.end_object();
  }
  manifest.end_array();
  manifest.end_object();
  if (auto r = write_file(templates / "mc/game/version_manifest_v2.json", manifest.take()); !r) {
    return r;
  }
  info_.manifest_path = "/mc/game/version_manifest_v2.json";
  return {};
}

std::expected<void, std::string> Generator::neoforge() {
  constexpr std::string_view kDir = "maven/releases";
  const std::string& lv = plan_.loader_version;
  const std::string& mc = plan_.minecraft_version;
  struct Entry {
    std::string name;
    Artifact artifact;
    bool launch = false;  // also a library of the loader's version file
  };
  std::vector<Entry> table;
  auto add = [&](std::string name, std::vector<ZipEntryToWrite> entries, std::uint64_t size,
                 std::optional<std::string> main_class,
                 bool launch) -> std::expected<void, std::string> {
    auto jar = put_jar(kDir, name, std::move(entries), size, main_class);
    if (!jar) return std::unexpected(jar.error());
    table.push_back(Entry{std::move(name), *jar, launch});
    return {};
  };
  if (auto r = add(std::string(kInstallerTools), fixtures_.installer_tools_classes(), 0,
                   std::string(test_support::kInstallerToolsMainClass), false);
      !r) {
    return r;
  }
  if (auto r =
          add(std::string(kProcessorSupport), fixtures_.support_classes(), 0, std::nullopt, false);
      !r) {
    return r;
  }
  if (auto r = add(std::string(kBinaryPatcher), fixtures_.binary_patcher_classes(), 0,
                   std::string(test_support::kBinaryPatcherMainClass), false);
      !r) {
    return r;
  }
  auto loader_classes = fixtures_.game_classes(test_support::kNeoForgeMainClass);
  if (!loader_classes) return std::unexpected(loader_classes.error());
  if (auto r = add(std::string(kLoaderLibrary), std::move(*loader_classes), 0, std::nullopt, true);
      !r) {
    return r;
  }
  if (auto r = add("org.ow2.asm:asm:9.7", {ZipEntryToWrite::file("fixture/asm-9.7.txt", "asm 9.7")},
                   8 * 1024, std::nullopt, true);
      !r) {
    return r;
  }
  const std::string universal = "net.neoforged:neoforge:" + lv + ":universal";
  if (auto r = add(universal, {ZipEntryToWrite::file("fixture/universal.txt", universal)},
                   12 * 1024, std::nullopt, true);
      !r) {
    return r;
  }
  std::uint64_t used = 0;
  for (const auto& entry : table) used += entry.artifact.size;
  const std::size_t fillers =
      plan_.neoforge_libraries > table.size() ? plan_.neoforge_libraries - table.size() : 0;
  Rng rng(plan_.seed, stream_of("neoforge library sizes"));
  const auto sizes = spread_sizes(
      rng, fillers, plan_.neoforge_library_bytes > used ? plan_.neoforge_library_bytes - used : 0,
      4096.0, 2.0 * 1024 * 1024);
  for (std::size_t i = 0; i < fillers; ++i) {
    const std::string name = fmt::format("net.neoforged.fixture:library-{}:1.0.{}", i, i);
    if (auto r = add(name, {ZipEntryToWrite::file("fixture/" + name + ".txt", name)}, sizes[i],
                     std::nullopt, true);
        !r) {
      return r;
    }
  }
  std::uint64_t bytes = 0;
  for (const auto& entry : table) bytes += entry.artifact.size;
  info_.neoforge_libraries = table.size();
  info_.neoforge_library_bytes = bytes;

  auto library_json = [&](Writer& w, const Entry& entry) {
    w.begin_object();
    w.key("name");
    w.string(entry.name);
    w.key("downloads");
    w.begin_object();
    w.key("artifact");
    write_artifact(w, entry.artifact, "/maven/releases/");
    w.end_object();
    w.end_object();
  };
  auto sided = [](Writer& w, std::string_view key, const std::string& client,
                  const std::string& server) {
    w.key(key);
    w.begin_object();
    w.key("client");
    w.string(client);
    w.key("server");
    w.string(server);
    w.end_object();
  };

  // The loader's version file.
  Writer version(Layout::Pretty);
  version.begin_object();
  version.key("id");
  version.string("neoforge-" + lv);
  version.key("time");
  version.string(kReleaseTime);
  version.key("releaseTime");
  version.string(kReleaseTime);
  version.key("type");
  version.string("release");
  version.key("mainClass");
  version.string(test_support::kNeoForgeMainClass);
  version.key("inheritsFrom");
  version.string(mc);
  version.key("arguments");
  version.begin_object();
  version.key("game");
  string_array(version, {"--fml.neoForgeVersion", lv, "--fml.mcVersion", mc, "--fml.neoFormVersion",
                         std::string(kMcpVersion), "--launchTarget", "forgeclient"});
  version.key("jvm");
  string_array(version, {"-Dfml.ignoreInvalidMinecraftCertificates=true",
                         "-DlibraryDirectory=${library_directory}",
                         "-Dquorvale.classpathSeparator=${classpath_separator}"});
  version.end_object();
  version.key("libraries");
  version.begin_array();
  for (const auto& entry : table) {
    if (entry.launch) library_json(version, entry);
  }
  version.end_array();
  version.end_object();

  // The install profile: data in every form NeoForge uses, two client processors and one
  // server processor.
  const std::string srg = fmt::format("net.minecraft:client:{}-{}:srg", mc, kMcpVersion);
  Writer profile(Layout::Pretty);
  profile.begin_object();
  profile.key("spec");
  profile.u64(1);
  profile.key("profile");
  profile.string("NeoForge");
  profile.key("version");
  profile.string("neoforge-" + lv);
  profile.key("minecraft");
  profile.string(mc);
  profile.key("json");
  profile.string("/version.json");
  profile.key("logo");
  profile.string("/big_logo.png");
  profile.key("welcome");
  profile.string("Welcome to the fixture NeoForge installer.");
  profile.key("hideExtract");
  profile.boolean(true);
  profile.key("data");
  profile.begin_object();
  sided(profile, "BINPATCH", "/data/client.lzma", "/data/server.lzma");
  sided(profile, "MCP_VERSION", "'" + std::string(kMcpVersion) + "'",
        "'" + std::string(kMcpVersion) + "'");
  sided(profile, "MC_SRG", "[" + srg + "]",
        fmt::format("[net.minecraft:server:{}-{}:srg]", mc, kMcpVersion));
  sided(profile, "MOJMAPS", fmt::format("[net.minecraft:client:{}:mappings@txt]", mc),
        fmt::format("[net.minecraft:server:{}:mappings@txt]", mc));
  sided(profile, "PATCHED", "[net.neoforged:neoforge:" + lv + ":client]",
        "[net.neoforged:neoforge:" + lv + ":server]");
  sided(profile, "SERVER_EXTRA", fmt::format("[net.minecraft:server:{}:extra]", mc),
        fmt::format("[net.minecraft:server:{}:extra]", mc));
  profile.end_object();
  profile.key("processors");
  profile.begin_array();
  // 1: client only; its support library comes through the class path.
  profile.begin_object();
  profile.key("sides");
  string_array(profile, {"client"});
  profile.key("jar");
  profile.string(kInstallerTools);
  profile.key("classpath");
  string_array(profile, {std::string(kInstallerTools), std::string(kProcessorSupport)});
  profile.key("args");
  string_array(profile, {"--task", "PROCESS_MINECRAFT_JAR", "--input", "{MINECRAFT_JAR}",
                         "--output", "{MC_SRG}", "--extra-output", "{MOJMAPS}", "--neoform-version",
                         "{MCP_VERSION}", "--side", "{SIDE}", "--comment", "'{not a token}'"});
  profile.end_object();
  // 2: no sides (both); a fat jar; reads the first one's output, an embedded file and a library.
  profile.begin_object();
  profile.key("jar");
  profile.string(kBinaryPatcher);
  profile.key("classpath");
  string_array(profile, {});
  profile.key("args");
  string_array(profile, {"--task", "PATCH", "--input", "{MC_SRG}", "--input", "{BINPATCH}",
                         "--input", "[" + universal + "]", "--output", "{PATCHED}"});
  profile.end_object();
  // 3: server only; must not run for the client.
  profile.begin_object();
  profile.key("sides");
  string_array(profile, {"server"});
  profile.key("jar");
  profile.string(kInstallerTools);
  profile.key("classpath");
  string_array(profile, {std::string(kInstallerTools), std::string(kProcessorSupport)});
  profile.key("args");
  string_array(profile, {"--task", "SERVER_EXTRA", "--output", "{SERVER_EXTRA}"});
  profile.end_object();
  profile.end_array();
  profile.key("libraries");
  profile.begin_array();
  for (const auto& entry : table) library_json(profile, entry);
  profile.end_array();
  profile.end_object();

  const fs::path installer = folder_ / "templates" / "installer";
  if (auto r = write_file(
          installer / "META-INF/MANIFEST.MF",
          test_support::jar_manifest(std::string("net.neoforged.installer.SimpleInstaller")));
      !r) {
    return r;
  }
  if (auto r = write_file(installer / "install_profile.json", profile.take()); !r) return r;
  if (auto r = write_file(installer / "version.json", version.take()); !r) return r;
  const std::uint64_t pad =
      plan_.installer_bytes > 16 * 1024 ? plan_.installer_bytes - 16 * 1024 : 1024;
  if (auto r = write_file(installer / "data/client.lzma", padding("installer client patch", pad));
      !r) {
    return r;
  }
  if (auto r = write_file(installer / "data/server.lzma", padding("installer server patch", 1024));
      !r) {
    return r;
  }
  info_.installer_path =
      fmt::format("/maven/releases/net/neoforged/neoforge/{0}/neoforge-{0}-installer.jar", lv);
  log(fmt::format("neoforge: {} libraries, {} bytes", info_.neoforge_libraries, bytes));
  return {};
}

std::expected<void, std::string> Generator::mods() {
  std::vector<ZipEntryToWrite> entries = {ZipEntryToWrite::directory("mods/")};
  const std::uint64_t each = plan_.mods > 0 ? plan_.mods_bytes / plan_.mods : 0;
  for (std::size_t i = 0; i < plan_.mods; ++i) {
    const std::string id = i == 0 ? "quorvale_core" : fmt::format("fixture_mod_{}", i);
    const std::string toml = fmt::format(
        "modLoader=\"javafml\"\nloaderVersion=\"[4,)\"\nlicense=\"fixture\"\n[[mods]]\n"
        "modId=\"{0}\"\nversion=\"1.0.{1}\"\ndisplayName=\"Fixture mod {1}\"\n",
        id, i);
    std::vector<ZipEntryToWrite> jar_entries = {
        ZipEntryToWrite::directory("META-INF/"),
        ZipEntryToWrite::file("META-INF/MANIFEST.MF", test_support::jar_manifest(std::nullopt)),
        ZipEntryToWrite::file("META-INF/neoforge.mods.toml", toml)};
    if (each > 1024) {
      jar_entries.push_back(ZipEntryToWrite::file("data/" + id + "/padding.bin",
                                                  padding("mod " + id, each - 1024), false));
    }
    auto jar = test_support::write_zip_bytes(jar_entries);
    if (!jar) return std::unexpected(jar.error());
    entries.push_back(
        ZipEntryToWrite::file(fmt::format("mods/{}-1.0.{}.jar", id, i), std::move(*jar), false));
  }
  auto archive = test_support::write_zip_bytes(entries);
  if (!archive) return std::unexpected(archive.error());
  info_.mods_hash = launcher_core::sha256_hex(*archive);
  const std::string url_path = "launcher/mods/" + info_.mods_hash + ".zip";
  if (auto stored = put_file(url_path, *archive); !stored) return std::unexpected(stored.error());
  info_.mods_path = "/" + url_path;
  info_.mods_bytes = archive->size();
  info_.mods_files = plan_.mods;
  return {};
}

std::expected<WorldInfo, std::string> Generator::run() {
  info_.seed = plan_.seed;
  info_.minecraft_version = plan_.minecraft_version;
  info_.loader = plan_.loader;
  info_.loader_version = plan_.loader_version;
  info_.java_version = plan_.java_version;
  info_.min_memory = plan_.min_memory;
  info_.max_memory = plan_.max_memory;
  info_.jvm_args = plan_.jvm_args;
  info_.servers = {ServerEntry{"Quorvale Dev", plan_.server_address}};
  info_.server_ip = plan_.server_address;
  info_.game_main_class = std::string(test_support::kMinecraftMainClass);
  info_.loader_main_class = std::string(test_support::kNeoForgeMainClass);
  if (auto r = client_jar(); !r) return std::unexpected(r.error());
  if (auto r = libraries(); !r) return std::unexpected(r.error());
  if (auto r = assets(); !r) return std::unexpected(r.error());
  if (auto r = version_files(); !r) return std::unexpected(r.error());
  if (auto r = neoforge(); !r) return std::unexpected(r.error());
  if (auto r = mods(); !r) return std::unexpected(r.error());
  auto text = launcher_core::json::to_json_pretty(info_);
  if (!text) return std::unexpected(text.error().message());
  if (auto r = write_file(folder_ / "world.json", *text + "\n"); !r)
    return std::unexpected(r.error());
  return info_;
}

std::string plan_fingerprint(const WorldPlan& plan) {
  std::string text = fmt::format(
      "{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", kWorldFormat, plan.seed,
      plan.minecraft_version, plan.loader, plan.loader_version, plan.java_version, plan.min_memory,
      plan.max_memory, plan.server_address, plan.client_jar_bytes, plan.libraries,
      plan.library_bytes, plan.duplicate_asset_names, plan.asset_index_id, plan.neoforge_libraries,
      plan.neoforge_library_bytes, plan.installer_bytes, plan.mods, plan.mods_bytes);
  text += fmt::format("|generator {}", kGeneratorRevision);
  for (const auto& arg : plan.jvm_args) text += "|" + arg;
  for (const auto& bin : plan.asset_bins) {
    text += fmt::format("|{},{},{},{},{},{}", bin.min, bin.max, bin.count, bin.total, bin.shape,
                        bin.scale);
  }
  return launcher_core::sha256_hex(text);
}

std::string content_type_of(std::string_view path) {
  if (path.ends_with(".json")) return "application/json";
  if (path.ends_with(".jar")) return "application/java-archive";
  if (path.ends_with(".sha1")) return "text/plain";
  return "application/octet-stream";
}

}  // namespace

WorldPlan WorldPlan::small() {
  WorldPlan plan;
  plan.asset_bins = {
      {64, 1023, 3, 1500, 0, 1},        {1024, 4095, 4, 10000, 0, 1},
      {4096, 16383, 6, 60000, 0, 1},    {16384, 65535, 4, 150000, 0, 1},
      {65536, 262143, 1, 100000, 0, 1},
  };
  return plan;
}

WorldPlan WorldPlan::large() {
  WorldPlan plan;
  plan.client_jar_bytes = 26'800'000;
  plan.libraries = 97;
  plan.library_bytes = 62'000'000;
  plan.asset_bins = {
      {64, 1023, 4, 2'000, 0, 1},
      {1024, 4095, 17, 62'000, 0, 1},
      {4096, 16383, 1440, 14'600'000, 0, 1},
      // Shaped so the median of all objects is about 19.8 KB.
      {16384, 65535, 1921, 55'300'000, 1.626, 0.6626},
      {65536, 262143, 217, 25'500'000, 0, 1},
      {262144, 1048575, 204, 110'200'000, 0, 1},
      {1048576, 4194303, 37, 77'600'000, 0, 1},
      {4194304, 16777215, 31, 331'400'000, 0, 1},
      {16777216, 21'300'000, 11, 197'800'000, 0, 1},
  };
  plan.duplicate_asset_names = 30;
  plan.neoforge_libraries = 70;
  plan.neoforge_library_bytes = 27'000'000;
  plan.installer_bytes = 7'000'000;
  plan.mods = 48;
  plan.mods_bytes = 96'000'000;
  return plan;
}

std::string maven_path(std::string_view coordinate) {
  std::string extension = "jar";
  std::string_view body = coordinate;
  if (const auto at = coordinate.find('@'); at != std::string_view::npos) {
    extension = std::string(coordinate.substr(at + 1));
    body = coordinate.substr(0, at);
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto colon = body.find(':', start);
    parts.emplace_back(body.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 3) return std::string(coordinate);
  std::string path = replace_all(parts[0], ".", "/") + "/" + parts[1] + "/" + parts[2] + "/" +
                     parts[1] + "-" + parts[2];
  if (parts.size() > 3) path += "-" + parts[3];
  return path + "." + extension;
}

std::expected<WorldInfo, std::string> generate_world(const fs::path& folder, const WorldPlan& plan,
                                                     const GenerateOptions& options) {
  std::error_code ec;
  if (fs::exists(folder, ec) && !fs::is_empty(folder, ec)) {
    return std::unexpected("the world folder is not empty: " + folder.string());
  }
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
  const fs::path cache = options.java_cache.empty() ? folder / ".java-cache" : options.java_cache;
  auto fixtures = test_support::JavaFixtures::build(cache);
  if (!fixtures) return std::unexpected(fixtures.error());
  Generator generator(folder, plan, options, std::move(*fixtures));
  return generator.run();
}

std::expected<WorldInfo, std::string> ensure_world(const fs::path& folder, const WorldPlan& plan,
                                                   const GenerateOptions& options) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  const std::string fingerprint = plan_fingerprint(plan);
  const fs::path lock_path = folder.string() + ".lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) return std::unexpected("cannot open " + lock_path.string());
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{fd};
  if (auto stored = read_file(folder / "plan.sha256"); stored && *stored == fingerprint) {
    return load_world(folder);
  }
  fs::remove_all(folder, ec);
  const fs::path work = folder.string() + ".partial";
  fs::remove_all(work, ec);
  auto info = generate_world(work, plan, options);
  if (!info) return info;
  if (auto r = write_file(work / "plan.sha256", fingerprint); !r) return std::unexpected(r.error());
  fs::rename(work, folder, ec);
  if (ec) return std::unexpected("cannot place the world at " + folder.string());
  return info;
}

std::expected<fs::path, std::string> small_test_world() {
  const fs::path cache = test_support::test_cache_dir();
  const fs::path folder = cache / "worlds" / "small";
  GenerateOptions options;
  options.java_cache = cache / "java";
  options.jobs = 2;
  auto info = ensure_world(folder, WorldPlan::small(), options);
  if (!info) return std::unexpected(info.error());
  return folder;
}

std::expected<WorldInfo, std::string> load_world(const fs::path& folder) {
  auto text = read_file(folder / "world.json");
  if (!text) return std::unexpected(text.error());
  auto info = launcher_core::json::parse<WorldInfo>(*text);
  if (!info) return std::unexpected("world.json: " + info.error().message());
  if (info->format != kWorldFormat) {
    return std::unexpected(
        fmt::format("world.json has format {}, expected {}", info->format, kWorldFormat));
  }
  return *info;
}

std::expected<std::map<std::string, RenderedDocument>, std::string> render_world(
    const fs::path& folder, const WorldInfo& info, const std::string& base_url) {
  std::map<std::string, RenderedDocument> documents;
  const fs::path templates = folder / "templates";
  std::error_code ec;
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(templates, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) return std::unexpected("cannot list " + templates.string() + ": " + ec.message());
  std::sort(files.begin(), files.end());

  std::vector<std::pair<std::string, std::string>> later;  // hold digests of other documents
  std::vector<ZipEntryToWrite> installer;
  for (const auto& file : files) {
    const std::string relative = fs::relative(file, templates).generic_string();
    auto bytes = read_file(file);
    if (!bytes) return std::unexpected(bytes.error());
    std::string text = replace_all(std::move(*bytes), kBaseToken, base_url);
    if (relative.starts_with("installer/")) {
      const std::string name = relative.substr(std::string_view("installer/").size());
      const bool stored = name.ends_with(".lzma");
      installer.push_back(ZipEntryToWrite::file(name, std::move(text), !stored));
      continue;
    }
    const std::string url_path = "/" + relative;
    if (text.find("@SHA1:") != std::string::npos) {
      later.emplace_back(url_path, std::move(text));
      continue;
    }
    documents[url_path] = RenderedDocument{std::move(text), content_type_of(url_path)};
  }
  for (auto& [url_path, text] : later) {
    for (std::size_t at = text.find("@SHA1:"); at != std::string::npos; at = text.find("@SHA1:")) {
      const auto end = text.find('@', at + 6);
      if (end == std::string::npos)
        return std::unexpected("unterminated digest token in " + url_path);
      const std::string target = text.substr(at + 6, end - at - 6);
      auto found = documents.find(target);
      if (found == documents.end()) return std::unexpected("no document " + target);
      text.replace(at, end - at + 1, sha1_hex(found->second.bytes));
    }
    documents[url_path] = RenderedDocument{std::move(text), content_type_of(url_path)};
  }
  // The manifest first, as in any jar.
  std::stable_partition(installer.begin(), installer.end(), [](const ZipEntryToWrite& entry) {
    return entry.name == "META-INF/MANIFEST.MF";
  });
  auto jar = test_support::write_zip_bytes(installer);
  if (!jar) return std::unexpected(jar.error());
  const std::string digest = sha1_hex(*jar);
  documents[info.installer_path] = RenderedDocument{std::move(*jar), "application/java-archive"};
  documents[info.installer_path + ".sha1"] = RenderedDocument{digest, "text/plain"};
  return documents;
}

std::optional<fs::path> static_file(const fs::path& folder, std::string_view url_path) {
  if (url_path.empty() || url_path.front() != '/') return std::nullopt;
  fs::path path = folder / "files";
  std::string_view rest = url_path.substr(1);
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
      return std::nullopt;
    }
    path /= std::string(part);
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

std::string client_config_json(const WorldInfo& info, const std::string& base_url) {
  Writer w(Layout::Pretty);
  w.begin_object();
  w.key("version");
  w.string(info.minecraft_version);
  w.key("loader");
  w.string(info.loader);
  w.key("loaderVersion");
  w.string(info.loader_version);
  w.key("javaVersion");
  w.u64(info.java_version);
  w.key("minMemory");
  w.u64(info.min_memory);
  w.key("maxMemory");
  w.u64(info.max_memory);
  w.key("jvmArgs");
  string_array(w, info.jvm_args);
  w.key("servers");
  w.begin_array();
  for (const auto& server : info.servers) {
    w.begin_object();
    w.key("name");
    w.string(server.name);
    w.key("address");
    w.string(server.address);
    w.end_object();
  }
  w.end_array();
  w.key("modsHash");
  w.string(info.mods_hash);
  w.key("modsURL");
  w.string(base_url + info.mods_path);
  w.key("serverIP");
  w.string(info.server_ip);
  w.end_object();
  return w.take();
}

}  // namespace devserver
