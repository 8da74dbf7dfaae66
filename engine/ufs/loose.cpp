// UFS directory blocks met by a full scan outside every UFS volume found: a
// volume whose superblocks and group headers are lost still holds its
// directories' first blocks (a "." and a ".." record), in either byte
// order. They are kept while the scan runs, with the directory inodes met on
// the way; at its end those that no found volume covers go to a UFS
// sub-drive of their own. Where the inode tables survive, the inodes of the
// directories tell where the volume starts and how its groups lie (see
// InferUFSLayout), and the entries get their sizes, times and data.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <map>
#include <numeric>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/base/e_uWindowMarks.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/ufs/e_uUFS.h"
#include "foundation/uMessageLoop.h"

namespace {

// Directory records never cross a chunk of this size.
constexpr int64_t kDirectoryChunk = 512;
// A directory's first block and the chunks that follow it, at most.
constexpr int64_t kMaxDirectoryBytes = 64 * 1024;
// Entries and directory inodes kept during one scan.
constexpr size_t kMaxKeptEntries = size_t(1) << 21;
constexpr size_t kMaxKeptInodes = size_t(1) << 18;
// Blocks and inodes whose pairs are weighed for a layout.
constexpr size_t kVotingBlocks = 32;
constexpr size_t kVotingInodes = 2048;
constexpr int64_t kMaxFragmentBytes = 65536;
// Counts of inodes per group tried, and weighed, when the folders leave a choice.
constexpr int64_t kMaxGroupGuesses = int64_t(1) << 20;
constexpr size_t kMaxGroupChoices = 32;
constexpr int64_t kScoredEntries = 256;
constexpr int64_t kRootInode = 2;
// Where a loose volume's cylinder-group header is looked for: this far before
// the inode table, in the first groups; how many groups' headers are read, and
// how many missing in a row end the walk.
constexpr int64_t kHeaderSearchBytes = 65536;
constexpr int64_t kHeaderSearchGroups = 8;
constexpr int64_t kMaxHeaderReads = int64_t(1) << 20;
constexpr int64_t kMissingHeaders = 16;

struct TKeptBlock {
    int64_t DeviceSector = 0;
    bool BigEndian = false;
    std::vector<TUFSDirectoryEntry> Entries;  // "." and ".." first
    int64_t Bytes = 0;                        // what its records take
};

struct TLooseScan {
    std::vector<TKeptBlock> Blocks;
    std::vector<TUFSLooseInode> Inodes;
    size_t Entries = 0;
};

TLooseScan Loose;

// The eight bytes at b as they lie in memory, the first one lowest.
uint64_t MemoryOrderWord(const uint8_t* b)
{
    uint64_t v;
    std::memcpy(&v, b, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Whether a word in memory order may be a directory's length in either byte
// order: not zero, whole 512-byte chunks, at most 1 GiB (tells most slots apart
// before anything else is decoded). Branch-free, so that the test of several
// slots can be joined.
bool MayBeDirectoryLength(uint64_t v)
{
    // The bits that must be zero: little-endian, then big-endian.
    constexpr uint64_t kLittle = 0xFFFFFFFF800001FFull, kBig = 0xFF010080FFFFFFFFull;
    return (v != 0) & (((v & kLittle) == 0) | ((v & kBig) == 0));
}

// Reads the inode slot at p as a directory's inode, in each byte order and
// format that fits there.
void TakeUFSLooseInode(std::span<const uint8_t> buf, int64_t p, int64_t deviceByte, std::vector<TUFSLooseInode>& out,
                       size_t& room)
{
    const int64_t size = static_cast<int64_t>(buf.size());
    const bool ufs2Slot = p % UFS2_INODE_SIZE == 0 && p + UFS2_INODE_SIZE <= size;
    if (!MayBeDirectoryLength(MemoryOrderWord(buf.data() + p + UFS1_INODE_SIZE_FIELD)) &&
        !(ufs2Slot && MayBeDirectoryLength(MemoryOrderWord(buf.data() + p + UFS2_INODE_SIZE_FIELD))))
        return;
    for (const bool bigEndian : {false, true})
        for (const bool ufs2 : {false, true}) {
            // A directory's mode, two links at least (its "." and its name), whole chunks and a first block.
            TUFSInodeFields n;
            if ((ufs2 && !ufs2Slot) || !DecodeUFSInodeFields(buf, p, ufs2, bigEndian, n) || !n.IsDirectory() ||
                n.Links < 2 || n.Links > 32767)
                continue;
            if (n.Size <= 0 || n.Size % 512 != 0 || n.Size > (int64_t(1) << 30) || n.Direct[0] <= 0 ||
                n.Direct[0] >= (int64_t(1) << 40))
                continue;
            out.push_back({deviceByte + p, ufs2, bigEndian, n.Direct[0]});
            if (--room == 0) return;
        }
}

}  // namespace

void FindUFSLooseInodes(std::span<const uint8_t> buf, int64_t deviceByte, std::vector<TUFSLooseInode>& out, size_t room)
{
    const int64_t size = static_cast<int64_t>(buf.size());
    const uint8_t* const b = buf.data();
    int64_t p = 0;
    // Two UFS1 slots and the UFS2 slot they make up: one joined test passes most by,
    // zeros (free space, empty slots) first.
    for (; p + UFS2_INODE_SIZE <= size && room > 0; p += UFS2_INODE_SIZE) {
        const uint64_t x = MemoryOrderWord(b + p + UFS1_INODE_SIZE_FIELD);
        const uint64_t y = MemoryOrderWord(b + p + UFS1_INODE_SIZE + UFS1_INODE_SIZE_FIELD);
        const uint64_t z = MemoryOrderWord(b + p + UFS2_INODE_SIZE_FIELD);
        // A length in either byte order has its first and last bytes zero.
        constexpr uint64_t kEnds = 0xFF000000000000FFull;
        if ((x | y | z) == 0 || ((x & kEnds) != 0 && (y & kEnds) != 0 && (z & kEnds) != 0) ||
            !(MayBeDirectoryLength(x) | MayBeDirectoryLength(y) | MayBeDirectoryLength(z)))
            continue;
        TakeUFSLooseInode(buf, p, deviceByte, out, room);
        if (room > 0) TakeUFSLooseInode(buf, p + UFS1_INODE_SIZE, deviceByte, out, room);
    }
    for (; p + UFS1_INODE_SIZE <= size && room > 0; p += UFS1_INODE_SIZE) TakeUFSLooseInode(buf, p, deviceByte, out, room);
}

bool InferUFSLayout(const std::vector<TUFSLooseBlock>& blocks, const std::vector<TUFSLooseInode>& inodes,
                    int64_t bytesPerSector, int64_t& start, TUFSInfo& info, const TUFSLayoutScore& score)
{
    if (bytesPerSector <= 0 || blocks.size() < 2 || inodes.size() < 2) return false;
    // Each directory's inode names its block's fragment: block = start + fragment * size. The
    // start and fragment size that most pairs agree on win.
    struct TVote {
        bool UFS2, BigEndian;
        int64_t FragmentBytes, Start;
        auto operator<=>(const TVote&) const = default;
    };
    std::vector<TVote> votes;
    const size_t nb = std::min(blocks.size(), kVotingBlocks), ni = std::min(inodes.size(), kVotingInodes);
    for (size_t b = 0; b < nb; ++b)
        for (size_t i = 0; i < ni; ++i) {
            const TUFSLooseInode& n = inodes[i];
            if (n.BigEndian != blocks[b].BigEndian) continue;
            for (int64_t f = 512; f <= kMaxFragmentBytes; f *= 2) {
                if (n.FirstPointer > blocks[b].DeviceByte / f) break;
                const int64_t s = blocks[b].DeviceByte - n.FirstPointer * f;
                if (s % bytesPerSector == 0) votes.push_back({n.UFS2, n.BigEndian, f, s});
            }
        }
    std::sort(votes.begin(), votes.end());
    TVote v{};
    int64_t most = 0;
    for (size_t k = 0; k < votes.size();) {
        size_t e = k;
        while (e < votes.size() && votes[e] == votes[k]) ++e;
        if (int64_t(e - k) > most) most = int64_t(e - k), v = votes[k];
        k = e;
    }
    if (most < 2) return false;
    const int64_t isz = UFSInodeSize(v.UFS2);
    // The directories whose inode was found: inode number -> its byte.
    std::map<int64_t, int64_t> byFragment;  // first fragment -> the inode's byte
    for (const TUFSLooseInode& n : inodes)
        if (n.UFS2 == v.UFS2 && n.BigEndian == v.BigEndian && n.DeviceByte >= v.Start)
            byFragment.emplace(n.FirstPointer, n.DeviceByte);
    std::map<int64_t, int64_t> placed;
    for (const TUFSLooseBlock& b : blocks) {
        if (b.BigEndian != v.BigEndian || b.DotInode <= 0 || b.DeviceByte < v.Start ||
            (b.DeviceByte - v.Start) % v.FragmentBytes != 0)
            continue;
        const auto it = byFragment.find((b.DeviceByte - v.Start) / v.FragmentBytes);
        if (it != byFragment.end()) placed.emplace(b.DotInode, it->second);
    }
    // Inodes of one group lie in one table: byte - number * size is that group's constant.
    std::map<int64_t, std::pair<int64_t, int64_t>> groups;  // constant -> lowest and highest inode
    for (const auto& [number, byte] : placed) {
        auto [it, added] = groups.try_emplace(byte - number * isz, number, number);
        if (!added) it->second = {std::min(it->second.first, number), std::max(it->second.second, number)};
    }
    if (groups.empty()) return false;
    // Group 0 holds the root, else the lowest inode seen.
    auto zero = groups.begin();
    for (auto it = groups.begin(); it != groups.end(); ++it)
        if (it->second.first < zero->second.first) zero = it;
    const int64_t c0 = zero->first;
    if (c0 < v.Start || (c0 - v.Start) % v.FragmentBytes != 0) return false;
    TUFSInfo out;
    out.UFS2 = v.UFS2;
    out.BigEndian = v.BigEndian;
    out.BlockSize = v.FragmentBytes;
    out.OffsetInodes = (c0 - v.Start) / v.FragmentBytes;
    if (out.OffsetInodes <= 0) return false;
    out.OffsetSuperblock = out.OffsetGroupDescriptor = out.OffsetInodes;
    out.LooseLayout = true;
    // The other groups' constants step by one group's bytes less its inodes' share.
    int64_t step = 0;
    for (const auto& [c, range] : groups) step = std::gcd(step, c - c0 < 0 ? c0 - c : c - c0);
    if (step == 0) {
        // One group seen: it is taken to hold every inode.
        out.TotalGroups = 1;
        out.InodesPerGroup = 0;  // set from the volume's size by the caller
        out.BlocksPerGroup = 0;
        start = v.Start;
        info = out;
        return true;
    }
    // Inodes per group: every folder seen lies in its group, and a group is whole fragments.
    int64_t high = INT64_MAX, low = 1;
    for (const auto& [c, range] : groups) {
        if (c < c0) return false;
        const int64_t g = (c - c0) / step;
        if (g > 0) high = std::min(high, range.first / g);
        low = std::max(low, range.second / (g + 1) + 1);
    }
    if (high == INT64_MAX || high < low) return false;
    std::vector<int64_t> fits;
    for (int64_t n = high; n >= low && high - n < kMaxGroupGuesses; --n) {
        if ((step + n * isz) % v.FragmentBytes != 0) continue;
        bool all = true;
        for (const auto& [c, range] : groups) {
            const int64_t g = (c - c0) / step;
            all = all && range.first / n == g && range.second / n == g;
        }
        if (all) fits.push_back(n);
    }
    if (fits.empty()) return false;
    // Formatters round the count: the roundest first, then the largest.
    std::stable_sort(fits.begin(), fits.end(),
                     [](int64_t a, int64_t b) { return std::countr_zero(uint64_t(a)) > std::countr_zero(uint64_t(b)); });
    if (fits.size() > kMaxGroupChoices) fits.resize(kMaxGroupChoices);
    int64_t bestScore = -1;
    for (const int64_t n : fits) {
        TUFSInfo guess = out;
        guess.InodesPerGroup = n;
        guess.BlocksPerGroup = (step + n * isz) / v.FragmentBytes;
        const int64_t got = score ? score(guess, v.Start) : 0;
        if (got > bestScore) bestScore = got, info = guess;
    }
    start = v.Start;
    return true;
}

int64_t ParseUFSLooseDirectory(std::span<const uint8_t> buf, bool bigEndian, std::vector<TUFSDirectoryEntry>& entries)
{
    entries.clear();
    const int64_t size = std::min<int64_t>(static_cast<int64_t>(buf.size()), kMaxDirectoryBytes);
    if (size < kDirectoryChunk) return 0;
    const auto chunk = [&](int64_t k) {
        return buf.subspan(static_cast<size_t>(k * kDirectoryChunk), static_cast<size_t>(kDirectoryChunk));
    };
    if (!UFSMayStartDirectory(chunk(0), 0) || !ParseUFSDirectoryBlock(chunk(0), bigEndian, true, entries)) {
        entries.clear();
        return 0;
    }
    // The chunks that follow, while they parse whole and start no other directory.
    int64_t k = 1;
    for (; (k + 1) * kDirectoryChunk <= size; ++k) {
        const auto next = chunk(k);
        if (std::all_of(next.begin(), next.end(), [](uint8_t b) { return b == 0; }) || UFSMayStartDirectory(next, 0)) break;
        std::vector<TUFSDirectoryEntry> more;
        if (!ParseUFSDirectoryBlock(next, bigEndian, false, more)) break;
        entries.insert(entries.end(), more.begin(), more.end());
    }
    // "." and ".." alone name nothing.
    if (entries.size() <= 2 || entries[0].FileName != "." || entries[0].Inode <= 0) {
        entries.clear();
        return 0;
    }
    return k * kDirectoryChunk;
}

void UFSPartRecDoBeforeAnalyse() { Loose = TLooseScan(); }

std::vector<TProbeSignature> UFSPartRecWindowSignatures(int64_t)
{
    // A directory's first chunk, as UFSMayStartDirectory tests it. (The inodes are
    // looked for in every slot: their test is a load and two compares.)
    return {{ProbeBytes(6, std::string_view("\x04\x01.\0\0\0", 6)), ProbeBytes(18, "\x04\x02..")}};
}

void UFSPartRecAnalyseSectors(const TByteDynArray& buf, TDriveContext scanned, int64_t deviceSector,
                              const uint8_t* marks)
{
    const int64_t bps = DriveSectorSize(scanned.Drive);
    if (bps <= 0 || (bps % kDirectoryChunk != 0 && kDirectoryChunk % bps != 0)) return;
    const int64_t size = static_cast<int64_t>(buf.size());
    std::span<const uint8_t> all(buf);
    if (Loose.Inodes.size() < kMaxKeptInodes)
        FindUFSLooseInodes(all, deviceSector * bps, Loose.Inodes, kMaxKeptInodes - Loose.Inodes.size());
    std::vector<TUFSDirectoryEntry> entries;
    const int64_t sectors = size / bps;
    for (int64_t k = NextMarkedSector(marks, 0, sectors); k * bps + kDirectoryChunk <= size;
         k = NextMarkedSector(marks, k + 1, sectors)) {
        const std::span<const uint8_t> here = all.subspan(static_cast<size_t>(k * bps));
        if (!UFSMayStartDirectory(here, 0)) continue;
        // The "." record's length tells the byte order.
        const bool bigEndian = !UFSStartsDirectory(here, 0, false);
        if (bigEndian && !UFSStartsDirectory(here, 0, true)) continue;
        const int64_t used = ParseUFSLooseDirectory(here, bigEndian, entries);
        if (used <= 0) continue;
        if (Loose.Entries + entries.size() <= kMaxKeptEntries) {
            Loose.Entries += entries.size();
            Loose.Blocks.push_back({deviceSector + k, bigEndian, std::move(entries), used});
            entries = {};
        }
        k += (used + bps - 1) / bps - 1;
    }
}

namespace {

// Fragments per block: the step most files' direct pointers take.
int64_t InferFragCount(PDriveInfo drive, const TUFSInfo& info, const std::vector<TKeptBlock>& blocks)
{
    const TBlockGeometry g = BlockGeometryOf(*drive, info.BlockSize);
    const int64_t isz = UFSInodeSize(info.UFS2);
    std::map<int64_t, int64_t> steps;
    std::array<uint8_t, UFS2_INODE_SIZE> raw{};
    TUFSInodeFields inode;
    int64_t read = 0;
    for (const TKeptBlock& b : blocks)
        for (size_t e = 2; e < b.Entries.size() && read < 256; ++e) {
            const int64_t n = b.Entries[e].Inode;
            if (n <= 0 || b.Entries[e].FileType != uftRegularFile || n / info.InodesPerGroup >= info.TotalGroups) continue;
            const int64_t at = (UFSGroupStart(info, n / info.InodesPerGroup) + info.OffsetInodes) * info.BlockSize +
                               n % info.InodesPerGroup * isz;
            ++read;
            if (ReadVolumeBytes(drive, g, at, isz, raw.data()) > 0 ||
                !DecodeUFSInodeFields(raw, 0, info.UFS2, info.BigEndian, inode))
                continue;
            for (int k = 0; k + 1 < UFS_DIRECT_POINTERS; ++k) {
                const int64_t a = inode.Direct[k], c = inode.Direct[k + 1];
                if (a == 0 || c == 0) break;
                if (c - a == 1 || c - a == 2 || c - a == 4 || c - a == 8) ++steps[c - a];
            }
        }
    int64_t best = 8, most = 0;
    for (const auto& [step, count] : steps)
        if (count > most) most = count, best = step;
    return best;
}

// The cylinder-group header of `group` at fragment `at` of a loose volume
// whose first byte is `start` on the drive: its magic and number, its
// inode table inside it, and (when not 0) as many inodes as `inodes`.
bool LooseGroupHeader(TDriveInfo& drive, int64_t start, const TUFSInfo& info, int64_t group, int64_t at, int64_t inodes,
                      TUFSGroupHeader& h)
{
    TByteDynArray raw;
    if (!PartRecReadBytes(drive, start + at * info.BlockSize, UFS_GROUP_HEADER_SIZE, raw) ||
        !DecodeUFSGroupHeader(raw, 0, info.BigEndian, h) || h.Magic != UFS_GROUP_MAGIC || h.Group != group)
        return false;
    // UFS1 of older formatters keeps the count in 16 bits only.
    if (!info.UFS2 && h.Inodes == 0) h.Inodes = h.OldInodes;
    return h.Inodes > 0 && (inodes == 0 || h.Inodes == inodes) &&
           info.OffsetInodes * info.BlockSize + h.Inodes * UFSInodeSize(info.UFS2) <= h.Fragments * info.BlockSize;
}

// What the volume's cylinder-group headers prove of its size, in fragments:
// the end of the last group whose header is found (0 when none is).
// Definitive when that group has fewer fragments than a group, which only
// the last one has. Group 0's header gives a group's fragments and inodes
// where the folders left them open or a choice; the header's place goes
// into the layout once one is found.
int64_t GroupHeadersEnd(TDriveInfo& drive, int64_t start, int64_t fragments, TUFSInfo& info, bool& definitive)
{
    definitive = false;
    const int64_t f = info.BlockSize, isz = UFSInodeSize(info.UFS2);
    // The header lies before its group's inode table, behind the superblock copy.
    const auto search = [&](int64_t group, int64_t inodes, TUFSGroupHeader& h) {
        for (int64_t at = info.OffsetInodes - 1; at > 0 && (info.OffsetInodes - at) * f <= kHeaderSearchBytes;
             --at)
            if (LooseGroupHeader(drive, start, info, group, UFSGroupStart(info, group) + at, inodes, h)) return at;
        return int64_t(0);
    };
    TUFSGroupHeader h;
    int64_t offset = search(0, 0, h);
    if (offset > 0 && h.Fragments <= fragments) {
        // Groups step by their fragments less their inodes' share, as the folders' inodes showed.
        const bool fits = info.TotalGroups == 1 ||
                          h.Fragments * f - h.Inodes * isz == info.BlocksPerGroup * f - info.InodesPerGroup * isz;
        if (!fits) return 0;
        info.BlocksPerGroup = h.Fragments;
        info.InodesPerGroup = h.Inodes;
    } else if (info.TotalGroups > 1) {
        offset = 0;
        for (int64_t g = 1; g < kHeaderSearchGroups && offset == 0; ++g) offset = search(g, info.InodesPerGroup, h);
    } else {
        return 0;
    }
    if (offset == 0) return 0;
    info.OffsetGroupDescriptor = offset;
    const int64_t groups = std::min((fragments + info.BlocksPerGroup - 1) / info.BlocksPerGroup, kMaxHeaderReads);
    int64_t end = 0, last = 0;
    // A volume's groups follow one another: the walk ends a few groups past the last header found.
    for (int64_t g = 0; g < groups && g - last <= kMissingHeaders; ++g) {
        if (!LooseGroupHeader(drive, start, info, g, UFSGroupStart(info, g) + offset, info.InodesPerGroup, h) ||
            h.Fragments > info.BlocksPerGroup || g * info.BlocksPerGroup + h.Fragments > fragments)
            continue;
        end = g * info.BlocksPerGroup + h.Fragments;
        definitive = h.Fragments < info.BlocksPerGroup;
        last = g;
    }
    return end;
}

// Sets a loose volume's size to `fragments` and the group counts that follow from it.
void SizeLooseVolume(TDriveInfo& d, TUFSInfo& info, int64_t fragments)
{
    const int64_t bps = DriveSectorSize(d), isz = UFSInodeSize(info.UFS2);
    info.TotalBlocks = fragments;
    d.SectorsCount = (fragments * info.BlockSize + bps - 1) / bps;
    // One group that no header describes spans the volume.
    if (info.TotalGroups == 1 && info.OffsetGroupDescriptor == info.OffsetInodes) {
        info.BlocksPerGroup = info.TotalBlocks;
        info.InodesPerGroup = std::max<int64_t>(1, (info.TotalBlocks - info.OffsetInodes) * info.BlockSize / isz);
    } else {
        info.TotalGroups = (info.TotalBlocks + info.BlocksPerGroup - 1) / info.BlocksPerGroup;
    }
}

// How a loose volume's size was found.
struct TLooseSize {
    bool Layout = false;       // placed by the inodes of its folders
    bool Definitive = false;   // by the header of its last cylinder group
    int64_t HeadersEnd = 0;    // fragments its group headers prove
    int64_t DiskFragments = 0; // fragments up to the drive's end
};

// A sub-drive of the main drive for the blocks, with the layout their
// directories' inodes tell when there is one.
int32_t LeftoverDrive(TDriveContext scanned, const std::vector<TKeptBlock>& blocks, const std::vector<TUFSLooseInode>& inodes,
                      TLooseSize& size)
{
    size = TLooseSize();
    bool& layout = size.Layout;
    const int64_t bps = DriveSectorSize(scanned.Drive);
    const int64_t driveEnd = (scanned.Drive.FirstSector + scanned.Drive.SectorsCount) * bps;
    std::vector<TUFSLooseBlock> placed;
    placed.reserve(blocks.size());
    for (const TKeptBlock& b : blocks) placed.push_back({b.DeviceSector * bps, b.BigEndian, b.Entries[0].Inode});
    int64_t start = 0;
    TUFSInfo info;
    // A choice of layout is weighed by the entries whose inodes then read as what the entry says.
    const auto score = [&](const TUFSInfo& guess, int64_t first) {
        const int64_t isz = UFSInodeSize(guess.UFS2);
        TByteDynArray raw;
        TUFSInodeFields inode;
        int64_t hits = 0, tried = 0;
        for (const TKeptBlock& b : blocks)
            for (size_t e = 2; e < b.Entries.size() && tried < kScoredEntries; ++e) {
                const TUFSDirectoryEntry& entry = b.Entries[e];
                if (entry.Inode <= 0 || entry.Deleted) continue;
                ++tried;
                const int64_t group = entry.Inode / guess.InodesPerGroup;
                const int64_t at = first + (UFSGroupStart(guess, group) + guess.OffsetInodes) * guess.BlockSize +
                                   entry.Inode % guess.InodesPerGroup * isz;
                if (at + isz > driveEnd || !PartRecReadBytes(scanned.Drive, at, isz, raw) ||
                    !DecodeUFSInodeFields(raw, 0, guess.UFS2, guess.BigEndian, inode))
                    continue;
                if (inode.Links > 0 && ((inode.IsDirectory() && entry.FileType == uftDirectory) ||
                                        (inode.IsRegular() && entry.FileType == uftRegularFile)))
                    ++hits;
            }
        return hits;
    };
    layout = InferUFSLayout(placed, inodes, bps, start, info, score) && start >= scanned.Drive.FirstSector * bps &&
             start < driveEnd;
    // Without a layout the directory inodes met still tell the kind: most of them.
    const auto ufs1Inodes = std::count_if(inodes.begin(), inodes.end(), [](const TUFSLooseInode& i) { return !i.UFS2; });
    const bool ufs1 = layout ? !info.UFS2 : ufs1Inodes * 2 > static_cast<int64_t>(inodes.size());
    const int32_t sub = PartRecAddSubdrive(scanned.Number, ufs1 ? fsUFS1 : fsUFS2);
    if (Drives.IsWrongNumber(sub)) return sub;
    TDriveInfo& d = Drives.List[size_t(sub)];
    if (!layout) {
        // Neither start nor size is known: the volume is shown over the folders read, no further.
        int64_t first = INT64_MAX, end = 0;
        for (const TKeptBlock& b : blocks) {
            first = std::min(first, b.DeviceSector);
            end = std::max(end, b.DeviceSector + (b.Bytes + bps - 1) / bps);
        }
        d.FirstSector = first;
        d.SectorsCount = end - first;
        UFSInfoOf(d).LooseNames = true;
        return sub;
    }
    if (d.BytesPerSector <= 0) d.BytesPerSector = bps;
    d.FirstSector = start / bps;
    // Up to the drive's end while the folders are read; then no further than what is read proves
    // (see UFSPartRecDoAfterAnalyse), unless the last group's header tells the size.
    size.DiskFragments = (driveEnd - start) / info.BlockSize;
    size.HeadersEnd = GroupHeadersEnd(scanned.Drive, start, size.DiskFragments, info, size.Definitive);
    SizeLooseVolume(d, info, size.Definitive ? size.HeadersEnd : size.DiskFragments);
    info.SectorsPerFragment = info.BlockSize >= bps ? info.BlockSize / bps : 0;
    info.FragCount = 1;
    UFSInfoOf(d) = info;
    UFSInfoOf(d).FragCount = InferFragCount(&d, info, blocks);
    return sub;
}

}  // namespace

void UFSPartRecDoAfterAnalyse(TDriveContext scanned)
{
    TLooseScan kept;
    std::swap(kept, Loose);
    if (!IsAnalysing || kept.Blocks.empty()) return;
    // What a volume found by its superblock holds, its own walk listed.
    std::erase_if(kept.Blocks,
                  [](const TKeptBlock& b) { return PartRecFoundVolumeAt(b.DeviceSector, fsUFS2) >= 0; });
    if (kept.Blocks.empty()) return;
    TLooseSize size;
    const int32_t sub = LeftoverDrive(scanned, kept.Blocks, kept.Inodes, size);
    if (Drives.IsWrongNumber(sub)) return;
    const bool layout = size.Layout;
    TDriveInfo& drive = Drives.List[size_t(sub)];
    TUFSInfo& info = UFSInfoOf(drive);
    const int64_t bps = DriveSectorSize(drive);
    // The fragments what is read lies in: folder blocks, inodes, and the blocks these name.
    int64_t proven = size.HeadersEnd;
    const auto reaches = [&](int64_t number, const TUFSInode& inode) {
        const int64_t at = (UFSGroupStart(info, number / info.InodesPerGroup) + info.OffsetInodes) * info.BlockSize +
                           number % info.InodesPerGroup * UFSInodeSize(info.UFS2);
        proven = std::max(proven, (at + UFSInodeSize(info.UFS2) + info.BlockSize - 1) / info.BlockSize);
        for (const TBlockRun& run : inode.Runs)
            if (!run.Hole()) proven = std::max(proven, run.Start + run.Count);
    };
    for (auto it = kept.Blocks.rbegin(); it != kept.Blocks.rend() && IsAnalysing; ++it) {
        const int64_t dot = it->Entries[0].Inode;
        const int64_t key = dot == kRootInode ? CLUSTER_ROOT_DIR : dot;
        // Live when its folder's inode names this very block.
        const int64_t byte = (it->DeviceSector - drive.FirstSector) * bps;
        TUFSInode folder;
        const bool inside = layout && byte >= 0 && byte % info.BlockSize == 0;
        const bool live = inside && UFS.ReadInode(&drive, dot, true, folder) && folder.FileType == uftDirectory &&
                          !folder.Runs.empty() && folder.Runs.front().Start == byte / info.BlockSize;
        if (inside) proven = std::max(proven, (byte + kDirectoryChunk + info.BlockSize - 1) / info.BlockSize);
        if (live) reaches(dot, folder);
        for (size_t e = 2; e < it->Entries.size(); ++e) {
            const TUFSDirectoryEntry& entry = it->Entries[e];
            if (entry.FileName == "." || entry.FileName == ".." || entry.Inode == dot) continue;
            if (entry.FileType != uftDirectory && entry.FileType != uftRegularFile && entry.FileType != uftUnknown)
                continue;
            TFileInfo f;
            TFiles::ClearInfo(f, sub);
            f.strName = entry.FileName;
            f.blnDeleted = !live || entry.Deleted;
            f.blnFolder = entry.FileType == uftDirectory;
            TUFSInode inode;
            bool readable = inside && UFS.ReadInode(&drive, entry.Inode, true, inode);
            // A deleted name whose inode is in use again has no data of its own.
            if (readable && entry.Deleted && inode.Links > 0) readable = false;
            if (readable) {
                reaches(entry.Inode, inode);
                f.blnFolder = inode.FileType == uftDirectory;
                f.FirstCluster = entry.Inode;
                TakeInodeFacts(f, inode, inode.Runs.size());
            } else if (f.blnFolder && entry.Inode > 0) {
                // A folder's inode names it as the parent of what its own block lists.
                f.FirstCluster = entry.Inode;
            } else if (!f.blnFolder) {
                f.Overwritten = owWhole;  // no inode read: its bytes are not known
            }
            if (!Files.IsAdded(f, key)) Files.Add(f, key, true);
        }
        ProcessMessages();
    }
    // No header tells where the volume ends: it is taken to end with the last group header
    // or the last whole block of what was read, never past the drive.
    if (layout && !size.Definitive && info.FragCount > 0) {
        const int64_t blocks = (proven + info.FragCount - 1) / info.FragCount * info.FragCount;
        SizeLooseVolume(drive, info, std::min(std::max(blocks, info.OffsetInodes + 1), size.DiskFragments));
    }
}
