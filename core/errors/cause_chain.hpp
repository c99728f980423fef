#pragma once
// The causes of an error as one line, for the log: what the player's chain text gives on
// separate lines, without the error's own text.
#include <string>

#include "core/errors/errors.hpp"

namespace launcher_core {

// The causes of `error`: at most 8 examined causes, joined by ": ", each left out when its text
// is empty or already occurs in the error's text or the causes before it. Empty when there is
// none.
std::string format_cause_chain(const Error& error);

}  // namespace launcher_core
