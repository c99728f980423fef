/*
 * Turns a staged update into a running helper process. The digests of the installed and the staged
 * files go into a plan, the plan and a copy of the running executable go into the staging folder,
 * and the process is started last, so that it finds both. From then on the two processes meet in
 * files of that folder: the launcher polls for the ready marker and gives the folder up once it
 * sees it.
 */
#include "core/update/handover.hpp"

#include <fmt/format.h>

#include <type_traits>

#include "core/errors/text.hpp"
#include "platform/system.hpp"

namespace launcher_core::update {

namespace fs = std::filesystem;

// A bare root has no relative part, and its parent_path would be the root itself. A plain name
// such as "a.exe" gives an empty path, so the result is of use just for an absolute path.
std::optional<fs::path> parent_folder(const fs::path& path) {
  if (!path.has_relative_path()) return std::nullopt;
  return path.parent_path();
}

namespace {

// A template, so that only the branch of the path's own character type is compiled.
template <typename Path>
std::expected<std::string, IoError> path_argument_of(const Path& path) {
  // Wide path names (Windows) travel as UTF-8; narrow ones as they are.
  if constexpr (std::is_same_v<typename Path::value_type, char>) {
    return path.native();
  } else {
    auto text = path_to_utf8(path);
    if (!text) return std::unexpected(IoError(std::make_error_code(std::errc::invalid_argument)));
    return *text;
  }
}

}  // namespace

std::expected<std::string, IoError> path_argument(const fs::path& path) {
  return path_argument_of(path);
}

fs::path path_from_argument(const std::string& argument) {
  // The same bytes where names are bytes; UTF-16 from the UTF-8 text on Windows.
  return path_from_utf8(argument);
}

// Each half packs two 16-bit numbers, the high one first: ms 0x00010004 and ls 0x00070000 give
// "1.4.7". The low part of ls, the build number, is left out and tested by read_exe_version.
std::string fixed_version_text(const platform::FixedVersionRecord& record) {
  return fmt::format("{}.{}.{}", record.file_version_ms >> 16, record.file_version_ms & 0xFFFFu,
                     record.file_version_ls >> 16);
}

std::expected<void, IoError> read_exe_version(const fs::path& executable,
                                              std::string_view expected) {
  auto record = platform::read_executable_version(executable);
  if (!record) {
    // A kind added to the enum needs a returning case here; without one, control would leave the
    // switch and dereference an empty result.
    switch (record.error().kind) {
      case platform::VersionReadError::Kind::NoVersionInformation:
        return std::unexpected(self_update_error("EXE has no valid Windows version information"));
      case platform::VersionReadError::Kind::Incomplete:
        return std::unexpected(self_update_error("EXE version information is incomplete"));
      case platform::VersionReadError::Kind::System:
        return std::unexpected(IoError(record.error().error));
    }
  }
  const std::string found = fixed_version_text(*record);
  const bool build_zero = (record->file_version_ls & 0xFFFFu) == 0;
  // The three conditions share one message that shows major.minor.patch, so equal versions in it
  // point to the signature or the build number.
  if (record->signature != platform::kFixedVersionSignature || !build_zero || found != expected) {
    return std::unexpected(self_update_error(
        fmt::format("Версия EXE ({}) не совпадает с опубликованной ({}). Загрузите правильную "
                    "сборку",
                    found, expected)));
  }
  return {};
}

namespace {

// A failed lookup counts as "not yet", so the poll goes on until its deadline.
bool marker_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

}  // namespace

std::expected<platform::DetachedProcess, IoError> prepare_update_helper(StagedUpdate staged,
                                                                        fs::path executable,
                                                                        HandOverSettings settings,
                                                                        UpdateFiles& files) {
  // Every early return drops `staged`, and with it the staging folder.
  auto exe = absolute_path(executable);
  if (!exe) return std::unexpected(exe.error());
  auto staging = absolute_path(staged.staging.path());
  if (!staging) return std::unexpected(staging.error());
  const auto installation = parent_folder(*exe);
  if (!installation) return std::unexpected(self_update_error("Missing installation directory"));
  if (auto placed = check_staging_location(*staging, *installation); !placed) {
    return std::unexpected(placed.error());
  }

  std::error_code error;
  const fs::path working_directory = fs::current_path(error);
  if (error) return std::unexpected(IoError(error));

  Plan plan;
  plan.target = *exe;
  plan.working_directory = working_directory;
  plan.parent_pid = static_cast<std::uint32_t>(platform::current_process_id());
  // The helper compares this digest again after the launcher has exited, and the start-up repair
  // recognises the old version by it.
  auto original = hash_file_for_update(*exe);
  if (!original) return std::unexpected(original.error());
  plan.original_sha256 = std::move(*original);

  const fs::path readme = *installation / kReadmeName;
  // A missing README leaves its digest unset, which later tells a rollback to delete the new one.
  // Another lookup error must not pass for a missing file, so it ends the hand-over.
  if (auto kind = platform::entry_kind(readme); kind) {
    // Whatever is there is hashed: a folder of that name fails here.
    auto digest = hash_file_for_update(readme);
    if (!digest) return std::unexpected(digest.error());
    plan.original_readme_sha256 = std::move(*digest);
  } else if (!platform::is_not_found_error(kind.error())) {
    return std::unexpected(IoError(kind.error()));
  }

  if (auto version = read_exe_version(*staging / kNewFolderName / kExecutableName, staged.version);
      !version) {
    return std::unexpected(version.error());
  }
  plan.executable_sha256 = staged.executable_sha256;
  plan.readme_sha256 = staged.readme_sha256;

  auto document = serialize_update_plan(plan);
  if (!document) return std::unexpected(self_update_error(document.error().message()));
  const fs::path plan_path = *staging / kPlanName;
  if (auto written = files.write_file(plan_path, *document); !written) {
    return std::unexpected(written.error());
  }
  const fs::path helper = *staging / kHelperName;
  // The helper is a copy of the installed launcher, not of the new one; running from the copy
  // keeps the target's own file free to be replaced.
  if (auto copied = files.copy_file(*exe, helper); !copied) return std::unexpected(copied.error());

  auto plan_argument = path_argument(plan_path);
  if (!plan_argument) return std::unexpected(plan_argument.error());
  // Taken before the start, so the time the start needs counts towards the deadline.
  const auto started_at = std::chrono::steady_clock::now();
  auto process = platform::start_detached(platform::Command{
      helper, {std::string(kApplyUpdateSwitch), *plan_argument}, working_directory});
  if (!process) return std::unexpected(IoError(process.error()));

  const fs::path ready = *staging / kHelperReadyName;
  for (;;) {
    if (marker_exists(ready)) {
      staged.staging.release();
      return std::move(*process);
    }
    auto ended = process->try_wait();
    if (!ended) return std::unexpected(IoError(ended.error()));
    if (*ended)
      return std::unexpected(self_update_error("Update helper exited before it was ready"));
    const auto waited = std::chrono::steady_clock::now() - started_at;
    // At the deadline the helper is stopped and waited for before the return drops the folder it
    // runs from. Below it the rest is positive and rounded up: 9,999.4 ms waited of 10,000 gives a
    // wait of 1 ms, not 0.
    if (waited >= settings.ready_deadline) {
      (void)process->terminate();
      (void)process->wait_for(settings.ready_deadline);
      return std::unexpected(self_update_error("Update helper did not start in time"));
    }
    // Wakes early when the helper ends.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(settings.ready_deadline - waited);
    (void)process->wait_for(std::min(settings.ready_poll, left));
  }
}

}  // namespace launcher_core::update
