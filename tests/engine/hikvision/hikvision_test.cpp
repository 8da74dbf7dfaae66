// Hikvision reader: generated recorder disks read back against their
// manifests (recordings under their cameras with start times, unindexed ones
// deleted under "Unknown camera"), a disk read through its master-sector copy
// whose only index lies before the data area, the master sector's bounds,
// index blocks and file names, and reads kept inside a recording.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/hikvision/e_uHikvisionFS.h"
#include "engine/drives/e_uDriveDamage.h"
#include "tests/engine/fat/fat_test_support.h"

using namespace fat_test;

namespace {

class HikvisionReader : public ::testing::Test {
protected:
    // gtest builds a new fixture object for every TEST_F, so each disk test starts with its own
    // EngineState. Loops inside one test share it, which is why they clear Files and Drives
    // themselves.
    EngineState state_;
};

// Registers the image as a volume of 512-byte sectors, analyses it and returns its drive number,
// or -1 when it can't be added. The file system is set by hand, so a disk read this way does not
// depend on detection. Callers must check the number before indexing Drives.List.
int32_t AnalyseDisk(const std::string& image, bool throughCopy)
{
    TDriveInfo drive = ImageFileRecord(image, GetDeviceSize(image), 512, dtVolume);
    drive.FileSystem = fsHikvisionFS;
    const int32_t number = Drives.Add(drive, false);
    if (number < 0) return -1;
    if (throughCopy) {
        // What the partition search learns from the copy: where the system logs end.
        THikvisionInfo& info = HikvisionInfoOf(Drives.List[number]);
        // These fields must be filled before AnalyseDrive runs. Offset plus size puts the end of
        // the logs at 64 KiB + 64 KiB = 128 KiB.
        info.MasterSectorCopy = true;
        info.SystemLogsOffset = 64 * 1024;
        info.SystemLogsSize = 64 * 1024;
    }
    AnalyseDrive(number);
    return number;
}

TEST_F(HikvisionReader, RecordingsAreListedUnderTheirCamerasAndReadBack)
{
    for (const bool index2 : {false, true}) {
        const std::string name = index2 ? "hikvision-index2" : "hikvision";
        SCOPED_TRACE(name);
        Files.ClearAll();
        Drives.Clear();
        const std::string image = FixturePath(name + ".img");
        // AnalyseDisk presets the file system, so recognising a disk from its contents has to be
        // checked separately, here for the first image.
        if (!index2) {
            TDriveInfo described;
            ASSERT_TRUE(DescribeImageVolume(image, described));
            EXPECT_EQ(described.FileSystem, fsHikvisionFS);
        }
        const int32_t drive = AnalyseDisk(image, index2);
        ASSERT_GE(drive, 0);
        ASSERT_EQ(Drives.List[drive].Analysed, aiFull);
        const auto entries = EntriesOf(drive);
        const auto rows = engine_test::ReadManifestFields(name + ".manifest.tsv");
        // The fixed row count keeps an empty or shortened manifest from passing the loop below
        // with nothing compared.
        ASSERT_EQ(rows.size(), 12u);
        const std::string out = MakeTempDir("hikout");
        for (const auto& row : rows) {
            const std::string& path = engine_test::Field(row, 0);
            SCOPED_TRACE(path);
            const bool deleted = engine_test::Field(row, 4) == "1";
            const Entry* e = engine_test::FindFileAt(entries, path, deleted);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->file.FileInfo.aSize, std::stoll(engine_test::Field(row, 2)));
            EXPECT_EQ(RecoveredSha(e->file, out), engine_test::Field(row, 3));
            // The manifest gives the start in Unix seconds, with 0 for a recording whose start is
            // not known; such a recording must show a time of 0, not 1970.
            const int64_t seconds = std::stoll(engine_test::Field(row, 5));
            EXPECT_NEAR(e->file.FileInfo.TimeStamp.dtModified, seconds ? UnixTimeToDateTime(seconds) : 0, 1e-6);
        }
        // Recordings and the camera folders, nothing for the empty blocks.
        const int64_t files = std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return !e.file.FileInfo.blnFolder; });
        // The loop over the manifest only proves that expected recordings exist; this total
        // catches additional ones.
        EXPECT_EQ(files, 12);
        std::set<std::string> folders;
        for (const Entry& e : entries)
            if (e.file.FileInfo.blnFolder) folders.insert(e.path);
        EXPECT_EQ(folders, (std::set<std::string>{"Camera 01", "Camera 03", "Camera 12", "Unknown camera"}));
    }
}

TEST_F(HikvisionReader, AReadStopsAtTheRecordingsEnd)
{
    const int32_t drive = AnalyseDisk(FixturePath("hikvision.img"), false);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    // Ends up at the last entry that is not a folder. It points into entries, so that list must
    // stay alive and unchanged while it is used.
    const Entry* e = nullptr;
    for (const Entry& x : entries)
        if (!x.file.FileInfo.blnFolder) e = &x;
    ASSERT_NE(e, nullptr);
    const int64_t size = e->file.FileInfo.aSize;
    // Asks for 1 GiB starting 100 bytes before the end: only those 100 bytes may come back, not
    // whatever follows in the same data block. A read starting exactly at the end gives nothing.
    EXPECT_EQ(static_cast<int64_t>(engine_test::ReadData(e->file, size - 100, int64_t(1) << 30).size()), 100);
    EXPECT_TRUE(engine_test::ReadData(e->file, size, 10).empty());
    EXPECT_EQ(GetFileSizeOnDisk(e->file), size);
}

// A disk whose master sector lies about its sizes, whose index is lost or
// which is cut short is reported damaged, naming why; the whole disk is not.
TEST_F(HikvisionReader, DamagedLayoutIsReported)
{
    // Gives the low n bytes of v, lowest first: le(9, 4) is 09 00 00 00.
    const auto le = [](uint64_t v, int n) {
        std::vector<uint8_t> b(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) b[i] = uint8_t(v >> (8 * i));
        return b;
    };
    // Patch positions are absolute in the image. The master sector starts at byte 512, so 512 +
    // 136 is the field that MasterSector() below writes at 136. A cut is the image's new length,
    // and 0 leaves the length alone.
    struct Case {
        const char* what;
        std::vector<std::pair<int64_t, std::vector<uint8_t>>> patches;
        int64_t cut;
        const char* reason;  // nullptr: not damaged
    };
    // One zeroed index block. Written at 6 MiB and again 64 KiB later, it wipes the first block of
    // both index areas.
    const std::vector<uint8_t> block(4096, 0);
    const std::vector<Case> cases = {
        {"whole", {}, 0, nullptr},
        {"cut before the index", {}, 2423296, "disk reaches past the end of its source"},
        {"block size beyond the disk", {{512 + 136, le(uint64_t(14) << 40, 8)}}, 0, "data area reaches past the disk's end"},
        {"block count beyond the disk", {{512 + 144, le(0x40000000, 4)}}, 0, "data area reaches past the disk's end"},
        {"index size below a block", {{512 + 160, le(9, 4)}}, 0, "index area smaller than one index block"},
        {"both index areas wiped", {{6291456, block}, {6356992, block}}, 0, "no index area found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Files.ClearAll();
        Drives.Clear();
        // Every case damages a copy of its own, so patches and cuts do not add up from case to
        // case.
        const std::string image = engine_test::CopyOf("hikvision.img");
        for (const auto& [at, bytes] : c.patches) Patch(image, at, bytes);
        if (c.cut > 0) std::filesystem::resize_file(image, uintmax_t(c.cut));
        const int32_t drive = AnalyseDisk(image, false);
        ASSERT_GE(drive, 0);
        // Even a damaged disk must be analysed to the end; the damage shows in the report, not in
        // this state.
        ASSERT_EQ(Drives.List[drive].Analysed, aiFull);
        const TDamageReport report = GetDriveDamage(Drives.List[drive]);
        EXPECT_EQ(report.Damaged, c.reason != nullptr) << report.Reason;
        if (c.reason) EXPECT_NE(report.Reason.find(c.reason), std::string::npos) << report.Reason;
    }
}

// Builds a small valid master sector for the layout tests. Its data area starts at 1 MiB and holds
// 20 blocks of 256 KiB, so it ends at 6 MiB, exactly where the 64 KiB index area begins. Changing
// one of these numbers shifts the limits that the index block test counts on.
std::vector<uint8_t> MasterSector()
{
    std::vector<uint8_t> m(512, 0);
    std::memcpy(m.data() + 16, "HIKVISION@HANGZHOU", 18);
    auto put = [&](int at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) m[at + i] = uint8_t(v >> (8 * i));
    };
    put(72, 8 << 20, 8), put(96, 65536, 8), put(104, 65536, 8), put(120, 1 << 20, 8), put(136, 1 << 18, 8);
    put(144, 20, 4), put(152, 6 << 20, 8), put(160, 65536, 4);
    return m;
}

TEST(HikvisionLayout, MasterSectorChecks)
{
    // Each change breaks or varies one property of a valid sector. For the offsets past 64 bits,
    // seven bytes of 0xFF make a block size of 2^56 - 1 and the count becomes 255; their product
    // no longer fits a signed 64-bit number.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        bool accepted;
    } cases[] = {
        {"as made", [](auto&) {}, true},
        {"signature in lower case after a blank",
         [](auto& m) { std::memcpy(m.data() + 16, " hikvision@hangzhou\0xyz", 23); }, true},
        {"only index area 2", [](auto& m) { std::fill(m.begin() + 152, m.begin() + 164, 0), m[168] = 1, m[176] = 1; }, true},
        {"no index area", [](auto& m) { std::fill(m.begin() + 152, m.begin() + 164, 0); }, false},
        {"no data blocks", [](auto& m) { std::fill(m.begin() + 144, m.begin() + 148, 0); }, false},
        {"data blocks smaller than a sector", [](auto& m) { std::fill(m.begin() + 136, m.begin() + 144, 0), m[136] = 16; }, false},
        {"offsets past 64 bits", [](auto& m) { std::fill(m.begin() + 136, m.begin() + 143, 0xFF), m[144] = 0xFF; }, false},
        {"another signature", [](auto& m) { m[16] = 'X'; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> m = MasterSector();
        c.change(m);
        THikvisionInfo info;
        EXPECT_EQ(DecodeHikvisionMasterSector(m, 0, info), c.accepted);
    }
}

TEST(HikvisionLayout, IndexBlocksAndNames)
{
    THikvisionInfo info;
    // The entries below are judged against this layout: data from 1 MiB, 20 blocks of 256 KiB.
    DecodeHikvisionMasterSector(MasterSector(), 0, info);
    std::vector<uint8_t> block(4096, 0);
    // Writes entry i in the 48 bytes at 96 + 48 * i, so entry 2 starts at 192. Bytes 8 to 15 are
    // set to 1 because all 0xFF there marks an empty entry.
    auto entry = [&](int i, uint8_t channel, uint32_t seconds, int64_t offset) {
        const int at = 96 + 48 * i;
        std::fill(block.begin() + at + 8, block.begin() + at + 16, 1);
        block[at + 17] = channel;
        for (int k = 0; k < 4; ++k) block[at + 24 + k] = uint8_t(seconds >> (8 * k));
        for (int k = 0; k < 8; ++k) block[at + 32 + k] = uint8_t(offset >> (8 * k));
    };
    entry(0, 3, 1600000000, 1 << 20);
    // The time 0x7FFFFFFF stands for no known start and must come back as 0.
    entry(1, 12, 0x7FFFFFFF, (1 << 20) + 20 * (1 << 18));  // one past the last block: kept
    entry(2, 1, 1600000000, (1 << 20) + 21 * (1 << 18));   // beyond: dropped
    entry(3, 1, 1600000000, (1 << 20) - 1);                // before the data area: dropped
    std::fill(block.begin() + 96 + 48 * 4 + 8, block.begin() + 96 + 48 * 4 + 16, 0xFF);  // empty entry
    // Only the count at byte 16 changes between rounds; the entries stay in place. Five entries
    // leave two after the drops. A count of 83 must yield nothing, not a shortened list, although
    // 96 + 83 * 48 = 4080 still lies within the block.
    for (const auto& [count, expected] : {std::pair{5u, 2u}, std::pair{0u, 0u}, std::pair{83u, 0u}}) {
        SCOPED_TRACE(count);
        for (int k = 0; k < 4; ++k) block[16 + k] = uint8_t(count >> (8 * k));
        std::vector<THikvisionEntry> entries;
        ReadHikvisionIndexBlock(block, info, entries);
        // Must stop the test on a mismatch, since the lines below index the first two entries.
        ASSERT_EQ(entries.size(), expected);
        if (expected) {
            EXPECT_EQ(entries[0].CameraChannel, 3);
            EXPECT_DOUBLE_EQ(entries[0].Time, UnixTimeToDateTime(1600000000));
            EXPECT_EQ(entries[1].Time, 0);
        }
    }
    // Names as wide as the largest offset (1 MiB + 20 x 256 KiB has 7 digits).
    EXPECT_EQ(HikvisionFileName(info, 1 << 20), "1048576.mov");
    // Four digits are padded with three zeros to the common width of seven, so names sort in disk
    // order.
    EXPECT_EQ(HikvisionFileName(info, 4096), "0004096.mov");
    EXPECT_EQ(HikvisionDataBlocks(info), 20);
}

}  // namespace
