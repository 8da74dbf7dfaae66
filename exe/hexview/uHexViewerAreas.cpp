#include "exe/hexview/uHexViewerAreas.h"

#include <algorithm>

#include "engine/apfs/e_uAPFS.h"
#include "engine/btrfs/e_uBtrfs.h"
#include "engine/drives/e_uDrives.h"
#include "engine/analysis/e_uFileSystems.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/exfat/e_uexFAT.h"
#include "engine/ext/e_uExtX.h"
#include "engine/fat/e_uFAT.h"
#include "engine/hfs/e_uHFS.h"
#include "engine/hikvision/e_uHikvisionFS.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/refs/e_uReFS.h"
#include "engine/reiserfs/e_uReiserFS.h"
#include "engine/ufs/e_uUFS.h"
#include "engine/xfs/e_uXFS.h"
#include "foundation/gui/uApplication.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"

namespace {
// More rows than any sane volume has of one kind: a bound for counts read from disk.
constexpr int64_t kMaxStructureRows = 1 << 22;

std::string Plain(int64_t v) { return std::to_string(v); }

bool MulDiv(int64_t a, int64_t b, int64_t c, int64_t& result)
{
    if (c <= 0 || a < 0 || b < 0) return false;
    const __int128 r = static_cast<__int128>(a) * b / c;
    if (r > INT64_MAX) return false;
    result = int64_t(r);
    return true;
}

template <typename T>
bool Inside(const std::vector<T>& v, int64_t i)
{
    return i >= 0 && i < int64_t(v.size());
}
}  // namespace

std::string AreaPlaceText(const char* unit, int64_t value, bool grouped)
{
    return std::string(unit) + " " + (grouped ? FormatThousands(value) : Plain(value));
}

void THexAreaTable::Clear() { *this = THexAreaTable(); }

int64_t THexAreaTable::UFSPrimaryByte() const
{
    // Where the reader found the superblock in use; else where the format puts it.
    if (FUFS.SuperBlockSector > 0) return FUFS.SuperBlockSector * FBytesPerSector;
    return FUFS.UFS2 ? 65536 : 8192;
}

int64_t THexAreaTable::UFSBlock(int64_t root, int64_t group) const
{
    // Fragments: the group's start, its superblock copy (the primary one for
    // group 0), its header and its inode table.
    const int64_t start = UFSGroupStart(FUFS, group);
    switch (root) {
        case 0: return group * FUFS.BlocksPerGroup;
        case 1: return group == 0 ? UFSPrimaryByte() / FUFS.BlockSize : start + FUFS.OffsetSuperblock;
        case 2: return start + FUFS.OffsetGroupDescriptor;
        default: return start + FUFS.OffsetInodes;
    }
}

bool THexAreaTable::BlockToSector(int64_t block, int64_t blockSize, int64_t& sector) const
{
    return MulDiv(block, blockSize, FBytesPerSector, sector);
}

void THexAreaTable::BuildForDrive(TDriveInfo& drive, const std::vector<uint64_t>& physicalVolumes)
{
    Clear();
    FBytesPerSector = DriveSectorSize(drive);
    if (FBytesPerSector <= 0) FBytesPerSector = 512;
    FSectorsCount = drive.SectorsCount;
    try {
        if (TDrives::IsPhysical(drive)) {
            BuildPhysical(drive, physicalVolumes);
            return;
        }
        LabelText = 45;
        const std::string group = FileSystemGroupName(drive.FileSystem);
        if (group == "FAT") BuildFAT(drive, false);
        else if (group == "exFAT") BuildFAT(drive, true);
        else if (group == "NTFS") BuildNTFS(drive);
        else if (group == "ReFS") BuildReFS(drive);
        else if (drive.FileSystem == fsExt2 || drive.FileSystem == fsExt3 || drive.FileSystem == fsExt4) BuildExt(drive);
        else if (drive.FileSystem == fsXFS) BuildXFS(drive);
        else if (drive.FileSystem == fsBtrfs) BuildBtrfs(drive);
        else if (drive.FileSystem == fsReiserFS) BuildReiserFS(drive);
        else if (drive.FileSystem == fsUFS1 || drive.FileSystem == fsUFS2) BuildUFS(drive);
        else if (drive.FileSystem == fsHFS) BuildHFS(drive);
        else if (drive.FileSystem == fsAPFS) BuildAPFS(drive);
        else if (drive.FileSystem == fsHikvisionFS) BuildHikvision(drive);
    } catch (...) {
        ReportCaughtFault("area map of a volume");
    }
}

void THexAreaTable::BuildFAT(const TDriveInfo& drive, bool exFAT)
{
    State = exFAT ? tsExFAT : tsFAT;
    int64_t first = 0, size = 0, count = 0;
    if (exFAT) {
        const TexFATInfo& info = ExFATInfoOf(drive);
        FBootSectors = {0, 12};
        first = info.FATFirstSector;
        size = info.FATSize;
        count = info.FATCount;
        FDataArea = info.DataFirstSector;
        FRootDir = info.RootDirFirstSector;
    } else {
        const TFATInfo& info = FATInfoOf(drive);
        FBootSectors = {0};
        if (drive.FileSystem == fsFAT32) FBootSectors.push_back(6);
        first = info.FATFirstSector;
        size = info.FATSize;
        count = info.FATCount;
        FDataArea = info.DataFirstSector;
        FRootDir = info.RootDirFirstSector;
    }
    if (count < 0 || count > 255 || size < 0) count = 0;
    for (int64_t i = 0; i < count; ++i) FFATs.push_back(first + i * size);
}

void THexAreaTable::BuildNTFS(TDriveInfo& drive)
{
    State = tsNTFS;
    FBootSectors = {0};
    if (drive.SectorsCount > 1) FBootSectors.push_back(drive.SectorsCount - 1);
    TNTFSInfo& info = NTFSInfoOf(drive);
    if (info.MFTStructure.empty()) NTFS.FillMFTStructure(&drive);
    const int64_t recordSize = info.MFTRecordSize;
    FMFTRecordSize = recordSize;
    int64_t previous = -1;
    for (size_t i = 0; i < info.MFTStructure.size(); ++i) {
        const TMFTRecord& r = info.MFTStructure[i];
        // Records smaller than sectors share them: fragments follow byte positions.
        const int64_t at = r.Sector * FBytesPerSector + r.Offset;
        if (i == 0 || recordSize <= 0 || at != previous + recordSize) FMFTFragments.push_back({int64_t(i), 0});
        ++FMFTFragments.back().Count;
        FMFTSectors.push_back(r.Sector);
        FMFTOffsets.push_back(r.Offset);
        previous = at;
    }
}

void THexAreaTable::BuildReFS(TDriveInfo& drive)
{
    State = tsReFS;
    TReFSStructure structure;
    ReFS.FillStructure(&drive, structure);
    FReFSSectorsPerCluster = ReFSInfoOf(drive).SectorsPerCluster;
    for (const TReFSStructureIndex& index : structure) {
        TIndex copy{index.Name, index.AddressInSectors, {}};
        for (const TReFSStructureRecord& r : index.Records) copy.Records.push_back({r.Name, r.Address, r.Deleted});
        FIndexes.push_back(std::move(copy));
    }
}

void THexAreaTable::BuildBtrfs(const TDriveInfo& drive)
{
    State = tsBtrfs;
    std::vector<TBtrfsStructureRow> structure;
    TDriveInfo copy = drive;
    Btrfs.FillStructure(&copy, structure);
    TIndex root{"SuperBlock", true, {}};
    for (const TBtrfsStructureRow& r : structure) root.Records.push_back({r.Name, r.Address, false});
    FIndexes.push_back(std::move(root));
}

void THexAreaTable::BuildAPFS(TDriveInfo& drive)
{
    State = tsAPFS;
    TAPFSStructure structure;
    TAPFS::FillStructure(drive, structure);
    const TAPFSInfo* info = APFS.Volumes.Find(drive);
    const int64_t blockSize = info ? info->BlockSize : 0;
    if (blockSize <= 0) return;
    // Rows name blocks; the view goes to their first sector.
    const auto add = [&](TIndex& index, const char* name, int64_t block) {
        int64_t sector = 0;
        if (block > 0 && BlockToSector(block, blockSize, sector)) index.Records.push_back({name, sector, false});
    };
    TIndex container{"Container", true, {}};
    container.Records.push_back({"Superblock", 0, false});
    add(container, "Object map", structure.Container.ObjectMap);
    add(container, "Checkpoint descriptors", structure.Container.CheckpointDescriptor);
    add(container, "Checkpoint data", structure.Container.CheckpointData);
    FIndexes.push_back(std::move(container));
    for (size_t i = 0; i < structure.Volumes.size(); ++i) {
        const TAPFSVolumeStructure& v = structure.Volumes[i];
        TIndex volume{v.VolumeName.empty() ? "Volume " + Plain(int64_t(i)) : v.VolumeName, true, {}};
        add(volume, "Superblock", v.Superblock);
        add(volume, "Object map", v.ObjectMap);
        add(volume, "Extent-reference tree", v.ExtentTree);
        add(volume, "Snapshot tree", v.SnapshotTree);
        FIndexes.push_back(std::move(volume));
    }
}

void THexAreaTable::BuildReiserFS(const TDriveInfo& drive)
{
    State = tsReiserFS;
    const TReiserFSInfo& info = ReiserFSInfoOf(drive);
    if (info.BlockSize <= 0 || info.TotalBlockCount <= 0) return;
    FReiserBlockSize = info.BlockSize;
    FReiserJournal = info.JournalBlock;
    // One bitmap block per BlockSize x 8 blocks; the first follows the superblock.
    const int64_t perBitmap = info.BlockSize * 8;
    const int64_t count = std::min(info.TotalBlockCount / perBitmap + (info.TotalBlockCount % perBitmap ? 1 : 0), kMaxStructureRows);
    for (int64_t i = 0; i < count; ++i) FBitmaps.push_back(i == 0 ? 65536 / info.BlockSize + 1 : i * perBitmap);
}

void THexAreaTable::BuildHFS(const TDriveInfo& drive)
{
    State = tsHFS;
    THFSStructure structure;
    THFS::FillStructure(drive, structure);
    FBootSectors = structure.VolumeHeaders;
    FHFSBlockSize = HFSInfoOf(drive).BlockSize;
    for (const THFSSystemFileOffset& f : structure.SystemFiles) FHFSFiles.emplace_back(f.ID, int64_t(f.Block));
}

void THexAreaTable::BuildUFS(TDriveInfo& drive)
{
    State = tsUFS;
    if (!UFS.IsSystemFilled(drive)) return;
    FUFS = UFSInfoOf(drive);
    if (FUFS.BlockSize <= 0 || FUFS.BlocksPerGroup <= 0 || FUFS.TotalGroups <= 0) return;
    FUFSGroups = std::min(FUFS.TotalGroups, kMaxStructureRows);
}

void THexAreaTable::BuildHikvision(const TDriveInfo& drive)
{
    State = tsHikvision;
    const THikvisionInfo& info = HikvisionInfoOf(drive);
    FHikAreas = {{"Master Sector", 512},
                 {"System Logs", info.SystemLogsOffset},
                 {"Master Sector Copy", HikvisionMasterSectorCopyOffset(info) + 512},
                 {"Video Data Area", info.DataAreaOffset},
                 {"HIK Btree", info.HikBtree1Offset},
                 {"HIK Btree Copy", info.HikBtree2Offset}};
}

void THexAreaTable::BuildExt(TDriveInfo& drive)
{
    State = tsExtX;
    if (!ExtX.IsSystemFilled(drive)) return;
    TExtXInfo& info = ExtXInfoOf(drive);
    if (info.Groups.empty()) ExtX.FillGroups(&drive, false);
    FExtBlockSize = info.BlockSize;
    FBlocksPerGroup = info.BlocksPerGroup;
    FFirstDataBlock = info.FirstDataBlock;
    if (FExtBlockSize <= 0 || FBlocksPerGroup <= 0) return;
    FFlex = std::clamp<int64_t>(info.FlexibleBlockGroupsSize, 1, kMaxStructureRows);
    FMainDescriptors = ExtX.DescriptorBlock(info, 0);
    const int64_t inodeTableBlocks =
        (int64_t(info.InodesPerGroup) * info.InodeSize + FExtBlockSize - 1) / FExtBlockSize;
    const int64_t groups = std::min<int64_t>(int64_t(info.Groups.size()), kMaxStructureRows);
    for (int64_t g = 0; g < groups; ++g) {
        const TExtXGroup& group = info.Groups[size_t(g)];
        if (group.HasSuperBlockCopy) FSuperBlockGroups.push_back(g);
        // The data begins after whatever metadata of the volume lies at the group's start.
        const int64_t start = g * FBlocksPerGroup + FFirstDataBlock;
        const int64_t end = start + FBlocksPerGroup;
        int64_t data = start;
        if (group.HasSuperBlockCopy) {
            const int64_t descriptorBlocks =
                (info.GroupCount * int64_t(info.GroupDescriptorsRecordSize) + FExtBlockSize - 1) / FExtBlockSize;
            data += 1 + (info.MetaBg ? 0 : descriptorBlocks + info.ReservedGdtBlocks);
        }
        for (const auto& [at, length] : {std::pair<int64_t, int64_t>{group.BlockBitmapLocation, 1},
                                         {group.InodeBitmapLocation, 1}, {group.InodesLocation, inodeTableBlocks}})
            if (at >= data && at < end) data = std::max(data, std::min(at + length, end));
        FExtGroups.push_back({group.BlockBitmapLocation, group.InodeBitmapLocation, group.InodesLocation, data});
    }
}

void THexAreaTable::BuildXFS(const TDriveInfo& drive)
{
    State = tsXFS;
    const TXFSInfo& info = XFSInfoOf(drive);
    if (info.BlockSize <= 0 || info.AGSize <= 0 || info.AGCount <= 0) return;
    FXFSBlockSize = info.BlockSize;
    FAGSize = info.AGSize;
    FAGCount = std::min<int64_t>(info.AGCount, kMaxStructureRows);
    FJournalBlock = info.JournalBlock;
    FJournalSize = std::clamp<int64_t>(info.JournalSize, 0, HEX_AREA_ROWS_LIMIT);
    FXFS = info;
}

void THexAreaTable::BuildPhysical(const TDriveInfo& drive, const std::vector<uint64_t>& physicalVolumes)
{
    State = tsPhysical;
    if (!physicalVolumes.empty()) {
        FVolumes = physicalVolumes;
    } else {
        std::vector<std::pair<int64_t, uint64_t>> sorted;
        for (int32_t n : drive.Volumes) {
            if (Drives.IsWrongNumber(n)) continue;
            const TDriveInfo& v = Drives.List[size_t(n)];
            sorted.emplace_back(v.FirstSector, v.Identity);
        }
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& s : sorted) FVolumes.push_back(s.second);
    }
    LabelText = FVolumes.empty() ? 44 : 43;
}

void THexAreaTable::BuildForFile(const TFile& file, const TDriveInfo* drive)
{
    Clear();
    State = tsFile;
    LabelText = 47;
    FBytesPerSector = drive ? DriveSectorSize(*drive) : 512;
    const TFileInfo& info = file.FileInfo;
    if (info.aSize <= 0 || FBytesPerSector <= 0) return;
    TFileFragments fragments;
    if (info.aDeepAnalyse) {
        const int64_t count = info.aSize / FBytesPerSector + (info.aSize % FBytesPerSector ? 1 : 0);
        if (drive && count > 0) fragments.push_back({info.FirstCluster, 0, count});
    } else if (drive && drive->FileSystem != fsUnknown) {
        bool resident = false;
        GetFileFragments(file, fragments, resident, ADS_UNNAMED);
    }
    BuildForFragments(fragments);
}

void THexAreaTable::BuildForFragments(const TFileFragments& fragments)
{
    State = tsFile;
    FFragments = fragments;
    FFragmentChildren.clear();
    LabelText = FFragments.empty() ? 47 : 46;
    int64_t total = int64_t(FFragments.size());
    for (const TFileFragment& f : FFragments) {
        const int64_t count = std::max<int64_t>(f.SectorCount, 0);
        int64_t children = total + count <= HEX_AREA_ROWS_LIMIT ? count
                                                                 : std::min(std::max<int64_t>(HEX_AREA_ROWS_LIMIT - total, 11), count);
        FFragmentChildren.push_back(children);
        total += children;
    }
}

int64_t THexAreaTable::RootCount() const
{
    switch (State) {
        case tsFAT:
        case tsExFAT: return 4;
        case tsNTFS: return 1 + int64_t(FMFTFragments.size());
        case tsReFS:
        case tsAPFS:
        case tsBtrfs: return int64_t(FIndexes.size());
        case tsExtX: return FExtGroups.empty() ? 0 : 7;
        case tsReiserFS: return FReiserBlockSize > 0 ? 4 : 0;
        case tsUFS: return FUFSGroups > 0 ? 4 : 0;
        case tsHFS: return FBootSectors.empty() ? 0 : 2;
        case tsHikvision: return int64_t(FHikAreas.size());
        case tsXFS: return FAGCount <= 0 ? 0 : FJournalBlock > 0 ? 6 : 5;
        case tsPhysical: return int64_t(FVolumes.size());
        case tsFile: return int64_t(FFragments.size());
        default: return 0;
    }
}

int64_t THexAreaTable::ChildCount(int64_t root) const
{
    if (root < 0 || root >= RootCount()) return 0;
    switch (State) {
        case tsFAT:
        case tsExFAT: return root == 0 ? int64_t(FBootSectors.size()) : root == 1 ? int64_t(FFATs.size()) : 0;
        case tsNTFS: return root == 0 ? int64_t(FBootSectors.size()) : FMFTFragments[size_t(root - 1)].Count;
        case tsReFS:
        case tsAPFS:
        case tsBtrfs: return int64_t(FIndexes[size_t(root)].Records.size());
        case tsExtX: {
            const int64_t groups = int64_t(FExtGroups.size());
            if (root == 0 || root == 6) return groups;
            if (root == 1 || root == 2) return int64_t(FSuperBlockGroups.size());
            return groups / FFlex + (groups % FFlex ? 1 : 0);
        }
        case tsXFS: return root < 5 ? FAGCount : FJournalSize;
        case tsReiserFS: return root == 3 ? int64_t(FBitmaps.size()) : 0;
        case tsUFS: return FUFSGroups;
        case tsHFS: return root == 0 ? int64_t(FBootSectors.size()) : int64_t(FHFSFiles.size());
        case tsFile: return FFragmentChildren[size_t(root)];
        default: return 0;
    }
}

std::string THexAreaTable::Text(int64_t root, int64_t child, int column) const
{
    if (root < 0 || root >= RootCount() || child >= ChildCount(root) || child < -1) return {};
    int64_t sector = 0;
    switch (State) {
        case tsFAT:
        case tsExFAT: {
            static const char* roots[] = {"Boot sector", "FAT table", "Data area", "Root directory"};
            if (child < 0) {
                if (column == 0) return root == 2 && State == tsExFAT ? "Allocation Bitmap" : roots[root];
                if (root == 2) return AreaPlaceText("Sector", FDataArea, false);
                if (root == 3) return AreaPlaceText("Sector", FRootDir, false);
                return {};
            }
            if (root == 0) return column == 0 ? (child == 0 ? "Main" : "Copy") : AreaPlaceText("Sector", FBootSectors[size_t(child)], false);
            return column == 0 ? "FAT " + Plain(child) : AreaPlaceText("Sector", FFATs[size_t(child)], false);
        }
        case tsNTFS: {
            if (root == 0) {
                if (child < 0) return column == 0 ? "Boot sector" : "";
                return column == 0 ? (child == 0 ? "Main" : "Copy") : AreaPlaceText("Sector", FBootSectors[size_t(child)], false);
            }
            const TRun& run = FMFTFragments[size_t(root - 1)];
            if (child < 0) {
                if (column == 0) return "MFT";
                return FMFTFragments.size() >= 2 ? "[Fragment " + Plain(root - 1) + "]" : "";
            }
            return column == 0 ? Plain(child) : AreaPlaceText("Sector", FMFTSectors[size_t(run.First + child)], false);
        }
        case tsReFS:
        case tsAPFS:
        case tsBtrfs: {
            const TIndex& index = FIndexes[size_t(root)];
            if (child < 0) return column == 0 ? index.Name : "";
            const TNamed& r = index.Records[size_t(child)];
            if (column == 0) return r.Name;
            return AreaPlaceText(index.AddressInSectors ? "Sector" : "Block", r.Address, true);
        }
        case tsExtX: {
            static const char* roots[] = {"Groups", "Superblocks", "Group descriptors", "Block bitmaps",
                                          "Inode bitmaps", "Inodes", "Data"};
            if (child < 0) return column == 0 ? roots[root] : "";
            int64_t group = child;
            if (root == 1 || root == 2) group = FSuperBlockGroups[size_t(child)];
            else if (root >= 3 && root <= 5) group = child * FFlex;
            if (column == 0) return "Group " + Plain(group);
            if (root == 1 && child == 0) return AreaPlaceText("Byte", 1024, true);
            int64_t block = 0;
            if (!Target(root, child, sector)) return {};
            switch (root) {
                case 0: block = group * FBlocksPerGroup + FFirstDataBlock; break;
                case 1: block = group * FBlocksPerGroup + FFirstDataBlock; break;
                case 2: block = child == 0 ? FMainDescriptors : group * FBlocksPerGroup + FFirstDataBlock + 1; break;
                case 3: block = FExtGroups[size_t(group)].BlockBitmap; break;
                case 4: block = FExtGroups[size_t(group)].InodeBitmap; break;
                case 5: block = FExtGroups[size_t(group)].Inodes; break;
                default: block = FExtGroups[size_t(group)].Data; break;
            }
            return AreaPlaceText("Block", block, true);
        }
        case tsXFS: {
            static const char* roots[] = {"Groups", "Superblocks", "Free space", "Inodes", "Free list", "Journal"};
            if (child < 0) return column == 0 ? roots[root] : "";
            if (root == 5) {
                if (column == 0) return AreaPlaceText("Block", child, true);
                return Target(root, child, sector) ? AreaPlaceText("Sector", sector, true) : "";
            }
            if (column == 0) return "Group " + FormatThousands(child);
            if (root == 0) return AreaPlaceText("Block", child * FAGSize, true);
            return Target(root, child, sector) ? AreaPlaceText("Sector", sector, true) : "";
        }
        case tsReiserFS: {
            static const char* roots[] = {"Boot sector", "Superblock", "Journal", "Block bitmaps"};
            if (child < 0) {
                if (column == 0) return roots[root];
                if (root == 3) return {};
                return AreaPlaceText("Block", root == 0 ? 0 : root == 1 ? 65536 / FReiserBlockSize : FReiserJournal, false);
            }
            return column == 0 ? "Bitmap " + Plain(child) : AreaPlaceText("Block", FBitmaps[size_t(child)], true);
        }
        case tsHFS: {
            if (child < 0) return column == 0 ? (root == 0 ? "Boot sector" : "System files") : "";
            if (root == 0) return column == 0 ? (child == 0 ? "Main" : "Copy") : AreaPlaceText("Sector", FBootSectors[size_t(child)], true);
            if (column == 1) return AreaPlaceText("Block", FHFSFiles[size_t(child)].second, true);
            switch (FHFSFiles[size_t(child)].first) {
                case 3: return "Extents";
                case 4: return "Catalog";
                case 6: return "Allocation";
                case 7: return "Startup";
                case 8: return "Attributes";
                case 17: return "Journal";
                default: return "";
            }
        }
        case tsUFS: {
            static const char* roots[] = {"Groups", "Superblocks", "Group descriptors", "Inodes"};
            if (child < 0) return column == 0 ? roots[root] : "";
            if (column == 0) return "Group " + FormatThousands(child);
            return AreaPlaceText("Block", UFSBlock(root, child), true);
        }
        case tsHikvision: {
            if (child >= 0) return {};
            if (column == 0) return FHikAreas[size_t(root)].first;
            return Target(root, child, sector) ? AreaPlaceText("Sector", sector, true) : "";
        }
        case tsPhysical: {
            if (child >= 0 || column != 0) return {};
            const int32_t n = Drives.FindByIdentity(FVolumes[size_t(root)]);
            if (n < 0) return {};
            TDriveInfo& v = Drives.List[size_t(n)];
            const std::string system = TDrives::GetSystemNameBySystem(v, false);
            const std::string size = FormatSize(Drives.GetSize(v, false));
            const std::string first = FormatLang(Lang_s_Goto[10].empty() ? std::string("Sector: %s") : Lang_s_Goto[10],
                                                 FormatThousands(v.FirstSector));
            return v.Caption + "\n" + (system.empty() ? size : system + " [" + size + "]") + "\n" +
                   TDrives::GetDriveTypeCaption(v) + "\n" + first;
        }
        case tsFile: {
            const TFileFragment& f = FFragments[size_t(root)];
            if (child < 0) return column == 0 ? "Fragment " + Plain(root) : "[" + Plain(f.SectorCount) + " sectors]";
            if (IsFaded(root, child)) return column == 0 ? "" : "[Truncated]";
            if (column == 0) return Plain(child);
            if (f.FirstSectorInDrive == -1) return "[Sparse]";
            return AreaPlaceText("Sector", f.FirstSectorInDrive + child, false);
        }
        default: return {};
    }
}

bool THexAreaTable::Target(int64_t root, int64_t child, int64_t& sector) const
{
    if (root < 0 || root >= RootCount() || child >= ChildCount(root) || child < -1) return false;
    switch (State) {
        case tsFAT:
        case tsExFAT:
            if (child < 0) {
                if (root == 2) sector = FDataArea;
                else if (root == 3) sector = FRootDir;
                else return false;
                return true;
            }
            sector = root == 0 ? FBootSectors[size_t(child)] : FFATs[size_t(child)];
            return true;
        case tsNTFS:
            if (child < 0) return false;
            sector = root == 0 ? FBootSectors[size_t(child)] : FMFTSectors[size_t(FMFTFragments[size_t(root - 1)].First + child)];
            return true;
        case tsReFS:
        case tsAPFS:
        case tsBtrfs: {
            if (child < 0) return false;
            const TIndex& index = FIndexes[size_t(root)];
            const TNamed& r = index.Records[size_t(child)];
            if (index.AddressInSectors) {
                sector = r.Address;
                return sector >= 0;
            }
            return r.Address >= 0 && FReFSSectorsPerCluster > 0 &&
                   MulDiv(r.Address, FReFSSectorsPerCluster, 1, sector);
        }
        case tsExtX: {
            if (child < 0) return false;
            int64_t block = 0;
            const int64_t flexGroup = child * FFlex;
            switch (root) {
                case 0: block = child * FBlocksPerGroup + FFirstDataBlock; break;
                case 1:
                    if (child == 0) {
                        int64_t base = 0;
                        if (!BlockToSector(FSuperBlockGroups[0] * FBlocksPerGroup, FExtBlockSize, base)) return false;
                        sector = 1024 / FBytesPerSector + base;
                        return true;
                    }
                    block = FSuperBlockGroups[size_t(child)] * FBlocksPerGroup + FFirstDataBlock;
                    break;
                case 2:
                    block = child == 0 ? FMainDescriptors
                                       : FSuperBlockGroups[size_t(child)] * FBlocksPerGroup + FFirstDataBlock + 1;
                    break;
                case 3:
                case 4:
                case 5: {
                    if (!Inside(FExtGroups, flexGroup)) return false;
                    const TExtGroup& g = FExtGroups[size_t(flexGroup)];
                    block = root == 3 ? g.BlockBitmap : root == 4 ? g.InodeBitmap : g.Inodes;
                    break;
                }
                default: block = FExtGroups[size_t(child)].Data; break;
            }
            return BlockToSector(block, FExtBlockSize, sector);
        }
        case tsXFS: {
            if (child < 0) return false;
            if (root == 5) {
                const int64_t linear = XFSLinearBlock(FXFS, FJournalBlock + child);
                return linear >= 0 && BlockToSector(linear, FXFSBlockSize, sector);
            }
            int64_t d = 0;
            if (!MulDiv(child, FAGSize, 1, d) || !BlockToSector(d, FXFSBlockSize, d)) return false;
            sector = d + (root == 0 ? 0 : root - 1);
            return true;
        }
        case tsReiserFS: {
            int64_t block = 0;
            if (child >= 0) block = FBitmaps[size_t(child)];
            else if (root == 3) {
                if (FBitmaps.empty()) return false;
                block = FBitmaps[0];
            } else {
                block = root == 0 ? 0 : root == 1 ? 65536 / FReiserBlockSize : FReiserJournal;
            }
            return BlockToSector(block, FReiserBlockSize, sector);
        }
        case tsHFS:
            if (child < 0) return false;
            if (root == 0) {
                sector = FBootSectors[size_t(child)];
                return true;
            }
            return BlockToSector(FHFSFiles[size_t(child)].second, FHFSBlockSize, sector);
        case tsUFS:
            if (root == 1 && child == 0) {
                sector = UFSPrimaryByte() / FBytesPerSector;
                return true;
            }
            return child >= 0 && BlockToSector(UFSBlock(root, child), FUFS.BlockSize, sector);
        case tsHikvision: {
            if (child >= 0) return false;
            const int64_t offset = FHikAreas[size_t(root)].second;
            if (offset < 0) return false;
            sector = offset / FBytesPerSector;
            return true;
        }
        case tsPhysical: {
            if (child >= 0) return false;
            const int32_t n = Drives.FindByIdentity(FVolumes[size_t(root)]);
            if (n < 0) return false;
            sector = Drives.List[size_t(n)].FirstSector;
            return true;
        }
        case tsFile:
            if (child < 0) return false;
            sector = FFragments[size_t(root)].FirstSectorInFile + child;
            return true;
        default: return false;
    }
}

bool THexAreaTable::DecodeMFTRecord(TDriveInfo& drive, int64_t root, int64_t child, TFile& result) const
{
    if (State != tsNTFS || root < 1 || child < 0 || child >= ChildCount(root)) return false;
    const int64_t number = FMFTFragments[size_t(root - 1)].First + child;
    const int64_t sector = FMFTSectors[size_t(number)];
    const int64_t offset = FMFTOffsets[size_t(number)];
    if (FMFTRecordSize <= 0 || FMFTRecordSize > 65536 || offset < 0 || offset >= FBytesPerSector) return false;
    // Records smaller than sectors share them: at least the one sector that holds it.
    const int64_t count = std::max<int64_t>(1, (offset + FMFTRecordSize + FBytesPerSector - 1) / FBytesPerSector);
    std::vector<uint8_t> buffer(size_t(count * FBytesPerSector));
    if (ReadSectors(&drive, drive.FirstSector + sector, count, buffer.data()) <= 0) return false;
    TFileArray files;
    bool haveMainRecord = false;
    std::string volumeName;
    NTFS.AnalyseMFTRecord(&drive, buffer, offset, false, files, haveMainRecord, volumeName, number, -1, 0, false);
    if (files.empty()) return false;
    result = files.front();
    return true;
}

bool THexAreaTable::JumpEnabled(int64_t root, int64_t child) const
{
    int64_t sector = 0;
    if (!Target(root, child, sector)) return false;
    switch (State) {
        case tsFAT:
        case tsExFAT: return child >= 0 || root == 2 || root == 3;
        case tsPhysical:
        case tsBtrfs:
        case tsReiserFS:
        case tsHikvision: return true;
        default: return child >= 0;
    }
}

bool THexAreaTable::IsRed(int64_t root, int64_t child) const
{
    return State == tsReFS && child >= 0 && Inside(FIndexes, root) && Inside(FIndexes[size_t(root)].Records, child) &&
           FIndexes[size_t(root)].Records[size_t(child)].Deleted;
}

bool THexAreaTable::IsFaded(int64_t root, int64_t child) const
{
    return State == tsFile && Inside(FFragments, root) && child >= 0 &&
           FFragmentChildren[size_t(root)] < FFragments[size_t(root)].SectorCount &&
           child == FFragmentChildren[size_t(root)] - 1;
}
