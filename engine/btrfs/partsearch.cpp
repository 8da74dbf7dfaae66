// Btrfs share of the partition search of a full scan: a superblock (or one
// of its copies) names a volume when the chunk tree's root node lies where
// the superblock's system chunks place it; leaves met anywhere give deleted
// files, to the volume of their file-system id (a new one placed by its
// leaves when its superblocks are gone).
#include <algorithm>
#include <bit>
#include <map>
#include <span>

#include "engine/base/e_uWindowMarks.h"
#include "engine/btrfs/e_uBtrfs.h"
#include "engine/e_uGeneral.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"

// Recognises volumes from their superblocks and gathers deleted files from stray leaves.
// BtrfsPartRecProbe follows a superblock's system chunks to the chunk tree's root and fills the
// candidate only once the header there agrees. For leaves, BtrfsPartRecDoBeforeAnalyse empties
// g_found, BtrfsPartRecAnalyseSectors passes each leaf to TakeLeaf, which sorts its items by file
// system, and BtrfsPartRecDoAfterAnalyse turns the result into files on a sub-drive. The calls
// must come in that order, since g_found alone carries the findings from one to the next.
bool BtrfsPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                       TDriveInfo& candidate)
{
    const std::span<const uint8_t> view(buf);
    TBtrfsInfo info;
    std::string name;
    if (!DecodeBtrfsSuperblock(view, offset, info, &name)) return false;
    const int64_t bps = DriveSectorSize(scanned.Drive);
    TBtrfsSuperblockFields fields;
    DecodeBtrfsSuperblockFields(view, offset, fields);
    const int64_t copyAt = fields.Bytenr;
    if (bps <= 0 || std::find(std::begin(kBtrfsSuperblockOffsets), std::end(kBtrfsSuperblockOffsets), copyAt) ==
                        std::end(kBtrfsSuperblockOffsets))
        return false;
    if (info.DevItem.TotalBytes <= 0 || info.DevItem.TotalBytes % bps != 0) return false;
    // The copy states its own place, so any copy leads back to the volume's start. With 512-byte
    // sectors the copy at 64 MiB lies 131072 sectors in; met at sector 133120 of a drive that
    // begins at 0, it puts the start at 2048.
    const int64_t start = scanned.Drive.FirstSector + sector - copyAt / bps;
    if (start < scanned.Drive.FirstSector) return false;
    // The chunk tree's root through the system chunk that holds it, on this device.
    auto it = std::upper_bound(info.Chunks.begin(), info.Chunks.end(), info.Chunk,
                               [](int64_t a, const TBtrfsChunk& c) { return a < c.AddressVirtual; });
    if (it == info.Chunks.begin() || std::prev(it)->End() <= info.Chunk) return false;
    const TBtrfsChunk& chunk = *std::prev(it);
    const TBtrfsStripe& stripe = chunk.Stripes.front();
    // A stripe on another device cannot be read from this drive, so the volume could not be
    // confirmed here.
    if (stripe.DeviceID != info.DevItem.ID) return false;
    TByteDynArray node;
    // An absolute byte: start 2048 with 512-byte sectors is 1048576, plus a stripe offset of
    // 22020096, plus 16384 into the chunk, gives 23085056.
    const int64_t at = start * bps + stripe.Offset + (info.Chunk - chunk.AddressVirtual);
    if (!PartRecReadBytes(scanned.Drive, at, kBtrfsNodeHeader, node)) return false;
    TBtrfsNodeHeader h;
    // Both the address and the file system's identifier must agree. A superblock that outlived its
    // volume fails here once other data has taken the root's place.
    if (!ParseBtrfsNodeHeader(node, 0, h) || h.LogicalAddress != info.Chunk || h.FSUUID != info.UUID) return false;
    candidate.FileSystem = fsBtrfs;
    candidate.FirstSector = start;
    candidate.SectorsCount = info.DevItem.TotalBytes / bps;
    candidate.VolumeName = name;
    return true;
}

// ---- Leaves met anywhere on the scanned drive ----

namespace {

// Leaves: absolute sectors of the leaves with its extent items.
struct TFoundRecord : TBtrfsFileRecord {
    // These tell where Parent and Name came from. A directory item replaces a name taken from a
    // reference, never the reverse, and the first of each kind stays.
    bool FromDirItem = false;
    bool FromRef = false;
};

// One file system as its leaves describe it. Chunks, DevItem and Leaves serve to place it when no
// sub-drive has its identifier; the records and SubVolumes become files and folders.
struct TFoundVolume : TBtrfsRecordIndex<TFoundRecord> {
    TBtrfsUUID UUID{};
    int64_t NodeSize = 0;
    std::map<int64_t, TBtrfsRootRef> SubVolumes;
    std::vector<TBtrfsChunk> Chunks;
    TBtrfsDevItem DevItem;
    std::vector<std::pair<int64_t, int64_t>> Leaves;  // (logical address, absolute sector)
};

std::vector<TFoundVolume> g_found;
// Past this many leaves a volume's list stops growing, but the items of further leaves are still
// taken; only their votes for the volume's start are lost.
constexpr size_t kMaxFoundLeaves = size_t(1) << 20;

// The reference points into g_found, and adding another volume may move the elements, so it must
// not be kept across calls.
TFoundVolume& FoundFor(const TBtrfsUUID& uuid, int64_t nodeSize)
{
    for (TFoundVolume& v : g_found)
        if (v.UUID == uuid) return v;
    g_found.push_back(TFoundVolume());
    g_found.back().UUID = uuid;
    g_found.back().NodeSize = nodeSize;
    return g_found.back();
}

// The span must be exactly one node, because its length becomes the NodeSize of a volume met for
// the first time. Leaves arrive in disk order, not by age, so each item type below has its own
// rule for duplicates.
void TakeLeaf(std::span<const uint8_t> node, int64_t sector)
{
    TBtrfsNodeHeader h;
    if (!ParseBtrfsNodeHeader(node, 0, h)) return;
    const auto items = GetBtrfsItems(node, h);
    if (items.empty()) return;
    TFoundVolume& v = FoundFor(h.FSUUID, static_cast<int64_t>(node.size()));
    if (v.Leaves.size() < kMaxFoundLeaves) v.Leaves.push_back({h.LogicalAddress, sector});
    const int64_t tree = h.Owner;
    // File trees are the main one, 5, and subvolumes from 256 up. Internal trees numbered from the
    // top of the 64-bit range, such as the log tree, read as negative and are left out.
    const bool fileTree = tree == kBtrfsFsTree || tree >= kBtrfsFirstFreeObject;
    for (const TBtrfsItem& item : items) {
        const int64_t object = item.Key.ObjectID;
        switch (item.Key.ItemType) {
        case btInodeItem: {
            TBtrfsInode inode;
            // Object 256 is the root directory of its tree and has no name of its own to recover,
            // so records start above it.
            if (!fileTree || object <= kBtrfsFirstFreeObject || !ParseBtrfsInode(item.Data, inode)) break;
            if (inode.FileType != bftDirectory && inode.FileType != bftRegularFile) break;
            TFoundRecord& r = v.Record(tree, object);
            // Of two copies of an inode the later one stays.
            if (r.HasInode && !BtrfsLaterCopy(inode.TransID, inode.Changed, r.Core.TransID, r.Core.Changed)) break;
            r.HasInode = true;
            r.Core = inode;
            // The directory item's word on folder or file stands over the inode's mode.
            if (!r.FromDirItem) r.Folder = inode.FileType == bftDirectory;
            break;
        }
        case btInodeRef: {
            TBtrfsInodeRef ref;
            if (!fileTree || object <= kBtrfsFirstFreeObject || !ParseBtrfsInodeRef(item, ref)) break;
            TFoundRecord& r = v.Record(tree, object);
            if (r.FromDirItem || r.FromRef) break;
            r.Parent = ref.ParentID;
            r.Name = ref.Name;
            r.FromRef = true;
            break;
        }
        case btDirItem: {
            TBtrfsDirItem dir;
            if (!fileTree || !ParseBtrfsDirItem(item, tree, dir) || dir.ObjectID <= kBtrfsFirstFreeObject) break;
            if (dir.FileType != bftDirectory && dir.FileType != bftRegularFile) break;
            TFoundRecord& r = v.Record(tree, dir.ObjectID);
            if (r.FromDirItem) break;
            r.Parent = dir.ParentID;
            r.Name = dir.Name;
            r.Folder = dir.FileType == bftDirectory;
            r.FromDirItem = true;
            break;
        }
        case btExtentData: {
            if (!fileTree) break;
            TFoundRecord& r = v.Record(tree, object);
            // One leaf often holds many extent items of the same file, so its sector is noted
            // once. The cap bounds both the list and this linear search.
            if (r.Leaves.size() < 4096 && std::find(r.Leaves.begin(), r.Leaves.end(), sector) == r.Leaves.end())
                r.Leaves.push_back(sector);
            break;
        }
        case btRootBackRef:
        case btRootRef: {
            // The two reference types mirror each other: the back reference has the subvolume's ID
            // as its key's object, the forward one as its key's offset.
            const int64_t id = item.Key.ItemType == btRootBackRef ? object : item.Key.Offset;
            TBtrfsRootRef ref;
            if (id >= kBtrfsFirstFreeObject && !v.SubVolumes.count(id) && ParseBtrfsRootRef(item.Data, ref))
                v.SubVolumes[id] = ref;
            break;
        }
        case btDevItem: {
            TBtrfsDevItem dev;
            // Only a device item of the leaf's own file system counts, and the first one with an
            // identifier stays.
            if (ParseBtrfsDevItem(item.Data, 0, dev) && dev.FSUUID == h.FSUUID && !IsZeroUUID(dev.UUID) &&
                IsZeroUUID(v.DevItem.UUID))
                v.DevItem = dev;
            break;
        }
        case btChunkItem: {
            TBtrfsChunk chunk;
            // A chunk item does not hold its own logical address; the key's offset supplies it.
            if (ParseBtrfsChunkItem(item.Data, 0, item.Key.Offset, chunk) && chunk.MinimalIO > 0 &&
                chunk.MinimalIO % 512 == 0)
                AddBtrfsChunk(v.Chunks, std::move(chunk));
            break;
        }
        default: break;
        }
    }
}

// The sub-drive of the scanned drive that holds the volume; -1 when none.
int32_t SubDriveOf(TDriveInfo& main, const TBtrfsUUID& uuid)
{
    for (int32_t s : main.SubDrives) {
        if (Drives.IsWrongNumber(s) || Drives.List[size_t(s)].FileSystem != fsBtrfs) continue;
        const TBtrfsInfo* info = Btrfs.Volumes.Find(Drives.List[size_t(s)]);
        if (info && info->UUID == uuid) return s;
    }
    return -1;
}

// Where a volume known only by its leaves starts: the place most of its
// leaves on this device agree on.
int64_t EstimateFirstSector(const TFoundVolume& v, int64_t bps)
{
    std::map<int64_t, int64_t> votes;
    for (const auto& [logical, sector] : v.Leaves) {
        auto it = std::upper_bound(v.Chunks.begin(), v.Chunks.end(), logical,
                                   [](int64_t a, const TBtrfsChunk& c) { return a < c.AddressVirtual; });
        if (it == v.Chunks.begin() || std::prev(it)->End() <= logical) continue;
        const TBtrfsChunk& c = *std::prev(it);
        // In these two profiles a stripe holds the whole chunk in order, so the distance into the
        // chunk is also the distance into the stripe.
        if (c.Profile != bpSingle && c.Profile != bpDup) continue;
        // A dup leaf votes once per stripe, and one of the votes is wrong. When both copies are
        // met, the true start gets two votes and each wrong one a single vote.
        for (const TBtrfsStripe& s : c.Stripes) {
            if (s.DeviceID != v.DevItem.ID) continue;
            // Example: chunk at 30408704, stripe at 38797312 and leaf at 30425088 give byte
            // 38813696, which is sector 75808 of 512 bytes. Met at sector 77856, the leaf votes
            // for a start at 2048.
            const int64_t physical = s.Offset + logical - c.AddressVirtual;
            if (physical % bps == 0 && sector - physical / bps >= 0) ++votes[sector - physical / bps];
        }
    }
    int64_t best = -1, most = 0;
    // The map runs in ascending order and only a higher count replaces the best, so a tie goes to
    // the lowest start. Without votes the result stays -1.
    for (const auto& [first, count] : votes)
        if (count > most) best = first, most = count;
    return best;
}

// Settles the sub-drive first, because the keys and relative sectors of everything added
// afterwards depend on it. Entries already listed under the same parent are passed over.
void AddFoundVolume(TDriveContext scanned, TFoundVolume& v)
{
    TDriveInfo& main = scanned.Drive;
    const int64_t bps = DriveSectorSize(main);
    if (bps <= 0) return;
    int32_t sub = SubDriveOf(main, v.UUID);
    if (sub < 0) {
        // A volume whose superblocks are gone: placed by its leaves.
        if (v.Chunks.empty() || v.DevItem.ID == 0) return;
        const int64_t first = EstimateFirstSector(v, bps);
        if (first < main.FirstSector || first >= main.FirstSector + main.SectorsCount) return;
        sub = PartRecAddSubdrive(scanned.Number, fsBtrfs);
        if (sub < 0) return;
        TDriveInfo& d = Drives.List[size_t(sub)];
        d.FirstSector = first;
        // Cut to what the scanned drive still holds past the start: on a drive of 1000000 sectors
        // from 0, a start at 2048 leaves at most 997952.
        d.SectorsCount = std::min(v.DevItem.TotalBytes / bps, main.FirstSector + main.SectorsCount - first);
        d.BytesPerSector = static_cast<int32_t>(bps);
        TBtrfsInfo& info = BtrfsInfoOf(d);
        info = TBtrfsInfo();
        info.UUID = v.UUID;
        info.NodeSize = v.NodeSize;
        info.SectorSize = bps;
        info.DevItem = v.DevItem;
        info.Chunks = v.Chunks;
        info.ChunksFilled = true;
    }
    TDriveInfo& d = Drives.List[size_t(sub)];
    TBtrfsInfo& info = BtrfsInfoOf(d);
    for (const auto& [id, ref] : v.SubVolumes) {
        TFileInfo f;
        TFiles::ClearInfo(f, sub);
        f.blnFolder = true;
        f.blnDeleted = true;
        // The key is that of object 256 in the subvolume's tree. Files found with parent 256 in
        // that tree build the same key below and so land in this folder.
        f.FirstCluster = Btrfs.GetObjectKey(info, id, kBtrfsFirstFreeObject, true);
        f.strName = ref.Name;
        if (!Files.IsAdded(f, CLUSTER_ROOT_DIR)) Files.Add(f, CLUSTER_ROOT_DIR, true);
    }
    // Collects the files with a known inode and size, for the single check for reuse at the end.
    std::vector<int64_t> deleted;
    for (const TFoundRecord& r : v.Records) {
        // A name from a directory item, or an inode with its reference.
        if (r.Name.empty() || r.Parent <= 0 || !(r.FromDirItem || (r.HasInode && r.FromRef))) continue;
        TFileInfo f;
        TFiles::ClearInfo(f, sub);
        f.blnDeleted = true;
        f.blnFolder = r.Folder;
        f.strName = r.Name;
        f.FirstCluster = Btrfs.GetObjectKey(info, r.Tree, r.Inode, true);
        const int64_t parent = Btrfs.GetObjectKey(info, r.Tree, r.Parent, true);
        // Must come before the size is tested below: without an inode there are no facts to take,
        // and the file is marked damaged.
        if (r.HasInode) TakeBtrfsInodeFacts(f, r.Core, r.Folder);
        if (!r.Folder) {
            f.FirstClusterInfo = fciSector;
            // A file points at the leaves that hold its extent items, not at its data. Sectors
            // become relative to the sub-drive, so 77856 on a volume starting at 2048 is 75808;
            // leaves before the start cannot belong to it.
            for (int64_t s : r.Leaves)
                if (s >= d.FirstSector) f.FirstClusters.push_back(s - d.FirstSector);
        }
        if (Files.IsAdded(f, parent)) continue;
        const int64_t n = Files.Add(f, parent, true);
        if (n < 0 || r.Folder) continue;
        // A name without its inode, or with an inode of no size (a copy from before its data was
        // written): its size and places are not known (damaged, never offered as whole), which
        // does not say other files took them.
        if (!r.HasInode || f.aSize <= 0)
            Files.SetOverwritten(n, owDamaged);
        else
            deleted.push_back(n);
    }
    // Runs after the loop, when all the volume's files have been added.
    Btrfs.MarkReusedDeleted(&d, deleted);
}

}  // namespace

void BtrfsPartRecDoBeforeAnalyse() { g_found.clear(); }

// The offsets are the header's BackrefRev, Level and ItemsCount. These tests must be no stricter
// than BtrfsLooksLikeLeaf, or leaves it would accept are passed over.
std::vector<TProbeSignature> BtrfsPartRecWindowSignatures(int64_t)
{
    // As BtrfsLooksLikeLeaf begins: level 0, a tree's header, some items.
    return {{ProbeValue(63, 1, 1), ProbeValue(100, 1, 0), ProbeNotValue(96, 4, 0)}};
}

void BtrfsPartRecAnalyseSectors(const TByteDynArray& buf, TDriveContext scanned, int64_t firstSector,
                                const uint8_t* marks)
{
    const int64_t bps = DriveSectorSize(scanned.Drive);
    if (bps <= 0) return;
    const std::span<const uint8_t> view(buf);
    const int64_t size = static_cast<int64_t>(buf.size());
    // Reused from one leaf to the next, which works because TakeLeaf copies what it keeps and
    // holds no view into the buffer afterwards.
    TByteDynArray own;
    const int64_t sectors = size / bps;
    for (int64_t k = NextMarkedSector(marks, 0, sectors); k < sectors; k = NextMarkedSector(marks, k + 1, sectors)) {
        const int64_t p = k * bps;
        if (!BtrfsLooksLikeLeaf(view, p)) continue;
        const int64_t nodeSize = BtrfsLeafSize(view, p);
        if (nodeSize == 0) continue;
        const int64_t sector = firstSector + p / bps;
        // Example: in a window of 1048576 bytes, a 16384-byte leaf at 1040384 would end at
        // 1056768, so it takes the second branch.
        if (p + nodeSize <= size) {
            TakeLeaf(view.subspan(static_cast<size_t>(p), static_cast<size_t>(nodeSize)), sector);
        } else if (PartRecReadBytes(scanned.Drive, sector * bps, nodeSize, own)) {
            // A leaf that runs past the window, read whole from its place.
            TakeLeaf(own, sector);
        }
    }
}

void BtrfsPartRecDoAfterAnalyse(TDriveContext scanned)
{
    // Taken out first: the next scan starts empty whatever happens here.
    std::vector<TFoundVolume> found = std::move(g_found);
    // A moved-from vector is valid but its contents are unspecified, so it is emptied explicitly.
    g_found.clear();
    for (TFoundVolume& v : found) AddFoundVolume(scanned, v);
}
