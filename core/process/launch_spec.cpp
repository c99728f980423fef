/*
 * Joins classpath entries into one text, stopping at the first that holds a quote or the
 * separator.
 */
#include "core/process/launch_spec.hpp"

#include "core/errors/text.hpp"

namespace launcher_core {

std::expected<std::string, PathListJoinError> join_classpath(
    std::span<const std::filesystem::path> entries, char separator) {
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string entry = path_platform_string(entries[i]);
    if (entry.find('"') != std::string::npos) return std::unexpected(PathListJoinError('"'));
    if (entry.find(separator) != std::string::npos) {
      return std::unexpected(PathListJoinError(separator));
    }
    // Testing the index, not the text, keeps the separator after an empty first entry.
    if (i > 0) joined += separator;
    joined += entry;
  }
  return joined;
}

}  // namespace launcher_core
