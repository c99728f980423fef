/*
 * Splits a text at both kinds of slash and rebuilds it as a host path, one checked component at a
 * time. Refusals that concern the whole text come first, then those that concern a single name;
 * the first one met ends the work with nullopt, so no partial path gets out.
 */
#include "core/minecraft/relative_path.hpp"

#include <array>
#include <string>

#include "core/errors/text.hpp"
#include "core/files/paths.hpp"

namespace launcher_core {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool is_windows_unsafe_component(std::string_view component) {
  return component.find(':') != std::string_view::npos || is_windows_reserved_name(component);
}

std::optional<std::filesystem::path> checked_relative_path(std::string_view text,
                                                           RelativePathRule rule,
                                                           OperatingSystem os) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '/' || text.front() == '\\') return std::nullopt;
  // Applies for every system, even when the rule accepts colons: "C:x" is refused here, while
  // "ab:x" goes on to the checks by component.
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') return std::nullopt;
  if (rule.refuse_zero_byte && text.find('\0') != std::string_view::npos) return std::nullopt;

  std::filesystem::path result;
  bool any = false;
  std::size_t start = 0;
  // `<=` lets a trailing separator give one last empty name, which is skipped: "a//b/" splits into
  // "a", "", "b" and "", and becomes a/b.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view name = text.substr(start, end - start);
    // The text does not begin with a separator, so the first name is the first component.
    const bool is_first = start == 0;
    start = end + 1;
    if (name.empty()) continue;
    if (name == ".") {
      if (is_first && rule.refuse_leading_dot) return std::nullopt;
      continue;
    }
    if (name == "..") return std::nullopt;
    if (rule.refuse_colon && name.find(':') != std::string_view::npos) return std::nullopt;
    if (os == OperatingSystem::Windows && is_windows_unsafe_component(name)) return std::nullopt;
    std::filesystem::path component = path_from_utf8(name);
    // A name this host reads as a drive ("a:b" on Windows) would replace what came before it.
    if (component.has_root_path()) return std::nullopt;
    result /= component;
    any = true;
  }
  // A text like "./." has only skipped components; without this check the caller would get an
  // empty path, which joined to a root means the root itself.
  if (!any) return std::nullopt;
  return result;
}

}  // namespace launcher_core
