/*
 * Turns a version's metadata into a launch specification in a fixed order: check the files,
 * prepare the natives folder, assemble the arguments. A failing step ends the build and is wrapped
 * in an error kind of its own. The JVM settings come last, because they edit the argument list of
 * a finished specification in place.
 */
#include "core/minecraft/launch.hpp"

#include <system_error>

#include "core/minecraft/game_layout.hpp"
#include "core/minecraft/heap.hpp"
#include "core/minecraft/natives.hpp"
#include "core/files/paths.hpp"

namespace launcher_core {

namespace {

namespace fs = std::filesystem;

// Both follow links.
bool exists_as_file(const fs::path& path) {
  // The error code overload does not throw: a path that cannot be examined gives false and so is
  // reported as missing.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool exists_as_directory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

}  // namespace

std::expected<RuntimeValidationResult, NativeSelectionError> validate_runtime(
    const VersionMetadata& metadata, const std::filesystem::path& game_folder, OperatingSystem os) {
  RuntimeValidationResult result;
  const fs::path client_jar = client_jar_path(game_folder, metadata.id);
  if (!exists_as_file(client_jar))
    result.missing_components.push_back(MissingComponent::ClientJar{client_jar});

  const fs::path libraries = libraries_dir(game_folder);
  const RuleContext rules{{}, os};
  for (const Library& library : metadata.libraries) {
    if (!evaluate_rules(library.rules, rules)) continue;
    // A library without an artifact has no file of its own to check here; its native jars are
    // looked up separately below.
    if (!library.downloads || !library.downloads->artifact) continue;
    const std::string& artifact_path = library.downloads->artifact->path;
    auto relative = sanitize_relative_path(artifact_path, os);
    // A path that cannot be placed under the libraries folder ends the validation, as no file
    // could be named as missing for it.
    if (!relative) {
      return std::unexpected(
          NativeSelectionError::InvalidLibraryArtifactPath{library.name, artifact_path});
    }
    const fs::path path = libraries / *relative;
    if (!exists_as_file(path))
      result.missing_components.push_back(MissingComponent::Library{library.name, path});
  }

  auto natives = resolve_native_archives(metadata, libraries, os);
  if (!natives) return std::unexpected(NativeSelectionError::NativeSelection{natives.error()});
  for (const NativeArchive& archive : *natives) {
    if (!exists_as_file(archive.path)) {
      result.missing_components.push_back(
          MissingComponent::NativeJar{archive.library_name, archive.classifier, archive.path});
    }
  }

  if (metadata.asset_index || !metadata.assets.empty()) {
    const fs::path assets = assets_dir(game_folder);
    if (!exists_as_directory(assets))
      result.missing_components.push_back(MissingComponent::AssetsRoot{assets});
  }
  return result;
}

std::expected<LaunchSpec, RuntimePreparationError> build_vanilla_launch_spec(
    const VersionMetadata& metadata, const JavaRuntime& java,
    const std::filesystem::path& game_folder, const LaunchContext& context, OperatingSystem os,
    FileOps& ops) {
  using E = RuntimePreparationError;
  auto validation = validate_runtime(metadata, game_folder, os);
  if (!validation) return std::unexpected(E::Validation{std::move(validation.error())});
  // Stops before the natives folder is touched, so an incomplete game folder leaves it as it was.
  if (!validation->missing_components.empty()) {
    return std::unexpected(E::IncompleteRuntime{std::move(*validation)});
  }
  const fs::path libraries = libraries_dir(game_folder);
  const fs::path natives = natives_dir(game_folder, metadata.id);
  if (auto prepared = prepare_natives(metadata, libraries, natives, os, ops); !prepared) {
    return std::unexpected(E::NativeExtraction{std::move(prepared.error())});
  }
  // The caller's context is const, so a copy takes the two folders; values the caller set for them
  // are replaced.
  LaunchContext launch = context;
  launch.assets_root = assets_dir(game_folder);
  launch.natives_directory = natives;
  auto spec = build_launch_arguments(metadata, java, libraries,
                                     client_jar_path(game_folder, metadata.id), launch, os);
  if (!spec) return std::unexpected(E::LaunchSpec{std::move(spec.error())});
  return std::move(*spec);
}

std::expected<void, InvalidHeapMemory> apply_vanilla_jvm_settings(LaunchSpec& spec,
                                                                  const LaunchSettings& settings) {
  // Checked before anything changes, so a refused heap leaves the launch specification as it was.
  if (settings.heap_memory &&
      !is_valid_heap(settings.heap_memory->min_memory_mib, settings.heap_memory->max_memory_mib)) {
    return std::unexpected(InvalidHeapMemory(settings.heap_memory->min_memory_mib,
                                             settings.heap_memory->max_memory_mib));
  }
  // Appended before the heap pair is pushed, because the push clears heap arguments from the whole
  // list. With "-Xmx8G" in the settings and a heap of 1024 to 4096, the list starts "-Xms1024M",
  // "-Xmx4096M" and "-Xmx8G" is gone. Without a heap setting, "-Xmx8G" stays.
  append_jvm_arguments(spec.jvm_arguments, settings.jvm_args);
  if (!settings.heap_memory) return {};
  return push_heap_arguments(settings.heap_memory->min_memory_mib,
                             settings.heap_memory->max_memory_mib, spec.jvm_arguments);
}

}  // namespace launcher_core
