// Btrfs data checksums: the checksum tree (tree 7) keeps one checksum per
// data sector in items keyed (-10, 128, logical address of their first
// sector). A file's data is checked as it is read for recovery, never in a
// pass of its own; a sector that fails is read from the chunk's other
// copies, and one that fails in all of them is named.
#include <algorithm>

#include "engine/btrfs/e_uBtrfs.h"
#include "foundation/uByteReader.h"
#include "foundation/uCrc32c.h"

namespace {
constexpr int64_t kRootTree = 1;
constexpr int64_t kChecksumTree = 7;
constexpr uint64_t kChecksumObject = uint64_t(-10);
constexpr uint8_t kChecksumItem = 128;
constexpr int64_t kCrc32cSize = 4;

// Keys in tree order: object and offset unsigned.
bool KeyAfter(const TBtrfsKey& k, uint64_t object, uint8_t type, uint64_t offset)
{
    // Compared unsigned, object -10 sorts behind the ordinary small object numbers; a signed
    // comparison would put it first and lead the descent to the wrong child.
    if (uint64_t(k.ObjectID) != object) return uint64_t(k.ObjectID) > object;
    if (k.ItemType != type) return k.ItemType > type;
    return uint64_t(k.Offset) > offset;
}
}  // namespace

// The returned sum points into a node held in FDataSums, so it must be used before the next
// look-up or ClearMemory, which may replace that node.
bool TBtrfs::DataSum(PDriveInfo drive, int64_t at, std::span<const uint8_t>& sum)
{
    TBtrfsInfo& info = BtrfsInfoOf(*drive);
    const int64_t sector = info.SectorSize;
    if (info.CsumType != 0 || sector <= 0 || info.NodeSize <= 0 || at < 0) return false;
    TSumPath& path = FDataSums;
    if (path.DriveIdentity != drive->Identity) path = TSumPath{drive->Identity, -1, {}};
    // The leaf, from the tree's root, holding the last item not after the key (object, type, offset).
    std::vector<TBtrfsItem> items;
    const auto leaf = [&](int64_t root, uint64_t object, uint8_t type, uint64_t offset) -> bool {
        int64_t address = root;
        // The depth limit ends the descent even when damaged pointers form a loop.
        for (size_t depth = 0; depth < size_t(kBtrfsMaxLevels); ++depth) {
            if (path.Nodes.size() <= depth) path.Nodes.resize(depth + 1);
            auto& [held, node] = path.Nodes[depth];
            TBtrfsNodeHeader h;
            // Neighbouring sectors mostly share a path through the tree, so a node already held at
            // this depth for the same address is not read again.
            if (held != address || node.size() != size_t(info.NodeSize)) {
                node.assign(static_cast<size_t>(info.NodeSize), 0);
                // Cleared before the read, so a node that fails is not later taken for one held.
                held = 0;
                if (ReadNode(drive, address, -1, kBtrfsMaxLevels, node, h) != TBtrfsStatus::Ok) return false;
                held = address;
            } else if (!ParseBtrfsNodeHeader(node, 0, h)) {
                return false;
            }
            if (h.Level == 0) {
                items = GetBtrfsItems(node, h);
                return true;
            }
            const std::vector<TBtrfsPointer> pointers = GetBtrfsKeyPointers(node, h);
            // Finds the first child whose key lies after the wanted one and takes the child before
            // it. With child offsets 100, 500 and 900, offset 600 leads to 500; offset 50 lies
            // before them all and has no leaf.
            const auto next = std::partition_point(pointers.begin(), pointers.end(), [&](const TBtrfsPointer& p) {
                return !KeyAfter(p.Key, object, type, offset);
            });
            if (next == pointers.begin()) return false;
            address = std::prev(next)->LogicalAddress;
        }
        return false;
    };
    // The root is looked for once per drive: -1 means not yet looked for, 0 looked for without
    // success. The largest offset leads to the leaf with the tree's last root item.
    if (path.Root < 0) {
        path.Root = 0;
        if (info.Root > 0 && leaf(info.Root, kChecksumTree, btRootItem, UINT64_MAX))
            for (const TBtrfsItem& item : items) {
                TBtrfsRootItem root;
                if (item.Key.ObjectID == kChecksumTree && item.Key.ItemType == btRootItem &&
                    ParseBtrfsRootItem(item.Data, root))
                    path.Root = root.Bytenr;
            }
        path.Nodes.clear();
    }
    if (path.Root <= 0 || !leaf(path.Root, kChecksumObject, kChecksumItem, uint64_t(at))) return false;
    // Going backwards, the first item not after the key is the only one that can cover the sector.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const TBtrfsKey& k = it->Key;
        if (KeyAfter(k, kChecksumObject, kChecksumItem, uint64_t(at))) continue;
        if (uint64_t(k.ObjectID) != kChecksumObject || k.ItemType != kChecksumItem || k.Offset > at) return false;
        // With 4096-byte sectors and an item at 1048576, address 1060864 gives index 12288 / 4096
        // = 3, the sum at bytes 12 to 15. An item of 16 bytes ends there, so index 4 is not
        // covered.
        const int64_t index = (at - k.Offset) / sector;
        if ((at - k.Offset) % sector != 0 || index >= static_cast<int64_t>(it->Data.size()) / kCrc32cSize) return false;
        sum = it->Data.subspan(size_t(index * kCrc32cSize), size_t(kCrc32cSize));
        return true;
    }
    return false;
}

void TBtrfs::CheckDataSums(PDriveInfo drive, int64_t at, std::span<uint8_t> bytes,
                           std::vector<std::pair<int64_t, int64_t>>& bad)
{
    TBtrfsInfo& info = BtrfsInfoOf(*drive);
    const int64_t sector = info.SectorSize;
    const int64_t size = static_cast<int64_t>(bytes.size());
    if (info.CsumType != 0 || sector <= 0 || at % sector != 0 || size % sector != 0) return;
    std::vector<uint8_t> copy;
    for (int64_t k = 0; k < size; k += sector) {
        std::span<const uint8_t> sum;
        // A sector without a stored sum is taken as it was read and not named bad.
        if (!DataSum(drive, at + k, sum)) continue;
        const auto fails = [&](std::span<const uint8_t> data) {
            return ~Crc32cUpdate(0xFFFFFFFF, data) != static_cast<uint32_t>(LoadLeAs<uint32_t>(sum, 0));
        };
        const std::span<uint8_t> data = bytes.subspan(size_t(k), size_t(sector));
        if (!fails(data)) continue;
        bool mended = false;
        copy.resize(size_t(sector));
        // Starts at 1 because the bytes given were read with copy 0 tried first.
        for (int32_t c = 1; c < CopiesAt(drive, at + k) && !mended; ++c) {
            if (ReadLogical(drive, at + k, sector, copy.data(), 0, nullptr, c) && !fails(copy)) {
                // Repairs the caller's buffer in place, so a mended sector appears neither in bad
                // nor in the damage count.
                std::copy(copy.begin(), copy.end(), data.begin());
                mended = true;
            }
        }
        if (mended) continue;
        ++info.Damage.DataSumFailures;
        // Joins neighbouring failures: sectors 0 and 4096 become one range {0, 8192}.
        if (!bad.empty() && bad.back().first + bad.back().second == k)
            bad.back().second += sector;
        else
            bad.push_back({k, sector});
    }
}
