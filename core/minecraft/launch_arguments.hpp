#pragma once
// From one version's metadata and the values of one launch to the arguments of the game process:
// the `${name}` placeholders, the argument templates their rules allow, the legacy argument
// string, and the classpath. Pure computations; nothing here touches the disk.
//
// Arguments are platform strings: bytes on POSIX, UTF-8 on Windows. Paths are put into them in
// that form, so a path that is not valid Unicode still reaches a POSIX child unchanged.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process/java.hpp"
#include "core/process/launch_spec.hpp"
#include "core/minecraft/launch_error.hpp"
#include "core/minecraft/rules.hpp"
#include "core/minecraft/version_metadata.hpp"

namespace launcher_core {

// The values of one launch that do not come from the version metadata. Holds the access token:
// it has no diagnostic form and is never logged.
struct LaunchContext {
  std::string player_name;
  std::string player_uuid;
  std::string access_token;
  std::string user_type;
  std::filesystem::path game_directory;
  std::filesystem::path assets_root;
  std::filesystem::path natives_directory;
  std::string launcher_name;
  std::string launcher_version;
  std::optional<std::string> quick_play_server;
};

// The value of every placeholder name. Names are matched exactly; the three optional slots fail
// the substitution when they are empty.
struct PlaceholderValues {
  std::string auth_player_name;
  std::string version_name;
  std::string game_directory;
  std::string assets_root;
  std::string auth_uuid;
  std::string auth_access_token;
  std::string clientid;
  std::string auth_xuid;
  std::string user_type;
  std::string natives_directory;
  std::string launcher_name;
  std::string launcher_version;
  std::string classpath;
  std::string library_directory;
  std::string classpath_separator;
  std::optional<std::string> quick_play_multiplayer;  // `${quickPlayMultiplayer}`
  std::optional<std::string> assets_index_name;
  std::optional<std::string> version_type;
};

// The path as a platform string.
std::string path_argument(const std::filesystem::path& path);

// ";" for Windows, ":" elsewhere.
char classpath_separator(OperatingSystem os);

// Replaces every `${name}` of the template by its value. There is no escape and no nesting: a
// "$" without "{" and a "}" outside a placeholder are ordinary text, and an inserted value is
// not scanned again. The first unknown name, empty optional slot or unclosed "${" fails.
std::expected<std::string, PlaceholderError> substitute_placeholders(
    std::string_view text, const PlaceholderValues& values);

// The rules' context of a launch: the target system and the one feature
// "is_quick_play_multiplayer", set exactly when there is a quick-play server.
RuleContext launch_rule_context(OperatingSystem os,
                                const std::optional<std::string>& quick_play_server);

// Splits the legacy `minecraftArguments` string into arguments: Unicode white space outside
// quotes separates; "…" and '…' quote (the other quote character is literal inside); a backslash
// makes the next character literal (a trailing one stays); quoted parts join the text beside
// them; "" gives an empty argument. An unclosed quote fails with InvalidLegacyArguments.
std::expected<std::vector<std::string>, LaunchSpecError> split_legacy_arguments(
    std::string_view text);

// Drops "-cp", "-classpath" or "--class-path" together with an immediately following
// "${classpath}": the classpath is given to the process separately.
void remove_classpath_options(std::vector<std::string>& jvm_templates);

// The artifact path of a classpath library: components split at "/" and "\"; empty components
// and "." after the first are skipped; empty, leading separator, leading drive, leading "." or
// any ".." refuses (and, for Windows, the Windows component rules).
std::optional<std::filesystem::path> classpath_artifact_path(std::string_view text,
                                                             OperatingSystem os);

// The classpath of a version: the artifacts of the libraries its rules allow, in order, under
// `libraries_dir`, then the client jar. Libraries without an artifact add nothing; nothing is
// de-duplicated. An unsafe artifact path fails with InvalidLibraryPath.
std::expected<std::vector<std::filesystem::path>, LaunchSpecError> assemble_classpath(
    const VersionMetadata& metadata, const RuleContext& rules,
    const std::filesystem::path& libraries_dir, const std::filesystem::path& client_jar);

// The process of a version: checks that the runtime's Java major equals the metadata's
// `javaVersion` (when given); builds the classpath (`assemble_classpath`, joined with the
// system's separator); takes the templates the rules allow (`arguments`, else the split legacy
// string as game arguments, else none), drops the classpath options from the JVM list and
// substitutes every placeholder. The rules are evaluated for `os` with the quick-play feature;
// `${classpath_separator}` and the joined classpath use the separator of `os`. The process runs
// in the context's game directory.
std::expected<LaunchSpec, LaunchSpecError> build_launch_arguments(
    const VersionMetadata& metadata, const JavaRuntime& java,
    const std::filesystem::path& libraries_dir, const std::filesystem::path& client_jar,
    const LaunchContext& context, OperatingSystem os);

}  // namespace launcher_core
