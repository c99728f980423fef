# Unity builds for the test command (LAUNCHER_UNITY_BUILD): several source files compiled as one
# translation unit, so the templates they share (the coroutines' awaitables, the error types, Asio
# and GoogleTest) are instantiated and compiled once per unit instead of once per file. Off by
# default: single files rebuild faster after an edit, and only a build of single files shows a file
# that leans on another's includes.
option(LAUNCHER_UNITY_BUILD "Compile the sources of the project's targets in unity groups" OFF)

if(LAUNCHER_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Inside a unity file every source looks like a header to g++, which then reports each type with
  # internal linkage (coroutine frames, anonymous-namespace helpers) used by one with external
  # linkage. The build of single files keeps the warning.
  add_compile_options(-Wno-subobject-linkage)
endif()

# launcher_unity_build(<target> BATCH <n>)
#   the target's sources in units of <n> files, in the order they are listed
# launcher_unity_build(<target> BY_FOLDER [MAX <n>])
#   one unit per folder of the target's sources (files of one folder use the same templates the
#   most), a folder of more than <n> files (default 8) split into units of at most <n>, which keeps
#   a compile's memory in bounds and leaves units to run in parallel
function(launcher_unity_build target)
  if(NOT LAUNCHER_UNITY_BUILD)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "BY_FOLDER" "BATCH;MAX" "")
  if(NOT arg_BY_FOLDER)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${arg_BATCH})
    return()
  endif()
  if(NOT arg_MAX)
    set(arg_MAX 8)
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(folders "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    get_filename_component(folder "${path}" DIRECTORY)
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${folder}")
    string(MAKE_C_IDENTIFIER "${folder}" folder)
    list(APPEND folders "${folder}")
    list(APPEND "files_${folder}" "${path}")
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder IN LISTS folders)
    list(SORT "files_${folder}")
    list(LENGTH "files_${folder}" count)
    # Units of about equal size: 9 files become 5 + 4, not 8 + 1.
    math(EXPR units "(${count} + ${arg_MAX} - 1) / ${arg_MAX}")
    math(EXPR per_unit "(${count} + ${units} - 1) / ${units}")
    set(index 0)
    foreach(path IN LISTS "files_${folder}")
      math(EXPR unit "${index} / ${per_unit}")
      set_source_files_properties("${path}" TARGET_DIRECTORY ${target}
        PROPERTIES UNITY_GROUP "${folder}_${unit}")
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
