// The PCX header: named fields, one bounds check.
#pragma once

#include <cstdint>
#include <span>

struct TPcxHeader {
    uint8_t Version = 0;       // 0x01 (0x00 holds the maker's mark, 0x0A)
    uint8_t Encoding = 0;      // 0x02: 1 run-length coded, 0 raw
    uint8_t BitsPerPixel = 0;  // 0x03
    uint16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;  // 0x04, 0x06, 0x08, 0x0A
    uint8_t Planes = 0;        // 0x41
    uint16_t BytesPerLine = 0; // 0x42
    uint8_t Palette16[48] = {};// 0x10
    int32_t Width() const { return int32_t(XMax) - XMin + 1; }
    int32_t Height() const { return int32_t(YMax) - YMin + 1; }
};

constexpr int64_t PcxHeaderSize = 128;

// False when the bytes hold no consistent PCX header.
bool DecodePcxHeader(std::span<const uint8_t> bytes, TPcxHeader& header);
