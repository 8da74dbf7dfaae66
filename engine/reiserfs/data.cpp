// ReiserFS file data: the leaves named in the file's entry read again, the
// pointers of its indirect items (full blocks; 0 is a hole) followed by the
// bytes of its direct items (the tail).
#include <algorithm>
#include <array>

#include "engine/e_uGeneral.h"
#include "engine/reiserfs/e_uReiserFS.h"

namespace {

// The leaves an entry names: its list, or the leaf its first sector gives
// and, when fragmented, the block after it.
std::span<const int64_t> ReiserFSLeavesOf(const TFileInfo& f, int64_t sectorsPerBlock, std::array<int64_t, 2>& pair)
{
    if (!f.FirstClusters.empty()) return f.FirstClusters;
    if (f.FirstSector < 0 || sectorsPerBlock <= 0 || f.FirstSector % sectorsPerBlock != 0) return {};
    pair = {f.FirstSector / sectorsPerBlock, f.FirstSector / sectorsPerBlock + 1};
    return {pair.data(), f.blnFragmented ? size_t(2) : size_t(1)};
}

}  // namespace

bool TReiserFS::LoadFileData(PDriveInfo drive, const TFile& file)
{
    const TFileInfo& f = file.FileInfo;
    if (!f.FirstClusters.empty() && FLastFileData.Holds(*drive, f.FirstCluster, f.FirstClusters.front())) return true;
    if (!IsSystemFilled(*drive) && !GetDriveInfo(drive)) return false;
    const TReiserFSInfo& info = ReiserFSInfoOf(*drive);
    std::array<int64_t, 2> pair{};
    const std::span<const int64_t> leaves = ReiserFSLeavesOf(f, info.SectorsPerBlock, pair);
    const int64_t variant = leaves.empty() ? 0 : leaves.front();
    if (FLastFileData.Holds(*drive, f.FirstCluster, variant)) return true;
    const TBlockGeometry g = BlockGeometryOf(*drive, info.BlockSize);
    TBlockRuns runs;
    TByteDynArray tail;
    std::vector<uint8_t> block(static_cast<size_t>(info.BlockSize));
    std::vector<TReiserFSItem> items;
    for (const int64_t leaf : leaves) {
        // A leaf reused since, or unreadable, ends the file there.
        if (leaf <= 0 || leaf >= info.TotalBlockCount) break;
        if (ReadVolumeBytes(drive, g, leaf * info.BlockSize, info.BlockSize, block.data()) > 0) break;
        if (!DecodeReiserFSLeaf(block, false, items)) break;
        for (const TReiserFSItem& item : items) {
            if (item.ObjectID != static_cast<uint32_t>(f.FirstCluster)) continue;
            if (item.Type == ritIndirect) {
                const auto body = std::span<const uint8_t>(block).subspan(size_t(item.Offset), size_t(item.Length));
                for (int64_t k = 0; k < item.Length / REISERFS_POINTER_SIZE; ++k) {
                    const int64_t pointer = ReiserFSIndirectPointer(body, k);
                    AppendBlockRun(runs, pointer > 0 && pointer < info.TotalBlockCount ? pointer : HOLE_RUN, 1);
                }
            } else if (item.Type == ritDirect) {
                tail.insert(tail.end(), block.begin() + item.Offset, block.begin() + item.Offset + item.Length);
            }
        }
    }
    FLastFileData.Set(*drive, f.FirstCluster, variant, std::move(runs), std::move(tail));
    return true;
}

void TReiserFS::GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                            int32_t incDataSector, TReadReport* report)
{
    result.clear();
    const int64_t fileSize = file.FileInfo.aSize;
    if (!drive || file.FileInfo.blnFolder || start < 0 || size <= 0 || start >= fileSize) return;
    if (!LoadFileData(drive, file)) return;
    TReiserFSInfo& info = ReiserFSInfoOf(*drive);
    const int64_t blockBytes = BlockRunsLength(FLastFileData.Runs) * info.BlockSize;
    const int64_t inBlocks = std::min(fileSize, blockBytes);
    if (start < inBlocks) {
        int64_t unreadable = 0;
        ReadRunsData(drive, BlockGeometryOf(*drive, info.BlockSize), FLastFileData.Runs, inBlocks, start, size,
                     incDataSector, result, report, &unreadable);
        info.Damage.UnreadableBlocks += unreadable / info.BlockSize;
    }
    // The tail follows the blocks.
    const int64_t at = start + static_cast<int64_t>(result.size());
    const TByteDynArray& tail = FLastFileData.Inline;
    if (at >= blockBytes && static_cast<int64_t>(result.size()) < size) {
        const int64_t from = at - blockBytes;
        const int64_t take = std::min({size - static_cast<int64_t>(result.size()), fileSize - at,
                                       static_cast<int64_t>(tail.size()) - from});
        if (take > 0) result.insert(result.end(), tail.begin() + from, tail.begin() + from + take);
    }
}

void TReiserFS::GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result)
{
    result.clear();
    if (!drive || file.FileInfo.blnFolder || !LoadFileData(drive, file)) return;
    const int64_t bs = ReiserFSInfoOf(*drive).BlockSize;
    const int64_t inBlocks = std::min(file.FileInfo.aSize, BlockRunsLength(FLastFileData.Runs) * bs);
    RunsToFragments(BlockGeometryOf(*drive, bs), FLastFileData.Runs, inBlocks, result);
}

int64_t TReiserFS::GetSizeOnDisk(PDriveInfo drive, const TFile& file)
{
    if (!drive || file.FileInfo.blnFolder || !LoadFileData(drive, file)) return file.FileInfo.aSize;
    const int64_t blocks = RunsSizeOnDisk(FLastFileData.Runs, ReiserFSInfoOf(*drive).BlockSize);
    return blocks > 0 ? blocks : static_cast<int64_t>(FLastFileData.Inline.size());
}

void TReiserFS::ClearMemory() { FLastFileData.Clear(); }
