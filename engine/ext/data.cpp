// Ext file data: the runs of the file's inode (or of its older copy in the
// journal) resolved once into the cache, served with holes as zeros.
#include <algorithm>
#include <cstring>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/ext/e_uExtX.h"

bool TExtX::LoadFileBlocks(PDriveInfo drive, const TFile& file)
{
    const TFileInfo& f = file.FileInfo;
    if (FLastDataBlocks.Holds(*drive, f.FirstCluster, f.JournalPosition)) return true;
    if (!IsSystemFilled(*drive) && !GetDriveInfo(drive, true)) return false;
    TExtXInfo& info = ExtXInfoOf(*drive);
    if (info.Groups.empty() && !FillGroups(drive, false)) return false;
    TExtInode inode;
    if (f.JournalPosition > 0) {
        TExtInode journal;
        if (info.Journal.Inode == 0 || !ReadInode(drive, info.Journal.Inode, journal)) return false;
        TByteDynArray copy;
        ReadRunsData(drive, BlockGeometryOf(*drive, info.BlockSize), journal.DataBlocks, journal.Size, f.JournalPosition,
                     info.InodeSize, 0, copy);
        // Its indirect blocks and tree nodes as the journal held them at the
        // copy's transaction; what it logged is read when the first is needed.
        TExtInodeContext context = InodeContext(drive);
        int32_t order = -1;
        bool looked = false;
        context.ReadBlock = [&, volume = std::move(context.ReadBlock)](int64_t block, std::vector<uint8_t>& out) {
            if (!looked) {
                looked = true;
                const TExtJournalLog::TCopy* at = LoadJournalLog(drive) ? journalLog_.At(f.JournalPosition) : nullptr;
                if (at) order = at->Order;
            }
            return (order >= 0 && ReadLoggedBlock(drive, block, order, out)) || volume(block, out);
        };
        if (!DecodeExtInode(copy, 0, context, inode)) return false;
    } else if (!ReadInodeNamed(drive, f.FirstCluster, f.blnFolder ? ftDirectory : ftRegularFile, inode) &&
               // A file the walk read as its name's kind, another than its inode's.
               !(f.Overwritten == owDamaged && !f.blnFolder && ReadInodeAs(drive, f.FirstCluster, ftRegularFile, inode))) {
        return false;
    }
    FLastDataBlocks.Set(*drive, f.FirstCluster, f.JournalPosition, std::move(inode.DataBlocks),
                        std::move(inode.InlineData));
    return true;
}

TFileRunsSource TExtX::FileRuns(PDriveInfo drive, const TFile& file)
{
    if (!LoadFileBlocks(drive, file)) return {};
    TExtXInfo& info = ExtXInfoOf(*drive);
    return {&FLastDataBlocks, info.BlockSize, &info.Damage.UnreadableBytes, true};
}

void TExtX::ClearMemory()
{
    EndJournalScan();
    journalLog_.Clear();
    FLastDataBlocks.Clear();
    TByteDynArray().swap(ScanBuffer);
    inodeTable_.Clear();
    zeroedFiles_.clear();
    directoryRuns_.clear();
}
