/*
 * Walks the rules in order and lets each one that applies overwrite the verdict; a rule applies
 * when both its system condition and its feature condition hold.
 */
#include "core/minecraft/rules.hpp"

namespace launcher_core {

namespace {

bool os_condition_holds(const std::optional<RuleOs>& os, OperatingSystem context_os) {
  if (!os) return true;
  // The context knows no architecture or version, so a rule that names either never applies,
  // whether it allows or disallows.
  if (os->arch || os->version) return false;
  return !os->name || *os->name == operating_system_name(context_os);
}

bool feature_condition_holds(const std::map<std::string, bool>& wanted,
                             const std::map<std::string, bool>& features) {
  for (const auto& [name, value] : wanted) {
    const auto found = features.find(name);
    // A feature absent from the context counts as false, so a rule that wants it false holds.
    const bool actual = found != features.end() && found->second;
    if (actual != value) return false;
  }
  return true;
}

}  // namespace

bool evaluate_rules(std::span<const Rule> rules, const RuleContext& context) {
  if (rules.empty()) return true;
  bool allowed = false;
  for (const Rule& rule : rules) {
    if (os_condition_holds(rule.os, context.os) &&
        feature_condition_holds(rule.features, context.features)) {
      allowed = rule.action == RuleAction::Allow;
    }
  }
  return allowed;
}

}  // namespace launcher_core
