// APFS containers in the drive list: the caption, the container placed from
// a lone volume superblock by a vote over where physical objects lie, and
// the probe of a found container for the drive list's searches.
#include <algorithm>

#include "engine/apfs/e_uAPFS.h"
#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"

namespace {
constexpr int64_t kUnit = 4096;
constexpr int64_t kPlaceWindow = 256;   // sectors read at once by the placement
constexpr int64_t kPlaceWindows = 256;  // windows read at most
constexpr size_t kMaxTallies = 1 << 16;

bool Same(const std::string& a, const std::string& b) { return a == b; }
bool EmptyUUID(const std::string& u) { return std::all_of(u.begin(), u.end(), [](char c) { return c == '0'; }); }

// A listed APFS drive of the device, not a disk, at another first sector,
// whose container or one of whose volumes has this UUID; -1 when none.
int32_t KnownContainer(const TDriveInfo& parent, int64_t firstSector, const std::string& uuid)
{
    if (EmptyUUID(uuid)) return -1;
    for (int32_t k = 0; k < Drives.Count(); ++k) {
        const TDriveInfo& d = Drives.List[k];
        if (d.FileSystem != fsAPFS || d.Drive != parent.Drive || Drives.IsPhysical(k) || d.FirstSector == firstSector)
            continue;
        const TAPFSInfo* info = APFS.Volumes.Find(d);
        if (!info) continue;
        if (Same(info->UUID, uuid)) return k;
        for (const TAPFSVolume& v : info->Volumes)
            if (Same(v.UUID, uuid)) return k;
    }
    return -1;
}

// A listed APFS drive of the device at the candidate's first sector with its
// block size takes the candidate's volumes; its number, -1 when none.
int32_t MergeIntoContainer(const TDriveInfo& parent, const TDriveInfo& candidate)
{
    const TAPFSInfo& found = APFSInfoOf(candidate);
    for (int32_t k = 0; k < Drives.Count(); ++k) {
        TDriveInfo& d = Drives.List[k];
        if (d.FileSystem != fsAPFS || d.Drive != parent.Drive || Drives.IsPhysical(k) ||
            d.FirstSector != candidate.FirstSector)
            continue;
        if (!APFS.Volumes.Find(d)) continue;
        TAPFSInfo* info = &APFSInfoOf(d);
        if (info->BlockSize != found.BlockSize) continue;
        for (const TAPFSVolume& v : found.Volumes) {
            const bool have = std::any_of(info->Volumes.begin(), info->Volumes.end(),
                                          [&](const TAPFSVolume& w) { return Same(w.UUID, v.UUID); });
            if (have) continue;
            info->Volumes.push_back(v);
            info->TotalBlockCount += found.TotalBlockCount;
            d.SectorsCount += candidate.SectorsCount;
        }
        if (const size_t cut = d.Caption.find(" ("); cut != std::string::npos)
            d.Caption = d.Caption.substr(0, cut) + " (" + TAPFS::GetContainerCaption(d) + ")";
        return k;
    }
    return -1;
}
// Whether the container's object map, a physical object that names its own
// block, is the block `block` of a container starting at device sector `start`.
bool ObjectMapAt(TDriveInfo& drive, int64_t start, int64_t perBlock, int64_t block)
{
    const int64_t bps = DriveSectorSize(drive);
    const int64_t end = drive.FirstSector + drive.SectorsCount;
    if (bps <= 0 || block <= 0 || start < drive.FirstSector || block > (end - start) / perBlock - 1) return false;
    std::vector<uint8_t> head(static_cast<size_t>(bps), 0);
    TAPFSObjectHeader h;
    return ReadSectors(&drive, start + block * perBlock, 1, head.data()) > 0 && ReadAPFSObjectHeader(head, 0, h) &&
           h.Type == APFS_TYPE_OBJECT_MAP && (h.Flags & APFS_OBJECT_STORAGE_MASK) == APFS_OBJECT_PHYSICAL &&
           h.Oid == block;
}

// Whether the container superblock at device sector `sector` is the copy its
// checkpoint keeps in the descriptor area, not block 0 of a container: the
// object map lies where the copy's place puts it, not where block 0 would.
bool IsCheckpointCopy(TDriveInfo& drive, int64_t sector, const TAPFSContainerSuperblock& sb, int64_t perBlock)
{
    const int64_t place = sb.CheckpointCopyBlock();
    if (place <= 0 || sector - drive.FirstSector < place * perBlock) return false;
    return !ObjectMapAt(drive, sector, perBlock, sb.MapID) &&
           ObjectMapAt(drive, sector - place * perBlock, perBlock, sb.MapID);
}

}  // namespace

std::string TAPFS::GetContainerCaption(const TDriveInfo& drive)
{
    const TAPFSInfo* info = APFS.Volumes.Find(drive);
    const size_t n = info ? info->Volumes.size() : 0;
    if (n == 0) return Lang_e_Drives[41];
    if (n == 1 && !info->Volumes[0].VolumeName.empty()) return info->Volumes[0].VolumeName;
    return FormatLang(Lang_e_Drives[42], static_cast<int32_t>(n));
}

bool IsAPFSPhysicalObject(std::span<const uint8_t> buf, int64_t p, int64_t& block)
{
    TAPFSNodeHeader node;
    if (p < 0 || p + kUnit > static_cast<int64_t>(buf.size()) || !DecodeAPFSNodeHeader(buf, p, node)) return false;
    const TAPFSObjectHeader& h = node.Header;
    if (h.Oid <= 0 || h.Xid <= 0 || (h.Flags & APFS_OBJECT_STORAGE_MASK) != APFS_OBJECT_PHYSICAL) return false;
    const int64_t flags = node.Flags, level = node.Level, keys = node.KeyCount;
    const int64_t tocOff = node.TocOffset, tocLen = node.TocLength;
    const bool treeNode = h.Type == APFS_TYPE_BTREE_ROOT || h.Type == APFS_TYPE_BTREE_NODE;
    if (treeNode && h.Subtype != APFS_SUBTYPE_OBJECT_MAP && h.Subtype != APFS_SUBTYPE_EXTENT_REF_TREE) return false;
    if (h.Type == APFS_TYPE_BTREE_ROOT) {
        TAPFSTreeInfo tree;
        DecodeAPFSTreeInfo(buf, p + kUnit - APFS_TREE_INFO_SIZE, tree);
        const int64_t nodeSize = tree.NodeSize;
        if (!(flags & APFS_NODE_ROOT) || nodeSize <= 0 || nodeSize % kUnit != 0) return false;
    } else if (h.Type == APFS_TYPE_BTREE_NODE) {
        if (!(flags & APFS_NODE_LEAF) || level != 0 || keys < 1 || keys > 168 || tocOff + tocLen > kUnit ||
            tocLen < keys || tocLen > 2000)
            return false;
    } else if (h.Type == APFS_TYPE_OBJECT_MAP && h.Subtype == 0) {
        const auto rest = buf.subspan(static_cast<size_t>(p + APFS_OBJECT_MAP_END),
                                      static_cast<size_t>(kUnit - APFS_OBJECT_MAP_END));
        if (!std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; })) return false;
    } else {
        return false;
    }
    block = h.Oid;
    return true;
}

void TAPFSContainerVote::Clear()
{
    havePrevious_ = false;
    tallies_.clear();
}

bool TAPFSContainerVote::Add(int64_t sector, int64_t block, TAnswer& answer)
{
    const bool pair = havePrevious_;
    const int64_t s0 = prevSector_, b0 = prevBlock_;
    havePrevious_ = true;
    prevSector_ = sector;
    prevBlock_ = block;
    if (!pair || block == b0 || bps_ <= 0) return false;
    // Sectors per block from the pair; a size of 0, below 0 or above 64 KiB casts no vote.
    const int64_t perBlock = (sector - s0) / (block - b0);
    if (perBlock <= 0 || perBlock > kAPFSMaxBlock / bps_) return false;
    const int64_t size = perBlock * bps_;
    if (size % kUnit != 0 || block > INT64_MAX / perBlock) return false;
    const int64_t start = sector - block * perBlock;
    for (const auto& [first, bs] : excluded_)
        if (first == start && bs == size) return false;
    for (TTally& t : tallies_) {
        if (t.FirstSector != start || t.BlockSize != size) continue;
        if (++t.Count < needed_) return false;
        answer = {start, size};
        return true;
    }
    if (tallies_.size() < kMaxTallies) tallies_.push_back({start, size, 1});
    if (needed_ > 1) return false;
    answer = {start, size};
    return true;
}

bool TAPFS::GetDriveInfoVolume(TDriveInfo& parent, TDriveInfo& drive, int64_t superBlockSector)
{
    const int64_t bps = DriveSectorSize(parent);
    if (bps <= 0 || kUnit % bps != 0) return false;
    TAPFSContainerVote vote(bps, 2);
    TAPFSContainerVote::TAnswer answer;
    std::vector<uint8_t> buf(static_cast<size_t>(kPlaceWindow * bps));
    bool found = false;
    for (int64_t i = 0; i < kPlaceWindows && !found; ++i) {
        std::fill(buf.begin(), buf.end(), uint8_t(0));
        ReadSectors(&parent, parent.FirstSector + superBlockSector + kPlaceWindow * i, kPlaceWindow, buf.data());
        for (int64_t d = 0; (d + 1) * kUnit <= static_cast<int64_t>(buf.size()) && !found; ++d) {
            int64_t block = 0;
            if (!IsAPFSPhysicalObject(buf, d * kUnit, block)) continue;
            found = vote.Add(superBlockSector + kPlaceWindow * i + d * kUnit / bps, block, answer);
        }
        ProcessMessages();
    }
    if (!found) return false;
    drive.FirstSector = parent.FirstSector + answer.FirstSector;
    TAPFSInfo& info = APFSInfoOf(drive);
    info.BlockSize = answer.BlockSize;
    info.SectorsPerBlock = answer.BlockSize / bps;
    for (TAPFSVolume& v : info.Volumes) v.SuperBlockSector = superBlockSector - answer.FirstSector;
    return true;
}

bool APFSPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                      TDriveInfo& candidate)
{
    const int64_t bps = DriveSectorSize(scanned.Drive);
    const uint32_t magic = APFSMagicAt(buf, offset);
    if (bps <= 0 || (magic != APFS_CONTAINER_MAGIC && magic != APFS_VOLUME_MAGIC)) return false;
    candidate.FileSystem = fsAPFS;
    candidate.BytesPerSector = bps;
    candidate.FirstSector = scanned.Drive.FirstSector + sector;
    const int64_t scannedEnd = scanned.Drive.FirstSector + scanned.Drive.SectorsCount;
    TAPFSInfo& info = APFSInfoOf(candidate);
    TAPFSContainerSuperblock sb;
    if (DecodeAPFSContainerSuperblock(buf, offset, bps, sb)) {
        if (sb.BlockCount > (scannedEnd - candidate.FirstSector) / (sb.BlockSize / bps)) return false;
        // A checkpoint's copy starts no container: where block 0 is gone, the
        // search places the container by its objects and volumes.
        if (IsCheckpointCopy(scanned.Drive, candidate.FirstSector, sb, sb.BlockSize / bps)) return false;
        candidate.SectorsCount = sb.BlockCount * (sb.BlockSize / bps);
        if (KnownContainer(scanned.Drive, candidate.FirstSector, sb.UUID) >= 0) return false;
        // The container read whole from where it starts: checkpoint, object map, volumes.
        return APFS.GetDriveInfo(&candidate) && !info.Volumes.empty();
    }
    // A volume superblock alone names a container only in the search for
    // lost partitions; the full scan places such volumes itself.
    TAPFSVolume volume;
    if (!Drives.CanSearch || !DecodeAPFSVolumeSuperblock(buf, offset, volume)) return false;
    if (KnownContainer(scanned.Drive, -1, volume.UUID) >= 0) return false;
    info = TAPFSInfo();
    info.IsContainerBroken = true;
    info.BlockSize = kUnit;
    info.TotalBlockCount = volume.AllocBlockCount;
    info.Volumes = {volume};
    if (!APFS.GetDriveInfoVolume(scanned.Drive, candidate, sector)) return false;
    // From the voted start to the end of the drive: the container's size
    // was in the superblock that is gone, and its objects lie anywhere.
    const int64_t perBlock = info.BlockSize / bps;
    candidate.SectorsCount = scannedEnd - candidate.FirstSector;
    info.TotalBlockCount = candidate.SectorsCount / perBlock;
    info.SectorsPerBlock = perBlock;
    if (const int32_t k = MergeIntoContainer(scanned.Drive, candidate); k >= 0) {
        // The listed container is the one found.
        candidate.FirstSector = Drives.List[k].FirstSector;
        candidate.SectorsCount = Drives.List[k].SectorsCount;
    }
    return candidate.SectorsCount > 0;
}
