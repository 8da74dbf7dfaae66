// What a full scan takes of XFS metadata met on its own, from arbitrary bytes:
// inode cores at every 256-byte piece and a directory block header, then the
// geometry inferred from facts read out of the same bytes. An inferred
// geometry is always one a volume can have and starts inside the range.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/xfs/e_uXFS.h"
#include "foundation/uByteReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> buf(data, size);
    TXFSLooseFacts facts;
    for (int64_t at = 0; at + 2 <= int64_t(size); at += 256) {
        TXFSLooseCore core;
        const TXFSLooseCoreStatus status = DecodeXFSLooseCore(buf, at, core);
        if (status == TXFSLooseCoreStatus::Ok && core.Version == 3) {
            if (core.InodeSize < 256 || core.InodeSize > 2048 || at + core.InodeSize > int64_t(size)) std::abort();
            facts.Cores.push_back({at, core.Inode, core.InodeSize});
        }
    }
    TXFSLooseDirBlock dir;
    if (DecodeXFSLooseDirBlock(buf, 0, dir)) facts.DirBlocks.push_back({0, dir.BlockNumber, dir.Owner, dir.Magic});
    // The rest of the facts: 24-byte records, a kind byte first.
    for (int64_t at = 0; at + 25 <= int64_t(size) && at < 25 * 256; at += 25) {
        const int64_t a = int64_t(LoadBe(buf, at + 1, 8)) >> 8, b = int64_t(LoadBe(buf, at + 9, 8)) >> 8,
                      c = int64_t(LoadBe(buf, at + 17, 8)) >> 8;
        switch (data[at] & 3) {
        case 0: facts.Cores.push_back({a, b, int64_t(256) << (c & 3)}); break;
        case 1: facts.DirBlocks.push_back({a, b, c, XFS_DIR_BLOCK3_MAGIC}); break;
        case 2: facts.GroupHeaders.push_back({a, b, c}); break;
        default: facts.DirExtents.push_back({a, b}); break;
        }
    }
    TXFSLooseGeometry g;
    const int64_t first = size > 0 ? int64_t(data[0]) << 12 : 0, end = first + (int64_t(1) << 34);
    if (InferXFSLooseGeometry(facts, 512, first, end, g)) {
        if (g.VolumeByte < first || g.VolumeByte >= end || g.VolumeByte % 512 != 0) std::abort();
        if (!std::has_single_bit(uint64_t(g.BlockSize)) || g.BlockSize < 512 || g.BlockSize > 65536) std::abort();
        if (g.InodeSize << g.InodeLog != g.BlockSize || g.AGBlocks <= 0 || (int64_t(1) << g.AGBlockLog) < g.AGBlocks)
            std::abort();
    }
    return 0;
}
