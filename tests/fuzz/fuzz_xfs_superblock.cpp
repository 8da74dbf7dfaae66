// An XFS superblock of arbitrary bytes: recognition and decoding agree, and
// the decoded geometry holds what the reader relies on; the position
// routines stay inside the volume.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/xfs/e_uXFS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> buf(data, size);
    TXFSInfo info;
    const bool decoded = DecodeXFSSuperblock(buf, 0, info);
    if (decoded != TXFS::IsPartition(buf, 0)) std::abort();
    if (!decoded) return 0;
    if (info.BlockSize < 512 || info.BlockSize > 65536 || info.InodeSize > info.BlockSize ||
        info.DirectoryBlockSize > 65536 || info.AGCount <= 0 || info.TotalBlockCount > info.AGCount * info.AGSize)
        std::abort();
    for (int64_t probe : {int64_t(0), int64_t(1), int64_t(128), info.RootInode, int64_t(-1), INT64_MAX}) {
        const int64_t linear = XFSLinearBlock(info, probe);
        if (linear >= info.TotalBlockCount) std::abort();
        const int64_t at = XFSInodePosition(info, probe);
        if (at >= info.TotalBlockCount * info.BlockSize) std::abort();
    }
    return 0;
}
