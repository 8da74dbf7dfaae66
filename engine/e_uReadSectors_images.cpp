// Reading the compressed own image format and mapping VMDK grains.
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "engine/e_uGeneral.h"
#include "engine/e_uReadSectors.h"
#include "engine/e_uReadSectors_internal.h"
#include "platform/BlockSource.h"

namespace {

constexpr int64_t kBlockSize = 65536;
// Header: "DSK FILE", region size, block count; the entry table follows.
constexpr int64_t kHeaderSize = 24;

// File offset of a table entry; -1 for a value that no writer produces.
int64_t EntryOffset(int64_t entry)
{
    if (entry == INT64_MIN) return -1;
    const int64_t offset = entry < 0 ? -entry : entry;
    return offset < kHeaderSize ? -1 : offset;
}

// Decodes block `index` into `block` (kBlockSize bytes, zero-filled first).
// Returns the valid bytes at its start; 0 when the block is unreadable.
int64_t DecodeBlock(IBlockSource& source, const TDiskImage& image, size_t index, std::vector<uint8_t>& stored,
                    std::vector<uint8_t>& block)
{
    std::fill(block.begin(), block.end(), 0);
    const int64_t start = EntryOffset(image.Table[index]);
    if (start < 0) return 0;
    // The stored size is the distance to the next block; when that entry is
    // damaged, a block takes at most 64 KiB up to the end of the file.
    const int64_t fileSize = source.Size();
    int64_t end = index + 1 < image.Table.size() ? EntryOffset(image.Table[index + 1]) : image.CompressedFileSize;
    if (end <= start) end = fileSize >= 0 ? fileSize : start + kBlockSize;
    if (fileSize >= 0) end = std::min(end, fileSize);
    if (end <= start) return 0;
    const int64_t storedSize = std::min(end - start, kBlockSize);

    const int64_t got = source.ReadAt(start, stored.data(), storedSize);
    if (got <= 0) return 0;
    if (image.Table[index] > 0) {
        const TByteDynArray decoded =
            DecompressLZNT1(std::span<const uint8_t>(stored.data(), size_t(got)), kBlockSize);
        const int64_t n = std::min<int64_t>(int64_t(decoded.size()), kBlockSize);
        std::memcpy(block.data(), decoded.data(), size_t(n));
        return n;
    }
    std::memcpy(block.data(), stored.data(), size_t(got));
    return got;
}

}  // namespace

int64_t ReadCompressedRange(IBlockSource& source, const TDiskImage& image, uint8_t* out, int64_t offset,
                            int64_t length, const TReadNotes& notes)
{
    if (length <= 0) return 0;
    std::memset(out, 0, size_t(length));
    if (offset < 0) {
        notes.Unreadable(0, length);
        return 0;
    }
    const int64_t end = offset + length;
    const int64_t firstBlock = offset / kBlockSize;
    const int64_t lastBlock = (end - 1) / kBlockSize;
    const int64_t blocks = int64_t(image.Table.size());

    std::vector<uint8_t> stored, block;
    int64_t delivered = 0;
    for (int64_t i = firstBlock; i <= lastBlock && i < blocks; ++i) {
        if (block.empty()) {
            stored.resize(kBlockSize);
            block.resize(kBlockSize);
        }
        const int64_t valid = DecodeBlock(source, image, size_t(i), stored, block);
        const int64_t blockStart = i * kBlockSize;
        const int64_t from = std::max(offset, blockStart);
        const int64_t to = std::min(end, blockStart + kBlockSize);
        const int64_t good = std::max(from, std::min(to, blockStart + valid));
        if (good > from) {
            std::memcpy(out + (from - offset), block.data() + (from - blockStart), size_t(good - from));
            delivered += good - from;
        }
        notes.Unreadable(good - offset, to - good);
    }
    // Blocks the table lacks were never stored, or were cut off.
    if (lastBlock >= blocks) {
        const int64_t from = std::max(offset, blocks * kBlockSize);
        notes.Unreadable(from - offset, end - from);
    }
    return delivered;
}

bool MapVMwareSector(const TVMwareInfo& info, std::string& device, int64_t& sector, bool& unallocated,
                     int64_t* sectorsLeftInGrain)
{
    unallocated = false;
    const int64_t grainSize = info.GrainSize > 0 ? info.GrainSize : 128;
    for (const TVMwareFile& file : info.Files) {
        if (file.SectorsCount <= 0 || sector < file.StartingSector) continue;
        const int64_t rel = sector - file.StartingSector;
        if (rel >= file.SectorsCount) continue;
        if (sectorsLeftInGrain)
            *sectorsLeftInGrain = std::min(grainSize - rel % grainSize, file.SectorsCount - rel);

        // The list holds the first grain of each run, in ascending order. A
        // sector before the first listed grain lies in a leading unallocated run.
        const int64_t grain = rel / grainSize;
        const auto next = std::upper_bound(file.Grains.begin(), file.Grains.end(), grain,
                                           [](int64_t g, const TVMwareGrain& e) { return g < int64_t(e.Number); });
        if (next == file.Grains.begin() || next[-1].Location == 0) {
            unallocated = true;
            return true;
        }
        const TVMwareGrain& run = next[-1];
        device = file.strPath;
        sector = rel - int64_t(run.Number) * grainSize + int64_t(run.Location);
        return true;
    }
    return false;
}
