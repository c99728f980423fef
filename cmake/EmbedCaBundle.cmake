# Compiles the build machine's CA bundle into a target, so HTTPS trusts a fixed set of roots and
# never consults the system store at run time.
#
#   launcher_embed_ca_bundle(<target>)
#
# Reads LAUNCHER_CA_BUNDLE (a PEM file; default: Debian's ca-certificates bundle) at configure
# time and adds a generated source that defines launcher_core::embedded_ca_bundle()
# (declared in core/net/ca_bundle.hpp). Reconfigures when the bundle changes.

set(LAUNCHER_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt"
    CACHE FILEPATH "PEM bundle of trusted root certificates compiled into the launcher")

function(launcher_embed_ca_bundle target)
  if(NOT EXISTS "${LAUNCHER_CA_BUNDLE}")
    message(FATAL_ERROR
      "CA bundle ${LAUNCHER_CA_BUNDLE} not found: install ca-certificates or set LAUNCHER_CA_BUNDLE")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${LAUNCHER_CA_BUNDLE}")

  file(READ "${LAUNCHER_CA_BUNDLE}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  if(size EQUAL 0)
    message(FATAL_ERROR "CA bundle ${LAUNCHER_CA_BUNDLE} is empty")
  endif()
  # 24 bytes a line keeps every line short for all compilers.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")

  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated/ca_bundle_data.cpp")
  set(text "// Generated from ${LAUNCHER_CA_BUNDLE}; do not edit.
#include \"core/net/ca_bundle.hpp\"

namespace launcher_core {
namespace {
constexpr unsigned char kBundle[${size}] = {
${bytes}
};
}  // namespace

std::string_view embedded_ca_bundle() {
  return std::string_view(reinterpret_cast<const char*>(kBundle), sizeof kBundle);
}

}  // namespace launcher_core
")
  # Rewrite only on change, so a reconfigure does not rebuild the library.
  set(old "")
  if(EXISTS "${out}")
    file(READ "${out}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${out}" "${text}")
  endif()
  target_sources(${target} PRIVATE "${out}")
endfunction()
