// The live file-system tree of each volume, reached through the volume's
// object map at the container's checkpoint: inodes, directory records and
// the leaves holding file extents, reported under one folder per volume;
// then the old leaves around each tree for what was deleted.
#include <algorithm>
#include <map>
#include <utility>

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

// Tree nodes seen by a walk: an open-addressed set of block numbers.
class TBlockSet {
public:
    // False when block was in the set already.
    bool Insert(int64_t block)
    {
        if (block == kEmpty) return std::exchange(hasEmpty_, true) ? false : (++count_, true);
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        const size_t mask = slots_.size() - 1;
        for (size_t i = Hash(block) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == block) return false;
            if (slots_[i] == kEmpty) {
                slots_[i] = block;
                ++count_;
                return true;
            }
        }
    }
    size_t Size() const { return count_; }
    std::vector<int64_t> Sorted() const
    {
        std::vector<int64_t> v;
        v.reserve(count_);
        if (hasEmpty_) v.push_back(kEmpty);
        for (int64_t b : slots_)
            if (b != kEmpty) v.push_back(b);
        std::sort(v.begin(), v.end());
        return v;
    }
    void Clear()
    {
        slots_ = {};
        count_ = 0;
        hasEmpty_ = false;
    }

private:
    static constexpr int64_t kEmpty = INT64_MIN;
    static size_t Hash(int64_t b)
    {
        uint64_t h = static_cast<uint64_t>(b) * 0x9E3779B97F4A7C15ULL;
        return static_cast<size_t>(h ^ (h >> 29));
    }
    void Grow()
    {
        std::vector<int64_t> old = std::move(slots_);
        slots_.assign(std::max<size_t>(256, old.size() * 2), kEmpty);
        const size_t mask = slots_.size() - 1;
        for (int64_t b : old) {
            if (b == kEmpty) continue;
            size_t i = Hash(b) & mask;
            while (slots_[i] != kEmpty) i = (i + 1) & mask;
            slots_[i] = b;
        }
    }
    std::vector<int64_t> slots_;
    size_t count_ = 0;
    bool hasEmpty_ = false;
};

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
                if (std::binary_search(liveBlocks_.begin(), liveBlocks_.end(), b)) continue;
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
            ReportDeleted(v, c);
        }
    }

    // One volume's live tree: the walk notes its leaves in tree order and
    // what a few inodes need from elsewhere (a directory record, a clone's
    // stream); the leaves are then read again in that order and each inode
    // listed as soon as the records of its object end.
    void Volume(int32_t v, bool rootOnly)
    {
        const TAPFSVolume volume = info_.Volumes[static_cast<size_t>(v)];
        TAPFSMap map;
        reader_.ReadObjectMap(drive_, volume.MapID, map);
        live_ = TLive();
        if (const TAPFSMapElement* root = FindAPFSMapping(map, volume.RootID, Newest())) {
            TAPFSTreeInfo tree;
            visited_.Clear();
            Walk(map, tree, root->Address, kAPFSMaxLevel);
            const std::vector<int64_t> visited = visited_.Sorted();
            visited_.Clear();
            if (!visited.empty()) lowest_[v] = visited.front();
            std::vector<int64_t> merged;
            std::set_union(liveBlocks_.begin(), liveBlocks_.end(), visited.begin(), visited.end(),
                           std::back_inserter(merged));
            liveBlocks_ = std::move(merged);
            // Kept for the partition search, which skips the leaves read here.
            merged.clear();
            std::set_union(info_.LiveBlocks.begin(), info_.LiveBlocks.end(), visited.begin(), visited.end(),
                           std::back_inserter(merged));
            info_.LiveBlocks = std::move(merged);
        } else {
            ++info_.Damage.UnmappedObjects;
        }
        if (!Stopped()) Report(v, volume, rootOnly);
        live_ = TLive();
    }

    void Walk(const TAPFSMap& map, TAPFSTreeInfo& tree, int64_t block, int allowed)
    {
        if (Stopped() || visited_.Size() >= kMaxVisitedNodes) return;
        if (!visited_.Insert(block)) {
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
                Walk(map, tree, at, node.Level);
                if (Stopped()) return;
            }
            return;
        }
        LiveLeaf(node, block);
    }

    // A leaf of a live tree, noted: the root's inode (the volume folder's
    // times), inodes lacking a name or a creation time, inodes out of the
    // tree's order, and the streams whose extents the second reading does
    // not find right after their inode (a clone's, or extents out of order).
    void LiveLeaf(const TAPFSNode& node, int64_t block)
    {
        live_.Leaves.push_back(block);
        for (const TAPFSEntry& e : node.Entries) {
            TAPFSKeyHeader key;
            DecodeAPFSKeyHeader(e.Key, key);
            if (key.Oid == 0) continue;
            if (key.Type == APFS_RECORD_FILE_EXTENT) {
                if (!live_.Walked.Owns(key.Oid)) live_.NeedStream.push_back(key.Oid);
                continue;
            }
            if (key.Type != APFS_RECORD_INODE) continue;
            TAPFSInode inode;
            if (!ParseAPFSInode(e.Value, inode)) continue;
            if (!live_.Walked.Inode(key.Oid)) live_.OutOfOrder.push_back(key.Oid);
            if (key.Oid == kRootDirectory && !live_.HasRoot) {
                live_.HasRoot = true;
                live_.Root = inode;
            }
            if (inode.Name.empty() || inode.Created == 0) live_.NeedDir.push_back(key.Oid);
            if (inode.FileType != aftDirectory && inode.PrivateID > 0 && inode.PrivateID != key.Oid)
                live_.NeedStream.push_back(inode.PrivateID);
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

    void Report(int32_t v, const TAPFSVolume& volume, bool rootOnly)
    {
        TakeNeeds();
        if (Stopped()) return;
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
        if (live_.HasRoot) {
            vf.TimeStamp.dtCreated = live_.Root.Created;
            vf.TimeStamp.dtModified = live_.Root.Modified;
            vf.TimeStamp.dtAccessed = live_.Root.Accessed;
            vf.TimeStamp.dtMetadataModified = live_.Root.Changed;
        }
        if (!Emit(folder)) return;
        // The leaves again in tree order: an object's records lie together,
        // its inode first, then the extents of its own stream; an inode is
        // listed when the next one starts.
        TOrder order;
        const bool walked = ForEachLiveRecord([&](size_t li, size_t ei, int64_t block, const TAPFSEntry& e,
                                                  const TAPFSKeyHeader& key) {
            if (key.Type == APFS_RECORD_FILE_EXTENT) {
                std::vector<int64_t>& leaves = live_.PendingLeaves;
                if (order.Owns(key.Oid) && std::find(leaves.begin(), leaves.end(), block) == leaves.end())
                    leaves.push_back(block);
                return true;
            }
            if (key.Type != APFS_RECORD_INODE) return true;
            TAPFSInode inode;
            if (!ParseAPFSInode(e.Value, inode)) return true;
            if (order.Active() && !List(v, order.Oid(), live_.Inode, rootOnly)) return false;
            live_.PendingLeaves.clear();
            if (order.Inode(key.Oid)) {
                live_.Inode = std::move(inode);
                return true;
            }
            // Out of order: listed here when it is its object's first inode.
            const auto first = std::lower_bound(live_.FirstAt.begin(), live_.FirstAt.end(), key.Oid,
                                                [](const TFirstAt& x, int64_t oid) { return x.Oid < oid; });
            return first == live_.FirstAt.end() || first->Oid != key.Oid || first->Leaf != li || first->Entry != ei ||
                   List(v, key.Oid, inode, rootOnly);
        });
        if (!walked) return;
        if (order.Active()) List(v, order.Oid(), live_.Inode, rootOnly);
    }

    // Directory records of the inodes that need one, the extent leaves of
    // the streams noted and where each inode out of order first lies: the
    // leaves read once more when there are any.
    void TakeNeeds()
    {
        const auto sortUnique = [](std::vector<int64_t>& v) {
            std::sort(v.begin(), v.end());
            v.erase(std::unique(v.begin(), v.end()), v.end());
        };
        sortUnique(live_.NeedDir);
        sortUnique(live_.NeedStream);
        sortUnique(live_.OutOfOrder);
        if (live_.NeedDir.empty() && live_.NeedStream.empty() && live_.OutOfOrder.empty()) return;
        const auto needs = [](const std::vector<int64_t>& v, int64_t oid) {
            return std::binary_search(v.begin(), v.end(), oid);
        };
        const bool walked = ForEachLiveRecord([&](size_t li, size_t ei, int64_t block, const TAPFSEntry& e,
                                                  const TAPFSKeyHeader& key) {
            if (key.Type == APFS_RECORD_FILE_EXTENT && needs(live_.NeedStream, key.Oid)) {
                live_.Needs.AddExtentLeaf(key.Oid, block);
            } else if (key.Type == APFS_RECORD_DIR) {
                TAPFSDirRecord rec;
                if (ParseAPFSDirRecord(e.Key, e.Value, rec) && needs(live_.NeedDir, rec.Target))
                    live_.Needs.AddDir(rec);
            } else if (key.Type == APFS_RECORD_INODE && needs(live_.OutOfOrder, key.Oid)) {
                TAPFSInode inode;
                if (ParseAPFSInode(e.Value, inode)) live_.FirstAt.push_back({key.Oid, li, ei});
            }
            return true;
        });
        if (!walked) return;
        live_.NeedDir = {};
        live_.NeedStream = {};
        live_.OutOfOrder = {};
        // The first place of each, places coming in order.
        std::stable_sort(live_.FirstAt.begin(), live_.FirstAt.end(),
                         [](const TFirstAt& a, const TFirstAt& b) { return a.Oid < b.Oid; });
        live_.FirstAt.erase(std::unique(live_.FirstAt.begin(), live_.FirstAt.end(),
                                        [](const TFirstAt& a, const TFirstAt& b) { return a.Oid == b.Oid; }),
                            live_.FirstAt.end());
        live_.Needs.Finish();
    }

    // Each record of the live tree's leaves in tree order, with its leaf's
    // index and block and its place in the leaf; false when the analysis
    // stops or `each` does.
    template <typename F>
    bool ForEachLiveRecord(F each)
    {
        std::vector<uint8_t> buf;
        for (size_t li = 0; li < live_.Leaves.size(); ++li) {
            if (Stopped()) return false;
            const int64_t block = live_.Leaves[li];
            TAPFSTreeInfo tree;
            TAPFSNode node;
            if (!reader_.ReadBlock(drive_, block, buf) || !ParseAPFSNode(buf, tree, node) || node.Level != 0) continue;
            for (size_t ei = 0; ei < node.Entries.size(); ++ei) {
                const TAPFSEntry& e = node.Entries[ei];
                TAPFSKeyHeader key;
                DecodeAPFSKeyHeader(e.Key, key);
                if (key.Oid != 0 && !each(li, ei, block, e, key)) return false;
            }
        }
        return true;
    }

    // An inode of the live tree into the catalog; false when the listing stops.
    bool List(int32_t v, int64_t oid, const TAPFSInode& inode, bool rootOnly)
    {
        if (oid == kRootDirectory || oid == kRootParent) return true;
        if (rootOnly && inode.Parent != kRootDirectory) return true;
        const TAPFSRecords::TDir* dir = inode.Name.empty() || inode.Created == 0 ? live_.Needs.FindDir(oid) : nullptr;
        std::string_view name = inode.Name;
        if (name.empty() && dir) name = live_.Needs.Name(*dir);
        if (name.empty() || inode.Parent <= 0) return true;
        TFile file;
        TFileInfo& f = file.FileInfo;
        TFiles::ClearInfo(f, driveNumber_);
        f.FirstCluster = reader_.GetNewID(info_, v, oid, true);
        const int64_t parent = ParentOf(oid, inode.Parent);
        file.ParentCluster = reader_.GetNewID(info_, v, parent, true);
        f.strName = name;
        f.blnFolder = inode.FileType == aftDirectory;
        // The leaves found right after the inode, unless its stream's were noted.
        const int64_t stream = inode.PrivateID > 0 ? inode.PrivateID : oid;
        const std::span<const TAPFSRecords::TExtentLeaf> noted = live_.Needs.FindExtentLeaves(stream);
        if (noted.empty() && stream == oid) {
            TakeInode(f, oid, inode, live_.PendingLeaves);
        } else {
            std::vector<int64_t> leaves;
            for (const TAPFSRecords::TExtentLeaf& x : noted) leaves.push_back(x.Block);
            TakeInode(f, oid, inode, leaves);
        }
        if (inode.Created == 0 && dir) f.TimeStamp.dtCreated = dir->Added;
        return Emit(file);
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
            // A key made here names nothing in the catalog yet.
            const bool keyed = reader_.GetNewID(info_, v, oid, false) >= 0;
            TFile file;
            TFileInfo& f = file.FileInfo;
            TFiles::ClearInfo(f, driveNumber_);
            f.FirstCluster = reader_.GetNewID(info_, v, oid, true);
            file.ParentCluster = reader_.GetNewID(info_, v, parent, true);
            f.strName = name;
            f.blnFolder = isFolder;
            f.blnDeleted = true;
            std::vector<int64_t> leaves;
            for (const TAPFSRecords::TExtentLeaf& x : c.FindExtentLeaves(inode.PrivateID > 0 ? inode.PrivateID : oid))
                leaves.push_back(x.Block);
            TakeInode(f, oid, inode, leaves);
            if ((keyed || f.FirstCluster < 0) && Files.IsAdded(f, file.ParentCluster)) continue;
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
            const bool keyed = reader_.GetNewID(info_, v, target, false) >= 0;
            TFile file;
            TFileInfo& f = file.FileInfo;
            TFiles::ClearInfo(f, driveNumber_);
            f.FirstCluster = reader_.GetNewID(info_, v, target, true);
            file.ParentCluster = reader_.GetNewID(info_, v, parent, true);
            f.strName = name;
            f.blnFolder = isFolder;
            f.blnDeleted = true;
            f.TimeStamp.dtCreated = rec.Added;
            if ((keyed || f.FirstCluster < 0) && Files.IsAdded(f, file.ParentCluster)) continue;
            if (!Emit(file)) return;
        }
    }

private:
    // A listed inode's times and, for a file (f's kind set), its size, its
    // data stream and the leaves that hold its extents: the sector of the
    // first in FirstSector, the rest looked up in the live tree when the
    // file is read (fragmented); a deleted file's several leaves are no
    // longer in that tree and go as their blocks in FirstClusters.
    template <typename TInodeFields>
    void TakeInode(TFileInfo& f, int64_t oid, const TInodeFields& inode, std::span<const int64_t> leaves)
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
        f.blnFragmented = leaves.size() > 1;
        // A leaf goes in as its sector, which the catalog keeps in a few bytes.
        if ((leaves.size() == 1 || (leaves.size() > 1 && !f.blnDeleted)) && info_.SectorsPerBlock > 0 &&
            leaves[0] >= 0 && !__builtin_mul_overflow(leaves[0], info_.SectorsPerBlock, &f.FirstSector))
            return;
        f.FirstSector = -1;
        f.FirstClusters.assign(leaves.begin(), leaves.end());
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
    // What a volume's live listing holds between its walk and its leaves' second reading.
    // Which inode the extents read belong to: the last inode read, unless it
    // came out of the tree's order (an object not above every one before).
    class TOrder {
    public:
        // Takes the inode of oid; false when it is out of order.
        bool Inode(int64_t oid)
        {
            if (started_ && oid <= highest_) return active_ = false;
            started_ = active_ = true;
            highest_ = oid;
            return true;
        }
        bool Owns(int64_t oid) const { return active_ && highest_ == oid; }
        bool Active() const { return active_; }
        int64_t Oid() const { return highest_; }

    private:
        bool started_ = false, active_ = false;
        int64_t highest_ = 0;
    };
    struct TFirstAt {
        int64_t Oid;
        size_t Leaf, Entry;
    };
    struct TLive {
        std::vector<int64_t> Leaves;  // in tree order
        bool HasRoot = false;
        TAPFSInode Root;
        TOrder Walked;
        std::vector<int64_t> NeedDir, NeedStream, OutOfOrder;
        TAPFSRecords Needs;            // their directory records and extent leaves
        std::vector<TFirstAt> FirstAt;  // where the inodes out of order first lie, by object
        // The inode listed next and the leaves holding its extents.
        TAPFSInode Inode;
        std::vector<int64_t> PendingLeaves;
    };
    TLive live_;
    TBlockSet visited_;
    std::vector<int64_t> liveBlocks_;     // tree nodes of every volume's live walk, sorted
    std::map<int32_t, int64_t> lowest_;   // lowest live tree node of each volume
};

void TAPFS::DoBeforeAnalyse(TDriveContext context)
{
    TAPFSInfo& info = APFSInfoOf(context.Drive);
    info.Keys.Clear();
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
