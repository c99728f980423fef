// The launcher server's files of a world: the mods archive and the client config.

#include <fmt/format.h>

#include "tools/devserver/world_generator.hpp"

namespace devserver {

using namespace detail;

namespace detail {

// Builds each mod jar in memory, packs the jars into one archive and stores it under its own
// SHA-256, so changed content gets a new URL. With no mods, an archive holding just the folder
// entry is still stored.
std::expected<void, std::string> Generator::mods() {
  std::vector<ZipEntryToWrite> entries = {ZipEntryToWrite::directory("mods/")};
  // The guard avoids dividing by zero. The division drops the remainder: 1,000,000 bytes over 3
  // mods gives 333,333 each.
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
    // Sets 1024 bytes aside for the manifest, the toml and the zip headers, so a jar comes near
    // its share but not exactly to it: a share of 5000 gets 3976 bytes of padding. Smaller shares
    // get none.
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

}  // namespace detail

// Needs the info that mods() filled in, for the hash and the path.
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
  // mods_path already starts with a slash, so base_url must not end with one.
  w.string(base_url + info.mods_path);
  w.key("serverIP");
  w.string(info.server_ip);
  w.end_object();
  return w.take();
}

}  // namespace devserver
