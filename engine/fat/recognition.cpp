// The FAT boot sector: its decoder, the recognition test and the FAT type.
#include <algorithm>

#include "engine/e_uGeneral.h"
#include "engine/fat/e_uFAT.h"
#include "foundation/uFunctions.h"

namespace {
int64_t Le(std::span<const uint8_t> buf, int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, at, n); }
}  // namespace

bool DecodeFATBootSector(std::span<const uint8_t> buf, int64_t p, TFATBootSector& r)
{
    if (p < 0 || p + 512 > static_cast<int64_t>(buf.size())) return false;
    r = TFATBootSector();
    r.BytesPerSector = Le(buf, p + 11, 2);
    r.SectorsPerCluster = Le(buf, p + 13, 1);
    r.ReservedSectors = Le(buf, p + 14, 2);
    r.FATCount = Le(buf, p + 16, 1);
    r.RootEntries = Le(buf, p + 17, 2);
    r.TotalSectors16 = Le(buf, p + 19, 2);
    r.SectorsPerFAT16 = Le(buf, p + 22, 2);
    r.TotalSectors32 = Le(buf, p + 32, 4);
    r.SectorsPerFAT32 = Le(buf, p + 36, 4);
    r.RootCluster = Le(buf, p + 44, 4);
    const int64_t labelAt = r.SectorsPerFAT16 == 0 ? 71 : 43;
    r.Label = DecodeBufferText(teOEM, buf, p + labelAt, 11);
    return true;
}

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
    TFATBootSector boot;
    if (!DecodeFATBootSector(buf, p, boot)) return fsUnknown;
    if (boot.SectorsPerFAT16 == 0) return fsFAT32;
    if (boot.SectorsPerCluster == 0 || boot.BytesPerSector == 0) return fsUnknown;
    const int64_t total = boot.TotalSectors16 != 0 ? boot.TotalSectors16 : boot.TotalSectors32;
    const int64_t rootSectors = (boot.RootEntries * 32 + boot.BytesPerSector - 1) / boot.BytesPerSector;
    const int64_t data = total - boot.ReservedSectors - boot.FATCount * boot.SectorsPerFAT16 - rootSectors;
    return data / boot.SectorsPerCluster < 4085 ? fsFAT12 : fsFAT16;
}
