# Run after a test executable is linked (cmake -P): lists its tests and writes
# one CTest entry per test suite to CTEST_FILE. A process per suite instead of
# per test case: the sanitizers' start and exit in each process cost more than
# most tests themselves. A failing entry's output names the failing cases.
# Inputs: TEST_EXECUTABLE, TEST_WORKING_DIR, TEST_ENVIRONMENT, CTEST_FILE and
# TEST_SUITES_RUN_ELSEWHERE (comma-separated suites that get no entry here).
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "listing the tests of ${TEST_EXECUTABLE} failed (${status}):\n${listing}\n${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
    # A suite whose cases are all disabled runs nothing: no entry for it.
    if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_" AND NOT suite MATCHES "^(.*/)?DISABLED_")
      list(APPEND suites "${suite}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)
# A suite run elsewhere that is no longer here is a stale name: say so.
string(REPLACE "," ";" elsewhere "${TEST_SUITES_RUN_ELSEWHERE}")
foreach(suite IN LISTS elsewhere)
  list(FIND suites "${suite}" at)
  if(at EQUAL -1)
    file(REMOVE "${CTEST_FILE}")
    message(FATAL_ERROR "${TEST_EXECUTABLE} has no suite ${suite} (named as run elsewhere)")
  endif()
  list(REMOVE_ITEM suites "${suite}")
endforeach()

set(out "")
foreach(suite IN LISTS suites)
  string(APPEND out
    "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " ENVIRONMENT [==[${TEST_ENVIRONMENT}]==])\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${out}")
