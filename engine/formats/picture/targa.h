// Truevision TGA pictures, version 1 and 2: colour-mapped, true-colour and
// grey pictures, raw or run-length coded, any corner as origin, decoded into
// 8-bit RGBA. The 18-byte header is decoded into named fields first.
#pragma once

#include <cstdint>
#include <span>

#include "engine/formats/picture/targa_layout.h"
#include "engine/formats/picture/raster.h"

constexpr int64_t TargaMaxPixels = int64_t(32) << 20;

// Four channels (RGBA, opaque unless HasAlpha).
TRasterPicture DecodeTarga(std::span<const uint8_t> bytes, int64_t maxPixels = TargaMaxPixels);
