#pragma once
// Allow/disallow rules of libraries and launch arguments, and their evaluation against an
// operating system and a set of features.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/runtime/operating_system.hpp"

namespace launcher_core {

struct RuleContext {
  std::map<std::string, bool> features;
  OperatingSystem os = OperatingSystem::Windows;
};

enum class RuleAction { Allow, Disallow };

struct RuleOs {
  std::optional<std::string> name;
  std::optional<std::string> arch;
  std::optional<std::string> version;
  bool operator==(const RuleOs&) const = default;
};

struct Rule {
  RuleAction action = RuleAction::Allow;
  std::optional<RuleOs> os;
  std::map<std::string, bool> features;
  bool operator==(const Rule&) const = default;
};

constexpr auto json_enum(const RuleAction*) {
  return json::enumeration<RuleAction>({{RuleAction::Allow, "allow"}, {RuleAction::Disallow, "disallow"}});
}

constexpr auto json_record(const RuleOs*) {
  using R = RuleOs;
  return json::record<R>("RuleOs", json::Openness::Open,
                         json::optional_defaulted("name", &R::name),
                         json::optional_defaulted("arch", &R::arch),
                         json::optional_defaulted("version", &R::version));
}

constexpr auto json_record(const Rule*) {
  using R = Rule;
  return json::record<R>("Rule", json::Openness::Open, json::required("action", &R::action),
                         json::optional_defaulted("os", &R::os),
                         json::defaulted("features", &R::features));
}

// True when the rules allow the library or argument: an empty list allows; otherwise the last
// rule that applies decides, and no applying rule means no.
bool evaluate_rules(std::span<const Rule> rules, const RuleContext& context);

}  // namespace launcher_core
