// Address mapping: a run of array sectors becomes a plan of member reads, with
// the parity row of every block whose member is missing.
#include <algorithm>
#include <limits>

#include "engine/raid/e_uRaid.h"

namespace {

using TBlock = TRaid::TRaidReadBlock;

// Where one stripe block lives, and the parity row around it.
struct TPlace {
    int32_t Column = -1;  // absolute column
    // Index of the stripe block within the member; GetReadBlocks multiplies it by the sectors per
    // block.
    int64_t MemberRow = 0;
    int64_t ExtraOffset = 0;  // bytes added to the member's offset (far copies)
    int32_t Parities = 0;
    // -1 means that the row has no such column.
    int32_t P = -1, Q = -1, Spare = -1;  // absolute columns
    int32_t Start = 0;                   // absolute column where the row walk begins
    // The range of columns that one parity row spans: the whole array, or a single group in RAID
    // 50 and 60.
    int32_t GroupFirst = 0, GroupSize = 0;
};

bool IsSynchronous(TRaidBlockOrder o) { return o == rboLeftSynchronous || o == rboRightSynchronous; }
bool IsAsynchronous(TRaidBlockOrder o, bool hpCounts)
{
    return o == rboLeftAsynchronous || o == rboRightAsynchronous || (hpCounts && o == rboHP);
}

int64_t RotatedRow(int64_t row, int32_t groups, int32_t group, int32_t n, int32_t rotate, int32_t rotateFirst,
                   bool groupOffset)
{
    // Parity may stay in place for several rows, and the first run may have its own length. With
    // rotate 4 and rotateFirst 2, rows 0-1 give 0, rows 2-5 give 1 and rows 6-9 give 2.
    if (rotate > 1) {
        const int64_t first = rotateFirst > 0 ? rotateFirst : rotate;
        row = row < first ? 0 : (row - first) / rotate + 1;
    }
    // Taken modulo n at every step, so that no row of a large array overflows.
    row %= n;
    // Equals row * groups + group modulo n, which shifts the rotation from group to group. With n
    // 4, 3 groups, row 2 and group 1 it is 7 mod 4 = 3. Since row is already below n, the product
    // stays small.
    if (groupOffset) row = row + (row * ((groups - 1) % n)) % n + group;
    return row % n;
}

bool Present(const TRaidInfo& info, int32_t column)
{
    return TRaid::IsMemberPresent(info.Disks[size_t(column)].DriveNumber);
}

// Position of the d-th column that is none of the skipped ones (ascending skip list).
int32_t SkipColumns(int32_t d, int32_t a, int32_t b)
{
    // The lower column must be skipped first, because the second test works on the position
    // already shifted. Skipping 1 and 3, d = 1 gives 2 and d = 2 gives 4. A negative column skips
    // nothing.
    if (a > b) std::swap(a, b);
    int32_t t = d;
    if (a >= 0 && t >= a) ++t;
    if (b >= 0 && t >= b) ++t;
    return t;
}

// The d-th column of 0 .. n-1 that is none of p, q; the lowest such column for the walk.
int32_t LowestFree(int32_t n, int32_t p, int32_t q)
{
    for (int32_t c = 0; c < n; ++c)
        if (c != p && c != q) return c;
    // Reached only when p and q leave no column free, which takes n of 2 or less.
    return 0;
}

// RAID 5 row within n columns: column of data index d, parity p, walk start.
bool PlaceRaid5(TRaidBlockOrder order, bool hpAsync, int32_t n, int32_t d, int32_t p, int32_t& column,
                int32_t& start)
{
    // Synchronous orders start the data right after the parity and wrap around: with n 4 and p 2,
    // data 0, 1, 2 sit in columns 3, 0, 1 and the walk starts at 3.
    if (IsSynchronous(order)) {
        column = (p + d + 1) % n;
        start = (p + 1) % n;
        return true;
    }
    // Asynchronous orders fill the columns in ascending order and step over the parity: with n 4
    // and p 2, data 0, 1, 2 sit in columns 0, 1, 3.
    if (IsAsynchronous(order, hpAsync)) {
        column = d + (d >= p ? 1 : 0);
        start = p == 0 ? 1 : 0;
        return true;
    }
    return false;
}

// RAID 6 row within n columns (P and Q already placed).
bool PlaceRaid6(TRaidBlockOrder order, bool nested, int32_t n, int32_t d, int32_t p, int32_t q, int32_t& column,
                int32_t& start)
{
    // The two P_Q orders are accepted for plain RAID 6 only; RAID 60 passes nested and gets False.
    switch (order) {
        case rboLeftSynchronousP_Q:
        case rboLeftAsynchronousP_Q:
            if (nested) return false;
            [[fallthrough]];
        default: break;
    }
    switch (order) {
        // In these orders GetParityCol60 puts Q one column after P, so the data begins after Q and
        // wraps.
        case rboLeftSynchronous:
        case rboRightSynchronous:
        case rboLeftSynchronousP_Q:
            column = (d + q + 1) % n;
            start = (q + 1) % n;
            return true;
        // Here P is the column after Q, so the data begins after P instead.
        case rboLeftSynchronousQP:
        case rboRightSynchronousQP:
            column = (d + p + 1) % n;
            start = (p + 1) % n;
            return true;
        case rboLeftAsynchronousQP:
        case rboRightAsynchronousQP: {
            // Q is stepped over before P because it is normally the lower of the two: with q 2 and
            // p 3 of five columns, data 0, 1, 2 land in 0, 1, 4. When the pair wraps to q = n - 1
            // and p = 0, d never reaches q and only the second step shifts.
            int32_t t = d + (d >= q ? 1 : 0);
            column = t + (t >= p ? 1 : 0);
            start = LowestFree(n, p, q);
            return true;
        }
        case rboLeftAsynchronous:
        case rboRightAsynchronous:
        case rboLeftAsynchronousP_Q:
        case rboHP: {
            // The mirror case: P comes right before Q, so P is stepped over first. In the opposite
            // order, p 2 and q 3 would put data 2 on column 3, which is Q.
            int32_t t = d + (d >= p ? 1 : 0);
            column = t + (t >= q ? 1 : 0);
            start = LowestFree(n, p, q);
            return true;
        }
        default: return false;
    }
}

// The place of array block blk; False when the layout does not place it.
// copy picks a mirror copy (0 the first); -1 the first copy on a present member.
bool PlaceBlock(const TRaidInfo& info, int64_t blk, TPlace& at, int32_t copy = -1)
{
    // Both callers reject an array without members first, since n is a divisor below. They also
    // check the column again after a True result.
    const auto n = int32_t(info.Disks.size());
    const TRaidBlockOrder order = info.BlockOrder;
    const int32_t g = info.DisksInGroup;
    at.GroupFirst = 0;
    at.GroupSize = n;
    switch (info.RaidType) {
        case rt0:
            at.Column = int32_t(blk % n);
            at.MemberRow = blk / n;
            return true;
        case rt01: {
            // DisksInGroup is the stripe width here, and the copies lie g columns apart. With 6
            // members and g 3, block 4 is in row 1 on columns 1 and 4.
            if (g <= 0) return false;
            const auto c = int32_t(blk % g);
            at.MemberRow = blk / g;
            at.Column = c;
            if (copy >= 0) {
                at.Column = c + copy * g;
                return at.Column < n;
            }
            // If no copy is on a present member, the column stays at the first copy, and the plan
            // then names a missing drive.
            for (int32_t k = c; k < n; k += g)
                if (Present(info, k)) {
                    at.Column = k;
                    break;
                }
            return true;
        }
        case rt10: {
            // DisksInGroup is the number of mirrors here, and the copies are neighbours. With 6
            // members and g 2, block 4 falls to the second of three groups, row 1, on columns 2
            // and 3.
            if (g <= 0 || n / g <= 0) return false;
            const int32_t groups = n / g;
            const int32_t c = g * int32_t(blk % groups);
            at.MemberRow = blk / groups;
            at.Column = c;
            if (copy >= 0) {
                at.Column = c + copy;
                return copy < g && at.Column < n;
            }
            for (int32_t k = c; k < c + g && k < n; ++k)
                if (Present(info, k)) {
                    at.Column = k;
                    break;
                }
            return true;
        }
        case rt1e: {
            const int32_t copies = TRaid::GetCopies(info);
            if (copies > n || copy >= copies) return false;
            bool chosen = false;
            for (int32_t j = copy >= 0 ? copy : 0; j < copies && !chosen; ++j) {
                int32_t column = 0;
                int64_t row = 0, extra = 0;
                if (order == rboNear) {
                    // Near copies follow one another as consecutive chunks that wrap into the next
                    // row. With 3 members and 2 copies, block 1 uses chunks 2 and 3: row 0 column
                    // 2, then row 1 column 0.
                    const int64_t chunk = blk * copies + j;
                    row = chunk / n;
                    column = int32_t(chunk % n);
                } else if (order == rboInterleaved) {
                    // Each stripe takes as many rows as there are copies, every further row
                    // shifted by one column. With 3 members and 2 copies, block 4 is at row 2
                    // column 1 and row 3 column 2.
                    row = copies * (blk / n) + j;
                    column = int32_t((blk % n + j) % n);
                } else if (order == rboFar) {
                    // Far copies keep the row number; what moves them is the shifted column and a
                    // byte offset into the member.
                    row = blk / n;
                    column = int32_t((blk % n + j) % n);
                    if (j > 0) {
                        // md's far copies sit a whole number of blocks apart: the member's blocks over the copies.
                        const int64_t memberSize = info.Disks[size_t(column)].Size;
                        if (memberSize <= 0 || info.BlockSize <= 0) continue;
                        // The divisions round down to whole blocks: a member of 101 blocks with 2
                        // copies puts the second copy 50 blocks in, 3276800 bytes for 64 KiB
                        // blocks.
                        extra = j * (memberSize / info.BlockSize / copies) * info.BlockSize;
                    }
                } else {
                    return false;
                }
                // Copy 0 is noted even when its member is absent, as the fallback if no copy is
                // present. The loop goes on in that case, and a later copy on a present member
                // replaces it.
                if (copy >= 0 || j == 0 || Present(info, column)) {
                    at.Column = column;
                    at.MemberRow = row;
                    at.ExtraOffset = extra;
                    chosen = copy >= 0 || j > 0 || Present(info, column);
                }
            }
            return true;
        }
        case rt4: {
            if (n < 2) return false;
            const auto d = int32_t(blk % (n - 1));
            at.MemberRow = blk / (n - 1);
            at.Parities = 1;
            // The parity column is fixed: column 0 moves the data up by one, the last column
            // leaves data index and column equal.
            if (order == rboLeftParity) {
                at.P = 0;
                at.Column = d + 1;
                at.Start = 1;
            } else if (order == rboRightParity) {
                at.P = n - 1;
                at.Column = d;
                at.Start = 0;
            } else {
                return false;
            }
            return true;
        }
        case rt5:
        case rt5e: {
            if (n < 2) return false;
            if (info.RaidType == rt5e && order == rboHP) return false;
            // One parity row holds n - 1 data blocks, so the quotient is the row and the remainder
            // the data index within it.
            const int64_t row = blk / (n - 1);
            const auto d = int32_t(blk % (n - 1));
            // DisksInGroup sets the period of the parity rotation when it lies in 1 .. n;
            // otherwise the parity rotates over all members.
            const int32_t modulus = g > 0 && g <= n ? g : n;
            const int32_t p = TRaid::GetParityCol50(row, order, 1, 0, modulus, info.RotateParity,
                                                    info.RotateFirstParity, false);
            if (p < 0 || p >= n) return false;
            if (!PlaceRaid5(order, true, n, d, p, at.Column, at.Start)) return false;
            // RAID 5E leaves one member row without data after every n rows: with 4 members, data
            // rows 0-3 stay in place, row 4 moves to member row 5 and row 8 to 10.
            at.MemberRow = info.RaidType == rt5e ? row + row / n : row;
            at.P = p;
            at.Parities = 1;
            return true;
        }
        case rt5ee: {
            if (n < 3) return false;
            const int64_t row = blk / (n - 2);
            const auto d = int32_t(blk % (n - 2));
            const int32_t modulus = g > 0 && g <= n ? g : n;
            const int32_t p = TRaid::GetParityCol50(row, order, 1, 0, modulus, info.RotateParity,
                                                    info.RotateFirstParity, false);
            if (p < 0 || p >= n) return false;
            const bool left = order == rboLeftSynchronous || order == rboLeftAsynchronous;
            const bool right = order == rboRightSynchronous || order == rboRightAsynchronous;
            if (!left && !right) return false;
            // The spare column travels with the parity, just before it in left orders and just
            // after it in right ones. With 5 members in a left order, row 0 has parity in column
            // 4, the spare in 3 and data in 0, 1, 2.
            const int32_t v = left ? (p + n - 1) % n : (p + 1) % n;
            if (order == rboLeftSynchronous) {
                at.Column = (p + d + 1) % n;
                at.Start = (p + 1) % n;
            } else if (order == rboRightSynchronous) {
                // Data has to begin after the spare here, as the spare is the column that follows
                // the parity.
                at.Column = (v + d + 1) % n;
                at.Start = (v + 1) % n;
            } else {
                at.Column = SkipColumns(d, p, v);
                at.Start = LowestFree(n, p, v);
            }
            at.MemberRow = row;
            at.P = p;
            at.Spare = v;
            at.Parities = 1;
            return true;
        }
        case rt6: {
            if (n < 3) return false;
            const int64_t row = blk / (n - 2);
            const auto d = int32_t(blk % (n - 2));
            int32_t p = -1, q = -1;
            TRaid::GetParityCol60(row, order, 1, 0, n, info.RotateParity, info.RotateFirstParity, false, p, q);
            // GetParityCol60 leaves both at -1 for an order it does not know, so such a layout is
            // refused here.
            if (p < 0 || q < 0 || p >= n || q >= n || p == q) return false;
            if (!PlaceRaid6(order, false, n, d, p, q, at.Column, at.Start)) return false;
            at.MemberRow = row;
            at.P = p;
            at.Q = q;
            at.Parities = 2;
            return true;
        }
        case rt50: {
            if (g < 2 || n / g <= 0) return false;
            const int32_t groups = n / g;
            // A row runs across all groups, and each group takes its g - 1 data blocks before the
            // next one starts. With 6 members and g 3, block 5 has row 1, data index 1 and group
            // 0.
            const int64_t row = blk / (n - groups);
            const auto d = int32_t(blk % (g - 1));
            const auto k = int32_t((blk / (g - 1)) % groups);
            const int32_t p = TRaid::GetParityCol50(row, order, groups, k, g, info.RotateParity,
                                                    info.RotateFirstParity, info.ParityGroupOffset);
            if (p < 0 || p >= g) return false;
            int32_t column = 0, start = 0;
            if (!PlaceRaid5(order, true, g, d, p, column, start)) return false;
            // Parity and data were placed relative to the group; adding its first column makes
            // them absolute, as TPlace requires.
            at.GroupFirst = k * g;
            at.GroupSize = g;
            at.Column = at.GroupFirst + column;
            at.Start = at.GroupFirst + start;
            at.P = at.GroupFirst + p;
            at.MemberRow = row;
            at.Parities = 1;
            return true;
        }
        case rt60: {
            if (g < 3 || n / g <= 0 || n - 2 * (n / g) <= 0) return false;
            const int32_t groups = n / g;
            // The same split with two parities per group: with 8 members and g 4, block 7 has row
            // 1, data index 1 and group 1.
            const int64_t row = blk / (n - 2 * groups);
            const auto d = int32_t(blk % (g - 2));
            const auto k = int32_t((blk / (g - 2)) % groups);
            int32_t p = -1, q = -1;
            TRaid::GetParityCol60(row, order, groups, k, g, info.RotateParity, info.RotateFirstParity,
                                  info.ParityGroupOffset, p, q);
            if (p < 0 || q < 0 || p >= g || q >= g || p == q) return false;
            int32_t column = 0, start = 0;
            if (!PlaceRaid6(order, true, g, d, p, q, column, start)) return false;
            at.GroupFirst = k * g;
            at.GroupSize = g;
            at.Column = at.GroupFirst + column;
            at.Start = at.GroupFirst + start;
            at.P = at.GroupFirst + p;
            at.Q = at.GroupFirst + q;
            at.MemberRow = row;
            at.Parities = 2;
            return true;
        }
        default: return false;
    }
}

// Turns a place into a read on one member. Offset is in bytes on the drive, while StartingSector
// counts from that offset; -1 there marks a read past the member's end, with column and drive
// still filled in.
TBlock MemberBlock(const TRaidInfo& info, int32_t column, int64_t memberSector, int64_t count, int32_t bytesPerSector,
                   int64_t extraOffset)
{
    const TRaidDisk& disk = info.Disks[size_t(column)];
    TBlock b;
    b.Column = column;
    b.DriveNumber = disk.DriveNumber;
    b.Offset = disk.Offset + extraOffset;
    b.StartingSector = memberSector;
    b.SectorCount = count;
    // A size of 0 is "not given"; a block that starts at or past a given end is not there.
    if (disk.Size > 0 && extraOffset + memberSector * bytesPerSector >= disk.Size) b.StartingSector = -1;
    return b;
}

// Fills the rebuild plan of a block whose member is missing.
void PlanRebuild(const TRaidInfo& info, const TPlace& at, int64_t memberSector, int64_t count, int32_t bytesPerSector,
                 TBlock& block)
{
    block.DrivePosParityP = at.P;
    block.DrivePosParityQ = at.Q;
    block.ParityFirstColumn = at.GroupFirst;
    block.ParityColumns = at.GroupSize;
    int32_t missing = 0;
    for (int32_t i = 0; i < at.GroupSize; ++i) {
        // Walks the group once from Start, wrapping inside it: a group of 3 from column 3 with
        // Start 5 gives 5, 3, 4. ParityData thus lists the data blocks in the order of their data
        // index in synchronous layouts.
        const int32_t column = at.GroupFirst + (at.Start - at.GroupFirst + i) % at.GroupSize;
        // The spare holds neither data nor parity of this row, so it is left out and its absence
        // does not count.
        if (column == at.Spare) continue;
        // The wanted block gets its own entry in ParityData too, so the current size is the index
        // it will have.
        if (column == at.Column) block.DataBlockNumber = int32_t(block.ParityData.size());
        const bool present = Present(info, column);
        // The count includes the wanted member itself. With more members missing than parities,
        // the row cannot be solved; the lists are emptied, so an empty ParityData means there is
        // no rebuild.
        if (!present && ++missing > at.Parities) {
            block.ParityData.clear();
            block.ParityP.clear();
            block.ParityQ.clear();
            return;
        }
        const TBlock entry = MemberBlock(info, column, memberSector, count, bytesPerSector, 0);
        if (column == at.P) {
            // A missing parity leaves its list empty, while a missing data member still gets an
            // entry below, because the position in ParityData identifies the block.
            if (present) block.ParityP.push_back(entry);
        } else if (column == at.Q) {
            if (present) block.ParityQ.push_back(entry);
        } else {
            block.ParityData.push_back(entry);
        }
    }
}

}  // namespace

// Gives the number of copy values worth passing to GetBlockPlace, at least 1. For rt01 it is the
// number of stripe sets, 2 for 6 members with DisksInGroup 3; for rt10 it is DisksInGroup itself.
int32_t TRaid::GetBlockCopies(const TRaidInfo& info)
{
    const auto n = int32_t(info.Disks.size());
    switch (info.RaidType) {
        case rt1: return std::max(n, 1);
        case rt1e: return GetCopies(info);
        case rt01: return info.DisksInGroup > 0 ? std::max(n / info.DisksInGroup, 1) : 1;
        case rt10: return std::max(info.DisksInGroup, 1);
        default: return 1;
    }
}

bool TRaid::GetBlockPlace(const TRaidInfo& info, int64_t block, int32_t copy, TRaidBlockPlace& place)
{
    // The result is reset first, so a False return leaves default values and not those of an
    // earlier call.
    place = TRaidBlockPlace{};
    const auto n = int32_t(info.Disks.size());
    if (n == 0 || block < 0 || copy < 0) return false;
    // Full mirrors are handled here because PlaceBlock has no case for them: the copy is the
    // column and the block number is the row.
    if (info.RaidType == rt1) {
        if (copy >= n) return false;
        place.Column = copy;
        place.MemberRow = block;
        return true;
    }
    TPlace at;
    // A copy of 0 or more makes PlaceBlock ignore which members are present. Layouts without
    // mirror copies ignore the number, so the caller has to keep it below GetBlockCopies.
    if (!PlaceBlock(info, block, at, copy) || at.Column < 0 || at.Column >= n) return false;
    place.Column = at.Column;
    place.MemberRow = at.MemberRow;
    place.ExtraOffset = at.ExtraOffset;
    place.P = at.Parities > 0 ? at.P : -1;
    place.Q = at.Parities > 1 ? at.Q : -1;
    place.Spare = at.Spare;
    return true;
}

// The column is relative to the group. With 4 disks and no delayed rotation, left orders give 3,
// 2, 1, 0 for rows 0-3 and right orders 0, 1, 2, 3. An unlisted order gives 0, so PlaceRaid5 is
// what rejects it.
int32_t TRaid::GetParityCol50(int64_t row, TRaidBlockOrder order, int32_t groups, int32_t group, int32_t disksInGroup,
                              int32_t rotateParity, int32_t rotateFirstParity, bool parityGroupOffset)
{
    if (disksInGroup <= 0) return 0;
    const auto r = int32_t(RotatedRow(row, groups, group, disksInGroup, rotateParity, rotateFirstParity,
                                      parityGroupOffset));
    switch (order) {
        case rboLeftSynchronous: case rboLeftAsynchronous: case rboHP: return disksInGroup - 1 - r;
        case rboRightSynchronous: case rboRightAsynchronous: return r;
        default: return 0;
    }
}

// Leaves both outputs untouched for an unlisted order or a group of no disks, so callers set them
// to -1 beforehand and test them afterwards.
void TRaid::GetParityCol60(int64_t row, TRaidBlockOrder order, int32_t groups, int32_t group, int32_t disksInGroup,
                           int32_t rotateParity, int32_t rotateFirstParity, bool parityGroupOffset, int32_t& parityP,
                           int32_t& parityQ)
{
    const int32_t n = disksInGroup;
    if (n <= 0) return;
    const auto r = int32_t(RotatedRow(row, groups, group, n, rotateParity, rotateFirstParity, parityGroupOffset));
    switch (order) {
        case rboLeftSynchronous: case rboLeftAsynchronous: case rboHP:
            parityQ = n - 1 - r;
            // Adding n - 1 is a step back by one column that cannot go negative: with 5 disks, row
            // 0 has Q 4 and P 3, row 4 has Q 0 and P 4.
            parityP = (parityQ + n - 1) % n;
            break;
        case rboRightSynchronous: case rboRightAsynchronous:
            parityP = r;
            parityQ = (parityP + 1) % n;
            break;
        case rboLeftSynchronousQP: case rboLeftAsynchronousQP:
            parityP = n - 1 - r;
            parityQ = (parityP + n - 1) % n;
            break;
        case rboRightSynchronousQP: case rboRightAsynchronousQP:
            parityQ = r;
            parityP = (parityQ + 1) % n;
            break;
        case rboLeftSynchronousP_Q: case rboLeftAsynchronousP_Q:
            // P starts in the last column and Q wraps to the one after it: with 5 disks, row 0 has
            // P 4 and Q 0.
            parityP = n - 1 - r;
            parityQ = (parityP + 1) % n;
            break;
        default: break;
    }
}

// Returns the reads in array order. The plan is empty for bad arguments and may cover less than
// was asked when a block cannot be placed or a JBOD ends, so the caller must compare the sector
// counts.
TRaid::TRaidReadBlocks TRaid::GetReadBlocks(const TRaidInfo& info, int64_t startingSector, int64_t sectorCount,
                                            int32_t bytesPerSector)
{
    TRaidReadBlocks plan;
    const auto n = int32_t(info.Disks.size());
    if (sectorCount <= 0 || startingSector < 0 || bytesPerSector <= 0 || n == 0) return plan;
    // Keeps every byte position below 2^62.
    const int64_t limit = (int64_t(1) << 62) / bytesPerSector;
    // Subtracting on the right side avoids the overflow that adding start and count could cause.
    if (startingSector > limit || sectorCount > limit - startingSector) return plan;

    if (info.RaidType == rt1) {
        // Every member holds the same sectors, so one read from the first present member covers
        // the run; with none present the plan stays empty.
        for (int32_t i = 0; i < n; ++i)
            if (IsMemberPresent(info.Disks[size_t(i)].DriveNumber)) {
                TBlock b = MemberBlock(info, i, startingSector, sectorCount, bytesPerSector, 0);
                b.DataBlockNumber = i;
                plan.push_back(std::move(b));
                break;
            }
        return plan;
    }
    if (info.RaidType == rtJbod) {
        // first is the array sector at which the current member begins. With members of 100 and 50
        // sectors, a read of 20 from sector 90 takes sectors 90-99 of the first and 0-9 of the
        // second.
        int64_t first = 0, s = startingSector, r = sectorCount;
        for (int32_t i = 0; i < n && r > 0; ++i) {
            const int64_t sectors = info.Disks[size_t(i)].Size / bytesPerSector;
            // A member without a usable size takes up no array sectors, so the next one begins at
            // the same position.
            if (info.Disks[size_t(i)].Size <= 0 || sectors <= 0) continue;
            if (s < first + sectors) {
                const int64_t take = std::min(r, first + sectors - s);
                plan.push_back(MemberBlock(info, i, s - first, take, bytesPerSector, 0));
                s += take;
                r -= take;
            }
            first += sectors;
        }
        return plan;
    }
    // The least number of members for each type; with fewer, the plan is empty.
    if (n < (info.RaidType == rt1e ? 2 : info.RaidType == rt5ee || info.RaidType == rt6 ? 3
             : info.RaidType == rt50 ? 4 : info.RaidType == rt60 ? 6 : 1))
        return plan;

    const int64_t u = info.BlockSize / bytesPerSector;
    // A block smaller than one sector gives u = 0, which would otherwise be a divisor in the loop.
    if (info.BlockSize <= 0 || u <= 0) return plan;
    int64_t s = startingSector, r = sectorCount;
    while (r > 0) {
        const int64_t blk = s / u, off = s % u;
        TPlace at;
        if (!PlaceBlock(info, blk, at) || at.Column < 0 || at.Column >= n) break;
        // A read never crosses a stripe block. With 128 sectors per block, 100 sectors from 200
        // split into 56 from block 1 at offset 72 and 44 from block 2.
        const int64_t count = std::min(r, u - off);
        const int64_t memberSector = at.MemberRow * u + off;
        TBlock block = MemberBlock(info, at.Column, memberSector, count, bytesPerSector, at.ExtraOffset);
        // Only parity layouts need a rebuild plan; for mirrors PlaceBlock has already looked for a
        // copy on a present member.
        if (at.Parities > 0 && !IsMemberPresent(block.DriveNumber))
            PlanRebuild(info, at, memberSector, count, bytesPerSector, block);
        plan.push_back(std::move(block));
        s += count;
        r -= count;
    }
    return plan;
}
