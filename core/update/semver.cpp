/*
 * Parses version strings and orders the results. The parser cuts from the right, first the build
 * part, then the pre-release, and splits what remains into three numbers. Pre-release identifiers
 * stay strings, and the comparison relies on the parser having refused leading zeros in them, so a
 * version filled in by hand must keep that rule.
 */
#include "core/update/semver.hpp"

#include <algorithm>

namespace launcher_core::update {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_character(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// A numeric identifier: digits, no leading zero unless it is "0", at most 2^64-1.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  // Refusing empty text here also makes front() below valid.
  if (!all_digits(text)) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. At 1844674407370955161 a digit 5 still
    // fits and gives 2^64-1, while a 6 lowers the bound to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Empty parts are kept: "1..2" gives three parts and empty text gives one. This is how "1.0.0-"
// and "1.0.0+" reach the identifier check and fail. The views point into the caller's text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool valid_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_identifier_character);
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The build part must go first because it may contain dashes: "1.0.0+a-b" has no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.')) {
      if (!valid_identifier(part)) return std::nullopt;
      version.build.emplace_back(part);
    }
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      if (!valid_identifier(part)) return std::nullopt;
      // The value is dropped; only its form and range matter, so "1.0.0-01" is refused. Build
      // identifiers skip this, so "1.0.0+01" passes.
      if (all_digits(part) && !parse_number(part)) return std::nullopt;
      version.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_number(core[0]);
  const auto minor = parse_number(core[1]);
  const auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // A release ranks above any pre-release of it.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_numeric = all_digits(x);
    const bool y_numeric = all_digits(y);
    if (x_numeric && y_numeric) {
      // Neither has a leading zero, so the longer one is the larger number.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      // With equal lengths, character order is numeric order. The length test came first because
      // plain text order would put "10" below "9".
      if (auto c = x <=> y; c != 0) return c;
    } else if (x_numeric != y_numeric) {
      return x_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // Reached when all shared identifiers are equal: "alpha" (1) ranks below "alpha.1" (2).
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace launcher_core::update
