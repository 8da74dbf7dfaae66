// Volumes made by real tools, damaged here one way each: a field changed (its
// checksum fixed where the format keeps one) or a range zeroed. Each is
// recognised as the bench recognises an image, says it is damaged and why,
// lists every path Sleuth Kit's fls lists of the damaged image (when it is
// installed and reads it), and, where the damage took no names with it,
// every live file of the fixture's manifest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/base/e_uDamage.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/drives/e_uDriveDamage.h"
#include "engine/ext/e_uExtX.h"
#include "engine/hfs/e_uHFS.h"
#include "tests/engine/fat/fat_test_support.h"

using namespace fat_test;

namespace {

using TImage = std::vector<uint8_t>;

uint64_t Le(const TImage& b, int64_t at, int width)
{
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | b.at(size_t(at + i));
    return v;
}

uint64_t Be(const TImage& b, int64_t at, int width)
{
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | b.at(size_t(at + i));
    return v;
}

void SetLe(TImage& b, int64_t at, int width, uint64_t v)
{
    for (int i = 0; i < width; ++i) b.at(size_t(at + i)) = uint8_t(v >> (8 * i));
}

void SetBe(TImage& b, int64_t at, int width, uint64_t v)
{
    for (int i = 0; i < width; ++i) b.at(size_t(at + i)) = uint8_t(v >> (8 * (width - 1 - i)));
}

void Zero(TImage& b, int64_t at, int64_t length)
{
    std::fill(b.begin() + at, b.begin() + at + length, uint8_t(0));
}

// CRC-32C as the formats keep it before their own final step.
uint32_t Crc32cRaw(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    }
    return crc;
}

// --- ext -----------------------------------------------------------------------------

constexpr int64_t kExtSuper = 1024;

// The superblock's checksum, when the volume keeps one.
void FixExtSuperblock(TImage& b)
{
    if (!(Le(b, kExtSuper + 0x64, 4) & 0x400)) return;
    SetLe(b, kExtSuper + 0x3FC, 4, Crc32cRaw(b.data() + kExtSuper, 0x3FC));
}

std::function<void(TImage&)> ExtField(int64_t offset, int width, std::function<uint64_t(const TImage&, uint64_t)> value)
{
    return [=](TImage& b) {
        SetLe(b, kExtSuper + offset, width, value(b, Le(b, kExtSuper + offset, width)));
        FixExtSuperblock(b);
    };
}

// --- NTFS ----------------------------------------------------------------------------

struct NtfsPlaces {
    int64_t mft = 0, recordBytes = 0;
};

NtfsPlaces NtfsPlacesOf(const TImage& b)
{
    const int64_t cluster = int64_t(Le(b, 0x0B, 2)) * b[0x0D];
    const int8_t records = int8_t(b[0x40]);
    return {int64_t(Le(b, 0x30, 8)) * cluster, records > 0 ? records * cluster : int64_t(1) << -records};
}

// MFT records [first, first + count) zeroed.
std::function<void(TImage&)> ZeroRecords(int64_t first, int64_t count)
{
    return [=](TImage& b) {
        const NtfsPlaces p = NtfsPlacesOf(b);
        Zero(b, p.mft + first * p.recordBytes, count * p.recordBytes);
    };
}

// --- FAT and exFAT -------------------------------------------------------------------

// The first cluster's byte of the first live folder in the root of a FAT12/16 volume.
int64_t FatFirstFolder(const TImage& b)
{
    const int64_t bps = Le(b, 0x0B, 2), spc = b[0x0D], reserved = Le(b, 0x0E, 2), fats = b[0x10];
    const int64_t rootEntries = Le(b, 0x11, 2), fatSectors = Le(b, 0x16, 2);
    const int64_t root = (reserved + fats * fatSectors) * bps;
    const int64_t data = root + (rootEntries * 32 + bps - 1) / bps * bps;
    for (int64_t at = root; at < data; at += 32) {
        const uint8_t first = b[size_t(at)], attributes = b[size_t(at + 11)];
        if (first == 0) break;
        if (first == 0xE5 || first == '.' || attributes == 0x0F || !(attributes & 0x10)) continue;
        return data + (int64_t(Le(b, at + 26, 2)) - 2) * spc * bps;
    }
    return -1;
}

// The first file entry set of the exFAT root folder.
std::pair<int64_t, int64_t> ExFATFirstRootSet(const TImage& b)
{
    const int64_t bps = int64_t(1) << b[0x6C], spc = int64_t(1) << b[0x6D];
    const int64_t heap = Le(b, 0x58, 4) * bps, root = heap + (int64_t(Le(b, 0x60, 4)) - 2) * spc * bps;
    for (int64_t at = root; at < root + spc * bps; at += 32)
        if (b[size_t(at)] == 0x85) return {at, (int64_t(b[size_t(at + 1)]) + 1) * 32};
    return {-1, 0};
}

// --- XFS -----------------------------------------------------------------------------

void FixXFSSuperblock(TImage& b)
{
    const int64_t sector = Be(b, 102, 2);
    SetLe(b, 0xE0, 4, 0);
    SetLe(b, 0xE0, 4, ~Crc32cRaw(b.data(), size_t(sector)));
}

// --- UFS2 ----------------------------------------------------------------------------

// A little-endian UFS2 volume's superblock, and the inode of a folder in its root.
struct Ufs2Places {
    int64_t folderInode = -1;  // byte of the inode
    int64_t folderBlock = -1;  // byte of its first fragment
    int64_t fragment = 0;
    std::string folderName;
};

// The byte offset of the k-th leaf node in the HFS+ catalog's first extent; -1 when there is none.
int64_t HFSCatalogLeaf(const TImage& b, int k)
{
    const int64_t blockSize = int64_t(Be(b, 1024 + 0x28, 4));
    const int64_t start = int64_t(Be(b, 1024 + 0x120, 4)) * blockSize;
    const int64_t end = start + int64_t(Be(b, 1024 + 0x124, 4)) * blockSize;
    const int64_t nodeSize = int64_t(Be(b, start + 32, 2));
    if (nodeSize < 512 || end > int64_t(b.size())) return -1;
    for (int64_t at = start; at + nodeSize <= end; at += nodeSize)
        if (b[size_t(at + 8)] == 0xFF && k-- == 0) return at;
    return -1;
}

Ufs2Places Ufs2PlacesOf(const TImage& b)
{
    Ufs2Places p;
    int64_t sb = -1;
    for (int64_t at : {65536, 8192})
        if (int64_t(b.size()) > at + 1376 && Le(b, at + 1372, 4) == 0x19540119) sb = at;
    if (sb < 0) return p;
    const int64_t iblkno = Le(b, sb + 16, 4), fsize = Le(b, sb + 0x34, 4), ipg = Le(b, sb + 0xB8, 4),
                  fpg = Le(b, sb + 0xBC, 4);
    const auto inodeAt = [&](int64_t n) { return ((n / ipg) * fpg + iblkno) * fsize + (n % ipg) * 256; };
    const int64_t rootBlock = int64_t(Le(b, inodeAt(2) + 112, 8)) * fsize;
    for (int64_t at = rootBlock; at < rootBlock + 512;) {
        const int64_t inode = Le(b, at, 4), length = Le(b, at + 4, 2), type = b[size_t(at + 6)], nameLength = b[size_t(at + 7)];
        if (length < 8) break;
        const std::string name(reinterpret_cast<const char*>(b.data() + at + 8), size_t(nameLength));
        if (inode != 0 && type == 4 && name != "." && name != "..") {
            p.folderInode = inodeAt(inode);
            p.folderBlock = int64_t(Le(b, p.folderInode + 112, 8)) * fsize;
            p.fragment = fsize;
            p.folderName = name;
            return p;
        }
        at += length;
    }
    return p;
}

// --- the check -----------------------------------------------------------------------

// The live files and folders `fls -r -p` lists; nothing when fls is not
// installed or cannot read the image. NTFS streams ("name:stream") are the
// files they belong to.
std::optional<std::set<std::string>> FlsLivePaths(const std::string& image)
{
    if (!HaveProgram("fls")) return std::nullopt;
    FILE* pipe = popen(("fls -r -p '" + image + "' 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::set<std::string> paths;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const size_t tab = text.find('\t');
        if (tab == std::string::npos || text.find(" * ") < tab) continue;  // deleted
        if (text[0] != 'r' && text[0] != 'd') continue;
        const std::string path = text.substr(tab + 1);
        if (path.empty() || path[0] == '$' || path.find("/$") != std::string::npos ||
            path.find("(Volume Label Entry)") != std::string::npos || path.find("HFS+ Private") != std::string::npos)
            continue;
        paths.insert(path);
    }
    if (pclose(pipe) != 0) return std::nullopt;
    return paths;
}

// Whether the listing holds the path fls gives: a long FAT name fls cuts short
// counts when ours begins with it; an NTFS stream counts by its file.
bool Listed(const std::vector<Entry>& entries, const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t colon = path.find(':', slash == std::string::npos ? 0 : slash);
    const std::string file = colon == std::string::npos ? path : path.substr(0, colon);
    for (const Entry& e : entries) {
        if (e.file.FileInfo.blnDeleted) continue;
        if (SamePath(e.path, file)) return true;
        if (e.path.size() > file.size() && LowerCaseAscii(e.path).compare(0, file.size(), LowerCaseAscii(file)) == 0 &&
            e.path.find('/', file.size()) == std::string::npos)
            return true;
    }
    return false;
}

// The live files of a manifest, whose header names its columns ("# path\tkind\t...\tdeleted").
std::vector<std::string> LiveFilesOf(const std::string& manifest)
{
    std::ifstream in(std::string(TARNWICK_FIXTURE_DIR) + "/" + manifest);
    std::string header;
    std::getline(in, header);
    std::vector<std::string> columns;
    std::istringstream names(header.substr(header.rfind('#', 0) == 0 ? 2 : 0));
    for (std::string name; std::getline(names, name, '\t');) columns.push_back(name);
    const auto column = [&](const std::string& name) {
        return size_t(std::find(columns.begin(), columns.end(), name) - columns.begin());
    };
    const size_t kind = column("kind"), deleted = column("deleted");
    std::vector<std::string> files;
    for (const auto& row : engine_test::ReadManifestFields(manifest))
        if (kind < row.size() && row[kind] == "file" && (deleted >= row.size() || row[deleted] != "1"))
            files.push_back(row[0]);
    return files;
}

struct DamageCase {
    const char* what;
    const char* fixture;  // tests/fixtures/NAME.img.zst and NAME's manifest
    const char* manifest;
    std::function<void(TImage&)> damage;
    const char* reason;  // a part of the damage report's reason
    // Every live file of the manifest is listed at its path, except those
    // under the folder `lost` names (the damage took their names).
    bool allFiles = true;
    std::function<std::string(const TImage&)> lost;
    // A name fls gives the damaged entry itself: its paths are left out.
    const char* flsAlias = nullptr;
    // Whether fls reads the volume's own layout; else only its count is compared.
    bool flsSamePaths = true;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

class ReaderDamage : public ::testing::TestWithParam<DamageCase> {
protected:
    void TearDown() override
    {
        ExtX.ClearMemory();
        HFS.ClearMemory();
    }
    EngineState state_;
};

TEST_P(ReaderDamage, SaysSoAndListsAtLeastWhatFlsLists)
{
    const DamageCase& c = GetParam();
    SCOPED_TRACE(c.what);
    TImage bytes = engine_test::ReadFileBytes(FixturePath(std::string(c.fixture) + ".img"));
    ASSERT_FALSE(bytes.empty());
    const TImage before = bytes;
    c.damage(bytes);
    ASSERT_NE(bytes, before) << "the damage changed nothing";
    const std::string image = MakeTempDir("readerdamage") + "/" + c.fixture + ".img";
    {
        std::ofstream out(image, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // As the bench and the drive list take an image: recognised, then analysed.
    const int32_t drive = engine_test::ListImage(image);
    ASSERT_GE(drive, 0);
    ASSERT_NE(Drives.List[drive].FileSystem, fsUnknown) << "not recognised";
    AnalyseDrive(drive);
    ASSERT_EQ(Drives.List[drive].Analysed, aiFull);
    const TDamageReport report = GetDriveDamage(Drives.List[drive]);
    EXPECT_TRUE(report.Damaged) << report.Reason;
    EXPECT_NE(report.Reason.find(c.reason), std::string::npos) << report.Reason;

    const std::vector<Entry> entries = EntriesOf(drive);
    if (auto fls = FlsLivePaths(image)) {
        if (c.flsAlias)
            std::erase_if(*fls, [&](const std::string& path) {
                return ("/" + path + "/").find(std::string("/") + c.flsAlias + "/") != std::string::npos;
            });
        int64_t live = 0;
        for (const Entry& e : entries) live += !e.file.FileInfo.blnDeleted;
        EXPECT_GE(live, int64_t(fls->size()));
        if (c.flsSamePaths)
            for (const std::string& path : *fls) EXPECT_TRUE(Listed(entries, path)) << "fls lists " << path;
    }
    if (!c.allFiles) return;
    const std::string lost = c.lost ? c.lost(before) + "/" : std::string();
    int64_t checked = 0;
    for (const std::string& path : LiveFilesOf(c.manifest)) {
        if (!lost.empty() && path.compare(0, lost.size(), lost) == 0) continue;
        ++checked;
        EXPECT_NE(Find(entries, path, false), nullptr) << path;
    }
    EXPECT_GT(checked, 0);
}

std::vector<DamageCase> Cases()
{
    std::vector<DamageCase> cases;
    // ext: one superblock field the geometry contradicts; the copies in
    // groups 1 and 3 are intact.
    cases.push_back({"ext4 first data block 0 -> 1", "ext4-groups", "ext4-groups.manifest.tsv",
                     ExtField(0x14, 4, [](const TImage&, uint64_t) { return 1; }), "superblock damaged"});
    cases.push_back({"ext2 first data block 1 -> 0", "ext2-1k", "ext2-1k.manifest.tsv",
                     ExtField(0x14, 4, [](const TImage&, uint64_t) { return 0; }), "superblock damaged"});
    cases.push_back({"ext4 clusters per group halved", "ext4-groups", "ext4-groups.manifest.tsv",
                     ExtField(0x24, 4, [](const TImage&, uint64_t v) { return v / 2; }), "superblock damaged"});
    cases.push_back({"ext4 clusters per group not a power of two", "ext4-groups", "ext4-groups.manifest.tsv",
                     ExtField(0x24, 4, [](const TImage&, uint64_t v) { return v - 1; }), "superblock damaged"});
    cases.push_back({"ext4 groups per flex 2^40", "ext4-groups", "ext4-groups.manifest.tsv",
                     ExtField(0x174, 1, [](const TImage&, uint64_t) { return 40; }), "superblock damaged"});
    cases.push_back({"ext4 blocks per group doubled", "ext4-groups", "ext4-groups.manifest.tsv",
                     ExtField(0x20, 4, [](const TImage&, uint64_t v) { return v * 2; }), "superblock damaged"});
    cases.push_back({"ext4 blocks per group not a power of two", "ext4-groups", "ext4-groups.manifest.tsv",
                     ExtField(0x20, 4, [](const TImage&, uint64_t v) { return v + 8; }), "superblock damaged"});

    // NTFS: MFT records zeroed. Those of files: their names come from their
    // folders' indexes. Records 0-15: the mirror gives the MFT's place.
    cases.push_back({"NTFS 100 records zeroed", "ntfs-basic", "ntfs-basic.manifest.tsv", ZeroRecords(40, 100),
                     "MFT records in use hold no record", false});
    cases.push_back({"NTFS records 0-15 zeroed", "ntfs-basic", "ntfs-basic.manifest.tsv", ZeroRecords(0, 16),
                     "$MFTMirr"});

    // FAT16: the reserved sector count wrong (fat16 has one sector of 1 KiB,
    // paths-fat four of 512 bytes); a folder's "." entry damaged.
    // fls reads the table and folders where the wrong count puts them.
    const auto reserved = [](const char* what, const char* fixture, const char* manifest, uint64_t count) {
        DamageCase c{what, fixture, manifest, [count](TImage& b) { SetLe(b, 0x0E, 2, count); },
                     "reserved sector count wrong", *manifest != 0};
        c.flsSamePaths = false;
        return c;
    };
    cases.push_back(reserved("FAT16 reserved sectors 1 -> 3", "fat16", "fat16.manifest.tsv", 3));
    cases.push_back(reserved("FAT16 reserved sectors 4 -> 1", "paths-fat", "", 1));
    cases.push_back(reserved("FAT16 reserved sectors 4 -> 3", "paths-fat", "", 3));
    DamageCase dot{"FAT16 a folder's dot entry", "fat16", "fat16.manifest.tsv",
                   [](TImage& b) {
                       const int64_t folder = FatFirstFolder(b);
                       if (folder >= 0) b[size_t(folder)] = 'X';
                   },
                   "\".\" or \"..\" entry is damaged"};
    dot.flsAlias = "X";  // fls takes the damaged "." for a folder inside itself
    cases.push_back(dot);

    // exFAT: a byte changed in each boot region (the jump in the main one,
    // the cluster shift in the backup), so neither parses and sums alone.
    cases.push_back({"exFAT both boot regions", "exfat", "exfat.manifest.tsv",
                     [](TImage& b) {
                         const int64_t bps = int64_t(1) << b[0x6C];
                         b[0x00] ^= 0x01;
                         b[size_t(12 * bps + 0x6D)] ^= 0x40;
                     },
                     "both boot regions damaged"});
    cases.push_back({"exFAT first entry set of the root zeroed", "exfat", "exfat.manifest.tsv",
                     [](TImage& b) {
                         const auto [at, length] = ExFATFirstRootSet(b);
                         if (at >= 0) Zero(b, at, length);
                     },
                     "entries after an end mark", false});

    // HFS+: the catalog's first extent counts billions of blocks.
    cases.push_back({"HFS+ catalog extent count", "hfs", "hfs.manifest.tsv",
                     [](TImage& b) { SetBe(b, 1024 + 0x110 + 0x10 + 4, 4, 3025134932u); }, "catalog extent"});
    // HFS+: leaves whose record count was lowered; the records past it still decode.
    // fls drops them, so only its count is compared.
    for (const int leaf : {0, 3}) {
        DamageCase count{leaf == 0 ? "HFS+ first catalog leaf counts 1 record" : "HFS+ fourth catalog leaf counts 1 record",
                         "hfs", "hfs.manifest.tsv",
                         [leaf](TImage& b) {
                             const int64_t at = HFSCatalogLeaf(b, leaf);
                             if (at >= 0) SetBe(b, at + 10, 2, 1);
                         },
                         "catalog tree damaged"};
        count.flsSamePaths = false;
        cases.push_back(count);
    }

    // XFS v5: an incompatible feature bit no reader knows; the file-type bit cleared.
    cases.push_back({"XFS unknown incompatible feature", "xfs5", "xfs5.manifest.tsv",
                     [](TImage& b) {
                         SetBe(b, 0xD8, 4, Be(b, 0xD8, 4) | 0x80000000u);
                         FixXFSSuperblock(b);
                     },
                     "unknown incompatible features 0x80000000"});
    cases.push_back({"XFS file-type bit cleared", "xfs5", "xfs5.manifest.tsv",
                     [](TImage& b) {
                         SetBe(b, 0xD8, 4, Be(b, 0xD8, 4) & ~1u);
                         FixXFSSuperblock(b);
                     },
                     "file-type feature bit clear"});

    // UFS2: a folder's size below one chunk; a folder's first block zeroed.
    cases.push_back({"UFS2 folder size 7", "ufs2", "ufs.manifest.tsv",
                     [](TImage& b) {
                         const Ufs2Places p = Ufs2PlacesOf(b);
                         if (p.folderInode >= 0) SetLe(b, p.folderInode + 16, 8, 7);
                     },
                     "folders whose size is no whole number of chunks"});
    cases.push_back({"UFS2 folder block zeroed", "ufs2", "ufs.manifest.tsv",
                     [](TImage& b) {
                         const Ufs2Places p = Ufs2PlacesOf(b);
                         if (p.folderBlock >= 0) Zero(b, p.folderBlock, p.fragment);
                     },
                     "damaged directory blocks", true, [](const TImage& b) { return Ufs2PlacesOf(b).folderName; }});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderDamage, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.what))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

}  // namespace
