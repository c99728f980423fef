# The platform layer and its tests alone: the mingw-w64 cross build for Windows x64 whose tests
# CTest runs under wine (scripts/test.sh, the mingw-cross preset). Only platform/ and GoogleTest
# are built, from Debian's packages, so it stays small. Included by the top-level project with
# LAUNCHER_PLATFORM_ONLY and by platform/cross.
set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

# GoogleTest from Debian's source package, built with the cross-compiler, before our warning
# flags apply.
set(LAUNCHER_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${LAUNCHER_GOOGLETEST_SOURCE}" googletest EXCLUDE_FROM_ALL)
if(NOT TARGET GTest::gtest_main)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()

set(LAUNCHER_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")
list(APPEND CMAKE_MODULE_PATH "${LAUNCHER_ROOT}/cmake")
include(CompilerFlags)
include(GTestSuites)
include(LauncherVersion)
# No runtime DLLs to look for under wine.
if(MINGW)
  add_link_options(-static)
endif()

enable_testing()
add_subdirectory("${LAUNCHER_ROOT}/platform" platform)
add_subdirectory("${LAUNCHER_ROOT}/platform/tests" platform-tests)
