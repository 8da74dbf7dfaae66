// Full scans of volumes whose beginning is gone: what the readers make of the
// records and folders they meet outside every volume found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/exfat/e_uexFAT.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/ntfs_internal.h"
#include "engine/refs/e_uReFS.h"
#include "engine/savedanalysis/e_uSaveAnalysisInfo.h"
#include "engine/ufs/e_uUFS.h"
#include "engine/xfs/e_uXFS.h"
#include "foundation/uSha256.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"

using engine_test::EngineState;
using engine_test::Field;
using engine_test::ReadManifestFields;

namespace {

struct ScanLinks {
    ScanLinks() { LinkPartitionSearch(); }
    ~ScanLinks()
    {
        AnalyseDriverLinks = {};
        PartRecAnalyseInfo = {};
    }
};

// A copy of a fixture image with byte ranges [first, first + count) zeroed.
std::string WipedCopy(const std::string& name, const std::vector<std::pair<int64_t, int64_t>>& wipes)
{
    const std::string path = MakeTempDir("loose") + "/" + name + ".img";
    std::filesystem::copy_file(FixturePath(name + ".img"), path, std::filesystem::copy_options::overwrite_existing);
    FILE* f = std::fopen(path.c_str(), "r+b");
    EXPECT_NE(f, nullptr);
    if (!f) return path;
    for (const auto& [first, count] : wipes) {
        const std::vector<char> zeros(size_t(count), 0);
        std::fseek(f, long(first), SEEK_SET);
        std::fwrite(zeros.data(), 1, zeros.size(), f);
    }
    std::fclose(f);
    return path;
}

std::string DataDigest(const TFile& file)
{
    TSha256 digest;
    TByteDynArray piece;
    for (int64_t at = 0; at < file.FileInfo.aSize;) {
        ReadFileData(piece, file, ADS_UNNAMED, at, std::min<int64_t>(131072, file.FileInfo.aSize - at));
        if (piece.empty()) break;
        digest.Update(piece.data(), piece.size());
        at += int64_t(piece.size());
    }
    return digest.Hex();
}

struct TScore {
    int32_t Disk = -1;
    size_t Files = 0, Listed = 0, Exact = 0;
    std::vector<std::string> Missing;
};

// A full scan of the image as a whole disk: how many of the manifest's files
// are listed by name and size on some volume found, and read back exactly.
// A full scan of the image as a whole disk, for every file system; the disk's number.
int32_t ScanImage(const std::string& image)
{
    const int64_t bytes = int64_t(std::filesystem::file_size(image));
    TDriveInfo record = ImageFileRecord(image, bytes, 512, dtPhysical);
    record.DriveTypes.Include(dtMounted);
    const int32_t disk = Drives.Add(record, false);
    PartRecAnalyseInfo.FullAnalyse = true;
    for (const TFileSystemReader* reader : AllFileSystemReaders())
        for (const TFileSystemVariant& v : reader->Variants) PartRecAnalyseInfo.AnalyseTypes.Include(v.FileSystem);
    AnalyseDrive(disk);
    EXPECT_EQ(Drives.List[disk].DeepAnalysed, aiFull);
    return disk;
}

std::string Lower(std::string s)
{
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TScore ScanAndScore(const std::string& image, const std::string& manifestName)
{
    const int32_t disk = ScanImage(image);

    // Name and size -> the digests of the entries listed so.
    std::map<std::pair<std::string, int64_t>, std::set<std::string>> listed;
    for (int32_t sub : Drives.List[disk].SubDrives)
        for (int64_t n = 0; n < Files.Count(); ++n) {
            if (Files.DriveNumber(n) != sub || Files.IsFolder(n) || Files.ParentCluster(n) == CLUSTER_UNSELECTED) continue;
            TFile file;
            if (!Files.Get(n, file)) continue;
            listed[{file.FileInfo.strName, file.FileInfo.aSize}].insert(DataDigest(file));
        }
    TScore score;
    score.Disk = disk;
    for (const auto& row : ReadManifestFields(manifestName)) {
        if (Field(row, 0) != "file") continue;
        ++score.Files;
        const std::string path = Field(row, 2);
        const auto it = listed.find({path.substr(path.rfind('/') + 1), std::stoll(Field(row, 3))});
        if (it == listed.end()) {
            score.Missing.push_back(path);
            continue;
        }
        ++score.Listed;
        score.Exact += it->second.count(Field(row, 4));
    }
    return score;
}

}  // namespace

TEST(LooseRecords, ExFATGeometryFollowsFromTwoFolders)
{
    struct Case {
        int64_t lastSector;
        uint32_t lastCluster;
        int64_t sector;
        uint32_t cluster;
        int64_t spc;  // 0: none inferred
        int64_t dataFirst;
    };
    const Case cases[] = {
        {1000, 20, 1064, 28, 8, 1064 - 25 * 8},  // 64 sectors and 8 clusters apart
        {1000, 20, 1008, 28, 0, 0},              // one sector per cluster is never taken
        {1000, 20, 1096, 28, 0, 0},              // 12 sectors: not a power of two
        {1000, 20, 1070, 28, 0, 0},              // not a whole multiple
        {1000, 20, 1064, 20, 0, 0},              // the same cluster named twice
        {1000, 28, 1064, 20, 0, 0},              // clusters going down
        {10, 20, 74, 28, 0, 0},                  // a heap before the drive's start
        {1000, 2, 1000 + 131072, 3, 0, 0},       // 131,072 sectors: a cluster too large
        {1000, 1, 1064, 9, 0, 0},                // cluster 1 is no data cluster
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lastSector) + "/" + std::to_string(c.lastCluster) + " " +
                     std::to_string(c.sector) + "/" + std::to_string(c.cluster));
        TexFATGeometry g;
        EXPECT_EQ(InferExFATGeometry(c.lastSector, c.lastCluster, c.sector, c.cluster, 512, g), c.spc != 0);
        EXPECT_EQ(g.SectorsPerCluster, c.spc);
        EXPECT_EQ(g.DataFirstSector, c.dataFirst);
    }
}

TEST(LooseRecords, ExFATFolderStartNeedsAWholeFirstSet)
{
    // A file entry with two secondaries, its stream extension naming cluster 77, a name entry.
    std::vector<uint8_t> folder(512, 0);
    folder[0] = 0x85;
    folder[1] = 2;
    folder[32] = 0xC0;
    folder[35] = 5;  // name length
    folder[52] = 77;
    folder[64] = 0xC1;
    TexFATFolderStart start;
    EXPECT_EQ(DecodeExFATFolderStart(folder, 0, start), TexFATLooseStatus::Ok);
    EXPECT_EQ(start.NamedCluster, 77u);
    EXPECT_FALSE(start.Deleted);

    std::vector<uint8_t> deleted = folder;
    deleted[0] = 0x05, deleted[32] = 0x40, deleted[64] = 0x41;
    EXPECT_EQ(DecodeExFATFolderStart(deleted, 0, start), TexFATLooseStatus::Ok);
    EXPECT_TRUE(start.Deleted);

    std::vector<uint8_t> empty = folder;
    empty[52] = 0;  // an empty file names no cluster
    EXPECT_EQ(DecodeExFATFolderStart(empty, 0, start), TexFATLooseStatus::NoNamedCluster);

    std::vector<uint8_t> longName = folder;
    longName[35] = 16;  // a name of 16 units needs a second name entry
    EXPECT_EQ(DecodeExFATFolderStart(longName, 0, start), TexFATLooseStatus::NotAFolder);
    std::vector<uint8_t> noName = folder;
    noName[64] = 0xC0;
    EXPECT_EQ(DecodeExFATFolderStart(noName, 0, start), TexFATLooseStatus::NotAFolder);
    EXPECT_EQ(DecodeExFATFolderStart(folder, 512 - 64, start), TexFATLooseStatus::NotAFolder) << "past the buffer";
}

TEST(LooseRecords, NTFSGeometryFollowsFromIndexBlocksOfKnownFolders)
{
    // A folder's index allocation: VCN 0-1 at cluster 100, VCN 2-3 at cluster 500.
    const TNTFSRuns runs = {{0, 100, 2}, {2, 500, 2}};
    const auto place = [&](int64_t vcn, int64_t deviceByte) {
        TNTFSIndexPlace p;
        p.Vcn = vcn;
        p.DeviceByte = deviceByte;
        p.Runs = runs;
        return p;
    };
    const int64_t start = 2048 * 512, cluster = 4096;
    TNTFSGeometry g;
    ASSERT_TRUE(InferNTFSGeometry({place(0, start + 100 * cluster), place(2, start + 500 * cluster)}, 512, 0, g));
    EXPECT_EQ(g.ClusterBytes, cluster);
    EXPECT_EQ(g.VolumeByte, start);

    // One block alone fits any cluster size; blocks that disagree fit none twice.
    EXPECT_FALSE(InferNTFSGeometry({place(0, start + 100 * cluster)}, 512, 0, g));
    EXPECT_FALSE(InferNTFSGeometry({place(0, start + 100 * cluster), place(2, start + 500 * cluster + 512 * 3)}, 512, 0, g));
    // A start before the scanned drive's, or a block no run maps, is no volume.
    EXPECT_FALSE(InferNTFSGeometry({place(0, start + 100 * cluster), place(2, start + 500 * cluster)}, 512, start + 512, g));
    EXPECT_FALSE(InferNTFSGeometry({place(0, start + 100 * cluster), place(9, start + 900 * cluster)}, 512, 0, g));

    // Clusters larger than the index block: VCNs count 512-byte units.
    const int64_t big = 16384;
    TNTFSIndexPlace a = place(0, start + 100 * big), b = place(2 * big / 512, start + 500 * big);
    ASSERT_TRUE(InferNTFSGeometry({a, b}, 512, 0, g));
    EXPECT_EQ(g.ClusterBytes, big);
    EXPECT_EQ(g.VolumeByte, start);
}

TEST(LooseRecords, IndexBlockHeadNamesItsFolderOnlyFromAWholeFirstEntry)
{
    std::vector<uint8_t> block(4096, 0);
    std::memcpy(block.data(), "INDX", 4);
    block[0x10] = 6;     // VCN
    block[0x18] = 0x28;  // entries from 0x40
    const size_t entry = 0x40;
    block[entry] = 77;             // the record named
    block[entry + 0x08] = 0x68;    // entry length
    block[entry + 0x0A] = 0x52;    // key length: a file name of 4 units
    block[entry + 0x10] = 41;      // parent folder
    TNTFSIndexBlockHead head;
    ASSERT_EQ(DecodeIndexBlockHead(block, 0, head), TIndexBlockStatus::Ok);
    EXPECT_EQ(head.Vcn, 6);
    EXPECT_EQ(head.FirstFile, 77);
    EXPECT_EQ(head.Folder, 41);

    std::vector<uint8_t> last = block;
    last[entry + 0x0C] = 2;  // the end mark: no name to tell the folder
    EXPECT_EQ(DecodeIndexBlockHead(last, 0, head), TIndexBlockStatus::NoEntry);
    std::vector<uint8_t> far = block;
    far[0x18] = 0xF0, far[0x19] = 0x01;  // the first entry past the first stride
    EXPECT_EQ(DecodeIndexBlockHead(far, 0, head), TIndexBlockStatus::NoEntry);
    std::vector<uint8_t> file = block;
    std::memcpy(file.data(), "FILE", 4);
    EXPECT_EQ(DecodeIndexBlockHead(file, 0, head), TIndexBlockStatus::NotAnIndexBlock);
    EXPECT_EQ(DecodeIndexBlockHead(block, 4096 - 0x20, head), TIndexBlockStatus::NotAnIndexBlock) << "past the buffer";
}

TEST(LooseRecords, XFSGeometryFollowsFromTheNumbersLooseMetadataCarries)
{
    // A volume at 1 MiB of 4 groups of 6,400 blocks (no power of two), inodes of 512 bytes:
    // an inode number holds 13 bits of block in its group and `log` bits of slot in its block.
    constexpr int64_t kStart = 1 << 20, kEnd = int64_t(400) << 20;
    struct Volume {
        int64_t blockSize, log;
        int64_t Inode(int64_t group, int64_t slot) const { return (group << (13 + log)) | slot; }
        int64_t GroupBytes() const { return 6400 * blockSize; }
        int64_t Byte(int64_t group, int64_t slot) const { return kStart + group * GroupBytes() + slot * 512; }
        int64_t Block(int64_t group, int64_t inGroup) const { return (group << 13) | inGroup; }
        int64_t Address(int64_t group, int64_t inGroup) const { return (group * 6400 + inGroup) * blockSize / 512; }
    };
    const auto facts = [](const Volume& v, bool groupHeaders, bool dirExtents) {
        TXFSLooseFacts f;
        for (int64_t group = 0; group < 4; ++group)
            for (int64_t slot : {64, 65, 66, 200}) f.Cores.push_back({v.Byte(group, slot), v.Inode(group, slot), 512});
        // Folder 64 of group 2 has its first block at block 300 of that group.
        f.DirBlocks.push_back({kStart + v.Address(2, 300) * 512, v.Address(2, 300), v.Inode(2, 64), XFS_DIR_BLOCK3_MAGIC});
        f.DirBlocks.push_back({kStart + v.Address(0, 40) * 512, v.Address(0, 40), v.Inode(0, 64), XFS_DIR_BLOCK3_MAGIC});
        if (dirExtents) f.DirExtents.push_back({v.Inode(2, 64), v.Block(2, 300)});
        if (groupHeaders)
            for (int64_t group = 0; group < 4; ++group) f.GroupHeaders.push_back({v.Byte(group, 0) + 512, group, 6400});
        return f;
    };
    struct Case {
        const char* what;
        Volume volume;
        bool groupHeaders, dirExtents;
    };
    const Case cases[] = {
        {"4 KiB blocks, group headers", {4096, 3}, true, false},
        {"4 KiB blocks, a folder's fork", {4096, 3}, false, true},
        {"1 KiB blocks, a folder's fork", {1024, 1}, false, true},
        {"8 KiB blocks, group headers", {8192, 4}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TXFSLooseGeometry g;
        ASSERT_TRUE(InferXFSLooseGeometry(facts(c.volume, c.groupHeaders, c.dirExtents), 512, 0, kEnd, g));
        EXPECT_EQ(g.VolumeByte, kStart);
        EXPECT_EQ(g.BlockSize, c.volume.blockSize);
        EXPECT_EQ(g.InodeSize, 512);
        EXPECT_EQ(g.AGBlocks, 6400);
        EXPECT_EQ(g.AGBlockLog, 13);
        EXPECT_EQ(g.InodeLog, c.volume.log);
    }
    // One core and nothing else does not place a volume; nor do cores of other sizes than 256 to 2 KiB.
    TXFSLooseFacts lone;
    lone.Cores.push_back({kStart + 64 * 512, 64, 512});
    TXFSLooseGeometry g;
    EXPECT_FALSE(InferXFSLooseGeometry(lone, 512, 0, kEnd, g));
    lone.Cores = {{kStart + 64 * 100, 64, 100}, {kStart + 65 * 100, 65, 100}};
    EXPECT_FALSE(InferXFSLooseGeometry(lone, 512, 0, kEnd, g));
}

TEST(LooseRecords, XFSLooseCoreIsTakenOnlyWhenItsChecksumHolds)
{
    // The root folder's core of a volume made by mkfs.xfs (inode 128 at 64 KiB).
    std::vector<uint8_t> image(512);
    {
        std::ifstream in(FixturePath("xfs5.img"), std::ios::binary);
        in.seekg(65536);
        in.read(reinterpret_cast<char*>(image.data()), 512);
        ASSERT_TRUE(in.good());
    }
    TXFSLooseCore core;
    ASSERT_EQ(DecodeXFSLooseCore(image, 0, core), TXFSLooseCoreStatus::Ok);
    EXPECT_EQ(core.Inode, 128);
    EXPECT_EQ(core.InodeSize, 512);
    EXPECT_TRUE(core.Folder);
    std::vector<uint8_t> changed = image;
    changed[300] ^= 1;
    EXPECT_EQ(DecodeXFSLooseCore(changed, 0, core), TXFSLooseCoreStatus::BadChecksum);
    // Cut short of the inode its checksum covers.
    EXPECT_EQ(DecodeXFSLooseCore(std::span<const uint8_t>(image).first(400), 0, core), TXFSLooseCoreStatus::BadChecksum);
    changed = image;
    changed[4] = 4;
    EXPECT_EQ(DecodeXFSLooseCore(changed, 0, core), TXFSLooseCoreStatus::NotACore);

    // Entries named without type or inode: folder or file by the name alone.
    const std::pair<const char*, bool> names[] = {
        {"report.pdf", false}, {"Photos", true}, {"ends.", false}, {"photo.jpeg", true}, {"a.b", false}};
    for (const auto& [name, folder] : names) EXPECT_EQ(XFSLooseEntryIsFolder(name), folder) << name;
}

TEST(LooseRecords, FullScansListAndReadTheFilesOfVolumesWhoseStartIsGone)
{
    // The fixtures' damage: NTFS without boot sectors and MFT records 0-15;
    // exFAT without boot regions; a disk whose first 64 MiB (its table, the
    // exFAT volume's boot region, table, bitmap, root and first file) are
    // zeroed, its folders found loose and its geometry inferred from them.
    // The copies go further: NTFS loses $MFTMirr as well (so no record 0 is
    // left anywhere), on the disk also behind the zeroed part, where only
    // index blocks tell where the volume starts and how large a cluster is.
    // ReFS without header, superblocks and checkpoints: its start and
    // container table from a loose container page.
    // XFS without any superblock: its geometry from group headers, then,
    // with those wiped too, from inode numbers and a folder's fork alone.
    // ReiserFS without its superblock, placed from the copies its journal logged.
    constexpr int64_t kGroup = 18 << 20;  // of the XFS volume
    constexpr int64_t kReFS = 1 << 20;
    constexpr int64_t kDiskNTFS = 264192 * 512, kDiskNTFSBytes = 81920 * 512;
    struct Case {
        const char* fixture;
        std::vector<std::pair<int64_t, int64_t>> wipes;  // byte ranges
        int64_t ntfsStart;                              // device sector of the NTFS volume listed; -1: none asked
    };
    const std::vector<Case> cases = {
        {"loose-ntfs", {}, 0},
        {"loose-ntfs", {{3071 * 4096, 4096}}, 0},
        {"loose-exfat", {}, -1},
        {"loose-exfat-wide", {}, -1},
        // UFS without any superblock or cylinder-group block, in both byte orders.
        {"loose-ufs1", {}, -1},
        {"loose-ufs2", {}, -1},
        {"loose-xfs", {}, -1},
        // ReiserFS written by its kernel driver, the superblock zeroed: placed from the journal's copies.
        {"loose-reiserfs", {}, -1},
        // ReFS 3 at 1 MiB without its header copy, superblocks and checkpoints (its main header is gone already).
        {"ps-refs", {{kReFS + 30 * 4096, 12 * 4096}, {kReFS + 3069 * 4096, 3 * 4096}}, -1},
        {"loose-xfs", {{512, 1024}, {kGroup + 512, 1024}, {2 * kGroup + 512, 1024}, {3 * kGroup + 512, 1024}}, -1},
        {"loose-disk", {}, 264192},
        {"loose-disk",
         {{kDiskNTFS, 512}, {kDiskNTFS + kDiskNTFSBytes - 512, 512}, {kDiskNTFS + 16384, 16384},
          {kDiskNTFS + 5119 * 4096, 4096}},
         264192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.wipes.empty() ? "" : " wiped further"));
        EngineState state;
        ScanLinks links;
        const std::string image = c.wipes.empty() ? FixturePath(std::string(c.fixture) + ".img") : WipedCopy(c.fixture, c.wipes);
        const TScore score = ScanAndScore(image, std::string(c.fixture) + ".manifest.tsv");
        ASSERT_GT(score.Files, 0u);
        EXPECT_GE(score.Listed * 10, score.Files * 9) << "first missing: " << (score.Missing.empty() ? "" : score.Missing[0]);
        EXPECT_EQ(score.Exact, score.Listed) << "every file listed reads back exactly";
        // Each volume of the manifest is found with its own kind (UFS1 is not taken for UFS2).
        for (const auto& row : ReadManifestFields(std::string(c.fixture) + ".manifest.tsv")) {
            if (Field(row, 0) != "volume") continue;
            std::string kinds;
            for (int32_t s : Drives.List[score.Disk].SubDrives) kinds += FileSystemName(Drives.List[s].FileSystem) + " ";
            EXPECT_NE(Lower(kinds).find(Lower(Field(row, 3)) + " "), std::string::npos) << kinds;
        }
        if (c.ntfsStart >= 0) {
            bool placed = false;
            for (int32_t s : Drives.List[score.Disk].SubDrives)
                placed = placed || (Drives.List[s].FileSystem == fsNTFS && Drives.List[s].FirstSector == c.ntfsStart);
            EXPECT_TRUE(placed) << "an NTFS volume at " << c.ntfsStart;
        }
    }
}

namespace {

// Every entry of the volumes found on the disk: its volume's place and file
// system, its path, size, deleted flag, and the digest of its data.
std::vector<std::string> VolumeListing(int32_t disk)
{
    std::vector<std::string> lines;
    for (int32_t sub : Drives.List[disk].SubDrives) {
        const TDriveInfo& d = Drives.List[sub];
        const std::string volume = std::to_string(d.FirstSector) + "+" + std::to_string(d.SectorsCount) + " " +
                                   FileSystemName(d.FileSystem) + " ";
        for (const engine_test::Entry& e : engine_test::EntriesOf(sub)) {
            const TFileInfo& f = e.file.FileInfo;
            lines.push_back(volume + e.path + " " + std::to_string(f.aSize) + (f.blnDeleted ? " deleted " : " live ") +
                            (f.blnFolder ? "folder" : DataDigest(e.file)));
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

// A full scan's volumes of inferred layouts (no boot sector or superblock to
// read again) saved and loaded into an empty list: the same volumes and files,
// every file's data read back the same.
TEST(LooseRecords, SavedScansLoadTheSameVolumesAndData)
{
    constexpr int64_t kReFS = 1 << 20, kReFS1 = 13 << 20, kReFSBlock = 16384;
    const std::vector<std::pair<const char*, std::vector<std::pair<int64_t, int64_t>>>> cases = {
        {"loose-ntfs", {}},
        {"loose-ntfs", {{3071 * 4096, 4096}}},  // without $MFTMirr: placed from index blocks
        {"loose-exfat", {}},
        {"loose-ufs1", {}},
        {"loose-ufs2", {}},
        {"loose-xfs", {}},
        {"loose-reiserfs", {}},
        {"loose-reiserfs", {{65536, 4096}, {4096 * 18, 4096 * 8193}}},  // the journal gone too: loose leaves
        {"loose-disk", {}},
        {"hikvision", {{512, 512}, {128 * 1024 + 512, 512}}},  // both master sectors gone: placed by its index
        {"ps-refs",
         {{kReFS + 30 * 4096, 12 * 4096}, {kReFS + 3069 * 4096, 3 * 4096}, {kReFS1, 512},
          {kReFS1 + 30 * kReFSBlock, 3 * kReFSBlock}, {kReFS1 + 765 * kReFSBlock, 2 * kReFSBlock}}},
    };
    for (const auto& [fixture, wipes] : cases) {
        SCOPED_TRACE(std::string(fixture) + (wipes.empty() ? "" : " wiped further"));
        EngineState state;
        ScanLinks links;
        const std::string image = wipes.empty() ? FixturePath(std::string(fixture) + ".img") : WipedCopy(fixture, wipes);
        const int32_t disk = ScanImage(image);
        const std::vector<std::string> scanned = VolumeListing(disk);
        ASSERT_FALSE(scanned.empty());
        for (int32_t sub : Drives.List[disk].SubDrives)
            EXPECT_EQ(Drives.List[sub].Analysed, aiFull) << "volume at " << Drives.List[sub].FirstSector;
        const std::string file = MakeTempDir("loose") + "/scan.dai";
        ASSERT_TRUE(SaveAnalysisInfo.Save(file, false)) << SaveAnalysisInfo.LastError();

        Files.ClearAll();
        Drives.Clear();
        CloseDeviceHandles();
        PartRecAnalyseInfo = {};
        ASSERT_TRUE(SaveAnalysisInfo.Load(file, false)) << SaveAnalysisInfo.LastError();
        int32_t loaded = -1;
        for (int32_t n = 0; n < Drives.Count(); ++n)
            if (!Drives.List[n].IsSubDrive) loaded = n;
        ASSERT_GE(loaded, 0);
        EXPECT_EQ(VolumeListing(loaded), scanned);
    }
}

TEST(LooseRecords, ReFSVolumesOfBothLayoutsArePlacedAndNamedByTheirLoosePages)
{
    // Both volumes of the disk lose every header, superblock and checkpoint:
    // the version 3 volume is placed by its container pages, the version 1
    // volume by its pages' own block addresses; each takes its name from its
    // volume-information page and ends where the next begins.
    constexpr int64_t kV3 = 1 << 20, kV1 = 13 << 20, kBlock = 16384;
    EngineState state;
    ScanLinks links;
    const std::string image = WipedCopy("ps-refs", {{kV3 + 30 * 4096, 12 * 4096},
                                                    {kV3 + 3069 * 4096, 3 * 4096},
                                                    {kV1, 512},
                                                    {kV1 + 30 * kBlock, 3 * kBlock},
                                                    {kV1 + 765 * kBlock, 2 * kBlock}});
    const TScore score = ScanAndScore(image, "ps-refs.manifest.tsv");
    EXPECT_EQ(score.Files, 14u);
    EXPECT_GE(score.Listed * 10, score.Files * 9) << "first missing: " << (score.Missing.empty() ? "" : score.Missing[0]);
    EXPECT_EQ(score.Exact, score.Listed) << "every file listed reads back exactly";
    struct Expected {
        int64_t start;
        const char* name;
        int64_t sectors;
        uint8_t major;
        TReFSLooseLayout layout;
    };
    // The first ends where the second begins, the second at the disk's end.
    for (const Expected& e : {Expected{kV3 / 512, "PS REFS 3", 24576, 3, TReFSLooseLayout::Placed},
                              Expected{kV1 / 512, "PS REFS 1", 25600, 1, TReFSLooseLayout::Addressed}}) {
        SCOPED_TRACE(e.name);
        const TDriveInfo* found = nullptr;
        for (int32_t s : Drives.List[score.Disk].SubDrives)
            if (Drives.List[s].FileSystem == fsReFS && Drives.List[s].FirstSector == e.start) found = &Drives.List[s];
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->VolumeName, e.name);
        EXPECT_EQ(found->SectorsCount, e.sectors);
        EXPECT_EQ(ReFSInfoOf(*found).FSMajorVersion, e.major);
        EXPECT_EQ(ReFSInfoOf(*found).LooseLayout, e.layout);
    }
}

TEST(LooseRecords, ReFSPagesWithoutEntriesLeaveNoVolume)
{
    // A version 1 directory page (its fixed words, its own block 10, object
    // 0x600) whose leaf holds no row: a volume start, but nothing in it.
    EngineState state;
    ScanLinks links;
    std::vector<uint8_t> bytes(size_t(4) << 20, 0);
    const auto put = [&](size_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
    };
    constexpr size_t kPage = size_t(1) << 20;
    put(kPage + 0x00, 10);
    put(kPage + 0x18, 0x600);
    put(kPage + 0x20, 1);
    put(kPage + 48, 40);            // index root size
    put(kPage + 88 + 0x00, 32);     // data start
    put(kPage + 88 + 0x04, 32);     // data end
    put(kPage + 88 + 0x10, 32);     // key index, no entries
    const std::string image = MakeTempDir("loose") + "/lone-refs.img";
    ASSERT_TRUE(WriteWholeFile(image, bytes));
    const int32_t disk = ScanImage(image);
    for (int32_t s : Drives.List[disk].SubDrives) EXPECT_NE(Drives.List[s].FileSystem, fsReFS);
}

TEST(LooseRecords, ExFATLooseFolderKeepsTheFilesOfItsLaterClusters)
{
    // docs/wide spans four consecutive clusters (no chain in the table); its
    // own entry lies in docs' cluster, found loose like every folder here.
    EngineState state;
    ScanLinks links;
    const TScore score = ScanAndScore(FixturePath("loose-exfat-wide.img"), "loose-exfat-wide.manifest.tsv");
    std::map<std::string, std::string> expected;  // name -> digest
    for (const auto& row : ReadManifestFields("loose-exfat-wide.manifest.tsv"))
        if (Field(row, 0) == "file" && Field(row, 2).rfind("docs/wide/", 0) == 0)
            expected[Field(row, 2).substr(10)] = Field(row, 4);
    ASSERT_EQ(expected.size(), 150u);
    std::map<std::string, std::string> underWide;
    for (int32_t sub : Drives.List[score.Disk].SubDrives)
        for (int64_t n = 0; n < Files.Count(); ++n) {
            if (Files.DriveNumber(n) != sub || Files.IsFolder(n)) continue;
            const TInt64DynArray up = Files.GetAncestors(n);
            if (up.empty() || Files.Name(up[0]) != "wide") continue;
            TFile file;
            ASSERT_TRUE(Files.Get(n, file));
            underWide[file.FileInfo.strName] = DataDigest(file);
        }
    EXPECT_EQ(underWide, expected) << "every file of the folder under it, read back exactly";
}

TEST(LooseRecords, NTFSBootCandidateIsTakenOnlyWhenItsMFTHoldsTheRecords)
{
    // A volume at 1 MiB, 4 KiB clusters, MFT at cluster 4, 1 KiB records.
    TNTFSBootCandidate right{1 << 20, 40 << 20, 4096, 16384, 0, 1024};
    TNTFSBootCandidate shifted = right;
    shifted.VolumeByte += 4096;
    TNTFSBootCandidate small = right;
    small.VolumeBytes = 16384 + 20 * 1024;  // ends before records 20 and up
    const int64_t mft = (1 << 20) + 16384;
    const std::vector<std::pair<int64_t, int64_t>> records = {{16, mft + 16 * 1024}, {17, mft + 17 * 1024},
                                                              {40, mft + 40 * 1024}, {41, mft + 41 * 1024}};
    EXPECT_EQ(MatchNTFSBootCandidate({shifted, right}, records), 1);
    EXPECT_EQ(MatchNTFSBootCandidate({small, right}, records), 1) << "records past its end are not its own";
    EXPECT_EQ(MatchNTFSBootCandidate({shifted}, records), -1);
    EXPECT_EQ(MatchNTFSBootCandidate({right}, {records[0]}), -1) << "one record alone places nothing";
    EXPECT_EQ(MatchNTFSBootCandidate({right}, {{-1, mft - 1024}, {-1, mft}}), -1) << "records without a number";
}

TEST(LooseRecords, NTFSVolumeIsPlacedByItsBootSectorWhenItsMFTStartIsGone)
{
    // The disk's NTFS volume loses MFT records 0-15 and $MFTMirr, so no
    // record 0 confirms a boot sector; the boot sector (or only its copy at
    // the volume's end) still gives the volume's start, its exact length
    // (the disk has room behind it) and its cluster size.
    constexpr int64_t kStart = 264192, kSectors = 81920;
    constexpr int64_t kByte = kStart * 512;
    const std::vector<std::pair<int64_t, int64_t>> lostMFT = {{kByte + 16384, 16384}, {kByte + 5119 * 4096, 4096}};
    std::vector<std::pair<int64_t, int64_t>> backupOnly = lostMFT;
    backupOnly.push_back({kByte, 512});
    for (const auto& wipes : {lostMFT, backupOnly}) {
        SCOPED_TRACE(wipes.size() == 2 ? "boot sector kept" : "only the copy at the end kept");
        EngineState state;
        ScanLinks links;
        const TScore score = ScanAndScore(WipedCopy("loose-disk", wipes), "loose-disk.manifest.tsv");
        EXPECT_GE(score.Listed * 10, score.Files * 9) << "first missing: " << (score.Missing.empty() ? "" : score.Missing[0]);
        EXPECT_EQ(score.Exact, score.Listed) << "every file listed reads back exactly";
        const TDriveInfo* ntfs = nullptr;
        for (int32_t s : Drives.List[score.Disk].SubDrives)
            if (Drives.List[s].FileSystem == fsNTFS && Drives.List[s].FirstSector == kStart) ntfs = &Drives.List[s];
        ASSERT_NE(ntfs, nullptr);
        const TNTFSInfo& info = NTFSInfoOf(*ntfs);
        EXPECT_EQ(ntfs->SectorsCount, kSectors) << "the boot sector's length, not the disk's rest";
        EXPECT_EQ(info.SectorsPerCluster, 8);
        EXPECT_EQ(info.MFTFirstSector, 32);
    }
}

TEST(LooseRecords, RecordsWithoutTheirOwnNumberAreNumberedFromNeighboursOrKeptUnderTheirOwnKey)
{
    // NTFS 3.0 headers (the update sequence at 0x2A, no record number at 0x2C)
    // for every record but each eighth from record 32 on: a record behind a numbered one is
    // numbered by its distance from it, those before every numbered record
    // keep key -12; all of them join the catalog.
    EngineState state;
    ScanLinks links;
    const std::string image = WipedCopy("loose-ntfs", {{3071 * 4096, 4096}});
    std::vector<uint8_t> bytes = ReadWholeFile(image);
    const std::vector<uint8_t> original = bytes;
    size_t moved = 0;
    for (size_t at = 0; at + 1024 <= bytes.size(); at += 512) {
        if (std::memcmp(&bytes[at], "FILE", 4) != 0 || bytes[at + 4] != 0x30 || bytes[at + 5] != 0) continue;
        if (bytes[at + 0x2C] % 8 == 0 && bytes[at + 0x2C] >= 32) continue;
        const size_t count = bytes[at + 6];
        std::memmove(&bytes[at + 0x2A], &bytes[at + 0x30], 2 * count);
        bytes[at + 4] = 0x2A;
        ++moved;
    }
    ASSERT_GT(moved, 40u);
    ASSERT_TRUE(WriteWholeFile(image, bytes));
    const TScore score = ScanAndScore(image, "loose-ntfs.manifest.tsv");
    EXPECT_GE(score.Listed * 10, score.Files * 9) << "first missing: " << (score.Missing.empty() ? "" : score.Missing[0]);
    EXPECT_EQ(score.Exact, score.Listed);
    size_t unknown = 0, numbered = 0;
    for (int64_t n = 0; n < Files.Count(); ++n) {
        if (Files.DriveNumber(n) == score.Disk) continue;
        TFile file;
        if (!Files.Get(n, file)) continue;
        const TFileInfo& f = file.FileInfo;
        if (f.FirstCluster == CLUSTER_NTFS_UNKNOWN_MFT) ++unknown;
        if (f.FirstClusterInfo != fciUnknown || f.FirstCluster < 0 || f.FirstSector < 0) continue;
        // The number its header had before it lost it.
        const size_t at = size_t(f.FirstSector * 512 + f.OffsetInSector);
        ASSERT_LT(at + 0x30, original.size());
        EXPECT_EQ(f.FirstCluster, int64_t(original[at + 0x2C]) | int64_t(original[at + 0x2D]) << 8) << f.strName;
        ++numbered;
    }
    EXPECT_GT(unknown, 0u) << "records before every numbered one keep key -12";
    EXPECT_GE(numbered, 30u) << "records behind a numbered one, numbered by their distance";
}

// UFS: directory inodes name the fragments of their first blocks; a volume
// start and fragment size follow from two such pairs, the groups' inode
// tables from where the inodes of several groups lie.
TEST(LooseRecords, UFSLayoutFollowsFromDirectoryInodesAndTheirBlocks)
{
    // A UFS2 volume at byte 1 MiB, 1 KiB fragments, inode tables 32 fragments
    // into each group of 4096 fragments and 96 inodes.
    constexpr int64_t kStart = 1 << 20, kFrag = 1024, kTable = 32, kGroup = 4096, kPerGroup = 96;
    const auto inodeAt = [&](int64_t n) {
        return kStart + ((n / kPerGroup) * kGroup + kTable) * kFrag + (n % kPerGroup) * 256;
    };
    struct Dir {
        int64_t inode, fragment;
    };
    struct Case {
        const char* what;
        std::vector<Dir> dirs;
        bool inferred;
        int64_t perGroup, blocksPerGroup;  // 0: one group holds all
    };
    const Case cases[] = {
        {"root and two folders of group 0", {{2, 100}, {3, 140}, {4, 180}}, true, 0, 0},
        {"groups 0, 1 and 2", {{2, 100}, {96, 4200}, {97, 4300}, {192, 8300}}, true, kPerGroup, kGroup},
        {"group 1's first folder not at its first inode", {{2, 100}, {3, 140}, {98, 4200}}, true, kPerGroup, kGroup},
        {"a single folder names nothing twice", {{2, 100}}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TUFSLooseBlock> blocks;
        std::vector<TUFSLooseInode> inodes;
        for (const Dir& d : c.dirs) {
            blocks.push_back({kStart + d.fragment * kFrag, true, d.inode});
            inodes.push_back({inodeAt(d.inode), true, true, d.fragment});
            // The same bytes read as the other layout and byte order name other places.
            inodes.push_back({inodeAt(d.inode), false, false, d.fragment + 7});
        }
        int64_t start = -1;
        TUFSInfo info;
        // Of the counts that fit, the one whose inodes read as the entries say wins.
        const auto score = [&](const TUFSInfo& guess, int64_t) {
            return guess.InodesPerGroup == kPerGroup ? 1 : 0;
        };
        ASSERT_EQ(InferUFSLayout(blocks, inodes, 512, start, info, score), c.inferred);
        if (!c.inferred) continue;
        EXPECT_EQ(start, kStart);
        EXPECT_TRUE(info.UFS2);
        EXPECT_TRUE(info.BigEndian);
        EXPECT_EQ(info.BlockSize, kFrag);
        EXPECT_EQ(info.OffsetInodes, kTable);
        EXPECT_EQ(info.InodesPerGroup, c.perGroup);
        EXPECT_EQ(info.BlocksPerGroup, c.blocksPerGroup);
    }
}

TEST(LooseRecords, UFSLooseInodesAreDirectoriesWithALengthOfWholeChunks)
{
    // A directory inode in a slot of a 4 KiB table: mode, links, length and first block
    // where UFS1 (128 bytes) or UFS2 (256 bytes) keeps them, in the given byte order.
    const auto put = [](std::vector<uint8_t>& b, int64_t at, int64_t n, uint64_t v, bool be) {
        for (int64_t i = 0; i < n; ++i) b[size_t(at + (be ? n - 1 - i : i))] = uint8_t(v >> (8 * i));
    };
    struct Case {
        const char* what;
        bool ufs2, be;
        int64_t slot;
        uint64_t length;
        bool found;
    };
    const Case cases[] = {
        {"UFS1 little-endian", false, false, 384, 512, true},
        {"UFS1 big-endian", false, true, 128, 2048, true},
        {"UFS2 little-endian", true, false, 256, 1024, true},
        {"UFS2 big-endian", true, true, 3840, 8192, true},
        {"a length of 1 GiB", false, false, 0, uint64_t(1) << 30, true},
        {"a length of 1 GiB, big-endian", true, true, 512, uint64_t(1) << 30, true},
        {"a length past 1 GiB", false, false, 0, (uint64_t(1) << 30) + 512, false},
        {"a length past 1 GiB, big-endian", false, true, 0, uint64_t(1) << 31, false},
        {"a length of part of a chunk", true, false, 0, 1000, false},
        {"a length of part of a chunk, big-endian", false, true, 0, 768, false},
        {"no length", false, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> table(4096, 0);
        const int64_t p = c.slot;
        put(table, p, 2, 040755, c.be);
        put(table, p + 2, 2, 3, c.be);
        put(table, p + (c.ufs2 ? 16 : 8), 8, c.length, c.be);
        put(table, p + (c.ufs2 ? 112 : 40), c.ufs2 ? 8 : 4, 77, c.be);
        std::vector<TUFSLooseInode> found;
        FindUFSLooseInodes(table, 1 << 20, found, 16);
        const auto it = std::find_if(found.begin(), found.end(), [&](const TUFSLooseInode& n) {
            return n.UFS2 == c.ufs2 && n.BigEndian == c.be && n.DeviceByte == (1 << 20) + p && n.FirstPointer == 77;
        });
        EXPECT_EQ(it != found.end(), c.found);
    }
}

TEST(LooseRecords, UFSLooseDirectoryNeedsAnEntryBesideDotAndDotDot)
{
    // record: inode, record length, type, name length, name padded to 4
    const auto record = [](std::vector<uint8_t>& b, bool be, uint32_t inode, uint16_t length, uint8_t type,
                           const std::string& name) {
        const size_t at = b.size();
        b.resize(at + length, 0);
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(inode >> (be ? 24 - 8 * i : 8 * i));
        b[at + (be ? 4 : 5)] = uint8_t(length >> 8);
        b[at + (be ? 5 : 4)] = uint8_t(length);
        b[at + 6] = type;
        b[at + 7] = uint8_t(name.size());
        std::memcpy(&b[at + 8], name.data(), name.size());
    };
    for (const bool be : {false, true}) {
        SCOPED_TRACE(be ? "big-endian" : "little-endian");
        std::vector<uint8_t> dir;
        record(dir, be, 5, 12, 4, ".");
        record(dir, be, 2, 12, 4, "..");
        record(dir, be, 9, 512 - 24, 8, "notes.txt");
        dir.resize(2048, 0);
        std::vector<TUFSDirectoryEntry> entries;
        EXPECT_EQ(ParseUFSLooseDirectory(dir, be, entries), 512);
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0].Inode, 5);
        EXPECT_EQ(entries[2].FileName, "notes.txt");
        EXPECT_EQ(ParseUFSLooseDirectory(dir, !be, entries), 0) << "the other byte order";
        std::vector<uint8_t> bare;
        record(bare, be, 5, 12, 4, ".");
        record(bare, be, 2, 512 - 12, 4, "..");
        EXPECT_EQ(ParseUFSLooseDirectory(bare, be, entries), 0);
    }
}

// A UFS2 volume whose first 128 KiB are zeroed loses its superblock, its only
// group's copy and the inodes of its folders and files: the scan still lists
// the names its folder blocks hold, but a file whose inode is gone is marked
// overwritten, never offered as an empty file read whole.
TEST(LooseRecords, UFSFilesWithoutAReadableInodeAreNotOfferedAsWhole)
{
    EngineState state;
    ScanLinks links;
    const int32_t disk = ScanImage(WipedCopy("ufs2", {{0, 128 * 1024}}));
    std::map<std::string, std::string> manifest;  // name -> digest
    for (const auto& row : ReadManifestFields("ufs.manifest.tsv")) {
        const std::string path = Field(row, 0);
        manifest[path.substr(path.rfind('/') + 1)] = Field(row, 3);
    }
    size_t files = 0;
    for (int32_t sub : Drives.List[disk].SubDrives)
        for (int64_t n = 0; n < Files.Count(); ++n) {
            if (Files.DriveNumber(n) != sub || Files.IsFolder(n) || Files.ParentCluster(n) == CLUSTER_UNSELECTED) continue;
            TFile file;
            ASSERT_TRUE(Files.Get(n, file));
            const auto it = manifest.find(file.FileInfo.strName);
            if (it == manifest.end()) continue;
            ++files;
            if (file.FileInfo.Overwritten != owWhole) EXPECT_EQ(DataDigest(file), it->second) << file.FileInfo.strName;
        }
    EXPECT_GT(files, 250u);
}
