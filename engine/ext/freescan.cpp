#include "engine/ext/freescan.h"

#include <algorithm>

#include "engine/sectors/e_uReadSectors.h"

namespace {
// Bytes read at once: large windows, as the scan reads most of the free
// space. The blocks after a directory block that continue it are looked for
// within its window.
constexpr int64_t kScanWindowBytes = int64_t(512) << 10;
// Fruitless blocks the scan reads at most, shared by the groups.
constexpr int64_t kScanMisses = 32768;

// Whether blocks from `first` on lie past the end of the drive or of its
// source (a volume that claims more blocks than its image holds): so does
// every block after them, and the scan ends there.
bool PastSourceEnd(PDriveInfo drive, const TBlockGeometry& geometry, int64_t first, int64_t count)
{
    std::vector<uint8_t> probe(static_cast<size_t>(count * geometry.BlockSize));
    TReadReport report;
    ReadVolumeBytes(drive, geometry, first * geometry.BlockSize, count * geometry.BlockSize, probe.data(), 0, &report);
    const int64_t bytes = count * geometry.BlockSize;
    return report.OutsideBytes >= bytes || report.SourceEndBytes >= bytes;
}
}  // namespace

int64_t ExtFreeScanLimit(const TExtXInfo& info)
{
    int64_t mapped = 0;
    for (const TExtXGroup& g : info.Groups) mapped += g.DataBitmap.empty() ? 0 : 1;
    return std::max<int64_t>(kScanMisses / std::max<int64_t>(mapped, 1), 1);
}

void ScanExtFreeGroup(PDriveInfo drive, const TExtXInfo& info, int64_t g, int64_t limit,
                      const std::vector<uint8_t>* claimed, TByteDynArray& chunk, const std::function<bool()>& stop,
                      TExtFreeGroup& out)
{
    out = TExtFreeGroup();
    const TExtXGroup& group = info.Groups[g];
    const int64_t bs = info.BlockSize, perGroup = info.BlocksPerGroup;
    const TBlockGeometry geometry = BlockGeometryOf(*drive, bs);
    const int64_t window = std::max<int64_t>(kScanWindowBytes / bs, 1);
    chunk.resize(static_cast<size_t>(window * bs));
    const int64_t first = g * perGroup + info.FirstDataBlock;
    const int64_t count = std::min(perGroup, info.TotalBlockCount - first);
    // The group's own bitmap says which blocks are free; an unreadable or
    // uninitialised one counts every block as free.
    std::vector<uint8_t>& bitmap = out.Bitmap;
    bitmap.assign(static_cast<size_t>(bs), 0);
    if (group.BlockBitmapLocation && !(group.Flags & EXT_BG_BLOCK_UNINIT))
        ReadVolumeBytes(drive, geometry, group.BlockBitmapLocation * bs, bs, bitmap.data());
    if (PastSourceEnd(drive, geometry, first, 1)) {
        out.CutShort = out.Ends = true;
        return;
    }
    // Eight blocks at a time: free in the group's bitmap and not yet claimed
    // by a file, a folder or metadata.
    const int64_t claims = claimed ? static_cast<int64_t>(claimed->size()) : 0;
    const auto freeBits = [&](int64_t byte) {
        const uint8_t used = byte < bs ? bitmap[byte] : 0;
        const uint8_t taken = byte < claims ? (*claimed)[byte] : 0;
        return static_cast<uint8_t>(~(used | taken));
    };
    const auto candidate = [&](int64_t q) { return (freeBits(q / 8) >> (q % 8)) & 1; };
    const auto nextCandidate = [&](int64_t q) {
        while (q < count && !candidate(q)) {
            if (q % 8 == 0 && freeBits(q / 8) == 0) q += 8;
            else ++q;
        }
        return std::min(q, count);
    };
    std::vector<TExtDirectoryEntry> entries, more;
    int64_t misses = 0;
    for (int64_t q = nextCandidate(0); q < count && misses <= limit && !stop(); q = nextCandidate(q)) {
        int64_t n = 1;
        while (q + n < count && n < window && candidate(q + n)) ++n;
        TReadReport report;
        ReadVolumeBytes(drive, geometry, (first + q) * bs, n * bs, chunk.data(), 0, &report);
        if (report.OutsideBytes >= n * bs || report.SourceEndBytes >= n * bs) {
            out.Ends = true;
            return;
        }
        for (int64_t i = 0; i < n && misses <= limit; ++i) {
            entries.clear();
            const auto block = std::span<const uint8_t>(chunk).subspan(i * bs, bs);
            if (!ParseExtDirectoryBlock(block, info.TotalInodeCount, true, entries)) {
                ++misses;
                continue;
            }
            misses = 0;
            TExtFreeGroup::TFind find;
            find.First = first + q + i;
            find.Count = 1;
            // The blocks after it that still parse belong to the same folder.
            TExtDirRecord dot;
            DecodeExtDirRecord(block, 0, dot);
            find.Key = dot.Inode;
            while (i + 1 < n) {
                const auto next = std::span<const uint8_t>(chunk).subspan((i + 1) * bs, bs);
                more.clear();
                if (DecodeExtDirRecord(next, 0, dot) && dot.NameLength == 1 && !dot.Name.empty() && dot.Name[0] == '.')
                    break;  // another folder's first block
                if (!ParseExtDirectoryBlock(next, info.TotalInodeCount, false, more) || more.empty()) break;
                entries.insert(entries.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
                ++i;
                ++find.Count;
            }
            for (TExtDirectoryEntry& e : entries) e.Deleted = true;
            find.Entries = std::move(entries);
            out.Finds.push_back(std::move(find));
        }
        q += n;
    }
}

bool ExtClaimsFreeBlocks(const TExtXInfo& info, int64_t g, const std::vector<uint8_t>& claimed,
                         const TExtFreeGroup& scan)
{
    const int64_t first = g * int64_t(info.BlocksPerGroup) + info.FirstDataBlock;
    const int64_t count = std::min<int64_t>(info.BlocksPerGroup, info.TotalBlockCount - first);
    for (int64_t byte = 0; byte * 8 < count && byte < static_cast<int64_t>(claimed.size()); ++byte) {
        const uint8_t used = byte < static_cast<int64_t>(scan.Bitmap.size()) ? scan.Bitmap[byte] : 0;
        uint8_t extra = static_cast<uint8_t>(claimed[byte] & ~used);
        if (count - byte * 8 < 8) extra &= static_cast<uint8_t>((1u << (count - byte * 8)) - 1);
        if (extra) return true;
    }
    return false;
}

TExtFreeScansAhead::TExtFreeScansAhead(PDriveInfo drive, const TExtXInfo& info)
    : Drive(drive->Identity), drive_(drive), info_(info), limit_(ExtFreeScanLimit(info)),
      states_(info.Groups.size(), TState::None), scans_(info.Groups.size())
{
    // Groups the scan may read; one never allocated from (as its flag says) is left to the walk.
    for (size_t g = 0; g < info.Groups.size(); ++g)
        if (!info.Groups[g].DataBitmap.empty() && !(info.UninitGroups && (info.Groups[g].Flags & EXT_BG_BLOCK_UNINIT)))
            states_[g] = TState::Waiting;
}

void TExtFreeScansAhead::Run(TByteDynArray& chunk, const std::function<bool()>& stop)
{
    for (size_t g = 0; g < states_.size() && !stop(); ++g) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (states_[g] != TState::Waiting) continue;
            states_[g] = TState::Running;
        }
        ScanExtFreeGroup(drive_, info_, int64_t(g), limit_, nullptr, chunk, stop, scans_[g]);
        const std::lock_guard<std::mutex> lock(mutex_);
        states_[g] = stop() ? TState::Taken : TState::Done;
        done_.notify_all();
    }
    // What was not begun is the walk's.
    const std::lock_guard<std::mutex> lock(mutex_);
    for (TState& state : states_)
        if (state == TState::Waiting) state = TState::Taken;
    done_.notify_all();
}

bool TExtFreeScansAhead::Take(int64_t g, TExtFreeGroup& out)
{
    if (g < 0 || g >= static_cast<int64_t>(states_.size())) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    TState& state = states_[size_t(g)];
    if (state == TState::Waiting || state == TState::None) {
        state = TState::Taken;
        return false;
    }
    done_.wait(lock, [&] { return state != TState::Running; });
    if (state != TState::Done) return false;
    state = TState::Taken;
    out = std::move(scans_[size_t(g)]);
    return true;
}
