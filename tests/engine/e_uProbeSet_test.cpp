#include "engine/e_uProbeSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/e_uReaderTable.h"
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

}  // namespace
