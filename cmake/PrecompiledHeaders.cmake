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

# The window's library: Qt's headers that every compiled QML file includes, parsed once instead of
# once per QML file (a third of those files' compile time). Measured and left out elsewhere in the
# desktop: the shell's libraries and the desktop's test programs compile in about the same time
# with a precompiled header as without, once its own compile is counted.
function(launcher_precompile_qml_headers target)
  if(NOT LAUNCHER_PCH)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE
    <QtCore/qdatetime.h> <QtCore/qobject.h> <QtCore/qstring.h> <QtCore/qstringlist.h>
    <QtCore/qurl.h> <QtCore/qvariant.h>
    <QtQml/qjsengine.h> <QtQml/qjsprimitivevalue.h> <QtQml/qjsvalue.h> <QtQml/qqmlcomponent.h>
    <QtQml/qqmlcontext.h> <QtQml/qqmlengine.h> <QtQml/qqmlprivate.h>
    <QtGui/qguiapplication.h> <QtQuick/qquickitem.h> <QtQuick/qquickwindow.h>)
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
