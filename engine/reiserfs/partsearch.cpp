// ReiserFS share of the partition search of a full scan: a superblock names
// a volume 64 KiB before it once the tree's root lies where it says. A copy
// logged in a journal names the volume too: the journal's header block,
// which follows the journal and repeats its parameters, tells where the
// journal and so the volume begin; without it, the transactions logged
// before the copy do, back to the journal's first block. The tree is then
// walked from the newest copy the journal holds. A copy inside the journal
// of a volume already found adds nothing.
#include <algorithm>

#include "engine/drives/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/reiserfs/e_uReiserFS.h"

namespace {

// Journal blocks read at once while looking for the header or the transactions.
constexpr int64_t kChunkBlocks = 256;

// Whether the device byte lies in the journal (its header block included) of
// a ReiserFS volume the scanned drive holds or the scan found.
bool InKnownJournal(const TDriveInfo& scanned, int64_t deviceByte)
{
    std::vector<int32_t> drives = scanned.SubDrives;
    drives.insert(drives.end(), PartRecInfo.Volumes.begin(), PartRecInfo.Volumes.end());
    for (const int32_t n : drives) {
        if (Drives.IsWrongNumber(n)) continue;
        const TDriveInfo& d = Drives.List[size_t(n)];
        const TReiserFSInfo* info = ReiserFS.Volumes.Find(d);
        if (d.FileSystem != fsReiserFS || !info || info->LooseLeaves || info->JournalBlock <= 0) continue;
        const int64_t bps = DriveSectorSize(d);
        if (bps <= 0) continue;
        const int64_t from = d.FirstSector * bps + info->JournalBlock * info->BlockSize;
        const int64_t to = from + info->JournalSize * info->BlockSize;
        if (deviceByte >= from && deviceByte <= to) return true;
    }
    return false;
}

// The device bytes [from, from + blocks x bs) clamped to the drive (whole
// sectors); False when unreadable.
bool ReadBlocks(TDriveInfo& drive, int64_t from, int64_t blocks, int64_t bs, TByteDynArray& out)
{
    out.clear();
    const int64_t bps = DriveSectorSize(drive);
    if (bps <= 0 || bs <= 0 || bs % bps != 0 || from % bps != 0) return false;
    const int64_t first = drive.FirstSector * bps, end = (drive.FirstSector + drive.SectorsCount) * bps;
    if (from < first) return false;
    const int64_t n = std::min(blocks, (end - from) / bs);
    if (n <= 0) return false;
    out.resize(size_t(n * bs));
    TReadReport report;
    return ReadSectors(&drive, from / bps, n * bs / bps, out.data(), &report) >= n * bs && !report.Damaged();
}

// The volume's start (device byte) from the journal's header block: it lies
// at most JournalSize blocks after a copy logged in the journal and repeats
// the superblock's journal parameters, its random number among them.
int64_t StartFromJournalHeader(TDriveInfo& drive, int64_t copyAt, const TReiserFSSuperblock& sb)
{
    const int64_t bs = sb.BlockSize, first = sb.Journal.FirstBlock, size = sb.Journal.Size;
    TByteDynArray chunk;
    for (int64_t d = 1; d <= size; d += kChunkBlocks) {
        if (!ReadBlocks(drive, copyAt + d * bs, std::min(kChunkBlocks, size - d + 1), bs, chunk)) return -1;
        for (int64_t k = 0; k * bs < static_cast<int64_t>(chunk.size()); ++k) {
            TReiserFSJournalHeader h;
            if (!DecodeReiserFSJournalHeader(chunk, k * bs, h)) break;
            const TReiserFSJournalParams& p = h.Params;
            if (p.FirstBlock != first || p.Size != size || p.Device != 0 || p.Magic != sb.Journal.Magic ||
                p.TransMax != sb.Journal.TransMax || h.FirstUnflushedOffset >= size)
                continue;
            return copyAt + (d + k) * bs - (first + size) * bs;
        }
    }
    return -1;
}

// The volume's start from the transactions logged before the copy: the
// furthest description block before it, back to a block of zeros, is taken
// as the journal's first block.
int64_t StartFromJournalDescriptions(TDriveInfo& drive, int64_t copyAt, const TReiserFSSuperblock& sb)
{
    const int64_t bs = sb.BlockSize, size = sb.Journal.Size;
    int64_t furthest = 0;
    TByteDynArray chunk;
    for (int64_t d = 1; d < size; d += kChunkBlocks) {
        // Blocks d .. d + n - 1 before the copy, read as one piece ending at block d.
        const int64_t before = (copyAt - drive.FirstSector * DriveSectorSize(drive)) / bs;  // blocks before it on the drive
        if (d > before) break;
        const int64_t n = std::min({kChunkBlocks, size - d, before - d + 1});
        const int64_t from = copyAt - (d + n - 1) * bs;
        if (!ReadBlocks(drive, from, n, bs, chunk) || static_cast<int64_t>(chunk.size()) != n * bs) break;
        bool zeros = false;
        for (int64_t k = n - 1; k >= 0 && !zeros; --k) {
            const auto block = std::span<const uint8_t>(chunk).subspan(size_t(k * bs), size_t(bs));
            if (IsReiserFSJournalDescription(block)) furthest = d + (n - 1 - k);
            zeros = std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; });
        }
        if (zeros) break;
    }
    if (furthest == 0) return -1;
    return copyAt - furthest * bs - int64_t(sb.Journal.FirstBlock) * bs;
}

// The newest superblock the journal holds of the volume at `start`: the
// copy logged by the transaction of the highest id whose commit block
// matches its description block. Older copies may name a root since
// reused. -1 when none is found.
int64_t NewestJournalCopy(TDriveInfo& drive, int64_t start, const TReiserFSInfo& info)
{
    const int64_t bs = info.BlockSize, size = info.JournalSize;
    const int64_t journalAt = start + info.JournalBlock * bs;
    const uint32_t sbBlock = static_cast<uint32_t>(ReiserFSSuperblockBlock(bs));
    struct TLogged {
        uint32_t TransId;
        int64_t Description, Length, Copy;  // journal blocks
    };
    std::vector<TLogged> logged;
    TByteDynArray chunk;
    for (int64_t i = 0; i < size; i += kChunkBlocks) {
        if (!ReadBlocks(drive, journalAt + i * bs, std::min(kChunkBlocks, size - i), bs, chunk)) return -1;
        for (int64_t k = 0; k * bs < static_cast<int64_t>(chunk.size()); ++k) {
            TReiserFSJournalDescription d;
            const auto block = std::span<const uint8_t>(chunk).subspan(size_t(k * bs), size_t(bs));
            if (!DecodeReiserFSJournalDescription(block, d) || d.Length == 0 || d.Length >= size) continue;
            // The description's half of the list is enough: the superblock is logged early.
            const int64_t listed = std::min<int64_t>(d.Length, ReiserFSJournalHalf(bs));
            for (int64_t j = 0; j < listed; ++j) {
                if (ReiserFSRealBlock(d.RealBlocks, j) != sbBlock) continue;
                logged.push_back({d.TransId, i + k, d.Length, (i + k + 1 + j) % size});
                break;
            }
        }
    }
    std::sort(logged.begin(), logged.end(), [](const TLogged& a, const TLogged& b) { return a.TransId > b.TransId; });
    for (const TLogged& t : logged) {
        TByteDynArray block;
        TReiserFSJournalCommit commit;
        if (!ReadBlocks(drive, journalAt + (t.Description + 1 + t.Length) % size * bs, 1, bs, block) ||
            !DecodeReiserFSJournalCommit(block, commit) || commit.TransId != t.TransId || commit.Length != t.Length)
            continue;
        TReiserFSInfo copy;
        if (!ReadBlocks(drive, journalAt + t.Copy * bs, 1, bs, block) || !DecodeReiserFSSuperblock(block, 0, copy) ||
            copy.BlockSize != bs || copy.JournalBlock != info.JournalBlock || copy.JournalSize != size)
            continue;
        return journalAt + t.Copy * bs;
    }
    return -1;
}

}  // namespace

bool ReiserFSPartRecProbe(const TByteDynArray&, int64_t, TDriveContext scanned, int64_t sector, TDriveInfo& candidate)
{
    TScannedSector read;
    if (!PartRecReadScannedSector(scanned.Drive, sector, REISERFS_SUPERBLOCK_SIZE, read)) return false;
    const int64_t bps = read.BytesPerSector, here = read.DeviceByte;
    TReiserFSInfo info;
    TReiserFSSuperblock sb;
    if (!DecodeReiserFSSuperblock(read.Bytes, 0, info) || !DecodeReiserFSSuperblockFields(read.Bytes, 0, sb))
        return false;
    if (InKnownJournal(scanned.Drive, here)) return false;
    const int64_t driveStart = scanned.Drive.FirstSector * bps;
    const int64_t bs = info.BlockSize;
    int64_t start = here - kReiserFSSuperblockOffset;
    bool inPlace = false;
    if (start >= driveStart && start % bps == 0) {
        // The root: a node of the tree's height (a leaf when the tree is one leaf high).
        TByteDynArray root;
        TReiserFSBlockHead head;
        inPlace = PartRecReadBytes(scanned.Drive, start + info.RootBlock * bs, REISERFS_BLOCK_HEAD_SIZE, root) &&
                  DecodeReiserFSBlockHead(root, 0, head) && head.Level >= 1 && head.Level < info.TreeHeight &&
                  head.ItemCount != 0;
    }
    if (!inPlace) {
        // A copy the journal logged: it lies whole-block aligned inside the journal.
        if (info.JournalBlock <= 0 || info.JournalSize <= 1) return false;
        start = StartFromJournalHeader(scanned.Drive, here, sb);
        if (start < 0) start = StartFromJournalDescriptions(scanned.Drive, here, sb);
        if (start < driveStart || start % bps != 0) return false;
        const int64_t journalFrom = start + info.JournalBlock * bs;
        if (here < journalFrom || here >= journalFrom + info.JournalSize * bs) return false;
        int64_t copyAt = NewestJournalCopy(scanned.Drive, start, info);
        if (copyAt < 0) copyAt = here;
        TReiserFSInfo newest;
        TByteDynArray bytes;
        if (copyAt != here && PartRecReadBytes(scanned.Drive, copyAt, REISERFS_SUPERBLOCK_SIZE, bytes) &&
            DecodeReiserFSSuperblock(bytes, 0, newest))
            info = newest;
        else
            copyAt = here;
        ReiserFSInfoOf(candidate).SuperBlockSector = (copyAt - start) / bps;
    }
    candidate.FirstSector = start / bps;
    candidate.SectorsCount = info.TotalBlockCount * bs / bps;
    return true;
}
