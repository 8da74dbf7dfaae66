// ReiserFS deleted files whose blocks are in use again: the block bitmap as
// the volume stands once its journal's unflushed transactions are replayed
// (a volume copied while mounted keeps the latest bitmap blocks only there),
// and each deleted file's data blocks looked up in it.
#include <algorithm>
#include <unordered_map>

#include "engine/catalog/e_uFiles.h"
#include "engine/reiserfs/e_uReiserFS.h"
#include "foundation/uMessageLoop.h"

namespace {

// The journal's committed transactions the volume's blocks do not hold yet:
// each logged block's real place -> its newest copy's journal block.
std::unordered_map<int64_t, int64_t> UnflushedBlocks(PDriveInfo drive, const TReiserFSInfo& info,
                                                     const TBlockGeometry& g)
{
    std::unordered_map<int64_t, int64_t> latest;
    const int64_t bs = info.BlockSize, first = info.JournalBlock, size = info.JournalSize;
    if (first <= 0 || size <= 1 || bs <= 0) return latest;
    std::vector<uint8_t> block(static_cast<size_t>(bs)), commit(static_cast<size_t>(bs));
    // The journal header follows the journal's blocks.
    if (ReadVolumeBytes(drive, g, (first + size) * bs, bs, block.data()) > 0) return latest;
    TReiserFSJournalHeader header;
    if (!DecodeReiserFSJournalHeader(block, 0, header) || header.FirstUnflushedOffset >= size) return latest;
    const int64_t half = ReiserFSJournalHalf(bs);
    int64_t at = header.FirstUnflushedOffset;
    uint32_t last = header.LastFlushTransId;
    // Transactions follow each other, each a description block, its blocks and a commit block.
    for (int64_t walked = 0; walked < size;) {
        if (ReadVolumeBytes(drive, g, (first + at) * bs, bs, block.data()) > 0) break;
        TReiserFSJournalDescription desc;
        if (!DecodeReiserFSJournalDescription(block, desc) || desc.TransId <= last || desc.Length == 0 ||
            desc.Length > size - 2 || desc.MountId != header.MountId)
            break;
        const int64_t commitAt = (at + desc.Length + 1) % size;
        TReiserFSJournalCommit done;
        if (ReadVolumeBytes(drive, g, (first + commitAt) * bs, bs, commit.data()) > 0 ||
            !DecodeReiserFSJournalCommit(commit, done) || done.TransId != desc.TransId || done.Length != desc.Length)
            break;
        for (int64_t k = 0; k < desc.Length; ++k) {
            const uint32_t real = k < half ? ReiserFSRealBlock(desc.RealBlocks, k)
                                           : ReiserFSRealBlock(done.RealBlocks, k - half);
            if (real > 0 && real < info.TotalBlockCount) latest[real] = first + (at + 1 + k) % size;
        }
        last = desc.TransId;
        walked += desc.Length + 2;
        at = (commitAt + 1) % size;
    }
    return latest;
}

}  // namespace

bool TReiserFSBitmap::Load(PDriveInfo drive)
{
    const TReiserFSInfo& info = ReiserFSInfoOf(*drive);
    const int64_t bs = info.BlockSize, blocks = info.TotalBlockCount;
    bits_.clear();
    known_ = false;
    if (bs <= 0 || blocks <= 0 || info.LooseLeaves) return false;
    const TBlockGeometry g = BlockGeometryOf(*drive, bs);
    const std::unordered_map<int64_t, int64_t> unflushed = UnflushedBlocks(drive, info, g);
    const int64_t perBitmap = bs * 8;
    const int64_t bitmaps = (blocks + perBitmap - 1) / perBitmap;
    bits_.assign(static_cast<size_t>(bitmaps * bs), 0);
    for (int64_t i = 0; i < bitmaps; ++i) {
        // The first bitmap follows the superblock; each other one starts the blocks it maps.
        const int64_t place = i == 0 ? ReiserFSSuperblockBlock(bs) + 1 : i * perBitmap;
        const auto copy = unflushed.find(place);
        const int64_t from = copy != unflushed.end() ? copy->second : place;
        if (ReadVolumeBytes(drive, g, from * bs, bs, bits_.data() + i * bs) > 0) return false;
        if (i % 64 == 63) ProcessMessages();
    }
    known_ = true;
    return true;
}

bool TReiserFSBitmap::Used(int64_t block) const
{
    if (block < 0 || static_cast<uint64_t>(block >> 3) >= bits_.size()) return false;
    return bits_[static_cast<size_t>(block >> 3)] >> (block & 7) & 1;
}

void TReiserFS::MarkReusedDeleted(PDriveInfo drive, const std::vector<int64_t>& numbers)
{
    if (!drive || numbers.empty()) return;
    TReiserFSBitmap bitmap;
    bitmap.Load(drive);
    const int64_t bs = ReiserFSInfoOf(*drive).BlockSize;
    TFile file;
    for (const int64_t n : numbers) {
        if (!Files.Get(n, file) || file.FileInfo.blnFolder || !file.FileInfo.blnDeleted || file.FileInfo.aSize <= 0)
            continue;
        if (!LoadFileData(drive, file)) continue;
        // The blocks that hold the file's bytes (the tail lies in the leaf copy that named it).
        int64_t blocks = 0, taken = 0, left = (file.FileInfo.aSize + bs - 1) / bs;
        for (const TBlockRun& run : FLastFileData.Runs) {
            for (int64_t k = 0; k < run.Count && left > 0; ++k, --left) {
                if (run.Hole()) continue;
                ++blocks;
                taken += bitmap.Used(run.Start + k);
            }
        }
        if (blocks == 0) continue;
        // Without the bitmap nothing says whether the blocks stand: not offered as whole.
        const TOverwriteState state = !bitmap.Known() ? owPartly : taken >= blocks ? owWhole : taken > 0 ? owPartly : owNone;
        if (state != owNone) Files.SetOverwritten(n, state);
        ContinuePass();
    }
}
