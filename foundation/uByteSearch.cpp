/*
 * Searches a byte buffer for a fixed needle, taking start positions in blocks and testing the
 * needle's first and last byte over a whole block at once. A block yields a bit mask of
 * candidates, and memcmp settles them in search order, so the first match is the answer. FindBytes
 * and FindLastBytes choose a variant by what the processor supports. A block is taken only while
 * all its starts lie in [from, to]; the starts left over are tried in smaller steps.
 */
#include "foundation/uByteSearch.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

bool SameAt(const uint8_t* hay, int64_t p, const uint8_t* needle, int64_t length)
{
    return hay[p] == needle[0] && std::memcmp(hay + p, needle, size_t(length)) == 0;
}

#if defined(__x86_64__)
// Positions i .. i + 31 where the first and the last byte agree, one bit each.
__attribute__((target("avx2"))) uint32_t Candidates32(const uint8_t* hay, int64_t i, __m256i first, __m256i last,
                                                      int64_t length)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i));
    // Shifted by length - 1, so bit k of both compares belongs to start i + k. With length 4 and i
    // 100, a holds bytes 100 to 131 and b bytes 103 to 134.
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i + length - 1));
    return uint32_t(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
}

uint32_t Candidates16(const uint8_t* hay, int64_t i, __m128i first, __m128i last, int64_t length)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + length - 1));
    return uint32_t(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
}

__attribute__((target("avx2"))) int64_t FindAvx2(const uint8_t* hay, int64_t from, int64_t to, const uint8_t* needle,
                                                  int64_t length)
{
    const __m256i first = _mm256_set1_epi8(char(needle[0]));
    const __m256i last = _mm256_set1_epi8(char(needle[length - 1]));
    int64_t i = from;
    // The last start of the block must not pass to, which also keeps the shifted load within
    // hay[to + length - 1]. For 0 to 40, one block covers starts 0 to 31, and 32 to 40 go one by
    // one.
    for (; i + 31 <= to; i += 32)
        for (uint32_t mask = Candidates32(hay, i, first, last, length); mask; mask &= mask - 1) {
            const int64_t p = i + __builtin_ctz(mask);
            if (std::memcmp(hay + p, needle, size_t(length)) == 0) return p;
        }
    for (; i <= to; ++i)
        if (SameAt(hay, i, needle, length)) return i;
    return -1;
}

// 64 positions a step, both bytes compared in one mask; the rest as FindAvx2 takes it.
__attribute__((target("avx512bw"))) int64_t FindAvx512(const uint8_t* hay, int64_t from, int64_t to,
                                                        const uint8_t* needle, int64_t length)
{
    const __m512i first = _mm512_set1_epi8(char(needle[0]));
    const __m512i last = _mm512_set1_epi8(char(needle[length - 1]));
    int64_t i = from;
    for (; i + 63 <= to; i += 64) {
        const __m512i a = _mm512_loadu_si512(hay + i);
        const __m512i b = _mm512_loadu_si512(hay + i + length - 1);
        for (uint64_t mask = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(a, first), b, last); mask;
             mask &= mask - 1) {
            const int64_t p = i + __builtin_ctzll(mask);
            if (std::memcmp(hay + p, needle, size_t(length)) == 0) return p;
        }
    }
    // At most 63 starts remain. For 0 to 63 none do: i is 64 by now and the answer is -1.
    return i <= to ? FindAvx2(hay, i, to, needle, length) : -1;
}

__attribute__((target("avx2"))) int64_t FindLastAvx2(const uint8_t* hay, int64_t from, int64_t to,
                                                      const uint8_t* needle, int64_t length)
{
    const __m256i first = _mm256_set1_epi8(char(needle[0]));
    const __m256i last = _mm256_set1_epi8(char(needle[length - 1]));
    int64_t top = to;  // the highest position not yet tried
    // 64 positions a step, one test for both halves: most steps find nothing.
    for (; top - 63 >= from; top -= 64) {
        // Bit n stands for start top - 63 + n, with the higher starts in the upper half. With top
        // 100 the block is 37 to 100, and bit 63 is start 100.
        const uint64_t mask = uint64_t(Candidates32(hay, top - 31, first, last, length)) << 32 |
                              Candidates32(hay, top - 63, first, last, length);
        for (uint64_t left = mask; left;) {
            // Highest bit first, because the last start is wanted. It is cleared by its number
            // below, since mask & (mask - 1) would drop the lowest one.
            const int bit = 63 - __builtin_clzll(left);
            const int64_t p = top - 63 + bit;
            if (std::memcmp(hay + p, needle, size_t(length)) == 0) return p;
            left &= ~(uint64_t(1) << bit);
        }
    }
    for (; top - 31 >= from; top -= 32)
        for (uint32_t mask = Candidates32(hay, top - 31, first, last, length); mask;) {
            const int bit = 31 - __builtin_clz(mask);
            const int64_t p = top - 31 + bit;
            if (std::memcmp(hay + p, needle, size_t(length)) == 0) return p;
            mask &= ~(1u << bit);
        }
    for (; top >= from; --top)
        if (SameAt(hay, top, needle, length)) return top;
    return -1;
}
#endif

}  // namespace

int64_t FindBytes(const uint8_t* hay, int64_t from, int64_t to, const uint8_t* needle, int64_t length)
{
    // An empty needle has no first or last byte, so it is turned away before needle[0] and
    // needle[length - 1] are read.
    if (from > to || length <= 0) return -1;
#if defined(__x86_64__)
    static const bool avx512 = __builtin_cpu_supports("avx512bw");
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // With length 1 the first and the last byte are the same one and the pair test adds nothing;
    // memmem takes that case.
    if (avx512 && length >= 2) return FindAvx512(hay, from, to, needle, length);
    if (avx2 && length >= 2) return FindAvx2(hay, from, to, needle, length);
    if (length >= 2) {
        const __m128i first = _mm_set1_epi8(char(needle[0]));
        const __m128i last = _mm_set1_epi8(char(needle[length - 1]));
        int64_t i = from;
        for (; i + 15 <= to; i += 16)
            for (uint32_t mask = Candidates16(hay, i, first, last, length); mask; mask &= mask - 1) {
                const int64_t p = i + __builtin_ctz(mask);
                if (std::memcmp(hay + p, needle, size_t(length)) == 0) return p;
            }
        for (; i <= to; ++i)
            if (SameAt(hay, i, needle, length)) return i;
        return -1;
    }
#endif
    // The span ends with the last byte of a needle that starts at to: from 10, to 20 and length 4
    // give 14 bytes, 10 to 23. The hit is turned back into an offset from hay, not from the start
    // of the span.
    const void* hit = memmem(hay + from, size_t(to - from + length), needle, size_t(length));
    return hit ? static_cast<const uint8_t*>(hit) - hay : -1;
}

int64_t FindLastBytes(const uint8_t* hay, int64_t from, int64_t to, const uint8_t* needle, int64_t length)
{
    if (from > to || length <= 0) return -1;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return FindLastAvx2(hay, from, to, needle, length);
    const __m128i first = _mm_set1_epi8(char(needle[0]));
    const __m128i last = _mm_set1_epi8(char(needle[length - 1]));
    int64_t top = to;
    for (; top - 15 >= from; top -= 16)
        for (uint32_t mask = Candidates16(hay, top - 15, first, last, length); mask;) {
            // Candidates16 fills only the low 16 bits, so bit is 0 to 15.
            const int bit = 31 - __builtin_clz(mask);
            const int64_t p = top - 15 + bit;
            if (std::memcmp(hay + p, needle, size_t(length)) == 0) return p;
            mask &= ~(1u << bit);
        }
    for (; top >= from; --top)
        if (SameAt(hay, top, needle, length)) return top;
    return -1;
#else
    for (int64_t p = to; p >= from; --p)
        if (SameAt(hay, p, needle, length)) return p;
    return -1;
#endif
}
