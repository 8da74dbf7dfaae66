// The ext2/3/4 block of a saved drive record.
#include "engine/ext/e_uExtX.h"
#include "engine/savedanalysis/readerblock.h"

namespace {

// The superblock's geometry; then the last mount; then the inode and
// descriptor sizes and whether inodes hold extended attributes (not kept by
// this reader).
constexpr dai::TFields kGeometry{
    dai::Field(&TExtXInfo::SuperBlockSector, 8), dai::Field(&TExtXInfo::TotalInodeCount, 4),
    dai::Field(&TExtXInfo::TotalBlockCount, 8),  dai::Field(&TExtXInfo::FreeBlockCount, 8),
    dai::Field(&TExtXInfo::BlockSize, 4),        dai::Field(&TExtXInfo::BlocksPerGroup, 4),
    dai::Field(&TExtXInfo::InodesPerGroup, 4)};
constexpr dai::TFields kSizes{dai::Field(&TExtXInfo::InodeSize, 2), dai::Field(&TExtXInfo::FlexibleBlockGroupsSize, 4),
                              dai::Field(&TExtXInfo::GroupDescriptorsRecordSize, 2), dai::NotKept<TExtXInfo>(1)};
constexpr dai::TFields kJournal{
    dai::Field(&TExtXJournal::Inode, 4),
    dai::Field(&TExtXJournal::Size, 8),
    dai::Field(&TExtXJournal::BlockSize, 4),
    dai::Field(&TExtXJournal::BlocksCount, 4),
    dai::Field(&TExtXJournal::JBD2_FEATURE_INCOMPAT_64BIT, 1),
    dai::Field(&TExtXJournal::JBD2_FEATURE_INCOMPAT_CSUM_V2, 1),
    dai::Field(&TExtXJournal::JBD2_FEATURE_INCOMPAT_CSUM_V3, 1)};
// A group's places; its first data block is not kept.
constexpr dai::TFields kGroup{
    dai::Field(&TExtXGroup::HasSuperBlockCopy, 1), dai::Field(&TExtXGroup::BlockBitmapLocation, 8),
    dai::Field(&TExtXGroup::InodeBitmapLocation, 8), dai::Field(&TExtXGroup::InodesLocation, 8),
    dai::NotKept<TExtXGroup>(8)};

void Write(dai::TWriter& w, const TExtXInfo& x)
{
    kGeometry.Write(w, x);
    w.Stamp(x.LastMountTime);
    w.Text2(x.LastMountPath);
    kSizes.Write(w, x);
    kJournal.Write(w, x.Journal);
    dai::WriteArray(w, x.Groups, [&](const TExtXGroup& g) {
        kGroup.Write(w, g);
        w.Int(0, 4);  // the inode bitmap: read from the volume when needed
        dai::WriteArray(w, g.DataBitmap, [&](uint8_t b) { w.Int(b, 1); });
    });
}

bool Read(dai::TReader& r, TExtXInfo& x)
{
    std::vector<uint8_t> inodeBitmap;
    kGeometry.Read(r, x);
    r.Stamp(x.LastMountTime);
    r.Text(2, x.LastMountPath);
    kSizes.Read(r, x);
    kJournal.Read(r, x.Journal);
    return dai::ReadArray(r, 1 + 8 * 4 + 4 + 4, x.Groups, [&](TExtXGroup& g) {
        kGroup.Read(r, g);
        return dai::ReadArray(r, 1, inodeBitmap, [&](uint8_t& b) { return r.IntInto(1, b); }) &&
               dai::ReadArray(r, 1, g.DataBitmap, [&](uint8_t& b) { return r.IntInto(1, b); });
    });
}

// Described from the superblock and the group descriptors again; the loaded
// block must name the same volume. The blocks the analysis claimed per group
// (metadata, folders walked) come from the block where a map has the group's
// size.
bool Use(TDriveContext drive, TExtXInfo& loaded)
{
    if (loaded.BlockSize <= 0) return false;
    // A volume the scan read through a copy of its superblock is read there first.
    if (loaded.SuperBlockSector > 0) ExtXInfoOf(drive.Drive).SuperBlockSector = loaded.SuperBlockSector;
    if (!ExtX.GetDriveInfo(&drive.Drive, true)) return false;
    TExtXInfo* state = ExtX.Volumes.Find(drive.Drive);
    if (!state || state->BlockSize != loaded.BlockSize || state->TotalBlockCount != loaded.TotalBlockCount ||
        state->InodesPerGroup != loaded.InodesPerGroup)
        return false;
    // The journal's description, read again as the analysis read it.
    if (loaded.Journal.Size > 0) ExtX.ReadJournalSuperblock(&drive.Drive);
    if (state->Groups.size() == loaded.Groups.size()) {
        const size_t mapBytes = (state->BlocksPerGroup + 7) / 8;
        for (size_t g = 0; g < state->Groups.size(); ++g)
            if (loaded.Groups[g].DataBitmap.size() <= mapBytes)
                state->Groups[g].DataBitmap = std::move(loaded.Groups[g].DataBitmap);
    }
    return true;
}

}  // namespace

void UseSavedExtBlock(TFileSystemReader& reader) { UseSavedBlock(reader, ExtX.Volumes, 6, Write, Read, Use); }
