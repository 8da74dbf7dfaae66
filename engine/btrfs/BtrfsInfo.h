// Btrfs layout record of a drive; the reader fills it from the superblock
// and the chunk tree.
#pragma once

#include <array>
#include <deque>
#include <cstdint>
#include <functional>
#include <iterator>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/base/e_uDamage.h"

using TBtrfsUUID = std::array<uint8_t, 16>;

inline bool IsZeroUUID(const TBtrfsUUID& u)
{
    for (uint8_t b : u)
        if (b) return false;
    return true;
}

struct TBtrfsDevItem {
    int64_t ID = 0;
    int64_t TotalBytes = 0;
    int64_t BytesUsed = 0;
    TBtrfsUUID UUID{};
    TBtrfsUUID FSUUID{};
};

// Chunk profiles, from the chunk type's profile bits.
enum TBtrfsProfile : uint8_t { bpSingle, bpDup, bpRaid0, bpRaid1, bpRaid10, bpRaid5, bpRaid6, bpRaid1C3, bpRaid1C4 };

struct TBtrfsStripe {
    int64_t DeviceID = 0;
    int64_t Offset = 0;  // byte offset of the stripe on its device
    TBtrfsUUID DeviceUUID{};
};

// One chunk of the logical address space.
struct TBtrfsChunk {
    int64_t AddressVirtual = 0;
    int64_t Size = 0;
    int64_t Type = 0;
    int64_t StripeLength = 0;
    int32_t MinimalIO = 0;
    int32_t SubStripes = 0;
    TBtrfsProfile Profile = bpSingle;
    bool HasMetadata = false;  // the live walk met a tree node inside it
    std::vector<TBtrfsStripe> Stripes;
    int64_t End() const { return AddressVirtual + Size; }
};

struct TBtrfsDamage {
    // One damaged node, by what broke it (a TBtrfsStatus).
    void NoteNode(int status)
    {
        ++DamagedNodes;
        if (status >= 0 && status < int(std::size(NodeFaults))) ++NodeFaults[status];
    }
    int64_t DamagedNodes = 0;     // nodes that did not parse or were not where their parent said
    int64_t NodesFromCopy = 0;    // nodes whose first copy did not, read from another
    int32_t SuperblockCopy = 0;   // the superblock copy used (0: the main one)
    bool SuperblockUnsound = false;  // no copy holds its checksum and tree roots: the first read as it stands
    TDamageFaults NodeFaults = {};  // the same by what broke them (the reader's status)
    int64_t UnmappedReads = 0;    // logical ranges outside every chunk or on no known device
    int64_t BadChunkItems = 0;    // chunk items refused
    int64_t LostInodes = 0;       // objects a live folder names whose inode item was not found
    int64_t LostExtents = 0;      // live files with stored bytes whose extent items were not found
    int64_t DataSumFailures = 0;  // data sectors read for a file whose checksum fails in every copy
};

struct TBtrfsPairHash {
    size_t operator()(const std::pair<int64_t, int64_t>& k) const
    {
        return std::hash<uint64_t>()(uint64_t(k.first) * 0x9E3779B97F4A7C15ull ^ uint64_t(k.second));
    }
};

// Records in the order first met, each found again by its (tree, inode)
// through an open-addressing table of record numbers; kept in blocks, so
// that growing never copies them.
template <typename TItem>
struct TBtrfsRecordIndex {
    std::deque<TItem> Records;

    // The record of (tree, inode), or nullptr.
    TItem* Find(int64_t tree, int64_t inode)
    {
        if (slots_.empty()) return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t i = Slot(tree, inode, mask);; i = (i + 1) & mask) {
            if (slots_[i] == 0) return nullptr;
            TItem& r = Records[slots_[i] - 1];
            if (r.Tree == tree && r.Inode == inode) return &r;
        }
    }

    // The record of (tree, inode), added when there is none.
    TItem& Record(int64_t tree, int64_t inode)
    {
        if (TItem* r = Find(tree, inode)) return *r;
        if ((Records.size() + 1) * 4 > slots_.size() * 3) {
            std::vector<uint32_t> slots(std::max<size_t>(64, slots_.size() * 2), 0);
            for (size_t n = 0; n < Records.size(); ++n) Place(slots, Records[n].Tree, Records[n].Inode, n + 1);
            slots_.swap(slots);
        }
        Records.push_back(TItem());
        Records.back().Tree = tree;
        Records.back().Inode = inode;
        Place(slots_, tree, inode, Records.size());
        return Records.back();
    }

private:
    static size_t Slot(int64_t tree, int64_t inode, size_t mask)
    {
        return size_t(TBtrfsPairHash()({tree, inode}) * 0xBF58476D1CE4E5B9ull >> 32) & mask;
    }
    static void Place(std::vector<uint32_t>& slots, int64_t tree, int64_t inode, size_t number)
    {
        const size_t mask = slots.size() - 1;
        size_t i = Slot(tree, inode, mask);
        while (slots[i]) i = (i + 1) & mask;
        slots[i] = static_cast<uint32_t>(number);
    }
    std::vector<uint32_t> slots_;  // record number + 1, 0 free; a power of two long
};

// The catalog key of an object of the top-level tree is the object past this
// base, above every key of the table below; such keys need no table.
inline constexpr int64_t kBtrfsDirectKeys = int64_t(1) << 32;
inline constexpr int64_t kBtrfsMaxDirectObject = (int64_t(1) << 62) - 1;

// The catalog keys of the other trees' objects: one per (tree, object) met, numbered from 1
// in the order handed out. A key's object takes 4 bytes, in blocks that
// never move; its tree comes from the runs of keys of one tree (keys are
// handed out a tree at a time); a pair whose object does not fit is kept
// aside. Pairs are found again through an open-addressing table of keys.
class TBtrfsKeyTable {
public:
    int64_t Count() const { return count_; }
    // The (tree, object) of key 1..Count().
    std::pair<int64_t, int64_t> At(int64_t key) const;
    // The key of (tree, object); 0 when it has none.
    int64_t Find(int64_t tree, int64_t object) const;
    // The next key, for a (tree, object) that has none.
    int64_t Add(int64_t tree, int64_t object);
    void Clear();

private:
    static constexpr uint32_t kAside = UINT32_MAX;  // the object is kept aside
    static constexpr int kBlockBits = 16;
    static uint64_t Hash(int64_t tree, int64_t object);
    void Place(std::vector<uint32_t>& slots, int64_t key, int64_t tree, int64_t object) const;
    void Grow();
    int64_t count_ = 0;
    std::vector<std::vector<uint32_t>> objects_;                      // key - 1 -> object or kAside
    std::vector<std::pair<int64_t, int64_t>> treeRuns_;               // (first key, tree)
    std::vector<std::pair<int64_t, std::pair<int64_t, int64_t>>> aside_;  // (key, pair), by key
    std::vector<uint32_t> slots_;  // key numbers, 0 free; a power of two long
};

// The leaves of a file tree whose items its walk met in key order, in that
// order, each with the lowest object of its items. A leaf's items end at or
// before the next leaf's lowest object, so a file's items lie in the leaves
// from the last one starting below it to the last one starting at or before
// it. Each leaf takes 12 bytes: its address and the low half of its lowest
// object, the high halves kept as runs (they never go down).
class TBtrfsTreeLeaves {
public:
    int64_t Tree = 0;
    size_t Count() const { return addresses_.size(); }
    int64_t Address(size_t leaf) const { return addresses_[leaf]; }
    // Appends a leaf; for Span, `first` never goes below the previous leaf's.
    void Add(int64_t address, uint64_t first);
    // The leaves [first, second) that may hold items of `object`.
    std::pair<size_t, size_t> Span(uint64_t object) const;
    // The addresses of those leaves, in order, appended to out.
    void LeavesOf(uint64_t object, std::vector<int64_t>& out) const;

private:
    uint64_t First(size_t leaf) const;
    std::vector<int64_t> addresses_;
    std::vector<uint32_t> lows_;
    std::vector<std::pair<size_t, uint32_t>> highs_;  // (first leaf, high half), by leaf
};

struct TBtrfsInfo {
    TBtrfsUUID UUID{};
    int64_t Root = 0;   // logical address of the root tree's root node
    int64_t Chunk = 0;  // logical address of the chunk tree's root node
    int64_t ChunkRootLevel = 0;
    int64_t RootLevel = 0;
    int64_t Generation = 0;
    int64_t TotalBytes = 0;
    int64_t BytesUsed = 0;
    int64_t SectorSize = 0;
    int64_t NodeSize = 0;
    int64_t DevCount = 0;
    int64_t CsumType = 0;
    int64_t SuperBlockOffset = 65536;  // byte offset of the superblock that parsed
    TBtrfsDevItem DevItem;
    bool ChunksFilled = false;
    std::vector<TBtrfsChunk> Chunks;  // sorted by AddressVirtual, no two overlapping
    TBtrfsKeyTable Keys;
    // Leaf ranges of the trees in key order, whose live files the catalog
    // lists without their leaves; filled again by a walk when missing.
    std::vector<TBtrfsTreeLeaves> TreeLeaves;
    bool TreeLeavesFilled = false;
    TBtrfsDamage Damage;
};
