// A full scan of a disk whose table is gone lists what each volume holds:
// the same entries a fast analysis of that volume lists, small volumes
// included, and no deleted name that takes another file's life.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/btrfs/e_uBtrfs.h"
#include "engine/exfat/e_uexFAT.h"
#include "engine/ext/e_uExtX.h"
#include "engine/fat/e_uFAT.h"
#include "engine/hfs/e_uHFS.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/xfs/e_uXFS.h"
#include "foundation/uSha256.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/fat/fat_test_support.h"
#include "tests/support/Fixtures.h"

using engine_test::EngineState;
using engine_test::EntriesOf;

namespace {

struct ScanLinks {
    ScanLinks() { LinkPartitionSearch(); }
    ~ScanLinks()
    {
        AnalyseDriverLinks = {};
        PartRecAnalyseInfo = {};
    }
};

// A private copy of a fixture disk with its first sector (the table) zeroed.
std::string WithoutTable(const std::string& fixture)
{
    const std::string copy = engine_test::CopyOf(fixture);
    std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
    const std::vector<char> zeros(512, 0);
    f.write(zeros.data(), std::streamsize(zeros.size()));
    return copy;
}

int32_t ScanDisk(const std::string& path, std::initializer_list<TFileSystem> systems)
{
    TDriveInfo disk = ImageFileRecord(path, int64_t(std::filesystem::file_size(path)), 512, dtPhysical);
    disk.DriveTypes.Include(dtMounted);
    const int32_t number = Drives.Add(disk, false);
    TFileSystems types;
    for (TFileSystem fs : systems) types.Include(fs);
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.AnalyseTypes = types;
    AnalyseDrive(number);
    return number;
}

// Sectors [first, first + count) of an image as an image of their own.
std::string CutVolume(const std::string& path, int64_t first, int64_t count)
{
    const std::vector<uint8_t> whole = ReadWholeFile(path);
    const std::string out = MakeTempDir("cutvolume") + "/volume.img";
    WriteWholeFile(out, std::vector<uint8_t>(whole.begin() + first * 512, whole.begin() + (first + count) * 512));
    return out;
}

using TListed = std::set<std::tuple<std::string, bool, int64_t>>;
TListed Listing(int32_t drive)
{
    TListed listed;
    for (const engine_test::Entry& e : EntriesOf(drive))
        listed.insert({e.path, e.file.FileInfo.blnDeleted, e.file.FileInfo.aSize});
    return listed;
}

// Two 8 MiB NTFS volumes: each is its own volume of the scan, and lists all
// that a fast analysis of it lists.
TEST(ScanListing, SmallVolumesWithIntactStructuresAreFoundEachOnItsOwn)
{
    EngineState state;
    ScanLinks links;
    const std::string disk = WithoutTable("disk-ntfs-mbr.img");
    const int32_t scanned = ScanDisk(disk, {fsNTFS});
    std::vector<int32_t> volumes;
    for (int32_t s : Drives.List[scanned].SubDrives)
        if (!EntriesOf(s).empty()) volumes.push_back(s);
    ASSERT_EQ(volumes.size(), 2u);
    for (const auto& [first, count] : {std::pair<int64_t, int64_t>{2048, 16384}, {20480, 16384}}) {
        SCOPED_TRACE(first);
        int32_t found = -1;
        for (int32_t s : volumes)
            if (Drives.List[s].FirstSector == first) found = s;
        ASSERT_GE(found, 0);
        EXPECT_EQ(Drives.List[found].FileSystem, fsNTFS);
        EXPECT_EQ(Drives.List[found].SectorsCount, count);
        const TListed scan = Listing(found);
        const int32_t alone = engine_test::AnalyseVolume(CutVolume(disk, first, count), fsNTFS);
        ASSERT_GE(alone, 0);
        const TListed fast = Listing(alone);
        EXPECT_GE(fast.size(), 40u);
        for (const auto& entry : fast) EXPECT_EQ(scan.count(entry), 1u) << std::get<0>(entry);
    }
}

// Volumes laid one after the other from sector 2048 on a disk without a
// table; the first sector of each, in order.
std::vector<int64_t> LayDisk(const std::string& path, const std::vector<std::string>& fixtures)
{
    std::vector<uint8_t> disk(2048 * 512, 0);
    std::vector<int64_t> firsts;
    for (const std::string& name : fixtures) {
        firsts.push_back(int64_t(disk.size()) / 512);
        const std::vector<uint8_t> volume = ReadWholeFile(FixturePath(name + ".img"));
        disk.insert(disk.end(), volume.begin(), volume.end());
    }
    disk.resize(disk.size() + 2048 * 512, 0);
    WriteWholeFile(path, disk);
    return firsts;
}

std::string Sha256Of(const TByteDynArray& data)
{
    TSha256 sha;
    sha.Update(data.data(), data.size());
    return sha.Hex();
}

// Deleted files of volumes whose inodes and blocks were taken again, found by
// a full scan: each comes back with its own bytes, or its state says it was
// overwritten; a deleted name never takes the life of the inode it named
// (no deleted folder holding a live folder's children).
TEST(ScanListing, DeletedFilesNeverComeBackWithAnotherFilesBytes)
{
    EngineState state;
    ScanLinks links;
    const std::vector<std::string> fixtures = {"ext3-reuse", "ext4-reuse", "xfs-reuse", "btrfs", "btrfs-reuse"};
    const std::string disk = MakeTempDir("reusedisk") + "/disk.img";
    const std::vector<int64_t> firsts = LayDisk(disk, fixtures);
    const int32_t scanned = ScanDisk(disk, {fsExt2, fsExt3, fsExt4, fsXFS, fsBtrfs});
    for (size_t k = 0; k < fixtures.size(); ++k) {
        SCOPED_TRACE(fixtures[k]);
        int32_t volume = -1;
        for (int32_t s : Drives.List[scanned].SubDrives)
            if (Drives.List[s].FirstSector == firsts[k]) volume = s;
        ASSERT_GE(volume, 0);
        const std::vector<engine_test::Entry> entries = EntriesOf(volume);
        std::set<int64_t> liveFolders;
        std::set<std::string> filePaths;
        for (const engine_test::Entry& e : entries)
            if (e.file.FileInfo.blnFolder && !e.file.FileInfo.blnDeleted) liveFolders.insert(e.file.FileInfo.FirstCluster);
        int deleted = 0, exact = 0;
        for (const auto& row : engine_test::ReadManifestFields(fixtures[k] + ".manifest.tsv")) {
            const std::string path = engine_test::Field(row, 0);
            if (engine_test::Field(row, 1) != "file") continue;
            filePaths.insert(path);
            if (engine_test::Field(row, 4) != "1") continue;
            for (const engine_test::Entry& e : entries) {
                if (e.path != path || e.file.FileInfo.blnFolder || !e.file.FileInfo.blnDeleted) continue;
                ++deleted;
                if (e.file.FileInfo.Overwritten != owNone) continue;
                EXPECT_EQ(Sha256Of(engine_test::ReadData(e.file, 0, e.file.FileInfo.aSize)), engine_test::Field(row, 3))
                    << path << " is called deleted, not overwritten";
                ++exact;
            }
        }
        EXPECT_GT(deleted, 0);
        // The Btrfs scan meets these names without their inodes: none comes back whole.
        if (fixtures[k].rfind("btrfs", 0) != 0) EXPECT_GT(exact, 0) << "files whose bytes stand come back";
        for (const engine_test::Entry& e : entries) {
            if (!e.file.FileInfo.blnFolder || !e.file.FileInfo.blnDeleted) continue;
            EXPECT_EQ(liveFolders.count(e.file.FileInfo.FirstCluster), 0u) << e.path;
            EXPECT_EQ(filePaths.count(e.path), 0u) << e.path << " was a file";
        }
    }
}

// Kernel-written volumes whose deleted files' inodes and blocks were taken
// again (ext3 and ext4: a deleted folder's inode by a new folder; Btrfs and
// XFS: files synced as they grew): the old folder's blocks the scan meets
// (loose, in the journal) list their names under the old folder, never under
// the inode's present owner, a deleted file called plainly deleted has its
// own bytes, all of them, and one whose bytes all stand is never called
// overwritten.
TEST(ScanListing, DeletedEntriesOfKernelWrittenVolumesAreTheirOwn)
{
    EngineState state;
    ScanLinks links;
    const std::vector<std::string> fixtures = {"hidden1-ext3", "hidden1-ext4", "hidden5-btrfs", "hidden5-xfs"};
    const std::string disk = MakeTempDir("lifedisk") + "/disk.img";
    const std::vector<int64_t> firsts = LayDisk(disk, fixtures);
    const int32_t scanned = ScanDisk(disk, {fsExt3, fsExt4, fsBtrfs, fsXFS});
    for (size_t k = 0; k < fixtures.size(); ++k) {
        SCOPED_TRACE(fixtures[k]);
        int32_t volume = -1;
        for (int32_t s : Drives.List[scanned].SubDrives)
            if (Drives.List[s].FirstSector == firsts[k]) volume = s;
        ASSERT_GE(volume, 0);
        // Every name each folder ever held, the folders that stand now, and
        // each deleted file's digest.
        std::map<std::string, std::set<std::string>> held;
        std::set<std::string> liveFolders = {""};
        std::map<std::string, std::string> deletedDigest;
        std::set<std::string> intact;
        for (const auto& row : engine_test::ReadManifestFields(fixtures[k] + ".manifest.tsv")) {
            const std::string path = engine_test::Field(row, 0);
            const bool deleted = engine_test::Field(row, 4) == "1";
            if (deleted) deletedDigest[path] = engine_test::Field(row, 3);
            if (deleted && engine_test::Field(row, 6) == "1") intact.insert(path);
            for (size_t at = path.find('/'), from = 0;; at = path.find('/', from)) {
                const std::string folder = from ? path.substr(0, from - 1) : "";
                held[folder].insert(path.substr(from, at == std::string::npos ? at : at - from));
                if (at == std::string::npos) break;
                if (!deleted) liveFolders.insert(path.substr(0, at));
                from = at + 1;
            }
        }
        int plain = 0;
        for (const engine_test::Entry& e : EntriesOf(volume)) {
            const TFileInfo& f = e.file.FileInfo;
            if (!f.blnDeleted) continue;
            const size_t slash = e.path.rfind('/');
            const std::string folder = slash == std::string::npos ? "" : e.path.substr(0, slash);
            if (liveFolders.count(folder) && folder != "lost+found")
                EXPECT_EQ(held[folder].count(f.strName), 1u) << e.path << " is listed in a folder that never held it";
            if (!f.blnFolder && f.Overwritten == owWhole)
                EXPECT_EQ(intact.count(e.path), 0u) << e.path << ", whose bytes all stand, is called overwritten";
            const auto own = deletedDigest.find(e.path);
            if (f.blnFolder || f.Overwritten != owNone || own == deletedDigest.end()) continue;
            ++plain;
            EXPECT_EQ(Sha256Of(engine_test::ReadData(e.file, 0, f.aSize)), own->second) << e.path;
        }
        EXPECT_GT(plain, 0);
    }
}

// The XFS volume of a disk whose volumes' first 68 KiB were wiped
// (make-hidden-disks.sh with VOLUMES_ONLY=xfs NO_PAD=1, variant
// hidden9:4:4096:gpt:umount:start:folder): found by a group's copy, without
// group 0's free-space tree. Small deleted files whose blocks were in the
// wiped start are not offered as whole; a file kept in a tree is read
// through the tree the log held, so the filler whose block it took is
// marked and it comes back exact and unmarked.
TEST(ScanListing, DeletedFilesOfAnXFSVolumeWithoutItsStartAreTheirOwnOrMarked)
{
    EngineState state;
    ScanLinks links;
    const std::string disk = MakeTempDir("xfsnostart") + "/disk.img";
    const int64_t first = LayDisk(disk, {"hidden9-xfs"}).front();
    const int32_t scanned = ScanDisk(disk, {fsXFS});
    int32_t volume = -1;
    for (int32_t s : Drives.List[scanned].SubDrives)
        if (Drives.List[s].FirstSector == first && Drives.List[s].FileSystem == fsXFS) volume = s;
    ASSERT_GE(volume, 0);
    const std::vector<engine_test::Entry> entries = EntriesOf(volume);
    int intact = 0, exact = 0;
    for (const auto& row : engine_test::ReadManifestFields("hidden9-xfs.manifest.tsv")) {
        const std::string path = engine_test::Field(row, 0);
        if (engine_test::Field(row, 1) != "file" || engine_test::Field(row, 4) != "1") continue;
        SCOPED_TRACE(path);
        const engine_test::Entry* e = engine_test::FindFileAt(entries, path, true);
        ASSERT_NE(e, nullptr);
        const TFileInfo& f = e->file.FileInfo;
        const bool stands = engine_test::Field(row, 6) == "1";
        intact += stands;
        if (stands) EXPECT_EQ(f.Overwritten, owNone) << "its bytes all stand";
        if (f.Overwritten != owNone) continue;
        EXPECT_EQ(Sha256Of(engine_test::ReadData(e->file, 0, f.aSize)), engine_test::Field(row, 3))
            << "called deleted, not overwritten";
        ++exact;
    }
    EXPECT_GT(intact, 0);
    EXPECT_EQ(exact, intact);
}

// A FAT16 volume written by mtools whose deleted files' clusters later
// files took, with its boot sector and the start of its first table gone: the
// scan rebuilds it without a table, so nothing tells whether those clusters
// were taken again, and no deleted file is offered as whole with bytes that
// are not its own.
TEST(ScanListing, DeletedFilesOfAFATVolumeWithoutTablesAreNotOfferedAsWhole)
{
    EngineState state;
    ScanLinks links;
    const std::string disk = MakeTempDir("fatnotable") + "/disk.img";
    const int64_t first = LayDisk(disk, {"hidden5-fat16"}).front();
    {
        std::fstream f(disk, std::ios::in | std::ios::out | std::ios::binary);
        const std::vector<char> zeros(8 * 512, 0);
        f.seekp(first * 512);
        f.write(zeros.data(), std::streamsize(zeros.size()));
    }
    std::map<std::string, std::set<std::string>> digests;
    for (const auto& row : engine_test::ReadManifestFields("hidden5-fat16.manifest.tsv")) {
        const std::string path = engine_test::Field(row, 0);
        digests[path.substr(path.rfind('/') + 1)].insert(engine_test::Field(row, 3));
    }
    const int32_t scanned = ScanDisk(disk, {fsFAT12, fsFAT16});
    int deleted = 0, live = 0;
    for (int32_t s : Drives.List[scanned].SubDrives)
        for (const engine_test::Entry& e : EntriesOf(s)) {
            const TFileInfo& f = e.file.FileInfo;
            if (f.blnFolder || f.aSize <= 0 || !digests.count(f.strName)) continue;
            const std::string sha = Sha256Of(engine_test::ReadData(e.file, 0, f.aSize));
            if (!f.blnDeleted) {
                live += digests[f.strName].count(sha) > 0;
                continue;
            }
            ++deleted;
            if (f.Overwritten == owNone)
                EXPECT_EQ(digests[f.strName].count(sha), 1u) << e.path << " is called deleted with another file's bytes";
        }
    EXPECT_GT(deleted, 0);
    EXPECT_GT(live, 10) << "the volume's live files are read through the learned geometry";
}

// The same marks as a fast analysis gives on FAT16 volumes of one sector per
// cluster whose boot sector is gone: the scan lists each folder by folder,
// and marks its deleted files once all are listed.
TEST(ScanListing, DeletedFilesOfAFATVolumeWithoutItsBootSectorAreMarkedAsByAFastAnalysis)
{
    struct Case {
        const char* name;
        int rows;
    };
    for (const Case& c : {Case{"fat16-overlaps", 5}, Case{"fat16-headers", 6}}) {
        SCOPED_TRACE(c.name);
        EngineState state;
        ScanLinks links;
        const std::string disk = MakeTempDir("fatnoboot") + "/disk.img";
        const int64_t first = LayDisk(disk, {c.name}).front();
        {
            std::fstream f(disk, std::ios::in | std::ios::out | std::ios::binary);
            const std::vector<char> zeros(512, 0);
            f.seekp(first * 512);
            f.write(zeros.data(), std::streamsize(zeros.size()));
        }
        const int32_t scanned = ScanDisk(disk, {fsFAT12, fsFAT16});
        ASSERT_EQ(Drives.List[scanned].SubDrives.size(), 1u);
        const int32_t volume = Drives.List[scanned].SubDrives.front();
        EXPECT_EQ(Drives.List[volume].FirstSector, first);
        EXPECT_EQ(fat_test::ExpectManifestStates(EntriesOf(volume), std::string(c.name) + ".manifest.tsv",
                                                 MakeTempDir("fatnobootout")),
                  c.rows);
    }
}

// The user's folder of fat16-user laid into a disk and scanned, with its boot
// sector and without it: its intact deleted files stay plainly deleted, as a
// fast analysis lists them.
TEST(ScanListing, IntactDeletedFilesOfAScannedFATVolumeStayPlainlyDeleted)
{
    for (const bool zeroBoot : {false, true}) {
        SCOPED_TRACE(zeroBoot ? "boot sector zeroed" : "boot sector kept");
        EngineState state;
        ScanLinks links;
        const std::string disk = MakeTempDir("fatuserscan") + "/disk.img";
        const int64_t first = LayDisk(disk, {"fat16-user"}).front();
        if (zeroBoot) {
            std::fstream f(disk, std::ios::in | std::ios::out | std::ios::binary);
            const std::vector<char> zeros(512, 0);
            f.seekp(first * 512);
            f.write(zeros.data(), std::streamsize(zeros.size()));
        }
        const int32_t scanned = ScanDisk(disk, {fsFAT12, fsFAT16});
        ASSERT_EQ(Drives.List[scanned].SubDrives.size(), 1u);
        const int32_t volume = Drives.List[scanned].SubDrives.front();
        EXPECT_EQ(Drives.List[volume].FirstSector, first);
        EXPECT_EQ(fat_test::ExpectManifestStates(EntriesOf(volume), "fat16-user.manifest.tsv", MakeTempDir("fatuserout")), 18);
    }
}

// An HFS+ volume whose two volume headers are gone is rebuilt from its
// catalog nodes: its files are named, and none is offered with bytes read at
// a guessed place as if they were its own.
TEST(ScanListing, FilesOfAnUnplacedVolumeAreNeverOfferedAsWhole)
{
    EngineState state;
    ScanLinks links;
    const std::string disk = MakeTempDir("hfsdisk") + "/disk.img";
    LayDisk(disk, {"hfs"});
    {
        const int64_t volumeBytes = int64_t(ReadWholeFile(FixturePath("hfs.img")).size());
        std::fstream f(disk, std::ios::in | std::ios::out | std::ios::binary);
        const std::vector<char> zeros(512, 0);
        for (const int64_t at : {int64_t(1024), volumeBytes - 1024}) {
            f.seekp(2048 * 512 + at);
            f.write(zeros.data(), std::streamsize(zeros.size()));
        }
    }
    std::map<std::string, std::set<std::string>> digests;
    for (const auto& row : engine_test::ReadManifestFields("hfs.manifest.tsv")) {
        const std::string path = engine_test::Field(row, 0);
        digests[path.substr(path.rfind('/') + 1)].insert(engine_test::Field(row, 3));
    }
    // The fixture's spare room, zeros, is not in the manifest.
    digests["zz-spare.bin"].insert(Sha256Of(TByteDynArray(256 * 1024, 0)));
    const int32_t scanned = ScanDisk(disk, {fsHFS});
    int named = 0;
    for (int32_t s : Drives.List[scanned].SubDrives)
        for (const engine_test::Entry& e : EntriesOf(s)) {
            const TFileInfo& f = e.file.FileInfo;
            if (f.blnFolder) continue;
            named += digests.count(f.strName) > 0;
            if (f.Overwritten != owNone || f.aSize <= 0) continue;
            const std::string sha = Sha256Of(engine_test::ReadData(e.file, 0, f.aSize));
            EXPECT_EQ(digests[f.strName].count(sha), 1u) << e.path << " is offered with another file's bytes";
        }
    EXPECT_GT(named, 100);
}

// Big-endian fields of an XFS superblock at the start of `bytes`.
uint64_t BigEndian(const std::vector<uint8_t>& bytes, size_t at, size_t width)
{
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = v << 8 | bytes[at + i];
    return v;
}

// An XFS volume whose root inode chunk is zeroed: the scan finds it by its
// superblock and lists all that a fast analysis of the damaged volume lists.
TEST(ScanListing, VolumeWithoutItsRootInodeIsFoundAndListedWhole)
{
    EngineState state;
    ScanLinks links;
    std::vector<uint8_t> volume = ReadWholeFile(FixturePath("xfs5.img"));
    ASSERT_GT(volume.size(), 4096u);
    const uint64_t blockSize = BigEndian(volume, 4, 4), root = BigEndian(volume, 56, 8), inodeSize = BigEndian(volume, 104, 2);
    const unsigned perBlockLog = volume[123], blocksLog = volume[124];
    const uint64_t agino = root & ((uint64_t(1) << (blocksLog + perBlockLog)) - 1);
    const uint64_t at = (agino >> perBlockLog) * blockSize + (agino & ((uint64_t(1) << perBlockLog) - 1)) * inodeSize;
    ASSERT_LT(at + 64 * inodeSize, volume.size());
    std::fill(volume.begin() + int64_t(at), volume.begin() + int64_t(at + 64 * inodeSize), 0);
    const std::string dir = MakeTempDir("xfsroot");
    WriteWholeFile(dir + "/volume.img", volume);
    std::vector<uint8_t> disk(2048 * 512, 0);
    disk.insert(disk.end(), volume.begin(), volume.end());
    disk.resize(disk.size() + 2048 * 512, 0);
    WriteWholeFile(dir + "/disk.img", disk);

    const int32_t scanned = ScanDisk(dir + "/disk.img", {fsXFS});
    int32_t found = -1;
    for (int32_t s : Drives.List[scanned].SubDrives)
        if (Drives.List[s].FirstSector == 2048 && Drives.List[s].FileSystem == fsXFS) found = s;
    ASSERT_GE(found, 0);
    const TListed scan = Listing(found);
    const int32_t alone = engine_test::AnalyseVolume(dir + "/volume.img", fsXFS);
    ASSERT_GE(alone, 0);
    const TListed fast = Listing(alone);
    EXPECT_GT(fast.size(), 100u);
    for (const auto& entry : fast) EXPECT_EQ(scan.count(entry), 1u) << std::get<0>(entry);
}

// An XFS volume whose first 128 KiB (superblock, group headers, the root's
// inode chunk) are zeroed: the scan finds it by a group's copy and takes the
// folders its walk cannot reach from the inode cores and folder blocks met
// inside it. Their files are listed live with their own data, wherever the
// lost folders above them leave them (the few whose data lay in the zeroed
// part too are listed, their bytes gone with it).
TEST(ScanListing, XFSFoldersTheWalkMissesAreTakenFromInsideTheVolume)
{
    EngineState state;
    ScanLinks links;
    const std::vector<uint8_t> intact = ReadWholeFile(FixturePath("xfs5.img"));
    ASSERT_GT(intact.size(), size_t(1) << 20);
    const std::string dir = MakeTempDir("xfshead");
    WriteWholeFile(dir + "/volume.img", intact);
    std::vector<uint8_t> disk(2048 * 512, 0);
    disk.insert(disk.end(), intact.begin(), intact.end());
    std::fill(disk.begin() + 2048 * 512, disk.begin() + 2048 * 512 + 128 * 1024, 0);
    disk.resize(disk.size() + 2048 * 512, 0);
    WriteWholeFile(dir + "/disk.img", disk);

    // Name and size -> digest of the intact volume's live files; those whose bytes lay in the zeroed part.
    const int32_t alone = engine_test::AnalyseVolume(dir + "/volume.img", fsXFS);
    ASSERT_GE(alone, 0);
    std::map<std::pair<std::string, int64_t>, std::set<std::string>> live;
    std::set<std::pair<std::string, int64_t>> wiped;
    size_t inNode = 0;
    for (const engine_test::Entry& e : EntriesOf(alone)) {
        const TFileInfo& f = e.file.FileInfo;
        if (f.blnFolder || f.blnDeleted) continue;
        live[{f.strName, f.aSize}].insert(Sha256Of(engine_test::ReadData(e.file, 0, f.aSize)));
        inNode += e.path.rfind("node/", 0) == 0;
        TFileFragments fragments;
        bool resident = false;
        GetFileFragments(e.file, fragments, resident, ADS_UNNAMED);
        for (const TFileFragment& fragment : fragments)
            if (fragment.FirstSectorInDrive >= 0 && fragment.FirstSectorInDrive * 512 < 128 * 1024)
                wiped.insert({f.strName, f.aSize});
    }
    EXPECT_LT(wiped.size(), 20u);
    ASSERT_GT(inNode, 500u);

    const int32_t scanned = ScanDisk(dir + "/disk.img", {fsXFS});
    int32_t found = -1;
    for (int32_t s : Drives.List[scanned].SubDrives)
        if (Drives.List[s].FirstSector == 2048 && Drives.List[s].FileSystem == fsXFS) found = s;
    ASSERT_GE(found, 0);
    size_t listedLive = 0, nodeNames = 0;
    for (const engine_test::Entry& e : EntriesOf(found)) {
        const TFileInfo& f = e.file.FileInfo;
        if (f.blnFolder || f.blnDeleted) continue;
        ++listedLive;
        const auto it = live.find({f.strName, f.aSize});
        ASSERT_NE(it, live.end()) << e.path;
        if (!wiped.count({f.strName, f.aSize}))
            EXPECT_EQ(it->second.count(Sha256Of(engine_test::ReadData(e.file, 0, f.aSize))), 1u) << e.path;
        nodeNames += f.strName.rfind("entry-", 0) == 0;
    }
    // The large folder's blocks lie past the zeroed part: all its files come back.
    EXPECT_EQ(nodeNames, inNode);
    EXPECT_GT(listedLive, inNode);
}

// An XFS volume whose log was zeroed and then its root's inode chunk, laid on
// a disk without a table: the scan lists the live files of the folders the
// groups' inode trees still name as the fast analysis does, live, with their
// own bytes (those of the manifest), none overwritten, and those folders live.
TEST(ScanListing, XFSFoldersOfALostRootWithoutLogAreListedLive)
{
    EngineState state;
    ScanLinks links;
    const std::vector<uint8_t> volume = ReadWholeFile(FixturePath("xfs-lostroot.img"));
    ASSERT_GT(volume.size(), size_t(1) << 20);
    const std::string dir = MakeTempDir("xfsnolog");
    WriteWholeFile(dir + "/volume.img", volume);
    std::vector<uint8_t> disk(2048 * 512, 0);
    disk.insert(disk.end(), volume.begin(), volume.end());
    disk.resize(disk.size() + 2048 * 512, 0);
    WriteWholeFile(dir + "/disk.img", disk);
    std::set<std::string> manifest;  // name and digest of the live files outside the zeroed chunk
    for (const auto& row : engine_test::ReadManifestFields("xfs-lostroot.manifest.tsv")) {
        const std::string path = engine_test::Field(row, 0);
        if (engine_test::Field(row, 4) != "1" && engine_test::Field(row, 6) != "1")
            manifest.insert(path.substr(path.rfind('/') + 1) + " " + engine_test::Field(row, 3));
    }
    ASSERT_GT(manifest.size(), 30u);

    // Name and digest of each live file a listing holds, and its live folders' names.
    const auto live = [](int32_t drive, std::set<std::string>& folders) {
        std::set<std::string> files;
        for (const engine_test::Entry& e : EntriesOf(drive)) {
            const TFileInfo& f = e.file.FileInfo;
            if (f.blnFolder && !f.blnDeleted) folders.insert(f.strName);
            if (f.blnFolder || f.blnDeleted || f.Overwritten != owNone) continue;
            files.insert(f.strName + " " + Sha256Of(engine_test::ReadData(e.file, 0, f.aSize)));
        }
        return files;
    };
    const int32_t alone = engine_test::AnalyseVolume(dir + "/volume.img", fsXFS);
    ASSERT_GE(alone, 0);
    std::set<std::string> fastFolders, scanFolders;
    const std::set<std::string> fast = live(alone, fastFolders);
    for (const std::string& file : manifest) EXPECT_EQ(fast.count(file), 1u) << file;
    EXPECT_GE(fastFolders.size(), 2u);

    const int32_t scanned = ScanDisk(dir + "/disk.img", {fsXFS});
    int32_t found = -1;
    for (int32_t s : Drives.List[scanned].SubDrives)
        if (Drives.List[s].FirstSector == 2048 && Drives.List[s].FileSystem == fsXFS) found = s;
    ASSERT_GE(found, 0);
    const std::set<std::string> scan = live(found, scanFolders);
    for (const std::string& file : manifest) EXPECT_EQ(scan.count(file), 1u) << file;
    for (const std::string& folder : fastFolders) EXPECT_EQ(scanFolders.count(folder), 1u) << folder;
}

// An exFAT folder removed whole, whose root entry a new folder took: the
// volume's walk never reaches its clusters, the full scan meets them. Its
// files and its folder's come back once each, deleted, under the lost folder;
// those whose bytes stand byte-exact, the others marked overwritten, by a
// live file or by a deleted one the walk lists (scratch.bin). The
// live files are listed once, live; a fast analysis lists no lost folder.
TEST(ScanListing, ExFATFoldersTheWalkNeverReachedAreListedAsLost)
{
    EngineState state;
    ScanLinks links;
    const std::string fixture = "exfat-lostdir";
    const auto rows = engine_test::ReadManifestFields(fixture + ".manifest.tsv");
    ASSERT_EQ(rows.size(), 11u);
    std::string lost = "/";  // the lost-and-found folder's path
    const auto onlyIn = [&](const std::vector<engine_test::Entry>& entries, const std::string& path) {
        std::vector<const engine_test::Entry*> found;
        for (const engine_test::Entry& e : entries)
            if (e.path == path || (e.path.rfind(lost, 0) == 0 && e.path.size() > path.size() &&
                                   e.path.compare(e.path.size() - path.size() - 1, std::string::npos, "/" + path) == 0))
                found.push_back(&e);
        return found;
    };

    const int32_t alone = engine_test::AnalyseVolume(FixturePath(fixture + ".img"), fsExFAT);
    ASSERT_GE(alone, 0);
    for (const engine_test::Entry& e : EntriesOf(alone)) {
        EXPECT_FALSE(TFiles::IsLostAndFound(e.file.FileInfo));
        EXPECT_EQ(e.path.find("old"), std::string::npos) << e.path;
    }

    const std::string disk = MakeTempDir("lostdirdisk") + "/disk.img";
    const std::vector<int64_t> firsts = LayDisk(disk, {"exfat-deleted", fixture});
    for (const auto& [image, first] : {std::pair{FixturePath(fixture + ".img"), int64_t(0)}, std::pair{disk, firsts[1]}}) {
        SCOPED_TRACE(first);
        const int32_t scanned = ScanDisk(image, {fsExFAT});
        int32_t volume = -1;
        for (int32_t s : Drives.List[scanned].SubDrives)
            if (Drives.List[s].FirstSector == first && Drives.List[s].FileSystem == fsExFAT) volume = s;
        ASSERT_GE(volume, 0);
        const std::vector<engine_test::Entry> entries = EntriesOf(volume);
        lost.clear();
        for (const engine_test::Entry& e : entries)
            if (TFiles::IsLostAndFound(e.file.FileInfo)) lost = e.path + "/";
        ASSERT_FALSE(lost.empty());
        std::set<std::string> paths;
        for (const engine_test::Entry& e : entries) EXPECT_TRUE(paths.insert(e.path).second) << e.path << " twice";
        int exact = 0, overwritten = 0;
        for (const auto& row : rows) {
            const std::string path = engine_test::Field(row, 0);
            const bool deleted = engine_test::Field(row, 4) == "1";
            // A removed file lies in the lost folder under its path below the removed folder.
            const bool removed = path.rfind("olddir/", 0) == 0;
            const std::string listed = removed ? path.substr(path.find('/') + 1) : path;
            const auto found = onlyIn(entries, listed);
            ASSERT_EQ(found.size(), 1u) << path;
            const TFileInfo& f = found[0]->file.FileInfo;
            EXPECT_EQ(f.blnDeleted, deleted) << path;
            EXPECT_EQ(found[0]->path.rfind(lost, 0) == 0, removed) << found[0]->path;
            EXPECT_EQ(f.aSize, std::stoll(engine_test::Field(row, 2))) << path;
            const bool same = Sha256Of(engine_test::ReadData(found[0]->file, 0, f.aSize)) == engine_test::Field(row, 3);
            if (!deleted || engine_test::Field(row, 5) == "intact") {
                EXPECT_TRUE(same) << path;
                EXPECT_EQ(f.Overwritten, owNone) << path;
                exact += deleted;
            } else if (!same) {
                EXPECT_NE(f.Overwritten, owNone) << path << " is called plainly deleted with other bytes";
                ++overwritten;
            }
        }
        EXPECT_EQ(exact, 3);
        EXPECT_EQ(overwritten, 3);
    }
}

}  // namespace
