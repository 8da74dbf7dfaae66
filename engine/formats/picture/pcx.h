// ZSoft Paintbrush (PCX) pictures: the 128-byte header decoded into named
// fields, then the run-length coded scan lines into 8-bit RGB. Handles 1, 2,
// 4 and 8 bits per pixel in one plane, 1 bit in up to 4 planes (EGA) and
// 8 bits in 3 or 4 planes (true colour, the fourth plane dropped).
#pragma once

#include <cstdint>
#include <span>

#include "engine/formats/picture/pcx_layout.h"
#include "engine/formats/picture/raster.h"

constexpr int64_t PcxMaxPixels = int64_t(32) << 20;

// Three channels (RGB); the missing rows of a truncated picture are black.
TRasterPicture DecodePcx(std::span<const uint8_t> bytes, int64_t maxPixels = PcxMaxPixels);
