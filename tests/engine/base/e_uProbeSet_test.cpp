#include "engine/base/e_uProbeSet.h"
#include "engine/base/e_uWindowMarks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/e_uReaderTable.h"
#include "tests/support/Fixtures.h"

namespace {

// The first MiB of a file: every probe's structure lies within it.
std::vector<uint8_t> Head(const std::string& path)
{
    std::vector<uint8_t> bytes(1 << 20);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// A signature is only a first look: wherever a probe's test takes a real
// volume's structure, its signature must hold, or the searches would pass the
// volume by. Each bare volume fixture, at its start.
TEST(ProbeSet, SignaturesHoldWhereTheProbesTakeRealVolumes)
{
    const char* images[] = {"fat12.img",  "fat16.img",  "fat32.img",   "exfat.img",   "ntfs-basic.img", "hfs.img",
                            "ext2-1k.img", "ext3.img",  "ext4.img",    "ext4-4kn.img", "xfs4.img",      "xfs5.img",
                            "btrfs.img",  "reiserfs.img", "ufs1.img",  "ufs1-be.img", "ufs2.img",       "ufs2-be.img",
                            "hikvision.img", "refs1.img", "refs3.img", "apfs.img"};
    std::vector<const TRecognitionProbe*> probes;
    for (const TOrderedProbe& p : OrderedProbes()) probes.push_back(p.probe);
    const TProbeSet set(probes, 512);
    for (const char* image : images) {
        SCOPED_TRACE(image);
        const std::string path = FixturePath(image);
        ASSERT_FALSE(path.empty());
        const std::vector<uint8_t> bytes = Head(path);
        const int64_t size = static_cast<int64_t>(bytes.size());
        int taken = 0;
        for (size_t k = 0; k < probes.size(); ++k) {
            const TRecognitionProbe& probe = *probes[k];
            const int64_t at = probe.StructureOffset;
            if (probe.Signatures.empty() || at >= size || probe.Test(bytes, at) == fsUnknown) continue;
            ++taken;
            EXPECT_TRUE(TProbeFilter(probe).MayHold(bytes.data(), size, at)) << "probe order " << probe.Order;
            // Through the set: the sector that holds the structure names the probe.
            bool named = false;
            set.ForEachCandidate(bytes.data(), size, at - at % 512, [&](size_t candidate, int64_t place) {
                named = candidate == k && place == at;
                return named;
            });
            EXPECT_TRUE(named) << "probe order " << probe.Order;
        }
        EXPECT_GT(taken, 0);
    }
}

// Words near the buffer's ends, unequal words, probes without signatures, and
// signatures that name bytes past a sector.
TEST(ProbeSet, FirstLooks)
{
    TRecognitionProbe mark;  // the end mark of a boot sector
    mark.Signatures = {{ProbeBytes(510, "\x55\xAA")}};
    TRecognitionProbe counted;  // a non-zero count and a zero byte
    counted.Signatures = {{ProbeValue(44, 1, 0), ProbeNotValue(0, 4, 0)}};
    TRecognitionProbe any;  // no signature: every sector
    TRecognitionProbe either;  // a letter in one of two places
    either.Signatures = {{ProbeValue(16, 1, 'H', 0xDF)}, {ProbeValue(17, 1, 'H', 0xDF)}};
    const TProbeSet set({&mark, &counted, &any, &either}, 512);

    std::vector<uint8_t> buf(1024, 0);
    const auto candidates = [&](int64_t offset, int64_t size) {
        std::vector<size_t> found;
        set.ForEachCandidate(buf.data(), size, offset, [&](size_t k, int64_t) {
            found.push_back(k);
            return false;
        });
        return found;
    };
    EXPECT_EQ(candidates(0, 1024), std::vector<size_t>({2}));
    buf[510] = 0x55;
    buf[511] = 0xAA;
    buf[3] = 1;
    buf[17] = 'h';
    EXPECT_EQ(candidates(0, 1024), std::vector<size_t>({0, 1, 2, 3}));
    buf[44] = 7;
    EXPECT_EQ(candidates(0, 1024), std::vector<size_t>({0, 2, 3}));
    // A structure cut off by the buffer's end: its words there count as holding, the test decides.
    EXPECT_EQ(candidates(512, 1024), std::vector<size_t>({2}));
    EXPECT_EQ(candidates(512, 1000), std::vector<size_t>({0, 2}));

    // Taking a probe ends the walk.
    size_t asked = 0;
    set.ForEachCandidate(buf.data(), 1024, 0, [&](size_t, int64_t) { return ++asked == 2; });
    EXPECT_EQ(asked, 2u);

    const std::vector<TProbeSignature> pieces = {{ProbeBytes(0, "FILE")}, {ProbeBytes(512, "FILE")},
                                                 {ProbeBytes(4092, "FILE")}};
    EXPECT_EQ(SignaturesWithin(pieces, 512).size(), 1u);
    EXPECT_EQ(SignaturesWithin(pieces, 4096).size(), 3u);
}

// The one-byte first look of a window must mark exactly the sectors where a
// probe's whole signature may hold: never pass by one, and never mark a
// sector the search would offer no probe. Real volumes' first MiB (where the
// keys hold), zeros and random bytes, at two sector sizes, over whole and
// partial windows. The same per probe, for the readers' looks at a window.
TEST(ProbeSet, WindowMarksAreTheSectorsWhereASignatureHolds)
{
    std::vector<uint8_t> bytes;
    for (const char* image : {"fat16.img", "fat32.img", "exfat.img", "ntfs-basic.img", "hfs.img", "ext4.img", "xfs5.img",
                              "btrfs.img", "reiserfs.img", "ufs2.img", "ufs1-be.img", "hikvision.img", "refs3.img",
                              "apfs.img"}) {
        const std::vector<uint8_t> head = Head(FixturePath(image));
        ASSERT_FALSE(head.empty()) << image;
        bytes.insert(bytes.end(), head.begin(), head.end());
    }
    uint32_t seed = 12345;
    for (int k = 0; k < (1 << 18); ++k) {
        seed = seed * 1103515245u + 12345u;
        bytes.push_back(static_cast<uint8_t>(seed >> 16));
    }
    bytes.resize(bytes.size() + (1 << 18), 0);

    std::vector<const TRecognitionProbe*> probes;
    for (const TOrderedProbe& p : OrderedProbes()) probes.push_back(p.probe);
    // The sectors the readers take during a scan: a folder's first entries, a record's name.
    TRecognitionProbe folder, record, root;
    folder.Signatures = {{ProbeBytes(0, ".       "), ProbeBytes(32, "..      ")}};
    record.Signatures = {{ProbeBytes(0, "FILE")}};
    root.Signatures = {{ProbeValue(0, 1, 0x81)}, {ProbeValue(32, 1, 0x81)}};
    // Keys of a zero byte told by an unequal word, more of them than the first look has bits for.
    // (Past the 63rd key they share one bit of the first look's.)
    std::vector<TRecognitionProbe> pairs(70);
    std::vector<const TRecognitionProbe*> pairProbes;
    for (int32_t k = 0; k < int32_t(pairs.size()); ++k) {
        pairs[size_t(k)].Signatures = {{ProbeValue(7 * k, 1, 0), ProbeNotValue(7 * k + 3, 2, 0)}};
        pairProbes.push_back(&pairs[size_t(k)]);
    }

    for (const int64_t bps : {int64_t(512), int64_t(4096)}) {
        const std::vector<TProbeSet> sets = {TProbeSet(probes, bps), TProbeSet({&folder, &record, &root}, bps),
                                             TProbeSet(pairProbes, bps)};
        for (size_t which = 0; which < sets.size(); ++which) {
            SCOPED_TRACE("sector size " + std::to_string(bps) + ", set " + std::to_string(which));
            const TProbeSet& set = sets[which];
            const int64_t window = 512 * 512 / bps;  // sectors
            size_t marked = 0;
            for (int64_t at = 0; at + window * bps <= int64_t(bytes.size()); at += window * bps) {
                // The last window is cut short: its end is the buffer's end.
                const bool last = at + 2 * window * bps > int64_t(bytes.size());
                const int64_t size = last ? window * bps - 3 * bps - 100 : window * bps;
                const int64_t count = (size + bps - 1) / bps;
                const uint8_t* buf = bytes.data() + at;
                std::vector<uint8_t> marks(size_t(count), 0);
                marks[0] = 1;  // a mark set before stays
                set.MarkCandidates(buf, size, bps, 1, count, marks.data());
                // Per probe: bit k for each of the first eight.
                std::vector<uint8_t> bits(size_t(count), 0);
                bits[0] = 0x40;
                set.MarkProbes(buf, size, bps, 1, count, bits.data());
                for (int64_t j = 1; j < count; ++j) {
                    bool holds = false;
                    uint8_t which = 0;
                    for (size_t k = 0; k < set.Size(); ++k) {
                        const bool one = set.Holds(k, buf, size, j * bps);
                        holds = holds || one;
                        if (one && k < 8) which |= uint8_t(1u << k);
                    }
                    ASSERT_EQ(marks[size_t(j)] != 0, holds) << "sector " << at / bps + j;
                    ASSERT_EQ(bits[size_t(j)], which) << "sector " << at / bps + j;
                    marked += holds;
                }
                EXPECT_EQ(marks[0], 1);
                EXPECT_EQ(bits[0], 0x40);
            }
            EXPECT_GT(marked, 0u);
        }
    }
}

TEST(ProbeSet, NextMarkedSectorPassesByUnmarkedRuns)
{
    std::vector<uint8_t> marks(37, 0);
    for (const size_t k : {size_t(0), size_t(9), size_t(16), size_t(23), size_t(36)}) marks[k] = 0x20;
    std::vector<int64_t> found;
    for (int64_t k = NextMarkedSector(marks.data(), 0, 37); k < 37; k = NextMarkedSector(marks.data(), k + 1, 37))
        found.push_back(k);
    EXPECT_EQ(found, (std::vector<int64_t>{0, 9, 16, 23, 36}));
    EXPECT_EQ(NextMarkedSector(marks.data(), 24, 36), 36);  // none below the count
    EXPECT_EQ(NextMarkedSector(marks.data(), 40, 37), 37);
    EXPECT_EQ(NextMarkedSector(nullptr, 5, 37), 5);  // without marks every sector counts
}

}  // namespace
