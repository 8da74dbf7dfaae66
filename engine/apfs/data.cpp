// APFS file data: the file-extent records found again in the leaves that
// hold them (a live file's first leaf by its sector, the rest looked up in
// the volume's live tree; a deleted file's leaves by their blocks), resolved
// once into the cache as runs of blocks; gaps between extents and sparse
// extents read as zeros.
#include <algorithm>
#include <functional>

#include "engine/apfs/e_uAPFS.h"

namespace {
// Turns a file's extent records into runs of blocks for reading its data. FileRuns asks
// LoadFileExtents to fill the cache, which gathers the leaves, picks the records of the file's
// stream and has APFSExtentsToRuns order and check them. LiveExtentLeaves finds the leaves through
// the volume's object map when only the live tree can tell. The object map last used and the runs
// are kept in members between calls.
constexpr size_t kAPFSMaxLookupNodes = 4096;  // tree nodes one lookup reads at most
}  // namespace

// The runs cover the file from offset 0 without a break, up to the end of the last extent
// accepted. With 4096-byte blocks, an extent of 4096 bytes at offset 0 and one of 5000 bytes at
// 12288 give one block, a hole of two, then two blocks. `bad` may be null.
TBlockRuns APFSExtentsToRuns(std::vector<TAPFSExtent> extents, int64_t blockSize, int64_t totalBlocks, int64_t* bad)
{
    TBlockRuns runs;
    if (blockSize <= 0) return runs;
    std::sort(extents.begin(), extents.end(),
              [](const TAPFSExtent& a, const TAPFSExtent& b) { return a.FileOffset < b.FileOffset; });
    int64_t next = 0;  // bytes covered so far
    for (const TAPFSExtent& e : extents) {
        // Refuses overlaps, unaligned offsets and lengths whose rounding up to whole blocks would
        // overflow. A refused extent leaves `next` alone, so a later extent makes its range a
        // hole.
        if (e.FileOffset < next || e.FileOffset % blockSize != 0 || e.Length > INT64_MAX - e.FileOffset - blockSize) {
            if (bad) ++*bad;
            continue;
        }
        const int64_t count = (e.Length + blockSize - 1) / blockSize;
        // Subtracting instead of adding keeps the bounds test from overflowing. Extents with no
        // block above 0 are sparse and skip it.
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

std::vector<int64_t> TAPFS::LiveExtentLeaves(PDriveInfo drive, int32_t volume, int64_t stream)
{
    std::vector<int64_t> leaves;
    TAPFSInfo& info = APFSInfoOf(*drive);
    if (volume < 0 || volume >= static_cast<int32_t>(info.Volumes.size())) return leaves;
    const TAPFSVolume& v = info.Volumes[static_cast<size_t>(volume)];
    // One object map is kept, so lookups for files of the same volume read it once.
    if (FLastMap.Drive != drive->Identity || FLastMap.Volume != volume || FLastMap.MapID != v.MapID) {
        // Read again for files, not counted again as damage.
        const TAPFSDamage counted = info.Damage;
        ReadObjectMap(drive, v.MapID, FLastMap.Map);
        info.Damage = counted;
        FLastMap.Drive = drive->Identity;
        FLastMap.Volume = volume;
        FLastMap.MapID = v.MapID;
    }
    const TAPFSMap& map = FLastMap.Map;
    // A broken container has no checkpoint to trust as a limit, so mappings of any transaction are
    // accepted.
    const int64_t newest = info.IsContainerBroken ? INT64_MAX : info.CheckpointXid;
    const TAPFSMapElement* root = FindAPFSMapping(map, v.RootID, newest);
    if (!root) return leaves;
    // Keys order by object, then record type.
    const auto compare = [&](std::span<const uint8_t> key) {
        TAPFSKeyHeader k;
        if (!DecodeAPFSKeyHeader(key, k)) return 0;  // unknown: followed
        if (k.Oid != stream) return k.Oid < stream ? -1 : 1;
        return k.Type == APFS_RECORD_FILE_EXTENT ? 0 : k.Type < APFS_RECORD_FILE_EXTENT ? -1 : 1;
    };
    TAPFSTreeInfo tree;
    std::vector<uint8_t> buf;
    std::vector<int64_t> visited;
    const std::function<void(int64_t, int)> descend = [&](int64_t block, int allowed) {
        // The visited list stops loops in damaged trees as well as limiting the reads.
        if (visited.size() >= kAPFSMaxLookupNodes || std::find(visited.begin(), visited.end(), block) != visited.end())
            return;
        visited.push_back(block);
        TAPFSNode node;
        // Levels must fall with each step down, which bounds the recursion too.
        if (ReadNode(drive, block, buf, tree, node) != TAPFSStatus::Ok || node.Level >= allowed) return;
        if (node.Level == 0) {
            for (const TAPFSEntry& e : node.Entries)
                if (compare(e.Key) == 0) {
                    leaves.push_back(block);
                    break;
                }
            return;
        }
        // A child holds the keys from its own up to the next child's.
        std::vector<int64_t> children;
        for (size_t i = 0; i < node.Entries.size(); ++i) {
            if (compare(node.Entries[i].Key) > 0) break;
            // With children starting at objects 3, 5, 9 and 12 and stream 9, child 3 is skipped, 5
            // and 9 are followed and 12 ends the loop. Child 5 counts because records of 9 may
            // begin before the key that opens the next child.
            if (i + 1 < node.Entries.size() && compare(node.Entries[i + 1].Key) < 0) continue;
            int64_t at = APFSChildPointer(node.Entries[i].Value);
            // Unless the tree is physical, child pointers are virtual identifiers, and one without
            // a mapping is passed over.
            if (!tree.Physical()) {
                const TAPFSMapElement* m = FindAPFSMapping(map, at, newest);
                if (!m) continue;
                at = m->Address;
            }
            children.push_back(at);
        }
        const int level = node.Level;
        // The descent reads into the same buf, so the children are gathered before the first of
        // them is read.
        for (const int64_t child : children) descend(child, level);
    };
    descend(root->Address, kAPFSMaxLevel);
    return leaves;
}

// False means only that the drive's info could not be had. A file with no extents found is cached
// with empty runs and returns true.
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
        // Extent records are keyed by the data stream, which may differ from the inode's
        // identifier.
        if (const int64_t stream = info.StreamOf(f.FirstCluster); stream >= 0) oid = stream;
        std::vector<uint8_t> buf;
        std::vector<int64_t> leaves = f.FirstClusters;
        // Listed leaves come first, then the live tree for fragmented files, then the leaf at
        // FirstSector: sector 80 with 8 sectors per block is block 10.
        if (leaves.empty() && f.blnFragmented && !f.blnDeleted) leaves = LiveExtentLeaves(drive, volume, oid);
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
                // The first record at an offset wins, so a record met in two leaves is not counted
                // as a bad extent.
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
    // The source points at the cache and the damage counter instead of copying them, so both must
    // outlive its use.
    return {&FLastDataExtents, info.BlockSize, &info.Damage.UnreadableBytes};
}
