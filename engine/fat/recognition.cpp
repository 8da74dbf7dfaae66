// The FAT boot sector: the recognition test and the FAT type.
#include <algorithm>

#include "engine/fat/e_uFAT.h"

bool TFAT::IsPartition(std::span<const uint8_t> buf, int64_t p) { return FATBootSignatureHolds(buf, p); }

TFileSystem TFAT::GetFileSystem(std::span<const uint8_t> buf, int64_t p)
{
    TFATBootSector boot;
    if (!DecodeFATBootSector(buf, p, boot)) return fsUnknown;
    if (boot.IsFAT32()) return fsFAT32;
    if (boot.SectorsPerCluster == 0 || boot.BytesPerSector == 0) return fsUnknown;
    const int64_t total = boot.TotalSectors16 != 0 ? boot.TotalSectors16 : boot.TotalSectors32;
    const int64_t rootSectors = (boot.RootEntries * FAT_ENTRY_SIZE + boot.BytesPerSector - 1) / boot.BytesPerSector;
    // A copy count no tool writes is damage: the usual two are counted.
    const int64_t copies = boot.FATCount == 0 || boot.FATCount > 4 ? 2 : boot.FATCount;
    const int64_t data = total - boot.ReservedSectors - copies * boot.SectorsPerFAT16 - rootSectors;
    return data / boot.SectorsPerCluster < 4085 ? fsFAT12 : fsFAT16;
}
