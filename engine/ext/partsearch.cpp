// Ext share of the partition search of a full scan: a superblock, the
// primary or a group's copy, names a volume that starts where the copy's
// group puts it when the volume's groups read from there and its root is a
// directory. And every directory block met anywhere on the drive is kept:
// attached to the ext volume whose inodes confirm it (the directory's first
// block), or, when the scan has passed, as deleted entries to the volume it
// lies in, or to one catch-all volume.
#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/base/e_uWindowMarks.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/ext/e_uExtX.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uOnThrow.h"

namespace {

// Volumes found through a group's copy of the superblock.
TFoundSuperblockCopies foundCopies;


// A directory block met in the scan.
struct TKeptBlock {
    int64_t Sector = 0;  // absolute on the device
    uint32_t Self = 0;   // the "." entry's inode
    bool Added = false;
    std::vector<TExtDirectoryEntry> Entries;
};
std::vector<TKeptBlock> keptBlocks;
// Sub-drives (by identity) that were offered the blocks kept before they came.
std::vector<uint64_t> offered;
// Inode bitmaps read for the attaches: drive identity and group.
std::map<std::pair<uint64_t, int64_t>, std::vector<uint8_t>> inodeBitmaps;
constexpr size_t kMaxKeptBlocks = 1 << 18;
constexpr size_t kMaxBitmaps = 4096;

// Whether inode n is free by its group's bitmap; False when that cannot be read.
bool IsInodeFree(PDriveInfo drive, int64_t n)
{
    const TExtXInfo& info = ExtXInfoOf(*drive);
    if (n < 1 || info.InodesPerGroup == 0 || n > info.TotalInodeCount) return false;
    const int64_t group = (n - 1) / info.InodesPerGroup, bit = (n - 1) % info.InodesPerGroup;
    if (group >= static_cast<int64_t>(info.Groups.size()) || info.Groups[group].InodeBitmapLocation == 0) return false;
    const auto key = std::make_pair(drive->Identity, group);
    auto it = inodeBitmaps.find(key);
    if (it == inodeBitmaps.end()) {
        if (inodeBitmaps.size() >= kMaxBitmaps) inodeBitmaps.clear();
        std::vector<uint8_t> bitmap(static_cast<size_t>(info.BlockSize), 0);
        const int64_t at = info.Groups[group].InodeBitmapLocation * info.BlockSize;
        if (ReadVolumeBytes(drive, BlockGeometryOf(*drive, info.BlockSize), at, info.BlockSize, bitmap.data()) > 0)
            bitmap.clear();
        it = inodeBitmaps.emplace(key, std::move(bitmap)).first;
    }
    const std::vector<uint8_t>& bitmap = it->second;
    if (bit / 8 >= static_cast<int64_t>(bitmap.size())) return false;
    return !((bitmap[size_t(bit / 8)] >> (bit % 8)) & 1);
}

// Whether block (of the volume) lies in one of the runs.
bool InRuns(const TBlockRuns& runs, int64_t block)
{
    return std::any_of(runs.begin(), runs.end(),
                       [&](const TBlockRun& r) { return !r.Hole() && block >= r.Start && block < r.Start + r.Count; });
}

// The key an unconfirmed block's entries go under on an analysed volume, or
// 0 to leave the block out. A block whose "." inode is in use and that is
// none of that inode's blocks now is of the folder that had the inode
// before: never the present owner's (a folder or a file). A copy in the
// journal was listed by the volume's own journal pass, which tells the
// lives of the inode apart.
int64_t KeyOfUnconfirmed(TDriveInfo& drive, const TKeptBlock& kept, int64_t key)
{
    if (key == CLUSTER_ROOT_DIR || !ExtX.InodeInUse(&drive, kept.Self)) return key;
    const TExtXInfo& info = ExtXInfoOf(drive);
    const int64_t bytes = (kept.Sector - drive.FirstSector) * DriveSectorSize(drive);
    if (info.BlockSize <= 0 || bytes % info.BlockSize != 0) return StaleFolderKey(key);
    const int64_t block = bytes / info.BlockSize;
    TExtInode inode;
    if (ExtX.ReadInode(&drive, kept.Self, inode) && inode.FileType == ftDirectory && InRuns(inode.DataBlocks, block))
        return key;
    if (info.Journal.Inode != 0 && ExtX.ReadInode(&drive, info.Journal.Inode, inode) && InRuns(inode.DataBlocks, block))
        return 0;
    return StaleFolderKey(key);
}

bool IsExt(TFileSystem fs) { return fs == fsExt2 || fs == fsExt3 || fs == fsExt4; }

// Attaches a kept block to sub-drive `number`. With check, the block must
// be the first block of the directory its "." names on that volume, and
// entries whose inode is free count as deleted; without, all are deleted.
bool Attach(int32_t number, TKeptBlock& kept, bool check)
{
    if (Drives.IsWrongNumber(number)) return false;
    TDriveInfo& drive = Drives.List[number];
    const int64_t bps = DriveSectorSize(drive);
    if (bps <= 0 || kept.Sector < drive.FirstSector || kept.Sector > drive.FirstSector + drive.SectorsCount) return false;
    const bool filled = ExtX.IsSystemFilled(drive);
    bool deletedDirectory = true;
    if (check) {
        if (!filled) return false;
        const TExtXInfo& info = ExtXInfoOf(drive);
        const int64_t bytes = (kept.Sector - drive.FirstSector) * bps;
        if (bytes % info.BlockSize != 0) return false;
        TExtInode self;
        if (!ExtX.ReadInode(&drive, kept.Self, self) || self.FileType != ftDirectory || self.DataBlocks.empty() ||
            self.DataBlocks.front().Start != bytes / info.BlockSize)
            return false;
        deletedDirectory = IsInodeFree(&drive, kept.Self);
    }
    int64_t key = kept.Self == EXT_ROOT_INODE ? CLUSTER_ROOT_DIR : int64_t(kept.Self);
    if (!check && filled && (key = KeyOfUnconfirmed(drive, kept, key)) == 0) {
        kept.Added = true;
        return true;
    }
    // A name whose inode the bitmap calls free is deleted. The walk's own
    // rules then keep a deleted name off the inode's present life (kind,
    // size, children), which a copy of an old block would lend it.
    std::vector<TExtDirectoryEntry> entries = kept.Entries;
    for (TExtDirectoryEntry& e : entries)
        if (check && !e.Deleted && e.Inode != 0 && IsInodeFree(&drive, e.Inode)) e.Deleted = true;
    if (!IsAnalysing) return true;
    if (!filled) {
        // No inodes to read: names alone, deleted.
        for (const TExtDirectoryEntry& e : entries) {
            if (e.Inode == kept.Self) continue;
            TFileInfo f;
            TFiles::ClearInfo(f, number);
            f.strName = e.FileName;
            f.blnFolder = e.FileType == ftDirectory;
            f.FirstCluster = e.Inode;
            f.blnDeleted = true;
            // Nothing tells its size or places.
            if (!f.blnFolder) f.Overwritten = owDamaged;
            Files.Add(f, key, true);
            ProcessMessages();
        }
    } else {
        for (const int64_t n : ExtAddFoundEntries(ExtX, {drive, number}, entries, key, deletedDirectory)) {
            // A deleted file that got no size of its own: its inode lives
            // another life, or was wiped; its size and places are not known.
            if (Files.IsDeleted(n) && !Files.IsFolder(n) && Files.Size(n) <= 0 &&
                !IsInodeFree(&drive, Files.FirstCluster(n)))
                Files.SetOverwritten(n, owDamaged);
        }
    }
    kept.Added = true;
    return true;
}

// The ext sub-drives of the scanned drive still open.
std::vector<int32_t> OpenExtSubDrives(const TDriveInfo& scanned)
{
    std::vector<int32_t> result;
    for (const int32_t s : scanned.SubDrives)
        if (!Drives.IsWrongNumber(s) && Drives.List[s].CanBeAnalysed && IsExt(Drives.List[s].FileSystem))
            result.push_back(s);
    return result;
}

}  // namespace

void ExtPartRecDoBeforeAnalyse()
{
    keptBlocks.clear();
    offered.clear();
    inodeBitmaps.clear();
}

std::vector<TProbeSignature> ExtPartRecWindowSignatures(int64_t)
{
    // As ExtIsDirectoryHeader tests.
    return {{ProbeNotValue(0x00, 4, 0), ProbeValue(0x04, 2, EXT_DIR_DOT_SIZE), ProbeValue(0x06, 1, 1),
             ProbeBytes(0x08, "."), ProbeNotValue(0x0C, 4, 0), ProbeValue(0x12, 1, 2), ProbeBytes(0x14, "..")}};
}

void ExtPartRecAnalyseSectors(const TByteDynArray& buf, TDriveContext scanned, int64_t firstSector,
                              const uint8_t* marks)
{
    const int64_t bps = DriveSectorSize(scanned.Drive);
    if (bps <= 0) return;
    const std::span<const uint8_t> view(buf);
    const int64_t size = static_cast<int64_t>(buf.size());
    // Volumes found since the last window get the blocks kept before them, the last first.
    std::vector<int32_t> open = OpenExtSubDrives(scanned.Drive);
    for (const int32_t s : open) {
        const uint64_t id = Drives.List[s].Identity;
        if (std::find(offered.begin(), offered.end(), id) != offered.end()) continue;
        offered.push_back(id);
        for (auto it = keptBlocks.rbegin(); it != keptBlocks.rend() && IsAnalysing; ++it)
            if (!it->Added) Attach(s, *it, true);
    }
    const int64_t sectors = size / bps;
    for (int64_t k = NextMarkedSector(marks, 0, sectors); k < sectors && IsAnalysing;
         k = NextMarkedSector(marks, k + 1, sectors)) {
        const int64_t at = k * bps;
        if (at + EXT_DIR_HEADER_SIZE > size || !ExtIsDirectoryHeader(view, at)) continue;
        // The block's size is not known here: the smallest over which its records close.
        TKeptBlock kept;
        kept.Sector = firstSector + at / bps;
        TExtDirRecord dot;
        DecodeExtDirRecord(view, at, dot);
        kept.Self = dot.Inode;
        for (int64_t blockSize = 1024; blockSize <= 65536 && at + blockSize <= size; blockSize *= 2) {
            std::vector<TExtDirectoryEntry> entries;
            if (ParseExtDirectoryBlock(view.subspan(at, blockSize), UINT32_MAX, true, entries)) {
                kept.Entries = std::move(entries);
                break;
            }
        }
        if (kept.Entries.empty() || keptBlocks.size() >= kMaxKeptBlocks) continue;
        for (const int32_t s : open)
            if (!kept.Added) Attach(s, kept, true);
        keptBlocks.push_back(std::move(kept));
        ProcessMessages();
    }
}

void ExtPartRecDoAfterAnalyse(TDriveContext scanned)
{
    // The kept blocks are let go however this ends.
    TOnThrow release([] { ExtPartRecDoBeforeAnalyse(); });
    if (IsAnalysing) {
        const uint64_t scannedId = scanned.Drive.Identity;
        // Each ext volume found takes the blocks inside it that nothing confirmed, as deleted entries.
        for (const int32_t s : scanned.Drive.SubDrives) {
            if (Drives.IsWrongNumber(s) || !IsExt(Drives.List[s].FileSystem) || !ExtX.IsSystemFilled(Drives.List[s]))
                continue;
            for (TKeptBlock& kept : keptBlocks)
                if (!kept.Added && IsAnalysing) Attach(s, kept, false);
        }
        // The rest: one catch-all volume over the scanned drive, without inode data.
        const bool left = std::any_of(keptBlocks.begin(), keptBlocks.end(), [](const TKeptBlock& k) { return !k.Added; });
        const int32_t main = Drives.FindByIdentity(scannedId);
        if (left && IsAnalysing && !Drives.IsWrongNumber(main)) {
            const int32_t sub = PartRecAddSubdrive(main, fsExt4);
            if (!Drives.IsWrongNumber(sub))
                for (TKeptBlock& kept : keptBlocks)
                    if (!kept.Added && IsAnalysing) Attach(sub, kept, false);
        }
    }
    ExtPartRecDoBeforeAnalyse();
}

int64_t ExtFoundSuperblockSector(const TDriveInfo& drive)
{
    return foundCopies.SectorOf(drive);
}

bool ExtPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                     TDriveInfo& candidate)
{
    const std::span<const uint8_t> view(buf);
    const int64_t bps = DriveSectorSize(scanned.Drive);
    if (bps <= 0) return false;
    // Where the recognition test found the superblock: 1024 bytes into a
    // volume, so inside the sector on sectors above 1 KiB.
    const int64_t inSector = 1024 % bps;
    TExtSuperblock sb;
    if (!DecodeExtSuperblock(view, offset + inSector, true, sb)) return false;
    if (sb.BlocksCount > INT64_MAX / sb.BlockSize) return false;
    // The copy's byte position in its volume.
    const int64_t group = sb.BlockGroupNr;
    const int64_t position =
        group == 0 ? 1024 : (group * int64_t(sb.BlocksPerGroup) + sb.FirstDataBlock) * sb.BlockSize;
    if (group > 0 && (group * int64_t(sb.BlocksPerGroup) >= sb.BlocksCount)) return false;
    const int64_t here = (scanned.Drive.FirstSector + sector) * bps + inSector;
    const int64_t startByte = here - position;
    if (startByte < scanned.Drive.FirstSector * bps || startByte % bps != 0) return false;
    const TFileSystem fs = TExtX::GetFileSystem(view, offset + inSector);
    if (fs == fsUnknown) return false;
    if (PartRecPlaceCandidate(candidate, fs, startByte, sb.BlocksCount * sb.BlockSize, bps)) return true;
    // The volume must read from there: its groups, and a root directory.
    TExtXInfo& info = ExtXInfoOf(candidate);
    info = TExtXInfo();
    info.SuperBlockSector = position == 1024 ? 0 : position / 512;
    if (!ExtX.GetDriveInfo(&candidate, false) || !ExtX.FillGroups(&candidate, false)) return false;
    TExtInode root;
    if (!ExtX.ReadRootDirectory(&candidate, root)) return false;
    // The primary may be gone: the volume reads its layout from this copy.
    if (info.SuperBlockSector > 0) foundCopies.Note(candidate, info.SuperBlockSector);
    return true;
}
