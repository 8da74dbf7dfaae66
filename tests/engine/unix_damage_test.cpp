// Damaged ext, XFS, UFS and HFS+ volumes made by real tools and damaged here
// one field at a time: the primary superblock or descriptors zeroed, a root
// that is no folder, a volume cut short, a wrong inode-table offset or root
// inode, a catalog whose header or a leaf's count lies. Each is reported
// damaged, lists at least what Sleuth Kit's fls lists (when it is
// installed), and gives every live file whose structures survive byte-exact.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uRecognition.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/ext/e_uExtX.h"
#include "engine/hfs/e_uHFS.h"
#include "engine/ufs/e_uUFS.h"
#include "engine/xfs/e_uXFS.h"
#include "engine/drives/e_uDriveDamage.h"
#include "tests/engine/fat/fat_test_support.h"

using namespace fat_test;
namespace fs = std::filesystem;

namespace {

class UnixDamage : public ::testing::Test {
protected:
    void TearDown() override
    {
        ExtX.ClearMemory();
        HFS.ClearMemory();
    }
    EngineState state_;
};

// The allocated files and folders `fls -r -p` lists; nothing when Sleuth Kit
// is not installed, empty when it cannot read the image.
std::optional<std::set<std::string>> FlsPaths(const std::string& image)
{
    if (std::system("command -v fls >/dev/null 2>&1") != 0) return std::nullopt;
    std::set<std::string> paths;
    FILE* pipe = popen(("fls -r -p '" + image + "' 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const size_t tab = text.find('\t');
        if (tab == std::string::npos || text.find(" * ") < tab) continue;  // deleted
        if (text.compare(0, 3, "r/r") != 0 && text.compare(0, 3, "d/d") != 0) continue;
        const std::string path = text.substr(tab + 1);
        // The file system's own files and Sleuth Kit's virtual folders.
        if (path.empty() || path[0] == '$' || path.find("HFS+ Private") != std::string::npos) continue;
        paths.insert(path);
    }
    pclose(pipe);
    return paths;
}

// Every path fls lists for the damaged image is listed by the analysis.
void ExpectListsWhatFlsLists(const std::string& image, const std::vector<Entry>& entries)
{
    const auto fls = FlsPaths(image);
    if (!fls) return;
    std::set<std::string> listed;
    for (const Entry& e : entries) listed.insert(e.path);
    for (const std::string& path : *fls) EXPECT_TRUE(listed.count(path)) << "fls lists " << path;
}

struct LiveFile {
    std::string path, sha256;
    int64_t size = 0;
};

// The live files of a manifest (path, kind, size, sha256, deleted, ...).
std::vector<LiveFile> LiveFiles(const std::string& manifest)
{
    std::vector<LiveFile> files;
    for (const auto& f : engine_test::ReadManifestFields(manifest))
        if (engine_test::Field(f, 1) == "file" && engine_test::Field(f, 4) != "1")
            files.push_back({engine_test::Field(f, 0), engine_test::Field(f, 3), std::stoll(engine_test::Field(f, 2))});
    return files;
}

// Every live file of the manifest is listed live and recovers byte-exact
// (a file above 4 GiB, sparse, by its size).
void ExpectEveryLiveFile(const std::vector<Entry>& entries, const std::string& manifest)
{
    const std::string out = MakeTempDir("damageout");
    const auto files = LiveFiles(manifest);
    ASSERT_FALSE(files.empty());
    for (const LiveFile& row : files) {
        SCOPED_TRACE(row.path);
        const Entry* e = engine_test::FindFileAt(entries, row.path, false);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->file.FileInfo.aSize, row.size);
        if (row.size < (int64_t(1) << 32)) {
            EXPECT_EQ(RecoveredSha(e->file, out), row.sha256);
        }
    }
}

void Reset()
{
    Files.ClearAll();
    Drives.Clear();
    ExtX.ClearMemory();
    HFS.ClearMemory();
}

// Analyses a damaged copy, which must be reported damaged (for `reason`
// when given), list what fls lists and give every live file of the manifest
// byte-exact.
void ExpectDamagedButWhole(const std::string& image, TFileSystem fs, const std::string& reason,
                           const std::string& manifest)
{
    const int32_t drive = engine_test::AnalyseVolume(image, fs);
    ASSERT_GE(drive, 0);
    ASSERT_EQ(Drives.List[drive].Analysed, aiFull);
    const TDamageReport report = GetDriveDamage(Drives.List[drive]);
    EXPECT_TRUE(report.Damaged);
    EXPECT_NE(report.Reason.find(reason), std::string::npos) << report.Reason;
    const auto entries = EntriesOf(drive);
    ExpectEveryLiveFile(entries, manifest);
    ExpectListsWhatFlsLists(image, entries);
}

template <typename T>
void PatchBig(const std::string& path, int64_t at, T value, int width)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(width));
    for (int i = 0; i < width; ++i) bytes[i] = uint8_t(uint64_t(value) >> (8 * (width - 1 - i)));
    Patch(path, at, bytes);
}

int64_t ReadLe(const std::vector<uint8_t>& image, int64_t at, int width)
{
    int64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | image[at + i];
    return v;
}

int64_t ReadBe(const std::vector<uint8_t>& image, int64_t at, int width)
{
    int64_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | image[at + i];
    return v;
}

// Where an intact ext image keeps its descriptor table (with the blocks kept
// for its growth) and the root inode.
struct ExtPlaces {
    int64_t descriptors = 0, descriptorBytes = 0, rootInode = 0;
};

ExtPlaces ExtPlacesOf(const std::string& image)
{
    TDriveInfo probe = ImageFileRecord(image, GetDeviceSize(image), 512, dtVolume);
    ExtPlaces p;
    if (!ExtX.GetDriveInfo(&probe, true)) return p;
    const TExtXInfo info = ExtXInfoOf(probe);
    const int64_t bs = info.BlockSize, perBlock = bs / info.GroupDescriptorsRecordSize;
    p.descriptors = ExtX.DescriptorBlock(info, 0) * bs;
    p.descriptorBytes = ((info.GroupCount + perBlock - 1) / perBlock + info.ReservedGdtBlocks) * bs;
    p.rootInode = info.Groups.at(0).InodesLocation * bs + info.InodeSize;
    ExtX.Volumes.Forget(probe.Identity);
    return p;
}

// ext4 (4 KiB blocks, four groups), ext3 and ext2 (1 KiB blocks) with the
// primary descriptors, the primary superblock, or both zeroed: the volume is
// read through the copies in group 1 as if the primary were intact.
TEST_F(UnixDamage, ExtVolumesReadThroughTheirBackupSuperblockAndDescriptors)
{
    for (const char* name : {"ext4-groups", "ext3", "ext2-1k"}) {
        const ExtPlaces places = ExtPlacesOf(FixturePath(std::string(name) + ".img"));
        ASSERT_GT(places.descriptorBytes, 0) << name;
        for (int damage = 1; damage <= 3; ++damage) {
            SCOPED_TRACE(std::string(name) + (damage == 1 ? " descriptors" : damage == 2 ? " superblock" : " both"));
            Reset();
            const std::string image = CopyOf(std::string(name) + ".img");
            if (damage & 1) Patch(image, places.descriptors, std::vector<uint8_t>(places.descriptorBytes, 0));
            if (damage & 2) Patch(image, 1024, std::vector<uint8_t>(1024, 0));
            ExpectDamagedButWhole(image, fsExt4, "backup used", std::string(name) + ".manifest.tsv");
        }
    }
}

// The same damage found by a full scan of a disk: the volume at 1 MiB, its
// primary superblock and descriptors zeroed, is found through its copy.
TEST_F(UnixDamage, AFullScanFindsAnExtVolumeWhosePrimaryIsGone)
{
    const ExtPlaces places = ExtPlacesOf(FixturePath("ext4-groups.img"));
    std::vector<uint8_t> volume = engine_test::ReadFileBytes(FixturePath("ext4-groups.img"));
    std::fill(volume.begin() + 1024, volume.begin() + 2048, 0);
    std::fill(volume.begin() + places.descriptors, volume.begin() + places.descriptors + places.descriptorBytes, 0);
    const std::string disk = MakeTempDir("extscan") + "/disk.img";
    {
        std::ofstream out(disk, std::ios::binary);
        out.seekp(1 << 20);
        out.write(reinterpret_cast<const char*>(volume.data()), static_cast<std::streamsize>(volume.size()));
        out.seekp((2 << 20) + std::streamoff(volume.size()) - 1);
        out.put(0);
    }
    LinkPartitionSearch();
    TDriveInfo record = ImageFileRecord(disk, int64_t(fs::file_size(disk)), 512, dtPhysical);
    record.DriveTypes.Include(dtMounted);
    const int32_t n = Drives.Add(record, false);
    ASSERT_GE(n, 0);
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.AnalyseTypes.Include(fsExt2);
    PartRecAnalyseInfo.AnalyseTypes.Include(fsExt3);
    PartRecAnalyseInfo.AnalyseTypes.Include(fsExt4);
    AnalyseDrive(n);
    int32_t found = -1;
    for (int32_t s : Drives.List[n].SubDrives)
        if (Drives.List[s].FirstSector == 2048 && Drives.List[s].FileSystem == fsExt4) found = s;
    AnalyseDriverLinks = {};
    PartRecAnalyseInfo = {};
    ASSERT_GE(found, 0);
    EXPECT_NE(GetDriveDamage(Drives.List[found]).Reason.find("backup used"), std::string::npos);
    ExpectEveryLiveFile(EntriesOf(found), "ext4-groups.manifest.tsv");
}

// A root inode whose kind was changed (0x41ED to 0x0002): its blocks still
// name themselves as the root. A root inode wiped whole: its first block is
// found by searching for the block that is "." and ".." of inode 2. Either
// way the whole tree is listed, as damaged.
TEST_F(UnixDamage, ExtRootWhoseInodeIsDamagedIsStillWalked)
{
    struct Case {
        const char* name;
        bool wiped;
        const char* reason;
    };
    for (const Case& c : {Case{"ext2-1k", false, "root inode damaged"}, Case{"ext4-groups", false, "root inode damaged"},
                          Case{"ext2-1k", true, "root folder found by search"},
                          Case{"ext4-groups", true, "root folder found by search"}}) {
        SCOPED_TRACE(std::string(c.name) + (c.wiped ? " wiped" : " kind"));
        Reset();
        const ExtPlaces places = ExtPlacesOf(FixturePath(std::string(c.name) + ".img"));
        const std::string image = CopyOf(std::string(c.name) + ".img");
        if (c.wiped)
            Patch(image, places.rootInode, std::vector<uint8_t>(128, 0));
        else
            Patch(image, places.rootInode, {0x02, 0x00});
        ExpectDamagedButWhole(image, fsExt4, c.reason, std::string(c.name) + ".manifest.tsv");
    }
}

// A sound root inode whose first block is not the root's: pointing elsewhere,
// the root's block is found by search and the whole tree listed; the block
// wiped, the names of the root's children are gone, but the folders in use
// are found in the inode table: everything below them is listed live in the
// lost and found (under the folder's own number) and recovers byte-exact.
TEST_F(UnixDamage, ExtRootWhoseFirstBlockIsLostIsDamaged)
{
    const ExtPlaces places = ExtPlacesOf(FixturePath("ext2-1k.img"));
    const std::vector<uint8_t> bytes = engine_test::ReadFileBytes(FixturePath("ext2-1k.img"));
    const int64_t blockPointer = places.rootInode + 40, rootBlock = ReadLe(bytes, blockPointer, 4);
    {
        Reset();
        const std::string image = CopyOf("ext2-1k.img");
        Patch(image, blockPointer, {0x01, 0x00, 0x00, 0x00});
        ExpectDamagedButWhole(image, fsExt4, "root folder found by search", "ext2-1k.manifest.tsv");
    }
    {
        Reset();
        const std::string image = CopyOf("ext2-1k.img");
        Patch(image, rootBlock * 1024, std::vector<uint8_t>(1024, 0));
        const int32_t drive = engine_test::AnalyseVolume(image, fsExt4);
        ASSERT_GE(drive, 0);
        const TDamageReport report = GetDriveDamage(Drives.List[drive]);
        EXPECT_TRUE(report.Damaged);
        EXPECT_NE(report.Reason.find("folders in use that no folder names"), std::string::npos) << report.Reason;
        const auto entries = EntriesOf(drive);
        const std::string out = MakeTempDir("damageout");
        int64_t below = 0;
        for (const LiveFile& row : LiveFiles("ext2-1k.manifest.tsv")) {
            const size_t slash = row.path.find('/');
            if (slash == std::string::npos || row.size >= (int64_t(1) << 32)) continue;  // named by the root alone
            SCOPED_TRACE(row.path);
            ++below;
            const std::string tail = row.path.substr(slash);  // "/" and the path inside the top folder
            const Entry* found = nullptr;
            for (const Entry& e : entries)
                if (!e.file.FileInfo.blnDeleted && !e.file.FileInfo.blnFolder && e.path.size() > tail.size() &&
                    e.path.compare(e.path.size() - tail.size(), tail.size(), tail) == 0 &&
                    e.file.FileInfo.aSize == row.size)
                    found = &e;
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(RecoveredSha(found->file, out), row.sha256);
        }
        EXPECT_GT(below, 20);
        ExpectListsWhatFlsLists(image, entries);
    }
}

// A volume cut short keeps every folder whose inode and blocks lie in what is
// left (its inode tables all lie in group 0), and says it was cut.
TEST_F(UnixDamage, ExtVolumeCutShortListsWhatLiesInsideTheImage)
{
    const int64_t whole = int64_t(fs::file_size(FixturePath("ext4-groups.img")));
    for (const int percent : {47, 12}) {
        SCOPED_TRACE(percent);
        Reset();
        const std::string image = CopyOf("ext4-groups.img");
        const int64_t cut = whole * percent / 100 / 4096 * 4096;
        fs::resize_file(image, cut);
        const int32_t drive = engine_test::AnalyseVolume(image, fsExt4);
        ASSERT_GE(drive, 0);
        const TDamageReport report = GetDriveDamage(Drives.List[drive]);
        EXPECT_TRUE(report.Damaged);
        EXPECT_NE(report.Reason.find("past the end"), std::string::npos) << report.Reason;
        // The scan maps cover the blocks the image holds, not the volume's stated length.
        const TExtXInfo& info = ExtXInfoOf(Drives.List[drive]);
        int64_t mapBytes = 0;
        for (const TExtXGroup& g : info.Groups) mapBytes += int64_t(g.DataBitmap.size());
        EXPECT_LE(mapBytes, cut / info.BlockSize / 8 + int64_t(info.Groups.size()));
        const auto entries = EntriesOf(drive);
        ExpectListsWhatFlsLists(image, entries);
        // Every file whose blocks all lie inside the image comes back whole.
        const std::string out = MakeTempDir("cutout");
        int64_t inside = 0;
        for (const LiveFile& row : LiveFiles("ext4-groups.manifest.tsv")) {
            const Entry* e = engine_test::FindFileAt(entries, row.path, false);
            ASSERT_NE(e, nullptr) << row.path;
            TFileFragments fragments;
            bool resident = false;
            GetFileFragments(e->file, fragments, resident, ADS_UNNAMED);
            bool whole = !fragments.empty();
            for (const TFileFragment& f : fragments)
                whole = whole && (f.FirstSectorInDrive + f.SectorCount) * 512 <= cut;
            if (!whole) continue;
            ++inside;
            EXPECT_EQ(RecoveredSha(e->file, out), row.sha256) << row.path;
        }
        if (percent > 40) {
            EXPECT_GT(inside, 0);
        }
    }
}

// UFS2 (its superblock at 8 KiB, as makefs writes it) whose superblock puts the inode tables one fragment off: the root is
// found where the group's other offsets put the table.
TEST_F(UnixDamage, UFSInodeTableOffsetOffByOneIsFoundAgain)
{
    for (const int delta : {1, -1}) {
        SCOPED_TRACE(delta);
        Reset();
        const std::string image = CopyOf("ufs2.img");
        const std::vector<uint8_t> bytes = engine_test::ReadFileBytes(image);
        const int64_t iblkno = ReadLe(bytes, kUFS1SuperblockOffset + 16, 4) + delta;
        Patch(image, kUFS1SuperblockOffset + 16,
              {uint8_t(iblkno), uint8_t(iblkno >> 8), uint8_t(iblkno >> 16), uint8_t(iblkno >> 24)});
        ExpectDamagedButWhole(image, fsUFS2, "inode table offset", "ufs.manifest.tsv");
    }
}

// UFS1 and UFS2 volumes cut short (to 131 KiB, the inode tables still in the
// image) are reported cut; whole, they are not damaged.
TEST_F(UnixDamage, UFSVolumeCutShortIsDamaged)
{
    struct Case {
        const char* name;
        TFileSystem fs;
        int64_t cut;  // 0: whole
    };
    for (const Case& c : {Case{"ufs2", fsUFS2, 134280}, Case{"ufs1-be", fsUFS1, 134280}, Case{"ufs2", fsUFS2, 0},
                          Case{"ufs1-be", fsUFS1, 0}}) {
        SCOPED_TRACE(std::string(c.name) + " cut to " + std::to_string(c.cut));
        Reset();
        const std::string image = CopyOf(std::string(c.name) + ".img");
        if (c.cut > 0) fs::resize_file(image, uintmax_t(c.cut));
        const int32_t drive = engine_test::AnalyseVolume(image, c.fs);
        ASSERT_GE(drive, 0);
        const TDamageReport report = GetDriveDamage(Drives.List[drive]);
        EXPECT_EQ(report.Damaged, c.cut > 0) << report.Reason;
        EXPECT_EQ(report.Reason.find("past the end of its source") != std::string::npos, c.cut > 0) << report.Reason;
    }
}

// UFS volumes whose primary superblock is out of range (inodes per group,
// total fragments too many or too few for group 0's inode table), wiped, or
// in range but wrong (fragments or inodes per group, which the cylinder-group
// headers contradict): the volume is recognised and read through group 0's
// copy, and reported damaged. A damaged copy leaves a sound primary read as
// it is; a copy that does not name its own place is not taken.
TEST_F(UnixDamage, UFSDamagedPrimarySuperblockIsReadThroughGroupZerosCopy)
{
    constexpr int64_t kPrimary = kUFS1SuperblockOffset, kCopy = 16384;  // sblkno x fsize of all three fixtures
    enum Outcome { FromCopy, Primary, Unread };
    struct Case {
        const char* name;
        TFileSystem fs;
        int64_t at;  // the patched word; -1: the primary wiped
        uint32_t value;
        Outcome outcome;
    };
    const Case cases[] = {
        {"ufs1", fsUFS1, kPrimary + 0xB8, 0x7FFFFFFF, FromCopy},  // inodes per group
        {"ufs1-be", fsUFS1, kPrimary + 0x24, 0xFFFFFFFF, FromCopy},  // total fragments
        {"ufs1-be", fsUFS1, kPrimary + 0x24, 1, FromCopy},
        {"ufs1", fsUFS1, kPrimary + 0xBC, 0x7FFFFFFF, FromCopy},  // fragments per group
        {"ufs1-be", fsUFS1, kPrimary + 0xB8, 2048, FromCopy},
        {"ufs2", fsUFS2, -1, 0, FromCopy},
        {"ufs1", fsUFS1, kCopy + 0xB8, 2048, Primary},
        {"ufs1", fsUFS1, kCopy + 0x08, 40, Unread},  // and the primary wiped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.at) + " = " + std::to_string(c.value));
        Reset();
        const std::string image = CopyOf(std::string(c.name) + ".img");
        const bool big = std::string(c.name).find("-be") != std::string::npos;
        const uint32_t v = c.value;
        if (c.at < 0 || c.outcome == Unread) Patch(image, kPrimary, std::vector<uint8_t>(UFS_SUPERBLOCK_SIZE, 0));
        if (c.at >= 0)
            Patch(image, c.at,
                  big ? std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}
                      : std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
        TDriveInfo record = ImageFileRecord(image, GetDeviceSize(image), 512, dtVolume);
        if (c.outcome == Unread) {
            record.FileSystem = c.fs;
            EXPECT_FALSE(UFS.GetDriveInfo(&record));
            UFS.Volumes.Forget(record.Identity);
            continue;
        }
        ASSERT_TRUE(RecognizeFileSystem(record));
        EXPECT_EQ(record.FileSystem, c.fs);
        if (c.outcome == FromCopy) {
            ExpectDamagedButWhole(image, c.fs, "primary superblock damaged, backup used", "ufs.manifest.tsv");
            continue;
        }
        const int32_t drive = engine_test::AnalyseVolume(image, c.fs);
        ASSERT_GE(drive, 0);
        EXPECT_FALSE(GetDriveDamage(Drives.List[drive]).Damaged) << GetDriveDamage(Drives.List[drive]).Reason;
        ExpectEveryLiveFile(EntriesOf(drive), "ufs.manifest.tsv");
    }
}

// XFS (v4 and v5) whose superblock names another inode as the root: the
// root is the folder that is its own parent in group 0's first inode chunk.
TEST_F(UnixDamage, XFSWrongRootInodeFallsBackToTheFirstChunksRoot)
{
    for (const char* name : {"xfs5", "xfs4"}) {
        for (const int64_t delta : {int64_t(1), int64_t(1) << 20}) {
            SCOPED_TRACE(std::string(name) + " +" + std::to_string(delta));
            Reset();
            const std::string image = CopyOf(std::string(name) + ".img");
            const std::vector<uint8_t> bytes = engine_test::ReadFileBytes(image);
            PatchBig(image, 56, ReadBe(bytes, 56, 8) + delta, 8);
            ExpectDamagedButWhole(image, fsXFS, "root inode damaged", std::string(name) + ".manifest.tsv");
        }
    }
}

// HFS+ whose catalog header says depth 0, or whose leaf says it holds one
// record where it holds more: the tree's records are read all the same.
TEST_F(UnixDamage, HFSCatalogWhoseHeaderOrLeafCountLies)
{
    const std::vector<uint8_t> bytes = engine_test::ReadFileBytes(FixturePath("hfs.img"));
    THFSInfo info;
    ASSERT_TRUE(DecodeHFSVolumeHeader(bytes, 1024, 512, info));
    const int64_t catalog = int64_t(info.Catalog.Extents.at(0).Start) * info.BlockSize;
    THFSTreeHeader tree;
    ASSERT_TRUE(ReadHFSTreeHeader(bytes, catalog + 14, tree));
    ASSERT_EQ(tree.Depth, 2);
    // The first leaf with at least five records.
    int64_t leaf = -1;
    for (int64_t n = 1; n < int64_t(info.Catalog.Extents.at(0).Count) * info.BlockSize / tree.NodeSize && leaf < 0; ++n) {
        const int64_t at = catalog + n * tree.NodeSize;
        if (bytes[at + 8] == 0xFF && bytes[at + 9] == 1 && ReadBe(bytes, at + 10, 2) >= 5) leaf = at;
    }
    ASSERT_GT(leaf, 0);
    struct Field {
        int64_t at, value, width;
    };
    struct Case {
        const char* what;
        std::vector<Field> patches;
    } cases[] = {
        {"tree depth 0", {{catalog + 14, 0, 2}}},
        {"a leaf's count 1", {{leaf + 10, 1, 2}}},
        // The sweep of a broken tree stops at the image's end, not at the
        // four billion blocks the header and the catalog's extent claim.
        {"catalog extent past the image",
         {{catalog + 14, 0, 2}, {1024 + 44, 0xFFFFFFFF, 4}, {1024 + 292, 0xFFFFFF00, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        const std::string image = CopyOf("hfs.img");
        for (const Field& p : c.patches) PatchBig(image, p.at, p.value, p.width);
        ExpectDamagedButWhole(image, fsHFS, "", "hfs.manifest.tsv");
    }
}

}  // namespace
