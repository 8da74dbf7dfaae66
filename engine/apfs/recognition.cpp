#include "engine/apfs/e_uAPFS.h"
#include "engine/e_uGeneral.h"

namespace {
// Container and volume superblocks share the object header and a 4-byte magic at 32.
int64_t Le(std::span<const uint8_t> buf, int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, at, n); }

bool IsContainerSuperblock(std::span<const uint8_t> buf, int64_t p)
{
    if (Le(buf, p + 32, 4) != 0x4253584E || Le(buf, p + 24, 2) != 1) return false;  // "NXSB", type 1
    const int64_t blockSize = Le(buf, p + 36, 4);
    return blockSize != 0 && blockSize % 512 == 0;
}

bool IsVolumeSuperblock(std::span<const uint8_t> buf, int64_t p)
{
    if (Le(buf, p + 32, 4) != 0x42535041 || Le(buf, p + 24, 2) != 13) return false;  // "APSB", type 13
    return Le(buf, p + 88, 8) > 0 && Le(buf, p + 128, 8) > 0 && Le(buf, p + 136, 8) > 0;
}
}  // namespace

bool TAPFS::IsPartition(std::span<const uint8_t> buf, int64_t aStart)
{
    if (aStart < 0 || aStart + 144 > static_cast<int64_t>(buf.size())) return false;
    return IsContainerSuperblock(buf, aStart) || IsVolumeSuperblock(buf, aStart);
}
