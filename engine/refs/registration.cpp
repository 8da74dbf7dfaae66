// The ReFS row of the reader table.
#include "engine/e_uGeneral.h"
#include "engine/base/e_uReaderMethods.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/refs/e_uReFS.h"

namespace {

// Fills the table row through which the program reaches the ReFS reader: how a volume is
// recognised, which state is kept for a drive, how that state is saved and which functions a full
// scan calls. RegisterReFSReader builds one TFileSystemReader step by step and hands it over at
// the end. DamageOf and CopyLayout are given to it as callbacks over the TReFSInfo records in
// ReFS.Volumes: the first turns the counters raised while trees were read into a report, the
// second carries a volume's layout from one record to another.
TDamageReport DamageOf(const TReFSInfo& info, const TDriveInfo&)
{
    TDamageReport report;
    const TReFSDamage& d = info.Damage;
    // Live and deleted structures count alike here, while Damaged below looks at the live
    // counters. Three damaged pages that all hang under deleted rows give DamagedRecords 3 and
    // leave Damaged false. DamagedLivePages is a part of DamagedPages, so adding it here would
    // count those pages twice.
    report.DamagedRecords =
        d.DamagedPages + d.LoopedPages + d.UnreadablePages + d.ForeignPages + d.BadIndexEntries + d.BadRows;
    if (d.HeaderFromCopy) report.AddReason("volume header damaged, copy used");
    if (d.NoCheckpoint) report.AddReason("superblock or checkpoint unreadable");
    // LooseLayout holds one value, so at most one of the three layout reasons is added, next to
    // the header and checkpoint reasons above.
    if (info.LooseLayout == TReFSLooseLayout::Placed)
        report.AddReason("volume header and checkpoints lost, start and container table from a loose container page");
    if (info.LooseLayout == TReFSLooseLayout::Orphans)
        report.AddReason("folder pages of no volume found, gathered without a layout");
    if (info.LooseLayout == TReFSLooseLayout::Addressed)
        report.AddReason("volume header and checkpoints lost, start from the addresses of its loose pages");
    // Tree pages past the volume or unreadable lose what they hold.
    report.Damaged = d.NoCheckpoint || info.LooseLayout != TReFSLooseLayout::None || d.UnreadablePages > 0 ||
                     d.DamagedLivePages > 0 || d.ForeignPages > 0 || d.BadLiveRows > 0;
    report.AddCount(d.DamagedPages, "damaged pages");
    report.AddCount(d.LoopedPages, "tree references refused");
    report.AddCount(d.ForeignPages, "folder pages naming another object, placed by the table");
    report.AddCount(d.UnreadablePages, "tree pages past the volume or unreadable");
    report.AddCount(d.BadIndexEntries, "key index entries leading outside their node's rows");
    report.AddCount(d.BadRows, "rows whose key or value lies outside them");
    return report;
}

// The layout only: not the tables nor the work lists of the drive.
void CopyLayout(const TReFSInfo& from, TReFSInfo& to)
{
    to.IsVolumeHeaderCopy = from.IsVolumeHeaderCopy;
    // A volume made from loose pages has no header to read its table from again.
    to.LooseLayout = from.LooseLayout;
    // For a volume with a header the receiver keeps the container table it already has.
    if (from.LooseLayout != TReFSLooseLayout::None) to.ContainerTable = from.ContainerTable;
    to.SectorsPerCluster = from.SectorsPerCluster;
    to.FSMajorVersion = from.FSMajorVersion;
    to.FSMinorVersion = from.FSMinorVersion;
    to.VolumeSectors = from.VolumeSectors;
}

}  // namespace

void RegisterReFSReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsReFS, "ReFS"}};
    reader.MountTypes = {{"refs", fsReFS}};
    reader.AllocationUnit = auClusters;
    reader.MaxAllocationBytes = int64_t(64) * 1024;  // clusters of 4 KiB or 64 KiB
    reader.FilesHaveAttributes = true;
    {
        TRecognitionProbe probe = MakeProbe(100, 0, fsReFS, &TReFS::IsPartition, {{1, 0, true}});
        probe.CopyFits = [](std::span<const uint8_t> buf, int64_t at, int64_t driveBytes) {
            TReFSHeader h;
            // h has usable values once decoding succeeds, so that test comes first. The division
            // bounds the sector count before the next line multiplies: with 512-byte sectors,
            // counts above INT64_MAX / 512 are refused and the byte size cannot overflow.
            if (!DecodeReFSHeader(buf, at, h) || h.SectorsCount > INT64_MAX / h.BytesPerSector) return false;
            return VolumeFillsDrive(h.SectorsCount * h.BytesPerSector, driveBytes, h.BytesPerSector);
        };
        // "ReFS" and zeros to byte 16.
        probe.Signatures = {{ProbeBytes(REFS_HEADER_NAME_AT, "ReFS"), ProbeValue(REFS_HEADER_NAME_AT + 4, 8, 0),
                             ProbeValue(REFS_HEADER_NAME_AT + 12, 1, 0)}};
        reader.Probes.push_back(std::move(probe));
    }

    UsePerDriveState(reader, ReFS.Volumes, &TReFSInfo::SectorsPerCluster, CopyLayout);
    UseSavedReFSBlock(reader);
    UseReaderMethods(reader, ReFS);
    UseDamageReport(reader, ReFS.Volumes, DamageOf);

    reader.ScanOrder = 10;
    reader.PartRecProbe = ReFSPartRecProbe;
    reader.ScanSubDriveSystem = fsReFS;
    reader.PartRecDoBeforeAnalyse = ReFSLooseBegin;
    reader.PartRecAnalyseSector = ReFSPartRecAnalyseSector;
    reader.PartRecDoAfterAnalyse = ReFSLooseEnd;
    // A tree page of version 2 and later.
    reader.ScanSectorSignatures.push_back({ProbeBytes(REFS_PAGE_SIGNATURE_AT, "MSB+"), ProbeValue(REFS_PAGE_ZERO_AT, 4, 0)});
    // A version 1 page: its fixed words.
    reader.ScanSectorSignatures.push_back({ProbeValue(REFS_PAGE_V1_ZERO_AT, 8, 0), ProbeValue(REFS_PAGE_V1_ONE_AT, 8, 1),
                                           ProbeValue(REFS_PAGE_V1_ZERO2_AT, 8, 0)});
    reader.GetAreas = ReFSAreas;
    // The row is moved away here, so every field and hook has to be set before this call.
    AddFileSystemReader(std::move(reader));
}
