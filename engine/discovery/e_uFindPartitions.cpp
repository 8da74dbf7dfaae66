// The search for lost partitions of a drive.
#include "engine/discovery/e_uFindPartitions.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/discovery/e_uDrivesFill.h"
#include "engine/base/e_uProbeSet.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/drives/e_uRecognition.h"
#include "engine/discovery/e_uSubDrives.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"
#include "engine/base/e_uCaught.h"

namespace {

// Sectors read at once by the region pass (one on a floppy).
constexpr int64_t kRegionChunk = 128;

bool Valid(int64_t n) { return !Drives.IsWrongNumber(n); }

bool Wanted(const TFileSystems& systems, TFileSystem fs) { return systems.Empty() || systems.Contains(fs); }

// The listed drive of the same device at `first` with a known file system,
// not a disk; -1 when none.
int32_t ListedAt(const std::string& device, int64_t first)
{
    for (int32_t k = 0; k < Drives.Count(); ++k) {
        const TDriveInfo& d = Drives.List[k];
        if (d.Drive == device && !Drives.IsPhysical(k) && d.FileSystem != fsUnknown && d.FirstSector == first) return k;
    }
    return -1;
}

void Announce(int32_t n)
{
    if (Drives.OnFound) Drives.OnFound(n);
}

// A new found drive for the candidate, or the listed one it is; -1 for none.
int32_t Accept(uint64_t parentId, TDriveInfo& candidate)
{
    const int32_t parent = Drives.FindByIdentity(parentId);
    if (!Valid(parent)) return -1;
    const TDriveInfo& disk = Drives.List[parent];
    const std::string diskCaption = disk.Caption;
    const int64_t bps = Drives.GetBytesPerSector(disk);
    const int64_t relative = candidate.FirstSector - disk.FirstSector;
    if (relative < 0 || candidate.SectorsCount <= 0 || candidate.SectorsCount > disk.SectorsCount - relative ||
        candidate.SectorsCount * bps < PART_REC_MIN_BYTES)
        return -1;
    const int32_t listed = ListedAt(disk.Drive, candidate.FirstSector);
    if (listed >= 0) return listed;
    TDriveInfo found = PartRecCandidate(parent);
    found.FileSystem = candidate.FileSystem;
    found.FirstSector = candidate.FirstSector;
    found.SectorsCount = candidate.SectorsCount;
    found.DriveTypes.Include(dtFound);
    found.DriveLetter = "$" + std::to_string(Drives.FoundCount);
    found.DriveIcon = Drives.IsRemovable(disk) ? DiskRemovable : DiskMounted;
    found.Caption = FormatLang(Lang_e_Drives[21], std::to_string(Drives.FoundCount + 1));
    TDrives::ResetDefaultInfo(found);
    // A layout the reader inferred without a boot structure goes with the volume.
    CopyReaderStates(candidate, found);
    if (!GetInfo(found, true, false, false)) {
        ForgetReaderStates(found.Identity);
        return -1;
    }
    if (const std::string detail = DriveCaptionDetail(found); !detail.empty()) found.Caption += " (" + detail + ")";
    // Found partitions are listed apart from their disk: the caption names it.
    if (!Lang_e_Drives[43].empty()) found.Caption = FormatLang(Lang_e_Drives[43], found.Caption, diskCaption);
    const int32_t n = Drives.Add(found, true);
    if (!Valid(n)) return -1;
    const int32_t p = Drives.FindByIdentity(parentId);
    if (Valid(p)) Drives.List[p].Volumes.push_back(n);
    ++Drives.FoundCount;
    return n;
}

// The probes of the readers that search, and their first looks.
struct TSearchProbes {
    std::vector<TOrderedProbe> Probes;
    TProbeSet Set;
};

TSearchProbes SearchProbes(int64_t bytesPerSector)
{
    TSearchProbes result;
    std::vector<const TRecognitionProbe*> probes;
    for (const TOrderedProbe& p : OrderedProbes())
        if (p.reader->PartRecProbe && p.probe->Test) {
            result.Probes.push_back(p);
            probes.push_back(p.probe);
        }
    result.Set = TProbeSet(std::move(probes), bytesPerSector);
    return result;
}

// The sector at buf[offset] (sector `sector` of the drive) as the boot
// structure of a partition; the drive it became or was, -1 for none.
int32_t ProbeSector(int32_t driveNumber, const TByteDynArray& buf, int64_t offset, int64_t sector,
                    const TFileSystems& systems, const TSearchProbes& search)
{
    TDriveInfo& drive = Drives.List[driveNumber];
    int32_t result = -1;
    search.Set.ForEachCandidate(buf.data(), static_cast<int64_t>(buf.size()), offset, [&](size_t k, int64_t at) {
        const TOrderedProbe& p = search.Probes[k];
        TFileSystem fs = fsUnknown;
        fs = p.probe->Test(buf, at);
        if (fs == fsUnknown || !p.reader->Serves(fs)) return false;
        if (!Wanted(systems, fs)) return true;
        TDriveInfo candidate = PartRecCandidate(driveNumber);
        candidate.FileSystem = fs;
        const uint64_t id = drive.Identity;
        bool found = false;
        found = p.reader->PartRecProbe(buf, offset, {drive, driveNumber}, sector, candidate);
        // Accept copies the reader's state of the candidate to the found drive.
        const int32_t n = found && Wanted(systems, candidate.FileSystem) ? Accept(id, candidate) : -1;
        ForgetReaderStates(candidate.Identity);
        if (n >= 0) Announce(n);
        result = n;
        return true;
    });
    return result;
}

}  // namespace

namespace {

// Sectors read at a partition's start by the first pass: room for every
// structure that lies behind a volume's first sector.
constexpr int64_t kStartSectors = 136;
// The second pass reads this many sectors at once, and looks at most this
// many reads past the end of the last partition it found.
constexpr int64_t kStepSectors = 256;
constexpr int64_t kStepReads = 256;

// The partitions the table lists inside the region, each probed at its start
// with every structure at its own offset from there.
void ProbeListed(uint64_t id, int64_t firstSector, int64_t sectorsCount, const TFileSystems& systems,
                 const TSearchProbes& search)
{
    int32_t n = Drives.FindByIdentity(id);
    if (!Valid(n)) return;
    const int64_t bps = Drives.GetBytesPerSector(n);
    if (bps <= 0) return;
    // The sectors where some probe's structure lies, counted from a volume's start.
    std::vector<int64_t> places;
    for (const TOrderedProbe& p : search.Probes) {
        const int64_t o = p.probe->StructureOffset / bps;
        if (o < kStartSectors && std::find(places.begin(), places.end(), o) == places.end()) places.push_back(o);
    }
    TByteDynArray buf(size_t(kStartSectors * bps));
    const std::vector<int32_t> listed = Drives.List[n].Volumes;
    for (int32_t v : listed) {
        if (!Drives.CanSearch) break;
        n = Drives.FindByIdentity(id);
        if (!Valid(n) || !Valid(v)) continue;
        const int64_t start = Drives.List[v].FirstSector, count = Drives.List[v].SectorsCount;
        if (start < firstSector || start + count > firstSector + sectorsCount) continue;
        // A failed read leaves zeros, which match nothing.
        std::fill(buf.begin(), buf.end(), uint8_t(0));
        ReadSectors(&Drives.List[n], start, std::min(kStartSectors, count), buf.data());
        const int64_t relative = start - Drives.List[n].FirstSector;
        for (const int64_t o : places) {
            n = Drives.FindByIdentity(id);
            if (!Valid(n) || !Drives.CanSearch) break;
            ProbeSector(n, buf, o * bps, relative + o, systems, search);
        }
        ProcessMessages();
    }
}

// From the drive's start: every sector until a partition is found, then on
// from that partition's end; a stretch of kStepReads reads without one, a
// failed read or the drive's end ends the pass.
void ProbeFromStart(uint64_t id, const TFileSystems& systems, const TSearchProbes& search)
{
    int32_t n = Drives.FindByIdentity(id);
    if (!Valid(n)) return;
    const int64_t bps = Drives.GetBytesPerSector(n);
    if (bps <= 0) return;
    TByteDynArray buf(size_t(kStepSectors * bps));
    int64_t pos = 0;
    while (Drives.CanSearch) {
        bool found = false;
        for (int64_t j = 0; j < kStepReads && !found && Drives.CanSearch; ++j) {
            n = Drives.FindByIdentity(id);
            if (!Valid(n)) return;
            const TDriveInfo& drive = Drives.List[n];
            const int64_t at = pos + j * kStepSectors;
            if (at >= drive.SectorsCount) return;
            const int64_t count = std::min(kStepSectors, drive.SectorsCount - at);
            if (ReadSectors(&Drives.List[n], drive.FirstSector + at, count, buf.data()) < count * bps) return;
            for (int64_t i = 0; i < count && Drives.CanSearch; ++i) {
                n = Drives.FindByIdentity(id);
                if (!Valid(n)) return;
                const int32_t hit = ProbeSector(n, buf, i * bps, at + i, systems, search);
                if (hit < 0 || !Valid(hit)) continue;
                // On from the end of what was found (a copy at a volume's end names an earlier start).
                n = Drives.FindByIdentity(id);
                if (!Valid(n)) return;
                const TDriveInfo& volume = Drives.List[hit];
                const int64_t end = volume.FirstSector + volume.SectorsCount - Drives.List[n].FirstSector;
                pos = std::max(at + i + 1, end);
                found = true;
                break;
            }
            ProcessMessages();
        }
        if (!found) return;
    }
}

// Every sector of the region, in chunks.
void SearchRegion(uint64_t id, int64_t firstSector, int64_t sectorsCount, const TFileSystems& systems,
                  const TSearchProbes& search)
{
    int32_t n = Drives.FindByIdentity(id);
    if (!Valid(n)) return;
    const int64_t bps = Drives.GetBytesPerSector(n);
    const int64_t chunk = Drives.IsFloppy(n) ? 1 : kRegionChunk;
    TByteDynArray buf(size_t(chunk * bps));
    const int64_t chunks = (sectorsCount + chunk - 1) / chunk;
    for (int64_t q = 0; q < chunks && Drives.CanSearch; ++q) {
        n = Drives.FindByIdentity(id);
        if (!Valid(n)) break;
        const int64_t count = std::min(chunk, sectorsCount - q * chunk);
        const int64_t at = firstSector + q * chunk;
        // A failed read leaves zeros, which match nothing.
        std::fill(buf.begin(), buf.end(), uint8_t(0));
        ReadSectors(&Drives.List[n], at, count, buf.data());
        for (int64_t o = 0; o < count && Drives.CanSearch; ++o) {
            n = Drives.FindByIdentity(id);
            if (!Valid(n)) break;
            ProbeSector(n, buf, o * bps, at + o - Drives.List[n].FirstSector, systems, search);
        }
        if (Drives.OnFindProgressChanged) Drives.OnFindProgressChanged(double(q + 1) / double(chunks));
        ProcessMessages();
    }
}

}  // namespace

void FindPartitions(int32_t driveNumber, int64_t firstSector, int64_t sectorsCount, const TFileSystems& systems)
{
    if (!Valid(driveNumber) || sectorsCount <= 0) return;
    Drives.CanSearch = true;
    try {
        const uint64_t id = Drives.List[driveNumber].Identity;
        const int64_t bps0 = Drives.GetBytesPerSector(driveNumber);
        const TSearchProbes search = SearchProbes(bps0);
        ProbeListed(id, firstSector, sectorsCount, systems, search);
        if (Drives.CanSearch) ProbeFromStart(id, systems, search);
        SearchRegion(id, firstSector, sectorsCount, systems, search);
    } catch (...) {
        NoteCaughtException("engine", "FindPartitions");
    }
    if (Drives.OnFindProgressChanged) Drives.OnFindProgressChanged(0);
    Drives.CanSearch = false;
}
