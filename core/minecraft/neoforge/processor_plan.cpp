/*
 * Resolves, before a processor starts, the texts and paths its arguments may refer to, and
 * supplies the helpers for expanding an argument, finding a library's file and checking a
 * generated jar. Planning walks the profile's data table once, extracting embedded files as it
 * meets them, and returns the map that argument expansion reads and the list of outputs to move
 * once the processors have run. The functions share no state. The first error is returned as a
 * value and ends the call, so files extracted before it stay in staging.
 */
#include "core/minecraft/neoforge/processor_plan.hpp"

#include <algorithm>
#include <system_error>
#include <variant>

#include "core/minecraft/neoforge/installer_archive.hpp"
#include "core/files/temp_file.hpp"
#include "core/errors/text.hpp"
#include "core/files/zip.hpp"

namespace launcher_core {

namespace {

// The length check matters for a lone quote, which is both front and back: callers cut with
// substr(1, size - 2), and a size of 1 would wrap around. Two quotes with nothing between pass and
// give an empty text.
bool is_enclosed(std::string_view value, char open, char close) {
  return value.size() >= 2 && value.front() == open && value.back() == close;
}

// The closing brace is part of the search text, so the key A is found in "x={A}" but not in
// "{AB}".
bool mentioned_by_client_processor(const NeoForgeInstallProfile& profile, std::string_view key) {
  const std::string token = "{" + std::string(key) + "}";
  return std::any_of(profile.processors.begin(), profile.processors.end(),
                     [&](const NeoForgeProcessor& processor) {
                       return is_client_processor(processor) &&
                              std::any_of(processor.args.begin(), processor.args.end(),
                                          [&](const std::string& argument) {
                                            return argument.find(token) != std::string::npos;
                                          });
                     });
}

// Extracts an installer entry to staging/embedded/<relative> and gives the file's path.
std::expected<std::filesystem::path, NeoForgeError> extract_embedded(
    const std::filesystem::path& installer, std::string_view entry,
    const std::filesystem::path& relative, const std::filesystem::path& staging) {
  auto bytes = read_archive_entry(installer, entry, kNoEntryLimit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::filesystem::path target = staging / kEmbeddedFolder / relative;
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  if (error)
    return std::unexpected(NeoForgeError::WriteGenerated{target.parent_path(), IoError(error)});
  if (auto written = write_file_atomically(target, *bytes); !written) {
    return std::unexpected(NeoForgeError::WriteGenerated{target, std::move(written.error())});
  }
  return target;
}

}  // namespace

bool is_client_processor(const NeoForgeProcessor& processor) {
  return processor.sides.empty() || std::find(processor.sides.begin(), processor.sides.end(),
                                              "client") != processor.sides.end();
}

std::expected<ProcessorPlan, NeoForgeError> plan_neoforge_processors(
    const NeoForgeInstallProfile& profile, const NeoForgeLibraryTable& libraries,
    const std::filesystem::path& libraries_dir, const std::filesystem::path& staging,
    const std::filesystem::path& installer, const std::filesystem::path& game_folder,
    const std::filesystem::path& client_jar, OperatingSystem os) {
  using E = NeoForgeError;
  const auto unsafe = [](const std::string& value) {
    return std::unexpected(E::Metadata{InstallProfileError::UnsafeArchiveEntry{value}});
  };
  ProcessorPlan plan;
  for (const auto& [key, sided] : profile.data) {
    const std::string& value = sided.client;
    std::filesystem::path file;
    // A literal skips the path step at the end of the loop, which would otherwise turn 'abc' into
    // a path under the current directory.
    if (is_enclosed(value, '\'', '\'')) {
      plan.data[key] = value.substr(1, value.size() - 2);
      continue;
    }
    if (value.starts_with('/')) {
      // The archive is searched with the entry's own spelling, while the parsed relative path
      // names the file on disk: /data/a.bin is read as data/a.bin and lands in
      // staging/embedded/data/a.bin.
      const std::string_view entry = std::string_view(value).substr(1);
      auto relative = parse_relative_path(entry, os);
      if (!relative) return unsafe(value);
      auto extracted = extract_embedded(installer, entry, *relative, staging);
      if (!extracted) return std::unexpected(std::move(extracted.error()));
      file = std::move(*extracted);
    } else if (is_enclosed(value, '[', ']')) {
      const std::string descriptor = value.substr(1, value.size() - 2);
      // A library in the table gets its final path and is not recorded as an output, so nothing is
      // moved for it.
      if (auto known = libraries.find(descriptor); known != libraries.end()) {
        file = libraries_dir / known->second.path;
      } else {
        auto maven_path = maven_artifact_path(descriptor, os);
        if (!maven_path) return std::unexpected(E::Metadata{std::move(maven_path.error())});
        file = staging / kGeneratedLibrariesFolder / *maven_path;
        // Collecting fails when a staged output is absent, so a file that no client processor is
        // pointed to must stay off the list. Its path still enters the data map.
        if (mentioned_by_client_processor(profile, key)) {
          plan.outputs.push_back(GeneratedOutput{file, libraries_dir / *maven_path});
        }
      }
    } else {
      return unsafe(value);
    }
    // Processors run with the game folder as working directory, so a path relative to the
    // launcher's own directory would point elsewhere.
    auto absolute = absolute_path(file);
    if (!absolute) return std::unexpected(std::move(absolute.error()));
    plan.data[key] = std::move(*absolute);
  }

  // Filled in after the loop so that these values win. A profile entry of the same name is still
  // resolved first, and a malformed one fails the plan before this point.
  const std::pair<std::string_view, const std::filesystem::path*> built_in_paths[] = {
      {"MINECRAFT_JAR", &client_jar},
      {"ROOT", &game_folder},
      {"INSTALLER", &installer},
      {"LIBRARY_DIR", &libraries_dir},
  };
  for (const auto& [key, path] : built_in_paths) {
    auto absolute = absolute_path(*path);
    if (!absolute) return std::unexpected(std::move(absolute.error()));
    plan.data[std::string(key)] = std::move(*absolute);
  }
  plan.data["SIDE"] = "client";
  plan.data["MINECRAFT_VERSION"] = profile.minecraft;
  return plan;
}

// One pass from left to right, each branch moving pos past what it consumed. With A set to /g, the
// argument o={A}/'x y'\{ gives o=/g/x y{.
std::expected<std::string, NeoForgeError> expand_processor_argument(
    std::string_view argument, const std::map<std::string, std::string>& data) {
  using E = NeoForgeError;
  const auto invalid = [&] {
    return std::unexpected(E::InvalidProcessorArgument{std::string(argument)});
  };
  std::string out;
  std::size_t pos = 0;
  while (pos < argument.size()) {
    const char c = argument[pos];
    if (c == '{') {
      const std::size_t close = argument.find('}', pos + 1);
      if (close == std::string_view::npos) return invalid();
      const std::string key(argument.substr(pos + 1, close - pos - 1));
      const auto value = data.find(key);
      if (value == data.end()) return std::unexpected(E::MissingProcessorToken{key});
      out += value->second;
      pos = close + 1;
    } else if (c == '\\') {
      // Just one byte is taken. For a multi-byte UTF-8 character the rest follows through the last
      // branch, as its bytes match none of the special characters.
      if (pos + 1 >= argument.size()) return invalid();
      out += argument[pos + 1];
      pos += 2;
    } else if (c == '\'') {
      // A backslash has no effect inside quotes, so the next quote ends the text even right after
      // one.
      const std::size_t close = argument.find('\'', pos + 1);
      if (close == std::string_view::npos) return invalid();
      out += argument.substr(pos + 1, close - pos - 1);
      pos = close + 1;
    } else {
      out += c;
      ++pos;
    }
  }
  return out;
}

std::expected<std::filesystem::path, NeoForgeError> resolve_processor_library(
    const NeoForgeLibraryTable& libraries, const std::filesystem::path& libraries_dir,
    std::string_view descriptor) {
  const auto found = libraries.find(std::string(descriptor));
  if (found == libraries.end()) {
    return std::unexpected(NeoForgeError::UnknownProcessorLibrary{std::string(descriptor)});
  }
  return libraries_dir / found->second.path;
}

std::expected<std::string, NeoForgeError> absolute_path(const std::filesystem::path& path) {
  std::filesystem::path absolute = path;
  // An absolute path needs no current directory and so cannot fail on one. A relative one is
  // merely joined: ../x under /a/b becomes /a/b/../x.
  if (!path.is_absolute()) {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) return std::unexpected(NeoForgeError::CurrentDirectory{IoError(error)});
    absolute = current / path;
  }
  auto text = path_to_utf8(absolute);
  if (!text) return std::unexpected(NeoForgeError::NonUnicodePath{});
  return std::move(*text);
}

std::expected<void, NeoForgeError> check_generated_jar(const std::filesystem::path& path) {
  auto zip = ZipArchive::open(path);
  if (!zip) {
    // An I/O failure keeps its cause; other reasons for not opening are reported as invalid
    // output.
    if (auto* io = std::get_if<IoError>(&zip.error())) {
      return std::unexpected(NeoForgeError::ReadGenerated{path, std::move(*io)});
    }
    return std::unexpected(NeoForgeError::InvalidGeneratedOutput{path});
  }
  if (zip->entry_count() == 0) return std::unexpected(NeoForgeError::InvalidGeneratedOutput{path});
  return {};
}

}  // namespace launcher_core
