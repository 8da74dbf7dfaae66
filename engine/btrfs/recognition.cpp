// Btrfs superblock: recognition, the copies, the device item, the system
// chunk array and the chunk map it seeds; the catalog key table.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "engine/btrfs/e_uBtrfs.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uReadSectors.h"
#include "foundation/uFunctions.h"

TBtrfs Btrfs;

TBtrfsInfo& BtrfsInfoOf(const TDriveInfo& drive) { return Btrfs.Volumes.For(drive); }

namespace {
int64_t Le(std::span<const uint8_t> buf, int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, at, n); }

constexpr int64_t kMagic = 0x4D5F53665248425F;  // "_BHRfS_M"
constexpr int64_t kSysArrayAt = 0x32B, kSysArrayMax = 2048;
constexpr int64_t kMaxStripes = 256;

bool PowerOfTwoIn(int64_t v, int64_t low, int64_t high) { return v >= low && v <= high && std::has_single_bit(uint64_t(v)); }

TBtrfsProfile ProfileOf(int64_t type)
{
    const int64_t bits = type & ~int64_t(7);
    if (bits & 0x8) return bpRaid0;
    if (bits & 0x10) return bpRaid1;
    if (bits & 0x20) return bpDup;
    if (bits & 0x40) return bpRaid10;
    if (bits & 0x80) return bpRaid5;
    if (bits & 0x100) return bpRaid6;
    if (bits & 0x200) return bpRaid1C3;
    if (bits & 0x400) return bpRaid1C4;
    return bpSingle;
}

// The geometry checks shared by recognition and decoding.
bool CheckGeometry(std::span<const uint8_t> buf, int64_t p, int64_t& sectorSize, int64_t& nodeSize)
{
    if (p < 0 || p + 0x32B > static_cast<int64_t>(buf.size())) return false;
    if (Le(buf, p + 0x40, 8) != kMagic) return false;
    sectorSize = Le(buf, p + 0x90, 4);
    if (sectorSize == 0 || sectorSize % 512 != 0 || sectorSize > 65536) return false;
    nodeSize = Le(buf, p + 0x94, 4);
    if (nodeSize == 0) nodeSize = Le(buf, p + 0x98, 4);
    // Node buffers are sized from this value: bounded before anything is allocated.
    return PowerOfTwoIn(nodeSize, 4096, kBtrfsMaxNode);
}
}  // namespace

bool ParseBtrfsChunkItem(std::span<const uint8_t> buf, int64_t a, int64_t logical, TBtrfsChunk& c)
{
    c = TBtrfsChunk();
    if (a < 0 || a + 48 > static_cast<int64_t>(buf.size())) return false;
    c.AddressVirtual = logical;
    c.Size = Le(buf, a, 8);
    c.StripeLength = Le(buf, a + 16, 8);
    c.Type = Le(buf, a + 24, 8);
    c.MinimalIO = static_cast<int32_t>(Le(buf, a + 40, 4));
    c.Profile = ProfileOf(c.Type);
    const int64_t stripes = Le(buf, a + 44, 2);
    c.SubStripes = static_cast<int32_t>(Le(buf, a + 46, 2));
    if (logical < 0 || c.Size <= 0 || logical > INT64_MAX - c.Size) return false;
    if (stripes < 1 || stripes > kMaxStripes) return false;
    if (a + 48 + 32 * stripes > static_cast<int64_t>(buf.size())) return false;
    const bool striped = c.Profile == bpRaid0 || c.Profile == bpRaid10 || c.Profile == bpRaid5 || c.Profile == bpRaid6;
    if (striped && !PowerOfTwoIn(c.StripeLength, 4096, int64_t(1) << 30)) return false;
    if (c.Profile == bpRaid10 && (c.SubStripes < 2 || stripes % c.SubStripes != 0)) return false;
    if ((c.Profile == bpRaid5 && stripes < 2) || (c.Profile == bpRaid6 && stripes < 3)) return false;
    for (int64_t i = 0; i < stripes; ++i) {
        const int64_t s = a + 48 + 32 * i;
        TBtrfsStripe stripe;
        stripe.DeviceID = Le(buf, s, 8);
        stripe.Offset = Le(buf, s + 8, 8);
        std::memcpy(stripe.DeviceUUID.data(), buf.data() + s + 16, 16);
        if (stripe.Offset < 0 || stripe.Offset > INT64_MAX - c.Size) return false;
        c.Stripes.push_back(stripe);
    }
    return true;
}

bool AddBtrfsChunk(std::vector<TBtrfsChunk>& chunks, TBtrfsChunk chunk)
{
    auto it = std::lower_bound(chunks.begin(), chunks.end(), chunk.AddressVirtual,
                               [](const TBtrfsChunk& c, int64_t at) { return c.AddressVirtual < at; });
    if (it != chunks.end() && it->AddressVirtual < chunk.End()) return false;
    if (it != chunks.begin() && std::prev(it)->End() > chunk.AddressVirtual) return false;
    chunks.insert(it, std::move(chunk));
    return true;
}

bool DecodeBtrfsSuperblock(std::span<const uint8_t> buf, int64_t p, TBtrfsInfo& info, std::string* volumeName)
{
    int64_t sectorSize = 0, nodeSize = 0;
    if (!CheckGeometry(buf, p, sectorSize, nodeSize)) return false;
    info.SectorSize = sectorSize;
    info.NodeSize = nodeSize;
    std::memcpy(info.UUID.data(), buf.data() + p + 0x20, 16);
    info.Generation = Le(buf, p + 0x48, 8);
    info.Root = Le(buf, p + 0x50, 8);
    info.Chunk = Le(buf, p + 0x58, 8);
    info.TotalBytes = Le(buf, p + 0x70, 8);
    info.BytesUsed = Le(buf, p + 0x78, 8);
    info.DevCount = Le(buf, p + 0x88, 8);
    info.CsumType = Le(buf, p + 0xC4, 2);
    info.RootLevel = buf[p + 0xC6];
    info.ChunkRootLevel = buf[p + 0xC7];
    if (!ParseBtrfsDevItem(buf, p + 0xC9, info.DevItem)) info.DevItem = TBtrfsDevItem();
    if (volumeName) *volumeName = DecodeBufferText(teUTF8, buf, p + 0x12B, 256);
    info.Chunks.clear();
    info.ChunksFilled = false;
    const int64_t arraySize = std::min(Le(buf, p + 0xA0, 4), kSysArrayMax);
    const int64_t end = std::min<int64_t>(p + kSysArrayAt + arraySize, static_cast<int64_t>(buf.size()));
    for (int64_t at = p + kSysArrayAt; at + 17 + 48 <= end;) {
        TBtrfsKey key;
        ParseBtrfsKey(buf, at, key);
        if (key.ItemType != btChunkItem) break;
        const int64_t stripes = Le(buf, at + 17 + 44, 2);
        TBtrfsChunk chunk;
        if (key.Offset >= 0 && ParseBtrfsChunkItem(buf.first(static_cast<size_t>(end)), at + 17, key.Offset, chunk)) {
            if (!AddBtrfsChunk(info.Chunks, std::move(chunk))) ++info.Damage.BadChunkItems;
        } else {
            ++info.Damage.BadChunkItems;
        }
        if (stripes < 1) break;
        at += 17 + 48 + 32 * stripes;
    }
    return true;
}

bool TBtrfs::IsPartition(std::span<const uint8_t> buf, int64_t p)
{
    try {
        int64_t sectorSize = 0, nodeSize = 0;
        return CheckGeometry(buf, p, sectorSize, nodeSize);
    } catch (...) {
        return false;
    }
}

bool TBtrfs::GetDriveInfo(PDriveInfo drive)
{
    try {
        if (!drive) return false;
        if (drive->BytesPerSector <= 0) {
            drive->BytesPerSector = DriveSectorSize(*drive);
            drive->Details().DefaultBytesPerSector = drive->BytesPerSector;
        }
        const TBlockGeometry g = BlockGeometryOf(*drive, 1);
        if (!g.Valid()) return false;
        std::vector<uint8_t> buf(4096);
        // The first copy that parses wins.
        for (int64_t offset : kBtrfsSuperblockOffsets) {
            if (drive->SectorsCount > 0 && offset + 4096 > drive->SectorsCount * drive->BytesPerSector) continue;
            if (ReadVolumeBytes(drive, g, offset, 4096, buf.data()) > 0) continue;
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
    } catch (...) {
        return false;
    }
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
