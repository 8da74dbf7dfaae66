// Autodesk Animator cel and pic pictures: a 32-byte header, a palette of 256
// VGA colours (six bits per channel) and one byte per pixel, rows top-down,
// uncompressed.
#pragma once

#include <cstdint>
#include <span>

#include "engine/formats/picture/autodesk_layout.h"

#include "engine/formats/picture/raster.h"

constexpr int64_t AutodeskPaletteSize = 768;
constexpr int64_t AutodeskMaxPixels = int64_t(32) << 20;

// Three channels (RGB); the missing rows of a truncated picture are black.
TRasterPicture DecodeAutodesk(std::span<const uint8_t> bytes, int64_t maxPixels = AutodeskMaxPixels);
