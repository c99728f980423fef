// The NeoForge Maven of a world: the installer's libraries and processors, the loader's version
// file and install profile (written as templates for the installer jar).

#include <fmt/format.h>

#include "tools/devserver/world_generator.hpp"

namespace devserver::detail {

namespace {

// Builds a made-up NeoForge release in two stages. It first stores a table of library jars, some
// fixed and some fillers that bring the set towards the planned count and size, and then renders
// that table into two JSON documents. The jars have to come first, because each library entry
// needs the artifact record that storing its jar returns. The version file takes just the entries
// marked for launch, while the install profile takes the whole table. The first failing step ends
// the run with its error, and the totals and the installer's path are left in info_ for the rest
// of the generator.
constexpr std::string_view kMcpVersion = "20240808.144430";
constexpr std::string_view kInstallerTools = "net.neoforged.installertools:installertools:2.1.2";
constexpr std::string_view kProcessorSupport = "net.quorvale.fixture:processor-support:1.0";
constexpr std::string_view kBinaryPatcher = "net.neoforged:binarypatcher:2.0.1:fatjar";
constexpr std::string_view kLoaderLibrary = "net.neoforged.fancymodloader:loader:4.0.24";

}  // namespace

std::expected<void, std::string> Generator::neoforge() {
  constexpr std::string_view kDir = "maven/releases";
  const std::string& lv = plan_.loader_version;
  const std::string& mc = plan_.minecraft_version;
  struct Entry {
    std::string name;
    Artifact artifact;
    // False for the three jars that exist for the processors, so they appear in the install
    // profile but stay off the game's own library list.
    bool launch = false;  // also a library of the loader's version file
  };
  std::vector<Entry> table;
  // Stores the jar and records it only on success, so the table holds nothing without an artifact.
  // The name is moved into the table after put_jar has used it; moving it earlier would hand over
  // an empty coordinate.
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
  // Kept in a variable because the second processor names the same coordinate in its arguments;
  // the two must match for that input to resolve to a listed library.
  const std::string universal = "net.neoforged:neoforge:" + lv + ":universal";
  if (auto r = add(universal, {ZipEntryToWrite::file("fixture/universal.txt", universal)},
                   12 * 1024, std::nullopt, true);
      !r) {
    return r;
  }
  std::uint64_t used = 0;
  for (const auto& entry : table) used += entry.artifact.size;
  // Six entries are fixed. A plan for 10 libraries gives 4 fillers, and a plan for 6 or fewer
  // gives none, so the table can exceed the plan. The comparison comes first because the unsigned
  // subtraction would otherwise wrap to a huge count.
  const std::size_t fillers =
      plan_.neoforge_libraries > table.size() ? plan_.neoforge_libraries - table.size() : 0;
  Rng rng(plan_.seed, stream_of("neoforge library sizes"));
  // The fillers share what the fixed jars left of the byte budget, or zero once those have used it
  // up.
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
  // Summed again from the stored artifacts, so info_ reports real jar sizes rather than the sizes
  // asked for.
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
    // The prefix is kDir with slashes around it; change both together or the download addresses
    // will miss the stored jars.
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
  // Names the vanilla version this one builds on; a launcher takes from there what this file does
  // not define.
  version.string(mc);
  version.key("arguments");
  version.begin_object();
  version.key("game");
  string_array(version, {"--fml.neoForgeVersion", lv, "--fml.mcVersion", mc, "--fml.neoFormVersion",
                         std::string(kMcpVersion), "--launchTarget", "forgeclient"});
  version.key("jvm");
  // The ${...} parts are written out literally; the launcher fills them in when it starts the
  // game.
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
  // A path inside the installer jar, matching the version.json written to the template's root
  // below.
  profile.string("/version.json");
  profile.key("logo");
  profile.string("/big_logo.png");
  profile.key("welcome");
  profile.string("Welcome to the fixture NeoForge installer.");
  profile.key("hideExtract");
  profile.boolean(true);
  profile.key("data");
  profile.begin_object();
  // The value's first character tells its kind: a slash is a file inside the installer, a single
  // quote a literal string, and a square bracket a Maven coordinate that becomes a path in the
  // libraries folder.
  sided(profile, "BINPATCH", "/data/client.lzma", "/data/server.lzma");
  sided(profile, "MCP_VERSION", "'" + std::string(kMcpVersion) + "'",
        "'" + std::string(kMcpVersion) + "'");
  sided(profile, "MC_SRG", "[" + srg + "]",
        fmt::format("[net.minecraft:server:{}-{}:srg]", mc, kMcpVersion));
  // The @txt suffix sets the file extension, so this resolves to a .txt file instead of the
  // default .jar.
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
  // {MC_SRG}, {MOJMAPS} and {MCP_VERSION} come from the data section above. {MINECRAFT_JAR} and
  // {SIDE} have no entry there, so whoever runs the processor supplies them. The last argument is
  // a quoted literal, braces included, not a reference to look up.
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
  // {MC_SRG} must already exist here, so this processor has to stay after the first one in the
  // array.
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
  // No launch filter here: the processors name their jars and class paths by coordinate, so the
  // tools need download entries too.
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
  // Keeps 16 KiB of the planned size back for the other entries: a 100 KiB plan gives 84 KiB of
  // padding. At 16 KiB or less the patch is a flat 1 KiB, which also avoids an unsigned wrap.
  const std::uint64_t pad =
      plan_.installer_bytes > 16 * 1024 ? plan_.installer_bytes - 16 * 1024 : 1024;
  // This name and the server one below must match the BINPATCH paths in the profile.
  if (auto r = write_file(installer / "data/client.lzma", padding("installer client patch", pad));
      !r) {
    return r;
  }
  if (auto r = write_file(installer / "data/server.lzma", padding("installer server patch", 1024));
      !r) {
    return r;
  }
  // Follows the Maven layout of group folders, artifact, version, then file name, so the version
  // appears twice. Only the path is recorded here; this function writes the template files, not
  // the jar.
  info_.installer_path =
      fmt::format("/maven/releases/net/neoforged/neoforge/{0}/neoforge-{0}-installer.jar", lv);
  log(fmt::format("neoforge: {} libraries, {} bytes", info_.neoforge_libraries, bytes));
  return {};
}

}  // namespace devserver::detail
