// The recognition probes' signatures made ready for searches that ask them
// of every sector: a first look of a few word compares, without decoding.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/base/e_uReaderTable.h"

// The signatures whose words all lie within the first `within` bytes.
std::vector<TProbeSignature> SignaturesWithin(const std::vector<TProbeSignature>& signatures, int64_t within);

// A probe's signatures made ready for a search that asks them of every
// sector: each word's eight-byte load is placed so that it ends on the word's
// last compared byte, which keeps it inside the buffer wherever the bytes
// compared are.
class TProbeFilter {
public:
    TProbeFilter() = default;
    explicit TProbeFilter(const TRecognitionProbe& probe);
    // False when no structure the probe's search can take lies at buf[at];
    // True when one may (a word that falls outside the buffer counts as holding).
    bool MayHold(const uint8_t* buf, int64_t size, int64_t at) const
    {
        if (ends_.empty()) return true;
        uint32_t w = 0;
        for (const uint32_t end : ends_) {
            bool holds = true;
            for (; w < end; ++w) {
                const TWord& word = words_[w];
                const int64_t p = at + word.Load;
                if (p < 0 || p + 8 > size) continue;
                uint64_t v;
                std::memcpy(&v, buf + p, 8);
                if (((v & word.Mask) == word.Value) == word.Differs) {
                    holds = false;
                    w = end;
                    break;
                }
            }
            if (holds) return true;
        }
        return false;
    }

    struct TWord {
        int64_t Load = 0;  // from the structure's first byte
        uint64_t Mask = 0;
        uint64_t Value = 0;
        bool Differs = false;
    };
    // Signature i's words, made ready.
    size_t Signatures() const { return ends_.size(); }
    std::span<const TWord> Words(size_t i) const
    {
        const uint32_t from = i == 0 ? 0 : ends_[i - 1];
        return {words_.data() + from, ends_[i] - from};
    }

private:
    std::vector<TWord> words_;
    std::vector<uint32_t> ends_;  // signature i is words_[ends_[i - 1], ends_[i])
};

// The probes a search asks of every sector. One pass over one key per
// signature (its most telling equal word and its first unequal one) tells
// which probes may hold at a sector; only those are looked at further.
class TProbeSet {
public:
    TProbeSet() = default;
    // Probe k's structure lies StructureOffset % bytesPerSector bytes into the sector asked about.
    TProbeSet(std::vector<const TRecognitionProbe*> probes, int64_t bytesPerSector);
    size_t Size() const { return probes_.size(); }
    // Whether all of probe k's signatures may hold at the sector at buf[offset].
    bool Holds(size_t k, const uint8_t* buf, int64_t size, int64_t offset) const
    {
        return filters_[k].MayHold(buf, size, offset + shifts_[k]);
    }
    // Calls take(k, at) for each probe k, in order, whose signatures may hold
    // at the sector at buf[offset] (at: its structure's place in buf), until
    // take returns True.
    template <class Take>
    void ForEachCandidate(const uint8_t* buf, int64_t size, int64_t offset, Take take) const
    {
        ForEachCandidate(buf, size, offset, Candidates(buf, size, offset), take);
    }
    // The same for the candidates `bits` that Candidates() gave for that sector.
    template <class Take>
    void ForEachCandidate(const uint8_t* buf, int64_t size, int64_t offset, uint64_t bits, Take take) const
    {
        for (; bits != 0; bits &= bits - 1) {
            const size_t k = static_cast<size_t>(std::countr_zero(bits));
            const int64_t at = offset + shifts_[k];
            if (filters_[k].MayHold(buf, size, at) && take(k, at)) return;
        }
        for (size_t k = 64; k < probes_.size(); ++k) {
            const int64_t at = offset + shifts_[k];
            if (filters_[k].MayHold(buf, size, at) && take(k, at)) return;
        }
    }
    // Bit k: probe k's key holds at the sector at buf[offset]. Probes past the
    // 64th have no bit and are always candidates (then the result is not 0).
    uint64_t Candidates(const uint8_t* buf, int64_t size, int64_t offset) const
    {
        uint64_t bits = always_;
        if (offset + lowest_ >= 0 && offset + highest_ <= size) {
            const uint8_t* sector = buf + offset;
            for (const TKey& key : keys_) {
                uint64_t v;
                std::memcpy(&v, sector + key.Load, 8);
                bits |= key.Bit & (uint64_t(0) - uint64_t((v & key.Mask) == key.Value));
            }
            for (const TPairKey& key : pairKeys_) {
                uint64_t v, w;
                std::memcpy(&v, sector + key.First.Load, 8);
                std::memcpy(&w, sector + key.Second.Load, 8);
                const bool holds = ((v & key.First.Mask) == key.First.Value) & ((w & key.Second.Mask) != key.Second.Value);
                bits |= key.First.Bit & (uint64_t(0) - uint64_t(holds));
            }
        } else {
            // Near the buffer's ends: a word outside it counts as holding.
            const auto test = [&](const TKey& key, bool differs) {
                const int64_t p = offset + key.Load;
                if (p < 0 || p + 8 > size) return true;
                uint64_t v;
                std::memcpy(&v, buf + p, 8);
                return ((v & key.Mask) == key.Value) != differs;
            };
            for (const TKey& key : keys_)
                if (test(key, false)) bits |= key.Bit;
            for (const TPairKey& key : pairKeys_)
                if (test(key.First, false) && test(key.Second, true)) bits |= key.First.Bit;
        }
        return bits;
    }

    // Sets marks[j] to 1 for each sector j in [from, to) of buf (at j *
    // bytesPerSector) where ForEachCandidate() would offer a probe; leaves the others.
    void MarkCandidates(const uint8_t* buf, int64_t size, int64_t bytesPerSector, int64_t from, int64_t to,
                        uint8_t* marks) const
    {
        WalkKeys(buf, size, bytesPerSector, from, to, [&](int64_t j, int64_t offset, uint64_t candidates) {
            bool offered = false;
            ForEachCandidate(buf, size, offset, candidates, [&](size_t, int64_t) { return offered = true; });
            if (offered) marks[j] = 1;
        });
    }

    // Sets in marks[j], for each sector j in [from, to), bit k of each probe
    // k among the first eight that ForEachCandidate() would offer there.
    void MarkProbes(const uint8_t* buf, int64_t size, int64_t bytesPerSector, int64_t from, int64_t to,
                    uint8_t* marks) const
    {
        WalkKeys(buf, size, bytesPerSector, from, to, [&](int64_t j, int64_t offset, uint64_t candidates) {
            uint8_t bits = 0;
            ForEachCandidate(buf, size, offset, candidates, [&bits](size_t k, int64_t) {
                if (k < 8) bits |= uint8_t(1u << k);
                return false;
            });
            marks[j] |= bits;
        });
    }

    // Both in one pass over the sectors [from, to): the probes before `split`
    // (at most eight) set their bits in probeMarks[j] as MarkProbes does; the
    // others set candidateMarks[j] to 1 as MarkCandidates does, for j below
    // candidateTo only.
    void MarkProbesAndCandidates(const uint8_t* buf, int64_t size, int64_t bytesPerSector, int64_t from, int64_t to,
                                 size_t split, uint8_t* probeMarks, int64_t candidateTo, uint8_t* candidateMarks) const
    {
        WalkKeys(buf, size, bytesPerSector, from, to, [&](int64_t j, int64_t offset, uint64_t candidates) {
            const bool markable = j < candidateTo;
            uint8_t bits = 0;
            bool offered = false;
            // Candidates come in the probes' order: past `split`, the first one settles the sector.
            ForEachCandidate(buf, size, offset, candidates, [&](size_t k, int64_t) {
                if (k < split) {
                    bits |= uint8_t(1u << k);
                    return false;
                }
                offered = markable;
                return true;
            });
            probeMarks[j] |= bits;
            if (offered) candidateMarks[j] = 1;
        });
    }

private:
    // Calls mark(j, offset, candidates) for each sector j in [from, to) of
    // buf (at offset j * bytesPerSector) where Candidates() is not 0, with
    // what it gives. Most sectors are passed by on one byte of each key, which
    // a key needs, looked up per place in the sector for four sectors at once;
    // the keys whose byte holds are then tested whole. (A pair's byte may well
    // hold, on zeros; its unequal word then tells.)
    template <class Mark>
    [[gnu::always_inline]] void WalkKeys(const uint8_t* buf, int64_t size, int64_t bytesPerSector, int64_t from,
                                         int64_t to, Mark mark) const
    {
        constexpr int64_t kBatch = 4;
        for (int64_t j = from; j < to;) {
            const int64_t offset = j * bytesPerSector;
            if (always_ == 0 && j + kBatch <= to && offset + lowest_ >= 0 &&
                offset + (kBatch - 1) * bytesPerSector + highest_ <= size) {
                const uint8_t* s0 = buf + offset;
                const uint8_t* s1 = s0 + bytesPerSector;
                const uint8_t* s2 = s1 + bytesPerSector;
                const uint8_t* s3 = s2 + bytesPerSector;
                uint64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
                for (const TByteTable& table : byteTables_) {
                    const int64_t at = table.Offset;
                    a0 |= table.Takes[s0[at]];
                    a1 |= table.Takes[s1[at]];
                    a2 |= table.Takes[s2[at]];
                    a3 |= table.Takes[s3[at]];
                }
                for (const TByteValue& one : byteValues_) {
                    const int64_t at = one.Offset;
                    a0 |= s0[at] == one.Value ? one.Takes : 0;
                    a1 |= s1[at] == one.Value ? one.Takes : 0;
                    a2 |= s2[at] == one.Value ? one.Takes : 0;
                    a3 |= s3[at] == one.Value ? one.Takes : 0;
                }
                if ((a0 | a1 | a2 | a3) != 0) {
                    const uint64_t held[kBatch] = {a0, a1, a2, a3};
                    for (int64_t k = 0; k < kBatch; ++k) {
                        if (held[k] == 0) continue;
                        const uint64_t candidates = KeysHold(s0 + k * bytesPerSector, held[k]);
                        if (candidates != 0) mark(j + k, offset + k * bytesPerSector, candidates);
                    }
                }
                j += kBatch;
                continue;
            }
            // Near the buffer's ends, or with probes asked everywhere: the whole test.
            const uint64_t candidates = Candidates(buf, size, offset);
            if (candidates != 0) mark(j, offset, candidates);
            ++j;
        }
    }

    // A word of a key, its load counted from the sector; Bit: the probes it is a key of.
    struct TKey {
        int64_t Load = 0;
        uint64_t Mask = 0;
        uint64_t Value = 0;
        uint64_t Bit = 0;
    };
    // A key whose equal word tells little alone (a zero byte, one letter): with an unequal word.
    struct TPairKey {
        TKey First;   // equal
        TKey Second;  // unequal
    };
    std::vector<const TRecognitionProbe*> probes_;
    std::vector<int64_t> shifts_;
    std::vector<TProbeFilter> filters_;
    std::vector<TKey> keys_;
    std::vector<TPairKey> pairKeys_;
    // One byte of each key's equal word (from the sector, within the keys'
    // span), by its place in the sector: per place and byte value, the keys
    // that take it (bit i: keys_[i], then pairKeys_ after them; the keys
    // from kSharedKey on share its bit).
    static constexpr size_t kSharedKey = 63;
    static uint64_t KeyBit(size_t i) { return uint64_t(1) << std::min(i, kSharedKey); }
    struct TByteTable {
        int64_t Offset = 0;
        std::array<uint64_t, 256> Takes{};
    };
    std::vector<TByteTable> byteTables_;
    // The places whose table takes one byte value: a compare in place of the lookup.
    struct TByteValue {
        int64_t Offset = 0;
        uint8_t Value = 0;
        uint64_t Takes = 0;
    };
    std::vector<TByteValue> byteValues_;
    // Candidates() for a sector inside the keys' span, testing only the keys
    // `held` names (those whose byte holds).
    uint64_t KeysHold(const uint8_t* sector, uint64_t held) const
    {
        const auto holds = [sector](const TKey& key) {
            uint64_t v;
            std::memcpy(&v, sector + key.Load, 8);
            return (v & key.Mask) == key.Value;
        };
        const auto test = [&](size_t i) -> uint64_t {
            if (i < keys_.size()) return holds(keys_[i]) ? keys_[i].Bit : 0;
            const TPairKey& pair = pairKeys_[i - keys_.size()];
            return holds(pair.First) && !holds(pair.Second) ? pair.First.Bit : 0;
        };
        uint64_t bits = always_;
        for (uint64_t own = held & ~KeyBit(kSharedKey); own != 0; own &= own - 1)
            bits |= test(static_cast<size_t>(std::countr_zero(own)));
        if (held & KeyBit(kSharedKey))
            for (size_t i = kSharedKey; i < keys_.size() + pairKeys_.size(); ++i) bits |= test(i);
        return bits;
    }
    uint64_t always_ = 0;  // probes without a key, and bit 63 when there are more than 64
    // The span of the sector every key's loads lie in.
    int64_t lowest_ = 0;
    int64_t highest_ = 0;
};
