// The FAT boot sector: the recognition test and the FAT type.
#include <algorithm>
#include <string_view>

#include "engine/fat/e_uFAT.h"

bool TFAT::IsPartition(std::span<const uint8_t> buf, int64_t p) { return FATBootSignatureHolds(buf, p); }

TFileSystem TFAT::GetFileSystem(std::span<const uint8_t> buf, int64_t p)
{
    TFATBootSector boot;
    if (!DecodeFATBootSector(buf, p, boot)) return fsUnknown;
    // FAT12/16 keep their root in a fixed area: without one, a 16-bit FAT
    // size in a boot sector that names itself FAT32 is damage to that field.
    constexpr std::string_view kFAT32Type = "FAT32   ";
    const bool namedFAT32 = p >= 0 && int64_t(buf.size()) >= p + 0x52 + int64_t(kFAT32Type.size()) &&
                            std::equal(kFAT32Type.begin(), kFAT32Type.end(), buf.begin() + p + 0x52);
    if (boot.SectorsPerFAT16 == 0 || (boot.RootEntries == 0 && boot.SectorsPerFAT32 > 0 && namedFAT32))
        return fsFAT32;
    if (boot.SectorsPerCluster == 0 || boot.BytesPerSector == 0) return fsUnknown;
    const int64_t total = boot.TotalSectors16 != 0 ? boot.TotalSectors16 : boot.TotalSectors32;
    const int64_t rootSectors = (boot.RootEntries * FAT_ENTRY_SIZE + boot.BytesPerSector - 1) / boot.BytesPerSector;
    const int64_t data = total - boot.ReservedSectors - boot.FATCount * boot.SectorsPerFAT16 - rootSectors;
    return data / boot.SectorsPerCluster < 4085 ? fsFAT12 : fsFAT16;
}
