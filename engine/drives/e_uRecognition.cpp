#include "engine/drives/e_uRecognition.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/sectors/e_uReadSectors.h"
#include "engine/base/e_uReaderTable.h"

namespace {

constexpr int64_t kRecognitionSectors = 136;

TFileSystem RunTest(const TRecognitionProbe& probe, std::span<const uint8_t> buf, int64_t at)
{
    if (at < 0 || at >= static_cast<int64_t>(buf.size())) return fsUnknown;
    return probe.Test(buf, at);
}

bool RunClaims(const TRecognitionProbe& probe, std::span<const uint8_t> buf, int64_t at)
{
    if (!probe.Claims || at < 0 || at >= static_cast<int64_t>(buf.size())) return false;
    return probe.Claims(buf, at);
}

TByteDynArray ReadRelative(TDriveInfo& drive, int64_t relative, int64_t count, int32_t sectorSize)
{
    TByteDynArray buf(static_cast<size_t>(count * sectorSize), 0);
    if (ReadSectors(&drive, drive.FirstSector + relative, count, buf.data()) <= 0) std::fill(buf.begin(), buf.end(), 0);
    return buf;
}

// The probes at the volume's start, in order. `claimed` is set to the probe
// of a damaged structure that claimed the start without passing its test.
TFileSystem ProbeStart(const std::vector<TOrderedProbe>& probes, std::span<const uint8_t> buf, int64_t aStart,
                       int32_t bytesPerSector, bool addSuperblockOffset, const TOrderedProbe*& claimed)
{
    claimed = nullptr;
    for (const TOrderedProbe& p : probes) {
        const int64_t offset = p.probe->StructureOffset;
        const int64_t at = addSuperblockOffset ? aStart + offset : aStart + offset % bytesPerSector;
        const TFileSystem found = RunTest(*p.probe, buf, at);
        if (found != fsUnknown && p.reader->Serves(found)) return found;
        if (RunClaims(*p.probe, buf, at)) {
            claimed = &p;
            return fsUnknown;
        }
    }
    return fsUnknown;
}

// Where the copy `copy` of a structure lies on the drive, in bytes from its start; -1 outside the drive.
int64_t CopyPosition(const TStructureCopy& copy, const TDriveInfo& drive, int32_t sectorSize)
{
    const int64_t size = drive.SectorsCount > 0 && drive.SectorsCount < std::numeric_limits<int64_t>::max() / sectorSize
                             ? drive.SectorsCount * sectorSize
                             : -1;
    if (copy.Sectors < 0 || copy.Bytes < 0 || copy.Sectors > (int64_t(1) << 40)) return -1;
    const int64_t distance = copy.Sectors * sectorSize + copy.Bytes;
    if (!copy.FromEnd) return size < 0 || distance < size ? distance : -1;
    if (size < 0 || distance > size) return -1;
    return size - distance;
}

// The copies of the boot structures that a damaged start leaves behind; those
// of the probe that claimed the start first.
bool RecognizeCopies(const std::vector<TOrderedProbe>& probes, const TOrderedProbe* claimed, TDriveInfo& drive,
                     int32_t sectorSize)
{
    std::vector<TOrderedProbe> order;
    if (claimed) order.push_back(*claimed);
    for (const TOrderedProbe& p : probes)
        if (!claimed || p.probe != claimed->probe) order.push_back(p);
    for (const TOrderedProbe& p : order) {
        for (const TStructureCopy& copy : p.probe->Copies) {
            const int64_t position = CopyPosition(copy, drive, sectorSize);
            if (position < 0) continue;
            // Read the sectors that hold the structure and what the test may look at past it.
            const int64_t first = position / sectorSize;
            int64_t count = std::max<int64_t>(8, (4096 + sectorSize - 1) / sectorSize + 1);
            if (drive.SectorsCount > 0) count = std::min(count, drive.SectorsCount - first);
            if (count <= 0) continue;
            const TByteDynArray buf = ReadRelative(drive, first, count, sectorSize);
            const int64_t at = position - first * sectorSize;
            const TFileSystem found = RunTest(*p.probe, buf, at);
            const int64_t driveBytes = drive.SectorsCount * sectorSize;
            const bool fits = (!p.probe->CopyFits || p.probe->CopyFits(buf, at, driveBytes)) &&
                              (!p.probe->CopyPlaced || p.probe->CopyPlaced(buf, at, position));
            if (found != fsUnknown && p.reader->Serves(found) && fits) {
                drive.FileSystem = found;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool IsPartition(std::span<const uint8_t> buf, int64_t aStart, int32_t bytesPerSector, TFileSystem& fileSystem,
                 bool addSuperblockOffset)
{
    if (bytesPerSector <= 0) bytesPerSector = 512;
    const TOrderedProbe* claimed = nullptr;
    const std::vector<TOrderedProbe>& probes = OrderedProbes();
    const TFileSystem found = ProbeStart(probes, buf, aStart, bytesPerSector, addSuperblockOffset, claimed);
    if (found == fsUnknown) return false;
    fileSystem = found;
    return true;
}

bool RecognizeFileSystem(TDriveInfo& drive)
{
    const int32_t sectorSize = DriveSectorSize(drive);
    const std::vector<TOrderedProbe>& probes = OrderedProbes();

    const TOrderedProbe* claimed = nullptr;
    const TByteDynArray start = ReadRelative(drive, 0, kRecognitionSectors, sectorSize);
    TFileSystem found = ProbeStart(probes, start, 0, sectorSize, true, claimed);
    if (found != fsUnknown) {
        drive.FileSystem = found;
        return true;
    }
    if (RecognizeCopies(probes, claimed, drive, sectorSize)) return true;
    // Where partition search found a superblock on this drive.
    for (const TFileSystemReader* reader : AllFileSystemReaders()) {
        const int64_t sector = reader->FoundStructureSector ? reader->FoundStructureSector(drive) : 0;
        if (sector <= 0) continue;
        const TByteDynArray buf = ReadRelative(drive, sector, kRecognitionSectors, sectorSize);
        const TOrderedProbe* ignored = nullptr;
        found = ProbeStart(probes, buf, 0, sectorSize, false, ignored);
        if (found != fsUnknown) {
            drive.FileSystem = found;
            return true;
        }
    }
    return false;
}

bool GetInfo(TDriveInfo& drive, bool canGetFloppy, bool canGetIfAnalyzed, bool canFillClustersUsage,
             int32_t driveNumber)
{
    const bool floppy = drive.DriveTypes.Contains(dtVolume) && (drive.DriveLetter == "A" || drive.DriveLetter == "B");
    if (floppy && !canGetFloppy) return false;
    // Without canGetIfAnalyzed a drive already described is taken as known: its
    // sector size set and its file system found, or a whole disk. A sector size
    // alone (a range of a disk copies the disk's) describes nothing.
    if (!canGetIfAnalyzed && drive.BytesPerSector > 0 &&
        (drive.FileSystem != fsUnknown || drive.DriveTypes.Contains(dtPhysical)))
        return true;
    bool result = false;
    // An array reads in its own sector size, whatever a boot sector on it says.
    const int32_t arraySectorSize = drive.DriveTypes.Contains(dtRaid) ? drive.BytesPerSector : 0;
    if (RecognizeFileSystem(drive)) {
        const TFileSystemReader* reader = GetFileSystemReader(drive.FileSystem);
        // A system whose reader cannot describe drives yet is recognised but not described further.
        result = reader && reader->GetDriveInfo ? reader->GetDriveInfo({drive, driveNumber}) : true;
    }
    if (arraySectorSize > 0) drive.BytesPerSector = arraySectorSize;
    if (drive.BytesPerSector < 1 && drive.SectorsCount > 0) drive.BytesPerSector = DriveSectorSize(drive);
    return result;
}
