#!/usr/bin/env bash
# Checks that text becomes a path (and a path text) only in ways that also hold on Windows. There
# names are UTF-16, and the narrow forms of std::filesystem::path (a path made of a std::string,
# path.string()) go through the ANSI code page: a name outside it turns into "?" or into other
# letters, or the conversion throws. main's argv and std::getenv come in that code page too.
# Outside platform/ (which makes the system calls), in the code that runs on Windows, these forms
# are refused:
#   std::getenv, getenv, _wgetenv, secure_getenv -> platform::environment_variable
#   argv read in main                           -> platform::command_line_arguments
#   path.string(), path.generic_string()        -> path_to_utf8, path_display, path_platform_string
#   fs::path(TEXT), std::filesystem::path(TEXT) -> path_from_utf8 (string literals, u8"..." and
#                                                  std::u8string are fine)
# Conversions the compiler makes unasked (dir / text, a std::string passed for a path) are
# invisible here: a path is made of text with path_from_utf8, always.
# Prints each offending line and fails when there is one; an allowed use that no longer exists
# fails too, so the list stays exact.
set -euo pipefail
cd "$(dirname "$0")/.."

# The code that runs on Windows: the core, the program, the headless driver, and the test programs
# the Windows runs start (their sources under tests/ folders run on Linux, or under wine with
# ASCII paths only).
files() {
  find core desktop tools/headless -path '*/tests' -prune -o \( -name '*.cpp' -o -name '*.hpp' \) -print
  find tests/wine tests/e2e/update \( -name '*.cpp' -o -name '*.hpp' \) -print
}

# file|text of the line (a fixed part of it)|why it is safe
allowed=(
  "core/update/staging.cpp|fs::path(kPlanName)|an ASCII file-name constant"
  "core/update/helper.cpp|fs::path(kHelperName)|an ASCII file-name constant"
  "core/install/mods.cpp|fs::path(kModsDirectoryName)|an ASCII folder-name constant"
  "tests/wine/java_stand_in.cpp|std::filesystem::path(buffer)|a wchar_t buffer from GetModuleFileNameW"
  "tests/wine/java_stand_in.cpp|std::wstring(argv[1])|wmain's argv is UTF-16"
  "tests/wine/java_stand_in.cpp|utf8(argv[i])|wmain's argv is UTF-16"
)

# Perl regular expressions (grep -P).
patterns=(
  '\b(std::)?(getenv|_wgetenv|secure_getenv)\s*\('
  '\bargv\s*(\[\s*[^]\s]|\+)'
  '\.(generic_)?string\(\)'
  '\b(fs|filesystem)::path\s*[({]\s*(?![)}]|"|u8"|L"|std::u8string\b)'
)
pattern="$(IFS='|'; echo "${patterns[*]}")"

bad=0
used=()
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  text=${rest#*:}
  # Comment lines name the forms they avoid.
  [[ "$text" =~ ^[[:space:]]*// ]] && continue
  ok=0
  for i in "${!allowed[@]}"; do
    IFS='|' read -r allowed_file allowed_text _ <<<"${allowed[$i]}"
    if [ "$file" = "$allowed_file" ] && [[ "$text" == *"$allowed_text"* ]]; then
      ok=1
      used[$i]=1
    fi
  done
  if [ $ok -eq 0 ]; then
    echo "path text check: $file:$line: ${text#"${text%%[![:space:]]*}"}"
    bad=1
  fi
done < <(files | sort | xargs grep -nHP "$pattern" || true)

for i in "${!allowed[@]}"; do
  if [ -z "${used[$i]+set}" ]; then
    echo "path text check: allowed use not found any more: ${allowed[$i]} (remove it from $0)"
    bad=1
  fi
done
if [ $bad -ne 0 ]; then
  echo "path text check: make paths of text with path_from_utf8, text of paths with path_to_utf8," \
    "path_display or path_platform_string, and read the environment and the command line" \
    "through platform::environment_variable and platform::command_line_arguments"
fi
exit $bad
