// ReiserFS tree: leaves and their items, the walk from the root into the
// catalog, and the journal's copies of old leaves, whose objects that the
// tree no longer holds become deleted files.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/reiserfs/e_uReiserFS.h"
#include "engine/sectors/e_uReadSectors.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"
#include "platform/HugePages.h"

namespace {

constexpr uint32_t kRootObject = 2;
constexpr int64_t kMaxLevel = kReiserFSMaxLevel;
constexpr int64_t kJournalChunkBlocks = 32;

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
    if (checked && (count == 0 || head.FreeSpace >= size || !head.RightKeyZero)) return fail(TReiserFSStatus::BadValue);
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
        names.push_back({entry.ObjectID, std::move(name)});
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
    TDateTime Accessed = 0, Modified = 0, Changed = 0;
    TInt64DynArray Leaves;
};

struct TNameRef {
    uint32_t ParentID = 0;
    std::string Name;
};

// The latest name the tree gives each object, by object ID: open addressing
// on 4-byte slots that hold no ID, only a few bits of its hash and a value:
// the ID is in what the value places. A name waiting for its object is a
// record in arena chunks (object, parent, length and bytes) whose place is
// the value; once the object is in the catalog under that name, the value is
// the catalog entry (whose first cluster is the ID) and the record is
// released. A chunk whose records are all released is freed; once the chunks
// hold over twice the waiting records' bytes, the records of the chunks under
// half live move to the last one and those chunks are freed. Past the arena's
// bound, names wait in a map.
class TLiveNames {
public:
    static constexpr size_t kNone = ~size_t(0);

    size_t Find(uint32_t objectID) const
    {
        if (count_ == 0) return kNone;
        const uint32_t tag = Tag(objectID);
        for (size_t i = Home(objectID);; i = (i + 1) & mask_) {
            if (slots_[i] == kEmpty) return kNone;
            if ((slots_[i] & kTagMask) == tag && KeyOf(i) == objectID) return i;
        }
    }

    void Set(uint32_t objectID, uint32_t parentID, std::string_view name)
    {
        if ((count_ + 1) * 8 > slots_.size() * 7) Grow();
        const uint32_t tag = Tag(objectID);
        size_t i = Home(objectID);
        while (slots_[i] != kEmpty && !((slots_[i] & kTagMask) == tag && KeyOf(i) == objectID)) i = (i + 1) & mask_;
        if (slots_[i] == kEmpty) {
            ++count_;
        } else if (Pending(i)) {
            Release(objectID, Value(i));
        }
        slots_[i] = kPendingBit | tag | Store(objectID, parentID, name, i);
        MaybeCompact();
    }

    bool InCatalog(size_t slot) const { return !Pending(slot); }
    int64_t ParentCluster(size_t slot) const
    {
        if (!Pending(slot)) return Files.ParentCluster(base_ + Value(slot));
        const uint32_t parent = Record(slot).ParentID;
        return parent == kRootObject ? CLUSTER_ROOT_DIR : parent;
    }
    std::string_view Name(size_t slot) const
    {
        if (!Pending(slot)) return Files.Name(base_ + Value(slot));
        return Record(slot).Name;
    }

    // The object went into the catalog as entry `number` under the slot's name.
    void ToCatalog(size_t slot, int64_t number)
    {
        if (base_ < 0) base_ = number;
        const uint32_t objectID = KeyOf(slot);
        if (number < base_ || number - base_ >= int64_t(kOverflow) || Files.FirstCluster(number) != objectID) return;
        const uint32_t value = Value(slot);
        slots_[slot] = (slots_[slot] & kTagMask) | uint32_t(number - base_);
        Release(objectID, value);
        MaybeCompact();
    }

private:
    static constexpr uint32_t kPendingBit = uint32_t(1) << 31;
    static constexpr int kTagShift = 28;
    static constexpr uint32_t kTagMask = uint32_t(7) << kTagShift;
    static constexpr uint32_t kValueMask = (uint32_t(1) << kTagShift) - 1;
    // A waiting name's place, in 4-byte units: chunk and unit.
    static constexpr int kUnitBits = 16;
    static constexpr size_t kChunkBytes = size_t(4) << kUnitBits;
    static constexpr size_t kMaxChunks = size_t(1) << (kTagShift - kUnitBits);
    static constexpr uint32_t kOverflow = kValueMask;  // no record starts there; no catalog entry is placed there
    static constexpr uint32_t kEmpty = ~kPendingBit;
    static constexpr size_t kHead = 10;  // object (4 bytes), parent (4 bytes), length (2 bytes)

    struct TChunk {
        std::unique_ptr<char[]> Data;
        size_t Used = 0, Live = 0;
    };
    struct TRecord {
        uint32_t ObjectID = 0, ParentID = 0;
        std::string_view Name;
    };
    struct TOverflowName {
        size_t Slot = 0;
        uint32_t ParentID = 0;
        std::string Name;
    };

    uint32_t Value(size_t slot) const { return slots_[slot] & kValueMask; }
    bool Pending(size_t slot) const { return slots_[slot] & kPendingBit; }
    uint64_t Hash(uint32_t objectID) const { return uint64_t(objectID) * 0x9E3779B97F4A7C15ull; }
    size_t Home(uint32_t objectID) const { return static_cast<size_t>(Hash(objectID) >> shift_) & mask_; }
    // Bits of the hash below those any table size takes for the home slot.
    uint32_t Tag(uint32_t objectID) const { return uint32_t(Hash(objectID) >> 4) & kTagMask; }
    static size_t ChunkOf(uint32_t value) { return value >> kUnitBits; }
    static size_t OffsetOf(uint32_t value) { return size_t(value & ((uint32_t(1) << kUnitBits) - 1)) * 4; }
    static size_t RecordBytes(size_t nameBytes) { return (kHead + nameBytes + 3) / 4 * 4; }

    // The object ID of an occupied slot.
    uint32_t KeyOf(size_t slot) const
    {
        if (!Pending(slot)) return uint32_t(Files.FirstCluster(base_ + Value(slot)));
        return Record(slot).ObjectID;
    }

    TRecord Record(size_t slot) const
    {
        const uint32_t value = Value(slot);
        if (value == kOverflow) {
            const uint32_t objectID = overflowBySlot_.at(slot);
            const TOverflowName& o = overflow_.at(objectID);
            return {objectID, o.ParentID, o.Name};
        }
        const char* at = chunks_[ChunkOf(value)].Data.get() + OffsetOf(value);
        TRecord r;
        uint16_t length = 0;
        std::memcpy(&r.ObjectID, at, 4);
        std::memcpy(&r.ParentID, at + 4, 4);
        std::memcpy(&length, at + 8, 2);
        r.Name = {at + kHead, length};
        return r;
    }

    // A chunk with room for `bytes` more at its end; kNone when the bound is reached.
    size_t Tail(size_t bytes)
    {
        if (tail_ != kNone && chunks_[tail_].Used + bytes <= kChunkBytes) return tail_;
        size_t index = kNone;
        if (!freeChunks_.empty()) {
            index = freeChunks_.back();
            freeChunks_.pop_back();
        } else if (chunks_.size() < kMaxChunks) {
            index = chunks_.size();
            chunks_.emplace_back();
        } else {
            return kNone;
        }
        chunks_[index].Data.reset(new char[kChunkBytes]);
        chunks_[index].Used = chunks_[index].Live = 0;
        ++allocated_;
        tail_ = index;
        return index;
    }

    // The record's place; kOverflow when no chunk has room.
    uint32_t Append(uint32_t objectID, uint32_t parentID, std::string_view name)
    {
        if (name.size() > 0xFFFF) return kOverflow;
        const size_t bytes = RecordBytes(name.size());
        const size_t index = Tail(bytes);
        if (index == kNone) return kOverflow;
        TChunk& c = chunks_[index];
        char* at = c.Data.get() + c.Used;
        const uint16_t length = uint16_t(name.size());
        std::memcpy(at, &objectID, 4);
        std::memcpy(at + 4, &parentID, 4);
        std::memcpy(at + 8, &length, 2);
        std::copy(name.begin(), name.end(), at + kHead);
        const uint32_t place = uint32_t(index << kUnitBits | c.Used / 4);
        c.Used += bytes;
        c.Live += bytes;
        live_ += bytes;
        return place;
    }

    uint32_t Store(uint32_t objectID, uint32_t parentID, std::string_view name, size_t slot)
    {
        const uint32_t place = Append(objectID, parentID, name);
        if (place == kOverflow) {
            overflow_[objectID] = {slot, parentID, std::string(name)};
            overflowBySlot_[slot] = objectID;
        }
        return place;
    }

    void Release(uint32_t objectID, uint32_t value)
    {
        if (value == kOverflow) {
            if (const auto o = overflow_.find(objectID); o != overflow_.end()) {
                overflowBySlot_.erase(o->second.Slot);
                overflow_.erase(o);
            }
            return;
        }
        const size_t index = ChunkOf(value);
        TChunk& c = chunks_[index];
        uint16_t length = 0;
        std::memcpy(&length, c.Data.get() + OffsetOf(value) + 8, 2);
        c.Live -= RecordBytes(length);
        live_ -= RecordBytes(length);
        if (c.Live > 0) return;
        if (index == tail_) {
            c.Used = 0;
            return;
        }
        c.Data.reset();
        c.Used = 0;
        freeChunks_.push_back(index);
        --allocated_;
        // A chunk freed inside the heap stays resident until handed back.
        if (!compacting_) ReturnFreeHeapPages();
    }

    void MaybeCompact()
    {
        if (allocated_ >= 4 && allocated_ * kChunkBytes > 2 * live_ + 2 * kChunkBytes) Compact();
    }

    // The waiting names of the chunks under half live move to the last chunk, and those are freed.
    void Compact()
    {
        std::vector<bool> sparse(chunks_.size(), false);
        bool any = false;
        for (size_t k = 0; k < chunks_.size(); ++k) {
            sparse[k] = k != tail_ && chunks_[k].Data && chunks_[k].Live * 2 < kChunkBytes;
            any = any || sparse[k];
        }
        if (!any) return;
        bool freed = false;
        compacting_ = true;
        for (size_t i = 0; i < slots_.size(); ++i) {
            const uint32_t value = Value(i);
            if (slots_[i] == kEmpty || !Pending(i) || value == kOverflow) continue;
            const size_t from = ChunkOf(value);
            if (!sparse[from]) continue;
            // The old record stays until the new one is written.
            const TRecord r = Record(i);
            const uint32_t place = Append(r.ObjectID, r.ParentID, r.Name);
            if (place == kOverflow) continue;
            slots_[i] = (slots_[i] & (kPendingBit | kTagMask)) | place;
            Release(r.ObjectID, value);
            // A freed chunk's place may be taken anew by the records moving.
            if (!chunks_[from].Data) {
                sparse[from] = false;
                freed = true;
            }
        }
        compacting_ = false;
        if (freed) ReturnFreeHeapPages();
    }

    void Place(uint32_t objectID, uint32_t slot)
    {
        size_t i = Home(objectID);
        while (slots_[i] != kEmpty) i = (i + 1) & mask_;
        slots_[i] = slot;
        if ((slot & kPendingBit) && (slot & kValueMask) == kOverflow) {
            overflow_.at(objectID).Slot = i;
            overflowBySlot_[i] = objectID;
        }
    }

    void Grow()
    {
        // The IDs of the slots, read before any moves.
        std::vector<uint32_t> keys(slots_.size());
        for (size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i] != kEmpty) keys[i] = KeyOf(i);
        std::vector<uint32_t> old;
        old.swap(slots_);
        const size_t size = old.empty() ? 1024 : old.size() * 2;
        overflowBySlot_.clear();
        slots_.assign(size, kEmpty);
        mask_ = size - 1;
        shift_ = 64 - std::countr_zero(size);
        for (size_t i = 0; i < old.size(); ++i)
            if (old[i] != kEmpty) Place(keys[i], old[i]);
        old = {};
        keys = {};
        ReturnFreeHeapPages();
    }

    std::vector<uint32_t> slots_;
    size_t mask_ = 0, count_ = 0;
    int shift_ = 64;
    int64_t base_ = -1;  // the catalog entry slots count from
    std::vector<TChunk> chunks_;
    std::vector<size_t> freeChunks_;
    size_t tail_ = kNone, allocated_ = 0, live_ = 0;
    bool compacting_ = false;
    std::unordered_map<uint32_t, TOverflowName> overflow_;
    std::unordered_map<size_t, uint32_t> overflowBySlot_;
};

// Blocks met: a bitmap over the blocks the drive holds, a set for the others.
class TBlockSet {
public:
    void Limit(int64_t blocks) { limit_ = std::max<int64_t>(blocks, 0); }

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
        Node(info_.RootBlock, false, std::min(info_.TreeHeight, kMaxLevel) + 1, 0, TKeyRange());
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
        if (info_.JournalBlock <= 0 || info_.JournalSize <= 0) return;
        journal_ = true;
        std::vector<uint8_t> chunk;
        const int64_t bs = info_.BlockSize;
        for (int64_t i = 0; i < info_.JournalSize && !Stopped(); i += kJournalChunkBlocks) {
            const int64_t count = std::min(kJournalChunkBlocks, info_.JournalSize - i);
            chunk.assign(static_cast<size_t>(count * bs), 0);
            ReadVolumeBytes(drive_, g_, (info_.JournalBlock + i) * bs, count * bs, chunk.data());
            for (int64_t k = 0; k < count && !Stopped(); ++k) {
                const int64_t block = info_.JournalBlock + i + k;
                if (!analysed_.Insert(block)) continue;
                Parse(block, std::span<const uint8_t>(chunk).subspan(static_cast<size_t>(k * bs), static_cast<size_t>(bs)),
                      true, kMaxLevel + 1, 0, TKeyRange());
            }
            if (withProgress_) ReportReaderProgress(0.95 + 0.05 * double(i + count) / double(info_.JournalSize));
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
    void Finish()
    {
        Flush();
        std::vector<TObject> waiting;
        waiting.swap(unnamed_);
        for (auto it = waiting.rbegin(); it != waiting.rend() && !Stopped(); ++it) {
            if (!HandOver(*it, true)) ++info_.Damage.UnnamedObjects;
        }
    }

private:
    // range: the keys the node's parents let it hold.
    void Node(int64_t block, bool checked, int64_t maxLevel, int depth, const TKeyRange& range)
    {
        if (Stopped() || block <= 0 || block >= info_.TotalBlockCount || depth > kMaxLevel || !analysed_.Insert(block)) {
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
        std::vector<int64_t> children;
        // Child i lies between keys i - 1 and i, which lie in order inside the node's range.
        std::vector<TObjectKey> bounds{range.Low};
        for (int64_t i = 0; i <= count; ++i) {
            TReiserFSChild child;
            DecodeReiserFSChild(buf, count, i, child);
            children.push_back(child.Block);
            TReiserFSKey key;
            if (i < count && DecodeReiserFSInternalKey(buf, i, key)) bounds.push_back({key.DirID, key.ObjectID});
        }
        bounds.push_back(range.High);
        if (int64_t(bounds.size()) != count + 2 || !std::is_sorted(bounds.begin(), bounds.end())) suspect_ = true;
        const bool isRoot = block == info_.RootBlock && !journal_;
        for (size_t i = 0; i < children.size() && !Stopped(); ++i) {
            if (children[i] == 0) suspect_ = true;
            const TKeyRange childRange = i + 1 < bounds.size() ? TKeyRange{bounds[i], bounds[i + 1]} : range;
            if (children[i] != 0) Node(children[i], checked, level, depth + 1, childRange);
            if (isRoot && withProgress_) ReportReaderProgress(0.95 * double(i + 1) / double(children.size()));
            if (isRoot && rootOnly_) break;
        }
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
            if (!current_ || current_->ObjectID != item.ObjectID) {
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
                    for (TReiserFSName& n : names) journalNames_[n.ObjectID] = {item.ObjectID, std::move(n.Name)};
                } else {
                    for (const TReiserFSName& n : names) liveNames_.Set(n.ObjectID, item.ObjectID, n.Name);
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

    void Flush()
    {
        if (!current_) return;
        TObject o = std::move(*current_);
        current_.reset();
        if (o.OtherKind || (!o.HasStat && !o.HasData && !o.HasDirectory)) return;
        o.Searchable = !o.FromJournal && !o.MixedDirs && !suspect_;
        // The tree's objects go out as soon as their name is known; the journal's wait for all its names.
        if (o.FromJournal || !HandOver(o, false)) unnamed_.push_back(std::move(o));
    }

    // False when no name is known for the object (yet).
    bool HandOver(TObject& o, bool final)
    {
        const size_t live = liveNames_.Find(o.ObjectID);
        const bool named = live != TLiveNames::kNone;
        const TNameRef* journalName = nullptr;
        if (!named && final) {
            if (auto j = journalNames_.find(o.ObjectID); j != journalNames_.end()) journalName = &j->second;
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
            file.ParentCluster = journalName->ParentID == kRootObject ? CLUSTER_ROOT_DIR : journalName->ParentID;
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
        // A live file that a key search finds (its dirID is the directory naming it) keeps no leaves:
        // the reader searches the tree for them. One leaf, or two that follow each other on disk
        // (fragmented), go in as the first one's sector, which the catalog keeps in a few bytes; others
        // as a list. Sector 0 holds no leaf: a file that the search may not find, and has no leaves, reads empty.
        const int64_t spb = info_.SectorsPerBlock;
        const TInt64DynArray& leaves = o.Leaves;
        const bool searched = named && !deleted && !f.blnFolder && o.Searchable &&
                              ReiserFSKeyDirOf(file.ParentCluster) == int64_t(o.DirID);
        const bool inSector = spb > 0 && !leaves.empty() && leaves[0] > 0 && leaves[0] <= INT64_MAX / spb &&
                              (leaves.size() == 1 || (leaves.size() == 2 && leaves[1] == leaves[0] + 1));
        if (!searched) {
            if (inSector)
                f.FirstSector = leaves[0] * spb;
            else if (leaves.empty() && !deleted && !f.blnFolder)
                f.FirstSector = 0;
            else
                f.FirstClusters = std::move(o.Leaves);
        }
        if (deleted && !f.blnFolder && !o.HasStat && drive_ && reader_.LoadFileData(drive_, file)) {
            f.aSize = BlockRunsLength(reader_.FLastFileData.Runs) * info_.BlockSize +
                      static_cast<int64_t>(reader_.FLastFileData.Inline.size());
        }
        f.DefaultSize = f.aSize;
        if (rootOnly_ && file.ParentCluster != CLUSTER_ROOT_DIR) return true;
        if (deleted && intoCatalog_ && Files.IsAdded(f, file.ParentCluster)) return true;
        int64_t number = -1;
        if (!emit_(file, number)) stopped_ = true;
        // The catalog keeps the name from now on.
        if (named && number >= 0 && !liveNames_.InCatalog(live) && Files.Name(number) == f.strName &&
            Files.ParentCluster(number) == file.ParentCluster)
            liveNames_.ToCatalog(live, number);
        return true;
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
    std::unordered_map<uint32_t, TNameRef> journalNames_;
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
            TReiserFSWalk walk(*this, &drive, context.Number, true, [](TFile& file, int64_t& number) {
                number = Files.Add(file.FileInfo, file.ParentCluster, true);
                return true;
            });
            walk.Tree(true);
            if (IsAnalysing) walk.Journal();
            if (IsAnalysing) walk.Finish();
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
