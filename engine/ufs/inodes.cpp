// UFS inodes: kind, size and times of UFS1 (128-byte) and UFS2 (256-byte)
// inodes, and the fragment runs behind their direct and indirect pointers.
#include <algorithm>

#include "engine/e_uGeneral.h"
#include "engine/ufs/e_uUFS.h"

namespace {

TUFSFileType TypeOfMode(int64_t mode)
{
    switch ((mode & 0xF000) >> 12) {
    case 1: return uftFIFO;
    case 2: return uftCharacterDevice;
    case 4: return uftDirectory;
    case 6: return uftBlockDevice;
    case 8: return uftRegularFile;
    case 10: return uftSymbolicLink;
    case 12: return uftSocket;
    default: return uftUnknown;
    }
}

// Gathers a file's fragments from its pointers, in file order. Each pointer
// names one UFS block (FragCount fragments) by its first fragment; 0 is a
// hole. A pointer at or past the volume's end stops the list there.
class TPointerWalk {
public:
    TPointerWalk(PDriveInfo drive, const TUFSInfo& info, int64_t fragments, TBlockRuns& runs)
        : drive_(drive), info_(info), remaining_(fragments), runs_(runs),
          width_(info.UFS2 ? 8 : 4), blockBytes_(info.BlockSize * info.FragCount),
          perBlock_(blockBytes_ / width_), readBudget_(info.TotalBlocks / info.FragCount + 1)
    {
    }

    bool Complete() const { return remaining_ <= 0; }
    bool Damaged() const { return damaged_; }

    // Pointers of the inode or an indirect block; false once the file is complete or the list ends.
    bool Pointers(std::span<const uint8_t> buf, int64_t at, int64_t count)
    {
        for (int64_t i = 0; i < count; ++i) {
            if (remaining_ <= 0) return false;
            const int64_t pointer = Pointer(buf, at + i * width_);
            const int64_t n = std::min(info_.FragCount, remaining_);
            if (pointer == 0) {
                AppendBlockRun(runs_, HOLE_RUN, n);
            } else {
                if (pointer < 0 || pointer > info_.TotalBlocks - n) return Stop();
                AppendBlockRun(runs_, pointer, n);
            }
            remaining_ -= n;
        }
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
        if (pointer < 0 || pointer > info_.TotalBlocks - info_.FragCount || --readBudget_ < 0) return Stop();
        std::vector<uint8_t> block(static_cast<size_t>(blockBytes_));
        if (ReadVolumeBytes(drive_, BlockGeometryOf(*drive_, info_.BlockSize), pointer * info_.BlockSize, blockBytes_,
                            block.data()) > 0)
            return Stop();
        if (depth == 1) return Pointers(block, 0, perBlock_);
        for (int64_t i = 0; i < perBlock_; ++i)
            if (!Indirect(Pointer(block, i * width_), depth - 1)) return false;
        return true;
    }

private:
    int64_t Pointer(std::span<const uint8_t> buf, int64_t at) const
    {
        return ReadBufferValue(buf, info_.BigEndian ? boBigEndian : boLittleEndian, at, width_);
    }
    bool Stop()
    {
        damaged_ = remaining_ > 0;
        remaining_ = 0;
        return false;
    }

    PDriveInfo drive_;
    const TUFSInfo& info_;
    int64_t remaining_;
    TBlockRuns& runs_;
    int64_t width_, blockBytes_, perBlock_, readBudget_;
    bool damaged_ = false;
};

}  // namespace

bool TUFS::ReadInode(PDriveInfo drive, int64_t inode, bool followPointers, TUFSInode& result)
{
    result = TUFSInode();
    try {
        if (!drive || !IsSystemFilled(*drive)) return false;
        TUFSInfo& info = UFSInfoOf(*drive);
        if (inode <= 0) return false;
        const int64_t group = inode / info.InodesPerGroup, index = inode % info.InodesPerGroup;
        if (group >= info.TotalGroups) return false;
        const int64_t inodeSize = info.UFS2 ? 256 : 128;
        const int64_t at = (UFSGroupStart(info, group) + info.OffsetInodes) * info.BlockSize + index * inodeSize;
        if (at + inodeSize > info.TotalBlocks * info.BlockSize) return false;
        std::vector<uint8_t> buf(static_cast<size_t>(inodeSize));
        const TBlockGeometry g = BlockGeometryOf(*drive, info.BlockSize);
        if (ReadVolumeBytes(drive, g, at, inodeSize, buf.data()) > 0) {
            ++info.Damage.DamagedInodes;
            return false;
        }
        const TByteOrder order = info.BigEndian ? boBigEndian : boLittleEndian;
        auto v = [&](int64_t offset, int64_t n) { return ReadBufferValue(buf, order, offset, n); };
        result.FileType = TypeOfMode(v(0, 2));
        if (result.FileType != uftDirectory && result.FileType != uftRegularFile) return false;
        result.Links = static_cast<int32_t>(v(2, 2));
        const auto stamp = [](int64_t seconds, int64_t ns) {
            return UnixTimeToLocal(seconds, ns >= 0 && ns < 1000000000 ? ns : 0);
        };
        if (info.UFS2) {
            result.Size = v(16, 8);
            result.dtAccessed = stamp(v(32, 8), v(68, 4));
            result.dtModified = stamp(v(40, 8), v(64, 4));
            result.dtChanged = stamp(v(48, 8), v(72, 4));
            result.dtCreated = stamp(v(56, 8), v(76, 4));
        } else {
            result.Size = v(8, 8);
            result.dtAccessed = stamp(static_cast<int32_t>(v(16, 4)), v(20, 4));
            result.dtModified = stamp(static_cast<int32_t>(v(24, 4)), v(28, 4));
            result.dtChanged = stamp(static_cast<int32_t>(v(32, 4)), v(36, 4));
            // UFS1 keeps no birth time.
            result.dtCreated = result.dtChanged;
        }
        if (result.Size < 0) {
            ++info.Damage.DamagedInodes;
            return false;
        }
        if (!followPointers) return true;
        const int64_t fragments = result.Size / info.BlockSize + (result.Size % info.BlockSize ? 1 : 0);
        TPointerWalk walk(drive, info, fragments, result.Runs);
        const int64_t width = info.UFS2 ? 8 : 4, direct = info.UFS2 ? 112 : 40, indirect = info.UFS2 ? 208 : 88;
        if (walk.Pointers(buf, direct, 12))
            for (int depth = 1; depth <= 3; ++depth)
                if (!walk.Indirect(v(indirect + (depth - 1) * width, width), depth)) break;
        if (walk.Damaged()) ++info.Damage.DamagedInodes;
        return true;
    } catch (...) {
        return false;
    }
}
