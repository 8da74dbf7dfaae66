// Dr. Halo CUT pictures: run-length coded lines of colour indexes, coloured
// by the palette file of the same name beside them (.pal); without one the
// indexes become a grey ramp from black (0) to white (the highest index used).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/formats/picture/halo_layout.h"
#include "engine/formats/picture/raster.h"

constexpr int64_t HaloMaxPixels = int64_t(32) << 20;
constexpr size_t HaloMaxPaletteBytes = size_t(64) << 10;

// Three channels (RGB). A palette that is not a Dr. Halo palette is ignored
// (grey); indexes past the palette's last colour are black. Lines missing
// at the end of a cut file are black (rsTruncated); a header with no line
// behind it is rsDamaged.
TRasterPicture DecodeHaloCut(std::span<const uint8_t> cut, std::span<const uint8_t> palette,
                             int64_t maxPixels = HaloMaxPixels);

// The picture and its palette as one block of bytes (the palette's length,
// 32 bits little-endian, the palette, the picture), to travel as one file.
std::vector<uint8_t> PackHaloCut(std::span<const uint8_t> cut, std::span<const uint8_t> palette);
// False when the block does not hold its parts whole or the palette is over HaloMaxPaletteBytes.
bool SplitHaloCut(std::span<const uint8_t> packed, std::span<const uint8_t>& cut, std::span<const uint8_t>& palette);
