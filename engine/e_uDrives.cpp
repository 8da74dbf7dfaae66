// The drive list: records, kind predicates and sizes.
#include "engine/e_uDrives.h"

#include <algorithm>

#include "engine/e_uMessageLoop.h"
#include "engine/e_uReadSectors.h"
#include "platform/BlockSource.h"

TDrives Drives;

namespace {
bool Has(const TDriveInfo& d, TDriveType t) { return d.DriveTypes.Contains(t); }

// Picks Empty() or empty() at compile time, whichever the index type has, so IsEmpty does not
// depend on the container behind ParentClusters.
template <typename Index>
bool IndexIsEmpty(const Index& index)
{
    if constexpr (requires { index.Empty(); })
        return index.Empty();
    else
        return index.empty();
}
}  // namespace

// ---- List and record ----

bool TDrives::IsWrongNumber(int64_t driveNumber) const
{
    // The size is made signed before 1 is subtracted. An empty list gives -1, so no number is
    // valid; unsigned arithmetic would wrap to a huge limit.
    return driveNumber < 0 || driveNumber > int64_t(List.size()) - 1;
}

int32_t TDrives::Count() const { return int32_t(List.size()); }

// Stores a copy under a new Identity, whatever identity the given record had, and returns its
// index or -1. Growing the list can move the records, so references into List taken before the
// call must not be used after it.
int32_t TDrives::Add(const TDriveInfo& drive, bool canAddToTreeView)
{
    try {
        List.push_back(drive);
        List.back().Identity = nextIdentity_++;
        const int32_t n = int32_t(List.size()) - 1;
        ProcessMessagesNow();
        if (canAddToTreeView && OnAdded) OnAdded(n);
        return n;
    } catch (...) {
        return -1;
    }
}

// nextIdentity_ is not reset, so an identity remembered from before cannot match a drive added
// later.
void TDrives::Clear()
{
    List.clear();
    UnallocatedCount = 0;
    VirtualPartitionsCount = 0;
    PhysicalRaidsCount = 0;
    PhysicalJbodsCount = 0;
    CloseReadHandle();
    FAllPhysicalDrivesByVolume.clear();
}

// Indexes lose their meaning when the list is refilled, while an identity stays with its record. 0
// stands for no identity and finds nothing.
int32_t TDrives::FindByIdentity(uint64_t identity) const
{
    if (identity == 0) return -1;
    for (size_t i = 0; i < List.size(); ++i)
        if (List[i].Identity == identity) return int32_t(i);
    return -1;
}

// Resets a record before it is filled in. The values set after the reset are those that must
// differ from a plain TDriveInfo, such as -1 in aFreeSize and LastMFTNumber, where 0 would be a
// valid value.
void TDrives::ClearInfo(TDriveInfo& drive)
{
    drive.ParentClusters = TParentClusters{};
    drive = TDriveInfo{};
    drive.NTFSInfo.MFTRecordSize = 1024;
    drive.NTFSInfo.CanBeTruncated = true;
    drive.NTFSInfo.LastMFTNumber = -1;
    drive.aFreeSize = -1;
    drive.CanBeAnalysed = true;
}

// Copies only the file system blocks; position, size and type of the drive are left to the caller.
void TDrives::CopySystemsInfo(const TDriveInfo& source, TDriveInfo& dest)
{
    // Records hold their arrays by value, so assignment gives dest its own copies.
    dest.FATInfo = source.FATInfo;
    dest.exFATInfo = source.exFATInfo;
    dest.NTFSInfo = source.NTFSInfo;
    dest.ReFSInfo = source.ReFSInfo;
    dest.APFSInfo = source.APFSInfo;
    dest.HFSInfo = source.HFSInfo;
    dest.ExtXInfo = source.ExtXInfo;
    dest.XFSInfo = source.XFSInfo;
    dest.BtrfsInfo = source.BtrfsInfo;
    dest.ReiserFSInfo = source.ReiserFSInfo;
    dest.UFSInfo = source.UFSInfo;
    dest.HikvisionInfo = source.HikvisionInfo;
    // Work lists of an analysis belong to the drive that ran it.
    dest.FATInfo.WaitingSectors.clear();
    dest.exFATInfo.WaitingSectors.clear();
    dest.NTFSInfo.UnknownFirstClusterFiles.clear();
}

// Makes dest a copy of the drive as described by its Default fields, without the results of an
// analysis. The Identity is copied as well, and stays the same until Add assigns another.
void TDrives::CopyInfo(const TDriveInfo& source, TDriveInfo& dest)
{
    // With both names on one record, writing to dest would alter source while it is still being
    // read, so a temporary copy serves as the source.
    if (&source == &dest) {
        TDriveInfo copy = source;
        CopyInfo(copy, dest);
        return;
    }
    dest = source;
    dest.Analysed = aiNone;
    dest.DeepAnalysed = aiNone;
    dest.FileSystem = source.DefaultSystem;
    dest.FirstSector = source.DefaultFirstSector;
    dest.BytesPerSector = int32_t(source.DefaultBytesPerSector);
    dest.SectorsCount = source.DefaultSectorsCount;

    const int64_t perCluster = source.DefaultSectorsPerCluster;
    // Some file systems keep the cluster as a count of sectors, others as bytes. 8 sectors of 512
    // bytes are stored as 8 for NTFS but as a block size of 4096 for ext4.
    const int64_t blockSize = perCluster * source.DefaultBytesPerSector;
    CopySystemsInfo(source, dest);
    switch (source.DefaultSystem) {
        case fsFAT12: case fsFAT16: case fsFAT32: dest.FATInfo.SectorsPerCluster = int32_t(perCluster); break;
        case fsExFAT: dest.exFATInfo.SectorsPerCluster = int32_t(perCluster); break;
        case fsNTFS: dest.NTFSInfo.SectorsPerCluster = int32_t(perCluster); break;
        case fsReFS: dest.ReFSInfo.SectorsPerCluster = int32_t(perCluster); break;
        case fsAPFS: dest.APFSInfo.BlockSize = blockSize; break;
        case fsHFS: dest.HFSInfo.BlockSize = blockSize; break;
        case fsExt2: case fsExt3: case fsExt4: dest.ExtXInfo.BlockSize = blockSize; break;
        case fsXFS: dest.XFSInfo.BlockSize = decltype(dest.XFSInfo.BlockSize)(blockSize); break;
        case fsReiserFS: dest.ReiserFSInfo.BlockSize = decltype(dest.ReiserFSInfo.BlockSize)(blockSize); break;
        case fsUFS1: case fsUFS2: dest.UFSInfo.BlockSize = decltype(dest.UFSInfo.BlockSize)(blockSize); break;
        default: break;  // Btrfs, HikvisionFS and unknown keep theirs
    }
    // These lists describe what was found on the source drive, so the copy starts without them.
    dest.ParentClusters = TParentClusters{};
    dest.FileFirstClusters.clear();
    dest.SubDrives.clear();
}

// Records the present state as the one CopyInfo returns to, so call it once recognition has filled
// the fields.
void TDrives::SetDefaultInfo(TDriveInfo& drive)
{
    drive.DefaultSystem = drive.FileSystem;
    drive.DefaultFirstSector = drive.FirstSector;
    drive.DefaultBytesPerSector = drive.BytesPerSector;
    drive.DefaultSectorsCount = drive.SectorsCount;
    drive.DefaultRaidInfo = drive.RaidInfo;
}

// After this, CopyInfo yields a drive with an unknown file system and no sectors until defaults
// are set again.
void TDrives::ResetDefaultInfo(TDriveInfo& drive)
{
    drive.DefaultSystem = fsUnknown;
    drive.DefaultFirstSector = 0;
    drive.DefaultBytesPerSector = 0;
    drive.DefaultSectorsCount = 0;
    drive.DefaultSectorsPerCluster = 0;
}

// ---- Kind predicates ----

bool TDrives::IsPhysical(const TDriveInfo& d) { return Has(d, dtPhysical); }
bool TDrives::IsRemovable(const TDriveInfo& d) { return Has(d, dtRemovable); }
bool TDrives::IsWSS(const TDriveInfo& d) { return Has(d, dtWSS); }
bool TDrives::IsLVM(const TDriveInfo& d) { return Has(d, dtLVM); }
bool TDrives::IsRaid(const TDriveInfo& d) { return Has(d, dtRaid); }
bool TDrives::IsMounted(const TDriveInfo& d) { return Has(d, dtMounted); }
bool TDrives::IsHidden(const TDriveInfo& d) { return Has(d, dtHidden); }
bool TDrives::IsSubDrive(const TDriveInfo& d) { return d.IsSubDrive; }
// The letter alone is not enough: the drive must also be a volume, and the comparison takes only
// capital letters.
bool TDrives::IsFloppy(const TDriveInfo& d)
{
    return Has(d, dtVolume) && (d.DriveLetter == "A" || d.DriveLetter == "B");
}
// True for drives that do not come from a RAID, a search, a mounted image or a virtual drive, and
// are not part of another drive. Mount sets dtMounted, so images are excluded.
bool TDrives::IsReally(const TDriveInfo& d)
{
    return !d.IsSubDrive && !Has(d, dtRaid) && !Has(d, dtFound) && !Has(d, dtMounted) && !Has(d, dtVirtual);
}

// Generates the variants that take a list number. A wrong number answers false, so callers can ask
// without checking it first.
#define TARNWICK_BY_NUMBER(name, test)                              \
    bool TDrives::name(int32_t n) const                             \
    {                                                               \
        if (IsWrongNumber(n)) return false;                         \
        const TDriveInfo& d = List[size_t(n)];                      \
        return test;                                                \
    }
// IsFound and IsDeleted test the same type. CanBeAnalysed looks at the file system and not at the
// record's field of that name.
TARNWICK_BY_NUMBER(IsPhysical, Has(d, dtPhysical))
TARNWICK_BY_NUMBER(IsVolume, Has(d, dtVolume))
TARNWICK_BY_NUMBER(IsRemovable, Has(d, dtRemovable))
TARNWICK_BY_NUMBER(IsWSS, Has(d, dtWSS))
TARNWICK_BY_NUMBER(IsLVM, Has(d, dtLVM))
TARNWICK_BY_NUMBER(IsRaid, Has(d, dtRaid))
TARNWICK_BY_NUMBER(IsRaidPhysical, Has(d, dtPhysical) && Has(d, dtRaid))
TARNWICK_BY_NUMBER(IsRaidVolume, Has(d, dtVolume) && Has(d, dtRaid))
TARNWICK_BY_NUMBER(IsFound, Has(d, dtFound))
TARNWICK_BY_NUMBER(IsDeleted, Has(d, dtFound))
TARNWICK_BY_NUMBER(IsMounted, Has(d, dtMounted))
TARNWICK_BY_NUMBER(IsVirtual, Has(d, dtVirtual))
TARNWICK_BY_NUMBER(IsVMware, Has(d, dtVMWare))
TARNWICK_BY_NUMBER(IsHidden, Has(d, dtHidden))
TARNWICK_BY_NUMBER(IsSubDrive, d.IsSubDrive)
TARNWICK_BY_NUMBER(IsFloppy, IsFloppy(d))
TARNWICK_BY_NUMBER(IsReally, IsReally(d))
TARNWICK_BY_NUMBER(HasSubDrives, !d.SubDrives.empty())
TARNWICK_BY_NUMBER(CanBeAnalysed, d.FileSystem != fsUnknown)
#undef TARNWICK_BY_NUMBER

bool TDrives::IsEmpty(int32_t n) const
{
    // Unlike the predicates above, a wrong number answers true here: a drive that does not exist
    // holds nothing.
    if (IsWrongNumber(n)) return true;
    const TDriveInfo& d = List[size_t(n)];
    return IndexIsEmpty(d.ParentClusters) && d.NTFSInfo.UnknownFirstClusterFiles.empty();
}

// ---- Sizes ----

int32_t TDrives::GetBytesPerSector(int32_t n) const
{
    if (IsWrongNumber(n)) return 512;
    return GetBytesPerSector(List[size_t(n)]);
}

// Tries the record's own value, then the RAID settings, then the disk that contains the volume,
// and falls back to 512. The result is at least 1, so callers may divide by it.
int32_t TDrives::GetBytesPerSector(const TDriveInfo& d) const
{
    try {
        if (d.BytesPerSector >= 1) return d.BytesPerSector;
        if (Has(d, dtRaid)) return d.RaidInfo.BytesPerSector > 0 ? d.RaidInfo.BytesPerSector : 512;
        if (Has(d, dtPhysical)) return 512;
        // The sector size of the disk that lists this drive among its volumes.
        int64_t self = -1;
        // A record inside List gets its index from its address. A copy, such as the one Save works
        // on, is outside the list and is traced by its Identity.
        if (!List.empty() && &d >= List.data() && &d < List.data() + List.size())
            self = &d - List.data();
        else
            self = FindByIdentity(d.Identity);
        if (self < 0) return 512;
        for (const TDriveInfo& disk : List) {
            if (!Has(disk, dtPhysical)) continue;
            // Volumes holds list indexes. For a volume at index 3, a disk listing 2 and 3 with
            // sectors of 4096 bytes gives 4096.
            if (std::find(disk.Volumes.begin(), disk.Volumes.end(), int32_t(self)) == disk.Volumes.end()) continue;
            return disk.BytesPerSector >= 1 ? disk.BytesPerSector : 512;
        }
        return 512;
    } catch (...) {
        return 512;
    }
}

int64_t TDrives::GetSize(int32_t n, bool canGetFloppy)
{
    if (IsWrongNumber(n)) return 0;
    return GetSize(List[size_t(n)], canGetFloppy);
}

// Returns bytes, and 0 when the size cannot be found. The record is not const because an unknown
// size makes GetInfo run on it, which may fill in its fields.
int64_t TDrives::GetSize(TDriveInfo& d, bool canGetFloppy)
{
    try {
        int64_t size = d.SectorsCount * int64_t(d.BytesPerSector);
        if (size > 0) return size;
        const bool floppy = IsFloppy(d);
        // A floppy is examined only when the caller allows it; otherwise an unknown size stays 0.
        if (!floppy || canGetFloppy) {
            GetInfo(d, true, false, false);
            size = d.SectorsCount * int64_t(d.BytesPerSector);
        }
        if (floppy && canGetFloppy && size <= 0 && !d.Drive.empty()) {
            // The floppy's device answers with the size of the disk in it.
            size = GetDeviceSize(d.Drive);
            if (size < 0) size = 0;
        }
        return size > 0 ? size : 0;
    } catch (...) {
        return 0;
    }
}

// On false, result keeps its old value, so the return value must be checked. That covers unknown
// file systems and those without a case here, such as Btrfs.
bool TDrives::GetSectorsPerCluster(const TDriveInfo& d, int64_t& result) const
{
    try {
        if (Has(d, dtLVM) && d.FileSystem == fsUnknown) return false;
        // Used to turn block sizes from bytes into sectors: a block of 4096 bytes on 512-byte
        // sectors gives 8. GetBytesPerSector does not return 0, so the divisions are defined.
        const int64_t bps = GetBytesPerSector(d);
        switch (d.FileSystem) {
            case fsFAT12: case fsFAT16: case fsFAT32: result = d.FATInfo.SectorsPerCluster; return true;
            case fsExFAT: result = d.exFATInfo.SectorsPerCluster; return true;
            case fsNTFS: result = d.NTFSInfo.SectorsPerCluster; return true;
            case fsReFS: result = d.ReFSInfo.SectorsPerCluster; return true;
            case fsAPFS: result = d.APFSInfo.BlockSize / bps; return true;
            case fsHFS: result = d.HFSInfo.BlockSize / bps; return true;
            case fsExt2: case fsExt3: case fsExt4: result = d.ExtXInfo.BlockSize / bps; return true;
            case fsXFS: result = int64_t(d.XFSInfo.BlockSize) / bps; return true;
            case fsReiserFS: result = int64_t(d.ReiserFSInfo.BlockSize) / bps; return true;
            case fsUFS1: case fsUFS2: result = int64_t(d.UFSInfo.BlockSize) / bps; return true;
            default: return false;
        }
    } catch (...) {
        return false;
    }
}

int32_t TDrives::GetAnalysedCount() const
{
    return int32_t(std::count_if(List.begin(), List.end(), [](const TDriveInfo& d) { return d.Analysed != aiNone; }));
}

// Uses IsReally, so RAIDs, found and virtual drives, mounted images and sub-drives are not
// counted.
int32_t TDrives::GetReallyCount() const
{
    return int32_t(std::count_if(List.begin(), List.end(), [](const TDriveInfo& d) { return IsReally(d); }));
}

// A wrong number gives an empty array.
TByteDynArray TDrives::GetDriveData(int32_t n, int64_t start, int64_t size)
{
    if (IsWrongNumber(n)) return {};
    return ::GetDriveData(List[size_t(n)], start, size);
}

TByteDynArray TDrives::GetDriveData(TDriveInfo& d, int64_t start, int64_t size)
{
    // The leading :: selects the free function. Without it the name would resolve to this method,
    // which would call itself without end.
    return ::GetDriveData(d, start, size);
}
