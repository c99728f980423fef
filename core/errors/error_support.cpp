/*
 * Turns field values and whole structs into diagnostic text, leaving the quoting to the text
 * helpers and the layout to DebugStruct.
 */
#include "core/errors/error_support.hpp"

#include "core/errors/text.hpp"

namespace launcher_core {

std::string debug_value(std::string_view text) { return quote_text(text); }

std::string debug_value(const std::filesystem::path& path) { return quote_path(path); }

std::string debug_value(const Url& url) { return quote_text(url.as_string()); }

std::string debug_value(const HttpStatus& status) { return std::to_string(status.code); }

// Each DebugField converted its value when it was constructed, so the texts are joined here
// without further quoting.
std::string debug_struct(std::string_view name, std::initializer_list<DebugField> fields) {
  DebugStruct builder(name);
  for (const DebugField& field : fields) builder.field(field.name, field.text);
  return builder.finish();
}

}  // namespace launcher_core
