/*
 * Turns URL text into normalised components, resolves relative references and writes the
 * components back as one string, in the manner of the WHATWG URL rules. Url::parse cleans the
 * input, splits off the scheme, takes fragment and query from the end, then passes host and path
 * to their helpers. text_ is derived from the other fields, so a method that changes one of them
 * must call serialize() before handing the object out. join() mostly assembles absolute text and
 * parses it again, so resolved URLs get the same normalisation. Failures travel as UrlParseError
 * inside std::expected.
 */
#include "core/net/url.hpp"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace launcher_core {

std::string UrlParseError::message() const {
  switch (kind_) {
    case Kind::EmptyHost:
      return "empty host";
    case Kind::IdnaError:
      return "invalid international domain name";
    case Kind::InvalidPort:
      return "invalid port number";
    case Kind::InvalidIpv4Address:
      return "invalid IPv4 address";
    case Kind::InvalidIpv6Address:
      return "invalid IPv6 address";
    case Kind::InvalidDomainCharacter:
      return "invalid domain character";
    case Kind::RelativeUrlWithoutBase:
      return "relative URL without a base";
    case Kind::RelativeUrlWithCannotBeABaseBase:
      return "relative URL with a cannot-be-a-base base";
    case Kind::SetHostOnCannotBeABaseUrl:
      // The escapes are the UTF-8 bytes of the apostrophe U+2019, so the text does not depend on
      // the source encoding.
      return "a cannot-be-a-base URL doesn\xE2\x80\x99t have a host to set";
    case Kind::Overflow:
      return "URLs more than 4 GB are not supported";
  }
  return "";
}

std::string UrlParseError::debug() const {
  switch (kind_) {
    case Kind::EmptyHost:
      return "EmptyHost";
    case Kind::IdnaError:
      return "IdnaError";
    case Kind::InvalidPort:
      return "InvalidPort";
    case Kind::InvalidIpv4Address:
      return "InvalidIpv4Address";
    case Kind::InvalidIpv6Address:
      return "InvalidIpv6Address";
    case Kind::InvalidDomainCharacter:
      return "InvalidDomainCharacter";
    case Kind::RelativeUrlWithoutBase:
      return "RelativeUrlWithoutBase";
    case Kind::RelativeUrlWithCannotBeABaseBase:
      return "RelativeUrlWithCannotBeABaseBase";
    case Kind::SetHostOnCannotBeABaseUrl:
      return "SetHostOnCannotBeABaseUrl";
    case Kind::Overflow:
      return "Overflow";
  }
  return "";
}

namespace {

using Kind = UrlParseError::Kind;

// std::unexpected converts to std::expected with whatever value type the caller returns, so
// parse_host and Url::parse can share this.
std::unexpected<UrlParseError> fail(Kind kind) { return std::unexpected(UrlParseError(kind)); }

// Url::parse uses this to drop a redundant port and port_or_known_default() to put it back, so
// both must see the same table. "file" has no port and gives nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// For these schemes a backslash counts as a slash, an empty path becomes "/", and the host is
// decoded and checked as a domain or address. Except for "file", they also need a non-empty host.
bool special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// '%' is in none of the sets, so escapes already present survive and encoding a second time
// changes nothing: "a b%20" becomes "a%20b%20" and stays so. join() depends on this, as it parses
// components that are already encoded.
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return needs_encoding(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' ||
             c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
  }
  return false;
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // As a signed char, a byte from 0x80 up would make the kHex index negative. The two halves of
    // the byte give the digits: 0x20 becomes "%20".
    const auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound makes sure two characters follow the '%'. A broken escape such as "%4" or "%zz" is
    // copied as it stands. Decoding is a single pass, so "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// One part of an IPv4 address: decimal, octal with a leading 0, or hexadecimal with 0x.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // Only a bare "0x" gets here, and it counts as zero. A lone "0" is too short for either prefix
  // and is read as decimal.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int d = hex_digit(c);
    // hex_digit accepts a to f whatever the radix, so the second test is what refuses "08" as
    // octal and "1a" as decimal.
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Without the cap a long run of digits could wrap round to a small number that looks valid.
    // The cap is above 2^32, the largest limit parse_ipv4 uses, and leaves ample room for the next
    // multiplication.
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate; checked below
  }
  return value;
}

// Returns at least one part, even for empty text, so callers may use back() at once. Empty parts
// are kept: "a..b" gives "a", "" and "b". The parts are views into text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                     (address >> 8) & 0xFF, address & 0xFF);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> pieces{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  // Reading past the end yields '\0', which is no digit, dot or colon, so the scanning loops stop
  // there without bounds checks of their own.
  const auto at = [&](std::size_t k) -> char { return k < input.size() ? input[k] : '\0'; };
  if (at(0) == ':') {
    if (at(1) != ':') return std::nullopt;
    i = 2;
    compress = ++piece;
  }
  while (i < input.size()) {
    if (piece == 8) return std::nullopt;
    if (input[i] == ':') {
      if (compress) return std::nullopt;
      ++i;
      // The "::" uses up one zero piece, and compress holds the index just after it. A second "::"
      // is refused above because the number of zeros would be ambiguous.
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (length < 4 && hex_digit(at(i)) >= 0) {
      value = value * 16 + static_cast<std::uint32_t>(hex_digit(at(i)));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      // A dotted tail fills two pieces, so it can begin at piece 6 at the latest. Its first digits
      // were already read as hexadecimal, hence the step back before they are read again as
      // decimal.
      if (length == 0 || piece > 6) return std::nullopt;
      i -= length;
      int numbers_seen = 0;
      while (i < input.size()) {
        std::optional<std::uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(i) == '.' && numbers_seen < 4) {
            ++i;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(static_cast<unsigned char>(at(i)))) return std::nullopt;
        while (is_digit(static_cast<unsigned char>(at(i)))) {
          const std::uint32_t number = static_cast<std::uint32_t>(at(i) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++i;
        }
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(i) == ':') {
      ++i;
      // A single colon at the end, as in "1:", is an error; in "1::" another colon follows and the
      // loop handles it.
      if (i >= input.size()) return std::nullopt;
    } else if (i < input.size()) {
      return std::nullopt;
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, leaving zeros between. For "1::2", compress is
    // 2 and piece is 3, so one swap exchanges pieces[2] with pieces[7] and gives 1, six zeros, 2.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return pieces;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // Compress the first longest run of two or more zero pieces.
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (pieces[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[static_cast<std::size_t>(j)] == 0) ++j;
    // The strict comparison keeps the first of equally long runs: 1:0:0:2:0:0:3:4 is written as
    // "1::2:0:0:3:4".
    if (j - i > best_len && j - i >= 2) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // After an earlier piece its own ':' is already written, so one more completes the "::"; at
      // the start both are needed.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[static_cast<std::size_t>(i)]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

bool forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// A '%' still present after decoding came from a broken or doubly escaped sequence and is refused
// in a domain.
bool forbidden_domain_code_point(unsigned char c) {
  return forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// A bracketed host is parsed as IPv6 for all schemes. Other hosts of non-special schemes are only
// checked and encoded. For special schemes the order matters: decoding comes first, then
// lower-casing or IDNA conversion, then the character check, because decoding can uncover a
// delimiter ("a%2Fb" becomes "a/b" and fails). The IPv4 test comes last, on the final ASCII form.
std::expected<std::string, UrlParseError> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return fail(Kind::InvalidIpv6Address);
    auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
    if (!pieces) return fail(Kind::InvalidIpv6Address);
    return serialize_ipv6(*pieces);
  }
  if (!special) {
    for (char c : input) {
      if (forbidden_host_code_point(static_cast<unsigned char>(c))) {
        return fail(Kind::InvalidDomainCharacter);
      }
    }
    return percent_encode(input, EncodeSet::C0Control);
  }
  if (input.empty()) return fail(Kind::EmptyHost);
  const std::string decoded = percent_decode(input);
  std::string ascii;
  bool is_ascii = true;
  for (char c : decoded) {
    if (static_cast<unsigned char>(c) >= 0x80) is_ascii = false;
  }
  if (is_ascii) {
    ascii.reserve(decoded.size());
    for (char c : decoded) ascii += to_lower(c);
  } else {
    char* output = nullptr;
    const int rc = idn2_to_ascii_8z(decoded.c_str(), &output, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK || output == nullptr) {
      if (output) idn2_free(output);
      return fail(Kind::IdnaError);
    }
    // idn2 allocated output, so the text is copied before the buffer is freed.
    ascii = output;
    idn2_free(output);
  }
  if (ascii.empty()) return fail(Kind::EmptyHost);
  for (char c : ascii) {
    if (forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return fail(Kind::InvalidDomainCharacter);
    }
  }
  if (ends_in_a_number(ascii)) {
    auto ipv4 = parse_ipv4(ascii);
    if (!ipv4) return fail(Kind::InvalidIpv4Address);
    return *ipv4;
  }
  return ascii;
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}

// Escaped dots count as dots, so "/a/%2E%2e/b" becomes "/b" just as "/a/../b" does.
bool is_double_dot(std::string_view segment) {
  if (segment == "..") return true;
  std::string lower;
  for (char c : segment) lower += to_lower(c);
  return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

bool is_windows_drive_letter(std::string_view segment) {
  return segment.size() == 2 && is_alpha(static_cast<unsigned char>(segment[0])) &&
         (segment[1] == ':' || segment[1] == '|');
}

std::string parse_path(std::string_view input, bool special, bool is_file) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  const auto is_separator = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (!input.empty() && is_separator(input[0])) start = 1;
  if (input.empty()) return special ? "/" : "";
  while (true) {
    std::size_t end = start;
    while (end < input.size() && !is_separator(input[end])) ++end;
    const std::string_view raw = input.substr(start, end - start);
    const bool last = end >= input.size();
    if (is_double_dot(raw)) {
      // At the root ".." has nothing to remove and is ignored. A file path also keeps its drive
      // letter: "/C:/.." gives "/C:/".
      if (!segments.empty() &&
          !(is_file && segments.size() == 1 && is_windows_drive_letter(segments[0]))) {
        segments.pop_back();
      }
      // An empty last segment produces the trailing slash: "/a/b/.." becomes "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(raw)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(raw, EncodeSet::Path));
    }
    if (last) break;
    start = end + 1;
  }
  if (segments.empty()) return "/";
  std::string out;
  for (const auto& segment : segments) {
    out += '/';
    out += segment;
  }
  return out;
}

// Removes leading and trailing C0 controls and spaces, and every tab and line break.
std::string preprocess(std::string_view input) {
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
  }
  return out;
}

// The scheme (lower-cased) and the rest after ':', or nullopt when the text has no scheme.
std::optional<std::pair<std::string, std::string_view>> split_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  std::size_t i = 1;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ':') break;
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    ++i;
  }
  if (i >= text.size()) return std::nullopt;
  std::string scheme;
  for (char c : text.substr(0, i)) scheme += to_lower(c);
  // The second half is a view into text, so callers keep the preprocessed string alive while they
  // use it.
  return std::pair{scheme, text.substr(i + 1)};
}

}  // namespace

// Applies the rules for special schemes. The text must be a host alone: "example.com:80" fails, as
// ':' is forbidden in a domain.
std::expected<std::string, UrlParseError> parse_url_host(std::string_view input) {
  return parse_host(input, true);
}

Url::ParseResult Url::parse(std::string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return fail(Kind::Overflow);
  const std::string input = preprocess(text);
  auto scheme = split_scheme(input);
  if (!scheme) return fail(Kind::RelativeUrlWithoutBase);

  Url url;
  url.scheme_ = scheme->first;
  std::string_view rest = scheme->second;
  const bool special = special_scheme(url.scheme_);
  const bool is_file = url.scheme_ == "file";
  const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  // Fragment and query come off the end first.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment_ = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  // Runs after the fragment is cut off, so a '?' behind '#' stays in the fragment. A bare "?"
  // gives an empty query, which is distinct from none and is written back.
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query_ = percent_encode(rest.substr(question + 1),
                                special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    rest = rest.substr(0, question);
  }

  bool has_authority = false;
  if (special && !is_file) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    // The last '@' ends the user information. In "a@b@host" the user name is "a@b", stored as
    // "a%40b", and the host is "host".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos && !is_file) {
      const std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const std::size_t colon = userinfo.find(':');
      url.username_ = percent_encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
      if (colon != std::string_view::npos) {
        std::string password = percent_encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
        if (!password.empty()) url.password_ = std::move(password);
      }
    }
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    // The port follows the last ':' outside brackets.
    std::size_t bracket_end = authority.rfind(']');
    // In "[::1]" the last ':' lies inside the brackets and starts no port; in "[::1]:8080" it lies
    // after them.
    std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos &&
        (bracket_end == std::string_view::npos || colon > bracket_end)) {
      host_text = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
    }
    if (is_file) {
      if (is_windows_drive_letter(authority)) {
        // file://C:/x: the drive letter belongs to the path.
        url.host_ = "";
        url.path_ = parse_path("/" + std::string(authority) + std::string(rest), true, true);
        url.serialize();
        return url;
      }
      auto host = authority.empty() ? std::expected<std::string, UrlParseError>("")
                                    : parse_host(authority, true);
      if (!host) return std::unexpected(host.error());
      url.host_ = *host == "localhost" ? "" : *host;
    } else {
      if (special && host_text.empty()) return fail(Kind::EmptyHost);
      auto host = parse_host(host_text, special);
      if (!host) return std::unexpected(host.error());
      url.host_ = std::move(*host);
      if (port_text && !port_text->empty()) {
        std::uint32_t port = 0;
        for (char c : *port_text) {
          if (!is_digit(static_cast<unsigned char>(c))) return fail(Kind::InvalidPort);
          port = port * 10 + static_cast<std::uint32_t>(c - '0');
          // Checking after each digit keeps port at 655359 or below, so a long number cannot wrap
          // into range.
          if (port > 65535) return fail(Kind::InvalidPort);
        }
        if (default_port(url.scheme_) != static_cast<std::uint16_t>(port)) {
          url.port_ = static_cast<std::uint16_t>(port);
        }
      }
    }
    url.path_ = parse_path(rest, special, is_file);
  } else if (is_file) {
    url.host_ = "";
    url.path_ = parse_path(rest, special, is_file);
  } else if (!rest.empty() && rest.front() == '/') {
    url.path_ = parse_path(rest, special, false);
  } else {
    // Text such as "mailto:a@b" has no hierarchy: dots and slashes in it are left alone, and
    // join() accepts only a fragment against it.
    url.opaque_path_ = true;
    url.path_ = percent_encode(rest, EncodeSet::C0Control);
  }
  url.serialize();
  return url;
}

void Url::serialize() {
  text_ = scheme_;
  text_ += ':';
  if (host_) {
    text_ += "//";
    if (!username_.empty() || password_) {
      text_ += username_;
      if (password_) {
        text_ += ':';
        text_ += *password_;
      }
      text_ += '@';
    }
    text_ += *host_;
    if (port_) text_ += fmt::format(":{}", *port_);
  } else if (!opaque_path_ && path_.size() >= 2 && path_[0] == '/' && path_[1] == '/') {
    // Without this prefix a path "//x" would be read back as the host "x". Parsing "foo:/.//x"
    // drops the dot segment and restores the path "//x".
    text_ += "/.";
  }
  text_ += path_;
  if (query_) {
    text_ += '?';
    text_ += *query_;
  }
  if (fragment_) {
    text_ += '#';
    text_ += *fragment_;
  }
}

Url::ParseResult Url::join(std::string_view reference) const {
  const std::string input = preprocess(reference);
  if (auto scheme = split_scheme(input)) {
    // "http:path" against an http base is relative in browsers; keep the common absolute case.
    if (!(scheme->first == scheme_ && is_special() && scheme->first != "file" &&
          (scheme->second.empty() || (scheme->second[0] != '/' && scheme->second[0] != '\\')))) {
      return parse(input);
    }
    // The scheme adds nothing here, so "https:img.png" against an https base resolves like
    // "img.png".
    return join(scheme->second);
  }
  if (opaque_path_) {
    if (!input.empty() && input[0] == '#') {
      Url copy = without_fragment();
      return parse(copy.text_ + input);
    }
    return fail(Kind::RelativeUrlWithCannotBeABaseBase);
  }
  const bool special = is_special();
  const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  std::string origin = scheme_ + ":";
  if (host_) {
    origin += "//";
    if (!username_.empty() || password_) {
      origin += username_;
      if (password_) origin += ":" + *password_;
      origin += '@';
    }
    origin += *host_;
    if (port_) origin += fmt::format(":{}", *port_);
  }
  // Such a reference brings its own host, so only the scheme is taken from the base.
  if (input.size() >= 2 && is_slash(input[0]) && is_slash(input[1])) {
    return parse(scheme_ + ":" + input);
  }
  if (!input.empty() && is_slash(input[0])) return parse(origin + input);
  std::string base = origin + path_;
  if (input.empty()) {
    // An empty reference keeps the query of the base but not its fragment.
    if (query_) base += "?" + *query_;
    return parse(base);
  }
  if (input[0] == '?') return parse(base + input);
  if (input[0] == '#') {
    if (query_) base += "?" + *query_;
    return parse(base + input);
  }
  // The reference replaces whatever follows the last slash: "c" against "/a/b" gives "/a/c". Dot
  // segments are left for parse() to resolve, so "../c" becomes "/a/../c" and then "/c".
  const std::size_t last_slash = path_.rfind('/');
  const std::string directory =
      last_slash == std::string::npos ? std::string("/") : path_.substr(0, last_slash + 1);
  return parse(origin + directory + input);
}

// The view points into this object and lasts only until it is changed or destroyed.
std::optional<std::string_view> Url::password() const {
  if (!password_) return std::nullopt;
  return std::string_view(*password_);
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

bool Url::is_special() const { return special_scheme(scheme_); }

// The path is stored as given, without encoding or dot handling, so pass one already in serialised
// form with its leading slash.
Url Url::with_path(std::string_view path) const {
  Url copy = *this;
  copy.path_ = std::string(path);
  copy.serialize();
  return copy;
}

// Works on a copy; serialize() is needed because text_ would otherwise still show the removed
// parts.
Url Url::without_query_and_fragment() const {
  Url copy = *this;
  copy.query_.reset();
  copy.fragment_.reset();
  copy.serialize();
  return copy;
}

Url Url::without_fragment() const {
  Url copy = *this;
  copy.fragment_.reset();
  copy.serialize();
  return copy;
}

}  // namespace launcher_core
