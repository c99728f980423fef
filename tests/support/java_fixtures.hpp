#pragma once
// Java programs that stand in for the game and for the NeoForge installer's processors, compiled
// with the JDK's javac (release 17) and handed out as jar entries.
//
// Compiling is slow, so the classes are built once per cache folder: the folder holds one
// subfolder per content hash of the sources, created atomically under a file lock, so parallel
// test processes share one compilation.
//
// The fake game (any main class name: Minecraft's, NeoForge's, ...) does, in order:
//   1. reads its control file, a Java properties file (UTF-8): the path in the system property
//      "quorvale.fakegame.control", else in the environment variable QUORVALE_FAKE_GAME_CONTROL,
//      else "fake-game.properties" in its working folder; no file means the defaults;
//   2. writes its report (see `FakeGameReport`) to `report` (default "fake-game-report.jsonl",
//      relative to the working folder), through a temporary file and a rename, so a report that
//      exists is complete;
//   3. prints `output_lines` lines alternately to stdout and stderr, each padded to
//      `output_line_bytes`, every third one ending in invalid UTF-8 when `invalid_utf8` is true;
//   4. waits: forever when `wait` is true (until killed), or until the file `wait_for_file`
//      exists;
//   5. exits with `exit_code` (default 0).
//
// The processors ("installertools" and "binarypatcher" stand-ins) take "--task NAME",
// "--input PATH" (must be a regular file, else exit code 2), "--output PATH" and
// "--extra-output PATH" (written: a jar holding "processor-output.txt" when the name ends in
// ".jar", else that text), and record every argument and input digest in what they write. They
// print a line to stdout and a line to stderr. A "fake-processor.properties" file in their
// working folder changes them: `fail_task=NAME` exits with `fail_exit_code` (default 1) for that
// task, `no_output_task=NAME` writes nothing, `empty_output_task=NAME` writes empty files.
// The installertools stand-in needs the support library (`support_classes`) on its class path;
// the binarypatcher stand-in carries it inside its own jar.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/zip_writer.hpp"

namespace test_support {

inline constexpr std::string_view kMinecraftMainClass = "net.minecraft.client.main.Main";
inline constexpr std::string_view kNeoForgeMainClass = "net.neoforged.fml.startup.Client";
inline constexpr std::string_view kInstallerToolsMainClass =
    "net.neoforged.installertools.ConsoleTool";
inline constexpr std::string_view kBinaryPatcherMainClass =
    "net.neoforged.binarypatcher.ConsoleTool";
inline constexpr std::string_view kFixtureSupportClass = "net.quorvale.fixture.support.Digests";

struct JavaTools {
  std::filesystem::path java;
  std::filesystem::path javac;
};

// The JDK to use: $JAVA_HOME/bin, then PATH, then /usr/lib/jvm/*/bin; both programs must exist.
std::optional<JavaTools> find_java_tools();

// Runs a program (argv[0] is its path; no shell) in `working_directory`, with standard output
// and standard error appended to `output_file` and an empty standard input, and waits for it.
// `environment` entries ("NAME=value") are added to the current environment. Gives the exit code
// (128 + the signal number when it was killed).
std::expected<int, std::string> run_program(const std::vector<std::string>& argv,
                                            const std::filesystem::path& working_directory,
                                            const std::filesystem::path& output_file,
                                            const std::vector<std::string>& environment = {});

class JavaFixtures {
 public:
  // Compiles the fixture programs, the fake game once per name in `game_main_classes`, or takes
  // them from the cache folder.
  static std::expected<JavaFixtures, std::string> build(
      const std::filesystem::path& cache_dir,
      std::vector<std::string> game_main_classes = {std::string(kMinecraftMainClass),
                                                    std::string(kNeoForgeMainClass)});

  const JavaTools& tools() const { return tools_; }
  // The folder of compiled classes.
  const std::filesystem::path& classes_dir() const { return classes_dir_; }

  // The class files of a compiled class (with its nested classes), as jar entries.
  std::expected<std::vector<ZipEntryToWrite>, std::string> classes(
      std::string_view class_name) const;
  // The fake game under that name (one it was built with).
  std::expected<std::vector<ZipEntryToWrite>, std::string> game_classes(
      std::string_view main_class) const {
    return classes(main_class);
  }
  std::vector<ZipEntryToWrite> support_classes() const;
  std::vector<ZipEntryToWrite> installer_tools_classes() const;
  // The binarypatcher stand-in with the support classes inside (a "fat" jar).
  std::vector<ZipEntryToWrite> binary_patcher_classes() const;

  // Writes a runnable jar of the fake game under `main_class`.
  std::expected<void, std::string> write_game_jar(const std::filesystem::path& path,
                                                  std::string_view main_class) const;

 private:
  JavaTools tools_;
  std::filesystem::path classes_dir_;
};

// The cache folder of this build's tests (compiled fixtures, generated worlds).
std::filesystem::path test_cache_dir();
// The fixtures in `test_cache_dir()`, built on first use; throws std::runtime_error when they
// cannot be built (no JDK, javac failed).
const JavaFixtures& shared_java_fixtures();

// How the fake game behaves; written as its control file.
struct FakeGameControl {
  int exit_code = 0;
  bool wait = false;
  std::optional<std::filesystem::path> wait_for_file;
  std::size_t output_lines = 0;
  std::size_t output_line_bytes = 0;
  bool invalid_utf8 = false;
  std::optional<std::filesystem::path> report;

  std::string to_properties() const;
};

std::expected<void, std::string> write_fake_game_control(const std::filesystem::path& file,
                                                         const FakeGameControl& control);

// What the fake game saw. On disk it is JSON lines, one object each with "kind", "value" and,
// for some kinds, "name": kinds "main_class", "working_directory", "argument" (one per argv
// element, in order), "jvm_argument" (the JVM's input arguments, in order), "property" (name:
// the system property; java.library.path, java.class.path, java.version, java.home, user.dir,
// file.encoding, sun.jnu.encoding and every property given with -D), "library_path_file" (name:
// a folder of an explicit -Djava.library.path, value: a file in it), and "end" last.
struct FakeGameReport {
  std::string main_class;
  std::string working_directory;
  std::vector<std::string> arguments;
  std::vector<std::string> jvm_arguments;
  std::map<std::string, std::string> properties;
  std::vector<std::pair<std::string, std::string>> library_path_files;
  bool complete = false;  // the "end" line was read
};

std::expected<FakeGameReport, std::string> read_fake_game_report(const std::filesystem::path& file);

}  // namespace test_support
