# tarnwick_test_paths: the folders the tests and fuzz targets read, compiled
# into one small library; the other sources only see TestPaths.h, so their
# command lines hold no folder of this checkout.
if(NOT TARGET tarnwick_test_paths)
  add_library(tarnwick_test_paths STATIC ${CMAKE_SOURCE_DIR}/tests/support/TestPaths.cpp)
  target_compile_definitions(tarnwick_test_paths PRIVATE
    TARNWICK_PATH_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TARNWICK_PATH_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    TARNWICK_PATH_TEST_TMP="${CMAKE_BINARY_DIR}/tests/tmp"
    $<$<TARGET_EXISTS:tarnwick-decode>:TARNWICK_PATH_DECODE_PROGRAM="$<TARGET_FILE:tarnwick-decode>">)
  target_compile_options(tarnwick_test_paths INTERFACE -include ${CMAKE_SOURCE_DIR}/tests/support/TestPaths.h)
endif()
