#include "engine/drives/e_uPartitionTables.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/engine/DriveTestSupport.h"
#include "tests/support/Fixtures.h"

namespace {
// The parts of a fixture disk that hold its tables: the first and last 64 KiB.
struct TFixtureDisk {
    std::string Path;
    int64_t Size = 0;
    std::vector<uint8_t> Head, Tail;
    void Write() const
    {
        std::ofstream out(Path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(Head.data()), std::streamsize(Head.size()));
        out.seekp(Size - int64_t(Tail.size()));
        out.write(reinterpret_cast<const char*>(Tail.data()), std::streamsize(Tail.size()));
    }
};

// A private copy of a fixture disk's tables (sparse elsewhere), for tests that damage them.
TFixtureDisk CopyOf(const std::string& fixture, const std::string& dirPrefix)
{
    const std::string source = FixturePath(fixture);
    TFixtureDisk disk;
    disk.Size = int64_t(std::filesystem::file_size(source));
    disk.Head.resize(65536);
    disk.Tail.resize(65536);
    std::ifstream in(source, std::ios::binary);
    in.read(reinterpret_cast<char*>(disk.Head.data()), 65536);
    in.seekg(disk.Size - 65536);
    in.read(reinterpret_cast<char*>(disk.Tail.data()), 65536);
    disk.Path = MakeTempDir(dirPrefix) + "/" + fixture;
    disk.Write();
    CloseDeviceHandles();
    return disk;
}

std::vector<std::pair<int64_t, int64_t>> Extents(const TVolumes& volumes)
{
    std::vector<std::pair<int64_t, int64_t>> result;
    for (const TVolume& v : volumes) result.emplace_back(int64_t(v.StartingSector), int64_t(v.SectorCount));
    std::sort(result.begin(), result.end());
    return result;
}

void PutCrc(std::vector<uint8_t>& bytes, size_t at, size_t from, size_t length)
{
    const uint32_t crc = static_cast<uint32_t>(crc32(0, bytes.data() + from, static_cast<uInt>(length)));
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(crc >> (8 * i));
}

// Recomputes the entry-array and header CRCs of the GPT header at `header` (512-byte sectors).
void FixGptCrcs(std::vector<uint8_t>& b, size_t header)
{
    const size_t entries = ReadBufferValue(b, boLittleEndian, header + 72, 8) * 512;
    const size_t count = ReadBufferValue(b, boLittleEndian, header + 80, 4);
    const size_t size = ReadBufferValue(b, boLittleEndian, header + 84, 4);
    PutCrc(b, header + 88, entries, count * size);
    std::fill_n(b.begin() + header + 16, 4, 0);
    PutCrc(b, header + 16, header, 92);
}

class PartitionTables : public ::testing::Test {
protected:
    void SetUp() override { ResetDrives(); }
    void TearDown() override { ResetDrives(); }
};
}  // namespace

// The tables the tools wrote read back as sleuthkit's mmls reads them.
TEST_F(PartitionTables, FixtureTablesMatchMmls)
{
    if (!HaveTool("mmls")) GTEST_SKIP() << "sleuthkit's mmls is not installed";
    struct Case {
        const char* fixture;
        int32_t sectorSize;
        const char* mmlsArgs;
        PARTITION_STYLE style;
    } cases[] = {
        {"drives-mbr.img", 512, "", PARTITION_STYLE_MBR},
        {"drives-gpt.img", 512, "-t gpt", PARTITION_STYLE_GPT},
        {"drives-gpt4k.img", 4096, "-t gpt -b 4096", PARTITION_STYLE_GPT},
        {"drives-apm.img", 512, "-t mac", PARTITION_STYLE_APM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string path = FixturePath(c.fixture);
        ASSERT_FALSE(path.empty());
        const int64_t bytes = int64_t(std::filesystem::file_size(path));
        const TDriveInfo disk = ImageRecord(path, bytes, c.sectorSize);
        EXPECT_EQ(PartitionsInfo.GetPartitionStyle(disk).Style, c.style);
        auto expected = MmlsPartitions(std::string(c.mmlsArgs) + " " + path);
        std::sort(expected.begin(), expected.end());
        ASSERT_FALSE(expected.empty());
        // mmls also lists the map itself and free entries of an Apple map, as the table holds them.
        EXPECT_EQ(Extents(PartitionsInfo.GetVolumes(disk)), expected);
    }
}

TEST_F(PartitionTables, MbrChainAndFlags)
{
    const std::string path = FixturePath("drives-mbr.img");
    const TVolumes volumes =
        PartitionsInfo.GetVolumes(ImageRecord(path, int64_t(std::filesystem::file_size(path))));
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0].StartingSector, 2048u);
    EXPECT_TRUE(volumes[0].PartitionType.Contains(ptBoot));
    EXPECT_TRUE(volumes[0].PartitionType.Contains(ptPrimary));
    EXPECT_EQ(volumes[0].MBRRecord.Structure.SystemIndicator, 0x06);
    // Logical partitions sit behind their own extended boot records.
    EXPECT_EQ(volumes[1].StartingSector, 45056u);
    EXPECT_EQ(volumes[1].MBRRecord.RelativeSector, 43008u);
    EXPECT_TRUE(volumes[1].PartitionType.Contains(ptLogical));
    EXPECT_FALSE(volumes[1].PartitionType.Contains(ptPrimary));
    EXPECT_EQ(volumes[2].StartingSector, 114688u);
}

TEST_F(PartitionTables, GptTypesAndNames)
{
    const std::string path = FixturePath("drives-gpt.img");
    const TVolumes volumes =
        PartitionsInfo.GetVolumes(ImageRecord(path, int64_t(std::filesystem::file_size(path))));
    ASSERT_EQ(volumes.size(), 4u);
    EXPECT_EQ(volumes[0].PartitionType, TPartitionTypes({ptEFI}));
    EXPECT_EQ(volumes[1].PartitionType, TPartitionTypes({ptReserved}));
    EXPECT_EQ(volumes[2].PartitionType, TPartitionTypes({ptPrimary}));
    EXPECT_EQ(GuidToText(volumes[0].GPTRecord.PartitionType), "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}");
    EXPECT_EQ(volumes[3].GPTRecord.Name[0], 'd');  // "data", UTF-16
}

// A damaged primary header or entry array falls back to the backup at the
// disk's end; with both damaged nothing is listed.
TEST_F(PartitionTables, GptDamageFallsBackToBackup)
{
    const TFixtureDisk intact = CopyOf("drives-gpt.img", "gptintact");
    const auto expected = Extents(PartitionsInfo.GetVolumes(ImageRecord(intact.Path, intact.Size)));
    ASSERT_EQ(expected.size(), 4u);
    struct Case {
        const char* name;
        size_t offset;  // byte to flip
    } cases[] = {
        {"primary header", 512 + 80},          // the entry count
        {"primary entry array", 1024 + 33},    // the first entry's start
        {"signature", 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFixtureDisk disk = CopyOf("drives-gpt.img", "gptdamage");
        disk.Head[c.offset] ^= 0x5A;
        disk.Write();
        CloseDeviceHandles();
        const TVolumes volumes = PartitionsInfo.GetVolumes(ImageRecord(disk.Path, disk.Size));
        EXPECT_EQ(Extents(volumes), expected);
    }
    TFixtureDisk both = CopyOf("drives-gpt.img", "gptdamage2");
    both.Head[512 + 40] ^= 0x5A;
    both.Tail[both.Tail.size() - 512 + 40] ^= 0x5A;
    both.Write();
    CloseDeviceHandles();
    EXPECT_TRUE(PartitionsInfo.GetVolumes(ImageRecord(both.Path, both.Size)).empty());
}

// An entry whose end lies before its start is left out; one reaching past the
// disk's end is kept, one starting past it and past the header's last usable
// sector is not.
TEST_F(PartitionTables, GptEntryBounds)
{
    TFixtureDisk disk = CopyOf("drives-gpt.img", "gptentries");
    auto& b = disk.Head;
    const int64_t sectors = disk.Size / 512;
    const size_t e0 = 1024, e2 = 1024 + 2 * 128, e3 = 1024 + 3 * 128;
    WriteBufferValue(b, e0 + 40, 8, 100);             // end before start 2048
    WriteBufferValue(b, e2 + 40, 8, sectors + 5000);  // end past the disk
    WriteBufferValue(b, e3 + 32, 8, sectors + 10);    // start past the disk
    WriteBufferValue(b, e3 + 40, 8, sectors + 20);
    FixGptCrcs(b, 512);
    disk.Write();
    CloseDeviceHandles();
    const TVolumes volumes = PartitionsInfo.GetVolumes(ImageRecord(disk.Path, disk.Size));
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].StartingSector, 22528u);
    EXPECT_EQ(volumes[1].StartingSector, 55296u);
    EXPECT_EQ(int64_t(volumes[1].SectorCount), sectors + 5000 - 55296 + 1);
}

// An image cut short keeps the partitions its table places past the cut, as
// far as the table could place them on a sound disk: a GPT entry within the
// header's last usable sector, an MBR entry within the 2^32 sectors it counts.
TEST_F(PartitionTables, CutImageKeepsWhatASoundTableHolds)
{
    const TFixtureDisk intact = CopyOf("drives-gpt.img", "gptcutintact");
    const int64_t lastUsable = ReadBufferValue(intact.Head, boLittleEndian, 512 + 48, 8);
    ASSERT_EQ(lastUsable, intact.Size / 512 - 34);
    const size_t e3 = 1024 + 3 * 128;  // partition 4, at 39 MiB
    struct Case {
        const char* name;
        int64_t headerLastUsable, entryEnd;
        bool kept;
    } cases[] = {
        {"as written", lastUsable, 79872 + 32768 - 1, true},
        {"ending at the last usable sector", lastUsable, lastUsable, true},
        {"ending past the last usable sector", lastUsable, lastUsable + 1, false},
        {"a header naming no disk", int64_t(1) << 62, 79872 + 32768 - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFixtureDisk disk = CopyOf("drives-gpt.img", "gptcut");
        WriteBufferValue(disk.Head, 512 + 48, 8, c.headerLastUsable);
        WriteBufferValue(disk.Head, e3 + 40, 8, c.entryEnd);
        FixGptCrcs(disk.Head, 512);
        disk.Size = 36 << 20;  // inside partition 3, so partition 4 starts past the end
        std::fill(disk.Tail.begin(), disk.Tail.end(), 0);
        disk.Write();
        CloseDeviceHandles();
        std::vector<std::pair<int64_t, int64_t>> expected{{2048, 20480}, {22528, 32768}, {55296, 24576}};
        if (c.kept) expected.emplace_back(79872, c.entryEnd - 79872 + 1);
        EXPECT_EQ(Extents(PartitionsInfo.GetVolumes(ImageRecord(disk.Path, disk.Size))), expected);
    }

    std::vector<uint8_t> b(64 * 512, 0);
    auto entry = [&](size_t sector, int slot, uint8_t type, uint32_t start, uint32_t count) {
        const size_t at = sector * 512 + 446 + 16 * slot;
        b[at + 4] = type;
        WriteBufferValue(b, at + 8, 4, start);
        WriteBufferValue(b, at + 12, 4, count);
    };
    entry(0, 0, 0x83, 2, 8);
    entry(0, 1, 0x07, 1000, 100);                  // past the end: kept
    entry(0, 2, 0x07, 0xFFFFFF00u, 0x200);         // ends past 2^32 sectors
    entry(0, 3, 0x05, 16, 40);
    entry(16, 0, 0x83, 2, 4);                      // logical at 18
    entry(16, 1, 0x05, 20, 0);                     // next table at 36
    entry(36, 0, 0x83, 0xFFFFFFF0u, 8);            // starts past 2^32 sectors
    entry(36, 1, 0x00, 2000, 8);                   // unused, past the end
    const std::string path = MakeTempDir("mbrcut") + "/disk.img";
    WriteWholeFile(path, b);
    EXPECT_EQ(Extents(PartitionsInfo.GetVolumes(ImageRecord(path, int64_t(b.size())))),
              (std::vector<std::pair<int64_t, int64_t>>{{2, 8}, {18, 4}, {1000, 100}}));
}

// A chain of extended boot records that points back into itself ends; an
// entry repeating one already listed is listed once.
TEST_F(PartitionTables, MbrChainLoopAndRepeats)
{
    std::vector<uint8_t> b(64 * 512, 0);
    auto entry = [&](size_t sector, int slot, uint8_t type, uint32_t start, uint32_t count) {
        const size_t at = sector * 512 + 446 + 16 * slot;
        b[at + 4] = type;
        WriteBufferValue(b, at + 8, 4, start);
        WriteBufferValue(b, at + 12, 4, count);
        b[sector * 512 + 510] = 0x55;
        b[sector * 512 + 511] = 0xAA;
    };
    entry(0, 0, 0x83, 2, 8);
    entry(0, 1, 0x05, 16, 40);  // the outermost extended partition starts at 16
    entry(0, 2, 0x83, 2, 8);    // the first entry again
    entry(16, 0, 0x83, 2, 4);   // logical at 18
    entry(16, 1, 0x05, 10, 0);  // next table at 16 + 10
    entry(26, 0, 0x83, 2, 3);   // logical at 28
    entry(26, 1, 0x05, 16, 0);  // next table at 32
    entry(32, 0, 0x83, 2, 8);   // logical at 34
    entry(32, 1, 0x05, 10, 0);  // back to 26
    const std::string path = MakeTempDir("mbrloop") + "/disk.img";
    WriteWholeFile(path, b);
    const TVolumes volumes = PartitionsInfo.GetVolumes(ImageRecord(path, int64_t(b.size())));
    EXPECT_EQ(Extents(volumes), (std::vector<std::pair<int64_t, int64_t>>{{2, 8}, {18, 4}, {28, 3}, {34, 8}}));

    // Two extended partitions in the MBR: each chain counts from its own start.
    std::fill(b.begin(), b.end(), 0);
    entry(0, 0, 0x83, 2, 8);
    entry(0, 1, 0x05, 16, 20);
    entry(0, 2, 0x0F, 40, 20);
    entry(16, 0, 0x83, 2, 4);   // logical at 18
    entry(16, 1, 0x05, 10, 0);  // next table at 16 + 10
    entry(26, 0, 0x83, 2, 3);   // logical at 28
    entry(40, 0, 0x83, 2, 5);   // logical at 42
    entry(40, 1, 0x05, 12, 0);  // next table at 40 + 12
    entry(52, 0, 0x83, 2, 6);   // logical at 54
    WriteWholeFile(path, b);
    CloseDeviceHandles();
    EXPECT_EQ(Extents(PartitionsInfo.GetVolumes(ImageRecord(path, int64_t(b.size())))),
              (std::vector<std::pair<int64_t, int64_t>>{{2, 8}, {18, 4}, {28, 3}, {42, 5}, {54, 6}}));
}

// An Apple map announcing more than 64 entries yields at most 64.
TEST_F(PartitionTables, ApplePartitionMapCap)
{
    std::vector<uint8_t> b(80 * 512, 0);
    b[0] = 'E', b[1] = 'R', b[2] = 0x02, b[3] = 0x00;  // block size 512
    for (int i = 1; i < 72; ++i) {
        uint8_t* e = &b[size_t(i) * 512];
        e[0] = 'P', e[1] = 'M';
        e[4] = 0, e[5] = 0, e[6] = 0, e[7] = 100;  // map entries, big-endian
        e[11] = static_cast<uint8_t>(i);          // first block
        e[15] = 1;                                // one block
        std::memcpy(e + 48, "Apple_HFS", 9);
    }
    const std::string path = MakeTempDir("apm") + "/disk.img";
    WriteWholeFile(path, b);
    const TDriveInfo disk = ImageRecord(path, int64_t(b.size()));
    const auto style = PartitionsInfo.GetPartitionStyle(disk);
    EXPECT_EQ(style.Style, PARTITION_STYLE_APM);
    EXPECT_EQ(style.APMEntryCount, 64);
    EXPECT_EQ(PartitionsInfo.GetVolumes(disk).size(), 64u);
}

// Damaged tables never crash and never list a partition past a sane bound.
TEST_F(PartitionTables, RandomDamageIsSurvived)
{
    for (const char* fixture : {"drives-mbr.img", "drives-gpt.img"}) {
        TFixtureDisk disk = CopyOf(fixture, "tabledamage");
        uint32_t seed = 12345;
        for (int round = 0; round < 20; ++round) {
            TFixtureDisk damaged = disk;
            for (int k = 0; k < 64; ++k) {
                seed = seed * 1103515245u + 12345u;
                damaged.Head[(seed >> 8) % (34 * 512)] = static_cast<uint8_t>(seed >> 24);
            }
            damaged.Write();
            CloseDeviceHandles();
            const TVolumes volumes = PartitionsInfo.GetVolumes(ImageRecord(disk.Path, disk.Size));
            EXPECT_LE(volumes.size(), 4096u);
        }
    }
}

// Read in the wrong sector units, a GPT is not taken: its header names another sector.
TEST_F(PartitionTables, GptInOtherSectorUnits)
{
    const std::string path = FixturePath("drives-gpt4k.img");
    const int64_t bytes = int64_t(std::filesystem::file_size(path));
    EXPECT_TRUE(PartitionsInfo.GetVolumes(ImageRecord(path, bytes, 512)).empty());
    EXPECT_EQ(PartitionsInfo.GetVolumes(ImageRecord(path, bytes, 4096)).size(), 2u);
}

// Ends no disk can have are damage: the entry is left out, and a whole-disk
// image holding such a table still mounts with its sound partitions.
TEST_F(PartitionTables, GptEndsBeyondAnyDisk)
{
    TFixtureDisk disk = CopyOf("drives-gpt.img", "gpthugeend");
    const size_t e2 = 1024 + 2 * 128, e3 = 1024 + 3 * 128;
    WriteBufferValue(disk.Head, e2 + 40, 8, INT64_MAX - 1);
    WriteBufferValue(disk.Head, e3 + 40, 8, -2);  // 2^64 - 2 as the unsigned field
    FixGptCrcs(disk.Head, 512);
    disk.Write();
    CloseDeviceHandles();
    const TVolumes volumes = PartitionsInfo.GetVolumes(ImageRecord(disk.Path, disk.Size));
    EXPECT_EQ(Extents(volumes), (std::vector<std::pair<int64_t, int64_t>>{{2048, 20480}, {22528, 32768}}));
    for (const TVolume& v : volumes) EXPECT_LT(v.StartingSector + v.SectorCount, uint64_t(1) << 47);

    ASSERT_TRUE(Drives.Mount(disk.Path));
    for (const TDriveInfo& d : Drives.List) {
        EXPECT_GE(d.SectorsCount, 0);
        EXPECT_GE(Drives.GetSize(const_cast<TDriveInfo&>(d), false), 0);
    }
}

// Entry counts and sizes whose product passes 2^63 are refused like any
// array too large, and the backup is used.
TEST_F(PartitionTables, GptArraySizeBeyond64Bits)
{
    const TFixtureDisk intact = CopyOf("drives-gpt.img", "gptarrayintact");
    const auto expected = Extents(PartitionsInfo.GetVolumes(ImageRecord(intact.Path, intact.Size)));
    TFixtureDisk disk = CopyOf("drives-gpt.img", "gptarray");
    WriteBufferValue(disk.Head, 512 + 80, 4, 0xFFFFFFFF);  // entries
    WriteBufferValue(disk.Head, 512 + 84, 4, 0xFFFFFFF8);  // bytes per entry
    std::fill_n(disk.Head.begin() + 512 + 16, 4, 0);
    PutCrc(disk.Head, 512 + 16, 512, 92);
    disk.Write();
    CloseDeviceHandles();
    EXPECT_EQ(Extents(PartitionsInfo.GetVolumes(ImageRecord(disk.Path, disk.Size))), expected);
}

// A drive whose sector size comes from the disk listing it is read in that
// size: the buffers are sized for the sectors that are read into them.
TEST_F(PartitionTables, SectorSizeFromTheListingDisk)
{
    const std::string path = FixturePath("drives-gpt4k.img");
    const int64_t bytes = int64_t(std::filesystem::file_size(path));
    TDriveInfo disk = ImageRecord(path, bytes, 4096);
    const int32_t d = Drives.Add(disk, false);
    TDriveInfo whole = ImageRecord(path, bytes, 4096);
    whole.DriveTypes = {dtVolume};
    whole.BytesPerSector = 0;  // taken from the disk below
    const int32_t v = Drives.Add(whole, false);
    Drives.List[d].Volumes.push_back(v);
    ASSERT_EQ(Drives.GetBytesPerSector(Drives.List[v]), 4096);
    EXPECT_EQ(PartitionsInfo.GetPartitionStyle(Drives.List[v]).Style, PARTITION_STYLE_GPT);
    EXPECT_EQ(PartitionsInfo.GetVolumes(Drives.List[v]).size(), 2u);
}

// The header search of a disk without a table reaches its last sector also for
// the record of a packed whole-disk image, whose block table is large.
TEST_F(PartitionTables, GptSearchOfAnImageWithALargeBlockTable)
{
    TFixtureDisk disk = CopyOf("drives-gpt.img", "gptdeep");
    std::vector<uint8_t> head(1100 * 512, 0);
    // The header and its entries moved to sector 1024, the MBR cleared.
    std::copy_n(disk.Head.begin() + 512, 512, head.begin() + 1024 * 512);
    std::copy_n(disk.Head.begin() + 1024, 32 * 512, head.begin() + 1025 * 512);
    WriteBufferValue(head, 1024 * 512 + 24, 8, 1024);  // its own place
    WriteBufferValue(head, 1024 * 512 + 72, 8, 1025);  // its entries
    FixGptCrcs(head, 1024 * 512);
    disk.Head = head;
    std::fill(disk.Tail.begin(), disk.Tail.end(), 0);  // no backup
    disk.Write();
    CloseDeviceHandles();

    TDriveInfo record = ImageRecord(disk.Path, disk.Size);
    record.Details().DiskImage.Table.assign(size_t(8) << 20, 0);  // a 512 GiB region's blocks
    EXPECT_EQ(PartitionsInfo.GetPartitionStyle(record).Style, PARTITION_STYLE_RAW);
    EXPECT_EQ(PartitionsInfo.GetVolumes(record).size(), 4u);
}
