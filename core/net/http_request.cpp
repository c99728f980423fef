// Building requests: the client's error texts, the URL policy, request options and the
// Content-Length rule.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "core/errors/text.hpp"
#include "core/net/http.hpp"
#include "core/net/http_engine.hpp"

namespace launcher_core {

using detail::equals_ignore_case;
using detail::is_http_scheme;
using detail::trim_http_space;
using std::chrono::milliseconds;

// ---------------------------------------------------------------------------------------------
// Error texts

std::string HttpClientBuildError::message() const { return "failed to build launcher HTTP client"; }

std::string HttpClientBuildError::debug() const {
  return debug_tuple("HttpClientBuildError", source_.debug());
}

namespace {

struct UrlCheckText {
  std::string_view name;
  std::string_view text;
};

// Each kind keeps its debug name and its sentence side by side, so a new Kind is added in one
// place. With no default label, a compiler can warn when an enumerator has no case.
UrlCheckText url_check_text(UrlCheckError::Kind kind) {
  using K = UrlCheckError::Kind;
  switch (kind) {
    case K::UnsupportedScheme:
      return {"UnsupportedScheme", "URL scheme must be http or https"};
    case K::MissingHost:
      return {"MissingHost", "URL must contain a host"};
    case K::CredentialsNotAllowed:
      return {"CredentialsNotAllowed", "URL credentials are not allowed"};
    case K::QueryOrFragmentNotAllowed:
      return {"QueryOrFragmentNotAllowed", "base URL query and fragment are not allowed"};
    case K::CannotBeBase:
      return {"CannotBeBase", "URL cannot be used as a hierarchical base"};
    case K::PlainHttpNotAllowed:
      return {"PlainHttpNotAllowed", "plain http is allowed only for loopback hosts"};
  }
  return {};
}

}  // namespace

std::string UrlCheckError::message() const { return std::string(url_check_text(kind_).text); }
std::string UrlCheckError::debug() const { return std::string(url_check_text(kind_).name); }

// ---------------------------------------------------------------------------------------------
// URL policy

namespace detail {

bool is_http_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// The four-iterator form of std::equal compares lengths too, so "Expect" and "Expect-CT" differ
// instead of one range being read past its end.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // std::tolower takes EOF or an unsigned char value; a byte from 0x80 up is negative where char
    // is signed.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Strips only space and tab, the optional white space HTTP allows around a field value. The result
// is a view into the argument, whose text must outlive it.
std::string_view trim_http_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace detail

namespace {

// A dotted-quad IPv4 address as the URL parser serialises it; its first octet.
std::optional<unsigned> ipv4_first_octet(std::string_view host) {
  unsigned parts = 0;
  unsigned first = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = host.find('.', pos);
    std::string_view part = host.substr(pos, end == std::string_view::npos ? end : end - pos);
    // Three digits at most keep value at 999 or below, so the arithmetic cannot overflow. An empty
    // part, as in "127..1", is refused.
    if (part.empty() || part.size() > 3) return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    if (parts == 0) first = value;
    ++parts;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  if (parts != 4) return std::nullopt;
  return first;
}

}  // namespace

bool is_loopback_host(const Url& url) {
  std::string_view host = url.host();
  if (host == "localhost" || host == "[::1]") return true;
  return ipv4_first_octet(host) == 127u;
}

// The first failing check decides the error, so an ftp URL with credentials reports
// UnsupportedScheme.
std::expected<void, UrlCheckError> validate_http_url(const Url& url) {
  using K = UrlCheckError::Kind;
  if (!is_http_scheme(url.scheme())) return std::unexpected(UrlCheckError(K::UnsupportedScheme));
  if (!url.has_host() || url.host().empty()) {
    return std::unexpected(UrlCheckError(K::MissingHost));
  }
  if (!url.username().empty() || url.password().has_value()) {
    return std::unexpected(UrlCheckError(K::CredentialsNotAllowed));
  }
  if (url.scheme() == "http" && !is_loopback_host(url)) {
    return std::unexpected(UrlCheckError(K::PlainHttpNotAllowed));
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Requests

std::string_view http_method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return "GET";
    case HttpMethod::Head:
      return "HEAD";
    case HttpMethod::Post:
      return "POST";
    case HttpMethod::Put:
      return "PUT";
    case HttpMethod::Patch:
      return "PATCH";
    case HttpMethod::Delete:
      return "DELETE";
  }
  return "";
}

// Appends without looking for the same name, so a repeated name is sent twice. Transfer::start
// checks the characters later.
HttpRequest& HttpRequest::header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value), false});
  return *this;
}

// The flag makes debug() print "<redacted>" for the value; Transfer::start sends the header like
// the others.
HttpRequest& HttpRequest::secret_header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value), true});
  return *this;
}

HttpRequest& HttpRequest::bearer_token(std::string_view token) {
  return secret_header("Authorization", "Bearer " + std::string(token));
}

// With this header present, Transfer::start does not add its own bare "Content-Type:" line.
// header() appends, so call this once per request.
HttpRequest& HttpRequest::json_body(std::string json) {
  body = std::move(json);
  return header("Content-Type", "application/json");
}

HttpRequest& HttpRequest::with_timeout(milliseconds limit) {
  timeout = limit;
  return *this;
}

std::string HttpRequest::debug() const {
  std::string header_list = "[";
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i > 0) header_list += ", ";
    header_list += fmt::format("({}, {})", quote_text(headers[i].name),
                               headers[i].secret ? "<redacted>" : quote_text(headers[i].value));
  }
  header_list += "]";
  DebugStruct d("HttpRequest");
  d.field("method", http_method_name(method));
  d.field("url", quote_text(url.as_string()));
  d.field("headers", header_list);
  d.field("body_bytes", std::to_string(body.size()));
  if (timeout) d.field("timeout_ms", std::to_string(timeout->count()));
  return d.finish();
}

// ---------------------------------------------------------------------------------------------
// Content-Length

ContentLength parse_content_length(const std::vector<std::string_view>& values) {
  ContentLength result;
  if (values.empty()) return result;
  // Joining first lets one loop handle both shapes: two lines "5" and "5" become "5, 5". The
  // joined text is kept even when it turns out malformed.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) result.text += ", ";
    result.text += values[i];
  }
  std::optional<std::uint64_t> agreed;
  bool malformed = false;
  // Each line may itself be a comma-separated list (a proxy may have merged repeated lines).
  std::string_view rest = result.text;
  // "5, 5" is valid with value 5; "5, 6", "5," and "+5" are malformed.
  while (!malformed) {
    std::size_t comma = rest.find(',');
    std::string_view item = trim_http_space(rest.substr(0, comma));
    std::uint64_t value = 0;
    if (item.empty()) malformed = true;
    for (char c : item) {
      if (c < '0' || c > '9') {
        malformed = true;
        break;
      }
      auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, so value cannot wrap. With value 1844674407370955161, digit 5
      // gives exactly the 64-bit maximum and passes; digit 6 lowers the bound to
      // 1844674407370955160 and is refused.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        malformed = true;
        break;
      }
      value = value * 10 + digit;
    }
    if (!malformed) {
      if (agreed && *agreed != value) malformed = true;
      agreed = value;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (malformed) {
    result.state = ContentLength::State::Malformed;
  } else {
    result.state = ContentLength::State::Valid;
    // The loop runs at least once, and a pass that finds no fault sets agreed, so it holds a value
    // here.
    result.value = *agreed;
  }
  return result;
}

}  // namespace launcher_core
