# quarn_gtest_suites(<target> PREFIX <prefix> [ONLY <suite>...] [EXCEPT <suite>...]
#                    [EXCLUDE_TESTS <Suite.Test>...] [PROPERTIES <name> <value>...])
#
# Registers one ctest test per GoogleTest suite of <target>: "<prefix><Suite>" starts the program once
# with --gtest_filter=<Suite>.* (without the EXCLUDE_TESTS). Under an emulator such as Wine a start
# costs far more than most tests take, so the tests of a suite share one start. ONLY takes just the
# suites named, EXCEPT all but those; several calls for one target split its suites into groups
# with different properties. The suites are listed when ctest runs (the program is built for
# another system), and listed again whenever the program is newer than the list.

set(_QUARN_GTEST_SUITES_LISTER "${CMAKE_CURRENT_LIST_DIR}/GTestSuitesAdd.cmake")

function(quarn_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX" "ONLY;EXCEPT;EXCLUDE_TESTS;PROPERTIES")
  get_property(calls TARGET ${target} PROPERTY QUARN_GTEST_SUITE_CALLS)
  if(NOT calls)
    set(calls 0)
  endif()
  math(EXPR calls "${calls} + 1")
  set_property(TARGET ${target} PROPERTY QUARN_GTEST_SUITE_CALLS ${calls})

  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  set(include_file "${base}${calls}_include.cmake")
  # Each element bracket-quoted, so that blanks, semicolons and backslashes pass unchanged.
  set(quoted_properties "")
  foreach(item IN LISTS arg_PROPERTIES)
    string(APPEND quoted_properties " [==[${item}]==]")
  endforeach()
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(_quarn_program [==[$<TARGET_FILE:${target}>]==])
set(_quarn_emulator [==[${emulator}]==])
set(_quarn_working_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(_quarn_list_file [==[${base}.txt]==])
set(_quarn_prefix [==[${arg_PREFIX}]==])
set(_quarn_only [==[${arg_ONLY}]==])
set(_quarn_except [==[${arg_EXCEPT}]==])
set(_quarn_exclude_tests [==[${arg_EXCLUDE_TESTS}]==])
set(_quarn_properties${quoted_properties})
if(EXISTS \"\${_quarn_program}\")
  include([==[${_QUARN_GTEST_SUITES_LISTER}]==])
else()
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
