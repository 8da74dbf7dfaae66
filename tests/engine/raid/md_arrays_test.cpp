// Real md arrays (made by mdadm in user-mode Linux, tools/fixtures/make-raid-fixtures.sh)
// assembled from their member images: every stamped sector reads back its own
// address, with members missing as far as the kind allows, and the status says
// what the reads give.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/raid/e_uRaid.h"
#include "engine/raid/e_uRaidVendors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Sha256.h"

namespace {

using namespace engine_test;

struct ArrayRow {
    std::string name, level, layout, metadata, content;
    int32_t members = 0;
    int64_t sectors = 0;
};

std::vector<ArrayRow> Arrays()
{
    std::vector<ArrayRow> rows;
    for (const auto& f : ReadManifestFields("raid/arrays.tsv"))
        rows.push_back({f[0], f[1], f[2], f[4], f[6], std::stoi(f[3]), std::stoll(f[7])});
    return rows;
}

ArrayRow Row(const std::string& name)
{
    for (const ArrayRow& r : Arrays())
        if (r.name == name) return r;
    return {};
}

std::string MemberPath(const std::string& name, int32_t k)
{
    return FixturePath("raid/" + name + "." + std::to_string(k) + ".img");
}

// Mounts the members not left out; the array drive autodetection added, or -1.
int32_t Assemble(const ArrayRow& row, const std::vector<int32_t>& leftOut = {})
{
    for (int32_t k = 0; k < row.members; ++k) {
        if (std::find(leftOut.begin(), leftOut.end(), k) != leftOut.end()) continue;
        const std::string path = MemberPath(row.name, k);
        if (path.empty() || !Drives.Mount(path)) return -1;
    }
    int32_t array = -1;
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.IsRaidPhysical(n)) {
            if (array >= 0) return -2;  // one array, added once
            array = n;
        }
    return array;
}

std::string Lower(std::string s)
{
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether a 512-byte sector holds the stamp of array sector `address`.
bool Stamped(const uint8_t* sector, int64_t address, int generation)
{
    for (int k = 0; k < 32; ++k) {
        const uint8_t* r = sector + 16 * k;
        if (std::memcmp(r, "TWSTAMP", 7) != 0 || r[7] != k || r[8] != generation) return false;
        int64_t a = 0;
        for (int i = 0; i < 6; ++i) a |= int64_t(r[9 + i]) << (8 * i);
        if (a != address || r[15] != 0) return false;
    }
    return true;
}

uint64_t Get(const std::vector<uint8_t>& image, size_t at, int width)
{
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint64_t(image[at + size_t(i)]) << (8 * i);
    return v;
}

void Put(std::vector<uint8_t>& image, size_t at, int width, uint64_t value)
{
    for (int i = 0; i < width; ++i) image[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// Writes the checksum of the (little-endian) md superblock at `at` again after
// a field was changed, as md itself would: version 1 over its first 256 bytes
// and role table, 0.90 over all 4 KiB.
void Seal(std::vector<uint8_t>& image, size_t at)
{
    const bool v1 = Get(image, at + 4, 4) == 1;
    const size_t field = v1 ? 216 : 152;
    const size_t bytes = v1 ? 256 + 2 * Get(image, at + 220, 4) : 4096;
    Put(image, at + field, 4, 0);
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= bytes; i += 4) sum += Get(image, at + i, 4);
    if (bytes - i == 2) sum += Get(image, at + i, 2);
    Put(image, at + field, 4, (sum & 0xFFFFFFFF) + (sum >> 32));
}

struct Sweep {
    int64_t good = 0, wrong = 0, reportedLost = 0;
    std::string firstWrong;
};

// Reads the whole array a stripe block at a time; sectors of a read that reports
// lost bytes are counted as lost, every other sector must carry its own stamp.
Sweep ReadAll(int32_t array, int generation)
{
    Sweep s;
    TDriveInfo& d = Drives.List[size_t(array)];
    constexpr int64_t step = 16;
    std::vector<uint8_t> buf(step * 512);
    for (int64_t at = 0; at < d.SectorsCount; at += step) {
        const int64_t count = std::min(step, d.SectorsCount - at);
        TReadReport report;
        ReadSectors(&d, d.FirstSector + at, count, buf.data(), &report);
        for (int64_t i = 0; i < count; ++i) {
            const int64_t lo = i * 512;
            bool lost = false;
            for (int r = 0; r < report.RangeCount; ++r)
                lost |= report.Ranges[r].Offset < lo + 512 && lo < report.Ranges[r].Offset + report.Ranges[r].Length;
            if (lost || report.MoreRanges) {
                ++s.reportedLost;
            } else if (Stamped(buf.data() + lo, at + i, generation)) {
                ++s.good;
            } else if (s.wrong++ == 0) {
                s.firstWrong = std::to_string(at + i);
            }
        }
    }
    return s;
}

class MdArrays : public ::testing::TestWithParam<std::string> {
protected:
    EngineState state;
};

// Every member combination the kind survives: none missing, each one, each pair for RAID 6.
std::vector<std::vector<int32_t>> Survivable(const ArrayRow& row)
{
    std::vector<std::vector<int32_t>> sets = {{}};
    const bool parity = row.level == "4" || row.level == "5" || row.level == "6";
    if (parity || row.level == "1" || row.level == "10")
        for (int32_t a = 0; a < row.members; ++a) sets.push_back({a});
    if (row.level == "6")
        for (int32_t a = 0; a < row.members; ++a)
            for (int32_t b = a + 1; b < row.members; ++b) sets.push_back({a, b});
    if (row.name == "r10-n2") sets.push_back({0, 3});
    if (row.name == "r10-f2") sets.push_back({0, 2});
    if (row.name == "r10-n3") sets.push_back({1, 2});
    return sets;
}

TEST_P(MdArrays, EveryStampReadsBackWithTheMembersTheKindCanLose)
{
    const ArrayRow row = Row(GetParam());
    ASSERT_FALSE(row.name.empty());
    for (const std::vector<int32_t>& leftOut : Survivable(row)) {
        Drives.Clear();
        CloseDeviceHandles();
        const int32_t array = Assemble(row, leftOut);
        ASSERT_GE(array, 0) << row.name << " missing " << leftOut.size();
        const TRaidInfo& info = Drives.List[size_t(array)].Details().RaidInfo;
        EXPECT_EQ(info.Manufacturer, rmLinux);
        EXPECT_EQ(Drives.List[size_t(array)].SectorsCount, row.sectors) << row.name;
        EXPECT_EQ(info.Status, leftOut.empty() ? rsGood : rsRecoverable) << row.name << " missing " << leftOut.size();
        const Sweep s = ReadAll(array, 1);
        EXPECT_EQ(s.good, row.sectors) << row.name << " without " << (leftOut.empty() ? -1 : leftOut[0])
                                       << (leftOut.size() > 1 ? "," + std::to_string(leftOut[1]) : "")
                                       << "; first wrong sector " << s.firstWrong;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MdArrays,
                         ::testing::Values("r0", "r1", "r4", "r5-la", "r5-ra", "r5-ls", "r5-rs", "r5-p0", "r5-pn",
                                           "r6-la", "r6-ra", "r6-ls", "r6-rs", "r10-n2", "r10-n2x3", "r10-f2",
                                           "r10-o2", "r10-n3", "linear"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

TEST(MdArrayRules, TooManyMissingMembersAreReportedNeverReadAsData)
{
    EngineState state;
    const struct { const char* name; std::vector<int32_t> leftOut; } cases[] = {
        {"r5-ls", {0, 2}}, {"r6-la", {0, 1, 4}}, {"r0", {1}}, {"r10-n3", {0, 1, 2}},
    };
    for (const auto& c : cases) {
        Drives.Clear();
        CloseDeviceHandles();
        const int32_t array = Assemble(Row(c.name), c.leftOut);
        ASSERT_GE(array, 0) << c.name;
        EXPECT_EQ(Drives.List[size_t(array)].Details().RaidInfo.Status, rsBroken) << c.name;
        const Sweep s = ReadAll(array, 1);
        EXPECT_GT(s.reportedLost, 0) << c.name;
        EXPECT_GT(s.good, 0) << c.name;
        EXPECT_EQ(s.wrong, 0) << c.name << " first wrong sector " << s.firstWrong;
    }
}

TEST(MdArrayRules, ARebuiltMemberReplacesTheStaleOneOfTheSameRole)
{
    // Member 1 failed and was rebuilt onto member 4 (another device number,
    // the same role); the array was stamped again afterwards.
    EngineState state;
    const ArrayRow row = Row("replaced");
    const int32_t array = Assemble(row);
    ASSERT_GE(array, 0);
    const TRaidInfo& info = Drives.List[size_t(array)].Details().RaidInfo;
    ASSERT_EQ(info.Disks.size(), 4u);
    EXPECT_EQ(info.Status, rsGood);
    EXPECT_EQ(ReadAll(array, 2).good, row.sectors);

    // Without the new member the stale one is not taken for it: role 1 is rebuilt.
    Drives.Clear();
    CloseDeviceHandles();
    const int32_t degraded = Assemble(row, {4});
    ASSERT_GE(degraded, 0);
    EXPECT_EQ(Drives.List[size_t(degraded)].Details().RaidInfo.Status, rsRecoverable);
    EXPECT_EQ(ReadAll(degraded, 2).good, row.sectors);
}

TEST(MdArrayRules, AnArrayIsAddedOnceAndCompletedWhenItsLastMemberArrives)
{
    EngineState state;
    const ArrayRow row = Row("r5-ra");
    const int32_t first = Assemble(row, {2});
    ASSERT_GE(first, 0);
    EXPECT_EQ(Drives.List[size_t(first)].Details().RaidInfo.Status, rsRecoverable);
    ASSERT_TRUE(Drives.Mount(MemberPath(row.name, 2)));
    int32_t arrays = 0;
    for (int32_t n = 0; n < Drives.Count(); ++n) arrays += Drives.IsRaidPhysical(n) ? 1 : 0;
    EXPECT_EQ(arrays, 1);
    EXPECT_EQ(Drives.List[size_t(first)].Details().RaidInfo.Status, rsGood);
    for (const TRaidDisk& d : Drives.List[size_t(first)].Details().RaidInfo.Disks) EXPECT_GE(d.DriveNumber, 0);
}

// Members mounted one by one: the list of autodetected arrays holds the array
// as the listed members give it now, once, never one of its earlier stages.
TEST(MdArrayRules, MembersMountedOneByOneLeaveOneAutodetectedArray)
{
    EngineState state;
    const ArrayRow row = Row("r5-ra");
    ASSERT_EQ(row.members, 4);
    for (int32_t k = 0; k < row.members; ++k) {
        ASSERT_TRUE(Drives.Mount(MemberPath(row.name, k)));
        const TRaidsFound& found = RaidVendors.AutodetectedRaids();
        ASSERT_EQ(found.size(), 1u) << "after member " << k;
        int32_t present = 0;
        for (const TRaidDisk& d : found[0].Info.Disks) present += d.DriveNumber >= 0 ? 1 : 0;
        EXPECT_EQ(present, k + 1) << "after member " << k;
    }
    EXPECT_EQ(RaidVendors.AutodetectedRaids()[0].Info.Disks.size(), 4u);
    EXPECT_EQ(TRaid::GetStatus(RaidVendors.AutodetectedRaids()[0].Info), rsGood);
    EXPECT_EQ(RaidVendors.AutodetectedVendors().size(), 1u);
}

// The files of a file system on an assembled array, against the manifest of the image written onto it.
void ExpectManifestFiles(int32_t array, const std::string& arrayName, const std::string& manifest)
{
    const TDriveInfo& a = Drives.List[size_t(array)];
    ASSERT_EQ(a.Volumes.size(), 1u) << arrayName;
    const int32_t volume = a.Volumes[0];
    EXPECT_EQ(Drives.List[size_t(volume)].BytesPerSector, 512);
    AnalyseDrive(volume);
    ASSERT_EQ(Drives.List[size_t(volume)].BytesPerSector, 512);
    const std::vector<Entry> entries = EntriesOf(volume);

    std::ifstream in(std::string(TARNWICK_FIXTURE_DIR) + "/" + manifest);
    std::string header;
    std::getline(in, header);
    std::vector<std::string> columns;
    std::istringstream h(header.substr(2));
    for (std::string c; std::getline(h, c, '\t');) columns.push_back(c);
    auto column = [&](const std::string& name) {
        return size_t(std::find(columns.begin(), columns.end(), name) - columns.begin());
    };
    int files = 0;
    for (const auto& f : ReadManifestFields(manifest)) {
        if (Field(f, column("kind")) != "file" || Field(f, column("deleted")) != "0") continue;
        // Sparse files larger than the whole array are mostly holes: the readers' own tests cover them.
        if (std::stoll(Field(f, column("size"))) > (64 << 20)) continue;
        const std::string& path = f[0];
        // FAT keeps 8.3 names in one case and shows them as its flags say.
        auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return Lower(e.path) == Lower(path); });
        ASSERT_NE(it, entries.end()) << arrayName << ": " << path;
        TByteDynArray data;
        TReadReport report;
        ReadFileData(data, it->file, ADS_UNNAMED, 0, it->file.FileInfo.aSize, &report);
        EXPECT_FALSE(report.Damaged()) << path;
        EXPECT_EQ(Sha256Hex(data), Field(f, column("sha256"))) << arrayName << ": " << path;
        ++files;
    }
    EXPECT_GT(files, 10);
}

void ExpectLiveFilesRecovered(const std::string& arrayName, const std::string& manifest,
                              const std::vector<int32_t>& leftOut)
{
    EngineState state;
    const int32_t array = Assemble(Row(arrayName), leftOut);
    ASSERT_GE(array, 0);
    ExpectManifestFiles(array, arrayName, manifest);
}

TEST(MdArrayFiles, NtfsOnRaid5EvenWithAMemberMissing)
{
    ExpectLiveFilesRecovered("r5-ntfs", "ntfs-data.manifest.tsv", {});
    ExpectLiveFilesRecovered("r5-ntfs", "ntfs-data.manifest.tsv", {1});
}

TEST(MdArrayFiles, Ext4OnRaid10OffsetCopiesWithAMemberMissing)
{
    ExpectLiveFilesRecovered("r10-ext4", "ext4.manifest.tsv", {2});
}

TEST(MdArrayFiles, Fat32OnRaid6WithTwoMembersMissing)
{
    ExpectLiveFilesRecovered("r6-fat", "fat32.manifest.tsv", {0, 3});
}

// ---- Members in any order ----

// The array drive autodetection added from the listed drives, or -1 (-2 for more than one).
int32_t TheArray()
{
    int32_t array = -1;
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.IsRaidPhysical(n)) array = array < 0 ? n : -2;
    return array;
}


// Every order of `count` members.
std::vector<std::vector<int32_t>> Orders(int32_t count)
{
    std::vector<int32_t> order(size_t(count), 0);
    for (int32_t k = 0; k < count; ++k) order[size_t(k)] = k;
    std::vector<std::vector<int32_t>> orders;
    do orders.push_back(order);
    while (std::next_permutation(order.begin(), order.end()));
    return orders;
}

std::string OrderText(const std::vector<int32_t>& order)
{
    std::string text;
    for (int32_t k : order) text += (text.empty() ? "m" : ", m") + std::to_string(k);
    return text;
}

// The drive of the member image `k` of the array, -1 when it is not listed.
int32_t MemberDrive(const ArrayRow& row, int32_t k)
{
    const std::string path = MemberPath(row.name, k);
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.List[size_t(n)].Drive == path && Drives.IsMounted(n) && !Drives.IsRaid(n)) return n;
    return -1;
}

// Members mounted one by one, in every order, as a user mounts them: once the
// last is there the array is complete and its volume lists every live file of
// the file system written onto it. In the last order a member is closed and
// mounted again, and the files are there again.
class MdArrayOrders : public ::testing::TestWithParam<std::string> {};

TEST_P(MdArrayOrders, EveryOrderListsTheFileSystemAndEveryFile)
{
    const ArrayRow row = Row(GetParam());
    ASSERT_FALSE(row.name.empty());
    const std::string manifest = "raid/" + row.name + ".manifest.tsv";
    const std::vector<std::vector<int32_t>> orders = Orders(row.members);
    for (const std::vector<int32_t>& order : orders) {
        EngineState state;
        for (int32_t k : order) ASSERT_TRUE(Drives.Mount(MemberPath(row.name, k))) << OrderText(order);
        const int32_t array = TheArray();
        ASSERT_GE(array, 0) << OrderText(order);
        EXPECT_EQ(Drives.List[size_t(array)].Details().RaidInfo.Status, rsGood) << OrderText(order);
        ExpectManifestFiles(array, row.name + " mounted " + OrderText(order), manifest);
        if (order != orders.back()) continue;

        const int32_t member = MemberDrive(row, order[0]);
        ASSERT_GE(member, 0);
        ASSERT_TRUE(CloseDisks({member}, false));
        ASSERT_TRUE(Drives.Mount(MemberPath(row.name, order[0])));
        const int32_t again = TheArray();
        ASSERT_GE(again, 0);
        EXPECT_EQ(Drives.List[size_t(again)].Details().RaidInfo.Status, rsGood);
        ExpectManifestFiles(again, row.name + " with m" + std::to_string(order[0]) + " mounted again", manifest);
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, MdArrayOrders, ::testing::Values("r0-ext4", "r5-ext4", "r6-ext4"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

// The files of each volume of a drive: path, then the sha256 of the data of every live file.
std::map<std::string, std::string> LiveFiles(int32_t volume)
{
    AnalyseDrive(volume);
    std::map<std::string, std::string> files;
    for (const Entry& e : EntriesOf(volume)) {
        if (e.file.FileInfo.blnFolder || e.file.FileInfo.blnDeleted) continue;
        TByteDynArray data;
        ReadFileData(data, e.file, ADS_UNNAMED, 0, e.file.FileInfo.aSize);
        files[e.path] = Sha256Hex(data);
    }
    return files;
}

TEST(MdArrayFiles, PartitionedArrayListsTheSameFilesAsTheDiskItWasCopiedFrom)
{
    std::map<std::string, std::string> expected;
    int64_t expectedStart = -1;
    {
        EngineState state;
        ASSERT_TRUE(Drives.Mount(FixturePath("disk-ntfs-gpt.img")));
        ASSERT_EQ(Drives.List[0].Volumes.size(), 1u);
        const int32_t v = Drives.List[0].Volumes[0];
        expectedStart = Drives.List[size_t(v)].FirstSector;
        expected = LiveFiles(v);
    }
    EngineState state;
    const int32_t array = Assemble(Row("r10-gpt"), {1});
    ASSERT_GE(array, 0);
    std::vector<int32_t> ntfs;
    for (int32_t v : Drives.List[size_t(array)].Volumes)
        if (Drives.List[size_t(v)].FileSystem == fsNTFS) ntfs.push_back(v);
    ASSERT_EQ(ntfs.size(), 1u);
    EXPECT_EQ(Drives.List[size_t(ntfs[0])].FirstSector, expectedStart);
    EXPECT_GT(expected.size(), 5u);
    EXPECT_EQ(LiveFiles(ntfs[0]), expected);
}

TEST(MdSuperblocks, Version090WrittenByABigEndianHost)
{
    // The r5-ls members (metadata 0.90) with their superblocks as a big-endian
    // host writes them: every word turned, the event counter's halves swapped.
    EngineState state;
    const ArrayRow row = Row("r5-ls");
    const std::string dir = MakeTempDir("md-big-endian");
    for (int32_t k = 0; k < row.members; ++k) {
        std::vector<uint8_t> image = ReadWholeFile(MemberPath(row.name, k));
        const size_t at = ((image.size() / 512) & ~size_t(127)) * 512 - 65536;
        ASSERT_EQ(image[at], 0xFC);  // the magic, little-endian
        for (size_t w = at; w < at + 4096; w += 4) std::reverse(image.begin() + long(w), image.begin() + long(w) + 4);
        for (const size_t word : {39, 41}) std::swap_ranges(image.begin() + long(at + 4 * word),
                                                            image.begin() + long(at + 4 * word + 4),
                                                            image.begin() + long(at + 4 * word + 4));
        const std::string path = dir + "/" + std::to_string(k) + ".img";
        ASSERT_TRUE(WriteWholeFile(path, image));
        ASSERT_TRUE(Drives.Mount(path));
    }
    int32_t array = -1;
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.IsRaidPhysical(n)) array = n;
    ASSERT_GE(array, 0);
    EXPECT_EQ(Drives.List[size_t(array)].Details().RaidInfo.BlockOrder, rboLeftSynchronous);
    EXPECT_EQ(ReadAll(array, 1).good, row.sectors);
    // The engineer list shows the metadata as it was stored.
    ASSERT_FALSE(RaidVendors.EngineerItems().empty());
    EXPECT_EQ(RaidVendors.EngineerItems().back().Version, "0.90");
    EXPECT_TRUE(RaidVendors.EngineerItems().back().BigEndian);
}

TEST(MdSuperblocks, MembersOn4096ByteSectorDevicesCountIn512ByteUnits)
{
    // One array of each superblock place: 1.2 at 4 KiB, 1.0 near the end, 0.90
    // at the last 64 KiB boundary, 1.1 at the start.
    for (const char* name : {"r5-la", "r5-ra", "r5-ls", "r4"}) {
        EngineState state;
        const ArrayRow row = Row(name);
        for (int32_t k = 0; k < row.members; ++k) {
            TDriveInfo d;
            d.Drive = MemberPath(name, k);
            d.DeviceKind = dkImageFile;
            d.DriveTypes = {dtMounted, dtPhysical};
            d.BytesPerSector = 4096;
            d.SectorsCount = int64_t(ReadWholeFile(d.Drive).size()) / 4096;
            Drives.Add(d, false);
        }
        RaidVendors.Autodetect(Drives, false);
        const int32_t array = TheArray();
        ASSERT_GE(array, 0) << name;
        EXPECT_EQ(Drives.List[size_t(array)].BytesPerSector, 512) << name;
        EXPECT_EQ(Drives.List[size_t(array)].SectorsCount, row.sectors) << name;
        EXPECT_EQ(Drives.List[size_t(array)].Details().RaidInfo.Status, rsGood) << name;
        EXPECT_EQ(ReadAll(array, 1).good, row.sectors) << name;
    }
}

TEST(MdSuperblocks, AMemberPartitionReachingTheDiskEndHoldsItsSuperblock)
{
    // Each member copied into a 9 MiB MBR partition from sector 2048 to the
    // disk's end, a superblock of the end (1.0, 0.90) moved to the partition's
    // end: there it is at the place md would also look for on the whole disk,
    // yet it is the partition's, with its offsets counted from the partition.
    constexpr size_t kPartitionSectors = 18432, kFirst = 2048;
    for (const char* name : {"r5-ra", "r5-ls", "r5-la"}) {
        EngineState state;
        const ArrayRow row = Row(name);
        const std::string dir = MakeTempDir("md-partitions");
        for (int32_t k = 0; k < row.members; ++k) {
            const std::vector<uint8_t> member = ReadWholeFile(MemberPath(name, k));
            std::vector<uint8_t> partition(kPartitionSectors * 512, 0);
            std::copy(member.begin(), member.end(), partition.begin());
            const size_t n512 = member.size() / 512;
            size_t from = 0, to = 0;
            if (row.metadata == "1.0") {
                from = ((n512 - 16) & ~size_t(7)) * 512;
                to = ((kPartitionSectors - 16) & ~size_t(7)) * 512;
            } else if (row.metadata == "0.90") {
                from = ((n512 & ~size_t(127)) - 128) * 512;
                to = ((kPartitionSectors & ~size_t(127)) - 128) * 512;
            }
            if (to > 0) {
                std::copy_n(member.begin() + long(from), 4096, partition.begin() + long(to));
                std::fill_n(partition.begin() + long(from), 4096, 0);
                if (row.metadata == "1.0") {  // the superblock's own place, in 512-byte units
                    Put(partition, to + 144, 8, to / 512);
                    Seal(partition, to);
                }
            }
            std::vector<uint8_t> disk(kFirst * 512, 0);
            disk.insert(disk.end(), partition.begin(), partition.end());
            uint8_t* entry = disk.data() + 446;
            entry[4] = 0xFD;  // Linux raid autodetect
            for (int i = 0; i < 4; ++i) {
                entry[8 + i] = uint8_t(kFirst >> (8 * i));
                entry[12 + i] = uint8_t(kPartitionSectors >> (8 * i));
            }
            disk[510] = 0x55;
            disk[511] = 0xAA;
            const std::string path = dir + "/" + std::to_string(k) + ".img";
            ASSERT_TRUE(WriteWholeFile(path, disk));
            ASSERT_TRUE(Drives.Mount(path));
        }
        const int32_t array = TheArray();
        ASSERT_GE(array, 0) << name;
        const TRaidInfo& info = Drives.List[size_t(array)].Details().RaidInfo;
        EXPECT_EQ(info.Status, rsGood) << name;
        for (const TRaidDisk& d : info.Disks)
            if (d.DriveNumber >= 0) {
                EXPECT_EQ(Drives.List[size_t(d.DriveNumber)].FirstSector, int64_t(kFirst)) << name;
            }
        EXPECT_EQ(Drives.List[size_t(array)].SectorsCount, row.sectors) << name;
        EXPECT_EQ(ReadAll(array, 1).good, row.sectors) << name;
    }
}

TEST(MdSuperblocks, MemberCountsBeyondMdsLimitAreRefused)
{
    // The stored member count of every superblock rewritten: up to md's limit
    // (1920 roles in version 1, 27 disks in 0.90) the array is listed with the
    // absent members missing; one more and it is not an md superblock.
    const struct { const char* name; size_t field; uint32_t count; bool listed; } cases[] = {
        {"r0", 92, 1920, true}, {"r0", 92, 1921, false}, {"r0", 92, 0xFFFFFFFF, false},
        {"r5-ls", 40, 27, true},       {"r5-ls", 40, 28, false},
    };
    for (const auto& c : cases) {
        EngineState state;
        const ArrayRow row = Row(c.name);
        const std::string dir = MakeTempDir("md-counts");
        for (int32_t k = 0; k < row.members; ++k) {
            std::vector<uint8_t> image = ReadWholeFile(MemberPath(c.name, k));
            // 0.90 keeps its superblock at the last 64 KiB boundary but one.
            const size_t base = row.metadata == "0.90" ? ((image.size() / 512) & ~size_t(127)) * 512 - 65536 : 4096;
            Put(image, base + c.field, 4, c.count);
            Seal(image, base);
            const std::string path = dir + "/" + std::to_string(k) + ".img";
            ASSERT_TRUE(WriteWholeFile(path, image));
            ASSERT_TRUE(Drives.Mount(path));
        }
        const int32_t array = TheArray();
        EXPECT_EQ(array >= 0, c.listed) << c.name << " " << c.count;
        if (array < 0) continue;
        const TRaidInfo& info = Drives.List[size_t(array)].Details().RaidInfo;
        EXPECT_EQ(info.Disks.size(), c.count) << c.name;
        EXPECT_EQ(info.Status, rsBroken) << c.name;
    }
}

TEST(MdSuperblocks, BlockSizesAndIdentifiers)
{
    for (const uint32_t wrong : {0u, 3u, 96u, 4194304u, 0xFFFFFFFFu}) EXPECT_TRUE(TRaidVendors::IsWrongBlockSize(wrong));
    for (const uint32_t right : {1u, 128u, 2097152u}) EXPECT_FALSE(TRaidVendors::IsWrongBlockSize(right));
    const uint8_t bytes[18] = {0, 0, 0xA9, 0x2B, 0x4E, 0xFC, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(TRaidVendors::GetUUIDText(bytes, sizeof bytes, 2), "a92b4efc-01020304-05060708-090a0b0c");
    EXPECT_EQ(TRaidVendors::GetUUIDText(bytes, sizeof bytes, 10), "05060708-090a0b0c-00000000-00000000");
}

// Member images of an array, each as a changed copy in a temporary folder, mounted in order.
int32_t AssembleChanged(const ArrayRow& row, const std::function<void(int32_t, std::vector<uint8_t>&)>& change)
{
    const std::string dir = MakeTempDir("md-damage");
    for (int32_t k = 0; k < row.members; ++k) {
        std::vector<uint8_t> image = ReadWholeFile(MemberPath(row.name, k));
        change(k, image);
        const std::string path = dir + "/" + std::to_string(k) + ".img";
        if (!WriteWholeFile(path, image) || !Drives.Mount(path)) return -1;
    }
    return TheArray();
}

TEST(MdDamage, AHugeComponentSizeWithAValidChecksumLeavesItsMemberOut)
{
    // The 1.2 superblock's component size (512-byte units) set far past the
    // member, its checksum sealed again: the member cannot hold its share and
    // is missing, and no size arithmetic overflows.
    const ArrayRow row = Row("r5-la");
    const struct { std::vector<int32_t> changed; uint64_t size; } cases[] = {
        {{1}, 0x7FFFFFFFFFFFFFFFull}, {{1}, 0xFFFFFFFFFFFFFFFFull}, {{1}, 1ull << 55}, {{2}, 6145},
        {{0, 1, 2, 3}, 0x00FFFFFFFFFFFFFFull},
    };
    for (const auto& c : cases) {
        EngineState state;
        const int32_t array = AssembleChanged(row, [&](int32_t k, std::vector<uint8_t>& image) {
            if (std::find(c.changed.begin(), c.changed.end(), k) == c.changed.end()) return;
            Put(image, 4096 + 80, 8, c.size);
            Seal(image, 4096);
        });
        if (c.changed.size() > 1) {
            // No member holds its share: there is no array to read.
            EXPECT_LT(array, 0) << c.size;
            continue;
        }
        ASSERT_GE(array, 0) << c.size;
        const TRaidInfo& info = Drives.List[size_t(array)].Details().RaidInfo;
        EXPECT_LT(info.Disks[size_t(c.changed[0])].DriveNumber, 0) << c.size;
        EXPECT_EQ(info.Status, rsRecoverable) << c.size;
        EXPECT_EQ(Drives.List[size_t(array)].SectorsCount, row.sectors) << c.size;
        EXPECT_EQ(ReadAll(array, 1).good, row.sectors) << c.size;
    }
}

TEST(MdDamage, SizesThatDoNotFitGiveNoArraySize)
{
    // Three members of 2^62 bytes: a kind whose size is more than one member's overflows.
    TRaidInfo info;
    TRaid::ClearInfo(info);
    info.BlockSize = 65536;
    info.DisksInGroup = 3;
    const int64_t big = int64_t(1) << 62;
    info.Disks = {{0, 0, big}, {1, 0, big}, {2, 0, big}};
    const struct { TRaidType type; int64_t size; } cases[] = {
        {rt0, 0}, {rt4, 0}, {rt5, 0}, {rt6, big}, {rt01, 0}, {rt10, big}, {rt50, 0}, {rtJbod, 0},
    };
    for (const auto& c : cases) {
        info.RaidType = c.type;
        EXPECT_EQ(TRaid::GetSize(info), c.size) << int(c.type);
    }
}

TEST(MdDamage, ARaid5MemberTooShortForItsDataIsMissingAndRebuiltFromParity)
{
    // Member 2 of the NTFS RAID 5: cut short, or its data offset raised (with
    // the checksum sealed again or not). Either way it cannot give its blocks:
    // the array is degraded, its blocks come from parity and every file reads whole.
    const ArrayRow row = Row("r5-ntfs");
    const struct { const char* what; std::function<void(std::vector<uint8_t>&)> change; } cases[] = {
        {"cut", [](std::vector<uint8_t>& image) { image.resize(852480); }},
        {"offset raised, unsealed", [](std::vector<uint8_t>& image) { Put(image, 4096 + 128, 8, 4096); }},
        {"offset raised past the end", [](std::vector<uint8_t>& image) {
             Put(image, 4096 + 128, 8, 1ull << 40);
             Seal(image, 4096);
         }},
        {"offset raised by 200 sectors", [](std::vector<uint8_t>& image) {
             Put(image, 4096 + 128, 8, Get(image, 4096 + 128, 8) + 200);
             Seal(image, 4096);
         }},
    };
    for (const auto& c : cases) {
        EngineState state;
        const int32_t array = AssembleChanged(row, [&](int32_t k, std::vector<uint8_t>& image) {
            if (k == 2) c.change(image);
        });
        ASSERT_GE(array, 0) << c.what;
        const TRaidInfo& info = Drives.List[size_t(array)].Details().RaidInfo;
        EXPECT_LT(info.Disks[2].DriveNumber, 0) << c.what;
        EXPECT_EQ(info.Status, rsRecoverable) << c.what;
        EXPECT_EQ(Drives.List[size_t(array)].SectorsCount, row.sectors) << c.what;
        ExpectManifestFiles(array, row.name, "ntfs-data.manifest.tsv");
    }
}

TEST(MdDamage, BlocksAPresentMemberCannotGiveComeFromParityOrAreReported)
{
    // r5-la's member 2 replaced by a copy cut to half (without its superblock:
    // placed by hand): the blocks past its end are rebuilt from the others;
    // with member 0 missing as well they have nowhere to come from and are
    // reported, never read as data.
    EngineState state;
    const ArrayRow row = Row("r5-la");
    const int32_t array = Assemble(row);
    ASSERT_GE(array, 0);
    const std::string dir = MakeTempDir("md-short-member");
    std::vector<uint8_t> half = ReadWholeFile(MemberPath(row.name, 2));
    half.resize(half.size() / 2);
    std::fill_n(half.begin(), 8192, 0);
    ASSERT_TRUE(WriteWholeFile(dir + "/half.img", half));
    ASSERT_TRUE(Drives.Mount(dir + "/half.img"));
    const int32_t shortMember = Drives.Count() - 1;
    for (const bool alsoMissing : {false, true}) {
        TRaidInfo info = Drives.List[size_t(array)].Details().RaidInfo;
        info.Disks[2].DriveNumber = shortMember;
        if (alsoMissing) info.Disks[0].DriveNumber = -1;
        std::vector<uint8_t> buf(16 * 512);
        int64_t good = 0, lost = 0, wrong = 0;
        for (int64_t at = 0; at < row.sectors; at += 16) {
            TReadReport report;
            ASSERT_EQ(Raid.ReadSectors(info, at, 16, buf.data(), 512, &report), int64_t(buf.size()));
            for (int64_t i = 0; i < 16; ++i) {
                bool reported = report.MoreRanges;
                for (int r = 0; r < report.RangeCount; ++r)
                    reported |= report.Ranges[r].Offset < (i + 1) * 512 &&
                                i * 512 < report.Ranges[r].Offset + report.Ranges[r].Length;
                if (reported) ++lost;
                else if (Stamped(buf.data() + i * 512, at + i, 1)) ++good;
                else ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << alsoMissing;
        EXPECT_EQ(good + lost, row.sectors);
        if (alsoMissing) EXPECT_GT(lost, 0);
        else EXPECT_EQ(good, row.sectors);
    }
}

}  // namespace
