// exFAT reader: the fixture volume read back against its manifest, the backup
// boot sector, bounds on the boot sector's shifts, the label, timestamps with
// and without a UTC offset, and truncated copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "engine/exfat/e_uexFAT.h"
#include "engine/drives/e_uDriveDamage.h"
#include "tests/engine/fat/fat_test_support.h"

using namespace fat_test;
namespace fs = std::filesystem;

namespace {

class ExFATReader : public ::testing::Test {
protected:
    void TearDown() override { exFAT.ClearMemory(); }
    EngineState state_;
};

TEST_F(ExFATReader, EveryManifestFileIsListedAndRecoveredByteExact)
{
    const std::string out = MakeTempDir("exfatout");
    const std::string image = FixturePath("exfat.img");
    TDriveInfo described;
    ASSERT_TRUE(DescribeImageVolume(image, described));
    EXPECT_EQ(described.FileSystem, fsExFAT);
    const int32_t drive = AnalyseImage(image, fsExFAT);
    ASSERT_GE(drive, 0);
    EXPECT_EQ(Drives.List[drive].VolumeName, "TARNWICK");
    const auto entries = EntriesOf(drive);
    const auto rows = ReadManifest("exfat.manifest.tsv");
    ASSERT_GT(rows.size(), 15u);
    for (const ManifestRow& row : rows) {
        SCOPED_TRACE(row.path);
        const Entry* e = Find(entries, row.path, row.deleted);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->file.FileInfo.aSize, row.size);
        EXPECT_EQ(RecoveredSha(e->file, out), row.sha256);
    }
    EXPECT_NE(Find(entries, "Old folder", true, true), nullptr);
    // A contiguous file is one fragment of exactly its sectors.
    const Entry* notes = Find(entries, "Docs/NOTES.TXT", false);
    ASSERT_NE(notes, nullptr);
    TFileFragments fragments;
    bool resident = true;
    GetFileFragments(notes->file, fragments, resident, ADS_UNNAMED);
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(fragments[0].SectorCount, (notes->file.FileInfo.aSize + 511) / 512);
    // Reading past the end gives nothing; a short read is cut.
    TByteDynArray piece;
    ReadFileData(piece, notes->file, ADS_UNNAMED, notes->file.FileInfo.aSize, 10);
    EXPECT_TRUE(piece.empty());
    ReadFileData(piece, notes->file, ADS_UNNAMED, 100, 17);
    EXPECT_EQ(piece.size(), 17u);
}

// Deleted files whose clusters the allocation bitmap gives to a later file are
// marked overwritten; those whose clusters stayed free are not.
TEST_F(ExFATReader, DeletedFilesWhoseClustersWereTakenAreMarkedOverwritten)
{
    const int32_t drive = AnalyseImage(FixturePath("exfat.img"), fsExFAT);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    for (const ManifestRow& row : ReadManifest("exfat.manifest.tsv")) {
        SCOPED_TRACE(row.path);
        const Entry* e = Find(entries, row.path, row.deleted);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->file.FileInfo.Overwritten, owNone);
    }
    // The gaps between live files that a later fragmented file filled.
    for (const char* path : {"frag/gap2.bin", "frag/gap4.bin", "frag/gap6.bin"}) {
        SCOPED_TRACE(path);
        const Entry* e = Find(entries, path, true);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->file.FileInfo.Overwritten, owWhole);
    }
}

// Deleted files whose clusters a later file took, live or deleted in its turn,
// are marked overwritten and do not come back with their own bytes' sha; the
// later deleted file comes back whole.
TEST_F(ExFATReader, ADeletedFileWrittenOverByALaterOneIsMarked)
{
    const std::string out = MakeTempDir("exfatdeleted");
    const int32_t drive = AnalyseImage(FixturePath("exfat-deleted.img"), fsExFAT);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    int reused = 0;
    for (const auto& fields : engine_test::ReadManifestFields("exfat-deleted.manifest.tsv")) {
        const std::string& path = engine_test::Field(fields, 0);
        const std::string& data = engine_test::Field(fields, 5);
        SCOPED_TRACE(path);
        const Entry* e = Find(entries, path, engine_test::Field(fields, 4) == "1");
        ASSERT_NE(e, nullptr);
        const std::string got = RecoveredSha(e->file, out);
        if (data == "reused") {
            ++reused;
            EXPECT_NE(e->file.FileInfo.Overwritten, owNone);
            EXPECT_NE(got, engine_test::Field(fields, 3));
        } else {
            EXPECT_EQ(e->file.FileInfo.Overwritten, owNone);
            EXPECT_EQ(got, engine_test::Field(fields, 3));
        }
    }
    EXPECT_EQ(reused, 2);
}

// A later file written through the table over two deleted files' clusters
// (around a live file between them), then deleted with its chain cleared:
// only its first cluster and size are left, and it was given the clusters
// free from there on. The two are not listed plainly deleted with its bytes.
TEST_F(ExFATReader, DeletedFilesAChainlessLaterFileWasWrittenOverAreMarked)
{
    const std::string out = MakeTempDir("exfatreadon");
    const int32_t drive = AnalyseImage(FixturePath("exfat-readon.img"), fsExFAT);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    int deleted = 0;
    for (const auto& fields : engine_test::ReadManifestFields("exfat-readon.manifest.tsv")) {
        const std::string& path = engine_test::Field(fields, 0);
        const bool gone = engine_test::Field(fields, 4) == "1";
        SCOPED_TRACE(path);
        const Entry* e = Find(entries, path, gone);
        ASSERT_NE(e, nullptr);
        const std::string got = RecoveredSha(e->file, out);
        if (!gone) {
            EXPECT_EQ(got, engine_test::Field(fields, 3));
        } else if (path.rfind("holes/", 0) == 0) {
            ++deleted;
            EXPECT_NE(got, engine_test::Field(fields, 3)) << "the fixture's later file no longer lies on it";
            EXPECT_NE(e->file.FileInfo.Overwritten, owNone);
        }
    }
    EXPECT_EQ(deleted, 2);
}

// A FatLength that cannot hold the volume's clusters, or that runs into the
// cluster heap, is damage; the table is read over its room before the heap,
// and nothing of the listing or of the files' data is lost (exfat-deleted has
// its files past the clusters a one-sector table names).
TEST_F(ExFATReader, ALyingTableLengthIsDamageButCostsNothingOfTheListing)
{
    const std::string out = MakeTempDir("exfatlength");
    for (const char* name : {"exfat", "exfat-deleted"}) {
        Files.ClearAll();
        Drives.Clear();
        const int32_t whole = AnalyseImage(FixturePath(std::string(name) + ".img"), fsExFAT);
        ASSERT_GE(whole, 0);
        const size_t wholeCount = EntriesOf(whole).size();
        for (const uint32_t length : {1u, 0x100000u}) {
            SCOPED_TRACE(testing::Message() << name << " " << length);
            Files.ClearAll();
            Drives.Clear();
            const std::string image = CopyOf(std::string(name) + ".img");
            // The backup boot sector says the same.
            for (int64_t sector : {0, 12})
                Patch(image, sector * 512 + 84,
                      {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)});
            const int32_t drive = AnalyseImage(image, fsExFAT);
            ASSERT_GE(drive, 0);
            const auto entries = EntriesOf(drive);
            EXPECT_EQ(entries.size(), wholeCount);
            for (const auto& fields : engine_test::ReadManifestFields(std::string(name) + ".manifest.tsv")) {
                const std::string& path = engine_test::Field(fields, 0);
                if (engine_test::Field(fields, 5) == "reused") continue;
                SCOPED_TRACE(path);
                const Entry* e = Find(entries, path, engine_test::Field(fields, 4) == "1");
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(RecoveredSha(e->file, out), engine_test::Field(fields, 3));
            }
            const TDamageReport report = GetDriveDamage(Drives.List[drive]);
            EXPECT_TRUE(report.Damaged);
            EXPECT_NE(report.Reason.find("allocation table length"), std::string::npos) << report.Reason;
            const int64_t fls = FlsListed(image);
            if (fls >= 0) EXPECT_GE(int64_t(entries.size()), fls);
            std::printf("%s with FatLength %u: %zu listed, fls %s\n", name, length, entries.size(),
                        fls < 0 ? "not installed" : std::to_string(fls).c_str());
        }
    }
}

TEST_F(ExFATReader, AZeroedBootSectorIsReadFromTheBackupRegion)
{
    const std::string image = CopyOf("exfat.img");
    Patch(image, 0, std::vector<uint8_t>(512, 0));
    const int32_t drive = AnalyseImage(image, fsExFAT);
    ASSERT_GE(drive, 0);
    EXPECT_NE(Find(EntriesOf(drive), "Docs/A rather long file name, with spaces.txt", false), nullptr);
    EXPECT_NE(GetDriveDamage(Drives.List[drive]).Reason.find("backup"), std::string::npos);
}

// A boot region that fails its checksum is not trusted over a sound backup,
// and the volume read through the backup is named damaged; with no sound region left the one that parses is used and the volume is
// reported damaged, since its layout may be wrong. A cluster count below what
// the heap holds is damage too (this edit keeps the weak checksum), and the
// clusters the image holds are read.
TEST_F(ExFATReader, ABootRegionThatLiesGivesWayOrIsDamage)
{
    Files.ClearAll();
    Drives.Clear();
    const int32_t whole = AnalyseImage(FixturePath("exfat.img"), fsExFAT);
    ASSERT_GE(whole, 0);
    const size_t wholeCount = EntriesOf(whole).size();
    struct Edit {
        int64_t at;
        std::vector<uint8_t> bytes;
    };
    struct Case {
        const char* what;
        std::vector<Edit> edits;
        const char* reason;
        bool damaged;
        bool complete;
    } cases[] = {
        {"main cluster shift", {{109, {4}}}, "backup used", true, true},
        {"main extended boot sector", {{5 * 512 + 0x1A6, {0x5A}}}, "backup used", true, true},
        {"both cluster shifts", {{109, {4}}, {12 * 512 + 109, {4}}}, "fails its checksum", true, false},
        {"cluster count 512 -> 4 in both", {{92, {4, 0}}, {12 * 512 + 92, {4, 0}}}, "cluster count", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Files.ClearAll();
        Drives.Clear();
        const std::string image = CopyOf("exfat.img");
        for (const Edit& e : c.edits) Patch(image, e.at, e.bytes);
        const int32_t drive = AnalyseImage(image, fsExFAT);
        ASSERT_GE(drive, 0);
        const TDamageReport report = GetDriveDamage(Drives.List[drive]);
        EXPECT_EQ(report.Damaged, c.damaged) << report.Reason;
        EXPECT_NE(report.Reason.find(c.reason), std::string::npos) << report.Reason;
        if (c.complete) EXPECT_EQ(EntriesOf(drive).size(), wholeCount);
    }
}

// Sector shifts outside 9..12, or a cluster above 32 MiB, are refused.
TEST_F(ExFATReader, BootSectorShiftsAreBounded)
{
    struct Case {
        uint8_t sectorShift, clusterShift;
        bool accepted;
    } cases[] = {{9, 3, true}, {8, 3, false}, {13, 3, false}, {9, 17, false}, {255, 0, false},
                 {12, 14, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.sectorShift) << "/" << int(c.clusterShift));
        const std::string image = CopyOf("exfat.img");
        for (int64_t sector : {0, 12}) Patch(image, sector * 512 + 108, {c.sectorShift, c.clusterShift});
        TDriveInfo drive = ImageFileRecord(image, GetDeviceSize(image), 512, dtVolume);
        drive.FileSystem = fsExFAT;
        EXPECT_EQ(exFAT.GetDriveInfo(&drive), c.accepted);
        exFAT.Volumes.Forget(drive.Identity);
    }
}

// A volume length from the boot sector is trusted only as far as its size in
// bytes and the free space derived from it stay representable.
TEST_F(ExFATReader, AHugeVolumeLengthKeepsSizesInRange)
{
    int accepted = 0;
    for (const uint64_t length : {uint64_t(1) << 59, uint64_t(INT64_MAX), ~uint64_t(0)}) {
        SCOPED_TRACE(length);
        const std::string image = CopyOf("exfat.img");
        std::vector<uint8_t> bytes(8);
        for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(length >> (8 * i));
        for (int64_t sector : {0, 12}) Patch(image, sector * 512 + 72, bytes);
        TDriveInfo drive = ImageFileRecord(image, GetDeviceSize(image), 512, dtVolume);
        drive.SectorsCount = 0;
        drive.aFreeSize = -1;
        if (exFAT.GetDriveInfo(&drive)) {
            ++accepted;
            EXPECT_LE(drive.SectorsCount, INT64_MAX / 512);
            EXPECT_GE(drive.aFreeSize, 0);
            EXPECT_LE(drive.aFreeSize, drive.SectorsCount * 512);
        }
        exFAT.Volumes.Forget(drive.Identity);
    }
    EXPECT_EQ(accepted, 2);  // a negative length is refused
}

TEST_F(ExFATReader, ALabelIsAtMostElevenCharacters)
{
    const std::string image = CopyOf("exfat.img");
    TDriveInfo probe = ImageFileRecord(image, GetDeviceSize(image), 512, dtVolume);
    ASSERT_TRUE(exFAT.GetDriveInfo(&probe));
    const int64_t root = ExFATInfoOf(probe).RootDirFirstSector * 512;
    exFAT.Volumes.Forget(probe.Identity);
    std::vector<uint8_t> label = {0x83, 15};
    for (char c : std::string("ABCDEFGHIJKLMNO")) label.insert(label.end(), {uint8_t(c), 0});
    Patch(image, root, label);
    TDriveInfo drive = ImageFileRecord(image, GetDeviceSize(image), 512, dtVolume);
    ASSERT_TRUE(exFAT.GetDriveInfo(&drive));
    EXPECT_EQ(drive.VolumeName, "ABCDEFGHIJK");
    exFAT.Volumes.Forget(drive.Identity);
}

TEST(ExFATDecoders, TimestampsTakeTheirUtcOffset)
{
    // 2020-02-29 10:20:30.
    const uint32_t stamp = (40u << 25) | (2u << 21) | (29u << 16) | (10u << 11) | (20u << 5) | 15u;
    const TDateTime stored = EncodeDateTime(2020, 2, 29, 10, 20, 30);
    EXPECT_NEAR(ExFATTimeToDateTime(stamp, 0, 0x00), stored, 1e-9) << "no offset: as stored";
    EXPECT_NEAR(ExFATTimeToDateTime(stamp, 0, 0x80), UtcToLocal(stored), 1e-9) << "UTC";
    // 0xEC: minus 5 hours; UTC is 5 hours later.
    EXPECT_NEAR(ExFATTimeToDateTime(stamp, 0, 0xEC), UtcToLocal(stored + 5 / 24.0), 1e-9);
    EXPECT_NEAR(ExFATTimeToDateTime(stamp, 150, 0x00), stored + 1.5 / 86400, 1e-9);
    EXPECT_EQ(ExFATTimeToDateTime((40u << 25) | (0u << 21) | (1u << 16), 0, 0), 0) << "month 0";
}

TEST_F(ExFATReader, DamagedCopiesAnalyseWithoutHanging)
{
    const std::string image = CopyOf("exfat.img");
    const int64_t size = static_cast<int64_t>(fs::file_size(image));
    std::mt19937 rng(5);
    for (int round = 0; round < 5; ++round) {
        Files.ClearAll();
        Drives.Clear();
        std::vector<uint8_t> noise(2048);
        for (auto& b : noise) b = static_cast<uint8_t>(rng());
        // Noise over the table and the first directory clusters, then a cut.
        Patch(image, (2048 + int64_t(rng() % 4096)) * 512, noise);
        fs::resize_file(image, size - int64_t(round) * size / 6);
        AnalyseImage(image, fsExFAT);
        for (const Entry& e : EntriesOf(0)) {
            TByteDynArray data;
            ReadFileData(data, e.file, ADS_UNNAMED, 0, 65536);
            EXPECT_LE(int64_t(data.size()), e.file.FileInfo.aSize);
        }
    }
}

}  // namespace
