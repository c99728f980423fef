#pragma once
// A core status as one line of compact JSON, for the headless driver's output. Holds nothing
// secret: the client config is reduced to its build fields, and statuses carry no session.
//
//   {"time_ms":1765950000123,"state":"Launching","step":"DownloadMinecraft","progress":0.42,
//    "failure_kind":null,"failure":null,"mods":null,
//    "client_config":{"version":"1.21.1","loader":"neoforge","loader_version":"21.1.77"}}
//
// `time_ms` is when the line was written, in milliseconds since the Unix epoch (left out when not
// given). `failure_kind` is {"kind":NAME} plus "loader", "required_major" or "exit_code" for the
// kinds that carry them; `failure` is {"message":TEXT,"output_tail":TEXT}; `mods` is the mods
// synchronisation snapshot (stage, downloaded, total, bytes_per_second, entries_total,
// completed, file).

#include <cstdint>
#include <optional>
#include <string>

#include "core/workflow/core_status.hpp"

namespace headless {

std::string status_json_line(const launcher_core::CoreStatus& status,
                             std::optional<std::int64_t> time_ms = std::nullopt);

}  // namespace headless
