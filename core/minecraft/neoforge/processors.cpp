/*
 * Runs the profile's client processors one at a time as Java child processes and moves what they
 * generated into the game folder. For each processor the class path is built first, since its
 * first entry is the jar whose main class is read; the arguments follow, and the child starts once
 * all of that has succeeded. Its output passes through a line buffer per stream to the log until
 * both streams end, after which the exit code decides. Collecting the outputs is a separate step
 * for after the processors have finished.
 */
#include "core/minecraft/neoforge/processors.hpp"

#include <boost/asio/this_coro.hpp>
#include <cctype>
#include <system_error>
#include <utility>

#include "core/errors/exit_status.hpp"
#include "core/runtime/log.hpp"
#include "core/minecraft/launch_arguments.hpp"
#include "core/minecraft/neoforge/installer_archive.hpp"
#include "core/minecraft/neoforge/runtime_files.hpp"
#include "core/files/paths.hpp"
#include "core/errors/text.hpp"

namespace launcher_core {

namespace fs = std::filesystem;

namespace {

using E = NeoForgeError;

constexpr std::string_view kLogTarget = "launcher_core::minecraft::neoforge::installer";

// Lines are cut at the line feed, so the carriage return of a "\r\n" ending is removed here. A
// line of nothing but white space becomes empty and is still emitted.
std::string trim_trailing_space(std::string_view line) {
  while (!line.empty()) {
    const char c = line.back();
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') break;
    line.remove_suffix(1);
  }
  return to_utf8_lossy(line);
}

// The line is the event's message.
void log_output_line(ProcessStream stream, std::string line) {
  log_event(stream == ProcessStream::Stdout ? LogLevel::Info : LogLevel::Warn,
            kProcessorOutputTarget, line);
}

// The extension includes its dot, hence the length of 4: a.JAR gives .JAR and then jar. A file
// named just .jar has no extension by the standard library's rule and does not match.
bool has_jar_extension(const fs::path& path) {
  const std::string extension = path_display(path.extension());
  if (extension.size() != 4 || extension[0] != '.') return false;
  std::string lower;
  for (const char c : extension.substr(1)) {
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower == "jar";
}

struct StagedFile {
  fs::file_type type = fs::file_type::none;
  std::uint64_t size = 0;
};

std::expected<StagedFile, IoError> inspect_staged(const fs::path& path) {
  std::error_code error;
  // Links are not followed, so a symbolic link is reported as one and fails the caller's test for
  // a regular file.
  const fs::file_status status = fs::symlink_status(path, error);
  if (error) return std::unexpected(IoError(error));
  StagedFile staged{status.type(), 0};
  if (staged.type == fs::file_type::regular) {
    staged.size = fs::file_size(path, error);
    if (error) return std::unexpected(IoError(error));
  }
  return staged;
}

}  // namespace

// With a limit of 4, "abcdef\n" gives abcd and then ef, while "abcd\n" gives the one line abcd
// because the line feed may sit right at the limit. Each stream has its own buffer, so chunks of
// the two can alternate without mixing lines.
void ProcessorOutputLines::feed(const ProcessOutput& chunk, const Emit& emit) {
  std::string& pending = pending_[chunk.stream == ProcessStream::Stdout ? 0 : 1];
  std::string_view rest = chunk.bytes;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // A buffer that reaches the limit is emitted and cleared at once, so with a limit of 1 or more
    // there is room on each pass and the loop moves on. The comparison keeps the subtraction from
    // wrapping.
    const std::size_t room = line_limit_ > pending.size() ? line_limit_ - pending.size() : 0;
    if (end != std::string_view::npos && end <= room) {
      pending.append(rest.substr(0, end));
      emit(chunk.stream, trim_trailing_space(pending));
      pending.clear();
      rest.remove_prefix(end + 1);
    } else if (rest.size() < room) {
      pending.append(rest);
      rest = {};
    } else {
      // The line is at its limit: what it holds so far goes out as a line of its own.
      pending.append(rest.substr(0, room));
      emit(chunk.stream, trim_trailing_space(pending));
      pending.clear();
      rest.remove_prefix(room);
    }
  }
}

// To be called once the last chunk has been fed. Clearing the buffers makes a second call emit
// nothing.
void ProcessorOutputLines::finish(const Emit& emit) {
  for (int index = 0; index < 2; ++index) {
    if (pending_[index].empty()) continue;
    emit(index == 0 ? ProcessStream::Stdout : ProcessStream::Stderr,
         trim_trailing_space(pending_[index]));
    pending_[index].clear();
  }
}

std::expected<std::vector<fs::path>, NeoForgeError> processor_classpath(
    const NeoForgeProcessor& processor, const NeoForgeLibraryTable& libraries,
    const fs::path& libraries_dir) {
  // The jar must come first: run_neoforge_processor reads the main class from the front entry. It
  // also counts as listed, so a processor naming its own jar again adds nothing.
  auto jar = resolve_processor_library(libraries, libraries_dir, processor.jar);
  if (!jar) return std::unexpected(std::move(jar.error()));
  std::vector<fs::path> classpath = {std::move(*jar)};
  for (const std::string& name : processor.classpath) {
    auto file = resolve_processor_library(libraries, libraries_dir, name);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!path_is_listed(classpath, *file)) classpath.push_back(std::move(*file));
  }
  return classpath;
}

std::expected<std::vector<std::string>, NeoForgeError> processor_arguments(
    const NeoForgeProcessor& processor, const NeoForgeLibraryTable& libraries,
    const fs::path& libraries_dir, const std::map<std::string, std::string>& data) {
  std::vector<std::string> arguments;
  arguments.reserve(processor.args.size());
  for (const std::string& argument : processor.args) {
    // Tested before expansion, so the text between the brackets is looked up as written and a
    // token inside it is not replaced.
    if (argument.size() >= 2 && argument.front() == '[' && argument.back() == ']') {
      auto file = resolve_processor_library(
          libraries, libraries_dir, std::string_view(argument).substr(1, argument.size() - 2));
      if (!file) return std::unexpected(std::move(file.error()));
      arguments.push_back(path_argument(*file));
      continue;
    }
    auto expanded = expand_processor_argument(argument, data);
    if (!expanded) return std::unexpected(std::move(expanded.error()));
    arguments.push_back(std::move(*expanded));
  }
  return arguments;
}

// libraries and data are references held across suspension points, so the caller must keep both
// alive until the coroutine ends; the by-value parameters live in its frame.
asio::awaitable<std::expected<void, NeoForgeError>> run_neoforge_processor(
    BlockingExecutor blocking, NeoForgeProcessor processor, const NeoForgeLibraryTable& libraries,
    fs::path libraries_dir, fs::path game_dir, const std::map<std::string, std::string>& data,
    JavaRuntime java, CancelToken cancel) {
  auto classpath = processor_classpath(processor, libraries, libraries_dir);
  if (!classpath) co_return std::unexpected(std::move(classpath.error()));
  auto read_main_class = [jar = classpath->front()] { return read_jar_main_class(jar); };
  auto main_class = co_await run_blocking(blocking, std::move(read_main_class));
  // Two layers of failure: the outer one is the blocking job itself, the inner one the result of
  // reading the jar.
  if (!main_class) co_return std::unexpected(E::BlockingTask{std::move(main_class.error())});
  if (!*main_class) co_return std::unexpected(std::move(main_class->error()));
  // Resolved before the spawn, so a bad argument fails without a child having started.
  auto arguments = processor_arguments(processor, libraries, libraries_dir, data);
  if (!arguments) co_return std::unexpected(std::move(arguments.error()));

  LaunchSpec spec;
  spec.java_executable = java.executable_path;
  spec.classpath = std::move(*classpath);
  spec.main_class = std::move(**main_class);
  spec.game_arguments = std::move(*arguments);
  spec.working_directory = std::move(game_dir);
  auto executor = co_await asio::this_coro::executor;
  auto child = spawn_supervised_process(executor, std::move(spec));
  if (!child) co_return std::unexpected(E::Process{std::move(child.error())});

  ProcessorOutputLines lines;
  const ProcessorOutputLines::Emit emit = log_output_line;
  for (;;) {
    auto next_output = child->next_output();
    // An empty outer result means cancellation, an empty inner one that both streams have ended.
    auto next = co_await race_cancellation(cancel, std::move(next_output));
    if (!next) {
      child->request_kill();
      // The wait lets the child exit before the caller goes on to remove the staging folder it may
      // be writing to. The exit result is ignored, and text still buffered is not logged.
      auto stopping = wait_process(std::move(*child));
      co_await std::move(stopping);
      co_return std::unexpected(E::Cancelled{});
    }
    if (!*next) break;
    lines.feed(**next, emit);
  }
  // Done before the exit code is looked at, so the last unfinished line of a failing processor
  // still reaches the log.
  lines.finish(emit);

  auto waiting = wait_process(std::move(*child));
  auto exit = co_await std::move(waiting);
  if (!exit) co_return std::unexpected(E::Process{std::move(exit.error())});
  if (exit->exit_code != 0) {
    co_return std::unexpected(E::ProcessorFailed{processor.jar, ExitStatus{exit->exit_code}});
  }
  co_return std::expected<void, NeoForgeError>();
}

asio::awaitable<std::expected<std::uint64_t, NeoForgeError>> run_neoforge_processors(
    BlockingExecutor blocking, const NeoForgeInstallProfile& profile,
    const NeoForgeLibraryTable& libraries, fs::path libraries_dir, fs::path game_dir,
    const std::map<std::string, std::string>& data, JavaRuntime java, CancelToken cancel) {
  std::uint64_t ran = 0;
  for (const NeoForgeProcessor& processor : profile.processors) {
    // Skipped processors take no number: with a server one first and a client one second, the
    // client one is logged as 1.
    if (!is_client_processor(processor)) continue;
    if (cancel_token_is_cancelled(cancel)) co_return std::unexpected(E::Cancelled{});
    log_info(kLogTarget, "running NeoForge processor",
             {{"processor", ran + 1}, {"artifact", processor.jar}});
    auto running = run_neoforge_processor(blocking, processor, libraries, libraries_dir, game_dir,
                                          data, java, cancel);
    auto done = co_await std::move(running);
    if (!done) co_return std::unexpected(std::move(done.error()));
    ++ran;
  }
  co_return ran;
}

asio::awaitable<std::expected<std::vector<GeneratedRecord>, NeoForgeError>>
collect_generated_outputs(BlockingExecutor blocking, std::vector<GeneratedOutput> outputs,
                          fs::path game_dir, FileOps& ops) {
  std::vector<GeneratedRecord> records;
  records.reserve(outputs.size());
  for (GeneratedOutput& output : outputs) {
    if (!path_is_inside(game_dir, output.destination)) {
      co_return std::unexpected(E::InvalidGeneratedOutput{output.destination});
    }
    auto inspect = [staged = output.source] { return inspect_staged(staged); };
    auto inspected = co_await run_blocking_io(blocking, std::move(inspect));
    if (!inspected) co_return std::unexpected(E::ReadGenerated{output.source, inspected.error()});
    if (inspected->type != fs::file_type::regular || inspected->size == 0) {
      co_return std::unexpected(E::InvalidGeneratedOutput{output.source});
    }
    if (has_jar_extension(output.destination)) {
      auto check = [staged = output.source] { return check_generated_jar(staged); };
      auto checked = co_await run_blocking(blocking, std::move(check));
      if (!checked) co_return std::unexpected(E::BlockingTask{std::move(checked.error())});
      if (!*checked) co_return std::unexpected(std::move(checked->error()));
    }
    // Hashed before the move, while the file is still at its staging path.
    auto hashing = sha1_file(blocking, output.source);
    auto sha1 = co_await std::move(hashing);
    if (!sha1) co_return std::unexpected(std::move(sha1.error()));
    auto moving = move_file(blocking, output.source, output.destination, ops);
    auto moved = co_await std::move(moving);
    if (!moved) co_return std::unexpected(std::move(moved.error()));
    records.push_back(GeneratedRecord{output.destination, inspected->size, std::move(*sha1)});
  }
  co_return records;
}

}  // namespace launcher_core
