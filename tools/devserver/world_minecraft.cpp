// The Minecraft files of a world: the client jar, the libraries (with natives), the asset index
// and objects, the version files and the version manifest.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "tools/devserver/world_generator.hpp"

namespace devserver::detail {

namespace {

// Sizes for one bin; fails when the total cannot be reached inside the range.
std::expected<std::vector<std::uint64_t>, std::string> bin_sizes(const SizeBin& bin) {
  // Lays the sizes along a power curve from min to max, then shifts them by whole bytes until they
  // add up to bin.total. Nothing is random here, so a bin always gives the same sizes.
  std::vector<std::uint64_t> sizes;
  if (bin.count == 0) return sizes;
  // Ten files of 100..200 bytes can hold 1000 to 2000 bytes in all, nothing outside that. Testing
  // max < min here also keeps the subtraction below from wrapping.
  if (bin.max < bin.min || bin.total < bin.min * bin.count || bin.total > bin.max * bin.count) {
    return std::unexpected(fmt::format("size bin {}..{} cannot hold {} files of {} bytes", bin.min,
                                       bin.max, bin.count, bin.total));
  }
  const double span = static_cast<double>(bin.max - bin.min);
  const double mean = static_cast<double>(bin.total) / static_cast<double>(bin.count);
  double shape = bin.shape;
  // A shape of zero or less asks for one worked out from the mean. The average of u^s over 0..1 is
  // 1/(s+1), so s = 1/fraction - 1 puts the curve's average where the bin wants it. With min 0,
  // max 1000 and mean 250, the fraction is 0.25 and the shape 3.
  if (shape <= 0.0) {
    double fraction = span > 0 ? (mean - static_cast<double>(bin.min)) / span : 0.5;
    // Keeps the shape between about 0.01 and 99; a fraction of 0, when all files have the minimum
    // size, would divide by zero.
    fraction = std::clamp(fraction, 0.01, 0.99);
    shape = 1.0 / fraction - 1.0;
  }
  std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i < bin.count; ++i) {
    // Runs from 1/count up to exactly 1, so with a positive scale the last file is the largest.
    const double u = static_cast<double>(i + 1) / static_cast<double>(bin.count);
    double size = static_cast<double>(bin.min) + span * bin.scale * std::pow(u, shape);
    auto value = static_cast<std::uint64_t>(std::llround(size));
    // A scale above 1 can carry the curve past max, and the steps below rely on sizes staying
    // inside the range.
    value = std::clamp(value, bin.min, bin.max);
    sizes.push_back(value);
    sum += value;
  }
  // Nudge to the exact total, spreading the difference over the files that can still move; the
  // largest file keeps its size while the others can absorb the difference.
  const std::size_t movable = sizes.size() > 1 ? sizes.size() - 1 : 1;
  // The first 32 passes leave the last file alone, the other 32 include it. The limit makes the
  // loop end even if the total is never met.
  for (int pass = 0; pass < 64 && sum != bin.total; ++pass) {
    const std::size_t end = pass < 32 ? movable : sizes.size();
    for (std::size_t i = 0; i < end && sum != bin.total; ++i) {
      const std::size_t left = end - i;
      if (sum < bin.total) {
        // Each file takes an equal share of what is still missing: 10 bytes over 4 files go out as
        // 2, 2, 3, 3. The minimum of 1 lets a difference smaller than the file count still be
        // spread.
        std::uint64_t step = std::max<std::uint64_t>(1, (bin.total - sum) / left);
        // A file already at max takes a step of 0, and its share passes to the files after it.
        step = std::min(step, bin.max - sizes[i]);
        sizes[i] += step;
        sum += step;
      } else {
        std::uint64_t step = std::max<std::uint64_t>(1, (sum - bin.total) / left);
        // The same limit downwards: no file drops below min, so the unsigned subtraction cannot
        // wrap.
        step = std::min(step, sizes[i] - bin.min);
        sizes[i] -= step;
        sum -= step;
      }
    }
  }
  if (sum != bin.total) return std::unexpected(std::string("size bin cannot reach its total"));
  return sizes;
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

// "downloads" is written even when it is empty; the other optional sections appear only when the
// library has them. A library in the older natives style has "classifiers" there and no
// "artifact".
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
    // The map is sorted by key, so the order in the JSON does not depend on the order of
    // insertion.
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
  // A single value is written as a bare string and several as an array, so readers of the file
  // meet both forms.
  if (value.size() == 1) {
    w.string(value.front());
  } else {
    string_array(w, value);
  }
  w.end_object();
}

// A single allow rule naming the system limits the argument to it, since no rule matches anywhere
// else.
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

}  // namespace

// The jar's final path contains its SHA-1, which is known only once the jar is written. So
// put_jar() first writes it to a Maven path under mc/client, and it is moved from there.
std::expected<void, std::string> Generator::client_jar() {
  auto classes = fixtures_.game_classes(test_support::kMinecraftMainClass);
  if (!classes) return std::unexpected(classes.error());
  std::vector<ZipEntryToWrite> entries = std::move(*classes);
  // Doubled braces are fmt's escape for literal ones; only {0} and {1} are filled in.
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
  // This also reports a failure of create_directories() above: without the target folder the
  // rename fails and sets ec.
  fs::rename(folder_ / "files" / "mc/client" / jar->path, folder_ / "files" / url_path, ec);
  if (ec) return std::unexpected("cannot place the client jar: " + ec.message());
  // Clears away the Maven folders left by the move. The result is not checked, as the jar is
  // already in its place.
  fs::remove_all(folder_ / "files" / "mc/client", ec);
  client_jar_ = *jar;
  // jar->path still holds the Maven path, which no longer exists.
  client_jar_.path = url_path;
  info_.client_jar_path = "/" + url_path;
  info_.client_jar_bytes = jar->size;
  return {};
}

// Writes a fixed set of libraries covering the rule and natives styles first, then fills up with
// generated ones. Each is added to libraries_ only after its jars are stored, and version_files()
// lists them in that order.
std::expected<void, std::string> Generator::libraries() {
  constexpr std::string_view kDir = "mc/libraries";
  auto plain = [&](std::string name, std::uint64_t size,
                   std::vector<Rule> rules = {}) -> std::expected<void, std::string> {
    // The entry carries the coordinate as name and content, so plain libraries with different
    // names get different jars.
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
  // The order of the rules matters: the last one that matches decides, so macOS is refused
  // although the first rule allows every system.
  if (auto r = plain("com.mojang:text2speech:1.17.9", 4 * 1024,
                     {Rule{true, std::nullopt}, Rule{false, "osx"}});
      !r) {
    return r;
  }
  // Natives as libraries of their own with an operating-system rule (the current style).
  for (std::string_view os : {"linux", "windows"}) {
    // The fourth part of the coordinate is the classifier. It keeps this jar's path apart from
    // that of the plain lwjgl jar with the same group and version.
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
    // Maps a system to a key of classifiers. The launcher puts 32 or 64 in place of "${arch}"
    // before looking the key up; only the 64 jar is made below.
    library.natives = {
        {"linux", "natives-linux"}, {"osx", "natives-osx"}, {"windows", "natives-windows-${arch}"}};
    library.exclude = std::vector<std::string>{"META-INF/"};
    for (const auto& [os, classifier] :
         std::vector<std::pair<std::string, std::string>>{{"linux", "natives-linux"},
                                                          {"osx", "natives-osx"},
                                                          {"windows", "natives-windows-64"}}) {
      // The macOS jar gets the Linux entries, .so names included. The empty prefix puts the files
      // at the root of the jar, unlike the current style above.
      auto jar = put_jar(kDir, library.name + ":" + classifier,
                         native_entries(os == "osx" ? "linux" : os, ""), 0, std::nullopt);
      if (!jar) return std::unexpected(jar.error());
      library.classifiers[classifier] = *jar;
    }
    // Three jars, but one library entry, so it counts once towards plan_.libraries.
    libraries_.push_back(std::move(library));
  }
  // Fillers up to the wanted count and size.
  std::uint64_t used = 0;
  // Adds up both plain and classifier jars, so the fillers share only the bytes still left.
  for (const auto& library : libraries_) {
    if (library.artifact) used += library.artifact->size;
    for (const auto& [c, artifact] : library.classifiers) used += artifact.size;
  }
  // Eight libraries exist by now, so a plan of 60 gets 52 fillers. A plan of eight or fewer gets
  // none and still ends up with these eight.
  const std::size_t fillers =
      plan_.libraries > libraries_.size() ? plan_.libraries - libraries_.size() : 0;
  // A stream of its own, so drawing the sizes does not shift the random content made elsewhere.
  Rng rng(plan_.seed, stream_of("library sizes"));
  // Unsigned subtraction would wrap to a huge number if the fixed libraries already exceed the
  // plan.
  const std::uint64_t rest = plan_.library_bytes > used ? plan_.library_bytes - used : 0;
  const auto sizes = spread_sizes(rng, fillers, rest, 4096.0, 6.0 * 1024 * 1024);
  for (std::size_t i = 0; i < fillers; ++i) {
    if (auto r = plain(fmt::format("org.quorvale.fixture:library-{}:1.0.{}", i, i), sizes[i]); !r) {
      return r;
    }
  }
  // Counted again from the stored jars, since the sizes asked for above are targets and the info
  // should report what was written.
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

// Works out all sizes first, lets several threads write the objects, then builds the index on the
// calling thread once they have finished.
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
  // Sized before the threads start, so each thread writes its own slot without a lock and the
  // vector never moves.
  std::vector<Object> objects(sizes.size());
  // Hands each index to exactly one thread. Content, temporary name and slot all follow from the
  // index, so the result is the same for any number of jobs.
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  // Written under the mutex; when several threads fail, the last message stays. An empty string
  // means success.
  std::string failure;
  const fs::path root = folder_ / "files" / "assets";
  std::error_code ec;
  fs::create_directories(root, ec);
  auto work = [&] {
    // One buffer of 1 MiB for each thread, so a large object is never whole in memory. Its size is
    // a multiple of 8, which Rng::fill() needs to carry on the sequence without a gap between
    // chunks.
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= sizes.size()) return;
      const std::uint64_t size = sizes[i];
      Rng rng(plan_.seed, stream_of("asset") + i);
      Digest digest(DigestKind::Sha1);
      // The final name is the SHA-1 of the content, known only at the end. The index in the
      // temporary name keeps the threads out of each other's files.
      const fs::path temporary = root / fmt::format(".object-{}.tmp", i);
      std::FILE* file = std::fopen(temporary.c_str(), "wb");
      if (file == nullptr) {
        std::lock_guard lock(failure_mutex);
        failure = "cannot create " + temporary.string();
        // Ends only this thread. The others carry on with the remaining indexes, and the step as a
        // whole fails after the join.
        return;
      }
      bool ok = true;
      // A size of 0 skips the loop and leaves an empty file, named by the digest of no bytes.
      for (std::uint64_t done = 0; done < size;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        rng.fill(buffer.data(), n);
        // Only the first chunk carries the number, and the digest is taken after it is put in.
        // Objects under 8 bytes have no room for it and keep their random bytes.
        if (done == 0 && n >= 8) {
          // The object's number first, so that no two objects have the same bytes.
          const std::uint64_t tag = i;
          std::memcpy(buffer.data(), &tag, 8);
        }
        digest.update(std::string_view(buffer.data(), n));
        // After a failed write nothing more is written, but the digest runs on, so the error
        // message names the intended hash.
        ok = ok && std::fwrite(buffer.data(), 1, n, file) == n;
        done += n;
      }
      // fclose() stands first so that the file is closed even after a failed write. Its own result
      // counts too, because buffered data may fail to reach the disk only here.
      ok = std::fclose(file) == 0 && ok;
      const std::string hash = digest.finish_hex();
      std::error_code error;
      // Two threads may need the same folder at once; one that already exists is no error. If it
      // is missing, the rename below fails and sets error instead.
      fs::create_directories(root / hash.substr(0, 2), error);
      // Follows Minecraft's asset layout: an object whose hash starts with "ab" goes to assets/ab/
      // under its full hash.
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
  // With jobs at 0, one thread still does the work.
  for (std::size_t t = 0; t < std::max<std::size_t>(1, options_.jobs); ++t)
    threads.emplace_back(work);
  for (auto& thread : threads) thread.join();
  // Needs no lock, as all writers have been joined.
  if (!failure.empty()) return std::unexpected(failure);

  // Sorted by name, so the same plan gives the same index text, and with it the same digest and
  // URL.
  std::map<std::string, Object> names;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const std::uint64_t size = objects[i].size;
    std::string name;
    // The size alone picks the kind of name: below 16 KiB a texture, below 256 KiB a step sound,
    // below 4 MiB an ambient sound, and music from there on. The index i keeps the names unique.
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
  // Gives some objects a second name, so the index has more names than files. The stride scatters
  // the picks: with 1000 objects, aliases 0, 1 and 2 point to objects 0, 919 and 838. The check
  // for objects also prevents a remainder by zero.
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
  // The digest in the path covers exactly the bytes stored below, so the index text must not
  // change after this point.
  const std::string url_path =
      "mc/v1/packages/" + sha1_hex(index) + "/" + plan_.asset_index_id + ".json";
  auto stored = put_file(url_path, index);
  if (!stored) return std::unexpected(stored.error());
  asset_index_ = *stored;
  asset_total_size_ = total;
  info_.asset_index_id = plan_.asset_index_id;
  info_.asset_index_path = "/" + url_path;
  // Objects are files and names are index entries: 1000 objects with 5 aliases are reported as
  // 1000 and 1005.
  info_.asset_objects = objects.size();
  info_.asset_names = names.size();
  info_.asset_bytes = total;

  // A summary a person can hold against the wanted distribution.
  if (options_.log != nullptr && !sizes.empty()) {
    // Safe to index because the list is not empty. For an even count the median logged is the
    // upper of the two middle sizes.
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

// Writes the full version file, small files for the other versions, and the manifest. They go
// under templates/ rather than files/, as the URLs in the version file and manifest begin with
// kBaseToken instead of an address. Reads the members set by client_jar(), libraries() and
// assets().
std::expected<void, std::string> Generator::version_files() {
  const std::string& id = plan_.minecraft_version;
  Writer w(Layout::Pretty);
  w.begin_object();
  w.key("arguments");
  w.begin_object();
  w.key("game");
  w.begin_array();
  // Flags and their values alternate, so they must be added or removed in pairs. The launcher
  // fills in the "${...}" names when it starts the game.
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
  // macOS wants window handling on the process's first thread, which this JVM option provides.
  os_argument(w, "osx", {"-XstartOnFirstThread"});
  // The two literals join into one argument, which is therefore written as a bare string.
  os_argument(w, "windows",
              {"-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe."
               "heapdump"});
  // "-cp" and "${classpath}" have to stay next to each other in this order, as the JVM reads the
  // second as the value of the first.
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
  // The path brings its own leading slash, so nothing is put between it and the token.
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
  // The prefix has to match the folder libraries() stores its jars in, since the artifacts hold
  // only their Maven paths.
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

  // The main version stays first: the loop that writes the small files starts at index 1 to pass
  // over it.
  std::vector<std::pair<std::string, std::string>> versions = {{id, "release"}};
  // Emptied first, so that a second call does not list the versions twice.
  info_.other_versions.clear();
  for (std::string_view other : {"24w33a", "1.21", "1.20.6"}) {
    // If the plan's version is one of these, a second entry would appear in the manifest and the
    // small file would overwrite the full one.
    if (other == id) continue;
    versions.emplace_back(other, other == "24w33a" ? "snapshot" : "release");
    info_.other_versions.emplace_back(other);
  }
  const fs::path templates = folder_ / "templates";
  if (auto r = write_file(templates / "mc/versions" / (id + ".json"), w.take()); !r) return r;
  info_.version_path = "/mc/versions/" + id + ".json";
  // These files name a main class but no client jar and no libraries; they give the manifest's
  // other entries something to point to.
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
  // This id is in the list below in every case: the loop above adds it unless it is the main
  // version itself.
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
    // A digest taken now would cover text that still has kBaseToken in it, so a marker with the
    // file's path is written instead. The path must be the one in the URL above.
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
  // Set only once the manifest has been written.
  info_.manifest_path = "/mc/game/version_manifest_v2.json";
  return {};
}

}  // namespace devserver::detail
