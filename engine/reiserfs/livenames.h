// The names a ReiserFS tree walk gives objects, kept until each object is
// in the catalog.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/catalog/e_uFiles.h"
#include "engine/reiserfs/layout.h"
#include "platform/HugePages.h"

// The latest name the tree gives each object, by object ID: open addressing
// on 4-byte slots that hold no ID, only a few bits of its hash and a value:
// the ID is in what the value places. A name waiting for its object is a
// record in arena chunks (object, parent, the dirID of the object's key,
// length and bytes) whose place is
// the value; once the object is in the catalog under that name, the value is
// the catalog entry (whose first cluster is the ID) and the record is
// released (a key dirID other than the folder's, a moved object's, kept aside). A chunk whose records are all released is freed; once the chunks
// hold over twice the waiting records' bytes, the records of the chunks under
// half live move to the last one and those chunks are freed. Past the arena's
// bound, names wait in a map.
class TLiveNames {
public:
    static constexpr size_t kNone = ~size_t(0);
    // The most arena chunks of 256 KiB (a lower bound is for tests).
    static constexpr size_t kMaxChunks = size_t(1) << 12;

    explicit TLiveNames(size_t maxChunks = kMaxChunks) : maxChunks_(std::min(maxChunks, kMaxChunks)) {}

    size_t Find(uint32_t objectID) const
    {
        if (count_ == 0) return kNone;
        const uint32_t tag = Tag(objectID);
        for (size_t i = Home(objectID);; i = (i + 1) & mask_) {
            if (slots_[i] == kEmpty) return kNone;
            if ((slots_[i] & kTagMask) == tag && KeyOf(i) == objectID) return i;
        }
    }

    void Set(uint32_t objectID, uint32_t parentID, std::string_view name) { Set(objectID, parentID, name, parentID); }
    // dirID: the first half of the key the entry names (the folder the object was made in).
    void Set(uint32_t objectID, uint32_t parentID, std::string_view name, uint32_t dirID)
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
        slots_[i] = kPendingBit | tag | Store(objectID, parentID, dirID, name, i);
        MaybeCompact();
    }

    bool InCatalog(size_t slot) const { return !Pending(slot); }
    // The catalog entry of a slot in the catalog.
    int64_t CatalogNumber(size_t slot) const { return base_ + Value(slot); }
    // Arena chunks held, and names waiting outside the arena.
    size_t ArenaChunks() const { return allocated_; }
    size_t Overflowed() const { return overflow_.size(); }
    int64_t ParentCluster(size_t slot) const
    {
        if (!Pending(slot)) return Files.ParentCluster(base_ + Value(slot));
        const uint32_t parent = Record(slot).ParentID;
        return parent == kReiserFSRootObject ? CLUSTER_ROOT_DIR : parent;
    }
    std::string_view Name(size_t slot) const
    {
        if (!Pending(slot)) return Files.Name(base_ + Value(slot));
        return Record(slot).Name;
    }
    // The dirID of the key the slot's entry names.
    uint32_t KeyDir(size_t slot) const
    {
        if (Pending(slot)) return Record(slot).DirID;
        if (const auto m = moved_.find(KeyOf(slot)); m != moved_.end()) return m->second;
        const int64_t parent = Files.ParentCluster(base_ + Value(slot));
        return parent == CLUSTER_ROOT_DIR ? kReiserFSRootObject : uint32_t(parent);
    }

    // The object went into the catalog as entry `number` under the slot's name.
    void ToCatalog(size_t slot, int64_t number)
    {
        if (base_ < 0) base_ = number;
        const uint32_t objectID = KeyOf(slot);
        if (number < base_ || number - base_ >= int64_t(kOverflow) || Files.FirstCluster(number) != objectID) return;
        const uint32_t value = Value(slot);
        if (const TRecord r = Record(slot); r.DirID != r.ParentID) moved_[objectID] = r.DirID;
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
    static_assert(kMaxChunks == size_t(1) << (kTagShift - kUnitBits));
    static constexpr uint32_t kOverflow = kValueMask;  // no record starts there; no catalog entry is placed there
    static constexpr uint32_t kEmpty = ~kPendingBit;
    static constexpr size_t kHead = 14;  // object, parent, key dirID (4 bytes each), length (2 bytes)

    struct TChunk {
        std::unique_ptr<char[]> Data;
        size_t Used = 0, Live = 0;
    };
    struct TRecord {
        uint32_t ObjectID = 0, ParentID = 0, DirID = 0;
        std::string_view Name;
    };
    struct TOverflowName {
        size_t Slot = 0;
        uint32_t ParentID = 0, DirID = 0;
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
            return {objectID, o.ParentID, o.DirID, o.Name};
        }
        const char* at = chunks_[ChunkOf(value)].Data.get() + OffsetOf(value);
        TRecord r;
        uint16_t length = 0;
        std::memcpy(&r.ObjectID, at, 4);
        std::memcpy(&r.ParentID, at + 4, 4);
        std::memcpy(&r.DirID, at + 8, 4);
        std::memcpy(&length, at + 12, 2);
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
        } else if (chunks_.size() < maxChunks_) {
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
    uint32_t Append(uint32_t objectID, uint32_t parentID, uint32_t dirID, std::string_view name)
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
        std::memcpy(at + 8, &dirID, 4);
        std::memcpy(at + 12, &length, 2);
        std::copy(name.begin(), name.end(), at + kHead);
        const uint32_t place = uint32_t(index << kUnitBits | c.Used / 4);
        c.Used += bytes;
        c.Live += bytes;
        live_ += bytes;
        return place;
    }

    uint32_t Store(uint32_t objectID, uint32_t parentID, uint32_t dirID, std::string_view name, size_t slot)
    {
        const uint32_t place = Append(objectID, parentID, dirID, name);
        if (place == kOverflow) {
            overflow_[objectID] = {slot, parentID, dirID, std::string(name)};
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
        std::memcpy(&length, c.Data.get() + OffsetOf(value) + 12, 2);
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
            const uint32_t place = Append(r.ObjectID, r.ParentID, r.DirID, r.Name);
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

    size_t maxChunks_;
    std::vector<uint32_t> slots_;
    size_t mask_ = 0, count_ = 0;
    int shift_ = 64;
    int64_t base_ = -1;  // the catalog entry slots count from
    std::vector<TChunk> chunks_;
    std::vector<size_t> freeChunks_;
    size_t tail_ = kNone, allocated_ = 0, live_ = 0;
    bool compacting_ = false;
    std::unordered_map<uint32_t, TOverflowName> overflow_;
    std::unordered_map<uint32_t, uint32_t> moved_;  // object -> key dirID, where not its folder
    std::unordered_map<size_t, uint32_t> overflowBySlot_;
};
