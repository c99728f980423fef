#pragma once
// Relative paths taken from version metadata and installer profiles, checked before they are
// joined onto a root, by the rules that differ from `sanitize_relative_path` (core/paths.hpp,
// the rule of archive entries and artifact paths): a rule here may refuse a leading "." or
// accept a ":" after the first component. All of them accept "/" and "\" as separators, never
// accept "..", a leading separator or a leading drive, and nothing they accept can resolve
// outside its root.
//
// For Windows, components that Windows would not store under their own name are refused as
// well: reserved device names (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with any extension, in
// any case), names ending in "." or " ", and any ":" (an alternate data stream or a drive).
// Whatever the rules, a component that this host's paths read as a drive ("a:b" on a Windows
// host) is refused: joined, it would replace the components before it.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/minecraft/rules.hpp"

namespace launcher_core {

struct RelativePathRule {
  // A zero byte anywhere refuses the path.
  bool refuse_zero_byte = false;
  // A first component "." refuses the path; otherwise it is skipped like any other ".".
  bool refuse_leading_dot = false;
  // A ":" in any component refuses the path; otherwise only a leading drive ("C:") does.
  bool refuse_colon = false;
};

// The path made of the text's components, or nullopt when the rule (or, for Windows, the Windows
// rules above) refuses it. Empty components and "." components after the first are skipped; no
// component left refuses.
std::optional<std::filesystem::path> checked_relative_path(std::string_view text,
                                                           RelativePathRule rule,
                                                           OperatingSystem os);

// Whether Windows would refuse or redirect a file of this name (see above).
bool is_windows_unsafe_component(std::string_view component);

// The rule for archive entry names and native artifact paths: zero bytes and ":" refuse, a
// leading "." is skipped.
std::optional<std::filesystem::path> sanitize_entry_path(std::string_view text, OperatingSystem os);

}  // namespace launcher_core
