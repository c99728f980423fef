/*
 * Supplies the LAUNCHER_VERSION build constant as the version and, behind a fixed prefix, as the
 * update client's user agent.
 */
#include "core/update/build_version.hpp"

#ifndef LAUNCHER_VERSION
#error "LAUNCHER_VERSION is set by core/CMakeLists.txt"
#endif

namespace launcher_core::update {

std::string_view launcher_build_version() { return LAUNCHER_VERSION; }

std::string launcher_update_user_agent() {
  return "QuorvaleLauncher/" + std::string(launcher_build_version());
}

}  // namespace launcher_core::update
