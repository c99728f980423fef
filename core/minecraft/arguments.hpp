#pragma once
// Launch arguments of a version: plain texts and texts that apply only when their rules allow.

#include <string>
#include <variant>
#include <vector>

#include "core/json/record.hpp"
#include "core/minecraft/rules.hpp"

namespace launcher_core {

// One text (`Single`) or a list of texts (`List`).
struct ArgumentValue {
  std::variant<std::string, std::vector<std::string>> value;

  bool is_list() const { return value.index() == 1; }
  // The texts in order: one for a single value, each element of a list.
  std::vector<std::string> texts() const;
  bool operator==(const ArgumentValue&) const = default;
};

struct ConditionalArgument {
  std::vector<Rule> rules;
  ArgumentValue value;
  bool operator==(const ConditionalArgument&) const = default;
};

// A `Plain` text or a `Conditional` argument.
struct Argument {
  std::variant<std::string, ConditionalArgument> form;

  bool is_plain() const { return form.index() == 0; }
  const std::string* plain() const { return std::get_if<std::string>(&form); }
  const ConditionalArgument* conditional() const { return std::get_if<ConditionalArgument>(&form); }
  bool operator==(const Argument&) const = default;
};

struct MinecraftArguments {
  std::vector<Argument> jvm;
  std::vector<Argument> game;
  bool operator==(const MinecraftArguments&) const = default;
};

constexpr auto json_record(const MinecraftArguments*) {
  using R = MinecraftArguments;
  return json::record<R>("MinecraftArguments", json::Openness::Open,
                         json::defaulted("jvm", &R::jvm), json::defaulted("game", &R::game));
}

// Expands arguments in order: a plain argument gives its text, a conditional one its texts when
// its rules allow, nothing otherwise.
std::vector<std::string> expand_arguments(const std::vector<Argument>& arguments,
                                          const RuleContext& context);

namespace json {

// An argument is read whole first; a text is `Plain`, an object with `rules` and `value` is
// `Conditional`; anything else fails with one message, whatever was wrong inside.
template <>
struct Codec<Argument> {
  static std::string expected() { return "untagged enum Argument"; }
  static JsonResult<void> read(Reader& r, Argument& out);
  static JsonResult<void> write(Writer& w, const Argument& value);
};

}  // namespace json

}  // namespace launcher_core
