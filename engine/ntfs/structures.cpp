// Checks of an NTFS volume's structures across its whole extent: MFT records
// spread over the MFT's runs (signature, update sequence, the record's own
// number where the header keeps it) and the mirror of the first records. A
// volume read through a wrong member order keeps its boot sector but shows
// records out of place wherever a stripe comes from the wrong member.
#include <algorithm>
#include <vector>

#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/layout.h"
#include "engine/ntfs/ntfs_internal.h"
#include "engine/sectors/e_uReadSectors.h"

using namespace ntfs_detail;

namespace {

constexpr uint32_t kDataAttribute = 0x80, kEndAttribute = 0xFFFFFFFF;
constexpr int64_t kRecordSamples = 160;
constexpr int64_t kMirrorRecords = 4;

class TChecker {
public:
    explicit TChecker(TDriveInfo& drive) : FDrive(drive) {}

    TStructureTally Run()
    {
        if (!ReadBoot() || !ReadMftRuns()) return FTally;
        CheckRecords();
        CheckMirror();
        return FTally;
    }

private:
    bool Read(int64_t at, int64_t length, std::vector<uint8_t>& out) { return ReadDriveBytesExact(FDrive, at, length, out); }
    void Count(bool good)
    {
        ++FTally.Checked;
        if (!good) ++FTally.Failed;
    }

    bool ReadBoot()
    {
        std::vector<uint8_t> boot;
        TNTFSBootSector b;
        if (!Read(0, NTFS_BOOT_SECTOR_SIZE, boot) || !DecodeBootSector(boot, 0, b) || !b.OemNameIsNTFS()) return false;
        if (b.BytesPerSector < 256) return false;
        FCluster = ClusterBytes(b.BytesPerSector, b.SectorsPerCluster);
        FRecord = RecordBytes(b.BytesPerSector, FCluster, b.RecordSize);
        if (FCluster <= 0 || FRecord <= 0 || b.MFTCluster <= 0 || b.MFTCluster > INT64_MAX / FCluster ||
            b.MFTMirrCluster < 0 || b.MFTMirrCluster > INT64_MAX / FCluster || b.TotalSectors <= 0 ||
            b.TotalSectors > INT64_MAX / b.BytesPerSector)
            return false;
        FMftAt = b.MFTCluster * FCluster;
        FMirrorAt = b.MFTMirrCluster * FCluster;
        FClusters = b.TotalSectors * b.BytesPerSector / FCluster;
        return FRecord >= NTFS_FIXUP_STRIDE && FRecord <= 65536 && FCluster > 0 && FMftAt > 0;
    }

    // Record 0 ($MFT) names where the table's records lie.
    bool ReadMftRuns()
    {
        std::vector<uint8_t> record;
        if (!Read(FMftAt, FRecord, record)) return false;
        TNTFSRecordHeader header;
        const TRecordStatus status = CheckMFTRecord(record, header);
        Count(status == TRecordStatus::Ok && header.RecordNumber <= 0);
        if (status != TRecordStatus::Ok) return false;
        int64_t offset = header.FirstAttributeOffset;
        TNTFSAttributeHeader a;
        while (DecodeAttributeHeader(record, offset, a) && a.Type != kEndAttribute && a.Length > 0) {
            if (a.Type == kDataAttribute && a.NonResident && a.NameLength == 0) {
                if (a.Length > record.size() - size_t(offset)) return false;
                FRuns = DecodeRunList(std::span<const uint8_t>(record).subspan(size_t(offset), a.Length), FClusters);
                FRecords = a.DataSize / FRecord;
                return !FRuns.empty() && FRecords > 0;
            }
            offset += a.Length;
        }
        return false;
    }

    // The volume byte of record n; -1 when no run holds it.
    int64_t RecordByte(int64_t n) const
    {
        const int64_t byte = n * FRecord;
        for (const TNTFSRun& r : FRuns) {
            const int64_t start = r.Vcn * FCluster, length = r.Length * FCluster;
            if (byte >= start && byte + FRecord <= start + length) return r.Lcn < 0 ? -1 : r.Lcn * FCluster + byte - start;
        }
        return -1;
    }

    void CheckRecords()
    {
        const int64_t step = std::max<int64_t>(1, FRecords / kRecordSamples);
        std::vector<uint8_t> record;
        for (int64_t n = 1; n < FRecords; n += (n < 16 ? 1 : step)) {
            const int64_t at = RecordByte(n);
            if (at < 0 || !Read(at, FRecord, record)) continue;
            // A record never written is zeros: no statement either way.
            if (std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; })) continue;
            TNTFSRecordHeader header;
            const TRecordStatus status = CheckMFTRecord(record, header);
            // Records formatted but never used (mkntfs's reserved ones) may carry number 0.
            Count(status == TRecordStatus::Ok && (header.RecordNumber < 0 || header.RecordNumber == n || !header.InUse()));
        }
    }

    // The mirror holds the first records again, elsewhere on the volume (its
    // bytes may lag behind the table's, its records' numbers may not).
    void CheckMirror()
    {
        std::vector<uint8_t> record;
        for (int64_t n = 0; n < kMirrorRecords && FMirrorAt > 0; ++n) {
            if (!Read(FMirrorAt + n * FRecord, FRecord, record)) return;
            TNTFSRecordHeader header;
            const TRecordStatus status = CheckMFTRecord(record, header);
            Count(status == TRecordStatus::Ok && (header.RecordNumber < 0 || header.RecordNumber == n));
        }
    }

    TDriveInfo& FDrive;
    TStructureTally FTally;
    int64_t FCluster = 0, FRecord = 0, FMftAt = 0, FMirrorAt = 0, FClusters = 0, FRecords = 0;
    TNTFSRuns FRuns;
};

}  // namespace

TStructureTally NTFSCheckStructures(TDriveContext context) { return TChecker(context.Drive).Run(); }
