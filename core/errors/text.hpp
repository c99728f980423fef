#pragma once
// Small text helpers shared by the core: UTF-8 checks and decoding, the quoted form of texts and
// characters used in error texts and diagnostic forms, and path text conversions.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace launcher_core {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// Decodes one code point at `pos`; returns nullopt on a malformed sequence. Advances `pos`.
std::optional<char32_t> decode_utf8(std::string_view bytes, std::size_t& pos);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t code_point);

// The text without Unicode White_Space at either end; malformed bytes count as text.
std::string_view trim_unicode_space(std::string_view text);

// Replaces every malformed UTF-8 sequence with U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The text lower-cased by Unicode rules (full case mapping, root locale). Malformed UTF-8 bytes
// become U+FFFD first.
std::string to_lowercase_unicode(std::string_view text);

// Whether a character is shown as itself in a quoted form: not a control (C0, C1, U+007F), not
// of the categories Zl, Zp, Cf, Cs, Co or Cn.
bool is_printable(char32_t c);

// The quoted form of a text: between double quotes, with \\, \", \t, \r, \n, \0 escaped and
// other characters that are not printable written as \u{hex}. Malformed UTF-8 bytes are shown
// as U+FFFD.
std::string quote_text(std::string_view text);

// The quoted form of one character: between single quotes; a single quote is escaped and a
// double quote is not.
std::string quote_char(char32_t c);

// Whether the system keeps path names as UTF-16 code units (Windows) rather than as bytes (POSIX).
// A UTF-16 name may hold unpaired surrogates, a byte name any bytes but NUL.
inline constexpr bool kUtf16PathNames = sizeof(std::filesystem::path::value_type) == 2;

// UTF-8 from UTF-16 code units, or nullopt when a surrogate is unpaired.
std::optional<std::string> utf16_to_utf8(std::u16string_view units);

// UTF-8 from UTF-16 code units with U+FFFD for each unpaired surrogate.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// The path as UTF-8 text, or nullopt when it has no Unicode form.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

// A path from UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view text);

// The display form of a path: its text with parts that are not valid Unicode replaced by U+FFFD.
std::string path_display(const std::filesystem::path& path);

// The path as the system's programs receive it in an argument: its bytes where names are bytes,
// its display form where names are UTF-16 (arguments travel as UTF-8 there).
std::string path_platform_string(const std::filesystem::path& path);

// The quoted form of a path's display text.
std::string quote_path(const std::filesystem::path& path);

}  // namespace launcher_core
