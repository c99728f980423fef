/*
 * Builds a complete mod loader distribution in memory and can then write it to disk or serve it
 * over HTTP. FakeNeoForge::build() works in a fixed order: the library jars come first, because
 * both JSON documents quote their paths, hashes and sizes, and the installer comes last, because
 * it packs those documents. maven_file() derives the paths used in the JSON, on disk and in the
 * served URLs, so the three agree. After build(), install_libraries() and serve() only read the
 * object and can be used in any order.
 */
#pragma once
// A small NeoForge distribution for tests, laid out the way NeoForge publishes one: an installer
// jar holding "install_profile.json" (data in the literal, embedded-file and artifact forms; two
// client processors, one of them without sides, and one server processor) and "version.json",
// and the libraries it names. The processors and the loader are the real Java stand-ins of
// tests/support/java_fixtures.hpp; the loader jar holds the fake game under the loader's main
// class. Everything can be served as a Maven repository from the loopback test server.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/files/digest.hpp"
#include "core/tests/scratch_dir.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tests/support/zip_writer.hpp"

namespace launcher_core::testing {

// The versions are repeated inside other constants: the loader version is also part of kLoaderId
// and kUniversal. Change them together, or the ids, paths and JSON no longer fit each other.
inline constexpr std::string_view kMinecraftVersion = "1.21.1";
inline constexpr std::string_view kLoaderVersion = "21.1.77";
inline constexpr std::string_view kLoaderId = "neoforge-21.1.77";
// Starts and ends with a slash because Maven paths are appended to it directly.
inline constexpr std::string_view kMavenPath = "/maven/releases/";
inline constexpr std::string_view kInstallerTools =
    "net.neoforged.installertools:installertools:2.1.2";
inline constexpr std::string_view kProcessorSupport = "net.quorvale.fixture:processor-support:1.0";
inline constexpr std::string_view kBinaryPatcher = "net.neoforged:binarypatcher:2.0.1:fatjar";
inline constexpr std::string_view kUniversal = "net.neoforged:neoforge:21.1.77:universal";

// Maven path of group:artifact:version[:classifier][@extension].
inline std::string maven_file(std::string_view coordinate) {
  // An "@" suffix replaces the default extension and is cut off before the split, so that it does
  // not end up in the version or classifier: "g:a:1@txt" gives "g/a/1/a-1.txt".
  std::string extension = "jar";
  std::string text(coordinate);
  if (auto at = text.find('@'); at != std::string::npos) {
    extension = text.substr(at + 1);
    text.resize(at);
  }
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t colon = text.find(':', start);
    // For the last part `colon` is npos and the count becomes huge; substr cuts it at the end of
    // the text.
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  std::string group = parts[0];
  // Only the dots of the group become folders; those in the artifact name and version stay.
  for (char& c : group) c = c == '.' ? '/' : c;
  // Group, artifact and version are read without a check, so a coordinate needs at least these
  // three parts.
  std::string name = parts[1] + "-" + parts[2];
  if (parts.size() > 3) name += "-" + parts[3];
  // "net.neoforged:binarypatcher:2.0.1:fatjar" becomes
  // "net/neoforged/binarypatcher/2.0.1/binarypatcher-2.0.1-fatjar.jar".
  return group + "/" + parts[1] + "/" + parts[2] + "/" + name + "." + extension;
}

// Puts the manifest in front of the given entries, as jar tools do, and returns the archive's
// bytes. Without a main class the jar serves only as a class path entry. A failed write is thrown,
// since a fixture that cannot be built has no result to return.
inline std::string jar_bytes(std::vector<test_support::ZipEntryToWrite> entries,
                             const std::optional<std::string>& main_class) {
  entries.insert(entries.begin(),
                 test_support::ZipEntryToWrite::file("META-INF/MANIFEST.MF",
                                                     test_support::jar_manifest(main_class)));
  auto bytes = test_support::write_zip_bytes(entries);
  if (!bytes) throw std::runtime_error(bytes.error());
  return *bytes;
}

struct FakeNeoForge {
  struct Library {
    std::string name;
    std::string path;  // Maven path
    std::string bytes;
  };

  // The order is fixed: installer tools, processor support, binary patcher, universal jar, then
  // the extra libraries. build() relies on it when it picks the universal jar by index.
  std::vector<Library> libraries;
  std::string profile_json;
  std::string version_json;
  std::string installer;
  // Maven path of the installer.
  std::string installer_path;

  // `maven_base` is the repository's URL ending in "/"; every library URL points below it.
  // `extra_libraries` plain libraries no processor uses follow the four the processors need.
  static FakeNeoForge build(const std::string& maven_base, int extra_libraries = 0) {
    const auto& java = test_support::shared_java_fixtures();
    FakeNeoForge fake;
    auto add = [&](std::string_view name, std::string bytes) {
      fake.libraries.push_back({std::string(name), maven_file(name), std::move(bytes)});
    };
    add(kInstallerTools, jar_bytes(java.installer_tools_classes(),
                                   std::string(test_support::kInstallerToolsMainClass)));
    add(kProcessorSupport, jar_bytes(java.support_classes(), std::nullopt));
    add(kBinaryPatcher, jar_bytes(java.binary_patcher_classes(),
                                  std::string(test_support::kBinaryPatcherMainClass)));
    auto game = java.game_classes(test_support::kNeoForgeMainClass);
    if (!game) throw std::runtime_error(game.error());
    add(kUniversal, jar_bytes(*game, std::string(test_support::kNeoForgeMainClass)));
    // The content is plain text and not a jar, which is enough for files that are only downloaded
    // and hashed. The number in it gives each file its own SHA-1.
    for (int i = 1; i <= extra_libraries; ++i) {
      add(fmt::format("net.quorvale.fixture:extra-{}:1.0", i), fmt::format("extra library {}", i));
    }

    std::string library_json;
    for (const Library& library : fake.libraries) {
      // The separator goes before each entry but the first, because JSON allows no trailing comma.
      if (!library_json.empty()) library_json += ",\n";
      library_json += fmt::format(
          R"(    {{"name": "{}", "downloads": {{"artifact": {{"path": "{}", "url": "{}{}",)"
          R"( "sha1": "{}", "size": {}}}}}}})",
          library.name, library.path, maven_base, library.path, sha1_hex(library.bytes),
          library.bytes.size());
    }
    // In the format string doubled braces stand for single ones, so {{{{MOJMAPS}}}} is not needed:
    // "{{MOJMAPS}}" comes out as the token "{MOJMAPS}", while "{mc}" is filled in here. The
    // processors depend on their order: the first writes MC_SRG as its extra output and the second
    // reads it as input. The quoted '{not a token}' checks that braces inside a literal are left
    // alone.
    fake.profile_json =
        fmt::format(R"({{
  "_comment": ["Installer profile of the test distribution"],
  "spec": 1,
  "profile": "NeoForge",
  "version": "{id}",
  "path": null,
  "minecraft": "{mc}",
  "json": "/version.json",
  "logo": "/big_logo.png",
  "welcome": "Welcome",
  "mirrorList": "https://example.invalid/mirrors-list.json",
  "hideExtract": true,
  "data": {{
    "BINPATCH": {{"client": "/data/client.lzma", "server": "/data/server.lzma"}},
    "MCP_VERSION": {{"client": "'20240808.144430'", "server": "'20240808.144430'"}},
    "MC_SRG": {{"client": "[net.minecraft:client:{mc}-20240808.144430:srg]",
               "server": "[net.minecraft:server:{mc}-20240808.144430:srg]"}},
    "MOJMAPS": {{"client": "[net.minecraft:client:{mc}:mappings@txt]",
                "server": "[net.minecraft:server:{mc}:mappings@txt]"}},
    "PATCHED": {{"client": "[net.neoforged:neoforge:{lv}:client]",
                "server": "[net.neoforged:neoforge:{lv}:server]"}},
    "SERVER_EXTRA": {{"client": "[net.minecraft:server:{mc}:extra]",
                     "server": "[net.minecraft:server:{mc}:extra]"}}
  }},
  "processors": [
    {{"sides": ["client"], "jar": "{tools}", "classpath": ["{support}"],
      "args": ["--task", "MCP_DATA", "--input", "{{MINECRAFT_JAR}}", "--output", "{{MOJMAPS}}",
               "--extra-output", "{{MC_SRG}}", "--version", "{{MCP_VERSION}}",
               "--literal", "'{{not a token}}'"]}},
    {{"jar": "{patcher}", "classpath": ["{patcher}"],
      "args": ["--task", "PATCH", "--input", "{{BINPATCH}}", "--input", "{{MC_SRG}}",
               "--output", "{{PATCHED}}", "--tools", "[{tools}]"]}},
    {{"sides": ["server"], "jar": "{tools}", "classpath": ["{support}"],
      "args": ["--task", "SERVER", "--output", "{{SERVER_EXTRA}}"]}}
  ],
  "libraries": [
{libraries}
  ]
}}
)",
                    fmt::arg("id", kLoaderId), fmt::arg("mc", kMinecraftVersion),
                    fmt::arg("lv", kLoaderVersion), fmt::arg("tools", kInstallerTools),
                    fmt::arg("support", kProcessorSupport), fmt::arg("patcher", kBinaryPatcher),
                    fmt::arg("libraries", library_json));
    // The index holds because extra libraries are added after the first four. The reference stays
    // valid because the vector does not grow any more.
    const Library& universal = fake.libraries[3];  // kUniversal
    // The universal jar is described with the same path, URL, hash and size as in the install
    // profile, so either document leads to the same file.
    fake.version_json = fmt::format(
        R"({{
  "id": "{id}",
  "time": "2024-08-08T14:44:30Z",
  "releaseTime": "2024-08-08T14:44:30Z",
  "type": "release",
  "mainClass": "{main}",
  "inheritsFrom": "{mc}",
  "arguments": {{
    "game": ["--fml.neoForgeVersion", "{lv}", "--launchTarget", "forgeclient"],
    "jvm": ["-Dquorvale.loader=neoforge"]
  }},
  "libraries": [
    {{"name": "{name}", "downloads": {{"artifact": {{"path": "{path}", "url": "{base}{path}",
      "sha1": "{sha1}", "size": {size}}}}}}}
  ]
}}
)",
        fmt::arg("id", kLoaderId), fmt::arg("main", test_support::kNeoForgeMainClass),
        fmt::arg("mc", kMinecraftVersion), fmt::arg("lv", kLoaderVersion),
        fmt::arg("name", universal.name), fmt::arg("path", universal.path),
        fmt::arg("base", maven_base), fmt::arg("sha1", sha1_hex(universal.bytes)),
        fmt::arg("size", universal.bytes.size()));
    // The profile refers to "/version.json" and "/data/client.lzma"; the archive entries are the
    // same names without the leading slash.
    fake.installer = jar_bytes(
        {test_support::ZipEntryToWrite::file("install_profile.json", fake.profile_json),
         test_support::ZipEntryToWrite::file("version.json", fake.version_json),
         test_support::ZipEntryToWrite::file("data/client.lzma", "client binary patches"),
         test_support::ZipEntryToWrite::file("data/server.lzma", "server binary patches")},
        std::string("net.neoforged.installer.SimpleInstaller"));
    fake.installer_path =
        fmt::format("net/neoforged/neoforge/{0}/neoforge-{0}-installer.jar", kLoaderVersion);
    return fake;
  }

  // Writes every library below `libraries_dir`, as a finished download would.
  void install_libraries(const std::filesystem::path& libraries_dir) const {
    for (const Library& library : libraries)
      write_text(libraries_dir / library.path, library.bytes);
  }

  // Serves the installer, its ".sha1" and every library below `kMavenPath`.
  void serve(test_support::TestHttpServer& server) const {
    // For downloads to arrive here, build() must have been given this server's address followed by
    // kMavenPath as its base.
    const std::string base(kMavenPath);
    server.on(base + installer_path,
              test_support::ScriptedResponse::ok(installer, "application/java-archive"));
    server.on(base + installer_path + ".sha1",
              test_support::ScriptedResponse::ok(sha1_hex(installer), "text/plain"));
    for (const Library& library : libraries) {
      server.on(base + library.path,
                test_support::ScriptedResponse::ok(library.bytes, "application/java-archive"));
    }
  }
};

}  // namespace launcher_core::testing
