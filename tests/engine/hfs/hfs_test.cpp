// HFS+ reader: the xorriso volume (bare and inside its Apple partition map)
// read back against its manifest, the patched journaled HFSX copy (a file
// found only in the journal, a record left past a leaf's count, a file of
// twelve extents, a compressed file), the header copy, bounds on the header
// and the catalog, the partition search, and damaged copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/e_uGeneral.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/drives/e_uDriveDamage.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/hfs/e_uHFS.h"
#include "tests/engine/fat/fat_test_support.h"

using namespace fat_test;
namespace fs = std::filesystem;

namespace {

class HFSReader : public ::testing::Test {
protected:
    void TearDown() override { HFS.ClearMemory(); }
    EngineState state_;
};

struct HFSRow {
    std::string path, kind, sha256;
    int64_t size = 0, mtime = 0;
    bool deleted = false;
};

std::vector<HFSRow> ReadHFSManifest(const std::string& name)
{
    std::vector<HFSRow> rows;
    for (const auto& f : engine_test::ReadManifestFields(name))
        rows.push_back({engine_test::Field(f, 0), engine_test::Field(f, 1), engine_test::Field(f, 3),
                        std::stoll(engine_test::Field(f, 2)), std::stoll(engine_test::Field(f, 5)),
                        engine_test::Field(f, 4) == "1"});
    return rows;
}

TDateTime Local(int64_t unixSeconds) { return UtcToLocal(UnixTimeToDateTime(unixSeconds)); }

// The HFS+ partition of the mounted Apple-partitioned image, analysed.
int32_t AnalyseDiskVolume(const std::string& image)
{
    if (!Drives.Mount(image)) return -1;
    for (int32_t v : Drives.List[0].Volumes)
        if (Drives.List[v].FileSystem == fsHFS) {
            AnalyseDrive(v);
            return v;
        }
    return -1;
}

// Every file of the manifests is listed with its path, size and modification
// time and recovers byte-exact: from the bare volume, from the volume inside
// its partition map, and from the patched copy, where one file lives only in
// the journal's copy of its leaf, one only past its leaf's record count and
// one has twelve extents, four of them in the extents-overflow file.
TEST_F(HFSReader, EveryManifestFileIsListedAndRecoveredByteExact)
{
    struct Case {
        const char* image;
        const char* manifest;
        bool wholeDisk;
    } cases[] = {{"hfs", "hfs", false}, {"disk-hfs-apm", "hfs", true}, {"hfs-patched", "hfs-patched", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        Files.ClearAll();
        Drives.Clear();
        const std::string image = FixturePath(std::string(c.image) + ".img");
        const int32_t drive = c.wholeDisk ? AnalyseDiskVolume(image) : engine_test::AnalyseVolume(image, fsHFS);
        ASSERT_GE(drive, 0);
        ASSERT_EQ(Drives.List[drive].Analysed, aiFull);
        EXPECT_EQ(Drives.List[drive].VolumeName, "TWHFS");
        if (c.wholeDisk) {
            EXPECT_EQ(Drives.List[drive].FirstSector, 152);
        }
        // The patched catalog lies in ten extents, two of them in the overflow file.
        EXPECT_EQ(HFSInfoOf(Drives.List[drive]).Catalog.Extents.size(),
                  std::string(c.image) == "hfs-patched" ? 10u : 1u);
        const std::string out = MakeTempDir("hfsout");
        const auto entries = EntriesOf(drive);
        const auto rows = ReadHFSManifest(std::string(c.manifest) + ".manifest.tsv");
        ASSERT_GT(rows.size(), 150u);
        for (const HFSRow& row : rows) {
            SCOPED_TRACE(row.path);
            const Entry* e = engine_test::FindFileAt(entries, row.path, row.deleted);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(engine_test::FindFileAt(entries, row.path, !row.deleted), nullptr) << "listed once";
            EXPECT_NEAR(e->file.FileInfo.TimeStamp.dtModified, Local(row.mtime), 1e-6);
            EXPECT_EQ(e->file.FileInfo.aSize, row.size);
            if (row.kind == "compressed") continue;
            EXPECT_EQ(RecoveredSha(e->file, out), row.sha256);
            if (row.kind == "journal") {
                EXPECT_GT(e->file.FileInfo.JournalPosition, 0);
            }
            if (row.kind == "extents12") {
                TFileFragments fragments;
                bool resident = false;
                GetFileFragments(e->file, fragments, resident, ADS_UNNAMED);
                EXPECT_EQ(fragments.size(), 12u);
                EXPECT_TRUE(e->file.FileInfo.blnFragmented);
            }
        }
        EXPECT_FALSE(GetDriveDamage(Drives.List[drive]).Damaged);
    }
}

// A compressed file keeps its data outside its data fork (its resource fork,
// or inline in its decmpfs attribute, which also gives its size): it is
// listed with its size, but recovering it fails with no file written instead
// of counting an empty one recovered.
TEST_F(HFSReader, CompressedFilesAreListedButNotCountedRecovered)
{
    const int32_t drive = engine_test::AnalyseVolume(FixturePath("hfs-patched.img"), fsHFS);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    for (const auto& [path, size] : {std::pair<const char*, int64_t>{"big/packed.txt", 6000}, {"big/tiny.txt", 300}}) {
        SCOPED_TRACE(path);
        const Entry* e = engine_test::FindFileAt(entries, path, false);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(e->file.FileInfo.Atributes.blnCompressed);
        EXPECT_EQ(e->file.FileInfo.aSize, size);
        EXPECT_TRUE(engine_test::ReadData(e->file, 0, 4096).empty());
        const std::string out = MakeTempDir("hfspacked");
        IsRecovering = true;
        TSaveReport report;
        const bool saved =
            SaveFileToDisk(e->file, out + "/packed.txt", ADS_UNNAMED, -1, TSaveOptions{out, true}, &report);
        EXPECT_FALSE(saved);
        EXPECT_EQ(report.BytesWritten, 0);
        // No empty file stands in for it.
        EXPECT_FALSE(std::filesystem::exists(out + "/packed.txt"));
    }
}

// With its main header gone the volume is read through the copy 1024 bytes
// before its end, on 512-byte sectors here and on 4096-byte sectors below.
TEST_F(HFSReader, HeaderCopyIsFoundFromTheRealSectorSize)
{
    const std::string copy = CopyOf("hfs.img");
    Patch(copy, 1024, std::vector<uint8_t>(512, 0));
    const int32_t drive = engine_test::AnalyseVolume(copy, fsHFS);
    ASSERT_GE(drive, 0);
    EXPECT_TRUE(HFSInfoOf(Drives.List[drive]).IsVolumeHeaderCopy);
    const auto entries = EntriesOf(drive);
    EXPECT_NE(engine_test::FindFileAt(entries, "docs/nested/deeper/deep.dat", false), nullptr);

    // A volume of 4096-byte blocks on 4096-byte sectors with only its copy.
    const std::string path = MakeTempDir("hfs4k") + "/v.img";
    std::vector<uint8_t> image(64 * 4096, 0);
    const auto put = [&](size_t at, int width, uint64_t v) {
        for (int i = 0; i < width; ++i) image[at + i] = uint8_t(v >> (8 * (width - 1 - i)));
    };
    const size_t h = image.size() - 1024;
    put(h, 2, 0x482B), put(h + 40, 4, 4096), put(h + 44, 4, 64), put(h + 16, 4, 3'000'000'000u);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    TDriveInfo d = ImageFileRecord(path, int64_t(image.size()), 4096, dtVolume);
    d.FileSystem = fsHFS;
    const int32_t n = Drives.Add(d, false);
    ASSERT_TRUE(HFS.GetDriveInfo(&Drives.List[n]));
    const THFSInfo& info = HFSInfoOf(Drives.List[n]);
    EXPECT_TRUE(info.IsVolumeHeaderCopy);
    EXPECT_EQ(info.BlockSize, 4096);
    EXPECT_EQ(Drives.List[n].SectorsCount, 64);
    // Converted once: the header's seconds since 1904, as local time.
    EXPECT_NEAR(info.CreateDate, Local(3'000'000'000ll - 2082844800ll), 1e-6);
}

TEST(HFSVolumeHeader, BlockSizeAndCountAreBoundedBeforeUse)
{
    struct Case {
        const char* what;
        uint16_t signature;
        uint32_t blockSize, blocks;
        int64_t sectorSize;
        bool accepted;
    } cases[] = {
        {"H+", 0x482B, 4096, 100, 512, true},
        {"HX like H+", 0x4858, 4096, 100, 512, true},
        {"no signature", 0x4244, 4096, 100, 512, false},
        {"block size 0", 0x482B, 0, 100, 512, false},
        {"no blocks", 0x482B, 4096, 0, 512, false},
        {"1536 is no power of two", 0x482B, 1536, 100, 512, false},
        {"2048 on 4096-byte sectors", 0x482B, 2048, 100, 4096, false},
        {"4096 on 4096-byte sectors", 0x482B, 4096, 100, 4096, true},
        {"block size past the bound", 0x482B, 0x80000000u, 100, 512, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> buf(2048, 0);
        const auto put = [&](size_t at, int width, uint64_t v) {
            for (int i = 0; i < width; ++i) buf[at + i] = uint8_t(v >> (8 * (width - 1 - i)));
        };
        put(1024, 2, c.signature), put(1024 + 40, 4, c.blockSize), put(1024 + 44, 4, c.blocks);
        // A fork whose third extent runs past the volume keeps it cut to the volume's end.
        put(1024 + 272 + 16, 4, 1), put(1024 + 272 + 20, 4, 10), put(1024 + 272 + 24, 4, 20);
        put(1024 + 272 + 28, 4, 10), put(1024 + 272 + 32, 4, 95), put(1024 + 272 + 36, 4, 10);
        THFSInfo info;
        EXPECT_EQ(DecodeHFSVolumeHeader(buf, 1024, c.sectorSize, info), c.accepted);
        if (c.sectorSize == 512) {
            EXPECT_EQ(THFS::IsPartition(buf, 0), c.accepted);
        }
        if (c.accepted) {
            EXPECT_EQ(info.HFSX, c.signature == 0x4858);
            ASSERT_EQ(info.Catalog.Extents.size(), 3u);
            EXPECT_EQ(int64_t(info.Catalog.Extents[2].Start) + info.Catalog.Extents[2].Count, c.blocks);
            EXPECT_TRUE(info.Catalog.ExtentCut);
        }
    }
    // The header-copy probe sizes the volume from the raw fields: a product past 64 bits is refused.
    const TFileSystemReader* row = GetFileSystemReader(fsHFS);
    ASSERT_NE(row, nullptr);
    int fitTests = 0;
    for (const TRecognitionProbe& probe : row->Probes) {
        if (!probe.CopyFits) continue;
        ++fitTests;
        std::vector<uint8_t> buf(2048, 0);
        buf[1024] = 'H', buf[1025] = '+';
        for (int i = 0; i < 8; ++i) buf[1024 + 40 + i] = 0xFF;  // block size and count both 0xFFFFFFFF
        EXPECT_FALSE(probe.CopyFits(buf, 0, int64_t(1) << 40));
    }
    EXPECT_EQ(fitTests, 1);
}

// One catalog leaf built in memory: a key, then a record.
struct LeafBuilder {
    std::vector<uint8_t> node = std::vector<uint8_t>(4096, 0);
    size_t at = 14;
    void Put(size_t p, int width, uint64_t v)
    {
        for (int i = 0; i < width; ++i) node[p + i] = uint8_t(v >> (8 * (width - 1 - i)));
    }
    void File(uint32_t parent, const std::u16string& name, uint32_t id, uint16_t mode, uint64_t size)
    {
        Put(at, 2, 6 + 2 * name.size());
        Put(at + 2, 4, parent);
        Put(at + 6, 2, name.size());
        for (size_t i = 0; i < name.size(); ++i) Put(at + 8 + 2 * i, 2, name[i]);
        at += 8 + 2 * name.size();
        Put(at, 2, 2);
        Put(at + 8, 4, id);
        Put(at + 42, 2, mode);
        Put(at + 88, 8, size);
        at += 248;
    }
};

TEST(HFSLeafRecords, NamesKindsAndRecordsPastTheCount)
{
    LeafBuilder b;
    b.File(2, u"x", 20, 0x81A4, 5);                 // one character
    b.File(2, u"caf\u00e9\u0301", 21, 0x81A4, 6);   // kept as stored
    b.File(2, u"link", 22, 0xA1FF, 0);              // a symbolic link is no file here
    b.File(2, u"zero", 0, 0x81A4, 3);               // identifier 0 names nothing
    b.File(2, u"gone.txt", 23, 0x81A4, 7);          // past the count: deleted
    b.File(2, std::u16string(u"ab\0cd", 5), 24, 0x81A4, 8);           // past the count, zero inside: voided
    THFSCollected out;
    ParseHFSLeafRecords(b.node, 14, false, true, 4, 4096 - 14 - 6, 9, out);
    const TFileArray entries = out.Entries();
    std::map<std::string, const TFile*> byName;
    for (const TFile& f : entries) byName[f.FileInfo.strName] = &f;
    ASSERT_TRUE(byName.count("x"));
    EXPECT_FALSE(byName["x"]->FileInfo.blnDeleted);
    EXPECT_EQ(byName["x"]->FileInfo.FirstSector, 9);
    EXPECT_TRUE(byName.count("caf\u00e9\u0301"));
    EXPECT_FALSE(byName.count("link"));
    EXPECT_FALSE(byName.count("zero"));
    ASSERT_TRUE(byName.count("gone.txt"));
    EXPECT_TRUE(byName["gone.txt"]->FileInfo.blnDeleted);
    EXPECT_EQ(byName["gone.txt"]->FileInfo.aSize, 7);
    EXPECT_TRUE(byName.count(""));  // the voided one is collected nameless and never reported
    EXPECT_EQ(entries.size(), 4u);

    // A thread whose name ends exactly at the buffer's end keeps it whole.
    LeafBuilder t;
    t.Put(14, 2, 6), t.Put(16, 4, 31);  // key: the thread's own identifier, no name
    t.Put(22, 2, 3), t.Put(26, 4, 2), t.Put(30, 2, 2), t.Put(32, 2, 'o'), t.Put(34, 2, 'k');
    const std::vector<uint8_t> cut(t.node.begin(), t.node.begin() + 36);
    THFSCollected threads;
    ParseHFSLeafRecords(cut, 14, false, true, 1, 4096, 1, threads);
    ASSERT_EQ(threads.Threads.size(), 1u);
    EXPECT_EQ(threads.Threads[0].Name, "ok");
    EXPECT_EQ(threads.Threads[0].ID, 31);
    EXPECT_EQ(threads.Threads[0].ParentID, 2);
}

// Records over many blocks and growths of the table: the last record of each
// key is found, a rename and a new size show through, and a drain gives every
// record once, in order, and leaves the collection empty.
TEST(HFSCollected, LastOfEachKeyRenamesAndDrainInOrder)
{
    constexpr uint32_t kRecords = 20000, kKeys = 1000;
    const auto keyOf = [](uint32_t i) { return std::pair<uint32_t, uint32_t>{i % kKeys / 10, 16 + i % kKeys}; };
    THFSCollected c;
    for (uint32_t i = 0; i < kRecords; ++i) {
        THFSRecord r;
        std::tie(r.ParentID, r.ID) = keyOf(i);
        r.Size = i;
        r.Flags = i % 3 == 0 ? THFSRecord::Deleted : 0;
        c.Index(c.Append(r, i % 5 == 0 ? std::string() : "n" + std::to_string(i)));
    }
    ASSERT_EQ(c.Count(), kRecords);
    for (uint32_t k = 0; k < kKeys; ++k) {
        THFSCollected::THandle at;
        ASSERT_TRUE(c.FindLast(keyOf(k).first, keyOf(k).second, at)) << k;
        EXPECT_EQ(c.Record(at).Size, kRecords - kKeys + k);
    }
    THFSCollected::THandle at;
    EXPECT_FALSE(c.FindLast(0, 16 + kKeys, at));
    ASSERT_TRUE(c.FindLast(keyOf(7).first, keyOf(7).second, at));
    c.Rename(at, "a longer name than the stored one");
    c.SetSize(at, -5);
    EXPECT_EQ(c.Name(at), "a longer name than the stored one");

    uint32_t next = 0;
    c.Drain([&](const THFSRecord& r, std::string_view name) {
        const uint32_t i = next++;
        if (i == kRecords - kKeys + 7) {
            EXPECT_EQ(name, "a longer name than the stored one");
            EXPECT_EQ(r.Size, -5);
            return;
        }
        EXPECT_EQ(r.Size, i);
        EXPECT_EQ(r.ParentID, keyOf(i).first);
        EXPECT_EQ(bool(r.Flags & THFSRecord::Deleted), i % 3 == 0);
        EXPECT_EQ(name, i % 5 == 0 ? std::string() : "n" + std::to_string(i)) << i;
    });
    EXPECT_EQ(next, kRecords);
    EXPECT_TRUE(c.Empty());
    EXPECT_FALSE(c.FindLast(keyOf(7).first, keyOf(7).second, at));
}

// A catalog whose index node points at the same child over and over is
// walked once per node and reports the repeats.
TEST_F(HFSReader, RepeatedChildPointersAreWalkedOnce)
{
    const std::string copy = CopyOf("hfs.img");
    std::vector<uint8_t> image(fs::file_size(copy));
    std::ifstream(copy, std::ios::binary).read(reinterpret_cast<char*>(image.data()), std::streamsize(image.size()));
    THFSInfo info;
    ASSERT_TRUE(DecodeHFSVolumeHeader(image, 1024, 512, info));
    const int64_t catalog = int64_t(info.Catalog.Extents.at(0).Start) * info.BlockSize;
    THFSTreeHeader tree;
    ASSERT_TRUE(ReadHFSTreeHeader(image, catalog + 14, tree));
    ASSERT_EQ(tree.Depth, 2);
    const int64_t root = catalog + tree.Root * tree.NodeSize;
    const std::span<const uint8_t> rootNode(image.data() + root, size_t(tree.NodeSize));
    const auto children = ReadHFSIndexPointers(rootNode, true, ReadHFSNodeDescriptor(rootNode, 0).Records);
    ASSERT_GT(children.size(), 3u);
    // Every pointer of the root now names its first child.
    int64_t p = root + 14;
    for (size_t i = 0; i < children.size(); ++i) {
        p += 2 + ((image[p] << 8) | image[p + 1]);
        Patch(copy, p, {uint8_t(children[0] >> 24), uint8_t(children[0] >> 16), uint8_t(children[0] >> 8),
                        uint8_t(children[0])});
        p += 4;
    }
    const int32_t drive = engine_test::AnalyseVolume(copy, fsHFS);
    ASSERT_GE(drive, 0);
    EXPECT_EQ(Drives.List[drive].Analysed, aiFull);
    EXPECT_EQ(HFSInfoOf(Drives.List[drive]).Damage.RepeatedNodes, int64_t(children.size()) - 1);
    EXPECT_TRUE(GetDriveDamage(Drives.List[drive]).Damaged);
}

// A catalog header node whose kind is damaged, or a node whose record count
// says zero, is damage; the tree's header record and the leaves still give
// every live file of the clean volume.
TEST_F(HFSReader, ALyingNodeKindOrRecordCountCostsNoLiveFile)
{
    Files.ClearAll();
    Drives.Clear();
    const int32_t whole = engine_test::AnalyseVolume(FixturePath("hfs-patched.img"), fsHFS);
    ASSERT_GE(whole, 0);
    std::set<std::string> live;
    for (const Entry& e : EntriesOf(whole))
        if (!e.file.FileInfo.blnDeleted) live.insert(e.path);
    ASSERT_GT(live.size(), 100u);
    EXPECT_FALSE(GetDriveDamage(Drives.List[whole]).Damaged);
    const std::vector<uint8_t> image = ReadWholeFile(FixturePath("hfs-patched.img"));
    THFSInfo info;
    ASSERT_TRUE(DecodeHFSVolumeHeader(image, 1024, 512, info));
    const int64_t catalog = int64_t(info.Catalog.Extents.at(0).Start) * info.BlockSize;
    THFSTreeHeader tree;
    ASSERT_TRUE(ReadHFSTreeHeader(image, catalog + 14, tree));
    struct Case {
        const char* what;
        int64_t at;
        std::vector<uint8_t> bytes;
        const char* cause;  // what the damage report names
    } cases[] = {
        {"header node kind", catalog + 8, {0xF7}, "bad node kind"},
        {"record count of node 1", catalog + tree.NodeSize + 10, {0, 0}, "bad value"},
        {"record count of the root", catalog + tree.Root * tree.NodeSize + 10, {0, 0}, "bad value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Files.ClearAll();
        Drives.Clear();
        HFS.ClearMemory();
        const std::string copy = CopyOf("hfs-patched.img");
        Patch(copy, c.at, c.bytes);
        const int32_t drive = engine_test::AnalyseVolume(copy, fsHFS);
        ASSERT_GE(drive, 0);
        const TDamageReport damage = GetDriveDamage(Drives.List[drive]);
        EXPECT_TRUE(damage.Damaged);
        EXPECT_NE(damage.Reason.find(c.cause), std::string::npos) << damage.Reason;
        std::set<std::string> got;
        for (const Entry& e : EntriesOf(drive)) got.insert(e.path);
        for (const std::string& path : live) EXPECT_TRUE(got.count(path)) << path;
    }
}

// Truncated and overwritten copies analyse to the end without a fault.
TEST_F(HFSReader, DamagedCopiesAnalyseWithoutFault)
{
    struct Case {
        const char* what;
        const char* image;
        int64_t truncateTo;  // 0: keep the size
        int64_t patchAt;
        size_t patchBytes;
    } cases[] = {
        {"truncated to 600 KiB", "hfs-patched.img", 600 << 10, 0, 0},
        {"catalog header overwritten", "hfs.img", 0, 2048, 4096},
        {"leaves scribbled", "hfs-patched.img", 0, 6 * 4096 + 2048, 16384},
        {"main header and copy's neighbourhood", "hfs.img", 0, 1024 + 40, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Files.ClearAll();
        Drives.Clear();
        HFS.ClearMemory();
        const std::string copy = CopyOf(c.image);
        if (c.truncateTo) fs::resize_file(copy, c.truncateTo);
        if (c.patchBytes) Patch(copy, c.patchAt, std::vector<uint8_t>(c.patchBytes, 0xA5));
        const int32_t drive = engine_test::AnalyseVolume(copy, fsHFS);
        ASSERT_GE(drive, 0);
        EXPECT_NE(Drives.List[drive].Analysed, aiNone);
        for (const Entry& e : EntriesOf(drive))
            if (!e.file.FileInfo.blnFolder) engine_test::ReadData(e.file, 0, 1 << 16);
    }
}

// The full scan of the disk with its partition map wiped finds the volume by
// its header and walks it; the catalog's own leaves add no deleted files.
// With both headers wiped too, the leaves met on the way still give their
// files, as deleted ones of a volume made for them.
TEST_F(HFSReader, PartitionSearchFindsTheVolumeAndLooseLeaves)
{
    struct Case {
        const char* what;
        bool wipeHeaders;
    } cases[] = {{"map wiped", false}, {"map and headers wiped", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Files.ClearAll();
        Drives.Clear();
        HFS.ClearMemory();
        LinkPartitionSearch();
        const std::string copy = CopyOf("disk-hfs-apm.img");
        // The HFS+ partition as the map gives it, before the map goes.
        int64_t first = 0, sectors = 0;
        {
            std::vector<uint8_t> map(5 * 512);
            std::ifstream(copy, std::ios::binary).read(reinterpret_cast<char*>(map.data()), std::streamsize(map.size()));
            for (size_t at = 512; at + 512 <= map.size(); at += 512)
                if (std::string(map.begin() + at + 48, map.begin() + at + 57) == "Apple_HFS") {
                    first = ReadBufferValue(map, boBigEndian, at + 8, 4);
                    sectors = ReadBufferValue(map, boBigEndian, at + 12, 4);
                }
        }
        ASSERT_GT(sectors, 0);
        Patch(copy, 0, std::vector<uint8_t>(5 * 512, 0));
        const int64_t volume = first * 512, volumeBytes = sectors * 512;
        if (c.wipeHeaders) {
            Patch(copy, volume + 1024, std::vector<uint8_t>(512, 0));
            Patch(copy, volume + volumeBytes - 1024, std::vector<uint8_t>(512, 0));
        }
        TDriveInfo disk = ImageFileRecord(copy, int64_t(fs::file_size(copy)), 512, dtPhysical);
        disk.DriveTypes.Include(dtMounted);
        const int32_t n = Drives.Add(disk, false);
        PartRecAnalyseInfo.FullAnalyse = true;
        PartRecAnalyseInfo.AnalyseTypes.Include(fsHFS);
        AnalyseDrive(n);
        AnalyseDriverLinks = {};
        PartRecAnalyseInfo = {};
        int32_t hfs = -1;
        for (int32_t s : Drives.List[n].SubDrives)
            if (!Drives.IsWrongNumber(s) && Drives.List[s].FileSystem == fsHFS) hfs = s;
        ASSERT_GE(hfs, 0);
        const auto entries = EntriesOf(hfs);
        if (!c.wipeHeaders) {
            EXPECT_EQ(Drives.List[hfs].FirstSector, first);
            EXPECT_EQ(Drives.List[hfs].SectorsCount, sectors);
            for (const HFSRow& row : ReadHFSManifest("hfs.manifest.tsv"))
                EXPECT_NE(engine_test::FindFileAt(entries, row.path, false), nullptr) << row.path;
            for (const Entry& e : entries) EXPECT_FALSE(e.file.FileInfo.blnDeleted) << e.path;
            continue;
        }
        size_t found = 0;
        for (const Entry& e : entries)
            if (e.file.FileInfo.blnDeleted && e.path.find("file-0") != std::string::npos) ++found;
        EXPECT_GT(found, 50u);
        for (const Entry& e : entries) EXPECT_GT(e.file.FileInfo.JournalPosition, 0) << e.path;
    }
}

// The volume laid into a disk at an offset, both headers wiped: the scan
// places it from its leaves and files (the start and block size the header
// gave), and every file it offers as whole holds its own bytes. With the
// files' data zeroed too, nothing places it and its files are named unplaced.
TEST_F(HFSReader, FullScanPlacesAVolumeKnownByItsLeavesAlone)
{
    const std::vector<uint8_t> volume = ReadWholeFile(FixturePath("hfs.img"));
    THFSInfo info;
    ASSERT_TRUE(DecodeHFSVolumeHeader(volume, 1024, 512, info));
    auto rows = ReadHFSManifest("hfs.manifest.tsv");
    {
        // The room the fixture keeps for patching, zeros, is not in the manifest.
        const std::string spare = MakeTempDir("hfsspare") + "/zz-spare.bin";
        std::ofstream(spare, std::ios::binary).write(std::string(256 * 1024, '\0').data(), 256 * 1024);
        HFSRow row;
        row.path = "zz-spare.bin";
        row.size = 256 * 1024;
        row.sha256 = Sha256OfFile(spare);
        rows.push_back(row);
    }
    struct Case {
        const char* what;
        int64_t at;
        bool wipeData;
    } cases[] = {{"1 MiB in", 1 << 20, false}, {"63 sectors in", 63 * 512, false}, {"data gone", 1 << 20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Files.ClearAll();
        Drives.Clear();
        HFS.ClearMemory();
        LinkPartitionSearch();
        std::vector<uint8_t> disk(size_t(c.at), 0);
        disk.insert(disk.end(), volume.begin(), volume.end());
        disk.resize(disk.size() + (1 << 20), 0);
        const size_t v = size_t(c.at);
        std::fill_n(disk.begin() + std::ptrdiff_t(v + 1024), 512, 0);
        std::fill_n(disk.begin() + std::ptrdiff_t(v + volume.size() - 1024), 512, 0);
        if (c.wipeData) {
            // Every block past the catalog's end: the files' data, not the leaves.
            const THFSExtent& cat = info.Catalog.Extents.front();
            const size_t from = v + size_t(int64_t(cat.Start + cat.Count) * info.BlockSize);
            std::fill(disk.begin() + std::ptrdiff_t(from), disk.begin() + std::ptrdiff_t(v + volume.size()), 0);
        }
        const std::string image = MakeTempDir("hfsplace") + "/disk.img";
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(disk.data()), std::streamsize(disk.size()));
        TDriveInfo record = ImageFileRecord(image, int64_t(disk.size()), 512, dtPhysical);
        record.DriveTypes.Include(dtMounted);
        const int32_t n = Drives.Add(record, false);
        PartRecAnalyseInfo.FullAnalyse = true;
        PartRecAnalyseInfo.AnalyseTypes.Include(fsHFS);
        AnalyseDrive(n);
        AnalyseDriverLinks = {};
        PartRecAnalyseInfo = {};
        int32_t hfs = -1;
        for (int32_t s : Drives.List[n].SubDrives)
            if (!Drives.IsWrongNumber(s) && Drives.List[s].FileSystem == fsHFS) hfs = s;
        ASSERT_GE(hfs, 0);
        if (!c.wipeData) {
            EXPECT_EQ(Drives.List[hfs].FirstSector, c.at / 512);
            EXPECT_EQ(HFSInfoOf(Drives.List[hfs]).BlockSize, info.BlockSize);
        }
        const std::string out = MakeTempDir("hfsplaceout");
        size_t exact = 0, named = 0, files = 0;
        for (const Entry& e : EntriesOf(hfs)) {
            if (e.file.FileInfo.blnFolder || e.file.FileInfo.aSize == 0) continue;
            ++files;
            if (e.file.FileInfo.Overwritten == owWhole) {
                ++named;
                continue;
            }
            const std::string sha = RecoveredSha(e.file, out);
            const bool own = std::any_of(rows.begin(), rows.end(), [&](const HFSRow& r) {
                return r.sha256 == sha && r.size == e.file.FileInfo.aSize &&
                       fs::path(r.path).filename().string() == e.file.FileInfo.strName;
            });
            EXPECT_TRUE(own) << e.path << " written with bytes not its own";
            exact += own ? 1 : 0;
        }
        ASSERT_GT(files, 100u);
        if (c.wipeData) {
            EXPECT_EQ(named, files);
        } else {
            EXPECT_GT(exact * 10, files * 9) << exact << " of " << files;
        }
    }
}

// A journaled volume whose catalog header is gone is not confirmed by its
// catalog; its header, journal info block and journal header together still
// make it a volume, whose journal gives back the file found only there. The
// leaves of the catalog it could not walk give their files as deleted ones.
TEST_F(HFSReader, PartitionSearchPairsHeaderAndJournalWhenTheCatalogIsGone)
{
    LinkPartitionSearch();
    const std::string copy = CopyOf("hfs-patched.img");
    std::vector<uint8_t> head(1536);
    std::ifstream(copy, std::ios::binary).read(reinterpret_cast<char*>(head.data()), 1536);
    THFSInfo info;
    ASSERT_TRUE(DecodeHFSVolumeHeader(head, 1024, 512, info));
    ASSERT_NE(info.Journal.Info, 0u);
    Patch(copy, int64_t(info.Catalog.Extents.at(0).Start) * info.BlockSize, std::vector<uint8_t>(512, 0));
    TDriveInfo disk = ImageFileRecord(copy, int64_t(fs::file_size(copy)), 512, dtPhysical);
    disk.DriveTypes.Include(dtMounted);
    const int32_t n = Drives.Add(disk, false);
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.AnalyseTypes.Include(fsHFS);
    AnalyseDrive(n);
    AnalyseDriverLinks = {};
    PartRecAnalyseInfo = {};
    int32_t hfs = -1;
    for (int32_t s : Drives.List[n].SubDrives)
        if (!Drives.IsWrongNumber(s) && Drives.List[s].FileSystem == fsHFS && Drives.List[s].FirstSector == 0) hfs = s;
    ASSERT_GE(hfs, 0);
    EXPECT_EQ(Drives.List[hfs].SectorsCount, info.TotalBlocks * info.BlockSize / 512);
    EXPECT_EQ(HFSInfoOf(Drives.List[hfs]).Journal.Size, 64 * 2048);
    const auto entries = EntriesOf(hfs);
    const std::string out = MakeTempDir("hfspair");
    for (const HFSRow& row : ReadHFSManifest("hfs-patched.manifest.tsv")) {
        if (row.kind != "journal") continue;
        const Entry* e = engine_test::FindFileAt(entries, row.path, true);
        ASSERT_NE(e, nullptr) << row.path;
        EXPECT_EQ(RecoveredSha(e->file, out), row.sha256);
    }
    size_t leaves = 0;
    for (const Entry& e : entries)
        if (e.file.FileInfo.blnDeleted && e.path.find("file-1") != std::string::npos) ++leaves;
    EXPECT_GT(leaves, 50u);
}

}  // namespace
