// Btrfs tree walk: the root tree and every file tree it names (the
// top-level tree, subvolumes and snapshots, each a folder at the drive's
// root), inode items, references, directory items and extent leaves
// gathered per (tree, inode) and reported to the catalog; then the old-leaf
// scan of the metadata chunks for files the live trees no longer reach.
#include <algorithm>
#include <map>
#include <set>

#include "engine/btrfs/e_uBtrfs.h"
#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "foundation/uMessageLoop.h"

namespace {
constexpr int kMaxLevel = 8;
constexpr int64_t kRootTree = 1;
constexpr int64_t kMissesToGiveUp = 256;

// Trees that hold files: the top-level one and subvolumes (the data
// relocation tree has a negative id).
bool IsFileTree(int64_t tree) { return tree == kBtrfsFsTree || tree >= kBtrfsFirstFreeObject; }

using TRecord = TBtrfsFileRecord;

struct TSubVolume {
    int64_t SubtreeID = 0;
    std::string Name;
};

// What the leaves of one pass gave.
struct TCollect : TBtrfsRecordIndex<TRecord> {
    std::vector<TBtrfsDirItem> DirItems;
    std::set<std::tuple<int64_t, int64_t, int64_t, std::string>> DirSeen;
    std::map<int64_t, TSubVolume> SubVolumes;
};
}  // namespace

class TBtrfsWalk {
public:
    using TEmit = std::function<bool(TFile& file)>;

    TBtrfsWalk(TBtrfs& reader, PDriveInfo drive, int32_t driveNumber, TEmit emit)
        : reader_(reader), drive_(drive), info_(BtrfsInfoOf(*drive)), driveNumber_(driveNumber), emit_(std::move(emit))
    {
        node_.resize(static_cast<size_t>(info_.NodeSize));
    }

    bool Stopped() const { return stopped_ || !IsAnalysing; }

    // Pass 1: every file tree the root tree names.
    void Live(bool progress)
    {
        progress_ = progress;
        if (info_.Root > 0) Walk(info_.Root, -1, kRootTree, true, 0);
        if (Stopped()) return;
        std::vector<std::pair<int64_t, int64_t>> trees(roots_.begin(), roots_.end());
        for (size_t i = 0; i < trees.size() && !Stopped(); ++i) {
            Walk(trees[i].second, -1, trees[i].first, false, 0);
            if (progress_) ReportReaderProgress(0.2 * double(i + 1) / double(trees.size()));
        }
        if (Stopped()) return;
        Report(live_, false);
    }

    // Pass 2: leaves of this volume left in metadata chunks that the live walk did not read.
    void OldLeaves(bool progress)
    {
        int64_t total = 0, done = 0;
        for (const TBtrfsChunk& c : info_.Chunks)
            if (c.HasMetadata) total += c.Size;
        for (size_t k = 0; k < info_.Chunks.size() && !Stopped(); ++k) {
            const TBtrfsChunk c = info_.Chunks[k];
            if (!c.HasMetadata) continue;
            int64_t misses = 0;
            for (int64_t at = 0; at + info_.NodeSize <= c.Size && !Stopped(); at += info_.NodeSize) {
                const int64_t address = c.AddressVirtual + at;
                if (reader_.FAnalysedNodes.count(address)) continue;
                TBtrfsNodeHeader h;
                reader_.ReadLogical(drive_, address, info_.NodeSize, node_.data());
                if (ParseBtrfsNodeHeader(node_, 0, h) && h.FSUUID == info_.UUID && h.Level == 0 &&
                    h.LogicalAddress == address) {
                    Leaf(h, address, h.Owner, false, old_);
                    misses = 0;
                } else if (++misses >= kMissesToGiveUp) {
                    break;
                }
                if (progress && total > 0) ReportReaderProgress(0.2 + 0.8 * double(done + at) / double(total));
                ContinuePass();
            }
            done += c.Size;
        }
        if (Stopped()) return;
        Report(old_, true);
    }

private:
    void Walk(int64_t address, int32_t expectedLevel, int64_t tree, bool rootTree, int depth)
    {
        if (address <= 0 || depth > kMaxLevel || Stopped()) return;
        if (!visited_.insert({tree, address}).second) return;
        reader_.FAnalysedNodes.insert(address);
        std::vector<uint8_t> node(static_cast<size_t>(info_.NodeSize));
        const bool read = reader_.ReadLogical(drive_, address, info_.NodeSize, node.data());
        if (!ContinuePass()) return;
        TBtrfsNodeHeader h;
        const TBtrfsStatus status = CheckBtrfsNode(node, address, expectedLevel, kMaxLevel, h);
        if (status != TBtrfsStatus::Ok) {
            info_.Damage.NoteNode(int(read ? status : reader_.UnreadCause(drive_, address, info_.NodeSize)));
            return;
        }
        MarkMetadataChunk(address);
        if (h.Level > 0) {
            for (const TBtrfsPointer& p : GetBtrfsKeyPointers(node, h)) {
                Walk(p.LogicalAddress, h.Level - 1, tree, rootTree, depth + 1);
                if (Stopped()) return;
            }
            return;
        }
        if (rootTree) {
            RootLeaf(node, h);
        } else {
            node_.swap(node);
            Leaf(h, address, tree, true, live_);
            node_.swap(node);
        }
    }

    void MarkMetadataChunk(int64_t address)
    {
        auto it = std::upper_bound(info_.Chunks.begin(), info_.Chunks.end(), address,
                                   [](int64_t a, const TBtrfsChunk& c) { return a < c.AddressVirtual; });
        if (it != info_.Chunks.begin() && std::prev(it)->End() > address) std::prev(it)->HasMetadata = true;
    }

    // A leaf of the root tree: the file trees to walk and the subvolume names.
    void RootLeaf(std::span<const uint8_t> node, const TBtrfsNodeHeader& h)
    {
        for (const TBtrfsItem& item : GetBtrfsItems(node, h)) {
            if (item.Key.ItemType == btRootItem) {
                TBtrfsRootItem root;
                if (!IsFileTree(item.Key.ObjectID) || !ParseBtrfsRootItem(item.Data, root)) continue;
                roots_[item.Key.ObjectID] = root.Bytenr;
            } else if (item.Key.ItemType == btRootBackRef || item.Key.ItemType == btRootRef) {
                SubVolume(item, live_);
            }
        }
    }

    void SubVolume(const TBtrfsItem& item, TCollect& into)
    {
        const int64_t id = item.Key.ItemType == btRootBackRef ? item.Key.ObjectID : item.Key.Offset;
        if (id < kBtrfsFirstFreeObject || into.SubVolumes.count(id)) return;
        TBtrfsRootRef ref;
        if (ParseBtrfsRootRef(item.Data, ref)) into.SubVolumes[id] = {ref.SubtreeID, ref.Name};
    }

    // The items of a file-tree leaf (node_), counted for `tree`.
    void Leaf(const TBtrfsNodeHeader& h, int64_t address, int64_t tree, bool live, TCollect& into)
    {
        for (const TBtrfsItem& item : GetBtrfsItems(node_, h)) {
            const int64_t object = item.Key.ObjectID;
            switch (item.Key.ItemType) {
            case btInodeItem: {
                if (!IsFileTree(tree) || object < kBtrfsFirstFreeObject) break;
                TBtrfsInode inode;
                if (!ParseBtrfsInode(item.Data, inode)) break;
                if (inode.FileType != bftDirectory && inode.FileType != bftRegularFile) break;
                TRecord& r = into.Record(tree, object);
                // Of two copies of an inode the later transaction's stays.
                if (r.HasInode && r.Core.TransID > inode.TransID) break;
                r.HasInode = true;
                r.Core = inode;
                r.Folder = inode.FileType == bftDirectory;
                break;
            }
            case btInodeRef: {
                if (!IsFileTree(tree)) break;
                TBtrfsInodeRef ref;
                if (!ParseBtrfsInodeRef(item, ref)) break;
                TRecord& r = into.Record(tree, object);
                if (r.Name.empty()) {
                    r.Name = ref.Name;
                    r.Parent = ref.ParentID;
                }
                break;
            }
            case btDirItem: {
                if (!IsFileTree(tree)) break;
                TBtrfsDirItem dir;
                if (!ParseBtrfsDirItem(item, tree, dir) || dir.ObjectID <= 0) break;
                if (dir.FileType != bftDirectory && dir.FileType != bftRegularFile) break;
                if (into.DirSeen.insert({tree, dir.ObjectID, dir.ParentID, dir.Name}).second)
                    into.DirItems.push_back(std::move(dir));
                break;
            }
            case btExtentData: {
                if (!IsFileTree(tree)) break;
                TRecord& r = into.Record(tree, object);
                if (std::find(r.Leaves.begin(), r.Leaves.end(), address) == r.Leaves.end()) r.Leaves.push_back(address);
                break;
            }
            case btRootBackRef:
            case btRootRef:
                if (!live) SubVolume(item, into);
                break;
            default: break;
            }
        }
    }

    void Report(TCollect& c, bool deleted)
    {
        // Subvolume folders, all at the drive's root.
        for (const auto& [id, sub] : c.SubVolumes) {
            if (Stopped()) return;
            if (!subVolumesAdded_.insert(id).second) continue;
            TFile file;
            TFileInfo& f = file.FileInfo;
            TFiles::ClearInfo(f, driveNumber_);
            file.ParentCluster = CLUSTER_ROOT_DIR;
            f.blnFolder = true;
            f.blnDeleted = deleted;
            f.FirstCluster = reader_.GetObjectKey(info_, id, kBtrfsFirstFreeObject, true);
            f.strName = sub.Name;
            if (!Emit(file, deleted)) return;
        }
        // Directory items name the inodes that have no reference; an item whose inode is gone comes back deleted.
        for (const TBtrfsDirItem& d : c.DirItems) {
            TRecord& r = c.Record(d.SubVolumeID, d.ObjectID);
            if (r.Name.empty()) {
                r.Name = d.Name;
                r.Parent = d.ParentID;
            }
            if (!r.HasInode) r.Folder = d.FileType == bftDirectory;
        }
        for (TRecord& r : c.Records) {
            if (Stopped()) return;
            if (r.Name.empty() || r.Name == ".." || r.Parent <= 0) continue;
            TFile file;
            TFileInfo& f = file.FileInfo;
            TFiles::ClearInfo(f, driveNumber_);
            file.ParentCluster = reader_.GetObjectKey(info_, r.Tree, r.Parent, true);
            f.FirstCluster = reader_.GetObjectKey(info_, r.Tree, r.Inode, true);
            f.strName = r.Name;
            f.blnFolder = r.Folder;
            f.blnDeleted = deleted || !r.HasInode;
            f.FirstClusterInfo = fciNormal;
            if (r.HasInode) TakeBtrfsInodeFacts(f, r.Core, r.Folder);
            if (!r.Folder) {
                f.FirstClusters = r.Leaves;
                f.blnFragmented = r.Leaves.size() > 1;
            }
            if (!Emit(file, deleted)) return;
        }
    }

    bool Emit(TFile& file, bool deleted)
    {
        if (deleted && driveNumber_ >= 0 && Files.IsAdded(file.FileInfo, file.ParentCluster)) return true;
        if (!emit_(file)) {
            stopped_ = true;
            return false;
        }
        return true;
    }

    TBtrfs& reader_;
    PDriveInfo drive_;
    TBtrfsInfo& info_;
    int32_t driveNumber_;
    TEmit emit_;
    bool stopped_ = false;
    bool progress_ = false;
    std::vector<uint8_t> node_;
    std::set<std::pair<int64_t, int64_t>> visited_;
    std::map<int64_t, int64_t> roots_;  // file tree -> its root node
    std::set<int64_t> subVolumesAdded_;
    TCollect live_, old_;
};

void TBtrfs::DoBeforeAnalyse(TDriveContext context)
{
    TBtrfsInfo& info = BtrfsInfoOf(context.Drive);
    info.KeyIndex.clear();
    info.Keys.clear();
    info.Damage = TBtrfsDamage();
    FAnalysedNodes.clear();
    FLastFileExtents = TExtentCache();
}

void TBtrfs::DoAfterAnalyse(TDriveContext) { FAnalysedNodes.clear(); }

void TBtrfs::AnalyseSystem(TDriveContext context)
{
    TDriveInfo& drive = context.Drive;
    RunReaderAnalysis(drive, {
        [&] { DoBeforeAnalyse(context); },
        [&] {
            if (!GetDriveInfo(&drive)) return false;
            TBtrfsInfo& info = BtrfsInfoOf(drive);
            if (!info.ChunksFilled) ReadChunkTree(&drive, info.Chunk, -1);
            return true;
        },
        [&] {
            TBtrfsWalk walk(*this, &drive, context.Number, [](TFile& file) {
                Files.Add(file.FileInfo, file.ParentCluster, true);
                return true;
            });
            walk.Live(true);
            const TBtrfsInfo& info = BtrfsInfoOf(drive);
            if (IsAnalysing && (!IsFullPartRecAnalyse() || info.DevCount != 1)) walk.OldLeaves(true);
        },
        [&] { DoAfterAnalyse(context); },
        nullptr,
    });
}

void TBtrfs::GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten)
{
    if (!drive || !GetDriveInfo(drive)) return;
    TDriveContext context{*drive, -1};
    // The key table stays: keys of (tree, object) never change, and the
    // catalog of an earlier analysis finds its files' data through them.
    FAnalysedNodes.clear();
    TBtrfsInfo& info = BtrfsInfoOf(*drive);
    if (!info.ChunksFilled) ReadChunkTree(drive, info.Chunk, -1);
    bool canBreak = false;
    std::set<std::tuple<int64_t, bool, std::string>> listed;
    TBtrfsWalk walk(*this, drive, -1, [&](TFile& file) {
        if (rootDirOnly && file.ParentCluster != CLUSTER_ROOT_DIR) return true;
        if (!listed.insert({file.FileInfo.FirstCluster, file.FileInfo.blnFolder, file.FileInfo.strName}).second)
            return true;
        result.push_back(file);
        if (onFilesGotten) onFilesGotten(drive, TFileArray{file}, canBreak);
        return !canBreak;
    });
    walk.Live(false);
    DoAfterAnalyse(context);
}

void TakeBtrfsInodeFacts(TFileInfo& f, const TBtrfsInode& inode, bool folder)
{
    f.aSize = folder ? 0 : inode.Size;
    f.DefaultSize = f.aSize;
    f.Atributes.blnReadOnly = inode.ReadOnly();
    f.Atributes.blnCompressed = inode.Compressed();
    f.TimeStamp.dtCreated = inode.Created;
    f.TimeStamp.dtModified = inode.Modified;
    f.TimeStamp.dtAccessed = inode.Accessed;
    f.TimeStamp.dtMetadataModified = inode.Changed;
}
