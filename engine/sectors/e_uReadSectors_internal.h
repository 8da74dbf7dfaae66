// Pieces of the sector layer shared by its source files.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/DiskImageInfo.h"
#include "engine/sectors/e_uReadSectors.h"

class IBlockSource;

// Where a read notes what it zero-filled: offsets are relative to the piece
// being read, which starts `Base` bytes into the caller's buffer.
struct TReadNotes {
    TReadReport* Report = nullptr;
    int64_t Base = 0;
    // Past the source's end is unreadable when the drive or image says the
    // bytes should be there, outside otherwise.
    bool SourceEndIsDamage = false;

    TReadNotes At(int64_t offset) const { return {Report, Base + offset, SourceEndIsDamage}; }
    void Unreadable(int64_t offset, int64_t length) const
    {
        if (Report) Report->AddUnreadable(Base + offset, length);
    }
    void PastSourceEnd(int64_t offset, int64_t length) const
    {
        if (!Report) return;
        if (length > 0) Report->SourceEndBytes += length;
        if (SourceEndIsDamage) Report->AddUnreadable(Base + offset, length);
        else Report->AddOutside(length);
    }
};

// Reads `length` bytes at `offset` of `source` into `out`. What lies past the
// source's end or cannot be read is zero-filled; a failed read is retried in
// pieces of `sectorSize` bytes. Returns the bytes read.
int64_t ReadSourceRange(IBlockSource& source, uint8_t* out, int64_t offset, int64_t length, int32_t sectorSize,
                        const TReadNotes& notes = {});

// Reads `length` bytes at `offset` of the region stored in a compressed image.
// Blocks that cannot be read or decoded, and blocks the table lacks, are zeros
// in their place and unreadable. Returns the bytes that came from readable blocks.
int64_t ReadCompressedRange(IBlockSource& source, const TDiskImage& image, uint8_t* out, int64_t offset,
                            int64_t length, const TReadNotes& notes = {});

// Drops the grain tables kept for the extent file `path`; all of them when empty.
void ForgetGrainTables(const std::string& path);
// Memory held by the kept grain tables.
int64_t GrainTableCacheBytes();
