# The mingw-w64 cross build for Windows x64 whose tests CTest runs under wine (scripts/test.sh,
# the mingw-cross preset): the platform layer, the self-update's Qt-free half (hand-over, helper,
# health check, clean-up) and the core files it links (errors and texts, JSON, digests, paths,
# temporary files, the log), their tests, and the launcher built as 0.1.2 and 0.1.3 console
# programs whose install and rollback run under wine. Included by the top-level project with
# LAUNCHER_MINGW_CROSS. With LAUNCHER_MINGW_CROSS_FULL as well (scripts/test.sh and
# scripts/test-windows.sh): the whole core, its tests and quorvale-headless.exe, with the same
# install and rollback (below).
#
# Libraries: GoogleTest from Debian's sources; Boost (headers only here) and fmt (header-only)
# from Debian's headers; OpenSSL's libcrypto and ICU's common library (and for the whole core
# libssl, curl, libidn2 and libzip) from LAUNCHER_WINDOWS_DEPS, the prefix
# scripts/windows-deps.sh (--full) prints.
set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

option(LAUNCHER_MINGW_CROSS_FULL
  "Cross-build the whole core, its tests and quorvale-headless (scripts/test-windows.sh)" OFF)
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
set(BUILD_GMOCK ${LAUNCHER_MINGW_CROSS_FULL} CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${LAUNCHER_GOOGLETEST_SOURCE}" googletest EXCLUDE_FROM_ALL)
if(NOT TARGET GTest::gtest_main)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
if(LAUNCHER_MINGW_CROSS_FULL AND NOT TARGET GTest::gmock)
  add_library(GTest::gmock ALIAS gmock)
  add_library(GTest::gtest ALIAS gtest)
endif()

set(LAUNCHER_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")
include(CompilerFlags)
include(GTestSuites)
include(UnityBuild)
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
if(NOT LAUNCHER_MINGW_CROSS_FULL)
  add_subdirectory("${LAUNCHER_ROOT}/tests/wine" wine)
  return()
endif()

# The whole core with LAUNCHER_MINGW_CROSS_FULL (scripts/test-windows.sh): the core library, its
# test programs with tests/support, quorvale-headless.exe (with its sign-in commands only when
# LAUNCHER_WINDOWS_QT names a Qt: they run the desktop program's controller), and a stand-in
# java.exe for a headless Play. The libraries come from the prefix `scripts/windows-deps.sh --full`
# prints.
if(NOT EXISTS "${LAUNCHER_WINDOWS_DEPS}/built/curl" OR
   NOT EXISTS "${LAUNCHER_WINDOWS_DEPS}/built/libidn2" OR
   NOT EXISTS "${LAUNCHER_WINDOWS_DEPS}/built/libzip")
  message(FATAL_ERROR
    "LAUNCHER_MINGW_CROSS_FULL needs the prefix scripts/windows-deps.sh --full prints")
endif()

# Test sources not built here, each with its reason.
set(LAUNCHER_CORE_TESTS_NOT_BUILT
  # POSIX signals (kill, SIGTERM, process groups) and shell-script children.
  process/process_test.cpp
  process/java_test.cpp
  workflow/game_actor_test.cpp
  # Fake launchers that are POSIX shell scripts; tests/wine's install and rollback cover these
  # steps on Windows.
  update/handover_test.cpp
  update/health_test.cpp
  update/helper_test.cpp
  # The Java fixtures: compiled with the build machine's JDK and run as real games and processors
  # (a Linux java started from CreateProcessW gives no exit code, and there is no Windows JDK).
  minecraft/launch_java_test.cpp
  minecraft/vanilla_launch_flow_test.cpp
  minecraft/neoforge/neoforge_launch_flow_test.cpp
  minecraft/neoforge/neoforge_processors_test.cpp
  minecraft/neoforge/neoforge_runtime_test.cpp
  # A real web server (the build machine's nginx) started as a Linux program.
  net/http2_test.cpp)
# Built on Linux only, inside a source built here: SessionCancel.ACancelAtAnyModsStage... in
# workflow/session_test.cpp (a shell-script Java candidate, probes watched by process id).
list(TRANSFORM LAUNCHER_CORE_TESTS_NOT_BUILT PREPEND "${PROJECT_SOURCE_DIR}/core/tests/")

# Test cases built here that are not run under wine, by label and reason. CTest runs each test
# program once without them, and once more per label with only them, as an entry with that label;
# scripts/test-windows.sh skips them and prints this list.
#   wine-cannot-run    what wine 8 (or Windows itself) cannot do
set(launcher_skipped_labels "")
set(launcher_skipped_text "")
macro(launcher_skip_under_wine label reason)
  list(APPEND launcher_skipped_${label} ${ARGN})
  list(APPEND launcher_skipped_labels ${label})
  list(REMOVE_DUPLICATES launcher_skipped_labels)
  string(APPEND launcher_skipped_text "${label}: ${reason}\n")
  foreach(case ${ARGN})
    string(APPEND launcher_skipped_text "  ${case}\n")
  endforeach()
endmacro()
launcher_skip_under_wine(wine-cannot-run
  "symbolic links: wine 8 creates none"
  TempFileTest.FolderCallsAndFaultsAimedAtChosenPaths
  BackupPathTest.NamesAFreeSiblingWithProcessIdAndAGrowingCounter
  BackupPathTest.EntryExistsSeesDanglingLinksButNotMissingPaths
  VerificationTest.RootGivenThroughALinkIsResolved
  VerificationTest.ResolvesUnderTheRootEvenWhenParentsDoNotExistYet
  VerificationTest.LinksLeadingOutsideTheRootAreRefused
  VerificationTest.APathThatCannotBeInspectedIsAnError
  VerificationTest.TheFirstErrorEndsTheCheckWithItsText
  LocalSourceTest.RefusesUnsafePathsBeforeTouchingAnything
  InstallerTest.UnsafeTargetsAreRefusedBeforeAnythingIsRead
  RuntimeFilesTest.MatchesOnlyARegularFileWithTheExpectedContent
  InstallLeftovers.OnlyTheLauncherOwnNamesInItsOwnFoldersGo)
launcher_skip_under_wine(wine-cannot-run
  "another user's key: Windows protects the session with the user's own key (DPAPI), not a key file a test can swap"
  SessionStoreTest.UnusableFilesAreErrors)
file(WRITE "${CMAKE_BINARY_DIR}/skipped-under-wine.txt" "${launcher_skipped_text}")

# Lightly optimised: at -O0 the objects outgrow COFF ("file too big"), and compile slower. No debug
# information by default: wine 8's debugger cannot read g++ 12's DWARF 5, so a crash's backtrace
# shows module offsets either way, and a failed test names its file and line itself. Line tables
# in the DWARF 4 it reads ("-g1 -gdwarf-4": function, file and line in a backtrace) double the
# build's cost; g++ generates the same code with or without -g, so offsets from a run at -g0 can be
# looked up with addr2line in a -g1 rebuild.
set(LAUNCHER_MINGW_DEBUG_INFO "-g0" CACHE STRING
  "Debug information flags of the whole-core cross build (for example \"-g1 -gdwarf-4\")")
set(CMAKE_CXX_FLAGS_DEBUG "-Og ${LAUNCHER_MINGW_DEBUG_INFO}")
set(CMAKE_C_FLAGS_DEBUG "-Og ${LAUNCHER_MINGW_DEBUG_INFO}")

set(launcher_windows_lib "${LAUNCHER_WINDOWS_DEPS}/lib")
add_library(fmt::fmt ALIAS launcher_debian_headers)
add_library(Boost::headers ALIAS launcher_debian_headers)
add_library(ICU::uc ALIAS launcher_windows_icu)
add_library(OpenSSL::Crypto ALIAS launcher_windows_crypto)
# Imported static libraries, so each links before the libraries it uses.
function(launcher_windows_library name file)
  add_library(${name} STATIC IMPORTED)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${launcher_windows_lib}/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${LAUNCHER_WINDOWS_DEPS}/include"
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()
launcher_windows_library(launcher_windows_ssl libssl.a launcher_windows_crypto)
add_library(OpenSSL::SSL ALIAS launcher_windows_ssl)
launcher_windows_library(launcher_windows_curl libcurl.a launcher_windows_ssl)
set_target_properties(launcher_windows_curl PROPERTIES INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
add_library(CURL::libcurl ALIAS launcher_windows_curl)
launcher_windows_library(launcher_windows_idn2 libidn2.a)
set_target_properties(launcher_windows_idn2 PROPERTIES INTERFACE_COMPILE_DEFINITIONS IDN2_STATIC)
add_library(Launcher::idn2 ALIAS launcher_windows_idn2)
launcher_windows_library(launcher_windows_zip libzip.a /usr/x86_64-w64-mingw32/lib/libz.a)
set_target_properties(launcher_windows_zip PROPERTIES INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
add_library(Launcher::zip ALIAS launcher_windows_zip)
find_package(Threads REQUIRED)

include(EmbedCaBundle)
include(PrecompiledHeaders)
# A test program runs once under wine (starting it is the slow part), without the cases listed
# above; those run as entries of their own, one per label.
function(launcher_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES")
  set(all "")
  foreach(label IN LISTS launcher_skipped_labels)
    list(APPEND all ${launcher_skipped_${label}})
  endforeach()
  list(JOIN all ":" filter)
  add_test(NAME ${target} COMMAND ${target} "--gtest_filter=-${filter}")
  if(arg_PROPERTIES)
    set_tests_properties(${target} PROPERTIES ${arg_PROPERTIES})
  endif()
  foreach(label IN LISTS launcher_skipped_labels)
    list(JOIN launcher_skipped_${label} ":" filter)
    add_test(NAME ${target}.${label} COMMAND ${target} "--gtest_filter=${filter}")
    set_tests_properties(${target}.${label} PROPERTIES LABELS ${label})
  endforeach()
endfunction()

add_subdirectory("${LAUNCHER_ROOT}/core" core)
# tests/support without the Java fixtures (javac and the fixtures' runs: fork, exec and flock),
# which only the test sources left out above use.
file(GLOB launcher_test_support_sources CONFIGURE_DEPENDS "${LAUNCHER_ROOT}/tests/support/*.cpp")
list(REMOVE_ITEM launcher_test_support_sources "${LAUNCHER_ROOT}/tests/support/java_fixtures.cpp")
add_library(test_support STATIC ${launcher_test_support_sources})
target_include_directories(test_support PUBLIC "${LAUNCHER_ROOT}")
target_link_libraries(test_support PUBLIC launcher_core OpenSSL::SSL Launcher::zip GTest::gmock)
launcher_unity_build(test_support BY_FOLDER)
# Its file-local helpers share names with the HTTP server's.
set_source_files_properties("${LAUNCHER_ROOT}/tests/support/status_server.cpp"
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
add_subdirectory("${LAUNCHER_ROOT}/core/tests" core-tests)

set(launcher_headless "${LAUNCHER_ROOT}/tools/headless")
add_library(headless_support STATIC "${launcher_headless}/status_json.cpp"
  "${launcher_headless}/sign_in_reason.cpp")
target_include_directories(headless_support PUBLIC "${LAUNCHER_ROOT}")
target_link_libraries(headless_support PUBLIC launcher_core)
launcher_unity_build(headless_support BATCH 8)

# With the static Qt for Windows (LAUNCHER_WINDOWS_QT, the prefix scripts/windows-qt.sh prints):
# the desktop program's window-free parts, so quorvale-headless.exe signs in through the server's
# bot with the program's own controller (Qt Core), and the session it saves is the program's.
set(LAUNCHER_WINDOWS_QT "" CACHE PATH
  "Prefix of the static Qt for Windows built by scripts/windows-qt.sh (empty: no Qt)")
if(LAUNCHER_WINDOWS_QT)
  if(NOT EXISTS "${LAUNCHER_WINDOWS_QT}/built/qt6-base")
    message(FATAL_ERROR
      "LAUNCHER_WINDOWS_QT must name the prefix scripts/windows-qt.sh prints")
  endif()
  # Its packages are found inside the cross root; its tools are Debian's Qt of the same version.
  list(APPEND CMAKE_FIND_ROOT_PATH "${LAUNCHER_WINDOWS_QT}")
  list(APPEND CMAKE_PREFIX_PATH "${LAUNCHER_WINDOWS_QT}")
  set(QT_HOST_PATH "/usr" CACHE PATH "Debian's Qt: the host tools")
  set(QT_HOST_PATH_CMAKE_DIR "/usr/lib/x86_64-linux-gnu/cmake" CACHE PATH
    "The host Qt's CMake packages")
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core)
  include("${LAUNCHER_ROOT}/desktop/windowless.cmake")
  add_executable(quorvale-headless "${launcher_headless}/main.cpp"
    "${launcher_headless}/sign_in.cpp")
  target_link_libraries(quorvale-headless PRIVATE headless_support launcher_sign_in)
else()
  add_executable(quorvale-headless "${launcher_headless}/main.cpp")
  target_compile_definitions(quorvale-headless PRIVATE LAUNCHER_HEADLESS_WITHOUT_SIGN_IN)
  target_link_libraries(quorvale-headless PRIVATE headless_support)
endif()

add_executable(java-stand-in "${LAUNCHER_ROOT}/tests/wine/java_stand_in.cpp")
set_target_properties(java-stand-in PROPERTIES OUTPUT_NAME java)
# wmain: its arguments as the system passes them, in UTF-16.
target_link_options(java-stand-in PRIVATE -municode)

# The self-update's install and rollback under wine, with the whole core.
add_subdirectory("${LAUNCHER_ROOT}/tests/wine" wine)
