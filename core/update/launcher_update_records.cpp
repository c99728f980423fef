/*
 * Reads and writes the update's JSON records, taking keys, types and order from the json_record
 * descriptions.
 */
#include "core/update/launcher_update_records.hpp"

namespace launcher_core::update {

json::JsonResult<Metadata> parse_update_metadata(std::string_view document) {
  return json::parse<Metadata>(document);
}

json::JsonResult<Plan> parse_update_plan(std::string_view document) {
  return json::parse<Plan>(document);
}

// The null pointer only picks the Plan overload by its type. "parent_pid" gives 2; 7, one past the
// last index, doubles as "not found yet".
std::size_t plan_field_index(std::string_view key) {
  std::size_t found = 7;
  json::detail::for_each_field(json_record(static_cast<const Plan*>(nullptr)),
                               [&](const auto& field, std::size_t i) {
                                 if (found == 7 && field.key == key) found = i;
                               });
  return found;
}

json::JsonResult<std::string> serialize_update_plan(const Plan& plan) {
  return json::to_json_compact(plan);
}

}  // namespace launcher_core::update
