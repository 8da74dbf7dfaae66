// FAT12/16/32 reader: the fixture volumes read back against their manifests,
// damaged tables and boot sectors, long-name checksums, the deleted FAT32
// folder and file above cluster 65,536, fragments and truncated copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine/exfat/e_uexFAT.h"
#include "engine/fat/e_uFAT.h"
#include "platform/MountPoints.h"
#include "engine/drives/e_uDriveDamage.h"
#include "tests/engine/fat/fat_test_support.h"

using namespace fat_test;
namespace fs = std::filesystem;

namespace {

class FATReader : public ::testing::Test {
protected:
    void TearDown() override { FAT.ClearMemory(); }
    EngineState state_;
};

struct Volume {
    const char* name;
    TFileSystem fs;
};
const Volume kVolumes[] = {{"fat12", fsFAT12}, {"fat16", fsFAT16}, {"fat32", fsFAT32}};

TEST_F(FATReader, EveryManifestFileIsListedAndRecoveredByteExact)
{
    const std::string out = MakeTempDir("fatout");
    for (const Volume& v : kVolumes) {
        SCOPED_TRACE(v.name);
        Files.ClearAll();
        Drives.Clear();
        const std::string image = FixturePath(std::string(v.name) + ".img");
        ASSERT_FALSE(image.empty());
        // Recognition names the variant by itself.
        TDriveInfo described;
        ASSERT_TRUE(DescribeImageVolume(image, described));
        EXPECT_EQ(described.FileSystem, v.fs);
        const int32_t drive = AnalyseImage(image, v.fs);
        ASSERT_GE(drive, 0);
        EXPECT_EQ(Drives.List[drive].VolumeName, "TARNWICK");
        const auto entries = EntriesOf(drive);
        const auto rows = ReadManifest(std::string(v.name) + ".manifest.tsv");
        ASSERT_GT(rows.size(), 15u);
        for (const ManifestRow& row : rows) {
            SCOPED_TRACE(row.path);
            const Entry* e = Find(entries, row.path, row.deleted);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->file.FileInfo.aSize, row.size);
            EXPECT_EQ(RecoveredSha(e->file, out), row.sha256);
            // PHOTO.JPG lost its high cluster word: its entry names a cluster in the place of the deleted
            // filler, made at the same time, so the listing cannot tell which of the two is whole.
            if (row.path != "PHOTO.JPG") EXPECT_EQ(e->file.FileInfo.Overwritten, owNone) << "its clusters are free";
        }
        // Live folders are live, the deleted one is deleted.
        EXPECT_NE(Find(entries, "Docs/Nested folder with a long name/Third level", false, true), nullptr);
        EXPECT_NE(Find(entries, "Old folder", true, true), nullptr);
        EXPECT_FALSE(GetDriveDamage(Drives.List[drive]).Damaged);
    }
}

TEST_F(FATReader, AFragmentedFileFollowsItsChainInFragments)
{
    const int32_t drive = AnalyseImage(FixturePath("fat16.img"), fsFAT16);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    const Entry* e = Find(entries, "frag/fragmented.bin", false);
    ASSERT_NE(e, nullptr);
    TFileFragments fragments;
    bool resident = true;
    GetFileFragments(e->file, fragments, resident, ADS_UNNAMED);
    ASSERT_GT(fragments.size(), 1u);
    int64_t sectors = 0;
    for (const TFileFragment& f : fragments) {
        EXPECT_EQ(f.FirstSectorInFile, sectors);
        sectors += f.SectorCount;
    }
    EXPECT_EQ(sectors, (e->file.FileInfo.aSize + 511) / 512);
    // Pieces read one after another give the same bytes as one read.
    TByteDynArray whole, piece, joined;
    ReadFileData(whole, e->file, ADS_UNNAMED, 0, e->file.FileInfo.aSize);
    for (int64_t at = 0; at < e->file.FileInfo.aSize; at += 3001) {
        ReadFileData(piece, e->file, ADS_UNNAMED, at, 3001);
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(joined, whole);
    ReadFileData(piece, e->file, ADS_UNNAMED, e->file.FileInfo.aSize, 10);
    EXPECT_TRUE(piece.empty());
    EXPECT_EQ(GetFileSizeOnDisk(e->file), (e->file.FileInfo.aSize + 1023) / 1024 * 1024);
}

// A first FAT copy that is zeroed or overwritten with noise: the second copy
// keeps live files live and their chains whole.
TEST_F(FATReader, ADamagedFirstTableIsTakenFromTheSecondCopy)
{
    const std::string out = MakeTempDir("fatout");
    for (const char* damage : {"zeros", "noise"}) {
        SCOPED_TRACE(damage);
        Files.ClearAll();
        Drives.Clear();
        const std::string image = CopyOf("fat16.img");
        // FAT16 of 1024-byte sectors: one reserved sector, the first copy after it.
        std::vector<uint8_t> bytes(8 * 1024, 0);
        if (std::string(damage) == "noise") {
            std::mt19937 rng(7);
            for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        }
        Patch(image, 1024, bytes);
        const int32_t drive = AnalyseImage(image, fsFAT16);
        ASSERT_GE(drive, 0);
        const auto entries = EntriesOf(drive);
        for (const ManifestRow& row : ReadManifest("fat16.manifest.tsv")) {
            if (row.deleted) continue;
            SCOPED_TRACE(row.path);
            const Entry* e = Find(entries, row.path, false);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(RecoveredSha(e->file, out), row.sha256);
        }
        const TDamageReport report = GetDriveDamage(Drives.List[drive]);
        EXPECT_NE(report.Reason.find("second copy"), std::string::npos) << report.Reason;
    }
}

// Both FAT copies wiped to zeros: nothing says which clusters are free, so
// live files stay live and are read as runs of clusters; a run that reaches
// another live entry's first cluster (the fragmented file's) is marked, and
// every file not marked reads back whole.
TEST_F(FATReader, BothTablesZeroedKeepLiveFilesLiveAndNameTheRunsThatCrossOthers)
{
    const std::string out = MakeTempDir("fatout");
    const std::string image = CopyOf("fat16.img");
    std::vector<uint8_t> boot(512);
    {
        std::ifstream f(image, std::ios::binary);
        f.read(reinterpret_cast<char*>(boot.data()), 512);
    }
    const int64_t bps = boot[11] | boot[12] << 8, reserved = boot[14] | boot[15] << 8, perFAT = boot[22] | boot[23] << 8;
    Patch(image, reserved * bps, std::vector<uint8_t>(size_t(boot[16] * perFAT * bps), 0));
    const int32_t drive = AnalyseImage(image, fsFAT16);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    size_t whole = 0;
    for (const ManifestRow& row : ReadManifest("fat16.manifest.tsv")) {
        if (row.deleted) continue;
        SCOPED_TRACE(row.path);
        const Entry* e = Find(entries, row.path, false);
        ASSERT_NE(e, nullptr) << "a live file listed as deleted";
        if (row.path == "frag/fragmented.bin") {
            EXPECT_EQ(e->file.FileInfo.Overwritten, owPartly);
        } else if (e->file.FileInfo.Overwritten == owNone) {
            EXPECT_EQ(RecoveredSha(e->file, out), row.sha256);
            ++whole;
        }
    }
    EXPECT_GT(whole, 10u);
    EXPECT_NE(GetDriveDamage(Drives.List[drive]).Reason.find("allocation table"), std::string::npos);
}

TEST_F(FATReader, AZeroedBootSectorIsReadFromItsBackup)
{
    const std::string image = CopyOf("fat32.img");
    Patch(image, 0, std::vector<uint8_t>(512, 0));
    const int32_t drive = AnalyseImage(image, fsFAT32);
    ASSERT_GE(drive, 0);
    EXPECT_NE(Find(EntriesOf(drive), "Docs/A rather long file name, with spaces.txt", false), nullptr);
    EXPECT_NE(GetDriveDamage(Drives.List[drive]).Reason.find("backup"), std::string::npos);
}

// Long-name parts whose checksum does not fit the short entry after them
// belong to another entry: the short name is shown.
TEST_F(FATReader, ALongNameIsTakenOnlyWhenItsChecksumMatches)
{
    const std::string image = CopyOf("fat12.img");
    const std::vector<uint8_t> data = ReadWholeFile(image);
    const std::string shortName = "ARATHE~1TXT";
    const auto it = std::search(data.begin(), data.end(), shortName.begin(), shortName.end());
    ASSERT_NE(it, data.end());
    Patch(image, (it - data.begin()) + 7, {'7'});
    const int32_t drive = AnalyseImage(image, fsFAT12);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    EXPECT_EQ(Find(entries, "Docs/A rather long file name, with spaces.txt", false), nullptr);
    EXPECT_NE(Find(entries, "Docs/ARATHE~7.txt", false), nullptr);
    // The other long names of the folder are untouched.
    EXPECT_NE(Find(entries, "Docs/NOTES.TXT", false), nullptr);
}

TEST_F(FATReader, ADeletedFAT32FolderAndFileAboveCluster65536AreFoundByTheirContent)
{
    const int32_t drive = AnalyseImage(FixturePath("fat32.img"), fsFAT32);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    const Entry* folder = Find(entries, "HIGHDIR", true, true);
    ASSERT_NE(folder, nullptr);
    EXPECT_GT(folder->file.FileInfo.FirstCluster, 65535) << "the lost high word was found again";
    EXPECT_NE(Find(entries, "HIGHDIR/HIGHFILE.TXT", true), nullptr);

    const Entry* photo = Find(entries, "PHOTO.JPG", true);
    ASSERT_NE(photo, nullptr);
    TFile file = photo->file;
    EXPECT_LT(file.FileInfo.FirstCluster, 65536);
    const TFileSystemReader* reader = GetFileSystemReader(fsFAT32);
    ASSERT_TRUE(reader && reader->PrepareRecovery);
    reader->PrepareRecovery({Drives.List[drive], drive}, file);
    ASSERT_FALSE(file.FileInfo.FirstClusters.empty());
    EXPECT_GT(file.FileInfo.FirstCluster, 65535);
    EXPECT_EQ(file.FileInfo.FirstCluster % 65536, photo->file.FileInfo.FirstCluster);
    // A second time changes nothing.
    const TInt64DynArray candidates = file.FileInfo.FirstClusters;
    reader->PrepareRecovery({Drives.List[drive], drive}, file);
    EXPECT_EQ(file.FileInfo.FirstClusters, candidates);
}

// The first-cluster candidates of a deleted FAT32 file are judged by the
// signature table: a Photoshop file (a type the table knows) is found where
// its header is; a JPEG whose own free cluster starts as a JPEG keeps it first,
// and the other place that does is still offered.
TEST_F(FATReader, FirstClusterCandidatesFollowTheSignatureTable)
{
    // The deleted entry in the root folder (cluster 2, 512-byte sectors, one sector per cluster).
    const std::vector<uint8_t> volume = ReadWholeFile(FixturePath("fat32.img"));
    ASSERT_GT(volume.size(), size_t(1) << 20);
    const auto le = [&](size_t at, int width) {
        uint64_t v = 0;
        for (int i = width - 1; i >= 0; --i) v = v << 8 | volume[at + size_t(i)];
        return int64_t(v);
    };
    ASSERT_EQ(le(11, 2), 512);
    ASSERT_EQ(le(13, 1), 1);
    const int64_t dataFirst = le(14, 2) + le(16, 1) * le(36, 4);
    const std::vector<uint8_t> name = {0xE5, 'H', 'O', 'T', 'O', ' ', ' ', ' ', 'J', 'P', 'G'};
    const auto root = volume.begin() + dataFirst * 512;
    const auto found = std::search(root, root + 65536, name.begin(), name.end());
    ASSERT_NE(found, root + 65536);
    const int64_t entry = found - volume.begin();
    const int64_t own = le(size_t(entry) + 26, 2), real = own + 65536;
    const auto clusterAt = [&](int64_t c) { return (dataFirst + c - 2) * 512; };
    const std::vector<uint8_t> psd = {'8', 'B', 'P', 'S', 0, 1};
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10};
    struct Case {
        const char* what;
        const char* ext;                   // the deleted entry's extension
        std::vector<std::pair<int64_t, std::vector<uint8_t>>> headers;  // written at clusters' starts
        TInt64DynArray candidates;
    } cases[] = {
        {"a type of the table only", "PSD", {{real, psd}}, {real}},
        {"its own cluster starts as its type", "JPG", {{own, jpeg}}, {own, real}},
    };
    const TFileSystemReader* reader = GetFileSystemReader(fsFAT32);
    ASSERT_TRUE(reader && reader->PrepareRecovery);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = CopyOf("fat32.img");
        Patch(image, entry + 8, {uint8_t(c.ext[0]), uint8_t(c.ext[1]), uint8_t(c.ext[2])});
        for (const auto& [cluster, header] : c.headers) Patch(image, clusterAt(cluster), header);
        Files.ClearAll();
        Drives.Clear();
        const int32_t drive = AnalyseImage(image, fsFAT32);
        ASSERT_GE(drive, 0);
        const auto entries = EntriesOf(drive);
        const Entry* e = Find(entries, std::string("PHOTO.") + c.ext, true);
        ASSERT_NE(e, nullptr);
        TFile file = e->file;
        reader->PrepareRecovery({Drives.List[drive], drive}, file);
        EXPECT_EQ(file.FileInfo.FirstClusters, c.candidates);
        EXPECT_EQ(file.FileInfo.FirstCluster, c.candidates.front());
    }
}

// A mounted FAT or exFAT volume (its mount point in place of a drive letter)
// takes its free size from the operating system, not from its own structures.
TEST_F(FATReader, AMountedVolumeTakesItsFreeSizeFromTheSystem)
{
    const std::string mountPoint = MakeTempDir("fatmounted");
    for (const auto& [fixture, fs] : {std::pair{"fat16.img", fsFAT16}, std::pair{"exfat.img", fsExFAT}}) {
        SCOPED_TRACE(fixture);
        const std::string path = FixturePath(fixture);
        TDriveInfo drive = ImageFileRecord(path, GetDeviceSize(path), 512, dtVolume);
        drive.FileSystem = fs;
        drive.DriveLetter = mountPoint;
        ASSERT_TRUE(fs == fsExFAT ? exFAT.GetDriveInfo(&drive) : FAT.GetDriveInfo(&drive, true));
        int64_t free = 0, blocks = 0;
        ASSERT_TRUE(GetFileSystemSpace(mountPoint, free, blocks));
        // The host's file system is shared: what others write meanwhile moves its free size a little.
        EXPECT_GT(drive.aFreeSize, GetDeviceSize(path));
        EXPECT_LT(std::llabs(drive.aFreeSize - free), int64_t(256) << 20);
    }
}

TEST_F(FATReader, TheRootListingDoesNotWalkSubFolders)
{
    TDriveInfo drive = ImageFileRecord(FixturePath("fat12.img"), GetDeviceSize(FixturePath("fat12.img")), 512, dtVolume);
    drive.FileSystem = fsFAT12;
    TFileArray root, all;
    GetDriveFiles(&drive, root, true, nullptr);
    GetDriveFiles(&drive, all, false, nullptr);
    ASSERT_FALSE(root.empty());
    for (const TFile& f : root) {
        EXPECT_EQ(f.ParentCluster, CLUSTER_ROOT_DIR);
        EXPECT_FALSE(f.FileInfo.blnDeleted);
    }
    EXPECT_GT(all.size(), root.size() + 10);
    // A listing that is asked to stop ends at once.
    TFileArray some;
    int calls = 0;
    GetDriveFiles(&drive, some, false, [&](PDriveInfo, const TFileArray&, bool& stop) { stop = ++calls == 3; });
    EXPECT_EQ(calls, 3);
}

// Truncated and scrambled copies analyse to an end, whatever they list.
TEST_F(FATReader, DamagedCopiesAnalyseWithoutHanging)
{
    for (const Volume& v : kVolumes) {
        SCOPED_TRACE(v.name);
        const std::string image = CopyOf(std::string(v.name) + ".img");
        const int64_t size = static_cast<int64_t>(fs::file_size(image));
        std::mt19937 rng(11);
        for (int round = 0; round < 4; ++round) {
            Files.ClearAll();
            Drives.Clear();
            // Noise over a random stretch of the metadata area, then a cut.
            std::vector<uint8_t> noise(4096);
            for (auto& b : noise) b = static_cast<uint8_t>(rng());
            Patch(image, int64_t(rng() % 64) * 512, noise);
            fs::resize_file(image, size - int64_t(round) * size / 5);
            AnalyseImage(image, v.fs);
            for (const Entry& e : EntriesOf(0)) {
                TByteDynArray data;
                ReadFileData(data, e.file, ADS_UNNAMED, 0, 65536);
                EXPECT_LE(int64_t(data.size()), e.file.FileInfo.aSize);
            }
        }
    }
}

// A boot sector that claims 4,281,139,199 sectors and 16,777,215 sectors per
// table (the values a fuzzer found) on the 34 MiB FAT32 fixture, the volume's
// length left to the boot sector: the table size is taken from where its
// second copy starts, the table holds no more entries than the image's
// sectors can, and the volume is reported cut.
TEST_F(FATReader, SizesTheBootSectorMakesUpAllocateOnlyWhatTheImageHolds)
{
    const std::string image = CopyOf("fat32.img");
    const int64_t size = static_cast<int64_t>(fs::file_size(image));
    Patch(image, 0x20, {0xFF, 0xFF, 0x2C, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
    TDriveInfo drive = ImageFileRecord(image, size, 512, dtVolume);
    drive.FileSystem = fsFAT32;
    drive.SectorsCount = 0;
    const int32_t n = Drives.Add(drive, false);
    ASSERT_GE(n, 0);
    AnalyseDrive(n);
    const TFATInfo& info = FATInfoOf(Drives.List[n]);
    EXPECT_LT(info.FATSize, 16777215);
    EXPECT_LE(info.ClusterCount, info.FATSize * 512 / 4 - 2);
    EXPECT_LE(int64_t(info.FATTable.size()), size / 4);
    const TDamageReport report = GetDriveDamage(Drives.List[n]);
    EXPECT_TRUE(report.Damaged);
    EXPECT_NE(report.Reason.find("table size damaged (16777215 sectors)"), std::string::npos) << report.Reason;
    EXPECT_NE(report.Reason.find("past the end of its source"), std::string::npos) << report.Reason;
}

// A FAT32 volume in use: deleted contiguous files beside a live chain that
// jumps over them, a deleted file written around live ones, and deleted files
// whose clusters later files took. Intact ones come back byte-exact, every one
// Sleuth Kit recovers exactly among them; reused ones are marked overwritten,
// and no deleted file left unmarked carries bytes that are not its own.
TEST_F(FATReader, DeletedFilesComeBackExactOrAreMarkedOverwritten)
{
    const std::string out = MakeTempDir("fatdeleted");
    const std::string image = FixturePath("fat32-deleted.img");
    ASSERT_FALSE(image.empty());
    const int32_t drive = AnalyseImage(image, fsFAT32);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    const std::vector<std::string> tsk = TskRecoveredShas(image, out + "/tsk");
    std::vector<std::string> intactShas;
    int64_t intact = 0, exact = 0, tskExact = 0, reused = 0;
    for (const auto& fields : engine_test::ReadManifestFields("fat32-deleted.manifest.tsv")) {
        const std::string& path = engine_test::Field(fields, 0);
        const std::string& sha = engine_test::Field(fields, 3);
        const bool deleted = engine_test::Field(fields, 4) == "1";
        const std::string& data = engine_test::Field(fields, 5);
        SCOPED_TRACE(path);
        const Entry* e = Find(entries, path, deleted);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->file.FileInfo.aSize, std::stoll(engine_test::Field(fields, 2)));
        const std::string got = RecoveredSha(e->file, out);
        const TOverwriteState state = e->file.FileInfo.Overwritten;
        if (!deleted) {
            EXPECT_EQ(got, sha);
            EXPECT_EQ(state, owNone);
        } else if (data.rfind("intact", 0) == 0) {
            ++intact;
            intactShas.push_back(sha);
            exact += got == sha;
            EXPECT_EQ(got, sha);
            // Written around live files, its place holds them too: it is read past them,
            // but nothing says they came after it.
            if (data == "intact") EXPECT_EQ(state, owNone);
            const bool tskGot = std::find(tsk.begin(), tsk.end(), sha) != tsk.end();
            tskExact += tskGot;
            if (tskGot) EXPECT_EQ(got, sha) << "Sleuth Kit recovers it exactly";
        } else {
            ++reused;
            EXPECT_EQ(state, data == "reused" ? owWhole : owPartly);
        }
    }
    EXPECT_EQ(intact, 8);
    EXPECT_EQ(reused, 5);
    EXPECT_EQ(exact, intact);
    if (!tsk.empty()) EXPECT_LE(tskExact, exact);
    std::printf("fat32-deleted: %lld of %lld intact deleted files byte-exact; tsk_recover -e: %s\n",
                static_cast<long long>(exact), static_cast<long long>(intact),
                tsk.empty() ? "not installed" : std::to_string(tskExact).c_str());
    // Deleted files not in the manifest (their clusters went to later files) are marked too.
    for (const Entry& e : entries) {
        const TFileInfo& f = e.file.FileInfo;
        if (!f.blnDeleted || f.blnFolder || f.aSize == 0 || f.Overwritten != owNone) continue;
        SCOPED_TRACE(e.path);
        const std::string got = RecoveredSha(e.file, out);
        EXPECT_NE(std::find(intactShas.begin(), intactShas.end(), got), intactShas.end());
    }
}

// A deleted file whose cluster a later file took, the later one written
// around a live file and deleted in its turn: the victim's place and the
// later file's in line do not meet, but the later file is read on past the
// live one into the victim's cluster.
TEST_F(FATReader, ADeletedFileALaterDeletedOneWasWrittenAroundIntoIsMarked)
{
    const int32_t drive = AnalyseImage(FixturePath("fat16-overlaps.img"), fsFAT16);
    ASSERT_GE(drive, 0);
    ExpectOverlapStates(EntriesOf(drive), MakeTempDir("fatoverlaps"));
}

// A deleted file that starts as its type does, and a later one written
// around it while it was live whose clusters in line run over it: the later
// one is read over the typed file's bytes and is marked, the typed file is
// whole; so too when both were made within the same two-second time. A
// deleted photo a later one was written over from the same first cluster
// does not take the later one's header for its own: it is overwritten.
TEST_F(FATReader, ADeletedFileThatStartsAsItsTypeIsWholeAndTheLaterOneReadOverItIsMarked)
{
    const int32_t drive = AnalyseImage(FixturePath("fat16-headers.img"), fsFAT16);
    ASSERT_GE(drive, 0);
    EXPECT_EQ(ExpectManifestStates(EntriesOf(drive), "fat16-headers.manifest.tsv", MakeTempDir("fatheaders")), 6);
}

// A user's folder as a volume in use leaves it: fillers in the holes junk
// left at the volume's start, deleted in their turn and taken by later live
// files written through the holes; a draft, a photo, a folder of three files
// and more deleted last. The fillers are overwritten; the files deleted last,
// whose every byte is in place, stay plainly deleted and come back exact.
TEST_F(FATReader, IntactDeletedFilesOfAUsersFolderStayPlainlyDeleted)
{
    for (const Volume& v : {Volume{"fat12-user", fsFAT12}, Volume{"fat16-user", fsFAT16}}) {
        SCOPED_TRACE(v.name);
        Files.ClearAll();
        Drives.Clear();
        const int32_t drive = AnalyseImage(FixturePath(std::string(v.name) + ".img"), v.fs);
        ASSERT_GE(drive, 0);
        EXPECT_EQ(ExpectManifestStates(EntriesOf(drive), std::string(v.name) + ".manifest.tsv", MakeTempDir("fatuser")), 18);
    }
}

// Deleted FAT32 files past cluster 65,535 whose entries lost the high
// cluster word name a cluster that a live file holds: the listing finds where
// they start, and judges them by the clusters they are read from there.
TEST_F(FATReader, ADeletedFileWhoseHighWordWasLostIsJudgedWhereItIsRead)
{
    const int32_t drive = AnalyseImage(FixturePath("fat32-moved.img"), fsFAT32);
    ASSERT_GE(drive, 0);
    EXPECT_EQ(ExpectManifestStates(EntriesOf(drive), "fat32-moved.manifest.tsv", MakeTempDir("fatmoved")), 3);
}

// A short name that no FAT driver writes costs that entry only: the entries
// after it in the same sector are listed, the volume is reported damaged, and
// the listing holds at least what Sleuth Kit's does.
TEST_F(FATReader, ADamagedShortNameCostsOnlyItsEntry)
{
    struct Case {
        const char* image;
        TFileSystem fs;
        const char* shortName;
        std::vector<const char*> after;  // live files later in the same sector
    } cases[] = {
        {"fat32.img", fsFAT32, "GAP1    BIN", {"frag/gap3.bin", "frag/gap5.bin"}},
        {"fat16.img", fsFAT16, "README  TXT", {"empty.txt", "frag/gap3.bin"}},  // the fixed root area
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        Files.ClearAll();
        Drives.Clear();
        const int32_t whole = AnalyseImage(FixturePath(c.image), c.fs);
        ASSERT_GE(whole, 0);
        const size_t wholeCount = EntriesOf(whole).size();
        Files.ClearAll();
        Drives.Clear();
        const std::string image = CopyOf(c.image);
        const std::vector<uint8_t> data = ReadWholeFile(image);
        const std::string name = c.shortName;
        auto it = std::search(data.begin(), data.end(), name.begin(), name.end());
        while (it != data.end() && (it - data.begin()) % 32 != 0)
            it = std::search(it + 1, data.end(), name.begin(), name.end());
        ASSERT_NE(it, data.end());
        Patch(image, (it - data.begin()) + 2, {'*'});
        const int32_t drive = AnalyseImage(image, c.fs);
        ASSERT_GE(drive, 0);
        const auto entries = EntriesOf(drive);
        for (const char* path : c.after) EXPECT_NE(Find(entries, path, false), nullptr) << path;
        EXPECT_EQ(entries.size() + 1, wholeCount);
        const TDamageReport report = GetDriveDamage(Drives.List[drive]);
        EXPECT_TRUE(report.Damaged);
        EXPECT_NE(report.Reason.find("damaged directory entries"), std::string::npos) << report.Reason;
        const int64_t fls = FlsListed(image);
        if (fls >= 0) EXPECT_GE(int64_t(entries.size()), fls);
        std::printf("%s with a damaged short name: %zu listed, fls %s\n", c.image, entries.size(),
                    fls < 0 ? "not installed" : std::to_string(fls).c_str());
    }
}

// A live folder whose entry leads to a cluster that holds no folder start
// (a boot sector that moves the data area, zeroed folder clusters) costs what
// the folder held: the volume is reported damaged, never an empty success,
// and the listing still holds at least what Sleuth Kit's does.
TEST_F(FATReader, ALiveFolderWithoutItsStartIsDamage)
{
    struct Case {
        const char* what;
        const char* image;
        TFileSystem fs;
        int64_t at;
        std::vector<uint8_t> bytes;
        bool likeFls;  // Sleuth Kit reads a root area this large through the folders after it
    } cases[] = {
        {"root area halved", "fat16.img", fsFAT16, 17, {0x00, 0x01}, true},
        {"root area far too large", "fat12.img", fsFAT12, 17, {0xE0, 0x80}, false},
        {"folder clusters zeroed", "fat16.img", fsFAT16, 84 * 512, std::vector<uint8_t>(256 * 512, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Files.ClearAll();
        Drives.Clear();
        const std::string image = CopyOf(c.image);
        Patch(image, c.at, c.bytes);
        const int32_t drive = AnalyseImage(image, c.fs);
        ASSERT_GE(drive, 0);
        const TDamageReport report = GetDriveDamage(Drives.List[drive]);
        EXPECT_TRUE(report.Damaged);
        EXPECT_NE(report.Reason.find("folders whose first cluster holds no folder"), std::string::npos) << report.Reason;
        const int64_t listed = int64_t(EntriesOf(drive).size());
        const int64_t fls = FlsListed(image);
        if (fls >= 0 && c.likeFls) EXPECT_GE(listed, fls);
        std::printf("%s, %s: %lld listed, fls %s\n", c.image, c.what, static_cast<long long>(listed),
                    fls < 0 ? "not installed" : std::to_string(fls).c_str());
    }
}

TEST(FATDecoders, DatesAndChecksums)
{
    // 2021-06-15 13:45:30 and 1.5 s of 10 ms steps.
    const TDateTime t = FATDateTimeToDateTime((41 << 9) | (6 << 5) | 15, (13 << 11) | (45 << 5) | 15, 150);
    EXPECT_NEAR(t, EncodeDateTime(2021, 6, 15, 13, 45, 31, 500), 1e-9);
    EXPECT_EQ(FATDateTimeToDateTime(0, 1234, 0), 0);
    EXPECT_EQ(FATDateTimeToDateTime((41 << 9) | (13 << 5) | 1, 0, 0), 0) << "month 13";
    const uint8_t name[11] = {'R', 'E', 'P', 'O', 'R', 'T', ' ', ' ', 'T', 'X', 'T'};
    uint8_t sum = 0;
    for (uint8_t c : name) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
    EXPECT_EQ(FATShortNameChecksum(name), sum);
}

}  // namespace
