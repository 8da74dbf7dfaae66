// HFS+ file data: a file's data-fork extents looked up again in the node its
// record was found in (a live catalog node, or a copy in the journal or on
// the disk) or, for a live file listed without its node, found by its key in
// the catalog, with the extents-overflow records of files of more than eight.
#include <algorithm>
#include <climits>

#include "engine/sectors/e_uReadSectors.h"
#include "engine/hfs/e_uHFS.h"

bool THFS::ResolveFileExtents(PDriveInfo drive, const TFile& file)
{
    const TFileInfo& f = file.FileInfo;
    // A live record's catalog node; analyses saved before kept it as the only candidate cluster.
    const int64_t node = f.FirstSector >= 0 ? f.FirstSector : f.FirstClusters.empty() ? -1 : f.FirstClusters.front();
    const bool fromCopy = node < 0;
    const int64_t position = fromCopy ? f.JournalPosition : (node & 0xFFFFFFFF);
    // A live file kept without its node is found by its key in the catalog.
    const bool byKey = fromCopy && position <= 0 && !f.blnDeleted && !f.blnFolder;
    const int64_t variant = byKey ? INT64_MIN : fromCopy ? -position : position;
    if (FLastFileExtents.Holds(*drive, f.FirstCluster, variant)) return true;
    if (!IsSystemFilled(*drive) && !GetDriveInfo(drive)) return false;
    THFSInfo& info = HFSInfoOf(*drive);
    TBlockRuns runs;
    LastFileCompressed = false;
    if (byKey) {
        std::span<const uint8_t> leaf;
        const int64_t at = FindLiveFileRecord(drive, file.ParentCluster, f.strName, f.FirstCluster, leaf);
        THFSCatalogEntry record;
        if (at >= 0 && DecodeHFSCatalogEntry(leaf, at, record)) {
            THFSFork fork = DecodeHFSFork(leaf, at + THFSCatalogEntry::DataForkOffset, info.TotalBlocks);
            ReadOverflowExtents(drive, info, f.FirstCluster, fork);
            LastFileCompressed = (record.OwnerFlags & HFS_OWNER_COMPRESSED) && record.DataFork.LogicalSize == 0;
            for (const THFSExtent& e : fork.Extents) AppendBlockRun(runs, e.Start, e.Count);
        }
    }
    int64_t nodeSize = 8192;
    bool bigKeys = true;
    if (!byKey) ReadCatalogParams(drive, nodeSize, bigKeys);
    if (position > 0) {
        TByteDynArray node;
        if (fromCopy) {
            node.resize(static_cast<size_t>(nodeSize));
            const int64_t bps = drive->BytesPerSector;
            if (bps <= 0 || ReadVolumeBytes(drive, BlockGeometryOf(*drive, 1), position * bps, nodeSize, node.data()) >=
                                nodeSize)
                node.clear();
        } else {
            ReadForkData(drive, info.Catalog, position * nodeSize, nodeSize, node);
        }
        bool compressed = false;
        const int64_t at = node.empty() ? -1 : FindHFSFileRecord(node, f.FirstCluster, bigKeys, &compressed);
        if (at >= 0) {
            THFSFork fork = DecodeHFSFork(node, at, info.TotalBlocks);
            ReadOverflowExtents(drive, info, f.FirstCluster, fork);
            LastFileCompressed = compressed;
            for (const THFSExtent& e : fork.Extents) AppendBlockRun(runs, e.Start, e.Count);
        }
    }
    FLastFileExtents.Set(*drive, f.FirstCluster, variant, std::move(runs));
    return true;
}

TFileRunsSource THFS::FileRuns(PDriveInfo drive, const TFile& file)
{
    if (!ResolveFileExtents(drive, file)) return {};
    THFSInfo& info = HFSInfoOf(*drive);
    return {&FLastFileExtents, info.BlockSize, &info.Damage.UnreadableBytes};
}

void THFS::GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                       int32_t incDataSector, TReadReport* report)
{
    ReadFileRunsData(drive, file, start, size, incDataSector, result, report, [&]() -> TFileRunsSource {
        // A compressed file's data is not in its data fork: nothing to serve.
        if (file.FileInfo.Atributes.blnCompressed) return {};
        const TFileRunsSource source = FileRuns(drive, file);
        return LastFileCompressed ? TFileRunsSource{} : source;
    });
}

void THFS::ClearMemory()
{
    FLastFileExtents.Clear();
    CatalogCache = TCatalogCache();
}
