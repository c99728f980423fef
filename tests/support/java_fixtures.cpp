#include "tests/support/java_fixtures.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/files/digest.hpp"
#include "core/json/record.hpp"

// POSIX leaves the declaration of this null-terminated array to the program; run_program walks it
// to build the child's environment.
extern char** environ;

namespace test_support {

namespace fs = std::filesystem;

namespace {

// Raised whenever the sources below change in a way their text does not show (compiler flags).
constexpr std::string_view kBuildRecipe = "javac --release 17 -encoding UTF-8 (1)";

constexpr std::string_view kGameSource = R"JAVA(package @PACKAGE@;

import java.io.BufferedOutputStream;
import java.io.File;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.io.Reader;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Properties;
import java.util.TreeSet;

/** A stand-in for the game: reports what it was started with, then behaves as told. */
public final class @CLASS@ {
  private static final String MAIN_CLASS = "@FULL_NAME@";

  private @CLASS@() {}

  public static void main(String[] args) throws Exception {
    Properties control = loadControl();
    Path report = Paths.get(control.getProperty("report", "fake-game-report.jsonl"));
    writeReport(report.toAbsolutePath(), args);

    int lines = Integer.parseInt(control.getProperty("output_lines", "0").trim());
    int lineBytes = Integer.parseInt(control.getProperty("output_line_bytes", "0").trim());
    boolean invalid = Boolean.parseBoolean(control.getProperty("invalid_utf8", "false").trim());
    printOutput(lines, lineBytes, invalid);

    if (Boolean.parseBoolean(control.getProperty("wait", "false").trim())) {
      for (;;) {
        Thread.sleep(60_000L);
      }
    }
    String waitFor = control.getProperty("wait_for_file");
    if (waitFor != null) {
      Path marker = Paths.get(waitFor);
      while (!Files.exists(marker)) {
        Thread.sleep(20L);
      }
    }
    System.exit(Integer.parseInt(control.getProperty("exit_code", "0").trim()));
  }

  private static Properties loadControl() throws IOException {
    String path = System.getProperty("quorvale.fakegame.control");
    if (path == null) {
      path = System.getenv("QUORVALE_FAKE_GAME_CONTROL");
    }
    if (path == null) {
      path = "fake-game.properties";
    }
    Properties control = new Properties();
    Path file = Paths.get(path);
    if (Files.isRegularFile(file)) {
      try (Reader reader =
          new InputStreamReader(Files.newInputStream(file), StandardCharsets.UTF_8)) {
        control.load(reader);
      }
    }
    return control;
  }

  private static void writeReport(Path report, String[] args) throws IOException {
    StringBuilder out = new StringBuilder();
    line(out, "main_class", null, MAIN_CLASS);
    line(out, "working_directory", null, System.getProperty("user.dir"));
    for (String argument : args) {
      line(out, "argument", null, argument);
    }
    List<String> jvmArguments = ManagementFactory.getRuntimeMXBean().getInputArguments();
    TreeSet<String> names = new TreeSet<>(Arrays.asList("java.library.path", "java.class.path",
        "java.version", "java.home", "user.dir", "file.encoding", "sun.jnu.encoding"));
    String explicitLibraryPath = null;
    for (String argument : jvmArguments) {
      line(out, "jvm_argument", null, argument);
      if (argument.startsWith("-D")) {
        String rest = argument.substring(2);
        int equals = rest.indexOf('=');
        names.add(equals < 0 ? rest : rest.substring(0, equals));
        if (rest.startsWith("java.library.path=")) {
          explicitLibraryPath = rest.substring("java.library.path=".length());
        }
      }
    }
    for (String name : names) {
      String value = System.getProperty(name);
      if (value != null) {
        line(out, "property", name, value);
      }
    }
    if (explicitLibraryPath != null) {
      for (String folder : explicitLibraryPath.split(File.pathSeparator)) {
        String[] files = new File(folder).list();
        if (files == null) {
          continue;
        }
        Arrays.sort(files);
        for (String file : files) {
          line(out, "library_path_file", folder, file);
        }
      }
    }
    line(out, "end", null, "");
    Path parent = report.getParent();
    if (parent != null) {
      Files.createDirectories(parent);
    }
    Path temporary = Paths.get(report.toString() + ".tmp");
    Files.write(temporary, out.toString().getBytes(StandardCharsets.US_ASCII));
    Files.move(temporary, report, StandardCopyOption.REPLACE_EXISTING,
        StandardCopyOption.ATOMIC_MOVE);
  }

  private static void printOutput(int lines, int lineBytes, boolean invalid) throws IOException {
    if (lines <= 0) {
      return;
    }
    OutputStream stdout = new BufferedOutputStream(new FileOutputStream(FileDescriptor.out));
    OutputStream stderr = new BufferedOutputStream(new FileOutputStream(FileDescriptor.err));
    for (int i = 0; i < lines; i++) {
      boolean toOut = i % 2 == 0;
      StringBuilder text = new StringBuilder(toOut ? "fake game stdout line " : "fake game stderr line ");
      text.append(i);
      while (text.length() < lineBytes) {
        text.append('.');
      }
      byte[] ascii = text.toString().getBytes(StandardCharsets.US_ASCII);
      OutputStream target = toOut ? stdout : stderr;
      target.write(ascii);
      if (invalid && i % 3 == 0) {
        target.write(new byte[] {(byte) 0xff, (byte) 0xfe, (byte) 0xc3, (byte) 0x28});
      }
      target.write('\n');
    }
    stdout.flush();
    stderr.flush();
  }

  private static void line(StringBuilder out, String kind, String name, String value) {
    out.append("{\"kind\":");
    quote(out, kind);
    if (name != null) {
      out.append(",\"name\":");
      quote(out, name);
    }
    out.append(",\"value\":");
    quote(out, value);
    out.append("}\n");
  }

  private static void quote(StringBuilder out, String text) {
    out.append('"');
    for (int i = 0; i < text.length(); i++) {
      char c = text.charAt(i);
      if (c == '"' || c == '\\') {
        out.append('\\').append(c);
      } else if (c < 0x20 || c >= 0x7f) {
        out.append(String.format("\\u%04x", (int) c));
      } else {
        out.append(c);
      }
    }
    out.append('"');
  }
}
)JAVA";

// Template for both processors. An asked-for failure exits before inputs are checked or outputs
// written, and a missing input exits with 2. Each output holds the arguments and the SHA-1 of each
// input, so it changes when they do; a .jar output wraps that text in a zip entry with a fixed
// time, which keeps the clock out of its bytes. The "no_output_task" case still exits with 0,
// letting a test see a processor that claims success without writing anything.
constexpr std::string_view kProcessorSource = R"JAVA(package @PACKAGE@;

import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.io.Reader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Properties;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;
import net.quorvale.fixture.support.Digests;

/** A stand-in for an installer processor: checks its inputs and writes its outputs. */
public final class @CLASS@ {
  private static final long FIXED_TIME = 1704110400000L;

  private @CLASS@() {}

  public static void main(String[] args) throws Exception {
    Properties control = new Properties();
    Path controlFile = Paths.get("fake-processor.properties");
    if (Files.isRegularFile(controlFile)) {
      try (Reader reader =
          new InputStreamReader(Files.newInputStream(controlFile), StandardCharsets.UTF_8)) {
        control.load(reader);
      }
    }
    String task = "DEFAULT";
    List<String> inputs = new ArrayList<>();
    List<String> outputs = new ArrayList<>();
    for (int i = 0; i + 1 < args.length; i++) {
      String option = args[i];
      if (option.equals("--task")) {
        task = args[++i];
      } else if (option.equals("--input")) {
        inputs.add(args[++i]);
      } else if (option.equals("--output") || option.equals("--extra-output")) {
        outputs.add(args[++i]);
      }
    }
    System.out.println("processor " + task + ": " + args.length + " arguments");
    System.err.println("processor " + task + ": sample warning");
    if (task.equals(control.getProperty("fail_task"))) {
      System.err.println("processor " + task + ": failing as asked");
      System.exit(Integer.parseInt(control.getProperty("fail_exit_code", "1").trim()));
    }
    StringBuilder summary = new StringBuilder("processor=@FULL_NAME@\ntask=" + task + "\n");
    for (String argument : args) {
      summary.append("arg=").append(argument).append('\n');
    }
    for (String input : inputs) {
      Path path = Paths.get(input);
      if (!Files.isRegularFile(path)) {
        System.err.println("processor " + task + ": missing input " + input);
        System.exit(2);
      }
      summary.append("input=").append(input).append(" sha1=").append(Digests.sha1(path))
          .append('\n');
    }
    if (task.equals(control.getProperty("no_output_task"))) {
      return;
    }
    boolean empty = task.equals(control.getProperty("empty_output_task"));
    for (String output : outputs) {
      write(Paths.get(output), summary.toString(), empty);
      System.out.println("processor " + task + ": wrote " + output);
    }
  }

  private static void write(Path path, String summary, boolean empty) throws IOException {
    Path parent = path.toAbsolutePath().getParent();
    if (parent != null) {
      Files.createDirectories(parent);
    }
    byte[] text = summary.getBytes(StandardCharsets.UTF_8);
    if (empty) {
      Files.write(path, new byte[0]);
    } else if (path.getFileName().toString().toLowerCase(Locale.ROOT).endsWith(".jar")) {
      try (OutputStream file = Files.newOutputStream(path);
          ZipOutputStream zip = new ZipOutputStream(file)) {
        ZipEntry entry = new ZipEntry("processor-output.txt");
        entry.setTime(FIXED_TIME);
        zip.putNextEntry(entry);
        zip.write(text);
        zip.closeEntry();
      }
    } else {
      Files.write(path, text);
    }
  }
}
)JAVA";

// Used verbatim, without markers: its package and class name must agree with kFixtureSupportClass
// and with the import in the processor template.
constexpr std::string_view kSupportSource = R"JAVA(package net.quorvale.fixture.support;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;

/** Digests for the processor stand-ins (a library of its own on their class path). */
public final class Digests {
  private Digests() {}

  public static String sha1(Path path) throws IOException {
    MessageDigest digest;
    try {
      digest = MessageDigest.getInstance("SHA-1");
    } catch (NoSuchAlgorithmException e) {
      throw new IOException(e);
    }
    byte[] buffer = new byte[65536];
    try (InputStream in = Files.newInputStream(path)) {
      for (int n; (n = in.read(buffer)) > 0; ) {
        digest.update(buffer, 0, n);
      }
    }
    StringBuilder hex = new StringBuilder();
    for (byte b : digest.digest()) {
      hex.append(String.format("%02x", b & 0xff));
    }
    return hex.toString();
  }
}
)JAVA";

// One source file for javac. The build uses the name twice, in the cache key and for the path the
// text is written to.
struct JavaSource {
  std::string class_name;  // fully qualified
  std::string text;
};

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, since an empty pattern matches at every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Accepts dot-separated ASCII identifiers. `start` is true at the beginning of each segment, which
// rejects both a leading digit ("a.1b" fails at '1') and an empty segment ("a..b" fails at the
// second dot). Java keywords are not checked for.
bool is_java_identifier_path(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  bool start = true;
  for (char c : name) {
    if (c == '.') {
      if (start) return false;
      start = true;
      continue;
    }
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && !start)) return false;
    start = false;
  }
  return true;
}

// Splits the name at its last dot: "a.b.Main" gives package "a.b" and class "Main". A name without
// a dot is refused because the templates begin with a package statement. Accepted names cannot
// contain '@', so inserted text cannot form another marker and the order of the three replacements
// does not matter.
std::expected<JavaSource, std::string> instantiate(std::string_view source_template,
                                                   std::string_view full_name) {
  if (!is_java_identifier_path(full_name) || full_name.find('.') == std::string_view::npos) {
    return std::unexpected("not a Java class name with a package: " + std::string(full_name));
  }
  const auto dot = full_name.rfind('.');
  std::string text(source_template);
  text = replace_all(std::move(text), "@PACKAGE@", full_name.substr(0, dot));
  text = replace_all(std::move(text), "@CLASS@", full_name.substr(dot + 1));
  text = replace_all(std::move(text), "@FULL_NAME@", full_name);
  return JavaSource{std::string(full_name), std::move(text)};
}

// Turns "a.b.Main" into "a/b/Main.java"; javac requires a public class to sit in a file of its own
// name.
fs::path class_path_of(std::string_view class_name) {
  return fs::path(replace_all(std::string(class_name), ".", "/") + ".java");
}

// Follows symbolic links, so a link to a program counts. Any file system error reads as "not
// there", which lets the search go on to the next folder.
std::optional<fs::path> executable_in(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  fs::path candidate = folder / name;
  if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
    return candidate;
  }
  return std::nullopt;
}

// Both programs or nothing: a runtime without a compiler is of no use to the build, and pairing
// tools from different folders could mix two JDKs.
std::optional<JavaTools> tools_in(const fs::path& bin) {
  auto java = executable_in(bin, "java");
  auto javac = executable_in(bin, "javac");
  if (java && javac) return JavaTools{*java, *javac};
  return std::nullopt;
}

// Holds an exclusive lock on a file for as long as it lives.
class FileLock {
 public:
  // Blocks until other holders let go. A signal can interrupt flock, hence the retry on EINTR. The
  // file is created if needed and its contents are not used.
  explicit FileLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT, 0644)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  // Closing the descriptor releases the lock, and the kernel does the same if the process dies, so
  // a crash leaves nothing to clean up. The file itself stays: if it were deleted, a waiter could
  // hold a lock on the old file while a newcomer locks a new one.
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Binary mode keeps class files byte for byte. A file that cannot be opened gives an empty string,
// not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The engine is seeded once per thread, so threads need no locking between them.
std::string random_suffix() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string text;
  // sizeof counts the terminating NUL of the array; subtracting 1 leaves the 36 visible
  // characters.
  for (int i = 0; i < 8; ++i) text += kChars[engine() % (sizeof kChars - 1)];
  return text;
}

std::string escape_property(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == ' ' && i == 0) {
      out += "\\ ";
    } else {
      out += c;
    }
  }
  return out;
}

// One line of the report, as the Java method line() writes it. The name is present for the kinds
// "property" (the property's name) and "library_path_file" (the folder); the others leave it out.
struct ReportLine {
  std::string kind;
  std::optional<std::string> name;
  std::string value;
};

// The unnamed pointer parameter carries a type and no value. "name" is optional here because
// line() omits the key altogether when it has no name.
constexpr auto json_record(const ReportLine*) {
  using R = ReportLine;
  return launcher_core::json::record<R>("ReportLine", launcher_core::json::Openness::Open,
                                        launcher_core::json::required("kind", &R::kind),
                                        launcher_core::json::optional_defaulted("name", &R::name),
                                        launcher_core::json::required("value", &R::value));
}

}  // namespace

// Tries JAVA_HOME, then the PATH folders in order, then /usr/lib/jvm. A JAVA_HOME that is set but
// lacks one of the two programs does not end the search.
std::optional<JavaTools> find_java_tools() {
  if (const char* home = std::getenv("JAVA_HOME"); home != nullptr && *home != '\0') {
    if (auto tools = tools_in(fs::path(home) / "bin")) return tools;
  }
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::string_view rest(path);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      // Without a colon, `colon` is npos and substr takes the whole remainder; the next line then
      // empties `rest`, which ends the loop.
      std::string_view entry = rest.substr(0, colon);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      // An empty or relative PATH entry depends on the current folder, so the result would change
      // with where the tests are started.
      if (entry.empty() || entry.front() != '/') continue;
      if (auto tools = tools_in(fs::path(entry))) {
        // Resolve links such as /usr/bin/java so both programs come from one JDK.
        std::error_code ec;
        fs::path real = fs::canonical(tools->javac, ec);
        if (!ec) {
          // If the folder javac really lives in has no java beside it, the pair found through PATH
          // is kept.
          if (auto resolved = tools_in(real.parent_path())) return resolved;
        }
        return tools;
      }
    }
  }
  std::error_code ec;
  std::vector<fs::path> jdks;
  // When the folder cannot be read, the iterator equals the end iterator and the loop does not
  // run.
  for (const auto& entry : fs::directory_iterator("/usr/lib/jvm", ec)) jdks.push_back(entry.path());
  // Directory order is unspecified; sorting makes the choice repeatable. The comparison is by
  // text, not by version, so "jdk-17" comes before "jdk-9".
  std::sort(jdks.begin(), jdks.end());
  for (const auto& jdk : jdks) {
    if (auto tools = tools_in(jdk / "bin")) return tools;
  }
  return std::nullopt;
}

// Runs a program to its end and returns its exit code, or 128 plus the signal number if a signal
// killed it (SIGKILL, 9, gives 137). A child that cannot be set up exits with 126 and one that
// cannot be executed with 127, so those cases arrive as codes; the error side is for an empty argv
// and for fork or wait trouble. argv[0] must be a path, because execve does not search PATH.
std::expected<int, std::string> run_program(const std::vector<std::string>& argv,
                                            const fs::path& working_directory,
                                            const fs::path& output_file,
                                            const std::vector<std::string>& environment) {
  if (argv.empty()) return std::unexpected(std::string("no program to run"));
  // Everything the child needs is prepared before the fork: between fork and exec it calls only
  // async-signal-safe functions, as a multi-threaded parent requires.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  for (const auto& added : environment) {
    // The prefix includes the '=', so adding "PATH=x" replaces "PATH=..." but leaves
    // "PATH_EXTRA=..." alone. Entries are expected in the form NAME=value.
    const auto name = added.substr(0, added.find('=') + 1);
    std::erase_if(env_text, [&](const std::string& e) { return e.starts_with(name); });
    env_text.push_back(added);
  }
  std::vector<char*> env;
  // The pointers are taken only now that env_text has stopped growing; a later push_back could
  // move the strings and leave them dangling.
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  // execve wants non-const char pointers, so the arguments are copied instead of casting away the
  // const of argv.
  std::vector<std::string> args_text(argv);
  std::vector<char*> args;
  for (auto& a : args_text) args.push_back(a.data());
  args.push_back(nullptr);
  const std::string folder = working_directory.string();
  const std::string output = output_file.string();

  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(errno));
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    // Opened before chdir, so a relative output path is resolved against the parent's folder, not
    // working_directory. Standard output and error share this one descriptor, and append mode
    // keeps what the file already holds.
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 ||
        ::chdir(folder.c_str()) != 0) {
      ::_exit(126);
    }
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  int status = 0;
  // A signal handled in the parent can interrupt the wait while the child still runs, so EINTR
  // means wait again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::string("cannot wait for ") + argv[0]);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::unexpected("unexpected status of " + argv[0]);
}

// Returns fixtures that point at a cache folder named after its contents: the same sources and
// recipe give the same folder, and any change to them gives a new one. Processes sharing the cache
// take turns through the lock; the first compiles and the rest find the result. The lock lasts
// until this function returns.
std::expected<JavaFixtures, std::string> JavaFixtures::build(
    const fs::path& cache_folder, std::vector<std::string> game_main_classes) {
  // javac and java run in folders of their own: a relative cache path would point elsewhere.
  std::error_code absolute_error;
  const fs::path cache_dir = fs::absolute(cache_folder, absolute_error);
  if (absolute_error) {
    return std::unexpected("cannot resolve " + cache_folder.string() + ": " +
                           absolute_error.message());
  }
  auto tools = find_java_tools();
  if (!tools) return std::unexpected(std::string("no JDK found (java and javac)"));

  std::vector<JavaSource> sources;
  // Sorting and removing duplicates makes the cache key independent of the order and repetition in
  // the caller's list; ["b.B", "a.A", "b.B"] and ["a.A", "b.B"] share a folder. A duplicate would
  // also pass the same file to javac twice.
  std::sort(game_main_classes.begin(), game_main_classes.end());
  game_main_classes.erase(std::unique(game_main_classes.begin(), game_main_classes.end()),
                          game_main_classes.end());
  for (const auto& name : game_main_classes) {
    auto source = instantiate(kGameSource, name);
    if (!source) return std::unexpected(source.error());
    sources.push_back(std::move(*source));
  }
  for (auto name : {kInstallerToolsMainClass, kBinaryPatcherMainClass}) {
    auto source = instantiate(kProcessorSource, name);
    if (!source) return std::unexpected(source.error());
    sources.push_back(std::move(*source));
  }
  sources.push_back(JavaSource{std::string(kFixtureSupportClass), std::string(kSupportSource)});

  // The recipe goes in first because a change of compiler flags would not show in the sources.
  launcher_core::Digest digest(launcher_core::DigestKind::Sha256);
  digest.update(kBuildRecipe);
  for (const auto& source : sources) {
    digest.update(source.class_name);
    // A NUL after each part marks where it ends; without it, "ab" + "c" and "a" + "bc" would hash
    // alike. The length is explicit because a string_view made from the bare literal would be
    // empty.
    digest.update(std::string_view("\0", 1));
    digest.update(source.text);
    digest.update(std::string_view("\0", 1));
  }
  // 24 hex digits keep 96 bits of the hash, which makes a short folder name with no realistic
  // chance of a clash.
  const fs::path target = cache_dir / ("java-" + digest.finish_hex().substr(0, 24));

  JavaFixtures fixtures;
  fixtures.tools_ = *tools;
  fixtures.classes_dir_ = target / "classes";

  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (ec) return std::unexpected("cannot create " + cache_dir.string() + ": " + ec.message());
  // Taken before looking for the folder, so a process that waited here sees the finished build of
  // the one before it.
  FileLock lock(cache_dir / ".java-fixtures.lock");
  if (!lock.held()) return std::unexpected("cannot lock " + cache_dir.string());
  // The folder's presence is proof of a complete build, because it appears under this name only
  // through the rename below, after javac has succeeded.
  if (fs::is_directory(fixtures.classes_dir_, ec)) return fixtures;

  // Built beside the target, not in the system's temporary folder: a rename works only within one
  // file system.
  const fs::path work = cache_dir / (".java-build-" + random_suffix());
  fs::remove_all(work, ec);
  fs::create_directories(work / "src", ec);
  fs::create_directories(work / "classes", ec);
  if (ec) return std::unexpected("cannot create " + work.string() + ": " + ec.message());
  std::vector<std::string> argv = {
      tools->javac.string(),      "--release", "17", "-encoding", "UTF-8", "-nowarn", "-d",
      (work / "classes").string()};
  for (const auto& source : sources) {
    const fs::path file = work / "src" / class_path_of(source.class_name);
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary);
    out << source.text;
    if (!out) return std::unexpected("cannot write " + file.string());
    argv.push_back(file.string());
  }
  const fs::path log = work / "javac.log";
  // javac runs inside `work`, so the paths in argv have to be absolute; they are, because they
  // derive from cache_dir.
  auto code = run_program(argv, work, log);
  if (!code || *code != 0) {
    // The log is read before the next line deletes the folder it lies in.
    std::string message = code ? "javac failed: " + read_file(log) : code.error();
    fs::remove_all(work, ec);
    return std::unexpected(message);
  }
  // Moves the whole work folder at once, sources and javac.log included, so a reader sees either
  // no target or a full one.
  fs::rename(work, target, ec);
  if (ec) {
    fs::remove_all(work, ec);
    return std::unexpected("cannot place the compiled fixtures in " + target.string());
  }
  return fixtures;
}

// Collects a class and its nested classes as jar entries. "a.b.Main" is looked up in a/b and
// matches "Main.class" and "Main$1.class", but not "MainMenu.class", since the '$' must follow
// directly. A missing folder and a missing class both end as the "no compiled class" error.
std::expected<std::vector<ZipEntryToWrite>, std::string> JavaFixtures::classes(
    std::string_view class_name) const {
  const std::string base = replace_all(std::string(class_name), ".", "/");
  const fs::path folder = classes_dir_ / fs::path(base).parent_path();
  const std::string stem = fs::path(base).filename().string();
  std::vector<ZipEntryToWrite> entries;
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == stem + ".class" || (name.starts_with(stem + "$") && name.ends_with(".class"))) {
      files.push_back(entry.path());
    }
  }
  if (files.empty()) return std::unexpected("no compiled class " + std::string(class_name));
  // Fixes the entry order, which would otherwise follow the directory listing and could differ
  // between machines.
  std::sort(files.begin(), files.end());
  const std::string prefix = fs::path(base).parent_path().generic_string() + "/";
  for (const auto& file : files) {
    entries.push_back(ZipEntryToWrite::file(prefix + file.filename().string(), read_file(file)));
  }
  return entries;
}

// Like the two methods below, turns a failed lookup into an empty list, so a caller sees missing
// classes as no entries and not as an error.
std::vector<ZipEntryToWrite> JavaFixtures::support_classes() const {
  return classes(kFixtureSupportClass).value_or(std::vector<ZipEntryToWrite>{});
}

// Leaves out the digest class that the processor calls to hash its inputs; support_classes() has
// to be on the class path as well.
std::vector<ZipEntryToWrite> JavaFixtures::installer_tools_classes() const {
  return classes(kInstallerToolsMainClass).value_or(std::vector<ZipEntryToWrite>{});
}

// Bundles the support class, so unlike the installer tools this processor can hash its inputs from
// a single jar.
std::vector<ZipEntryToWrite> JavaFixtures::binary_patcher_classes() const {
  auto entries = classes(kBinaryPatcherMainClass).value_or(std::vector<ZipEntryToWrite>{});
  auto support = support_classes();
  entries.insert(entries.end(), support.begin(), support.end());
  return entries;
}

// The lookup comes first, so an unknown class is reported before anything is written to `path`.
std::expected<void, std::string> JavaFixtures::write_game_jar(const fs::path& path,
                                                              std::string_view main_class) const {
  auto entries = game_classes(main_class);
  if (!entries) return std::unexpected(entries.error());
  return write_jar_file(path, *entries, std::string(main_class));
}

// A build-time definition can place the cache elsewhere; otherwise it lies in the system's
// temporary folder, where later runs can reuse it.
std::filesystem::path test_cache_dir() {
#ifdef LAUNCHER_TEST_CACHE_DIR
  return fs::path(LAUNCHER_TEST_CACHE_DIR);
#else
  return fs::temp_directory_path() / "quorvale-test-cache";
#endif
}

const JavaFixtures& shared_java_fixtures() {
  // Initialised on the first call, and C++ makes concurrent first calls wait for it. If the build
  // throws, the static stays uninitialised and the next call tries again.
  static const JavaFixtures fixtures = [] {
    auto built = JavaFixtures::build(test_cache_dir() / "java");
    if (!built) throw std::runtime_error("Java fixtures: " + built.error());
    return std::move(*built);
  }();
  return fixtures;
}

// The keys must be those the Java game asks for. Optional values are left out when unset, and the
// game's own defaults then apply: no marker file to wait for, and a report named
// fake-game-report.jsonl in its working directory. With `wait` set the game sleeps for good, so
// wait_for_file and exit_code have no effect.
std::string FakeGameControl::to_properties() const {
  std::string text = "# fake game control\n";
  text += "exit_code=" + std::to_string(exit_code) + "\n";
  text += std::string("wait=") + (wait ? "true" : "false") + "\n";
  if (wait_for_file) text += "wait_for_file=" + escape_property(wait_for_file->string()) + "\n";
  text += "output_lines=" + std::to_string(output_lines) + "\n";
  text += "output_line_bytes=" + std::to_string(output_line_bytes) + "\n";
  text += std::string("invalid_utf8=") + (invalid_utf8 ? "true" : "false") + "\n";
  if (report) text += "report=" + escape_property(report->string()) + "\n";
  return text;
}

std::expected<void, std::string> write_fake_game_control(const fs::path& file,
                                                         const FakeGameControl& control) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << control.to_properties();
  // Closing flushes the buffer, so a write that fails only at this point, on a full disk for
  // instance, still shows in the check below.
  out.close();
  if (!out) return std::unexpected("cannot write " + file.string());
  return {};
}

// Parses one JSON object per line. A malformed line fails the whole read, while an unknown kind is
// skipped. A report without its "end" line is returned without an error but with `complete` left
// unset, so callers that need all of it must look at that flag.
std::expected<FakeGameReport, std::string> read_fake_game_report(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + file.string());
  FakeGameReport report;
  std::string text;
  std::size_t number = 0;
  while (std::getline(in, text)) {
    // Counted before empty lines are skipped, so an error names the line's real position in the
    // file.
    ++number;
    if (text.empty()) continue;
    auto line = launcher_core::json::parse<ReportLine>(text);
    if (!line) {
      return std::unexpected("line " + std::to_string(number) + ": " + line.error().message());
    }
    const std::string name = line->name.value_or("");
    if (line->kind == "main_class") {
      report.main_class = line->value;
    } else if (line->kind == "working_directory") {
      report.working_directory = line->value;
    } else if (line->kind == "argument") {
      report.arguments.push_back(line->value);
    } else if (line->kind == "jvm_argument") {
      report.jvm_arguments.push_back(line->value);
    } else if (line->kind == "property") {
      // A repeated name keeps its last value; the game writes each name once, since it gathers
      // them in a set.
      report.properties[name] = line->value;
    } else if (line->kind == "library_path_file") {
      report.library_path_files.emplace_back(name, line->value);
    } else if (line->kind == "end") {
      report.complete = true;
    }
  }
  return report;
}

}  // namespace test_support
