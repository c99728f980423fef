#pragma once
// Shared helpers of the launch tests: a player, Java runtimes, real archives, a game folder with
// every file a version names, and the command line a specification becomes, with the game
// folder shown as "<game>" and every path the launch names in this host's form.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/auth/offline.hpp"
#include "core/minecraft/game_layout.hpp"
#include "core/minecraft/launch_arguments.hpp"
#include "core/minecraft/version_metadata.hpp"
#include "core/process/java.hpp"
#include "core/process/launch_spec.hpp"
#include "core/tests/scratch_dir.hpp"
#include "core/tests/test_files.hpp"
#include "tests/support/zip_builder.hpp"

namespace launcher_core::testing {

inline const LaunchAuth kSteve{"Steve", "5627dd98-e6be-3c21-b8a8-e92344183641", "0", "legacy"};
inline const JavaRuntime kJava21{"/opt/java/21/bin/java", 21};
inline const JavaRuntime kJava8{"/opt/java/8/bin/java", 8};

// A path of the expected texts ("<game>/libraries/a.jar") as a launch built on this host names
// it: the launch joins its paths with the host's separator ("\" on Windows).
inline std::string host_form(const std::string& generic) {
  return std::filesystem::path(generic).make_preferred().string();
}

// The scratch folder of a launch test and the game folder in it, which launches for Windows and
// for Linux both name. A Linux launch refuses a folder with a drive (its ":" is the Linux
// classpath separator), so on Windows the scratch folder lies below the current folder and the
// game folder is named from the root of that drive ("\...\game").
class LaunchScratch {
 public:
#ifdef _WIN32
  LaunchScratch() : dir_(std::filesystem::current_path()) {}
  std::filesystem::path game() const {
    return dir_.path().root_directory() / dir_.path().relative_path() / "game";
  }
#else
  std::filesystem::path game() const { return dir_.path() / "game"; }
#endif
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  ScratchDir dir_;
};

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// The process's command line as the process runner builds it: the executable, the JVM
// arguments, "-cp" and the classpath joined with the separator of `os`, the main class and the
// game arguments.
inline std::vector<std::string> command_line(const LaunchSpec& spec, OperatingSystem os,
                                             const std::filesystem::path& game) {
  std::vector<std::string> argv = {path_argument(spec.java_executable)};
  argv.insert(argv.end(), spec.jvm_arguments.begin(), spec.jvm_arguments.end());
  argv.push_back("-cp");
  argv.push_back(join_classpath(spec.classpath, classpath_separator(os)).value_or("<refused>"));
  argv.push_back(spec.main_class);
  argv.insert(argv.end(), spec.game_arguments.begin(), spec.game_arguments.end());
  for (std::string& argument : argv) argument = replace_all(argument, game.string(), "<game>");
  return argv;
}

using test_support::ZipEntrySpec;

// Writes a real archive of the entries, in order.
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries) {
  test_support::ZipBuilder builder;
  for (const ZipEntrySpec& entry : entries) builder.entry(entry);
  builder.write_to(path);
}

inline VersionMetadata real_version(const std::string& file) {
  auto version = parse_version_metadata(real_fixture(file));
  EXPECT_TRUE(version) << version.error().message();
  return *version;
}

// "<game>/libraries/" + each artifact path, then the version's client jar, in this host's form,
// joined.
inline std::string classpath(const std::vector<std::string>& artifacts,
                             const std::string& version_id, char separator) {
  std::string joined;
  for (const std::string& artifact : artifacts) {
    joined += host_form("<game>/libraries/" + artifact) + separator;
  }
  return joined + host_form("<game>/versions/" + version_id + "/" + version_id + ".jar");
}

// Puts every file the version names into the game folder: the client jar, every library
// artifact, every native archive (a real jar holding "<jar name>.dll" and a manifest), and the
// assets folder.
inline void install_version_files(const VersionMetadata& version,
                                  const std::filesystem::path& game) {
  write_text(client_jar_path(game, version.id), "client");
  for (const Library& library : version.libraries) {
    if (!library.downloads) continue;
    if (library.downloads->artifact) {
      write_text(game / "libraries" / library.downloads->artifact->path, "jar");
    }
    for (const auto& [classifier, artifact] : library.downloads->classifiers) {
      const std::filesystem::path jar = game / "libraries" / artifact.path;
      std::filesystem::create_directories(jar.parent_path());
      write_zip(jar, {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                      {jar.stem().string() + ".dll", classifier}});
    }
  }
  std::filesystem::create_directories(game / "assets");
}

// The files below a folder, relative, with "/" separators.
inline std::set<std::string> file_names(const std::filesystem::path& root) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      names.insert(std::filesystem::relative(entry.path(), root).generic_string());
    }
  }
  return names;
}

}  // namespace launcher_core::testing
