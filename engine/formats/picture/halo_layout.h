// Dr. Halo pictures (.cut) and their palettes (.pal): the fixed headers
// decoded into named fields, one bounds check each.
#pragma once

#include <cstdint>
#include <span>

// The picture: three little-endian words, then one run-length coded block per scan line.
struct THaloCutHeader {
    uint16_t Width = 0;     // 0x00
    uint16_t Height = 0;    // 0x02
    uint16_t Reserved = 0;  // 0x04
};

constexpr int64_t HaloCutHeaderSize = 6;

// False when the bytes are too short or name no picture (a side of 0).
bool DecodeHaloCutHeader(std::span<const uint8_t> bytes, THaloCutHeader& header);

// The palette file: a 40-byte header, then a red, green and blue word per
// colour; the entries are kept inside 512-byte blocks (one never crosses a
// block's end).
struct THaloPaletteHeader {
    uint16_t Version = 0;       // 0x02 (0x00 holds "AH")
    uint16_t Size = 0;          // 0x04: bytes after the header
    uint8_t FileType = 0;       // 0x06: 0x0A for a palette
    uint8_t SubType = 0;        // 0x07: 0 for a standard palette
    uint16_t BoardId = 0;       // 0x08
    uint16_t GraphicsMode = 0;  // 0x0A
    uint16_t MaxIndex = 0;      // 0x0C: the last colour's index
    uint16_t MaxRed = 0, MaxGreen = 0, MaxBlue = 0;  // 0x0E, 0x10, 0x12: full intensity
};

constexpr int64_t HaloPaletteHeaderSize = 40;
constexpr int64_t HaloPaletteBlock = 512;

// False when the bytes hold no standard palette header with some colours and non-zero maxima.
bool DecodeHaloPaletteHeader(std::span<const uint8_t> bytes, THaloPaletteHeader& header);
