/*
 * Lists where a volume's fixed structures lie: the volume headers as sector numbers, the special
 * files and the journal as block numbers sorted by position. The drive's stored record supplies
 * the latter, so it must have been filled before.
 */
#include "engine/hfs/e_uHFS.h"

#include <algorithm>

#include "engine/sectors/e_uReadSectors.h"

void THFS::FillStructure(const TDriveInfo& drive, THFSStructure& result)
{
    result = {};
    const int64_t bytesPerSector = DriveSectorSize(drive);
    if (bytesPerSector <= 0) return;
    // The header 1024 bytes from the start, its copy 1024 bytes before the end.
    result.VolumeHeaders.push_back(HFS_VOLUME_HEADER_OFFSET / bytesPerSector);
    const int64_t bytes = drive.SectorsCount * bytesPerSector;
    // Below 2048 bytes there is no room for a copy after the header's place, so none is listed.
    if (bytes >= 2 * HFS_VOLUME_HEADER_OFFSET)
        result.VolumeHeaders.push_back((bytes - HFS_VOLUME_HEADER_OFFSET) / bytesPerSector);

    const THFSInfo& info = HFSInfoOf(drive);
    auto add = [&result](int64_t id, uint32_t block) {
        // Kept in block order; equal blocks keep the order they came in.
        const auto at = std::upper_bound(result.SystemFiles.begin(), result.SystemFiles.end(), block,
                                         [](uint32_t b, const THFSSystemFileOffset& e) { return b < e.Block; });
        result.SystemFiles.insert(at, {id, block});
    };
    // The numbers are the file identifiers HFS+ reserves for its special files. A fork without
    // extents has no first block and is left out.
    const std::pair<int64_t, const THFSFork*> forks[] = {
        {3, &info.Extents}, {4, &info.Catalog}, {6, &info.Allocation}, {7, &info.Startup}, {8, &info.Attributes}};
    for (const auto& [id, fork] : forks)
        if (!fork->Extents.empty()) add(id, fork->Extents.front().Start);
    // The journal is kept as a byte offset and is turned into a block number here; 0 means none
    // was found.
    if (info.Journal.Start > 0 && info.BlockSize > 0 && info.Journal.Start / info.BlockSize <= UINT32_MAX)
        add(17, uint32_t(info.Journal.Start / info.BlockSize));
}
