#include "engine/btrfs/e_uBtrfs.h"
#include "engine/e_uGeneral.h"

bool TBtrfs::IsPartition(std::span<const uint8_t> buf, int64_t p)
{
    if (p < 0 || p + 0x100 > static_cast<int64_t>(buf.size())) return false;
    auto le = [&](int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, at, n); };
    if (le(p + 0x40, 8) != 0x4D5F53665248425F) return false;  // "_BHRfS_M"
    const int64_t sectorSize = le(p + 0x90, 4);
    if (sectorSize == 0 || sectorSize % 512 != 0) return false;
    const int64_t nodeSize = le(p + 0x94, 4) != 0 ? le(p + 0x94, 4) : le(p + 0x98, 4);
    return nodeSize != 0;
}
