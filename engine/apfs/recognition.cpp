// Recognition of an APFS container (or a lone volume superblock) in a
// sector buffer, and the container: the newest checkpoint superblock that
// passes its checksum, its object map and its volumes.
#include <algorithm>

#include "engine/apfs/e_uAPFS.h"
#include "engine/drives/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"

TAPFS APFS;

TAPFSInfo& APFSInfoOf(const TDriveInfo& drive) { return APFS.Volumes.For(drive); }

namespace {
constexpr int64_t kMaxDescBlocks = 1 << 16;
constexpr size_t kMaxMapElements = 1 << 22;

struct TCandidate {
    int64_t Xid = 0;
    int64_t Block = 0;
};
}  // namespace

bool TAPFS::IsPartition(std::span<const uint8_t> buf, int64_t aStart)
{
    // The magic first: most sectors end here.
    const uint32_t magic = APFSMagicAt(buf, aStart);
    if (magic != APFS_CONTAINER_MAGIC && magic != APFS_VOLUME_MAGIC) return false;
    TAPFSContainerSuperblock sb;
    if (DecodeAPFSContainerSuperblock(buf, aStart, 512, sb)) return true;
    TAPFSVolume v;
    return DecodeAPFSVolumeSuperblock(buf, aStart, v);
}

bool TAPFS::ReadBlock(PDriveInfo drive, int64_t block, std::vector<uint8_t>& out)
{
    const TAPFSInfo& info = APFSInfoOf(*drive);
    if (!APFSBlockSizeValid(info.BlockSize, drive->BytesPerSector) || block < 0 || block >= info.TotalBlockCount)
        return false;
    out.assign(static_cast<size_t>(info.BlockSize), 0);
    const TBlockGeometry g = BlockGeometryOf(*drive, info.BlockSize);
    return ReadVolumeBytes(drive, g, block * info.BlockSize, info.BlockSize, out.data()) == 0;
}

TAPFSStatus TAPFS::ReadNode(PDriveInfo drive, int64_t block, std::vector<uint8_t>& buf, TAPFSTreeInfo& tree,
                            TAPFSNode& node)
{
    if (!ReadBlock(drive, block, buf)) {
        node = TAPFSNode();
        return TAPFSStatus::ReadFailed;
    }
    return DecodeAPFSNode(buf, tree, node);
}

void NoteDamagedNode(TAPFSDamage& damage, TAPFSStatus why)
{
    ++damage.DamagedNodes;
    const auto k = static_cast<size_t>(why);
    if (k < std::size(damage.NodeFaults)) ++damage.NodeFaults[k];
}

void TAPFS::ReadObjectMap(PDriveInfo drive, int64_t mapBlock, TAPFSMap& map)
{
    map.clear();
    TAPFSInfo& info = APFSInfoOf(*drive);
    std::vector<uint8_t> buf;
    TAPFSObjectMapPhys omap;
    if (!ReadBlock(drive, mapBlock, buf) || !DecodeAPFSObjectMap(buf, 0, omap)) return;
    const int64_t root = omap.TreeRoot;
    std::vector<int64_t> visited;
    TAPFSTreeInfo tree;
    // (block, allowed level) pairs still to read.
    std::vector<std::pair<int64_t, int>> todo{{root, kAPFSMaxLevel}};
    while (!todo.empty()) {
        const auto [block, allowed] = todo.back();
        todo.pop_back();
        auto at = std::lower_bound(visited.begin(), visited.end(), block);
        if (at != visited.end() && *at == block) {
            NoteDamagedNode(info.Damage, TAPFSStatus::Cycle);
            continue;
        }
        visited.insert(at, block);
        TAPFSNode node;
        TAPFSStatus status = ReadNode(drive, block, buf, tree, node);
        if (status == TAPFSStatus::Ok && node.Level >= allowed) status = TAPFSStatus::BadValue;
        if (status != TAPFSStatus::Ok) {
            NoteDamagedNode(info.Damage, status);
            continue;
        }
        if (node.Truncated) NoteDamagedNode(info.Damage, TAPFSStatus::OutOfRange);
        for (const TAPFSEntry& e : node.Entries) {
            if (e.Key.size() < 16 || e.Value.size() < 8) continue;
            TAPFSMapElement m;
            if (node.Level > 0) {
                todo.emplace_back(APFSChildPointer(e.Value), node.Level);
            } else if (map.size() < kMaxMapElements && DecodeAPFSMapEntry(e.Key, e.Value, m)) {
                map.push_back(m);
            }
        }
    }
    std::sort(map.begin(), map.end(), [](const TAPFSMapElement& a, const TAPFSMapElement& b) {
        return a.Oid != b.Oid ? a.Oid < b.Oid : a.Xid < b.Xid;
    });
}

bool TAPFS::GetDriveInfo(PDriveInfo drive)
{
    if (!drive) return false;
    TAPFSInfo& info = APFSInfoOf(*drive);
    if (info.IsContainerBroken) return true;
    if (drive->BytesPerSector <= 0) {
        drive->BytesPerSector = DriveSectorSize(*drive);
        drive->Details().DefaultBytesPerSector = drive->BytesPerSector;
    }
    const TBlockGeometry bytes = BlockGeometryOf(*drive, 1);
    if (!bytes.Valid()) return false;
    // Block 0 names the block size and the checkpoint area.
    std::vector<uint8_t> buf(static_cast<size_t>(kAPFSMaxBlock));
    TAPFSContainerSuperblock sb0;
    if (ReadVolumeBytes(drive, bytes, 0, kAPFSMinBlock, buf.data()) > 0 ||
        !DecodeAPFSContainerSuperblock(buf, 0, drive->BytesPerSector, sb0))
        return false;
    const int64_t bs = sb0.BlockSize;
    buf.resize(static_cast<size_t>(bs));
    if (ReadVolumeBytes(drive, bytes, 0, bs, buf.data()) > 0) return false;

    TAPFSInfo parsed;
    parsed.KeyIndex = std::move(info.KeyIndex);
    parsed.Keys = std::move(info.Keys);
    std::vector<TCandidate> candidates;
    auto consider = [&](int64_t block) {
        TAPFSContainerSuperblock sb;
        if (!DecodeAPFSContainerSuperblock(buf, 0, drive->BytesPerSector, sb) || sb.BlockSize != bs) return;
        if (!APFSChecksumValid(buf)) {
            ++parsed.Damage.BadCheckpoints;
            return;
        }
        for (const TCandidate& c : candidates)
            if (c.Xid == sb.Header.Xid) return;
        candidates.push_back({sb.Header.Xid, block});
    };
    consider(0);
    // A run of blocks of the descriptor area, read until a read fails.
    int64_t scanned = 0;
    auto scanArea = [&](int64_t base, int64_t count) {
        if (base <= 0 || count <= 0 || base >= sb0.BlockCount || count > sb0.BlockCount - base) return;
        for (int64_t b = base; b < base + count && scanned < kMaxDescBlocks; ++b, ++scanned) {
            if (ReadVolumeBytes(drive, bytes, b * bs, bs, buf.data()) > 0) break;
            consider(b);
        }
    };
    if (!sb0.DescIsTree) {
        scanArea(sb0.DescBase, sb0.DescBlocks);
    } else if (sb0.DescBase > 0 && sb0.DescBase < sb0.BlockCount &&
               ReadVolumeBytes(drive, bytes, sb0.DescBase * bs, bs, buf.data()) == 0) {
        // The area as a tree: a single leaf whose values name the runs of blocks.
        TAPFSTreeInfo tree;
        TAPFSNode node;
        std::vector<std::pair<int64_t, int64_t>> runs;
        if (ParseAPFSNode(buf, tree, node) && node.Level == 0)
            for (const TAPFSEntry& e : node.Entries)
                if (TAPFSDescriptorRun run; DecodeAPFSDescriptorRun(e.Value, run))
                    runs.emplace_back(run.Base, run.Count);
        for (const auto& [base, count] : runs) scanArea(base, count);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TCandidate& a, const TCandidate& b) { return a.Xid > b.Xid; });

    // Newest first: the first copy whose volumes read; else the newest that parses.
    bool taken = false;
    TAPFSInfo best;
    for (const TCandidate& c : candidates) {
        if (ReadVolumeBytes(drive, bytes, c.Block * bs, bs, buf.data()) > 0) continue;
        TAPFSContainerSuperblock sb;
        if (!DecodeAPFSContainerSuperblock(buf, 0, drive->BytesPerSector, sb)) continue;
        TAPFSInfo& t = info;  // the object map is read through the drive's own record
        t.BlockSize = bs;
        t.SectorsPerBlock = bs / drive->BytesPerSector;
        t.TotalBlockCount = sb.BlockCount;
        t.Volumes.clear();
        TAPFSInfo candidate;
        candidate.BlockSize = bs;
        candidate.SectorsPerBlock = bs / drive->BytesPerSector;
        candidate.TotalBlockCount = sb.BlockCount;
        candidate.MapID = sb.MapID;
        candidate.UUID = sb.UUID;
        candidate.CheckpointXid = sb.Header.Xid;
        candidate.CheckpointSector = c.Block * candidate.SectorsPerBlock;
        TAPFSMap map;
        if (!sb.VolumeIDs.empty()) ReadObjectMap(drive, sb.MapID, map);
        std::vector<uint8_t> vbuf;
        for (int64_t id : sb.VolumeIDs) {
            const TAPFSMapElement* e = FindAPFSMapping(map, id, sb.Header.Xid);
            TAPFSVolume v;
            if (!e || !ReadBlock(drive, e->Address, vbuf) || !DecodeAPFSVolumeSuperblock(vbuf, 0, v)) continue;
            v.SuperBlockSector = e->Address * candidate.SectorsPerBlock;
            candidate.Volumes.push_back(std::move(v));
        }
        if (!taken || !candidate.Volumes.empty()) {
            best = std::move(candidate);
            taken = true;
        }
        if (!best.Volumes.empty()) break;
    }
    if (!taken) {
        info = std::move(parsed);
        return false;
    }
    best.KeyIndex = std::move(parsed.KeyIndex);
    best.Keys = std::move(parsed.Keys);
    best.Damage = parsed.Damage;
    info = std::move(best);
    const int64_t containerBytes = info.TotalBlockCount * info.BlockSize;
    if (drive->SectorsCount <= 0) {
        drive->SectorsCount = containerBytes / drive->BytesPerSector;
        drive->Details().DefaultSectorsCount = drive->SectorsCount;
    }
    int64_t used = 0;
    for (const TAPFSVolume& v : info.Volumes)
        if (v.AllocBlockCount > 0 && v.AllocBlockCount <= info.TotalBlockCount) used += v.AllocBlockCount;
    const int64_t free = drive->SectorsCount * drive->BytesPerSector - used * info.BlockSize;
    drive->aFreeSize = free > 0 ? free : 0;
    return true;
}

int64_t TAPFS::GetNewID(TAPFSInfo& info, int32_t volume, int64_t oid, bool create)
{
    const auto it = info.KeyIndex.find({volume, oid});
    if (it != info.KeyIndex.end()) return it->second;
    if (!create) return -1;
    const auto key = static_cast<int64_t>(info.Keys.size());
    info.KeyIndex.emplace(std::make_pair(volume, oid), key);
    info.Keys.emplace_back(volume, oid);
    return key;
}

bool TAPFS::FindObjectID(const TAPFSInfo& info, int64_t key, int32_t& volume, int64_t& oid)
{
    if (key < 0 || key >= static_cast<int64_t>(info.Keys.size())) return false;
    volume = info.Keys[static_cast<size_t>(key)].first;
    oid = info.Keys[static_cast<size_t>(key)].second;
    return true;
}

void TAPFS::ClearMemory() { FLastDataExtents.Clear(); }
