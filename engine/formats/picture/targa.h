// Truevision TGA pictures, version 1 and 2: colour-mapped, true-colour and
// grey pictures, raw or run-length coded, any corner as origin, decoded into
// 8-bit RGBA. The 18-byte header is decoded into named fields first.
#pragma once

#include <cstdint>
#include <span>
#include "engine/formats/picture/raster.h"

struct TTargaHeader {
    uint8_t IdLength = 0;
    uint8_t ColorMapType = 0;
    uint8_t ImageType = 0;  // 1, 2, 3 raw; 9, 10, 11 run-length coded
    uint16_t MapFirst = 0, MapLength = 0;
    uint8_t MapEntryBits = 0;
    uint16_t Width = 0, Height = 0;
    uint8_t PixelBits = 0;
    uint8_t Descriptor = 0;  // bits 0-3 alpha bits, bit 4 right to left, bit 5 top down
    bool RunLength() const { return ImageType >= 9; }
};

constexpr int64_t TargaHeaderSize = 18;
constexpr int64_t TargaMaxPixels = int64_t(32) << 20;

// False when the bytes hold no consistent TGA header.
bool DecodeTargaHeader(std::span<const uint8_t> bytes, TTargaHeader& header);

// Four channels (RGBA, opaque unless HasAlpha).
TRasterPicture DecodeTarga(std::span<const uint8_t> bytes, int64_t maxPixels = TargaMaxPixels);
