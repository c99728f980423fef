#include "core/files/paths.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "core/errors/text.hpp"
#include "platform/system.hpp"

namespace launcher_core {

namespace {

namespace fs = std::filesystem;

bool is_separator(auto c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether Windows opens a device for this name, whatever follows the first dot.
bool is_windows_device_name(std::string_view segment) {
  std::string_view base = segment.substr(0, segment.find('.'));
  // "NUL .txt" is the device too: Windows ignores the spaces that end the base name.
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper;
  for (char c : base) upper += ascii_upper(c);
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(kPlain.begin(), kPlain.end(), upper) != kPlain.end()) return true;
  if (upper.size() < 4) return false;
  const std::string_view prefix = std::string_view(upper).substr(0, 3);
  if (prefix != "COM" && prefix != "LPT") return false;
  const std::string_view number = std::string_view(upper).substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  // Superscript one, two and three (UTF-8) count as digits for these names.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// A name from the bytes of one segment: the same bytes where the system's names are bytes, the
// segment's text (U+FFFD for bytes that are not UTF-8) where they are UTF-16.
fs::path component_path(std::string_view segment) {
  return path_from_utf8(kUtf16PathNames ? to_utf8_lossy(segment) : std::string(segment));
}

// The components that decide path equality; a leading separator is kept as a component "/"
// of its own, a leading "." as ".".
template <class Char>
std::vector<std::basic_string<Char>> equality_components(const std::basic_string<Char>& text) {
  std::vector<std::basic_string<Char>> parts;
  std::size_t pos = 0;
  if (!text.empty() && is_separator(text[0])) {
    parts.push_back(std::basic_string<Char>(1, Char('/')));
  }
  bool first = true;
  while (pos <= text.size()) {
    std::size_t end = pos;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const std::basic_string<Char> segment = text.substr(pos, end - pos);
    if (!segment.empty()) {
      const bool dot = segment.size() == 1 && segment[0] == Char('.');
      if (!dot || (first && parts.empty())) parts.push_back(segment);
      first = false;
    }
    pos = end + 1;
  }
  return parts;
}

}  // namespace

bool is_windows_reserved_name(std::string_view component) {
  if (component.empty()) return false;
  if (component.back() == '.' || component.back() == ' ') return true;
  return is_windows_device_name(component);
}

std::optional<fs::path> sanitize_relative_path(std::string_view text, OperatingSystem os) {
  if (text.empty()) return std::nullopt;
  if (is_separator(text[0])) return std::nullopt;
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') return std::nullopt;
  if (text.find('\0') != std::string_view::npos) return std::nullopt;

  fs::path result;
  bool any = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = pos;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const std::string_view segment = text.substr(pos, end - pos);
    pos = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return std::nullopt;
    if (segment.find(':') != std::string_view::npos) return std::nullopt;
    if (os == OperatingSystem::Windows && is_windows_reserved_name(segment)) return std::nullopt;
    result /= component_path(segment);
    any = true;
  }
  if (!any) return std::nullopt;
  return result;
}

bool paths_equal(const fs::path& a, const fs::path& b) {
  return equality_components(a.native()) == equality_components(b.native());
}

bool path_is_listed(std::span<const fs::path> list, const fs::path& path) {
  return std::any_of(list.begin(), list.end(),
                     [&](const fs::path& listed) { return paths_equal(listed, path); });
}

bool path_entry_exists(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error) return false;
  return status.type() != fs::file_type::not_found;
}

fs::path backup_sibling_path(const fs::path& path) {
  static std::atomic<std::uint64_t> counter{0};
  // "a/b/" names b, as "a/b" does.
  fs::path named = path;
  if (!named.has_filename() && named.has_relative_path()) named = named.parent_path();
  const fs::path last = named.filename();
  std::string name =
      (last.empty() || last == "." || last == "..") ? std::string("launcher") : path_display(last);
  fs::path parent = named.parent_path();
  if (parent.empty()) parent = ".";
  const std::string stem =
      "." + name + "-backup-" + std::to_string(platform::current_process_id()) + "-";
  for (;;) {
    const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    fs::path candidate = parent / path_from_utf8(stem + std::to_string(n));
    if (!path_entry_exists(candidate)) return candidate;
  }
}

}  // namespace launcher_core
