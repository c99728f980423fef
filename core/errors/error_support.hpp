#pragma once
// Building blocks shared by the core's error types: each error class holds a std::variant of
// one struct per variant and describes every variant in one table-like function that gives its
// display text, its cause and its diagnostic form together (`ErrorFace`).

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/errors/errors.hpp"
#include "core/errors/http_status.hpp"
#include "core/net/url.hpp"

namespace launcher_core {

// A visitor made of lambdas, one per alternative.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

template <class V, class Variant>
struct IsAlternativeOf : std::false_type {};
template <class V, class... Ts>
struct IsAlternativeOf<V, std::variant<Ts...>> : std::bool_constant<(std::same_as<V, Ts> || ...)> {
};

// V is one of the alternatives of the std::variant `Variant`.
template <class V, class Variant>
concept AlternativeOf = IsAlternativeOf<std::remove_cvref_t<V>, Variant>::value;

// What one error variant shows: display text, the cause it lends out (owned by the error value,
// nullptr when none) and the diagnostic form.
struct ErrorFace {
  std::string message;
  const Error* cause = nullptr;
  std::string debug;
};

// Diagnostic forms of field values: texts and paths quoted, numbers in decimal, URLs as their
// quoted serialization, HTTP statuses as their number, errors in their own diagnostic form.
std::string debug_value(std::string_view text);
inline std::string debug_value(const std::string& text) {
  return debug_value(std::string_view(text));
}
std::string debug_value(const std::filesystem::path& path);
std::string debug_value(const Url& url);
std::string debug_value(const HttpStatus& status);
inline std::string debug_value(const Error& error) { return error.debug(); }
template <class T>
concept DecimalNumber = std::unsigned_integral<T> && !std::same_as<T, bool>;
template <DecimalNumber T>
std::string debug_value(T number) {
  return std::to_string(number);
}

// One named field of a struct variant, already in diagnostic form.
struct DebugField {
  template <class T>
  DebugField(std::string_view field_name, const T& value)
      : name(field_name), text(debug_value(value)) {}

  std::string_view name;
  std::string text;
};

// `Name { a: 1, b: "x" }`, the diagnostic form of a struct variant or a plain record.
std::string debug_struct(std::string_view name, std::initializer_list<DebugField> fields);

}  // namespace launcher_core
