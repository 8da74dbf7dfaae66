// The ext row of the reader table.
#include "engine/base/e_uReaderMethods.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/ext/e_uExtX.h"

namespace {

// Registers the ext2, ext3 and ext4 reader and words the damage report of its volumes.
// RegisterExtXReader fills one reader with its names, a recognition probe and the hooks for state,
// saved records, partition search and structure checks, then hands it to the table as its last
// step. DamageOf and CopyLayout are passed along as callbacks. Both work on the per-drive record
// that ExtX.Volumes keeps, so the report shows what reading and analysis have tallied there by the
// time it is asked for.
TDamageReport DamageOf(const TExtXInfo& info, const TDriveInfo&)
{
    TDamageReport report;
    const TExtXDamage& d = info.Damage;
    report.DamagedRecords = d.BadGroupDescriptors + d.DamagedInodes + d.DamagedDirectoryBlocks;
    // Whole sectors only: 1000 unreadable bytes count as 1 sector and 500 as none, though the byte
    // count is still reported below.
    report.UnreadableSectors = d.UnreadableBytes / 512;
    // A sector above zero means a backup is in use. GetDriveInfo sets PrimarySuperblock only when
    // it tries the primary itself, so a run that starts from a recorded copy leaves the earlier
    // status standing, and Ok gets the wording without a cause.
    if (info.SuperBlockSector > 0)
        report.AddReason(info.PrimarySuperblock == TExtStatus::Ok
                             ? std::string("superblock damaged, backup used")
                             : std::string("superblock damaged (") + DamageStatusName(info.PrimarySuperblock) +
                                   "), backup used");
    report.AddCount(d.DescriptorBlocksFromCopies, "group descriptor blocks damaged, backup used");
    report.AddCount(d.DescriptorsFromCopy, "group descriptors placing their tables wrong, backup's places used");
    if (d.RootNotDirectory)
        report.AddReason(d.RootFoundByScan ? "root inode damaged, root folder found by search" : "root inode damaged");
    if (d.CutShort) report.AddReason("volume reaches past the end of its source");
    report.AddCount(d.BadGroupDescriptors, "damaged group descriptors");
    report.AddCount(d.DamagedInodes, "damaged inodes" + DamageCauses(d.InodeFaults));
    report.AddCount(d.DamagedDirectoryBlocks, "damaged directory blocks" + DamageCauses(d.DirectoryBlockFaults));
    report.AddCount(d.NamesWithoutInode, "names whose inode is not in use");
    report.AddCount(d.SizesCut, "files whose size lies past any volume, its low 32 bits taken");
    report.AddCount(d.KindsDamaged, "inodes in use whose mode names no kind or another than their name's, read as their name's kind");
    report.AddCount(d.KindsContradicted, "names whose type their inode's mode contradicts");
    report.AddCount(d.ChecksumsFailed, "inodes in use failing their checksum, their files named damaged");
    report.AddCount(d.BlocksFreeInBitmap, "files or folders holding blocks the block bitmap calls free");
    report.AddCount(d.OddNames, "names of control characters only or holding a NUL or '/', kept sanitised");
    if (d.DirectoryLoop) report.AddReason("directory loop");
    report.AddCount(d.UnreachedFolders, "folders in use that no folder names, listed in the lost and found");
    if (!d.Journal.empty()) report.AddReason(d.Journal);
    report.AddCount(d.UnreadableBytes, "unreadable bytes");
    // Damaged inodes, damaged directory blocks and unreadable bytes are counted and given as
    // reasons, but do not set this flag by themselves. A new damage counter that should set it has
    // to be added here as well as to the reasons.
    report.Damaged = d.BadGroupDescriptors > 0 || d.DirectoryLoop || info.SuperBlockSector > 0 ||
                     d.DescriptorBlocksFromCopies > 0 || d.DescriptorsFromCopy > 0 || d.RootNotDirectory || d.CutShort || d.NamesWithoutInode > 0 || d.SizesCut > 0 ||
                     d.KindsDamaged > 0 || d.KindsContradicted > 0 || d.ChecksumsFailed > 0 || d.BlocksFreeInBitmap > 0 || d.OddNames > 0 ||
                     d.LiveDirectoryBlocks > 0 || d.UnreachedFolders > 0 || d.JournalFromReservedInode;
    return report;
}

// The layout only: not the groups' scan maps nor the damage found.
void CopyLayout(const TExtXInfo& from, TExtXInfo& to)
{
    // Copies the whole record and then strips it, so a field added to TExtXInfo is carried over
    // unless it is cleared here. The groups stay in place with their locations; only their maps
    // are emptied.
    to = from;
    for (TExtXGroup& g : to.Groups) g.DataBitmap.clear();
    to.Damage = TExtXDamage();
}

}  // namespace

void RegisterExtXReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsExt2, "Ext2"}, {fsExt3, "Ext3"}, {fsExt4, "Ext4"}};
    reader.GroupName = "Ext";
    reader.MountTypes = {{"ext2", fsExt2}, {"ext3", fsExt3}, {"ext4", fsExt4}};
    reader.AllocationUnit = auBlocks;
    reader.MaxAllocationBytes = int64_t(1024) << 6;  // the superblock names blocks up to 1024 << 6 bytes
    reader.FilesHaveAttributes = false;
    {
        TRecognitionProbe probe;
        probe.Order = 30;
        probe.StructureOffset = 1024;
        probe.Test = [](std::span<const uint8_t> buf, int64_t at) { return TExtX::GetFileSystem(buf, at); };
        // Recognition takes a superblock whose magic is wiped; the partition
        // search takes only one that still has it (ExtPartRecProbe).
        probe.Signatures = {{ProbeValue(56, 2, 0xEF53)}};
        // A primary superblock that is gone or contradicts itself: group 1's
        // copy, of a volume that fills the drive (mke2fs may drop a last
        // group too small to keep).
        for (int64_t place : ExtFirstCopyPlaces()) probe.Copies.push_back({0, place, false});
        // The size test divides instead of multiplying, so a huge block count cannot overflow. For
        // a 1 GiB drive with 4096-byte blocks (262144 of them), 8192 inodes per group of 256 bytes
        // make a table of 512 blocks, so a volume up to 768 blocks short still fits.
        probe.CopyFits = [](std::span<const uint8_t> buf, int64_t at, int64_t driveBytes) {
            TExtSuperblock sb;
            if (!DecodeExtSuperblock(buf, at, true, sb) || sb.BlocksCount > driveBytes / sb.BlockSize) return false;
            // What a dropped last group leaves: less than its inode table and a few blocks more.
            const int64_t tableBlocks = int64_t(sb.InodesPerGroup) * sb.InodeSize / sb.BlockSize;
            return driveBytes / sb.BlockSize - sb.BlocksCount <= tableBlocks + 256;
        };
        // at is the offset in the buffer and position the place the copy must claim for itself.
        // Group 3 with 32768 blocks of 4096 bytes and first block 0 must be at 402653184. Group
        // number 0 is refused, since it marks the primary.
        probe.CopyPlaced = [](std::span<const uint8_t> buf, int64_t at, int64_t position) {
            TExtSuperblock sb;
            return DecodeExtSuperblock(buf, at, true, sb) && sb.BlockGroupNr > 0 &&
                   (int64_t(sb.BlockGroupNr) * sb.BlocksPerGroup + sb.FirstDataBlock) * sb.BlockSize == position;
        };
        reader.Probes.push_back(std::move(probe));
    }
    UsePerDriveState(reader, ExtX.Volumes, &TExtXInfo::SectorsPerBlock, CopyLayout);
    UseSavedExtBlock(reader);
    UseReaderMethods(reader, ExtX);
    UseDamageReport(reader, ExtX.Volumes, DamageOf);

    // Passes false, so this hook fills the layout record without loading the group table.
    reader.GetDriveInfo = [](TDriveContext drive) { return ExtX.GetDriveInfo(&drive.Drive, false); };
    reader.ScanOrder = 40;
    reader.PartRecProbe = ExtPartRecProbe;
    UseWindowPass(reader, ExtPartRecDoBeforeAnalyse, ExtPartRecAnalyseSectors, ExtPartRecWindowSignatures,
                  ExtPartRecDoAfterAnalyse);
    reader.GetAreas = ExtAreas;
    reader.CheckStructures = ExtCheckStructures;
    // The reader is moved away here, so every field and hook must be set before this line.
    AddFileSystemReader(std::move(reader));
}
