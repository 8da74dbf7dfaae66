// Autodesk Animator cel and pic pictures: a 32-byte header, a palette of 256
// VGA colours (six bits per channel) and one byte per pixel, rows top-down,
// uncompressed.
#pragma once

#include <cstdint>
#include <span>

#include "engine/formats/picture/raster.h"

struct TAutodeskHeader {
    uint16_t Magic = 0;      // 0x00: 0x9119
    uint16_t Width = 0;      // 0x02
    uint16_t Height = 0;     // 0x04
    uint16_t X = 0, Y = 0;   // 0x06, 0x08: placement on the screen
    uint8_t Depth = 0;       // 0x0A: 8
    uint8_t Compression = 0; // 0x0B: 0
    uint32_t ImageSize = 0;  // 0x0C: width x height
};

constexpr int64_t AutodeskHeaderSize = 32;
constexpr int64_t AutodeskPaletteSize = 768;
constexpr int64_t AutodeskMaxPixels = int64_t(32) << 20;

bool DecodeAutodeskHeader(std::span<const uint8_t> bytes, TAutodeskHeader& header);
// Three channels (RGB); the missing rows of a truncated picture are black.
TRasterPicture DecodeAutodesk(std::span<const uint8_t> bytes, int64_t maxPixels = AutodeskMaxPixels);
