#pragma once
// The launch specification of a plain Minecraft version: check that every file the launch needs
// is in the game folder, rebuild the natives folder, assemble the arguments; then the launch
// request's JVM arguments and heap.

#include <expected>
#include <filesystem>

#include "core/process/java.hpp"
#include "core/process/launch_spec.hpp"
#include "core/minecraft/launch_arguments.hpp"
#include "core/minecraft/launch_error.hpp"
#include "core/minecraft/launcher.hpp"
#include "core/minecraft/rules.hpp"
#include "core/minecraft/runtime_validation.hpp"
#include "core/minecraft/version_metadata.hpp"
#include "core/files/temp_file.hpp"

namespace launcher_core {

// Lists every missing file the launch needs, in this order: the client jar, the artifacts of the
// libraries the rules allow on `os`, their native jars, and the assets folder (when the version
// has an asset index or assets name). A directory where a file is expected counts as missing.
// An unsafe library artifact path or a native jar that cannot be chosen fails instead. Reads
// file metadata only.
std::expected<RuntimeValidationResult, NativeSelectionError> validate_runtime(
    const VersionMetadata& metadata, const std::filesystem::path& game_folder, OperatingSystem os);

// Validates the runtime (any missing file fails with IncompleteRuntime), rebuilds
// <game>/versions/<id>/natives, and builds the arguments with the assets and natives folders of
// the game folder and the version's client jar last on the classpath. Blocking.
std::expected<LaunchSpec, RuntimePreparationError> build_vanilla_launch_spec(
    const VersionMetadata& metadata, const JavaRuntime& java,
    const std::filesystem::path& game_folder, const LaunchContext& context, OperatingSystem os,
    FileOps& ops = real_file_ops());

// What a vanilla launch adds to its specification: the settings' JVM arguments after the
// version's, then, when the settings carry a heap, "-Xms<min>M" and "-Xmx<max>M" first with
// every other heap argument removed.
std::expected<void, InvalidHeapMemory> apply_vanilla_jvm_settings(LaunchSpec& spec,
                                                                  const LaunchSettings& settings);

}  // namespace launcher_core
