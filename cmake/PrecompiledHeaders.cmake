# Precompiled headers for the heavy library headers (the standard library, fmt, Asio, GoogleTest):
# parsed once per program instead of once per source file. Only headers from outside the
# repository go in, so editing the project's own headers never rebuilds them. Turn them off with
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON (for example to check that every file includes what it
# uses).
set(LAUNCHER_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <expected> <filesystem> <functional>
  <map> <memory> <mutex> <optional> <string> <string_view> <system_error> <utility> <variant>
  <vector>
  <fmt/format.h>
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>
  <boost/asio/experimental/awaitable_operators.hpp>)

# Through ccache (iteration builds) none: ccache caches no compile that uses a precompiled header
# unless told to be sloppy about it, and a warm cache beats them anyway.
set(LAUNCHER_PCH ON)
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(LAUNCHER_PCH OFF)
endif()

# The core library's sources.
function(launcher_precompile_core_headers target)
  if(NOT LAUNCHER_PCH)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${LAUNCHER_PCH_HEADERS})
endfunction()

# Test programs: one precompiled header, built by `pch_target`, used by all of `targets` (they
# must share its compile options and definitions).
function(launcher_precompile_test_headers pch_target targets)
  if(NOT LAUNCHER_PCH)
    return()
  endif()
  target_precompile_headers(${pch_target} PRIVATE ${LAUNCHER_PCH_HEADERS}
    <gtest/gtest.h> <gmock/gmock.h>)
  foreach(target IN LISTS targets)
    if(NOT target STREQUAL pch_target)
      target_precompile_headers(${target} REUSE_FROM ${pch_target})
    endif()
  endforeach()
endfunction()
