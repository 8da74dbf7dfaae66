// The NTFS row of the reader table.
#include <cstdint>

#include "engine/base/e_uReaderMethods.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/ntfs_internal.h"

using namespace ntfs_detail;

namespace {

// A thread decoding records beside the analysis thread reads its drive's
// state here, not through the shared lookup (whose last-used entry moves).
thread_local TNTFSInfo* pinnedInfo = nullptr;
thread_local uint64_t pinnedIdentity = 0;

}  // namespace

TNTFSInfo& NTFSInfoOf(const TDriveInfo& drive)
{
    if (pinnedInfo && pinnedIdentity == drive.Identity) return *pinnedInfo;
    return NTFS.Volumes.For(drive);
}

TPinnedNTFSInfo::TPinnedNTFSInfo(const TDriveInfo& drive, TNTFSInfo& info)
{
    pinnedInfo = &info;
    pinnedIdentity = drive.Identity;
}

TPinnedNTFSInfo::~TPinnedNTFSInfo() { pinnedInfo = nullptr; }

void RegisterNTFSReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsNTFS, "NTFS"}};
    reader.MountTypes = {{"ntfs", fsNTFS}, {"ntfs3", fsNTFS}, {"fuseblk.ntfs-3g", fsNTFS}, {"fuse.ntfs-3g", fsNTFS}};
    reader.MBRTypes = {{0x07, fsNTFS}};
    reader.AllocationUnit = auClusters;
    reader.MaxAllocationBytes = int64_t(2) * 1024 * 1024;  // clusters up to 2 MiB
    reader.FilesHaveAttributes = true;
    TRecognitionProbe probe;
    probe.Order = 120;
    probe.Test = [](std::span<const uint8_t> buf, int64_t at) {
        return TNTFS::IsPartition(buf, at) ? fsNTFS : fsUnknown;
    };
    // A boot sector that names itself NTFS but fails the test is a damaged
    // NTFS one: its backup decides, not a weaker test after this one.
    probe.Claims = [](std::span<const uint8_t> buf, int64_t at) {
        TNTFSBootSector boot;
        return DecodeBootSector(buf, at, boot) && boot.OemNameIsNTFS();
    };
    probe.Copies = {{1, 0, true}};  // the backup boot sector in the volume's last sector
    // The end mark, some sectors per cluster, and none of FAT's reserved sectors, tables or root entries.
    probe.Signatures = {{ProbeBytes(510, "\x55\xAA"), ProbeNotValue(13, 1, 0), ProbeValue(14, 7, 0)}};
    probe.CopyFits = [](std::span<const uint8_t> buf, int64_t at, int64_t driveBytes) {
        // The boot sector counts every sector of the volume but the backup's own.
        TNTFSBootSector boot;
        if (!DecodeBootSector(buf, at, boot)) return false;
        const int64_t bytesPerSector = boot.BytesPerSector, sectors = boot.TotalSectors;
        if (bytesPerSector <= 0 || sectors <= 0 || sectors >= INT64_MAX / bytesPerSector - 1) return false;
        return VolumeFillsDrive((sectors + 1) * bytesPerSector, driveBytes, bytesPerSector);
    };
    reader.Probes.push_back(std::move(probe));

    UsePerDriveState(
        reader, NTFS.Volumes, &TNTFSInfo::SectorsPerCluster,
        [](const TNTFSInfo& from, TNTFSInfo& to) {
            // The layout only: work lists belong to the drive that made them.
            // Where each record lies is layout: the files found on `from`
            // (a sub-drive folded into its drive) are read through it.
            to.SectorsPerCluster = from.SectorsPerCluster;
            to.MFTRecordSize = from.MFTRecordSize;
            to.MFTFirstSector = from.MFTFirstSector;
            to.MFTMirrFirstSector = from.MFTMirrFirstSector;
            to.VolumeSectors = from.VolumeSectors;
            to.MFTStructure = from.MFTStructure;
            to.IsMFTStructureFilled = from.IsMFTStructureFilled;
            to.CanBeTruncated = from.CanBeTruncated;
            to.LayoutFromMFT = from.LayoutFromMFT;
            to.LooseRecords = from.LooseRecords;
            to.LooseGeometry = from.LooseGeometry;
        },
        [](const TNTFSInfo& state) { return !state.UnknownFirstClusterFiles.empty(); });
    UseSavedNTFSBlock(reader);
    UseReaderMethods(reader, NTFS);
    reader.GetDamage = [](const TDriveInfo& drive) { return NTFS.GetDamage(drive); };

    reader.GetDriveInfo = [](TDriveContext drive) { return NTFS.GetDriveInfo(&drive.Drive, true, false); };
    reader.ScanOrder = 3;
    reader.ScanSubDriveSystem = fsNTFS;
    reader.PartRecProbe = NTFSPartRecProbe;
    reader.PartRecAnalyseSector = NTFSPartRecAnalyseSector;
    reader.PartRecDoBeforeAnalyse = NTFSLooseBegin;
    reader.PartRecDoAfterAnalyse = [](TDriveContext main) {
        NTFSLooseEnd(main);
        NTFSAddParkedFiles(main);
    };
    // An MFT record in one of the sector's 512-byte pieces (sectors up to 64 KiB), or an index block.
    for (int32_t piece = 0; piece < 65536; piece += 512) reader.ScanSectorSignatures.push_back({ProbeBytes(piece, "FILE")});
    reader.ScanSectorSignatures.push_back({ProbeBytes(0, "INDX")});
    reader.GetAreas = NTFSAreas;
    reader.CheckStructures = NTFSCheckStructures;
    reader.DecodeAreaRecord = NTFSDecodeAreaRecord;
    AddFileSystemReader(std::move(reader));
}
