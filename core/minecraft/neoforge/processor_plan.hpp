#pragma once
// Everything the NeoForge processors need before the first one starts: the profile's data table
// with each value resolved to a text or an absolute path (files the installer embeds extracted
// to the staging area on the way), the built-in keys, and the library files the client
// processors will generate with the place each is moved to afterwards. Also the expansion of a
// processor argument, the file of a library descriptor, and the check of a generated jar.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/minecraft/neoforge/metadata.hpp"
#include "core/minecraft/neoforge/neoforge_error.hpp"
#include "core/minecraft/rules.hpp"

namespace launcher_core {

// One library file a client processor generates: where it writes it (staging /
// "generated-libraries" / Maven path) and where it belongs (libraries / Maven path).
struct GeneratedOutput {
  std::filesystem::path source;
  std::filesystem::path destination;
  bool operator==(const GeneratedOutput&) const = default;
};

struct ProcessorPlan {
  // Key -> a literal text or an absolute UTF-8 path, in key order.
  std::map<std::string, std::string> data;
  // In the order of their keys.
  std::vector<GeneratedOutput> outputs;
};

// Folders inside the staging area.
inline constexpr std::string_view kEmbeddedFolder = "embedded";
inline constexpr std::string_view kGeneratedLibrariesFolder = "generated-libraries";

// Whether a processor runs for the client: no sides listed, or "client" among them.
bool is_client_processor(const NeoForgeProcessor& processor);

// Resolves the profile's data (client values) in key order, then adds the built-in keys SIDE,
// MINECRAFT_JAR, MINECRAFT_VERSION, ROOT, INSTALLER and LIBRARY_DIR over any profile entry of
// the same name. A value is 'literal' (the text between the quotes), /entry (extracted from the
// installer to staging/embedded/entry; the absolute path), or [descriptor] (the library's file
// when the table names it, else staging/generated-libraries/<Maven path>, recorded as an output
// when a client processor's argument mentions "{key}"). Anything else fails with
// UnsafeArchiveEntry. Blocking: it writes the embedded files.
std::expected<ProcessorPlan, NeoForgeError> plan_neoforge_processors(
    const NeoForgeInstallProfile& profile, const NeoForgeLibraryTable& libraries,
    const std::filesystem::path& libraries_dir, const std::filesystem::path& staging,
    const std::filesystem::path& installer, const std::filesystem::path& game_folder,
    const std::filesystem::path& client_jar, OperatingSystem os = host_operating_system());

// Expands one processor argument: "{key}" gives the key's data value, "\" makes the next
// character literal, '…' is copied as it is (quotes dropped, nothing inside expanded). Inserted
// values are not scanned again. An unclosed token, quote or trailing "\" fails with
// InvalidProcessorArgument, an unknown key with MissingProcessorToken.
std::expected<std::string, NeoForgeError> expand_processor_argument(
    std::string_view argument, const std::map<std::string, std::string>& data);

// The file of a library descriptor named exactly in the table, under `libraries_dir`.
std::expected<std::filesystem::path, NeoForgeError> resolve_processor_library(
    const NeoForgeLibraryTable& libraries, const std::filesystem::path& libraries_dir,
    std::string_view descriptor);

// The path made absolute against the current directory (not normalised), as UTF-8.
std::expected<std::string, NeoForgeError> absolute_path(const std::filesystem::path& path);

// A generated jar must open as a ZIP archive with at least one entry. Blocking.
std::expected<void, NeoForgeError> check_generated_jar(const std::filesystem::path& path);

}  // namespace launcher_core
