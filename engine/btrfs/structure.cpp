/*
 * Lists the drive's superblock copies as named sector addresses, leaving out those beyond its
 * sector count; with 512-byte sectors the main copy at 65536 is sector 128.
 */
#include "engine/btrfs/e_uBtrfs.h"

#include "engine/e_uReadSectors.h"

void TBtrfs::FillStructure(const TDriveInfo& drive, TBtrfsStructure& result)
{
    result.clear();
    const int64_t bytesPerSector = DriveSectorSize(drive);
    if (bytesPerSector <= 0) return;
    // The superblock and its mirrors at 64 KiB, 64 MiB and 256 GiB.
    const std::pair<const char*, int64_t> copies[] = {
        {"Main", int64_t(65536)}, {"Copy 1", int64_t(67108864)}, {"Copy 2", int64_t(274877906944)}};
    for (const auto& [name, offset] : copies) {
        const int64_t address = offset / bytesPerSector;
        if (address <= drive.SectorsCount) result.push_back({name, address});
    }
}
