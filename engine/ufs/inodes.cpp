// UFS inodes: kind, size and times of UFS1 (128-byte) and UFS2 (256-byte)
// inodes, and the fragment runs behind their direct and indirect pointers.
#include <algorithm>
#include <array>

#include "engine/e_uGeneral.h"
#include "engine/ufs/e_uUFS.h"

namespace {

// Gathers a file's fragments from its pointers, in file order. Each pointer
// names one UFS block (FragCount fragments) by its first fragment; 0 is a
// hole. A pointer at or past the volume's end stops the list there.
class TPointerWalk {
public:
    TPointerWalk(PDriveInfo drive, const TUFSInfo& info, int64_t fragments, TBlockRuns& runs)
        : drive_(drive), info_(info), remaining_(fragments), runs_(runs),
          blockBytes_(info.BlockSize * info.FragCount), perBlock_(blockBytes_ / UFSPointerSize(info.UFS2)),
          readBudget_(info.TotalBlocks / info.FragCount + 1)
    {
    }

    // What stopped the list short; Ok when it is whole.
    TUFSStatus Status() const { return status_; }

    // The inode's direct pointers; false once the file is complete or the list ends.
    bool Direct(std::span<const int64_t> pointers)
    {
        for (const int64_t pointer : pointers)
            if (!Take(pointer)) return false;
        return true;
    }

    // The pointers under an indirect pointer of the given depth (1 single, 2 double, 3 triple).
    bool Indirect(int64_t pointer, int depth)
    {
        if (remaining_ <= 0) return false;
        if (pointer == 0) {
            // A hole over everything the indirect block would map.
            int64_t span = info_.FragCount;
            for (int d = 0; d < depth && span < remaining_; ++d)
                span = span > remaining_ / perBlock_ ? remaining_ : span * perBlock_;
            const int64_t n = std::min(span, remaining_);
            AppendBlockRun(runs_, HOLE_RUN, n);
            remaining_ -= n;
            return remaining_ > 0;
        }
        if (pointer < 0 || pointer > info_.TotalBlocks - info_.FragCount) return Stop(TUFSStatus::OutOfRange);
        if (--readBudget_ < 0) return Stop(TUFSStatus::Cycle);
        // One buffer per depth, kept for the walk: a deeper block is read while this one is in use.
        std::vector<uint8_t>& block = blocks_[depth - 1];
        block.resize(static_cast<size_t>(blockBytes_));
        if (ReadVolumeBytes(drive_, BlockGeometryOf(*drive_, info_.BlockSize), pointer * info_.BlockSize, blockBytes_,
                            block.data()) > 0)
            return Stop(TUFSStatus::ReadFailed);
        for (int64_t i = 0; i < perBlock_; ++i) {
            const int64_t next = UFSIndirectPointer(block, i, info_.UFS2, info_.BigEndian);
            if (!(depth == 1 ? Take(next) : Indirect(next, depth - 1))) return false;
        }
        return true;
    }

private:
    bool Take(int64_t pointer)
    {
        if (remaining_ <= 0) return false;
        const int64_t n = std::min(info_.FragCount, remaining_);
        if (pointer == 0) {
            AppendBlockRun(runs_, HOLE_RUN, n);
        } else {
            if (pointer < 0 || pointer > info_.TotalBlocks - n) return Stop(TUFSStatus::OutOfRange);
            AppendBlockRun(runs_, pointer, n);
        }
        remaining_ -= n;
        return true;
    }
    bool Stop(TUFSStatus why)
    {
        if (remaining_ > 0) status_ = why;
        remaining_ = 0;
        return false;
    }

    PDriveInfo drive_;
    const TUFSInfo& info_;
    int64_t remaining_;
    TBlockRuns& runs_;
    int64_t blockBytes_, perBlock_, readBudget_;
    std::vector<uint8_t> blocks_[UFS_INDIRECT_LEVELS];
    TUFSStatus status_ = TUFSStatus::Ok;
};

TDateTime StampTime(const TUFSStamp& s)
{
    return UnixTimeToLocal(s.Seconds, s.Nanoseconds < 1000000000 ? s.Nanoseconds : 0);
}

}  // namespace

bool TUFS::ReadInode(PDriveInfo drive, int64_t inode, bool followPointers, TUFSInode& result)
{
    result = TUFSInode();
    if (!drive || !IsSystemFilled(*drive)) return false;
    TUFSInfo& info = UFSInfoOf(*drive);
    if (inode <= 0) return false;
    const int64_t group = inode / info.InodesPerGroup, index = inode % info.InodesPerGroup;
    if (group >= info.TotalGroups) return false;
    const int64_t inodeSize = UFSInodeSize(info.UFS2);
    const int64_t at = (UFSGroupStart(info, group) + info.OffsetInodes) * info.BlockSize + index * inodeSize;
    if (at + inodeSize > info.TotalBlocks * info.BlockSize) return false;
    std::array<uint8_t, UFS2_INODE_SIZE> raw{};
    const TBlockGeometry g = BlockGeometryOf(*drive, info.BlockSize);
    TUFSInodeFields n;
    if (ReadVolumeBytes(drive, g, at, inodeSize, raw.data()) > 0 ||
        !DecodeUFSInodeFields(raw, 0, info.UFS2, info.BigEndian, n)) {
        info.Damage.CountInode(TUFSStatus::ReadFailed);
        return false;
    }
    result.FileType = UFSFileTypeOf(n.Mode >> 12);
    if (result.FileType != uftDirectory && result.FileType != uftRegularFile) return false;
    result.Links = n.Links;
    result.Size = n.Size;
    result.dtAccessed = StampTime(n.Accessed);
    result.dtModified = StampTime(n.Modified);
    result.dtChanged = StampTime(n.Changed);
    // UFS1 keeps no birth time.
    result.dtCreated = n.HasCreated ? StampTime(n.Created) : result.dtChanged;
    if (result.Size < 0) {
        info.Damage.CountInode(TUFSStatus::BadValue);
        return false;
    }
    if (!followPointers) return true;
    int64_t fragments = result.Size / info.BlockSize + (result.Size % info.BlockSize ? 1 : 0);
    // A folder's size is whole 512-byte chunks; one that is not is damaged,
    // and the fragments the inode holds are walked (no more than its direct pointers name).
    if (result.FileType == uftDirectory && result.Size % 512 != 0 && n.SectorsHeld > 0)
        fragments = std::max(fragments, std::min<int64_t>(n.SectorsHeld / std::max<int64_t>(info.BlockSize / 512, 1),
                                                          UFS_DIRECT_POINTERS * int64_t(info.FragCount)));
    TPointerWalk walk(drive, info, fragments, result.Runs);
    if (walk.Direct(n.Direct))
        for (int depth = 1; depth <= UFS_INDIRECT_LEVELS; ++depth)
            if (!walk.Indirect(n.Indirect[depth - 1], depth)) break;
    if (walk.Status() != TUFSStatus::Ok) info.Damage.CountInode(walk.Status());
    return true;
}
