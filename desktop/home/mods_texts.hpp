#pragma once
// The three lines the home screen shows while the server's mods archive is synchronised, and the
// byte-size format they use.
#include <cstdint>
#include <string>

#include "core/install/mods_progress.hpp"

namespace desktop {

struct StageTexts {
  std::string title;
  std::string description;
  std::string detail;
  bool operator==(const StageTexts&) const = default;
};

// "{} Б" below 1024, then kilobytes and megabytes with one decimal and a decimal comma.
std::string format_byte_size(std::uint64_t bytes);

StageTexts mods_stage_texts(const launcher_core::ModsProgress& progress);

}  // namespace desktop
