#pragma once
// The error of handing a command to the core's command processor.

#include <string>

#include "core/errors/errors.hpp"

namespace launcher_core {

// The command processor has ended, so the command could not be sent.
class SendCommandError final : public Error {
 public:
  std::string message() const override { return "launcher core command processor is not running"; }
  std::string debug() const override { return "SendCommandError"; }
};

}  // namespace launcher_core
