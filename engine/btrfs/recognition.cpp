// Btrfs superblock: recognition, the copies, the device item, the system
// chunk array and the chunk map it seeds; the catalog key table.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "engine/btrfs/e_uBtrfs.h"
#include "engine/drives/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "foundation/uFunctions.h"

TBtrfs Btrfs;

TBtrfsInfo& BtrfsInfoOf(const TDriveInfo& drive) { return Btrfs.Volumes.For(drive); }

bool AddBtrfsChunk(std::vector<TBtrfsChunk>& chunks, TBtrfsChunk chunk)
{
    auto it = std::lower_bound(chunks.begin(), chunks.end(), chunk.AddressVirtual,
                               [](const TBtrfsChunk& c, int64_t at) { return c.AddressVirtual < at; });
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
    // The first copy that parses wins.
    for (int64_t offset : kBtrfsSuperblockOffsets) {
        if (drive->SectorsCount > 0 && offset + kBtrfsSuperblockSize > drive->SectorsCount * drive->BytesPerSector) continue;
        if (ReadVolumeBytes(drive, g, offset, kBtrfsSuperblockSize, buf.data()) > 0) continue;
        TBtrfsInfo parsed;
        std::string name;
        if (!DecodeBtrfsSuperblock(buf, 0, parsed, &name)) continue;
        TBtrfsInfo& info = BtrfsInfoOf(*drive);
        // The key table of the last analysis stays: file data is found through it.
        parsed.KeyIndex = std::move(info.KeyIndex);
        parsed.Keys = std::move(info.Keys);
        parsed.SuperBlockOffset = offset;
        info = std::move(parsed);
        drive->VolumeName = name;
        if (info.DevItem.TotalBytes > 0) {
            drive->SectorsCount = info.DevItem.TotalBytes / drive->BytesPerSector;
            drive->Details().DefaultSectorsCount = drive->SectorsCount;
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

int64_t TBtrfs::GetObjectKey(TBtrfsInfo& info, int64_t tree, int64_t object, bool create)
{
    // The top-level tree's root directory is the drive's root; every other
    // tree, subvolume 256 included, keeps its own keys.
    if (tree == kBtrfsFsTree && object == kBtrfsFirstFreeObject) return CLUSTER_ROOT_DIR;
    if (object == kBtrfsFirstFreeObject) object = CLUSTER_ROOT_DIR;  // a subvolume's root is its folder
    const auto it = info.KeyIndex.find({tree, object});
    if (it != info.KeyIndex.end()) return it->second;
    if (!create) return -1;
    info.Keys.push_back({tree, object});
    const int64_t key = static_cast<int64_t>(info.Keys.size());
    info.KeyIndex.emplace(std::make_pair(tree, object), key);
    return key;
}

bool TBtrfs::GetKeyObject(const TBtrfsInfo& info, int64_t key, int64_t& tree, int64_t& object)
{
    if (key == CLUSTER_ROOT_DIR) {
        tree = kBtrfsFsTree;
        object = kBtrfsFirstFreeObject;
        return true;
    }
    if (key < 1 || key > static_cast<int64_t>(info.Keys.size())) return false;
    tree = info.Keys[key - 1].first;
    object = info.Keys[key - 1].second;
    if (object == CLUSTER_ROOT_DIR) object = kBtrfsFirstFreeObject;
    return true;
}
