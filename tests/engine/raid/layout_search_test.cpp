// The parameter search over members without metadata, laid out here from a
// real ext4 volume the way md stripes RAID 0, 5 and 6 (left-symmetric): in
// every case the best candidate is the true layout, in the true member order
// and at the true data offset, and the array it builds reads byte for byte
// like the volume. The data offset is not given: the
// search learns it from where the volume starts on the members.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/raid/e_uRaidSearch.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"

namespace {

using namespace engine_test;

constexpr int64_t kChunk = 65536;

// md's layouts, written out here: row r of n members holds data chunks, parity P and (RAID 6) Q.
struct Layout {
    const char* name;
    TRaidType type;
    TRaidBlockOrder order;
    int members;
    int Parities() const { return type == rt5 ? 1 : type == rt6 ? 2 : 0; }
    // The member of data chunk i of row r, and of P and Q.
    int DataMember(int64_t r, int i) const
    {
        if (type == rt0) return i;
        const int p = members - 1 - int(r % members);
        return (p + Parities() + i) % members;
    }
    int PMember(int64_t r) const { return members - 1 - int(r % members); }
    int QMember(int64_t r) const { return (PMember(r) + 1) % members; }
};

std::vector<std::vector<uint8_t>> LayOut(const Layout& l, const std::vector<uint8_t>& volume, int64_t dataOffset)
{
    const int data = l.members - l.Parities();
    const int64_t rows = (int64_t(volume.size()) + data * kChunk - 1) / (data * kChunk);
    std::vector<std::vector<uint8_t>> members(size_t(l.members), std::vector<uint8_t>(size_t(dataOffset + rows * kChunk), 0));
    for (int64_t r = 0; r < rows; ++r) {
        std::vector<uint8_t> p(kChunk, 0), q(kChunk, 0);
        for (int i = data - 1; i >= 0; --i) {
            uint8_t* chunk = members[size_t(l.DataMember(r, i))].data() + dataOffset + r * kChunk;
            const int64_t from = (r * data + i) * kChunk;
            if (from < int64_t(volume.size()))
                std::memcpy(chunk, volume.data() + from, size_t(std::min<int64_t>(kChunk, int64_t(volume.size()) - from)));
            // Q by Horner's rule (doubling with md's polynomial 0x11D): the data chunk i weighs 2^i.
            uint8_t* const pp = p.data();
            uint8_t* const qp = q.data();
            for (int64_t b = 0; b < kChunk; ++b) {
                pp[b] ^= chunk[b];
                qp[b] = uint8_t(((qp[b] << 1) ^ (qp[b] & 0x80 ? 0x1D : 0)) ^ chunk[b]);
            }
        }
        if (l.Parities() >= 1) std::memcpy(members[size_t(l.PMember(r))].data() + dataOffset + r * kChunk, p.data(), kChunk);
        if (l.Parities() == 2) std::memcpy(members[size_t(l.QMember(r))].data() + dataOffset + r * kChunk, q.data(), kChunk);
    }
    return members;
}

// The mounted image's own record: the first listed at its start (a member
// that begins with the volume's superblock is listed as that volume as well).
int32_t ImageDrive(const std::string& path)
{
    for (int32_t n = 0; n < Drives.Count(); ++n) {
        const TDriveInfo& d = Drives.List[size_t(n)];
        if (d.Drive == path && !d.IsSubDrive && d.FirstSector == 0) return n;
    }
    return -1;
}

struct Case {
    Layout layout;
    std::vector<int> given;  // the member handed over at each place
    int64_t dataOffset;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.layout.name << " given";
    for (int k : c.given) *os << ' ' << k;
    *os << " at " << c.dataOffset;
}

std::string Name(const ::testing::TestParamInfo<Case>& info)
{
    std::string name = std::string(info.param.layout.name) + "_given";
    for (int k : info.param.given) name += std::to_string(k);
    return name + "_at" + std::to_string(info.param.dataOffset >> 10) + "k";
}

class LayoutSearch : public ::testing::TestWithParam<Case> {};

TEST_P(LayoutSearch, TheTrueLayoutComesFirstAndReadsLikeTheVolume)
{
    const Case& c = GetParam();
    static const std::vector<uint8_t> volume = ReadWholeFile(FixturePath("raid/layout-ext4.img"));
    ASSERT_GT(volume.size(), size_t(1 << 20));
    const std::vector<std::vector<uint8_t>> members = LayOut(c.layout, volume, c.dataOffset);

    // The members go when the case ends (the engine's state first, which has them open):
    // a run of many cases would otherwise hold every case's members until it ends.
    const std::string dir = MakeTempDir("layoutsearch");
    const struct TRemoved {
        std::string dir;
        ~TRemoved() { std::error_code ec; std::filesystem::remove_all(dir, ec); }
    } removed{dir};
    EngineState state;
    std::vector<TRaidDisk> disks;
    std::vector<int32_t> driveOfMember(members.size(), -1);
    for (size_t place = 0; place < c.given.size(); ++place) {
        const int k = c.given[place];
        const std::string path = dir + "/m" + std::to_string(k) + ".img";
        ASSERT_TRUE(WriteWholeFile(path, members[size_t(k)]));
        ASSERT_TRUE(Drives.Mount(path));
        TRaidDisk d;
        d.DriveNumber = ImageDrive(path);
        ASSERT_GE(d.DriveNumber, 0);
        d.Size = int64_t(members[size_t(k)].size());  // no data offset given
        driveOfMember[size_t(k)] = d.DriveNumber;
        disks.push_back(d);
    }

    // The true level's family and the levels it could be taken for, at the usual chunk sizes.
    TRaidVendorTypes families;
    for (TRaidVendorType t : TRaidSearch::AutomaticFamilies(disks)) {
        if (t.RaidType != c.layout.type && t.RaidType != rt0 && t.RaidType != rt5) continue;
        t.BlockSizes = {32768, 65536, 131072};
        families.push_back(t);
    }
    TRaidSearch search;
    TRaidCandidates candidates;
    IsAnalysing = true;
    search.FindRaids(families, disks, 0, true, [&](const TRaidFound& f) { candidates.Add(f); }, nullptr);
    IsAnalysing = false;
    EXPECT_EQ(search.Failure(), "");

    const std::vector<TRaidFound> ranked = candidates.Ranked();
    ASSERT_FALSE(ranked.empty());
    const TRaidFound& top = ranked.front();
    EXPECT_EQ(top.Info.RaidType, c.layout.type);
    if (c.layout.type != rt0) EXPECT_EQ(top.Info.BlockOrder, c.layout.order);
    EXPECT_EQ(top.Info.BlockSize, kChunk);
    ASSERT_EQ(top.Info.Disks.size(), members.size());
    for (size_t column = 0; column < members.size(); ++column) {
        EXPECT_EQ(top.Info.Disks[column].DriveNumber, driveOfMember[column]) << "column " << column;
        EXPECT_EQ(top.Info.Disks[column].Offset, c.dataOffset) << "column " << column;
    }
    EXPECT_EQ(top.Info.Status, rsGood);
    EXPECT_GT(top.StructuresChecked, 20);
    EXPECT_EQ(top.StructuresFailed, 0);
    if (c.layout.type != rt0) {
        EXPECT_GT(top.ParityChecked, 8);
        EXPECT_EQ(top.ParityFailed, 0);
    }
    // Any other order of the same level is told apart: by its score or by its structures.
    for (size_t i = 1; i < ranked.size(); ++i)
        if (ranked[i].Info.RaidType == c.layout.type && ranked[i].Info.BlockSize == kChunk &&
            ranked[i].Info.BlockOrder == top.Info.BlockOrder)
            EXPECT_TRUE(ranked[i].Recoverability < top.Recoverability || TRaidSearch::StructuresContradict(ranked[i]))
                << "candidate " << i;

    // The array reads like the volume, byte for byte.
    ASSERT_GE(TRaid::GetSize(top.Info), int64_t(volume.size()));
    std::vector<uint8_t> read(volume.size(), 0xEE);
    const int64_t sectors = int64_t(volume.size()) / 512;
    ASSERT_EQ(Raid.ReadSectors(top.Info, 0, sectors, read.data(), 512), int64_t(volume.size()));
    EXPECT_TRUE(read == volume) << "the array's bytes differ from the volume's";
}

// Scored one by one: the volume's structures hold under the true order and
// contradict each other under a swapped one, whatever its files scored; equal
// scores rank the layout whose structures held more often first.
TEST(LayoutStructures, AWrongOrderContradictsTheVolumesStructures)
{
    const std::vector<uint8_t> volume = ReadWholeFile(FixturePath("raid/layout-ext4.img"));
    const Layout raid5{"raid5", rt5, rboLeftSynchronous, 3};
    const std::vector<std::vector<uint8_t>> members = LayOut(raid5, volume, 0);
    EngineState state;
    const std::string dir = MakeTempDir("layoutstructures");
    std::vector<TRaidDisk> disks;
    for (size_t k = 0; k < members.size(); ++k) {
        const std::string path = dir + "/m" + std::to_string(k) + ".img";
        ASSERT_TRUE(WriteWholeFile(path, members[k]));
        ASSERT_TRUE(Drives.Mount(path));
        const int32_t n = ImageDrive(path);
        ASSERT_GE(n, 0);
        disks.push_back({n, 0, int64_t(members[k].size())});
    }
    ASSERT_EQ(disks.size(), 3u);
    const auto scored = [&](std::vector<int> order) {
        TRaidFound f;
        TRaid::ClearInfo(f.Info);
        f.Info.RaidType = rt5;
        f.Info.BlockOrder = rboLeftSynchronous;
        f.Info.BlockSize = int32_t(kChunk);
        f.Info.BytesPerSector = 512;
        f.Info.ByteOrder = rboStandard;
        for (int k : order) f.Info.Disks.push_back(disks[size_t(k)]);
        TRaid::UpdateDisksCount(f.Info);
        f.Drives = Raid.FindDrives(f.Info, false);
        TRaidSearch search;
        EXPECT_TRUE(search.Score(f));
        return f;
    };
    IsAnalysing = true;
    const TRaidFound truth = scored({0, 1, 2});
    // Members 1 and 2 swapped: the first chunk, superblock and descriptors included, reads as before.
    const TRaidFound swapped = scored({0, 2, 1});
    IsAnalysing = false;
    ASSERT_EQ(truth.Drives.size(), 1u);
    EXPECT_GT(truth.StructuresChecked, 20);
    EXPECT_EQ(truth.StructuresFailed, 0);
    ASSERT_EQ(swapped.Drives.size(), 1u);
    EXPECT_GT(swapped.StructuresChecked, 0);
    EXPECT_TRUE(TRaidSearch::StructuresContradict(swapped)) << swapped.StructuresFailed << " of " << swapped.StructuresChecked;
    EXPECT_LT(swapped.Recoverability, truth.Recoverability);

    TRaidCandidates list;
    TRaidFound fewer = truth, more = truth;
    fewer.Info.BlockSize = 32768;
    fewer.StructuresChecked = 50;
    more.StructuresChecked = 80;
    list.Add(fewer);
    list.Add(more);
    EXPECT_EQ(list.Ranked().front().StructuresChecked, 80);
}

const Layout kRaid0{"raid0", rt0, rboNone, 2};
const Layout kRaid5{"raid5", rt5, rboLeftSynchronous, 3};
// md's left-symmetric RAID 6: Q right after P, the data from the column after Q.
const Layout kRaid6{"raid6", rt6, rboLeftSynchronousP_Q, 4};

// The parity rows of RAID 6 members read under the true layout hold; under a
// layout that swaps two data members, P and Q, or rotates the members, Q
// (or P) breaks in most rows, whatever the files would score.
TEST(LayoutParity, OnlyTheTrueRaid6LayoutKeepsPAndQ)
{
    const std::vector<uint8_t> volume = ReadWholeFile(FixturePath("raid/layout-ext4.img"));
    const std::vector<std::vector<uint8_t>> members = LayOut(kRaid6, volume, 0);
    EngineState state;
    const std::string dir = MakeTempDir("layoutparity");
    std::vector<TRaidDisk> disks;
    for (size_t k = 0; k < members.size(); ++k) {
        const std::string path = dir + "/m" + std::to_string(k) + ".img";
        ASSERT_TRUE(WriteWholeFile(path, members[k]));
        ASSERT_TRUE(Drives.Mount(path));
        const int32_t n = ImageDrive(path);
        ASSERT_GE(n, 0);
        disks.push_back({n, 0, int64_t(members[k].size())});
    }
    const auto checked = [&](TRaidType type, TRaidBlockOrder order, std::vector<int> columns, int32_t blockSize) {
        TRaidFound f;
        TRaid::ClearInfo(f.Info);
        f.Info.RaidType = type;
        f.Info.BlockOrder = order;
        f.Info.BlockSize = blockSize;
        f.Info.BytesPerSector = 512;
        for (int k : columns) f.Info.Disks.push_back(disks[size_t(k)]);
        TRaid::UpdateDisksCount(f.Info);
        TRaidSearch search;
        search.CheckParity(f);
        return f;
    };
    const TRaidFound truth = checked(rt6, rboLeftSynchronousP_Q, {0, 1, 2, 3}, int32_t(kChunk));
    EXPECT_GT(truth.ParityChecked, 20);
    EXPECT_EQ(truth.ParityFailed, 0);
    EXPECT_FALSE(TRaidSearch::ParityContradicts(truth));

    struct Wrong {
        const char* what;
        TRaidType type;
        TRaidBlockOrder order;
        std::vector<int> columns;
        int32_t blockSize;
    };
    const Wrong wrong[] = {
        {"two data members swapped", rt6, rboLeftSynchronousP_Q, {0, 2, 1, 3}, int32_t(kChunk)},
        {"members rotated", rt6, rboLeftSynchronousP_Q, {1, 2, 3, 0}, int32_t(kChunk)},
        {"Q before P", rt6, rboLeftSynchronous, {0, 1, 2, 3}, int32_t(kChunk)},
        {"half the chunk size", rt6, rboLeftSynchronousP_Q, {0, 1, 2, 3}, int32_t(kChunk / 2)},
        {"read as RAID 5", rt5, rboLeftSynchronous, {0, 1, 2, 3}, int32_t(kChunk)},
    };
    for (const Wrong& w : wrong) {
        const TRaidFound f = checked(w.type, w.order, w.columns, w.blockSize);
        EXPECT_GE(f.ParityFailed, TRaidSearch::kParityProof) << w.what;
        EXPECT_TRUE(TRaidSearch::ParityContradicts(f)) << w.what << ": " << f.ParityFailed << " of " << f.ParityChecked;
    }
    // RAID 0 has no parity, a missing member none to compare with.
    EXPECT_EQ(checked(rt0, rboNone, {0, 1, 2, 3}, int32_t(kChunk)).ParityChecked, 0);
    TRaidFound degraded = checked(rt6, rboLeftSynchronousP_Q, {0, 1, 2, 3}, int32_t(kChunk));
    degraded.Info.Disks[2].DriveNumber = -1;
    TRaidSearch().CheckParity(degraded);
    EXPECT_EQ(degraded.ParityChecked, 0);
}

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (int64_t offset : {int64_t(0), int64_t(1) << 20, int64_t(2) << 20}) {
        // Every order the members can be handed over in.
        for (const Layout* l : {&kRaid0, &kRaid5, &kRaid6}) {
            std::vector<int> given(size_t(l->members));
            std::iota(given.begin(), given.end(), 0);
            do cases.push_back({*l, given, offset});
            while (std::next_permutation(given.begin(), given.end()));
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Md, LayoutSearch, ::testing::ValuesIn(Cases()), Name);

}  // namespace
