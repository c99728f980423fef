/*
 * Makes a folder of reproducible fake game downloads from a plan, and turns its templates into the
 * documents of a server at a known address. ensure_world takes a lock and compares the plan's
 * fingerprint with the stored one; only when they differ does it have generate_world build a new
 * folder, which is then renamed into place. Generator::run writes the content step by step and
 * world.json at the end, which load_world reads back. Since a server's address is not known at
 * generation, URLs are stored with a token, and render_world fills in the address first and the
 * digests that depend on it afterwards. static_file finds the files that need no such step.
 */
#include "tools/devserver/world.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/files/digest.hpp"
#include "core/json/writer.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tests/support/zip_writer.hpp"
#include "tools/devserver/world_generator.hpp"

namespace devserver {

using namespace detail;

namespace detail {

// ---------------------------------------------------------------------------------------------
// Deterministic content.

std::uint64_t stream_of(std::string_view label) {
  // FNV-1a over the label's bytes; the multiplication is meant to wrap. A change here changes the
  // generated content, so kGeneratorRevision must then be raised.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : label) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string random_bytes(std::uint64_t seed, std::string_view label, std::size_t size) {
  std::string bytes(size, '\0');
  // The stream depends on the seed and label alone, so content does not change with the order in
  // which files are made.
  Rng rng(seed, stream_of(label));
  rng.fill(bytes.data(), size);
  return bytes;
}

// About `total` bytes over `count` files, spread log-uniformly between `low` and `high`.
std::vector<std::uint64_t> spread_sizes(Rng& rng, std::size_t count, std::uint64_t total,
                                        double low, double high) {
  std::vector<double> raw;
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Drawn evenly on a logarithmic scale, so `low` must be above zero.
    raw.push_back(std::exp(std::log(low) + (std::log(high) - std::log(low)) * rng.uniform()));
    sum += raw.back();
  }
  std::vector<std::uint64_t> sizes;
  for (double value : raw) {
    // Scales the draws to the total: raw values 100 and 300 with a total of 40,000 become 10,000
    // and 30,000.
    const double scaled = sum > 0 ? value * static_cast<double>(total) / sum : 0;
    // The floor of 512 can push the sum past the total: the same draws with a total of 1,000 give
    // 250 and 750, stored as 512 and 750.
    sizes.push_back(std::max<std::uint64_t>(512, static_cast<std::uint64_t>(scaled)));
  }
  return sizes;
}

// ---------------------------------------------------------------------------------------------
// Files.

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  // The error is not looked at here because fopen then fails and reports the path.
  fs::create_directories(path.parent_path(), ec);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return std::unexpected("cannot create " + path.string());
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Closing flushes the buffer, so a full disk may show only here. It runs after a short write
  // too, so the handle is not leaked.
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
  // An empty pattern matches at every position, and the loop would not end.
  if (from.empty()) return text;
  // The search goes on behind the inserted text, so a replacement that contains the pattern is not
  // replaced again: "." to ".." turns "a.b" into "a..b" and stops.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void write_artifact(Writer& w, const Artifact& artifact, std::string_view url_prefix) {
  w.begin_object();
  w.key("path");
  w.string(artifact.path);
  w.key("sha1");
  w.string(artifact.sha1);
  w.key("size");
  w.u64(artifact.size);
  w.key("url");
  // The base URL has no trailing slash, so `url_prefix` must begin and end with one. render_world
  // later swaps the token for the address.
  w.string(std::string(kBaseToken) + std::string(url_prefix) + artifact.path);
  w.end_object();
}

void string_array(Writer& w, const std::vector<std::string>& values) {
  w.begin_array();
  for (const auto& value : values) w.string(value);
  w.end_array();
}

std::expected<Artifact, std::string> Generator::put_file(const std::string& url_path,
                                                         std::string_view bytes) {
  // `url_path` must not begin with "/": joining an absolute path would drop the world folder.
  if (auto written = write_file(folder_ / "files" / url_path, bytes); !written) {
    return std::unexpected(written.error());
  }
  return Artifact{url_path, sha1_hex(bytes), bytes.size()};
}

std::expected<Artifact, std::string> Generator::put_jar(
    std::string_view url_dir, std::string_view coordinate, std::vector<ZipEntryToWrite> entries,
    std::uint64_t target_size, const std::optional<std::string>& main_class) {
  std::vector<ZipEntryToWrite> all;
  // The manifest leads the archive because stream readers such as JarInputStream look for it at
  // the front.
  all.push_back(ZipEntryToWrite::directory("META-INF/"));
  all.push_back(
      ZipEntryToWrite::file("META-INF/MANIFEST.MF", test_support::jar_manifest(main_class)));
  for (auto& entry : entries) all.push_back(std::move(entry));
  auto bytes = test_support::write_zip_bytes(all);
  if (!bytes) return std::unexpected(bytes.error());
  // Pad with a stored random entry to about the wanted size.
  constexpr std::uint64_t kEntryOverhead = 160;
  // The first archive is built only to learn its size. With a target of 10,000 and 1,000 bytes so
  // far, the padding is 10000 - 1000 - 160 = 8,840. The comparison also keeps the unsigned
  // subtraction from wrapping; a jar already near or over the target stays as it is.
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
  // put_file recorded the path with `url_dir` in front. Callers get the plain Maven path, to which
  // write_artifact adds its own prefix.
  stored->path = path;
  return stored;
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
  // Comes after all the steps, so the file exists only when each of them succeeded and holds what
  // they recorded in info_.
  auto text = launcher_core::json::to_json_pretty(info_);
  if (!text) return std::unexpected(text.error().message());
  if (auto r = write_file(folder_ / "world.json", *text + "\n"); !r)
    return std::unexpected(r.error());
  return info_;
}

}  // namespace detail

namespace {

// Raised whenever the generator makes different files from the same plan, so that worlds kept
// in a cache folder are made again.
constexpr int kGeneratorRevision = 2;

// Covers every field of WorldPlan. A new field must be added here too, or ensure_world would
// return a world made with another value of it. GenerateOptions stays out, so changing the job
// count or cache folder does not cause a new world.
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
  // Each row is min, max, count, total, shape, scale, and the total must be reachable: 3 files of
  // 64 to 1023 bytes can hold 192 to 3,069, so 1,500 fits. Together 18 objects of 321,500 bytes.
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
  // 3,882 objects of about 812 MB. The median is near the 1,941st; the three lower bins hold
  // 1,461, which makes it the 480th of 1,921 in the shaped bin, so u is about 0.25 and 16384 +
  // 49151 * 0.6626 * 0.25^1.626 is about 19,800. Changing counts in the lower bins moves it.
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

// "a.b:lib:1.0:linux@zip" becomes "a/b/lib/1.0/lib-1.0-linux.zip"; without "@" the extension is
// "jar".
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
    // On the last part `colon` is npos, and substr cuts the oversized length down to what is left.
    parts.emplace_back(body.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // Without group, artifact and version there is no Maven path to build, so the text comes back
  // unchanged.
  if (parts.size() < 3) return std::string(coordinate);
  std::string path = replace_all(parts[0], ".", "/") + "/" + parts[1] + "/" + parts[2] + "/" +
                     parts[1] + "-" + parts[2];
  if (parts.size() > 3) path += "-" + parts[3];
  return path + "." + extension;
}

std::expected<WorldInfo, std::string> generate_world(const fs::path& folder, const WorldPlan& plan,
                                                     const GenerateOptions& options) {
  std::error_code ec;
  // Must run before the fixtures are built, because the default Java cache lies inside this same
  // folder and would make it non-empty.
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
  // Beside the folder, not in it, since the folder is removed and replaced while the lock is held.
  const fs::path lock_path = folder.string() + ".lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) return std::unexpected("cannot open " + lock_path.string());
  // Blocks until the other process is done; a signal can interrupt the wait, which is then taken
  // up again.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct Unlock {
    int fd;
    // Closing the descriptor releases the lock, on the error returns as well.
    ~Unlock() { ::close(fd); }
  } unlock{fd};
  // Read under the lock, so a process that had to wait finds the world the first one made and does
  // not generate it again.
  if (auto stored = read_file(folder / "plan.sha256"); stored && *stored == fingerprint) {
    return load_world(folder);
  }
  fs::remove_all(folder, ec);
  // Built under another name in the same parent directory, so the final step is a plain rename and
  // an interrupted run leaves nothing under the real name. Leftovers of such a run are removed
  // first.
  const fs::path work = folder.string() + ".partial";
  fs::remove_all(work, ec);
  auto info = generate_world(work, plan, options);
  if (!info) return info;
  // Written without a newline, because the check above compares the whole file.
  if (auto r = write_file(work / "plan.sha256", fingerprint); !r) return std::unexpected(r.error());
  fs::rename(work, folder, ec);
  if (ec) return std::unexpected("cannot place the world at " + folder.string());
  return info;
}

std::expected<fs::path, std::string> small_test_world() {
  const fs::path cache = test_support::test_cache_dir();
  const fs::path folder = cache / "worlds" / "small";
  GenerateOptions options;
  // Outside the world folder, so the compiled fixtures survive when the world is made anew.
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
  // A world of another format is refused, even if its fields happen to parse.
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
  // An error ends the loop just as the end of the tree does; the check after it tells the two
  // apart.
  for (auto it = fs::recursive_directory_iterator(templates, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) return std::unexpected("cannot list " + templates.string() + ": " + ec.message());
  // Directory order is unspecified. Sorting fixes the order of the installer's entries, and with
  // it the jar's bytes and digest.
  std::sort(files.begin(), files.end());

  std::vector<std::pair<std::string, std::string>> later;  // hold digests of other documents
  std::vector<ZipEntryToWrite> installer;
  for (const auto& file : files) {
    const std::string relative = fs::relative(file, templates).generic_string();
    auto bytes = read_file(file);
    if (!bytes) return std::unexpected(bytes.error());
    // The address goes in before any digest is taken, so digests match the bytes that are served.
    std::string text = replace_all(std::move(*bytes), kBaseToken, base_url);
    if (relative.starts_with("installer/")) {
      const std::string name = relative.substr(std::string_view("installer/").size());
      // Already compressed, so it is stored as it is.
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
  // A digest can refer to a document from the first pass or to one earlier in this list, which is
  // in path order. A reference to a later one ends in the "no document" error.
  for (auto& [url_path, text] : later) {
    // Searching from the start again still ends: each round removes one token, and a hex digest
    // contains no "@".
    for (std::size_t at = text.find("@SHA1:"); at != std::string::npos; at = text.find("@SHA1:")) {
      const auto end = text.find('@', at + 6);
      if (end == std::string::npos)
        return std::unexpected("unterminated digest token in " + url_path);
      // In "@SHA1:/a.json@" at position 0, the closing "@" is at 13, so the target is the 7
      // characters from 6, and all 14 are replaced.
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
  // Taken before the next line moves the jar's bytes away.
  const std::string digest = sha1_hex(*jar);
  documents[info.installer_path] = RenderedDocument{std::move(*jar), "application/java-archive"};
  documents[info.installer_path + ".sha1"] = RenderedDocument{digest, "text/plain"};
  return documents;
}

std::optional<fs::path> static_file(const fs::path& folder, std::string_view url_path) {
  if (url_path.empty() || url_path.front() != '/') return std::nullopt;
  fs::path path = folder / "files";
  std::string_view rest = url_path.substr(1);
  // Checks the path one component at a time before anything touches the disk. "/a/../b" stops at
  // "..", and "/a/" stops at the empty part after the last slash.
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // The length is given because a NUL would otherwise end the literal after the backslash.
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
      return std::nullopt;
    }
    path /= std::string(part);
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  std::error_code ec;
  // With the error_code overload a missing file gives false and does not throw; a directory gives
  // none as well.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

}  // namespace devserver
