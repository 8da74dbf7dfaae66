// Sub-drives, the partition search of a full scan, virtual partitions and the
// removal of drives.
#include "engine/discovery/e_uSubDrives.h"
#include "engine/discovery/e_uPhysicalDriveTable.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <ranges>

#include "engine/base/e_uRunState.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "engine/base/e_uProbeSet.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/sectors/e_uSectorLock.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/drives/e_uRecognition.h"
#include "engine/base/e_uVolumeLayers.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageHook.h"
#include "engine/base/e_uCaught.h"

// The state of the one scan in progress: its main drive, the volumes listed on it, and the volumes
// bound so far. PartRecClearInfo resets it, and the other PartRec routines read it without being
// told which scan they serve.
TPartRecInfo PartRecInfo;

namespace {

bool Valid(int64_t n) { return !Drives.IsWrongNumber(n); }

// Per scan: the probes of the readers that take part in the search, and the
// device sector at which the first open sub-drive ends (nothing to close
// before it, unless the sub-drives changed).
std::vector<TOrderedProbe> scanProbes;
// The same probes with their first looks, which turn most sectors away before any test.
TProbeSet scanSet;
// The window's first look once the scan asks for more probes to be marked with
// the search's (the window's looks before them, the open sub-drives' readers'
// after), in one pass; made for markLooks and markAlso.
TProbeSet markSet;
// Compared by pointer with the lists of the next request: equal lists reuse markSet, so the set is
// not built again for every window.
std::vector<const TRecognitionProbe*> markLooks;
std::vector<const TRecognitionProbe*> markAlso;
// The scanned drive's sector size.
int64_t scanBps = 0;
int64_t scanFirst = 0;  // the scanned drive's first sector
// A device sector, not one counted from the scanned drive. It holds the largest int64_t when no
// sub-drive is open.
int64_t nextEnd = -1;
// Raised whenever a sub-drive is added or gets a new range, so that PartRecCheckSubDrivesForEnd
// works nextEnd out again instead of answering from the old value.
bool subDrivesChanged = true;

// Keeps the order of scanProbes: index k of a candidate in scanSet is used as index k of
// scanProbes, so the two must be rebuilt together.
std::vector<const TRecognitionProbe*> ScanProbePointers()
{
    std::vector<const TRecognitionProbe*> probes;
    for (const TOrderedProbe& p : scanProbes) probes.push_back(p.probe);
    return probes;
}

// Volumes are compared by group, so that variants of one family count as the same system.
// fsUnknown stays itself and is not passed to FileSystemGroup.
TFileSystem GroupOf(TFileSystem fs) { return fs == fsUnknown ? fsUnknown : FileSystemGroup(fs); }

// Whether the scan's options take in `fs`, named itself or through another variant of its reader.
// With one variant of a reader ticked, the other variants of that reader pass too.
bool Chosen(TFileSystem fs)
{
    const TFileSystems types = PartRecAnalyseInfo.AnalyseTypes;
    if (types.Contains(fs)) return true;
    // A reader is chosen through any of its variants.
    const TFileSystemReader* reader = GetFileSystemReader(fs);
    if (!reader) return false;
    for (const TFileSystemVariant& v : reader->Variants)
        if (types.Contains(v.FileSystem)) return true;
    return false;
}

// Gives the drive its own copies of the parent's storage layers.
void CopyLayers(const TDriveInfo& parent, TDriveInfo& drive)
{
    if (!parent.HasDetails()) return;
    const TDriveDetails& from = parent.Details();
    TDriveDetails& to = drive.Details();
    to.WSSInfo = from.WSSInfo;
    to.LVMInfo = from.LVMInfo;
    to.RaidInfo = from.RaidInfo;
    // The default comes from the parent's current RAID layout, not from the parent's own default.
    to.DefaultRaidInfo = from.RaidInfo;
}

// A record for a drive that reads a range of `parent`'s device: the device,
// its image data and layers, none of its own results.
TDriveInfo RangeOf(const TDriveInfo& parent)
{
    // Starts as a full copy and then clears what belongs to the parent alone. A new field of
    // TDriveInfo that holds results has to be cleared here too, or candidates and sub-drives
    // inherit it.
    TDriveInfo d = parent;
    // Reader states and lookups after a removal go by identity, so a copy that kept the parent's
    // would be taken for the parent.
    d.Identity = NewDriveIdentity();
    d.VolumeName.clear();
    d.aFreeSize = -1;
    d.DriveTypes.Exclude(dtPhysical);
    d.DriveTypes.Include(dtVolume);
    d.PartitionType = {};
    d.ReceivedType = rtUnknown;
    d.FileSystem = fsUnknown;
    d.DefaultSystem = fsUnknown;
    d.Analysed = aiNone;
    d.DeepAnalysed = aiNone;
    d.CanBeAnalysed = true;
    d.IsSubDrive = false;
    d.Volumes.clear();
    d.SubDrives.clear();
    // Stores the sector size as Drives resolves it for the parent, so that the new record carries
    // the value the scan works with.
    d.BytesPerSector = Drives.GetBytesPerSector(parent);
    CopyLayers(parent, d);
    return d;
}

// Takes the present file system and geometry as the drive's defaults, so it must run after the
// last change to them.
void Remember(TDriveInfo& d)
{
    TDriveDetails& details = d.Details();
    d.DefaultSystem = d.FileSystem;
    details.DefaultFirstSector = d.FirstSector;
    details.DefaultBytesPerSector = d.BytesPerSector;
    details.DefaultSectorsCount = d.SectorsCount;
}

// Whether a found volume was bound to the sub-drive: a volume, even when it holds nothing.
bool IsBound(const TDriveInfo& d)
{
    // Matched by range and group, since a found volume keeps no drive number. A sub-drive whose
    // range is changed after binding would no longer be recognised as bound.
    for (const TPartRecInfo::TFoundVolume& f : PartRecInfo.Found)
        if (f.FirstSector == d.FirstSector && f.SectorsCount == d.SectorsCount &&
            GroupOf(f.FileSystem) == GroupOf(d.FileSystem))
            return true;
    return false;
}

// The first sub-drive of `parent` of fs's group still empty, open and bound to no volume; -1 when none.
int32_t EmptySubDrive(int32_t parent, TFileSystem fs)
{
    // BindVolume reuses such a sub-drive, so that the placeholder itself becomes the volume and no
    // empty one stays beside it. Bound volumes are passed over even when empty, or a second volume
    // would overwrite the first one's range.
    if (!Valid(parent)) return -1;
    for (int32_t s : Drives.List[parent].SubDrives)
        if (Valid(s) && Drives.List[s].CanBeAnalysed && GroupOf(Drives.List[s].FileSystem) == GroupOf(fs) &&
            Drives.IsEmpty(s) && !IsBound(Drives.List[s]))
            return s;
    return -1;
}

// Only the start and the group count, not the length: a second structure that gives the same
// volume another size does not bind it twice.
bool IsKnown(int32_t parent, int64_t firstSector, TFileSystem fs)
{
    if (!Valid(parent)) return false;
    for (const TPartRecInfo::TFoundVolume& f : PartRecInfo.Found)
        if (f.FirstSector == firstSector && GroupOf(f.FileSystem) == GroupOf(fs)) return true;
    return false;
}

// Binds the volume `found` to a sub-drive of the main drive and lets its
// reader walk it whole. The scan's own progress is not the walk's.
void BindVolume(int32_t mainDrive, const TDriveInfo& found)
{
    const TFileSystemReader* reader = GetFileSystemReader(found.FileSystem);
    // A reader that cannot walk a volume gets no sub-drive for it, and nothing is entered in
    // PartRecInfo.Found.
    if (!reader || !reader->AnalyseSystem) return;
    int32_t sub = EmptySubDrive(mainDrive, found.FileSystem);
    if (sub < 0) sub = PartRecAddSubdrive(mainDrive, found.FileSystem);
    if (!Valid(sub)) return;
    // Taken only after PartRecAddSubdrive, because an addition to Drives.List may move its
    // records. For the same reason `found` must not be a reference into the list;
    // PartRecCheckForExistPartition passes a copy.
    TDriveInfo& d = Drives.List[sub];
    // What the readers kept for the placeholder goes first, so that only the states of the found
    // volume remain under this identity.
    ForgetReaderStates(d.Identity);
    // A layout the reader inferred without a boot sector goes with the volume.
    CopyReaderStates(found, d);
    d.FileSystem = found.FileSystem;
    d.FirstSector = found.FirstSector;
    d.SectorsCount = found.SectorsCount;
    // A candidate without a sector size keeps the one the sub-drive took from the main drive.
    d.BytesPerSector = found.BytesPerSector > 0 ? found.BytesPerSector : d.BytesPerSector;
    d.VolumeName = found.VolumeName;
    d.CanBeAnalysed = true;
    if (found.HasDetails()) {
        d.Details().WSSInfo = found.Details().WSSInfo;
        d.Details().LVMInfo = found.Details().LVMInfo;
        d.Details().RaidInfo = found.Details().RaidInfo;
        d.Details().DefaultRaidInfo = found.Details().RaidInfo;
    }
    Remember(d);
    subDrivesChanged = true;
    // Entered before the walk, so that IsKnown, IsBound and PartRecFoundVolumeAt already answer
    // for this volume if they are asked while its reader runs.
    PartRecInfo.Found.push_back({d.FirstSector, d.SectorsCount, d.FileSystem});
    auto progress = std::move(OnAnalyseProgress);
    OnAnalyseProgress = nullptr;
    const auto started = std::chrono::steady_clock::now();
    reader->AnalyseSystem({d, sub});
    // Summed over all volumes bound in this scan, so that the time spent in walks can be told from
    // the time of the scan itself.
    PartRecInfo.WalkSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    OnAnalyseProgress = std::move(progress);
    if (int64_t spc = 0; reader->GetSectorsPerCluster && reader->GetSectorsPerCluster(d, spc))
        d.Details().DefaultSectorsPerCluster = spc;
}

// The identity of every valid number, in the order given.
std::vector<uint64_t> Identities(const std::vector<int32_t>& numbers)
{
    std::vector<uint64_t> ids;
    for (int32_t n : numbers)
        if (Valid(n)) ids.push_back(Drives.List[n].Identity);
    return ids;
}

// Brings a list of drive numbers in line with a removal. With 5 removed, {2, 5, 7} becomes {2, 6}:
// 2 stays, 5 is erased and the index does not advance, so that 7 is met in its place and lowered
// to 6.
void Renumber(std::vector<int32_t>& numbers, int32_t removed)
{
    for (size_t i = 0; i < numbers.size();) {
        if (numbers[i] == removed) {
            numbers.erase(numbers.begin() + std::ptrdiff_t(i));
            continue;
        }
        if (numbers[i] > removed) --numbers[i];
        ++i;
    }
}

}  // namespace

// ---- Sub-drives ----

int32_t AddSubdrive(int32_t driveNumber, int32_t driveIcon)
{
    try {
        if (!Valid(driveNumber)) return -1;
        const TDriveInfo& parent = Drives.List[driveNumber];
        TDriveInfo d = RangeOf(parent);
        // The caption takes the number of sub-drives the parent has now, so the first one is
        // numbered 0.
        d.Caption = FormatLang(Lang_e_Drives[20], int32_t(parent.SubDrives.size()));
        d.DriveIcon = driveIcon;
        // A new sub-drive covers the whole range of its parent. It is BindVolume that narrows it
        // to a volume; a placeholder keeps the full range and can collect from anywhere in it.
        d.FirstSector = parent.FirstSector;
        d.SectorsCount = parent.SectorsCount;
        d.DeepAnalysed = aiPartial;
        d.IsSubDrive = true;
        TDriveDetails& details = d.Details();
        // The range defaults come from the parent's current range, while the sector and cluster
        // sizes below come from the parent's own defaults.
        details.DefaultFirstSector = parent.FirstSector;
        details.DefaultBytesPerSector = parent.Details().DefaultBytesPerSector;
        details.DefaultSectorsCount = parent.SectorsCount;
        details.DefaultSectorsPerCluster = parent.Details().DefaultSectorsPerCluster;
        // The parent lists it before the window hears of it, so that its node goes below the parent's.
        const int32_t n = Drives.Add(d, false);
        // Reached through the number and not through `parent`, as Add may have moved the records.
        if (Valid(n) && Valid(driveNumber)) Drives.List[driveNumber].SubDrives.push_back(n);
        if (Valid(n) && Drives.OnAdded) Drives.OnAdded(n);
        return n;
    } catch (...) {
        NoteCaughtException("engine", "AddSubdrive");
        return -1;
    }
}

int32_t PartRecAddSubdrive(int32_t parentDrive, TFileSystem fileSystem)
{
    try {
        if (!Valid(parentDrive)) return -1;
        const int32_t n = AddSubdrive(parentDrive, Drives.List[parentDrive].DriveIcon);
        if (!Valid(n)) return -1;
        // The file system is set after AddSubdrive has returned, so a listener of OnAdded still
        // sees fsUnknown on this drive.
        TDriveInfo& d = Drives.List[n];
        d.FileSystem = fileSystem;
        d.DefaultSystem = fileSystem;
        subDrivesChanged = true;
        // Comes after the file system is set, so that the preparation already finds the sub-drive
        // with its system.
        Files.DoBeforeAnalyse(n);
        return n;
    } catch (...) {
        NoteCaughtException("engine", "PartRecAddSubdrive");
        return -1;
    }
}

// ---- The partition search of a full scan ----

void PartRecClearInfo(int32_t driveNumber)
{
    // Makes the search ready for one scan. The probes are chosen first, then the sector size is
    // read, and only then is scanSet built from both.
    scanProbes.clear();
    // The order of OrderedProbes is kept, as it decides which reader wins when several probes hold
    // at one sector.
    for (const TOrderedProbe& p : OrderedProbes()) {
        bool chosen = false;
        for (const TFileSystemVariant& v : p.reader->Variants) chosen = chosen || Chosen(v.FileSystem);
        // A reader takes part when one of its variants is chosen and it can turn a hit into a
        // volume; a probe without a Test has nothing to confirm a hit with.
        if (chosen && p.reader->PartRecProbe && p.probe->Test) scanProbes.push_back(p);
    }
    scanBps = Valid(driveNumber) ? Drives.GetBytesPerSector(Drives.List[driveNumber]) : 0;
    scanFirst = Valid(driveNumber) ? Drives.List[driveNumber].FirstSector : 0;
    scanSet = TProbeSet(ScanProbePointers(), scanBps);
    // The cached window set goes together with its lists. Otherwise a new scan that asks for the
    // same extra probes would match the old lists and go on with the probes of the scan before.
    markSet = TProbeSet();
    markLooks.clear();
    markAlso.clear();
    subDrivesChanged = true;
    PartRecInfo = TPartRecInfo{};
    PartRecInfo.MainDrive = driveNumber;
    // Only a disk brings listed volumes into the scan. The numbers are those of this moment, so
    // each use checks them again with Valid.
    if (Valid(driveNumber) && Drives.IsPhysical(driveNumber)) PartRecInfo.Volumes = Drives.List[driveNumber].Volumes;
}

// Binds volumes the partition table lists when the scan reaches their first sector. It goes by
// position alone and leaves the buffer unread, so a volume whose boot structure is gone is still
// taken with the range and system its record holds.
void PartRecCheckForExistPartition(int32_t driveNumber, int64_t sector, const TByteDynArray&, int64_t)
{
    // Sector 0 is the start of the scanned disk itself and is left to the probes.
    if (PartRecInfo.Volumes.empty() || sector == 0 || !Valid(driveNumber)) return;
    // The scan counts from the main drive's first sector, volumes from the device's. For a drive
    // that starts at 1000, sector 24 is device sector 1024.
    const int64_t at = Drives.List[driveNumber].FirstSector + sector;
    for (int32_t v : PartRecInfo.Volumes) {
        if (!Valid(v) || Drives.List[v].FirstSector != at) continue;
        const TDriveInfo& volume = Drives.List[v];
        if (volume.FileSystem == fsUnknown || !Chosen(volume.FileSystem)) continue;
        if (IsKnown(driveNumber, at, volume.FileSystem)) continue;
        // Copied, because BindVolume may add to Drives.List and so move the record that `volume`
        // refers to.
        const TDriveInfo found = volume;
        BindVolume(driveNumber, found);
    }
}

// Offers one sector of the buffer to the probes in three steps: the cheap first look of scanSet,
// the full Test of the probes it left, and the reader's PartRecProbe, which fills in the
// candidate. `sector` counts from the main drive, `offset` is the same place in `buf`.
void PartRecCheckForNewPartition(int32_t driveNumber, int64_t sector, const TByteDynArray& buf, int64_t offset)
{
    const int64_t size = static_cast<int64_t>(buf.size());
    if (offset < 0 || offset >= size) return;
    // The probe set was made for the drive being scanned; most sectors end here.
    const bool known = driveNumber == PartRecInfo.MainDrive && scanSet.Size() == scanProbes.size();
    const uint64_t candidates = known ? scanSet.Candidates(buf.data(), size, offset) : 0;
    // Zero means that no probe can match here. Without the prepared set it means nothing, hence
    // the test of `known`.
    if (known && candidates == 0) return;
    if (!Valid(driveNumber)) return;
    TDriveInfo& main = Drives.List[driveNumber];
    // The first probe of a searching reader that holds here, as recognition orders them.
    TFileSystem fs = fsUnknown;
    const TFileSystemReader* reader = nullptr;
    // Returning true ends the search. `fs` may be left with a value its reader does not serve, so
    // success is judged below by `reader` and not by `fs`.
    const auto holds = [&](size_t k, int64_t at) {
        const TOrderedProbe& p = scanProbes[k];
        fs = p.probe->Test(buf, at);
        if (fs == fsUnknown || !p.reader->Serves(fs)) return false;
        reader = p.reader;
        return true;
    };
    if (known) {
        scanSet.ForEachCandidate(buf.data(), size, offset, candidates, holds);
    } else {
        const int64_t bps = Drives.GetBytesPerSector(main);
        // Without a prepared set each probe is tried at its structure's place within the sector. A
        // structure 1080 bytes into a volume lies 1080 % 512 = 56 bytes into its sector, so it is
        // met when the scan reaches the volume's third sector, not its first.
        for (size_t k = 0; k < scanProbes.size(); ++k)
            if (holds(k, offset + scanProbes[k].probe->StructureOffset % bps)) break;
    }
    if (!reader) return;
    TDriveInfo candidate = RangeOf(main);
    candidate.FileSystem = fs;
    const bool found = reader->PartRecProbe(buf, offset, {main, driveNumber}, sector, candidate);
    if (!found) {
        // The reader may have kept states for the candidate's identity even though it refused it.
        // On the other path PartRecAddFoundVolume forgets them.
        ForgetReaderStates(candidate.Identity);
        ++PartRecInfo.Rejected;
        return;
    }
    PartRecAddFoundVolume(driveNumber, candidate);
}

namespace {

// Whether the window looks below know the drive: the one the search was made ready for.
bool MarksKnowDrive(int32_t driveNumber, int64_t bytesPerSector)
{
    return Valid(driveNumber) && driveNumber == PartRecInfo.MainDrive && scanSet.Size() == scanProbes.size() &&
           bytesPerSector > 0;
}

// The looks join the pass while every probe keeps a bit of its own in the first look.
bool LooksJoin(size_t looks, size_t also)
{
    // A look mark is one uint8_t, which gives the limit of 8, and a candidate mask is a uint64_t,
    // which gives the 64. With 4 looks and 50 search probes, 10 further probes make 64 and join;
    // 11 make 65 and the looks stay out.
    return looks > 0 && looks <= 8 && looks + scanProbes.size() + also <= 64;
}

// The probes of the first look: the looks', the search's, then `also`.
TProbeSet WindowProbeSet(const std::vector<const TRecognitionProbe*>& looks,
                         const std::vector<const TRecognitionProbe*>& also)
{
    // The looks must lead, because MarkProbesAndCandidates is told only how many of the first
    // probes are looks.
    std::vector<const TRecognitionProbe*> probes = looks;
    for (const TRecognitionProbe* p : ScanProbePointers()) probes.push_back(p);
    probes.insert(probes.end(), also.begin(), also.end());
    return TProbeSet(std::move(probes), scanBps);
}

// The first look of a window with `set` (made with `looks` looks first when they join).
bool LookAtWindow(const TProbeSet& set, size_t looks, const TByteDynArray& buf, int64_t bytesPerSector,
                  int64_t count, std::vector<uint8_t>& marks, uint8_t* lookMarks)
{
    const auto size = static_cast<int64_t>(buf.size());
    if (looks == 0) {
        // Without looks only the candidates are marked. The false result tells the caller that
        // lookMarks was not filled.
        set.MarkCandidates(buf.data(), size, bytesPerSector, 0, count, marks.data());
        return false;
    }
    // The looks are asked over the whole length of `marks`, the candidates only over its first
    // `count` entries, so lookMarks needs room for as many entries as `marks` has.
    set.MarkProbesAndCandidates(buf.data(), size, bytesPerSector, 0, static_cast<int64_t>(marks.size()), looks,
                                lookMarks, count, marks.data());
    return true;
}

}  // namespace

// Marks the listed volumes' first sectors inside the window. No probe may match there when the
// boot structure is damaged, yet PartRecCheckForExistPartition can bind the volume from that
// sector's position alone.
void PartRecMarkVolumeStarts(int32_t driveNumber, int64_t firstSector, int64_t count, std::vector<uint8_t>& marks)
{
    count = std::min<int64_t>(count, static_cast<int64_t>(marks.size()));
    if (count <= 0 || !Valid(driveNumber)) return;
    const int64_t first = Drives.List[driveNumber].FirstSector + firstSector;
    for (int32_t v : PartRecInfo.Volumes) {
        if (!Valid(v)) continue;
        // For a disk that starts at 0 and a window of 256 sectors from 4096, a volume at 4200
        // marks entry 104. One at 5000 gives 904 and lies outside.
        const int64_t j = Drives.List[v].FirstSector - first;
        if (j >= 0 && j < count) marks[size_t(j)] = 1;
    }
}

// Marks the sectors of a window that need a closer look, so that the rest can be passed over. The
// result says whether lookMarks was filled as well; when it is false the caller has to run its own
// looks.
bool PartRecMarkWindow(int32_t driveNumber, int64_t firstSector, const TByteDynArray& buf, int64_t bytesPerSector,
                       int64_t count, std::vector<uint8_t>& marks, const std::vector<const TRecognitionProbe*>& also,
                       const std::vector<const TRecognitionProbe*>& looks, uint8_t* lookMarks)
{
    count = std::min<int64_t>(count, static_cast<int64_t>(marks.size()));
    if (count <= 0) return false;
    if (!MarksKnowDrive(driveNumber, bytesPerSector)) {
        // The prepared sets say nothing about this drive, so every sector is marked and none is
        // passed over.
        std::fill_n(marks.begin(), count, uint8_t(1));
        return false;
    }
    PartRecMarkVolumeStarts(driveNumber, firstSector, count, marks);
    const bool withLooks = lookMarks && LooksJoin(looks.size(), also.size());
    const std::vector<const TRecognitionProbe*> noLooks;
    const std::vector<const TRecognitionProbe*>& ahead = withLooks ? looks : noLooks;
    // Built again only when a list differs from the last one. With both lists empty, the search's
    // own scanSet is used below and markSet stays as it is.
    if ((!also.empty() || !ahead.empty()) && (also != markAlso || ahead != markLooks)) {
        markSet = WindowProbeSet(ahead, also);
        markLooks = ahead;
        markAlso = also;
    }
    const TProbeSet& set = also.empty() && ahead.empty() ? scanSet : markSet;
    return LookAtWindow(set, ahead.size(), buf, bytesPerSector, count, marks, lookMarks);
}

// Makes a first look that can be kept and called later. It owns its probe set through a shared
// pointer and reads neither scanSet nor markSet when called, so a change of the scan's state does
// not reach it. Unlike PartRecMarkWindow it does not mark the starts of listed volumes;
// PartRecMarkVolumeStarts does that separately.
TFirstLook PartRecWindowLook(int32_t driveNumber, int64_t bytesPerSector,
                              const std::vector<const TRecognitionProbe*>& also,
                              const std::vector<const TRecognitionProbe*>& looks)
{
    // An empty function tells the caller that there is no first look for this drive.
    if (!MarksKnowDrive(driveNumber, bytesPerSector)) return {};
    const size_t joined = LooksJoin(looks.size(), also.size()) ? looks.size() : 0;
    const std::vector<const TRecognitionProbe*> noLooks;
    const auto set = std::make_shared<const TProbeSet>(
        also.empty() && joined == 0 ? scanSet : WindowProbeSet(joined ? looks : noLooks, also));
    return [set, joined, bytesPerSector](const TByteDynArray& buf, int64_t count, std::vector<uint8_t>& marks,
                                         uint8_t* lookMarks) {
        count = std::min<int64_t>(count, static_cast<int64_t>(marks.size()));
        if (count <= 0) return false;
        // Without lookMarks the number of looks is given as 0, and the whole set, joined looks
        // included, then marks plain candidates.
        return LookAtWindow(*set, lookMarks ? joined : 0, buf, bytesPerSector, count, marks, lookMarks);
    };
}

// Every call gives the record a new identity, under which a reader may keep states while it
// probes. Whoever asks for a candidate has to forget those states when done with it. An invalid
// number gives a blank record.
TDriveInfo PartRecCandidate(int32_t driveNumber)
{
    if (!Valid(driveNumber)) return TDriveInfo();
    return RangeOf(Drives.List[driveNumber]);
}

bool PartRecAddFoundVolume(int32_t driveNumber, TDriveInfo& candidate)
{
    bool taken = false;
    try {
        if (Valid(driveNumber)) {
            const TDriveInfo& main = Drives.List[driveNumber];
            const int64_t bps = Drives.GetBytesPerSector(main);
            // Inside the scanned drive. Whatever its size: the reader's probe
            // confirmed its structures, and a small volume left out would have
            // its records taken into the open sub-drive of its kind.
            const int64_t relative = candidate.FirstSector - main.FirstSector;
            // The length is compared with what is left of the drive, which avoids a sum that a
            // damaged structure could make overflow. On a drive of 1000 sectors, a candidate 900
            // sectors in may have 100 sectors but not 101.
            if (relative >= 0 && candidate.SectorsCount > 0 && candidate.SectorsCount <= main.SectorsCount - relative &&
                bps > 0 && !IsKnown(driveNumber, candidate.FirstSector, candidate.FileSystem)) {
                BindVolume(driveNumber, candidate);
                taken = true;
            }
        }
    } catch (...) {
        NoteCaughtException("engine", "PartRecAddFoundVolume");
    }
    // Runs on every path, after an exception too. A bound volume has its own copy of the states
    // under the identity of its sub-drive.
    ForgetReaderStates(candidate.Identity);
    return taken;
}

// Closes the sub-drives the scan has passed and keeps a placeholder open for the readers that need
// one. It returns the end of the earliest open sub-drive, counted from the main drive's first
// sector; up to there another call has nothing to close. When the main drive is gone or something
// fails it returns `sector`, which promises nothing further.
int64_t PartRecCheckSubDrivesForEnd(int64_t sector, bool)
{
    try {
        // Nothing to close before the first open sub-drive ends (asked of every sector).
        if (!subDrivesChanged && scanFirst + sector <= nextEnd) return nextEnd - scanFirst;
        const int32_t main = PartRecInfo.MainDrive;
        if (!Valid(main)) return sector;
        const int64_t at = Drives.List[main].FirstSector + sector;
        scanFirst = Drives.List[main].FirstSector;
        subDrivesChanged = false;
        const std::vector<int32_t> subs = Drives.List[main].SubDrives;
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
            if (!Valid(*it)) continue;
            TDriveInfo& d = Drives.List[*it];
            // Closed only once the scan is beyond the end: a sub-drive at 100 with 50 sectors
            // stays open at 150 and closes at 151. This agrees with the early return above, which
            // still holds when the sector equals nextEnd.
            if (d.CanBeAnalysed && d.FirstSector + d.SectorsCount < at) d.CanBeAnalysed = false;
        }
        // One open placeholder per reader that collects what it finds anywhere.
        for (const TFileSystemReader* reader : AllFileSystemReaders()) {
            if (reader->ScanSubDriveSystem == fsUnknown || !Chosen(reader->ScanSubDriveSystem)) continue;
            bool open = false;
            // Any open sub-drive of the reader counts, a bound volume included. While the scan is
            // inside such a volume no placeholder is added; the next one is opened after the
            // volume has been closed. The list is read anew for each reader, as the additions
            // below change it.
            for (int32_t s : Drives.List[main].SubDrives)
                if (Valid(s) && Drives.List[s].CanBeAnalysed && reader->Serves(Drives.List[s].FileSystem)) open = true;
            if (!open) PartRecAddSubdrive(main, reader->ScanSubDriveSystem);
        }
        // Worked out after the placeholders are added, since they are open sub-drives too.
        nextEnd = std::numeric_limits<int64_t>::max();
        for (int32_t s : Drives.List[main].SubDrives)
            if (Valid(s) && Drives.List[s].CanBeAnalysed)
                nextEnd = std::min(nextEnd, Drives.List[s].FirstSector + Drives.List[s].SectorsCount);
        // Cleared once more, because PartRecAddSubdrive raised it for each placeholder added above
        // and nextEnd already takes those in.
        subDrivesChanged = false;
        return nextEnd - scanFirst;
    } catch (...) {
        NoteCaughtException("engine", "PartRecCheckSubDrivesForEnd");
    }
    return sector;
}

// The open sub-drive that collects loose records of the group. Unlike EmptySubDrive it may hold
// results already; it only must not be bound to a found volume. -1 when there is none.
int32_t PartRecPlaceholder(TFileSystem fileSystem)
{
    const int32_t main = PartRecInfo.MainDrive;
    if (!Valid(main)) return -1;
    for (int32_t s : Drives.List[main].SubDrives) {
        if (!Valid(s)) continue;
        const TDriveInfo& d = Drives.List[s];
        if (!d.CanBeAnalysed || GroupOf(d.FileSystem) != GroupOf(fileSystem)) continue;
        if (!IsBound(d)) return s;
    }
    return -1;
}

// The search goes over the sub-drives of PartRecInfo.MainDrive while a new one is added to
// `mainNumber`, so the caller has to name the drive being scanned.
int32_t PartRecLooseSubDrive(int32_t mainNumber, TFileSystem fileSystem)
{
    const int32_t sub = PartRecPlaceholder(fileSystem);
    if (!Drives.IsWrongNumber(sub)) return sub;
    const int32_t added = PartRecAddSubdrive(mainNumber, fileSystem);
    return Drives.IsWrongNumber(added) ? -1 : added;
}

// The first sector of the bound volume of the group that contains `deviceSector`, or -1. For a
// volume of 1000 sectors at 2048, sector 3047 is inside (999 < 1000) and 3048 is not. Where
// volumes overlap, the one bound first answers.
int64_t PartRecFoundVolumeAt(int64_t deviceSector, TFileSystem fileSystem)
{
    for (const TPartRecInfo::TFoundVolume& f : PartRecInfo.Found)
        if (GroupOf(f.FileSystem) == GroupOf(fileSystem) && deviceSector >= f.FirstSector &&
            deviceSector - f.FirstSector < f.SectorsCount)
            return f.FirstSector;
    return -1;
}

// Sets the candidate's range from byte positions on the device and rounds down to whole sectors:
// byte 1048576 with 512-byte sectors gives sector 2048. The result does not report success: true
// means that a volume of this group is already bound at that start. bytesPerSector must not be
// zero.
bool PartRecPlaceCandidate(TDriveInfo& candidate, TFileSystem fileSystem, int64_t startByte, int64_t volumeBytes,
                           int64_t bytesPerSector)
{
    candidate.FileSystem = fileSystem;
    candidate.FirstSector = startByte / bytesPerSector;
    candidate.SectorsCount = volumeBytes / bytesPerSector;
    candidate.BytesPerSector = static_cast<int32_t>(bytesPerSector);
    return PartRecFoundVolumeAt(candidate.FirstSector, fileSystem) == candidate.FirstSector;
}

void PartRecDoAfterAnalyse(int32_t driveNumber)
{
    try {
        if (!Valid(driveNumber)) return;
        // The removals below shift drive numbers, so the main drive is found again by its identity
        // after each stage.
        const uint64_t mainId = Drives.List[driveNumber].Identity;
        {
            // Placeholders that collected nothing go; a found volume stays, empty or not.
            const std::vector<int32_t> subs = Drives.List[driveNumber].SubDrives;
            // A removal lowers only higher numbers. Going from the back of the copied list keeps
            // the entries still to come right, as sub-drives are appended in rising order.
            for (auto it = subs.rbegin(); it != subs.rend(); ++it)
                if (Valid(*it) && Drives.IsEmpty(*it) && !IsBound(Drives.List[*it])) DeleteDrive(*it);
        }
        int32_t main = Drives.FindByIdentity(mainId);
        if (!Valid(main)) return;
        // The readers finish their part after the empty placeholders are gone and before the
        // sub-drives are closed off below.
        for (const TFileSystemReader* reader : AllFileSystemReaders()) {
            bool chosen = false;
            for (const TFileSystemVariant& v : reader->Variants) chosen = chosen || Chosen(v.FileSystem);
            if (chosen && reader->PartRecDoAfterAnalyse) reader->PartRecDoAfterAnalyse({Drives.List[main], main});
        }
        main = Drives.FindByIdentity(mainId);
        if (!Valid(main)) return;
        // Read again, as the readers' own finishing may have changed the sub-drives.
        const std::vector<int32_t> subs = Drives.List[main].SubDrives;
        const bool complete = Drives.List[main].DeepAnalysed == aiFull;
        for (int32_t s : subs) {
            if (!Valid(s)) continue;
            Files.DoAfterAnalyse(s);
            // A volume the loose passes filled without walking it is analysed by the whole scan.
            TDriveInfo& d = Drives.List[s];
            if (complete && d.Analysed == aiNone && d.FileSystem != fsUnknown && !Drives.IsEmpty(s)) d.Analysed = aiFull;
        }
        // A volume drive whose scan found just itself keeps the result as its own.
        if (subs.size() == 1 && Valid(subs[0])) {
            TDriveInfo& d = Drives.List[main];
            const TDriveInfo& sub = Drives.List[subs[0]];
            if (!Drives.IsPhysical(main) && sub.FirstSector == d.FirstSector &&
                Drives.GetBytesPerSector(sub) == Drives.GetBytesPerSector(d) &&
                std::llabs(sub.SectorsCount - d.SectorsCount) < 1025 && sub.FileSystem != fsUnknown &&
                (d.FileSystem == fsUnknown || GroupOf(d.FileSystem) == GroupOf(sub.FileSystem))) {
                d.FileSystem = sub.FileSystem;
                // The system and the reader states are carried over before the merge, because
                // MergeDriveInto deletes the sub-drive. Neither `d` nor `sub` may be used after
                // it.
                CopyReaderStates(sub, d);
                MergeDriveInto(subs[0], main);
            }
        }
    } catch (...) {
        NoteCaughtException("engine", "PartRecDoAfterAnalyse");
    }
}

// ---- Removing drives ----

void DeleteSubdrives(int32_t driveNumber)
{
    try {
        if (!Valid(driveNumber)) return;
        const uint64_t id = Drives.List[driveNumber].Identity;
        // Identities are taken up front, as each removal changes both the numbers and the parent's
        // own list.
        const std::vector<uint64_t> subs = Identities(Drives.List[driveNumber].SubDrives);
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
            const uint64_t sub = *it;
            const int32_t s = Drives.FindByIdentity(sub);
            // A sub-drive that has sub-drives of its own is left in place.
            if (Valid(s) && Drives.List[s].SubDrives.empty()) DeleteDrive(s);
            // A removal raises callbacks and may take the parent along; nothing is left to do
            // then.
            if (!Valid(Drives.FindByIdentity(id))) return;
        }
    } catch (...) {
        NoteCaughtException("engine", "DeleteSubdrives");
    }
}

// Removes a drive together with what hangs on it. The volumes of a disk go first, then the
// sub-drives, then the files, and the record itself goes last, after the numbers other records
// hold have been corrected. Numbers and references taken before the call are stale afterwards, so
// callers find their drives again by identity.
void DeleteDrive(int32_t driveNumber)
{
    try {
        if (!Valid(driveNumber)) return;
        const uint64_t id = Drives.List[driveNumber].Identity;
        const bool wasSubDrive = Drives.List[driveNumber].IsSubDrive;
        if (Drives.IsPhysical(driveNumber)) {
            const std::vector<uint64_t> volumes = Identities(Drives.List[driveNumber].Volumes);
            // A disk that lists itself among its volumes would otherwise recurse without end. A
            // volume that has gone in the meantime gives an invalid number, on which the call
            // returns at once.
            for (auto it = volumes.rbegin(); it != volumes.rend(); ++it)
                if (*it != id) DeleteDrive(Drives.FindByIdentity(*it));
        }
        int32_t n = Drives.FindByIdentity(id);
        if (!Valid(n)) return;
        DeleteSubdrives(n);
        n = Drives.FindByIdentity(id);
        if (!Valid(n)) return;
        Files.Clear(n, true);
        // A group of drives that this one leaves empty goes (the others keep their drives).
        for (const int64_t group : {NODE_FOUND_PARTITIONS, NODE_MOUNTED_IMAGES, NODE_RAID_VOLUMES, NODE_RAID_ARRAYS,
                                    NODE_PHYSICAL_DRIVES})
            Folders.DeleteRootGroupNode(group);
        // Raised while the record can still be read under its number. The listener may change the
        // list, hence the new lookup after it.
        if (Drives.OnBeforeDeleted) Drives.OnBeforeDeleted(n);
        n = Drives.FindByIdentity(id);
        if (!Valid(n)) return;
        // Every number stored in another record is corrected here. From this loop to the erase,
        // `n` must go on naming the same record. A new field that stores a drive number has to be
        // added to this pass, or it names the wrong drive after a removal.
        for (int32_t k = 0; k < Drives.Count(); ++k) {
            if (k == n) continue;
            TDriveInfo& d = Drives.List[k];
            Renumber(d.Volumes, n);
            Renumber(d.SubDrives, n);
            if (d.HasDetails()) {
                TDriveDetails& details = d.Details();
                // An array keeps a removed member's place as missing; so do
                // the stripes and segments of logical volumes and spaces.
                const auto renumber = [n](int32_t& member) {
                    // With drive 3 removed, member 3 becomes -1, 5 becomes 4 and 1 stays. Members
                    // are not erased as in Renumber, since their place in the array carries
                    // meaning.
                    if (member == n)
                        member = -1;
                    else if (member > n)
                        --member;
                };
                // Only pointers are gathered, so that one loop below corrects the layouts of all
                // kinds. The segment lists must not grow or shrink until that loop is done.
                std::vector<TRaidInfo*> raids = {&details.RaidInfo, &details.DefaultRaidInfo};
                for (TLVMSegment& s : details.LVMInfo.Segments) {
                    renumber(s.Stripe.DriveNumber);
                    raids.push_back(&s.Raid);
                }
                for (TWSSSegment& s : details.WSSInfo.Segments) raids.push_back(&s.Raid);
                for (TRaidInfo* raid : raids)
                    for (TRaidDisk& member : raid->Disks) renumber(member.DriveNumber);
            }
        }
        // The drive the window shows follows its record: none once it goes.
        if (Drives.Current == n) Drives.Current = -1;
        else if (Drives.Current > n) --Drives.Current;
        // Told before the erase, while `n` still names the drive that goes.
        if (const auto& removed = VolumeLayers().DriveRemoved) removed(n);
        // The failed-read memo must not keep the address of a record that goes.
        {
            // Held over both steps, so that nobody who takes this lock finds the memo pointing at
            // a record already erased.
            const TSectorLayerLock lock(SectorLayerMutex());
            if (FailedReadDrive == &Drives.List[n]) FailedReadDrive = nullptr;
            Drives.List.erase(Drives.List.begin() + n);
        }
        // A sub-drive's removal is not announced here. For other drives the number is the one the
        // drive had; the record that followed it may have moved into that place.
        if (!wasSubDrive && Drives.OnDeleted) Drives.OnDeleted(n);
    } catch (...) {
        NoteCaughtException("engine", "DeleteDrive");
    }
}

// Removes the listed gaps on disks that serve as members of an array, a logical volume or a space,
// where the area is no longer free. The result is the number removed. With `notify`, OnDeleted is
// raised once more at the end for the whole batch.
int32_t DropUnallocatedAreasOfMembers(bool notify)
{
    int32_t dropped = 0;
    try {
        std::vector<int32_t> members;
        for (const TDriveInfo& d : Drives.List) {
            if (!d.HasDetails()) continue;
            const TDriveDetails& details = d.Details();
            const auto take = [&members](const TRaidInfo& raid) {
                for (const TRaidDisk& m : raid.Disks) members.push_back(m.DriveNumber);
            };
            // Three separate tests and no else, so that a drive of more than one kind gives the
            // members of each.
            if (TDrives::IsRaid(d)) take(details.RaidInfo);
            if (TDrives::IsLVM(d))
                for (const TLVMSegment& s : details.LVMInfo.Segments) {
                    members.push_back(s.Stripe.DriveNumber);
                    take(s.Raid);
                }
            if (TDrives::IsWSS(d))
                for (const TWSSSegment& s : details.WSSInfo.Segments) take(s.Raid);
        }
        // Missing members are kept as -1 in the layouts and are dropped here. Sorting then serves
        // both the removal of duplicates and the binary search in isMember.
        std::erase_if(members, [](int32_t m) { return !Valid(m); });
        std::ranges::sort(members);
        members.erase(std::unique(members.begin(), members.end()), members.end());
        const auto isMember = [&members](int32_t n) { return std::ranges::binary_search(members, n); };
        // The devices of members that are whole disks, not volumes or other arrays.
        std::vector<std::string> disks;
        for (int32_t m : members)
            if (Drives.IsPhysical(m) && !Drives.IsRaid(m) && !Drives.IsLVM(m) && !Drives.IsWSS(m))
                disks.push_back(Drives.List[m].Drive);
        if (disks.empty()) return 0;
        std::vector<int32_t> gone;
        for (int32_t n = 0; n < Drives.Count(); ++n) {
            const TDriveInfo& d = Drives.List[n];
            // A gap that is itself a member stays, as an array is built on it.
            if (d.ReceivedType != rtByUnallocatedSpace || TDrives::IsPhysical(d) || d.IsSubDrive || isMember(n)) continue;
            if (std::ranges::find(disks, d.Drive) != disks.end()) gone.push_back(n);
        }
        if (gone.empty()) return 0;
        // Numbers move at every removal: by identity, the highest number first.
        std::ranges::sort(gone, std::greater<>());
        // The earlier value is kept and put back, even after an exception in the loop, so that a
        // call made during a larger update does not end that update.
        const bool updating = Drives.IsUpdating;
        Drives.IsUpdating = true;
        try {
            for (uint64_t id : Identities(gone)) {
                const int32_t n = Drives.FindByIdentity(id);
                if (!Valid(n)) continue;
                DeleteDrive(n);
                ++dropped;
            }
        } catch (...) {
            NoteCaughtException("engine", "DropUnallocatedAreasOfMembers");
        }
        Drives.IsUpdating = updating;
        // `gone` is in falling order, so its last entry is the lowest number removed. During an
        // outer update this announcement is left out.
        if (notify && dropped > 0 && !updating && Drives.OnDeleted) Drives.OnDeleted(gone.back());
    } catch (...) {
        NoteCaughtException("engine", "DropUnallocatedAreasOfMembers");
    }
    return dropped;
}

// Closable are drives that were added to the list by mounting, by hand or by the search, and
// assembled arrays. A volume on an array, which is not physical, cannot be closed by its RAID type
// alone.
bool CanCloseDisk(int32_t driveNumber)
{
    if (!Valid(driveNumber)) return false;
    const TDriveInfo& d = Drives.List[driveNumber];
    if (d.DriveTypes.Contains(dtMounted)) return true;
    return d.DriveTypes.Contains(dtVirtual) || d.DriveTypes.Contains(dtFound) ||
           (d.DriveTypes.Contains(dtRaid) && d.DriveTypes.Contains(dtPhysical));
}

// A search needs a disk, or a volume that some disk lists. Logical volumes are refused first, even
// where they count as physical.
bool CanFindPartitions(int32_t driveNumber)
{
    if (!Valid(driveNumber) || Drives.IsLVM(driveNumber)) return false;
    if (Drives.IsPhysical(driveNumber)) return true;
    for (int32_t k = 0; k < Drives.Count(); ++k) {
        const TDriveInfo& d = Drives.List[k];
        if (Drives.IsPhysical(k) && std::find(d.Volumes.begin(), d.Volumes.end(), driveNumber) != d.Volumes.end())
            return true;
    }
    return false;
}

namespace {
// The listed arrays that take one of the drives as a member (by identity).
std::vector<uint64_t> ArraysWithMembers(const std::vector<int32_t>& drives)
{
    // Looks at the arrays themselves, not at volumes on them. The break enters an array once,
    // however many of its members are among the drives.
    std::vector<uint64_t> arrays;
    for (const TDriveInfo& d : Drives.List) {
        if (!TDrives::IsRaid(d) || !TDrives::IsPhysical(d) || !d.HasDetails()) continue;
        for (const TRaidDisk& member : d.Details().RaidInfo.Disks)
            if (std::find(drives.begin(), drives.end(), member.DriveNumber) != drives.end()) {
                arrays.push_back(d.Identity);
                break;
            }
    }
    return arrays;
}
}  // namespace

bool CloseDisks(const std::vector<int32_t>& driveNumbers, bool ask)
{
    std::vector<int32_t> numbers;
    // Repeated and invalid numbers are dropped, which also settles whether the question below
    // names one drive or speaks of several.
    for (int32_t n : driveNumbers)
        if (Valid(n) && std::find(numbers.begin(), numbers.end(), n) == numbers.end()) numbers.push_back(n);
    if (numbers.empty()) return false;
    if (ask) {
        const std::string question = numbers.size() == 1 ? FormatLang(Lang_e_Message[11], Drives.List[numbers[0]].Caption)
                                                         : Lang_e_Message[12];
        if (ShowMessageBox(question, MB_ICONQUESTION, MB_OKCANCEL) != IDOK) return false;
    }
    // Numbers move at every removal: go by identity, the highest number first.
    std::sort(numbers.begin(), numbers.end(), std::greater<>());
    const std::vector<uint64_t> ids = Identities(numbers);
    // The order is falling, so the last entry is the lowest number; the window is told of it once
    // everything is removed.
    const int32_t first = numbers.back();
    // Gathered before the removals, because DeleteDrive sets the numbers of removed members to -1
    // and the arrays could not be matched afterwards.
    const std::vector<uint64_t> arrays = ArraysWithMembers(numbers);
    bool removed = false;
    Drives.IsUpdating = true;
    try {
        for (uint64_t id : ids) {
            const int32_t n = Drives.FindByIdentity(id);
            // A drive may have gone already together with another one closed here, such as a
            // volume with its disk.
            if (!Valid(n)) continue;
            // The table entry is removed first, as its path is read from the record that
            // DeleteDrive erases.
            if (Drives.IsMounted(n) && Drives.IsPhysical(n)) RemoveImageDisk(Drives, Drives.List[n].Drive);
            DeleteDrive(n);
            removed = true;
        }
        // Called once after all removals, so that an array that lost several members is handled in
        // its final state.
        if (const auto& membersLeft = VolumeLayers().MembersLeft; membersLeft && !arrays.empty()) membersLeft(Drives, arrays);
    } catch (...) {
        NoteCaughtException("engine", "CloseDisks");
    }
    Drives.IsUpdating = false;
    if (Drives.OnDeleted) Drives.OnDeleted(first);
    return removed;
}

// Lists a range chosen by the user as a partition of the drive. firstSector is a sector of the
// device and is stored as it comes, not counted from the drive's start.
int32_t CreateVirtual(int32_t driveNumber, int64_t firstSector, int64_t sectorsCount)
{
    try {
        if (!Valid(driveNumber) || firstSector < 0 || sectorsCount <= 0) return -1;
        const TDriveInfo& parent = Drives.List[driveNumber];
        TDriveInfo d = RangeOf(parent);
        d.Caption = FormatLang(Lang_e_Drives[19], Drives.VirtualPartitionsCount++);
        d.DriveTypes.Include(dtVirtual);
        d.FirstSector = firstSector;
        d.SectorsCount = sectorsCount;
        d.ReceivedType = rtUnknown;
        TDrives::ResetDefaultInfo(d);
        // The result is not asked for: a virtual partition is listed even when no file system is
        // recognised in it.
        GetInfo(d, true, false, false);
        if (!d.VolumeName.empty()) d.Caption += " (" + d.VolumeName + ")";
        const int32_t n = Drives.Add(d, true);
        // Checked and reached by number, as Add may have moved the record that `parent` refers to.
        if (Valid(n) && Valid(driveNumber)) Drives.List[driveNumber].Volumes.push_back(n);
        return n;
    } catch (...) {
        NoteCaughtException("engine", "CreateVirtual");
        return -1;
    }
}

// Records hold no link to their parent, so the sub-drive lists of all drives are searched. -1 when
// no drive lists it.
int32_t GetParentDriveForSubDrive(int32_t subDrive)
{
    for (int32_t k = 0; k < Drives.Count(); ++k) {
        const std::vector<int32_t>& subs = Drives.List[k].SubDrives;
        if (std::find(subs.begin(), subs.end(), subDrive) != subs.end()) return k;
    }
    return -1;
}

void MergeDriveInto(int32_t number, int32_t dest)
{
    try {
        if (!Valid(number) || !Valid(dest) || number == dest) return;
        const uint64_t destId = Drives.List[dest].Identity;
        // Files and cluster data are moved while both records exist; DeleteDrive clears whatever
        // still belongs to `number`.
        Files.MoveDrive(number, dest);
        MergeParentClusters(Drives.List[number], Drives.List[dest]);
        DeleteDrive(number);
        // The removal may have shifted the destination: with 3 merged into 5, the result is drive
        // 4.
        const int32_t d = Drives.FindByIdentity(destId);
        if (Valid(d)) Drives.List[d].Analysed = aiFull;
    } catch (...) {
        NoteCaughtException("engine", "MergeDriveInto");
    }
}

// Reads bytes from any position on the device through whole sectors. `out` holds exactly `length`
// bytes on success and is empty otherwise, so a partial result is never returned. A request may
// have at most 65536 bytes.
bool PartRecReadBytes(TDriveInfo& drive, int64_t deviceByte, int64_t length, TByteDynArray& out)
{
    out.clear();
    const int64_t bps = DriveSectorSize(drive);
    if (deviceByte < 0 || length <= 0 || length > 65536 || bps <= 0) return false;
    // Byte 1000 with length 100 and 512-byte sectors gives sector 1 and skip 488; count is (488 +
    // 100 + 511) / 512 = 2, since the range crosses into sector 2.
    const int64_t first = deviceByte / bps;
    const int64_t skip = deviceByte % bps;
    const int64_t count = (skip + length + bps - 1) / bps;
    TByteDynArray sectors(size_t(count * bps));
    TReadReport report;
    // The read may end short as long as it covers the bytes asked for. Any damage reported in
    // these sectors refuses the whole request.
    if (ReadSectors(&drive, first, count, sectors.data(), &report) < skip + length || report.Damaged()) return false;
    out.assign(sectors.begin() + skip, sectors.begin() + skip + length);
    return true;
}

bool PartRecReadScannedSector(TDriveInfo& drive, int64_t sector, int64_t length, TScannedSector& out)
{
    out.BytesPerSector = DriveSectorSize(drive);
    out.DeviceByte = 0;
    out.Bytes.clear();
    if (out.BytesPerSector <= 0) return false;
    // `sector` counts from the drive's start, the byte position from the device's: sector 2 of a
    // drive at 2048 gives 2050 * 512 = 1049600. It is set before the read, so the caller has it
    // even when the read fails.
    out.DeviceByte = (drive.FirstSector + sector) * out.BytesPerSector;
    return PartRecReadBytes(drive, out.DeviceByte, length, out.Bytes);
}

void LinkPartitionSearch()
{
    // Links set already (by a test, for one) stay as they are.
    TAnalyseDriverLinks& links = AnalyseDriverLinks;
    auto link = [](auto& slot, auto routine) {
        if (!slot) slot = routine;
    };
    link(links.DeleteSubdrives, DeleteSubdrives);
    link(links.AddSubdrive, AddSubdrive);
    link(links.UpdateSubDrivesCaptions, [](int32_t n) { Drives.UpdateSubDrivesCaptions(n); });
    link(links.PartRecClearInfo, PartRecClearInfo);
    link(links.PartRecAddSubdrive, PartRecAddSubdrive);
    // The window's marks speak for these checks only, not for ones a test put in.
    if (!links.PartRecCheckForExistPartition && !links.PartRecCheckForNewPartition) {
        // These must come before the two checks are linked below; once those slots are filled, the
        // test above could not tell the checks of this unit from others.
        link(links.PartRecMarkWindow, PartRecMarkWindow);
        link(links.PartRecWindowLook, PartRecWindowLook);
        link(links.PartRecMarkVolumeStarts, PartRecMarkVolumeStarts);
    }
    link(links.PartRecCheckForExistPartition, PartRecCheckForExistPartition);
    link(links.PartRecCheckForNewPartition, PartRecCheckForNewPartition);
    link(links.PartRecCheckSubDrivesForEnd, PartRecCheckSubDrivesForEnd);
    link(links.PartRecDoAfterAnalyse, PartRecDoAfterAnalyse);
}
