/*
 * Assembles the launch of a NeoForge version on top of its vanilla version. Heap settings and the
 * caller's JVM arguments are checked first, then the two metadata sets are merged, the natives
 * folder is rebuilt and the arguments are built. An error after the rebuild therefore leaves the
 * new natives in place.
 */
#include "core/minecraft/neoforge/launch.hpp"

#include "core/minecraft/game_layout.hpp"
#include "core/minecraft/heap.hpp"
#include "core/minecraft/launcher.hpp"
#include "core/minecraft/natives.hpp"
#include "core/errors/text.hpp"

namespace launcher_core {

std::expected<LaunchSpec, NeoForgeLaunchError> build_neoforge_launch_spec(
    const VersionMetadata& vanilla, const NeoForgeVersionMetadata& neoforge,
    const JavaRuntime& java, const std::filesystem::path& game_folder, const LaunchContext& context,
    const NeoForgeLaunchOptions& options, OperatingSystem os, FileOps& ops) {
  using E = NeoForgeLaunchError;
  if (!is_valid_heap(options.min_memory, options.max_memory)) {
    return std::unexpected(E::InvalidMemory{options.min_memory, options.max_memory});
  }
  if (auto conflict = find_heap_argument(E::kBackendJvmArgs, options.jvm_args)) {
    return std::unexpected(std::move(*conflict));
  }
  auto merged = merge_neoforge_metadata(neoforge, vanilla);
  if (!merged) return std::unexpected(E::LaunchSpec{std::move(merged.error())});

  // Taken from the merged id, so this has to come before that id is overwritten below.
  const std::filesystem::path natives = natives_dir(game_folder, merged->id);
  const std::filesystem::path libraries = libraries_dir(game_folder);
  if (auto prepared = prepare_natives(*merged, libraries, natives, os, ops); !prepared) {
    return std::unexpected(E::NativeExtraction{std::move(prepared.error())});
  }
  // Works on a copy, in which the assets and natives folders replace whatever the caller had set.
  LaunchContext launch = context;
  launch.assets_root = assets_dir(game_folder);
  launch.natives_directory = natives;
  // From here on the vanilla id applies, matching the client jar, which is looked up under that id
  // too.
  merged->id = vanilla.id;
  auto spec = build_launch_arguments(*merged, java, libraries,
                                     client_jar_path(game_folder, vanilla.id), launch, os);
  if (!spec) return std::unexpected(E::LaunchSpec{std::move(spec.error())});

  // The UTF-8 copies serve only the heap check; the arguments passed on below are the unconverted
  // ones.
  std::vector<std::string> version_jvm;
  version_jvm.reserve(spec->jvm_arguments.size());
  for (const std::string& argument : spec->jvm_arguments) {
    version_jvm.push_back(to_utf8_lossy(argument));
  }
  if (auto conflict = find_heap_argument(E::kDistributionMetadata, version_jvm)) {
    return std::unexpected(std::move(*conflict));
  }

  // With 2048 and 4096 this gives "-Xms2048M" and "-Xmx4096M". Both other sources were checked for
  // heap arguments above, so these settings do not compete with theirs. The caller's arguments
  // follow, then those from the metadata.
  std::vector<std::string> jvm = {"-Xms" + std::to_string(options.min_memory) + "M",
                                  "-Xmx" + std::to_string(options.max_memory) + "M"};
  append_jvm_arguments(jvm, options.jvm_args);
  append_jvm_arguments(jvm, spec->jvm_arguments);
  spec->jvm_arguments = std::move(jvm);
  return std::move(*spec);
}

}  // namespace launcher_core
