// Plain byte strings found in a buffer, forwards or backwards: the first and
// the last byte of the needle are compared 16 or 32 positions at a time and
// only where both agree are the bytes between compared. Fast enough to keep
// pace with sequential reads.
#pragma once

#include <cstdint>

// The first start in [from, to] of needle (length bytes); -1 when none.
// Bytes up to hay[to + length - 1] are read.
int64_t FindBytes(const uint8_t* hay, int64_t from, int64_t to, const uint8_t* needle, int64_t length);

// The last start in [from, to] of needle; -1 when none. Bytes up to
// hay[to + length - 1] are read.
int64_t FindLastBytes(const uint8_t* hay, int64_t from, int64_t to, const uint8_t* needle, int64_t length);
