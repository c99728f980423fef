#pragma once
// A path the system allows that has no Unicode form: a byte that is not UTF-8 where names are
// bytes (POSIX), an unpaired surrogate where names are UTF-16 (Windows). Its display form shows
// U+FFFD in that place on both.

#include <filesystem>
#include <string_view>

#include "core/errors/text.hpp"

namespace launcher_core::testing {

// `before`, the unit that is not Unicode, then `after` (both UTF-8 text).
inline std::filesystem::path path_without_unicode_form(std::string_view before,
                                                       std::string_view after = {}) {
  using Native = std::filesystem::path::string_type;
  Native name = path_from_utf8(before).native();
  name += static_cast<Native::value_type>(kUtf16PathNames ? 0xD800 : 0xFF);
  name += path_from_utf8(after).native();
  return std::filesystem::path(std::move(name));
}

}  // namespace launcher_core::testing
