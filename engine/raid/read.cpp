// Reading an array: every block of the plan from its member, blocks of missing
// members rebuilt from their parity row (XOR, or GF(2^8) for the Q parity).
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/raid/e_uRaid.h"

namespace {

using TBlock = TRaid::TRaidReadBlock;

// Logarithm and power tables for GF(2^8) with generator 2 and polynomial 0x11D. They turn a
// product into a sum of exponents modulo 255, which GaloisMul and GaloisDiv rely on.
struct TGalois {
    std::array<uint8_t, 256> Log{};
    std::array<uint8_t, 256> Exp{};  // Exp[i] = 2^i; Exp[255] = 1
    TGalois()
    {
        int x = 1;
        for (int i = 0; i < 256; ++i) {
            Exp[size_t(i)] = uint8_t(x);
            // The powers repeat after 255 steps, so i = 255 gives 1 again. Skipping it keeps
            // Log[1] at 0 instead of overwriting it with 255.
            if (i < 255) Log[size_t(x)] = uint8_t(i);
            x <<= 1;
            // Brings the value back into eight bits: 0x80 doubled is 0x100, which becomes 0x1D.
            if (x & 0x100) x ^= 0x11D;
        }
        // Zero has no logarithm. This entry is a filler, and GaloisMul and GaloisDiv test for zero
        // before they look anything up.
        Log[0] = 0;
    }
};
// The tables are built on the first call; C++ guarantees that a function's static is initialised
// once even when threads race to it.
const TGalois& Galois()
{
    static const TGalois tables;
    return tables;
}

// Member reads go in pieces of at most this many bytes.
constexpr int64_t kMemberPiece = 4 << 20;

// Reads `length` bytes of the member's data area from byte `at` into out; the
// bytes it could not read are zeros and noted (offsets relative to out).
// False when any byte could not be read.
bool ReadMemberBytes(int32_t driveNumber, int64_t at, uint8_t* out, int64_t length, TReadReport* report, int64_t base)
{
    // Zeroing first means that a range which is never read holds zeros rather than the caller's
    // old bytes.
    std::memset(out, 0, size_t(length));
    if (Drives.IsWrongNumber(driveNumber) || at < 0) {
        if (report) report->AddUnreadable(base, length);
        return false;
    }
    TDriveInfo& member = Drives.List[size_t(driveNumber)];
    const int32_t m = DriveSectorSize(member);
    bool whole = true;
    std::vector<uint8_t> scratch;
    // Turns a byte range into whole member sectors, piece by piece. With 4096-byte sectors, at =
    // 512 and a full 4 MiB piece, within is 512 and 1025 sectors are read to cover it.
    for (int64_t done = 0; done < length;) {
        const int64_t piece = std::min(length - done, kMemberPiece);
        const int64_t byte = at + done;
        const int64_t first = byte / m, within = byte % m;
        const int64_t sectors = (within + piece + m - 1) / m;
        uint8_t* target = out + done;
        // Only a piece that starts and ends on sector boundaries may go straight to out; otherwise
        // the rounded-up sectors would write beyond the piece, so they go through scratch.
        const bool direct = within == 0 && piece % m == 0;
        if (!direct) {
            scratch.assign(size_t(sectors * m), 0);
            target = scratch.data();
        }
        TReadReport got;
        ReadSectors(&member, member.FirstSector + first, sectors, target, &got);
        if (!direct) std::memcpy(out + done, scratch.data() + within, size_t(piece));
        // Bytes the member lacks (past its end) or could not give are missing data of the array.
        if (got.Damaged() || got.OutsideBytes > 0) {
            whole = false;
            // Reported ranges count from the start of the sectors read, which in scratch lies
            // `within` bytes before the wanted data. A bad range 0..4096 with within = 512 becomes
            // 0..3584 of the piece, and note clips whatever falls outside it.
            const int64_t shift = direct ? 0 : within;
            auto note = [&](int64_t from, int64_t length) {
                const int64_t lo = std::max<int64_t>(from - shift, 0), hi = std::min(from - shift + length, piece);
                if (report && hi > lo) report->AddUnreadable(base + done + lo, hi - lo);
            };
            // With MoreRanges set the listed ranges are not the full story, so the whole piece is
            // noted as unreadable.
            if (got.MoreRanges) note(shift, piece);
            else
                for (int32_t r = 0; r < got.RangeCount; ++r) note(got.Ranges[r].Offset, got.Ranges[r].Length);
            // The bytes outside the member are taken as the tail of the sectors requested.
            if (got.OutsideBytes > 0) note(sectors * m - got.OutsideBytes, got.OutsideBytes);
        }
        done += piece;
    }
    return whole;
}

// Converts the block's start, counted in units of a bytes, plus its byte offset into a position on
// the member. The product and the sum are overflow-checked because both come from the array's
// description; a failure gives zeros and a noted range, as in ReadMemberBytes.
bool ReadBlock(const TBlock& b, int32_t a, uint8_t* out, TReadReport* report, int64_t base)
{
    const int64_t length = b.SectorCount * a;
    int64_t at = 0;
    // A block past its member's end, or at an offset no member has, is not there.
    if (b.StartingSector < 0 || __builtin_mul_overflow(b.StartingSector, int64_t(a), &at) ||
        __builtin_add_overflow(at, b.Offset, &at)) {
        std::memset(out, 0, size_t(length));
        if (report) report->AddUnreadable(base, length);
        return false;
    }
    return ReadMemberBytes(b.DriveNumber, at, out, length, report, base);
}

// Works eight bytes at a time through memcpy, so neither buffer needs alignment, and finishes the
// last n % 8 bytes singly.
void XorInto(uint8_t* dst, const uint8_t* src, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, dst + i, 8);
        std::memcpy(&y, src + i, 8);
        x ^= y;
        std::memcpy(dst + i, &x, 8);
    }
    for (; i < n; ++i) dst[i] ^= src[i];
}

// The Q coefficient exponent of a data column of the block's parity row.
int32_t Coefficient(const TBlock& b, int32_t column, bool absolute)
{
    // RaidQCoefficient counts columns within one parity row, so positions are made relative to its
    // first column: with first = 4, P at column 6 becomes 2. An absent parity becomes -1, which
    // matches no column.
    const int32_t first = b.ParityFirstColumn;
    return RaidQCoefficient(b.ParityColumns, b.DrivePosParityP >= 0 ? b.DrivePosParityP - first : -1,
                            b.DrivePosParityQ >= 0 ? b.DrivePosParityQ - first : -1, column - first, absolute);
}

// Rebuilds a missing block into out (length bytes); False when it cannot be.
bool Rebuild(const TRaidInfo& info, const TBlock& b, int32_t a, uint8_t* out, int64_t length)
{
    // The XOR path below accumulates directly in out, so it has to start from zeros.
    std::memset(out, 0, size_t(length));
    // A negative block number turns into a huge size_t, so the single range check below rejects it
    // as well.
    const auto x = size_t(b.DataBlockNumber);
    if (b.ParityData.empty() || x >= b.ParityData.size()) return false;
    const bool dual = info.RaidType == rt6 || info.RaidType == rt60;
    std::vector<size_t> others;  // other data blocks whose member is missing
    for (size_t i = 0; i < b.ParityData.size(); ++i)
        if (i != x && !TRaid::IsMemberPresent(b.ParityData[i].DriveNumber)) others.push_back(i);
    const bool haveP = !b.ParityP.empty(), haveQ = !b.ParityQ.empty();
    std::vector<uint8_t> scratch(static_cast<size_t>(length));
    bool whole = true;

    // Only this data block is missing, so it equals P XOR the remaining data. With D1 = 0x03 and P
    // = 0x06, D0 is 0x05. A failed read clears whole, but the loop runs on and the caller discards
    // the result.
    if (others.empty() && haveP) {
        for (size_t i = 0; i < b.ParityData.size(); ++i) {
            if (i == x) continue;
            whole &= ReadBlock(b.ParityData[i], a, scratch.data(), nullptr, 0);
            XorInto(out, scratch.data(), size_t(length));
        }
        whole &= ReadBlock(b.ParityP.front(), a, scratch.data(), nullptr, 0);
        XorInto(out, scratch.data(), size_t(length));
        return whole;
    }
    // Past this point P alone is not enough, so the row needs a Q block and a RAID type that has
    // one.
    if (!dual || !haveQ) return false;
    const bool absolute = info.ParityQAbsoluteDiskNumbers;
    auto coefficient = [&](size_t i) { return Coefficient(b, b.ParityData[i].Column, absolute); };

    if (others.empty()) {
        // D_x = (Q ^ sum of g^c(i) D_i) / g^c(x)
        std::vector<uint8_t> acc(size_t(length), 0);
        for (size_t i = 0; i < b.ParityData.size(); ++i) {
            if (i == x) continue;
            whole &= ReadBlock(b.ParityData[i], a, scratch.data(), nullptr, 0);
            const uint8_t g = GaloisPow2(coefficient(i));
            for (int64_t j = 0; j < length; ++j) acc[size_t(j)] ^= GaloisMul(g, scratch[size_t(j)]);
        }
        whole &= ReadBlock(b.ParityQ.front(), a, scratch.data(), nullptr, 0);
        // acc now holds the weighted sum of the surviving data. XOR with Q leaves g^c(x) * D_x,
        // and dividing by gx gives the block.
        const uint8_t gx = GaloisPow2(coefficient(x));
        for (int64_t j = 0; j < length; ++j) out[j] = GaloisDiv(uint8_t(scratch[size_t(j)] ^ acc[size_t(j)]), gx);
        return whole;
    }
    // P and Q are two equations, so they solve for at most two missing data blocks, and two need
    // both parities.
    if (others.size() > 1 || !haveP) return false;

    const size_t y = others.front();
    // pxy and qxy gather what the surviving data contributes to P and Q; XORed with p and q they
    // leave only the shares of blocks x and y.
    std::vector<uint8_t> p(static_cast<size_t>(length)), q(static_cast<size_t>(length)), pxy(static_cast<size_t>(length), 0), qxy(static_cast<size_t>(length), 0);
    whole &= ReadBlock(b.ParityP.front(), a, p.data(), nullptr, 0);
    whole &= ReadBlock(b.ParityQ.front(), a, q.data(), nullptr, 0);
    for (size_t i = 0; i < b.ParityData.size(); ++i) {
        if (i == x || i == y) continue;
        whole &= ReadBlock(b.ParityData[i], a, scratch.data(), nullptr, 0);
        const uint8_t g = GaloisPow2(coefficient(i));
        for (int64_t j = 0; j < length; ++j) {
            pxy[size_t(j)] ^= scratch[size_t(j)];
            qxy[size_t(j)] ^= GaloisMul(g, scratch[size_t(j)]);
        }
    }
    // With A = P ^ Pxy = D_x ^ D_y and B = Q ^ Qxy, the factor g^-cx turns B into D_x ^ g^(cy-cx)
    // D_y. XOR with g^(cy-cx) * A cancels D_y and leaves D_x * (g^(cy-cx) ^ 1). For cx = 0, cy = 1
    // and both data bytes 1: A = 0, B = 3, the denominator is 3 and D_x = 1. The denominator is
    // zero only if cx and cy are equal modulo 255. Only x is written to out.
    const int32_t cx = coefficient(x), cy = coefficient(y);
    const uint8_t gyx = GaloisPow2(cy - cx + 255);
    const uint8_t gminusx = GaloisPow2(255 - cx % 255);
    const uint8_t denominator = uint8_t(gyx ^ 1);
    for (int64_t j = 0; j < length; ++j) {
        const auto k = size_t(j);
        const uint8_t left = GaloisMul(gminusx, uint8_t(q[k] ^ qxy[k]));
        const uint8_t right = GaloisMul(gyx, uint8_t(p[k] ^ pxy[k]));
        out[j] = GaloisDiv(uint8_t(left ^ right), denominator);
    }
    return whole;
}

// A block its present member could not give, read as if that member were
// missing: from a mirror copy, or rebuilt from the parity row. The output is
// changed only when every byte came back.
bool ReadWithout(const TRaidInfo& info, const TBlock& failed, int64_t arraySector, int32_t a, uint8_t* out)
{
    // Column indexes info.Disks below, so a block without a valid column cannot be retried.
    if (failed.Column < 0 || size_t(failed.Column) >= info.Disks.size()) return false;
    // The member is marked missing in a copy, so GetReadBlocks plans around it while the caller's
    // description stays as it was.
    TRaidInfo without = info;
    without.Disks[size_t(failed.Column)].DriveNumber = -1;
    const TRaid::TRaidReadBlocks plan = TRaid::GetReadBlocks(without, arraySector, failed.SectorCount, a);
    int64_t covered = 0;
    for (const TBlock& b : plan) covered += b.SectorCount;
    // A plan that covers less than the block would leave a gap, and one that covers more would
    // overrun data, whose size comes from failed.SectorCount.
    if (covered != failed.SectorCount) return false;
    std::vector<uint8_t> data(static_cast<size_t>(failed.SectorCount * a));
    int64_t pos = 0;
    for (const TBlock& b : plan) {
        const int64_t length = b.SectorCount * a;
        // Uses ReadBlock and Rebuild directly rather than calling ReadWithout again, so a second
        // failing member ends the attempt instead of recursing.
        const bool whole = TRaid::IsMemberPresent(b.DriveNumber) ? ReadBlock(b, a, data.data() + pos, nullptr, 0)
                                                                 : Rebuild(without, b, a, data.data() + pos, length);
        if (!whole) return false;
        pos += length;
    }
    std::memcpy(out, data.data(), data.size());
    return true;
}

}  // namespace

// The exponent is the number of data columns passed before reaching this one, with P and Q
// skipped. Absolute counting starts at column 0, the other at the column after Q and wraps. With 5
// columns, P = 2, Q = 3 and column 1, the absolute result is 1 (column 0), the other 2 (columns 4
// and 0). A column outside the row gives 0.
int32_t RaidQCoefficient(int32_t columns, int32_t p, int32_t q, int32_t column, bool absolute)
{
    const int32_t n = columns, c = column;
    if (n <= 0 || c < 0 || c >= n) return 0;
    int32_t count = 0;
    if (absolute) {
        for (int32_t j = 0; j < c; ++j)
            if (j != p && j != q) ++count;
        return count;
    }
    const int32_t start = q >= 0 ? (q + 1) % n : 0;
    for (int32_t j = start, steps = 0; j != c && steps < n; j = (j + 1) % n, ++steps)
        if (j != p && j != q) ++count;
    return count;
}

// Powers of 2 repeat every 255, so any exponent is accepted. The C++ remainder keeps the sign,
// hence the correction: -1 becomes 254.
uint8_t GaloisPow2(int32_t exponent)
{
    exponent %= 255;
    if (exponent < 0) exponent += 255;
    return Galois().Exp[size_t(exponent)];
}

// Adds logarithms: 2 * 0x80 has exponents 1 + 7 = 8, and Exp[8] is 0x1D. Zero has no logarithm and
// is answered first.
uint8_t GaloisMul(uint8_t a, uint8_t b)
{
    if (a == 0 || b == 0) return 0;
    const TGalois& gf = Galois();
    return gf.Exp[(gf.Log[a] + gf.Log[b]) % 255];
}

// Subtracts logarithms; the added 255 keeps the index from going negative. A zero dividend is
// tested first, so 0 / 0 gives 0, while any other value over zero gives 255.
uint8_t GaloisDiv(uint8_t a, uint8_t b)
{
    if (a == 0) return 0;
    if (b == 0) return 255;
    const TGalois& gf = Galois();
    return gf.Exp[(gf.Log[a] + 255 - gf.Log[b]) % 255];
}

// Kept per thread, so each thread sees the outcome of its own latest ReadArray: true when there
// was no plan or some block could not be obtained.
thread_local bool TRaid::FLastDriveNil = false;

// Moves ranges counted from the start of one part to their place in the whole, where the part
// begins at `at`. If the part's list is incomplete, its full length is noted.
void AddUnreadableOfPart(TReadReport* report, const TReadReport& part, int64_t at, int64_t length)
{
    if (!report) return;
    if (part.MoreRanges) {
        report->AddUnreadable(at, length);
        return;
    }
    for (int32_t r = 0; r < part.RangeCount; ++r) report->AddUnreadable(at + part.Ranges[r].Offset, part.Ranges[r].Length);
}

// Clears the report here because ReadArray only adds to it.
int64_t TRaid::ReadSectors(const TRaidInfo& info, int64_t startingSector, int64_t sectorCount, void* buffer,
                           int32_t bytesPerSector, TReadReport* report)
{
    if (report) *report = TReadReport{};
    return ReadArray(info, startingSector, sectorCount, buffer, bytesPerSector, report);
}

// Returns the bytes laid out in buffer, including those that could not be read. A positive result
// therefore doesn't mean that all data came back; the report and FLastDriveNil tell that.
int64_t TRaid::ReadArray(const TRaidInfo& info, int64_t startingSector, int64_t sectorCount, void* buffer,
                         int32_t bytesPerSector, TReadReport* report)
{
    // Set before the checks so that every early return counts as a failure; it is cleared once
    // there is a plan.
    FLastDriveNil = true;
    if (!buffer || bytesPerSector < 0) return 0;
    const int32_t a = bytesPerSector == 0 ? 512 : bytesPerSector;
    try {
        const TRaidReadBlocks plan = GetReadBlocks(info, startingSector, sectorCount, a);
        if (plan.empty()) return 0;
        FLastDriveNil = false;
        auto* out = static_cast<uint8_t*>(buffer);
        int64_t pos = 0;
        for (const TRaidReadBlock& b : plan) {
            const int64_t length = b.SectorCount * a;
            if (IsMemberPresent(b.DriveNumber)) {
                // The member's errors go into a report of their own, so a block that ReadWithout
                // then recovers leaves no trace in the caller's report.
                TReadReport got;
                if (!ReadBlock(b, a, out + pos, &got, 0) &&
                    !ReadWithout(info, b, startingSector + pos / a, a, out + pos)) {
                    // Neither the member nor the others could give the block: what was read stays.
                    FLastDriveNil = true;
                    AddUnreadableOfPart(report, got, pos, length);
                }
            } else if (!Rebuild(info, b, a, out + pos, length)) {
                FLastDriveNil = true;
                std::memset(out + pos, 0, size_t(length));
                if (report) report->AddUnreadable(pos, length);
            }
            pos += length;
        }
        // Reverses each group of four bytes once all blocks are in place, so direct, mirrored and
        // rebuilt data are treated alike: 11 22 33 44 becomes 44 33 22 11.
        if (info.ByteOrder == rbo4ByteReverse)
            for (int64_t i = 0; i + 4 <= pos; i += 4) {
                std::swap(out[i], out[i + 3]);
                std::swap(out[i + 1], out[i + 2]);
            }
        return pos;
    } catch (const std::bad_alloc&) {
        // No room for a rebuild's buffers: nothing of the range was read.
        FLastDriveNil = true;
        // Blocks finished before the allocation failed are given up too: the whole request is
        // noted, matching the return value of 0.
        if (report && sectorCount > 0) report->AddUnreadable(0, sectorCount * a);
        return 0;
    }
}

// Reads an assembled array through its drive entry, in that drive's own sector size. Without
// details there is no array description, and the result is 0.
int64_t TRaid::ReadSectors(PDriveInfo drive, int64_t startingSector, int64_t sectorCount, void* buffer,
                           TReadReport* report)
{
    if (!drive || !drive->HasDetails()) return 0;
    // The sector layer has noted what lies outside the drive in the report already.
    return ReadArray(drive->Details().RaidInfo, startingSector, sectorCount, buffer, DriveSectorSize(*drive), report);
}
