// Paint Shop Pro pictures (.psp, .pspimage, versions 3 and later): the
// raster layers' channels (uncompressed, run-length coded or deflated) drawn
// bottom up over white with each layer's opacity and transparency mask.
// Handles 24-bit colour and 1, 4 and 8-bit palette or grey pictures; vector,
// adjustment and group layers and JPEG-compressed files are not drawn.
// Blend modes other than normal are drawn as normal.
#pragma once

#include <cstdint>
#include <span>

#include "engine/formats/picture/psp_layout.h"
#include "engine/formats/picture/raster.h"

constexpr int64_t PspMaxPixels = int64_t(32) << 20;

// Three channels (RGB). rsTruncated: a channel's data ended early (its missing
// pixels are black); rsDamaged: the file's blocks hold no drawable layer.
TRasterPicture DecodePsp(std::span<const uint8_t> bytes, int64_t maxPixels = PspMaxPixels);
