// Array reads over small member files written by the test: members of another
// sector size, the reversed byte order, members that fail, dual-parity rows
// with absolute Q numbering, and requests the layer must refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/raid/e_uRaid.h"
#include "platform/BlockSource.h"
#include "tests/support/BlockSources.h"
#include "tests/support/Fixtures.h"

namespace {

class RaidReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CloseDeviceHandles();
        Drives.Clear();
        dir_ = MakeTempDir("raidread");
        SetBlockSourceOpener([this](const std::string& path) -> std::unique_ptr<IBlockSource> {
            auto inner = OpenFileBlockSource(path);
            if (!inner || !bad_.count(path)) return inner;
            return std::make_unique<TBadSectorSource>(std::move(inner), bad_[path], 512);
        });
    }
    void TearDown() override
    {
        SetBlockSourceOpener({});
        CloseDeviceHandles();
        Drives.Clear();
    }

    // A member file of `bytes` bytes and its drive number.
    int32_t Member(const std::vector<uint8_t>& bytes, int32_t sectorSize = 512)
    {
        const std::string path = dir_ + "/m" + std::to_string(Drives.Count());
        EXPECT_TRUE(WriteWholeFile(path, bytes));
        TDriveInfo d;
        d.Drive = path;
        d.DeviceKind = dkImageFile;
        d.DriveTypes = {dtMounted, dtPhysical};
        d.BytesPerSector = sectorSize;
        d.SectorsCount = int64_t(bytes.size()) / sectorSize;
        return Drives.Add(d, false);
    }

    std::string dir_;
    std::map<std::string, std::set<int64_t>> bad_;
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed * 31 + i * 7 + (i >> 9));
    return b;
}

TEST_F(RaidReadTest, MembersOfAnotherSectorSizeAndOffsets)
{
    // A 4096-byte-sector member with the array's data from byte 1024.
    const std::vector<uint8_t> bytes = Pattern(8 * 4096, 1);
    TRaidInfo info;
    TRaid::ClearInfo(info);
    info.RaidType = rt1;
    info.Disks = {{Member(bytes, 4096), 1024, 0}};
    std::vector<uint8_t> out(512);
    for (const int64_t sector : {0, 3, 9}) {
        ASSERT_EQ(Raid.ReadSectors(info, sector, 1, out.data(), 512), 512);
        EXPECT_EQ(0, std::memcmp(out.data(), bytes.data() + 1024 + sector * 512, 512)) << sector;
    }
}

TEST_F(RaidReadTest, FourByteReverseTurnsEveryWholeGroup)
{
    const std::vector<uint8_t> bytes = Pattern(4096, 2);
    TRaidInfo info;
    TRaid::ClearInfo(info);
    info.RaidType = rt1;
    info.ByteOrder = rbo4ByteReverse;
    info.Disks = {{Member(bytes), 0, 0}};
    std::vector<uint8_t> out(512);
    ASSERT_EQ(Raid.ReadSectors(info, 1, 1, out.data(), 512), 512);
    for (size_t i = 0; i < 512; ++i) EXPECT_EQ(out[i], bytes[512 + (i & ~size_t(3)) + 3 - (i & 3)]) << i;
}

TEST_F(RaidReadTest, FailedAndMissingMemberBytesAreReportedNeverGivenAsData)
{
    // RAID 0 of two members, 8-sector blocks; sector 2 of member 1 is bad.
    const std::vector<uint8_t> a = Pattern(64 * 512, 3), b = Pattern(64 * 512, 4);
    TRaidInfo info;
    TRaid::ClearInfo(info);
    info.RaidType = rt0;
    info.BlockSize = 4096;
    info.Disks = {{Member(a), 0, 0}, {Member(b), 0, 0}};
    bad_[Drives.List[size_t(info.Disks[1].DriveNumber)].Drive] = {2};
    std::vector<uint8_t> out(32 * 512);
    TReadReport report;
    ASSERT_EQ(Raid.ReadSectors(info, 0, 32, out.data(), 512, &report), int64_t(out.size()));
    EXPECT_TRUE(Raid.LastDriveNil());
    EXPECT_EQ(report.FirstUnreadable, 10 * 512);
    EXPECT_EQ(0, std::memcmp(out.data(), a.data(), 8 * 512));

    // A missing member, and a block past a member's given end: zeros, reported, flagged.
    info.Disks[1].DriveNumber = -1;
    info.Disks[0].Size = 8 * 512;
    std::fill(out.begin(), out.end(), 0xCC);
    ASSERT_EQ(Raid.ReadSectors(info, 0, 32, out.data(), 512, &report), int64_t(out.size()));
    EXPECT_TRUE(Raid.LastDriveNil());
    EXPECT_EQ(report.UnreadableBytes, 24 * 512);
    EXPECT_EQ(0, std::memcmp(out.data(), a.data(), 8 * 512));
    EXPECT_EQ(std::count(out.begin() + 8 * 512, out.end(), 0), 24 * 512);

    // Another thread's sound read of the array meanwhile leaves this thread's flag as it was.
    std::thread([&] {
        std::vector<uint8_t> sound(8 * 512);
        EXPECT_EQ(Raid.ReadSectors(info, 0, 8, sound.data(), 512), int64_t(sound.size()));
        EXPECT_FALSE(Raid.LastDriveNil());
    }).join();
    EXPECT_TRUE(Raid.LastDriveNil());

    // Requests the layer refuses: negative start, nothing asked.
    EXPECT_EQ(Raid.ReadSectors(info, -1, 4, out.data(), 512), 0);
    EXPECT_EQ(Raid.ReadSectors(info, 0, 0, out.data(), 512), 0);
}

TEST_F(RaidReadTest, DualParityWithAbsoluteQNumbering)
{
    // Row 1 of a 5-member RAID 6, left asynchronous: data in columns 0, 1 and 4,
    // P in 2, Q in 3. Q as DDF computes it: the coefficient of a column is its
    // place among the non-parity columns (0, 1, 2), not its place after Q.
    const size_t block = 4096;
    const int dataColumns[3] = {0, 1, 4};
    std::vector<std::vector<uint8_t>> col(5, std::vector<uint8_t>(2 * block, 0));  // row 0 all zeros
    for (int d = 0; d < 3; ++d) {
        const std::vector<uint8_t> data = Pattern(block, uint8_t(10 + d));
        std::copy(data.begin(), data.end(), col[size_t(dataColumns[d])].begin() + block);
        for (size_t j = 0; j < block; ++j) {
            col[2][block + j] ^= data[j];
            col[3][block + j] ^= GaloisMul(GaloisPow2(d), data[j]);
        }
    }
    TRaidInfo info;
    TRaid::ClearInfo(info);
    info.RaidType = rt6;
    info.BlockOrder = rboLeftAsynchronous;
    info.BlockSize = int32_t(block);
    info.ParityQAbsoluteDiskNumbers = true;
    std::vector<int32_t> numbers;
    for (const auto& c : col) {
        numbers.push_back(Member(c));
        info.Disks.push_back({numbers.back(), 0, 0});
    }

    // Data and P missing (Q rebuild), two data missing (two-block rebuild).
    for (const std::vector<int>& missing : std::vector<std::vector<int>>{{4, 2}, {1, 2}, {0, 4}, {1, 3}}) {
        for (size_t m = 0; m < numbers.size(); ++m) info.Disks[m].DriveNumber = numbers[m];
        for (int m : missing) info.Disks[size_t(m)].DriveNumber = -1;
        std::vector<uint8_t> out(3 * block);
        TReadReport report;
        const int64_t firstSector = 3 * int64_t(block) / 512;
        ASSERT_EQ(Raid.ReadSectors(info, firstSector, 3 * block / 512, out.data(), 512, &report), int64_t(out.size()));
        EXPECT_FALSE(report.Damaged()) << missing[0] << "," << missing[1];
        for (int d = 0; d < 3; ++d)
            EXPECT_EQ(0, std::memcmp(out.data() + d * block, col[size_t(dataColumns[d])].data() + block, block))
                << "data " << d << " without " << missing[0] << "," << missing[1];
    }
}

}  // namespace
