# The desktop program's parts that need no window: the `MainWindow` facade (Qt Core), the shell's
# window-free half and the Telegram sign-in controller. Included by desktop/CMakeLists.txt and by
# the Windows cross build (cmake/MingwCross.cmake), whose quorvale-headless.exe runs the sign-in.
set(launcher_desktop_dir "${CMAKE_CURRENT_LIST_DIR}")

# The facade needs Qt Core only, so the shell's tests use it with a QCoreApplication and no
# display.
add_library(launcher_window_facade STATIC "${launcher_desktop_dir}/window/main_window.hpp"
  "${launcher_desktop_dir}/window/main_window.cpp")
set_target_properties(launcher_window_facade PROPERTIES AUTOMOC ON)
target_include_directories(launcher_window_facade PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(launcher_window_facade PUBLIC Qt6::Core)
# Qt's lower-case keywords (emit, signals, slots) clash with Asio's names in the core's headers.
target_compile_definitions(launcher_window_facade PUBLIC QT_NO_KEYWORDS)

# The desktop shell's window-free half: configuration and folders, settings, the log file, status
# presentation and diagnostics texts. Linked by the program and tested without a display.
set(LAUNCHER_DEFAULT_SERVER_URL "https://launcher.quorvale.net/" CACHE STRING
    "The launcher server a fresh installation talks to (https, path /)")
set(LAUNCHER_FORMER_SERVER_URL "http://198.51.100.24:8080" CACHE STRING
    "The launcher server address used before the default; configurations naming it move to the default")

add_library(launcher_shell STATIC
  "${launcher_desktop_dir}/shell/app_config.cpp"
  "${launcher_desktop_dir}/home/diagnostics_text.cpp"
  "${launcher_desktop_dir}/shell/logging.cpp"
  "${launcher_desktop_dir}/home/mods_texts.cpp"
  "${launcher_desktop_dir}/shell/settings.cpp"
  "${launcher_desktop_dir}/home/status_presentation.cpp"
  "${launcher_desktop_dir}/settings/system_memory.cpp")
target_link_libraries(launcher_shell PUBLIC launcher_core launcher_platform)
launcher_unity_build(launcher_shell BATCH 8)
target_compile_definitions(launcher_shell PRIVATE
  LAUNCHER_DEFAULT_SERVER_URL="${LAUNCHER_DEFAULT_SERVER_URL}"
  LAUNCHER_FORMER_SERVER_URL="${LAUNCHER_FORMER_SERVER_URL}")

# The Telegram sign-in: the controller, its flows and request tasks. It needs only the window
# facade (Qt Core), so quorvale-headless and the tests run it with a QCoreApplication and no
# display.
add_library(launcher_sign_in STATIC "${launcher_desktop_dir}/sign_in/telegram_login.cpp"
  "${launcher_desktop_dir}/shell/ui_flow.cpp" "${launcher_desktop_dir}/shell/open_url.cpp")
target_link_libraries(launcher_sign_in PUBLIC launcher_shell launcher_window_facade)
launcher_unity_build(launcher_sign_in BATCH 8)
