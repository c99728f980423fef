#pragma once
// The launch specification of Minecraft started through the NeoForge loader: the loader's version
// metadata merged over Minecraft's, the natives of the loader's version folder, and the heap
// rules of a NeoForge launch (the heap pair always written, heap arguments from elsewhere
// refused).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/process/java.hpp"
#include "core/process/launch_spec.hpp"
#include "core/minecraft/launch_arguments.hpp"
#include "core/minecraft/neoforge/launch_error.hpp"
#include "core/minecraft/neoforge/metadata.hpp"
#include "core/minecraft/rules.hpp"
#include "core/minecraft/version_metadata.hpp"
#include "core/files/temp_file.hpp"

namespace launcher_core {

// What the NeoForge launch flow passes besides the records: the client config's JVM arguments
// and the heap pair in MiB.
struct NeoForgeLaunchOptions {
  std::vector<std::string> jvm_args;
  std::uint32_t min_memory = 0;
  std::uint32_t max_memory = 0;
};

// In order, the first failure ending it: the heap pair (InvalidMemory unless
// 1 <= min <= max); no heap argument among the options' JVM arguments ("backend jvmArgs");
// the merged record; the natives folder <game>/versions/<NeoForge id>/natives rebuilt; the
// arguments built with `${version_name}` the Minecraft id and Minecraft's client jar last on the
// classpath; no heap argument among the resulting JVM arguments ("distribution metadata").
// The JVM arguments are then "-Xms<min>M", "-Xmx<max>M", the options' JVM arguments, and the
// version's. No check of the game folder's files. Blocking (the natives extraction).
std::expected<LaunchSpec, NeoForgeLaunchError> build_neoforge_launch_spec(
    const VersionMetadata& vanilla, const NeoForgeVersionMetadata& neoforge,
    const JavaRuntime& java, const std::filesystem::path& game_folder, const LaunchContext& context,
    const NeoForgeLaunchOptions& options, OperatingSystem os, FileOps& ops = real_file_ops());

}  // namespace launcher_core
