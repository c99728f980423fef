#pragma once
// Running the NeoForge installer's client processors (Java programs among the installer's
// libraries) one after another as child processes, their output logged line by line, and then
// putting the files they generated in place with a record of each.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/cancel.hpp"
#include "core/process/java.hpp"
#include "core/process/launch_spec.hpp"
#include "core/minecraft/neoforge/metadata.hpp"
#include "core/minecraft/neoforge/neoforge_error.hpp"
#include "core/minecraft/neoforge/processor_plan.hpp"
#include "core/minecraft/neoforge/runtime_marker.hpp"
#include "core/process/process.hpp"
#include "core/runtime/runtime.hpp"
#include "core/files/temp_file.hpp"

namespace launcher_core {

// Log target of the processors' output lines.
inline constexpr std::string_view kProcessorOutputTarget = "neoforge_processor";
// A line longer than this is logged in chunks of this size, so a child that never ends a line
// cannot make the launcher hold its output without bound.
inline constexpr std::size_t kProcessorLineLimit = 64 * 1024;

// Turns a child's output chunks into lines, one buffer per stream: a line ends at "\n"; its
// trailing white space is removed and invalid UTF-8 is replaced. `finish` gives the last line of
// a stream that did not end with a line feed.
class ProcessorOutputLines {
 public:
  using Emit = std::function<void(ProcessStream, std::string)>;

  explicit ProcessorOutputLines(std::size_t line_limit = kProcessorLineLimit)
      : line_limit_(line_limit) {}

  void feed(const ProcessOutput& chunk, const Emit& emit);
  void finish(const Emit& emit);

 private:
  std::size_t line_limit_;
  std::string pending_[2];
};

// Whether a processor runs for the client is `is_client_processor` (processor_plan.hpp).

// The processor's class path: its jar's file, then the files of its `classpath` names in order,
// a file already listed (component by component) skipped. Names are looked up exactly;
// `UnknownProcessorLibrary` for one the table lacks.
std::expected<std::vector<std::filesystem::path>, NeoForgeError> processor_classpath(
    const NeoForgeProcessor& processor, const NeoForgeLibraryTable& libraries,
    const std::filesystem::path& libraries_dir);

// The processor's arguments: "[name]" (two characters or more) is the file of that library;
// anything else goes through `expand_processor_argument` with the plan's data.
std::expected<std::vector<std::string>, NeoForgeError> processor_arguments(
    const NeoForgeProcessor& processor, const NeoForgeLibraryTable& libraries,
    const std::filesystem::path& libraries_dir, const std::map<std::string, std::string>& data);

// Runs one processor: class path, main class (read from its jar on the blocking pool),
// arguments, then the child (`java` with no JVM arguments, working folder the game folder).
// Its output lines are logged (target `neoforge_processor`; info for stdout, warn for stderr)
// until both streams end; then exit code 0 is success and anything else `ProcessorFailed`.
// A cancellation while it runs kills the child and, once it has exited, gives `Cancelled`.
asio::awaitable<std::expected<void, NeoForgeError>> run_neoforge_processor(
    BlockingExecutor blocking, NeoForgeProcessor processor, const NeoForgeLibraryTable& libraries,
    std::filesystem::path libraries_dir, std::filesystem::path game_dir,
    const std::map<std::string, std::string>& data, JavaRuntime java, CancelToken cancel);

// Runs the client processors of the profile in order, numbered from 1, each announced with
// "running NeoForge processor"; the cancel token is checked before each. Gives how many ran.
asio::awaitable<std::expected<std::uint64_t, NeoForgeError>> run_neoforge_processors(
    BlockingExecutor blocking, const NeoForgeInstallProfile& profile,
    const NeoForgeLibraryTable& libraries, std::filesystem::path libraries_dir,
    std::filesystem::path game_dir, const std::map<std::string, std::string>& data,
    JavaRuntime java, CancelToken cancel);

// Puts every output of the plan in place, in order: the destination must lie inside the game
// folder (`InvalidGeneratedOutput` naming it, before anything is read); the staged file must
// exist (`ReadGenerated`) as a regular file of at least one byte, and a destination ending in
// ".jar" (any case) must be a ZIP archive with an entry (`InvalidGeneratedOutput` naming the
// staged file); then it is hashed and moved over the destination. Outputs moved before a
// failure stay.
asio::awaitable<std::expected<std::vector<GeneratedRecord>, NeoForgeError>>
collect_generated_outputs(BlockingExecutor blocking, std::vector<GeneratedOutput> outputs,
                          std::filesystem::path game_dir, FileOps& ops = real_file_ops());

}  // namespace launcher_core
