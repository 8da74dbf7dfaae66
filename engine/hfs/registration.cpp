// The HFS+ row of the reader table.
#include "engine/e_uGeneral.h"
#include "engine/base/e_uReaderMethods.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/hfs/e_uHFS.h"

namespace {

// Turns the counters gathered while reading into the report's figures and reasons. Unreadable
// bytes, or a sweep of the leaves, are listed but do not by themselves mark the volume as damaged.
TDamageReport DamageOf(const THFSInfo& info, const TDriveInfo&)
{
    TDamageReport report;
    const THFSDamage& d = info.Damage;
    report.DamagedRecords = d.DamagedNodes + d.RepeatedNodes;
    // Counted in units of 512 bytes whatever the drive's sector size, rounded down: 1300 bytes
    // give 2.
    report.UnreadableSectors = d.UnreadableBytes / 512;
    report.AddCount(d.DamagedNodes, "damaged catalog nodes" + DamageCauses(d.NodeFaults, HFSStatusName));
    report.AddCount(d.RepeatedNodes, "repeated node pointers");
    report.AddCount(d.BadSizes, "files whose data fork size cannot be true");
    if (d.ShortCatalog) report.AddReason("catalog extents incomplete");
    if (d.CatalogExtentCut) report.AddReason("catalog extent runs past the volume's end, cut");
    if (d.UnreachedRecords > 0)
        report.AddReason(std::to_string(d.UnreachedRecords) +
                         " leaf records the catalog header counts not reached from its root, " +
                         std::to_string(d.ChainedRecords) + " of them read along the leaf chain");
    if (d.LeavesSwept) report.AddReason("catalog tree damaged, leaf nodes read one by one");
    report.AddCount(d.UnreadableBytes, "unreadable bytes");
    report.Damaged = d.ShortCatalog || d.CatalogExtentCut || d.RepeatedNodes > 0 || d.DamagedNodes > 0 ||
                     d.BadSizes > 0 || d.UnreachedRecords > 0;
    return report;
}

}  // namespace

// Builds the reader's description and hands it to the table at the end. The reader is moved there,
// so everything must be set before that call.
void RegisterHFSReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsHFS, "HFS+"}};
    reader.MountTypes = {{"hfsplus", fsHFS}};
    reader.AllocationUnit = auBlocks;
    reader.MaxAllocationBytes = int64_t(0x80000000);  // a 32-bit block size, a power of two
    reader.FilesHaveAttributes = false;
    {
        TRecognitionProbe probe = MakeProbe(20, 0, fsHFS, &THFS::IsPartition, {{0, 2048, true}});
        // Decides whether a header found at a candidate place describes a volume of the drive's
        // size. Only the raw fields are decoded, so no drive's state is involved.
        probe.CopyFits = [](std::span<const uint8_t> buf, int64_t at, int64_t driveBytes) {
            THFSVolumeHeaderFields header;
            if (!DecodeHFSVolumeHeaderFields(buf, at + HFS_VOLUME_HEADER_OFFSET, header)) return false;
            const int64_t blockSize = header.BlockSize, blocks = header.TotalBlocks;
            // The division keeps the product below from overflowing, and the tests before it keep
            // the divisor from being zero.
            if (blockSize <= 0 || blocks <= 0 || blocks > INT64_MAX / blockSize) return false;
            return VolumeFillsDrive(blocks * blockSize, driveBytes, 512);
        };
        // Either signature will do: H+ marks plain HFS+, HX its HFSX variant, both at the start of
        // the volume header.
        probe.Signatures = {{ProbeBytes(HFS_VOLUME_HEADER_OFFSET, "H+")}, {ProbeBytes(HFS_VOLUME_HEADER_OFFSET, "HX")}};
        reader.Probes.push_back(std::move(probe));
    }
    UsePerDriveState(reader, HFS.Volumes, &THFSInfo::SectorsPerBlock, CopyAllButDamage<THFSInfo>);
    UseSavedHFSBlock(reader);
    UseReaderMethods(reader, HFS);
    UseDamageReport(reader, HFS.Volumes, DamageOf);

    reader.ScanOrder = 30;
    reader.PartRecProbe = HFSPartRecProbe;
    reader.PartRecWindowSignatures = THFS::PartRecWindowSignatures;
    reader.GetAreas = HFSAreas;
    AddFileSystemReader(std::move(reader));
}
