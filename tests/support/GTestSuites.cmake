# tarnwick_add_gtest_suites(<target> [TIMEOUT s] [ENVIRONMENT VAR=value...]
#                           [CHUNK n] [COST suite=seconds...])
#
# Registers a GoogleTest program with CTest as one process per test suite,
# rather than one per test: under the sanitizers a process's start and its leak
# scan cost about a second of CPU, which over a thousand tests is a large share
# of the suite. A suite of more than CHUNK tests (default 12) is run in parts of
# at most CHUNK, so the cores stay busy. COST gives CTest's scheduler a suite's
# expected seconds, so long parts start first on a fresh build without timing
# history.
# The tests are listed after each link, as gtest_discover_tests does.
set(_TARNWICK_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GTestSuitesList.cmake)

function(tarnwick_add_gtest_suites target)
  cmake_parse_arguments(arg "" "TIMEOUT;CHUNK" "ENVIRONMENT;COST" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  if(NOT arg_CHUNK)
    set(arg_CHUNK 12)
  endif()
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  # Lists go through a file: they hold semicolons and '=' that a -D would split.
  set(args_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_args.cmake)
  file(GENERATE OUTPUT ${args_file} CONTENT
"set(TEST_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])
set(TEST_PREFIX [==[${target}]==])
set(TEST_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(TEST_ENVIRONMENT [==[${arg_ENVIRONMENT}]==])
set(TEST_TIMEOUT [==[${arg_TIMEOUT}]==])
set(TEST_CHUNK [==[${arg_CHUNK}]==])
set(TEST_COST [==[${arg_COST}]==])
set(CTEST_FILE [==[${list_file}]==])
")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D ARGS_FILE=${args_file} -P ${_TARNWICK_GTEST_SUITES_SCRIPT}
    BYPRODUCTS ${list_file}
    VERBATIM)
  file(WRITE ${include_file}
"if(EXISTS [==[${list_file}]==])
  include([==[${list_file}]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
