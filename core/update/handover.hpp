#pragma once
// The hand-over of a staged update to the update helper: the launcher cannot replace its own
// executable while it runs, so it writes the plan into the staging folder, copies its executable
// there as "updater-helper.exe", starts the copy and waits until it has confirmed that it is
// ready ("helper-ready"). The caller then ends the event loop and the launcher exits, which is
// what the helper waits for.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors/foreign_errors.hpp"
#include "core/update/download.hpp"
#include "core/update/staging.hpp"
#include "platform/platform.hpp"

namespace launcher_core::update {

inline constexpr std::chrono::milliseconds kHelperReadyPoll{50};
inline constexpr std::chrono::milliseconds kHelperReadyDeadline = std::chrono::seconds(10);

struct HandOverSettings {
  std::chrono::milliseconds ready_poll = kHelperReadyPoll;
  std::chrono::milliseconds ready_deadline = kHelperReadyDeadline;
};

// The parent folder of an absolute path; nothing for a root.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

// A path as a command-line argument: its bytes on POSIX, UTF-8 on Windows (a path without a
// Unicode form cannot be passed).
std::expected<std::string, IoError> path_argument(const std::filesystem::path& path);

// The path a command-line argument names: UTF-8 on Windows, bytes elsewhere.
std::filesystem::path path_from_argument(const std::string& argument);

// "major.minor.patch" of a fixed version record's file version.
std::string fixed_version_text(const platform::FixedVersionRecord& record);

// Succeeds when the executable carries a version record (VERSIONINFO; the version note on
// Linux) with the right signature, build number 0 and exactly `expected` as major.minor.patch.
// Fails with "EXE has no valid Windows version information", "EXE version information is
// incomplete", the system error, or "Версия EXE ({found}) не совпадает с опубликованной
// ({expected}). Загрузите правильную сборку".
std::expected<void, IoError> read_exe_version(const std::filesystem::path& executable,
                                              std::string_view expected);

// The whole hand-over: checks the staging folder's place and the new executable's version,
// writes "plan.json", copies `executable` (the running launcher) to "updater-helper.exe",
// starts it with `--launcher-apply-update` and the plan's path in the current folder, and polls
// for "helper-ready". Returns the running helper (release it without waiting once the event loop
// is ending) and keeps the staging folder; on any failure the staging folder is removed, and a
// helper that did not become ready in time is terminated first. Blocks for up to the readiness
// deadline plus the time to hash and copy: run it on the blocking pool.
std::expected<platform::DetachedProcess, IoError> prepare_update_helper(
    StagedUpdate staged, std::filesystem::path executable, HandOverSettings settings = {},
    UpdateFiles& files = real_update_files());

}  // namespace launcher_core::update
