// Sub-drives: the partition search of a full scan on whole disks whose table
// (and some boot sectors) are gone, and the removal of drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/exfat/e_uexFAT.h"
#include "engine/fat/e_uFAT.h"
#include "engine/ntfs/e_uNTFS.h"
#include "foundation/uSha256.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"

using engine_test::EngineState;
using engine_test::EntriesOf;
using engine_test::Field;
using engine_test::ReadManifestFields;

namespace {

// Connects the partition search to the scan for the lifetime of one test and clears the scan's
// global state afterwards. Tests that call FullScan create one first, right after EngineState, so
// it is destroyed before that state is.
struct ScanLinks {
    ScanLinks() { LinkPartitionSearch(); }
    ~ScanLinks()
    {
        // Both are globals that outlive a test. Without this reset the file system choice and the
        // full-scan flag set by FullScan would carry over into the next test in the same process.
        AnalyseDriverLinks = {};
        PartRecAnalyseInfo = {};
    }
};

// The disk image as a mounted whole disk of the given sector size.
int32_t AddDisk(const std::string& path, int32_t sectorSize)
{
    // This overload of file_size throws when the image is missing, so a lost fixture ends the test
    // here instead of giving a disk of zero sectors.
    const int64_t bytes = int64_t(std::filesystem::file_size(path));
    TDriveInfo disk = ImageFileRecord(path, bytes, sectorSize, dtPhysical);
    disk.DriveTypes.Include(dtMounted);
    return Drives.Add(disk, false);
}

// Runs the scan as a full one, limited to the given file systems. The options go in through the
// global PartRecAnalyseInfo and must be set before AnalyseDrive. They stay set after the call,
// until ScanLinks is destroyed.
void FullScan(int32_t drive, TFileSystems types)
{
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.AnalyseTypes = types;
    AnalyseDrive(drive);
}

// Collects the set from the variants of the registered readers, not from a fixed list, so a newly
// registered reader takes part in these scans without a change here.
TFileSystems EveryFileSystem()
{
    TFileSystems all;
    for (const TFileSystemReader* reader : AllFileSystemReaders())
        for (const TFileSystemVariant& v : reader->Variants) all.Include(v.FileSystem);
    return all;
}

// The sub-drive of `disk` found at `first` with file system `name`; -1 when none.
int32_t FoundAt(int32_t disk, int64_t first, const std::string& name)
{
    // The number is checked before it is used as an index into Drives.List. Position and file
    // system must both match, so a volume found at the right sector but taken for another system
    // counts as not found.
    for (int32_t s : Drives.List[disk].SubDrives)
        if (!Drives.IsWrongNumber(s) && Drives.List[s].FirstSector == first &&
            FileSystemName(Drives.List[s].FileSystem) == name)
            return s;
    return -1;
}

// Compares the scan with the manifest in both directions: the listed volumes must be found with
// their exact size, and the equal count then rules out extra ones. The files are looked up
// afterwards in the catalog of the volume they belong to.
TEST(PartitionSearch, FindsEveryVolumeOfDisksWithoutTable)
{
    // Tables wiped; volumes at 2048 and at 63, back to back; first boot
    // sectors wiped as well; 4096-byte sectors.
    for (const char* name : {"ps-mbr2048", "ps-mbr63-noboot", "ps-gpt4k"}) {
        SCOPED_TRACE(name);
        EngineState state;
        ScanLinks links;
        const auto manifest = ReadManifestFields(std::string(name) + ".manifest.tsv");
        ASSERT_FALSE(manifest.empty());
        // The first manifest row carries the sector size in column 4. In the rows below, "volume"
        // holds first sector, sector count and file system in columns 1 to 3, and "file" holds its
        // volume's first sector, path and size.
        const int32_t sectorSize = std::stoi(Field(manifest[0], 4));
        const int32_t disk = AddDisk(FixturePath(std::string(name) + ".img"), sectorSize);
        FullScan(disk, EveryFileSystem());
        EXPECT_EQ(Drives.List[disk].DeepAnalysed, aiFull);

        size_t volumes = 0;
        for (const auto& row : manifest) {
            if (Field(row, 0) != "volume") continue;
            ++volumes;
            const int32_t found = FoundAt(disk, std::stoll(Field(row, 1)), Field(row, 3));
            // An ASSERT leaves the whole test body, so a missing volume also ends the check of the
            // remaining images. It has to be an ASSERT because the next line indexes with the
            // result.
            ASSERT_GE(found, 0) << Field(row, 3) << " at " << Field(row, 1);
            EXPECT_EQ(Drives.List[found].SectorsCount, std::stoll(Field(row, 2))) << Field(row, 3);
        }
        EXPECT_EQ(Drives.List[disk].SubDrives.size(), volumes) << "nothing else is left as a volume";

        for (const auto& row : manifest) {
            if (Field(row, 0) != "file") continue;
            // Finds the volume by its first sector alone, as file rows don't name a file system.
            // The -1 for no match is stopped by the ASSERT below before it reaches EntriesOf.
            const int32_t volume = [&] {
                for (int32_t s : Drives.List[disk].SubDrives)
                    if (Drives.List[s].FirstSector == std::stoll(Field(row, 1))) return s;
                return -1;
            }();
            ASSERT_GE(volume, 0);
            // The loop has no break, so if a path is listed twice both entries are checked for
            // size and deleted state. Only a path that is not listed at all fails the flag.
            bool listed = false;
            for (const engine_test::Entry& e : EntriesOf(volume))
                if (e.path == Field(row, 2)) {
                    listed = true;
                    EXPECT_EQ(e.file.FileInfo.aSize, std::stoll(Field(row, 3))) << e.path;
                    EXPECT_FALSE(e.file.FileInfo.blnDeleted) << e.path;
                }
            EXPECT_TRUE(listed) << Field(row, 2);
        }
    }
}

// The disk also holds volumes of other file systems, such as FAT32 and exFAT. With NTFS alone
// chosen they must not become sub-drives, not even unnamed ones, hence the check of the exact
// count before the first is looked at.
TEST(PartitionSearch, LooksOnlyForTheChosenFileSystems)
{
    EngineState state;
    ScanLinks links;
    const auto manifest = ReadManifestFields("ps-mbr2048.manifest.tsv");
    const int32_t disk = AddDisk(FixturePath("ps-mbr2048.img"), 512);
    TFileSystems ntfsOnly;
    ntfsOnly.Include(FileSystemByName("NTFS"));
    FullScan(disk, ntfsOnly);
    ASSERT_EQ(Drives.List[disk].SubDrives.size(), 1u);
    EXPECT_EQ(FileSystemName(Drives.List[Drives.List[disk].SubDrives[0]].FileSystem), "NTFS");
}

// Here the scanned drive is itself the volume. The search finds a volume in the same place, and
// instead of hanging it below the drive as its own copy, the scan must hand its file system and
// its catalog entries to the drive.
TEST(PartitionSearch, ScanOfAVolumeThatIsItselfFoldsIntoIt)
{
    EngineState state;
    ScanLinks links;
    const std::string path = FixturePath("fat32.img");
    const int64_t bytes = int64_t(std::filesystem::file_size(path));
    TDriveInfo volume = ImageFileRecord(path, bytes, 512, dtVolume);
    const int32_t n = Drives.Add(volume, false);
    FullScan(n, EveryFileSystem());
    EXPECT_TRUE(Drives.List[n].SubDrives.empty());
    EXPECT_EQ(FileSystemName(Drives.List[n].FileSystem), "FAT32");
    EXPECT_FALSE(EntriesOf(n).empty()) << "the catalog moved to the volume";
}

// A volume image mounted as the window mounts it (a volume drive that starts
// at the image's first sector): after a full scan folds the found volume into
// it, every file it lists reads back as the volume holds it.
TEST(PartitionSearch, FullScanOfAMountedVolumeImageReadsTheFilesItLists)
{
    // The columns are kept per fixture because the position of the digest and of the deleted mark
    // belongs to the manifest, not to the test. A further fixture only needs another entry in the
    // loop below.
    struct Case {
        const char* fixture;
        size_t digestColumn, deletedColumn;
    };
    for (const Case& c : {Case{"ntfs-basic", 6, 7}}) {
        SCOPED_TRACE(c.fixture);
        EngineState state;
        ScanLinks links;
        const std::string path = FixturePath(std::string(c.fixture) + ".img");
        ASSERT_TRUE(Drives.Mount(path));
        // Mount reports success but not the new drive's number, so the drive is looked up by the
        // path it was mounted from.
        int32_t n = -1;
        for (int32_t k = 0; k < Drives.Count(); ++k)
            if (Drives.List[k].Drive == path) n = k;
        ASSERT_GE(n, 0);
        // If the image were mounted as a physical disk, the found volume would be a sub-drive and
        // nothing would be folded, so the test would miss its subject.
        ASSERT_FALSE(Drives.IsPhysical(n));
        FullScan(n, EveryFileSystem());
        ASSERT_TRUE(Drives.List[n].SubDrives.empty()) << "the found volume is folded into the image's drive";
        const std::vector<engine_test::Entry> entries = EntriesOf(n);
        int checked = 0;
        for (const std::vector<std::string>& row : ReadManifestFields(std::string(c.fixture) + ".manifest.tsv")) {
            // This manifest is laid out differently from those of the "ps-" disks: path in column
            // 0, kind in column 1, size in column 2. Deleted files are left out, since their
            // content need not be intact.
            if (Field(row, 1) != "file" || Field(row, c.deletedColumn) == "1") continue;
            const engine_test::Entry* e = engine_test::FindFileAt(entries, Field(row, 0), false);
            if (!e) continue;  // names some readers list elsewhere are not this test's matter
            const int64_t size = std::stoll(Field(row, 2));
            // The size must agree before the data is read, because the digest is taken over
            // exactly that many bytes and would differ for the wrong reason otherwise.
            ASSERT_EQ(e->file.FileInfo.aSize, size) << Field(row, 0);
            const TByteDynArray data = engine_test::ReadData(e->file, 0, size);
            TSha256 digest;
            digest.Update(data.data(), data.size());
            EXPECT_EQ(digest.Hex(), Field(row, c.digestColumn)) << Field(row, 0);
            ++checked;
        }
        // Files that are not found are skipped above, so without this lower bound the test would
        // pass even if the catalog were empty.
        EXPECT_GE(checked, 5);
    }
}

// A copy of a fixture disk without its first `cut` sectors.
std::string CutCopy(const std::string& name, int64_t sectorSize, int64_t cut)
{
    const std::string path = MakeTempDir("cut") + "/" + name + ".img";
    std::ifstream in(FixturePath(name + ".img"), std::ios::binary);
    // The cut is given in sectors and turned into bytes: 1948 sectors of 512 bytes skip 997,376
    // bytes. What lay at sector 2048 then lies at sector 100.
    in.seekg(std::streamoff(cut * sectorSize));
    std::ofstream out(path, std::ios::binary);
    out << in.rdbuf();
    return path;
}

// Runs once on the fixture as it is and once on the shortened copy. The volume's first sector is
// not compared with the manifest, as the cut shifts it. The sub-drive is found by its file system
// group instead.
TEST(PartitionSearch, ListsTheFoldersOfAFATVolumeWithoutBootSector)
{
    // The only boot sector is gone: the cluster size and the data area come
    // from where the folders lie and which clusters their "." entries name.
    // Moved 1948 sectors forward, the volume and its folders lie in the
    // scan's first window, which the readers of the sub-drives see as well.
    for (const int64_t cut : {int64_t(0), int64_t(1948)}) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        EngineState state;
        ScanLinks links;
        const auto manifest = ReadManifestFields("ps-fat16-noboot.manifest.tsv");
        const int32_t disk = AddDisk(cut == 0 ? FixturePath("ps-fat16-noboot.img") : CutCopy("ps-fat16-noboot", 512, cut),
                                     512);
        FullScan(disk, EveryFileSystem());
        int32_t fat = -1;
        // Matching the group and not the exact name lets a volume taken for FAT12 or FAT32 still
        // be picked here. It then fails the FAT16 check below with a clear message instead of as
        // "not found".
        for (int32_t s : Drives.List[disk].SubDrives)
            if (FileSystemGroupName(Drives.List[s].FileSystem) == "FAT") fat = s;
        ASSERT_GE(fat, 0);
        EXPECT_EQ(FileSystemName(Drives.List[fat].FileSystem), "FAT16");
        const auto entries = EntriesOf(fat);
        size_t files = 0;
        for (const auto& row : manifest) {
            if (Field(row, 0) != "file") continue;
            ++files;
            // Counted, not just flagged: a folder attached under the wrong parent gives 0 for its
            // files' paths, and one attached twice gives 2. Both are likely slips when the tree is
            // rebuilt without a boot sector.
            size_t listed = 0;
            for (const engine_test::Entry& e : entries)
                if (e.path == Field(row, 2)) {
                    ++listed;
                    EXPECT_EQ(e.file.FileInfo.aSize, std::stoll(Field(row, 3))) << e.path;
                }
            EXPECT_EQ(listed, 1u) << Field(row, 2) << ": once, under its own folder";
        }
        EXPECT_GT(files, 0u);
    }
}

// A copy of a fixture disk with sector ranges [first, first + count) zeroed.
std::string WipedCopy(const std::string& name, int64_t sectorSize, const std::vector<std::pair<int64_t, int64_t>>& wipes)
{
    const std::string dir = MakeTempDir("wiped");
    const std::string path = dir + "/" + name + ".img";
    std::filesystem::copy_file(FixturePath(name + ".img"), path, std::filesystem::copy_options::overwrite_existing);
    // Mode "r+b" writes into the existing copy. Opening with "wb" would empty the file first and
    // leave only the zeroed ranges.
    FILE* f = std::fopen(path.c_str(), "r+b");
    // The ASSERT macros need a function that returns void, so the failure is recorded with EXPECT
    // and the function returns by hand before the null handle is used.
    EXPECT_NE(f, nullptr);
    if (!f) return path;
    for (const auto& [first, count] : wipes) {
        // With 512-byte sectors the range {32, 10} becomes 5,120 zero bytes written from byte
        // offset 16,384.
        const std::vector<char> zeros(size_t(count * sectorSize), 0);
        std::fseek(f, long(first * sectorSize), SEEK_SET);
        std::fwrite(zeros.data(), 1, zeros.size(), f);
    }
    std::fclose(f);
    return path;
}

TEST(PartitionSearch, FindsVolumesWhoseBootSectorsAreAllLost)
{
    // The table and both boot sectors of one volume are gone: NTFS is placed
    // by its MFT record 0, exFAT by its root folder. "region" wipes the whole
    // main and backup boot regions of exFAT, so its first sector can only be
    // bounded; the files are listed all the same.
    // "mft lost" also wipes records 0 to 4 of the MFT (4 KiB clusters, the
    // MFT at cluster 4): the copy of record 0 in $MFTMirr, in the middle of
    // the volume, must not be taken for the MFT itself.
    struct Case {
        // The names select the disk image and the volume on it by file system. The two flags widen
        // what is wiped: region applies to exFAT only, mftLost adds to the NTFS boot sector wipes.
        const char* disk;
        const char* fs;
        bool region;
        bool mftLost;
    };
    const std::vector<Case> cases = {
        {"ps-mbr2048", "NTFS", false, false},  {"ps-mbr63-noboot", "NTFS", false, false},
        {"ps-gpt4k", "NTFS", false, false},    {"ps-mbr2048", "NTFS", false, true},
        {"ps-mbr2048", "exFAT", false, false}, {"ps-mbr63-noboot", "exFAT", false, false},
        {"ps-gpt4k", "exFAT", false, false},   {"ps-mbr2048", "exFAT", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.disk) + " " + c.fs + (c.region ? " region" : "") + (c.mftLost ? " mft lost" : ""));
        EngineState state;
        ScanLinks links;
        const auto manifest = ReadManifestFields(std::string(c.disk) + ".manifest.tsv");
        ASSERT_FALSE(manifest.empty());
        const int32_t sectorSize = std::stoi(Field(manifest[0], 4));
        int64_t first = -1, sectors = 0;
        size_t sameKind = 0;
        // Takes the position of the volume to damage and counts those of the same file system. If
        // a disk held several, the last one in the manifest would be the one damaged, and sameKind
        // tells how many must be found in the end.
        for (const auto& row : manifest)
            if (Field(row, 0) == "volume" && Field(row, 3) == c.fs) {
                first = std::stoll(Field(row, 1));
                sectors = std::stoll(Field(row, 2));
                ++sameKind;
            }
        ASSERT_GE(first, 0);
        std::vector<std::pair<int64_t, int64_t>> wipes;
        // NTFS keeps its boot sector copy in the volume's last sector, exFAT keeps its backup
        // region 12 sectors after the main one. The region case clears 24 sectors, which is both
        // exFAT regions of 12 in full.
        if (std::string(c.fs) == "NTFS")
            wipes = {{first, 1}, {first + sectors - 1, 1}};
        else if (!c.region)
            wipes = {{first, 1}, {first + 12, 1}};
        else
            wipes = {{first, 24}};
        // Cluster 4 of 4096 bytes starts at byte 16,384, so with 512-byte sectors 32 sectors in.
        // Five records of 1024 bytes are 10 sectors, giving the range {first + 32, 10}.
        if (c.mftLost) wipes.push_back({first + 4 * 4096 / sectorSize, 5 * 1024 / sectorSize});
        const int32_t disk = AddDisk(WipedCopy(c.disk, sectorSize, wipes), sectorSize);
        FullScan(disk, EveryFileSystem());

        int32_t found = -1;
        size_t ofKind = 0;
        for (int32_t s : Drives.List[disk].SubDrives) {
            const TDriveInfo& d = Drives.List[s];
            if (FileSystemName(d.FileSystem) != c.fs) continue;
            ++ofKind;
            // With the boot regions gone the start can't be known exactly, so the region case also
            // accepts a start after the true one, within the first quarter of the volume. The
            // other cases must hit the first sector.
            if (d.FirstSector == first || (c.region && d.FirstSector > first && d.FirstSector < first + sectors / 4))
                found = s;
        }
        ASSERT_GE(found, 0) << "nothing found at " << first;
        // Leftover structures, such as the MFT's mirror, could be mistaken for a second volume.
        // Comparing the number of sub-drives of this file system shows that even when the right
        // one was found too.
        EXPECT_EQ(ofKind, sameKind) << "no other volume made of its copies";
        const TDriveInfo& volume = Drives.List[found];
        EXPECT_LE(volume.FirstSector + volume.SectorsCount, first + sectors) << "not past its end";
        // The end may fall up to 64 sectors short, since the size is worked out without a boot
        // sector. It may not run past the true end, where the next volume could begin.
        EXPECT_GE(volume.FirstSector + volume.SectorsCount, first + sectors - 64) << "nor much short of it";
        const auto entries = EntriesOf(found);
        size_t files = 0;
        for (const auto& row : manifest) {
            // The file rows cover the whole disk, so only those of the damaged volume are kept.
            // Column 1 is converted to a number only once the row is known to be a file.
            if (Field(row, 0) != "file" || std::stoll(Field(row, 1)) != first) continue;
            ++files;
            size_t listed = 0;
            for (const engine_test::Entry& e : entries)
                if (e.path == Field(row, 2)) {
                    ++listed;
                    EXPECT_EQ(e.file.FileInfo.aSize, std::stoll(Field(row, 3))) << e.path;
                    EXPECT_FALSE(e.file.FileInfo.blnDeleted) << e.path;
                }
            EXPECT_EQ(listed, 1u) << Field(row, 2);
        }
        EXPECT_GT(files, 0u);
    }
}

// Calls the readers' probe functions directly, without a scan and so without ScanLinks. Unchanged
// sectors must give the volume's exact start and length, whether offered at the start or at the
// place of the copy. Changed or misplaced ones must be refused.
TEST(PartitionSearch, BootSectorsAreTakenOnlyWithBoundedValuesAndTheirOwnMetadata)
{
    // The disk's real boot sectors, some of their fields changed. A sector
    // is offered where the scan meets it: the volume's start or its copy.
    EngineState state;
    const auto manifest = ReadManifestFields("ps-mbr2048.manifest.tsv");
    const int32_t disk = AddDisk(FixturePath("ps-mbr2048.img"), 512);
    TDriveInfo& drive = Drives.List[disk];
    std::map<std::string, std::pair<int64_t, int64_t>> volumes;  // file system: first sector, sectors
    for (const auto& row : manifest)
        if (Field(row, 0) == "volume") volumes[Field(row, 3)] = {std::stoll(Field(row, 1)), std::stoll(Field(row, 2))};
    const auto [ntfs, ntfsSectors] = volumes.at("NTFS");
    const auto [fat, fatSectors] = volumes.at("FAT32");
    const auto [exfat, exfatSectors] = volumes.at("exFAT");

    using TProbe = bool (*)(const TByteDynArray&, int64_t, TDriveContext, int64_t, TDriveInfo&);
    // One offer of a boot sector to a probe. The place it is read from and the place it is offered
    // at are separate, so the volume's first sector can stand in for its copy elsewhere.
    struct Case {
        const char* what;
        TProbe probe;
        int64_t boot;   // where the boot sector is read
        int64_t at;     // where the scan offers it
        int64_t field;  // byte changed, -1 none
        std::vector<uint8_t> value;
        int64_t first;  // the volume found, -1 none
        int64_t sectors;
    };
    // Values are little-endian. In the overflow case the MFT cluster is 2^62. At 8 sectors per
    // cluster the product 2^65 wraps to 0 in 64 bits and would look like a position inside the
    // volume, so the probe has to bound the value before it multiplies. In the case where no MFT
    // follows, the sector itself is intact and only its place, 8 sectors on, is wrong.
    const std::vector<Case> cases = {
        {"NTFS boot sector", NTFSPartRecProbe, ntfs, ntfs, -1, {}, ntfs, ntfsSectors},
        {"NTFS copy at the end", NTFSPartRecProbe, ntfs, ntfs + ntfsSectors - 1, -1, {}, ntfs, ntfsSectors},
        {"NTFS cluster over 2 MiB", NTFSPartRecProbe, ntfs, ntfs, 13, {0xF0}, -1, 0},
        {"NTFS MFT past the volume", NTFSPartRecProbe, ntfs, ntfs, 48, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0}, -1, 0},
        {"NTFS MFT product overflowing", NTFSPartRecProbe, ntfs, ntfs, 48, {0, 0, 0, 0, 0, 0, 0, 0x40}, -1, 0},
        {"NTFS total beyond reason", NTFSPartRecProbe, ntfs, ntfs, 40, {0, 0, 0, 0, 0, 0, 0, 0x7F}, -1, 0},
        {"NTFS where no MFT follows", NTFSPartRecProbe, ntfs, ntfs + 8, -1, {}, -1, 0},
        {"FAT32 boot sector", FATPartRecProbe, fat, fat, -1, {}, fat, fatSectors},
        {"FAT32 copy six sectors on", FATPartRecProbe, fat, fat + 6, -1, {}, fat, fatSectors},
        {"FAT32 with both totals", FATPartRecProbe, fat, fat, 19, {0x10, 0x00}, -1, 0},
        {"FAT32 with a wrong media byte", FATPartRecProbe, fat, fat, 21, {0xF0}, -1, 0},
        {"exFAT boot sector", ExFATPartRecProbe, exfat, exfat, -1, {}, exfat, exfatSectors},
        {"exFAT backup region", ExFATPartRecProbe, exfat, exfat + 12, -1, {}, exfat, exfatSectors},
        {"exFAT sector shift too large", ExFATPartRecProbe, exfat, exfat, 108, {13}, -1, 0},
        {"exFAT table outside the volume", ExFATPartRecProbe, exfat, exfat, 80, {0xFF, 0xFF, 0xFF, 0x7F}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The boot sector goes into the second half of the buffer and its offset 512 is passed
        // along, so a probe that ignored the offset and read from the buffer's start would fail.
        TByteDynArray buf(2 * 512);
        ASSERT_EQ(ReadSectors(&drive, c.boot, 1, buf.data() + 512), 512);
        // A case without a change has an empty value, so the loop doesn't run and its field of -1
        // is never used as an offset.
        for (size_t i = 0; i < c.value.size(); ++i) buf[512 + size_t(c.field) + i] = c.value[i];
        TDriveInfo candidate = drive;
        const bool found = c.probe(buf, 512, {drive, disk}, c.at, candidate);
        EXPECT_EQ(found, c.first >= 0);
        // Position and size are compared only where a volume was expected. A sector accepted by
        // mistake is already reported by the line above.
        if (found && c.first >= 0) {
            EXPECT_EQ(candidate.FirstSector, c.first);
            EXPECT_EQ(candidate.SectorsCount, c.sectors);
        }
    }
}

// ---- Removing drives ----

int32_t AddNamed(const std::string& caption, TDriveType kind)
{
    TDriveInfo d;
    d.Caption = caption;
    d.Drive = "/nonexistent/" + caption;
    d.DriveTypes.Include(kind);
    d.DriveTypes.Include(dtMounted);
    d.SectorsCount = 100;
    return Drives.Add(d, false);
}

// Puts one file into the root folder of the drive. The record is cleared for that drive first, so
// the name and cluster must be set after ClearInfo.
void AddEntry(int32_t drive, const std::string& name)
{
    TFileInfo info;
    Files.ClearInfo(info, drive);
    info.strName = name;
    info.FirstCluster = 100;
    Files.Add(info, CLUSTER_ROOT_DIR, false);
}

TEST(PartitionSearch, AFoundVolumeIsAnnouncedOnceItsDiskListsIt)
{
    // The window places a sub-drive's node below its disk's: the disk must list it by then.
    EngineState state;
    ScanLinks links;
    const int32_t disk = AddDisk(FixturePath("ps-mbr2048.img"), 512);
    std::vector<bool> listedWhenAnnounced;
    // Looks through the sub-drives of the whole drive list at the moment of the call and not after
    // the scan, when the list would be complete in either order. A drive that no disk lists yet
    // gives -1 and so false.
    Drives.OnAdded = [&](int32_t n) {
        int32_t parent = -1;
        for (int32_t d = 0; d < Drives.Count(); ++d)
            for (int32_t s : Drives.List[d].SubDrives)
                if (s == n) parent = d;
        listedWhenAnnounced.push_back(parent == disk);
    };
    FullScan(disk, EveryFileSystem());
    // The handler refers to local variables of this test, so it is taken off before they go out of
    // scope.
    Drives.OnAdded = nullptr;
    EXPECT_GE(listedWhenAnnounced.size(), 4u);
    EXPECT_EQ(std::count(listedWhenAnnounced.begin(), listedWhenAnnounced.end(), false), 0);
}

// The numbers refer to the list as it was before the call. Closing {1, 3} one after the other
// would fail: once b is gone, d has moved from 3 to 2. The cases also cover falling order and a
// number given twice, which must remove c but not d after it.
TEST(DriveRemoval, CloseDisksRemovesExactlyTheChosenDrives)
{
    struct Case {
        std::vector<int32_t> close;  // positions among a, b, c, d
        std::vector<std::string> left;
    };
    for (const Case& c : {Case{{1, 3}, {"a", "c"}}, Case{{3, 1}, {"a", "c"}}, Case{{0, 1, 2}, {"d"}},
                          Case{{2, 2}, {"a", "b", "d"}}}) {
        EngineState state;
        // The file carries its drive's name, so an entry that ends up with the wrong drive after
        // renumbering can be recognised below.
        for (const char* name : {"a", "b", "c", "d"}) AddEntry(AddNamed(name, dtVolume), name);
        EXPECT_TRUE(CloseDisks(c.close, false));
        std::vector<std::string> left;
        for (const TDriveInfo& d : Drives.List) left.push_back(d.Caption);
        EXPECT_EQ(left, c.left);
        // Every remaining drive kept its own catalog entry.
        for (int32_t n = 0; n < Drives.Count(); ++n) {
            const auto entries = EntriesOf(n);
            ASSERT_EQ(entries.size(), 1u) << Drives.List[n].Caption;
            EXPECT_EQ(entries[0].path, Drives.List[n].Caption);
        }
    }
}

// The drives start as disk 0, p1 1, p2 2, member 3, other 4, array 5, lv 6. Removing member moves
// the last three down by one. Removing the disk takes p1 and p2 with it and leaves other 0, array
// 1, lv 2.
TEST(DriveRemoval, DeleteRenumbersVolumesMembersAndForgetsTheFailedRead)
{
    EngineState state;
    const int32_t disk = AddNamed("disk", dtPhysical);
    const int32_t first = AddNamed("p1", dtVolume);
    const int32_t second = AddNamed("p2", dtVolume);
    const int32_t member = AddNamed("member", dtVolume);
    const int32_t other = AddNamed("other", dtVolume);
    Drives.List[disk].Volumes = {first, second};
    TDriveInfo array;
    array.Caption = "array";
    array.DriveTypes.Include(dtRaid);
    array.DriveTypes.Include(dtPhysical);
    array.Details().RaidInfo.Disks = {{member, 0, 0}, {other, 0, 0}};
    const int32_t raid = Drives.Add(array, false);
    // A logical volume: a linear segment on `other`, a striped one on both.
    TDriveInfo lv;
    lv.Caption = "lv";
    lv.DriveTypes.Include(dtLVM);
    // The two segments keep their drive numbers in different places, one in Stripe and one in the
    // disk list of Raid, so renumbering has to reach both.
    TLVMSegment linear, striped;
    linear.Stripe.DriveNumber = other;
    striped.Raid.Disks = {{member, 0, 0}, {other, 0, 0}};
    lv.Details().LVMInfo.Segments = {linear, striped};
    const int32_t volume = Drives.Add(lv, false);

    // A read that failed on the member leaves the memo pointing at it.
    TByteDynArray buf(512);
    ReadSectors(&Drives.List[member], 0, 1, buf.data());
    // The memo is the address of a record in Drives.List. Once the list closes up, that address
    // could belong to another drive, so the removal must clear it.
    ASSERT_EQ(FailedReadDrive, &Drives.List[member]);

    DeleteDrive(member);
    EXPECT_EQ(FailedReadDrive, nullptr);
    const int32_t raidNow = raid - 1;
    ASSERT_EQ(Drives.List[raidNow].Caption, "array");
    const auto& disks = Drives.List[raidNow].Details().RaidInfo.Disks;
    ASSERT_EQ(disks.size(), 2u);
    // The entry keeps its place with the number -1. Dropping it would move the later members up
    // and change the order of the array's disks.
    EXPECT_EQ(disks[0].DriveNumber, -1) << "a removed member stays as missing";
    EXPECT_EQ(disks[1].DriveNumber, other - 1);
    const auto& segments = Drives.List[volume - 1].Details().LVMInfo.Segments;
    EXPECT_EQ(segments[0].Stripe.DriveNumber, other - 1) << "a stripe follows its drive";
    EXPECT_EQ(segments[1].Raid.Disks[0].DriveNumber, -1);
    EXPECT_EQ(segments[1].Raid.Disks[1].DriveNumber, other - 1);

    DeleteDrive(disk);  // with its two partitions
    std::vector<std::string> left;
    for (const TDriveInfo& d : Drives.List) left.push_back(d.Caption);
    EXPECT_EQ(left, (std::vector<std::string>{"other", "array", "lv"}));
    EXPECT_EQ(Drives.List[1].Details().RaidInfo.Disks[1].DriveNumber, 0);
}

// The drive the window shows and the tree's groups follow a removal: the
// current drive moves down with its record or is none once it went; a group
// left without drives goes with its separator, one that keeps a drive stays.
TEST(DriveRemoval, TheShownDriveAndEmptiedGroupsFollowTheRemoval)
{
    EngineState state;
    TFolderTreeView view;
    Folders.Reset();
    Folders.AssignTreeView(&view);
    // Copies of the catalog's handlers are kept because Folders is attached to them next, and
    // Files is shared with the other tests. They are put back at the end.
    const auto hooks = std::make_tuple(Files.OnAddDeep, Files.OnFolderCounted, Files.OnFilesRenumbered);
    Folders.AttachToCatalog();
    Folders.AddMyComputer();
    const auto place = [](int32_t drive, TTreeNode* group) {
        Folders.AddParent(Drives.List[drive].Caption, drive, CLUSTER_ROOT_DIR, -1, group);
    };
    const int32_t image = AddNamed("image", dtPhysical);
    const int32_t found = AddNamed("found", dtVolume);
    const int32_t other = AddNamed("other", dtPhysical);
    // The mounted group is asked for twice, here and for "other", yet appears once among the roots
    // below, so the second call hands back the existing group.
    place(image, Folders.AddMountedPartitions());
    place(found, Folders.AddFoundPartitions());
    place(other, Folders.AddMountedPartitions());
    const auto roots = [] {
        std::vector<int64_t> data;
        for (const auto& node : Folders.Roots()) data.push_back(node->Data);
        return data;
    };
    ASSERT_EQ(roots(), (std::vector<int64_t>{NODE_MY_COMPUTER, NODE_SEPARATOR, NODE_MOUNTED_IMAGES, NODE_SEPARATOR,
                                             NODE_FOUND_PARTITIONS, NODE_SEPARATOR}));

    // "other" has number 2. When the image at 0 goes, the shown drive must follow its record to 1
    // and not stay on a number that no longer exists.
    Drives.Current = other;
    DeleteDrive(image);
    EXPECT_EQ(Drives.Current, other - 1);
    EXPECT_EQ(Drives.List[size_t(Drives.Current)].Caption, "other");
    EXPECT_EQ(roots().size(), 6u) << "both groups keep a drive";

    // Now the shown drive itself is removed. Number 0 is taken over by "other" at once, so an
    // unchanged value would silently show another drive. It must become -1.
    Drives.Current = 0;  // "found"
    DeleteDrive(0);
    EXPECT_EQ(Drives.Current, -1);
    EXPECT_EQ(roots(), (std::vector<int64_t>{NODE_MY_COMPUTER, NODE_SEPARATOR, NODE_MOUNTED_IMAGES, NODE_SEPARATOR}));
    // "other" is the last drive left, now at number 0. Closing it empties the mounted group, which
    // goes together with its separator.
    ASSERT_TRUE(CloseDisks({0}, false));
    EXPECT_EQ(roots(), (std::vector<int64_t>{NODE_MY_COMPUTER, NODE_SEPARATOR}));

    Folders.Reset();
    // The view is a local variable while Folders lives on, so the pointer to it has to be taken
    // back before the test ends.
    Folders.AssignTreeView(nullptr);
    std::tie(Files.OnAddDeep, Files.OnFolderCounted, Files.OnFilesRenumbered) = hooks;
}

TEST(DriveRemoval, VirtualPartitionIsAVolumeOfItsDriveAndCanBeClosed)
{
    EngineState state;
    const int32_t disk = AddNamed("disk", dtPhysical);
    // Nothing can be read from the disk's made-up path, so the partition has to be created even
    // though no file system can be recognised in it.
    const int32_t v = CreateVirtual(disk, 2048, 4096);
    ASSERT_GE(v, 0);
    EXPECT_TRUE(Drives.List[v].DriveTypes.Contains(dtVirtual));
    EXPECT_TRUE(Drives.List[v].DriveTypes.Contains(dtVolume));
    EXPECT_FALSE(Drives.List[v].DriveTypes.Contains(dtPhysical));
    EXPECT_EQ(Drives.List[disk].Volumes, std::vector<int32_t>{v});
    EXPECT_TRUE(CanCloseDisk(v));
    // Without the mounted mark a physical drive can't be closed. Up to here AddNamed had set it.
    Drives.List[disk].DriveTypes.Exclude(dtMounted);
    EXPECT_FALSE(CanCloseDisk(disk));
    // No drive has number 99, and this is answered with -1 instead of an access outside the list.
    EXPECT_EQ(CreateVirtual(99, 0, 10), -1);
}

// A virtual partition over a volume of a mounted disk is recognised and
// described at once: its file system, its size and its label in the caption.
TEST(DriveRemoval, VirtualPartitionOverAVolumeIsRecognisedWithItsLabel)
{
    EngineState state;
    ASSERT_TRUE(Drives.Mount(FixturePath("empty-volumes.img")));
    for (const auto& row : ReadManifestFields("empty-volumes.manifest.tsv")) {
        if (Field(row, 3) != "FAT16") continue;
        // The image is the only drive mounted so far, hence number 0. Start and length come
        // straight from the manifest, so the partition covers the volume exactly.
        const int32_t v = CreateVirtual(0, std::stoll(Field(row, 1)), std::stoll(Field(row, 2)));
        ASSERT_GE(v, 0);
        const TDriveInfo& d = Drives.List[v];
        EXPECT_EQ(FileSystemName(d.FileSystem), "FAT16");
        EXPECT_EQ(d.VolumeName, Field(row, 4));
        EXPECT_NE(d.Caption.find(Field(row, 4)), std::string::npos) << d.Caption;
        EXPECT_EQ(d.SectorsCount, std::stoll(Field(row, 2)));
        // The first FAT16 volume is enough. The FAIL below is reached only if the manifest lists
        // none, so the test can't pass without having checked one.
        return;
    }
    FAIL() << "the fixture has no FAT16 volume";
}

}  // namespace
