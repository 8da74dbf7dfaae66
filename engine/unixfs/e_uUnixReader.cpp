/*
 * Turns the block runs of a file into bytes, sector fragments and a size on disk, and judges what
 * deleted files have lost. A read starts at ReadFileRunsData, which asks the reader's resolve
 * callback for the runs; ReadRunsData then clips the request and walks them, and ReadVolumeBytes
 * fetches each piece in whole sectors. For deleted files a pass fills a TBlockUseMap with the
 * blocks in use and collects candidates in TDeletedRunsCheck; Apply must come after both, since it
 * compares the two and then empties its lists. The remaining helpers choose among logged inode
 * copies, test names, convert times and build damage reports.
 */
#include "engine/unixfs/e_uUnixReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/sectors/e_uReadSectors.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"

namespace {
// Bytes read from the drive at once when serving data.
constexpr int64_t kPieceBytes = 1 << 20;
// Reads of at most this many bytes of whole sectors are bounced through the stack.
constexpr int64_t kSmallRead = 16384;
}  // namespace

// Keeps the list short by growing the last run where the new one continues it: {100, 4} followed
// by start 104, count 2 becomes {100, 6}. Any negative start is turned into HOLE_RUN, so
// neighbouring holes merge too. Empty runs are dropped.
void AppendBlockRun(TBlockRuns& runs, int64_t start, int64_t count)
{
    if (count <= 0) return;
    if (start < 0) start = HOLE_RUN;
    if (!runs.empty()) {
        TBlockRun& last = runs.back();
        if ((last.Hole() && start == HOLE_RUN) || (!last.Hole() && start >= 0 && last.Start + last.Count == start)) {
            last.Count += count;
            return;
        }
    }
    runs.push_back({start, count});
}

// Holes count as well, so this is the length in the file, not the space taken on the volume.
int64_t BlockRunsLength(const TBlockRuns& runs)
{
    int64_t n = 0;
    for (const TBlockRun& r : runs) n += r.Count;
    return n;
}

TBlockGeometry BlockGeometryOf(const TDriveInfo& drive, int64_t blockSize)
{
    TBlockGeometry g;
    g.BlockSize = blockSize;
    g.FirstSector = drive.FirstSector;
    g.BytesPerSector = DriveSectorSize(drive);
    return g;
}

// Reads bytes at a position counted from the volume's start, shifted by incSectors. Returns how
// many bytes could not be read, 0 meaning success; out must have room for count bytes and is
// filled in either case.
int64_t ReadVolumeBytes(PDriveInfo drive, const TBlockGeometry& g, int64_t at, int64_t count, uint8_t* out,
                        int64_t incSectors, TReadReport* report)
{
    TReadReport own;
    TReadReport& r = report ? *report : own;
    r.Clear();
    if (count <= 0) return 0;
    // A request that cannot be placed gives zeros and counts as wholly unreadable. The report
    // stays cleared then, so only the return value tells.
    const auto nothing = [&] {
        std::memset(out, 0, static_cast<size_t>(count));
        return count;
    };
    if (!drive || !g.Valid() || at < 0) return nothing();
    const int64_t bps = g.BytesPerSector;
    const int64_t firstSector = at / bps;
    const int64_t skip = at % bps;
    // The span is widened to whole sectors. With 512-byte sectors, 100 bytes at 1000 start in
    // sector 1 with skip 488 and need (488 + 100 + 511) / 512 = 2 sectors.
    const int64_t sectors = (skip + count + bps - 1) / bps;
    const int64_t sector = g.FirstSector + firstSector + incSectors;
    if (sector < 0) return nothing();
    // ReadSectors fills every byte, with zeros where it could not read.
    if (skip == 0 && count % bps == 0) {
        ReadSectors(drive, sector, sectors, out, &r);
        return r.UnreadableBytes;
    }
    // A small file's sectors go through the stack, not a fresh allocation.
    uint8_t small[kSmallRead];
    std::vector<uint8_t> large;
    uint8_t* buf = small;
    // The size compared is that of the widened span, since the buffer has to hold whole sectors.
    if (sectors * bps > kSmallRead) {
        large.resize(static_cast<size_t>(sectors * bps));
        buf = large.data();
    }
    ReadSectors(drive, sector, sectors, buf, &r);
    std::memcpy(out, buf + skip, static_cast<size_t>(count));
    // The failed bytes may belong to the part of a sector nobody asked for, so the number is
    // capped at the request: a lost 512-byte sector counts as 100 when 100 bytes were wanted.
    return std::min(r.UnreadableBytes, count);
}

// Serves the part of the request that both the file size and the runs cover; result is shortened
// rather than padded. The report is cleared first, while unreadableBytes is added to, so a caller
// can total it over several reads.
void ReadRunsData(PDriveInfo drive, const TBlockGeometry& g, const TBlockRuns& runs, int64_t fileSize, int64_t start,
                  int64_t size, int32_t incDataSector, TByteDynArray& result, TReadReport* report,
                  int64_t* unreadableBytes)
{
    if (report) report->Clear();
    const int64_t bs = g.BlockSize;
    const bool usable = drive && g.Valid() && start >= 0 && size > 0 && start < fileSize;
    // Usability is tested first because the division needs a valid block size. Lengths too large
    // for 64 bits are held at the maximum.
    const int64_t runsBytes =
        !usable ? 0 : BlockRunsLength(runs) > INT64_MAX / bs ? INT64_MAX : BlockRunsLength(runs) * bs;
    // With a file size of 10000, two blocks of 4096 and 1000 bytes asked for at 8000, the end is
    // 8192 and 192 bytes are returned.
    const int64_t end = std::min({fileSize, runsBytes, start > INT64_MAX - size ? INT64_MAX : start + size});
    if (!usable || end <= start) {
        result.clear();
        return;
    }
    // Every byte is written below: by the reads (zeros where they fail) or
    // as a hole's zeros. A reused buffer is not cleared first.
    result.resize(static_cast<size_t>(end - start));
    int64_t fileBlock = 0;
    for (const TBlockRun& run : runs) {
        // Runs carry no file position of their own; it follows from the blocks counted before
        // them, so fileBlock must advance even for runs that are skipped.
        const int64_t runFirst = fileBlock * bs;
        const int64_t runEnd = runFirst + run.Count * bs;
        fileBlock += run.Count;
        if (runEnd <= start) continue;
        if (runFirst >= end) break;
        const int64_t from = std::max(start, runFirst), to = std::min(end, runEnd);
        if (run.Hole()) {
            std::fill(result.begin() + (from - start), result.begin() + (to - start), uint8_t(0));
            continue;
        }
        for (int64_t at = from; at < to;) {
            const int64_t n = std::min(kPieceBytes, to - at);
            // Distance into the run added to the run's place on the volume: for block 50 of 4096
            // bytes, a run starting at file byte 8192 and position 9000, this is 204800 + 808 =
            // 205608.
            const int64_t volumeAt = run.Start * bs + (at - runFirst);
            TReadReport piece;
            const int64_t bad =
                ReadVolumeBytes(drive, g, volumeAt, n, result.data() + (at - start), incDataSector, &piece);
            if (report) {
                report->AddOutside(piece.OutsideBytes);
                report->SourceEndBytes += piece.SourceEndBytes;
            }
            if (bad > 0) {
                // The position handed to the report is an offset in result, not in the file or on
                // the volume.
                if (report) report->AddUnreadable(at - start, bad);
                if (unreadableBytes) *unreadableBytes += bad;
            }
            at += n;
            // Messages are handled after each piece of at most 1 MiB, so a long read does not hold
            // them up.
            ProcessMessages();
        }
    }
}

// Maps runs to sectors counted from the volume's start, with -1 for a hole. The last fragment is
// cut to the file's size: 5000 bytes in run {20, 2} of 4096-byte blocks and 512-byte sectors give
// {160, 0, 10}, not 16 sectors.
void RunsToFragments(const TBlockGeometry& g, const TBlockRuns& runs, int64_t fileSize, TFileFragments& result)
{
    result.clear();
    if (!g.Valid() || fileSize <= 0) return;
    const int64_t bps = g.BytesPerSector;
    const int64_t total = (fileSize + bps - 1) / bps;
    int64_t inFile = 0;
    for (const TBlockRun& run : runs) {
        if (inFile >= total) break;
        const int64_t sectors = std::min(run.Count * g.BlockSize / bps, total - inFile);
        if (sectors <= 0) continue;
        result.push_back({run.Hole() ? -1 : run.Start * g.BlockSize / bps, inFile, sectors});
        inFile += sectors;
    }
}

int64_t RunsSizeOnDisk(const TBlockRuns& runs, int64_t blockSize)
{
    int64_t bytes = 0;
    for (const TBlockRun& r : runs)
        if (!r.Hole()) bytes += r.Count * blockSize;
    return bytes;
}

// Finds by halving how many leading blocks the source still holds, which relies on every block
// after the first missing one being missing too. If the source ends after 600 of 1000 blocks, the
// result is 600. Only the first sector of a block is tested.
int64_t BlocksInSource(PDriveInfo drive, const TBlockGeometry& g, int64_t blocks)
{
    if (!drive || !g.Valid() || blocks <= 0 || blocks > INT64_MAX / g.BlockSize) return 0;
    std::vector<uint8_t> sector(static_cast<size_t>(g.BytesPerSector));
    const auto past = [&](int64_t block) {
        // Only the report's end-of-source counts decide. The return value would also include bad
        // sectors, which do not mean that the source ends there.
        TReadReport report;
        ReadVolumeBytes(drive, g, block * g.BlockSize, g.BytesPerSector, sector.data(), 0, &report);
        return report.OutsideBytes > 0 || report.SourceEndBytes > 0;
    };
    if (!past(blocks - 1)) return blocks;
    // Both ends must be tested before the loop, as its invariant needs a block inside and one
    // outside.
    if (past(0)) return 0;
    // Block lo is inside, block hi is not.
    int64_t lo = 0, hi = blocks - 1;
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (past(mid) ? hi : lo) = mid;
    }
    return hi;
}

// One bit per block, rounded up to whole 64-bit words: 130 blocks take 3 words. When the count is
// out of range or memory runs out, the map is left empty and False is returned.
bool TBlockUseMap::Reset(int64_t blocks)
{
    Clear();
    if (blocks <= 0 || blocks > kMaxBlocks) return false;
    try {
        words_.assign(static_cast<size_t>((blocks + 63) / 64), 0);
    } catch (const std::bad_alloc&) {
        Clear();
        return false;
    }
    blocks_ = blocks;
    return true;
}

void TBlockUseMap::Clear()
{
    words_.clear();
    // Clearing alone would keep the capacity, and the map of a large volume is big.
    words_.shrink_to_fit();
    blocks_ = 0;
}

// Parts outside the map are cut off: first -3 with count 5 marks blocks 0 and 1.
void TBlockUseMap::MarkRange(int64_t first, int64_t count)
{
    if (count <= 0) return;
    if (first < 0) {
        if (count <= -first) return;
        count += first;
        first = 0;
    }
    const int64_t end = std::min(blocks_, count > INT64_MAX - first ? INT64_MAX : first + count);
    for (int64_t b = first; b < end;) {
        // Full words are set at once. For blocks 60 to 199, bits 60 to 63 and 192 to 199 are set
        // singly and the two words between them whole.
        if (b % 64 == 0 && end - b >= 64) {
            words_[static_cast<size_t>(b / 64)] = ~uint64_t(0);
            b += 64;
        } else {
            words_[static_cast<size_t>(b / 64)] |= uint64_t(1) << (b % 64);
            ++b;
        }
    }
}

void TBlockUseMap::MarkRuns(const TBlockRuns& runs)
{
    for (const TBlockRun& r : runs)
        if (!r.Hole()) MarkRange(r.Start, r.Count);
}

// Bit i, lowest bit of a byte first, stands for block first + i: with first 100, a set bit 2 in
// byte 1 marks block 110. Clear bits leave earlier marks in place.
void TBlockUseMap::MarkBitmap(int64_t first, std::span<const uint8_t> bits, int64_t count)
{
    if (first < 0) return;
    count = std::min({count, static_cast<int64_t>(bits.size()) * 8, blocks_ - first});
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t byte = bits[static_cast<size_t>(i / 8)];
        if (byte == 0 && i % 8 == 0) {
            // Together with the loop's own step this moves on to the next byte.
            i += 7;
            continue;
        }
        if ((byte >> (i % 8)) & 1) {
            const int64_t b = first + i;
            words_[static_cast<size_t>(b / 64)] |= uint64_t(1) << (b % 64);
        }
    }
}

// A block outside the map is not in use here, whereas StateOf counts blocks past the end as lost.
bool TBlockUseMap::Used(int64_t block) const
{
    return block >= 0 && block < blocks_ && ((words_[static_cast<size_t>(block / 64)] >> (block % 64)) & 1);
}

int64_t TBlockUseMap::CountUsed(int64_t first, int64_t count) const
{
    if (first < 0) {
        count += first;
        first = 0;
    }
    const int64_t end = std::min(blocks_, first > INT64_MAX - count ? INT64_MAX : first + count);
    int64_t used = 0;
    for (int64_t b = first; b < end;) {
        const uint64_t word = words_[static_cast<size_t>(b / 64)];
        if (b % 64 == 0 && end - b >= 64) {
            used += std::popcount(word);
            b += 64;
        } else {
            used += (word >> (b % 64)) & 1;
            ++b;
        }
    }
    return used;
}

// Without a map nothing is judged and the answer is owNone, as it is for runs that are all holes.
// In a map of 100 blocks where only 96 is in use, run {95, 10} has 5 blocks inside: 1 used plus 5
// past the end makes 6 of 10, so owPartly.
TOverwriteState TBlockUseMap::StateOf(const TBlockRuns& runs) const
{
    if (!Known()) return owNone;
    int64_t blocks = 0, used = 0;
    for (const TBlockRun& r : runs) {
        if (r.Hole()) continue;
        blocks += r.Count;
        // Blocks past the map's end are no volume's: they count as lost.
        const int64_t inside = std::max<int64_t>(0, std::min(r.Count, blocks_ - r.Start));
        used += CountUsed(r.Start, inside) + (r.Count - inside);
    }
    if (blocks == 0 || used == 0) return owNone;
    return used >= blocks ? owWhole : owPartly;
}

// Only collects; the verdict waits for Apply. Through holds the blocks the list was read through,
// kept apart from the data because losing them counts differently. Negative file numbers are
// ignored.
void TDeletedRunsCheck::Add(int64_t fileNumber, TBlockRuns runs, TBlockRuns through, bool incomplete)
{
    if (fileNumber >= 0) runs_.push_back({fileNumber, std::move(runs), std::move(through), incomplete});
}

// Apply marks these files owWhole without looking at the map.
void TDeletedRunsCheck::AddWithoutData(int64_t fileNumber)
{
    if (fileNumber >= 0) withoutData_.push_back(fileNumber);
}

namespace {
// What tells two lives of deleted files apart: the inode and its change time.
struct TClaimant {
    int64_t Inode = 0;
    TDateTime Changed = 0;
};

// Which of two lives of deleted files lost the blocks both claim: the one
// changed earlier; both when that cannot be told.
void MarkEarlierClaims(const std::vector<TClaimant>& lives, size_t a, size_t b, std::vector<TOverwriteState>& states)
{
    const TClaimant &x = lives[a], &y = lives[b];
    // Two entries with the same inode and change time are taken as one life, which cannot have
    // overwritten itself.
    if (x.Inode == y.Inode && x.Changed == y.Changed) return;
    // Both comparisons include equality, so equal times mark both sides. Only owNone is raised,
    // which keeps an earlier owWhole from being lowered.
    if (x.Changed <= y.Changed && states[a] == owNone) states[a] = owPartly;
    if (y.Changed <= x.Changed && states[b] == owNone) states[b] = owPartly;
}
}  // namespace

// Judges each file against the map first, then the deleted files against one another, and writes
// the states to Files last. The lists are emptied at the end, so a second call finds nothing to
// do.
void TDeletedRunsCheck::Apply(const TBlockUseMap& map)
{
    std::vector<TOverwriteState> states(runs_.size(), owNone);
    std::vector<TClaimant> lives(runs_.size());
    struct TClaim {
        int64_t Start, End;
        size_t Owner;
    };
    std::vector<TClaim> claims;
    for (size_t i = 0; i < runs_.size(); ++i) {
        const TWaiting& w = runs_[i];
        TOverwriteState& state = states[i];
        state = map.StateOf(w.Runs);
        // Trouble on the way to the data gives owPartly at most, since the data blocks known so
        // far are all free.
        if (state == owNone && (w.Incomplete || map.StateOf(w.Through) != owNone)) state = owPartly;
        // A block list read through map blocks that has a hole inside the
        // file: those blocks may have been cleared or taken for another file.
        if (state == owNone && !w.Through.empty() &&
            std::any_of(w.Runs.begin(), w.Runs.end(), [](const TBlockRun& r) { return r.Hole(); }))
            state = owPartly;
        // If the record cannot be fetched, inode and time stay 0, and the file counts as the
        // earlier life against one with a later time.
        TFile file;
        if (Files.Get(w.FileNumber, file))
            lives[i] = {file.FileInfo.FirstCluster, file.FileInfo.TimeStamp.dtMetadataModified};
        // Data blocks and the blocks read through both count as claims; End is exclusive.
        for (const TBlockRuns* list : {&w.Runs, &w.Through})
            for (const TBlockRun& r : *list)
                if (!r.Hole() && r.Count > 0) claims.push_back({r.Start, r.Start + r.Count, i});
    }
    // Blocks two deleted files claim (a map block one of them took over,
    // data written after the other was deleted): the earlier life's are not its own.
    std::sort(claims.begin(), claims.end(), [](const TClaim& a, const TClaim& b) { return a.Start < b.Start; });
    // Sorting by start lets the inner loop stop at the first claim beginning at or past this one's
    // end. At most 64 following claims are compared, which bounds the work where very many
    // overlap.
    for (size_t i = 0; i < claims.size(); ++i)
        for (size_t j = i + 1; j < claims.size() && j - i <= 64 && claims[j].Start < claims[i].End; ++j)
            if (claims[i].Owner != claims[j].Owner) MarkEarlierClaims(lives, claims[i].Owner, claims[j].Owner, states);
    for (size_t i = 0; i < runs_.size(); ++i)
        if (states[i] != owNone) Files.SetOverwritten(runs_[i].FileNumber, states[i]);
    for (int64_t number : withoutData_) Files.SetOverwritten(number, owWhole);
    Clear();
}

void TDeletedRunsCheck::Clear()
{
    runs_.clear();
    runs_.shrink_to_fit();
    withoutData_.clear();
    withoutData_.shrink_to_fit();
}

// Splits the logged copies of an inode into lives, picks the life a deleted name belonged to and
// returns the payload of its newest copy with data, or -1. A liveAt of 0 or more selects by log
// position; otherwise the inode's present state decides.
int64_t ChooseLifeCopy(std::vector<TInodeCopy> copies, bool currentInUse, uint32_t currentGeneration, int64_t liveAt)
{
    if (copies.empty()) return -1;
    // The scans below need log order; copies with equal Order keep the order they came in.
    std::stable_sort(copies.begin(), copies.end(),
                     [](const TInodeCopy& a, const TInodeCopy& b) { return a.Order < b.Order; });
    const size_t n = copies.size();
    // Copies in use with generation 5, freed with 5, then in use with 6 get lives 0, 0 and 1: the
    // freeing still belongs to the life it ends.
    std::vector<int64_t> life(n, 0);
    for (size_t i = 1; i < n; ++i) {
        // Only a copy in use begins a life: freeing may raise the generation too.
        const bool renewed = copies[i].InUse &&
                             (copies[i].Generation != copies[i - 1].Generation || !copies[i - 1].InUse);
        life[i] = life[i - 1] + (renewed ? 1 : 0);
    }
    // Stands when no log position is given and the inode is free now: the last life is then the
    // deleted one.
    int64_t target = life.back();
    if (liveAt >= 0) {
        // The life in use where the name was listed; when the inode was
        // free there, the first life that began after it.
        int64_t k = -1;
        // Ends at the last copy not later than liveAt, or stays -1 when all are later.
        for (size_t i = 0; i < n; ++i)
            if (copies[i].Order <= liveAt) k = static_cast<int64_t>(i);
        if (k >= 0 && copies[size_t(k)].InUse) {
            target = life[size_t(k)];
        } else if (k < 0) {
            // Listed before the first copy: every change is logged, so the
            // inode stood unchanged until then, and that copy's life (even
            // one that frees it) is the name's.
            target = life[0];
        } else {
            size_t j = static_cast<size_t>(k + 1);
            while (j < n && !copies[j].InUse) ++j;
            if (j >= n) return -1;
            target = life[j];
        }
    } else if (currentInUse) {
        // The last logged life is the present one while it is still in use
        // with the same generation; the name's is the one before it.
        const TInodeCopy& last = copies.back();
        if (last.InUse && last.Generation == currentGeneration) --target;
        if (target < 0) return -1;
    }
    // Goes backwards so the newest state wins, passing over copies without data.
    for (size_t i = n; i-- > 0;)
        if (life[i] == target && copies[i].HasData) return copies[i].Payload;
    return -1;
}

// Accepts a non-empty name without a zero byte or slash whose bytes follow the UTF-8 pattern of
// lead and continuation bytes. Other control characters pass.
bool PlausibleName(std::span<const uint8_t> name)
{
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size();) {
        const uint8_t c = name[i];
        if (c == 0 || c == '/') return false;
        // The number of continuation bytes the lead byte calls for; 4 marks a byte that cannot
        // begin a character, such as 0x80 or 0xFF.
        const size_t follow = c < 0x80                   ? 0
                              : (c >= 0xC2 && c <= 0xDF) ? 1
                              : (c & 0xF0) == 0xE0       ? 2
                              : (c >= 0xF0 && c <= 0xF4) ? 3
                                                         : 4;
        // A character cut off by the end of the name is refused: a three-byte lead at index 0 of a
        // two-byte name gives 2 >= 2.
        if (follow > 3 || i + follow >= name.size() + (follow == 0 ? 1 : 0)) return false;
        for (size_t k = 1; k <= follow; ++k)
            if ((name[i + k] & 0xC0) != 0x80) return false;
        i += follow + 1;
    }
    return true;
}

TDateTime UnixTimeToLocal(int64_t seconds, int64_t nanoseconds)
{
    // All zero means no time was recorded, so it stays 0 instead of becoming a date in 1970.
    if (seconds == 0 && nanoseconds == 0) return 0;
    // The date value counts in days, hence the division by the nanoseconds of a day.
    return UtcToLocal(UnixTimeToDateTime(seconds) + static_cast<double>(nanoseconds) / 86400e9);
}

bool ContinuePass()
{
    // Messages come first, so a handler that clears IsAnalysing ends the pass at this very call.
    ProcessMessages();
    return IsAnalysing;
}

void ReportReaderProgress(double fraction)
{
    if (OnAnalyseProgress) OnAnalyseProgress(std::clamp(fraction, 0.0, 1.0));
}

// Reasons are added in a fixed order, with the caller's own between the directory loop and the
// unreadable bytes.
TDamageReport UnixDamageReport(const TUnixDamageCounts& counts, const std::vector<std::string>& moreReasons)
{
    TDamageReport report;
    report.DamagedRecords = counts.DamagedInodes + counts.DamagedDirectoryBlocks;
    // Counted in units of 512 bytes, rounded down, whatever the drive's sector size: 1000 bytes
    // give 1.
    report.UnreadableSectors = counts.UnreadableBytes / 512;
    report.AddCount(counts.DamagedInodes, "damaged inodes" + counts.InodeCauses);
    report.AddCount(counts.DamagedDirectoryBlocks, "damaged directory blocks" + counts.DirectoryBlockCauses);
    if (counts.DirectoryLoop) report.AddReason("directory loop");
    for (const std::string& more : moreReasons) report.AddReason(more);
    report.AddCount(counts.UnreadableBytes, "unreadable bytes");
    // Only a directory loop sets the flag here; a caller adds its own conditions to the returned
    // report.
    report.Damaged = counts.DirectoryLoop;
    return report;
}

// The cheap checks come before resolve, so folders and requests outside the file never cause the
// runs to be looked up. No runs means an empty result.
void ReadFileRunsData(PDriveInfo drive, const TFile& file, int64_t start, int64_t size, int32_t incDataSector,
                      TByteDynArray& result, TReadReport* report, const std::function<TFileRunsSource()>& resolve)
{
    result.clear();
    const int64_t fileSize = file.FileInfo.aSize;
    if (!drive || file.FileInfo.blnFolder || start < 0 || size <= 0 || start >= fileSize) return;
    const TFileRunsSource source = resolve();
    if (!source.Runs) return;
    const TOneFileCache& cache = *source.Runs;
    // Inline content is served only when the reader allows it and the file has no runs; bytes past
    // its end are left out, not filled with zeros.
    if (source.InlineWithoutRuns && !cache.Inline.empty() && cache.Runs.empty()) {
        const int64_t end = std::min({fileSize, start + size, static_cast<int64_t>(cache.Inline.size())});
        if (end > start) result.assign(cache.Inline.begin() + start, cache.Inline.begin() + end);
        return;
    }
    ReadRunsData(drive, BlockGeometryOf(*drive, source.BlockSize), cache.Runs, fileSize, start, size, incDataSector,
                 result, report, source.UnreadableBytes);
}

void FileRunsFragments(PDriveInfo drive, const TFile& file, TFileFragments& result,
                       const std::function<TFileRunsSource()>& resolve)
{
    result.clear();
    if (!drive || file.FileInfo.blnFolder) return;
    const TFileRunsSource source = resolve();
    if (!source.Runs) return;
    RunsToFragments(BlockGeometryOf(*drive, source.BlockSize), source.Runs->Runs, file.FileInfo.aSize, result);
}

// Falls back to the file's size for folders, unknown runs and inline content. Otherwise the blocks
// count in full: 5000 bytes in two 4096-byte blocks give 8192, while holes add nothing.
int64_t FileRunsSizeOnDisk(PDriveInfo drive, const TFile& file, const std::function<TFileRunsSource()>& resolve)
{
    if (!drive || file.FileInfo.blnFolder) return file.FileInfo.aSize;
    const TFileRunsSource source = resolve();
    if (!source.Runs || (source.InlineWithoutRuns && source.Runs->Runs.empty())) return file.FileInfo.aSize;
    return RunsSizeOnDisk(source.Runs->Runs, source.BlockSize);
}
