#include "engine/ext/e_uExtX.h"
#include "engine/e_uGeneral.h"

namespace {
int64_t Le(std::span<const uint8_t> buf, int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, at, n); }
bool IsPowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

constexpr int64_t kFieldsEnd = 512;  // every field looked at lies in the first 512 bytes
constexpr int64_t kIncompat64Bit = 0x80, kIncompatExtents = 0x40, kIncompatFlexBg = 0x200;
constexpr int64_t kIncompatEaInode = 0x400, kIncompatDirData = 0x800, kCompatJournal = 0x4;

// The structural tests of the superblock (the magic is left to the reader's stricter check).
bool ParseGeometry(std::span<const uint8_t> buf, int64_t p)
{
    if (p < 0 || p + kFieldsEnd > static_cast<int64_t>(buf.size())) return false;
    const int64_t incompat = Le(buf, p + 96, 4);
    const int64_t logBlock = Le(buf, p + 24, 4);
    if (logBlock > 21) return false;  // beyond any real block size
    const int64_t blockSize = int64_t(1) << (logBlock + 10);
    int64_t totalBlocks = Le(buf, p + 4, 4);
    int64_t descriptorSize = 32;
    if (incompat & kIncompat64Bit) {
        totalBlocks |= Le(buf, p + 336, 4) << 32;
        if (Le(buf, p + 254, 2) != 0) descriptorSize = Le(buf, p + 254, 2);
    }
    int64_t flexSize = 1;
    if (incompat & kIncompatFlexBg) {
        const int64_t logFlex = Le(buf, p + 372, 1);
        if (logFlex > 31) return false;
        flexSize = int64_t(1) << logFlex;
    }
    const int64_t inodeSize = Le(buf, p + 76, 4) != 0 ? Le(buf, p + 88, 2) : 128;
    const int64_t blocksPerGroup = Le(buf, p + 32, 4);
    return Le(buf, p + 0, 4) != 0 && totalBlocks != 0 && blocksPerGroup != 0 && Le(buf, p + 40, 4) != 0 &&
           inodeSize != 0 && flexSize != 0 && descriptorSize != 0 && blockSize % 512 == 0 &&
           IsPowerOfTwo(blocksPerGroup) && IsPowerOfTwo(Le(buf, p + 36, 4));
}
}  // namespace

bool TExtX::IsPartition(std::span<const uint8_t> buf, int64_t aStart) { return ParseGeometry(buf, aStart); }

TFileSystem TExtX::GetFileSystem(std::span<const uint8_t> buf, int64_t aStart)
{
    if (!ParseGeometry(buf, aStart)) return fsUnknown;
    const int64_t incompat = Le(buf, aStart + 96, 4);
    const bool eaInode = (incompat & kIncompatEaInode) && !(incompat & kIncompatDirData);
    if ((incompat & kIncompatExtents) || (incompat & kIncompatFlexBg) || eaInode) return fsExt4;
    if (Le(buf, aStart + 92, 4) & kCompatJournal) return fsExt3;
    return fsExt2;
}
