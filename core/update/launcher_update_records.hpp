#pragma once
// The records of the launcher's update of itself: the offered release and the hand-over plan.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"

namespace launcher_core::update {

// One offered launcher release, as the update server describes it.
struct Metadata {
  std::string version;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const Metadata&) const = default;
};

// The hand-over plan "plan.json".
struct Plan {
  std::filesystem::path target;
  std::filesystem::path working_directory;
  std::uint32_t parent_pid = 0;
  std::string original_sha256;
  std::optional<std::string> original_readme_sha256;
  std::string executable_sha256;
  std::string readme_sha256;
  bool operator==(const Plan&) const = default;
};

constexpr auto json_record(const Metadata*) {
  using R = Metadata;
  return json::record<R>("Metadata", json::Openness::Open,
                         json::required("version", &R::version), json::required("url", &R::url),
                         json::required("sha256", &R::sha256), json::required("size", &R::size));
}

constexpr auto json_record(const Plan*) {
  using R = Plan;
  return json::record<R>(
      "Plan", json::Openness::Open, json::required("target", &R::target),
      json::required("working_directory", &R::working_directory),
      json::required("parent_pid", &R::parent_pid),
      json::required("original_sha256", &R::original_sha256),
      json::optional("original_readme_sha256", &R::original_readme_sha256),
      json::required("executable_sha256", &R::executable_sha256),
      json::required("readme_sha256", &R::readme_sha256));
}

json::JsonResult<Metadata> parse_update_metadata(std::string_view document);
json::JsonResult<Plan> parse_update_plan(std::string_view document);
// The position of a plan key in declaration order (0 to 6), or 7 for an undeclared key.
std::size_t plan_field_index(std::string_view key);
// The plan as compact JSON; fails only for a path without a Unicode form.
json::JsonResult<std::string> serialize_update_plan(const Plan& plan);

}  // namespace launcher_core::update
