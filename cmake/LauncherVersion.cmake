# The launcher's version, one value for the whole build: the project version, or the release
# after it (0.1.3) with LAUNCHER_NEXT_VERSION, which the self-update's tests use to build a newer
# launcher from the same sources. It feeds the update check and its user agent, the version the
# window shows, and the version record of the executable (`launcher_add_version_record`).
option(LAUNCHER_NEXT_VERSION "Build the programs as version 0.1.3, the release after this one (self-update tests)" OFF)
if(LAUNCHER_NEXT_VERSION)
  set(LAUNCHER_VERSION "0.1.3")
else()
  set(LAUNCHER_VERSION "${PROJECT_VERSION}")
endif()

set(LAUNCHER_VERSION_TEMPLATES "${CMAKE_CURRENT_LIST_DIR}")

# Gives `target` (an executable) the fixed version record of `version` (major.minor.patch, build
# number 0): a VERSIONINFO resource on Windows, the note ".note.quorvale.version" (owner
# "Quorvale", the same 52-byte record) elsewhere. The self-update reads it from a downloaded
# executable without running it. On Windows, `RESOURCES template.rc.in` gives the program's own
# resource script in place of the bare record: it is configured with the same values, and
# @LAUNCHER_VERSION_RC@ names the configured record for its #include; @LAUNCHER_RESOURCES_DIR@ is
# the template's folder.
function(launcher_add_version_record target version)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "RESOURCES" "")
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "launcher_add_version_record: ${version} is not major.minor.patch")
  endif()
  set(LAUNCHER_RECORD_MAJOR ${CMAKE_MATCH_1})
  set(LAUNCHER_RECORD_MINOR ${CMAKE_MATCH_2})
  set(LAUNCHER_RECORD_PATCH ${CMAKE_MATCH_3})
  set(LAUNCHER_RECORD_VERSION "${version}")
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(LAUNCHER_RECORD_FILENAME "${name}.exe")
  if(WIN32)
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
    configure_file("${LAUNCHER_VERSION_TEMPLATES}/version.rc.in" "${output}" @ONLY)
    if(arg_RESOURCES)
      set(LAUNCHER_VERSION_RC "${output}")
      get_filename_component(LAUNCHER_RESOURCES_DIR "${arg_RESOURCES}" ABSOLUTE)
      get_filename_component(LAUNCHER_RESOURCES_DIR "${LAUNCHER_RESOURCES_DIR}" DIRECTORY)
      set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
      configure_file("${arg_RESOURCES}" "${output}" @ONLY)
    endif()
  else()
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.cpp")
    configure_file("${LAUNCHER_VERSION_TEMPLATES}/version_note.cpp.in" "${output}" @ONLY)
  endif()
  target_sources(${target} PRIVATE "${output}")
endfunction()
