/*
 * Converts between UTF-8, UTF-16 and native path names, and quotes text for diagnostics.
 * decode_utf8 is the strict core: validation, lossy cleaning, quoting and trimming all step
 * through their input with it. When it refuses a sequence, the lossy callers ask malformed_length
 * how far to skip and put in U+FFFD. The strict conversions return nullopt on bad input, while the
 * lossy ones always produce text. Path functions pick the UTF-8 or UTF-16 route at compile time.
 */
#include "core/errors/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <fmt/format.h>

namespace launcher_core {

// Decodes one character and moves pos past it. On failure pos stays where it was, and callers
// depend on that to find the start of the bad sequence. The end of the input also gives nullopt,
// so callers test pos against the size first.
std::optional<char32_t> decode_utf8(std::string_view bytes, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const std::size_t n = bytes.size();
  if (pos >= n) return std::nullopt;
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // C0 and C1 are left out because they could only start an overlong form of an ASCII character.
  // Lead bytes above F4 would exceed U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + len > n) return std::nullopt;
  // Each continuation byte adds six bits. For E2 82 AC, cp starts at 0x2, becomes 0x82 and ends as
  // 0x20AC, the euro sign.
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects what the lead byte alone lets through: E0 80 80 decodes to 0, below min 0x800, and ED
  // A0 80 decodes to the surrogate 0xD800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += len;
  return cp;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Fast path over ASCII runs.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (!decode_utf8(bytes, pos)) return false;
  }
  return true;
}

// Does not check cp: the caller must pass a code point up to U+10FFFF that is no surrogate, or the
// bytes written are not valid UTF-8.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // U+1F600 becomes F0 9F 98 80.
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// Length of the maximal prefix of a malformed sequence at `pos`, replaced by one U+FFFD, as
// the Unicode "substitution of maximal subparts" practice does.
std::size_t malformed_length(std::string_view bytes, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(bytes[pos]);
  std::size_t len = 0;
  // The bounds narrow the second byte for four lead bytes: E0 and F0 exclude overlong forms, ED
  // excludes surrogates and F4 excludes values above U+10FFFF. They must agree with the final
  // check in decode_utf8.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  // Starts at 1, so the result is never 0 and callers always advance. E2 82 41 gives 2, which
  // yields one U+FFFD and keeps the "A"; E0 80 gives 1, so the stray 80 gets its own U+FFFD.
  std::size_t i = 1;
  for (; i < len && pos + i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[pos + i]);
    const unsigned char l = (i == 1) ? lo : 0x80;
    const unsigned char h = (i == 1) ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  return i;
}

}  // namespace

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  // Exact for valid input only: a replaced single byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    if (decode_utf8(bytes, pos)) {
      // Valid sequences are copied as they are, so valid input comes back unchanged.
      out.append(bytes.substr(start, pos - start));
    } else {
      pos = start + malformed_length(bytes, start);
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

bool is_printable(char32_t c) {
  // Covers the ASCII and C1 control characters, which the category list below therefore omits.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
      return false;
    // Spaces fall here and count as printable. The unassigned set depends on the Unicode data of
    // the ICU in use.
    default:
      return true;
  }
}

namespace {

void append_escaped(std::string& out, char32_t c, char quote) {
  switch (c) {
    case '\\':
      out += "\\\\";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case 0:
      out += "\\0";
      return;
    default:
      break;
  }
  // Only the quote in use is escaped: an apostrophe stays bare inside quote_text but gets a
  // backslash in quote_char.
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
  } else if (!is_printable(c)) {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  } else {
    append_utf8(out, c);
  }
}

}  // namespace

// Accepts any bytes: malformed parts show as U+FFFD, so the original bytes cannot be recovered
// from the result.
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (auto c = decode_utf8(text, pos)) {
      append_escaped(out, *c, '"');
    } else {
      pos = start + malformed_length(text, start);
      out += "\xEF\xBF\xBD";
    }
  }
  out += '"';
  return out;
}

std::string to_lowercase_unicode(std::string_view text) {
  // Cleaned first because u_strFromUTF8 reports an error on malformed input.
  const std::string valid = to_utf8_lossy(text);
  UErrorCode status = U_ZERO_ERROR;
  int32_t wide_length = 0;
  // The first pass has no destination and only measures the UTF-16 length.
  u_strFromUTF8(nullptr, 0, &wide_length, valid.data(), static_cast<int32_t>(valid.size()),
                &status);
  std::u16string wide(static_cast<std::size_t>(wide_length), u'\0');
  // Measuring leaves a buffer overflow status, and ICU functions do nothing when entered with a
  // failure status, so it must be reset.
  status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), wide_length, nullptr, valid.data(), static_cast<int32_t>(valid.size()),
                &status);
  // Lower-casing may lengthen the text (one code unit can map to several).
  std::u16string lower(wide.size() * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  const int32_t lower_length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()),
                                            wide.data(), wide_length, "", &status);
  // Trims the oversized buffer to the length ICU reports. That can exceed wide_length: U+0130
  // becomes "i" and U+0307.
  lower.resize(static_cast<std::size_t>(lower_length));
  std::string out;
  out.reserve(lower.size());
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char32_t c = lower[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < lower.size()) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The low unit
      // needs no range check because the text came from cleaned UTF-8.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(lower[i + 1]) - 0xDC00);
      ++i;
    }
    append_utf8(out, c);
  }
  return out;
}

std::string quote_char(char32_t c) {
  std::string out = "'";
  append_escaped(out, c, '\'');
  out += '\'';
  return out;
}

// Strict conversion: one unpaired surrogate anywhere gives nullopt, and the text built so far is
// dropped.
std::optional<std::string> utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units.size()) return std::nullopt;
      const char32_t low = units[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      // A valid pair consumes its low unit above, so a low unit met here has no partner.
      return std::nullopt;
    }
    append_utf8(out, c);
  }
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(units[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Replaces just the unpaired unit, and the next one is still read on its own: D83D 0041
      // gives U+FFFD and "A".
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

namespace {

// The path conversions, by the kind of names the system keeps (`kUtf16PathNames`); a template so
// that only the branch of this system's names is compiled.
template <class Native>
struct NativeName {
  // True where path characters are two bytes wide, as wchar_t is on Windows; POSIX paths use char.
  static constexpr bool kUtf16 = sizeof(typename Native::value_type) == 2;

  // Borrows the name's storage, so the view must not outlive it. It is called only in the UTF-16
  // branches, where the unit sizes match.
  static std::u16string_view units(const Native& name) {
    return {reinterpret_cast<const char16_t*>(name.data()), name.size()};
  }
  static std::optional<std::string> to_utf8(const Native& name) {
    if constexpr (kUtf16) {
      return utf16_to_utf8(units(name));
    } else {
      if (!is_valid_utf8(name)) return std::nullopt;
      return std::string(name);
    }
  }
  static std::string display(const Native& name) {
    if constexpr (kUtf16) {
      return utf16_to_utf8_lossy(units(name));
    } else {
      return to_utf8_lossy(name);
    }
  }
  static std::string platform_string(const Native& name) {
    if constexpr (kUtf16) {
      return display(name);
    } else {
      // Returns the name's bytes untouched, so on such systems the result may not be valid UTF-8.
      return std::string(name);
    }
  }
};

using PathName = NativeName<std::filesystem::path::string_type>;

}  // namespace

// Gives nullopt for a name that has no exact UTF-8 form, instead of altering it.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
  return PathName::to_utf8(path.native());
}

// Going through u8string marks the bytes as UTF-8; a plain std::string would be read in the
// system's narrow encoding on Windows.
std::filesystem::path path_from_utf8(std::string_view text) {
  // UTF-8 becomes the system's form: the same bytes on POSIX, UTF-16 on Windows.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// For showing only: different malformed names can give the same text, so the result may not lead
// back to the file.
std::string path_display(const std::filesystem::path& path) {
  return PathName::display(path.native());
}

std::string path_platform_string(const std::filesystem::path& path) {
  return PathName::platform_string(path.native());
}

std::string quote_path(const std::filesystem::path& path) { return quote_text(path_display(path)); }

// Returns a view into text, which must stay alive while the result is used. For "  ab " first
// becomes 2 and last 4, so two bytes from offset 2 remain. Inner spaces are kept because last
// moves on with each later non-space character.
std::string_view trim_unicode_space(std::string_view text) {
  std::size_t first = text.size();
  std::size_t last = 0;  // one past the last non-space character
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    std::optional<char32_t> c = decode_utf8(text, pos);
    // A malformed byte leaves pos unmoved, so it is stepped over by hand; it counts as non-space
    // and is not trimmed.
    if (!c) pos = start + 1;
    if (!c || !u_isUWhiteSpace(static_cast<UChar32>(*c))) {
      if (first == text.size()) first = start;
      last = pos;
    }
  }
  // first still holds its starting value only when the text is empty or all white space.
  if (first == text.size()) return {};
  return text.substr(first, last - first);
}

}  // namespace launcher_core
