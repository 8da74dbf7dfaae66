// NTFS boot sector, run lists and the MFT layout.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/ntfs/e_uNTFS.h"
#include "tests/engine/ntfs/ntfs_test_support.h"

using namespace ntfs_test;

namespace {

// Writes `sectors` zero sectors with the given pieces placed at byte offsets.
std::string MakeImage(const std::string& dir, int64_t sectors,
                      const std::vector<std::pair<int64_t, std::vector<uint8_t>>>& pieces, int bps = 512)
{
    // The buffer is sized in sectors of bps bytes, but the pieces sit at byte offsets, so callers
    // multiply by their own sector size. Nothing checks that a piece fits: offset plus length has
    // to stay within sectors * bps. Where pieces overlap, the later one wins.
    std::vector<uint8_t> image(size_t(sectors * bps), 0);
    for (const auto& [offset, bytes] : pieces) std::copy(bytes.begin(), bytes.end(), image.begin() + offset);
    // The file name is fixed, so a second image in the same directory replaces the first. Callers
    // pass a fresh temporary directory for each image.
    const std::string path = dir + "/volume.img";
    WriteWholeFile(path, image);
    return path;
}

// Starts from a sector that passes and changes one field per case, so a wrong answer points at
// that field alone.
TEST(NTFSBootSector, IsPartitionChecksSignatureGeometryAndZeroFields)
{
    struct Case {
        const char* what;
        int offset;
        int64_t value;
        int count;
        bool expected;
    };
    // Offsets are those of the boot sector on disk: 11 holds the sector size, 13 the sectors per
    // cluster, 510 the signature. The OEM name at 3 takes no part in the decision. At 13, the
    // value 3 fails because it is no power of two, while 0xF4 passes because large values are
    // exponents: 256 - 0xF4 = 12, so 2^12 = 4096 sectors.
    const Case cases[] = {
        {"sound", 0, 0xEB, 1, true},
        {"foreign OEM name", 3, 0x2020534F44534D, 7, true},
        {"no signature", 510, 0, 2, false},
        {"sector size not a multiple of 512", 11, 500, 2, false},
        {"zero sector size", 11, 0, 2, false},
        {"odd sectors per cluster", 13, 3, 1, false},
        {"zero sectors per cluster", 13, 0, 1, false},
        {"exponent sectors per cluster", 13, 0xF4, 1, true},
        {"FAT fields not zero", 17, 1, 1, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> sector = BootSector(512, 8, 1000, 4, 0xF6);
        Put(sector, c.offset, c.value, c.count);
        EXPECT_EQ(TNTFS::IsPartition(sector, 0), c.expected) << c.what;
    }
    const std::vector<uint8_t> sound = BootSector(512, 8, 1000, 4, 0xF6);
    // The sector is 512 bytes long, so a start of 1 leaves only 511 and the answer has to be false
    // without reading past the end.
    EXPECT_FALSE(TNTFS::IsPartition(sound, 1)) << "fewer than 512 bytes after the start";
    // With 100 bytes in front, the field offsets must be counted from the given start and not from
    // the start of the buffer.
    std::vector<uint8_t> shifted(100, 0);
    shifted.insert(shifted.end(), sound.begin(), sound.end());
    EXPECT_TRUE(TNTFS::IsPartition(shifted, 100));
}

// Two kinds of bad value are told apart. A cluster size or MFT position that makes no sense
// rejects the boot sector as damaged, while an unusable record size is replaced by 1024 and the
// sector is still accepted.
TEST(NTFSBootSector, GeometryIsTakenAndBoundedFromTheBootSector)
{
    struct Case {
        const char* what;
        int bps;
        uint8_t spc;
        int64_t mftCluster;
        uint8_t recordByte;
        TBootStatus status;
        int32_t sectorsPerCluster;
        int32_t recordSize;
    };
    constexpr TBootStatus ok = TBootStatus::Ok, damaged = TBootStatus::Damaged;
    // A record byte of 1 means one cluster, 8 * 512 = 4096 bytes; 0xF6 is an exponent, 2^(256 -
    // 246) = 1024. 0xF7 gives 512, no multiple of a 1024-byte sector, so 1024 is used. 0xF4
    // sectors per cluster makes 4096 * 512 = 2 MiB, the largest cluster accepted; 0xEB would make
    // 2^21 * 512 = 1 GiB. 0x80 is the plain count 128, and exponents start above it.
    const Case cases[] = {
        {"usual", 512, 8, 4, 0xF6, ok, 8, 1024},
        {"cluster exponent 0xF4", 512, 0xF4, 0, 0xF6, ok, 4096, 1024},
        {"record size in clusters", 512, 8, 4, 1, ok, 8, 4096},
        {"record size 0xF4", 512, 8, 4, 0xF4, ok, 8, 4096},
        {"record size not a multiple of the sector size", 1024, 4, 4, 0xF7, ok, 4, 1024},
        {"record exponent out of range", 512, 8, 4, 0x80, ok, 8, 1024},
        {"record size in clusters too large", 512, 128, 0, 0x7F, ok, 128, 1024},
        {"128 sectors per cluster", 512, 0x80, 4, 0xF6, ok, 128, 1024},
        {"cluster exponent out of range", 512, 0x81, 4, 0xF6, damaged, 0, 1024},
        {"cluster larger than 2 MiB", 512, 0xEB, 4, 0xF6, damaged, 0, 1024},
        {"MFT cluster overflows", 512, 8, int64_t(0x7FFFFFFFFFFFFFF0), 0xF6, damaged, 8, 1024},
        {"negative MFT cluster", 512, 8, -4, 0xF6, damaged, 8, 1024},
    };
    for (const Case& c : cases) {
        EngineState state;
        const std::string dir = MakeTempDir("ntfs-geometry");
        const std::string path = MakeImage(dir, 64, {{0, BootSector(c.bps, c.spc, 63, c.mftCluster, c.recordByte)}});
        TDriveInfo drive;
        // This drive is never added to Drives: the parser gets by with the device kind, the path
        // and the sector count set here.
        TDrives::ClearInfo(drive);
        drive.DeviceKind = dkImageFile;
        drive.Drive = path;
        drive.SectorsCount = 64;
        EXPECT_EQ(NTFS.ParseBootSector(&drive, false, true, 0), c.status) << c.what;
        // After a damaged sector the geometry is not looked at, so the last two columns of those
        // rows are not checked.
        if (c.status != ok) continue;
        EXPECT_EQ(drive.BytesPerSector, c.bps) << c.what;
        EXPECT_EQ(NTFSInfoOf(drive).SectorsPerCluster, c.sectorsPerCluster) << c.what;
        EXPECT_EQ(NTFSInfoOf(drive).MFTRecordSize, c.recordSize) << c.what;
        // The MFT's first sector is the cluster number times the decoded cluster size, as in 4 * 8
        // = 32. It may lie past the 64 sectors of the image, as 4 * 128 = 512 does: parsing does
        // not refuse that.
        EXPECT_EQ(NTFSInfoOf(drive).MFTFirstSector, c.mftCluster * c.sectorsPerCluster) << c.what;
    }
}

// A cluster size that is already set wins over the one in the boot sector, and the values derived
// from it follow the kept one.
TEST(NTFSBootSector, ValuesSetByTheUserAreKept)
{
    EngineState state;
    const std::string path = MakeImage(MakeTempDir("ntfs-user"), 64, {{0, BootSector(512, 8, 5000, 4, 0xF6)}});
    TDriveInfo drive;
    TDrives::ClearInfo(drive);
    drive.DeviceKind = dkImageFile;
    drive.Drive = path;
    // The boot sector says 8, so 16 can only survive if the parser leaves a set value alone.
    // SectorsCount is not set here, which makes it unknown.
    NTFSInfoOf(drive).SectorsPerCluster = 16;
    ASSERT_EQ(NTFS.ParseBootSector(&drive, false, true, 0), TBootStatus::Ok);
    EXPECT_EQ(NTFSInfoOf(drive).SectorsPerCluster, 16);
    // 4 * 16 = 64 shows that the kept cluster size was used; the boot sector's own 8 would give
    // 32.
    EXPECT_EQ(NTFSInfoOf(drive).MFTFirstSector, 64);
    EXPECT_EQ(drive.SectorsCount, 5000) << "an unknown sector count comes from the boot sector";
    EXPECT_EQ(drive.Details().DefaultSectorsCount, 5000);
}

// Sector 0 stays zero in these images, so the volume can only be recognised through the one copy
// placed elsewhere.
TEST(NTFSBootSector, BackupCopiesAreFoundAtTheEndAndInTheMiddle)
{
    const int64_t sectors = 200;
    struct Case {
        const char* what;
        int64_t sector;
        bool recognised;
    };
    // With 200 sectors the middle is 100. Sectors 98 and 102 are within the searched places and
    // 103 is just outside, which fixes the width of the search.
    const Case cases[] = {
        {"last sector", sectors - 1, true},
        {"middle - 2", sectors / 2 - 2, true},
        {"middle + 2", sectors / 2 + 2, true},
        {"middle + 3 is not a backup place", sectors / 2 + 3, false},
    };
    for (const Case& c : cases) {
        EngineState state;
        const std::string path =
            MakeImage(MakeTempDir("ntfs-backup"), sectors, {{c.sector * 512, BootSector(512, 8, sectors - 1, 4, 0xF6)}});
        const int32_t n = AddImageDrive(path, sectors);
        PDriveInfo drive = &Drives.List[n];
        // A sector size of 0 means unknown, so it has to be found along with the boot sector.
        drive->BytesPerSector = 0;
        EXPECT_EQ(NTFS.GetDriveInfo(drive, false, false), c.recognised) << c.what;
        if (c.recognised) {
            EXPECT_EQ(NTFSInfoOf(*drive).SectorsPerCluster, 8) << c.what;
        }
    }
}

// Values already set are kept by the parser, so anything left over from a refused first copy would
// pass for a user's choice and override the sound backup.
TEST(NTFSBootSector, ARejectedCopyLeavesNoGeometryForTheBackup)
{
    // The first sector passes the boot-sector test but holds values that are
    // then refused; the backup in the last sector is sound.
    const int64_t sectors = 200;
    struct Case {
        const char* what;
        std::vector<uint8_t> primary;
    };
    // Each primary differs from the backup in the sector size or the cluster size, so a leftover
    // shows up in the checks below. The second one asks for 2^20 sectors of 4096 bytes per
    // cluster, 4 GiB; in the third, INT64_MAX / 2 * 16 does not fit in 64 bits.
    const Case cases[] = {
        {"negative MFT cluster, another cluster size", BootSector(512, 64, sectors - 1, -4, 0xF6)},
        {"cluster above 2 MiB, another sector size", BootSector(4096, 0xEC, sectors - 1, 4, 0xF6)},
        {"MFT cluster that overflows, another cluster size", BootSector(512, 16, sectors - 1, INT64_MAX / 2, 0xF6)},
    };
    for (const Case& c : cases) {
        EngineState state;
        const std::string path = MakeImage(MakeTempDir("ntfs-rejected"), sectors,
                                           {{0, c.primary}, {(sectors - 1) * 512, BootSector(512, 8, sectors - 1, 4, 0xF6)}});
        const int32_t n = AddImageDrive(path, sectors);
        PDriveInfo drive = &Drives.List[n];
        drive->BytesPerSector = 0;
        ASSERT_TRUE(NTFS.GetDriveInfo(drive, false, false)) << c.what;
        EXPECT_EQ(drive->BytesPerSector, 512) << c.what;
        // The defaults are checked as well as the current values, since a rejected copy could
        // leave its mark in either.
        EXPECT_EQ(drive->Details().DefaultBytesPerSector, 512) << c.what;
        EXPECT_EQ(NTFSInfoOf(*drive).SectorsPerCluster, 8) << c.what;
        EXPECT_EQ(drive->Details().DefaultSectorsPerCluster, 8) << c.what;
        // 4 * 8 = 32, from the backup's values only; the first primary's 64 sectors per cluster
        // would give another place.
        EXPECT_EQ(NTFSInfoOf(*drive).MFTFirstSector, 32) << c.what;
    }
}

TEST(NTFSBootSector, UnknownSectorSizeOfAVolumeIsTheSizeOfItsDisk)
{
    // A volume on a 4096-byte-sector disk that does not know its own sector
    // size yet: every sector read from it is 4096 bytes long.
    EngineState state;
    const int64_t sectors = 64;
    const std::string path =
        MakeImage(MakeTempDir("ntfs-4k-unknown"), sectors, {{0, BootSector(4096, 1, sectors - 1, 10, 0xF6)}}, 4096);
    TDriveInfo disk;
    TDrives::ClearInfo(disk);
    disk.DeviceKind = dkImageFile;
    disk.Drive = path;
    // The disk and the volume are separate entries on the same image file. Only the disk knows its
    // sector size.
    disk.DriveTypes = {dtPhysical};
    disk.BytesPerSector = 4096;
    disk.SectorsCount = sectors;
    const int32_t diskNumber = Drives.Add(disk, false);
    const int32_t n = AddImageDrive(path, sectors, 4096);
    // This link is how the volume finds its disk; the sector size of 4096 is taken over through
    // it.
    Drives.List[diskNumber].Volumes.push_back(n);
    PDriveInfo drive = &Drives.List[n];
    drive->BytesPerSector = 0;
    ASSERT_TRUE(NTFS.GetDriveInfo(drive, false, false));
    EXPECT_EQ(drive->BytesPerSector, 4096);
    EXPECT_EQ(NTFSInfoOf(*drive).MFTFirstSector, 10);
}

TEST(NTFSRunList, RunsAreSignedRelativeAndBounded)
{
    // Builds a whole record and cuts the attribute out of it. The first attribute starts at byte
    // 56 of the record and stores its own length 4 bytes in, so the decoder gets exactly the
    // attribute and no bytes behind it.
    const auto attribute = [](const std::vector<uint8_t>& runs, int64_t lastVcn) {
        RecordBuilder record;
        record.NonResident(0x80, runs, lastVcn, 4096);
        std::vector<uint8_t> rec = record.Finish();
        const int64_t length = ReadBufferValue(rec, boLittleEndian, 56 + 4, 4);
        return std::vector<uint8_t>(rec.begin() + 56, rec.begin() + 56 + length);
    };
    // 4 clusters at 100, 2 at 100 - 60, a sparse run of 3, 1 at 40 + 1000.
    const TNTFSRuns runs =
        DecodeRunList(attribute(Concat({RunEntry(4, 100), RunEntry(2, -60), {0x01, 0x03}, RunEntry(1, 1000)}), 9), -1);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].Lcn, 100);
    EXPECT_EQ(runs[1].Lcn, 40);
    EXPECT_EQ(runs[1].Vcn, 4);
    // A sparse run has no place on the disk; -1 marks it, so users of the runs must test Lcn
    // before turning it into an offset.
    EXPECT_EQ(runs[2].Lcn, -1);
    EXPECT_EQ(runs[2].Length, 3);
    EXPECT_EQ(runs[3].Lcn, 1040);

    struct Case {
        const char* what;
        std::vector<uint8_t> runs;
        int64_t lastVcn;
        int64_t maxCluster;
        size_t expected;
    };
    // A bad run ends the decoding, but the runs before it are kept: 100 - 200 is below 0, so only
    // the first run is left. The highest cluster is inclusive, and -1 means no limit. Sparse runs
    // are bounded by their length too: 121 clusters fit clusters 0 to 120, while 1000 do not.
    const Case cases[] = {
        {"decoding stops once the VCN range is covered", Concat({RunEntry(4, 100), RunEntry(2, 10)}), 3, -1, 1},
        {"a run longer than the VCN range is damaged", Concat({RunEntry(8, 100)}), 3, -1, 0},
        {"a run that moves before cluster 0", Concat({RunEntry(2, 100), RunEntry(2, -200)}), 3, -1, 1},
        {"a run past the highest cluster", Concat({RunEntry(2, 100), RunEntry(2, 50)}), 3, 120, 1},
        {"a header with more than eight bytes", Concat({RunEntry(2, 100), {0x99, 1, 2}}), 3, -1, 1},
        {"a zero length", Concat({RunEntry(0, 100)}), 3, -1, 0},
        {"a sparse run past the highest cluster", Concat({RunEntry(2, 100), RunEntry(1000, 0, 2, 0)}), 1001, 120, 1},
        {"a sparse run that ends at the highest cluster", Concat({RunEntry(121, 0, 1, 0)}), 120, 120, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeRunList(attribute(c.runs, c.lastVcn), c.maxCluster).size(), c.expected) << c.what;

    // A VCN range of every int64 value cannot be counted: nothing is decoded.
    std::vector<uint8_t> whole = attribute(Concat({RunEntry(4, 100)}), 3);
    // Byte 24 of the attribute holds the last VCN. From 0 to INT64_MAX there are INT64_MAX + 1
    // clusters, one more than an int64 can hold.
    Put(whole, 24, INT64_MAX, 8);
    EXPECT_TRUE(DecodeRunList(whole, -1).empty());
}

TEST(NTFSRunList, ClusterLimitsUpToTheLargestDoNotOverflow)
{
    // A fuzzer's input: eight bytes of cluster limit (INT64_MAX), then an
    // attribute of VCNs 0..2 with one run of 3 clusters at 0x518.
    const std::vector<uint8_t> input = ReadWholeFile(FixturePath("ntfs-runlist-overflow.bin"));
    ASSERT_EQ(input.size(), 78u);
    ASSERT_EQ(ReadBufferValue(input, boLittleEndian, 0, 8), INT64_MAX);
    // Skips the eight bytes of cluster limit; the cases below supply their own limits in its
    // place.
    const std::span<const uint8_t> attribute = std::span<const uint8_t>(input).subspan(8);
    struct Case {
        int64_t maxCluster;
        size_t runs;
    };
    // The run takes clusters 0x518 to 0x51A, so a limit of 0x518 + 2 just admits it and 0x518 + 1
    // does not. With INT64_MAX as the limit, adding one to get a cluster count would overflow.
    const Case cases[] = {{INT64_MAX, 1}, {INT64_MAX - 1, 1}, {0x518 + 2, 1}, {0x518 + 1, 0}, {2, 0}, {-1, 1}};
    for (const Case& c : cases) {
        bool complete = false;
        const TNTFSRuns runs = DecodeRunList(attribute, c.maxCluster, &complete);
        ASSERT_EQ(runs.size(), c.runs) << c.maxCluster;
        // The flag tells a list that covers its whole VCN range from one cut short, which the
        // returned runs alone do not show.
        EXPECT_EQ(complete, c.runs == 1) << c.maxCluster;
        if (runs.empty()) continue;
        EXPECT_EQ(runs[0].Lcn, 0x518);
        EXPECT_EQ(runs[0].Length, 3);
    }
    // A run reaching the last VCN that can be counted.
    RecordBuilder record;
    record.NonResident(0x80, RunEntry(2, 0, 1, 0), 1, 4096);
    std::vector<uint8_t> rec = record.Finish();
    std::vector<uint8_t> last(rec.begin() + 56, rec.begin() + 56 + ReadBufferValue(rec, boLittleEndian, 60, 4));
    // Moves the two-cluster sparse run to the top of the range: bytes 16 and 24 are the first and
    // last VCN. The end just past the run is then INT64_MAX, the largest value that can still be
    // stored.
    Put(last, 16, INT64_MAX - 2, 8);
    Put(last, 24, INT64_MAX - 1, 8);
    const TNTFSRuns top = DecodeRunList(last, INT64_MAX);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].Vcn, INT64_MAX - 2);
}

// A volume of 512-byte clusters whose MFT lies in two runs, the second one
// before the first on the disk and, optionally, described by an extension record.
class NTFSLayout : public ::testing::TestWithParam<bool> {
protected:
    // A member, so that it exists before the test body runs and outlives it.
    EngineState state;
};

// The first run holds 4 clusters, so records 0 and 1 of two sectors each; the second holds 6, so
// records 2 to 4. Both variants must give the same layout.
TEST_P(NTFSLayout, RunsOfRecordZeroAndItsExtensionsMakeOneContinuousLayout)
{
    const bool inExtension = GetParam();
    const int64_t sectors = 400;
    const uint8_t usage = 0b00010111;  // records 0, 1, 2 and 4 in use
    RecordBuilder record0;
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> pieces;
    pieces.push_back({0, BootSector(512, 1, sectors - 1, 100, 0xF6)});
    if (inExtension) {
        // The list says that the first part of the $DATA is in record 0 and the part from VCN 4 on
        // is in record 1.
        record0.Resident(0x20, Concat({AttributeListEntry(0x80, 0), AttributeListEntry(0x80, 1, 4)}));
        record0.NonResident(0x80, RunEntry(4, 100), 3, 5 * 1024);
        RecordBuilder extension(1, 1024, int64_t(1) << 48);  // base record 0, sequence 1
        // Here the run is at 40, not at -60 as in the single list: a new attribute starts its
        // offsets from cluster 0 again.
        extension.NonResident(0x80, RunEntry(6, 40), 9, 0, 0, u"", 4);
        // Record 1 lies at sector 102, inside the first run. It has to: the extension must be
        // reachable before the second run is known.
        pieces.push_back({102 * 512, extension.Finish()});
    } else {
        record0.NonResident(0x80, Concat({RunEntry(4, 100), RunEntry(6, -60)}), 9, 5 * 1024);
    }
    record0.Resident(0xB0, {usage});
    pieces.push_back({100 * 512, record0.Finish()});
    const int32_t n = AddImageDrive(MakeImage(MakeTempDir("ntfs-layout"), sectors, pieces), sectors);
    PDriveInfo drive = &Drives.List[n];

    ASSERT_TRUE(NTFS.GetDriveInfo(drive, false, false));
    const TMFTRecords& layout = NTFSInfoOf(*drive).MFTStructure;
    const std::vector<int64_t> expected = {100, 102, 40, 42, 44};
    ASSERT_EQ(layout.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(layout[i].Sector, expected[i]) << i;
        EXPECT_EQ(layout[i].Offset, 0) << i;
    }
    // The default passed is the opposite of the right answer for records 2 and 3, so the result
    // must come from the bitmap.
    EXPECT_FALSE(TNTFS::IsMFTDeleted(drive, 2, true));
    EXPECT_TRUE(TNTFS::IsMFTDeleted(drive, 3, false));
    EXPECT_TRUE(TNTFS::IsMFTDeleted(drive, 100, true)) << "outside the bitmap: the default";
    EXPECT_FALSE(TNTFS::IsMFTDeleted(drive, -1, false));

    int64_t sector = 0;
    int32_t offset = -1;
    ASSERT_TRUE(NTFS.GetSectorByMFTNumber(drive, 4, sector, offset, false));
    EXPECT_EQ(sector, 44);
    ASSERT_TRUE(NTFS.GetSectorByMFTNumber(drive, 10, sector, offset, false)) << "extrapolated past the layout";
    // Record 10 is six records past the last one known, record 4 at sector 44, and each takes two
    // sectors, so it lands on 56.
    EXPECT_EQ(sector, 44 + 6 * 2);
    // 44 + 996 * 2 = 2036, well past the 400 sectors of the drive.
    EXPECT_FALSE(NTFS.GetSectorByMFTNumber(drive, 1000, sector, offset, false)) << "past the end of the drive";
    EXPECT_FALSE(NTFS.GetSectorByMFTNumber(drive, -1, sector, offset, false));

    // A sector count too large to give the volume's size in bytes.
    drive->SectorsCount = INT64_MAX / 256;
    // The record is INT64_MAX / 1024 + 1 = 2^53 records past the last one known. Times 1024 bytes
    // that is 2^63, one more than an int64 holds, so it must be refused before the product is
    // formed.
    EXPECT_FALSE(NTFS.GetSectorByMFTNumber(drive, 4 + INT64_MAX / 1024 + 1, sector, offset, false));
}

// Runs the test once with false and once with true. The tests below that use plain TEST do not get
// the fixture and hold their own EngineState.
INSTANTIATE_TEST_SUITE_P(InRecordZeroOrInAnExtension, NTFSLayout, ::testing::Bool());

TEST(NTFSLayout, ARunLongerThanTheMFTAllocatedIsCutThere)
{
    EngineState state;
    // A large volume whose $MFT claims four million clusters in one run while
    // it has allocated five records.
    const int64_t imageSectors = 400;
    // The volume claims 2^24 sectors, so the run of 2^22 clusters fits inside it and is not
    // refused for its bounds. Only the allocated size can cut it.
    const int64_t volumeSectors = int64_t(1) << 24;
    RecordBuilder record0;
    record0.NonResident(0x80, RunEntry(int64_t(1) << 22, 100, 3, 2), (int64_t(1) << 22) - 1, 5 * 1024);
    // The bitmap claims 2^40 bytes in a single cluster, to show that its stated size does not
    // decide how much memory is taken.
    record0.NonResident(0xB0, RunEntry(1, 300), 0, int64_t(1) << 40);
    std::vector<uint8_t> rec = record0.Finish();
    Put(rec, 56 + 40, 5 * 1024, 8);  // allocated size of the $DATA
    const std::string path = MakeImage(MakeTempDir("ntfs-long-run"), imageSectors,
                                       {{0, BootSector(512, 1, volumeSectors - 1, 100, 0xF6)}, {100 * 512, rec}});
    const int32_t n = AddImageDrive(path, volumeSectors);
    PDriveInfo drive = &Drives.List[n];
    ASSERT_TRUE(NTFS.GetDriveInfo(drive, false, false));
    const TMFTRecords& layout = NTFSInfoOf(*drive).MFTStructure;
    ASSERT_EQ(layout.size(), 5u);
    // Records of two sectors each: 100 + 4 * 2 = 108.
    EXPECT_EQ(layout[4].Sector, 108);
    EXPECT_LE(NTFSInfoOf(*drive).MFTUsage.size(), 8192u) << "the bitmap is bounded by the same records";
}

TEST(NTFSLayout, RecordsSmallerThanASectorGetOffsets)
{
    EngineState state;
    // 4096-byte sectors and clusters, 1024-byte records: four records a sector.
    const int64_t sectors = 64;
    RecordBuilder record0;
    // Two clusters of 4096 bytes hold eight records: 0 to 3 in sector 10 and 4 to 7 in sector 11.
    record0.NonResident(0x80, RunEntry(2, 10), 1, 8 * 1024);
    RecordBuilder record6;
    record6.FileName(NTFS_MFT_ROOT, u"in the middle of a sector");
    const std::string path = MakeImage(MakeTempDir("ntfs-4k"), sectors,
                                       {{0, BootSector(4096, 1, sectors - 1, 10, 0xF6)},
                                        {10 * 4096, record0.Finish()},
                                        {11 * 4096 + 2048, record6.Finish()}},
                                       4096);
    const int32_t n = AddImageDrive(path, sectors, 4096);
    PDriveInfo drive = &Drives.List[n];
    ASSERT_TRUE(NTFS.GetDriveInfo(drive, false, false));
    const TMFTRecords& layout = NTFSInfoOf(*drive).MFTStructure;
    ASSERT_EQ(layout.size(), 8u);
    EXPECT_EQ(layout[5].Sector, 11);
    // Record 5 is the second one in sector 11, so it starts 1024 bytes in.
    EXPECT_EQ(layout[5].Offset, 1024);
    NTFS.WalkMFT(Ctx(n), false);
    // Record 0 carries no file name and the others are zero, so the walk lists record 6 alone. Its
    // number is what FirstCluster returns.
    ASSERT_EQ(Files.Count(), 1);
    EXPECT_EQ(Files.Name(0), "in the middle of a sector");
    EXPECT_EQ(Files.FirstCluster(0), 6);
}

TEST(NTFSLayout, UnknownClusterSizeIsProbedFromAnIndexRecord)
{
    EngineState state;
    // Cluster 3 of 16 sectors holds an index record; at 8 sectors a cluster there is nothing.
    const std::string path = MakeImage(MakeTempDir("ntfs-probe"), 128, {{48 * 512, {'I', 'N', 'D', 'X'}}});
    const int32_t n = AddImageDrive(path, 128);
    PDriveInfo drive = &Drives.List[n];
    int32_t found = 0;
    NTFS.GetSectorsPerClusterByIndex(drive, found, 3);
    EXPECT_EQ(found, 16);
    // The result goes both to the caller's variable and into the drive's own information.
    EXPECT_EQ(NTFSInfoOf(*drive).SectorsPerCluster, 16);
    int32_t known = 8;
    NTFS.GetSectorsPerClusterByIndex(drive, known, 6);
    EXPECT_EQ(known, 8) << "a known cluster size is not probed";
}

TEST(NTFSVolume, FixtureGeometryNameAndFreeSize)
{
    EngineState state;
    const std::string path = FixturePath("ntfs-basic.img");
    ASSERT_FALSE(path.empty());
    const int64_t sectors = int64_t(std::filesystem::file_size(path) / 512);
    const int32_t n = AddImageDrive(path, sectors);
    PDriveInfo drive = &Drives.List[n];
    ASSERT_TRUE(NTFS.GetDriveInfo(drive, true, false));
    EXPECT_EQ(NTFSInfoOf(*drive).SectorsPerCluster, 8);
    EXPECT_EQ(NTFSInfoOf(*drive).MFTRecordSize, 1024);
    EXPECT_EQ(drive->VolumeName, "TarnwickNTFS");
    EXPECT_GT(NTFSInfoOf(*drive).MFTStructure.size(), 200u);
    // Free space is counted in whole clusters of 8 * 512 = 4096 bytes.
    EXPECT_EQ(drive->aFreeSize % 4096, 0);
    // The volume holds a few hundred KiB of files in 16 MiB, and a 2 MiB journal.
    EXPECT_GT(drive->aFreeSize, 8 * 1024 * 1024);
    EXPECT_LT(drive->aFreeSize, 16 * 1024 * 1024 - 2 * 1024 * 1024);
}

// A sector count damaged upwards (2^36 sectors) does not size the cluster
// bitmap: it holds what the $Bitmap runs give, the same bytes as before.
TEST(NTFSVolume, ClusterBitmapHoldsWhatItsRunsGive)
{
    EngineState state;
    const std::string path = FixturePath("ntfs-basic.img");
    ASSERT_FALSE(path.empty());
    const int32_t n = AddImageDrive(path, int64_t(std::filesystem::file_size(path) / 512));
    PDriveInfo drive = &Drives.List[n];
    ASSERT_TRUE(NTFS.GetDriveInfo(drive, true, false));
    std::vector<uint8_t> sound, claimed;
    const int64_t soundKnown = NTFS.ReadClusterBitmap(drive, sound);
    // One bit stands for a cluster of 8 sectors and one byte for 8 clusters, so the sector count
    // is divided by 64.
    ASSERT_EQ(soundKnown, drive->SectorsCount / 8 / 8);
    // Sized from this count, the bitmap would take 2^36 / 64 = 2^30 bytes, 1 GiB.
    drive->SectorsCount = int64_t(1) << 36;
    const int64_t known = NTFS.ReadClusterBitmap(drive, claimed);
    EXPECT_EQ(known, int64_t(claimed.size()));
    // The runs are whole clusters, so they can hold more bytes than the sound volume needs. Only
    // the part common to both is compared below.
    EXPECT_GE(known, soundKnown);
    EXPECT_LE(known, 64 * 1024) << "the bitmap holds no more than its runs";
    EXPECT_TRUE(std::equal(sound.begin(), sound.begin() + soundKnown, claimed.begin()));
}

}  // namespace
