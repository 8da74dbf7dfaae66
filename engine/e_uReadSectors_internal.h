// Pieces of the sector layer shared by its source files.
#pragma once

#include <cstdint>

#include "engine/DiskImageInfo.h"

class IBlockSource;

// Reads `length` bytes at `offset` of `source` into `out`. What lies past the
// source's end or cannot be read is zero-filled; a failed read is retried in
// pieces of `sectorSize` bytes. Returns the bytes read.
int64_t ReadSourceRange(IBlockSource& source, uint8_t* out, int64_t offset, int64_t length, int32_t sectorSize);

// Reads `length` bytes at `offset` of the region stored in a compressed image.
// Blocks that cannot be read or decoded are zeros in their place. Returns the
// bytes that came from readable blocks.
int64_t ReadCompressedRange(IBlockSource& source, const TDiskImage& image, uint8_t* out, int64_t offset,
                            int64_t length);
