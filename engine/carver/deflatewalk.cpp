// A deflate stream's end found by decoding its codes and counting its output.
#include "engine/carver/e_uDeflateWalk.h"

#include <algorithm>
#include <cstring>

namespace {

// Indexed by symbol minus 257. Symbol 266 gives index 9: base 13 with one extra bit, so lengths 13
// and 14. The last symbol, 285, stands for 258 alone and has no extra bits.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance symbol itself. Symbol 10 has base 33 and 4 extra bits, which covers
// distances 33 to 48.
constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives its code-length code's lengths.
constexpr uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// The longest dynamic header, in bytes (14 + 19 * 3 + 316 * 14 bits), and a
// symbol's longest run of bits (code, extra bits, distance code, extra bits).
constexpr size_t kLongestUnit = (14 + 19 * 3 + 316 * 14 + 3 + 7) / 8 + 1;
// A cut unit and the next piece's bytes that finish it fit the join.
static_assert(2 * kLongestUnit < TDeflateWalk::kJoin);

using TCode = TDeflateWalk::TCode;

// The bits from bit `at` on, zeros past the input's end (at least 57 bits).
inline uint64_t Peek(const uint8_t* p, size_t n, uint64_t at)
{
    const size_t byte = size_t(at >> 3);
    uint64_t w = 0;
    // The eight-byte load gives the same value as the loop below on a little-endian host. Up to 7
    // bits are then shifted out, which is why 57 are promised and not 64. The zeros past the end
    // look like real bits, so callers compare what they use with the bits they have.
    if (byte + 8 <= n) {
        std::memcpy(&w, p + byte, 8);
    } else {
        for (size_t k = 0; byte + k < n; ++k) w |= uint64_t(p[byte + k]) << (8 * k);
    }
    return w >> (at & 7);
}

using TKind = TDeflateWalk::TKind;

// The entry of a symbol of a code of that kind, `len` bits long.
uint32_t EntryOf(TKind kind, int sym, int len)
{
    uint32_t kindBits = TCode::kValue, extra = 0, base = uint32_t(sym);
    if (kind == TKind::Literals && sym >= 256) {
        if (sym == 256) {
            kindBits = TCode::kEndOfBlock;
        } else if (sym <= 285) {
            kindBits = TCode::kBase;
            extra = kLengthExtra[sym - 257];
            base = kLengthBase[sym - 257];
        } else {
            // Symbols 286 and 287 have codes in the fixed block's table but no meaning, so meeting
            // one is an error.
            kindBits = TCode::kInvalid;
        }
    } else if (kind == TKind::Distances) {
        if (sym < 30) {
            kindBits = TCode::kBase;
            extra = kDistanceExtra[sym];
            base = kDistanceBase[sym];
        } else {
            kindBits = TCode::kInvalid;
        }
    }
    // Low five bits: code length plus extra bits, the amount to skip for the whole symbol. Bits 5
    // and 6: the kind. Bits 8 to 11: the code's own length. From bit 16: the value or base. Symbol
    // 266 with a 7-bit code has 13 on top, 7 as its own length and 8 as its total. The largest
    // total is 15 + 13 = 28, which fits, and it is never 0 for a real code, so 0 is free to mean
    // "not in the table".
    return base << 16 | uint32_t(len) << 8 | kindBits << 5 | (uint32_t(len) + extra);
}

// The entry of the code at the low bits of v, of which `avail` are there;
// 0 when more bits are needed.
inline uint32_t Decode(const TCode& c, uint64_t v, uint64_t avail)
{
    const uint32_t e = c.Root[size_t(v & ((1u << c.RootBits) - 1))];
    // Only the code's own bits are compared with `avail`. A caller that goes on to read extra bits
    // has to check for those itself.
    if ((e & 31) != 0) return ((e >> 8) & 15) <= avail ? e : 0;
    // Longer than the table: canonical decoding, a bit at a time.
    int code = 0, first = 0, index = 0;
    // `first` is the lowest code of length k and `index` the place of its symbol in Symbol. With
    // lengths {2, 1, 3, 3} the bits 1, 1, 0 make code 6 at k = 3, where first is 6 and index is 2,
    // so the answer is Symbol[2], symbol 2.
    for (int k = 1; k <= TCode::kMaxBits; ++k) {
        if (uint64_t(k) > avail) return 0;
        code |= int((v >> (k - 1)) & 1);
        const int count = c.Count[size_t(k)];
        if (code - count < first) return EntryOf(TKind(c.Kind), c.Symbol[size_t(index + code - first)], k);
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return EntryOf(TKind::Distances, 30, TCode::kMaxBits);  // an error; not reached for the codes Build accepts
}

// A code's own bits, with its extra bits, its kind, its value or base.
inline uint32_t Bits(uint32_t e) { return (e >> 8) & 15; }
inline uint32_t Total(uint32_t e) { return e & 31; }
inline uint32_t Extra(uint32_t e) { return Total(e) - Bits(e); }
inline uint32_t KindOf(uint32_t e) { return (e >> 5) & 3; }
inline uint32_t Base(uint32_t e) { return e >> 16; }

// Built on the first call and shared by every walk afterwards. The longest code here has 9 bits
// and the table takes 10, so each lookup is answered by Root directly.
const TCode& FixedLiterals()
{
    static const TCode code = [] {
        uint8_t lengths[288];
        std::fill(lengths, lengths + 144, uint8_t(8));
        std::fill(lengths + 144, lengths + 256, uint8_t(9));
        std::fill(lengths + 256, lengths + 280, uint8_t(7));
        std::fill(lengths + 280, lengths + 288, uint8_t(8));
        TCode c;
        TDeflateWalk::Build(c, lengths, 288, TDeflateWalk::TKind::Literals);
        return c;
    }();
    return code;
}

// All 32 five-bit codes are given a length, since 30 of them would leave the code incomplete and
// Build would refuse it. Symbols 30 and 31 become invalid entries.
const TCode& FixedDistances()
{
    static const TCode code = [] {
        uint8_t lengths[32];
        std::fill(lengths, lengths + 32, uint8_t(5));
        TCode c;
        TDeflateWalk::Build(c, lengths, 32, TDeflateWalk::TKind::Distances);
        return c;
    }();
    return code;
}

}  // namespace

// A run of bytes with a read position in bits. Run makes one over the join and one over the
// caller's piece, so the decoding methods need not know which they read.
struct TDeflateWalk::TView {
    const uint8_t* P;
    size_t N;
    uint64_t Bit;  // the next bit to decode
    uint64_t Avail() const { return uint64_t(N) * 8 - Bit; }
};

// Fills Count and Symbol for bit-by-bit decoding and Root for direct lookup. Lengths must not
// exceed kMaxBits, as they index Count. On false the tables are half made and must not be decoded
// with.
bool TDeflateWalk::Build(TCode& c, const uint8_t* lengths, int n, TKind kind)
{
    c.Count.fill(0);
    for (int s = 0; s < n; ++s) ++c.Count[lengths[s]];
    // Code-length codes are sent with 3-bit lengths, so 7 bits hold any of them and they never
    // need the slow path.
    c.RootBits = kind == TKind::CodeLengths ? 7 : kind == TKind::Literals ? 10 : 8;
    c.Kind = uint8_t(kind);
    const size_t rootSize = size_t(1) << c.RootBits;
    int max = TCode::kMaxBits;
    while (max >= 1 && c.Count[size_t(max)] == 0) --max;
    // Places no code reaches: one bit taken, then an error (as inflate's
    // tables have it); an empty code-length code reads as lengths of 0.
    const uint32_t none = kind == TKind::CodeLengths && max == 0 ? EntryOf(kind, 0, 1) : EntryOf(TKind::Distances, 30, 1);
    std::fill(c.Root.begin(), c.Root.begin() + std::ptrdiff_t(rootSize), none);
    c.Count[0] = 0;
    if (max == 0) return true;
    // `left` counts the codes still free at each length: it doubles with every bit and loses those
    // used. Lengths {2, 1, 3, 3} give 1, 1, 0, a complete code. Below 0 there are more codes than
    // places.
    int left = 1;
    for (int len = 1; len <= TCode::kMaxBits; ++len) {
        left = (left << 1) - c.Count[size_t(len)];
        if (left < 0) return false;  // over-subscribed
    }
    // One exception is let through: a literal or distance code whose single symbol has a 1-bit
    // code. Its unused half keeps the error entry filled in above.
    if (left > 0 && (kind == TKind::CodeLengths || max != 1)) return false;  // incomplete
    // Symbols are sorted by code length, then by value, the order in which Decode counts through
    // them. The array has one place beyond kMaxBits because the loop writes at len + 1.
    uint16_t offset[TCode::kMaxBits + 2] = {};
    for (int len = 1; len <= TCode::kMaxBits; ++len) offset[len + 1] = uint16_t(offset[len] + c.Count[size_t(len)]);
    int next[TCode::kMaxBits + 1] = {};
    for (int len = 1, code = 0; len <= TCode::kMaxBits; ++len) {
        code = (code + c.Count[size_t(len - 1)]) << 1;
        next[len] = code;
    }
    for (int s = 0; s < n; ++s) {
        const int len = lengths[s];
        if (len == 0) continue;
        c.Symbol[offset[len]++] = uint16_t(s);
        const int code = next[len]++;
        // Codes are numbered from their top bit, but the stream delivers that bit first, at the
        // low end of the lookup index, so the code is mirrored. Code 110 becomes 011, which is 3,
        // and its entry goes to 3, 11, 19 and so on, whatever bits follow it.
        int reversed = 0;
        for (int k = 0; k < len; ++k) reversed |= ((code >> k) & 1) << (len - 1 - k);
        if (len <= c.RootBits) {
            for (size_t at = size_t(reversed); at < rootSize; at += size_t(1) << len)
                c.Root[at] = EntryOf(kind, s, len);
        } else {
            // Long codes that share their first RootBits bits all mark the same place. The 0 sends
            // Decode to its bit-by-bit loop.
            c.Root[size_t(reversed) & (rootSize - 1)] = 0;
        }
    }
    return true;
}

// Must be called to start another stream, since the Done and Bad modes otherwise persist. The code
// tables are left alone: a dynamic block builds its own before they are used.
void TDeflateWalk::Reset()
{
    mode_ = TMode::Header;
    last_ = false;
    stored_ = pending_ = callOut_ = 0;
    farPending_ = false;
    totalIn_ = totalOut_ = 0;
    carry_ = 0;
    carryBit_ = 0;
    fixed_ = false;
}

// Counts n output bytes against the room of this call and keeps the rest in pending_. With n = 258
// and room for 100 it counts 100, leaves 158 and returns false. An exact fit returns true, so
// decoding goes on and can still reach the end of the block.
bool TDeflateWalk::Emit(uint32_t n, uint32_t room)
{
    if (callOut_ >= room) {
        pending_ = n;
        return false;
    }
    const uint32_t take = std::min(n, room - callOut_);
    callOut_ += take;
    totalOut_ += take;
    pending_ = n - take;
    return pending_ == 0;
}

// Reads a block's header whole or not at all. On More neither the view's position nor mode_ has
// changed, so the same header is read again from its first bit when more input is there.
TDeflateWalk::TUnit TDeflateWalk::Header(TView& v)
{
    if (v.Avail() < 3) return TUnit::More;
    const uint64_t w = Peek(v.P, v.N, v.Bit);
    const bool last = (w & 1) != 0;
    uint64_t bit = v.Bit + 3;
    switch ((w >> 1) & 3) {
    case 0: {
        bit = (bit + 7) & ~uint64_t(7);
        if (bit + 32 > uint64_t(v.N) * 8) return TUnit::More;
        const uint8_t* b = v.P + (bit >> 3);
        const uint32_t length = uint32_t(b[0] | b[1] << 8), check = uint32_t(b[2] | b[3] << 8);
        // The second 16-bit field has to be the complement of the length.
        if (length != (check ^ 0xFFFF)) return TUnit::Error;
        stored_ = length;
        mode_ = TMode::Stored;
        v.Bit = bit + 32;
        break;
    }
    case 1:
        fixed_ = true;
        mode_ = TMode::Codes;
        v.Bit = bit;
        break;
    case 2: {
        TView d{v.P, v.N, bit};
        const TUnit u = Dynamic(d);
        if (u != TUnit::Ok) return u;
        fixed_ = false;
        mode_ = TMode::Codes;
        v.Bit = d.Bit;
        break;
    }
    default: return TUnit::Error;
    }
    last_ = last;
    return TUnit::Ok;
}

// Reads a dynamic block's code lengths and builds lit_ and dist_ from them. Nothing is saved
// between calls, so a header cut short starts again from the beginning.
TDeflateWalk::TUnit TDeflateWalk::Dynamic(TView& v)
{
    if (v.Avail() < 14) return TUnit::More;
    uint64_t w = Peek(v.P, v.N, v.Bit);
    const int nlen = int(w & 31) + 257, ndist = int((w >> 5) & 31) + 1, ncode = int((w >> 10) & 15) + 4;
    if (nlen > 286 || ndist > 30) return TUnit::Error;
    uint64_t bit = v.Bit + 14;
    // At most 19 * 3 = 57 bits are needed here, just what one Peek guarantees.
    if (uint64_t(v.N) * 8 - bit < uint64_t(ncode) * 3) return TUnit::More;
    w = Peek(v.P, v.N, bit);
    uint8_t lengths[320] = {};
    for (int k = 0; k < ncode; ++k) lengths[kLengthOrder[k]] = uint8_t((w >> (3 * k)) & 7);
    bit += uint64_t(ncode) * 3;
    TCode& cl = dist_;  // the distance code is made after the code lengths are read
    if (!Build(cl, lengths, 19, TKind::CodeLengths)) return TUnit::Error;
    std::fill(lengths, lengths + 19, uint8_t(0));
    // Literal and distance lengths form one sequence, and a repeat may run from the first into the
    // second. A repeat past the total is an error.
    const int total = nlen + ndist;
    for (int have = 0; have < total;) {
        const uint64_t avail = uint64_t(v.N) * 8 - bit;
        w = Peek(v.P, v.N, bit);
        const uint32_t e = Decode(cl, w, avail);
        if (e == 0) return TUnit::More;
        const int len = int(Bits(e)), sym = int(Base(e));
        if (sym < 16) {
            lengths[have++] = uint8_t(sym);
            bit += uint64_t(len);
            continue;
        }
        // Symbol 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10 zeros and 18 gives
        // 11 to 138. Symbol 18 with all 7 extra bits set is 11 + 127 = 138.
        const int extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
        if (uint64_t(len + extra) > avail) return TUnit::More;
        const int bits = int((w >> len) & ((1u << extra) - 1));
        uint8_t value = 0;
        int copy = 0;
        if (sym == 16) {
            if (have == 0) return TUnit::Error;
            value = lengths[have - 1];
            copy = 3 + bits;
        } else {
            copy = (sym == 17 ? 3 : 11) + bits;
        }
        if (have + copy > total) return TUnit::Error;
        std::fill(lengths + have, lengths + have + copy, value);
        have += copy;
        bit += uint64_t(len + extra);
    }
    // Without a code for symbol 256 the block could never end.
    if (lengths[256] == 0) return TUnit::Error;
    if (!Build(lit_, lengths, nlen, TKind::Literals)) return TUnit::Error;
    if (!Build(dist_, lengths + nlen, ndist, TKind::Distances)) return TUnit::Error;
    v.Bit = bit;
    return TUnit::Ok;
}

// Decodes symbols until the block ends, the room is used up, the input cuts a symbol, or one would
// start at or past `until`. Position and counts are held in locals and written back on every exit
// except an error, after which Run gives up the stream.
TDeflateWalk::TUnit TDeflateWalk::Symbols(TView& v, uint32_t room, uint64_t until)
{
    const TCode& lit = fixed_ ? FixedLiterals() : lit_;
    const TCode& dist = fixed_ ? FixedDistances() : dist_;
    const uint8_t* const p = v.P;
    const size_t n = v.N;
    uint64_t bit = v.Bit;
    uint64_t out = totalOut_;
    uint32_t callOut = callOut_;
    // Where eight bytes can be loaded, a bit buffer refilled to 56 bits or
    // more holds any symbol whole: no bound to check.
    if (until == UINT64_MAX && n >= 8 && (bit >> 3) + 8 <= n) {
        const uint8_t* in = p + (bit >> 3);
        const uint8_t* const last = p + n - 8;
        const uint64_t litMask = (uint64_t(1) << lit.RootBits) - 1, distMask = (uint64_t(1) << dist.RootBits) - 1;
        uint64_t hold = 0;
        uint32_t bits = 0;
        // Tops `hold` up to at least 56 bits and moves `in` by the whole bytes that became
        // countable. With bits = 41 it moves 2 bytes and bits becomes 57. Bits above the count may
        // already be in `hold`; the next refill ORs the same values over them, so they do no harm.
        const auto refill = [&] {
            uint64_t w;
            std::memcpy(&w, in, 8);
            hold |= w << bits;
            in += (63 - bits) >> 3;
            bits |= 56;
        };
        refill();
        hold >>= bit & 7;
        bits -= uint32_t(bit & 7);
        TUnit stop = TUnit::Ok;
        for (;;) {
            // The longest symbol takes 15 + 5 + 15 + 13 = 48 bits. With that many at hand both
            // codes can be decoded without a check, and the 64 passed to Decode below merely turns
            // its check off.
            if (bits < 48) {
                if (in > last) break;
                refill();
            }
            uint32_t e = lit.Root[hold & litMask];
            if (Total(e) == 0) e = Decode(lit, hold, 64);
            // The bits before the shift are kept, since the extra bits sit just above the code and
            // are picked out of this copy.
            const uint64_t code = hold;
            hold >>= Total(e);
            bits -= Total(e);
            if (KindOf(e) == TCode::kValue) {
                if (callOut < room) {
                    ++callOut;
                    ++out;
                    continue;
                }
                // The literal's code is already consumed, so its byte is owed and the next Run
                // counts it first.
                pending_ = 1;
                stop = TUnit::Full;
                break;
            }
            if (KindOf(e) != TCode::kBase) {
                if (KindOf(e) == TCode::kInvalid) return TUnit::Error;
                mode_ = TMode::Header;
                break;
            }
            const uint32_t length = Base(e) + uint32_t((code >> Bits(e)) & ((1u << Extra(e)) - 1));
            uint32_t d = dist.Root[hold & distMask];
            if (Total(d) == 0) d = Decode(dist, hold, 64);
            if (KindOf(d) != TCode::kBase) return TUnit::Error;
            const uint64_t dcode = hold;
            hold >>= Total(d);
            bits -= Total(d);
            const uint32_t distance = Base(d) + uint32_t((dcode >> Bits(d)) & ((1u << Extra(d)) - 1));
            // Before the stream's start: an error once there is room to copy.
            if (distance > out && callOut < room) return TUnit::Error;
            // Set only when the room is already used up, as the line above has dealt with the
            // other case. The next Run then reports the error.
            farPending_ = distance > out;
            const uint32_t take = callOut < room ? std::min(length, room - callOut) : 0;
            callOut += take;
            out += take;
            if (take < length) {
                pending_ = length - take;
                stop = TUnit::Full;
                break;
            }
        }
        // Gives back the bits loaded but not used. With `in` 15 bytes on and 50 bits left, the
        // position is 120 - 50 = 70, which is bit 6 of byte 8.
        bit = uint64_t(in - p) * 8 - bits;
        if (stop != TUnit::Ok || mode_ != TMode::Codes) {
            totalOut_ = out;
            callOut_ = callOut;
            v.Bit = bit;
            return stop;
        }
    }
    // Near the input's end: each code's bits checked against those at hand.
    const auto more = [&] {
        totalOut_ = out;
        callOut_ = callOut;
        v.Bit = bit;
        return TUnit::More;
    };
    // In the join this stops once a symbol starts in the new piece's bytes. One that starts before
    // `until` may run past it.
    while (bit < until) {
        const uint64_t w = Peek(p, n, bit);
        const uint64_t avail = uint64_t(n) * 8 - bit;
        const uint32_t e = Decode(lit, w, avail);
        if (e == 0) return more();
        const int len = int(Bits(e));
        if (KindOf(e) == TCode::kValue) {
            bit += uint64_t(len);
            if (callOut < room) {
                ++callOut;
                ++out;
                continue;
            }
            pending_ = 1;
            totalOut_ = out;
            callOut_ = callOut;
            v.Bit = bit;
            return TUnit::Full;
        }
        if (KindOf(e) == TCode::kEndOfBlock) {
            totalOut_ = out;
            callOut_ = callOut;
            v.Bit = bit + uint64_t(len);
            mode_ = TMode::Header;
            return TUnit::Ok;
        }
        if (KindOf(e) == TCode::kInvalid) return TUnit::Error;
        const int used = len + int(Extra(e));
        if (uint64_t(used) > avail) return more();
        const uint32_t length = Base(e) + uint32_t((w >> len) & ((1u << Extra(e)) - 1));
        // Length and distance are taken together or not at all. If the distance is cut, `bit`
        // still points at the length code and the pair is decoded again later.
        const uint32_t d = Decode(dist, w >> used, avail - uint64_t(used));
        if (d == 0) return more();
        if (KindOf(d) != TCode::kBase) return TUnit::Error;
        const int all = used + int(Bits(d) + Extra(d));
        if (uint64_t(all) > avail) return more();
        const uint32_t distance = Base(d) + uint32_t((w >> (used + int(Bits(d)))) & ((1u << Extra(d)) - 1));
        if (distance > out && callOut < room) return TUnit::Error;  // before the stream's start
        farPending_ = distance > out;
        bit += uint64_t(all);
        const uint32_t take = callOut < room ? std::min(length, room - callOut) : 0;
        callOut += take;
        out += take;
        if (take < length) {
            pending_ = length - take;
            totalOut_ = out;
            callOut_ = callOut;
            v.Bit = bit;
            return TUnit::Full;
        }
    }
    totalOut_ = out;
    callOut_ = callOut;
    v.Bit = bit;
    return TUnit::Ok;
}

// Does one piece of work for the current mode: a header, a run of symbols or a stretch of stored
// bytes.
TDeflateWalk::TUnit TDeflateWalk::Step(TView& v, uint32_t room, uint64_t until)
{
    switch (mode_) {
    case TMode::Header: return Header(v);
    case TMode::Codes: return Symbols(v, room, until);
    case TMode::Stored: {
        // Tested before the room, so a stored block whose last byte filled the room can still end
        // in the same call.
        if (stored_ == 0) {
            mode_ = TMode::Header;
            return TUnit::Ok;
        }
        if (callOut_ >= room) return TUnit::Full;
        const uint64_t bytes = v.Avail() >> 3;  // whole: a stored block starts on a byte
        if (bytes == 0) return TUnit::More;
        const uint32_t take = uint32_t(std::min<uint64_t>({stored_, bytes, room - callOut_}));
        stored_ -= take;
        callOut_ += take;
        totalOut_ += take;
        v.Bit += uint64_t(take) * 8;
        return TUnit::Ok;
    }
    default: return TUnit::Error;
    }
}

// Takes the next piece of the stream, with `room` as the output limit for this call alone. After
// Full the caller goes on from `used`; after Input the whole piece is taken and any cut unit is
// kept in join_. End and Error are repeated on later calls until Reset.
TDeflateWalk::TStop TDeflateWalk::Run(const uint8_t* data, size_t length, size_t& used, uint32_t room)
{
    used = 0;
    callOut_ = 0;
    if (mode_ == TMode::Bad) return TStop::Error;
    if (mode_ == TMode::Done) return TStop::End;
    if (farPending_) {
        mode_ = TMode::Bad;
        used = length;
        return TStop::Error;
    }
    // Output owed from the last call comes first. If it fills the room again, no input is used.
    if (pending_ > 0 && !Emit(pending_, room)) return TStop::Full;
    const uint64_t before = totalIn_;
    // The units of the stream from view v on; `from` is v's first byte in
    // the stream. Returns when a unit starts at or past bit `until`.
    const auto walk = [&](TView& v, uint64_t until) -> TUnit {
        for (;;) {
            if (v.Bit >= until) return TUnit::Ok;
            const TMode was = mode_;
            const TUnit u = Step(v, room, until);
            if (u != TUnit::Ok) return u;
            // A block ended: the stream too when it was the last.
            if (mode_ == TMode::Header && was != TMode::Header && last_) return TUnit::End;
        }
    };
    // The stream's position after a stop in a view whose first byte is `from`.
    const auto finish = [&](TUnit u, const TView& v, uint64_t from) -> TStop {
        if (u == TUnit::Error) {
            mode_ = TMode::Bad;
            used = length;
            return TStop::Error;
        }
        // `from` turns a position in the view into one in the stream, which works alike for the
        // join and the piece.
        uint64_t bit = from * 8 + v.Bit;
        if (u == TUnit::End) {
            mode_ = TMode::Done;
            bit = (bit + 7) & ~uint64_t(7);
        }
        // Bytes once taken stay taken (inflate holds their bits).
        totalIn_ = std::max(before, (bit + 7) >> 3);
        used = size_t(totalIn_ - before);
        // The rest of a byte begun: it starts the next step.
        carry_ = 0;
        // A byte used in part counts as taken, yet its remaining bits are still needed. Stopping
        // at bit 83 takes 11 bytes and keeps the last one with carryBit_ 3; the next Run starts
        // its join view at byte 10 and so returns to bit 83.
        if ((bit & 7) != 0) {
            join_[0] = v.P[(v.Bit >> 3)];
            carry_ = 1;
            carryBit_ = uint8_t(bit & 7);
        }
        return u == TUnit::End ? TStop::End : TStop::Full;
    };
    size_t start = 0;
    uint8_t startBit = 0;
    if (carry_ > 0) {
        // The unit cut by the last piece is finished from its bytes and this
        // piece's first ones.
        const size_t take = std::min(length, join_.size() - carry_);
        std::memcpy(join_.data() + carry_, data, take);
        TView v{join_.data(), carry_ + take, carryBit_};
        const uint64_t from = before - carry_;
        const TUnit u = walk(v, uint64_t(carry_) * 8);
        if (u == TUnit::More) {
            // The whole piece is in the join and the unit is still cut.
            const size_t at = size_t(v.Bit >> 3);
            // The ranges can overlap, hence memmove. Units finished in the join are dropped and
            // the cut one moves to the front.
            std::memmove(join_.data(), join_.data() + at, v.N - at);
            carry_ = v.N - at;
            carryBit_ = uint8_t(v.Bit & 7);
            totalIn_ = before + length;
            used = length;
            return TStop::Input;
        }
        if (u != TUnit::Ok) return finish(u, v, from);
        // How far the last unit ran into the new piece. With 2 carried bytes and a stop at bit 29,
        // past is 13, so the piece is read on from byte 1, bit 5.
        const uint64_t past = v.Bit - uint64_t(carry_) * 8;
        start = size_t(past >> 3);
        startBit = uint8_t(past & 7);
        carry_ = 0;
    }
    TView v{data, length, uint64_t(start) * 8 + startBit};
    const TUnit u = walk(v, UINT64_MAX);
    if (u != TUnit::More) return finish(u, v, before);
    const size_t at = std::min(size_t(v.Bit >> 3), length);
    carry_ = length - at;
    carryBit_ = uint8_t(v.Bit & 7);
    // The limit is the largest dynamic header with its 3 leading bits and up to 7 used bits in its
    // first byte: 4505 bits, or 564 bytes. It also keeps the copy below within join_.
    if (carry_ > kLongestUnit) {  // no unit is this long
        mode_ = TMode::Bad;
        used = length;
        return TStop::Error;
    }
    std::memcpy(join_.data(), data + at, carry_);
    totalIn_ = before + length;
    used = length;
    return TStop::Input;
}
