// NTFS share of the partition search of a full scan: a boot sector, or its
// copy at the volume's end, names a volume when the MFT (or its mirror) lies
// where it says.
#include <algorithm>
#include <span>
#include <string>

#include "engine/drives/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/ntfs_internal.h"

using namespace ntfs_detail;

namespace {

// Largest volume taken from a boot sector: 2^50 bytes.
constexpr int64_t kMaxVolumeBytes = int64_t(1) << 50;

// Whether record 0 of an MFT starts at byte `at` of the device.
bool IsMFTStart(TDriveInfo& drive, int64_t at)
{
    TByteDynArray record;
    if (!PartRecReadBytes(drive, at, 1024, record)) return false;
    if (!TNTFS::IsMFT(record, 0)) return false;
    // From NTFS 3.1 on the header carries the record's own number.
    const int64_t usaOffset = int64_t(record[4]) | int64_t(record[5]) << 8;
    const int64_t number = int64_t(record[0x2C]) | int64_t(record[0x2D]) << 8 | int64_t(record[0x2E]) << 16 |
                           int64_t(record[0x2F]) << 24;
    return usaOffset < 0x30 || number == 0;
}

}  // namespace

bool NTFSPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                      TDriveInfo& candidate)
{
    const std::span<const uint8_t> view(buf);
    TNTFSBootSector boot;
    if (!TNTFS::IsPartition(view, offset) || !DecodeBootSector(view, offset, boot)) return false;
    const int64_t bps = boot.BytesPerSector;
    if (bps < 256 || bps > 4096 || (bps & (bps - 1)) != 0) return false;
    const int64_t cluster = ClusterBytes(bps, boot.SectorsPerCluster);
    if (cluster == 0 || boot.TotalSectors <= 0 || boot.TotalSectors >= kMaxVolumeBytes / bps) return false;
    // The volume's sectors and the backup boot sector in the last of them.
    const int64_t volumeBytes = (boot.TotalSectors + 1) * bps;
    if (boot.MFTCluster <= 0 || boot.MFTCluster >= volumeBytes / cluster) return false;
    const int64_t mftByte = boot.MFTCluster * cluster;
    const int64_t driveBps = DriveSectorSize(scanned.Drive);
    if (driveBps <= 0 || volumeBytes % driveBps != 0) return false;
    const int64_t here = scanned.Drive.FirstSector + sector;
    // This sector is the boot sector, or the copy at the volume's end.
    int64_t starts[2] = {here, -1};
    if ((boot.TotalSectors * bps) % driveBps == 0) starts[1] = here - boot.TotalSectors * bps / driveBps;
    // The MFT's first record, or its copy in $MFTMirr when that is gone.
    const int64_t mirrorByte = boot.MFTMirrCluster > 0 && boot.MFTMirrCluster < volumeBytes / cluster
                                   ? boot.MFTMirrCluster * cluster
                                   : -1;
    for (const int64_t start : starts) {
        if (start < scanned.Drive.FirstSector) continue;
        if (!IsMFTStart(scanned.Drive, start * driveBps + mftByte) &&
            (mirrorByte < 0 || !IsMFTStart(scanned.Drive, start * driveBps + mirrorByte)))
            continue;
        candidate.FileSystem = fsNTFS;
        candidate.FirstSector = start;
        candidate.SectorsCount = volumeBytes / driveBps;
        return true;
    }
    // Its MFT's first records are gone: the loose records the scan meets may still lie where it says.
    const int64_t record = RecordBytes(bps, cluster, boot.RecordSize);
    if (record == 0) return false;
    for (const int64_t start : starts) {
        if (start < scanned.Drive.FirstSector) continue;
        TNTFSBootCandidate loose;
        loose.VolumeByte = start * driveBps;
        loose.VolumeBytes = volumeBytes;
        loose.ClusterBytes = cluster;
        loose.MFTByte = mftByte;
        loose.MFTMirrByte = std::max<int64_t>(mirrorByte, 0);
        loose.RecordBytes = record;
        NTFSLooseNoteBoot(loose);
    }
    return false;
}

// --- Volumes found by their MFT ----------------------------------------------------------
//
// Every 512-byte piece of a scanned sector may start an MFT record. Record 0
// ($MFT) names where the MFT lies in clusters and, through its allocated size
// against its run lengths, how large a cluster is; its own position then gives
// the volume's first sector, so a volume whose boot sector and backup are both
// lost is found where it really starts. Positions are kept in bytes: a record
// may be smaller than a sector, and may run past the end of the scan window.

namespace {

constexpr int64_t kPiece = 512;
constexpr int64_t kMFTSelf = 0;
constexpr int64_t kBadClus = 8;
// $MFTMirr holds copies of records 0-3.
constexpr int64_t kMirrorRecords = 4;
// Records looked at to tell the MFT from its mirror.
constexpr int64_t kPlaceCheckRecords = 64;

// The raw header at buf[at] is an NTFS 3.1 FILE record that names itself `number`.
bool IsRecordNumbered(std::span<const uint8_t> buf, int64_t at, int64_t number)
{
    TNTFSRecordHeader head;
    return at >= 0 && DecodeRecordHeader(buf, at, head) && head.Magic == NTFS_MAGIC_FILE && head.RecordNumber >= 0 &&
           head.RecordNumber == number;
}

// Where a scan window lies on the device, in bytes.
struct TWindow {
    std::span<const uint8_t> Bytes;
    int64_t DeviceByte = 0;
};

// The record of `size` bytes at device byte `at`, its fixups applied: from the
// window when it lies there whole, else read from the device.
bool LoadRecord(TDriveInfo& drive, const TWindow& window, int64_t at, int64_t size, std::vector<uint8_t>& record)
{
    if (at < 0 || !ValidRecordSize(size)) return false;
    const int64_t from = at - window.DeviceByte;
    if (from >= 0 && from + size <= int64_t(window.Bytes.size())) {
        record.assign(window.Bytes.begin() + from, window.Bytes.begin() + from + size);
    } else {
        TByteDynArray read;
        if (!PartRecReadBytes(drive, at, size, read)) return false;
        record.assign(read.begin(), read.end());
    }
    TNTFSRecordHeader header;
    return CheckMFTRecord(record, header) == TRecordStatus::Ok;
}

bool IsName(std::span<const uint8_t> utf16, const char* ascii)
{
    const size_t n = std::char_traits<char>::length(ascii);
    if (utf16.size() != n * 2) return false;
    for (size_t i = 0; i < n; ++i)
        if (utf16[2 * i] != uint8_t(ascii[i]) || utf16[2 * i + 1] != 0) return false;
    return true;
}

// The first run and the cluster size of the unnamed (or named) stream of a
// fixed-up record; False when the record has none that starts at VCN 0.
struct TStreamStart {
    int64_t FirstCluster = -1;
    int64_t FirstRunClusters = 0;
    int64_t ClusterBytes = 0;  // 0 when the sizes do not tell it
    int64_t DataSize = 0;
};
bool StreamStart(std::span<const uint8_t> record, uint32_t type, const char* name, TStreamStart& out)
{
    bool found = false;
    ForEachAttribute(record, int64_t(record.size()), [&](const TNTFSAttributeHeader& h, std::span<const uint8_t> a) {
        if (h.Type != type || !IsName(AttributeName(h, a), name)) return true;
        if (!h.NonResident) {
            out.DataSize = h.ValueLength;
            found = true;
            return false;
        }
        if (h.FirstVcn != 0) return true;
        bool complete = false;
        const TNTFSRuns runs = DecodeRunList(a, -1, &complete);
        out.DataSize = h.DataSize;
        if (!runs.empty()) {
            out.FirstCluster = runs[0].Lcn;
            out.FirstRunClusters = runs[0].Length;
        }
        // A stream described whole by this attribute: its allocated bytes over its clusters.
        const int64_t clusters = h.LastVcn + 1;
        if (complete && clusters > 0 && h.AllocatedSize > 0 && h.AllocatedSize % clusters == 0) {
            const int64_t bytes = h.AllocatedSize / clusters;
            if (bytes >= kPiece && bytes <= NTFS_MAX_CLUSTER_BYTES && (bytes & (bytes - 1)) == 0) out.ClusterBytes = bytes;
        }
        found = true;
        return false;
    });
    return found;
}

// Record 0 of an MFT: named $MFT in the root, with the MFT's first run.
bool IsMFTSelf(std::span<const uint8_t> record, TStreamStart& data)
{
    bool named = false;
    ForEachAttribute(record, int64_t(record.size()), [&](const TNTFSAttributeHeader& h, std::span<const uint8_t> a) {
        if (h.Type != NTFS_ATTR_FILE_NAME) return true;
        TNTFSFileName name;
        const std::span<const uint8_t> value = ResidentValue(h, a);
        named = DecodeFileName(value, 0, name) && name.Parent == NTFS_MFT_ROOT && IsName(name.Name, "$MFT");
        return !named;
    });
    if (!named || !StreamStart(record, NTFS_ATTR_DATA, "", data)) return false;
    if (data.ClusterBytes == 0) {
        // A long MFT may keep its runs in an extension record: its bitmap tells the cluster size.
        TStreamStart bitmap;
        if (StreamStart(record, NTFS_ATTR_BITMAP, "", bitmap)) data.ClusterBytes = bitmap.ClusterBytes;
    }
    return data.ClusterBytes > 0 && data.FirstCluster > 0 && data.FirstRunClusters > 0;
}

// Whether the header of MFT record `number` lies at device byte `at`.
bool RecordNumberedAt(TDriveInfo& drive, int64_t at, int64_t number)
{
    TByteDynArray head;
    return at >= 0 && PartRecReadBytes(drive, at, 0x30, head) && IsRecordNumbered(head, 0, number);
}

// How many of MFT records from..to-1 name themselves at their places behind
// device byte `mft`, the MFT's start; read as one run.
int64_t NumberedRecords(TDriveInfo& drive, int64_t mft, int64_t recordSize, int64_t from, int64_t to)
{
    TByteDynArray run;
    if (mft < 0 || to <= from || !PartRecReadBytes(drive, mft + from * recordSize, (to - from) * recordSize, run))
        return 0;
    const std::span<const uint8_t> view(run);
    int64_t count = 0;
    for (int64_t k = from; k < to; ++k) count += IsRecordNumbered(view, (k - from) * recordSize, k);
    return count;
}

// The clusters of the volume whose MFT starts at device byte mft: the size of
// $BadClus:$Bad (a sparse stream as long as the volume), else the bits of $Bitmap.
int64_t VolumeClusters(TDriveInfo& drive, const TWindow& window, int64_t mft, int64_t recordSize, int64_t firstRun,
                       int64_t clusterBytes)
{
    std::vector<uint8_t> record;
    TStreamStart stream;
    if (firstRun >= (kBadClus + 1) * recordSize && LoadRecord(drive, window, mft + kBadClus * recordSize, recordSize, record) &&
        StreamStart(record, NTFS_ATTR_DATA, "$Bad", stream) && stream.DataSize > 0)
        return stream.DataSize / clusterBytes;
    if (firstRun >= (NTFS_MFT_BITMAP + 1) * recordSize &&
        LoadRecord(drive, window, mft + NTFS_MFT_BITMAP * recordSize, recordSize, record) &&
        StreamStart(record, NTFS_ATTR_DATA, "", stream) && stream.DataSize > 0 && stream.DataSize < INT64_MAX / 8)
        return stream.DataSize * 8;
    return 0;
}

// The volume whose MFT record 0 (or its mirror copy) lies at device byte `at`.
void TryMFTSelf(int32_t mainNumber, TDriveInfo& main, const TWindow& window, int64_t at)
{
    const int64_t driveBps = DriveSectorSize(main);
    std::vector<uint8_t> record;
    TNTFSRecordHeader head;
    const int64_t recordSize =
        DecodeRecordHeader(window.Bytes, at - window.DeviceByte, head) ? int64_t(head.AllocatedSize) : 0;
    if (driveBps <= 0 || !LoadRecord(main, window, at, recordSize, record)) return;
    TStreamStart data;
    if (!IsMFTSelf(record, data)) return;
    const int64_t cluster = data.ClusterBytes;
    if (cluster % driveBps != 0 || data.FirstCluster > (int64_t(1) << 50) / cluster) return;
    const int64_t firstRun = data.FirstRunClusters > (int64_t(1) << 40) / cluster ? int64_t(1) << 40
                                                                                  : data.FirstRunClusters * cluster;
    // Record 0 lies at the MFT's first cluster, unless this is the copy in $MFTMirr.
    int64_t start = at - data.FirstCluster * cluster;
    int64_t mirror = 0;
    TStreamStart mirr;
    if (firstRun >= 2 * recordSize && LoadRecord(main, window, at + recordSize, recordSize, record) &&
        StreamStart(record, NTFS_ATTR_DATA, "", mirr) && mirr.FirstCluster > 0 && mirr.FirstCluster != data.FirstCluster &&
        mirr.FirstCluster <= (int64_t(1) << 50) / cluster) {
        mirror = mirr.FirstCluster;
        // The MFT goes on past record 3, the mirror does not; and each names
        // where the other lies. Records that name themselves behind either
        // place tell which one this is, also when the MFT's first records are gone.
        const int64_t delta = (mirror - data.FirstCluster) * cluster;
        const int64_t records = std::min<int64_t>(kPlaceCheckRecords, firstRun / recordSize);
        const int64_t asMFT = NumberedRecords(main, at, recordSize, kMirrorRecords, records) +
                              RecordNumberedAt(main, at + delta, kMFTSelf);
        const int64_t asMirror = NumberedRecords(main, at - delta, recordSize, 0, records);
        if (asMirror > asMFT) start = at - mirror * cluster;
    }
    const int64_t mainStart = main.FirstSector * driveBps;
    if (start < mainStart || start % driveBps != 0) return;
    const int64_t mft = start + data.FirstCluster * cluster;
    int64_t clusters = VolumeClusters(main, window, mft, recordSize, firstRun, cluster);
    const int64_t room = (mainStart + main.SectorsCount * driveBps - start) / driveBps;
    if (clusters <= 0 || clusters > (int64_t(1) << 50) / cluster) clusters = 0;
    // The clusters, and the sector of the backup boot sector behind them;
    // when that copy is still there it tells the exact length.
    int64_t sectors = clusters > 0 ? std::min(room, clusters * (cluster / driveBps) + 1) : room;
    if (clusters > 0 && sectors < room) {
        const int64_t from = start / driveBps + sectors - 1;
        const int64_t count = std::min(room - (sectors - 1), cluster / driveBps + 1);
        TByteDynArray tail(size_t(count * driveBps));
        const int64_t got = ReadSectors(&main, from, count, tail.data());
        for (int64_t i = 0; i < count && (i + 1) * driveBps <= got; ++i) {
            TNTFSBootSector boot;
            const int64_t at = i * driveBps;
            if (!TNTFS::IsPartition(std::span<const uint8_t>(tail), at) || !DecodeBootSector(tail, at, boot)) continue;
            if (boot.MFTCluster == data.FirstCluster && boot.BytesPerSector > 0 &&
                boot.TotalSectors * boot.BytesPerSector == (from + i) * driveBps - start) {
                sectors = from + i + 1 - start / driveBps;
                break;
            }
        }
    }

    TDriveInfo candidate = PartRecCandidate(mainNumber);
    candidate.FileSystem = fsNTFS;
    candidate.FirstSector = start / driveBps;
    candidate.SectorsCount = sectors;
    candidate.BytesPerSector = int32_t(driveBps);
    TNTFSInfo& info = NTFSInfoOf(candidate);
    info.SectorsPerCluster = int32_t(cluster / driveBps);
    info.MFTRecordSize = int32_t(recordSize);
    info.MFTFirstSector = data.FirstCluster * cluster / driveBps;
    info.MFTMirrFirstSector = mirror * cluster / driveBps;
    info.LayoutFromMFT = true;
    PartRecAddFoundVolume(mainNumber, candidate);
}

}  // namespace

void NTFSPartRecAnalyseSector(const TByteDynArray& buf, int64_t offset, TDriveContext sub, int64_t sector,
                              bool canCheckNewDrive)
{
    // One look per sector, whichever NTFS sub-drive is offered it first.
    if (!canCheckNewDrive || offset < 0 || sector < 0) return;
    const int64_t bps = DriveSectorSize(sub.Drive);
    const std::span<const uint8_t> view(buf);
    const int64_t deviceSector = sub.Drive.FirstSector + sector;
    NTFSLooseNote(view, offset, deviceSector * bps, bps);
    bool any = false;
    for (int64_t k = 0; k < std::max<int64_t>(1, bps / kPiece) && !any; ++k)
        any = IsRecordNumbered(view, offset + k * kPiece, kMFTSelf);
    if (!any) return;
    const int32_t mainNumber = PartRecInfo.MainDrive;
    if (Drives.IsWrongNumber(mainNumber)) return;
    TDriveInfo& main = Drives.List[size_t(mainNumber)];
    // What a volume found already holds is listed with it.
    if (PartRecFoundVolumeAt(deviceSector, fsNTFS) >= 0) return;
    const TWindow window{view, deviceSector * bps - offset};
    for (int64_t k = 0; k < std::max<int64_t>(1, bps / kPiece); ++k)
        if (IsRecordNumbered(view, offset + k * kPiece, kMFTSelf))
            TryMFTSelf(mainNumber, main, window, deviceSector * bps + k * kPiece);
}
