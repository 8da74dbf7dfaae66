// The recovery walk over the bridge: fixture images recovered byte-exact
// through it; collisions with files already in the output folder; names and
// folder cycles from damaged media; stop; a full target; the bridge's neutral
// answers.
#include "engine/recovery/e_uRecoveryWalk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "engine/discovery/e_uDiskImages.h"
#include "engine/recovery/e_uFileWriter.h"
#include "engine/recovery/e_uRecoveryMasterLink.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uUnicode.h"
#include "tests/engine/ntfs/ntfs_data_support.h"
#include "tests/support/Sha256.h"

using namespace ntfs_data_test;
namespace fs = std::filesystem;

namespace {

std::string ReadText(const std::string& path)
{
    const auto bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Every regular file below folder, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& folder)
{
    std::set<std::string> result;
    // Folders are not listed, so an empty folder left behind does not show here; a test that cares
    // about one has to ask for it by fs::exists.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) result.insert(fs::relative(e.path(), folder).string());
    return result;
}

// The children of a drive's root, without the NTFS system-data folder.
TSelectedFiles RootSelection(int32_t drive)
{
    TSelectedFiles selection;
    for (int64_t n : GetParentClusters(drive, CLUSTER_ROOT_DIR))
        if (Files.FirstCluster(n) != CLUSTER_NTFS_SYSTEM_DATA) selection.push_back({int32_t(n), Files.IsDeleted(n)});
    return selection;
}

// The recovery flag and the NTFS data are global, so TearDown resets them even when an ASSERT has
// left the test early; otherwise they would leak into the next test.
class FixtureRecovery : public ::testing::Test {
protected:
    void SetUp() override { out_ = MakeTempDir("walk-fixture"); }
    void TearDown() override
    {
        IsRecovering = false;
        NTFS.ClearMemory();
    }
    ntfs_test::EngineState state_;
    std::string out_;
};

// An ext4 image (mkfs.ext4 -d, deletions through the kernel): names Windows
// refuses, two Report.txt, ".hidden", deleted files, all byte-exact.
TEST_F(FixtureRecovery, Ext4NamesAndDeletedFilesAreRecoveredByteExact)
{
    for (const char* image : {"ext4-names"}) {
        SCOPED_TRACE(image);
        Files.ClearAll();
        Drives.Clear();
        const std::string path = FixturePath(std::string(image) + ".img");
        TDriveInfo described;
        ASSERT_TRUE(DescribeImageVolume(path, described));
        const int32_t drive = Drives.Add(described, false);
        AnalyseDrive(drive);
        ASSERT_EQ(Drives.List[drive].Analysed, aiFull);
        const std::string folder = out_ + "/" + image;
        IsRecovering = true;
        // The three options are, in order, the output folder, whether the folders of the source
        // are kept below it, and whether alternate streams are saved.
        TRecoveryWalk walk(RecoveryMasterLink, {folder, true, false});
        const TRecoveryResult result = walk.Save(RootSelection(drive), {});
        EXPECT_TRUE(result.Succeeded()) << result.Error;
        int deleted = 0;
        // The fields used are 0 for the path, 1 for the kind, 3 for the SHA-256 and 4 for "1" on a
        // deleted file.
        for (const auto& row : engine_test::ReadManifestFields(std::string(image) + ".manifest.tsv")) {
            if (engine_test::Field(row, 1) != "file") continue;
            SCOPED_TRACE(engine_test::Field(row, 0));
            EXPECT_EQ(Sha256OfFile(folder + "/" + engine_test::Field(row, 0)), engine_test::Field(row, 3));
            deleted += engine_test::Field(row, 4) == "1";
        }
        // Without this the test would still pass if the manifest held no deleted file, and so
        // would prove nothing about them.
        EXPECT_GT(deleted, 0);
    }
}

// A small tmpfs as the target of files from 15 bytes to several MiB: a file
// that does not fit is removed and named, and the run goes on with the files
// that still fit. Every file is either on the target whole or named.
TEST_F(FixtureRecovery, AFullTargetNamesEachFileThatDidNotFitAndWritesTheOthers)
{
    const std::string mountPoint = out_ + "/small";
    fs::create_directories(mountPoint);
    // Mounting needs rights that an ordinary user lacks, so a refusal skips the test instead of
    // failing it. The limit of 1 MiB lies below the largest files of the fixture, which is what
    // fills the target.
    if (::mount("tarnwick-test", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    const int32_t drive = AnalyseImage(FixturePath("ntfs-data.img"));
    ASSERT_GE(drive, 0);
    // One round with four writers and one with none: which large file finds room may differ
    // between them, but the rules checked below have to hold in both.
    for (int writers : {4, 0}) {
        SCOPED_TRACE(writers);
        const std::string out = mountPoint + "/out" + std::to_string(writers);
        IsRecovering = true;
        TRecoveryOptions options;
        options.OutputFolder = out;
        options.Writers = writers;
        TRecoveryWalk walk(RecoveryMasterLink, options);
        const TRecoveryResult result = walk.Save(RootSelection(drive), {});
        EXPECT_FALSE(result.Succeeded());
        EXPECT_FALSE(result.Stopped);
        // Running out of room belongs to the single file. Error is kept for what ends the run, so
        // it stays empty while Failed fills up.
        EXPECT_TRUE(result.Error.empty()) << "a full target does not end the run: " << result.Error;
        ASSERT_FALSE(result.Failed.empty());
        std::set<std::string> named;
        for (const TRecoveryNote& n : result.Failed) {
            EXPECT_FALSE(fs::exists(n.Path)) << "nothing of a file that did not fit is left: " << n.Path;
            EXPECT_FALSE(n.Reason.empty()) << n.Path;
            // The path is made relative to the output folder, so it can be compared with the
            // manifest's paths and with what FilesBelow returns.
            named.insert(fs::relative(n.Path, out).string());
        }
        const std::set<std::string> onDisk = FilesBelow(out);
        EXPECT_EQ(onDisk.size(), size_t(result.FilesWritten));
        int64_t bytes = 0;
        for (const ManifestRow& row : ReadManifest("ntfs-data.manifest.tsv")) {
            if (row.kind != "file") continue;
            SCOPED_TRACE(row.path);
            // Both counts are 0 or 1, so "not equal" says that exactly one of the two sets holds
            // the file.
            EXPECT_NE(onDisk.count(row.path), named.count(row.path)) << "written whole or named, never both or neither";
            if (onDisk.count(row.path)) {
                EXPECT_EQ(Sha256OfFile(out + "/" + row.path), row.sha256);
                bytes += row.size;
            }
            // The small files all fit, whichever large file filled the target before them.
            if (row.size < 4096) EXPECT_EQ(onDisk.count(row.path), 1u);
        }
        // The sum runs over the files found on the target, so bytes written for a file that was
        // removed again must not be in the total. OtherBytes stays 0 because a failed file is
        // neither incomplete nor overwritten.
        EXPECT_EQ(result.BytesWritten, bytes);
        EXPECT_EQ(result.OtherBytes, 0);
        // Empties the small file system, so the round without writers starts with the full 1 MiB
        // again.
        fs::remove_all(out);
    }
    ::umount2(mountPoint.c_str(), MNT_DETACH);
}

// SIGTERM in the middle of a file: the run stops as after Stop. The file
// being written is removed and named; every file left on the target is whole.
TEST_F(FixtureRecovery, ASignalStopsTheRunAndLeavesNoFileCutShort)
{
    struct sigaction oldInt {}, oldTerm {};
    ::sigaction(SIGINT, nullptr, &oldInt);
    ::sigaction(SIGTERM, nullptr, &oldTerm);
    // Signal handlers belong to the whole process, hence the two saved above and put back after
    // the run. A stop still noted from earlier is cleared before the walk starts, or it would end
    // at once.
    InstallStopSignals();
    ClearStopSignal();
    // The walk looks at IsRecovering, not at the signal. This hook, called while the walk works,
    // turns the noted signal into the same lowered flag that a press of Stop gives.
    OnProcessMessages = [] {
        if (StopSignalled()) IsRecovering = false;
    };
    // The signal comes after the first piece of the first file of more than two pieces.
    OnRecoveryProgress = [](int64_t n) {
        // The static counter adds up full pieces in a row, and any other amount, such as the short
        // last piece of a file, sets it back to 0. At the second full piece it reaches 2 *
        // SAVE_PIECE_SIZE and the signal is raised; once it is noted, StopSignalled() keeps it
        // from being raised again.
        static int64_t inFile = 0;
        inFile = n == SAVE_PIECE_SIZE ? inFile + n : 0;
        if (inFile == 2 * SAVE_PIECE_SIZE && !StopSignalled()) std::raise(SIGTERM);
    };
    const int32_t drive = AnalyseImage(FixturePath("ntfs-data.img"));
    ASSERT_GE(drive, 0);
    const std::string out = out_ + "/signalled";
    IsRecovering = true;
    TRecoveryOptions options;
    options.OutputFolder = out;
    options.Writers = 2;
    TRecoveryWalk walk(RecoveryMasterLink, options);
    const TRecoveryResult result = walk.Save(RootSelection(drive), {});
    // Read before ClearStopSignal wipes it, since the expectations below come after the cleanup.
    const bool signalled = StopSignalled();
    // Both hooks are global function objects, so they are taken out before the checks, where an
    // ASSERT could leave the test with them still in place.
    OnProcessMessages = nullptr;
    OnRecoveryProgress = nullptr;
    ClearStopSignal();
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ASSERT_TRUE(signalled);
    EXPECT_TRUE(result.Stopped);
    ASSERT_EQ(result.Failed.size(), 1u) << "the file being written when the signal came";
    EXPECT_FALSE(fs::exists(result.Failed[0].Path));
    EXPECT_NE(result.Failed[0].Reason.find("stopped"), std::string::npos) << result.Failed[0].Reason;
    const std::set<std::string> onDisk = FilesBelow(out);
    EXPECT_EQ(onDisk.size(), size_t(result.FilesWritten));
    size_t files = 0;
    for (const ManifestRow& row : ReadManifest("ntfs-data.manifest.tsv")) {
        if (row.kind != "file") continue;
        ++files;
        // Files missing from the target are no fault here, as the run was cut off; but one that is
        // there has to be whole.
        if (onDisk.count(row.path)) EXPECT_EQ(Sha256OfFile(out + "/" + row.path), row.sha256) << row.path;
    }
    // At least two files of the manifest must be missing: the one cut off by the signal and one
    // more that was never written. With just one missing, the run could have gone on to the end
    // after the signal.
    EXPECT_LT(onDisk.size(), files - 1) << "the run ended at the signal";
}

// Bytes a file takes on its disk (du), beside its length (ls -l).
int64_t Allocated(const std::string& path)
{
    struct stat st {};
    // st_blocks counts units of 512 bytes whatever block size the file system uses. A failed stat
    // gives -1, which cannot be mistaken for a file without blocks.
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_blocks) * 512 : -1;
}

// The root and the system-data folder are known by a reserved first-cluster value instead of a
// name, so they are searched for by that value. The search goes through the whole table, and -1
// means that the drive has no such entry.
int64_t EntryOf(int32_t drive, int64_t firstCluster)
{
    for (int64_t n = 0; n < Files.Count(); ++n)
        if (Files.DriveNumber(n) == drive && Files.FirstCluster(n) == firstCluster) return n;
    return -1;
}

// The NTFS volume's root as the user picks it in the tree: every file, with
// streams, but no metafile; the bad-cluster map ($BadClus:$Bad, a sparse
// stream the size of the volume) not even when the metafiles are picked; a
// sparse file's holes stay holes on the target.
TEST_F(FixtureRecovery, AVolumeRootLeavesTheMetafilesOutAndWritesHolesAsHoles)
{
    const int32_t drive = AnalyseImage(FixturePath("ntfs-data.img"));
    ASSERT_GE(drive, 0);
    // The drive's root entry, as the folder tree makes it for a drive it shows.
    int64_t root = EntryOf(drive, CLUSTER_ROOT_DIR);
    // The analysis alone may leave no entry for the root itself, so one is added here; without it
    // there would be no number to select.
    if (root < 0) {
        TFileInfo info;
        TFiles::ClearInfo(info, drive);
        info.blnFolder = true;
        info.FirstCluster = CLUSTER_ROOT_DIR;
        info.strName = "volume";
        root = Files.Add(info, CLUSTER_UNSELECTED, false);
    }
    ASSERT_GE(root, 0);
    // The sum of all files and streams in the manifest, an upper bound for what may be written. A
    // metafile or the bad-cluster map slipping in would push the total past it.
    int64_t volumeBytes = 0;
    for (const ManifestRow& row : ReadManifest("ntfs-data.manifest.tsv"))
        if (row.kind != "dir") volumeBytes += row.size;
    IsRecovering = true;
    const std::string folder = out_ + "/root";
    TRecoveryWalk walk(RecoveryMasterLink, {folder, true, true});
    const TRecoveryResult result = walk.Save({{int32_t(root), false}}, {});
    EXPECT_TRUE(result.Succeeded()) << result.Error;
    int64_t lengths = 0, allocated = 0;
    std::string sparse;
    for (const std::string& f : FilesBelow(folder)) {
        SCOPED_TRACE(f);
        EXPECT_EQ(f.find('$'), std::string::npos) << "a metafile was written";
        lengths += int64_t(fs::file_size(folder + "/" + f));
        allocated += Allocated(folder + "/" + f);
        // "sparse/holes.bin" has 16 characters. Just the end of the path is compared, because the
        // folders made for the root may stand before it.
        if (f.size() >= 16 && f.compare(f.size() - 16, 16, "sparse/holes.bin") == 0) sparse = folder + "/" + f;
    }
    EXPECT_LE(lengths, volumeBytes);
    // BytesWritten counts the length of the files, holes included, not the room they take on the
    // disk.
    EXPECT_EQ(result.BytesWritten, lengths);
    ASSERT_FALSE(sparse.empty());
    const int64_t length = int64_t(fs::file_size(sparse));
    EXPECT_EQ(length, 3145728);
    // The file is 3145728 bytes long, 3 MiB, and must take less than half of that on the disk, 1.5
    // MiB. Its hash is compared as well, since the holes still have to read as zeros.
    EXPECT_LT(Allocated(sparse), length / 2) << "the holes were written as zeros";
    for (const ManifestRow& row : ReadManifest("ntfs-data.manifest.tsv"))
        if (row.path == "sparse/holes.bin") EXPECT_EQ(Sha256OfFile(sparse), row.sha256);

    // Picked on their own, the metafiles are written, the bad-cluster map is not.
    const int64_t system = EntryOf(drive, CLUSTER_NTFS_SYSTEM_DATA);
    ASSERT_GE(system, 0);
    const std::string metaFolder = out_ + "/meta";
    TRecoveryWalk metaWalk(RecoveryMasterLink, {metaFolder, true, true});
    const TRecoveryResult meta = metaWalk.Save({{int32_t(system), false}}, {});
    // Only an empty Error is asked for here, not full success, because the test is about which
    // metafiles are written.
    EXPECT_TRUE(meta.Error.empty()) << meta.Error;
    bool mft = false;
    for (const std::string& f : FilesBelow(metaFolder)) {
        SCOPED_TRACE(f);
        mft = mft || f.find("$MFT") != std::string::npos;
        EXPECT_EQ(f.find(":$Bad"), std::string::npos);
        // The bad-cluster map is as long as the volume, so the cap of 16 MiB would expose it even
        // under another name.
        EXPECT_LE(int64_t(fs::file_size(metaFolder + "/" + f)), int64_t(16) << 20);
    }
    EXPECT_TRUE(mft);
}

// An ext4 file whose size field gained a high word (i_size_high 0x100: over
// a TiB on a small volume) is written as far as its blocks go, counted
// incomplete; holes beyond it are not written.
TEST_F(FixtureRecovery, ASizeBeyondTheVolumeIsWrittenOnlyAsFarAsItsBlocks)
{
    // The test writes into the image further down, so it works on a copy and the fixture stays as
    // it is for other tests.
    const std::string image = engine_test::CopyOf("ext4.img");
    const auto bytes = ReadWholeFile(image);
    ASSERT_GT(bytes.size(), 4096u);
    // Reads n bytes as a little-endian number, from the highest byte down: the bytes 00 04 give 4
    // << 8 | 0 = 1024. Access by at() throws when an offset lies past the end of the image,
    // instead of reading foreign memory.
    auto le = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | bytes.at(at + size_t(i));
        return v;
    };
    // The superblock and the group descriptors, as far as finding one inode needs.
    const uint64_t blockSize = 1024ull << le(1024 + 24, 4);
    const uint64_t inodesPerGroup = le(1024 + 40, 4), inodeSize = le(1024 + 88, 2);
    // Bit 0x80 of the incompatible features marks a 64-bit file system. Its descriptors have a
    // size of their own and hold the high half of block numbers; without the bit a descriptor is
    // 32 bytes long.
    const bool wide = (le(1024 + 96, 4) & 0x80) != 0;
    const uint64_t descSize = wide ? le(1024 + 254, 2) : 32;
    // The descriptors start in the block after the superblock's. With 1024-byte blocks the first
    // data block is 1, which gives (1 + 1) * 1024 = 2048; with 4096-byte blocks it is 0, which
    // gives 4096.
    const uint64_t gdt = (le(1024 + 20, 4) + 1) * blockSize;

    TDriveInfo described;
    ASSERT_TRUE(DescribeImageVolume(image, described));
    int32_t drive = Drives.Add(described, false);
    AnalyseDrive(drive);
    ASSERT_EQ(Drives.List[drive].Analysed, aiFull);
    int64_t file = -1;
    for (int64_t n = 0; n < Files.Count(); ++n)
        if (Files.DriveNumber(n) == drive && Files.Name(n) == "double.bin" && !Files.IsDeleted(n)) file = n;
    ASSERT_GE(file, 0);
    const int64_t size = Files.Size(file);
    const uint64_t inode = uint64_t(Files.FirstCluster(file));
    // Inodes are numbered from 1, so 1 is taken off before dividing: with 2048 inodes per group,
    // inode 2048 is the last of group 0 and inode 2049 the first of group 1.
    const uint64_t group = (inode - 1) / inodesPerGroup, index = (inode - 1) % inodesPerGroup;
    const uint64_t desc = gdt + group * descSize;
    // The inode table's block number has its low 32 bits at offset 8 and its high ones at 0x28.
    // The high part exists only in descriptors of at least 64 bytes; in smaller ones that offset
    // already belongs to the next descriptor.
    const uint64_t table = le(desc + 8, 4) | (wide && descSize >= 64 ? le(desc + 0x28, 4) << 32 : 0);
    const uint64_t at = table * blockSize + index * inodeSize;
    // Offset 4 of an inode holds the low half of the file's size. A match with the analysed size
    // guards the patch below, which would otherwise damage some other part of the image.
    ASSERT_EQ(le(at + 4, 4), uint64_t(size)) << "the inode found is the file's";

    // The recovery of the intact file, then of the damaged one.
    IsRecovering = true;
    TRecoveryWalk intact(RecoveryMasterLink, {out_ + "/intact", false, false});
    ASSERT_TRUE(intact.Save({{int32_t(file), false}}, {}).Succeeded());
    const auto original = ReadWholeFile(out_ + "/intact/double.bin");
    ASSERT_EQ(int64_t(original.size()), size);

    std::vector<uint8_t> damaged = bytes;
    // The high half of the size is four little-endian bytes at offset 108, so 00 01 there reads as
    // 0x100. Shifted up by 32 bits that adds 2^40 bytes, one TiB, to the true size.
    damaged[at + 108] = 0x00;
    damaged[at + 109] = 0x01;  // i_size_high = 0x100
    ASSERT_TRUE(WriteWholeFile(image, damaged));
    // The tables still describe the intact image, so they are emptied and the drive is analysed
    // anew; otherwise the old size would be used and the damage would not be seen.
    Files.ClearAll();
    Drives.Clear();
    ASSERT_TRUE(DescribeImageVolume(image, described));
    drive = Drives.Add(described, false);
    AnalyseDrive(drive);
    // The earlier number counts no longer after the new analysis, so the file is looked up again
    // by its name.
    file = -1;
    for (int64_t n = 0; n < Files.Count(); ++n)
        if (Files.DriveNumber(n) == drive && Files.Name(n) == "double.bin" && !Files.IsDeleted(n)) file = n;
    ASSERT_GE(file, 0);
    ASSERT_GT(Files.Size(file), int64_t(1) << 40);

    TRecoveryWalk walk(RecoveryMasterLink, {out_ + "/damaged", false, false});
    const TRecoveryResult result = walk.Save({{int32_t(file), false}}, {});
    EXPECT_FALSE(result.Succeeded());
    EXPECT_EQ(result.FilesWritten, 0);
    ASSERT_EQ(result.Incomplete.size(), 1u);
    const std::string written = out_ + "/damaged/double.bin";
    const int64_t length = int64_t(fs::file_size(written));
    // The true size rounded up to whole blocks: 5000 bytes in blocks of 1024 give (5000 + 1023) /
    // 1024 = 5 blocks, 5120 bytes. With a false size the end inside the last block is unknown, so
    // anything from the true size up to this is accepted.
    const int64_t mapped = (size + int64_t(blockSize) - 1) / int64_t(blockSize) * int64_t(blockSize);
    EXPECT_GE(length, size);
    EXPECT_LE(length, mapped);
    EXPECT_LE(Allocated(written), mapped + 65536) << "the target's own metadata at most beyond the data";
    const auto data = ReadWholeFile(written);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), data.begin())) << "the mapped data is the file's";
    // The bytes of an incomplete file go into OtherBytes, and FilesWritten stays at 0 for it,
    // although the file is on the target.
    EXPECT_EQ(result.OtherBytes, length);
}

// A catalog made of a table; the bridge's writer puts each file's text at
// the path it is given, refusing to replace unless told.
struct Node {
    std::string name;
    bool folder = false;
    int64_t key = 0;     // its own key (folders)
    int64_t parent = 0;  // its folder's key
    std::string data;
    bool deleted = false;
    // The number of bytes the fake writer reports as unreadable. Above 0, the walk counts the file
    // as incomplete even though the writer returned success.
    int64_t unreadable = 0;
};

// An entry's number is its index in nodes_. The handlers look the table up at the time of the
// call, so a test may fill or replace nodes_ after SetUp, and may swap single handlers of link_.
class FakeWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        IsRecovering = true;
        out_ = MakeTempDir("walk");
        // The later handler copies this small lambda, so it stays usable after SetUp has returned.
        auto valid = [this](int64_t n) { return n >= 0 && n < int64_t(nodes_.size()); };
        link_.OnGetIsFileWrongNumber = [valid](int64_t n) { return !valid(n); };
        link_.OnGetFileIsFolder = [this](int64_t n) { return nodes_.at(n).folder; };
        link_.OnGetFileName = [this](int64_t n) { return nodes_.at(n).name; };
        link_.OnGetFileSize = [this](int64_t n) { return int64_t(nodes_.at(n).data.size()); };
        link_.OnGetFileDeleted = [this](int64_t n) { return nodes_.at(n).deleted; };
        link_.OnGetFileOverwritten = [](int64_t) { return owNone; };
        link_.OnGetRecoverableSize = nullptr;
        link_.OnGetFileDriveNumber = [](int64_t) { return 0; };
        // A folder's key stands in for its first cluster, the value by which the walk then asks
        // for the children. Two entries with the same key therefore open the same folder, which is
        // how a test builds a cycle.
        link_.OnGetFileFirstCluster = [this](int64_t n) { return nodes_.at(n).key; };
        // An entry counts as deleted when it is marked so or when its folder is: a live file in a
        // deleted folder follows f.Deleted, not f.Existing.
        link_.OnGetIsFiltered = [this](int64_t n, bool parentDeleted, const TFileFilter& f) {
            return nodes_.at(n).deleted || parentDeleted ? f.Deleted : f.Existing;
        };
        link_.OnGetParentClusters = [this](int32_t, int64_t key) {
            TInt64DynArray children;
            for (size_t i = 0; i < nodes_.size(); ++i)
                if (nodes_[i].parent == key) children.push_back(int64_t(i));
            return children;
        };
        link_.OnRecovery = [this](int64_t n, const std::string& path, const TSaveOptions& o, TSaveReport* r) {
            // Noted before the attempt, so written_ also holds paths that were refused afterwards.
            // Tests use it to see what was tried, not just what succeeded.
            written_.push_back(path);
            fs::create_directories(fs::path(path).parent_path());
            // O_EXCL makes the open fail when the name exists, unless replacing was allowed, and
            // then O_TRUNC empties the old file. O_NOFOLLOW refuses a symbolic link at the last
            // part of the path, so no write goes through one.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | (o.CanReplace ? O_TRUNC : O_EXCL), 0644);
            if (fd < 0) {
                r->Error = seExists;
                return false;
            }
            const std::string& data = nodes_.at(n).data;
            const bool ok = ::write(fd, data.data(), data.size()) == ssize_t(data.size());
            ::close(fd);
            r->FileName = path;
            r->BytesWritten = int64_t(data.size());
            r->UnreadableBytes = nodes_.at(n).unreadable;
            return ok;
        };
    }
    void TearDown() override { IsRecovering = false; }

    TSelectedFiles Select(std::initializer_list<int32_t> numbers) const
    {
        TSelectedFiles s;
        for (int32_t n : numbers) s.push_back({n, nodes_.at(n).deleted});
        return s;
    }
    // It returns nothing because googletest's ASSERT macros return from the function they stand
    // in, and compile only where that function is void.
    void Existing(const std::string& name, const std::string& text = "old")
    {
        fs::create_directories(fs::path(out_ + "/" + name).parent_path());
        ASSERT_TRUE(WriteWholeFile(out_ + "/" + name, std::vector<uint8_t>(text.begin(), text.end())));
    }
    void ExpectAllInside() const
    {
        // Normalising folds ".." away first: "<out>/../x" becomes a path beside the folder and
        // loses the prefix. Searching backwards from position 0 tests only for the beginning, so
        // the result is 0 when the path starts with the folder.
        for (const std::string& path : written_)
            EXPECT_EQ(fs::path(path).lexically_normal().string().rfind(out_ + "/", 0), 0u) << path;
    }

    std::vector<Node> nodes_;
    std::vector<std::string> written_;
    TRecoveryMasterLink link_;
    std::string out_;
};

TEST_F(FakeWalk, ProposalsForNamesThatExistAlready)
{
    // The number goes before the last extension, so x.tar.gz gives x.tar (2).gz, and counts up
    // from 2 to the first free one. A dot at the start of a name begins no extension, so .hidden
    // gets its number at the end.
    struct Case {
        std::vector<std::string> existing;
        std::string name;
        std::string proposal;
    } cases[] = {
        {{"a.txt"}, "a.txt", "a (2).txt"},
        {{"a.txt", "a (2).txt"}, "a.txt", "a (3).txt"},
        {{"README"}, "README", "README (2)"},
        {{".hidden"}, ".hidden", ".hidden (2)"},
        {{"x.tar.gz"}, "x.tar.gz", "x.tar (2).gz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out_);
        fs::create_directories(out_);
        for (const std::string& e : c.existing) Existing(e);
        // The fields are name, folder, own key, parent key and data. No entry has the key 1, so
        // the file lies in a folder the table does not hold and is reached by being selected
        // itself.
        nodes_ = {{c.name, false, 0, 1, "new"}};
        std::vector<std::string> proposals;
        TRecoveryLinks links;
        links.FileExists = [&](const std::string& name, const std::string& folder, const std::string& proposal,
                               std::string&) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(folder, out_);
            proposals.push_back(proposal);
            return rrRenameAll;
        };
        TRecoveryWalk walk(link_, {out_, false, false}, links);
        EXPECT_TRUE(walk.Save(Select({0}), {}).Succeeded());
        // The list must hold exactly one proposal, which also proves that the dialog came once and
        // was not asked again for the new name.
        EXPECT_EQ(proposals, std::vector<std::string>{c.proposal});
        EXPECT_EQ(ReadText(out_ + "/" + c.proposal), "new");
        EXPECT_EQ(ReadText(out_ + "/" + c.name), "old");
    }
}

TEST_F(FakeWalk, AnswersOfTheFileExistsDialog)
{
    // Three files, all named like files already there.
    struct Case {
        std::vector<TRenameResult> answers;  // one per dialog shown
        std::string typed;
        size_t dialogs;
        std::vector<std::string> expected;  // names and contents afterwards
        int64_t skipped;
    } cases[] = {
        {{rrReplace, rrSkip, rrReplaceAll}, "", 3, {"a.txt=A", "b.txt=old", "c.txt=C"}, 1},
        {{rrReplaceAll}, "", 1, {"a.txt=A", "b.txt=B", "c.txt=C"}, 0},
        {{rrSkipAll}, "", 1, {"a.txt=old", "b.txt=old", "c.txt=old"}, 3},
        {{rrRenameAll}, "", 1, {"a (2).txt=A", "b (2).txt=B", "c (2).txt=C"}, 0},
        // A typed name never leaves the folder.
        {{rrRename, rrSkipAll}, "../x.txt", 2, {".._x.txt=A", "b.txt=old"}, 2},
        {{rrRename, rrSkipAll}, "..", 2, {"_..=A"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.front());
        fs::remove_all(out_);
        fs::create_directories(out_);
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) Existing(name);
        nodes_ = {{"a.txt", false, 0, 1, "A"}, {"b.txt", false, 0, 1, "B"}, {"c.txt", false, 0, 1, "C"}};
        size_t dialogs = 0;
        TRecoveryLinks links;
        // The typed name is filled in at each question, but counts only with the answer rrRename.
        // Of the two hostile ones, "../x.txt" has its slash turned into "_", and ".." gets a "_"
        // in front.
        links.FileExists = [&](const std::string&, const std::string&, const std::string&, std::string& typed) {
            typed = c.typed;
            // After the last answer the same one is given again, while dialogs goes on counting,
            // so a question too many shows in the count. In the first case a.txt is replaced,
            // b.txt skipped and c.txt replaced: three dialogs, one skip.
            return c.answers.at(std::min(dialogs++, c.answers.size() - 1));
        };
        TRecoveryWalk walk(link_, {out_, false, false}, links);
        const TRecoveryResult result = walk.Save(Select({0, 1, 2}), {});
        EXPECT_EQ(dialogs, c.dialogs);
        EXPECT_EQ(result.Skipped, c.skipped);
        for (const std::string& e : c.expected) {
            // Each expectation is a file name and its content, split at the first "=".
            const size_t eq = e.find('=');
            EXPECT_EQ(ReadText(out_ + "/" + e.substr(0, eq)), e.substr(eq + 1)) << e;
        }
        // This is where "../x.txt" would land if the typed name were joined to the output folder
        // as it stands.
        EXPECT_FALSE(fs::exists(fs::path(out_).parent_path() / "x.txt"));
    }
}

TEST_F(FakeWalk, WithoutADialogNothingExistingIsReplaced)
{
    Existing("a.txt");
    // Two entries of one name, with a third file of that name already on the target. Without a
    // dialog each takes the next free number: the first finds (2), and the second, which also
    // meets the file just written, finds (3).
    nodes_ = {{"a.txt", false, 0, 1, "A"}, {"a.txt", false, 0, 1, "second"}};
    TRecoveryWalk walk(link_, {out_, false, false});
    EXPECT_TRUE(walk.Save(Select({0, 1}), {}).Succeeded());
    EXPECT_EQ(ReadText(out_ + "/a.txt"), "old");
    EXPECT_EQ(ReadText(out_ + "/a (2).txt"), "A");
    EXPECT_EQ(ReadText(out_ + "/a (3).txt"), "second");
}

TEST_F(FakeWalk, DamagedNamesAndAFolderCycleStayInsideAndEnd)
{
    // top (key 10) holds "..", "a/b", "." and folder "loop" (key 20), which
    // holds top again and a file: a cycle.
    nodes_ = {
        {"top", true, 10, 1, ""},          {"..", false, 0, 10, "dots"}, {"a/b", false, 0, 10, "slash"},
        {".", false, 0, 10, "dot"},    {"loop", true, 20, 10, ""},       {"top", true, 10, 20, ""},
        {"in-loop", false, 0, 20, "L"}, {"..", true, 30, 10, ""},        {"deep", false, 0, 30, "D"},
    };
    TRecoveryWalk walk(link_, {out_ + "/o", true, false});
    const TRecoveryCount count = walk.Count(Select({0}), {});
    // The five files are "..", "a/b", ".", "in-loop" and "deep". The second "top" has the key 10
    // of a folder already being walked, so it is not entered again and adds nothing. Count and
    // Save have to agree on that.
    EXPECT_EQ(count.Files, 5);
    const TRecoveryResult result = walk.Save(Select({0}), {});
    EXPECT_TRUE(result.Succeeded()) << result.Error;
    EXPECT_EQ(result.FilesWritten, 5);
    ExpectAllInside();
    const auto files = FilesBelow(out_);
    // The folder ".." first becomes "_..", a name the file ".." has already taken. Its last dot
    // counts as the start of an extension, so the number goes before it: "_." + " (2)" + "." gives
    // "_. (2).".
    EXPECT_EQ(files, (std::set<std::string>{"o/top/_..", "o/top/a_b", "o/top/_.", "o/top/loop/in-loop",
                                             "o/top/_. (2)./deep"}));
}

TEST_F(FakeWalk, FlatOutputFiltersAndIncompleteFiles)
{
    nodes_ = {
        {"top", true, 10, 1, ""},
        {"r.txt", false, 0, 10, "live"},
        {"sub", true, 20, 10, "", true},
        {"r.txt", false, 0, 20, "in deleted folder"},
        {"gone.bin", false, 0, 10, "deleted", true},
        {"bad.bin", false, 0, 10, "zeros", false, 3},
    };
    TFileFilter onlyDeleted;
    onlyDeleted.Existing = false;
    TRecoveryWalk flat(link_, {out_ + "/flat", false, false});
    // The two are gone.bin, deleted itself, and the r.txt in "sub", which is not marked but lies
    // in a deleted folder. The live r.txt is filtered out, so in the flat output the other one
    // keeps its name without a number.
    EXPECT_EQ(flat.Count(Select({0}), onlyDeleted).Files, 2);
    const TRecoveryResult deleted = flat.Save(Select({0}), onlyDeleted);
    EXPECT_EQ(FilesBelow(out_ + "/flat"), (std::set<std::string>{"gone.bin", "r.txt"}));
    EXPECT_EQ(ReadText(out_ + "/flat/r.txt"), "in deleted folder");
    EXPECT_EQ(deleted.FilesWritten, 2);

    TRecoveryWalk all(link_, {out_ + "/all", false, false});
    const TRecoveryResult result = all.Save(Select({0}), {});
    // Without folders both r.txt end up side by side, so the second one met is numbered.
    EXPECT_EQ(FilesBelow(out_ + "/all"), (std::set<std::string>{"r.txt", "r (2).txt", "gone.bin", "bad.bin"}));
    EXPECT_FALSE(result.Succeeded()) << "a file with unreadable parts is no success";
    ASSERT_EQ(result.Incomplete.size(), 1u);
    EXPECT_EQ(result.Incomplete[0].Path, out_ + "/all/bad.bin");
    EXPECT_EQ(result.FilesWritten, 3);
    // "live" has 4 bytes, "in deleted folder" 17 and "deleted" 7, 28 together; the 5 bytes of
    // "zeros" go into OtherBytes.
    EXPECT_EQ(result.BytesWritten, 4 + 17 + 7) << "the incomplete file's bytes are counted apart";
    EXPECT_EQ(result.OtherBytes, 5);
}

// Deleted files whose data places other files took, and files whose own
// records are damaged, are written as asked, but counted apart from those
// recovered whole, with their bytes: the first as overwritten, the others as
// incomplete with the cause.
TEST_F(FakeWalk, OverwrittenFilesAreWrittenButNeverCalledWhole)
{
    nodes_ = {
        {"top", true, 10, 1, ""},
        {"kept.txt", false, 0, 10, "intact", true},
        {"taken.txt", false, 0, 10, "another's", true},
        {"half.txt", false, 0, 10, "half", true},
        {"live.txt", false, 0, 10, "live"},
        {"sizeless.txt", false, 0, 10, "unsure"},
    };
    // The numbers are places in the table above: 2 is taken.txt, 3 half.txt and 5 sizeless.txt.
    // The other entries count as not overwritten, also kept.txt, which is deleted but whole.
    link_.OnGetFileOverwritten = [](int64_t n) {
        return n == 2 ? owWhole : n == 3 ? owPartly : n == 5 ? owDamaged : owNone;
    };
    TRecoveryWalk walk(link_, {out_, true, false});
    const TRecoveryResult result = walk.Save(Select({0}), {});
    EXPECT_EQ(FilesBelow(out_ + "/top"),
              (std::set<std::string>{"kept.txt", "taken.txt", "half.txt", "live.txt", "sizeless.txt"}));
    EXPECT_EQ(result.FilesWritten, 2);
    // "intact" and "live", 6 + 4 bytes, are the two files recovered whole.
    EXPECT_EQ(result.BytesWritten, 6 + 4);
    ASSERT_EQ(result.Overwritten.size(), 2u);
    ASSERT_EQ(result.Incomplete.size(), 1u);
    EXPECT_EQ(result.Incomplete[0].Reason, kDamagedRecords);
    // "another's" with 9 bytes, "half" with 4 and "unsure" with 6: all three were written in full,
    // yet none of them may count as recovered.
    EXPECT_EQ(result.OtherBytes, 9 + 4 + 6);
    EXPECT_FALSE(result.Succeeded());
    EXPECT_TRUE(result.Failed.empty());
}

TEST_F(FakeWalk, StopEndsBothPassesAfterTheCurrentFile)
{
    nodes_ = {{"top", true, 10, 1, ""}, {"1", false, 0, 10, "1"}, {"2", false, 0, 10, "2"}, {"sub", true, 20, 10, ""},
              {"3", false, 0, 20, "3"}};
    int started = 0;
    TRecoveryLinks links;
    links.FileStarted = [&](int64_t) { ++started; };
    // The flag drops while the first file is under way. That file is still finished, so top/1
    // exists, and the walk stops before the next one and before making the folder "sub".
    links.ProcessMessages = [&] {
        if (started == 1) IsRecovering = false;
    };
    TRecoveryWalk walk(link_, {out_, true, false}, links);
    const TRecoveryResult result = walk.Save(Select({0}), {});
    EXPECT_TRUE(result.Stopped);
    EXPECT_EQ(FilesBelow(out_), (std::set<std::string>{"top/1"}));
    EXPECT_FALSE(fs::exists(out_ + "/top/sub")) << "no folder after the stop";

    int asked = 0;
    // The run above left the flag lowered; without raising it again the count would stop before it
    // began.
    IsRecovering = true;
    TRecoveryLinks countLinks;
    // The first call keeps the flag up and the second lowers it, so the count is cut off part of
    // the way, with fewer than the 3 files of the table.
    countLinks.ProcessMessages = [&] { IsRecovering = ++asked < 2; };
    TRecoveryWalk counting(link_, {out_, true, false}, countLinks);
    const TRecoveryCount count = counting.Count(Select({0}), {});
    EXPECT_TRUE(count.Stopped);
    EXPECT_LT(count.Files, 3);
}

// A target that refuses every file (read-only, gone): the first failure ends
// the writing, and every later file is named without being tried.
TEST_F(FakeWalk, AFailureOfTheTargetItselfNamesEveryLaterFileUntried)
{
    nodes_ = {{"top", true, 10, 1, ""}, {"1", false, 0, 10, "1"}, {"2", false, 0, 10, "2"}, {"sub", true, 20, 10, ""},
              {"3", false, 0, 20, "3"}, {"4", false, 0, 20, "4"}};
    // The fixture's writer is copied before the handler is replaced, so the new handlers can pass
    // single files on to it without calling themselves.
    auto write = link_.OnRecovery;
    link_.OnRecovery = [&](int64_t n, const std::string& path, const TSaveOptions& o, TSaveReport* r) {
        if (n == 1) return write(n, path, o, r);
        written_.push_back(path);
        r->Error = seCreate;
        // A read-only file system would refuse each later file in the same way, so trying them is
        // pointless. The walk can tell this from the system error, in contrast to the ENOSPC used
        // below.
        r->SystemError = EROFS;
        r->Reason = "cannot create " + path + ": Read-only file system";
        return false;
    };
    TRecoveryWalk walk(link_, {out_, true, false});
    const TRecoveryResult result = walk.Save(Select({0}), {});
    EXPECT_FALSE(result.Stopped);
    EXPECT_NE(result.Error.find("Read-only"), std::string::npos) << result.Error;
    EXPECT_EQ(result.FilesWritten, 1);
    // The two attempts are file "1", which went through, and file "2", which failed. Files "3" and
    // "4" appear in Failed without a call to the writer.
    EXPECT_EQ(written_.size(), 2u) << "no file is tried after the target failed";
    std::vector<std::string> named;
    for (const TRecoveryNote& n : result.Failed) named.push_back(fs::relative(n.Path, out_).string());
    // The untried files are named with the folders they would have had and in the order of the
    // walk, so the list tells the user what is still missing and where it belongs.
    EXPECT_EQ(named, (std::vector<std::string>{"top/2", "top/sub/3", "top/sub/4"}));
    EXPECT_NE(result.Failed.back().Reason.find("not written"), std::string::npos);

    // Not enough room is no failure of the target: the next file is tried.
    written_.clear();
    link_.OnRecovery = [&](int64_t n, const std::string& path, const TSaveOptions& o, TSaveReport* r) {
        if (n != 2) return write(n, path, o, r);
        written_.push_back(path);
        r->Error = seWrite;
        // Another file may be small enough to fit, so this error concerns file "2" alone: Error
        // stays empty, and "1", "3" and "4" are written.
        r->SystemError = ENOSPC;
        r->Reason = "cannot write " + path + ": No space left on device";
        return false;
    };
    const std::string again = MakeTempDir("walk-full");
    TRecoveryWalk full(link_, {again, true, false});
    const TRecoveryResult r2 = full.Save(Select({0}), {});
    EXPECT_TRUE(r2.Error.empty()) << r2.Error;
    EXPECT_EQ(r2.FilesWritten, 3);
    ASSERT_EQ(r2.Failed.size(), 1u);
    // FileNumber is the entry's number in the catalog, here its index in nodes_, not a position in
    // the list of failures.
    EXPECT_EQ(r2.Failed[0].FileNumber, 2);
}

// Names as the target takes them: control characters become "_", a name up
// to the target's limit (255 bytes here) is kept whole, a longer one is cut
// on a character boundary with its extension kept, and two cut alike stay two.
TEST_F(FakeWalk, ControlCharactersAndLongNamesFollowTheTarget)
{
    // 251 + 4 bytes are exactly 255, the longest name allowed; one byte fewer as the limit would
    // already cut it.
    const std::string full255 = std::string(251, 'n') + ".txt";
    std::string accents;
    for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";  // 300 bytes of two-byte characters
    // The two long names share their first 300 bytes and differ just in the letter before ".jpg".
    // Cut to 255 bytes, that letter is lost and both would become the same name.
    nodes_ = {{"line\nbreak.txt", false, 0, 1, "1"}, {"cr\rdel\x7F.txt", false, 0, 1, "2"},
              {"stx\x02.bin", false, 0, 1, "3"}, {full255, false, 0, 1, "4"},
              {accents + "a.jpg", false, 0, 1, "5"}, {accents + "b.jpg", false, 0, 1, "6"}};
    TRecoveryWalk walk(link_, {out_, false, false});
    const TRecoveryResult result = walk.Save(Select({0, 1, 2, 3, 4, 5}), {});
    EXPECT_TRUE(result.Succeeded()) << result.Error;
    const std::set<std::string> names = FilesBelow(out_);
    EXPECT_EQ(names.count("line_break.txt"), 1u);
    EXPECT_EQ(names.count("cr_del_.txt"), 1u);
    EXPECT_EQ(names.count("stx_.bin"), 1u);
    EXPECT_EQ(names.count(full255), 1u) << "a valid 255-byte name is written as it is";
    int cut = 0;
    for (const std::string& name : names) {
        // Picks out the shortened names by their first character, since their exact form after the
        // cut is left open.
        if (name.rfind("\xC3\xA9", 0) != 0) continue;
        ++cut;
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(name.substr(name.size() - 4), ".jpg");
        // A cut through the middle of a two-byte character leaves a broken sequence, which does
        // not come back the same from a round trip through UTF-32.
        EXPECT_EQ(Utf32ToUtf8(Utf8ToUtf32(name)), name) << "cut on a character boundary";
    }
    EXPECT_EQ(cut, 2);
    // One file for each of the six entries: none was lost to a name already taken, and nothing
    // extra was written.
    EXPECT_EQ(names.size(), 6u);
}

TEST_F(FakeWalk, AnOutputFolderThatIsEmptyOrRelativeIsRefused)
{
    nodes_ = {{"a.txt", false, 0, 1, "A"}};
    for (const char* folder : {"", "relative/out"}) {
        TRecoveryWalk walk(link_, {folder, true, false});
        const TRecoveryResult result = walk.Save(Select({0}), {});
        EXPECT_FALSE(result.Error.empty()) << folder;
        // The writer was not called at all, so the folder is refused before the first file and not
        // by an open that happens to fail.
        EXPECT_TRUE(written_.empty());
    }
    // Joined to an empty or relative folder, the name could end up in the directory the test runs
    // in.
    EXPECT_FALSE(fs::exists("a.txt"));
}

TEST(RecoveryMasterLink, NeutralAnswersForWrongNumbersThrowingHandlersAndNoSelectionBuilder)
{
    ntfs_test::EngineState state;
    TRecoveryMasterLink link;
    // One number below the range, one at its start and one far beyond it. The last, 2^40, has 32
    // zero bits at its end, so narrowed to 32 bits it would turn into entry 0.
    for (int64_t n : {int64_t(-1), int64_t(0), int64_t(1) << 40}) {
        EXPECT_TRUE(link.IsFileWrongNumber(n));
        EXPECT_EQ(link.GetFileName(n), "");
        EXPECT_EQ(link.GetFileSize(n), 0);
        EXPECT_EQ(link.GetFileDriveNumber(n), 0);
        EXPECT_EQ(link.GetFileIconIndex(n), -1);
        EXPECT_FALSE(link.GetFileIsFolder(n));
        EXPECT_TRUE(link.GetFileData(n, 0, 10).empty());
        TSaveReport report;
        EXPECT_FALSE(link.Recovery(n, "/nonexistent/never", {}, &report));
    }
    // A handler that throws must not bring down the caller: the link catches the exception and
    // gives the same empty answer as for a wrong number.
    link.OnGetFileName = [](int64_t) -> std::string { throw std::runtime_error("broken"); };
    EXPECT_EQ(link.GetFileName(0), "");
    TSelectedFiles selection{{7, true}};
    TFileFilter filter;
    filter.Deleted = false;
    // With no selection builder set, the selection and the filter come back as they went in, so
    // the entry 7 and the changed filter are still there.
    link.GetSelectedFiles(selection, filter);
    ASSERT_EQ(selection.size(), 1u);
    EXPECT_EQ(selection[0].FileIndex, 7);
    EXPECT_FALSE(filter.Deleted);
    link.OnGetSelectedFiles = [](TSelectedFiles& s, TFileFilter&) { s.clear(); };
    // A reset puts the other handlers back to their defaults but keeps the selection builder, so
    // the next call still empties the selection.
    link.ResetToDefaults();
    link.GetSelectedFiles(selection, filter);
    EXPECT_TRUE(selection.empty()) << "the selection builder survives a reset";
    EXPECT_EQ(link.GetFileName(0), "") << "a reset drops the replaced handler";
}

}  // namespace

namespace {

// A small file system made by its mkfs on a loop device and mounted; where
// the kernel lacks the file system, mounted by the FUSE program `fuse` (when
// given) from the image file; skipped where neither can be done.
class LoopTarget {
public:
    // Tries the kernel first and FUSE second, and gives no error: a step that fails leaves
    // mounted_ false, and the caller has to ask Ready() before using the mount.
    LoopTarget(const std::string& folder, const std::string& mkfs, const std::string& fuse = "")
        : image_(folder + "/fs.img"), mount_(folder + "/mnt")
    {
        fs::create_directories(mount_);
        const std::string make = "truncate -s 40M " + image_ + " && " + mkfs + " " + image_ + " >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return;
        FILE* p = ::popen(("losetup --find --show " + image_ + " 2>/dev/null").c_str(), "r");
        char line[256] = {};
        if (p) {
            // losetup prints the name of the device it chose, followed by a line break. strcspn
            // gives the length up to that break, so the name can go into the commands below.
            if (std::fgets(line, sizeof line, p)) device_ = std::string(line, std::strcspn(line, "\n"));
            ::pclose(p);
        }
        if (!device_.empty()) mounted_ = std::system(("mount " + device_ + " " + mount_ + " 2>/dev/null").c_str()) == 0;
        if (mounted_ || fuse.empty()) return;
        // The loop device is released before the FUSE program opens the same image file. Clearing
        // the name also tells the destructor that there is nothing left to detach.
        if (!device_.empty()) std::system(("losetup -d " + device_).c_str());
        device_.clear();
        fused_ = std::system((fuse + " " + image_ + " " + mount_ + " >/dev/null 2>&1").c_str()) == 0;
        mounted_ = fused_;
    }
    ~LoopTarget()
    {
        // A FUSE mount sets both flags, so fused_ is asked first; it is taken down by fusermount,
        // with a lazy umount as the second choice. The unmount has to come before the loop device
        // is detached, as the mounted file system still uses it.
        if (fused_) std::system(("fusermount -u " + mount_ + " || umount -l " + mount_).c_str());
        else if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
        if (!device_.empty()) std::system(("losetup -d " + device_).c_str());
    }
    bool Ready() const { return mounted_; }
    const std::string& Device() const { return device_; }
    const std::string& Mount() const { return mount_; }
    const std::string& Image() const { return image_; }

private:
    std::string image_, mount_, device_;
    bool mounted_ = false, fused_ = false;
};

// FAT32 by the kernel, else by fusefat (read-write).
constexpr const char* FAT32_MKFS = "mkfs.fat -F 32";
constexpr const char* FAT32_FUSE = "fusefat -o rw+";

TEST(RecoveryTarget, TheDriveBeingRecoveredIsKnownByItsDeviceAndTheTargetByItsFileSystem)
{
    const std::string folder = MakeTempDir("target");
    LoopTarget ext4(folder + "/e", "mkfs.ext4 -q -F");
    LoopTarget other(folder + "/o", "mkfs.ext4 -q -F");
    if (!ext4.Ready() || !other.Ready()) GTEST_SKIP() << "no loop devices here";
    // A folder that does not exist yet has to be judged by the file system it would be made on.
    // The temporary folder that holds the image files lies on another file system than the one
    // inside them, so it does not match the loop device.
    struct Case {
        std::string folder, device;
        bool same;
    } cases[] = {
        {ext4.Mount(), ext4.Device(), true},
        {ext4.Mount() + "/not/made/yet", ext4.Device(), true},
        {other.Mount(), ext4.Device(), false},
        {folder, ext4.Device(), false},
        {ext4.Mount(), ext4.Image(), false},  // an image file is read, never written
        {ext4.Mount(), "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsFolderOnDevice(c.folder, c.device), c.same) << c.folder << " " << c.device;
    EXPECT_EQ(GetTargetKind(ext4.Mount()), tkOther);
}

TEST_F(FakeWalk, AFileOver4GiBFailsOnAFat32TargetAndTheOthersAreWritten)
{
    LoopTarget vfat(out_ + "/v", FAT32_MKFS, FAT32_FUSE);
    if (!vfat.Ready()) GTEST_SKIP() << "no FAT32 mount here: neither the kernel's vfat nor fusefat";
    ASSERT_EQ(GetTargetKind(vfat.Mount()), tkVfat);
    nodes_ = {{"big.bin", false, 0, 1, "x"}, {"small.txt", false, 0, 1, "fits"}};
    // The file claims one byte more than FAT can hold while its data is a single "x", which would
    // fit. A failure therefore comes from the size announced, before anything is written.
    link_.OnGetFileSize = [this](int64_t n) { return n == 0 ? FAT_FILE_LIMIT + 1 : int64_t(nodes_.at(n).data.size()); };
    TRecoveryWalk walk(link_, {vfat.Mount() + "/out", false, false});
    EXPECT_TRUE(walk.Count(Select({0, 1}), {}).LargerThanFAT);
    const TRecoveryResult result = walk.Save(Select({0, 1}), {});
    ASSERT_EQ(result.Failed.size(), 1u);
    EXPECT_NE(result.Failed[0].Reason.find("4 GiB"), std::string::npos);
    EXPECT_FALSE(fs::exists(vfat.Mount() + "/out/big.bin"));
    // The small file comes after the big one, so its presence shows that the run went on past the
    // failure.
    EXPECT_EQ(ReadText(vfat.Mount() + "/out/small.txt"), "fits");
    EXPECT_EQ(result.FilesWritten, 1);
}

// Names FAT refuses (\\ : * ? " < > |) reach a FAT32 target mapped to "_",
// each file whole, folders kept.
TEST_F(FixtureRecovery, Ext4NamesOntoAFat32TargetAreMappedAndByteExact)
{
    LoopTarget vfat(out_ + "/v", FAT32_MKFS, FAT32_FUSE);
    if (!vfat.Ready()) GTEST_SKIP() << "no FAT32 mount here: neither the kernel's vfat nor fusefat";
    ASSERT_EQ(GetTargetKind(vfat.Mount()), tkVfat);
    Files.ClearAll();
    Drives.Clear();
    TDriveInfo described;
    ASSERT_TRUE(DescribeImageVolume(FixturePath("ext4-names.img"), described));
    const int32_t drive = Drives.Add(described, false);
    AnalyseDrive(drive);
    ASSERT_EQ(Drives.List[drive].Analysed, aiFull);
    const std::string folder = vfat.Mount() + "/out";
    IsRecovering = true;
    TRecoveryWalk walk(RecoveryMasterLink, {folder, true, false});
    const TRecoveryResult result = walk.Save(RootSelection(drive), {});
    EXPECT_TRUE(result.Succeeded()) << result.Error;
    std::set<std::string> expected;
    int mapped = 0;
    for (const auto& row : engine_test::ReadManifestFields("ext4-names.manifest.tsv")) {
        if (engine_test::Field(row, 1) != "file") continue;
        std::string path;
        for (const auto& part : fs::path(engine_test::Field(row, 0))) {
            // Each part of the path is mapped by itself, since the slash between the parts has to
            // stay. The rules for Windows names are applied here, and the walk must arrive at the
            // same names by itself.
            const std::string name = ReplaceInvalidFileNameChars(part.string(), U'_', nrWindows);
            mapped += name != part.string();
            path += (path.empty() ? "" : "/") + name;
        }
        SCOPED_TRACE(path);
        EXPECT_EQ(Sha256OfFile(folder + "/" + path), engine_test::Field(row, 3));
        expected.insert(path);
    }
    // Counts the changed parts over all paths, so a folder with a refused name counts once for
    // each file below it. The fixed number fails the test if the fixture ever stops holding such
    // names.
    EXPECT_EQ(mapped, 8);
    EXPECT_EQ(FilesBelow(folder), expected);
    EXPECT_EQ(result.FilesWritten, int64_t(expected.size()));
}

}  // namespace

// NTFS mounted through ntfs-3g with its Windows stream interface, from an
// image file; Ready() is false where FUSE cannot be used.
class Ntfs3gTarget {
public:
    explicit Ntfs3gTarget(const std::string& base)
    {
        image_ = base + "/ntfs.img";
        dir_ = base + "/ntfs";
        fs::create_directories(dir_);
        // The commands are joined by &&, so the result is 0 only when the image was made,
        // formatted and mounted. With streams_interface=windows, opening "name:stream" on the
        // mount reaches a stream and not a file of that name.
        ready_ = std::system(("truncate -s 40M " + image_ + " && mkfs.ntfs -F -Q " + image_ +
                              " >/dev/null 2>&1 && ntfs-3g -o streams_interface=windows " + image_ + " " + dir_ +
                              " >/dev/null 2>&1")
                                 .c_str()) == 0;
    }
    ~Ntfs3gTarget()
    {
        if (ready_) std::system(("fusermount -u " + dir_ + " || umount -l " + dir_).c_str());
        // With an error_code, remove reports a failure there instead of throwing, which would end
        // the program if it happened in a destructor.
        std::error_code ec;
        fs::remove(image_, ec);
    }
    bool Ready() const { return ready_; }
    const std::string& Dir() const { return dir_; }

private:
    std::string image_, dir_;
    bool ready_ = false;
};

// Streams are written only where they become real streams (ntfs-3g); on
// ext4 they are counted as not saved, never written as siblings and never
// failures.
TEST_F(FixtureRecovery, RootFoldersAreRecoveredByteExactStreamsOnlyWhereTheTargetKeepsThem)
{
    Ntfs3gTarget ntfs(out_);
    // keepsStreams decides what is expected: on the plain folder the streams are counted as
    // skipped, on ntfs-3g they are written and their contents compared.
    struct Target {
        std::string folder;
        bool mounted;
        bool keepsStreams;
    } targets[] = {{out_ + "/plain", true, false}, {ntfs.Dir() + "/out", ntfs.Ready(), true}};
    for (const Target& t : targets) {
        // A missing mount leaves out just this target; the run on the plain folder still counts,
        // which a GTEST_SKIP for the whole test would hide.
        if (!t.mounted) {
            std::printf("skipped: cannot mount a scratch file system for %s\n", t.folder.c_str());
            continue;
        }
        for (const char* image : {"ntfs-basic", "ntfs-data"}) {
            SCOPED_TRACE(t.folder + " " + image);
            Files.ClearAll();
            Drives.Clear();
            const int32_t drive = AnalyseImage(FixturePath(std::string(image) + ".img"));
            ASSERT_GE(drive, 0);
            const std::string folder = t.folder + "/" + image;
            IsRecovering = true;
            TRecoveryWalk walk(RecoveryMasterLink, {folder, true, true});
            const TRecoveryCount count = walk.Count(RootSelection(drive), {});
            const TRecoveryResult result = walk.Save(RootSelection(drive), {});
            EXPECT_TRUE(result.Succeeded()) << result.Error;
            const auto rows = ReadManifest(std::string(image) + ".manifest.tsv");
            int64_t files = 0, streams = 0, bytes = 0, streamBytes = 0;
            for (const ManifestRow& row : rows) {
                if (row.kind == "dir") continue;
                SCOPED_TRACE(row.path);
                // A row that is neither a folder nor a file is a stream. The conditional
                // expressions below pick the variable to add to, so files and streams get separate
                // counts and byte totals.
                const bool stream = row.kind != "file";
                (stream ? streams : files) += 1;
                (stream ? streamBytes : bytes) += row.size;
                if (stream && !t.keepsStreams) continue;
                std::string target = folder + "/" + row.path;
                if (row.path.find("long-") != std::string::npos) {
                    // Shortened by the writer: the one long name of its folder.
                    for (const auto& e : fs::directory_iterator(fs::path(target).parent_path()))
                        if (e.path().filename().string().size() > 64) target = e.path().string();
                }
                EXPECT_EQ(Sha256OfFile(target), row.sha256);
            }
            // Makes sure the fixture has streams at all; with none, the expectations about them
            // would hold without testing anything.
            ASSERT_GT(streams, 0);
            EXPECT_EQ(count.Files, files);
            // Streams are counted apart from the files they belong to.
            EXPECT_EQ(result.FilesWritten, files);
            EXPECT_EQ(result.BytesWritten, bytes);
            EXPECT_EQ(result.StreamsWritten, t.keepsStreams ? streams : 0);
            EXPECT_EQ(result.StreamBytes, t.keepsStreams ? streamBytes : 0);
            EXPECT_EQ(result.StreamsSkipped, t.keepsStreams ? 0 : streams);
            EXPECT_TRUE(result.Failed.empty());
            EXPECT_EQ(FilesBelow(folder).size(), size_t(files)) << "no stream is written as a file of its own";
        }
    }
}

// On FAT (and ext4) the streams are not asked for at all: counted, no
// sibling "name:stream", no failure.
TEST_F(FakeWalk, StreamsAreCountedNotWrittenOnExt4AndFatTargets)
{
    LoopTarget vfat(out_ + "/v", FAT32_MKFS, FAT32_FUSE);
    if (!vfat.Ready()) std::printf("skipped: no FAT32 mount here\n");
    // Without a FAT mount the second folder is an empty string, which the loop passes over, so the
    // plain target is still tested.
    for (const std::string& folder : {out_ + "/plain", vfat.Ready() ? vfat.Mount() + "/out" : std::string()}) {
        if (folder.empty()) continue;
        SCOPED_TRACE(folder);
        nodes_ = {{"a.txt", false, 0, 1, "A"}, {"b.txt", false, 0, 1, "B"}};
        int asked = 0;
        // Two streams on a.txt and one on b.txt make the 3 expected as skipped.
        link_.OnGetFileStreamCount = [](int64_t n) { return n == 0 ? int64_t(2) : int64_t(1); };
        // Returning false would make the streams failures if the walk called this handler, and the
        // counter shows that it does not.
        link_.OnRecoveryAllADS = [&](int64_t, const std::string&, const TSaveOptions&, TSaveReport*) {
            ++asked;
            return false;
        };
        link_.OnGetFileStreamNames = [](int64_t n) {
            return n == 0 ? std::vector<std::string>{"s1", "s2"} : std::vector<std::string>{"zone"};
        };
        TRecoveryWalk walk(link_, {folder, false, true});
        const TRecoveryResult result = walk.Save(Select({0, 1}), {});
        EXPECT_TRUE(result.Succeeded()) << result.Error;
        EXPECT_EQ(result.FilesWritten, 2);
        EXPECT_EQ(result.StreamsSkipped, 3);
        // Each one named, beside the count.
        std::vector<std::string> named;
        for (const TRecoveryNote& n : result.StreamsNotSaved) named.push_back(fs::relative(n.Path, folder).string());
        EXPECT_EQ(named, (std::vector<std::string>{"a.txt:s1", "a.txt:s2", "b.txt:zone"}));
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(FilesBelow(folder), (std::set<std::string>{"a.txt", "b.txt"}));
    }
}

// Asked to, a target that takes ":" in names gets each stream as a file
// "name:stream" beside its file: nothing is counted as not saved.
TEST_F(FakeWalk, StreamsBecomeFilesBesideTheirFileWhereAsked)
{
    nodes_ = {{"a.txt", false, 0, 1, "A"}};
    link_.OnGetFileStreamCount = [](int64_t) { return int64_t(1); };
    link_.OnRecoveryAllADS = [&](int64_t, const std::string& path, const TSaveOptions&, TSaveReport* r) {
        // The handler gets the path of the file itself and adds the stream's name after a colon,
        // which is how the stream comes to lie beside it.
        EXPECT_TRUE(WriteWholeFile(path + ":note", std::vector<uint8_t>{'n'}));
        r->FilesWritten = 1;
        r->BytesWritten = 1;
        return true;
    };
    TRecoveryOptions options;
    options.OutputFolder = out_;
    options.SaveStreams = true;
    options.StreamsAsFiles = true;
    TRecoveryWalk walk(link_, options);
    const TRecoveryResult result = walk.Save(Select({0}), {});
    EXPECT_TRUE(result.Succeeded()) << result.Error;
    EXPECT_EQ(result.FilesWritten, 1) << "a stream is no file";
    // The one byte is the "A" of the file. The stream's byte is reported by the other handler and
    // goes into StreamBytes, so the two totals are not mixed.
    EXPECT_EQ(result.BytesWritten, 1);
    EXPECT_EQ(result.StreamsWritten, 1);
    EXPECT_EQ(result.StreamBytes, 1);
    EXPECT_EQ(result.StreamsSkipped, 0);
    EXPECT_TRUE(result.StreamsNotSaved.empty());
    EXPECT_EQ(FilesBelow(out_), (std::set<std::string>{"a.txt", "a.txt:note"}));
}
