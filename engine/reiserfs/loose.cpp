// ReiserFS leaves met by a full scan outside every ReiserFS volume found: a
// volume whose superblock is lost still holds its tree's leaves, each with
// the items that name, describe and hold its objects. The leaves are kept
// while the scan runs (block numbers from the scanned drive's start, in
// blocks of 4096 bytes, the only size the format is used with); at the end
// their objects go, as deleted files, to a ReiserFS sub-drive of their own.
#include <algorithm>

#include "engine/e_uAnalyse.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uReadSectors.h"
#include "engine/e_uSubDrives.h"
#include "engine/reiserfs/e_uReiserFS.h"

namespace {

constexpr int64_t kLooseBlock = 4096;
// Leaves kept during one scan.
constexpr size_t kMaxLooseLeaves = size_t(1) << 22;

struct TLooseLeaves {
    std::vector<int64_t> Blocks;  // from the scanned drive's start
};

TLooseLeaves Loose;

}  // namespace

bool IsReiserFSLooseLeaf(std::span<const uint8_t> block)
{
    if (block.size() < size_t(kLooseBlock)) return false;
    // Level 1, some items, and the right key's bytes zero as a leaf keeps them.
    if (block[0] != 1 || block[1] != 0 || (block[2] == 0 && block[3] == 0)) return false;
    if (std::any_of(block.begin() + 8, block.begin() + 24, [](uint8_t b) { return b != 0; })) return false;
    std::vector<TReiserFSItem> items;
    return DecodeReiserFSLeaf(block.first(size_t(kLooseBlock)), true, items) && !items.empty();
}

void ReiserFSPartRecDoBeforeAnalyse() { Loose = TLooseLeaves(); }

void ReiserFSPartRecAnalyseSectors(const TByteDynArray& buf, TDriveContext scanned, int64_t deviceSector)
{
    try {
        const int64_t bps = DriveSectorSize(scanned.Drive);
        if (bps <= 0) return;
        const int64_t size = static_cast<int64_t>(buf.size());
        // The window's first byte from the drive's start, and the first block boundary in it.
        const int64_t from = (deviceSector - scanned.Drive.FirstSector) * bps;
        for (int64_t p = (kLooseBlock - from % kLooseBlock) % kLooseBlock; p + kLooseBlock <= size; p += kLooseBlock) {
            if (buf[size_t(p)] != 1) continue;  // most blocks end here
            if (!IsReiserFSLooseLeaf(std::span<const uint8_t>(buf).subspan(size_t(p), size_t(kLooseBlock)))) continue;
            if (Loose.Blocks.size() < kMaxLooseLeaves) Loose.Blocks.push_back((from + p) / kLooseBlock);
        }
    } catch (...) {
    }
}

void ReiserFSPartRecDoAfterAnalyse(TDriveContext scanned)
{
    TLooseLeaves kept;
    std::swap(kept, Loose);
    try {
        if (!IsAnalysing || kept.Blocks.empty()) return;
        const int64_t bps = DriveSectorSize(scanned.Drive);
        if (bps <= 0 || kLooseBlock % bps != 0) return;
        // A volume found by its superblock walked its own tree.
        std::erase_if(kept.Blocks, [&](int64_t b) {
            return PartRecFoundVolumeAt(scanned.Drive.FirstSector + b * kLooseBlock / bps, fsReiserFS) >= 0;
        });
        if (kept.Blocks.empty()) return;
        const int64_t driveBytes = scanned.Drive.SectorsCount * bps;
        const int32_t sub = PartRecAddSubdrive(scanned.Number, fsReiserFS);
        if (Drives.IsWrongNumber(sub)) return;
        TDriveInfo& d = Drives.List[size_t(sub)];
        if (d.BytesPerSector <= 0) d.BytesPerSector = bps;
        d.FirstSector = scanned.Drive.FirstSector;
        d.SectorsCount = scanned.Drive.SectorsCount;
        TReiserFSInfo& info = ReiserFSInfoOf(d);
        info = TReiserFSInfo();
        info.BlockSize = kLooseBlock;
        info.TotalBlockCount = driveBytes / kLooseBlock;
        // No tree to walk: a height, bitmap count and version that only mark the layout as known.
        info.TreeHeight = 2;
        info.BitmapNumber = 1;
        info.Version = 2;
        info.SectorsPerBlock = kLooseBlock / bps;
        info.LooseLeaves = true;
        ReiserFS.AnalyseLooseLeaves({d, sub}, kept.Blocks);
    } catch (...) {
    }
}
