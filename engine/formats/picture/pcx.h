// ZSoft Paintbrush (PCX) pictures: the 128-byte header decoded into named
// fields, then the run-length coded scan lines into 8-bit RGB. Handles 1, 2,
// 4 and 8 bits per pixel in one plane, 1 bit in up to 4 planes (EGA) and
// 8 bits in 3 or 4 planes (true colour, the fourth plane dropped).
#pragma once

#include <cstdint>
#include <span>
#include "engine/formats/picture/raster.h"

struct TPcxHeader {
    uint8_t Version = 0;
    uint8_t Encoding = 0;  // 1: run-length coded, 0: raw
    uint8_t BitsPerPixel = 0;
    uint16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
    uint8_t Planes = 0;
    uint16_t BytesPerLine = 0;
    uint8_t Palette16[48] = {};
    int32_t Width() const { return int32_t(XMax) - XMin + 1; }
    int32_t Height() const { return int32_t(YMax) - YMin + 1; }
};

constexpr int64_t PcxHeaderSize = 128;
constexpr int64_t PcxMaxPixels = int64_t(32) << 20;

// False when the bytes hold no consistent PCX header.
bool DecodePcxHeader(std::span<const uint8_t> bytes, TPcxHeader& header);

// Three channels (RGB); the missing rows of a truncated picture are black.
TRasterPicture DecodePcx(std::span<const uint8_t> bytes, int64_t maxPixels = PcxMaxPixels);
