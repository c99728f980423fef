#pragma once
// The trusted root certificates compiled into the program at build time (PEM text).

#include <string_view>

namespace launcher_core {

std::string_view embedded_ca_bundle();

}  // namespace launcher_core
