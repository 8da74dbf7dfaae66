// The UFS row of the reader table.
#include "engine/base/e_uReaderMethods.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/ufs/e_uUFS.h"

namespace {

// Looks the drive's state up with Find, so a drive that has no UFS state yields an empty report.
// The texts gathered here reach the report in the order they are pushed. The Damaged flag is
// settled last, after the shared helper has built the counts and causes.
TDamageReport DamageOf(const TDriveInfo& drive)
{
    const TUFSInfo* info = UFS.Volumes.Find(drive);
    if (!info) return {};
    const TUFSDamage& d = info->Damage;
    std::vector<std::string> more;
    // A loose layout holds its group header's place only when a header was found.
    if (info->LooseLayout)
        more.push_back(info->OffsetGroupDescriptor != info->OffsetInodes
                           ? "superblocks lost, layout inferred from loose directories and cylinder-group headers"
                           : "superblocks lost, layout inferred from loose directories, size only as far as the "
                             "metadata read reaches");
    if (info->LooseNames)
        more.push_back("superblocks and inode tables lost: names from loose directories only, the volume's start and "
                       "size unknown (shown over the folders found)");
    // RootMissing only picks the wording; it is read when RootMisplaced is set and has no effect
    // without it.
    if (d.RootMisplaced) more.push_back(d.RootMissing ? "root folder not found" : "inode table offset damaged, root found by search");
    if (d.SuperblockFromCopy) more.push_back("primary superblock damaged, backup used");
    if (d.CutShort) more.push_back("volume reaches past the end of its source");
    if (d.FolderSizesWrong > 0)
        more.push_back(std::to_string(d.FolderSizesWrong) + " folders whose size is no whole number of chunks");
    if (d.FolderModesWrong > 0)
        more.push_back(std::to_string(d.FolderModesWrong) + " folders whose inode's mode is not a folder's");
    if (d.ControlNames > 0)
        more.push_back(std::to_string(d.ControlNames) + " names with control characters, kept as they are");
    // UnixDamageReport sets Damaged from the directory loop alone, so the conditions of this
    // reader have to be joined to it afterwards. A new reason added above needs its own term there
    // if it is to mark the volume as damaged.
    TDamageReport report = UnixDamageReport({d.DamagedInodes, d.DamagedDirectoryBlocks, d.UnreadableBytes,
                                             d.DirectoryLoop, DamageCauses(d.InodeFaults, UFSStatusName),
                                             DamageCauses(d.DirectoryBlockFaults, UFSStatusName)},
                                            more);
    // A folder block that holds no records lost the names it held.
    report.Damaged = report.Damaged || info->LooseLayout || info->LooseNames || d.RootMisplaced || d.CutShort ||
                     d.SuperblockFromCopy || d.DamagedDirectoryBlocks > 0 || d.FolderSizesWrong > 0 ||
                     d.FolderModesWrong > 0 || d.ControlNames > 0;
    return report;
}

// The magic at the superblock's end, in either byte order.
std::vector<TProbeSignature> MagicSignatures(uint32_t magic)
{
    constexpr int32_t kMagicAt = 1372;
    // The second signature is the same four bytes reversed: 0x00011954 is also looked for as
    // 0x54190100.
    return {{ProbeValue(kMagicAt, 4, magic)}, {ProbeValue(kMagicAt, 4, __builtin_bswap32(magic))}};
}

// Group 0's superblock copies, read when the primary fails.
std::vector<TStructureCopy> CopiesAt(const std::vector<int64_t>& offsets)
{
    std::vector<TStructureCopy> copies;
    for (const int64_t at : offsets) copies.push_back({0, at, false});
    return copies;
}

}  // namespace

// Fills one reader description and hands it over at the end. Signatures are set through
// Probes.back(), so each such line must directly follow the push of the probe it belongs to.
void RegisterUFSReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsUFS1, "UFS1"}, {fsUFS2, "UFS2"}};
    reader.GroupName = "UFS";
    reader.MountTypes = {{"ufs", fsUFS2}};
    reader.AllocationUnit = auBlocks;
    reader.MaxAllocationBytes = int64_t(64) * 1024;  // fragments no larger than a block, blocks up to 64 KiB
    reader.FilesHaveAttributes = false;
    // For a primary at 8 KiB the copy offsets work out as 16, 32 and 64 KiB: block sizes up to 16
    // KiB all round to the same place, and duplicates are dropped.
    reader.Probes.push_back(MakeProbe(70, kUFS1SuperblockOffset, fsUFS1, &TUFS::IsPartitionUFS1,
                                      CopiesAt(UFSFirstCopyOffsets(kUFS1SuperblockOffset))));
    reader.Probes.back().Signatures = MagicSignatures(0x00011954);
    // For a primary at 64 KiB the copies are tried at 72, 80, 96 and 128 KiB.
    reader.Probes.push_back(MakeProbe(80, kUFS2SuperblockOffset, fsUFS2, &TUFS::IsPartitionUFS2,
                                      CopiesAt(UFSFirstCopyOffsets(kUFS2SuperblockOffset))));
    reader.Probes.back().Signatures = MagicSignatures(0x19540119);
    // A UFS2 superblock can also have its primary at the UFS1 place. This probe accepts it only if
    // the superblock itself states that location, because the copy offsets include 64 KiB, where
    // the primary of the other UFS2 layout lies.
    reader.Probes.push_back(MakeProbe(81, kUFS1SuperblockOffset, fsUFS2, &TUFS::IsPartitionUFS2AtUFS1Place,
                                      CopiesAt(UFSFirstCopyOffsets(kUFS1SuperblockOffset))));
    reader.Probes.back().Signatures = MagicSignatures(0x19540119);
    UsePerDriveState(reader, UFS.Volumes, &TUFSInfo::SectorsPerFragment, CopyAllButDamage<TUFSInfo>);
    UseSavedUFSBlock(reader);
    reader.GetDamage = DamageOf;
    UseUnixReaderMethods(reader, UFS);
    reader.PartRecProbe = UFSPartRecProbe;
    reader.ScanOrder = 80;
    UseWindowPass(reader, UFSPartRecDoBeforeAnalyse, UFSPartRecAnalyseSectors, UFSPartRecWindowSignatures,
                  UFSPartRecDoAfterAnalyse);
    reader.GetAreas = UFSAreas;
    // The description is moved away here, so every field must be set before this call.
    AddFileSystemReader(std::move(reader));
}
