# The mingw-w64 cross build for Windows x64 whose tests CTest runs under wine (scripts/test.sh,
# the mingw-cross preset): the platform layer, the self-update's Qt-free half (hand-over, helper,
# health check, clean-up) and the core files it links (errors and texts, JSON, digests, paths,
# temporary files, the log), their tests, and the launcher built as 0.1.2 and 0.1.3 console
# programs whose install and rollback run under wine. Included by the top-level project with
# LAUNCHER_MINGW_CROSS.
#
# Libraries: GoogleTest from Debian's sources; Boost (headers only here) and fmt (header-only)
# from Debian's headers; OpenSSL's libcrypto and ICU's common library from
# LAUNCHER_WINDOWS_DEPS, the prefix scripts/windows-deps.sh prints.
set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

set(LAUNCHER_WINDOWS_DEPS "" CACHE PATH
  "Prefix of the static Windows libraries built by scripts/windows-deps.sh")
if(NOT EXISTS "${LAUNCHER_WINDOWS_DEPS}/built/openssl" OR
   NOT EXISTS "${LAUNCHER_WINDOWS_DEPS}/built/icu")
  message(FATAL_ERROR
    "LAUNCHER_WINDOWS_DEPS must name the prefix scripts/windows-deps.sh prints "
    "(-DLAUNCHER_WINDOWS_DEPS=\"$(scripts/windows-deps.sh)\")")
endif()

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
include(CompilerFlags)
include(GTestSuites)
include(LauncherVersion)
# No runtime DLLs to look for under wine.
add_link_options(-static)
# In C++23 std::type_info::operator== is an inline function of <typeinfo>, which mingw-w64's
# g++ 12 also exports from libstdc++.a: a program that compares types (GoogleTest, std::any) gets
# both, identical, and the linker refuses them.
add_link_options(-Wl,--allow-multiple-definition)

# Boost and fmt: Debian's headers, seen through a folder that holds only them (the whole of
# /usr/include would shadow the mingw-w64 system headers).
set(launcher_debian_headers "${CMAKE_BINARY_DIR}/debian-headers")
file(MAKE_DIRECTORY "${launcher_debian_headers}")
foreach(name boost fmt)
  file(CREATE_LINK "/usr/include/${name}" "${launcher_debian_headers}/${name}" SYMBOLIC)
endforeach()
add_library(launcher_debian_headers INTERFACE)
target_include_directories(launcher_debian_headers SYSTEM INTERFACE "${launcher_debian_headers}")
target_compile_definitions(launcher_debian_headers INTERFACE FMT_HEADER_ONLY)
# Boost.Asio's Windows sockets.
target_link_libraries(launcher_debian_headers INTERFACE ws2_32 mswsock)

add_library(launcher_windows_crypto INTERFACE)
target_include_directories(launcher_windows_crypto SYSTEM INTERFACE "${LAUNCHER_WINDOWS_DEPS}/include")
target_link_libraries(launcher_windows_crypto INTERFACE
  "${LAUNCHER_WINDOWS_DEPS}/lib/libcrypto.a" ws2_32 crypt32 bcrypt advapi32 user32)
# ICU's common library and its stub data (no data is loaded: the calls used need none).
add_library(launcher_windows_icu INTERFACE)
target_include_directories(launcher_windows_icu SYSTEM INTERFACE "${LAUNCHER_WINDOWS_DEPS}/include")
target_compile_definitions(launcher_windows_icu INTERFACE U_STATIC_IMPLEMENTATION)
target_link_libraries(launcher_windows_icu INTERFACE
  "${LAUNCHER_WINDOWS_DEPS}/lib/libsicuuc.a" "${LAUNCHER_WINDOWS_DEPS}/lib/libsicudt.a" advapi32)

enable_testing()
add_subdirectory("${LAUNCHER_ROOT}/platform" platform)
add_subdirectory("${LAUNCHER_ROOT}/platform/tests" platform-tests)
add_subdirectory("${LAUNCHER_ROOT}/tests/wine" wine)
