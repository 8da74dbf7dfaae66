#include "engine/fat/e_uFAT.h"
#include "engine/e_uGeneral.h"

namespace {
int64_t Le(std::span<const uint8_t> buf, int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, at, n); }
}  // namespace

bool TFAT::IsPartition(std::span<const uint8_t> buf, int64_t p)
{
    if (p < 0 || p + 512 > static_cast<int64_t>(buf.size())) return false;
    if (buf[p + 510] != 0x55 || buf[p + 511] != 0xAA) return false;
    const int64_t bytesPerSector = Le(buf, p + 11, 2);
    const int64_t perCluster = Le(buf, p + 13, 1);
    return bytesPerSector != 0 && bytesPerSector % 512 == 0 && (bytesPerSector & (bytesPerSector - 1)) == 0 &&
           perCluster != 0 && (perCluster == 1 || perCluster % 2 == 0);
}

TFileSystem TFAT::GetFileSystem(std::span<const uint8_t> buf, int64_t p)
{
    if (p < 0 || p + 512 > static_cast<int64_t>(buf.size())) return fsUnknown;
    const int64_t sectorsPerFat = Le(buf, p + 22, 2);
    if (sectorsPerFat == 0) return fsFAT32;
    const int64_t perCluster = Le(buf, p + 13, 1);
    const int64_t bytesPerSector = Le(buf, p + 11, 2);
    if (perCluster == 0 || bytesPerSector == 0) return fsUnknown;
    int64_t total = Le(buf, p + 19, 2);
    if (total == 0) total = Le(buf, p + 32, 4);
    const int64_t rootSectors = (Le(buf, p + 17, 2) * 32 + bytesPerSector - 1) / bytesPerSector;
    const int64_t data = total - Le(buf, p + 14, 2) - Le(buf, p + 16, 1) * sectorsPerFat - rootSectors;
    return data / perCluster < 4085 ? fsFAT12 : fsFAT16;
}
