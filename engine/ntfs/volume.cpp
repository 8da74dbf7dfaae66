// NTFS boot sector, run lists and the MFT layout.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <ctime>

#include "engine/analysis/e_uAnalyse.h"
#include "foundation/uMessageLoop.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/ntfs_internal.h"
#include "foundation/uUnicode.h"
#include "platform/MountPoints.h"

// Reads an NTFS volume's geometry from its boot sector and works out from it where the records of
// the MFT lie on disk. GetDriveInfo tries the places a boot sector may stand, ParseBootSector
// stores the geometry in the volume's TNTFSInfo, and FillMFTStructure then builds the record
// layout from record 0, the mirror or a plain scan. Record lookups, the cluster bitmap and the
// volume label all go through that layout, so they need the geometry first and the layout second.
// Sector numbers kept in TNTFSInfo count from the drive's start; FirstSector is added when a read
// is made. Damage met on the way is gathered in the same TNTFSInfo.
TNTFS NTFS;

namespace ntfs_detail {

int32_t BytesPerSector(const TDriveInfo& drive)
{
    // While the volume does not know it, the sector reader uses its disk's.
    return DriveSectorSize(drive);
}

// Checks the range alone, not that the size is a power of two. Code that divides by the record
// size relies on this test to rule out zero and negative values.
bool ValidRecordSize(int64_t size) { return size >= 256 && size <= NTFS_MAX_RECORD_SIZE; }

// Codes up to 128 count sectors; higher ones are a negative power of two in a byte. With 512-byte
// sectors, code 8 gives 4096 bytes, and code 248 gives 512 << 8 = 131072, subject to the size
// limit. 0 means no usable size.
int64_t ClusterBytes(int64_t bytesPerSector, uint8_t code)
{
    if (code == 0) return 0;
    const int64_t bytes = code <= 128 ? bytesPerSector * code
                                      : (256 - code > 21 ? 0 : bytesPerSector << (256 - code));
    return bytes > 0 && bytes <= NTFS_MAX_CLUSTER_BYTES ? bytes : 0;
}

// Codes below 0x80 count clusters, the others give a power of two in bytes: code 1 with 4096-byte
// clusters is 4096, code 246 is 1 << 10 = 1024. A record shorter than a sector, or outside the
// valid range, comes back as 0.
int64_t RecordBytes(int64_t bytesPerSector, int64_t clusterBytes, uint8_t code)
{
    const int64_t bytes = code == 0 ? 0 : code < 0x80 ? clusterBytes * code : (256 - code > 16 ? 0 : int64_t(1) << (256 - code));
    return bytes >= bytesPerSector && ValidRecordSize(bytes) ? bytes : 0;
}

int64_t VolumeBytes(const TDriveInfo& drive)
{
    const int64_t bps = BytesPerSector(drive);
    if (drive.SectorsCount <= 0) return 0;
    // Saturates instead of overflowing, so that limits derived from the size stay large and
    // positive.
    if (drive.SectorsCount > INT64_MAX / bps) return INT64_MAX;
    return drive.SectorsCount * bps;
}

// An upper bound for layouts and scans: no more records than would fit if the whole volume were
// MFT. It is 0 while the drive's sector count is unknown, and then MapMFT places nothing.
int64_t MaxRecords(const TDriveInfo& drive)
{
    const int64_t size = NTFSInfoOf(drive).MFTRecordSize;
    if (!ValidRecordSize(size)) return 0;
    return VolumeBytes(drive) / size;
}

int64_t MaxCluster(const TDriveInfo& drive)
{
    // Clusters past the end of a truncated image are still named by a sound
    // volume; the limit only keeps sector arithmetic from overflowing.
    const int64_t spc = TNTFS::GetSectorsPerCluster(const_cast<TDriveInfo*>(&drive));
    // GetSectorsPerCluster falls back to 8, so this never divides by a zero cluster size. The
    // final -1 leaves room for the end of the last cluster: (cluster + 1) * spc * sector size
    // still fits in 64 bits.
    return INT64_MAX / BytesPerSector(drive) / spc - 1;
}

std::string TrimBlanks(std::string s)
{
    // Control characters count as blanks too. The parameter is unsigned so that UTF-8 bytes above
    // 127 are not taken for negative values and trimmed away.
    const auto notBlank = [](unsigned char c) { return c > ' '; };
    auto first = std::find_if(s.begin(), s.end(), notBlank);
    auto last = std::find_if(s.rbegin(), s.rend(), notBlank).base();
    // In a string of blanks alone, first is the end and last the beginning, so the comparison
    // fails and the result is empty.
    return first < last ? std::string(first, last) : std::string();
}

void NoteStructureDamage(TNTFSInfo& info, const std::string& reason)
{
    TNTFSDamage& damage = info.Damage;
    damage.StructuresDamaged = true;
    // Each clause once: a drive read twice in one analysis says it once.
    const std::string padded = "; " + damage.Reason + "; ";
    // The separators on both sides make this a match of whole clauses: "run list damaged" is not
    // taken as already said because "$MFT run list damaged" is there.
    if (padded.find("; " + reason + "; ") != std::string::npos) return;
    if (!damage.Reason.empty()) damage.Reason += "; ";
    damage.Reason += reason;
}

}  // namespace ntfs_detail

using namespace ntfs_detail;

// Converts 100-nanosecond ticks since 1601 into local time as days since 1899-12-30, with the time
// of day as the fraction. Zero and negative inputs give 0, which stands for no date.
TDateTime NTFSTimeToDateTime(int64_t fileTime)
{
    if (fileTime <= 0) return 0;
    constexpr int64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 as FILETIME
    constexpr double kTicksPerDay = 864000000000.0;
    // Division truncates towards zero, so times before 1970 are corrected to round down: one tick
    // before the epoch gives 0 with remainder -1, hence second -1.
    const int64_t unixSeconds = (fileTime - kUnixEpoch) / 10000000 - ((fileTime - kUnixEpoch) % 10000000 < 0 ? 1 : 0);
    // The zone offset changes rarely: remember it per hour.
    thread_local int64_t cachedHour = INT64_MIN;
    // Both cache values are per thread, so no lock is needed. The starting hour INT64_MIN cannot
    // come out of a real time, which makes the first call ask for the offset.
    thread_local int64_t cachedOffset = 0;
    const int64_t hour = unixSeconds / 3600;
    if (hour != cachedHour) {
        const time_t t = static_cast<time_t>(unixSeconds);
        struct tm local {};
        cachedOffset = localtime_r(&t, &local) ? local.tm_gmtoff : 0;
        cachedHour = hour;
    }
    // 25569 is the number of days from 1899-12-30 to 1970-01-01. The Unix epoch in a zone one hour
    // ahead gives 25569 + 1/24. The offset is added in ticks, before the division, to keep the sum
    // exact.
    return static_cast<double>(fileTime - kUnixEpoch + cachedOffset * 10000000) / kTicksPerDay + 25569.0;
}

// --- Boot sector ---------------------------------------------------------------

bool TNTFS::IsPartition(const TByteDynArray& buf, int64_t aStart)
{
    return IsPartition(std::span<const uint8_t>(buf), aStart);
}

bool TNTFS::IsPartition(std::span<const uint8_t> buf, int64_t aStart)
{
    // The end mark first: a scan asks this of every sector.
    if (!HasBootEndMark(buf, aStart)) return false;
    TNTFSBootSector boot;
    if (!DecodeBootSector(buf, aStart, boot) || boot.Signature != 0xAA55) return false;
    if (boot.BytesPerSector == 0 || boot.BytesPerSector % 512 != 0) return false;
    const uint8_t spc = boot.SectorsPerCluster;
    if (spc == 0 || (spc != 1 && spc % 2 != 0)) return false;
    // These are fields a FAT volume fills in and NTFS leaves at zero. They tell the two apart,
    // since both end their boot sector with the same mark.
    return boot.ReservedSectors == 0 && boot.FatCount == 0 && boot.RootEntries == 0 && boot.SmallSectorCount == 0;
}

namespace {

const char* BootStatusText(TBootStatus status)
{
    switch (status) {
    case TBootStatus::NotNTFS: return "boot sector is not NTFS";
    case TBootStatus::Damaged: return "boot sector damaged";
    case TBootStatus::Unreadable: return "boot sector unreadable";
    case TBootStatus::Ok: break;
    }
    return "boot sector sound";
}

}  // namespace

// Tries the boot sector in its usual place, then the copy in the last sector, then five sectors
// around the middle. The first sound one sets the geometry. With FirstSector 2048 and 1000
// sectors, the places are 2048, 3047 and 2546 to 2550. The result is true as soon as a geometry is
// usable, even where damage was noted.
bool TNTFS::GetDriveInfo(PDriveInfo drive, bool getFreeSize, bool forSubDrive)
{
    if (!drive) return false;
    const TBootStatus primary = ParseBootSector(drive, getFreeSize, forSubDrive, drive->FirstSector);
    if (primary == TBootStatus::Ok) return true;
    bool found = false;
    // The copies are found by the volume's length. Without a sector count there is nowhere to look
    // for them.
    if (drive->SectorsCount > 0) {
        found = ParseBootSector(drive, getFreeSize, forSubDrive, drive->FirstSector + drive->SectorsCount - 1) ==
                TBootStatus::Ok;
        for (int64_t i = -2; i <= 2 && !found; ++i) {
            const int64_t sector = drive->FirstSector + drive->SectorsCount / 2 + i;
            found = sector >= drive->FirstSector &&
                    ParseBootSector(drive, getFreeSize, forSubDrive, sector) == TBootStatus::Ok;
        }
    }
    // A volume that partition search placed by its MFT keeps that layout.
    TNTFSInfo& info = NTFSInfoOf(*drive);
    // The failed attempts above changed no geometry, so a layout set beforehand is still intact
    // here. Use, for saved drives, relies on this: it fills in these fields before it calls
    // GetDriveInfo.
    if (!found && info.LayoutFromMFT && info.SectorsPerCluster > 0 && info.MFTFirstSector > 0 &&
        ValidRecordSize(info.MFTRecordSize)) {
        NoteStructureDamage(info, "no boot sector found; layout taken from $MFT record 0");
        if (!forSubDrive) FillMFTStructure(drive);
        // A negative free size means not known yet. This comes after FillMFTStructure because the
        // bitmap's own record is located through the MFT layout.
        if (getFreeSize && drive->aFreeSize < 0) drive->aFreeSize = GetFreeSizeFromBitmap(drive);
        if (!forSubDrive && drive->VolumeName.empty()) ReadVolumeName(drive);
        return true;
    }
    // A volume found by a copy lost its boot sector; one that names
    // itself NTFS and has no sound copy is damaged. Neither is a quiet no.
    if (found)
        NoteStructureDamage(NTFSInfoOf(*drive), std::string(BootStatusText(primary)) + "; a backup copy was used");
    else if (primary != TBootStatus::NotNTFS)
        NoteStructureDamage(NTFSInfoOf(*drive), std::string(BootStatusText(primary)) + "; no sound copy");
    return found;
}

// Reads one candidate sector and, if it is sound, takes over its geometry. Sector size, cluster
// size and sector count are taken from it only where they are still 0, so values already known
// win. The MFT's position and the record size are replaced each time. On any status but Ok the
// geometry is as it was; at most the count of unreadable sectors has grown.
TBootStatus TNTFS::ParseBootSector(PDriveInfo drive, bool getFreeSize, bool forSubDrive, int64_t sector)
{
    if (!drive || sector < 0) return TBootStatus::Unreadable;
    TNTFSInfo& info = NTFSInfoOf(*drive);
    const int32_t readSize = BytesPerSector(*drive);
    // At least 512 bytes, so that a whole boot sector can be decoded even where the drive's
    // sectors are smaller.
    std::vector<uint8_t> buf(std::max(readSize, 512));
    if (ReadSectors(drive, sector, 1, buf.data()) <= 0) {
        ++info.Damage.UnreadableSectors;
        return TBootStatus::Unreadable;
    }
    TNTFSBootSector boot;
    if (!DecodeBootSector(buf, 0, boot)) return TBootStatus::NotNTFS;
    // A sector that names itself NTFS but fails the checks is Damaged, which GetDriveInfo reports.
    // Without the name it is NotNTFS, which GetDriveInfo passes over in silence if no copy turns
    // up.
    if (!IsPartition(buf, 0)) return boot.OemNameIsNTFS() ? TBootStatus::Damaged : TBootStatus::NotNTFS;

    // Everything is checked before anything is kept, so that a damaged copy
    // leaves nothing behind for the next place to be read with.
    const bool takeBytesPerSector = drive->BytesPerSector == 0;
    const int64_t bps = takeBytesPerSector ? int64_t(boot.BytesPerSector) : int64_t(drive->BytesPerSector);
    if (bps <= 0) return TBootStatus::Damaged;

    const bool takeSectorsPerCluster = info.SectorsPerCluster == 0;
    int64_t spc = info.SectorsPerCluster;
    if (takeSectorsPerCluster) {
        const uint8_t raw = boot.SectorsPerCluster;
        spc = raw;
        // Large clusters are stored as a negative power of two: 248 means 1 << 8 = 256 sectors, or
        // 128 KiB with 512-byte sectors.
        if (raw > 128) {
            const int shift = 256 - raw;
            if (shift > 20) return TBootStatus::Damaged;  // no cluster is that large
            spc = int64_t(1) << shift;
        }
        if (spc <= 0 || spc * bps > NTFS_MAX_CLUSTER_BYTES) return TBootStatus::Damaged;
    }
    if (spc <= 0) return TBootStatus::Damaged;

    // Bounds the cluster number so that the multiplication by spc further down cannot overflow.
    if (boot.MFTCluster < 0 || boot.MFTCluster > INT64_MAX / spc) return TBootStatus::Damaged;
    // The mirror is only a fallback: a bad position just leaves it unknown.
    const bool mirrorKnown = boot.MFTMirrCluster > 0 && boot.MFTMirrCluster <= INT64_MAX / spc;

    const uint8_t rawRecord = boot.RecordSize;
    int64_t recordSize = 0;
    // With the top bit set, the byte is a negative power of two in bytes: 246 gives 1 << 10 =
    // 1024. Otherwise it counts clusters: 1 with 8 sectors of 512 bytes gives 4096.
    if (rawRecord & 0x80) {
        const int shift = 256 - rawRecord;
        if (shift >= 8 && shift <= 16) recordSize = int64_t(1) << shift;
    } else {
        recordSize = int64_t(rawRecord) * spc * bps;
    }
    // A bad record size does not reject the boot sector; the common 1024 bytes are assumed
    // instead.
    if (!ValidRecordSize(recordSize) || recordSize % bps != 0) recordSize = 1024;

    const bool takeSectorsCount = drive->SectorsCount == 0;
    const int64_t count = takeSectorsCount ? boot.TotalSectors : drive->SectorsCount;
    if (takeSectorsCount && count <= 0) return TBootStatus::Damaged;

    // From here on nothing can fail, so the values are stored. The sector size goes first because
    // DriveSectorSize is asked about this drive a few lines below.
    if (takeBytesPerSector) {
        drive->BytesPerSector = static_cast<int32_t>(bps);
        drive->Details().DefaultBytesPerSector = drive->BytesPerSector;
    }
    if (takeSectorsPerCluster) {
        info.SectorsPerCluster = static_cast<int32_t>(spc);
        drive->Details().DefaultSectorsPerCluster = spc;
    }
    info.MFTFirstSector = boot.MFTCluster * spc;
    // The boot sector counts in its own sectors, the drive in those of DriveSectorSize, so the
    // total is converted by way of bytes. 0 stands for unknown: a total that is not positive or
    // would overflow.
    info.VolumeSectors = boot.TotalSectors > 0 && boot.TotalSectors <= INT64_MAX / bps
                             ? boot.TotalSectors * bps / DriveSectorSize(*drive)
                             : 0;
    info.MFTMirrFirstSector = mirrorKnown ? boot.MFTMirrCluster * spc : 0;
    info.MFTRecordSize = static_cast<int32_t>(recordSize);
    // Must be stored before FillMFTStructure runs. MaxRecords is derived from the sector count,
    // and with 0 sectors the layout would come out empty.
    if (takeSectorsCount) {
        drive->SectorsCount = count;
        drive->Details().DefaultSectorsCount = count;
    }

    // The order matters: the free size and the volume name are both read from records found
    // through the layout built here.
    if (!forSubDrive) FillMFTStructure(drive);
    if (getFreeSize && drive->aFreeSize < 0) drive->aFreeSize = GetFreeSizeFromBitmap(drive);
    if (!forSubDrive && drive->VolumeName.empty()) ReadVolumeName(drive);
    return TBootStatus::Ok;
}

// --- MFT records and layout ----------------------------------------------------------

int64_t TNTFS::ReadRecordBytes(PDriveInfo drive, int64_t sector, int32_t offset, std::vector<uint8_t>& record)
{
    const int64_t bps = BytesPerSector(*drive);
    const int64_t size = NTFSInfoOf(*drive).MFTRecordSize;
    // The offset must lie within the first sector. A place that cannot be right gives -1 and an
    // empty record, which ReadMFTRecord turns into Unreadable.
    if (!ValidRecordSize(size) || sector < 0 || offset < 0 || offset >= bps) {
        record.clear();
        return -1;
    }
    record.assign(size, 0);
    // Whole sectors are read, so the end is rounded up. With 4096-byte sectors, a 1024-byte record
    // at offset 512 needs 1 sector, one at offset 3584 needs 2.
    const int64_t sectors = (offset + size + bps - 1) / bps;
    if (const uint8_t* block = RecordBlock(drive, sector, sectors, bps)) {
        std::copy_n(block + offset, size, record.begin());
        return 0;
    }
    // No cached block could serve the record, so just its own sectors are read. What is missing is
    // counted in sectors, rounded up, with a failed read counting as zero bytes received.
    rawBuffer_.resize(sectors * bps);
    const int64_t got = ReadSectors(drive, drive->FirstSector + sector, sectors, rawBuffer_.data());
    std::copy_n(rawBuffer_.begin() + offset, size, record.begin());
    const int64_t missing = sectors * bps - std::max<int64_t>(got, 0);
    return (missing + bps - 1) / bps;
}

// Serves record reads from a small set of larger blocks, so neighbouring records cost one disk
// read. The pointer leads into a cached block and holds until that block is reused, which is why
// ReadRecordBytes copies at once. Null means the caller has to read for itself.
const uint8_t* TNTFS::RecordBlock(PDriveInfo drive, int64_t sector, int64_t sectors, int64_t bytesPerSector)
{
    const int64_t blockSectors = kRecordBlockBytes / bytesPerSector;
    if (sectors > blockSectors / 2) return nullptr;
    // Blocks are aligned from the drive's start and end with it.
    const int64_t first = sector - sector % blockSectors;
    int64_t count = blockSectors;
    if (drive->SectorsCount > 0) count = std::min(count, drive->SectorsCount - first);
    // Covers a record that crosses the end of its block, as well as one past the end of the drive.
    // With blocks of 128 sectors, sector 300 belongs to the block from 256 to 383.
    if (sector + sectors > first + count) return nullptr;
    const int64_t absolute = drive->FirstSector + first;
    // A block cut short by the drive's end may hold less than a later request needs, so a hit also
    // requires enough bytes, not just the same start.
    const size_t wanted = static_cast<size_t>((sector - first + sectors) * bytesPerSector);
    TRecordBlock* oldest = &recordBlocks_[0];
    for (TRecordBlock& b : recordBlocks_) {
        if (b.Identity == drive->Identity && b.Sector == absolute && b.BytesPerSector == bytesPerSector &&
            b.Bytes.size() >= wanted) {
            b.LastUse = ++recordBlockClock_;
            return b.Bytes.data() + (sector - first) * bytesPerSector;
        }
        // Remembers the block unused for longest; it is overwritten if the loop finds no hit.
        if (b.LastUse < oldest->LastUse) oldest = &b;
    }
    TRecordBlock& b = *oldest;
    b.Bytes.resize(static_cast<size_t>(count * bytesPerSector));
    const int64_t got = ReadSectors(drive, absolute, count, b.Bytes.data());
    if (got < count * bytesPerSector) {
        // A block read in part is dropped, not cached. The caller then reads the record's own
        // sectors, so bad sectors elsewhere in the block are not held against this record.
        b = TRecordBlock();
        return nullptr;
    }
    b.Identity = drive->Identity;
    b.Sector = absolute;
    b.BytesPerSector = bytesPerSector;
    b.LastUse = ++recordBlockClock_;
    return b.Bytes.data() + (sector - first) * bytesPerSector;
}

TRecordStatus TNTFS::ReadMFTRecord(PDriveInfo drive, int64_t sector, int32_t offset, std::vector<uint8_t>& record,
                                   TNTFSRecordHeader& header, int64_t* unreadableSectors)
{
    // Reset first, so that an early return cannot leave the previous record's header with the
    // caller.
    header = TNTFSRecordHeader();
    const int64_t missing = ReadRecordBytes(drive, sector, offset, record);
    if (missing < 0) return TRecordStatus::Unreadable;
    if (unreadableSectors) *unreadableSectors += missing;
    // The fixups are applied even to a record read in part: what was read is usable.
    const TRecordStatus status = CheckMFTRecord(record, header);
    // A record read in part reports Unreadable although its bytes and header are filled in.
    // Callers that can use such a record, such as MapMFT and WalkFileAttributes, test the header's
    // magic instead of the status.
    return missing > 0 ? TRecordStatus::Unreadable : status;
}

// Copies the clusters of the runs into value, each at its VCN, and returns the number of
// unreadable sectors. Sparse runs are skipped and leave the caller's bytes as they were, so value
// must be prepared beforehand; MapMFT fills it with zeros.
int64_t TNTFS::ReadRunsInto(PDriveInfo drive, const TNTFSRuns& runs, std::span<uint8_t> value)
{
    const int64_t bps = BytesPerSector(*drive);
    const int64_t spc = GetSectorsPerCluster(drive);
    const int64_t clusterBytes = spc * bps;
    const int64_t size = static_cast<int64_t>(value.size());
    constexpr int64_t kPieceSectors = 2048;
    std::vector<uint8_t> piece;
    int64_t unreadable = 0;
    for (const TNTFSRun& run : runs) {
        // Runs come from DecodeRunList with MaxCluster: byte positions fit.
        if (run.Lcn < 0 || run.Vcn >= (size + clusterBytes - 1) / clusterBytes) continue;
        int64_t at = run.Vcn * clusterBytes;
        const int64_t end = std::min(size, at + run.Length * clusterBytes);
        int64_t sector = drive->FirstSector + run.Lcn * spc;
        while (at < end) {
            // The last piece is read in whole sectors but copied by the byte: with 904 bytes left
            // and 512-byte sectors, 2 sectors are read and 904 of the 1024 bytes copied.
            const int64_t sectors = std::min((end - at + bps - 1) / bps, kPieceSectors);
            piece.resize(sectors * bps);
            const int64_t got = ReadSectors(drive, sector, sectors, piece.data());
            unreadable += (sectors * bps - std::max<int64_t>(got, 0)) / bps;
            const int64_t n = std::min(end - at, sectors * bps);
            std::copy_n(piece.begin(), n, value.begin() + at);
            at += n;
            sector += sectors;
        }
        ProcessMessages();
    }
    return unreadable;
}

namespace {

// The MFT as a stream: where its records lie, given its runs sorted by VCN.
struct TMFTStream {
    int64_t RecordSize = 0;
    int64_t ClusterBytes = 0;
    int64_t SectorsPerCluster = 0;
    int64_t BytesPerSector = 0;

    // Records wholly inside the clusters the runs map.
    int64_t RecordsMapped(const TNTFSRuns& runs) const
    {
        // Takes the furthest end of any run and ignores holes before it; Place finds those. Runs
        // reaching cluster 10 at 4096 bytes map 40 records of 1024 bytes.
        int64_t end = 0;
        for (const TNTFSRun& run : runs) end = std::max(end, run.Vcn + run.Length);
        return end * ClusterBytes / RecordSize;
    }

    // Places records [first, end) into layout (grown as needed). A record
    // lies at byte n x RecordSize of the stream; one in a hole, in a sparse
    // run or spanning runs not adjacent on disk has no place. False when
    // some record lies where no run reaches.
    bool Place(const TNTFSRuns& runs, int64_t first, int64_t end, TMFTRecords& layout) const
    {
        if (first >= end) return true;
        // Grows the layout but never shrinks it, because MapMFT calls this several times with
        // instances that cover different ranges.
        if (static_cast<int64_t>(layout.size()) < end) layout.resize(end);
        bool gap = false;
        // Finds the first run that starts after the record's cluster, then steps back to the one
        // that may contain it. This needs the runs sorted by VCN.
        auto r = std::upper_bound(runs.begin(), runs.end(), first * RecordSize / ClusterBytes,
                                  [](int64_t vcn, const TNTFSRun& run) { return vcn < run.Vcn; });
        if (r != runs.begin()) --r;
        for (int64_t n = first; n < end; ++n) {
            const int64_t start = n * RecordSize;
            const int64_t last = start + RecordSize - 1;
            while (r != runs.end() && (r->Vcn + r->Length) * ClusterBytes <= start) ++r;
            TMFTRecord entry;
            // A sparse run does not count as a gap: its records stay without a place, yet the run
            // list does account for them.
            if (r == runs.end() || r->Vcn * ClusterBytes > start) {
                gap = true;  // no instance names these clusters
            } else if (r->Lcn >= 0) {
                // A record longer than a cluster may go on in the next runs.
                auto k = r;
                // Goes on while the next run continues both in the stream and on disk. With
                // 512-byte clusters, a 1024-byte record may lie in two one-cluster runs at LCN 100
                // and 101; at 100 and 200 it has no single place.
                while (last >= (k->Vcn + k->Length) * ClusterBytes && k + 1 != runs.end() &&
                       (k + 1)->Vcn == k->Vcn + k->Length && (k + 1)->Lcn == k->Lcn + k->Length)
                    ++k;
                if (last < (k->Vcn + k->Length) * ClusterBytes) {
                    // With 8 sectors of 512 bytes per cluster, a run at VCN 4 and LCN 100 holds
                    // record 17 of 1024 bytes at byte 17408 - 16384 = 1024 of the run: sector 800
                    // + 2 = 802, offset 0.
                    const int64_t inRun = start - r->Vcn * ClusterBytes;
                    entry.Sector = r->Lcn * SectorsPerCluster + inRun / BytesPerSector;
                    entry.Offset = static_cast<int32_t>(inRun % BytesPerSector);
                }
            }
            layout[n] = entry;
        }
        return !gap;
    }
};

}  // namespace

// Builds the layout and usage bitmap from the copy of record 0 at the given sector. Both are
// cleared at the start, so a caller that wants to keep an earlier result has to move it out first,
// as FillMFTStructure does.
TNTFS::TMFTMapping TNTFS::MapMFT(PDriveInfo drive, int64_t record0Sector)
{
    TNTFSInfo& info = NTFSInfoOf(*drive);
    info.MFTStructure.clear();
    info.MFTUsage.clear();
    TMFTMapping result;
    TMFTStream mft;
    mft.RecordSize = info.MFTRecordSize;
    mft.BytesPerSector = BytesPerSector(*drive);
    mft.SectorsPerCluster = GetSectorsPerCluster(drive);
    mft.ClusterBytes = mft.SectorsPerCluster * mft.BytesPerSector;
    const int64_t maxCluster = MaxCluster(*drive);

    std::vector<uint8_t> record;
    TNTFSRecordHeader header;
    result.Record0 = ReadMFTRecord(drive, record0Sector, 0, record, header, &result.UnreadableSectors);
    // The test is for the magic, not the status: a damaged record 0 may still yield runs. Its
    // status goes back in the result for the caller to judge.
    if (!header.HasRecordMagic()) return result;

    // Every $DATA instance's runs. With an attribute list each instance places
    // its own records at once, so that the extension records it maps can be
    // located during the walk.
    TNTFSRuns runs;
    constexpr size_t kMaxRuns = 1 << 20;
    bool runsComplete = true;
    bool dataFound = false;
    bool listSeen = false;  // extension records follow: place records as instances come
    int64_t maxRecords = MaxRecords(*drive);
    std::vector<uint8_t> bitmap;  // the first $BITMAP attribute, read once the layout is known
    const TRecordChain chain = WalkRecordChain(
        *this, drive, record, header, record0Sector, 0, true, true,
        [&](const TNTFSAttributeHeader& attr, std::span<const uint8_t> attribute, int64_t) {
            if (attr.Type == NTFS_ATTR_DATA && attr.NonResident) {
                // The first instance tells how much the MFT has allocated: a
                // damaged run list cannot make the layout larger than that.
                if (attr.FirstVcn == 0) {
                    dataFound = true;
                    if (attr.AllocatedSize > 0) {
                        result.AllocatedRecords = attr.AllocatedSize / mft.RecordSize +
                                                  (attr.AllocatedSize % mft.RecordSize != 0 ? 1 : 0);
                        maxRecords = std::min(maxRecords, result.AllocatedRecords);
                    }
                }
                bool complete = false;
                const TNTFSRuns instance = DecodeRunList(attribute, maxCluster, &complete);
                // Runs decoded before the damage are still used, but one broken instance is enough
                // to make the whole mapping incomplete.
                runsComplete = runsComplete && complete;
                if (!instance.empty() && runs.size() + instance.size() <= kMaxRuns) {
                    runs.insert(runs.end(), instance.begin(), instance.end());
                    // The first record that starts inside this instance. For VCN 3 with 512-byte
                    // clusters and 1024-byte records, (1536 + 1023) / 1024 = 2; record 1 begins in
                    // an earlier instance and is left to the final pass.
                    const int64_t first =
                        (instance.front().Vcn * mft.ClusterBytes + mft.RecordSize - 1) / mft.RecordSize;
                    const int64_t end = std::min(maxRecords, mft.RecordsMapped(instance));
                    if (listSeen) mft.Place(instance, first, end, info.MFTStructure);
                }
            } else if (attr.Type == NTFS_ATTR_ATTRIBUTE_LIST) {
                listSeen = true;
            } else if (attr.Type == NTFS_ATTR_BITMAP && bitmap.empty()) {
                // The attribute is copied because its size limit depends on maxRecords, which a
                // later attribute may still lower.
                bitmap.assign(attribute.begin(), attribute.end());
            }
            ProcessMessages();
            return true;
        });
    result.UnreadableSectors += chain.UnreadableSectors;

    // Now with every instance: records across instances, and the holes between them.
    std::stable_sort(runs.begin(), runs.end(), [](const TNTFSRun& a, const TNTFSRun& b) { return a.Vcn < b.Vcn; });
    const int64_t records = std::min(maxRecords, mft.RecordsMapped(runs));
    const bool whole = mft.Place(runs, 0, records, info.MFTStructure);
    // Cuts off entries that the early placements may have added beyond the final count.
    info.MFTStructure.resize(std::max<int64_t>(records, 0));
    // Complete speaks of the layout alone. Record 0 may be damaged and the mapping still complete,
    // which is why FillMFTStructure looks at both.
    result.Complete = dataFound && runsComplete && whole && !chain.Unlocated && !info.MFTStructure.empty();

    // The MFT's bitmap, at most one bit per record the MFT can hold, and a little slack.
    TNTFSAttributeHeader bitmapHeader;
    if (!bitmap.empty() && DecodeAttributeHeader(bitmap, 0, bitmapHeader)) {
        const int64_t cap = maxRecords / 8 + 4096;
        if (!bitmapHeader.NonResident) {
            const auto value = ResidentValue(bitmapHeader, bitmap);
            info.MFTUsage.assign(value.begin(), value.begin() + std::min<int64_t>(value.size(), cap));
        } else {
            // The size is capped because a damaged header could name any length. Bytes that no run
            // supplies stay 0, and IsMFTDeleted reads a 0 bit as a deleted record.
            info.MFTUsage.assign(std::clamp<int64_t>(bitmapHeader.DataSize, 0, cap), 0);
            result.UnreadableSectors += ReadRunsInto(drive, DecodeRunList(bitmap, maxCluster), info.MFTUsage);
        }
    }
    return result;
}

// Assumes the MFT lies in one piece from the boot sector's position and looks for its last record
// by signature. This is for an MFT whose own run list cannot be trusted to be whole; fragments
// elsewhere are not found.
TMFTRecords TNTFS::ScanContiguousMFT(PDriveInfo drive, int64_t maxRecords)
{
    const TNTFSInfo& info = NTFSInfoOf(*drive);
    const int64_t bps = BytesPerSector(*drive);
    const int64_t recordSize = info.MFTRecordSize;
    // Unused records in the middle of the MFT may be zeros; this many in a
    // row end it.
    constexpr int64_t kGap = 64;
    const int64_t windowSectors = std::max(NTFS_WALK_WINDOW_SECTORS, (recordSize + bps - 1) / bps);
    const int64_t windowRecords = windowSectors * bps / recordSize;
    std::vector<uint8_t> window(windowSectors * bps);
    int64_t lastFound = -1;
    // lastFound starts at -1, so the gap is also counted from the start. If record 99 was the last
    // one found, the search gives up at record 164, where the distance is 65.
    for (int64_t first = 0; first < maxRecords && first - lastFound <= kGap; first += windowRecords) {
        const int64_t sector = info.MFTFirstSector + first * recordSize / bps;
        if (drive->SectorsCount > 0 && sector >= drive->SectorsCount) break;
        if (ReadSectors(drive, drive->FirstSector + sector, windowSectors, window.data()) <= 0) break;
        for (int64_t k = 0; k < windowRecords && first + k < maxRecords; ++k) {
            if (IsMFT(window, k * recordSize)) lastFound = first + k;
            else if (first + k - lastFound > kGap) break;
        }
        ProcessMessages();
    }
    TMFTRecords layout;
    // Records in between that had no signature get a place too, since their position follows from
    // their number. If nothing was found, the layout is empty.
    for (int64_t n = 0; n <= lastFound; ++n) {
        const int64_t bytes = n * recordSize;
        layout.push_back({info.MFTFirstSector + bytes / bps, static_cast<int32_t>(bytes % bps)});
    }
    return layout;
}

// Tries the sources in order: record 0, then the mirror, then a contiguous scan. A complete
// mapping ends the search; otherwise the layout that places the most records is kept, the earlier
// source winning a tie.
void TNTFS::FillMFTStructure(PDriveInfo drive)
{
    TNTFSInfo& info = NTFSInfoOf(*drive);
    if (info.SectorsPerCluster == 0 || info.MFTFirstSector <= 0) return;
    // Set before anything is read, so it says that the layout was attempted, not that it is whole.
    info.IsMFTStructureFilled = true;
    info.MFTStructure.clear();
    info.MFTUsage.clear();
    if (!ValidRecordSize(info.MFTRecordSize)) return;

    const TMFTMapping primary = MapMFT(drive, info.MFTFirstSector);
    info.Damage.UnreadableSectors += primary.UnreadableSectors;
    if (primary.Record0 != TRecordStatus::Ok)
        NoteStructureDamage(info, std::string("$MFT record 0 ") + RecordStatusName(primary.Record0));
    if (primary.Complete) return;
    if (primary.Record0 == TRecordStatus::Ok) NoteStructureDamage(info, "$MFT run list damaged");

    // Keep the layout that places the most records.
    const auto placed = [](const TMFTRecords& layout) {
        // Sector 0 marks a record without a place: the boot sector lies there, so no record can.
        return std::count_if(layout.begin(), layout.end(), [](const TMFTRecord& r) { return r.Sector != 0; });
    };
    // Moved out now because mapping the mirror clears both members.
    TMFTRecords best = std::move(info.MFTStructure);
    std::vector<uint8_t> usage = std::move(info.MFTUsage);
    int64_t allocated = primary.AllocatedRecords;

    // $MFTMirr starts with a copy of record 0.
    if (info.MFTMirrFirstSector > 0 && info.MFTMirrFirstSector != info.MFTFirstSector) {
        const TMFTMapping mirror = MapMFT(drive, info.MFTMirrFirstSector);
        info.Damage.UnreadableSectors += mirror.UnreadableSectors;
        if (mirror.Complete) {
            NoteStructureDamage(info, "layout taken from $MFTMirr");
            return;
        }
        if (placed(info.MFTStructure) > placed(best)) best = std::move(info.MFTStructure);
        if (usage.empty()) usage = std::move(info.MFTUsage);
        if (allocated < 0) allocated = mirror.AllocatedRecords;
    }

    int64_t maxRecords = MaxRecords(*drive);
    if (allocated > 0) maxRecords = std::min(maxRecords, allocated);
    // The bitmap has one bit per record, so 32 bytes of it limit the scan to 256 records.
    if (!usage.empty()) maxRecords = std::min<int64_t>(maxRecords, static_cast<int64_t>(usage.size()) * 8);
    TMFTRecords scanned = ScanContiguousMFT(drive, maxRecords);
    if (placed(scanned) > placed(best)) {
        best = std::move(scanned);
        NoteStructureDamage(info, "layout taken by walking the MFT from the boot sector's position");
    }
    info.MFTStructure = std::move(best);
    info.MFTUsage = std::move(usage);
}

// Gives the record's sector, counted from the drive's start, and the offset within it. With
// canBeNull, an entry without a place is accepted as it stands. On failure offset is 0 and
// sectorNumber is left alone.
bool TNTFS::GetSectorByMFTNumber(PDriveInfo drive, int64_t mftNumber, int64_t& sectorNumber, int32_t& offset,
                                 bool canBeNull)
{
    offset = 0;
    if (!drive) return false;
    const TNTFSInfo& info = NTFSInfoOf(*drive);
    const TMFTRecords& layout = info.MFTStructure;
    if (mftNumber < 0 || layout.empty()) return false;
    const int64_t count = static_cast<int64_t>(layout.size());
    if (mftNumber < count && (layout[mftNumber].Sector != 0 || canBeNull)) {
        sectorNumber = layout[mftNumber].Sector;
        offset = layout[mftNumber].Offset;
        return true;
    }
    // Without an entry of its own, the record is assumed to follow the nearest placed one below it
    // without a break. If record 100 lies at sector 1000, record 103 of 1024 bytes is expected
    // 3072 bytes on, at sector 1006 with 512-byte sectors.
    int64_t e = std::min(mftNumber, count - 1);
    while (e >= 0 && layout[e].Sector == 0) --e;
    if (e < 0) return false;
    const int64_t bps = BytesPerSector(*drive);
    const int64_t recordSize = info.MFTRecordSize;
    if (!ValidRecordSize(recordSize)) return false;
    const int64_t distance = mftNumber - e;
    // Refuses numbers further away than the volume has room for, such as those from damaged
    // references.
    if (distance > VolumeBytes(*drive) / recordSize + 1) return false;
    int64_t bytes = 0;
    if (__builtin_mul_overflow(distance, recordSize, &bytes) || __builtin_add_overflow(bytes, layout[e].Offset, &bytes))
        return false;
    const int64_t sector = layout[e].Sector + bytes / bps;
    if (sector < 0 || sector > drive->SectorsCount) return false;
    sectorNumber = sector;
    offset = static_cast<int32_t>(bytes % bps);
    return true;
}

bool TNTFS::IsMFTDeleted(PDriveInfo drive, int64_t mftNumber, bool deflt)
{
    if (!drive || mftNumber < 0) return deflt;
    const std::vector<uint8_t>& usage = NTFSInfoOf(*drive).MFTUsage;
    const int64_t byte = mftNumber / 8;
    if (byte >= static_cast<int64_t>(usage.size())) return deflt;
    // A set bit means in use. Record 19 is bit 3 of byte 2. Records beyond the bitmap get the
    // caller's default above.
    return ((usage[byte] >> (mftNumber % 8)) & 1) == 0;
}

// Falls back to 8 when the size is unknown, so the result is always positive and may be divided
// by. Code that must know whether the size is real reads TNTFSInfo itself, as ReadClusterBitmap
// does.
int32_t TNTFS::GetSectorsPerCluster(PDriveInfo drive)
{
    if (drive && NTFSInfoOf(*drive).SectorsPerCluster > 0) return NTFSInfoOf(*drive).SectorsPerCluster;
    return 8;
}

// Finds the cluster size from a cluster known to hold an index block: each candidate size puts
// that cluster at another sector, and the first one with the INDX magic there wins. Cluster 1000
// is looked for at sector 8000, then 16000 and so on. If none fits, nothing changes.
void TNTFS::GetSectorsPerClusterByIndex(PDriveInfo drive, int32_t& sectorsPerCluster, int64_t clusterNumber)
{
    if (!drive || sectorsPerCluster > 0 || clusterNumber < 0) return;
    static constexpr int32_t kCandidates[] = {8,    16,   32,   64,    128,   256,   512, 1024, 2048,
                                              4096, 8192, 16384, 32768, 65536, 1,    2,   4};
    std::vector<uint8_t> buf(BytesPerSector(*drive));
    for (int32_t candidate : kCandidates) {
        if (clusterNumber > (INT64_MAX - drive->FirstSector) / candidate) continue;
        const int64_t sector = clusterNumber * candidate;
        if (drive->SectorsCount > 0 && sector >= drive->SectorsCount) continue;
        if (ReadSectors(drive, drive->FirstSector + sector, 1, buf.data()) <= 0) continue;
        TNTFSRecordHeader header;
        if (DecodeRecordHeader(buf, 0, header) && header.Magic == NTFS_MAGIC_INDX) {
            sectorsPerCluster = candidate;
            // Kept for the volume as well, so a boot sector parsed later will not replace it.
            NTFSInfoOf(*drive).SectorsPerCluster = candidate;
            return;
        }
    }
}

// Reads the volume's cluster bitmap and returns the number of bytes obtained. The bytes are an
// unbroken stretch from cluster 0, possibly shorter than the whole; 0 means nothing could be read.
int64_t TNTFS::ReadClusterBitmap(PDriveInfo drive, std::vector<uint8_t>& bitmap)
{
    bitmap.clear();
    if (!drive) return 0;
    const int64_t spc = NTFSInfoOf(*drive).SectorsPerCluster;
    if (drive->SectorsCount <= 0 || spc <= 0) return 0;
    int64_t sector = 0;
    int32_t offset = 0;
    std::vector<uint8_t> record;
    TNTFSRecordHeader header;
    if (!GetSectorByMFTNumber(drive, NTFS_MFT_BITMAP, sector, offset, false)) return 0;
    // Runs out of a damaged record would give the wrong clusters: unknown is better.
    if (ReadMFTRecord(drive, sector, offset, record, header) != TRecordStatus::Ok) return 0;
    TNTFSRuns runs;
    ForEachAttribute(record, NTFSInfoOf(*drive).MFTRecordSize, header.FirstAttributeOffset,
                     [&](const TNTFSAttributeHeader& attr, std::span<const uint8_t> attribute) {
                         if (attr.Type != NTFS_ATTR_DATA || !attr.NonResident || !IsMainDataAttribute(attr, attribute))
                             return true;
                         runs = DecodeRunList(attribute, MaxCluster(*drive));
                         return false;
                     });
    const int64_t bps = BytesPerSector(*drive);
    const int64_t clusters = drive->SectorsCount / spc;
    // Grown as its runs are read: a damaged sector count must not size it.
    const int64_t total = (clusters + 7) / 8;
    const int64_t piece = 128 * bps;
    int64_t done = 0;
    std::vector<uint8_t> buf(static_cast<size_t>(piece));
    for (const TNTFSRun& run : runs) {
        // A sparse run ends the reading, because skipping it would shift the bits after it to the
        // wrong clusters.
        if (run.Lcn < 0 || done >= total) break;
        int64_t runBytes = run.Length * spc * bps;
        int64_t sectorPos = run.Lcn * spc;
        while (runBytes > 0 && done < total) {
            // Pieces and runs are whole sectors, so want can end inside a sector only when it
            // reaches total, on the last read.
            const int64_t want = std::min({piece, runBytes, total - done});
            const int64_t sectors = (want + bps - 1) / bps;
            // What follows a failed read is not known: the bitmap ends there.
            if (ReadSectors(drive, drive->FirstSector + sectorPos, sectors, buf.data()) < sectors * bps) return done;
            bitmap.insert(bitmap.end(), buf.begin(), buf.begin() + want);
            done += want;
            runBytes -= want;
            sectorPos += sectors;
        }
    }
    return done;
}

int64_t TNTFS::GetFreeSizeFromBitmap(PDriveInfo drive)
{
    // -1 means unknown throughout, and GetDriveInfo then tries again the next time it is asked for
    // the free size.
    if (!drive) return -1;
    // A mounted volume: its mount point plays the drive letter.
    if (!drive->DriveLetter.empty() && drive->DriveLetter[0] == '/') {
        int64_t freeBytes = 0, blocks = 0;
        return GetFileSystemSpace(drive->DriveLetter, freeBytes, blocks) && freeBytes > 0 ? freeBytes : -1;
    }
    std::vector<uint8_t> bitmap;
    const int64_t spc = NTFSInfoOf(*drive).SectorsPerCluster;
    // Whole bytes of clusters only: the last byte's spare bits are set.
    const int64_t read = spc > 0 ? std::min(ReadClusterBitmap(drive, bitmap), drive->SectorsCount / spc / 8) : 0;
    if (read <= 0) return -1;
    int64_t zeroBits = 0;
    for (int64_t i = 0; i < read; ++i) zeroBits += 8 - std::popcount(bitmap[static_cast<size_t>(i)]);
    // The share of free clusters in the part that was read is applied to the whole volume: a
    // quarter of zero bits on 8000000 sectors gives 2000000 free. The 128-bit type is needed
    // because the products can exceed 64 bits.
    const __int128 freeSectors = static_cast<__int128>(drive->SectorsCount) * zeroBits / (read * 8);
    return static_cast<int64_t>(freeSectors * BytesPerSector(*drive));
}

// Takes the label from the volume's own metafile, so the layout must already hold that record. The
// drive's name is changed only when a label that is not blank is found.
bool TNTFS::ReadVolumeName(PDriveInfo drive)
{
    if (!drive) return false;
    const TNTFSInfo& info = NTFSInfoOf(*drive);
    if (info.SectorsPerCluster == 0 || info.MFTRecordSize <= 0 ||
        static_cast<int64_t>(info.MFTStructure.size()) <= NTFS_MFT_VOLUME ||
        info.MFTStructure[NTFS_MFT_VOLUME].Sector == 0)
        return false;
    std::vector<uint8_t> record;
    TNTFSRecordHeader header;
    // A label is taken from a damaged record as it reads; the analysis counts the damage.
    const TRecordStatus status = ReadMFTRecord(drive, info.MFTStructure[NTFS_MFT_VOLUME].Sector,
                                               info.MFTStructure[NTFS_MFT_VOLUME].Offset, record, header);
    if (status == TRecordStatus::NotARecord || !header.HasRecordMagic()) return false;
    bool found = false;
    ForEachAttribute(record, info.MFTRecordSize, header.FirstAttributeOffset,
                     [&](const TNTFSAttributeHeader& attr, std::span<const uint8_t> attribute) {
        if (attr.Type != NTFS_ATTR_VOLUME_NAME) return true;
        std::string name = TrimBlanks(Utf16LEBytesToUtf8(ResidentValue(attr, attribute)));
        // A blank label does not end the search; a further name attribute in the record may still
        // supply one.
        if (name.empty()) return true;
        drive->VolumeName = std::move(name);
        found = true;
        return false;
    });
    return found;
}
