// APFS file data: the file-extent records found again in the leaves
// recorded with the file (one leaf by its sector, several by their blocks),
// resolved once into the cache as runs of blocks; gaps between extents and
// sparse extents read as zeros.
#include <algorithm>

#include "engine/apfs/e_uAPFS.h"

TBlockRuns APFSExtentsToRuns(std::vector<TAPFSExtent> extents, int64_t blockSize, int64_t totalBlocks, int64_t* bad)
{
    TBlockRuns runs;
    if (blockSize <= 0) return runs;
    std::sort(extents.begin(), extents.end(),
              [](const TAPFSExtent& a, const TAPFSExtent& b) { return a.FileOffset < b.FileOffset; });
    int64_t next = 0;  // bytes covered so far
    for (const TAPFSExtent& e : extents) {
        if (e.FileOffset < next || e.FileOffset % blockSize != 0 || e.Length > INT64_MAX - e.FileOffset - blockSize) {
            if (bad) ++*bad;
            continue;
        }
        const int64_t count = (e.Length + blockSize - 1) / blockSize;
        if (e.Block > 0 && (e.Block >= totalBlocks || count > totalBlocks - e.Block)) {
            if (bad) ++*bad;
            continue;
        }
        if (e.FileOffset > next) AppendBlockRun(runs, HOLE_RUN, (e.FileOffset - next) / blockSize);
        AppendBlockRun(runs, e.Block > 0 ? e.Block : HOLE_RUN, count);
        next = e.FileOffset + count * blockSize;
    }
    return runs;
}

bool TAPFS::LoadFileExtents(PDriveInfo drive, const TFile& file)
{
    const TFileInfo& f = file.FileInfo;
    if (FLastDataExtents.Holds(*drive, f.FirstCluster)) return true;
    TAPFSInfo& info = APFSInfoOf(*drive);
    if (info.BlockSize <= 0 && !GetDriveInfo(drive)) return false;
    int32_t volume = 0;
    int64_t oid = 0;
    std::vector<TAPFSExtent> extents;
    if (FindObjectID(info, f.FirstCluster, volume, oid)) {
        if (const int64_t stream = info.StreamOf(f.FirstCluster); stream >= 0) oid = stream;
        std::vector<uint8_t> buf;
        std::vector<int64_t> leaves = f.FirstClusters;
        if (leaves.empty() && f.FirstSector >= 0 && info.SectorsPerBlock > 0 && f.FirstSector % info.SectorsPerBlock == 0)
            leaves.push_back(f.FirstSector / info.SectorsPerBlock);
        for (int64_t block : leaves) {
            TAPFSTreeInfo tree;
            TAPFSNode node;
            if (!ReadBlock(drive, block, buf) || !ParseAPFSNode(buf, tree, node) || node.Level != 0) continue;
            for (const TAPFSEntry& e : node.Entries) {
                TAPFSKeyHeader key;
                if (!DecodeAPFSKeyHeader(e.Key, key) || key.Type != APFS_RECORD_FILE_EXTENT || key.Oid != oid) continue;
                TAPFSExtent x;
                if (!ParseAPFSExtent(e.Key, e.Value, x)) continue;
                bool known = false;
                for (const TAPFSExtent& y : extents) known = known || y.FileOffset == x.FileOffset;
                if (!known) extents.push_back(x);
            }
        }
    }
    FLastDataExtents.Set(*drive, f.FirstCluster, 0,
                         APFSExtentsToRuns(std::move(extents), info.BlockSize, info.TotalBlockCount,
                                           &info.Damage.BadExtents));
    return true;
}

TFileRunsSource TAPFS::FileRuns(PDriveInfo drive, const TFile& file)
{
    if (!LoadFileExtents(drive, file)) return {};
    TAPFSInfo& info = APFSInfoOf(*drive);
    return {&FLastDataExtents, info.BlockSize, &info.Damage.UnreadableBytes};
}
