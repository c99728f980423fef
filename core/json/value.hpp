#pragma once
// A JSON value read whole, for kinds that decide their form only after seeing the entire value
// (an argument that is either a text or a conditional object). Reading it takes the nesting
// budget like any container.

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/reader.hpp"

namespace launcher_core::json {

struct ValueMember;

struct Value {
  struct Null {};
  using Array = std::vector<Value>;
  // Members in document order; repeated keys are kept.
  using Object = std::vector<ValueMember>;

  std::variant<Null, bool, Number, std::string, Array, Object> data;

  bool is_null() const { return std::holds_alternative<Null>(data); }
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const Array* as_array() const { return std::get_if<Array>(&data); }
  const Object* as_object() const { return std::get_if<Object>(&data); }
  const bool* as_bool() const { return std::get_if<bool>(&data); }
};

struct ValueMember {
  std::string first;
  Value second;
};

JsonResult<Value> read_value(Reader& reader);

}  // namespace launcher_core::json
