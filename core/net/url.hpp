#pragma once
// Absolute URLs as web browsers read them: scheme and host lower-cased, default ports dropped,
// "/" as the path of an http(s) URL without one, internationalised hosts in their ASCII form,
// dot segments removed. Parsing fails with the reason texts players may see in error chains.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/errors.hpp"

namespace launcher_core {

class UrlParseError final : public Error {
 public:
  enum class Kind {
    EmptyHost,
    IdnaError,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    RelativeUrlWithoutBase,
    RelativeUrlWithCannotBeABaseBase,
    SetHostOnCannotBeABaseUrl,
    Overflow,
  };

  explicit UrlParseError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  std::string message() const override;
  std::string debug() const override;
  bool operator==(const UrlParseError& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

// The host step of the parser for http and https URLs, on its own: percent-decoding, IDNA
// (which lower-cases names and turns non-ASCII labels into their ASCII form), the refusal of
// forbidden characters, and IPv4 addresses in any of their shorthands ("127.1", "0x7f.1")
// written as dotted decimal. "[...]" is read as an IPv6 address and written in brackets.
std::expected<std::string, UrlParseError> parse_url_host(std::string_view input);

class Url {
 public:
  using ParseResult = std::expected<Url, UrlParseError>;

  static ParseResult parse(std::string_view text);
  // Resolves a reference (absolute or relative) against this URL.
  ParseResult join(std::string_view reference) const;

  // The serialised form.
  const std::string& as_string() const { return text_; }
  std::string_view scheme() const { return scheme_; }
  bool has_host() const { return host_.has_value(); }
  // The host as serialised (an IPv6 address in brackets); empty when there is none.
  std::string_view host() const { return host_ ? std::string_view(*host_) : std::string_view(); }
  std::string_view username() const { return username_; }
  std::optional<std::string_view> password() const;
  // The explicit port; nullopt when absent or the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  std::optional<std::uint16_t> port_or_known_default() const;
  std::string_view path() const { return path_; }
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  bool cannot_be_a_base() const { return opaque_path_; }
  bool is_special() const;

  // Copies with a component replaced (the path is taken as already encoded).
  Url with_path(std::string_view path) const;
  Url without_query_and_fragment() const;
  Url without_fragment() const;

  bool operator==(const Url& other) const { return text_ == other.text_; }
  auto operator<=>(const Url& other) const { return text_ <=> other.text_; }

 private:
  void serialize();

  std::string text_;
  std::string scheme_;
  std::string username_;
  std::optional<std::string> password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  bool opaque_path_ = false;
};

}  // namespace launcher_core
