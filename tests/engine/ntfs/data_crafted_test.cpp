// Streams whose shapes real tools rarely make, written record by record:
// runs that move backwards, instances named out of order or missing, and
// compression units of every kind.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/sectors/e_uReadSectors.h"
#include "engine/ntfs/e_uNTFS.h"
#include "tests/engine/ntfs/ntfs_test_support.h"

using namespace ntfs_test;

namespace {

// 512-byte sectors, one sector per cluster, records of 1024 bytes at sector
// 100 + 2n; every data cluster c holds the byte c % 251 + 1.
constexpr int64_t kSectors = 400;
constexpr int64_t kRecordSector = 100;

class NTFSCrafted : public ::testing::Test {
protected:
    void SetUp() override
    {
        image_.assign(size_t(kSectors * 512), 0);
        for (int64_t c = 200; c < kSectors; ++c)
            std::fill_n(image_.begin() + c * 512, 512, uint8_t(c % 251 + 1));
        NTFS.ClearMemory();
    }
    void TearDown() override
    {
        NTFS.ClearMemory();
        CloseDeviceHandles();
    }
    void PutRecord(int64_t number, const std::vector<uint8_t>& record)
    {
        std::copy(record.begin(), record.end(), image_.begin() + (kRecordSector + 2 * number) * 512);
    }
    // Writes the image and adds it as a drive whose layout is already known.
    TFile Mount(int64_t number)
    {
        const std::string path = MakeTempDir("ntfs-crafted") + "/crafted.img";
        WriteWholeFile(path, image_);
        drive_ = AddImageDrive(path, kSectors);
        TNTFSInfo& info = NTFSInfoOf(Drives.List[drive_]);
        info.SectorsPerCluster = 1;
        info.MFTRecordSize = 1024;
        for (int64_t n = 0; n < 64; ++n) info.MFTStructure.push_back({kRecordSector + 2 * n, 0});
        TFile file;
        TFiles::ClearInfo(file.FileInfo, drive_);
        file.FileInfo.blnFolder = false;
        file.FileInfo.FirstCluster = number;
        return file;
    }
    std::vector<uint8_t> ReadAll(TFile& file, int64_t size)
    {
        file.FileInfo.aSize = size;
        std::vector<uint8_t> out;
        TByteDynArray piece;
        while (int64_t(out.size()) < size) {
            ReadFileData(piece, file, ADS_UNNAMED, int64_t(out.size()), 700);  // pieces that cut clusters
            if (piece.empty()) break;
            out.insert(out.end(), piece.begin(), piece.end());
        }
        return out;
    }
    static std::vector<uint8_t> Clusters(std::initializer_list<int64_t> lcns)
    {
        std::vector<uint8_t> out;
        for (int64_t c : lcns) out.insert(out.end(), 512, c < 0 ? uint8_t(0) : uint8_t(c % 251 + 1));
        return out;
    }

    EngineState state_;
    std::vector<uint8_t> image_;
    int32_t drive_ = -1;
};

TEST_F(NTFSCrafted, RunsThatMoveBackwardsAreFollowed)
{
    const auto runs = Concat({RunEntry(2, 300), RunEntry(2, -80), RunEntry(1, 5)});
    PutRecord(20, RecordBuilder().NonResident(0x80, runs, 4, 5 * 512).Finish());
    TFile file = Mount(20);
    EXPECT_EQ(ReadAll(file, 5 * 512), Clusters({300, 301, 220, 221, 225}));
    TFileFragments fragments;
    bool resident = true;
    GetFileFragments(file, fragments, resident, ADS_UNNAMED);
    ASSERT_EQ(fragments.size(), 3u);
    EXPECT_EQ(fragments[1].FirstSectorInDrive, 220);
    EXPECT_EQ(fragments[1].FirstSectorInFile, 2);
}

// The attribute list names the record with clusters 2..3 before the one that
// starts the stream; when that one covers cluster 0 only, the stream ends at
// the gap instead of sliding the later clusters forward.
TEST_F(NTFSCrafted, InstancesArePlacedByTheirClustersAndAGapEndsTheStream)
{
    for (bool gap : {false, true}) {
        SCOPED_TRACE(gap);
        SetUp();
        const auto list = Concat({AttributeListEntry(0x80, 32, 2), AttributeListEntry(0x80, 31, 0)});
        PutRecord(30, RecordBuilder().Resident(0x20, list).Finish());
        PutRecord(31, RecordBuilder(1, 1024, 30)
                          .NonResident(0x80, RunEntry(gap ? 1 : 2, 250), gap ? 0 : 1, 4 * 512)
                          .Finish());
        PutRecord(32, RecordBuilder(1, 1024, 30).NonResident(0x80, RunEntry(2, 350), 3, 0, 0, u"", 2).Finish());
        TFile file = Mount(30);
        EXPECT_EQ(ReadAll(file, 4 * 512), gap ? Clusters({250}) : Clusters({250, 251, 350, 351}));
        TearDown();
        Files.ClearAll();
        Drives.Clear();
    }
}

TEST_F(NTFSCrafted, ExtensionRecordsOfAnotherFileAreNotRead)
{
    const auto list = Concat({AttributeListEntry(0x80, 31, 0)});
    PutRecord(30, RecordBuilder().Resident(0x20, list).Finish());
    // Record 31 now belongs to file 40.
    PutRecord(31, RecordBuilder(1, 1024, 40).NonResident(0x80, RunEntry(2, 250), 1, 2 * 512).Finish());
    TFile file = Mount(30);
    EXPECT_TRUE(ReadAll(file, 2 * 512).empty());
}

// Units of four clusters: stored as they are; compressed into one cluster;
// all sparse; and a unit that begins with a hole (read as it is, holes as zeros).
TEST_F(NTFSCrafted, CompressionUnitsOfEveryKind)
{
    std::vector<uint8_t> plain(2048);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t("compress me "[i % 12]);
    const TByteDynArray packed = CompressLZNT1(plain);
    ASSERT_FALSE(packed.empty());
    ASSERT_LE(packed.size(), 512u);
    std::copy(packed.begin(), packed.end(), image_.begin() + 260 * 512);
    std::fill_n(image_.begin() + 260 * 512 + packed.size(), 512 - packed.size(), 0);
    const auto runs = Concat({RunEntry(4, 240),                    // unit 0: raw
                              RunEntry(1, 20), RunEntry(3, 0, 1, 0),  // unit 1: compressed in cluster 260
                              RunEntry(4, 0, 1, 0),                // unit 2: all sparse
                              RunEntry(2, 0, 1, 0), RunEntry(2, 20)});  // unit 3: hole, then clusters 280..281
    auto record = RecordBuilder().NonResident(0x80, runs, 15, 16 * 512, 0x0001).Finish();
    WriteBufferValue(record, 56 + 34, 2, 2);  // compression unit: 2^2 clusters
    PutRecord(20, record);
    TFile file = Mount(20);

    std::vector<uint8_t> expected = Clusters({240, 241, 242, 243});
    expected.insert(expected.end(), plain.begin(), plain.end());
    expected.resize(expected.size() + 2048, 0);
    const auto tail = Clusters({-1, -1, 280, 281});
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(ReadAll(file, 16 * 512), expected);
    EXPECT_EQ(Files.GetSizeOnDisk(file), 7 * 512);
}

// Clusters past the valid data length may hold anything; the file system shows zeros there.
TEST_F(NTFSCrafted, BytesPastTheValidDataLengthReadAsZeros)
{
    auto record = RecordBuilder().NonResident(0x80, RunEntry(4, 240), 3, 4 * 512).Finish();
    WriteBufferValue(record, 56 + 56, 8, 1000);  // valid data length
    PutRecord(20, record);
    TFile file = Mount(20);
    std::vector<uint8_t> expected = Clusters({240, 241, 242, 243});
    std::fill(expected.begin() + 1000, expected.end(), 0);
    EXPECT_EQ(ReadAll(file, 4 * 512), expected);
}

}  // namespace
