/*
 * Converts launch arguments between JSON and memory, and flattens them into the texts that apply
 * in one context. Reading takes a whole JSON value first and then tries its shapes: a text is
 * stored as it is, otherwise the helpers build the rules and the value from the inside out. A
 * nullopt from any helper travels up through its callers until read replaces it with one general
 * error. Expansion works on the stored arguments and leaves them unchanged.
 */
#include "core/minecraft/arguments.hpp"

#include <optional>

#include "core/json/value.hpp"

namespace launcher_core {

std::vector<std::string> ArgumentValue::texts() const {
  if (const auto* single = std::get_if<std::string>(&value)) return {*single};
  // An empty list is valid and gives no texts.
  return std::get<std::vector<std::string>>(value);
}

std::vector<std::string> expand_arguments(const std::vector<Argument>& arguments,
                                          const RuleContext& context) {
  std::vector<std::string> out;
  for (const Argument& argument : arguments) {
    if (const auto* text = argument.plain()) {
      out.push_back(*text);
    } else if (const auto* conditional = argument.conditional()) {
      // Refused rules add nothing, not even an empty text, so no gap is left in the output.
      if (!evaluate_rules(conditional->rules, context)) continue;
      // texts() returns fresh copies, so moving out of them leaves the argument intact for another
      // expansion.
      for (auto& text : conditional->value.texts()) out.push_back(std::move(text));
    }
  }
  return out;
}

namespace json {

namespace {

// The conversions from a whole value; each returns nullopt when the value has another shape.

std::optional<RuleAction> action_from(const Value& value) {
  const auto from_name = [](const std::string& name) -> std::optional<RuleAction> {
    if (name == "allow") return RuleAction::Allow;
    if (name == "disallow") return RuleAction::Disallow;
    return std::nullopt;
  };
  if (const auto* text = value.as_string()) return from_name(*text);
  if (const auto* object = value.as_object()) {
    // An action may also be an object with one key and a null value: {"allow": null} reads like
    // "allow", while {"allow": 1} fails. The size is tested first because front() needs an
    // element.
    if (object->size() != 1 || !object->front().second.is_null()) return std::nullopt;
    return from_name(object->front().first);
  }
  return std::nullopt;
}

// The two levels keep apart a wrong shape and a missing text: the outer optional is empty for a
// number, say, while null gives a filled outer optional with an empty inner one.
std::optional<std::optional<std::string>> optional_text_from(const Value& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (const auto* text = value.as_string()) return std::optional<std::string>(*text);
  return std::nullopt;
}

std::optional<RuleOs> rule_os_from(const Value& value) {
  RuleOs os;
  // This order is both the position in the array form and the index into kKeys below, so the two
  // lists must change together.
  std::optional<std::string>* fields[] = {&os.name, &os.arch, &os.version};
  if (const auto* array = value.as_array()) {
    // The array form may be shorter than three: ["linux", null, "10"] sets name and version, and
    // ["linux"] sets only the name.
    if (array->size() > 3) return std::nullopt;
    for (std::size_t i = 0; i < array->size(); ++i) {
      auto text = optional_text_from((*array)[i]);
      if (!text) return std::nullopt;
      *fields[i] = std::move(*text);
    }
    return os;
  }
  const auto* object = value.as_object();
  if (!object) return std::nullopt;
  constexpr std::string_view kKeys[] = {"name", "arch", "version"};
  bool seen[3] = {false, false, false};
  for (const auto& [key, member] : *object) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (key != kKeys[i]) continue;
      // A repeated key fails even if its first value was null, which is why a flag is kept instead
      // of testing the field. Unknown keys match nothing in the loop and are skipped.
      if (seen[i]) return std::nullopt;
      seen[i] = true;
      auto text = optional_text_from(member);
      if (!text) return std::nullopt;
      *fields[i] = std::move(*text);
    }
  }
  return os;
}

// Null gives a filled outer optional without an os, so rule_from can tell it from a malformed os,
// which fails the rule.
std::optional<std::optional<RuleOs>> optional_os_from(const Value& value) {
  if (value.is_null()) return std::optional<RuleOs>();
  auto os = rule_os_from(value);
  if (!os) return std::nullopt;
  return std::optional<RuleOs>(std::move(*os));
}

std::optional<std::map<std::string, bool>> features_from(const Value& value) {
  const auto* object = value.as_object();
  if (!object) return std::nullopt;
  std::map<std::string, bool> features;
  for (const auto& [key, member] : *object) {
    const bool* flag = member.as_bool();
    if (!flag) return std::nullopt;
    // Unlike the keys of a rule, a repeated feature name is accepted and its later flag wins.
    features.insert_or_assign(key, *flag);
  }
  return features;
}

// Accepts a rule as an array in the order action, os, features, or as an object with those keys.
// Only the action is required: ["allow"] leaves os and features at their defaults, and ["allow",
// null, {"demo": true}] sets one feature and no os.
std::optional<Rule> rule_from(const Value& value) {
  Rule rule;
  if (const auto* array = value.as_array()) {
    if (array->empty() || array->size() > 3) return std::nullopt;
    auto action = action_from((*array)[0]);
    if (!action) return std::nullopt;
    rule.action = *action;
    if (array->size() > 1) {
      auto os = optional_os_from((*array)[1]);
      if (!os) return std::nullopt;
      rule.os = std::move(*os);
    }
    if (array->size() > 2) {
      // Features have no null form: a third element must be an object, though it may be empty.
      auto features = features_from((*array)[2]);
      if (!features) return std::nullopt;
      rule.features = std::move(*features);
    }
    return rule;
  }
  const auto* object = value.as_object();
  if (!object) return std::nullopt;
  bool seen_action = false, seen_os = false, seen_features = false;
  for (const auto& [key, member] : *object) {
    if (key == "action") {
      if (seen_action) return std::nullopt;
      seen_action = true;
      auto action = action_from(member);
      if (!action) return std::nullopt;
      rule.action = *action;
    } else if (key == "os") {
      if (seen_os) return std::nullopt;
      seen_os = true;
      auto os = optional_os_from(member);
      if (!os) return std::nullopt;
      rule.os = std::move(*os);
    } else if (key == "features") {
      if (seen_features) return std::nullopt;
      seen_features = true;
      auto features = features_from(member);
      if (!features) return std::nullopt;
      rule.features = std::move(*features);
    }
  }
  // An object without an action is refused here, because the default in rule would otherwise pass
  // for one that was read.
  if (!seen_action) return std::nullopt;
  return rule;
}

// A list with one element stays a list and is not reduced to a single text, so it is written back
// as an array. One element that is not a text fails the whole value.
std::optional<ArgumentValue> argument_value_from(const Value& value) {
  if (const auto* text = value.as_string()) return ArgumentValue{*text};
  const auto* array = value.as_array();
  if (!array) return std::nullopt;
  std::vector<std::string> texts;
  for (const Value& element : *array) {
    const auto* text = element.as_string();
    if (!text) return std::nullopt;
    texts.push_back(*text);
  }
  return ArgumentValue{std::move(texts)};
}

std::optional<ConditionalArgument> conditional_from(const Value& value) {
  const auto* object = value.as_object();
  if (!object) return std::nullopt;
  std::optional<std::vector<Rule>> rules;
  std::optional<ArgumentValue> argument_value;
  for (const auto& [key, member] : *object) {
    if (key == "rules") {
      // The optional doubles as the duplicate check: it is filled once the first list has been
      // read completely, even if that list is empty.
      if (rules) return std::nullopt;
      const auto* array = member.as_array();
      if (!array) return std::nullopt;
      std::vector<Rule> list;
      for (const Value& element : *array) {
        auto rule = rule_from(element);
        if (!rule) return std::nullopt;
        list.push_back(std::move(*rule));
      }
      rules = std::move(list);
    } else if (key == "value") {
      if (argument_value) return std::nullopt;
      argument_value = argument_value_from(member);
      if (!argument_value) return std::nullopt;
    }
  }
  // Both keys are required, in either order. An empty rules array counts as present.
  if (!rules || !argument_value) return std::nullopt;
  return ConditionalArgument{std::move(*rules), std::move(*argument_value)};
}

}  // namespace

JsonResult<void> Codec<Argument>::read(Reader& r, Argument& out) {
  auto value = read_value(r);
  // An error from reading the value itself is passed on unchanged; the general message below is
  // for well-formed values of the wrong shape.
  if (!value) return std::unexpected(std::move(value.error()));
  if (const auto* text = value->as_string()) {
    out.form = *text;
    return {};
  }
  // out is assigned only after the whole conversion has succeeded, so a failed read leaves it as
  // it was.
  if (auto conditional = conditional_from(*value)) {
    out.form = std::move(*conditional);
    return {};
  }
  // No position yet: the list that holds the argument places it.
  return std::unexpected(custom_error("data did not match any variant of untagged enum Argument"));
}

JsonResult<void> Codec<Argument>::write(Writer& w, const Argument& value) {
  if (const auto* text = value.plain()) {
    w.string(*text);
    return {};
  }
  // The form has just two alternatives, so one that is not plain holds a conditional and the
  // pointer is not null.
  const auto& conditional = *value.conditional();
  w.begin_object();
  w.key("rules");
  if (auto result = Codec<std::vector<Rule>>::write(w, conditional.rules); !result) return result;
  w.key("value");
  // The stored alternative decides the shape, so "a" and ["a"] each keep their own form when
  // written.
  if (const auto* single = std::get_if<std::string>(&conditional.value.value)) {
    w.string(*single);
  } else {
    w.begin_array();
    for (const auto& text : std::get<std::vector<std::string>>(conditional.value.value)) {
      w.string(text);
    }
    w.end_array();
  }
  w.end_object();
  return {};
}

}  // namespace json

}  // namespace launcher_core
