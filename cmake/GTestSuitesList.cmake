# Writes the CTest entries of one test program, one per GoogleTest suite (see GTestSuites.cmake).
# Takes EXECUTABLE, PREFIX, PROPERTIES ("|"-separated name/value pairs), ENVIRONMENT
# ("^"-separated name=value items) and OUTPUT.
execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result
  TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()

# Only the suite lines matter ("Suite." or "Prefix/Suite.", at the start of a line): drop what
# would confuse a CMake list (parameter values are printed after the case names).
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "[" "" listing "${listing}")
string(REPLACE "]" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)
if(suites STREQUAL "")
  message(FATAL_ERROR "${EXECUTABLE} lists no test suite")
endif()

string(REPLACE "|" ";" properties "${PROPERTIES}")
set(script "")
foreach(suite IN LISTS suites)
  set(name "${PREFIX}.${suite}")
  string(APPEND script "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n")
  if(properties OR ENVIRONMENT)
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES")
    foreach(item IN LISTS properties)
      string(APPEND script " [==[${item}]==]")
    endforeach()
    if(ENVIRONMENT)
      string(REPLACE "^" ";" environment "${ENVIRONMENT}")
      string(APPEND script " ENVIRONMENT [==[${environment}]==]")
    endif()
    string(APPEND script ")\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
