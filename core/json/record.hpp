/*
 * Converts between JSON text and C++ values, with the code for each kind of value chosen at
 * compile time by its type. Reading starts in parse, which makes one Reader and hands it down
 * through nested Codec reads; they share its byte position and its nesting budget, so each must
 * stop exactly after its own value. Container reads take a unit of budget, eat the opening
 * bracket, fill a local value, give the unit back and read the closing bracket. Errors raised
 * without a position gain one on the way up. Writing starts in to_json and passes one Writer down
 * the same way, following the field tables that drive reading.
 */
#pragma once
// Typed JSON reading and writing. A record declares its fields as a table (key, member, presence)
// and whether it is open (undeclared keys skipped) or closed (refused):
//
//   inline constexpr auto json_record(const ClientServer*) {
//     return json::record<ClientServer>("ClientServer", json::Openness::Open,
//                                       json::required("name", &ClientServer::name),
//                                       json::required("address", &ClientServer::address));
//   }
//
// The declaration is found by argument-dependent lookup. A record is read from an object or from
// an array of its field values in declaration order, and written as an object in that order.
// Value kinds: std::string, std::uint32_t, std::uint64_t, bool, std::vector<T>,
// std::map<std::string, T> (keys kept in byte order, a repeated key keeps the later value),
// std::optional<T>, std::filesystem::path, enumerations declared with json_enum, records, and
// any type with its own Codec specialisation.

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json/error.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/errors/text.hpp"
#include "core/net/url.hpp"

namespace launcher_core::json {

// How an absent key (object form) or a missing element (array form) is taken.
enum class Presence {
  // A std::optional member may be declared this way too: its key must then be present, but null is
  // accepted as none.
  Required,           // absent: missing field; null refused unless the kind accepts it
  Optional,           // std::optional: absent key gives none; its array element must be there
  Defaulted,          // absent key or missing element gives the default value
  OptionalDefaulted,  // std::optional: absent key or missing element gives none
};

enum class Openness { Open, Closed };

template <class R, class T>
struct Field {
  using Record = R;
  using Type = T;
  std::string_view key;
  T R::*member;
  Presence presence;

  constexpr bool required_in_object() const { return presence == Presence::Required; }
  // With required_in_object this settles what an absent field does: Required fails in both forms,
  // Optional fails only in the array form, and the two defaulted kinds fail in neither.
  constexpr bool defaulted_in_array() const {
    return presence == Presence::Defaulted || presence == Presence::OptionalDefaulted;
  }
};

template <class R, class T>
constexpr Field<R, T> required(std::string_view key, T R::*member) {
  return {key, member, Presence::Required};
}
// T is deduced from inside std::optional, so using this on a member of another type does not
// compile. An absent key leaves the member as the record's own initialisation made it.
template <class R, class T>
constexpr Field<R, std::optional<T>> optional(std::string_view key, std::optional<T> R::*member) {
  return {key, member, Presence::Optional};
}
// The default is whatever a value-initialised R holds in this member, so a member initialiser in
// the record sets what an absent key yields.
template <class R, class T>
constexpr Field<R, T> defaulted(std::string_view key, T R::*member) {
  return {key, member, Presence::Defaulted};
}
template <class R, class T>
constexpr Field<R, std::optional<T>> optional_defaulted(std::string_view key,
                                                        std::optional<T> R::*member) {
  return {key, member, Presence::OptionalDefaulted};
}

template <class R, class... Fs>
struct RecordDesc {
  // The name and the field keys are views that own no text, so declarations should pass string
  // literals or other storage that outlives the program's use of the table.
  std::string_view name;
  Openness openness;
  std::tuple<Fs...> fields;
  // Sizes the array of seen flags in the object reader and gives the element count in length
  // errors.
  static constexpr std::size_t size = sizeof...(Fs);
};

template <class R, class... Fs>
constexpr RecordDesc<R, Fs...> record(std::string_view name, Openness openness, Fs... fields) {
  return {name, openness, std::tuple<Fs...>(fields...)};
}

// A unit-variant enumeration read from its variant name (or from {"name": null}).
template <class E, std::size_t N>
struct EnumDesc {
  std::array<std::pair<E, std::string_view>, N> variants;
};

// Taking the array by reference lets N be deduced from the list. The pairs are copied one by one
// because a built-in array cannot initialise a std::array directly.
template <class E, std::size_t N>
constexpr EnumDesc<E, N> enumeration(const std::pair<E, std::string_view> (&variants)[N]) {
  EnumDesc<E, N> desc{};
  for (std::size_t i = 0; i < N; ++i) desc.variants[i] = variants[i];
  return desc;
}

// The null pointer only carries the type for argument-dependent lookup and is not dereferenced.
// The declaration must be visible before the concept is first checked for T, since the answer for
// a type must not change within a program.
template <class T>
concept DeclaredRecord = requires { json_record(static_cast<const T*>(nullptr)); };

template <class T>
concept DeclaredEnum = requires { json_enum(static_cast<const T*>(nullptr)); };

// The primary template is only declared, so a type without a specialisation fails to compile. A
// specialisation supplies expected (the wording used in type errors), read and write. The codecs
// in this header assign to their output only once a read has succeeded, so a failed read leaves
// the caller's value as it was; new ones should keep this.
template <class T, class Enable = void>
struct Codec;

namespace detail {

// Reads a JSON string (the text only), for kinds that convert it further.
inline JsonResult<std::string> read_string(Reader& r, std::string_view expected) {
  const auto c = r.parse_whitespace();
  if (!c) return std::unexpected(r.peek_error(Code::EofWhileParsingValue));
  if (*c != '"') return std::unexpected(r.peek_invalid_type(expected));
  r.eat();
  return r.parse_str();
}

// Reads any JSON number first and then judges its kind, so a refusal is placed after the whole
// number. For u32, 4294967295 is accepted, 4294967296 is an invalid value, and 1.0 is an invalid
// type even though it is whole, because a fraction makes the number a Float.
template <class U>
JsonResult<void> read_unsigned(Reader& r, U& out, std::string_view name) {
  const auto c = r.parse_whitespace();
  if (!c) return std::unexpected(r.peek_error(Code::EofWhileParsingValue));
  JsonResult<Number> number;
  if (*c == '-') {
    // parse_number(false) expects the minus sign to be consumed already, so it is eaten here; in
    // the other branch the first digit must stay unread.
    r.eat();
    number = r.parse_number(false);
  } else if (*c >= '0' && *c <= '9') {
    number = r.parse_number(true);
  } else {
    return std::unexpected(r.peek_invalid_type(name));
  }
  if (!number) return std::unexpected(number.error());
  switch (number->kind) {
    case Number::Kind::Unsigned:
      // Never true when U is 64 bits wide: an integer too large for that, such as
      // 18446744073709551616, arrives as Float and is reported below as a wrong type.
      if (number->u > std::numeric_limits<U>::max()) {
        return std::unexpected(r.fix_position(invalid_value(describe_number(*number), name)));
      }
      out = static_cast<U>(number->u);
      return {};
    case Number::Kind::Signed:
      return std::unexpected(r.fix_position(invalid_value(describe_number(*number), name)));
    case Number::Kind::Float:
      break;
  }
  return std::unexpected(r.fix_position(invalid_type(describe_number(*number), name)));
}

// Ends a container whose reading returned `ret`: the end is always read, the first error wins,
// and an error without a position is placed after what was consumed.
inline JsonResult<void> finish_container(Reader& r, JsonResult<void> ret, bool is_array) {
  // Gives back the unit taken by enter, whether or not the contents were read successfully. Every
  // path after a successful enter must therefore come through here or call leave itself, exactly
  // once.
  r.leave();
  auto end = is_array ? r.end_seq() : r.end_map();
  // The closing bracket has been tried by now, which affects where an unplaced error lands: for
  // {"a":1} with a required b missing, the position is after all 7 bytes. An error that already
  // has a position keeps it, so passing through several containers does not move it.
  if (!ret) return std::unexpected(r.fix_position(std::move(ret.error())));
  if (!end) return std::unexpected(r.fix_position(std::move(end.error())));
  return {};
}

// Calls fn once per field in declaration order, with indexes from 0; the comma fold guarantees
// left-to-right order. Each call gets a field of a different type, so fn must be generic. The walk
// cannot be broken off, so callers that want to stop keep a flag and return at once on the
// remaining fields.
template <class Desc, class Fn>
constexpr void for_each_field(const Desc& desc, Fn&& fn) {
  std::apply(
      [&](const auto&... field) {
        std::size_t index = 0;
        (fn(field, index++), ...);
      },
      desc.fields);
}

template <class Desc>
std::vector<std::string_view> field_names(const Desc& desc) {
  std::vector<std::string_view> names;
  for_each_field(desc, [&](const auto& field, std::size_t) { names.push_back(field.key); });
  return names;
}

// Gives, for example, "struct ClientServer with 2 elements", or "with 1 element" when the table
// has a single field.
template <class Desc>
std::string length_expectation(const Desc& desc) {
  return fmt::format("struct {} with {} element{}", desc.name, Desc::size,
                     Desc::size == 1 ? "" : "s");
}

}  // namespace detail

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static JsonResult<void> read(Reader& r, std::string& out) {
    auto text = detail::read_string(r, expected());
    if (!text) return std::unexpected(text.error());
    out = std::move(*text);
    return {};
  }
  static JsonResult<void> write(Writer& w, const std::string& value) {
    w.string(value);
    return {};
  }
};

template <>
struct Codec<std::uint32_t> {
  static std::string expected() { return "u32"; }
  static JsonResult<void> read(Reader& r, std::uint32_t& out) {
    return detail::read_unsigned(r, out, "u32");
  }
  static JsonResult<void> write(Writer& w, std::uint32_t value) {
    w.u64(value);
    return {};
  }
};

template <>
struct Codec<std::uint64_t> {
  static std::string expected() { return "u64"; }
  static JsonResult<void> read(Reader& r, std::uint64_t& out) {
    return detail::read_unsigned(r, out, "u64");
  }
  static JsonResult<void> write(Writer& w, std::uint64_t value) {
    w.u64(value);
    return {};
  }
};

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static JsonResult<void> read(Reader& r, bool& out) {
    const auto c = r.parse_whitespace();
    if (!c) return std::unexpected(r.peek_error(Code::EofWhileParsingValue));
    if (*c == 't' || *c == 'f') {
      r.eat();
      // c is a copy of the byte, so it still tells the two literals apart after eat has moved the
      // reader on.
      auto ident = r.parse_ident(*c == 't' ? "rue" : "alse");
      if (!ident) return ident;
      out = *c == 't';
      return {};
    }
    return std::unexpected(r.peek_invalid_type(expected()));
  }
  static JsonResult<void> write(Writer& w, bool value) {
    w.boolean(value);
    return {};
  }
};

// A file-system path, held as its text.
template <>
struct Codec<std::filesystem::path> {
  static std::string expected() { return "path string"; }
  static JsonResult<void> read(Reader& r, std::filesystem::path& out) {
    auto text = detail::read_string(r, expected());
    if (!text) return std::unexpected(text.error());
    out = path_from_utf8(*text);
    return {};
  }
  static JsonResult<void> write(Writer& w, const std::filesystem::path& value) {
    // A path may have no valid UTF-8 form, and JSON text cannot carry it then. Among the codecs
    // here this is the one whose write can itself fail; the container writes only pass such a
    // failure up.
    auto text = path_to_utf8(value);
    if (!text) return std::unexpected(JsonError("path contains invalid UTF-8 characters"));
    w.string(*text);
    return {};
  }
};

// An absolute URL given as a string; the field keeps the parsed, normalised URL.
template <>
struct Codec<Url> {
  static std::string expected() { return "a string representing an URL"; }
  static JsonResult<void> read(Reader& r, Url& out) {
    auto text = detail::read_string(r, expected());
    if (!text) return std::unexpected(text.error());
    auto url = Url::parse(*text);
    if (!url) {
      // The message joins the URL parser's reason and the quoted input. The string has been
      // consumed, so the error is placed just after its closing quote.
      return std::unexpected(
          r.fix_position(custom_error(fmt::format("{}: {}", url.error().message(), quote_text(*text)))));
    }
    out = std::move(*url);
    return {};
  }
  static JsonResult<void> write(Writer& w, const Url& value) {
    w.string(value.as_string());
    return {};
  }
};

template <class T>
struct Codec<std::optional<T>> {
  // Type errors name the inner kind alone and do not mention that null would be accepted.
  static std::string expected() { return Codec<T>::expected(); }
  static JsonResult<void> read(Reader& r, std::optional<T>& out) {
    const auto c = r.parse_whitespace();
    // One byte decides: after an n only null can follow, and anything else is an error rather than
    // a second try with the inner codec. At the end of input c is empty, and the inner read
    // reports that.
    if (c && *c == 'n') {
      r.eat();
      auto ident = r.parse_ident("ull");
      if (!ident) return ident;
      out.reset();
      return {};
    }
    T value{};
    auto result = Codec<T>::read(r, value);
    if (!result) return result;
    out = std::move(value);
    return {};
  }
  static JsonResult<void> write(Writer& w, const std::optional<T>& value) {
    // None is written as an explicit null, not left out, so a record's output has all its declared
    // keys and an Optional field reads back as none.
    if (!value) {
      w.null();
      return {};
    }
    return Codec<T>::write(w, *value);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static JsonResult<void> read(Reader& r, std::vector<T>& out) {
    const auto c = r.parse_whitespace();
    if (!c) return std::unexpected(r.peek_error(Code::EofWhileParsingValue));
    if (*c != '[') return std::unexpected(r.peek_invalid_type(expected()));
    // Must come before eat, because enter expects the bracket unread. From here on errors are
    // stored in ret and the loop is left with break, since returning directly would skip
    // finish_container and lose a unit of the budget.
    if (auto budget = r.enter(); !budget) return budget;
    r.eat();
    std::vector<T> items;
    JsonResult<void> ret;
    bool first = true;
    while (true) {
      auto more = r.has_next_element(first);
      if (!more) {
        ret = std::unexpected(std::move(more.error()));
        break;
      }
      if (!*more) break;
      // A fresh item per round keeps data from one element out of the next; it also means T must
      // be default-constructible.
      T item{};
      ret = Codec<T>::read(r, item);
      if (!ret) break;
      items.push_back(std::move(item));
    }
    auto done = detail::finish_container(r, std::move(ret), true);
    if (!done) return done;
    out = std::move(items);
    return {};
  }
  static JsonResult<void> write(Writer& w, const std::vector<T>& values) {
    w.begin_array();
    for (const auto& value : values) {
      if (auto result = Codec<T>::write(w, value); !result) return result;
    }
    w.end_array();
    return {};
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static std::string expected() { return "a map"; }
  static JsonResult<void> read(Reader& r, std::map<std::string, T>& out) {
    const auto c = r.parse_whitespace();
    if (!c) return std::unexpected(r.peek_error(Code::EofWhileParsingValue));
    if (*c != '{') return std::unexpected(r.peek_invalid_type(expected()));
    if (auto budget = r.enter(); !budget) return budget;
    r.eat();
    std::map<std::string, T> entries;
    JsonResult<void> ret;
    bool first = true;
    while (true) {
      auto key = r.next_key(first);
      if (!key) {
        ret = std::unexpected(std::move(key.error()));
        break;
      }
      // The outer result holds an optional: a failed result is an error, while an empty optional
      // inside a good result means the closing brace was reached.
      if (!*key) break;
      ret = r.parse_object_colon();
      if (!ret) break;
      T value{};
      ret = Codec<T>::read(r, value);
      if (!ret) break;
      // Given {"a":1,"a":2} the map ends with a at 2. A record differs here: it refuses a repeated
      // declared key.
      entries.insert_or_assign(std::move(**key), std::move(value));
    }
    auto done = detail::finish_container(r, std::move(ret), false);
    if (!done) return done;
    out = std::move(entries);
    return {};
  }
  static JsonResult<void> write(Writer& w, const std::map<std::string, T>& values) {
    w.begin_object();
    for (const auto& [key, value] : values) {
      w.key(key);
      if (auto result = Codec<T>::write(w, value); !result) return result;
    }
    w.end_object();
    return {};
  }
};

template <DeclaredEnum E>
struct Codec<E> {
  // Evaluated at compile time, so json_enum must be constexpr.
  static constexpr auto desc = json_enum(static_cast<const E*>(nullptr));
  static std::string expected() { return "variant identifier"; }

  static std::vector<std::string_view> names() {
    std::vector<std::string_view> out;
    for (const auto& [value, name] : desc.variants) out.push_back(name);
    return out;
  }

  // The variant name as a string value.
  static JsonResult<void> read_variant(Reader& r, E& out) {
    auto text = detail::read_string(r, expected());
    if (!text) return std::unexpected(text.error());
    for (const auto& [value, name] : desc.variants) {
      if (name == *text) {
        out = value;
        return {};
      }
    }
    // Names are compared exactly, including case. The error lists the names in table order and is
    // placed after the string.
    return std::unexpected(r.fix_position(unknown_variant(*text, names())));
  }

  static JsonResult<void> read(Reader& r, E& out) {
    const auto c = r.parse_whitespace();
    if (!c) return std::unexpected(r.peek_error(Code::EofWhileParsingValue));
    if (*c == '"') return read_variant(r, out);
    // Other kinds of value get a syntax-style error at their first byte, without being read first
    // as peek_invalid_type would do for scalars.
    if (*c != '{') return std::unexpected(r.peek_error(Code::ExpectedSomeValue));
    // {"variant": null}
    if (auto budget = r.enter(); !budget) return budget;
    r.eat();
    E value{};
    // The key is read as a plain string value instead of through next_key, because exactly one
    // member is allowed. Each later step runs only while ret is good, so the first failure is the
    // one kept.
    auto ret = read_variant(r, value);
    if (ret) ret = r.parse_object_colon();
    if (ret) {
      const auto unit = r.parse_whitespace();
      if (!unit) {
        ret = std::unexpected(r.peek_error(Code::EofWhileParsingValue));
      } else if (*unit == 'n') {
        r.eat();
        ret = r.parse_ident("ull");
      } else {
        ret = std::unexpected(r.peek_invalid_type("unit"));
      }
    }
    // Comes before the check of ret so that the budget is restored on failure as well. The closing
    // brace is read by hand below, and only when the contents were good.
    r.leave();
    if (!ret) return ret;
    const auto close = r.parse_whitespace();
    if (!close) return std::unexpected(r.error(Code::EofWhileParsingObject));
    // A comma also ends up here, so {"a":null,"b":null} is refused after the first member.
    if (*close != '}') return std::unexpected(r.error(Code::ExpectedSomeValue));
    r.eat();
    out = value;
    return {};
  }

  static JsonResult<void> write(Writer& w, E value) {
    for (const auto& [v, name] : desc.variants) {
      if (v == value) w.string(name);
    }
    return {};
  }
};

template <DeclaredRecord R>
struct Codec<R> {
  static constexpr auto desc = json_record(static_cast<const R*>(nullptr));
  using Desc = std::remove_cv_t<decltype(desc)>;

  static std::string expected() { return fmt::format("struct {}", desc.name); }

  static JsonResult<void> read(Reader& r, R& out) {
    const auto c = r.parse_whitespace();
    if (!c) return std::unexpected(r.peek_error(Code::EofWhileParsingValue));
    if (*c != '{' && *c != '[') return std::unexpected(r.peek_invalid_type(expected()));
    if (auto budget = r.enter(); !budget) return budget;
    r.eat();
    // Starts from the record's own defaults; a member whose key or element is absent and allowed
    // to be absent simply keeps them.
    R value{};
    JsonResult<void> ret = *c == '{' ? read_object(r, value) : read_array(r, value);
    // c still holds the opening byte, which selects the matching kind of closing bracket.
    auto done = detail::finish_container(r, std::move(ret), *c == '[');
    if (!done) return done;
    out = std::move(value);
    return {};
  }

  static JsonResult<void> write(Writer& w, const R& value) {
    w.begin_object();
    JsonResult<void> result;
    detail::for_each_field(desc, [&](const auto& field, std::size_t) {
      // Once a field has failed, the rest are skipped and the object is left unclosed; to_json
      // then returns the error and drops the partial text.
      if (!result) return;
      w.key(field.key);
      using T = typename std::remove_cvref_t<decltype(field)>::Type;
      result = Codec<T>::write(w, value.*(field.member));
    });
    if (!result) return result;
    w.end_object();
    return {};
  }

 private:
  // Takes keys in any order and matches each against the table by a linear walk. Errors made here
  // for duplicate, unknown and missing fields carry no position; finish_container places them.
  static JsonResult<void> read_object(Reader& r, R& value) {
    std::array<bool, Desc::size> seen{};
    bool first = true;
    while (true) {
      auto key = r.next_key(first);
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      const std::string& name = **key;
      bool matched = false;
      JsonResult<void> ret;
      detail::for_each_field(desc, [&](const auto& field, std::size_t index) {
        if (matched || field.key != name) return;
        matched = true;
        // Checked before the colon and value are read: in {"name":"a","name":"b"} the second key
        // finds seen[0] set and fails without looking at "b".
        if (seen[index]) {
          ret = std::unexpected(duplicate_field(field.key));
          return;
        }
        seen[index] = true;
        ret = r.parse_object_colon();
        if (!ret) return;
        using T = typename std::remove_cvref_t<decltype(field)>::Type;
        ret = Codec<T>::read(r, value.*(field.member));
      });
      if (!ret) return ret;
      if (matched) continue;
      // A closed record refuses the key before reading its value. An open one must still consume
      // the colon and the value, or the next call to next_key would start in the wrong place.
      if (desc.openness == Openness::Closed) {
        return std::unexpected(unknown_field(name, detail::field_names(desc)));
      }
      if (auto colon = r.parse_object_colon(); !colon) return colon;
      // Skipping takes no nesting budget, so an undeclared value may be nested deeper than the
      // limit that applies to declared ones.
      if (auto skipped = r.ignore_value(); !skipped) return skipped;
    }
    JsonResult<void> missing;
    detail::for_each_field(desc, [&](const auto& field, std::size_t index) {
      // Testing missing first keeps the earliest absent field in declaration order as the one
      // reported.
      if (missing && !seen[index] && field.required_in_object()) {
        missing = std::unexpected(missing_field(field.key));
      }
    });
    return missing;
  }

  // Pairs elements with fields by position, so reordering the table changes what an array means.
  // Openness plays no part, and elements beyond the last field are not read here but are met by
  // the closing-bracket read in finish_container.
  static JsonResult<void> read_array(Reader& r, R& value) {
    bool first = true;
    JsonResult<void> ret;
    detail::for_each_field(desc, [&](const auto& field, std::size_t index) {
      if (!ret) return;
      auto more = r.has_next_element(first);
      if (!more) {
        ret = std::unexpected(std::move(more.error()));
        return;
      }
      if (!*more) {
        // After the array ends, each remaining field still comes here, so a later Required or
        // Optional field fails even if defaulted ones before it passed. For ["a"] and a table of
        // two required fields, the field at index 1 is missing and the reported length is 1.
        if (!field.defaulted_in_array()) {
          ret = std::unexpected(invalid_length(index, detail::length_expectation(desc)));
        }
        return;
      }
      using T = typename std::remove_cvref_t<decltype(field)>::Type;
      ret = Codec<T>::read(r, value.*(field.member));
    });
    return ret;
  }
};

// Reads one whole document: one value, whitespace around it, nothing else.
template <class T>
JsonResult<T> parse(std::string_view document) {
  Reader reader(document);
  T value{};
  if (auto result = Codec<T>::read(reader, value); !result) {
    return std::unexpected(std::move(result.error()));
  }
  // Runs only after a good value, so a fault inside the value is reported in preference to stray
  // text after it.
  if (auto end = reader.end(); !end) return std::unexpected(std::move(end.error()));
  return value;
}

template <class T>
JsonResult<std::string> to_json(const T& value, Layout layout) {
  Writer writer(layout);
  if (auto result = Codec<T>::write(writer, value); !result) {
    return std::unexpected(std::move(result.error()));
  }
  // The text is taken only after the whole value was written, so a caller gets either a complete
  // document or an error.
  return writer.take();
}

template <class T>
JsonResult<std::string> to_json_compact(const T& value) {
  return to_json(value, Layout::Compact);
}

template <class T>
JsonResult<std::string> to_json_pretty(const T& value) {
  return to_json(value, Layout::Pretty);
}

}  // namespace launcher_core::json
