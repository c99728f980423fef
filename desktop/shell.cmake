# The shell's Qt half and the program.
add_library(launcher_desktop STATIC
  shell/app_context.cpp
  home/diagnostics.cpp
  shell/launcher.cpp
  settings/memory_settings.cpp
  shell/platform_ops.cpp
  home/play_bridge.cpp
  home/server_monitor.cpp
  shell/ui_thread.cpp
  update/update_controller.cpp)
set_target_properties(launcher_desktop PROPERTIES AUTOMOC ON)
launcher_unity_build(launcher_desktop BATCH 8)
target_link_libraries(launcher_desktop PUBLIC launcher_shell launcher_sign_in launcher_window)
# Qt's widgets draw the shell's error boxes off Windows; on Windows the system draws them.
if(NOT WIN32)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
  target_link_libraries(launcher_desktop PUBLIC Qt6::Widgets)
endif()

# A GUI program on Windows (no console), with its version record, icon and manifest
# (desktop/windows/); elsewhere the version record alone, as the note the self-update reads.
add_executable(QuorvaleLauncher main.cpp)
set_target_properties(QuorvaleLauncher PROPERTIES WIN32_EXECUTABLE ON)
target_link_libraries(QuorvaleLauncher PRIVATE launcher_desktop)
set(LAUNCHER_MANIFEST "${CMAKE_CURRENT_SOURCE_DIR}/windows/QuorvaleLauncher.manifest")
if(MSVC)
  target_sources(QuorvaleLauncher PRIVATE "${LAUNCHER_MANIFEST}")
  set(LAUNCHER_MANIFEST_RESOURCE "")
else()
  set(LAUNCHER_MANIFEST_RESOURCE
      "CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${LAUNCHER_MANIFEST}\"")
endif()
launcher_add_version_record(QuorvaleLauncher ${LAUNCHER_VERSION}
  RESOURCES "${CMAKE_CURRENT_SOURCE_DIR}/windows/QuorvaleLauncher.rc.in")

# With a static Qt (the Windows release: one self-contained executable) the QML modules the
# window imports and their plugins are linked into the program (qmlimportscanner reads the QML
# under desktop/); Qt's own plugins (the platform plugin among them) come with its libraries.
get_target_property(LAUNCHER_QT_CORE_TYPE Qt6::Core TYPE)
if(LAUNCHER_QT_CORE_TYPE STREQUAL "STATIC_LIBRARY")
  qt_import_qml_plugins(QuorvaleLauncher)
endif()

# `cmake --install`: the program; on Windows with a shared Qt (the developer preset) windeployqt
# puts the Qt libraries, plugins and QML modules beside it, so it starts from the install folder.
install(TARGETS QuorvaleLauncher RUNTIME DESTINATION .)
if(WIN32 AND NOT LAUNCHER_QT_CORE_TYPE STREQUAL "STATIC_LIBRARY")
  find_program(LAUNCHER_WINDEPLOYQT windeployqt
    HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" "${QT6_INSTALL_PREFIX}/tools/Qt6/bin")
  if(LAUNCHER_WINDEPLOYQT)
    install(CODE "execute_process(COMMAND \"${LAUNCHER_WINDEPLOYQT}\"
      --qmldir \"${CMAKE_CURRENT_SOURCE_DIR}/ui\"
      \"\${CMAKE_INSTALL_PREFIX}/QuorvaleLauncher.exe\" COMMAND_ERROR_IS_FATAL ANY)")
  else()
    message(WARNING "windeployqt not found: the installed QuorvaleLauncher.exe lacks Qt")
  endif()
endif()

# `package`: the release archive "QuorvaleLauncher-<version>-<platform>.zip" (the program as
# "QuorvaleLauncher.exe" and README.txt, nothing else) and its JSON line for
# "/api/launcher-update", in <build>/release/. The Linux build is packed the same way: its
# self-update keeps the names.
if(WIN32)
  set(LAUNCHER_RELEASE_PLATFORM "windows-x64")
else()
  set(LAUNCHER_RELEASE_PLATFORM "linux-x64")
endif()
set(LAUNCHER_RELEASE_SCRIPT "${PROJECT_SOURCE_DIR}/cmake/PackageRelease.cmake")
set(LAUNCHER_RELEASE_README "${CMAKE_CURRENT_SOURCE_DIR}/windows/README.txt")
if(LAUNCHER_TEST_HOOKS)
  # A program with the test hooks is never handed to players.
  add_custom_target(package
    COMMAND "${CMAKE_COMMAND}" -E echo
            "package: this build has the test hooks; configure one with -DLAUNCHER_TEST_HOOKS=OFF"
    COMMAND "${CMAKE_COMMAND}" -E false
    VERBATIM)
else()
  add_custom_target(package
    COMMAND "${CMAKE_COMMAND}" "-DEXECUTABLE=$<TARGET_FILE:QuorvaleLauncher>"
            "-DREADME=${LAUNCHER_RELEASE_README}" "-DVERSION=${LAUNCHER_VERSION}"
            "-DPLATFORM=${LAUNCHER_RELEASE_PLATFORM}" "-DOUTPUT_DIR=${CMAKE_BINARY_DIR}/release"
            -P "${LAUNCHER_RELEASE_SCRIPT}"
    DEPENDS QuorvaleLauncher
    COMMENT "Packing the release archive and its JSON line into ${CMAKE_BINARY_DIR}/release"
    VERBATIM)
endif()

# The same program as the release after this one, 0.1.3, for the whole-program tests of the
# self-update. Its own build version (the core's `build_version.cpp` compiled as 0.1.3) defines
# every symbol of that file, so the linker never takes the core's copy from the library.
if(LAUNCHER_BUILD_TESTS AND LAUNCHER_VERSION STREQUAL "0.1.2")
  add_executable(QuorvaleLauncher-0.1.3 main.cpp "${PROJECT_SOURCE_DIR}/core/update/build_version.cpp")
  target_compile_definitions(QuorvaleLauncher-0.1.3 PRIVATE LAUNCHER_VERSION="0.1.3")
  target_link_libraries(QuorvaleLauncher-0.1.3 PRIVATE launcher_desktop)
  launcher_add_version_record(QuorvaleLauncher-0.1.3 0.1.3)
endif()

if(LAUNCHER_BUILD_TESTS)
  file(GLOB LAUNCHER_SHELL_TEST_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/*_test.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/tests/home/diagnostics_text_test.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/tests/home/status_presentation_test.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/tests/settings/system_memory_test.cpp")
  add_executable(shell_tests ${LAUNCHER_SHELL_TEST_SOURCES})
  target_link_libraries(shell_tests PRIVATE launcher_shell GTest::gtest_main GTest::gmock)
  launcher_unity_build(shell_tests BATCH 8)
  launcher_gtest_suites(shell_tests)

  # The release package of the program built here, checked with the self-update's own code.
  add_executable(release_package_tests tests/package/release_package_test.cpp)
  target_link_libraries(release_package_tests PRIVATE launcher_core GTest::gtest_main)
  add_dependencies(release_package_tests QuorvaleLauncher)
  target_compile_definitions(release_package_tests PRIVATE
    RELEASE_CMAKE="${CMAKE_COMMAND}"
    RELEASE_SCRIPT="${LAUNCHER_RELEASE_SCRIPT}"
    RELEASE_README="${LAUNCHER_RELEASE_README}"
    RELEASE_PLATFORM="${LAUNCHER_RELEASE_PLATFORM}"
    RELEASE_PROGRAM="$<TARGET_FILE:QuorvaleLauncher>"
    LAUNCHER_VERSION_OF_BUILD="${LAUNCHER_VERSION}")
  gtest_discover_tests(release_package_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endif()

# The shell's Qt half against a started core and the demo server, without a view.
if(LAUNCHER_BUILD_TESTS AND LAUNCHER_BUILD_DEVSERVER)
  set(LAUNCHER_BRIDGE_TEST_SOURCES
    tests/home/play_bridge_test.cpp
    tests/home/server_monitor_test.cpp
    tests/settings/memory_settings_test.cpp
    tests/update/update_controller_test.cpp)
  # The update controller's tests offer a small program with a version record as the release.
  if(NOT TARGET update-silent-0.1.3)
    list(FILTER LAUNCHER_BRIDGE_TEST_SOURCES EXCLUDE REGEX "update_controller_test")
  endif()
  add_executable(shell_bridge_tests tests/support/bridge_test_main.cpp ${LAUNCHER_BRIDGE_TEST_SOURCES})
  target_link_libraries(shell_bridge_tests PRIVATE launcher_desktop devserver test_support GTest::gtest)
  launcher_unity_build(shell_bridge_tests BATCH 8)
  if(TARGET update-silent-0.1.3)
    add_dependencies(shell_bridge_tests update-silent-0.1.3)
    target_compile_definitions(shell_bridge_tests PRIVATE
      UPDATE_RELEASE_EXECUTABLE="$<TARGET_FILE:update-silent-0.1.3>")
  endif()
  launcher_gtest_suites(shell_bridge_tests PROPERTIES TIMEOUT 600
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()

# The program as a player starts it, in a process of its own.
if(LAUNCHER_BUILD_TESTS AND LAUNCHER_BUILD_DEVSERVER)
  add_executable(launcher_program_tests tests/program/program_test.cpp)
  target_link_libraries(launcher_program_tests PRIVATE devserver test_support GTest::gtest_main)
  add_dependencies(launcher_program_tests QuorvaleLauncher)
  target_compile_definitions(launcher_program_tests PRIVATE
    LAUNCHER_PROGRAM="$<TARGET_FILE:QuorvaleLauncher>")
  if(TARGET quorvale-headless)
    add_dependencies(launcher_program_tests quorvale-headless)
    target_compile_definitions(launcher_program_tests PRIVATE
      HEADLESS_PROGRAM="$<TARGET_FILE:quorvale-headless>")
  endif()
  gtest_discover_tests(launcher_program_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")

  # The program on a real X server.
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core)
  add_executable(launcher_xvfb_tests tests/program/program_xvfb_test.cpp)
  target_link_libraries(launcher_xvfb_tests PRIVATE devserver Qt6::Core GTest::gtest_main)
  add_dependencies(launcher_xvfb_tests QuorvaleLauncher)
  target_compile_definitions(launcher_xvfb_tests PRIVATE
    LAUNCHER_PROGRAM="$<TARGET_FILE:QuorvaleLauncher>")
  add_test(NAME launcher_xvfb_tests COMMAND launcher_xvfb_tests)
  set_tests_properties(launcher_xvfb_tests PROPERTIES TIMEOUT 300
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")

  # The program under Xvfb in the test's own process: start-up with a saved session.
  add_executable(launcher_session_xvfb_tests tests/program/session_xvfb_test.cpp)
  target_link_libraries(launcher_session_xvfb_tests PRIVATE launcher_desktop devserver test_support
    GTest::gtest_main)
  gtest_discover_tests(launcher_session_xvfb_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")

  # The self-update as a player sees it: this program installed as 0.1.2, the same program as
  # 0.1.3 offered by the local server, the dialog driven on a real X server and looked at through
  # a pixel probe. The rollback that waits for the real 75 s deadline is its own test (labels
  # "self-update" and "slow"), so it can be left out with `ctest -LE slow`; its high cost makes a
  # parallel ctest start it first, beside the others, rather than wait for it at the end.
  add_executable(xvfb-pixel-probe tests/program/pixel_probe.cpp)
  target_link_libraries(xvfb-pixel-probe PRIVATE Qt6::Gui)
  if(TARGET QuorvaleLauncher-0.1.3 AND TARGET update-silent-0.1.3 AND TARGET update-silent-0.1.4)
    add_executable(launcher_update_xvfb_tests tests/program/update_xvfb_test.cpp)
    target_link_libraries(launcher_update_xvfb_tests PRIVATE devserver Qt6::Core GTest::gtest_main)
    add_dependencies(launcher_update_xvfb_tests QuorvaleLauncher QuorvaleLauncher-0.1.3
      update-silent-0.1.3 update-silent-0.1.4 xvfb-pixel-probe)
    target_compile_definitions(launcher_update_xvfb_tests PRIVATE
      LAUNCHER_PROGRAM="$<TARGET_FILE:QuorvaleLauncher>"
      LAUNCHER_NEXT_PROGRAM="$<TARGET_FILE:QuorvaleLauncher-0.1.3>"
      UPDATE_SILENT_NEXT_PROGRAM="$<TARGET_FILE:update-silent-0.1.3>"
      UPDATE_SILENT_AFTER_NEXT_PROGRAM="$<TARGET_FILE:update-silent-0.1.4>"
      XVFB_PIXEL_PROBE="$<TARGET_FILE:xvfb-pixel-probe>")
    gtest_discover_tests(launcher_update_xvfb_tests DISCOVERY_TIMEOUT 60
      TEST_FILTER "-*NeverConfirms*" PROPERTIES TIMEOUT 600 LABELS self-update
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")
    add_test(NAME launcher_update_rollback_at_the_deadline
      COMMAND launcher_update_xvfb_tests --gtest_filter=*NeverConfirms*)
    set_tests_properties(launcher_update_rollback_at_the_deadline PROPERTIES
      TIMEOUT 600 LABELS "self-update;slow" COST 1000
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")
  endif()

  # The update dialog's pictures taken from this program on its own Xvfb, with the 0.1.3 build
  # offered: `quorvale-update-screenshots DIR` writes the update_*_program.png files of
  # docs/screenshots/. It only makes pictures, so it is no test; it is built with them so that it
  # keeps building.
  if(TARGET QuorvaleLauncher-0.1.3)
    add_executable(quorvale-update-screenshots tests/program/update_screenshots.cpp)
    target_link_libraries(quorvale-update-screenshots PRIVATE devserver Qt6::Gui)
    add_dependencies(quorvale-update-screenshots QuorvaleLauncher QuorvaleLauncher-0.1.3)
    target_compile_definitions(quorvale-update-screenshots PRIVATE
      LAUNCHER_PROGRAM="$<TARGET_FILE:QuorvaleLauncher>"
      LAUNCHER_NEXT_PROGRAM="$<TARGET_FILE:QuorvaleLauncher-0.1.3>")
  endif()

  # Whole starts in the test's own process, one per test process (CTest runs each test alone).
  add_executable(launcher_run_tests tests/program/launcher_run_test.cpp)
  target_link_libraries(launcher_run_tests PRIVATE launcher_desktop devserver test_support
    GTest::gtest_main)
  gtest_discover_tests(launcher_run_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")

  # The settings screen in whole starts on the test's own Xvfb, driven with xdotool.
  add_executable(settings_xvfb_tests tests/program/settings_xvfb_test.cpp)
  target_link_libraries(settings_xvfb_tests PRIVATE launcher_desktop devserver test_support
    GTest::gtest_main)
  gtest_discover_tests(settings_xvfb_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")

  # The Telegram sign-in screens in the program on a real X server, against the local server's
  # bot: keys and clicks through xdotool, pixels through the probe, the clipboard through xclip.
  add_executable(launcher_sign_in_xvfb_tests tests/program/sign_in_xvfb_test.cpp)
  target_link_libraries(launcher_sign_in_xvfb_tests PRIVATE devserver Qt6::Core GTest::gtest_main)
  add_dependencies(launcher_sign_in_xvfb_tests QuorvaleLauncher xvfb-pixel-probe)
  target_compile_definitions(launcher_sign_in_xvfb_tests PRIVATE
    LAUNCHER_PROGRAM="$<TARGET_FILE:QuorvaleLauncher>"
    XVFB_PIXEL_PROBE="$<TARGET_FILE:xvfb-pixel-probe>")
  gtest_discover_tests(launcher_sign_in_xvfb_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")
endif()

# The home screen in whole starts on a real X server, one start per test process.
if(LAUNCHER_BUILD_TESTS AND LAUNCHER_BUILD_DEVSERVER)
  add_executable(launcher_home_xvfb_tests tests/program/home_xvfb_test.cpp)
  target_link_libraries(launcher_home_xvfb_tests PRIVATE launcher_desktop devserver test_support
    GTest::gtest_main)
  gtest_discover_tests(launcher_home_xvfb_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")
endif()
