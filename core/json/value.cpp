/*
 * Builds a complete JSON value in memory by recursive descent over a shared Reader. read_value
 * picks the form from the next byte that is not whitespace, and read_container handles arrays and
 * objects by calling read_value again for each element or member value. The Reader carries the
 * position and the nesting budget through the recursion, so each container takes one level on
 * entry and gives it back once its loop ends. The first failure ends the read, and no partly built
 * value is returned.
 */
#include "core/json/value.hpp"

namespace launcher_core::json {

namespace {

// Expects the reader to stand on the opening bracket, which is eaten here once the level has been
// granted. A failure inside the loops is kept in `ret` and breaks out, rather than returning, so
// that leave() still runs and the level is given back.
JsonResult<Value> read_container(Reader& r, bool is_array) {
  if (auto budget = r.enter(); !budget) return std::unexpected(std::move(budget.error()));
  r.eat();
  Value value;
  JsonResult<void> ret;
  bool first = true;
  if (is_array) {
    Value::Array items;
    while (true) {
      auto more = r.has_next_element(first);
      if (!more) {
        ret = std::unexpected(std::move(more.error()));
        break;
      }
      if (!*more) break;
      auto item = read_value(r);
      if (!item) {
        ret = std::unexpected(std::move(item.error()));
        break;
      }
      items.push_back(std::move(*item));
    }
    value.data = std::move(items);
  } else {
    Value::Object members;
    while (true) {
      auto key = r.next_key(first);
      if (!key) {
        ret = std::unexpected(std::move(key.error()));
        break;
      }
      // An empty optional inside a successful result means the object has no further member;
      // `**key` below is the text of a key that was found.
      if (!*key) break;
      if (ret = r.parse_object_colon(); !ret) break;
      auto member = read_value(r);
      if (!member) {
        ret = std::unexpected(std::move(member.error()));
        break;
      }
      members.push_back(ValueMember{std::move(**key), std::move(*member)});
    }
    value.data = std::move(members);
  }
  r.leave();
  auto end = is_array ? r.end_seq() : r.end_map();
  // An error from inside the container takes precedence over one about its closing bracket, which
  // is often just a consequence of the first.
  if (!ret) return std::unexpected(r.fix_position(std::move(ret.error())));
  if (!end) return std::unexpected(r.fix_position(std::move(end.error())));
  return value;
}

}  // namespace

JsonResult<Value> read_value(Reader& r) {
  const auto c = r.parse_whitespace();
  if (!c) return std::unexpected(r.peek_error(Code::EofWhileParsingValue));
  Value value;
  switch (*c) {
    case 'n':
      r.eat();
      // The first letter is already eaten, so only the remaining letters are matched. `value`
      // needs no assignment, because a default variant holds its first alternative, Null.
      if (auto ident = r.parse_ident("ull"); !ident) return std::unexpected(ident.error());
      return value;
    case 't':
    case 'f':
      r.eat();
      if (auto ident = r.parse_ident(*c == 't' ? "rue" : "alse"); !ident) {
        return std::unexpected(ident.error());
      }
      value.data = *c == 't';
      return value;
    case '-': {
      r.eat();
      auto number = r.parse_number(false);
      if (!number) return std::unexpected(number.error());
      value.data = *number;
      return value;
    }
    case '"': {
      r.eat();
      auto text = r.parse_str();
      if (!text) return std::unexpected(text.error());
      value.data = std::move(*text);
      return value;
    }
    case '[':
      return read_container(r, true);
    case '{':
      return read_container(r, false);
    default:
      if (*c >= '0' && *c <= '9') {
        // Unlike the minus sign above, the first digit is left for parse_number to read: "-5"
        // arrives there as "5" with false, "5" as "5" with true.
        auto number = r.parse_number(true);
        if (!number) return std::unexpected(number.error());
        value.data = *number;
        return value;
      }
      return std::unexpected(r.peek_error(Code::ExpectedSomeValue));
  }
}

}  // namespace launcher_core::json
