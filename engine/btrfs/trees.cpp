// Btrfs tree walk: the root tree and every file tree it names (the
// top-level tree, subvolumes and snapshots, each a folder at the drive's
// root), inode items, references, directory items and extent leaves
// gathered per (tree, inode) and reported to the catalog; then the old-leaf
// scan of the metadata chunks for files the live trees no longer reach.
//
// A file tree is walked twice: its nodes first, keeping the leaves' order and
// whether their item keys never go down; then its leaves. Where the keys are
// in order a file's items are all met before the next file's, so each file is
// listed as soon as its items end and nothing is kept per file; a tree out of
// order is gathered whole and listed at its end.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <map>
#include <set>
#include <string_view>
#include <tuple>

#include "engine/btrfs/e_uBtrfs.h"
#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uClusterRuns.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "foundation/uMessageLoop.h"

namespace {
constexpr int kMaxLevel = kBtrfsMaxLevels;
constexpr int64_t kRootTree = 1;
constexpr int64_t kMissesToGiveUp = 256;

// Trees that hold files: the top-level one and subvolumes (the data
// relocation tree has a negative id).
bool IsFileTree(int64_t tree) { return tree == kBtrfsFsTree || tree >= kBtrfsFirstFreeObject; }

using TRecord = TBtrfsFileRecord;

// Node addresses (all above 0) met in one tree's walk: open addressing.
class TAddressSet {
public:
    // False when it was there.
    bool Insert(int64_t address)
    {
        if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
        if (!Place(slots_, address)) return false;
        ++count_;
        return true;
    }
    void Clear()
    {
        std::vector<int64_t>().swap(slots_);
        count_ = 0;
    }

private:
    static bool Place(std::vector<int64_t>& slots, int64_t address)
    {
        const size_t mask = slots.size() - 1;
        for (size_t i = size_t((uint64_t(address) * 0x9E3779B97F4A7C15ull) >> 32) & mask;; i = (i + 1) & mask) {
            if (slots[i] == address) return false;
            if (slots[i] == 0) {
                slots[i] = address;
                return true;
            }
        }
    }
    void Grow()
    {
        std::vector<int64_t> slots(std::max<size_t>(256, slots_.size() * 2), 0);
        for (int64_t a : slots_)
            if (a) Place(slots, a);
        slots_.swap(slots);
    }
    std::vector<int64_t> slots_;
    size_t count_ = 0;
};

struct TSubVolume {
    int64_t SubtreeID = 0;
    std::string Name;
};

// The nodes a live walk read, by their place in the chunks: the old-leaf
// scan skips them. A node is kept as its node-sized step into its chunk (4
// bytes), one list per chunk, sorted before the scan; a step past 32 bits
// is kept by its address. A node off those steps is never one the scan reads.
class TNodeMarks {
public:
    void Mark(size_t chunk, int64_t chunkStart, int64_t at, int64_t nodeSize)
    {
        if (nodeSize <= 0 || at < 0 || at % nodeSize) return;
        const uint64_t step = uint64_t(at / nodeSize);
        if (step > UINT32_MAX) {
            far_.push_back(chunkStart + at);
        } else {
            if (steps_.size() <= chunk) steps_.resize(chunk + 1);
            steps_[chunk].push_back(uint32_t(step));
        }
        sorted_ = false;
    }
    bool Has(size_t chunk, int64_t chunkStart, int64_t at, int64_t nodeSize)
    {
        if (nodeSize <= 0 || at < 0 || at % nodeSize) return false;
        if (!sorted_) Sort();
        const uint64_t step = uint64_t(at / nodeSize);
        if (step > UINT32_MAX) return std::binary_search(far_.begin(), far_.end(), chunkStart + at);
        return chunk < steps_.size() && std::binary_search(steps_[chunk].begin(), steps_[chunk].end(), uint32_t(step));
    }

private:
    void Sort()
    {
        for (std::vector<uint32_t>& s : steps_) {
            std::sort(s.begin(), s.end());
            s.erase(std::unique(s.begin(), s.end()), s.end());
            s.shrink_to_fit();
        }
        std::sort(far_.begin(), far_.end());
        sorted_ = true;
    }
    std::vector<std::vector<uint32_t>> steps_;  // by chunk
    std::vector<int64_t> far_;
    bool sorted_ = true;
};

// Names packed end to end in blocks that never move.
class TNamePool {
public:
    // A name's place; Size 0: no name.
    struct TRef {
        uint32_t Block = 0;
        uint16_t Offset = 0;
        uint16_t Size = 0;
    };
    TRef Add(std::string_view name)
    {
        // On disk a name's length takes 16 bits: it fits a block.
        const size_t size = std::min<size_t>(name.size(), UINT16_MAX);
        if (size == 0) return {};
        if (blocks_.empty() || used_ + size > kBlock) {
            blocks_.emplace_back(new char[kBlock]);
            used_ = 0;
        }
        std::memcpy(blocks_.back().get() + used_, name.data(), size);
        const TRef r{uint32_t(blocks_.size() - 1), uint16_t(used_), uint16_t(size)};
        used_ += size;
        return r;
    }
    std::string_view Name(TRef r) const
    {
        return r.Size ? std::string_view(blocks_[r.Block].get() + r.Offset, r.Size) : std::string_view();
    }

private:
    static constexpr size_t kBlock = size_t(1) << 16;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = 0;
};

// A file gathered from leaves: what listing it takes of its inode item, its
// name, and its extent leaves as a chain of links.
struct TPackedRecord {
    int64_t Tree = 0;
    int64_t Inode = 0;
    int64_t Parent = 0;
    int64_t TransID = 0;
    int64_t Size = 0;
    int64_t UsedBytes = 0;
    TDateTime Accessed = 0, Changed = 0, Modified = 0, Created = 0;
    TNamePool::TRef Name;
    uint32_t FirstLeaf = 0, LastLeaf = 0;  // 1 + link number, 0 none
    uint32_t OtherNames = 0;               // its further links: 1 + number in TCollect::Others, 0 none
    bool HasInode = false;
    bool Folder = false;
    bool ReadOnly = false;
    bool Compressed = false;
};

struct TPackedDir {
    int64_t Tree = 0;
    int64_t Object = 0;
    int64_t Parent = 0;
    TNamePool::TRef Name;
    TBtrfsFileType FileType = bftUnknown;
};

struct TLeafLink {
    int64_t Address = 0;
    uint32_t Next = 0;  // 1 + link number, 0 last
};

// A further link of a packed record.
struct TOtherName {
    int64_t Parent = 0;
    TNamePool::TRef Name;
    uint32_t Next = 0;  // 1 + number, 0 last
};

// What the leaves of one pass gave: records by (tree, inode) in the order
// first met, directory items once each in the order met, and the names of
// both in one pool.
struct TCollect : TBtrfsRecordIndex<TPackedRecord> {
    std::deque<TPackedDir> DirItems;
    std::map<int64_t, TSubVolume> SubVolumes;
    TNamePool Names;
    std::deque<TLeafLink> Links;
    std::deque<TOtherName> Others;

    // Adds a directory item unless one of the same tree, object, parent and
    // name came before; False then.
    bool AddDir(const TBtrfsDirItem& d)
    {
        if ((DirItems.size() + 1) * 4 > dirSlots_.size() * 3) {
            std::vector<uint32_t> slots(std::max<size_t>(64, dirSlots_.size() * 2), 0);
            for (size_t n = 0; n < DirItems.size(); ++n) PlaceDir(slots, DirHash(DirItems[n]), n + 1);
            dirSlots_.swap(slots);
        }
        const uint64_t hash = DirHash(d.SubVolumeID, d.ObjectID, d.ParentID, d.Name);
        const size_t mask = dirSlots_.size() - 1;
        for (size_t i = size_t(hash >> 32) & mask; dirSlots_[i]; i = (i + 1) & mask) {
            const TPackedDir& o = DirItems[dirSlots_[i] - 1];
            if (o.Tree == d.SubVolumeID && o.Object == d.ObjectID && o.Parent == d.ParentID && Names.Name(o.Name) == d.Name)
                return false;
        }
        DirItems.push_back({d.SubVolumeID, d.ObjectID, d.ParentID, Names.Add(d.Name), d.FileType});
        PlaceDir(dirSlots_, hash, DirItems.size());
        return true;
    }

    // Of two copies of an inode the later transaction's stays; of one
    // transaction (a file synced as it grew), the later change's.
    static void ApplyInode(TPackedRecord& r, const TBtrfsInode& inode)
    {
        if (r.HasInode && BtrfsLaterCopy(r.TransID, r.Changed, inode.TransID, inode.Changed)) return;
        r.HasInode = true;
        r.TransID = inode.TransID;
        r.Size = inode.Size;
        r.UsedBytes = inode.UsedBytes;
        r.Accessed = inode.Accessed;
        r.Changed = inode.Changed;
        r.Modified = inode.Modified;
        r.Created = inode.Created;
        r.ReadOnly = inode.ReadOnly();
        r.Compressed = inode.Compressed();
        r.Folder = inode.FileType == bftDirectory;
    }

    // The first reference names the record; every other one is a further link.
    void ApplyRef(TPackedRecord& r, const TBtrfsInodeRef& ref)
    {
        if (!r.Name.Size) {
            r.Name = Names.Add(ref.Name);
            r.Parent = ref.ParentID;
            return;
        }
        if (r.Parent == ref.ParentID && Names.Name(r.Name) == ref.Name) return;
        uint32_t* tail = &r.OtherNames;
        for (; *tail; tail = &Others[*tail - 1].Next) {
            const TOtherName& o = Others[*tail - 1];
            if (o.Parent == ref.ParentID && Names.Name(o.Name) == ref.Name) return;
        }
        Others.push_back({ref.ParentID, Names.Add(ref.Name), 0});
        *tail = uint32_t(Others.size());
    }

    // Directory items name the inodes that have no reference and type those
    // whose inode is gone.
    static void ApplyDir(TPackedRecord& r, const TPackedDir& d)
    {
        if (!r.Name.Size) {
            r.Name = d.Name;
            r.Parent = d.Parent;
        }
        if (!r.HasInode) r.Folder = d.FileType == bftDirectory;
    }

    void ApplyExtent(TPackedRecord& r, int64_t address)
    {
        for (uint32_t k = r.FirstLeaf; k; k = Links[k - 1].Next)
            if (Links[k - 1].Address == address) return;
        Links.push_back({address, 0});
        const uint32_t k = uint32_t(Links.size());
        if (r.LastLeaf)
            Links[r.LastLeaf - 1].Next = k;
        else
            r.FirstLeaf = k;
        r.LastLeaf = k;
    }

    // A record as the listing takes it.
    void Unpack(const TPackedRecord& p, TBtrfsFileRecord& r) const
    {
        r.Tree = p.Tree;
        r.Inode = p.Inode;
        r.HasInode = p.HasInode;
        r.Core = TBtrfsInode();
        r.Core.TransID = p.TransID;
        r.Core.Size = p.Size;
        r.Core.UsedBytes = p.UsedBytes;
        r.Core.Flags = (p.ReadOnly ? kBtrfsInodeReadOnly : 0) | (p.Compressed ? kBtrfsInodeCompress : 0);
        r.Core.Accessed = p.Accessed;
        r.Core.Changed = p.Changed;
        r.Core.Modified = p.Modified;
        r.Core.Created = p.Created;
        r.Parent = p.Parent;
        r.Name.assign(Names.Name(p.Name));
        r.OtherNames.clear();
        for (uint32_t k = p.OtherNames; k; k = Others[k - 1].Next)
            r.OtherNames.emplace_back(Others[k - 1].Parent, std::string(Names.Name(Others[k - 1].Name)));
        r.Folder = p.Folder;
        r.Leaves.clear();
        for (uint32_t k = p.FirstLeaf; k; k = Links[k - 1].Next) r.Leaves.push_back(Links[k - 1].Address);
    }

    TBtrfsDirItem UnpackDir(const TPackedDir& d) const
    {
        TBtrfsDirItem dir;
        dir.SubVolumeID = d.Tree;
        dir.ObjectID = d.Object;
        dir.ParentID = d.Parent;
        dir.FileType = d.FileType;
        dir.Name.assign(Names.Name(d.Name));
        return dir;
    }

private:
    static uint64_t DirHash(int64_t tree, int64_t object, int64_t parent, std::string_view name)
    {
        uint64_t h = std::hash<std::string_view>()(name);
        for (int64_t x : {tree, object, parent}) h = (h ^ uint64_t(x)) * 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 29);
    }
    uint64_t DirHash(const TPackedDir& d) const { return DirHash(d.Tree, d.Object, d.Parent, Names.Name(d.Name)); }
    static void PlaceDir(std::vector<uint32_t>& slots, uint64_t hash, size_t number)
    {
        const size_t mask = slots.size() - 1;
        size_t i = size_t(hash >> 32) & mask;
        while (slots[i]) i = (i + 1) & mask;
        slots[i] = uint32_t(number);
    }
    std::vector<uint32_t> dirSlots_;  // directory item number + 1, 0 free; a power of two long
};

// A record of a tree in key order kept past its items: the directory items
// that name or type it, taken at the tree's end.
struct TQueued : TRecord {
    std::vector<TBtrfsDirItem> Dirs;
};

struct TPendingDir {
    uint64_t Child = 0;
    int64_t Seq = 0;
    TBtrfsDirItem Dir;
};

// Heap order: the lowest object, then the earliest item, on top.
bool LaterPending(const TPendingDir& a, const TPendingDir& b)
{
    return a.Child != b.Child ? a.Child > b.Child : a.Seq > b.Seq;
}

struct TLateDir {
    int64_t Seq = 0;
    TBtrfsDirItem Dir;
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

    // A walk for the leaf ranges alone runs outside an analysis, notes nothing and lists nothing.
    bool Stopped() const { return stopped_ || (!quiet_ && !IsAnalysing); }

    // Pass 1: every file tree the root tree names.
    void Live(bool progress)
    {
        progress_ = progress;
        info_.TreeLeaves.clear();
        info_.TreeLeavesFilled = false;
        if (info_.Root > 0) Walk(info_.Root, -1, kRootTree, true, 0);
        visited_.Clear();
        if (Stopped()) return;
        EmitSubVolumes(live_, false);
        std::vector<std::pair<int64_t, int64_t>> trees(roots_.begin(), roots_.end());
        for (size_t i = 0; i < trees.size() && !Stopped(); ++i) {
            Tree(trees[i].first, trees[i].second);
            if (progress_) ReportReaderProgress(0.2 * double(i + 1) / double(trees.size()));
        }
        if (Stopped()) return;
        EmitLate();
        info_.TreeLeavesFilled = true;
    }

    // The leaf ranges of every file tree, without listing.
    void Ranges()
    {
        quiet_ = true;
        info_.TreeLeaves.clear();
        if (info_.Root > 0) Walk(info_.Root, -1, kRootTree, true, 0);
        visited_.Clear();
        for (const auto& [tree, root] : roots_) {
            leaves_ = TBtrfsTreeLeaves();
            inOrder_ = true;
            lastObject_ = 0;
            Walk(root, -1, tree, false, 0);
            visited_.Clear();
            KeepRanges(tree);
        }
        info_.TreeLeavesFilled = true;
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
                if (analysed_.Has(k, c.AddressVirtual, at, info_.NodeSize)) continue;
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
        if (depth > kMaxLevel || Stopped()) return;
        if (address <= 0) {
            // A pointer (or the superblock's root) that names no place.
            if (!quiet_) info_.Damage.NoteNode(int(TBtrfsStatus::OutOfRange));
            return;
        }
        if (!visited_.Insert(address)) return;
        if (!quiet_) NoteAnalysed(address);
        std::vector<uint8_t> node(static_cast<size_t>(info_.NodeSize));
        TBtrfsNodeHeader h;
        bool fromCopy = false;
        const TBtrfsStatus status = reader_.ReadNode(drive_, address, expectedLevel, kMaxLevel, node, h, &fromCopy);
        if (!quiet_ && !ContinuePass()) return;
        if (status != TBtrfsStatus::Ok) {
            if (!quiet_) info_.Damage.NoteNode(int(status));
            return;
        }
        if (!quiet_ && fromCopy) ++info_.Damage.NodesFromCopy;
        if (!quiet_) MarkMetadataChunk(address);
        if (h.Level > 0) {
            for (const TBtrfsPointer& p : GetBtrfsKeyPointers(node, h)) {
                Walk(p.LogicalAddress, h.Level - 1, tree, rootTree, depth + 1);
                if (Stopped()) return;
            }
            return;
        }
        if (rootTree) {
            RootLeaf(node, h);
            return;
        }
        // A leaf without items gives nothing: it is not read again.
        const std::vector<TBtrfsItem> items = GetBtrfsItems(node, h);
        uint64_t first = UINT64_MAX;
        for (const TBtrfsItem& item : items) {
            const uint64_t object = uint64_t(item.Key.ObjectID);
            if (object < lastObject_) inOrder_ = false;
            lastObject_ = object;
            first = std::min(first, object);
        }
        if (!items.empty()) leaves_.Add(address, first);
    }

    // A tree in key order keeps its leaves' ranges: its live files read their
    // extents through them.
    void KeepRanges(int64_t tree)
    {
        if (!inOrder_) return;
        leaves_.Tree = tree;
        info_.TreeLeaves.push_back(std::move(leaves_));
        leaves_ = TBtrfsTreeLeaves();
    }

    // One file tree: its nodes, then its leaves in the order met.
    void Tree(int64_t tree, int64_t root)
    {
        leaves_ = TBtrfsTreeLeaves();
        inOrder_ = true;
        lastObject_ = 0;
        Walk(root, -1, tree, false, 0);
        visited_.Clear();
        TCollect hold;
        for (size_t k = 0; k < leaves_.Count(); ++k) {
            const int64_t address = leaves_.Address(k);
            if (Stopped()) return;
            // Read again as the walk read it: unread parts are zeros then as now.
            TBtrfsNodeHeader h;
            const TBtrfsStatus status = reader_.ReadNode(drive_, address, 0, kMaxLevel, node_, h);
            if (!ContinuePass() || status != TBtrfsStatus::Ok) continue;
            if (inOrder_)
                InOrderLeaf(h, address, tree);
            else
                Leaf(h, address, tree, true, hold);
        }
        if (Stopped()) return;
        KeepRanges(tree);
        if (inOrder_)
            EndInOrder();
        else
            EndHeld(hold);
        leaves_ = TBtrfsTreeLeaves();
    }

    // --- A tree in key order -------------------------------------------------------

    // The items of a leaf of a tree in key order: a file's record is the
    // current one until an item of a later object comes.
    void InOrderLeaf(const TBtrfsNodeHeader& h, int64_t address, int64_t tree)
    {
        for (const TBtrfsItem& item : GetBtrfsItems(node_, h)) {
            const int64_t object = item.Key.ObjectID;
            if (!haveCur_ || uint64_t(object) != curObject_) {
                Advance(uint64_t(object));
                curObject_ = uint64_t(object);
                haveCur_ = true;
            }
            switch (item.Key.ItemType) {
            case btInodeItem: {
                TBtrfsInode inode;
                if (!TakeInode(tree, object, item, inode)) break;
                ApplyInode(Current(tree), inode);
                break;
            }
            case btInodeRef:
            case btInodeExtRef: {
                if (!ParseBtrfsInodeRefs(item, refs_)) break;
                for (const TBtrfsInodeRef& ref : refs_) ApplyRef(Current(tree), ref);
                break;
            }
            case btDirItem: {
                TBtrfsDirItem dir;
                if (!TakeDirItem(tree, item, dir)) break;
                InOrderDirItem(std::move(dir));
                break;
            }
            case btExtentData: ApplyExtent(Current(tree), address); break;
            default: break;
            }
        }
    }

    TQueued& Current(int64_t tree)
    {
        if (!curMet_) {
            curMet_ = true;
            cur_.Tree = tree;
            cur_.Inode = int64_t(curObject_);
            cur_.HasInode = false;
            cur_.Core = TBtrfsInode();
            cur_.Parent = 0;
            cur_.Name.clear();
            cur_.OtherNames.clear();
            cur_.Folder = false;
            cur_.Leaves.clear();
            cur_.Dirs.clear();
        }
        return cur_;
    }

    static bool Final(const TRecord& r) { return r.HasInode && !r.Name.empty(); }

    // Objects below `next` are done: directory items waiting for them go to
    // their record or, when none was met, to the end of the pass; the
    // current record is listed, or queued behind one that waits.
    void Advance(uint64_t next, bool last = false)
    {
        while (!pending_.empty() && (last || pending_.front().Child < next)) {
            std::pop_heap(pending_.begin(), pending_.end(), LaterPending);
            TPendingDir p = std::move(pending_.back());
            pending_.pop_back();
            if (haveCur_ && curMet_ && p.Child == curObject_) {
                if (!Final(cur_))
                    cur_.Dirs.push_back(std::move(p.Dir));
                else
                    AddOtherName(cur_, p.Dir.ParentID, p.Dir.Name);
            } else {
                late_.push_back({p.Seq, std::move(p.Dir)});
            }
        }
        if (!curMet_) return;
        curMet_ = false;
        if (queue_.empty() && Final(cur_)) {
            EmitRecord(cur_, false, true);
        } else {
            queue_.push_back(std::move(cur_));
            cur_ = TQueued();
        }
    }

    // A directory item of a tree in key order: an object still to come waits
    // for it; one met before takes it unless its record is final.
    void InOrderDirItem(TBtrfsDirItem&& dir)
    {
        const uint64_t child = uint64_t(dir.ObjectID);
        const int64_t seq = seq_++;
        if (!haveCur_ || child >= curObject_) {
            pending_.push_back({child, seq, std::move(dir)});
            std::push_heap(pending_.begin(), pending_.end(), LaterPending);
            return;
        }
        if (!HadRecord(dir.SubVolumeID, child)) {
            late_.push_back({seq, std::move(dir)});
            return;
        }
        const auto q = std::lower_bound(queue_.begin(), queue_.end(), child,
                                        [](const TQueued& r, uint64_t x) { return uint64_t(r.Inode) < x; });
        if (q != queue_.end() && uint64_t(q->Inode) == child && !Final(*q)) q->Dirs.push_back(std::move(dir));
    }

    // Whether the leaves met before in a tree in key order had an item that
    // makes a record of `object`: they are read again, nothing is kept per file.
    bool HadRecord(int64_t tree, uint64_t object)
    {
        scratch_.resize(node_.size());
        const auto [first, end] = leaves_.Span(object);
        for (size_t k = first; k < end; ++k) {
            const int64_t address = leaves_.Address(k);
            TBtrfsNodeHeader h;
            if (reader_.ReadNode(drive_, address, 0, kMaxLevel, scratch_, h) != TBtrfsStatus::Ok) continue;
            for (const TBtrfsItem& item : GetBtrfsItems(scratch_, h)) {
                if (uint64_t(item.Key.ObjectID) != object) continue;
                TBtrfsInode inode;
                if ((item.Key.ItemType == btInodeItem && TakeInode(tree, item.Key.ObjectID, item, inode)) ||
                    ((item.Key.ItemType == btInodeRef || item.Key.ItemType == btInodeExtRef) &&
                     ParseBtrfsInodeRefs(item, refs_)) ||
                    item.Key.ItemType == btExtentData)
                    return true;
            }
        }
        return false;
    }

    // The tree's end: what waits is listed in order, each record named and
    // typed by its directory items as a gathered one is.
    void EndInOrder()
    {
        if (haveCur_) Advance(0, true);
        haveCur_ = false;
        for (TQueued& q : queue_) {
            if (Stopped()) return;
            std::set<std::pair<int64_t, std::string>> seen;
            for (const TBtrfsDirItem& d : q.Dirs) {
                if (!seen.insert({d.ParentID, d.Name}).second) continue;
                ApplyDirItem(q, d);
            }
            if (!EmitRecord(q, false, true)) return;
        }
        std::deque<TQueued>().swap(queue_);
        std::vector<TPendingDir>().swap(pending_);
        cur_ = TQueued();
    }

    // --- A tree out of order: gathered whole --------------------------------------

    void EndHeld(TCollect& c)
    {
        for (const TPackedDir& d : c.DirItems) {
            const int64_t seq = seq_++;
            if (TPackedRecord* r = c.Find(d.Tree, d.Object))
                TCollect::ApplyDir(*r, d);
            else
                late_.push_back({seq, c.UnpackDir(d)});
        }
        for (const TPackedRecord& r : c.Records)
            if (!EmitPacked(c, r, false)) return;
    }

    // Directory items of objects no leaf of their tree had: records of their
    // own, after every other, in the order the items came.
    void EmitLate()
    {
        std::stable_sort(late_.begin(), late_.end(),
                         [](const TLateDir& a, const TLateDir& b) { return a.Seq < b.Seq; });
        TCollect c;
        for (const TLateDir& l : late_)
            if (c.AddDir(l.Dir)) TCollect::ApplyDir(c.Record(l.Dir.SubVolumeID, l.Dir.ObjectID), c.DirItems.back());
        std::vector<TLateDir>().swap(late_);
        for (const TPackedRecord& r : c.Records)
            if (!EmitPacked(c, r, false)) return;
    }

    // The chunk holding a logical address; nullptr when none does.
    TBtrfsChunk* ChunkOf(int64_t address)
    {
        auto it = std::upper_bound(info_.Chunks.begin(), info_.Chunks.end(), address,
                                   [](int64_t a, const TBtrfsChunk& c) { return a < c.AddressVirtual; });
        return it != info_.Chunks.begin() && std::prev(it)->End() > address ? &*std::prev(it) : nullptr;
    }

    // A node the live walk read, whether it parsed or not: the old-leaf scan skips it.
    void NoteAnalysed(int64_t address)
    {
        if (TBtrfsChunk* c = ChunkOf(address))
            analysed_.Mark(size_t(c - info_.Chunks.data()), c->AddressVirtual, address - c->AddressVirtual,
                           info_.NodeSize);
    }

    void MarkMetadataChunk(int64_t address)
    {
        if (TBtrfsChunk* c = ChunkOf(address)) c->HasMetadata = true;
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

    // An inode item the walk lists: a folder's or a regular file's, of a file
    // tree, past the reserved objects.
    static bool TakeInode(int64_t tree, int64_t object, const TBtrfsItem& item, TBtrfsInode& inode)
    {
        if (!IsFileTree(tree) || object < kBtrfsFirstFreeObject) return false;
        if (!ParseBtrfsInode(item.Data, inode)) return false;
        return inode.FileType == bftDirectory || inode.FileType == bftRegularFile;
    }

    static bool TakeDirItem(int64_t tree, const TBtrfsItem& item, TBtrfsDirItem& dir)
    {
        if (!IsFileTree(tree)) return false;
        if (!ParseBtrfsDirItem(item, tree, dir) || dir.ObjectID <= 0) return false;
        return dir.FileType == bftDirectory || dir.FileType == bftRegularFile;
    }

    static void ApplyInode(TRecord& r, const TBtrfsInode& inode)
    {
        if (r.HasInode && BtrfsLaterCopy(r.Core.TransID, r.Core.Changed, inode.TransID, inode.Changed)) return;
        r.HasInode = true;
        r.Core = inode;
        r.Folder = inode.FileType == bftDirectory;
    }

    // The first reference names the record; every other one is a further link.
    static void ApplyRef(TRecord& r, const TBtrfsInodeRef& ref)
    {
        if (r.Name.empty()) {
            r.Name = ref.Name;
            r.Parent = ref.ParentID;
            return;
        }
        AddOtherName(r, ref.ParentID, ref.Name);
    }

    static void AddOtherName(TRecord& r, int64_t parent, const std::string& name)
    {
        if (parent <= 0 || name.empty() || (r.Parent == parent && r.Name == name)) return;
        for (const auto& [p, n] : r.OtherNames)
            if (p == parent && n == name) return;
        r.OtherNames.emplace_back(parent, name);
    }

    static void ApplyExtent(TRecord& r, int64_t address)
    {
        if (std::find(r.Leaves.begin(), r.Leaves.end(), address) == r.Leaves.end()) r.Leaves.push_back(address);
    }

    // Directory items name the inodes that have no reference and type those
    // whose inode is gone.
    static void ApplyDirItem(TRecord& r, const TBtrfsDirItem& d)
    {
        if (r.Name.empty()) {
            r.Name = d.Name;
            r.Parent = d.ParentID;
        } else if (r.HasInode) {
            AddOtherName(r, d.ParentID, d.Name);
        }
        if (!r.HasInode) r.Folder = d.FileType == bftDirectory;
    }

    // The items of a file-tree leaf (node_), counted for `tree`.
    void Leaf(const TBtrfsNodeHeader& h, int64_t address, int64_t tree, bool live, TCollect& into)
    {
        for (const TBtrfsItem& item : GetBtrfsItems(node_, h)) {
            const int64_t object = item.Key.ObjectID;
            switch (item.Key.ItemType) {
            case btInodeItem: {
                TBtrfsInode inode;
                if (TakeInode(tree, object, item, inode)) TCollect::ApplyInode(into.Record(tree, object), inode);
                break;
            }
            case btInodeRef:
            case btInodeExtRef: {
                if (!IsFileTree(tree) || !ParseBtrfsInodeRefs(item, refs_)) break;
                TPackedRecord& r = into.Record(tree, object);
                for (const TBtrfsInodeRef& ref : refs_) into.ApplyRef(r, ref);
                break;
            }
            case btDirItem: {
                TBtrfsDirItem dir;
                if (TakeDirItem(tree, item, dir)) into.AddDir(dir);
                break;
            }
            case btExtentData:
                if (IsFileTree(tree)) into.ApplyExtent(into.Record(tree, object), address);
                break;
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
        EmitSubVolumes(c, deleted);
        for (const TPackedDir& d : c.DirItems) TCollect::ApplyDir(c.Record(d.Tree, d.Object), d);
        for (const TPackedRecord& r : c.Records)
            if (!EmitPacked(c, r, deleted)) return;
    }

    bool EmitPacked(const TCollect& c, const TPackedRecord& p, bool deleted)
    {
        c.Unpack(p, unpacked_);
        return EmitRecord(unpacked_, deleted);
    }

    // Subvolume folders, all at the drive's root.
    void EmitSubVolumes(const TCollect& c, bool deleted)
    {
        for (const auto& [id, sub] : c.SubVolumes) {
            if (Stopped()) return;
            if (!subVolumesAdded_.insert(id).second) continue;
            TFile& file = file_;
            TFileInfo& f = file.FileInfo;
            TFiles::ClearInfo(f, driveNumber_);
            file.ParentCluster = CLUSTER_ROOT_DIR;
            f.blnFolder = true;
            f.blnDeleted = deleted;
            f.FirstCluster = reader_.GetObjectKey(info_, id, kBtrfsFirstFreeObject, true);
            f.strName = sub.Name;
            if (!Emit(file, deleted)) return;
        }
    }

    // A record with a name and a parent to the catalog (an item whose inode
    // is gone comes back deleted); a live file of a tree whose leaf ranges
    // are kept leaves its leaves out. False when the listing stops.
    bool EmitRecord(const TRecord& r, bool deleted, bool ranged = false)
    {
        if (Stopped()) return false;
        if (r.Name.empty() || r.Name == ".." || r.Parent <= 0) return true;
        TFile& file = file_;
        TFileInfo& f = file.FileInfo;
        TFiles::ClearInfo(f, driveNumber_);
        file.ParentCluster = reader_.GetObjectKey(info_, r.Tree, r.Parent, true);
        f.FirstCluster = reader_.GetObjectKey(info_, r.Tree, r.Inode, true);
        f.strName = r.Name;
        f.blnFolder = r.Folder;
        f.blnDeleted = deleted || !r.HasInode;
        f.FirstClusterInfo = fciNormal;
        if (r.HasInode) TakeBtrfsInodeFacts(f, r.Core, r.Folder);
        if (!r.HasInode) {
            // Named by a folder, its inode item gone: a live tree lost it, and
            // a file's size and data are unknown, so it is never offered as whole.
            if (!deleted) ++info_.Damage.LostInodes;
            if (!r.Folder) f.Overwritten = owDamaged;
        } else if (!r.Folder && r.Core.Size > 0 && r.Core.UsedBytes > 0 && r.Leaves.empty()) {
            // Its inode says bytes are stored, yet no extent item of it was met.
            if (!deleted) ++info_.Damage.LostExtents;
            f.Overwritten = owDamaged;
        }
        if (!r.Folder) {
            if (!ranged || f.blnDeleted) f.FirstClusters = r.Leaves;
            f.blnFragmented = r.Leaves.size() > 1;
        }
        if (!Emit(file, deleted)) return false;
        // A file of several links is listed in each folder that names it.
        for (const auto& [parent, name] : r.OtherNames) {
            if (name == ".." || parent <= 0) continue;
            file.ParentCluster = reader_.GetObjectKey(info_, r.Tree, parent, true);
            f.strName = name;
            if (!Emit(file, deleted)) return false;
        }
        return true;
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
    bool quiet_ = false;
    bool progress_ = false;
    std::vector<uint8_t> node_;
    TAddressSet visited_;  // of the tree being walked
    std::map<int64_t, int64_t> roots_;  // file tree -> its root node
    std::set<int64_t> subVolumesAdded_;
    TCollect live_, old_;
    TFile file_;  // the entry being listed, its buffers kept from one to the next
    TRecord unpacked_;  // a gathered record being listed
    std::vector<TBtrfsInodeRef> refs_;  // the names of one reference item

    // The tree being walked: its leaves in walk order and whether the objects
    // of their items never went down.
    TBtrfsTreeLeaves leaves_;
    TNodeMarks analysed_;  // nodes the live walk read
    bool inOrder_ = true;
    uint64_t lastObject_ = 0;
    // A tree in key order: the current object and its record, records
    // waiting behind one that is not final, and directory items of objects still to come (a heap, earliest first).
    bool haveCur_ = false, curMet_ = false;
    uint64_t curObject_ = 0;
    TQueued cur_;
    std::deque<TQueued> queue_;
    std::vector<uint8_t> scratch_;  // a leaf read again
    std::vector<TPendingDir> pending_;
    // Directory items of objects their tree had no record of, by arrival.
    std::vector<TLateDir> late_;
    int64_t seq_ = 0;
};

void TBtrfs::DoBeforeAnalyse(TDriveContext context)
{
    TBtrfsInfo& info = BtrfsInfoOf(context.Drive);
    info.Keys.Clear();
    info.TreeLeaves.clear();
    info.TreeLeavesFilled = false;
    info.Damage = TBtrfsDamage();
    FLastFileExtents = TExtentCache();
    FDataSums = TSumPath();
}

void TBtrfs::DoAfterAnalyse(TDriveContext) {}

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
            std::vector<int64_t> deleted;
            TBtrfsWalk walk(*this, &drive, context.Number, [&](TFile& file) {
                const int64_t n = Files.Add(file.FileInfo, file.ParentCluster, true);
                if (n >= 0 && file.FileInfo.blnDeleted && !file.FileInfo.blnFolder) deleted.push_back(n);
                return true;
            });
            walk.Live(true);
            const TBtrfsInfo& info = BtrfsInfoOf(drive);
            if (IsAnalysing && (!IsFullPartRecAnalyse() || info.DevCount != 1)) walk.OldLeaves(true);
            if (IsAnalysing) MarkReusedDeleted(&drive, deleted);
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

void TBtrfs::FillTreeLeaves(PDriveInfo drive)
{
    TBtrfsWalk walk(*this, drive, -1, nullptr);
    walk.Ranges();
}

namespace {
constexpr int64_t kExtentTree = 2;
constexpr uint8_t kExtentItem = 168;

// Logical ranges [start, end) the extent tree gives to data extents now.
class TAllocatedExtents {
public:
    TAllocatedExtents(TBtrfs& reader, PDriveInfo drive) : reader_(reader), drive_(drive), info_(BtrfsInfoOf(*drive))
    {
        if (info_.NodeSize <= 0 || info_.Root <= 0) return;
        node_.resize(static_cast<size_t>(info_.NodeSize));
        int64_t extentRoot = 0;
        Walk(info_.Root, 0, [&](const TBtrfsItem& item) {
            TBtrfsRootItem root;
            if (item.Key.ObjectID == kExtentTree && item.Key.ItemType == btRootItem && ParseBtrfsRootItem(item.Data, root))
                extentRoot = root.Bytenr;
        });
        visited_.Clear();
        if (extentRoot <= 0) return;
        Walk(extentRoot, 0, [&](const TBtrfsItem& item) {
            if (item.Key.ItemType == kExtentItem && item.Key.ObjectID > 0 && item.Key.Offset > 0 &&
                item.Key.ObjectID <= INT64_MAX - item.Key.Offset)
                ranges_.push_back({item.Key.ObjectID, item.Key.ObjectID + item.Key.Offset});
        });
        known_ = leaves_ > 0 && !broken_;
        std::sort(ranges_.begin(), ranges_.end());
    }

    // Whether every leaf of the extent tree read.
    bool Known() const { return known_; }

    // Bytes of [start, end) that some extent holds.
    int64_t Covered(int64_t start, int64_t end) const
    {
        int64_t covered = 0, reached = start;
        auto it = std::upper_bound(ranges_.begin(), ranges_.end(), std::pair<int64_t, int64_t>{start, INT64_MAX});
        if (it != ranges_.begin()) --it;
        // A damaged tree may hold overlapping extents: a few more before may still reach start.
        for (int back = 0; back < 64 && it != ranges_.begin() && std::prev(it)->second > start; ++back) --it;
        for (; it != ranges_.end() && it->first < end; ++it) {
            const int64_t from = std::max(reached, it->first), to = std::min(end, it->second);
            if (to > from) {
                covered += to - from;
                reached = to;
            }
        }
        return covered;
    }

private:
    template <typename F>
    void Walk(int64_t address, int depth, const F& take)
    {
        if (address <= 0 || depth > kMaxLevel || !visited_.Insert(address)) return;
        TBtrfsNodeHeader h;
        if (reader_.ReadNode(drive_, address, -1, kMaxLevel, node_, h) != TBtrfsStatus::Ok) {
            broken_ = true;
            return;
        }
        if (h.Level > 0) {
            for (const TBtrfsPointer& p : GetBtrfsKeyPointers(node_, h)) Walk(p.LogicalAddress, depth + 1, take);
            return;
        }
        ++leaves_;
        for (const TBtrfsItem& item : GetBtrfsItems(node_, h)) take(item);
    }

    TBtrfs& reader_;
    PDriveInfo drive_;
    TBtrfsInfo& info_;
    std::vector<uint8_t> node_;
    TAddressSet visited_;
    std::vector<std::pair<int64_t, int64_t>> ranges_;
    int64_t leaves_ = 0;
    bool broken_ = false, known_ = false;
};
}  // namespace

void TBtrfs::MarkReusedDeleted(PDriveInfo drive, const std::vector<int64_t>& numbers)
{
    if (!drive || numbers.empty()) return;
    const TAllocatedExtents allocated(*this, drive);
    TFile file;
    // Each extent of each deleted file, for the deleted files set against each
    // other: one made later that lies on an earlier one's bytes took them, and
    // being deleted in its turn left them unallocated.
    std::vector<TDeletedPlace> places;
    std::set<std::tuple<int64_t, int64_t, TDateTime>> noted;  // one file's copies give their extents once
    for (const int64_t n : numbers) {
        if (!Files.Get(n, file) || file.FileInfo.blnFolder || !file.FileInfo.blnDeleted) continue;
        if (file.FileInfo.Overwritten == owDamaged || file.FileInfo.aSize <= 0) continue;
        if (!LoadFileExtents(drive, file)) continue;
        const TTimeStamp& t = file.FileInfo.TimeStamp;
        const TDateTime made = t.dtCreated != 0 ? t.dtCreated : t.dtModified;
        int64_t bytes = 0, taken = 0;
        for (const TBtrfsExtent& e : FLastFileExtents.Extents) {
            if (e.Type == 0 || e.VirtualAddress <= 0 || e.FileOffset >= file.FileInfo.aSize) continue;
            // A plain extent's bytes from the item's first one, a compressed one whole.
            const int64_t start = e.Compression == 0 ? e.VirtualAddress + std::max<int64_t>(0, e.ExtentOffset) : e.VirtualAddress;
            const int64_t count = e.Compression == 0 ? std::min(e.FileSize, file.FileInfo.aSize - e.FileOffset) : e.ExtentSize;
            if (count <= 0 || start > INT64_MAX - count) continue;
            bytes += count;
            taken += allocated.Covered(start, start + count);
            if (noted.insert({start, start + count, made}).second) {
                places.push_back({n, start, start + count, made, owNone, false});
            }
        }
        if (bytes == 0 || file.FileInfo.Overwritten == owWhole) continue;
        // Without the extent tree nothing says whether the bytes stand: not offered as whole.
        TOverwriteState state = !allocated.Known() ? owPartly : taken >= bytes ? owWhole : taken > 0 ? owPartly : owNone;
        if (state != owNone && state != file.FileInfo.Overwritten) Files.SetOverwritten(n, state);
        ContinuePass();
    }
    if (!IsAnalysing) return;
    MarkOverlappingDeleted(std::move(places), [&](int64_t n, TOverwriteState state) {
        if (Files.Get(n, file) && state > file.FileInfo.Overwritten && file.FileInfo.Overwritten != owDamaged)
            Files.SetOverwritten(n, state);
    });
}
