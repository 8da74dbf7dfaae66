/*
 * Checks the table of file system readers from three sides: the built-in rows and their lookups, a
 * small made-up file system joined through one row, and area maps of real FAT and ext images. The
 * fixture adds its row to the shared table before a test and takes it out afterwards, since the
 * row's functions point back into the fixture. Its tests build an image, recognise and analyse it,
 * then read files through the engine's general calls. Two of them swap in a row whose methods
 * throw, and compare the answers, the noted faults and the drive's damage report.
 */
#include "engine/base/e_uReaderTable.h"
#include "engine/drives/e_uDriveDamage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <stdexcept>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/base/e_uCaught.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/base/e_uReaderState.h"
#include "engine/drives/e_uRecognition.h"
#include "engine/btrfs/e_uBtrfs.h"
#include "engine/ext/e_uExtX.h"
#include "engine/fat/e_uFAT.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/ufs/e_uUFS.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"

namespace {

// Every value a built-in reader names is served by exactly one row, under one name.
TEST(ReaderTable, EveryFileSystemHasOneRowAndOneName)
{
    std::set<std::string> names;
    int served = 0;
    for (int value = 1; value < FILE_SYSTEM_LIMIT; ++value) {
        const auto fs = static_cast<TFileSystem>(value);
        const TFileSystemReader* row = GetFileSystemReader(fs);
        if (!row) continue;
        ++served;
        EXPECT_TRUE(row->Serves(fs));
        // insert().second is false for a name already in the set, so two values sharing one name
        // fail here.
        EXPECT_TRUE(names.insert(FileSystemName(fs)).second) << FileSystemName(fs);
        EXPECT_EQ(FileSystemByName(FileSystemName(fs)), fs);
    }
    // This counts values, not rows: Ext2, Ext3 and Ext4 add three although one row serves them. A
    // test row left in the table would raise the number.
    EXPECT_EQ(served, 17) << "FAT12/16/32, exFAT, NTFS, ReFS, APFS, HFS+, Ext2/3/4, XFS, Btrfs, ReiserFS, UFS1/2, Hikvision";
    EXPECT_EQ(GetFileSystemReader(fsUnknown), nullptr);
    EXPECT_EQ(GetFileSystemReader(fsExt2), GetFileSystemReader(fsExt4));
    EXPECT_EQ(GetFileSystemReader(fsUFS1), GetFileSystemReader(fsUFS2));
    EXPECT_EQ(FileSystemGroupName(fsFAT16), "FAT");
    EXPECT_EQ(FileSystemGroup(fsFAT32), FileSystemGroup(fsFAT12));
    EXPECT_EQ(FileSystemGroupName(fsNTFS), "NTFS");
    EXPECT_EQ(FileSystemByMountType("ntfs3"), fsNTFS);
    EXPECT_EQ(FileSystemByMountType("ext4"), fsExt4);
    EXPECT_EQ(FileSystemByMBRType(0x0C), fsFAT32);
    // MBR type 0x83 stands for Linux volumes in general, so it cannot settle on one file system.
    EXPECT_EQ(FileSystemByMBRType(0x83), fsUnknown);
    EXPECT_TRUE(HaveClusters(fsNTFS));
    EXPECT_TRUE(HaveBlocks(fsExt4));
    EXPECT_FALSE(HaveClustersOrBlocks(fsBtrfs));
    EXPECT_TRUE(FilesHaveAttributes(fsNTFS));
    EXPECT_FALSE(FilesHaveAttributes(fsExt4));

    // A number taken, out of range or unknown is refused.
    TFileSystemReader clash;
    clash.Variants = {{fsNTFS, "NTFS again"}};
    EXPECT_FALSE(AddFileSystemReader(clash));
    clash.Variants = {{static_cast<TFileSystem>(FILE_SYSTEM_LIMIT), "too far"}};
    EXPECT_FALSE(AddFileSystemReader(clash));
    clash.Variants = {{fsUnknown, "none"}};
    EXPECT_FALSE(AddFileSystemReader(clash));
}

// A file system of this test's own, joined to the table the way every reader
// is: its folder fills one row, and one call adds it. Nothing in the core
// names it, yet recognition, the drive list, the analysis driver and the
// catalog's data routine reach it.
constexpr TFileSystem fsTestFS = TFileSystem(30);
// Eight characters without a terminating zero, so sizeof kMagic is exactly the number of bytes to
// copy and compare.
constexpr char kMagic[8] = {'T', 'W', 'T', 'E', 'S', 'T', 'F', 'S'};

struct TTestFSVolume {
    int64_t Files = 0;  // the reader's state for a drive, read from its superblock
};

// Joins the made-up reader to the engine for the length of one test. The row's lambdas capture
// this, so the row must not stay in the table once the fixture is gone.
class ExampleReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The catalog and the drive list are shared by the whole process; counts and drive numbers
        // below rely on both starting empty.
        Files.ClearAll();
        Drives.Clear();
        OnChangeAnalysingStatus = [](int32_t, bool status) { IsAnalysing = status; };
        ASSERT_TRUE(AddFileSystemReader(Row()));
    }
    void TearDown() override
    {
        // Removal goes by file system value, so it also takes out a failing row that a test put in
        // place of the first one.
        RemoveFileSystemReader(fsTestFS);
        Files.ClearAll();
        Drives.Clear();
        OnChangeAnalysingStatus = nullptr;
        CloseDeviceHandles();
    }

    // The superblock lies 1024 bytes in: magic, then the number of files; each
    // file is one 512-byte sector after the superblock's, its name in the sector.
    TFileSystemReader Row()
    {
        TFileSystemReader row;
        row.Variants = {{fsTestFS, "TestFS"}};
        row.MountTypes = {{"testfs", fsTestFS}};
        row.AllocationUnit = auBlocks;
        // The probe names no signatures, so no first look rules a sector out and Test alone
        // decides.
        TRecognitionProbe probe;
        probe.Order = 5;
        probe.StructureOffset = 1024;
        probe.Test = [](std::span<const uint8_t> buf, int64_t at) {
            // The place passed in is already that of the structure, so 1024 is not added again.
            // The length is checked first, or memcmp could read past the buffer: with 1030 bytes,
            // 1024 + 16 exceeds the size and the answer is fsUnknown.
            const bool holds = at + 16 <= static_cast<int64_t>(buf.size()) &&
                               std::memcmp(buf.data() + at, kMagic, sizeof kMagic) == 0;
            return holds ? fsTestFS : fsUnknown;
        };
        row.Probes.push_back(probe);
        row.ForgetDrive = [this](uint64_t identity) { state_.Forget(identity); };
        row.GetDriveInfo = [this](TDriveContext d) { return Describe(d.Drive); };
        row.AnalyseSystem = [this](TDriveContext d) {
            // Reading the superblock again also makes sure the drive has state before its count is
            // used. A failed read leaves the drive without files and without the aiFull mark.
            if (!Describe(d.Drive)) return;
            const int64_t count = state_.For(d.Drive).Files;
            for (int64_t i = 0; i < count; ++i) {
                TFileInfo info;
                TFiles::ClearInfo(info, d.Number);
                info.blnFolder = false;
                // The file's place is kept as a sector relative to the volume: sector 2 holds the
                // superblock, so file 0 is in sector 3. GetFileData adds the drive's first sector
                // to it.
                info.FirstCluster = 3 + i;
                info.aSize = 512;
                info.strName = "file" + std::to_string(i);
                Files.Add(info, CLUSTER_ROOT_DIR, true);
            }
            d.Drive.Analysed = aiFull;
        };
        row.GetFileData = [](TDriveContext d, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                             int32_t, int32_t, TReadReport*) {
            TByteDynArray sector(512);
            ReadSectors(&d.Drive, d.Drive.FirstSector + file.FileInfo.FirstCluster, 1, sector.data());
            // Cuts the request to what the one sector holds after start: start 0 and size 4 give 4
            // bytes, start 510 and size 4 give 2.
            const int64_t n = std::max<int64_t>(0, std::min<int64_t>(size, 512 - start));
            result.assign(sector.begin() + start, sector.begin() + start + n);
        };
        return row;
    }

    // Reads the superblock at sector 2, which is byte 1024, and stores the file count found 8
    // bytes in, right after the magic. State is made only once the read succeeds.
    bool Describe(TDriveInfo& drive)
    {
        TByteDynArray sector(512);
        if (ReadSectors(&drive, drive.FirstSector + 2, 1, sector.data()) <= 0) return false;
        state_.For(drive).Files = ReadBufferValue(sector, boLittleEndian, 8, 4);
        return true;
    }

    // Builds an image of two empty sectors, the superblock and one sector for each file, which
    // starts with its own letter and is zero otherwise. Three files give 6 * 512 = 3072 bytes,
    // with 'a' at 1536, 'b' at 2048 and 'c' at 2560.
    std::string MakeVolume(int files)
    {
        TByteDynArray image(size_t(3 + files) * 512, 0);
        std::memcpy(image.data() + 1024, kMagic, sizeof kMagic);
        WriteBufferValue(image, 1024 + 8, 4, files);
        for (int i = 0; i < files; ++i) image[size_t(3 + i) * 512] = static_cast<uint8_t>('a' + i);
        const std::string path = MakeTempDir("testfs") + "/volume.img";
        WriteWholeFile(path, image);
        return path;
    }

    // Keyed by drive identity and filled by Describe; it has to outlive the row whose functions
    // use it.
    TPerDriveState<TTestFSVolume> state_;
};

TEST_F(ExampleReader, JoinsRecognitionAnalysisAndDataThroughItsRowAlone)
{
    TDriveInfo drive;
    ASSERT_TRUE(DescribeImageVolume(MakeVolume(3), drive));
    EXPECT_EQ(drive.FileSystem, fsTestFS);
    EXPECT_EQ(TDrives::GetSystemNameBySystem(fsTestFS, false), "TestFS");
    EXPECT_EQ(FileSystemByMountType("testfs"), fsTestFS);
    EXPECT_TRUE(HaveBlocks(fsTestFS));

    const int32_t n = Drives.Add(drive, false);
    AnalyseDrive(n);
    ASSERT_EQ(state_.Count(), 1u) << "the reader keeps what it learnt of the drive";
    EXPECT_EQ(Drives.List[n].Analysed, aiFull);
    const TInt64DynArray children = GetParentClusters(n, CLUSTER_ROOT_DIR);
    ASSERT_EQ(children.size(), 3u);
    TByteDynArray data;
    // The second child has FirstCluster 4, byte 2048 of the image, where MakeVolume put 'b'; the
    // next three bytes are the sector's zeros.
    ReadFileData(data, Files.Get(children[1]), ADS_UNNAMED, 0, 4);
    EXPECT_EQ(data, (TByteDynArray{'b', 0, 0, 0}));

    // Clearing the list must reach the row's ForgetDrive, the one hook that drops the state.
    Drives.Clear();
    EXPECT_EQ(state_.Count(), 0u) << "a drive that leaves the list leaves the reader's state";
}

}  // namespace

namespace {

// The reader's methods fail: the table's dispatch catches each fault once,
// names the reader, the method and what was thrown, and answers with the
// method's neutral result.
TEST_F(ExampleReader, FaultsOfItsMethodsAreCaughtNamedAndAnsweredNeutrally)
{
    TDriveInfo drive;
    ASSERT_TRUE(DescribeImageVolume(MakeVolume(2), drive));
    const int32_t n = Drives.Add(drive, false);
    // The analysis runs with the working row, because the failing calls below need a listed drive
    // and a real file to ask about.
    AnalyseDrive(n);
    const TInt64DynArray children = GetParentClusters(n, CLUSTER_ROOT_DIR);
    ASSERT_EQ(children.size(), 2u);
    const TFile file = Files.Get(children[0]);

    // Starts from the working row, so hooks not replaced below still work and the probe keeps its
    // order and offset.
    TFileSystemReader failing = Row();
    failing.Probes[0].Test = [](std::span<const uint8_t>, int64_t) -> TFileSystem {
        throw std::runtime_error("probe read past");
    };
    failing.GetFiles = [](TDriveContext, TFileArray& result, bool, const TOnFilesGotten&) {
        // Something is put into the result before the throw, here and in three hooks below, so
        // that an empty result afterwards proves the dispatch discards partial answers.
        result.emplace_back();
        throw std::runtime_error("walk broke");
    };
    failing.GetFileData = [](TDriveContext, TByteDynArray& result, const TFile&, int64_t, int64_t, int32_t, int32_t,
                             TReadReport*) {
        result.assign(8, 1);
        throw std::out_of_range("past the run");
    };
    failing.GetFileFragments = [](TDriveContext, const TFile&, TFileFragments& result, bool&, int32_t) {
        result.push_back({1, 0, 1});
        // An int is no std::exception and carries no text, so the fault is expected under the word
        // "unknown".
        throw 7;
    };
    failing.FillADS = [](TDriveContext, const TFile&, TADSDynArray&) { throw std::bad_alloc(); };
    failing.GetSizeOnDisk = [](TDriveContext, const TFile&) -> int64_t { throw std::runtime_error("no runs"); };
    failing.GetSectorsPerCluster = [](const TDriveInfo&, int64_t&) -> bool { throw std::length_error("huge"); };
    failing.GetAreas = [](TDriveContext, TVolumeAreas& result) -> bool {
        result.Roots.emplace_back();
        throw std::runtime_error("group count");
    };
    ReplaceFileSystemReader(fsTestFS, failing);
    // Starts the list of faults from nothing, as the checks below expect exactly one for each
    // failing call.
    ClearNotedFaults();

    TByteDynArray boot(4096, 0);
    // With the magic in place, a working probe would accept this buffer, so the refusal comes from
    // the throw.
    std::memcpy(boot.data() + 1024, kMagic, sizeof kMagic);
    TFileSystem found = fsUnknown;
    EXPECT_FALSE(IsPartition(boot, 0, 512, found, true));
    TFileArray files;
    GetDriveFiles(&Drives.List[n], files, false, nullptr);
    EXPECT_TRUE(files.empty()) << "no partial listing";
    TByteDynArray data;
    ReadFileData(data, file, ADS_UNNAMED, 0, 4);
    EXPECT_TRUE(data.empty());
    TFileFragments fragments;
    bool resident = false;
    GetFileFragments(file, fragments, resident, ADS_UNNAMED);
    EXPECT_TRUE(fragments.empty());
    TADSDynArray streams;
    FillADS(file, streams);
    EXPECT_TRUE(streams.empty());
    EXPECT_EQ(GetFileSizeOnDisk(file), 512) << "the file's size when the reader cannot tell";
    int64_t spc = 0;
    EXPECT_FALSE(Drives.GetSectorsPerCluster(Drives.List[n], spc));
    TVolumeAreas areas;
    EXPECT_FALSE(GetVolumeAreas(Drives.List[n], areas));
    EXPECT_TRUE(areas.Roots.empty()) << "no partial map";

    // Listed in the order of the calls above, because the faults are compared by position. Only
    // the probe has no drive: it is given a bare buffer, so its fault carries identity 0.
    const struct {
        const char* method;
        const char* what;
        bool onDrive;
    } expected[] = {
        {"Probe.Test", "probe read past", false}, {"GetFiles", "walk broke", true},
        {"GetFileData", "past the run", true},    {"GetFileFragments", "unknown", true},
        {"FillADS", "std::bad_alloc", true},      {"GetSizeOnDisk", "no runs", true},
        {"GetSectorsPerCluster", "huge", true},   {"GetAreas", "group count", true},
    };
    const std::vector<TFault> faults = NotedFaults();
    // Has to stop the test on a mismatch, since the loop indexes expected by the number of faults.
    ASSERT_EQ(faults.size(), std::size(expected));
    for (size_t i = 0; i < faults.size(); ++i) {
        SCOPED_TRACE(expected[i].method);
        EXPECT_EQ(faults[i].Source, "TestFS");
        EXPECT_EQ(faults[i].Routine, expected[i].method);
        EXPECT_EQ(faults[i].What, expected[i].what);
        EXPECT_EQ(faults[i].Drive, expected[i].onDrive ? Drives.List[n].Identity : 0u);
    }
    const TDamageReport damage = GetDriveDamage(Drives.List[n]);
    EXPECT_TRUE(damage.Damaged);
    // Searched for rather than compared whole, as seven faults were noted on this drive.
    EXPECT_NE(damage.Reason.find("TestFS GetFiles: walk broke"), std::string::npos) << damage.Reason;
    ClearNotedFaults();
}

// A failed analysis is named in the drive's damage report until the drive is
// analysed again; the count keeps every fault.
TEST_F(ExampleReader, AFailedAnalysisIsDamageUntilTheNextAnalysis)
{
    TDriveInfo drive;
    ASSERT_TRUE(DescribeImageVolume(MakeVolume(1), drive));
    const int32_t n = Drives.Add(drive, false);
    ClearNotedFaults();
    TFileSystemReader failing = Row();
    failing.AnalyseSystem = [](TDriveContext) { throw std::runtime_error("superblock vanished"); };
    // The replaced row is handed back and kept, so that the same working reader can be restored
    // below.
    TFileSystemReader working = ReplaceFileSystemReader(fsTestFS, failing);

    AnalyseDrive(n);
    TDamageReport damage = GetDriveDamage(Drives.List[n]);
    EXPECT_TRUE(damage.Damaged);
    EXPECT_EQ(damage.Reason, "TestFS AnalyseSystem: superblock vanished");

    ReplaceFileSystemReader(fsTestFS, working);
    AnalyseDrive(n);
    EXPECT_FALSE(GetDriveDamage(Drives.List[n]).Damaged);
    EXPECT_EQ(GetParentClusters(n, CLUSTER_ROOT_DIR).size(), 1u);
    // The second analysis clears the damage but not the count, which still holds the first
    // failure.
    EXPECT_EQ(NotedFaultCount(), 1);
    ClearNotedFaults();
}

}  // namespace

namespace {

// A volume's area map comes from its reader's row: the rows land on the
// structures they name.
TEST(ReaderTableAreas, FATAndExtMapsComeFromTheirRows)
{
    struct Case {
        const char* fixture;
        TTableState kind;
        size_t roots;
        int64_t magicAt;  // a signature in the first row of the first listed copy: byte in the row's sector
        std::vector<uint8_t> magic;
    };
    // Bytes 0x55 0xAA end a boot sector at 510; the ext magic 0xEF53 lies 56 bytes into the
    // superblock, stored low byte first.
    const Case cases[] = {
        {"fat32.img", tsFAT, 4, 510, {0x55, 0xAA}},
        {"ext4.img", tsExtX, 7, 56, {0x53, 0xEF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        engine_test::EngineState state;
        const std::string path = FixturePath(c.fixture);
        ASSERT_FALSE(path.empty());
        const int32_t n = Drives.Add(ImageFileRecord(path, GetDeviceSize(path), 512, dtVolume), false);
        ASSERT_GE(n, 0);
        // The record is made from path, size, sector size and type alone, so the volume is looked
        // at before its areas are asked for.
        Drives.GetInfo(n, true, true, false);
        TVolumeAreas areas;
        ASSERT_TRUE(GetVolumeAreas(Drives.List[size_t(n)], areas));
        EXPECT_EQ(areas.Kind, c.kind);
        ASSERT_EQ(areas.Roots.size(), c.roots);
        const std::vector<uint8_t> image = ReadWholeFile(path);
        // FAT: the boot sector and its copy; ext: the superblock and its backups.
        const TAreaRoot& copies = areas.Roots[c.kind == tsFAT ? 0 : 1];
        // At least two copies, so that the loop checks a backup's place and not just the
        // primary's.
        ASSERT_GE(copies.Children.size(), 2u);
        for (const TAreaRows& rows : copies.Children) {
            ASSERT_GE(rows.Byte, 0);
            // The image is a bare volume, so a row's byte is also an offset in the file. An ext
            // superblock at 1024 puts the magic at 1080.
            const int64_t at = rows.Byte + c.magicAt;
            ASSERT_LE(at + int64_t(c.magic.size()), int64_t(image.size()));
            EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), image.begin() + at)) << "row at byte " << rows.Byte;
        }
    }
}

}  // namespace
