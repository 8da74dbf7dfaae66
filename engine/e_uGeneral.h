// Byte-buffer values, small bit helpers and LZNT1 blocks.
//
// Every on-disk parser takes its integers out of sector buffers through
// ReadBufferValue and friends: a bounds check plus a copy, never a cast.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "foundation/uUnicode.h"


enum TByteOrder : uint8_t { boBigEndian = 0, boLittleEndian = 1 };

// Unsigned value of `count` bytes at `offset`; 0 when count is outside 1..8 or
// the bytes are not all inside the buffer. Eight bytes fill all 64 bits.
int64_t ReadBufferValue(std::span<const uint8_t> buffer, TByteOrder order, int64_t offset, int64_t count);
// Little-endian, sign-extended from the top bit of the last byte.
int64_t ReadBufferValueSigned(std::span<const uint8_t> buffer, int64_t offset, int64_t count);
// Little-endian write of `count` bytes (bytes past the eighth are 0); nothing when out of range.
void WriteBufferValue(std::span<uint8_t> buffer, int64_t offset, int64_t count, int64_t value);

uint16_t GetFat12Value(uint8_t first, uint8_t second, bool evenCluster);
uint16_t BytesToWord(uint8_t low, uint8_t high);
uint32_t BytesToDWord(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
uint32_t SetBitValue(uint32_t value, uint32_t bit, bool on);
bool IsBitSet(uint32_t value, uint8_t bit);

// LZNT1 (the NTFS compression format) over blocks of at most 64 KiB.
constexpr int64_t LZNT1_BLOCK_SIZE = 65536;
// Compresses `input`; empty on failure, and when the result would not fit in
// the input's own size (incompressible data: chunks are then stored with their
// headers). The result may be exactly as large as the input: whether it is
// worth keeping is the caller's decision.
TByteDynArray CompressLZNT1(std::span<const uint8_t> input);
// Decompresses one LZNT1 stream into at most `capacity` bytes (64 KiB by default).
// Malformed chunks end the output; empty when nothing could be decoded.
TByteDynArray DecompressLZNT1(std::span<const uint8_t> input, int64_t capacity = LZNT1_BLOCK_SIZE);
// Decodes one LZNT1 stream into `output`, whose size is the cap; allocates nothing.
// Returns the number of bytes produced. `damaged` is set when a malformed chunk
// (bad header or size, back-reference before the chunk start, truncated token)
// or the cap stopped decoding before the stream's end; the bytes produced before
// the fault are what the valid part decodes to. A chunk that decodes to less
// than 4096 bytes and is followed by another chunk is padded with zeros.
int64_t DecompressLZNT1Into(std::span<const uint8_t> input, std::span<uint8_t> output, bool& damaged);

// Windows version codes, ordered: below 9 means before Vista.
// 0 unknown, 1 95, 2 98, 3 ME, 4 NT 3.x, 5 NT 4, 6 2000, 7 XP, 8 Server 2003 / XP x64,
// 9 Vista, 10 7, 11 8, 12 10, 13 other or newer.
extern uint8_t WindowsVersion;
// Code of a Windows version number; platformId 2 is the NT platform.
uint8_t GetWindowsVersionCode(uint32_t major, uint32_t minor, uint32_t platformId);
// Code of the running system. There is no Windows underneath: we answer as the
// newest desktop (12), so the windows take their current looks.
uint8_t GetWindowsVersionCode();
// Stores GetWindowsVersionCode() in WindowsVersion and lets the message loop run once.
void InitWindowsVersion();

// Mode tests read by readers and the catalog.
bool IsFullPartRecAnalyse();
bool IsServerOS();
