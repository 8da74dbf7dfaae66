// What the NTFS reader tells of damage: record and boot-sector statuses that
// keep "not NTFS" apart from "NTFS, but damaged", the counts and reasons the
// reader table's GetDamage gives after an analysis, and the fallbacks that
// list a volume whose $MFT run list is damaged.
//
// ntfs-mft-runlist-damaged.img comes from a mutation campaign over a volume
// made by mkntfs and ntfs-3g: the byte at 0x4141 turns the length of the
// $MFT's own data run into -1. Its $MFTMirr copy of record 0 is intact.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <tuple>

#include "engine/sectors/e_uReadSectors.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/drives/e_uDriveDamage.h"
#include "engine/ntfs/e_uNTFS.h"
#include "platform/BlockSource.h"
#include "tests/engine/DriveTestSupport.h"
#include "tests/engine/ntfs/ntfs_test_support.h"
#include "tests/support/BlockSources.h"

using namespace ntfs_test;
namespace fs = std::filesystem;

namespace {

using EntryKey = std::tuple<int64_t, int64_t, std::string, bool, bool>;

// Byte of the $MFT's run list in the damaged fixture, in record 0 and in its
// copy in $MFTMirr (cluster 0x5FF), and the value it had.
constexpr int64_t kRunLengthByte = 0x4141;
// The same byte 0x141 of record 0 in both places: 0x4000 + 0x141 in the MFT and 0x5FF000 + 0x141
// in the mirror, with clusters of 4096 bytes.
constexpr int64_t kMirrorRunLengthByte = 0x5FF141;
// A run length counts clusters: 0x33 is 51, and 51 clusters of 4096 bytes make the 204 KiB that
// the MFT takes up. As a signed byte, 0xFF reads as -1.
constexpr uint8_t kSoundRunLength = 0x33;

class NTFSDamageReport : public ::testing::Test {
protected:
    // A private copy of a fixture with bytes written over it.
    std::string CopyWith(const std::string& fixture, const std::vector<std::pair<int64_t, std::vector<uint8_t>>>& patches)
    {
        std::vector<uint8_t> image = ReadWholeFile(FixturePath(fixture));
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns a string.
        EXPECT_FALSE(image.empty()) << fixture;
        for (const auto& [offset, bytes] : patches) {
            // A patch that reaches past the end lengthens the image, with zeros filling any gap.
            if (offset + bytes.size() > image.size()) image.resize(offset + bytes.size(), 0);
            std::copy(bytes.begin(), bytes.end(), image.begin() + offset);
        }
        // The copy goes to a temporary directory under the fixture's own name, so the shared
        // fixture is not altered.
        const std::string path = MakeTempDir("ntfs-damage-report") + "/" + fixture;
        WriteWholeFile(path, image);
        return path;
    }

    // Returns the drive's index whatever the outcome; callers check Analysed themselves where it
    // matters.
    int32_t Analyse(const std::string& path)
    {
        const int32_t n = AddImageDrive(path, int64_t(fs::file_size(path) / 512));
        AnalyseDrive(n);
        return n;
    }

    // The drive number is left out of the key so that listings of different drives can be
    // compared. Sizes and times are not part of it either, and identical entries collapse into
    // one.
    static std::set<EntryKey> Listing(int32_t n)
    {
        std::set<EntryKey> keys;
        for (int64_t i = 0; i < Files.Count(); ++i) {
            if (Files.DriveNumber(i) != n) continue;
            const TFile f = Files.Get(i);
            keys.insert({f.FileInfo.FirstCluster, f.ParentCluster, f.FileInfo.strName, f.FileInfo.blnFolder,
                         f.FileInfo.blnDeleted});
        }
        return keys;
    }

    // Gives the record number of the first entry with this name, in whichever folder it lies, or
    // -1 when there is none. Record 0 is a valid result, so callers must test for a negative
    // value.
    static int64_t RecordOf(int32_t n, const std::string& name)
    {
        for (int64_t i = 0; i < Files.Count(); ++i)
            if (Files.DriveNumber(i) == n && Files.Name(i) == name) return Files.FirstCluster(i);
        return -1;
    }

    EngineState state;
};

TEST_F(NTFSDamageReport, ATornRecordIsCountedAndStillListed)
{
    // The clean volume reports nothing.
    const int32_t clean = Analyse(FixturePath("ntfs-basic.img"));
    ASSERT_EQ(Drives.List[clean].Analysed, aiFull);
    const TDamageReport none = GetDriveDamage(Drives.List[clean]);
    EXPECT_FALSE(none.Damaged);
    EXPECT_EQ(none.DamagedRecords, 0);
    EXPECT_EQ(none.UnreadableSectors, 0);
    EXPECT_EQ(none.Reason, "");

    // readme.txt's record with the first stride's check value broken.
    const int64_t number = RecordOf(clean, "readme.txt");
    // Fails when the file was not found and also keeps the damage away from the metadata records
    // below 16.
    ASSERT_GT(number, 16);
    // A copy, not a reference, because Drives.Clear below destroys the drive that owns the layout.
    const TMFTRecord place = NTFSInfoOf(Drives.List[clean]).MFTStructure.at(number);
    // NTFS puts a check value in the last two bytes of each 512-byte stride of a record, so the
    // first one lies at offset 510. The volume starts at sector 0 of the image, so no start sector
    // is added.
    const int64_t strideEnd = place.Sector * 512 + place.Offset + 510;
    const std::vector<uint8_t> image = ReadWholeFile(FixturePath("ntfs-basic.img"));
    // XOR with 0xFF changes the byte whatever its value, so the check is sure to fail.
    const std::string path = CopyWith("ntfs-basic.img", {{strideEnd, {uint8_t(image[strideEnd] ^ 0xFF)}}});
    // Both lists are emptied so that entries of the clean volume cannot be taken for those of the
    // patched one.
    Files.ClearAll();
    Drives.Clear();

    const int32_t n = Analyse(path);
    ASSERT_EQ(Drives.List[n].Analysed, aiFull);
    std::vector<uint8_t> record;
    TNTFSRecordHeader header;
    // Torn means that the header was recognised but a stride failed its check, as opposed to
    // NotARecord, where there is nothing to recognise.
    EXPECT_EQ(NTFS.ReadMFTRecord(&Drives.List[n], place.Sector, place.Offset, record, header), TRecordStatus::Torn);
    EXPECT_TRUE(header.HasRecordMagic()) << "a torn record is still a record";
    const TDamageReport report = GetDriveDamage(Drives.List[n]);
    EXPECT_EQ(report.DamagedRecords, 1);
    EXPECT_EQ(report.UnreadableSectors, 0);
    EXPECT_TRUE(report.Damaged) << "a record in use whose sector fails its fixup is damage";
    EXPECT_NE(report.Reason.find("fail their fixup"), std::string::npos) << report.Reason;
    EXPECT_NE(report.Reason, "");
    EXPECT_EQ(RecordOf(n, "readme.txt"), number) << "its names are read as they are";
}

TEST_F(NTFSDamageReport, WhatIsNotNTFSIsAQuietNo)
{
    // drives-mbr.img: a FAT16 volume from sector 2048.
    const std::string path = FixturePath("drives-mbr.img");
    ASSERT_FALSE(path.empty());
    const int32_t n = AddImageDrive(path, 40960);
    PDriveInfo drive = &Drives.List[n];
    // The drive was added as the whole image; moving its start by hand makes the reader look at
    // the FAT16 volume without mounting the disk.
    drive->FirstSector = 2048;
    NTFS.DoBeforeAnalyse(Ctx(n));
    EXPECT_EQ(NTFS.ParseBootSector(drive, false, true, drive->FirstSector), TBootStatus::NotNTFS);
    std::vector<uint8_t> record;
    TNTFSRecordHeader header;
    EXPECT_EQ(NTFS.ReadMFTRecord(drive, 0, 0, record, header), TRecordStatus::NotARecord);
    EXPECT_EQ(NTFS.ReadMFTRecord(drive, 100, 0, record, header), TRecordStatus::NotARecord);
    EXPECT_FALSE(NTFS.GetDriveInfo(drive, false, false));
    // The failed attempts above must leave no trace: a volume of another file system is not a
    // damaged NTFS volume.
    const TDamageReport report = NTFS.GetDamage(*drive);
    EXPECT_FALSE(report.Damaged);
    EXPECT_EQ(report.Reason, "");
}

TEST_F(NTFSDamageReport, ABootSectorReplacedByItsBackupIsDamage)
{
    struct Case {
        const char* what;
        std::string path;
        TBootStatus primary;
        const char* reason;
    };
    // The two cases differ in what is left of the primary. A sector that still names itself NTFS
    // but has a nonzero reserved field at 0x0E is Damaged; a zeroed one is NotNTFS. The reason
    // text has to tell them apart.
    const Case cases[] = {
        {"reserved sectors set in a boot sector that names itself NTFS",
         CopyWith("ntfs-basic.img", {{0x0E, {1}}}), TBootStatus::Damaged, "boot sector damaged; a backup copy was used"},
        {"boot sector zeroed", FixturePath("ntfs-noboot.img"), TBootStatus::NotNTFS,
         "boot sector is not NTFS; a backup copy was used"},
    };
    const int32_t reference = Analyse(FixturePath("ntfs-basic.img"));
    // Taken once from the intact volume. The drives of the cases are added beside it, which is
    // harmless because Listing filters by drive number.
    const std::set<EntryKey> expected = Listing(reference);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t n = Analyse(c.path);
        ASSERT_EQ(Drives.List[n].Analysed, aiFull);
        EXPECT_EQ(Listing(n), expected) << "every entry is listed from the backup";
        // Parses the primary sector again after the analysis and before the report is fetched, so
        // the report must still name the backup afterwards.
        EXPECT_EQ(NTFS.ParseBootSector(&Drives.List[n], false, true, 0), c.primary);
        const TDamageReport report = GetDriveDamage(Drives.List[n]);
        EXPECT_TRUE(report.Damaged);
        EXPECT_EQ(report.Reason, c.reason);
        EXPECT_EQ(report.DamagedRecords, 0);
    }
}

TEST_F(NTFSDamageReport, ADamagedMFTRunListFallsBackAndSaysSo)
{
    // Putting the sound length back turns the damaged fixture into its own intact twin, which
    // gives a reference listing from the very same volume.
    const std::string twin = CopyWith("ntfs-mft-runlist-damaged.img", {{kRunLengthByte, {kSoundRunLength}}});
    const int32_t sound = Analyse(twin);
    const std::set<EntryKey> expected = Listing(sound);
    ASSERT_GT(expected.size(), 124u) << "the intact volume lists its 124 live paths and more";
    EXPECT_FALSE(GetDriveDamage(Drives.List[sound]).Damaged) << GetDriveDamage(Drives.List[sound]).Reason;

    // The whole $MFT, 51 clusters of 4096 bytes; the last case zeroes this much from 0x4000 on.
    const int64_t mftBytes = 204 * 1024;
    struct Case {
        const char* what;
        std::vector<std::pair<int64_t, std::vector<uint8_t>>> patches;
        bool listed;  // everything the intact volume lists
        const char* reason;
    };
    // Each case takes away one more fallback: first the mirror supplies the layout, then the
    // mirror is damaged too and the walk starts from the boot sector's position, and finally both
    // the MFT and the mirror's cluster are zeroed.
    const Case cases[] = {
        {"$MFTMirr gives record 0 again", {}, true, "$MFT run list damaged; layout taken from $MFTMirr"},
        {"the mirror's run list damaged too: the records from the boot sector's position",
         {{kMirrorRunLengthByte, {0xFF}}},
         true,
         "$MFT run list damaged; layout taken by walking the MFT from the boot sector's position"},
        {"no record left anywhere",
         {{0x4000, std::vector<uint8_t>(mftBytes, 0)}, {0x5FF000, std::vector<uint8_t>(4096, 0)}},
         false,
         "$MFT record 0 not a record; no MFT records could be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t n = Analyse(CopyWith("ntfs-mft-runlist-damaged.img", c.patches));
        // Holds for the last case too: an analysis that finds no records still runs to its end,
        // and only the damage report tells it from an empty volume.
        EXPECT_EQ(Drives.List[n].Analysed, aiFull);
        const std::set<EntryKey> found = Listing(n);
        if (c.listed) {
            EXPECT_EQ(found, expected);
        } else {
            EXPECT_TRUE(found.empty());
        }
        const TDamageReport report = GetDriveDamage(Drives.List[n]);
        EXPECT_TRUE(report.Damaged);
        EXPECT_EQ(report.Reason, c.reason);
    }
}

TEST_F(NTFSDamageReport, UnreadableMFTSectorsAreCountedOnce)
{
    // Records 0..15 of ntfs-basic are the metadata; 40 and 41 are two of its files.
    const int32_t clean = Analyse(FixturePath("ntfs-basic.img"));
    // Copied because Drives.Clear below frees the original.
    const TMFTRecords layout = NTFSInfoOf(Drives.List[clean]).MFTStructure;
    ASSERT_GT(layout.size(), 42u);
    // The two bad sectors hit the records differently: 40 keeps its header and loses its tail,
    // while 41 loses its header. Both must count as damaged.
    const int64_t first = layout[40].Sector + 1;  // the second half of record 40
    const int64_t second = layout[41].Sector;     // the first half of record 41
    Files.ClearAll();
    Drives.Clear();
    // The clean analysis may have left the image open; unless that handle is closed, reads would
    // bypass the source with the bad sectors.
    CloseReadHandle();
    SetBlockSourceOpener([&](const std::string& p) -> std::unique_ptr<IBlockSource> {
        return std::make_unique<TBadSectorSource>(OpenFileBlockSource(p), std::set<int64_t>{first, second}, 512);
    });
    const int32_t n = Analyse(FixturePath("ntfs-basic.img"));
    // The opener refers to the local sector numbers, so it is removed before they go out of scope.
    SetBlockSourceOpener(nullptr);
    CloseReadHandle();
    const TDamageReport report = GetDriveDamage(Drives.List[n]);
    // Exactly two, even if a sector is read more than once, for example alone after a larger read
    // has failed.
    EXPECT_EQ(report.UnreadableSectors, 2);
    EXPECT_EQ(report.DamagedRecords, 2);
    EXPECT_TRUE(report.Damaged) << "the files of unreadable records are lost";
    // The exact text matters: the two damaged records are put down to the unreadable sectors and
    // not reported again as fixup failures.
    EXPECT_EQ(report.Reason, "2 MFT sectors unreadable");
}

// A virtual disk whose file ends inside the MFT: the records past the cut are
// unreadable, not empty, and the volume says so.
TEST_F(NTFSDamageReport, AVirtualDiskCutInsideTheMFTIsDamaged)
{
    if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
    const std::string whole = MakeTempDir("ntfs-vmdk-whole") + "/disk.vmdk";
    std::string out;
    ASSERT_TRUE(RunCommand("qemu-img convert -f raw -O vmdk -o subformat=monolithicSparse " +
                               FixturePath("disk-ntfs-gpt.img") + " " + whole,
                           out));
    // Where the grain holding MFT record 40 lies in the file.
    const auto ntfsVolume = [](const std::string& path) {
        // Finds the disk by its path, then returns the first of its volumes recognised as NTFS, or
        // -1 if there is none.
        for (size_t n = 0; n < Drives.List.size(); ++n)
            if (Drives.List[n].Drive == path)
                for (int32_t v : Drives.List[n].Volumes)
                    if (Drives.List[v].FileSystem == fsNTFS) return v;
        return -1;
    };
    ASSERT_TRUE(Drives.Mount(whole));
    const int32_t clean = ntfsVolume(whole);
    ASSERT_GE(clean, 0);
    AnalyseDrive(clean);
    EXPECT_FALSE(GetDriveDamage(Drives.List[clean]).Damaged);
    // A reference into the drive's own data, valid only until Drives.Clear below; the sector is
    // worked out before that.
    const TMFTRecords& records = NTFSInfoOf(Drives.List[clean]).MFTStructure;
    ASSERT_GT(records.size(), 40u);
    // Layout sectors count from the start of the volume while the VMDK mapping takes sectors of
    // the disk, so the volume's first sector is added.
    const int64_t sector = Drives.List[clean].FirstSector + records[40].Sector;
    int64_t cut = -1;
    for (const TVMwareInfo& info : Drives.VMwares)
        if (info.Drive == whole) {
            const TVMwarePlace place = MapVMwareSector(info, sector);
            // Only a sector with stored data has a place in the file. Any other kind leaves cut at
            // -1, and the assertion below stops the test.
            if (place.Kind == TVMwareMapping::Data) cut = place.FileSector * 512;
        }
    ASSERT_GT(cut, 0);
    Files.ClearAll();
    Drives.Clear();
    CloseReadHandle();

    // The descriptor names the file: the cut copy keeps its name.
    const std::string path = MakeTempDir("ntfs-vmdk-cut") + "/disk.vmdk";
    std::vector<uint8_t> bytes = ReadWholeFile(whole);
    // The file now ends right before the sector where record 40 starts, so whatever was stored
    // behind it is gone, wherever it belonged on the disk.
    bytes.resize(size_t(cut));
    WriteWholeFile(path, bytes);
    ASSERT_TRUE(Drives.Mount(path));
    const int32_t n = ntfsVolume(path);
    ASSERT_GE(n, 0);
    AnalyseDrive(n);
    ASSERT_EQ(Drives.List[n].Analysed, aiFull);
    const TDamageReport report = GetDriveDamage(Drives.List[n]);
    EXPECT_TRUE(report.Damaged);
    // No exact count, because how many MFT sectors lie behind the cut depends on how qemu-img laid
    // out the file.
    EXPECT_GT(report.UnreadableSectors, 0);
    EXPECT_NE(report.Reason.find("MFT sectors unreadable"), std::string::npos) << report.Reason;
    // The $MFT describes itself in record 0, so 0 is the expected number and -1 would mean that it
    // was not listed.
    EXPECT_GE(RecordOf(n, "$MFT"), 0) << "the records before the cut are still read";
}

}  // namespace
