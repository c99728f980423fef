#pragma once
// The launcher's own version, a build constant (the CMake project version, or 0.1.3 when built
// with LAUNCHER_NEXT_VERSION for the self-update's tests).

#include <string>
#include <string_view>

namespace launcher_core::update {

// "0.1.2" in a normal build.
std::string_view launcher_build_version();

// "QuorvaleLauncher/" followed by the build version: the user agent of the update client.
std::string launcher_update_user_agent();

}  // namespace launcher_core::update
