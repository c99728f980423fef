#pragma once
// The pack pipeline: what an accepted Play does when the core has no launcher server. It takes
// the pack manifest (held in the configuration or fetched), checks the installed files against
// it, installs what is missing or damaged, checks again, and launches the plain game with the
// player's profile and memory choice.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <variant>

#include "core/server/client_config.hpp"
#include "core/workflow/command_race.hpp"
#include "core/workflow/core_config.hpp"
#include "core/install/verification.hpp"

namespace launcher_core {

// The fixed text of a pack that is still wrong after its installation.
inline constexpr std::string_view kPackCheckAfterInstallFailed =
    "Проверка файлов после установки не пройдена";

// The file check as one step: the report, the check's error, or the job's join failure.
using PackCheckResult =
    std::expected<std::expected<VerificationReport, VerificationError>, TaskJoinError>;

// Checks the installed files on the blocking pool, raced against the commands. A Cancel or the
// channel's end abandons the check at once (a check already running finishes unobserved and its
// result is dropped).
boost::asio::awaitable<std::expected<PackCheckResult, WorkflowOutcome>> check_pack_files(
    WorkflowContext& context, std::filesystem::path game_dir, PackManifest manifest);

// Runs the pipeline for one Play; returns how it ended.
boost::asio::awaitable<WorkflowOutcome> run_pack_pipeline(WorkflowContext context);

}  // namespace launcher_core
