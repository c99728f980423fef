/*
 * Finds a Java runtime of a required major version by collecting candidate executables and running
 * them with "-version", one after another, until one reports that major. discover_java has the
 * candidates gathered on the blocking executor, drops missing files and duplicates, then hands
 * each remaining path to probe_java, whose collected output goes through parse_java_version.
 * During a probe, the process callbacks and the waiting coroutine share one ProbeState, guarded by
 * its mutex and paired with a signal. Candidate order matters throughout, because the first match
 * ends the search; without a match, the gathered outcomes decide which JavaError is returned.
 */
#include "core/process/java.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "core/errors/error_support.hpp"
#include "core/errors/exit_status.hpp"
#include "core/errors/text.hpp"
#include "core/process/process.hpp"
#include "core/runtime/thread_signal.hpp"
#include "platform/platform.hpp"

namespace launcher_core {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Texts, causes and diagnostic forms
// ---------------------------------------------------------------------------------------------

std::string JavaRuntime::debug() const {
  return DebugStruct("JavaRuntime")
      .field("executable_path", quote_path(executable_path))
      .field("major_version", std::to_string(major_version))
      .finish();
}

std::string JavaError::message() const {
  return std::visit(
      Overloaded{
          [](const JavaNotFound& v) {
            return fmt::format("Java {} was not found", v.required_major);
          },
          [](const VersionMismatch& v) {
            std::string text = fmt::format("Java {} was not found; discovered", v.required_major);
            // The first entry follows the word "discovered" directly and later ones bring their
            // own comma, so majors 8 and 17 with 21 required read "Java 21 was not found;
            // discovered Java 8, Java 17".
            for (std::size_t i = 0; i < v.found_runtimes.size(); ++i) {
              text +=
                  fmt::format("{} Java {}", i == 0 ? "" : ",", v.found_runtimes[i].major_version);
            }
            return text;
          },
          [](const FailedToExecute& v) {
            return fmt::format("failed to execute Java candidate {}: {}",
                               path_display(v.executable_path), v.source.message());
          },
          [](const InvalidVersionOutput& v) {
            return fmt::format("Java candidate {} returned unrecognized version output",
                               path_display(v.executable_path));
          },
      },
      variant_);
}

// Only a failure to execute wraps another error. The pointer refers into this object's variant, so
// it must not be used after this JavaError is destroyed or assigned to.
const Error* JavaError::cause() const {
  if (const auto* failed = std::get_if<FailedToExecute>(&variant_)) return &failed->source;
  return nullptr;
}

std::string JavaError::debug() const {
  return std::visit(Overloaded{
                        [](const JavaNotFound& v) {
                          return DebugStruct("JavaNotFound")
                              .field("required_major", std::to_string(v.required_major))
                              .finish();
                        },
                        [](const VersionMismatch& v) {
                          std::string list = "[";
                          for (std::size_t i = 0; i < v.found_runtimes.size(); ++i) {
                            if (i > 0) list += ", ";
                            list += v.found_runtimes[i].debug();
                          }
                          list += "]";
                          return DebugStruct("VersionMismatch")
                              .field("required_major", std::to_string(v.required_major))
                              .field("found_runtimes", list)
                              .finish();
                        },
                        [](const FailedToExecute& v) {
                          return DebugStruct("FailedToExecute")
                              .field("executable_path", quote_path(v.executable_path))
                              .field("source", v.source.debug())
                              .finish();
                        },
                        [](const InvalidVersionOutput& v) {
                          return DebugStruct("InvalidVersionOutput")
                              .field("executable_path", quote_path(v.executable_path))
                              .field("output", quote_text(v.output))
                              .finish();
                        },
                    },
                    variant_);
}

// ---------------------------------------------------------------------------------------------
// Reading the version
// ---------------------------------------------------------------------------------------------

namespace {

// Accepts one optional leading "+" followed by decimal digits only. Empty text, a lone "+", any
// other character or a value beyond 32 bits gives nullopt, never a partly read number.
std::optional<std::uint32_t> read_version_number(std::string_view chunk) {
  if (!chunk.empty() && chunk.front() == '+') chunk.remove_prefix(1);
  if (chunk.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : chunk) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit accumulator cannot wrap however long the text is:
    // 4294967295 passes, 4294967296 is refused.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Reads the first double-quoted text after the word "version", so a line such as openjdk version
// "17.0.2" yields 17. A line lacking the word or either quote gives nullopt, which lets the caller
// go on to the next line.
std::optional<std::uint32_t> major_from_line(std::string_view line) {
  const auto keyword = line.find("version");
  if (keyword == std::string_view::npos) return std::nullopt;
  // The search starts past the seven letters of "version", so quotes earlier in the line are not
  // taken for the opening one.
  const auto open = line.find('"', keyword + 7);
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = line.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view version = line.substr(open + 1, close - open - 1);

  // The leading number ends at the first dot, underscore or hyphen: "17.0.2" gives 17 and "21-ea"
  // gives 21. Without a separator, as in "21", the position is npos and substr takes the whole
  // text.
  const auto first_end = version.find_first_of("._-");
  const auto leading = read_version_number(version.substr(0, first_end));
  if (!leading) return std::nullopt;
  if (*leading != 1) return leading;
  // The old numbering: "1.8.0_301" is Java 8.
  if (first_end == std::string_view::npos) return std::nullopt;
  // For "1.8.0_301" the rest is "8.0_301", cut at its first separator to "8". A bare "1" has
  // already been turned away, as it has no second number to read.
  const std::string_view rest = version.substr(first_end + 1);
  return read_version_number(rest.substr(0, rest.find_first_of("._-")));
}

}  // namespace

// Tries the lines in order and returns the first major found, so warnings printed before the
// version line are passed over. A last line without a newline is read as well; empty text gives
// nullopt.
std::optional<std::uint32_t> parse_java_version(std::string_view output) {
  while (!output.empty()) {
    const auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (const auto major = major_from_line(line)) return major;
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Candidates
// ---------------------------------------------------------------------------------------------

JavaEnvironment JavaEnvironment::current() {
  // The values are given by position, so their order has to stay in step with the order in which
  // JavaEnvironment takes them. The final nullopt leaves the choice of installation folders to
  // java_candidate_dirs.
  return JavaEnvironment{
      platform::environment_variable("JAVA_HOME"),
      platform::environment_variable("PATH"),
      platform::environment_variable("ProgramFiles"),
      platform::environment_variable("ProgramFiles(x86)"),
      platform::environment_variable("LOCALAPPDATA"),
      platform::environment_variable("USERPROFILE"),
      std::nullopt,
  };
}

// Splits at ";" for Windows and at ":" elsewhere. On Windows, double quotes are removed and a
// separator between them is ordinary text, so "C:\a;b";C:\c becomes C:\a;b and C:\c. Empty entries
// are kept, and an empty value gives one empty entry; java_candidates skips these.
std::vector<std::string> split_path_list(OperatingSystem os, std::string_view value) {
  // Starting with one entry means back() is valid from the first character on.
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (const char c : value) {
    if (os == OperatingSystem::Windows && c == '"') {
      quoted = !quoted;
    } else if (c == (os == OperatingSystem::Windows ? ';' : ':') && !quoted) {
      entries.emplace_back();
    } else {
      entries.back() += c;
    }
  }
  return entries;
}

namespace {

fs::path java_executable_name(OperatingSystem os) {
  return os == OperatingSystem::Windows ? "java.exe" : "java";
}

// Where, inside one installation folder, its java executable lives.
fs::path executable_in_installation(OperatingSystem os) {
  // macOS keeps each runtime as a bundle, with the usual bin folder below Contents/Home.
  if (os == OperatingSystem::Osx) return fs::path("Contents") / "Home" / "bin" / "java";
  return fs::path("bin") / java_executable_name(os);
}

// Compares paths component by component: repeated separators and "." components ignored, "\"
// read as a separator for Windows, letter case significant.
std::string candidate_key(OperatingSystem os, const fs::path& path) {
  // Builds a text used only for comparison. For Windows, C:\Java\.\bin//java.exe becomes
  // C:/Java/bin/java.exe/. A leading separator is kept as "/", so that an absolute and a relative
  // path with the same components stay different. Components named ".." are left as they are.
  const std::string text = path_display(path);
  const std::string_view separators = os == OperatingSystem::Windows ? "/\\" : "/";
  std::string key =
      !text.empty() && separators.find(text.front()) != std::string_view::npos ? "/" : "";
  std::size_t pos = 0;
  // The bound includes text.size(): a path ending in a separator gets one last, empty component,
  // which is ignored. Otherwise pos moves to one past the size after the last component and the
  // loop ends.
  while (pos <= text.size()) {
    auto end = text.find_first_of(separators, pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view component(text.data() + pos, end - pos);
    if (!component.empty() && component != ".") {
      key += component;
      key += '/';
    }
    pos = end + 1;
  }
  return key;
}

// The folder's entries in name order; what a failing listing gave so far. Sorted rather than
// taken in listing order: Windows lists an NTFS folder in name order anyway, while Linux file
// systems list in hash or creation order, so without the sort which of two runtimes of one
// major is found would differ from machine to machine.
std::vector<fs::path> list_folder(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  // The error_code forms report file system failures through error instead of throwing, so a
  // missing or unreadable folder gives an empty list and a failure midway keeps the entries
  // already read.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The candidates that are regular files (after following links), one per actual file.
std::vector<fs::path> existing_java_candidates(OperatingSystem os,
                                               const JavaEnvironment& environment) {
  std::vector<fs::path> kept;
  try {
    std::vector<fs::path> resolved;
    for (const auto& candidate : java_candidates(os, environment)) {
      std::error_code error;
      // A missing file, a folder or a failed check all give false here, so the candidate is
      // dropped without an error.
      if (!fs::is_regular_file(candidate, error)) continue;
      // Linux's /usr/lib/jvm holds links to the same runtime under several names.
      const fs::path target = fs::canonical(candidate, error);
      // When the real path cannot be determined, the candidate is kept without a duplicate check;
      // at worst the same runtime is probed twice.
      if (!error) {
        if (std::find(resolved.begin(), resolved.end(), target) != resolved.end()) continue;
        resolved.push_back(target);
      }
      // The path as found is kept, not its link target, so this is the path that gets run and
      // reported. Of several names for one file, the earliest in candidate order stays.
      kept.push_back(candidate);
    }
  } catch (...) {
    // A failing check counts as a missing candidate; keep what was found.
  }
  return kept;
}

}  // namespace

// Folders whose direct entries are runtime installations, in search order. When
// installation_folders is set it replaces the built-in list entirely, even if it is empty.
std::vector<fs::path> java_candidate_dirs(OperatingSystem os, const JavaEnvironment& environment) {
  if (environment.installation_folders) return *environment.installation_folders;
  std::vector<fs::path> dirs;
  switch (os) {
    case OperatingSystem::Linux:
      dirs.emplace_back("/usr/lib/jvm");
      return dirs;
    case OperatingSystem::Osx:
      dirs.emplace_back("/Library/Java/JavaVirtualMachines");
      return dirs;
    case OperatingSystem::Windows:
      break;
  }
  // Pointers avoid copying the optional strings into the initializer list, hence the double
  // dereference below. An unset variable contributes no folders.
  for (const auto* variable : {&environment.program_files, &environment.program_files_x86}) {
    if (!*variable) continue;
    const fs::path base = path_from_utf8(**variable);
    for (const char* vendor :
         {"Java", "Eclipse Adoptium", "Microsoft", "Amazon Corretto", "Azul Systems", "BellSoft"}) {
      dirs.push_back(base / vendor);
    }
  }
  if (environment.local_app_data) {
    const fs::path base = path_from_utf8(*environment.local_app_data) / "Programs";
    for (const char* vendor : {"Eclipse Adoptium", "Microsoft", "Java"}) {
      dirs.push_back(base / vendor);
    }
  }
  if (environment.user_profile) dirs.push_back(path_from_utf8(*environment.user_profile) / ".jdks");
  return dirs;
}

// Lists candidates by priority: JAVA_HOME, then the PATH entries, then the installation folders.
// discover_java stops at the first match, so this order decides which of several suitable runtimes
// is used. Whether the executables exist is checked later, in existing_java_candidates.
std::vector<fs::path> java_candidates(OperatingSystem os, const JavaEnvironment& environment) {
  std::vector<fs::path> all;
  const auto add = [&all](const fs::path& candidate) {
    // Relative candidates are dropped, so the result does not depend on the current folder. What
    // counts as absolute follows the platform the program is built for, not the os argument.
    if (candidate.is_absolute()) all.push_back(candidate);
  };
  const fs::path executable = java_executable_name(os);

  if (environment.java_home && !environment.java_home->empty()) {
    add(path_from_utf8(*environment.java_home) / "bin" / executable);
  }
  if (environment.path) {
    for (const auto& entry : split_path_list(os, *environment.path)) {
      if (!entry.empty()) add(path_from_utf8(entry) / executable);
    }
  }
  for (const auto& folder : java_candidate_dirs(os, environment)) {
    if (!folder.is_absolute()) continue;
    for (const auto& entry : list_folder(folder)) add(entry / executable_in_installation(os));
  }

  std::vector<fs::path> unique;
  std::vector<std::string> keys;
  // Keeps the first occurrence of each path, and with it the priority order. If JAVA_HOME is
  // /opt/jdk and PATH contains /opt/jdk/bin/, both lead to the same key and only the JAVA_HOME
  // candidate remains.
  for (auto& candidate : all) {
    std::string key = candidate_key(os, candidate);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    unique.push_back(std::move(candidate));
  }
  return unique;
}

// ---------------------------------------------------------------------------------------------
// Probing
// ---------------------------------------------------------------------------------------------

namespace {

// Held through a shared_ptr by both the probing coroutine and the process callbacks, so a callback
// that runs after the coroutine is gone still has valid memory to write to.
struct ProbeState {
  explicit ProbeState(asio::any_io_executor executor) : signal(std::move(executor)) {}

  // Guards out, err and result, which the callbacks write and the coroutine reads.
  std::mutex mutex;
  std::string out;
  std::string err;
  // Empty until the exit callback has run; its presence is what until_probe_done waits for.
  std::optional<platform::ProcessResult> result;
  ThreadSignal signal;
};

// Returns once the result is stored. The state is taken by value, so the coroutine keeps it alive
// while suspended. The loop checks the result again after each wake-up, so a wake-up without a
// result only leads to another wait.
asio::awaitable<void> until_probe_done(std::shared_ptr<ProbeState> state) {
  for (;;) {
    {
      // The inner block releases the lock before the wait; holding it across the suspension would
      // block the very callback that stores the result.
      std::lock_guard lock(state->mutex);
      if (state->result) co_return;
    }
    co_await state->signal.wait();
  }
}

// Whole seconds are written as seconds, anything else in milliseconds: 10000 ms gives "10 s", 1500
// ms gives "1500 ms".
std::string duration_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return fmt::format("{} s", duration.count() / 1000);
  return fmt::format("{} ms", duration.count());
}

// Runs one candidate with "-version", in the launcher's own folder and environment.
asio::awaitable<std::expected<JavaRuntime, JavaError>> probe_java(
    fs::path executable, std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  const auto failed = [&executable](IoError source) {
    return std::unexpected(JavaError(JavaError::FailedToExecute{executable, std::move(source)}));
  };

  const auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<ProbeState>(executor);
  platform::ProcessCallbacks callbacks{
      [state](platform::OutputStream stream, std::string_view bytes) {
        std::lock_guard lock(state->mutex);
        (stream == platform::OutputStream::Stdout ? state->out : state->err).append(bytes);
      },
      {},
      [state](const platform::ProcessResult& result) {
        {
          std::lock_guard lock(state->mutex);
          // The result is stored before the signal is given, so the woken coroutine finds it. The
          // notification comes after the lock is released, so the waiter does not run straight
          // into a held mutex.
          state->result = result;
        }
        state->signal.notify();
      }};
  // Dropped with this frame, the probe process is killed: also when discovery is abandoned.
  auto child = platform::ChildProcess::start(platform::Command{executable, {"-version"}, {}},
                                             std::move(callbacks));
  if (!child) co_return failed(IoError(child.error()));

  asio::steady_timer timer(executor, timeout);
  // Whichever side finishes first cancels the other. Index 0 means the process ended, index 1 that
  // the timer ran out.
  const auto first = co_await (until_probe_done(state) || timer.async_wait(asio::use_awaitable));
  const bool timed_out = first.index() == 1;
  if (timed_out) {
    child->request_kill();
    // Waits for the killed process to be reported as ended before returning. The outcome stays a
    // timeout even if the process managed to finish by itself in the meantime.
    co_await until_probe_done(state);
    co_return failed(IoError(std::errc::timed_out, fmt::format("process did not finish within {}",
                                                               duration_text(timeout))));
  }

  platform::ProcessResult result;
  std::string out;
  std::string err;
  {
    std::lock_guard lock(state->mutex);
    // until_probe_done has completed by this point, so the optional holds a value.
    result = *state->result;
    // Converted only now, from the complete output: a multi-byte character split between two
    // chunks is whole again, whereas converting chunk by chunk would damage it.
    out = to_utf8_lossy(state->out);
    err = to_utf8_lossy(state->err);
  }
  if (!result) {
    const auto& failure = result.error();
    if (failure.kind == platform::ProcessFailure::Kind::ReaderFailed) {
      co_return failed(IoError(std::errc::io_error, failure.what));
    }
    co_return failed(IoError(failure.error));
  }
  // A non-zero exit code counts as a failure to execute, and the output is not examined even if it
  // contains a version.
  if (result->code != 0) {
    co_return failed(IoError(std::errc::io_error,
                             "process exited with " + ExitStatus{result->code}.to_string()));
  }

  std::string text;
  // Java writes its "-version" text to the error stream, so that stream goes first and wins if
  // both contain a version line. The newline in between keeps the last line of one from running
  // into the first line of the other.
  if (err.empty()) {
    text = std::move(out);
  } else if (out.empty()) {
    text = std::move(err);
  } else {
    text = err + "\n" + out;
  }
  const auto major = parse_java_version(text);
  if (!major) {
    // The whole text travels with the error, so its debug form can show what the candidate
    // printed.
    co_return std::unexpected(
        JavaError(JavaError::InvalidVersionOutput{executable, std::move(text)}));
  }
  co_return JavaRuntime{executable, *major};
}

// Wraps the file checks in a coroutine so that co_spawn can run them on the blocking executor. The
// environment is taken by value because the body starts later, on another executor, and must not
// depend on the caller's object.
asio::awaitable<std::vector<fs::path>> existing_candidates_job(OperatingSystem os,
                                                               JavaEnvironment environment) {
  co_return existing_java_candidates(os, environment);
}

}  // namespace

asio::awaitable<std::expected<JavaRuntime, JavaError>> discover_java(asio::any_io_executor blocking,
                                                                     JavaSearch search,
                                                                     std::uint32_t required_major) {
  // (Built outside the co_await expression: GCC 12 mishandles some temporaries inside one.)
  // Spawned apart from the caller's cancellation: a spawn onto the blocking pool that is
  // cancelled ends by throwing on a pool thread, which takes the program down. The listing is
  // short; a cancellation takes effect at this coroutine's next wait.
  auto listing = existing_candidates_job(search.os, search.environment);
  auto candidates = co_await asio::co_spawn(
      blocking, std::move(listing),
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  // The empty slot above keeps a cancellation from reaching the listing, so one that came in
  // meanwhile is noticed only by asking here.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);  // no probe is started
  }
  if (candidates.empty())
    co_return std::unexpected(JavaError(JavaError::JavaNotFound{required_major}));

  std::vector<JavaRuntime> found;
  std::optional<JavaError> first_invalid_output;
  std::optional<JavaError> first_failure;
  // Probes run one at a time. With 17 required and candidates reporting 8, 17 and 21, the second
  // is returned and the third is never started.
  for (auto& candidate : candidates) {
    auto probe = co_await probe_java(std::move(candidate), search.probe_timeout);
    if (probe) {
      if (probe->major_version == required_major) co_return std::move(*probe);
      found.push_back(std::move(*probe));
    } else if (std::holds_alternative<JavaError::FailedToExecute>(probe.error().variant())) {
      // Only the first failure of each kind is kept, which is the one from the candidate with the
      // highest priority.
      if (!first_failure) first_failure = std::move(probe.error());
    } else if (!first_invalid_output) {
      first_invalid_output = std::move(probe.error());
    }
  }
  // Without a match, the most telling outcome is reported: working runtimes of other majors first,
  // then unrecognized output, then a failure to execute. With 21 required, candidates reporting 8
  // and 17 plus one that failed to start give a VersionMismatch listing 8 and 17; the failed start
  // is not mentioned.
  if (!found.empty()) {
    co_return std::unexpected(
        JavaError(JavaError::VersionMismatch{required_major, std::move(found)}));
  }
  if (first_invalid_output) co_return std::unexpected(std::move(*first_invalid_output));
  if (first_failure) co_return std::unexpected(std::move(*first_failure));
  co_return std::unexpected(JavaError(JavaError::JavaNotFound{required_major}));
}

asio::awaitable<std::expected<JavaRuntime, JavaError>> discover_java(asio::any_io_executor blocking,
                                                                     std::uint32_t required_major) {
  // Fills the search with the running system, its environment variables and the default probe
  // timeout, then leaves the work to the overload above.
  JavaSearch search{host_operating_system(), JavaEnvironment::current(), kJavaProbeTimeout};
  co_return co_await discover_java(std::move(blocking), std::move(search), required_major);
}

}  // namespace launcher_core
