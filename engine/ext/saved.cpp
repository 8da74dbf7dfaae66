// The ext2/3/4 block of a saved drive record.
#include "engine/ext/e_uExtX.h"
#include "engine/savedanalysis/readerblock.h"

namespace {

void Write(dai::TWriter& w, const TExtXInfo& x)
{
    w.Int(x.SuperBlockSector, 8);
    w.Int(x.TotalInodeCount, 4);
    w.Int(x.TotalBlockCount, 8);
    w.Int(x.FreeBlockCount, 8);
    w.Int(x.BlockSize, 4);
    w.Int(x.BlocksPerGroup, 4);
    w.Int(x.InodesPerGroup, 4);
    w.Stamp(x.LastMountTime);
    w.Text2(x.LastMountPath);
    w.Int(x.InodeSize, 2);
    w.Int(x.FlexibleBlockGroupsSize, 4);
    w.Int(x.GroupDescriptorsRecordSize, 2);
    w.Bool(false);  // extended attributes in inodes: not kept by this reader
    w.Int(x.Journal.Inode, 4);
    w.Int(x.Journal.Size, 8);
    w.Int(x.Journal.BlockSize, 4);
    w.Int(x.Journal.BlocksCount, 4);
    w.Bool(x.Journal.JBD2_FEATURE_INCOMPAT_64BIT);
    w.Bool(x.Journal.JBD2_FEATURE_INCOMPAT_CSUM_V2);
    w.Bool(x.Journal.JBD2_FEATURE_INCOMPAT_CSUM_V3);
    dai::WriteArray(w, x.Groups, [&](const TExtXGroup& g) {
        w.Bool(g.HasSuperBlockCopy);
        w.Int(g.BlockBitmapLocation, 8);
        w.Int(g.InodeBitmapLocation, 8);
        w.Int(g.InodesLocation, 8);
        w.Int(0, 8);  // the first data block of the group: not kept
        w.Int(0, 4);  // the inode bitmap: read from the volume when needed
        dai::WriteArray(w, g.DataBitmap, [&](uint8_t b) { w.Int(b, 1); });
    });
}

bool Read(dai::TReader& r, TExtXInfo& x)
{
    bool attributes = false;
    int64_t dataLocation = 0;
    std::vector<uint8_t> inodeBitmap;
    r.IntInto(8, x.SuperBlockSector);
    r.IntInto(4, x.TotalInodeCount);
    r.IntInto(8, x.TotalBlockCount);
    r.IntInto(8, x.FreeBlockCount);
    r.IntInto(4, x.BlockSize);
    r.IntInto(4, x.BlocksPerGroup);
    r.IntInto(4, x.InodesPerGroup);
    r.Stamp(x.LastMountTime);
    r.Text(2, x.LastMountPath);
    r.IntInto(2, x.InodeSize);
    r.IntInto(4, x.FlexibleBlockGroupsSize);
    r.IntInto(2, x.GroupDescriptorsRecordSize);
    r.Bool(attributes);
    r.IntInto(4, x.Journal.Inode);
    r.IntInto(8, x.Journal.Size);
    r.IntInto(4, x.Journal.BlockSize);
    r.IntInto(4, x.Journal.BlocksCount);
    r.Bool(x.Journal.JBD2_FEATURE_INCOMPAT_64BIT);
    r.Bool(x.Journal.JBD2_FEATURE_INCOMPAT_CSUM_V2);
    r.Bool(x.Journal.JBD2_FEATURE_INCOMPAT_CSUM_V3);
    return dai::ReadArray(r, 1 + 8 * 4 + 4 + 4, x.Groups, [&](TExtXGroup& g) {
        r.Bool(g.HasSuperBlockCopy);
        r.IntInto(8, g.BlockBitmapLocation);
        r.IntInto(8, g.InodeBitmapLocation);
        r.IntInto(8, g.InodesLocation);
        r.IntInto(8, dataLocation);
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
