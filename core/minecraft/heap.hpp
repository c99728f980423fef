#pragma once
// The game's heap size: which JVM arguments set it, the launcher's own pair of heap arguments and
// where it goes, and the check that refuses heap arguments from elsewhere.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/minecraft/launch_error.hpp"
#include "core/minecraft/neoforge/launch_error.hpp"

namespace launcher_core {

// A heap argument sets the initial or the maximum heap: "-Xms…", "-Xmx…",
// "-XX:InitialHeapSize=…" or "-XX:MaxHeapSize=…" (exact case). The argument is read as UTF-8
// with invalid sequences replaced.
bool is_heap_argument(std::string_view argument);

// Removes every heap argument; the others keep their order.
void remove_heap_arguments(std::vector<std::string>& arguments);

// Replaces the heap arguments of `arguments` by "-Xms<min>M", "-Xmx<max>M" at its front. A pair
// outside 1 <= min <= max is refused and the list is left as it was.
std::expected<void, InvalidHeapMemory> push_heap_arguments(std::uint32_t min_mib,
                                                           std::uint32_t max_mib,
                                                           std::vector<std::string>& arguments);

// The first heap argument among `arguments` (texts of 3 characters or fewer are skipped), as the
// refusal that names where it came from (`source`, for example "backend jvmArgs").
std::optional<NeoForgeLaunchError::ConflictingMemoryArgument> find_heap_argument(
    std::string_view source, std::span<const std::string> arguments);

// Appends `extra` in order.
void append_jvm_arguments(std::vector<std::string>& arguments, std::span<const std::string> extra);

}  // namespace launcher_core
