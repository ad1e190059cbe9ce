# Runs in ctest, from the include files that quarn_gtest_suites writes (see GTestSuites.cmake): lists
# the program's suites once (again when the program is newer than the list) and adds a test for
# each suite of this call's group.

if(NOT EXISTS "${_quarn_list_file}" OR NOT "${_quarn_list_file}" IS_NEWER_THAN "${_quarn_program}")
  execute_process(COMMAND ${_quarn_emulator} "${_quarn_program}" --gtest_list_tests
                  WORKING_DIRECTORY "${_quarn_working_dir}" TIMEOUT 120
                  OUTPUT_VARIABLE _quarn_output ERROR_VARIABLE _quarn_errors
                  RESULT_VARIABLE _quarn_result)
  if(NOT _quarn_result EQUAL 0)
    message(FATAL_ERROR "listing the tests of ${_quarn_program} failed (${_quarn_result}):\n"
                        "${_quarn_output}${_quarn_errors}")
  endif()
  # A suite's line starts in the first column and ends its name with "."; its tests follow indented.
  # Typed and parameterized suites carry a comment after the dot, and names with "/".
  string(REPLACE "\r" "" _quarn_output "${_quarn_output}")
  string(REGEX MATCHALL "\n[A-Za-z_][A-Za-z0-9_/]*\\." _quarn_found "\n${_quarn_output}")
  set(_quarn_suites "")
  foreach(_quarn_line IN LISTS _quarn_found)
    string(REGEX REPLACE "^\n(.*)\\.$" "\\1" _quarn_suite "${_quarn_line}")
    list(APPEND _quarn_suites "${_quarn_suite}")
  endforeach()
  if(NOT _quarn_suites)
    message(FATAL_ERROR "no test suites in ${_quarn_program}:\n${_quarn_output}")
  endif()
  file(WRITE "${_quarn_list_file}" "${_quarn_suites}")
endif()

file(READ "${_quarn_list_file}" _quarn_suites)
set(_quarn_excluded "")
if(_quarn_exclude_tests)
  list(JOIN _quarn_exclude_tests ":" _quarn_excluded)
  set(_quarn_excluded ":-${_quarn_excluded}")
endif()
foreach(_quarn_suite IN LISTS _quarn_suites)
  if(_quarn_only)
    list(FIND _quarn_only "${_quarn_suite}" _quarn_at)
    if(_quarn_at LESS 0)
      continue()
    endif()
  endif()
  list(FIND _quarn_except "${_quarn_suite}" _quarn_at)
  if(_quarn_at GREATER -1)
    continue()
  endif()
  set(_quarn_name "${_quarn_prefix}${_quarn_suite}")
  add_test("${_quarn_name}" ${_quarn_emulator} "${_quarn_program}"
           "--gtest_filter=${_quarn_suite}.*${_quarn_excluded}")
  set_tests_properties("${_quarn_name}" PROPERTIES WORKING_DIRECTORY "${_quarn_working_dir}"
                       ${_quarn_properties})
endforeach()
