#include "core/minecraft/heap.hpp"

#include <algorithm>

namespace launcher_core {

bool is_heap_argument(std::string_view argument) {
  // Each prefix is as long as the shortest text that counts, so a prefix test is the whole rule
  // (texts of 3 characters or fewer never match). The prefixes are ASCII, so testing the bytes
  // gives the same answer as testing the text with invalid sequences replaced.
  return argument.starts_with("-Xms") || argument.starts_with("-Xmx") ||
         argument.starts_with("-XX:InitialHeapSize=") || argument.starts_with("-XX:MaxHeapSize=");
}

void remove_heap_arguments(std::vector<std::string>& arguments) {
  std::erase_if(arguments, [](const std::string& argument) { return is_heap_argument(argument); });
}

std::expected<void, InvalidHeapMemory> push_heap_arguments(std::uint32_t min_mib,
                                                           std::uint32_t max_mib,
                                                           std::vector<std::string>& arguments) {
  if (min_mib == 0 || min_mib > max_mib) {
    return std::unexpected(InvalidHeapMemory(min_mib, max_mib));
  }
  remove_heap_arguments(arguments);
  const std::string pair[] = {"-Xms" + std::to_string(min_mib) + "M",
                              "-Xmx" + std::to_string(max_mib) + "M"};
  arguments.insert(arguments.begin(), std::begin(pair), std::end(pair));
  return {};
}

std::optional<NeoForgeLaunchError::ConflictingMemoryArgument> find_heap_argument(
    std::string_view source, std::span<const std::string> arguments) {
  for (const std::string& argument : arguments) {
    if (is_heap_argument(argument)) {
      return NeoForgeLaunchError::ConflictingMemoryArgument{std::string(source), argument};
    }
  }
  return std::nullopt;
}

void append_jvm_arguments(std::vector<std::string>& arguments, std::span<const std::string> extra) {
  arguments.insert(arguments.end(), extra.begin(), extra.end());
}

}  // namespace launcher_core
