// The XFS row of the reader table.
#include <cstdio>

#include "engine/base/e_uReaderTable.h"
#include "engine/xfs/e_uXFS.h"

namespace {

// Puts the damage noted while reading a volume into words, and registers XFS with the engine's
// table of file system readers. RegisterXFSReader fills one row with probes, signatures and
// callbacks, DamageOf among them, and moves it into the table as its last step. DamageOf changes
// nothing: it works from the TXFSInfo that the row ties to XFS.Volumes, so it can tell only what
// earlier reading has stored there.
TDamageReport DamageOf(const TXFSInfo& info, const TDriveInfo&)
{
    const TXFSDamage& d = info.Damage;
    std::vector<std::string> more;
    // GetDriveInfo moves the sector above zero when it falls back to a copy and keeps the
    // primary's status beside it; both together mean the copy stood in.
    if (info.SuperBlockSector > 0 && info.PrimarySuperblock != TXFSStatus::Ok)
        more.push_back(std::string("superblock damaged (") + DamageStatusName(info.PrimarySuperblock) + "), copy used");
    if (info.LooseLayout) more.push_back("superblocks lost, layout inferred from loose inodes and folders");
    if (d.SectorSizeMismatch) more.push_back("sector size differs from the superblock's");
    if (d.AGBlocksLogWrong) more.push_back("superblock's AG block bits do not fit its AG size");
    if (d.CutShort) more.push_back("volume reaches past the end of its source");
    if (d.UnknownIncompat != 0) {
        // Room for "0x", eight hex digits and the closing zero.
        char bits[16];
        std::snprintf(bits, sizeof bits, "0x%X", unsigned(d.UnknownIncompat));
        more.push_back(std::string("unknown incompatible features ") + bits + ", read as the known layout");
    }
    if (d.FileTypeBitClear) more.push_back("file-type feature bit clear on a version 5 volume, file types read");
    if (!d.ForkOffsetInodes.empty())
        more.push_back(std::to_string(d.ForkOffsetInodes.size()) +
                       " inodes whose attribute fork offset cuts their data fork, the offset ignored");
    if (!d.ChecksumInodes.empty())
        more.push_back(std::to_string(d.ChecksumInodes.size()) + " inodes whose checksum fails, read as they stand");
    if (d.RootMisplaced) more.push_back(d.RootMissing ? "root folder not found" : "root inode damaged, root found by search");
    if (d.LostInodesFromLog > 0)
        more.push_back(std::to_string(d.LostInodesFromLog) +
                       " entries whose inode cannot be read, listed as the log last holds them");
    TDamageReport report = UnixDamageReport({d.DamagedInodes, d.DamagedDirectoryBlocks, d.UnreadableBytes,
                                             d.DirectoryLoop, DamageCauses(d.InodeFaults),
                                             DamageCauses(d.DirectoryBlockFaults)},
                                            more);
    report.AddCount(d.UnreachedFolders, "folders in use that no folder names, listed in the lost and found");
    report.AddCount(d.BrokenInodeTrees, "groups whose inode tree could not be read whole");
    // Adds to what UnixDamageReport decided and never clears it. A new damage field has to be
    // named here to count by itself; a text in the list above does not do that in this function.
    report.Damaged = report.Damaged || d.DamagedInodes > 0 || d.DamagedDirectoryBlocks > 0 || d.RootMisplaced ||
                     d.AGBlocksLogWrong || d.CutShort || d.UnknownIncompat != 0 ||
                     d.FileTypeBitClear || !d.ForkOffsetInodes.empty() || !d.ChecksumInodes.empty() ||
                     d.LostInodesFromLog > 0 || d.UnreachedFolders > 0 ||
                     d.BrokenInodeTrees > 0;
    return report;
}

}  // namespace

void RegisterXFSReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsXFS, "XFS"}};
    reader.MountTypes = {{"xfs", fsXFS}};
    reader.AllocationUnit = auBlocks;
    // The same limit CheckXFSSuperblock sets for blocks and directory blocks; the two have to
    // change together.
    reader.MaxAllocationBytes = int64_t(64) * 1024;  // blocks up to 64 KiB
    reader.FilesHaveAttributes = false;
    reader.Probes.push_back(MakeProbe(40, 0, fsXFS, &TXFS::IsPartition));
    // Applies to the probe pushed last, so it has to follow its push_back directly.
    reader.Probes.back().Signatures = {{ProbeBytes(0, "XFSB")}};
    UsePerDriveState(reader, XFS.Volumes, &TXFSInfo::SectorsPerBlock, CopyAllButDamage<TXFSInfo>);
    UseSavedXFSBlock(reader);
    UseDamageReport(reader, XFS.Volumes, DamageOf);
    UseUnixReaderMethods(reader, XFS);
    reader.ScanOrder = 50;
    // The two callbacks belong together: the probe notes the sector of a group's copy, and the
    // second returns it, as it also does for GetDriveInfo when the primary is damaged.
    reader.PartRecProbe = XFSPartRecProbe;
    reader.FoundStructureSector = XFSFoundSuperblockSector;
    reader.ScanSubDriveSystem = fsXFS;
    reader.PartRecDoBeforeAnalyse = XFSLooseBegin;
    reader.PartRecAnalyseSector = XFSPartRecAnalyseSector;
    reader.PartRecDoAfterAnalyse = XFSLooseEnd;
    // An inode core in one of the sector's 256-byte pieces (sectors up to 64 KiB),
    // a directory data block or a group header.
    for (int32_t piece = 0; piece < 65536; piece += 256) reader.ScanSectorSignatures.push_back({ProbeBytes(piece, "IN")});
    // These marks are looked for at the sector's start only, while the inode mark above is tried
    // at 65536 / 256 = 256 offsets.
    for (const char* magic : {"XD2B", "XD2D", "XDB3", "XDD3", "XAGF"})
        reader.ScanSectorSignatures.push_back({ProbeBytes(0, magic)});
    reader.GetAreas = XFSAreas;
    AddFileSystemReader(std::move(reader));
}
