#pragma once
// Semantic Versioning 2.0.0: parsing and precedence. Build metadata is read and ignored.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core::update {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Pre-release identifiers in order; empty for a release.
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly: numbers without leading zeros (0 itself is
// fine), identifiers of [0-9A-Za-z-], numeric pre-release identifiers without leading zeros, no
// "v" prefix, no blanks. A number above 2^64-1 is refused too.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: major, minor and patch numerically; a pre-release ranks below the same release;
// pre-release identifiers one by one (numeric ones numerically and below alphanumeric ones,
// alphanumeric ones by ASCII order, a shorter list of equal prefix lower). Build metadata does
// not count.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace launcher_core::update
