// The TGA header: named fields, one bounds check.
#pragma once

#include <cstdint>
#include <span>

struct TTargaHeader {
    uint8_t IdLength = 0;      // 0x00
    uint8_t ColorMapType = 0;  // 0x01
    uint8_t ImageType = 0;     // 0x02: 1, 2, 3 raw; 9, 10, 11 run-length coded
    uint16_t MapFirst = 0, MapLength = 0;  // 0x03, 0x05
    uint8_t MapEntryBits = 0;  // 0x07
    uint16_t Width = 0, Height = 0;  // 0x0C, 0x0E
    uint8_t PixelBits = 0;     // 0x10
    uint8_t Descriptor = 0;    // 0x11: bits 0-3 alpha bits, bit 4 right to left, bit 5 top down
    bool RunLength() const { return ImageType >= 9; }
};

constexpr int64_t TargaHeaderSize = 18;

// False when the bytes hold no consistent TGA header.
bool DecodeTargaHeader(std::span<const uint8_t> bytes, TTargaHeader& header);
