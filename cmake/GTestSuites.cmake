# One CTest entry per GoogleTest suite of a test program:
#   launcher_gtest_suites(<target> [PROPERTIES <name> <value>...] [ENVIRONMENT <name=value>...])
# The program starts once per suite, not once per test: under the sanitizers a start costs far more
# than most tests. The entries are named <target>.<Suite> and run `<program>
# --gtest_filter=<Suite>.*`; a failing entry's output names each failing case ("[  FAILED  ]").
# The suites are listed after every link of the program, as gtest_discover_tests does with cases.
set(_launcher_gtest_suites_script "${CMAKE_CURRENT_LIST_DIR}/GTestSuitesList.cmake")

function(launcher_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES;ENVIRONMENT")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  # A list cannot pass through the command line whole: its separators travel as "|".
  string(REPLACE ";" "|" properties "${arg_PROPERTIES}")
  # The environment is one property holding a list: its items travel as "^".
  string(REPLACE ";" "^" environment "${arg_ENVIRONMENT}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
      "-DEXECUTABLE=$<TARGET_FILE:${target}>"
      "-DPREFIX=${target}"
      "-DPROPERTIES=${properties}"
      "-DENVIRONMENT=${environment}"
      "-DOUTPUT=${list_file}"
      -P "${_launcher_gtest_suites_script}"
    BYPRODUCTS "${list_file}"
    VERBATIM)
  file(WRITE "${include_file}"
    "if(EXISTS \"${list_file}\")\n"
    "  include(\"${list_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
