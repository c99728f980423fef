#pragma once
// Relative paths taken from archives, artifacts and installer profiles, and the names of
// backups kept beside a replaced file or folder.
//
// A relative path from outside (a ZIP entry name, a library artifact path) passes
// `sanitize_relative_path` before it is joined to a root: afterwards it has no root, no drive,
// no ".." and no "." component, so joining it never leaves the root.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/runtime/operating_system.hpp"

namespace launcher_core {

// The relative path named by `text`, or nothing when the text is unsafe:
//   - empty text; a first byte "/" or "\"; an ASCII letter followed by ":" at the start; a zero
//     byte anywhere;
//   - split at every "/" and "\": a ".." segment, or a segment holding ":";
//   - nothing left after dropping empty and "." segments.
// For `OperatingSystem::Windows` a segment is also refused when it ends in "." or " " (Windows
// drops those, so it would alias another name) or names a device (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, any case, with or without an extension). The components are taken as UTF-8 on Windows
// (invalid sequences replaced) and as raw bytes elsewhere.
//
//   sanitize_relative_path("a//b/./c")  -> a/b/c
//   sanitize_relative_path("mods\\x.jar") -> mods/x.jar
//   sanitize_relative_path("a/../b"), ("C:x"), ("x:y"), ("/a"), ("./") -> nothing
std::optional<std::filesystem::path> sanitize_relative_path(
    std::string_view text, OperatingSystem os = host_operating_system());

// Whether Windows would not store a path component as written: a name ending in "." or " "
// (Windows drops those, so it would alias another name) or a device name (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, any case, with any extension, spaces before the extension ignored).
bool is_windows_reserved_name(std::string_view component);

// Whether two paths name the same thing component by component: "/" and "\" both separate,
// repeated separators and "." components other than a leading one do not count, a leading
// separator counts as a component of its own, and component texts compare byte for byte (case
// matters). Nothing on disk is consulted.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether some path of `list` equals `path` under `paths_equal`.
bool path_is_listed(std::span<const std::filesystem::path> list, const std::filesystem::path& path);

// A free name beside `path` for its backup: "." + the last component + "-backup-" + this
// process's id + "-" + n, where n comes from a process-wide counter that grows on every attempt.
// The first candidate at which nothing exists (not even a dangling link) is returned. A path
// without a last component uses the name "launcher"; one without a parent is taken in ".".
std::filesystem::path backup_sibling_path(const std::filesystem::path& path);

// Whether anything (a file, a folder, a link, even a dangling one) is at `path`.
bool path_entry_exists(const std::filesystem::path& path);

}  // namespace launcher_core
