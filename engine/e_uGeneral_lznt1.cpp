// LZNT1: the chunked LZ77 format of NTFS compressed files and of our compressed
// disk images. A stream is a series of chunks, each coding at most 4096 bytes:
//   header (16 bits, little-endian): bits 0-11 chunk size in bytes minus 3
//   (header included), bits 12-14 always 3, bit 15 set when compressed;
//   compressed body: groups of one flag byte (bit i set: token i is a
//   back-reference) and eight tokens, a literal byte or a 16-bit reference
//   whose offset/length split widens the offset as the chunk's output grows;
//   stored body: the bytes as they are.
// A zero header or the end of the input ends the stream.
#include "engine/e_uGeneral.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

namespace {
constexpr int kChunk = 4096;
constexpr uint16_t kCompressedFlag = 0x8000;
constexpr uint16_t kSignature = 0x3000;
constexpr int kMinMatch = 3;

// Bits of a back-reference left for the length when `pos` bytes of the chunk
// are already out (pos >= 1); the offset gets the other 16 - n bits.
inline int LengthBits(int pos)
{
    const unsigned p = static_cast<unsigned>(pos - 1);
    return p < 16 ? 12 : 16 - std::bit_width(p);
}

enum class ChunkResult { Ok, Malformed };

// Decodes one compressed chunk body into dst[0..room). `produced` is what was
// written even when the chunk turns out malformed.
ChunkResult DecodeChunk(const uint8_t* src, size_t srcLen, uint8_t* dst, int room, int& produced)
{
    size_t sp = 0;
    int pos = 0;
    ChunkResult result = ChunkResult::Ok;
    while (sp < srcLen && result == ChunkResult::Ok) {
        const unsigned flags = src[sp++];
        for (int bit = 0; bit < 8 && sp < srcLen; ++bit) {
            if (!(flags & (1u << bit))) {
                if (pos >= room) { result = ChunkResult::Malformed; break; }
                dst[pos++] = src[sp++];
                continue;
            }
            if (srcLen - sp < 2 || pos == 0) { result = ChunkResult::Malformed; break; }
            const unsigned token = src[sp] | (unsigned(src[sp + 1]) << 8);
            sp += 2;
            const int lengthBits = LengthBits(pos);
            const int offset = static_cast<int>(token >> lengthBits) + 1;
            int length = static_cast<int>(token & ((1u << lengthBits) - 1)) + kMinMatch;
            if (offset > pos) { result = ChunkResult::Malformed; break; }
            if (length > room - pos) {
                length = room - pos;
                result = ChunkResult::Malformed;
            }
            uint8_t* out = dst + pos;
            const uint8_t* from = out - offset;
            if (offset >= length) {
                std::memcpy(out, from, static_cast<size_t>(length));
            } else {
                for (int i = 0; i < length; ++i) out[i] = from[i];
            }
            pos += length;
            if (result != ChunkResult::Ok) break;
        }
    }
    produced = pos;
    return result;
}

// Match finder and token writer for one chunk; lives on the stack.
class ChunkEncoder {
public:
    // Encodes src[0..len) as a compressed body into `out`; returns its size, or
    // -1 when it would not be smaller than `len` (the chunk is then stored).
    int Encode(const uint8_t* src, int len, uint8_t* out)
    {
        head_.fill(-1);
        int op = 0;
        int flagPos = -1;
        int tokenCount = 0;
        auto startToken = [&](bool reference, int size) {
            if (tokenCount % 8 == 0) {
                flagPos = op++;
                out[flagPos] = 0;
            }
            if (reference) out[flagPos] |= static_cast<uint8_t>(1u << (tokenCount % 8));
            ++tokenCount;
            return op + size <= len;
        };

        int pos = 0;
        int inserted = 0;
        Match pending{};
        bool havePending = false;
        while (pos < len) {
            Match m{};
            if (havePending) {
                m = pending;
                havePending = false;
            } else {
                InsertUpTo(src, len, pos, inserted);
                m = FindMatch(src, len, pos);
            }
            if (m.length >= kMinMatch && pos + 1 < len) {
                // One step of lazy matching: a longer match one byte on wins.
                InsertUpTo(src, len, pos + 1, inserted);
                const Match next = FindMatch(src, len, pos + 1);
                if (next.length > m.length) {
                    m.length = 0;
                    pending = next;
                    havePending = true;
                }
            }
            if (m.length >= kMinMatch) {
                if (!startToken(true, 2)) return -1;
                const int lengthBits = LengthBits(pos);
                const unsigned token = (unsigned(m.offset - 1) << lengthBits) | unsigned(m.length - kMinMatch);
                out[op++] = static_cast<uint8_t>(token);
                out[op++] = static_cast<uint8_t>(token >> 8);
                pos += m.length;
            } else {
                if (!startToken(false, 1)) return -1;
                out[op++] = src[pos++];
            }
        }
        return op < len ? op : -1;
    }

private:
    struct Match {
        int length = 0;
        int offset = 0;
    };
    static constexpr int kHashBits = 12;
    static constexpr int kMaxChain = 48;

    static unsigned Hash(const uint8_t* p)
    {
        const uint32_t v = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
        return (v * 2654435761u) >> (32 - kHashBits);
    }

    // Adds every position before `upTo` (that has three bytes ahead) to the chains.
    void InsertUpTo(const uint8_t* src, int len, int upTo, int& inserted)
    {
        for (; inserted <= upTo && inserted + kMinMatch <= len; ++inserted) {
            const unsigned h = Hash(src + inserted);
            prev_[inserted] = head_[h];
            head_[h] = static_cast<int16_t>(inserted);
        }
    }

    // Longest earlier match for `pos`; positions up to `pos` must be inserted.
    Match FindMatch(const uint8_t* src, int len, int pos) const
    {
        Match best;
        if (pos == 0 || pos + kMinMatch > len) return best;
        const int maxLength = std::min((1 << LengthBits(pos)) - 1 + kMinMatch, len - pos);
        int candidate = prev_[pos];
        for (int steps = 0; candidate >= 0 && steps < kMaxChain; ++steps, candidate = prev_[candidate]) {
            const uint8_t* a = src + candidate;
            const uint8_t* b = src + pos;
            if (a[best.length] != b[best.length]) continue;
            int n = 0;
            while (n < maxLength && a[n] == b[n]) ++n;
            if (n > best.length) {
                best.length = n;
                best.offset = pos - candidate;
                if (n == maxLength) break;
            }
        }
        if (best.length < kMinMatch) best.length = 0;
        return best;
    }

    std::array<int16_t, 1 << kHashBits> head_{};
    std::array<int16_t, kChunk> prev_{};
};
}  // namespace

int64_t DecompressLZNT1Into(std::span<const uint8_t> input, std::span<uint8_t> output, bool& damaged)
{
    damaged = false;
    const size_t n = input.size();
    const size_t cap = output.size();
    size_t ip = 0;
    size_t op = 0;
    constexpr size_t kNoChunk = SIZE_MAX;
    size_t chunkStart = kNoChunk;
    while (true) {
        if (n - ip < 2) {
            // A lone trailing byte can only be half of a header.
            if (n - ip == 1 && input[ip] != 0) damaged = true;
            break;
        }
        const uint16_t header = static_cast<uint16_t>(input[ip] | (input[ip + 1] << 8));
        if (header == 0) break;
        if ((header & 0x7000) != kSignature) {
            damaged = true;
            break;
        }
        // A chunk that decoded short still stands for a whole 4096 bytes.
        if (chunkStart != kNoChunk) {
            const size_t end = std::min(chunkStart + kChunk, cap);
            if (end > op) {
                std::memset(output.data() + op, 0, end - op);
                op = end;
            }
        }
        chunkStart = op;
        if (op >= cap) {
            damaged = true;
            break;
        }
        const size_t body = ip + 2;
        const size_t bodyLen = (header & 0x0FFFu) + 1;
        const bool truncated = bodyLen > n - body;
        const size_t available = truncated ? n - body : bodyLen;
        const int room = static_cast<int>(std::min<size_t>(kChunk, cap - op));
        if (header & kCompressedFlag) {
            int produced = 0;
            const ChunkResult r = DecodeChunk(input.data() + body, available, output.data() + op, room, produced);
            op += static_cast<size_t>(produced);
            if (r != ChunkResult::Ok) {
                damaged = true;
                break;
            }
        } else {
            const size_t copy = std::min<size_t>(available, static_cast<size_t>(room));
            std::memcpy(output.data() + op, input.data() + body, copy);
            op += copy;
            if (copy < available) {
                damaged = true;
                break;
            }
        }
        if (truncated) {
            damaged = true;
            break;
        }
        ip = body + bodyLen;
    }
    return static_cast<int64_t>(op);
}

TByteDynArray DecompressLZNT1(std::span<const uint8_t> input, int64_t capacity)
{
    try {
        if (capacity <= 0 || input.empty()) return {};
        TByteDynArray out(static_cast<size_t>(capacity));
        bool damaged = false;
        const int64_t produced = DecompressLZNT1Into(input, out, damaged);
        out.resize(static_cast<size_t>(produced));
        return out;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

TByteDynArray CompressLZNT1(std::span<const uint8_t> input)
{
    try {
        if (input.empty()) return {};
        const size_t chunks = (input.size() + kChunk - 1) / kChunk;
        TByteDynArray out(input.size() + 2 * chunks);
        ChunkEncoder encoder;
        // Room for a whole chunk of literals with their flag bytes.
        std::array<uint8_t, kChunk + kChunk / 8 + 8> body;
        size_t op = 0;
        for (size_t start = 0; start < input.size(); start += kChunk) {
            const int len = static_cast<int>(std::min<size_t>(kChunk, input.size() - start));
            const uint8_t* src = input.data() + start;
            const int packed = encoder.Encode(src, len, body.data());
            uint16_t header;
            if (packed > 0) {
                header = static_cast<uint16_t>(kCompressedFlag | kSignature | (packed + 2 - 3));
                std::memcpy(out.data() + op + 2, body.data(), static_cast<size_t>(packed));
            } else {
                header = static_cast<uint16_t>(kSignature | (len + 2 - 3));
                std::memcpy(out.data() + op + 2, src, static_cast<size_t>(len));
            }
            out[op] = static_cast<uint8_t>(header);
            out[op + 1] = static_cast<uint8_t>(header >> 8);
            op += 2 + static_cast<size_t>(packed > 0 ? packed : len);
        }
        // The output has the input's size as its room, as block writers expect.
        if (op > input.size()) return {};
        out.resize(op);
        return out;
    } catch (const std::bad_alloc&) {
        return {};
    }
}
