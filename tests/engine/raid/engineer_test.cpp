// Engineer tests: markers written on a sparse member image land at the start
// of each block and never past the member's end; the read test finds markers
// placed at the block starts of a real md RAID 0 through its assembly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/raid/e_uEngineerMode.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"

namespace {

using namespace engine_test;

std::string SparseImage(const std::string& name, int64_t bytes)
{
    const std::string path = MakeTempDir("engineer") + "/" + name;
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, bytes), 0);
    ::close(fd);
    return path;
}

int32_t MountedDisk(const std::string& path)
{
    EXPECT_TRUE(Drives.Mount(path));
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.List[size_t(n)].Drive == path && Drives.IsPhysical(n)) return n;
    return -1;
}

TEST(EngineerMode, MarkersAndSteps)
{
    EXPECT_EQ(TEngineerMode::GetBlockMarker(0), "Block000");
    EXPECT_EQ(TEngineerMode::GetBlockMarker(511), "Block511");
    TDriveInfo d;
    d.BytesPerSector = 512;
    d.SectorsCount = (int64_t(100) << 30) / 512;  // 100 GiB
    EXPECT_EQ(TEngineerMode::GetJbodBlockSize(d), 134217728);
    EXPECT_EQ(TEngineerMode::GetWriteStep(d, TEngineerMode::kJbodBlock), 134217728);
    d.SectorsCount = (int64_t(40) << 30) / 512;
    EXPECT_EQ(TEngineerMode::GetJbodBlockSize(d), 0);
    EXPECT_EQ(TEngineerMode::GetWriteStep(d, TEngineerMode::kRaid1Block), 65536);
    EXPECT_EQ(TEngineerMode::GetWriteStep(d, 16384), 16384);
}

// Every byte of the image is zero except the markers where they belong.
void ExpectOnlyMarkers(const std::vector<uint8_t>& image, int64_t first, int64_t sectors, int64_t step)
{
    std::vector<bool> marked(image.size());
    auto expectMarker = [&](int32_t i, int64_t sector) {
        const size_t at = size_t((first + sector) * 512);
        ASSERT_LE(at + 8, image.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data() + at), 8), TEngineerMode::GetBlockMarker(i));
        for (size_t k = 0; k < 8; ++k) marked[at + k] = true;
    };
    for (int32_t i = 0; i < 511; ++i)
        if (i * step / 512 < sectors) expectMarker(i, i * step / 512);
    expectMarker(511, sectors - 1);
    size_t stray = 0;
    for (size_t k = 0; k < image.size(); ++k) stray += image[k] != 0 && !marked[k];
    EXPECT_EQ(stray, 0u);
}

TEST(EngineerMode, WriteTestStaysInsideTheMember)
{
    EngineState state;
    // 16 MiB: markers 0 .. 255 fit at 64 KiB steps, 256 .. 510 would lie past the end.
    const int64_t size = 16 << 20;
    const std::string path = SparseImage("member.img", size);
    const int32_t disk = MountedDisk(path);
    ASSERT_GE(disk, 0);
    const TEngineerMode::TWriteResult r = TEngineerMode::RaidWriteBlocks(Drives.List[size_t(disk)], TEngineerMode::kRaid1Block);
    EXPECT_FALSE(r.Refused) << r.Reason;
    EXPECT_EQ(r.Written, 257);
    EXPECT_EQ(r.PastEnd, 255);
    EXPECT_EQ(r.Failed, 0);
    const std::vector<uint8_t> image = ReadWholeFile(path);
    ASSERT_EQ(int64_t(image.size()), size);
    ExpectOnlyMarkers(image, 0, size / 512, 65536);
}

TEST(EngineerMode, APartitionsMarkersNeverReachTheNextPartition)
{
    EngineState state;
    const int64_t size = 8 << 20;
    const std::string path = SparseImage("disk.img", size);
    const int32_t disk = MountedDisk(path);
    ASSERT_GE(disk, 0);
    // A member partition of 2 MiB from sector 2048; 4096-byte steps would run 2 MiB on.
    TDriveInfo part = Drives.List[size_t(disk)];
    part.FirstSector = 2048;
    part.SectorsCount = 4096;
    const TEngineerMode::TWriteResult r = TEngineerMode::RaidWriteBlocks(part, 8192);
    EXPECT_FALSE(r.Refused) << r.Reason;
    EXPECT_EQ(r.Written, 257);
    EXPECT_EQ(r.PastEnd, 255);
    ExpectOnlyMarkers(ReadWholeFile(path), 2048, 4096, 8192);

    // A member whose recorded extent overruns the device is refused, not clamped to the device.
    part.SectorsCount = size / 512;
    const TEngineerMode::TWriteResult over = TEngineerMode::RaidWriteBlocks(part, 8192);
    EXPECT_TRUE(over.Refused);
    EXPECT_EQ(over.Written, 0);

    // No step, or an assembled array: nothing is written.
    EXPECT_TRUE(TEngineerMode::RaidWriteBlocks(Drives.List[size_t(disk)], TEngineerMode::kJbodBlock).Refused);
    TDriveInfo array = Drives.List[size_t(disk)];
    array.DriveTypes.Include(dtRaid);
    EXPECT_TRUE(TEngineerMode::RaidWriteBlocks(array, 8192).Refused);
    ExpectOnlyMarkers(ReadWholeFile(path), 2048, 4096, 8192);
}

TEST(EngineerMode, ReadTestFindsTheMarkersOfARealStripe)
{
    EngineState state;
    const std::string dir = MakeTempDir("engineer-r0");
    // md RAID 0, three members, 8 KiB chunks: array block k lies on member k mod 3, row k div 3.
    std::vector<std::vector<uint8_t>> members;
    for (int k = 0; k < 3; ++k) members.push_back(ReadWholeFile(FixturePath("raid/r0." + std::to_string(k) + ".img")));
    ASSERT_EQ(std::memcmp(members[0].data() + 4096, "\xfc\x4e\x2b\xa9", 4), 0);
    uint64_t dataOffset = 0, dataSize = 0;
    std::memcpy(&dataOffset, members[0].data() + 4096 + 128, 8);
    std::memcpy(&dataSize, members[0].data() + 4096 + 136, 8);
    const int64_t rows = int64_t(dataSize) * 512 / 8192;
    const int64_t blocks = std::min<int64_t>(rows * 3, 511);
    // Block 7 keeps its stamp: one marker short.
    for (int64_t b = 0; b < blocks; ++b) {
        if (b == 7) continue;
        const std::string marker = TEngineerMode::GetBlockMarker(int32_t(b));
        std::memcpy(members[size_t(b % 3)].data() + dataOffset * 512 + (b / 3) * 8192, marker.data(), 8);
    }
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(WriteWholeFile(dir + "/r0." + std::to_string(k), members[size_t(k)]));
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(Drives.Mount(dir + "/r0." + std::to_string(k)));
    int32_t array = -1;
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.IsRaidPhysical(n)) array = n;
    ASSERT_GE(array, 0);
    const TEngineerMode::TReadResult r = TEngineerMode::RaidReadBlocks(Drives.List[size_t(array)]);
    EXPECT_FALSE(r.Refused) << r.Reason;
    EXPECT_EQ(r.Matches, blocks - 1);
    EXPECT_FALSE(r.Good);
    EXPECT_FALSE(r.SizeMatches);
    EXPECT_EQ(r.Text, "The RAID is broken (" + std::to_string(std::lround(double(blocks - 1) / 511 * 100)) +
                          "% match)\r\n\r\nAttention! The size is different");
}

}  // namespace
