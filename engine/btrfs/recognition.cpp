// Btrfs superblock: recognition, the copies, the device item, the system
// chunk array and the chunk map it seeds; the catalog key table.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <tuple>

#include "engine/btrfs/e_uBtrfs.h"
#include "engine/drives/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "foundation/uFunctions.h"

TBtrfs Btrfs;

TBtrfsInfo& BtrfsInfoOf(const TDriveInfo& drive) { return Btrfs.Volumes.For(drive); }

// Keeps the list sorted by virtual address and free of overlaps, which the binary searches over it
// rely on. A chunk that overlaps one already there is refused and the list stays as it was.
bool AddBtrfsChunk(std::vector<TBtrfsChunk>& chunks, TBtrfsChunk chunk)
{
    auto it = std::lower_bound(chunks.begin(), chunks.end(), chunk.AddressVirtual,
                               [](const TBtrfsChunk& c, int64_t at) { return c.AddressVirtual < at; });
    // In a sorted list without overlaps only the two neighbours can collide. With [100, 200)
    // present, [150, 250) fails the second test, while [200, 300) goes in because End() is
    // exclusive.
    if (it != chunks.end() && it->AddressVirtual < chunk.End()) return false;
    if (it != chunks.begin() && std::prev(it)->End() > chunk.AddressVirtual) return false;
    chunks.insert(it, std::move(chunk));
    return true;
}

bool TBtrfs::IsPartition(std::span<const uint8_t> buf, int64_t p)
{
    int64_t sectorSize = 0, nodeSize = 0;
    return CheckBtrfsGeometry(buf, p, sectorSize, nodeSize);
}

// Decodes into locals and replaces the drive's Btrfs state only once a copy is chosen, so a false
// return leaves that state as it was.
bool TBtrfs::GetDriveInfo(PDriveInfo drive)
{
    if (!drive) return false;
    if (drive->BytesPerSector <= 0) {
        drive->BytesPerSector = DriveSectorSize(*drive);
        drive->Details().DefaultBytesPerSector = drive->BytesPerSector;
    }
    const TBlockGeometry g = BlockGeometryOf(*drive, 1);
    if (!g.Valid()) return false;
    std::vector<uint8_t> buf(kBtrfsSuperblockSize);
    // The first copy that holds its checksum and names its trees wins; without
    // one, the first that parses, as it stands.
    TBtrfsInfo parsed;
    std::string name;
    int32_t chosen = -1;
    bool sound = false;
    for (int32_t copy = 0; copy < int32_t(std::size(kBtrfsSuperblockOffsets)) && !sound; ++copy) {
        const int64_t offset = kBtrfsSuperblockOffsets[copy];
        // A sector count of 0 means the size is not known yet: the bound is skipped and the read
        // decides.
        if (drive->SectorsCount > 0 && offset + kBtrfsSuperblockSize > drive->SectorsCount * drive->BytesPerSector) continue;
        // The buffer is shared by all copies, so after a failed read it must not be decoded: it
        // could still hold the previous copy's bytes.
        if (ReadVolumeBytes(drive, g, offset, kBtrfsSuperblockSize, buf.data()) > 0) continue;
        TBtrfsInfo candidate;
        std::string candidateName;
        if (!DecodeBtrfsSuperblock(buf, 0, candidate, &candidateName)) continue;
        sound = !BtrfsChecksumFails(buf, candidate.CsumType) && candidate.Root > 0 && candidate.Chunk > 0;
        // An unsound copy is kept only while nothing else is held. If copies 0 and 1 are unsound
        // and 2 is sound, 0 is kept, 1 skipped and 2 replaces it; were 2 unsound too, 0 would
        // stay.
        if (chosen >= 0 && !sound) continue;
        parsed = std::move(candidate);
        name = std::move(candidateName);
        parsed.SuperBlockOffset = offset;
        chosen = copy;
    }
    if (chosen >= 0) {
        parsed.Damage.SuperblockCopy = chosen;
        parsed.Damage.SuperblockUnsound = !sound;
        TBtrfsInfo& info = BtrfsInfoOf(*drive);
        // The key table of the last analysis stays: file data is found through it.
        parsed.Keys = std::move(info.Keys);
        // The leaf ranges and their filled flag move together, and before the assignment below
        // overwrites them. Live files listed without their own leaves still need these ranges.
        parsed.TreeLeaves = std::move(info.TreeLeaves);
        parsed.TreeLeavesFilled = info.TreeLeavesFilled;
        info = std::move(parsed);
        drive->VolumeName = name;
        // A total of 0 leaves the sector count alone. The division drops a partial sector:
        // 1,000,000 bytes at 512 give 1953 sectors.
        if (info.DevItem.TotalBytes > 0) {
            drive->SectorsCount = info.DevItem.TotalBytes / drive->BytesPerSector;
            drive->Details().DefaultSectorsCount = drive->SectorsCount;
            // A used figure above the total would make the free size negative, so the earlier
            // value is kept.
            if (info.DevItem.BytesUsed <= info.DevItem.TotalBytes)
                drive->aFreeSize = info.DevItem.TotalBytes - info.DevItem.BytesUsed;
        }
        return true;
    }
    return false;
}

void TBtrfs::FillStructure(PDriveInfo drive, std::vector<TBtrfsStructureRow>& result)
{
    result.clear();
    if (!drive) return;
    const int64_t bps = DriveSectorSize(*drive);
    if (bps <= 0) return;
    const char* names[] = {"Main", "Copy 1", "Copy 2"};
    for (int i = 0; i < 3; ++i) {
        const int64_t address = kBtrfsSuperblockOffsets[i] / bps;
        if (address <= drive->SectorsCount) result.push_back({names[i], address});
    }
}

// Returns -1 when the object has no key and `create` is false. GetKeyObject reverses the mapping,
// so a change to either must be made in both.
int64_t TBtrfs::GetObjectKey(TBtrfsInfo& info, int64_t tree, int64_t object, bool create)
{
    // The top-level tree's root directory is the drive's root; every other
    // tree, subvolume 256 included, keeps its own keys.
    if (tree == kBtrfsFsTree && object == kBtrfsFirstFreeObject) return CLUSTER_ROOT_DIR;
    if (object == kBtrfsFirstFreeObject) object = CLUSTER_ROOT_DIR;  // a subvolume's root is its folder
    // A key the table has stays (the catalog of a saved analysis may name
    // top-level objects by the table too); else a top-level object is its own key.
    if (const int64_t key = info.Keys.Find(tree, object)) return key;
    // Such a key is computed, not stored, so these objects take no room in the table.
    if (tree == kBtrfsFsTree && object > 0 && object <= kBtrfsMaxDirectObject) return kBtrfsDirectKeys + object;
    return create ? info.Keys.Add(tree, object) : -1;
}

bool TBtrfs::GetKeyObject(const TBtrfsInfo& info, int64_t key, int64_t& tree, int64_t& object)
{
    if (key == CLUSTER_ROOT_DIR) {
        tree = kBtrfsFsTree;
        object = kBtrfsFirstFreeObject;
        return true;
    }
    // Subtracting the base after the first test cannot overflow, as adding it to the limit might.
    if (key > kBtrfsDirectKeys && key - kBtrfsDirectKeys <= kBtrfsMaxDirectObject) {
        tree = kBtrfsFsTree;
        object = key - kBtrfsDirectKeys;
        return true;
    }
    if (key < 1 || key > info.Keys.Count()) return false;
    std::tie(tree, object) = info.Keys.At(key);
    // Undoes the swap GetObjectKey makes for a subvolume's root before storing it.
    if (object == CLUSTER_ROOT_DIR) object = kBtrfsFirstFreeObject;
    return true;
}

// ---- Key table ----

std::pair<int64_t, int64_t> TBtrfsKeyTable::At(int64_t key) const
{
    // The key must lie in 1..Count(), which is not checked here. Key 1 is the first entry of block
    // 0; the high bits of key - 1 pick the block, the low ones the entry.
    const uint64_t k = uint64_t(key - 1);
    const uint32_t object = objects_[size_t(k >> kBlockBits)][size_t(k & ((uint64_t(1) << kBlockBits) - 1))];
    // The marker stands for an object number that does not fit the 32-bit entry. Its full pair is
    // in aside_, which is sorted because keys are only ever appended.
    if (object == kAside) {
        const auto it = std::lower_bound(aside_.begin(), aside_.end(), key,
                                         [](const auto& a, int64_t x) { return a.first < x; });
        return it->second;
    }
    // The last run starting at or before the key names its tree. With runs {1, 5} and {40, 257},
    // key 39 belongs to tree 5 and key 40 to tree 257.
    const auto run = std::upper_bound(treeRuns_.begin(), treeRuns_.end(), key,
                                      [](int64_t x, const std::pair<int64_t, int64_t>& r) { return x < r.first; });
    return {std::prev(run)->second, int64_t(object)};
}

uint64_t TBtrfsKeyTable::Hash(int64_t tree, int64_t object)
{
    return (uint64_t(tree) * 0x9E3779B97F4A7C15ull ^ uint64_t(object)) * 0xBF58476D1CE4E5B9ull;
}

// Returns 0 for an absent pair, which is why keys start at 1. The probe ends because Add always
// leaves free slots.
int64_t TBtrfsKeyTable::Find(int64_t tree, int64_t object) const
{
    if (slots_.empty()) return 0;
    const size_t mask = slots_.size() - 1;
    for (size_t i = size_t(Hash(tree, object) >> 32) & mask;; i = (i + 1) & mask) {
        const uint32_t key = slots_[i];
        if (key == 0) return 0;
        // A slot holds only the key, so the pair is fetched back to tell a match from a collision.
        if (At(key) == std::make_pair(tree, object)) return key;
    }
}

// Does not look for duplicates and needs a free slot. The mask works only because the slot count
// is a power of two.
void TBtrfsKeyTable::Place(std::vector<uint32_t>& slots, int64_t key, int64_t tree, int64_t object) const
{
    const size_t mask = slots.size() - 1;
    size_t i = size_t(Hash(tree, object) >> 32) & mask;
    while (slots[i]) i = (i + 1) & mask;
    slots[i] = static_cast<uint32_t>(key);
}

// Every key is placed anew since the mask changes with the size. Adding the 820th key to 1024
// slots leads here, as 820 * 5 = 4100 exceeds 4096.
void TBtrfsKeyTable::Grow()
{
    std::vector<uint32_t> slots(std::max<size_t>(1024, slots_.size() * 2), 0);
    for (int64_t key = 1; key <= count_; ++key) {
        const auto [tree, object] = At(key);
        Place(slots, key, tree, object);
    }
    slots_.swap(slots);
}

// Callers look the pair up first: adding it twice would give it a second key.
int64_t TBtrfsKeyTable::Add(int64_t tree, int64_t object)
{
    // The catalog numbers its entries below 2^32: so do the keys.
    if (count_ >= int64_t(UINT32_MAX) - 1) throw std::length_error("Btrfs key table full");
    // A table at most four fifths full: linear probing stays short.
    if (uint64_t(count_ + 1) * 5 > uint64_t(slots_.size()) * 4) Grow();
    const int64_t key = count_ + 1;
    const size_t block = size_t(uint64_t(count_) >> kBlockBits);
    if (block == objects_.size()) {
        objects_.emplace_back();
        objects_.back().reserve(size_t(1) << kBlockBits);
    }
    // A run opens only when the tree changes, so a tree met again later simply gets another run.
    if (treeRuns_.empty() || treeRuns_.back().second != tree) treeRuns_.push_back({key, tree});
    if (object >= 0 && object < int64_t(kAside)) {
        objects_[block].push_back(uint32_t(object));
    } else {
        // The marker still takes an entry, or later keys would no longer match their positions.
        objects_[block].push_back(kAside);
        aside_.push_back({key, {tree, object}});
    }
    count_ = key;
    Place(slots_, key, tree, object);
    return key;
}

void TBtrfsKeyTable::Clear() { *this = TBtrfsKeyTable(); }

// ---- Leaves of a file tree in key order ----

void TBtrfsTreeLeaves::Add(int64_t address, uint64_t first)
{
    // The high halves are stored once per run of equal values. Firsts 5, 7 and 2^32 + 1 give runs
    // {0, 0} and {2, 1} and low halves 5, 7 and 1.
    const uint32_t high = uint32_t(first >> 32);
    if (highs_.empty() || highs_.back().second != high) highs_.push_back({addresses_.size(), high});
    addresses_.push_back(address);
    lows_.push_back(uint32_t(first));
}

uint64_t TBtrfsTreeLeaves::First(size_t leaf) const
{
    const auto run = std::upper_bound(highs_.begin(), highs_.end(), leaf,
                                      [](size_t x, const std::pair<size_t, uint32_t>& r) { return x < r.first; });
    return uint64_t(std::prev(run)->second) << 32 | lows_[leaf];
}

// Needs leaves added in ascending order of their first object. With firsts 10, 20, 20, 30, object
// 20 gives [0, 3) and object 25 gives [2, 3).
std::pair<size_t, size_t> TBtrfsTreeLeaves::Span(uint64_t object) const
{
    // From the last leaf starting below the object (its items may end with
    // the object's) to the last one starting at it.
    size_t below = 0;
    for (size_t lo = 0, hi = Count(); lo < hi;) {
        const size_t mid = lo + (hi - lo) / 2;
        if (First(mid) < object)
            lo = below = mid + 1;
        else
            hi = mid;
    }
    size_t end = below;
    while (end < Count() && First(end) == object) ++end;
    return {below > 0 ? below - 1 : 0, end};
}

// Appends without clearing `out`. The leaves are candidates: one may turn out to hold no item of
// the object.
void TBtrfsTreeLeaves::LeavesOf(uint64_t object, std::vector<int64_t>& out) const
{
    const auto [first, end] = Span(object);
    for (size_t k = first; k < end; ++k) out.push_back(addresses_[k]);
}
