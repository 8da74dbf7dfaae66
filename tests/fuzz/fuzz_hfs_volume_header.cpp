// An HFS+ volume header of arbitrary bytes (at byte 1024 of the input):
// recognition and decoding agree, and what is decoded holds what the reader
// relies on: a bounded power-of-two block size, whole sectors per block, and
// special-file extents inside the volume.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/hfs/e_uHFS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // The first byte picks the sector size.
    const int64_t sectorSize = (data[0] & 1) ? 4096 : 512;
    const std::span<const uint8_t> buf(data + 1, size - 1);
    THFSInfo info;
    const bool decoded = DecodeHFSVolumeHeader(buf, 1024, sectorSize, info);
    THFSInfo any;
    const bool recognised = THFS::IsPartition(buf, 0);
    if (decoded && !recognised) std::abort();
    if (recognised && !DecodeHFSVolumeHeader(buf, 1024, 0, any)) std::abort();
    if (!decoded) return 0;
    if (info.BlockSize < 512 || info.BlockSize > HFS_MAX_BLOCK_SIZE || !std::has_single_bit(uint64_t(info.BlockSize)) ||
        info.BlockSize % sectorSize != 0 || info.TotalBlocks <= 0 || info.SectorsPerBlock * sectorSize != info.BlockSize)
        std::abort();
    for (const THFSFork* fork : {&info.Extents, &info.Catalog, &info.Allocation, &info.Startup, &info.Attributes}) {
        if (fork->Extents.size() > 8) std::abort();
        for (const THFSExtent& e : fork->Extents)
            if (e.Count == 0 || int64_t(e.Start) + e.Count > info.TotalBlocks) std::abort();
    }
    return 0;
}
