// The folders of this build, given by the build as TARNWICK_PATH_* definitions.
#ifndef TARNWICK_PATH_DECODE_PROGRAM
#define TARNWICK_PATH_DECODE_PROGRAM ""
#endif

const char* TarnwickTestSourceDir() { return TARNWICK_PATH_SOURCE_DIR; }
const char* TarnwickTestFixtureDir() { return TARNWICK_PATH_FIXTURE_DIR; }
const char* TarnwickTestTmpDir() { return TARNWICK_PATH_TEST_TMP; }
const char* TarnwickTestDecodeProgram() { return TARNWICK_PATH_DECODE_PROGRAM; }
