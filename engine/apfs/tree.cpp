// The live file-system tree of each volume, reached through the volume's
// object map at the container's checkpoint: inodes, directory records and
// the leaves holding file extents, reported under one folder per volume;
// then the old leaves around each tree for what was deleted.
#include <algorithm>
#include <map>
#include <set>

#include "engine/apfs/e_uAPFS.h"
#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "foundation/uCommonLanguage.h"

namespace {
constexpr int64_t kRootDirectory = 2;
constexpr int64_t kPrivateDirectory = 3;
constexpr int64_t kRootParent = 1;
constexpr size_t kMaxVisitedNodes = 1 << 22;
constexpr int64_t kScanBefore = 2048;     // blocks before a volume's lowest tree node
constexpr int64_t kScanGiveUp = 8192;     // blocks in a row without records
constexpr double kLiveShare = 0.6;        // of the progress, the rest is the old-leaf scan

using TCollect = TAPFSRecords;
}  // namespace

namespace {
// Appends name to a names buffer; false when the buffer would outgrow its offsets.
bool PoolName(std::string& pool, const std::string& name, uint32_t& at, uint16_t& length)
{
    if (name.size() > UINT16_MAX || pool.size() > UINT32_MAX - name.size()) return false;
    at = static_cast<uint32_t>(pool.size());
    length = static_cast<uint16_t>(name.size());
    pool += name;
    return true;
}

// Sorted by object (the order of arrival kept among equals), the first of each object kept.
template <typename T, typename TKey>
void SortFirstOfEach(std::vector<T>& v, TKey key)
{
    std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
    v.erase(std::unique(v.begin(), v.end(), [&](const T& a, const T& b) { return key(a) == key(b); }), v.end());
}
}  // namespace

bool TAPFSRecords::AddInode(int64_t oid, const TAPFSInode& inode)
{
    TInode x;
    if (!PoolName(inodeNames_, inode.Name, x.NameAt, x.NameLength)) return false;
    x.Oid = oid;
    x.Parent = inode.Parent;
    x.PrivateID = inode.PrivateID;
    x.Size = inode.Size;
    x.Created = inode.Created;
    x.Modified = inode.Modified;
    x.Changed = inode.Changed;
    x.Accessed = inode.Accessed;
    x.FileType = inode.FileType;
    inodes_.push_back(x);
    finished_ = false;
    return true;
}

bool TAPFSRecords::AddDir(const TAPFSDirRecord& rec)
{
    TDir x;
    if (!PoolName(dirNames_, rec.Name, x.NameAt, x.NameLength)) return false;
    x.Target = rec.Target;
    x.Parent = rec.Parent;
    x.Added = rec.Added;
    x.FileType = rec.FileType;
    dirs_.push_back(x);
    finished_ = false;
    return true;
}

void TAPFSRecords::AddExtentLeaf(int64_t oid, int64_t block)
{
    // A leaf names the same object many times in a row; repeats further apart go in Finish.
    if (!extents_.empty() && extents_.back().Oid == oid && extents_.back().Block == block) return;
    extents_.push_back({oid, block});
    finished_ = false;
}

bool TAPFSRecords::AddInodeRef(int64_t oid, const TAPFSInode& inode, int64_t block, size_t valueAt,
                               size_t valueLength)
{
    if (valueAt > UINT16_MAX || valueLength > UINT16_MAX || !AddLeaf(block)) return false;
    TInodeRef x;
    x.Oid = oid;
    x.Leaf = static_cast<uint32_t>(leafBlocks_.size() - 1);
    x.NeedsDir = inode.Name.empty() || inode.Created == 0;
    x.ValueAt = static_cast<uint16_t>(valueAt);
    x.ValueLength = static_cast<uint16_t>(valueLength);
    refs_.push_back(x);
    finished_ = false;
    return true;
}

bool TAPFSRecords::AddLeaf(int64_t block)
{
    if (leafBlocks_.empty() || leafBlocks_.back() != block) {
        if (leafBlocks_.size() >= (size_t(1) << 31)) return false;
        leafBlocks_.push_back(block);
    }
    return true;
}

bool TAPFSRecords::AddDirRef(const TAPFSDirRecord& rec, int64_t block, size_t keyAt, size_t keyLength,
                             size_t valueAt, size_t valueLength)
{
    if (keyAt > UINT16_MAX || keyLength > UINT16_MAX || valueAt > UINT16_MAX || valueLength > UINT16_MAX ||
        !AddLeaf(block))
        return false;
    TDirRef x;
    x.Target = rec.Target;
    x.Leaf = static_cast<uint32_t>(leafBlocks_.size() - 1);
    x.KeyAt = static_cast<uint16_t>(keyAt);
    x.KeyLength = static_cast<uint16_t>(keyLength);
    x.ValueAt = static_cast<uint16_t>(valueAt);
    x.ValueLength = static_cast<uint16_t>(valueLength);
    dirRefs_.push_back(x);
    finished_ = false;
    return true;
}

void TAPFSRecords::Append(const TAPFSRecords& other)
{
    for (const TInode& x : other.inodes_) {
        TInode y = x;
        const std::string name(other.Name(x));
        if (!PoolName(inodeNames_, name, y.NameAt, y.NameLength)) continue;
        inodes_.push_back(y);
    }
    for (const TDir& x : other.dirs_) {
        TDir y = x;
        const std::string name(other.Name(x));
        if (!PoolName(dirNames_, name, y.NameAt, y.NameLength)) continue;
        dirs_.push_back(y);
    }
    finished_ = false;
}

void TAPFSRecords::Finish()
{
    if (finished_) return;
    SortFirstOfEach(inodes_, [](const TInode& x) { return x.Oid; });
    SortFirstOfEach(refs_, [](const TInodeRef& x) { return x.Oid; });
    SortFirstOfEach(dirRefs_, [](const TDirRef& x) { return x.Target; });
    SortFirstOfEach(dirs_, [](const TDir& x) { return x.Target; });
    // Each object's leaves once, in the order first seen.
    std::stable_sort(extents_.begin(), extents_.end(),
                     [](const TExtentLeaf& a, const TExtentLeaf& b) { return a.Oid < b.Oid; });
    size_t kept = 0;
    for (size_t i = 0; i < extents_.size();) {
        size_t end = i;
        while (end < extents_.size() && extents_[end].Oid == extents_[i].Oid) ++end;
        const size_t first = kept;
        for (size_t j = i; j < end; ++j) {
            bool seen = false;
            for (size_t k = first; k < kept && !seen; ++k) seen = extents_[k].Block == extents_[j].Block;
            if (!seen) extents_[kept++] = extents_[j];
        }
        i = end;
    }
    extents_.resize(kept);
    finished_ = true;
}

void TAPFSRecords::KeepDirsInodesNeed(const std::function<bool(const TDirRef&, TAPFSDirRecord&)>& read)
{
    Finish();
    const auto needed = [&](int64_t target) {
        const TInode* inode = FindInode(target);
        const TInodeRef* ref = FindInodeRef(target);
        return (inode && (inode->NameLength == 0 || inode->Created == 0)) || (ref && ref->NeedsDir);
    };
    std::vector<TDir> kept;
    std::string names;
    for (const TDir& d : dirs_) {
        if (!needed(d.Target)) continue;
        TDir x = d;
        const std::string name(Name(d));
        if (PoolName(names, name, x.NameAt, x.NameLength)) kept.push_back(x);
    }
    dirs_ = std::move(kept);
    dirNames_ = std::move(names);
    // References come after the records held whole: both sorted by target, the first of each kept.
    if (read)
        for (const TDirRef& d : dirRefs_) {
            TAPFSDirRecord rec;
            if (needed(d.Target) && read(d, rec)) AddDir(rec);
        }
    dirRefs_ = {};
    Finish();
}

const TAPFSRecords::TInode* TAPFSRecords::FindInode(int64_t oid) const
{
    const auto at = std::lower_bound(inodes_.begin(), inodes_.end(), oid,
                                     [](const TInode& x, int64_t o) { return x.Oid < o; });
    return at != inodes_.end() && at->Oid == oid ? &*at : nullptr;
}

const TAPFSRecords::TDir* TAPFSRecords::FindDir(int64_t target) const
{
    const auto at = std::lower_bound(dirs_.begin(), dirs_.end(), target,
                                     [](const TDir& x, int64_t t) { return x.Target < t; });
    return at != dirs_.end() && at->Target == target ? &*at : nullptr;
}

const TAPFSRecords::TInodeRef* TAPFSRecords::FindInodeRef(int64_t oid) const
{
    const auto at = std::lower_bound(refs_.begin(), refs_.end(), oid,
                                     [](const TInodeRef& x, int64_t o) { return x.Oid < o; });
    return at != refs_.end() && at->Oid == oid ? &*at : nullptr;
}

std::span<const TAPFSRecords::TExtentLeaf> TAPFSRecords::FindExtentLeaves(int64_t oid) const
{
    const auto [from, to] = std::equal_range(extents_.begin(), extents_.end(), TExtentLeaf{oid, 0},
                                             [](const TExtentLeaf& a, const TExtentLeaf& b) { return a.Oid < b.Oid; });
    return {from, to};
}

int64_t CollectAPFSLeaf(const TAPFSNode& node, int64_t block, TAPFSRecords& c)
{
    int64_t taken = 0;
    for (const TAPFSEntry& e : node.Entries) {
        TAPFSKeyHeader key;
        DecodeAPFSKeyHeader(e.Key, key);
        const int64_t oid = key.Oid;
        if (oid == 0) continue;
        if (key.Type == APFS_RECORD_INODE) {
            TAPFSInode inode;
            if (ParseAPFSInode(e.Value, inode) && c.AddInode(oid, inode)) ++taken;
        } else if (key.Type == APFS_RECORD_FILE_EXTENT) {
            c.AddExtentLeaf(oid, block);
        } else if (key.Type == APFS_RECORD_DIR) {
            TAPFSDirRecord rec;
            if (ParseAPFSDirRecord(e.Key, e.Value, rec) && c.AddDir(rec)) ++taken;
        }
    }
    return taken;
}

class TAPFSWalk {
public:
    using TEmit = std::function<bool(TFile& file)>;

    TAPFSWalk(TAPFS& reader, PDriveInfo drive, int32_t driveNumber, TEmit emit)
        : reader_(reader), drive_(drive), info_(APFSInfoOf(*drive)), driveNumber_(driveNumber), emit_(std::move(emit))
    {
    }

    bool Stopped() const { return stopped_ || !IsAnalysing; }

    // The transaction a live walk reads as of: the checkpoint's, or for a
    // container known without its superblock, the newest mapping of each object.
    int64_t Newest() const { return info_.IsContainerBroken ? INT64_MAX : info_.CheckpointXid; }

    void Volumes(bool progress, bool rootOnly)
    {
        const auto n = static_cast<int32_t>(info_.Volumes.size());
        for (int32_t v = 0; v < n && !Stopped(); ++v) {
            Volume(v, rootOnly);
            if (progress) ReportReaderProgress(kLiveShare * double(v + 1) / double(n));
        }
    }

    // Pass 2: leaves of each volume's tree left in blocks the live trees no
    // longer use, from shortly before the volume's lowest tree node; what
    // they hold that the catalog lacks comes back deleted.
    void OldLeaves(bool progress)
    {
        const auto n = static_cast<int32_t>(info_.Volumes.size());
        for (int32_t v = 0; v < n && !Stopped(); ++v) {
            const auto low = lowest_.find(v);
            if (low == lowest_.end()) continue;
            TCollect c;
            int64_t run = 0;
            std::vector<uint8_t> buf;
            const int64_t first = std::max<int64_t>(0, low->second - kScanBefore);
            for (int64_t b = first; b < info_.TotalBlockCount && run <= kScanGiveUp && !Stopped(); ++b) {
                if (liveBlocks_.count(b)) continue;
                TAPFSTreeInfo tree;
                TAPFSNode node;
                if (reader_.ReadBlock(drive_, b, buf) && ParseAPFSNode(buf, tree, node) && node.Level == 0 &&
                    node.Header.Subtype == APFS_SUBTYPE_FS_TREE && Leaf(node, b, c) > 0) {
                    run = 0;
                } else {
                    ++run;
                }
                if ((b & 255) == 0) {
                    if (progress)
                        ReportReaderProgress(kLiveShare + (1 - kLiveShare) *
                                                              (v + std::min(1.0, double(b - first) /
                                                                                     double(info_.TotalBlockCount))) /
                                                              n);
                    if (!ContinuePass()) return;
                }
            }
            if (Stopped()) return;
            Report(v, info_.Volumes[static_cast<size_t>(v)], c, false, true);
        }
    }

    void Volume(int32_t v, bool rootOnly)
    {
        const TAPFSVolume volume = info_.Volumes[static_cast<size_t>(v)];
        TCollect c;
        TAPFSMap map;
        reader_.ReadObjectMap(drive_, volume.MapID, map);
        if (const TAPFSMapElement* root = FindAPFSMapping(map, volume.RootID, Newest())) {
            TAPFSTreeInfo tree;
            visited_.clear();
            Walk(map, tree, root->Address, kAPFSMaxLevel, c);
            if (!visited_.empty()) lowest_[v] = *visited_.begin();
            liveBlocks_.insert(visited_.begin(), visited_.end());
            // Kept for the partition search, which skips the leaves read here.
            std::vector<int64_t> merged;
            std::set_union(info_.LiveBlocks.begin(), info_.LiveBlocks.end(), visited_.begin(), visited_.end(),
                           std::back_inserter(merged));
            info_.LiveBlocks = std::move(merged);
        } else {
            ++info_.Damage.UnmappedObjects;
        }
        if (Stopped()) return;
        Report(v, volume, c, rootOnly, false);
    }

    void Walk(const TAPFSMap& map, TAPFSTreeInfo& tree, int64_t block, int allowed, TCollect& c)
    {
        if (Stopped() || visited_.size() >= kMaxVisitedNodes) return;
        if (!visited_.insert(block).second) {
            NoteDamagedNode(info_.Damage, TAPFSStatus::Cycle);
            return;
        }
        std::vector<uint8_t> buf;
        TAPFSNode node;
        TAPFSStatus status = reader_.ReadNode(drive_, block, buf, tree, node);
        if (status == TAPFSStatus::Ok && node.Level >= allowed) status = TAPFSStatus::BadValue;
        if (status != TAPFSStatus::Ok) {
            NoteDamagedNode(info_.Damage, status);
            return;
        }
        if (node.Truncated) NoteDamagedNode(info_.Damage, TAPFSStatus::OutOfRange);
        if (!ContinuePass()) return;
        if (node.Level > 0) {
            for (const TAPFSEntry& e : node.Entries) {
                const int64_t child = APFSChildPointer(e.Value);
                int64_t at = child;
                if (!tree.Physical()) {
                    // The newest mapping not newer than the checkpoint in use.
                    const TAPFSMapElement* m = FindAPFSMapping(map, child, Newest());
                    if (!m) {
                        ++info_.Damage.UnmappedObjects;
                        continue;
                    }
                    at = m->Address;
                }
                Walk(map, tree, at, node.Level, c);
                if (Stopped()) return;
            }
            return;
        }
        LiveLeaf(node, buf, block, c);
    }

    // A leaf of a live tree: inodes taken as where their values lie.
    static void LiveLeaf(const TAPFSNode& node, const std::vector<uint8_t>& buf, int64_t block, TCollect& c)
    {
        for (const TAPFSEntry& e : node.Entries) {
            TAPFSKeyHeader key;
            DecodeAPFSKeyHeader(e.Key, key);
            const int64_t oid = key.Oid;
            if (oid == 0) continue;
            if (key.Type == APFS_RECORD_INODE) {
                TAPFSInode inode;
                if (ParseAPFSInode(e.Value, inode))
                    c.AddInodeRef(oid, inode, block, static_cast<size_t>(e.Value.data() - buf.data()), e.Value.size());
            } else if (key.Type == APFS_RECORD_FILE_EXTENT) {
                c.AddExtentLeaf(oid, block);
            } else if (key.Type == APFS_RECORD_DIR) {
                TAPFSDirRecord rec;
                if (ParseAPFSDirRecord(e.Key, e.Value, rec))
                    c.AddDirRef(rec, block, static_cast<size_t>(e.Key.data() - buf.data()), e.Key.size(),
                                static_cast<size_t>(e.Value.data() - buf.data()), e.Value.size());
            }
        }
    }

    int64_t Leaf(const TAPFSNode& node, int64_t block, TCollect& c) { return CollectAPFSLeaf(node, block, c); }

    // Whether the catalog holds the object under its parent already, in any volume.
    bool Known(int64_t oid, int64_t parent, bool folder, const std::string& name)
    {
        if (driveNumber_ < 0) return false;
        for (int32_t i = 0; i < static_cast<int32_t>(info_.Volumes.size()); ++i) {
            const int64_t k = reader_.GetNewID(info_, i, oid, false), p = reader_.GetNewID(info_, i, parent, false);
            if (k < 0 || p < 0) continue;
            TFileInfo f;
            TFiles::ClearInfo(f, driveNumber_);
            f.FirstCluster = k;
            f.blnFolder = folder;
            f.strName = name;
            if (Files.IsAdded(f, p)) return true;
        }
        return false;
    }

    static int64_t ParentOf(int64_t oid, int64_t parent)
    {
        return oid == kPrivateDirectory || parent == kRootParent ? kRootDirectory : parent;
    }

    void Report(int32_t v, const TAPFSVolume& volume, TCollect& c, bool rootOnly, bool deleted)
    {
        if (deleted) {
            ReportDeleted(v, c);
            return;
        }
        c.KeepDirsInodesNeed([&](const TAPFSRecords::TDirRef& d, TAPFSDirRecord& rec) {
            const std::span<const uint8_t> leaf = ReadLeaf(c.LeafBlock(d));
            if (size_t(d.KeyAt) + d.KeyLength > leaf.size() || size_t(d.ValueAt) + d.ValueLength > leaf.size())
                return false;
            return ParseAPFSDirRecord(leaf.subspan(d.KeyAt, d.KeyLength), leaf.subspan(d.ValueAt, d.ValueLength), rec);
        });
        TFile folder;
        TFileInfo& vf = folder.FileInfo;
        TFiles::ClearInfo(vf, driveNumber_);
        folder.ParentCluster = CLUSTER_ROOT_DIR;
        vf.blnFolder = true;
        const int64_t volumeKey = reader_.GetNewID(info_, v, kRootDirectory, true);
        vf.FirstCluster = volumeKey;
        // A damaged volume superblock may claim more than its container holds.
        int64_t blocks = volume.AllocBlockCount;
        if (info_.TotalBlockCount > 0) blocks = std::min(blocks, info_.TotalBlockCount);
        if (__builtin_mul_overflow(blocks, info_.BlockSize, &vf.aSize)) vf.aSize = 0;
        vf.DefaultSize = vf.aSize;
        vf.strName = volume.VolumeName;
        if (vf.strName.empty()) vf.strName = FormatLang(Lang_e_Drives[21], std::to_string(v));
        if (vf.strName.empty()) vf.strName = std::to_string(v);
        cachedBlock_ = -1;
        TAPFSInode inode;
        if (const TAPFSRecords::TInodeRef* root = c.FindInodeRef(kRootDirectory); root && ReadInode(c, *root, inode)) {
            vf.TimeStamp.dtCreated = inode.Created;
            vf.TimeStamp.dtModified = inode.Modified;
            vf.TimeStamp.dtAccessed = inode.Accessed;
            vf.TimeStamp.dtMetadataModified = inode.Changed;
        }
        if (!Emit(folder)) return;
        for (const TAPFSRecords::TInodeRef& ref : c.InodeRefs()) {
            if (Stopped()) return;
            const int64_t oid = ref.Oid;
            if (oid == kRootDirectory || oid == kRootParent) continue;
            if (!ReadInode(c, ref, inode)) continue;
            if (rootOnly && inode.Parent != kRootDirectory) continue;
            const TAPFSRecords::TDir* dir = c.FindDir(oid);
            std::string_view name = inode.Name;
            if (name.empty() && dir) name = c.Name(*dir);
            if (name.empty() || inode.Parent <= 0) continue;
            TFile file;
            TFileInfo& f = file.FileInfo;
            TFiles::ClearInfo(f, driveNumber_);
            f.FirstCluster = reader_.GetNewID(info_, v, oid, true);
            const int64_t parent = ParentOf(oid, inode.Parent);
            file.ParentCluster = reader_.GetNewID(info_, v, parent, true);
            f.strName = name;
            f.blnFolder = inode.FileType == aftDirectory;
            TakeInode(f, oid, inode, c);
            if (inode.Created == 0 && dir) f.TimeStamp.dtCreated = dir->Added;
            if (!Emit(file)) return;
        }
    }

public:
    void ReportDeleted(int32_t v, TCollect& c)
    {
        c.Finish();
        for (const TAPFSRecords::TInode& inode : c.Inodes()) {
            if (Stopped()) return;
            const int64_t oid = inode.Oid;
            if (oid == kRootDirectory || oid == kRootParent || inode.Parent <= 0) continue;
            const TAPFSRecords::TDir* dir = c.FindDir(oid);
            std::string name(c.Name(inode));
            if (name.empty() && dir) name = c.Name(*dir);
            const bool isFolder = inode.FileType == aftDirectory;
            const int64_t parent = ParentOf(oid, inode.Parent);
            if (name.empty() || Known(oid, parent, isFolder, name)) continue;
            TFile file;
            TFileInfo& f = file.FileInfo;
            TFiles::ClearInfo(f, driveNumber_);
            f.FirstCluster = reader_.GetNewID(info_, v, oid, true);
            file.ParentCluster = reader_.GetNewID(info_, v, parent, true);
            f.strName = name;
            f.blnFolder = isFolder;
            f.blnDeleted = true;
            TakeInode(f, oid, inode, c);
            if (Files.IsAdded(f, file.ParentCluster)) continue;
            if (!Emit(file)) return;
        }
        // Directory records whose inode is gone: a name and a time.
        for (const TAPFSRecords::TDir& rec : c.Dirs()) {
            if (Stopped()) return;
            const int64_t target = rec.Target;
            if (c.FindInode(target)) continue;
            const bool isFolder = rec.FileType == aftDirectory;
            const int64_t parent = ParentOf(target, rec.Parent);
            const std::string name(c.Name(rec));
            if (Known(target, parent, isFolder, name)) continue;
            TFile file;
            TFileInfo& f = file.FileInfo;
            TFiles::ClearInfo(f, driveNumber_);
            f.FirstCluster = reader_.GetNewID(info_, v, target, true);
            file.ParentCluster = reader_.GetNewID(info_, v, parent, true);
            f.strName = name;
            f.blnFolder = isFolder;
            f.blnDeleted = true;
            f.TimeStamp.dtCreated = rec.Added;
            if (Files.IsAdded(f, file.ParentCluster)) continue;
            if (!Emit(file)) return;
        }
    }

private:
    // A listed inode's times and, for a file (f's kind set), its size, its
    // data stream and the leaves that hold its extents: the sector of the one
    // leaf in FirstSector, or the blocks of several in FirstClusters.
    template <typename TInodeFields>
    void TakeInode(TFileInfo& f, int64_t oid, const TInodeFields& inode, const TCollect& c)
    {
        f.TimeStamp.dtCreated = inode.Created;
        f.TimeStamp.dtModified = inode.Modified;
        f.TimeStamp.dtAccessed = inode.Accessed;
        f.TimeStamp.dtMetadataModified = inode.Changed;
        if (f.blnFolder) return;
        f.aSize = inode.Size;
        f.DefaultSize = f.aSize;
        const int64_t stream = inode.PrivateID > 0 ? inode.PrivateID : oid;
        if (stream != oid) info_.SetStream(f.FirstCluster, stream);
        const std::span<const TAPFSRecords::TExtentLeaf> leaves = c.FindExtentLeaves(stream);
        f.blnFragmented = leaves.size() > 1;
        // One leaf goes in as its sector, which the catalog keeps in a few bytes; more as a list.
        if (leaves.size() == 1 && info_.SectorsPerBlock > 0 && leaves[0].Block >= 0 &&
            !__builtin_mul_overflow(leaves[0].Block, info_.SectorsPerBlock, &f.FirstSector))
            return;
        f.FirstSector = -1;
        f.FirstClusters.reserve(leaves.size());
        for (const TAPFSRecords::TExtentLeaf& leaf : leaves) f.FirstClusters.push_back(leaf.Block);
    }
    // An inode of the live walk read again from its leaf (the last leaf read is kept).
    bool ReadInode(const TCollect& c, const TAPFSRecords::TInodeRef& ref, TAPFSInode& inode)
    {
        const std::span<const uint8_t> leaf = ReadLeaf(c.LeafBlock(ref));
        if (size_t(ref.ValueAt) + ref.ValueLength > leaf.size()) return false;
        inode = TAPFSInode();
        return ParseAPFSInode(leaf.subspan(ref.ValueAt, ref.ValueLength), inode);
    }
    // A leaf of the live walk read again (empty when it does not read); the last one is kept.
    std::span<const uint8_t> ReadLeaf(int64_t block)
    {
        if (block != cachedBlock_) {
            cachedBlock_ = -1;
            if (!reader_.ReadBlock(drive_, block, cached_)) return {};
            cachedBlock_ = block;
        }
        return cached_;
    }
    bool Emit(TFile& file)
    {
        if (!emit_(file)) {
            stopped_ = true;
            return false;
        }
        return true;
    }

    TAPFS& reader_;
    PDriveInfo drive_;
    TAPFSInfo& info_;
    int32_t driveNumber_;
    TEmit emit_;
    bool stopped_ = false;
    int64_t cachedBlock_ = -1;
    std::vector<uint8_t> cached_;
    std::set<int64_t> visited_;
    std::set<int64_t> liveBlocks_;        // tree nodes of every volume's live walk
    std::map<int32_t, int64_t> lowest_;   // lowest live tree node of each volume
};

void TAPFS::DoBeforeAnalyse(TDriveContext context)
{
    TAPFSInfo& info = APFSInfoOf(context.Drive);
    info.KeyIndex.Clear();
    info.Keys.clear();
    info.Streams.clear();
    info.LiveBlocks.clear();
    info.Damage = TAPFSDamage();
    FLastDataExtents.Clear();
}

void TAPFS::DoAfterAnalyse(TDriveContext) {}

void TAPFS::AnalyseSystem(TDriveContext context)
{
    TDriveInfo& drive = context.Drive;
    RunReaderAnalysis(drive, {
        [&] { DoBeforeAnalyse(context); },
        [&] { return GetDriveInfo(&drive); },
        [&] {
            TAPFSWalk walk(*this, &drive, context.Number, [](TFile& file) {
                Files.Add(file.FileInfo, file.ParentCluster, true);
                return true;
            });
            walk.Volumes(true, false);
            if (IsAnalysing) walk.OldLeaves(true);
        },
        [&] { DoAfterAnalyse(context); },
        nullptr,
    });
}

namespace {

// Runs `step` on a walk that adds what it finds to the catalog, for volume
// `volume` of the container on the drive (nothing when there is no such volume).
template <typename TStep>
void WalkIntoCatalog(TAPFS& apfs, TDriveContext context, int32_t volume, TStep step)
{
    TAPFSInfo& info = APFSInfoOf(context.Drive);
    if (volume < 0 || volume >= static_cast<int32_t>(info.Volumes.size())) return;
    TAPFSWalk walk(apfs, &context.Drive, context.Number, [](TFile& file) {
        Files.Add(file.FileInfo, file.ParentCluster, true);
        return true;
    });
    step(walk);
}

}  // namespace

void TAPFS::AnalyseVolume(TDriveContext context, int32_t volume)
{
    WalkIntoCatalog(*this, context, volume, [&](TAPFSWalk& walk) { walk.Volume(volume, false); });
}

void TAPFS::AddDeletedRecords(TDriveContext context, int32_t volume, TAPFSRecords& records)
{
    WalkIntoCatalog(*this, context, volume, [&](TAPFSWalk& walk) { walk.ReportDeleted(volume, records); });
}

void TAPFS::GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten)
{
    if (!drive || !GetDriveInfo(drive)) return;
    bool canBreak = false;
    TAPFSWalk walk(*this, drive, -1, [&](TFile& file) {
        result.push_back(file);
        if (onFilesGotten) onFilesGotten(drive, TFileArray{file}, canBreak);
        return !canBreak;
    });
    walk.Volumes(false, rootDirOnly);
}
