/*
 * Builds the command line of the game process from metadata and launch values. One rule context
 * selects both the libraries of the classpath and the argument templates. The classpath is built
 * first, because its joined text is itself a placeholder value; then the templates are chosen,
 * stripped of classpath options and substituted. The first failure at any step is returned and no
 * partial specification comes out.
 */
#include "core/minecraft/launch_arguments.hpp"

#include <unicode/uchar.h>

#include <array>
#include <utility>

#include "core/minecraft/relative_path.hpp"
#include "core/errors/text.hpp"

namespace launcher_core {

namespace {

using Slot = std::string PlaceholderValues::*;
using OptionalSlot = std::optional<std::string> PlaceholderValues::*;

// Maps each name to a member of `PlaceholderValues`. These members are plain strings, so one that
// was never filled in is replaced by empty text and does not fail.
constexpr std::array<std::pair<std::string_view, Slot>, 15> kSlots = {{
    {"auth_player_name", &PlaceholderValues::auth_player_name},
    {"version_name", &PlaceholderValues::version_name},
    {"game_directory", &PlaceholderValues::game_directory},
    {"assets_root", &PlaceholderValues::assets_root},
    {"auth_uuid", &PlaceholderValues::auth_uuid},
    {"auth_access_token", &PlaceholderValues::auth_access_token},
    {"clientid", &PlaceholderValues::clientid},
    {"auth_xuid", &PlaceholderValues::auth_xuid},
    {"user_type", &PlaceholderValues::user_type},
    {"natives_directory", &PlaceholderValues::natives_directory},
    {"launcher_name", &PlaceholderValues::launcher_name},
    {"launcher_version", &PlaceholderValues::launcher_version},
    {"classpath", &PlaceholderValues::classpath},
    {"library_directory", &PlaceholderValues::library_directory},
    {"classpath_separator", &PlaceholderValues::classpath_separator},
}};

// Kept apart from the table above because these values can be absent, which has to fail the
// substitution and not insert empty text.
constexpr std::array<std::pair<std::string_view, OptionalSlot>, 3> kOptionalSlots = {{
    {"quickPlayMultiplayer", &PlaceholderValues::quick_play_multiplayer},
    {"assets_index_name", &PlaceholderValues::assets_index_name},
    {"version_type", &PlaceholderValues::version_type},
}};

// The value of one placeholder, or why there is none.
std::expected<std::string_view, PlaceholderError> lookup(std::string_view name,
                                                         const PlaceholderValues& values) {
  for (const auto& [slot_name, slot] : kSlots) {
    if (slot_name == name) return std::string_view(values.*slot);
  }
  for (const auto& [slot_name, slot] : kOptionalSlots) {
    if (slot_name != name) continue;
    const auto& value = values.*slot;
    // The error carries the placeholder's name and no value, so the access token cannot reach a
    // message this way.
    if (!value) return std::unexpected(PlaceholderError::MissingValue{std::string(name)});
    return std::string_view(*value);
  }
  return std::unexpected(PlaceholderError::UnknownPlaceholder{std::string(name)});
}

bool is_unicode_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

}  // namespace

std::string path_argument(const std::filesystem::path& path) { return path_platform_string(path); }

char classpath_separator(OperatingSystem os) { return os == OperatingSystem::Windows ? ';' : ':'; }

std::expected<std::string, PlaceholderError> substitute_placeholders(
    std::string_view text, const PlaceholderValues& values) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    // The name runs to the first "}" after the "${". In "x${b${c}}" the name is therefore "b${c",
    // which matches no slot and fails as unknown.
    const std::size_t open = text.find("${", pos);
    if (open == std::string_view::npos) {
      out += text.substr(pos);
      return out;
    }
    out += text.substr(pos, open - pos);
    const std::size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) {
      return std::unexpected(PlaceholderError::UnclosedPlaceholder{});
    }
    auto value = lookup(text.substr(open + 2, close - open - 2), values);
    if (!value) return std::unexpected(std::move(value.error()));
    out += *value;
    // Scanning goes on in the template behind the "}", never in the output, so a player name that
    // contains "${" is kept as plain text.
    pos = close + 1;
  }
}

RuleContext launch_rule_context(OperatingSystem os,
                                const std::optional<std::string>& quick_play_server) {
  RuleContext context;
  context.os = os;
  // The feature is stored as false when there is no server, not left out.
  context.features.emplace("is_quick_play_multiplayer", quick_play_server.has_value());
  return context;
}

std::expected<std::vector<std::string>, LaunchSpecError> split_legacy_arguments(
    std::string_view text) {
  std::vector<std::string> arguments;
  std::string current;
  // Tells an empty argument from no argument: an opening quote sets it, so "" yields an empty
  // string, while a run of spaces yields nothing.
  bool started = false;
  char quote = 0;  // the open quote character, 0 outside quotes
  bool escaped = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = pos;
    const auto decoded = decode_utf8(text, pos);
    // Moving on by exactly one byte keeps the loop advancing and lets decoding resume at the next
    // byte.
    if (!decoded) pos = begin + 1;  // a malformed byte is an ordinary character
    const std::string_view character = text.substr(begin, pos - begin);
    const char32_t c = decoded ? *decoded : U'\uFFFD';

    // Tested first, so that an escaped quote, space or backslash loses its meaning. The escape
    // also works inside both kinds of quotes, since the backslash is tested before the quote
    // state.
    if (escaped) {
      current += character;
      escaped = false;
      started = true;
    } else if (c == U'\\') {
      escaped = true;
      started = true;
    } else if (quote != 0) {
      if (c == static_cast<char32_t>(quote)) {
        // Closing a quote does not end the argument: `"a b"c` gives the single argument `a bc`.
        quote = 0;
      } else {
        current += character;
      }
    } else if (c == U'"' || c == U'\'') {
      quote = static_cast<char>(c);
      started = true;
    } else if (is_unicode_white_space(c)) {
      if (started) {
        arguments.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is cleared before the next argument
        // is collected.
        current.clear();
        started = false;
      }
    } else {
      current += character;
      started = true;
    }
  }
  // Checked before the trailing backslash, so text that ends in a backslash inside an open quote
  // fails as unterminated.
  if (quote != 0) {
    return std::unexpected(LaunchSpecError::InvalidLegacyArguments{"unterminated quote"});
  }
  if (escaped) current += '\\';
  // The last argument has no white space after it to push it out.
  if (started) arguments.push_back(std::move(current));
  return arguments;
}

void remove_classpath_options(std::vector<std::string>& jvm_templates) {
  std::vector<std::string> kept;
  kept.reserve(jvm_templates.size());
  for (std::size_t i = 0; i < jvm_templates.size(); ++i) {
    const std::string& option = jvm_templates[i];
    const bool is_option = option == "-cp" || option == "-classpath" || option == "--class-path";
    // Compares with the unsubstituted text, so this has to run before the placeholders are
    // replaced. An option followed by anything else, or by nothing, is kept.
    if (is_option && i + 1 < jvm_templates.size() && jvm_templates[i + 1] == "${classpath}") {
      // Skips the value; the loop's own increment then passes to the option after it.
      ++i;
      continue;
    }
    kept.push_back(std::move(jvm_templates[i]));
  }
  jvm_templates = std::move(kept);
}

std::optional<std::filesystem::path> classpath_artifact_path(std::string_view text,
                                                             OperatingSystem os) {
  return checked_relative_path(text, {.refuse_leading_dot = true}, os);
}

std::expected<std::vector<std::filesystem::path>, LaunchSpecError> assemble_classpath(
    const VersionMetadata& metadata, const RuleContext& rules,
    const std::filesystem::path& libraries_dir, const std::filesystem::path& client_jar) {
  std::vector<std::filesystem::path> entries;
  for (const Library& library : metadata.libraries) {
    if (!evaluate_rules(library.rules, rules)) continue;
    if (!library.downloads || !library.downloads->artifact) continue;
    const std::string& artifact_path = library.downloads->artifact->path;
    auto relative = classpath_artifact_path(artifact_path, rules.os);
    if (!relative) {
      return std::unexpected(LaunchSpecError::InvalidLibraryPath{library.name, artifact_path});
    }
    entries.push_back(libraries_dir / *relative);
  }
  // Added after the libraries, so on a class found in both, the library's copy is the one Java
  // loads.
  entries.push_back(client_jar);
  return entries;
}

namespace {

PlaceholderValues placeholder_values(const VersionMetadata& metadata, const LaunchContext& context,
                                     const std::filesystem::path& libraries_dir,
                                     std::string classpath, char separator) {
  PlaceholderValues values;
  values.auth_player_name = context.player_name;
  values.version_name = metadata.id;
  values.game_directory = path_argument(context.game_directory);
  values.assets_root = path_argument(context.assets_root);
  values.auth_uuid = context.player_uuid;
  values.auth_access_token = context.access_token;
  values.user_type = context.user_type;
  values.natives_directory = path_argument(context.natives_directory);
  values.launcher_name = context.launcher_name;
  values.launcher_version = context.launcher_version;
  values.classpath = std::move(classpath);
  values.library_directory = path_argument(libraries_dir);
  values.classpath_separator = std::string(1, separator);
  values.quick_play_multiplayer = context.quick_play_server;
  // Left empty without an asset index, so a template that uses the name fails instead of passing
  // an empty one.
  if (metadata.asset_index) values.assets_index_name = metadata.asset_index->id;
  values.version_type = metadata.type;
  return values;
}

std::expected<std::vector<std::string>, LaunchSpecError> substitute_all(
    const std::vector<std::string>& templates, const PlaceholderValues& values) {
  std::vector<std::string> out;
  out.reserve(templates.size());
  for (const std::string& text : templates) {
    auto substituted = substitute_placeholders(text, values);
    if (!substituted) return std::unexpected(LaunchSpecError::Placeholder{substituted.error()});
    out.push_back(std::move(*substituted));
  }
  return out;
}

}  // namespace

std::expected<LaunchSpec, LaunchSpecError> build_launch_arguments(
    const VersionMetadata& metadata, const JavaRuntime& java,
    const std::filesystem::path& libraries_dir, const std::filesystem::path& client_jar,
    const LaunchContext& context, OperatingSystem os) {
  // Any difference is refused, a newer Java included: metadata asking for 17 does not accept 21.
  if (metadata.java_version && metadata.java_version->major_version != java.major_version) {
    return std::unexpected(LaunchSpecError::JavaVersionMismatch{
        metadata.java_version->major_version, java.major_version});
  }
  const RuleContext rules = launch_rule_context(os, context.quick_play_server);
  auto classpath = assemble_classpath(metadata, rules, libraries_dir, client_jar);
  if (!classpath) return std::unexpected(std::move(classpath.error()));
  const char separator = classpath_separator(os);
  // The entries are kept beside the joined text: the text fills `${classpath}`, the list goes into
  // the specification.
  auto joined = join_classpath(*classpath, separator);
  if (!joined) return std::unexpected(LaunchSpecError::InvalidClasspath{joined.error()});
  const PlaceholderValues values =
      placeholder_values(metadata, context, libraries_dir, std::move(*joined), separator);

  std::vector<std::string> jvm_templates;
  std::vector<std::string> game_templates;
  // When the metadata has both forms, the structured arguments win and the legacy string is not
  // read. The legacy form leaves the JVM list empty.
  if (metadata.arguments) {
    jvm_templates = expand_arguments(metadata.arguments->jvm, rules);
    game_templates = expand_arguments(metadata.arguments->game, rules);
  } else if (metadata.minecraft_arguments) {
    auto split = split_legacy_arguments(*metadata.minecraft_arguments);
    if (!split) return std::unexpected(std::move(split.error()));
    game_templates = std::move(*split);
  }
  remove_classpath_options(jvm_templates);

  auto jvm = substitute_all(jvm_templates, values);
  if (!jvm) return std::unexpected(std::move(jvm.error()));
  auto game = substitute_all(game_templates, values);
  if (!game) return std::unexpected(std::move(game.error()));
  return LaunchSpec{java.executable_path, std::move(*jvm),  std::move(*classpath),
                    metadata.main_class,  std::move(*game), context.game_directory};
}

}  // namespace launcher_core
