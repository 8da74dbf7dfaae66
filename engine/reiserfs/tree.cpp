// ReiserFS tree: leaves and their items, the walk from the root into the
// catalog, and the journal's copies of old leaves, whose objects that the
// tree no longer holds become deleted files.
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/reiserfs/e_uReiserFS.h"
#include "engine/reiserfs/livenames.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/sectors/e_uSourceExtent.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"
#include "platform/HugePages.h"

namespace {

constexpr int64_t kJournalChunkBlocks = 32;
// A child pointer past the volume: the blocks around its siblings searched for the node it lost.
constexpr int64_t kLostChildReach = 2048;

TReiserFSItemType TypeOf(const TReiserFSItemHead& head)
{
    switch (head.Key.Type(head.Version != 0)) {
    case TReiserFSKeyType::Stat: return ritStat;
    case TReiserFSKeyType::Indirect: return ritIndirect;
    case TReiserFSKeyType::Direct: return ritDirect;
    case TReiserFSKeyType::Directory: return ritDirectory;
    case TReiserFSKeyType::Other: break;
    }
    return ritOther;
}

}  // namespace

bool DecodeReiserFSLeaf(std::span<const uint8_t> block, bool checked, std::vector<TReiserFSItem>& items,
                        TReiserFSStatus* status)
{
    items.clear();
    const auto fail = [&](TReiserFSStatus why) {
        if (status) *status = why;
        items.clear();
        return false;
    };
    const int64_t size = static_cast<int64_t>(block.size());
    TReiserFSBlockHead head;
    if (!DecodeReiserFSBlockHead(block, 0, head)) return fail(TReiserFSStatus::OutOfRange);
    if (head.Level != REISERFS_LEAF_LEVEL) return fail(TReiserFSStatus::BadValue);
    int64_t count = head.ItemCount;
    const int64_t maxCount = (size - REISERFS_BLOCK_HEAD_SIZE) / REISERFS_ITEM_HEAD_SIZE;
    if (checked && count > maxCount) return fail(TReiserFSStatus::OutOfRange);
    if (checked && (count == 0 || head.FreeSpace >= size)) return fail(TReiserFSStatus::BadValue);
    count = std::min(count, maxCount);
    const int64_t bodyStart = ReiserFSItemHeadAt(count);
    for (int64_t i = 0; i < count; ++i) {
        TReiserFSItemHead ih;
        DecodeReiserFSItemHead(block, i, ih);
        TReiserFSItem item;
        item.ParentID = ih.Key.DirID;
        item.ObjectID = ih.Key.ObjectID;
        item.Count = ih.Count;
        item.Length = ih.Length;
        item.Offset = ih.Location;
        item.Version = ih.Version;
        item.Type = TypeOf(ih);
        const bool valid = item.Length > 0 && item.Offset >= bodyStart && item.Offset + item.Length <= size &&
                           item.Version < 3;
        if (!valid) {
            if (checked) return fail(item.Version >= 3 || item.Length == 0 ? TReiserFSStatus::BadValue
                                                                            : TReiserFSStatus::OutOfRange);
            continue;
        }
        items.push_back(item);
    }
    // The kernel leaves bytes 8 to 23 of a leaf it makes as the buffer held them: stray bytes there pass
    // when the items fill the block from its end, each before the one ahead of it, up to the free space.
    if (checked && !head.RightKeyZero) {
        int64_t end = size;
        for (const TReiserFSItem& item : items) {
            if (item.Offset + item.Length != end) return fail(TReiserFSStatus::BadValue);
            end = item.Offset;
        }
        if (end - bodyStart != head.FreeSpace) return fail(TReiserFSStatus::BadValue);
    }
    if (status) *status = TReiserFSStatus::Ok;
    return true;
}

void DecodeReiserFSDirectoryItem(std::span<const uint8_t> item, int64_t count, std::vector<TReiserFSName>& names)
{
    const int64_t length = static_cast<int64_t>(item.size());
    count = std::min(count, length / REISERFS_ENTRY_HEAD_SIZE);
    int64_t end = length;
    for (int64_t i = 0; i < count; ++i) {
        TReiserFSEntryHead entry;
        DecodeReiserFSEntryHead(item, i, entry);
        const int64_t location = entry.Location;
        // Names lie after the heads, each before the previous entry's name.
        if (location < count * REISERFS_ENTRY_HEAD_SIZE || location >= end) break;
        std::span<const uint8_t> bytes = item.subspan(static_cast<size_t>(location), static_cast<size_t>(end - location));
        end = location;
        const auto zero = std::find(bytes.begin(), bytes.end(), uint8_t(0));
        std::string name = DecodeBufferText(teUTF8, bytes, 0, zero - bytes.begin());
        if (name.empty() || name == "." || name == "..") continue;
        names.push_back({entry.DirID, entry.ObjectID, std::move(name)});
    }
}

namespace {

// One object as its items are met: kind, size and times from its stat item,
// the leaves that hold its data.
struct TObject {
    uint32_t ObjectID = 0;
    uint32_t DirID = 0;  // of its items' keys
    bool FromJournal = false;
    // A key search from the root finds all its items: one dirID, and the walk met nothing
    // wrong up to its end.
    bool Searchable = false;
    bool MixedDirs = false;
    bool HasStat = false, HasData = false, HasDirectory = false, OtherKind = false;
    bool Folder = false;
    int64_t Size = 0;
    int64_t Links = 0;  // names its stat item counts
    std::optional<uint32_t> Generation;
    TDateTime Accessed = 0, Modified = 0, Changed = 0;
    TInt64DynArray Leaves;
};

struct TNameRef {
    uint32_t ParentID = 0;
    std::string Name;
};

// An object's key, dirID first: a name belongs to the object whose key its entry gives.
uint64_t ObjectKeyOf(uint32_t dirID, uint32_t objectID) { return uint64_t(dirID) << 32 | objectID; }

int64_t FolderKey(uint32_t folder) { return folder == kReiserFSRootObject ? CLUSTER_ROOT_DIR : int64_t(folder); }

// Blocks met: a bitmap over the blocks the drive holds, a set for the others.
class TBlockSet {
public:
    void Limit(int64_t blocks) { limit_ = std::max<int64_t>(blocks, 0); }

    bool Contains(int64_t block) const
    {
        if (block < 0 || block >= limit_) return others_.count(block) > 0;
        const size_t word = static_cast<size_t>(block >> 6);
        return word < bits_.size() && (bits_[word] >> (block & 63) & 1);
    }

    // False when the block was met before.
    bool Insert(int64_t block)
    {
        if (block < 0 || block >= limit_) return others_.insert(block).second;
        const size_t word = static_cast<size_t>(block >> 6);
        if (word >= bits_.size()) bits_.resize(std::max(word + 1, std::min(bits_.size() * 2, size_t((limit_ + 63) >> 6))), 0);
        const uint64_t bit = uint64_t(1) << (block & 63);
        if (bits_[word] & bit) return false;
        bits_[word] |= bit;
        return true;
    }

private:
    int64_t limit_ = 0;
    std::vector<uint64_t> bits_;
    std::unordered_set<int64_t> others_;
};

// The (dirID, objectID) part of a key, which orders objects in the tree.
struct TObjectKey {
    uint32_t DirID = 0, ObjectID = 0;
    auto operator<=>(const TObjectKey&) const = default;
};
// The keys a node's items lie between, as its parents give them.
struct TKeyRange {
    TObjectKey Low{0, 0}, High{UINT32_MAX, UINT32_MAX};
};

class TReiserFSWalk {
public:
    // False stops the walk; number: the file's catalog entry, -1 when none.
    using TEmit = std::function<bool(TFile& file, int64_t& number)>;

    // intoCatalog: deleted objects the catalog holds already are dropped.
    TReiserFSWalk(TReiserFS& reader, PDriveInfo drive, int32_t driveNumber, bool intoCatalog, TEmit emit)
        : reader_(reader), drive_(drive), info_(ReiserFSInfoOf(*drive)), driveNumber_(driveNumber),
          intoCatalog_(intoCatalog), emit_(std::move(emit)), g_(BlockGeometryOf(*drive, info_.BlockSize))
    {
        // Blocks past the drive's end are rare (damage): the bitmap covers the drive.
        const int64_t bytes = drive->SectorsCount * std::max<int64_t>(DriveSectorSize(*drive), 0);
        if (info_.BlockSize > 0) analysed_.Limit(std::min(info_.TotalBlockCount, bytes / info_.BlockSize + 1));
    }

    bool Stopped() const { return stopped_ || !IsAnalysing; }

    // rootOnly: only the root's children, from the root node's first child.
    void Tree(bool withProgress, bool rootOnly = false)
    {
        withProgress_ = withProgress;
        rootOnly_ = rootOnly;
        Node(info_.RootBlock, false, std::min(info_.TreeHeight, kReiserFSMaxLevel) + 1, 0, TKeyRange());
        Flush();
        // Objects whose name the tree gives only after their own items (moved objects keep their old key).
        std::vector<TObject> waiting;
        waiting.swap(unnamed_);
        for (TObject& o : waiting)
            if (!Stopped() && !HandOver(o, false)) unnamed_.push_back(std::move(o));
        // The names that waited for their objects were freed in pieces.
        ReturnFreeHeapPages();
    }

    void Journal()
    {
        if (info_.JournalBlock <= 0 || info_.JournalSize <= 0 || info_.BlockSize <= 0) return;
        journal_ = true;
        std::vector<uint8_t> chunk;
        const int64_t bs = info_.BlockSize;
        // A journal that runs past what the source holds (a damaged size) is read as far as it goes.
        const int64_t heldBlocks =
            SectorsInSource(drive_, drive_->SectorsCount) * std::max<int64_t>(DriveSectorSize(*drive_), 0) / bs;
        const int64_t size = std::clamp<int64_t>(heldBlocks - info_.JournalBlock, 0, info_.JournalSize);
        for (int64_t i = 0; i < size && !Stopped(); i += kJournalChunkBlocks) {
            const int64_t count = std::min(kJournalChunkBlocks, size - i);
            chunk.assign(static_cast<size_t>(count * bs), 0);
            ReadVolumeBytes(drive_, g_, (info_.JournalBlock + i) * bs, count * bs, chunk.data());
            for (int64_t k = 0; k < count && !Stopped(); ++k) {
                const int64_t block = info_.JournalBlock + i + k;
                if (!analysed_.Insert(block)) continue;
                Parse(block, std::span<const uint8_t>(chunk).subspan(static_cast<size_t>(k * bs), static_cast<size_t>(bs)),
                      true, kReiserFSMaxLevel + 1, 0, TKeyRange());
            }
            if (withProgress_) ReportReaderProgress(0.95 + 0.05 * double(i + count) / double(size));
            ProcessMessages();
        }
        Flush();
    }

    // Leaves met outside every tree: their objects are deleted ones, named once all leaves are read.
    void Loose(const std::vector<int64_t>& blocks)
    {
        journal_ = true;
        for (size_t i = 0; i < blocks.size() && !Stopped(); ++i) Node(blocks[i], true, 2, 0, TKeyRange());
        Flush();
    }

    // Every object still waiting for a name is named from all names met; what has none is dropped.
    // Of an object's old copies (one key and generation) the newest goes first, where the first copy of
    // its key would: one with a stat item before one without, then the stat changed last, then the
    // longest. The others of its name add nothing.
    void Finish()
    {
        Flush();
        std::vector<TObject> waiting;
        waiting.swap(unnamed_);
        const auto rank = [](const TObject& o) { return std::tuple(o.HasStat, o.Changed, o.Size); };
        std::map<std::pair<uint64_t, int64_t>, size_t> newest;  // by key and generation (-1: none)
        for (size_t i = 0; i < waiting.size(); ++i) {
            const TObject& o = waiting[i];
            if (!o.FromJournal) continue;
            const auto [it, added] = newest.try_emplace(
                std::pair(ObjectKeyOf(o.DirID, o.ObjectID), o.Generation ? int64_t(*o.Generation) : int64_t(-1)), i);
            if (!added && rank(o) > rank(waiting[it->second])) it->second = i;
        }
        std::unordered_map<uint64_t, std::vector<size_t>> firsts;  // by key: the newest of each generation
        for (const auto& [key, i] : newest) firsts[key.first].push_back(i);
        for (auto& [key, list] : firsts)
            std::sort(list.begin(), list.end(), [&](size_t a, size_t b) { return rank(waiting[a]) > rank(waiting[b]); });
        std::vector<bool> done(waiting.size(), false);
        const auto handOver = [&](size_t k) {
            if (done[k]) return;
            done[k] = true;
            if (!HandOver(waiting[k], true)) ++info_.Damage.UnnamedObjects;
        };
        for (size_t i = waiting.size(); i-- > 0 && !Stopped();) {
            if (waiting[i].FromJournal)
                if (const auto f = firsts.find(ObjectKeyOf(waiting[i].DirID, waiting[i].ObjectID)); f != firsts.end()) {
                    for (const size_t k : f->second) handOver(k);
                    firsts.erase(f);
                }
            handOver(i);
        }
    }

private:
    // range: the keys the node's parents let it hold.
    void Node(int64_t block, bool checked, int64_t maxLevel, int depth, const TKeyRange& range)
    {
        if (Stopped() || block <= 0 || block >= info_.TotalBlockCount || depth > kReiserFSMaxLevel ||
            !analysed_.Insert(block)) {
            suspect_ = true;
            return;
        }
        // One buffer for every node: a node's children are copied out before any is read.
        node_.resize(static_cast<size_t>(info_.BlockSize));
        if (ReadVolumeBytes(drive_, g_, block * info_.BlockSize, info_.BlockSize, node_.data()) > 0) {
            ++info_.Damage.UnreadableBlocks;
            suspect_ = true;
            return;
        }
        ProcessMessages();
        Parse(block, node_, checked, maxLevel, depth, range);
    }

    void Parse(int64_t block, std::span<const uint8_t> buf, bool checked, int64_t maxLevel, int depth,
               const TKeyRange& range)
    {
        TReiserFSBlockHead head;
        DecodeReiserFSBlockHead(buf, 0, head);
        const int64_t level = head.Level;
        if (level < 1 || level >= maxLevel) {
            Reject(TReiserFSStatus::BadValue);
            return;
        }
        // A key search steps down one level at a time.
        if (depth > 0 && level != maxLevel - 1) suspect_ = true;
        // The root's level is one below the tree height (a leaf root: height 2). A node of another
        // level is a node of the tree, not its top: the superblock names the wrong block.
        if (depth == 0 && !journal_ && block == info_.RootBlock && level != info_.TreeHeight - 1)
            info_.Damage.RootLevel = level;
        if (level == REISERFS_LEAF_LEVEL) {
            Leaf(block, buf, checked, range);
            return;
        }
        const int64_t count = head.ItemCount, size = static_cast<int64_t>(buf.size());
        // n keys, then n + 1 child pointers, inside the block.
        if (ReiserFSInternalKeyAt(count) + (count + 1) * REISERFS_CHILD_SIZE > size) {
            Reject(TReiserFSStatus::OutOfRange);
            return;
        }
        if (checked && !head.RightKeyZero) {
            Reject(TReiserFSStatus::BadValue);
            return;
        }
        // The node's buffer is reused by its children: what the loop needs is copied out first.
        std::vector<TReiserFSChild> children;
        std::vector<std::array<uint8_t, REISERFS_KEY_SIZE>> keys;
        // Child i lies between keys i - 1 and i, which lie in order inside the node's range.
        std::vector<TObjectKey> bounds{range.Low};
        for (int64_t i = 0; i <= count; ++i) {
            TReiserFSChild child;
            DecodeReiserFSChild(buf, count, i, child);
            children.push_back(child);
            TReiserFSKey key;
            if (i < count && DecodeReiserFSInternalKey(buf, i, key)) {
                bounds.push_back({key.DirID, key.ObjectID});
                const std::span<const uint8_t> raw = ReiserFSKeyBytes(buf, ReiserFSInternalKeyAt(i));
                std::copy(raw.begin(), raw.end(), keys.emplace_back().begin());
            }
        }
        bounds.push_back(range.High);
        if (int64_t(bounds.size()) != count + 2 || !std::is_sorted(bounds.begin(), bounds.end())) suspect_ = true;
        const bool isRoot = block == info_.RootBlock && !journal_;
        for (size_t i = 0; i < children.size() && !Stopped(); ++i) {
            int64_t child = children[i].Block;
            if (child == 0) suspect_ = true;
            const TKeyRange childRange = i + 1 < bounds.size() ? TKeyRange{bounds[i], bounds[i + 1]} : range;
            // A pointer of the tree past the volume lost its node, which may still stand near its siblings.
            // (A key search from the root would take the pointer as it stands: the walk's objects keep their leaves.)
            if (!journal_ && child >= info_.TotalBlockCount) {
                suspect_ = true;
                ++info_.Damage.ChildrenPastVolume;
                const std::span<const uint8_t> firstKey =
                    i > 0 && i <= keys.size() ? std::span<const uint8_t>(keys[i - 1]) : std::span<const uint8_t>();
                child = FindLostChild(level - 1, children[i].Size, firstKey, childRange,
                                      {i > 0 ? children[i - 1].Block : 0, i + 1 < children.size() ? children[i + 1].Block : 0, block});
                if (child > 0) ++info_.Damage.ChildrenFound;
            }
            if (child != 0) Node(child, checked, level, depth + 1, childRange);
            if (isRoot && withProgress_) ReportReaderProgress(0.95 * double(i + 1) / double(children.size()));
            if (isRoot && rootOnly_) break;
        }
    }

    // The node a child pointer lost: a block not met yet, of the child's level and used size, whose
    // keys lie in the child's range and, for a leaf, whose first item's key is the one before the
    // pointer. Searched around the hints (its siblings, its parent); 0 when none is found.
    int64_t FindLostChild(int64_t level, int64_t usedSize, std::span<const uint8_t> firstKey, const TKeyRange& range,
                          std::initializer_list<int64_t> hints)
    {
        const int64_t bs = info_.BlockSize;
        if (level < 1 || usedSize <= 0 || usedSize > bs - REISERFS_BLOCK_HEAD_SIZE) return 0;
        std::vector<uint8_t> chunk;
        const auto fits = [&](std::span<const uint8_t> node) {
            TReiserFSBlockHead head;
            // (The head's right key is not tested: the kernel leaves old bytes there in some leaves.)
            if (!DecodeReiserFSBlockHead(node, 0, head) || head.Level != level || head.ItemCount == 0 ||
                bs - REISERFS_BLOCK_HEAD_SIZE - head.FreeSpace != usedSize)
                return false;
            const int64_t keys = head.ItemCount;
            for (int64_t k = 0; k < keys; ++k) {
                TReiserFSKey key;
                const bool leaf = level == REISERFS_LEAF_LEVEL;
                const int64_t at = leaf ? ReiserFSItemHeadAt(k) : ReiserFSInternalKeyAt(k);
                if (at + REISERFS_KEY_SIZE > bs || !DecodeReiserFSKey(node, at, key)) return false;
                const TObjectKey object{key.DirID, key.ObjectID};
                if (object < range.Low || range.High < object) return false;
                if (leaf && k == 0 && !firstKey.empty() &&
                    !std::equal(firstKey.begin(), firstKey.end(), node.begin() + at))
                    return false;
            }
            return true;
        };
        for (const int64_t hint : hints) {
            if (hint <= 0 || hint >= info_.TotalBlockCount) continue;
            const int64_t from = std::max<int64_t>(1, hint - kLostChildReach);
            const int64_t to = std::min(info_.TotalBlockCount, hint + kLostChildReach);
            for (int64_t b = from; b < to && !Stopped(); b += kJournalChunkBlocks) {
                const int64_t count = std::min(kJournalChunkBlocks, to - b);
                chunk.assign(static_cast<size_t>(count * bs), 0);
                ReadVolumeBytes(drive_, g_, b * bs, count * bs, chunk.data());
                for (int64_t k = 0; k < count; ++k) {
                    const auto node = std::span<const uint8_t>(chunk).subspan(size_t(k * bs), size_t(bs));
                    if (!analysed_.Contains(b + k) && fits(node)) return b + k;
                }
                ProcessMessages();
            }
        }
        return 0;
    }

    void Leaf(int64_t block, std::span<const uint8_t> buf, bool checked, const TKeyRange& range)
    {
        std::vector<TReiserFSItem> items;
        TReiserFSStatus status = TReiserFSStatus::Ok;
        if (!DecodeReiserFSLeaf(buf, checked, items, &status)) {
            Reject(status);
            return;
        }
        for (const TReiserFSItem& item : items) {
            // Items in key order across the walk, each inside its leaf's range.
            const TObjectKey key{item.ParentID, item.ObjectID};
            if (key < lastKey_ || key < range.Low || range.High < key) suspect_ = true;
            lastKey_ = key;
            // A second stat item is another copy of the object (the journal's copies of one leaf follow each other).
            const bool again = item.Type == ritStat && current_ && (current_->HasStat || current_->OtherKind);
            if (!current_ || current_->ObjectID != item.ObjectID || again) {
                Flush();
                current_.emplace();
                current_->ObjectID = item.ObjectID;
                current_->DirID = item.ParentID;
                current_->FromJournal = journal_;
            }
            TObject& o = *current_;
            if (item.ParentID != o.DirID) o.MixedDirs = true;
            const std::span<const uint8_t> body = buf.subspan(static_cast<size_t>(item.Offset), static_cast<size_t>(item.Length));
            switch (item.Type) {
            case ritStat: {
                const int64_t kind = (ReiserFSStatMode(body) & 0xF000) >> 12;
                if (kind != 4 && kind != 8) {
                    o.OtherKind = true;
                    break;
                }
                TReiserFSStat stat;
                if (!DecodeReiserFSStat(body, stat)) break;
                o.HasStat = true;
                o.Folder = kind == 4;
                o.Size = std::max<int64_t>(stat.Size, 0);
                o.Links = stat.Links;
                if (stat.HasGeneration) o.Generation = stat.Generation;
                o.Accessed = UnixTimeToLocal(stat.Accessed);
                o.Modified = UnixTimeToLocal(stat.Modified);
                o.Changed = UnixTimeToLocal(stat.Changed);
                break;
            }
            case ritDirect:
            case ritIndirect:
                o.HasData = true;
                if (o.Leaves.empty() || o.Leaves.back() != block) o.Leaves.push_back(block);
                break;
            case ritDirectory: {
                o.HasDirectory = true;
                std::vector<TReiserFSName> names;
                DecodeReiserFSDirectoryItem(body, item.Count, names);
                if (journal_) {
                    for (TReiserFSName& n : names) {
                        std::vector<TNameRef>& known = journalNames_[ObjectKeyOf(n.DirID, n.ObjectID)];
                        if (std::none_of(known.begin(), known.end(), [&](const TNameRef& r) {
                                return r.ParentID == item.ObjectID && r.Name == n.Name;
                            }))
                            known.push_back({item.ObjectID, std::move(n.Name)});
                    }
                } else {
                    for (const TReiserFSName& n : names) LiveName(n, item.ObjectID);
                }
                break;
            }
            case ritOther: break;
            }
        }
    }

    // A node of the tree that failed its checks (the journal's blocks are mostly no nodes).
    void Reject(TReiserFSStatus why)
    {
        suspect_ = true;
        if (journal_) return;
        ++info_.Damage.RejectedNodes;
        if (why == TReiserFSStatus::OutOfRange) ++info_.Damage.NodesOutOfRange;
        if (why == TReiserFSStatus::BadValue) ++info_.Damage.NodesBadValue;
    }

    // A name of the live tree. A second one for the same object (its key's dirID too) is a hard link.
    void LiveName(const TReiserFSName& n, uint32_t folder)
    {
        const size_t slot = liveNames_.Find(n.ObjectID);
        if (slot != TLiveNames::kNone && liveNames_.KeyDir(slot) == n.DirID) {
            if (liveNames_.ParentCluster(slot) == FolderKey(folder) && liveNames_.Name(slot) == n.Name) return;
            links_.emplace(n.ObjectID, TNameRef{folder, n.Name});
            return;
        }
        liveNames_.Set(n.ObjectID, folder, n.Name, n.DirID);
    }

    // The names the live tree gave the object so far (0 when none is its own).
    int64_t LiveNamesOf(const TObject& o) const
    {
        const size_t slot = liveNames_.Find(o.ObjectID);
        if (slot == TLiveNames::kNone || liveNames_.KeyDir(slot) != o.DirID) return 0;
        return 1 + static_cast<int64_t>(links_.count(o.ObjectID));
    }

    void Flush()
    {
        if (!current_) return;
        TObject o = std::move(*current_);
        current_.reset();
        if (o.OtherKind || (!o.HasStat && !o.HasData && !o.HasDirectory)) return;
        // The root folder is the drive's root: no entry names it, and it is no entry of its own.
        if (o.ObjectID == kReiserFSRootObject) return;
        o.Searchable = !o.FromJournal && !o.MixedDirs && !suspect_;
        // The tree's objects go out as soon as their names are known (a file of several links once
        // the tree gave them all, or ended); the journal's wait for all its names.
        const bool moreLinks = !o.FromJournal && o.HasStat && !o.Folder && o.Links > LiveNamesOf(o);
        if (o.FromJournal || moreLinks || !HandOver(o, false)) unnamed_.push_back(std::move(o));
    }

    // Where the catalog finds an object's data: a live file that a key search finds (its dirID is
    // the folder naming it) keeps no leaves, the reader searches the tree for them. One leaf, or
    // two that follow each other on disk (fragmented), go in as the first one's sector, which the
    // catalog keeps in a few bytes; others as a list. Sector 0 holds no leaf: a file that the search
    // may not find, and has no leaves, reads empty.
    void PlaceData(TFile& file, const TObject& o, bool live)
    {
        TFileInfo& f = file.FileInfo;
        f.FirstSector = -1;
        f.FirstClusters.clear();
        const int64_t spb = info_.SectorsPerBlock;
        const TInt64DynArray& leaves = o.Leaves;
        const bool searched = live && !f.blnFolder && o.Searchable &&
                              ReiserFSKeyDirOf(file.ParentCluster) == int64_t(o.DirID);
        const bool inSector = spb > 0 && !leaves.empty() && leaves[0] > 0 && leaves[0] <= INT64_MAX / spb &&
                              (leaves.size() == 1 || (leaves.size() == 2 && leaves[1] == leaves[0] + 1));
        if (searched) return;
        if (inSector)
            f.FirstSector = leaves[0] * spb;
        else if (leaves.empty() && live && !f.blnFolder)
            f.FirstSector = 0;
        else
            f.FirstClusters = leaves;
    }

    // False when no name is known for the object (yet). A name is the object's when its entry gives
    // the object's whole key: an object ID freed and given to a later object names that one.
    bool HandOver(TObject& o, bool final)
    {
        const size_t live = liveNames_.Find(o.ObjectID);
        bool named = live != TLiveNames::kNone && liveNames_.KeyDir(live) == o.DirID;
        // An old copy takes the live name only from an object of its own kind: a deleted file's ID
        // given to a new folder of the same folder names that folder.
        if (named && o.FromJournal && o.HasStat && liveNames_.InCatalog(live))
            named = Files.IsFolder(liveNames_.CatalogNumber(live)) == o.Folder;
        // Nor from the live object when their generations differ: the key was freed and taken again.
        if (named && o.FromJournal && o.Generation) {
            const std::optional<uint32_t> now = LiveGeneration(o.DirID, o.ObjectID);
            named = !now || *now == *o.Generation;
        }
        // Of the journal's names for the key, the last met that is not the live tree's name of
        // another object of that key.
        const TNameRef* journalName = nullptr;
        if (!named && final) {
            const bool other = live != TLiveNames::kNone && liveNames_.KeyDir(live) == o.DirID;
            if (auto j = journalNames_.find(ObjectKeyOf(o.DirID, o.ObjectID)); j != journalNames_.end())
                for (const TNameRef& n : j->second)
                    if (!other || liveNames_.ParentCluster(live) != FolderKey(n.ParentID) || liveNames_.Name(live) != n.Name)
                        journalName = &n;
        }
        if (!named && !journalName) return false;
        const bool deleted = o.FromJournal || journalName != nullptr;
        TFile file;
        TFileInfo& f = file.FileInfo;
        TFiles::ClearInfo(f, driveNumber_);
        if (named) {
            file.ParentCluster = liveNames_.ParentCluster(live);
            f.strName = liveNames_.Name(live);
        } else {
            file.ParentCluster = FolderKey(journalName->ParentID);
            f.strName = journalName->Name;
        }
        f.FirstCluster = o.ObjectID;
        f.blnDeleted = deleted;
        // Without a stat item the items tell the kind: data makes a file, entries a folder.
        f.blnFolder = o.HasStat ? o.Folder : !o.HasData;
        f.aSize = f.blnFolder ? 0 : o.Size;
        f.TimeStamp.dtAccessed = o.Accessed;
        f.TimeStamp.dtModified = o.Modified;
        f.TimeStamp.dtMetadataModified = o.Changed;
        f.blnFragmented = o.Leaves.size() > 1;
        PlaceData(file, o, named && !deleted);
        if (deleted && !f.blnFolder && !o.HasStat && drive_ && reader_.LoadFileData(drive_, file)) {
            f.aSize = BlockRunsLength(reader_.FLastFileData.Runs) * info_.BlockSize +
                      static_cast<int64_t>(reader_.FLastFileData.Inline.size());
        }
        f.DefaultSize = f.aSize;
        if (!Emit(file, deleted)) return true;
        int64_t number = lastNumber_;
        // The catalog keeps the name from now on.
        if (named && number >= 0 && !liveNames_.InCatalog(live) && Files.Name(number) == f.strName &&
            Files.ParentCluster(number) == file.ParentCluster)
            liveNames_.ToCatalog(live, number);
        // A file of several links is listed in each folder that names it.
        if (!named) return true;
        const auto [first, last] = links_.equal_range(o.ObjectID);
        for (auto it = first; it != last && !Stopped(); ++it) {
            file.ParentCluster = FolderKey(it->second.ParentID);
            f.strName = it->second.Name;
            PlaceData(file, o, !deleted);
            Emit(file, deleted);
        }
        links_.erase(first, last);
        return true;
    }

    // The generation of the live tree's stat item of the key, searched once per key.
    std::optional<uint32_t> LiveGeneration(uint32_t dirID, uint32_t objectID)
    {
        const auto placed = liveGenerations_.try_emplace(ObjectKeyOf(dirID, objectID));
        std::optional<uint32_t>& generation = placed.first->second;
        if (!placed.second || !drive_) return generation;
        SearchReiserFSObject(reader_, drive_, dirID, objectID, 1, [&](std::span<const uint8_t> leaf, const TReiserFSItem& item) {
            TReiserFSStat stat;
            if (item.Type == ritStat && !generation &&
                DecodeReiserFSStat(leaf.subspan(size_t(item.Offset), size_t(item.Length)), stat) && stat.HasGeneration)
                generation = stat.Generation;
        });
        return generation;
    }

    // To the catalog or the listing; False when the listing stops.
    bool Emit(TFile& file, bool deleted)
    {
        lastNumber_ = -1;
        if (rootOnly_ && file.ParentCluster != CLUSTER_ROOT_DIR) return true;
        if (deleted && intoCatalog_ && Files.IsAdded(file.FileInfo, file.ParentCluster)) return true;
        if (!emit_(file, lastNumber_)) stopped_ = true;
        return !stopped_;
    }

    TReiserFS& reader_;
    PDriveInfo drive_;
    TReiserFSInfo& info_;
    int32_t driveNumber_;
    bool intoCatalog_;
    TEmit emit_;
    TBlockGeometry g_;
    bool stopped_ = false, journal_ = false, withProgress_ = false, rootOnly_ = false;
    bool suspect_ = false;  // the walk met something a key search could read otherwise
    TObjectKey lastKey_;
    TBlockSet analysed_;
    std::vector<uint8_t> node_;
    std::optional<TObject> current_;
    std::vector<TObject> unnamed_;
    TLiveNames liveNames_;
    std::unordered_multimap<uint32_t, TNameRef> links_;  // the live tree's further names of an object
    std::unordered_map<uint64_t, std::vector<TNameRef>> journalNames_;  // by the key each names, in the order met
    std::unordered_map<uint64_t, std::optional<uint32_t>> liveGenerations_;  // by key
    int64_t lastNumber_ = -1;  // the catalog entry the last Emit made
};

}  // namespace

void TReiserFS::DoBeforeAnalyse(TDriveContext context) { ReiserFSInfoOf(context.Drive).Damage = TReiserFSDamage(); }

void TReiserFS::DoAfterAnalyse(TDriveContext) {}

void TReiserFS::AnalyseSystem(TDriveContext context)
{
    TDriveInfo& drive = context.Drive;
    RunReaderAnalysis(drive, {
        [&] { DoBeforeAnalyse(context); },
        [&] { return GetDriveInfo(&drive); },
        [&] {
            std::vector<int64_t> deleted;
            TReiserFSWalk walk(*this, &drive, context.Number, true, [&](TFile& file, int64_t& number) {
                number = Files.Add(file.FileInfo, file.ParentCluster, true);
                if (number >= 0 && file.FileInfo.blnDeleted && !file.FileInfo.blnFolder) deleted.push_back(number);
                return true;
            });
            walk.Tree(true);
            if (IsAnalysing) walk.Journal();
            if (IsAnalysing) walk.Finish();
            if (IsAnalysing) MarkReusedDeleted(&drive, deleted);
        },
        [&] { DoAfterAnalyse(context); },
        nullptr,
    });
}

void TReiserFS::AnalyseLooseLeaves(TDriveContext context, const std::vector<int64_t>& blocks)
{
    TReiserFSWalk walk(*this, &context.Drive, context.Number, true, [](TFile& file, int64_t& number) {
        number = Files.Add(file.FileInfo, file.ParentCluster, true);
        return true;
    });
    walk.Loose(blocks);
    if (IsAnalysing) walk.Finish();
}

void TReiserFS::GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten)
{
    if (!drive || !IsAnalysing || !GetDriveInfo(drive)) return;
    bool canBreak = false;
    TReiserFSWalk walk(*this, drive, -1, false, [&](TFile& file, int64_t&) {
        result.push_back(file);
        if (onFilesGotten) onFilesGotten(drive, TFileArray{file}, canBreak);
        return !canBreak;
    });
    walk.Tree(false, rootDirOnly);
}
