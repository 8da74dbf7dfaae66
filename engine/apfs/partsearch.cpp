// APFS share of the partition search of a full scan. Containers whose
// superblock survives are found by the drive list's probe (APFSPartRecProbe)
// and walked whole. Every sector is also tested here for three things: a
// volume superblock, a physical object whose stated block number votes for
// where a container starts, and a file-system tree leaf whose records become
// deleted entries of the container that holds it.
#include <algorithm>

#include "engine/apfs/e_uAPFS.h"
#include "engine/analysis/e_uAnalyse.h"
#include "engine/base/e_uWindowMarks.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uOnThrow.h"

namespace {
constexpr int64_t kUnit = 4096;
constexpr size_t kMaxLeaves = 1 << 18;
constexpr size_t kMaxFoundVolumes = 1024;
constexpr int64_t kRootDirectory = 2;

bool Holds(const TDriveInfo& d, int64_t sector)
{
    return sector >= d.FirstSector && sector - d.FirstSector < d.SectorsCount;
}

// The APFS sub-drives of the scanned drive, in the order they were made.
std::vector<int32_t> APFSSubDrives(const TDriveInfo& main)
{
    std::vector<int32_t> result;
    for (int32_t s : main.SubDrives)
        if (!Drives.IsWrongNumber(s) && Drives.List[s].FileSystem == fsAPFS) result.push_back(s);
    return result;
}

bool KnownVolume(const TDriveInfo& main, const std::vector<TAPFSVolume>& found, const std::string& uuid)
{
    for (const TAPFSVolume& v : found)
        if (v.UUID == uuid) return true;
    for (int32_t s : APFSSubDrives(main))
        if (const TAPFSInfo* info = APFS.Volumes.Find(Drives.List[s]))
            for (const TAPFSVolume& v : info->Volumes)
                if (v.UUID == uuid) return true;
    return false;
}

bool Placeholder(const TAPFSVolume& v) { return v.UUID.empty() && v.MapID == 0 && v.RootID == 0; }

// Block of the drive at a device sector; False when the sector does not start a block.
bool BlockOf(const TDriveInfo& d, const TAPFSInfo& info, int64_t sector, int64_t& block)
{
    const int64_t bps = DriveSectorSize(d);
    if (bps <= 0 || info.BlockSize <= 0 || !Holds(d, sector)) return false;
    const int64_t bytes = (sector - d.FirstSector) * bps;
    if (bytes % info.BlockSize != 0) return false;
    block = bytes / info.BlockSize;
    return true;
}
}  // namespace

void TAPFS::PartRecDoBeforeAnalyse()
{
    FPartRecLeaves.clear();
    FPartRecFoundVolumes.clear();
    FPartRecVote = TAPFSContainerVote(512, 4);
}

// A sub-drive of the scanned drive for a container placed without its
// superblock; the volumes' superblock sectors are absolute on entry.
int32_t TAPFS::PartRecAttach(TDriveContext drive, int64_t start, int64_t blockSize, std::vector<TAPFSVolume> volumes)
{
    const int64_t bps = DriveSectorSize(drive.Drive);
    const int64_t end = drive.Drive.FirstSector + drive.Drive.SectorsCount;
    if (bps <= 0 || start < drive.Drive.FirstSector || start >= end) return -1;
    TDriveInfo candidate = PartRecCandidate(drive.Number);
    candidate.FileSystem = fsAPFS;
    candidate.FirstSector = start;
    candidate.SectorsCount = end - start;
    TAPFSInfo& info = APFSInfoOf(candidate);
    info = TAPFSInfo();
    info.IsContainerBroken = true;
    info.BlockSize = blockSize;
    info.SectorsPerBlock = blockSize / bps;
    info.TotalBlockCount = candidate.SectorsCount * bps / blockSize;
    for (TAPFSVolume& v : volumes) v.SuperBlockSector -= start;
    info.Volumes = std::move(volumes);
    const size_t before = drive.Drive.SubDrives.size();
    if (!PartRecAddFoundVolume(drive.Number, candidate)) return -1;
    return drive.Drive.SubDrives.size() > before ? drive.Drive.SubDrives.back() : -1;
}

bool TAPFS::PartRecTestVolumeSuperblock(std::span<const uint8_t> buf, int64_t at, TDriveContext drive, int64_t sector)
{
    TAPFSVolume volume;
    if (!DecodeAPFSVolumeSuperblock(buf, at, volume)) return false;
    if (KnownVolume(drive.Drive, FPartRecFoundVolumes, volume.UUID)) return true;
    const std::vector<int32_t> subs = APFSSubDrives(drive.Drive);
    // A placeholder of the container voted last takes the volume and names its folder.
    if (!subs.empty()) {
        TDriveInfo& d = Drives.List[subs.back()];
        TAPFSInfo& info = APFSInfoOf(d);
        if (info.IsContainerBroken && !info.Volumes.empty() && Placeholder(info.Volumes.back()) && Holds(d, sector)) {
            const auto v = static_cast<int32_t>(info.Volumes.size() - 1);
            TAPFSVolume& p = info.Volumes.back();
            const int64_t superBlock = p.SuperBlockSector;
            p = volume;
            p.SuperBlockSector = superBlock;
            const int64_t key = GetNewID(info, v, kRootDirectory, false);
            if (const int64_t f = key >= 0 ? Files.FindFolder(subs.back(), key) : -1; f >= 0 && !volume.VolumeName.empty())
                Files.SetName(f, volume.VolumeName);
            return true;
        }
    }
    // Inside a container found already: one more of its volumes.
    for (int32_t s : subs) {
        TDriveInfo& d = Drives.List[s];
        if (!Holds(d, sector)) continue;
        TAPFSInfo& info = APFSInfoOf(d);
        volume.SuperBlockSector = sector - d.FirstSector;
        info.Volumes.push_back(volume);
        AnalyseVolume({d, s}, static_cast<int32_t>(info.Volumes.size() - 1));
        return true;
    }
    volume.SuperBlockSector = sector;
    if (FPartRecFoundVolumes.size() < kMaxFoundVolumes) FPartRecFoundVolumes.push_back(std::move(volume));
    return true;
}

bool TAPFS::PartRecTestPhysicalObject(std::span<const uint8_t> buf, int64_t at, TDriveContext drive, int64_t sector)
{
    int64_t block = 0;
    if (!IsAPFSPhysicalObject(buf, at, block)) return false;
    TAPFSContainerVote::TAnswer answer;
    if (!FPartRecVote.Add(sector, block, answer)) return true;
    FPartRecVote.Exclude(answer.FirstSector, answer.BlockSize);
    // A container the scan knows already.
    for (int32_t s : APFSSubDrives(drive.Drive)) {
        const TDriveInfo& d = Drives.List[s];
        const TAPFSInfo* info = Volumes.Find(d);
        if (d.FirstSector == answer.FirstSector && info && info->BlockSize == answer.BlockSize) return true;
    }
    std::vector<TAPFSVolume> volumes;
    for (auto it = FPartRecFoundVolumes.begin(); it != FPartRecFoundVolumes.end();) {
        if (it->SuperBlockSector > answer.FirstSector) {
            volumes.push_back(std::move(*it));
            it = FPartRecFoundVolumes.erase(it);
        } else {
            ++it;
        }
    }
    if (volumes.empty()) {
        TAPFSVolume placeholder;
        placeholder.SuperBlockSector = answer.FirstSector;
        volumes.push_back(placeholder);
    }
    PartRecAttach(drive, answer.FirstSector, answer.BlockSize, std::move(volumes));
    return true;
}

bool TAPFS::PartRecTestTreeNode(std::span<const uint8_t> buf, int64_t at, int64_t blockBytes, TDriveContext drive,
                                int64_t sector)
{
    TAPFSObjectHeader h;
    if (!ReadAPFSObjectHeader(buf, at, h) || h.Type != APFS_TYPE_BTREE_NODE || h.Subtype != APFS_SUBTYPE_FS_TREE)
        return false;
    // A leaf that a walked container's live tree read is in the catalog already.
    for (int32_t s : APFSSubDrives(drive.Drive)) {
        const TDriveInfo& d = Drives.List[s];
        const TAPFSInfo* info = Volumes.Find(d);
        int64_t block = 0;
        if (info && BlockOf(d, *info, sector, block) &&
            std::binary_search(info->LiveBlocks.begin(), info->LiveBlocks.end(), block))
            return true;
    }
    if (at + blockBytes > static_cast<int64_t>(buf.size()) || FPartRecLeaves.size() >= kMaxLeaves) return true;
    TAPFSTreeInfo tree;
    TAPFSNode node;
    if (!ParseAPFSNode(buf.subspan(static_cast<size_t>(at), static_cast<size_t>(blockBytes)), tree, node) ||
        node.Level != 0)
        return true;
    TPartRecLeaf leaf;
    leaf.Sector = sector;
    if (CollectAPFSLeaf(node, 0, leaf.Records) > 0 || !leaf.Records.ExtentLeaves().empty())
        FPartRecLeaves.push_back(std::move(leaf));
    return true;
}

std::vector<TProbeSignature> TAPFS::PartRecWindowSignatures(int64_t)
{
    std::vector<TProbeSignature> result;
    for (const uint16_t type : {APFS_TYPE_BTREE_ROOT, APFS_TYPE_BTREE_NODE, APFS_TYPE_OBJECT_MAP, APFS_TYPE_VOLUME_SUPERBLOCK})
        result.push_back({ProbeValue(0x18, 2, type)});
    return result;
}

void TAPFS::PartRecAnalyseSectors(const TByteDynArray& buf, TDriveContext drive, int64_t firstSector,
                                  const uint8_t* marks)
{
    // A window given up half-way drops the vote: one half-taken would pair across the gap.
    TOnThrow dropVote([&] { FPartRecVote.Clear(); });
    const int64_t bps = DriveSectorSize(drive.Drive);
    if (bps <= 0) return;
    const std::span<const uint8_t> view(buf);
    const auto size = static_cast<int64_t>(buf.size());
    if (FPartRecVote.BytesPerSector() != bps) FPartRecVote = TAPFSContainerVote(bps, 4);
    const int64_t sectors = size / bps;
    for (int64_t k = NextMarkedSector(marks, 0, sectors); k < sectors; k = NextMarkedSector(marks, k, sectors)) {
        const int64_t o = k * bps;
        if (o + APFS_OBJECT_HEADER_SIZE > size) break;
        // Every object's header names its type: most sectors end here.
        const uint16_t type = APFSObjectType(view, o);
        if (type != APFS_TYPE_BTREE_ROOT && type != APFS_TYPE_BTREE_NODE && type != APFS_TYPE_OBJECT_MAP &&
            type != APFS_TYPE_VOLUME_SUPERBLOCK) {
            ++k;
            continue;
        }
        const int64_t sector = firstSector + k;
        bool hit = false;
        if (type == APFS_TYPE_VOLUME_SUPERBLOCK) hit = PartRecTestVolumeSuperblock(view, o, drive, sector);
        if (!hit) hit = PartRecTestPhysicalObject(view, o, drive, sector);
        if (!hit) hit = PartRecTestTreeNode(view, o, kUnit, drive, sector);
        k += hit ? std::max<int64_t>(1, kUnit / bps) : 1;
        if (!IsAnalysing) return;
    }
}

void TAPFS::PartRecDoAfterAnalyse(TDriveContext context)
{
    std::vector<TPartRecLeaf> leaves = std::move(FPartRecLeaves);
    std::vector<TAPFSVolume> found = std::move(FPartRecFoundVolumes);
    PartRecDoBeforeAnalyse();
    const uint64_t mainId = context.Drive.Identity;
    int32_t main = Drives.FindByIdentity(mainId);
    if (main < 0 || !IsAnalysing) return;
    // Volumes that no vote placed: a container from the drive's start holds them.
    uint64_t guessedId = 0;
    const auto inside = [&](int64_t sector) {
        for (int32_t s : APFSSubDrives(Drives.List[main]))
            if (Holds(Drives.List[s], sector)) return s;
        return -1;
    };
    const bool orphans = std::any_of(leaves.begin(), leaves.end(),
                                     [&](const TPartRecLeaf& l) { return inside(l.Sector) < 0; });
    if (!found.empty() || orphans) {
        TDriveInfo& d = Drives.List[main];
        const int64_t start = d.FirstSector;
        std::vector<TAPFSVolume> volumes;
        for (const TAPFSVolume& v : found)
            if (v.SuperBlockSector >= start) volumes.push_back(v);
        if (volumes.empty()) {
            TAPFSVolume placeholder;
            placeholder.SuperBlockSector = start;
            volumes.push_back(placeholder);
        }
        const std::vector<int32_t> subs = APFSSubDrives(d);
        const bool known =
            std::any_of(subs.begin(), subs.end(), [&](int32_t s) { return Drives.List[s].FirstSector == start; });
        const int32_t attached = known ? -1 : PartRecAttach({d, main}, start, kUnit, std::move(volumes));
        if (attached >= 0 && !Drives.IsWrongNumber(attached)) guessedId = Drives.List[attached].Identity;
        main = Drives.FindByIdentity(mainId);
        if (main < 0) return;
    }
    // Each leaf to the container that holds it, in the volume that knows its parents.
    struct TTarget {
        int32_t Drive;
        int32_t Volume;
        TAPFSRecords Records;
    };
    std::vector<TTarget> targets;
    for (TPartRecLeaf& leaf : leaves) {
        const int32_t s = inside(leaf.Sector);
        if (s < 0) continue;
        TDriveInfo& d = Drives.List[s];
        TAPFSInfo& info = APFSInfoOf(d);
        if (info.Volumes.empty()) continue;
        int64_t block = 0;
        const bool placed = BlockOf(d, info, leaf.Sector, block);
        auto v = static_cast<int32_t>(info.Volumes.size() - 1);
        for (int32_t i = 0; i < static_cast<int32_t>(info.Volumes.size()); ++i) {
            bool knows = false;
            for (const TAPFSRecords::TInode& inode : leaf.Records.Inodes())
                knows = knows || GetNewID(info, i, inode.Parent, false) >= 0;
            for (const TAPFSRecords::TDir& rec : leaf.Records.Dirs())
                knows = knows || GetNewID(info, i, rec.Parent, false) >= 0;
            if (knows) {
                v = i;
                break;
            }
        }
        auto t = std::find_if(targets.begin(), targets.end(),
                              [&](const TTarget& x) { return x.Drive == s && x.Volume == v; });
        if (t == targets.end()) t = targets.insert(targets.end(), {s, v, {}});
        t->Records.Append(leaf.Records);
        // Extents are read from the leaf again: only a leaf on a block boundary can serve them.
        if (placed)
            for (const TAPFSRecords::TExtentLeaf& x : leaf.Records.ExtentLeaves()) t->Records.AddExtentLeaf(x.Oid, block);
        ProcessMessages();
        if (!IsAnalysing) return;
    }
    for (TTarget& t : targets) {
        if (Drives.IsWrongNumber(t.Drive)) continue;
        AddDeletedRecords({Drives.List[t.Drive], t.Drive}, t.Volume, t.Records);
        if (!IsAnalysing) return;
    }
    // Where that container really starts is not known, nor where its files'
    // blocks lie: none of them is offered as if its bytes were.
    const int32_t guessed = guessedId != 0 ? Drives.FindByIdentity(guessedId) : -1;
    if (guessed >= 0)
        for (int64_t n = 0; n < Files.Count(); ++n)
            if (Files.DriveNumber(n) == guessed && !Files.IsFolder(n) && Files.Size(n) > 0)
                Files.SetOverwritten(n, owWhole);
}
