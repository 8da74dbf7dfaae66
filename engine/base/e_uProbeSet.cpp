/*
 * Turns signatures, lists of masked eight-byte words, into tests of growing cost for a sector
 * scan. TProbeFilter first normalises the words; the TProbeSet constructor then picks a key from
 * each signature of the first 64 probes, and from each key a single byte. The scanning methods in
 * the header go the other way: byte, key, whole filter. An earlier test may let through too much
 * but must not reject what a later one would accept, or a match is lost. The byte tests are built
 * last because they number the keys by their final positions.
 */
#include "engine/base/e_uProbeSet.h"

#include <algorithm>
#include <map>

// Leading zero bytes of the mask are not compared, so they don't count towards the word's end:
// offset 510 with mask 0xFFFF ends at 510 + 8 - 6 = 512 and fits in 512, though the full eight
// bytes would not. A word with mask 0 compares nothing and fits anywhere.
std::vector<TProbeSignature> SignaturesWithin(const std::vector<TProbeSignature>& signatures, int64_t within)
{
    std::vector<TProbeSignature> result;
    for (const TProbeSignature& signature : signatures)
        if (std::all_of(signature.begin(), signature.end(), [within](const TProbeWord& w) {
                return w.Mask == 0 || w.Offset + 8 - std::countl_zero(w.Mask) / 8 <= within;
            }))
            result.push_back(signature);
    return result;
}

TProbeFilter::TProbeFilter(const TRecognitionProbe& probe)
{
    for (const TProbeSignature& signature : probe.Signatures) {
        for (const TProbeWord& given : signature) {
            if (given.Mask == 0) {
                // Nothing compared: equal always holds, unequal never does.
                if (given.Differs) words_.push_back({0, 0, 0, true});
                continue;
            }
            // The value is cut to the mask because the tests compare (v & Mask) with Value; a
            // stray bit outside the mask would make equality impossible.
            TWord word{given.Offset, given.Mask, given.Value & given.Mask, given.Differs};
            // Loaded so that the load ends on the last byte compared, when that stays in the structure.
            const int32_t shift = std::countl_zero(word.Mask) / 8;
            // Offset 510 with mask 0xFFFF gives shift 6: the load moves to 504 and mask and value
            // move up six bytes, so the same two bytes are compared. Close to the structure's
            // start the load stays where it was.
            if (given.Offset - shift >= 0) {
                word.Load = given.Offset - shift;
                word.Mask <<= 8 * shift;
                word.Value <<= 8 * shift;
            }
            // Masks are written for a little-endian load, while the tests copy bytes in native
            // order.
            if constexpr (std::endian::native == std::endian::big) {
                word.Mask = __builtin_bswap64(word.Mask);
                word.Value = __builtin_bswap64(word.Value);
            }
            words_.push_back(word);
        }
        // Written even when no word was kept: an empty range holds everywhere, as a signature that
        // compares nothing should.
        ends_.push_back(static_cast<uint32_t>(words_.size()));
    }
}

// The pointers are dereferenced here and must not be null. Probe k keeps its place in shifts_ and
// filters_, also past the 64th, since both are indexed by k.
TProbeSet::TProbeSet(std::vector<const TRecognitionProbe*> probes, int64_t bytesPerSector) : probes_(std::move(probes))
{
    // How much an equal word tells: the bits it compares, and most when it asks for more than zeros.
    const auto weight = [](const TProbeFilter::TWord& w) { return std::popcount(w.Mask) + (w.Value != 0 ? 64 : 0); };
    for (size_t k = 0; k < probes_.size(); ++k) {
        const TRecognitionProbe& probe = *probes_[k];
        const int64_t shift = bytesPerSector > 0 ? probe.StructureOffset % bytesPerSector : 0;
        shifts_.push_back(shift);
        filters_.emplace_back(probe);
        if (k >= 64) {
            // Bit 63 is also probe 63's own, so that probe becomes a candidate everywhere too; its
            // filter still decides.
            always_ |= uint64_t(1) << 63;  // the rest are asked at every sector
            continue;
        }
        const uint64_t bit = uint64_t(1) << k;
        const TProbeFilter& filter = filters_.back();
        if (filter.Signatures() == 0) always_ |= bit;
        for (size_t i = 0; i < filter.Signatures(); ++i) {
            const TProbeFilter::TWord* equal = nullptr;
            const TProbeFilter::TWord* unequal = nullptr;
            for (const TProbeFilter::TWord& w : filter.Words(i)) {
                if (!w.Differs && (!equal || weight(w) > weight(*equal))) equal = &w;
                if (w.Differs && !unequal) unequal = &w;
            }
            // Without an equal word the key has mask 0 and value 0, which any eight bytes satisfy.
            const TKey first = equal ? TKey{shift + equal->Load, equal->Mask, equal->Value, bit} : TKey{shift, 0, 0, bit};
            // The limit is two fully compared bytes that are not all zero: 16 + 64 = 80. One
            // letter weighs 72 and eight zero bytes 64, so both get an unequal word if the
            // signature has one.
            if (unequal && (!equal || weight(*equal) < 64 + 16)) {
                pairKeys_.push_back({first, {shift + unequal->Load, unequal->Mask, unequal->Value, bit}});
                continue;
            }
            // Probes that share a key word share its test.
            const auto same = std::find_if(keys_.begin(), keys_.end(), [&](const TKey& key) {
                return key.Load == first.Load && key.Mask == first.Mask && key.Value == first.Value;
            });
            if (same != keys_.end())
                same->Bit |= bit;
            else
                keys_.push_back(first);
        }
    }
    // The span lets the scan check bounds once per sector, or batch of sectors, instead of once
    // per load.
    bool any = false;
    const auto span = [&](const TKey& key) {
        lowest_ = any ? std::min(lowest_, key.Load) : key.Load;
        highest_ = any ? std::max(highest_, key.Load + 8) : key.Load + 8;
        any = true;
    };
    for (const TKey& key : keys_) span(key);
    for (const TPairKey& key : pairKeys_) {
        span(key.First);
        span(key.Second);
    }
    // The bytes of each equal word that tell most: all their bits compared, and not zero.
    struct TByteTest {
        int64_t Offset = 0;
        uint8_t Mask = 0;
        uint8_t Value = 0;
    };
    const auto bestBytes = [](const TKey& key) {
        // The mask-0 entry stays only for a key that compares nothing; it takes every byte value,
        // so such a key is never passed by. The first compared byte replaces it, as any weight
        // beats -1.
        std::vector<TByteTest> best{{key.Load, 0, 0}};
        int32_t bestWeight = -1;
        for (int32_t i = 0; i < 8; ++i) {
            // Byte i of the word as it lies in memory.
            const int32_t shift = std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i);
            const auto mask = static_cast<uint8_t>(key.Mask >> shift);
            const auto value = static_cast<uint8_t>(key.Value >> shift);
            const int32_t weight = std::popcount(mask) + (value != 0 ? 8 : 0);
            // Ties are kept, giving the choice of places below more chances to let keys share one.
            if (mask == 0 || weight < bestWeight) continue;
            if (weight > bestWeight) best.clear();
            best.push_back({key.Load + i, mask, value});
            bestWeight = weight;
        }
        return best;
    };
    // Key i: keys_[i], then the pairs' equal words.
    std::vector<std::vector<TByteTest>> options;
    // This order must match the numbering KeysHold uses to turn a bit back into a key.
    for (const TKey& key : keys_) options.push_back(bestBytes(key));
    for (const TPairKey& key : pairKeys_) options.push_back(bestBytes(key.First));
    const auto take = [&](const TByteTest& test, uint64_t bit) {
        auto table = std::find_if(byteTables_.begin(), byteTables_.end(),
                                  [&](const TByteTable& t) { return t.Offset == test.Offset; });
        if (table == byteTables_.end()) table = byteTables_.insert(byteTables_.end(), TByteTable{test.Offset, {}});
        // Mask 0xF0 with value 0x50 marks the 16 entries 0x50 to 0x5F; a full mask marks one.
        for (int32_t v = 0; v < 256; ++v)
            if ((v & test.Mask) == test.Value) table->Takes[size_t(v)] |= bit;
    };
    // Each place looked at costs a load per sector: the place most keys may use is
    // taken first, by all of them, until every key has one.
    std::map<int64_t, std::vector<size_t>> users;  // place -> the keys that may use it
    for (size_t i = 0; i < options.size(); ++i)
        for (const TByteTest& t : options[i]) users[t.Offset].push_back(i);
    std::vector<bool> placed(options.size(), false);
    // Keys that may use places {3, 4} and {4, 5} both get place 4, one load instead of two. It
    // ends because every key has at least one place, so the best place always settles an unplaced
    // key.
    for (size_t left = options.size(); left > 0;) {
        const auto unplaced = [&](const std::vector<size_t>& keys) {
            return std::count_if(keys.begin(), keys.end(), [&](size_t i) { return !placed[i]; });
        };
        const auto place = std::max_element(users.begin(), users.end(), [&](const auto& a, const auto& b) {
            return unplaced(a.second) < unplaced(b.second);
        });
        for (const size_t i : place->second) {
            if (placed[i]) continue;
            take(*std::find_if(options[i].begin(), options[i].end(),
                               [&](const TByteTest& t) { return t.Offset == place->first; }),
                 KeyBit(i));
            placed[i] = true;
            --left;
        }
    }
    for (auto table = byteTables_.begin(); table != byteTables_.end();) {
        const auto taken = [](uint64_t bits) { return bits != 0; };
        // This counts byte values, not keys: several keys wanting the same value still leave one
        // entry, whose bits move over together.
        if (std::count_if(table->Takes.begin(), table->Takes.end(), taken) != 1) {
            ++table;
            continue;
        }
        const auto value = std::find_if(table->Takes.begin(), table->Takes.end(), taken);
        byteValues_.push_back({table->Offset, static_cast<uint8_t>(value - table->Takes.begin()), *value});
        table = byteTables_.erase(table);
    }
}
