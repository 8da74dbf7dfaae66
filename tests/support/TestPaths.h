// Where the tests find the sources, the fixtures, their scratch folder and the
// decoder program. The folders are known only to TestPaths.cpp, so that every
// other test file compiles the same in any checkout and a compiler cache filled
// by one clone serves another. Included into every test and fuzz source.
#pragma once

const char* TarnwickTestSourceDir();
const char* TarnwickTestFixtureDir();
const char* TarnwickTestTmpDir();
const char* TarnwickTestDecodeProgram();

#define TARNWICK_SOURCE_DIR (TarnwickTestSourceDir())
#define TARNWICK_FIXTURE_DIR (TarnwickTestFixtureDir())
#define TARNWICK_TEST_TMP (TarnwickTestTmpDir())
#define TARNWICK_DECODE_PROGRAM (TarnwickTestDecodeProgram())
