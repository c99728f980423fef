#pragma once
// Finding a Java runtime of the major version the game needs: look where Java installations
// usually live, run each candidate once with "-version", read the major version it prints.
// Java is never downloaded or installed.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"
#include "core/runtime/operating_system.hpp"

namespace launcher_core {

// A probe running longer than this is killed and counts as failed.
inline constexpr std::chrono::milliseconds kJavaProbeTimeout{15000};

struct JavaRuntime {
  std::filesystem::path executable_path;
  std::uint32_t major_version = 0;

  bool operator==(const JavaRuntime&) const = default;
  std::string debug() const;
};

class JavaError final : public Error {
 public:
  struct JavaNotFound {
    std::uint32_t required_major = 0;
  };
  struct VersionMismatch {
    std::uint32_t required_major = 0;
    std::vector<JavaRuntime> found_runtimes;  // in probe order
  };
  struct FailedToExecute {
    std::filesystem::path executable_path;
    IoError source;
  };
  struct InvalidVersionOutput {
    std::filesystem::path executable_path;
    std::string output;  // shown only in the diagnostic form
  };
  using Variant =
      std::variant<JavaNotFound, VersionMismatch, FailedToExecute, InvalidVersionOutput>;

  // From any one variant (or the variant type), implicitly.
  template <class V>
  requires std::is_constructible_v<Variant, V&&> JavaError(V&& variant)
      : variant_(std::forward<V>(variant)) {}  // NOLINT: implicit
  const Variant& variant() const { return variant_; }

  std::string message() const override;
  const Error* cause() const override;
  std::string debug() const override;

 private:
  Variant variant_;
};

// The environment variables discovery reads; an unset variable is nullopt.
struct JavaEnvironment {
  std::optional<std::string> java_home;
  std::optional<std::string> path;
  std::optional<std::string> program_files;
  std::optional<std::string> program_files_x86;
  std::optional<std::string> local_app_data;
  std::optional<std::string> user_profile;
  // Replaces the system's usual installation folders when set (for development tools and tests
  // that must control what is found); never read from the environment.
  std::optional<std::vector<std::filesystem::path>> installation_folders;

  // JAVA_HOME, PATH, ProgramFiles, ProgramFiles(x86), LOCALAPPDATA and USERPROFILE, read now.
  static JavaEnvironment current();
};

struct JavaSearch {
  OperatingSystem os = host_operating_system();
  JavaEnvironment environment;
  std::chrono::milliseconds probe_timeout = kJavaProbeTimeout;
};

// The major version in a "-version" output: from the first line holding "version" followed by a
// quoted version text whose leading number reads (the second one for the old "1.x" numbering).
std::optional<std::uint32_t> parse_java_version(std::string_view output);

// The entries of a path list such as PATH, as the system separates them: on Windows at ";"
// outside double quotes, the quotes removed (a drive letter's ":" stays in its entry); elsewhere
// at ":". Empty entries are kept: "" gives one empty entry.
std::vector<std::string> split_path_list(OperatingSystem os, std::string_view value);

// The folders whose entries may be Java installations, in search order. Windows: under
// ProgramFiles and ProgramFiles(x86) "Java", "Eclipse Adoptium", "Microsoft", "Amazon Corretto",
// "Azul Systems", "BellSoft"; under LOCALAPPDATA\Programs "Eclipse Adoptium", "Microsoft",
// "Java"; USERPROFILE\.jdks. Linux: /usr/lib/jvm. macOS: /Library/Java/JavaVirtualMachines.
// The environment's `installation_folders`, when set, replace all of them.
std::vector<std::filesystem::path> java_candidate_dirs(OperatingSystem os,
                                                       const JavaEnvironment& environment);

// Every candidate executable in search order: JAVA_HOME's, then one per PATH entry, then one
// per entry of each candidate folder (listed in name order). Empty and relative entries are
// skipped: a relative one would run whatever the launcher's working folder holds. Repeated
// spellings of one path are dropped. Lists folders but does not check that the files exist.
std::vector<std::filesystem::path> java_candidates(OperatingSystem os,
                                                   const JavaEnvironment& environment);

// Finds a runtime of `required_major`. Candidates that exist as regular files (one per actual
// file) are probed one at a time; the first of the right major is returned at once. Otherwise:
// VersionMismatch when any runtime answered, else the first InvalidVersionOutput, else the first
// FailedToExecute, else JavaNotFound. Folder listings and file checks run on `blocking`. A probe
// still running when discovery is abandoned is killed.
boost::asio::awaitable<std::expected<JavaRuntime, JavaError>> discover_java(
    boost::asio::any_io_executor blocking, JavaSearch search, std::uint32_t required_major);

// The same for the launcher's own operating system and current environment.
boost::asio::awaitable<std::expected<JavaRuntime, JavaError>> discover_java(
    boost::asio::any_io_executor blocking, std::uint32_t required_major);

}  // namespace launcher_core
