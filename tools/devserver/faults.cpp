/*
 * Turns JSON documents and command-line text into fault switches, writes them back as JSON, and
 * tests a rule against a request. Enum names go through the same JSON tables in both forms, so a
 * switch knows the words a document knows, with dashes allowed for underscores. Parse failures
 * come back as message text for the caller to show.
 */
#include "tools/devserver/faults.hpp"

#include <charconv>

#include "core/json/value.hpp"

namespace devserver {

// A rule without a method fits any method. A prefix is compared as plain text, not by path
// segment: "/assets" with `prefix` also matches "/assets2". `times` plays no part here.
bool FaultRule::matches(std::string_view request_method, std::string_view request_path) const {
  if (method && *method != request_method) return false;
  return prefix ? request_path.starts_with(path) : request_path == path;
}

std::expected<Faults, std::string> parse_faults(std::string_view json) {
  auto faults = launcher_core::json::parse<Faults>(json);
  if (!faults) return std::unexpected(faults.error().message());
  for (const auto& rule : faults->rules) {
    // `empty()` has to be asked first, since `front()` on an empty string is undefined.
    if (rule.path.empty() || rule.path.front() != '/') {
      return std::unexpected("a rule's path must start with \"/\": " + rule.path);
    }
    if (rule.action == FaultAction::WrongLength && !rule.content_length) {
      return std::unexpected(std::string("a wrong_length rule needs contentLength"));
    }
  }
  return *faults;
}

// A parsed `Faults` holds default bot switches even when the document named none, so the raw text
// is read again to see whether the key is there. `"telegram": {}` counts as set; text that is not
// a JSON object gives false.
bool faults_set_telegram(std::string_view json) {
  launcher_core::json::Reader reader(json);
  auto document = launcher_core::json::read_value(reader);
  if (!document) return false;
  const auto* members = document->as_object();
  if (members == nullptr) return false;
  for (const auto& member : *members) {
    if (member.first == "telegram") return true;
  }
  return false;
}

std::string faults_json(const Faults& faults) {
  auto text = launcher_core::json::to_json_pretty(faults);
  return text ? *text : std::string("{}");
}

// Quotes the text so the JSON enum table can look it up: other-nickname becomes "other_nickname".
std::expected<AuthMode, std::string> parse_auth_mode(std::string_view text) {
  std::string quoted = "\"" + std::string(text) + "\"";
  for (auto& c : quoted) {
    if (c == '-') c = '_';
  }
  auto mode = launcher_core::json::parse<AuthMode>(quoted);
  if (!mode) return std::unexpected("unknown auth mode " + std::string(text));
  return *mode;
}

// Cuts the text from the left. "status:503:/api/x" gives the action "status", then the value 503,
// and leaves "/api/x" as the path.
std::expected<FaultRule, std::string> parse_fault_switch(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::unexpected("no action in " + std::string(text));
  std::string action_name(text.substr(0, colon));
  for (auto& c : action_name) {
    if (c == '-') c = '_';
  }
  auto action = launcher_core::json::parse<FaultAction>("\"" + action_name + "\"");
  if (!action) return std::unexpected("unknown fault " + action_name);
  std::string_view rest = text.substr(colon + 1);
  FaultRule rule;
  rule.action = *action;
  // Moves `rest` past the value and its colon, so calls must follow the order of the fields.
  // Colons left in the path stay untouched.
  auto take_value = [&]() -> std::expected<std::string, std::string> {
    const auto next = rest.find(':');
    if (next == std::string_view::npos) {
      return std::unexpected("fault " + action_name + " needs a value before the path");
    }
    std::string value(rest.substr(0, next));
    rest = rest.substr(next + 1);
    return value;
  };
  auto take_number = [&]() -> std::expected<std::uint64_t, std::string> {
    auto value = take_value();
    if (!value) return std::unexpected(value.error());
    std::uint64_t number = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), number);
    // `from_chars` stops at the first non-digit, so "5x" is caught only by the `end` check.
    if (ec != std::errc() || end != value->data() + value->size()) {
      return std::unexpected("not a number: " + *value);
    }
    return number;
  };
  if (rule.action == FaultAction::Status) {
    auto code = take_number();
    if (!code) return std::unexpected(code.error());
    rule.status = static_cast<std::uint32_t>(*code);
  } else if (rule.action == FaultAction::Delay) {
    auto ms = take_number();
    if (!ms) return std::unexpected(ms.error());
    rule.delay_ms = *ms;
  } else if (rule.action == FaultAction::WrongLength) {
    auto value = take_value();
    if (!value) return std::unexpected(value.error());
    rule.content_length = *value;
  }
  if (rest.empty() || rest.front() != '/') {
    return std::unexpected("a fault's path must start with \"/\": " + std::string(rest));
  }
  if (rest.back() == '*') {
    rule.prefix = true;
    rest.remove_suffix(1);
  }
  rule.path = std::string(rest);
  return rule;
}

}  // namespace devserver
