# The desktop shell's window-free half: configuration and folders, settings, the log file, status
# presentation and diagnostics texts. Linked by the program and tested without a display.
set(LAUNCHER_DEFAULT_SERVER_URL "https://launcher.quorvale.net/" CACHE STRING
    "The launcher server a fresh installation talks to (https, path /)")
set(LAUNCHER_FORMER_SERVER_URL "http://198.51.100.24:8080" CACHE STRING
    "The launcher server address used before the default; configurations naming it move to the default")

add_library(launcher_shell STATIC
  app_config.cpp
  diagnostics_text.cpp
  logging.cpp
  mods_texts.cpp
  settings.cpp
  status_presentation.cpp)
target_link_libraries(launcher_shell PUBLIC launcher_core launcher_platform)
target_compile_definitions(launcher_shell PRIVATE
  LAUNCHER_DEFAULT_SERVER_URL="${LAUNCHER_DEFAULT_SERVER_URL}"
  LAUNCHER_FORMER_SERVER_URL="${LAUNCHER_FORMER_SERVER_URL}")

# The Telegram sign-in: the controller, its flows and request tasks. It needs only the window
# facade (Qt Core), so quorvale-headless and the tests run it with a QCoreApplication and no
# display.
add_library(launcher_sign_in STATIC telegram_login.cpp ui_flow.cpp open_url.cpp)
target_link_libraries(launcher_sign_in PUBLIC launcher_shell launcher_window_facade)

# The shell's Qt half and the program.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
add_library(launcher_desktop STATIC
  app_context.cpp
  diagnostics.cpp
  launcher.cpp
  memory_settings.cpp
  platform_ops.cpp
  play_bridge.cpp
  server_monitor.cpp
  ui_thread.cpp)
set_target_properties(launcher_desktop PROPERTIES AUTOMOC ON)
target_link_libraries(launcher_desktop PUBLIC launcher_shell launcher_sign_in launcher_window
  Qt6::Widgets)

add_executable(QuorvaleLauncher main.cpp)
set_target_properties(QuorvaleLauncher PROPERTIES WIN32_EXECUTABLE ON)
target_link_libraries(QuorvaleLauncher PRIVATE launcher_desktop)

if(LAUNCHER_BUILD_TESTS)
  file(GLOB LAUNCHER_SHELL_TEST_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/*_test.cpp")
  add_executable(shell_tests ${LAUNCHER_SHELL_TEST_SOURCES})
  target_link_libraries(shell_tests PRIVATE launcher_shell GTest::gtest_main GTest::gmock)
  gtest_discover_tests(shell_tests DISCOVERY_TIMEOUT 60)
endif()
