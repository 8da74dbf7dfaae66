// The drive list: records, kind predicates and sizes.
#include "engine/drives/e_uDrives.h"

#include <algorithm>

#include "foundation/uMessageLoop.h"
#include "engine/base/e_uParentClusters.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/sectors/e_uSectorLock.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/drives/e_uRecognition.h"
#include "platform/BlockSource.h"
#include "engine/base/e_uCaught.h"

// Holds the global drive list and answers questions about its records: what kind a drive is, how
// large it and its sectors are, and which detected defaults it can go back to. A record is
// addressed by its number, which shifts when an earlier one is erased, and by its Identity, under
// which reader states and drive indexes are forgotten once the record is erased or overwritten.
// Changes to the list's slots take the sector layer's mutex, because reads on other threads look
// drives up through the callbacks installed here at static initialization. Lookups by number check
// the range first and answer a wrong number with a fallback value.
TDrives Drives;

namespace {
// The sector layer reaches the drive list through these.
const bool kSectorLayerLinked = [] {
    // Runs during static initialization, after Drives, which is defined above in the same file.
    // The callbacks look at Drives when they are called, so they see the list as it is then.
    TSectorLayerLinks& links = SectorLayerLinks();
    links.BytesPerSector = [](const TDriveInfo& d) { return Drives.GetBytesPerSector(d); };
    // Passing false keeps a size query from the sector layer from probing a floppy drive.
    links.DriveSize = [](TDriveInfo& d) { return Drives.GetSize(d, false); };
    links.DriveByNumber = [](int32_t n) -> const TDriveInfo* {
        return Drives.IsWrongNumber(n) ? nullptr : &Drives.List[size_t(n)];
    };
    // Visits the records in list order and stops at the first one accepted. The pointer stays good
    // while the list grows, but not once that record is erased.
    links.FindDrive = [](const std::function<bool(const TDriveInfo&)>& visit) -> const TDriveInfo* {
        for (const TDriveInfo& d : Drives.List)
            if (visit(d)) return &d;
        return nullptr;
    };
    links.FindVMware = [](const std::string& device) -> const TVMwareInfo* {
        for (const TVMwareInfo& v : Drives.VMwares)
            if (v.Drive == device) return &v;
        return nullptr;
    };
    return true;
}();
}  // namespace

namespace {
bool Has(const TDriveInfo& d, TDriveType t) { return d.DriveTypes.Contains(t); }

}  // namespace

// ---- The list's storage ----

TDriveInfo& TDriveList::Adopt(std::unique_ptr<TDriveInfo> record)
{
    // A read on another thread may be looking the list up.
    const TSectorLayerLock lock(SectorLayerMutex());
    // Must come before the push_back below: with the record already in the list, its own identity
    // would be found and every drive would count as a copy.
    if (HoldsIdentity(record->Identity)) {
        // A copy of a listed drive becomes a drive of its own, with that drive's layout.
        const uint64_t original = record->Identity;
        record->Identity = NewDriveIdentity();
        const int32_t from = IndexOfIdentity(original);
        if (from >= 0) CopyReaderStates((*this)[size_t(from)], *record);
    }
    slots_.push_back(std::move(record));
    return *slots_.back();
}

TDriveInfo& TDriveList::push_back(const TDriveInfo& drive) { return Adopt(std::make_unique<TDriveInfo>(drive)); }

TDriveInfo& TDriveList::push_back(TDriveInfo&& drive) { return Adopt(std::make_unique<TDriveInfo>(std::move(drive))); }

TDriveList::iterator TDriveList::erase(iterator at)
{
    const TSectorLayerLock lock(SectorLayerMutex());
    const uint64_t identity = (*at).Identity;
    // These are looked up by identity, so they are dropped while the record still exists to name
    // it; erasing the slot destroys the record.
    ForgetReaderStates(identity);
    ForgetDriveIndexes(identity);
    return iterator(slots_.erase(at.Base()));
}

void TDriveList::clear()
{
    const TSectorLayerLock lock(SectorLayerMutex());
    for (const auto& slot : slots_) {
        ForgetReaderStates(slot->Identity);
        ForgetDriveIndexes(slot->Identity);
    }
    slots_.clear();
}

void TDriveList::swap(TDriveList& other) noexcept
{
    // Only the slot pointers change hands. Records keep their addresses and identities, so reader
    // states need no copying or forgetting.
    const TSectorLayerLock lock(SectorLayerMutex());
    slots_.swap(other.slots_);
}

int32_t TDriveList::IndexOf(const TDriveInfo* drive) const
{
    // Compares addresses and never reads through the pointer, so Add can ask about a record that
    // may have been erased in the meantime.
    if (!drive) return -1;
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].get() == drive) return int32_t(i);
    return -1;
}

int32_t TDriveList::IndexOfIdentity(uint64_t identity) const
{
    // Zero means no identity and matches nothing, so Adopt leaves a record with identity 0 as it
    // is.
    if (identity == 0) return -1;
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i]->Identity == identity) return int32_t(i);
    return -1;
}

// ---- List and record ----

bool TDrives::IsWrongNumber(int64_t driveNumber) const
{
    // The size is made signed before 1 is taken off: an empty list gives -1, so number 0 is wrong
    // too. With three drives, 0 to 2 pass and 3 fails.
    return driveNumber < 0 || driveNumber > int64_t(List.size()) - 1;
}

int32_t TDrives::Count() const { return int32_t(List.size()); }

int32_t TDrives::Add(const TDriveInfo& drive, bool canAddToTreeView)
{
    try {
        // The pointer survives growth of the list because each record is a separate heap object;
        // only its number can change.
        const TDriveInfo* added = &List.push_back(drive);
        ProcessMessagesNow();
        // What ran meanwhile may have changed the list: the record's number is found again.
        const int32_t n = List.IndexOf(added);
        // The record was removed while messages ran, so OnAdded is not raised for it.
        if (n < 0) return -1;
        if (canAddToTreeView && OnAdded) OnAdded(n);
        return n;
    } catch (...) {
        NoteCaughtException("engine", "TDrives::Add");
        return -1;
    }
}

void TDrives::Clear()
{
    // Goes through the list's own clear, which also forgets the reader states and indexes of each
    // drive.
    List.clear();
    UnallocatedCount = 0;
    VirtualPartitionsCount = 0;
    PhysicalRaidsCount = 0;
    PhysicalJbodsCount = 0;
    CloseReadHandle();
    FAllPhysicalDrivesByVolume.clear();
    FPhysicalDrives.clear();
}

int32_t TDrives::FindByIdentity(uint64_t identity) const
{
    return List.IndexOfIdentity(identity);
}

void TDrives::ClearInfo(TDriveInfo& drive)
{
    // Saved before the record is reset, so the drive is still found by the same identity
    // afterwards, with nothing remembered of its old contents.
    const uint64_t identity = drive.Identity;
    ForgetReaderStates(identity);
    ForgetDriveIndexes(identity);
    drive = TDriveInfo{};
    drive.Identity = identity;
}

void TDrives::CopyInfo(const TDriveInfo& source, TDriveInfo& dest)
{
    // When both are the same record, a local copy serves as the source, so that writing dest
    // cannot change what is still being read. The copy has another address, so the recursion ends
    // after one level.
    if (&source == &dest) {
        TDriveInfo copy = source;
        CopyInfo(copy, dest);
        return;
    }
    const uint64_t identity = dest.Identity;
    ForgetReaderStates(identity);
    ForgetDriveIndexes(identity);
    dest = source;
    // The assignment above brought over the source's identity. Without this line two records would
    // share one, and lookups by identity would find only the first.
    dest.Identity = identity;
    dest.Analysed = aiNone;
    dest.DeepAnalysed = aiNone;
    const TDriveDetails& defaults = source.Details();
    // From here the current layout is replaced by the defaults that SetDefaultInfo stored. If the
    // source was detected at sector 2048 and later changed to 4096, dest starts at 2048.
    dest.FileSystem = source.DefaultSystem;
    dest.FirstSector = defaults.DefaultFirstSector;
    dest.BytesPerSector = int32_t(defaults.DefaultBytesPerSector);
    dest.SectorsCount = defaults.DefaultSectorsCount;
    CopyReaderStates(source, dest);
    // Comes after the reader states are copied, so the default cluster size replaces the one that
    // came with them. Readers without this hook are skipped.
    if (const TFileSystemReader* reader = GetFileSystemReader(source.DefaultSystem))
        if (reader->SetSectorsPerCluster) reader->SetSectorsPerCluster(dest, defaults.DefaultSectorsPerCluster);
    dest.SubDrives.clear();
}

void TDrives::SetDefaultInfo(TDriveInfo& drive)
{
    // Keeps the present layout as the one CopyInfo returns to, so it has to be called while the
    // record holds the detected values.
    TDriveDetails& details = drive.Details();
    drive.DefaultSystem = drive.FileSystem;
    details.DefaultFirstSector = drive.FirstSector;
    details.DefaultBytesPerSector = drive.BytesPerSector;
    details.DefaultSectorsCount = drive.SectorsCount;
    details.DefaultRaidInfo = details.RaidInfo;
}

void TDrives::ResetDefaultInfo(TDriveInfo& drive)
{
    drive.DefaultSystem = fsUnknown;
    // A drive without details has no stored defaults to reset beyond DefaultSystem.
    if (!drive.HasDetails()) return;
    TDriveDetails& details = drive.Details();
    details.DefaultFirstSector = 0;
    details.DefaultBytesPerSector = 0;
    details.DefaultSectorsCount = 0;
    details.DefaultSectorsPerCluster = 0;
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
bool TDrives::IsFloppy(const TDriveInfo& d)
{
    // The letter has to be exactly a capital A or B, without a colon, and the drive must also be
    // flagged as a volume.
    return Has(d, dtVolume) && (d.DriveLetter == "A" || d.DriveLetter == "B");
}
bool TDrives::IsReally(const TDriveInfo& d)
{
    // A drive counts unless one of these marks rules it out, so hidden, removable and LVM drives
    // still count.
    return !d.IsSubDrive && !Has(d, dtRaid) && !Has(d, dtFound) && !Has(d, dtMounted) && !Has(d, dtVirtual);
}

// Defines the by-number form of a predicate. The test sees the record as d, and a wrong number
// such as -1 gives false, so false does not prove that the drive exists.
#define TARNWICK_BY_NUMBER(name, test)                              \
    bool TDrives::name(int32_t n) const                             \
    {                                                               \
        if (IsWrongNumber(n)) return false;                         \
        const TDriveInfo& d = List[size_t(n)];                      \
        return test;                                                \
    }
// IsFound and IsDeleted test the same flag and always agree. IsRaidPhysical and IsRaidVolume need
// both of their flags.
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
    // Unlike the predicates above, a wrong number answers true here: there is nothing in it to
    // show.
    if (IsWrongNumber(n)) return true;
    const TDriveInfo& d = List[size_t(n)];
    if (!ParentIndexOf(d).Empty()) return false;
    const TFileSystemReader* reader = GetFileSystemReader(d.FileSystem);
    // Files the reader still holds as pending make the drive non-empty even though its parent
    // index has no entries yet.
    return !(reader && reader->HasPendingFiles && reader->HasPendingFiles(d));
}

// ---- Sizes ----

int32_t TDrives::GetBytesPerSector(int32_t n) const
{
    if (IsWrongNumber(n)) return 512;
    return GetBytesPerSector(List[size_t(n)]);
}

int32_t TDrives::GetBytesPerSector(const TDriveInfo& d) const
{
    try {
        // The record's own value wins; the array, the disk and finally 512 are asked only when it
        // is zero or negative.
        if (d.BytesPerSector >= 1) return d.BytesPerSector;
        if (Has(d, dtRaid)) {
            const int32_t raid = d.Details().RaidInfo.BytesPerSector;
            return raid > 0 ? raid : 512;
        }
        if (Has(d, dtPhysical)) return 512;
        // The sector size of the disk that lists this drive among its volumes.
        const int64_t self = FindByIdentity(d.Identity);
        // Volumes holds drive numbers, so a record outside the list cannot be matched to a disk.
        if (self < 0) return 512;
        for (const TDriveInfo& disk : List) {
            if (!Has(disk, dtPhysical)) continue;
            if (std::find(disk.Volumes.begin(), disk.Volumes.end(), int32_t(self)) == disk.Volumes.end()) continue;
            // For drive 5 with no sector size of its own, a disk that has 5 in Volumes and
            // 4096-byte sectors gives 4096.
            return disk.BytesPerSector >= 1 ? disk.BytesPerSector : 512;
        }
        return 512;
    } catch (...) {
        NoteCaughtException("engine", "TDrives::GetBytesPerSector");
        return 512;
    }
}

int64_t TDrives::GetSize(int32_t n, bool canGetFloppy)
{
    if (IsWrongNumber(n)) return 0;
    return GetSize(List[size_t(n)], canGetFloppy);
}

int64_t TDrives::GetSize(TDriveInfo& d, bool canGetFloppy)
{
    try {
        // The product is formed in 64 bits: 2048 sectors of 512 bytes give 1048576. A positive
        // result returns at once, without touching the device.
        int64_t size = d.SectorsCount * int64_t(d.BytesPerSector);
        if (size > 0) return size;
        const bool floppy = IsFloppy(d);
        // Recognition may fill in the record, which is why it is not const and the size is worked
        // out again. A floppy is probed only when the caller allows it.
        if (!floppy || canGetFloppy) {
            ::GetInfo(d, true, false, false);
            size = d.SectorsCount * int64_t(d.BytesPerSector);
        }
        if (floppy && canGetFloppy && size <= 0 && !d.Drive.empty()) {
            // The floppy's device answers with the size of the disk in it.
            size = GetDeviceSize(d.Drive);
            if (size < 0) size = 0;
        }
        return size > 0 ? size : 0;
    } catch (...) {
        NoteCaughtException("engine", "TDrives::GetSize");
        return 0;
    }
}

bool TDrives::GetSectorsPerCluster(const TDriveInfo& d, int64_t& result) const
{
    // An LVM drive with no recognized file system has no cluster size to report; result is left
    // untouched.
    if (Has(d, dtLVM) && d.FileSystem == fsUnknown) return false;
    const TFileSystemReader* reader = GetFileSystemReader(d.FileSystem);
    return reader && reader->GetSectorsPerCluster && reader->GetSectorsPerCluster(d, result);
}

bool TDrives::GetInfo(int32_t n, bool canGetFloppy, bool canGetIfAnalyzed, bool canFillClustersUsage)
{
    if (IsWrongNumber(n)) return false;
    // The leading colons select the free function; inside the class the plain name would find this
    // method instead.
    return ::GetInfo(List[size_t(n)], canGetFloppy, canGetIfAnalyzed, canFillClustersUsage);
}

int32_t TDrives::GetAnalysedCount() const
{
    return int32_t(std::count_if(List.begin(), List.end(), [](const TDriveInfo& d) { return d.Analysed != aiNone; }));
}

int32_t TDrives::GetReallyCount() const
{
    // The lambda picks the overload that takes a record, since the name alone is ambiguous.
    return int32_t(std::count_if(List.begin(), List.end(), [](const TDriveInfo& d) { return IsReally(d); }));
}

TByteDynArray TDrives::GetDriveData(int32_t n, int64_t start, int64_t size)
{
    // A wrong number gives an empty array.
    if (IsWrongNumber(n)) return {};
    return ::GetDriveData(List[size_t(n)], start, size);
}

TByteDynArray TDrives::GetDriveData(TDriveInfo& d, int64_t start, int64_t size)
{
    return ::GetDriveData(d, start, size);
}
