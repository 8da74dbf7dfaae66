#include "engine/hfs/e_uHFS.h"
#include "engine/e_uGeneral.h"

bool THFS::IsPartition(std::span<const uint8_t> buf, int64_t aStart)
{
    const int64_t h = aStart + 1024;  // the volume header follows 1024 reserved bytes
    if (aStart < 0 || h + 512 > static_cast<int64_t>(buf.size())) return false;
    const int64_t signature = ReadBufferValue(buf, boBigEndian, h, 2);
    if (signature != 0x482B && signature != 0x4858) return false;  // "H+" or "HX"
    const int64_t blockSize = ReadBufferValue(buf, boBigEndian, h + 40, 4);
    const int64_t totalBlocks = ReadBufferValue(buf, boBigEndian, h + 44, 4);
    return blockSize != 0 && totalBlocks != 0 && blockSize % 512 == 0;
}
