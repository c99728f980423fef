#pragma once
// The session flow: what one accepted Play does when the core has a launcher server. It checks
// that the player is still signed in, fetches the server's client config, turns the game
// launcher and the player's heap choice into a launch request, brings the mods archive up to
// date, checks that the build's loader is supported, and hands the launch to the game actor.
// Every visible change is published as a status; failures end in Failed, a missing or rejected
// sign-in in AuthRequired, a missing player in ProfileRequired.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string_view>

#include "core/server/client_config.hpp"
#include "core/workflow/core_config.hpp"
#include "core/workflow/core_status.hpp"

namespace launcher_core {

enum class Loader { Vanilla, NeoForge };

// "vanilla" or "neoforge", ASCII letters compared without case, the whole text (nothing
// trimmed); anything else, the empty text included, is unsupported.
std::optional<Loader> parse_loader(std::string_view text);

// Runs the flow for one Play. Returns Completed once it has published its final status (or the
// game actor's), Cancelled when a Cancel (or a step's own cancellation) ended it without a final
// status, CommandsClosed when the command channel closed.
boost::asio::awaitable<WorkflowOutcome> run_session(WorkflowContext context, BackendConfig backend);

}  // namespace launcher_core
