// ReFS reader: the synthetic version 1 and version 3 volumes (written by
// tools/fixtures/make-refs-fixtures.py, not by a real ReFS) read back against
// their manifests, the same volume inside a whole disk, header bounds and the
// header copy, superblock copies, node rows live and deleted, tree loops,
// container-table ends, data by file offset, streams, the structure map and
// damaged copies.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "engine/refs/e_uReFS.h"
#include "engine/drives/e_uDriveDamage.h"
#include "tests/engine/fat/fat_test_support.h"

using namespace fat_test;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kSector = 512;

class ReFSReader : public ::testing::Test {
protected:
    void TearDown() override { ReFS.ClearMemory(); }
    EngineState state_;
};

std::vector<uint8_t> ReadAt(const std::string& path, int64_t offset, int64_t size)
{
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    std::ifstream f(path, std::ios::binary);
    f.seekg(offset);
    f.read(reinterpret_cast<char*>(buf.data()), size);
    return buf;
}

void PutLe(std::vector<uint8_t>& b, size_t at, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An image as a bare volume record, not in the drive list.
TDriveInfo VolumeRecord(const std::string& image)
{
    TDriveInfo drive = ImageFileRecord(image, GetDeviceSize(image), 512, dtVolume);
    drive.FileSystem = fsReFS;
    return drive;
}

std::string ShaOfBytes(const TByteDynArray& bytes)
{
    const std::string path = MakeTempDir("refsbytes") + "/b";
    WriteWholeFile(path, bytes);
    return Sha256OfFile(path);
}

int32_t StreamNumber(const TFile& file, const std::string& name)
{
    TADSDynArray streams;
    FillADS(file, streams);
    for (size_t i = 0; i < streams.size(); ++i)
        if (streams[i].Name == name) return static_cast<int32_t>(i);
    return -2;
}

// Every manifest file listed once, with its deleted mark and size, and
// recovered byte-exact; streams read by their number.
void ExpectManifest(int32_t drive, const std::string& manifest)
{
    const auto entries = EntriesOf(drive);
    const std::string out = MakeTempDir("refsout");
    const auto rows = ReadManifest(manifest);
    ASSERT_GE(rows.size(), 10u);
    for (const ManifestRow& row : rows) {
        SCOPED_TRACE(row.path);
        const size_t colon = row.path.find(':');
        const std::string path = row.path.substr(0, colon);
        const Entry* e = Find(entries, path, row.deleted);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [&](const Entry& x) { return x.path == path; }), 1);
        if (row.kind == "stream") {
            const int32_t n = StreamNumber(e->file, row.path.substr(colon + 1));
            ASSERT_GE(n, 0);
            TByteDynArray data;
            ReadFileData(data, e->file, n, 0, row.size + 4096);
            EXPECT_EQ(int64_t(data.size()), row.size);
            EXPECT_EQ(ShaOfBytes(data), row.sha256);
            continue;
        }
        EXPECT_EQ(e->file.FileInfo.aSize, row.size);
        EXPECT_EQ(RecoveredSha(e->file, out), row.sha256);
    }
}

TEST_F(ReFSReader, EveryFileOfBothLayoutsIsListedAndRecoveredByteExact)
{
    for (const char* name : {"refs3", "refs1"}) {
        SCOPED_TRACE(name);
        Files.ClearAll();
        Drives.Clear();
        const int32_t drive = AnalyseImage(FixturePath(std::string(name) + ".img"), fsReFS);
        ASSERT_GE(drive, 0);
        EXPECT_EQ(Drives.List[drive].VolumeName, "TARNWICK REFS");
        ExpectManifest(drive, std::string(name) + ".manifest.tsv");
        const auto entries = EntriesOf(drive);
        // A folder whose object row and link row are only deleted ones; a live one.
        EXPECT_NE(Find(entries, "Removed", true, true), nullptr);
        EXPECT_NE(Find(entries, "Docs/Deep folder", false, true), nullptr);
        EXPECT_FALSE(GetDriveDamage(Drives.List[drive]).Damaged);
    }
}

// 100 folders of 9 files, more than one walk's first lookup table holds; the
// folder left only as deleted rows (its link and its own row) keeps a live
// table: its files' live rows are listed deleted. Without the superblock and
// its copies the scan finds every leaf and lists each entry once, deleted.
TEST_F(ReFSReader, EveryEntryOfALargeWalkIsListedOnceAndAnOnlyDeletedFolderTakesItsFiles)
{
    const int64_t cluster = 4096, clusters = 16384;
    for (const bool tables : {true, false}) {
        SCOPED_TRACE(tables ? "tables" : "scan");
        Files.ClearAll();
        Drives.Clear();
        const std::string image = CopyOf("refs3-many.img");
        if (!tables)
            for (const int64_t block : {int64_t(30), clusters - 3, clusters - 2})
                Patch(image, block * cluster, std::vector<uint8_t>(512, 0));
        if (tables) {
            // A listing outside the catalog merges a folder's link and its own row too, the first entry's as well.
            TDriveInfo probe = VolumeRecord(image);
            TFileArray listed;
            ReFS.GetFiles(&probe, listed, false, nullptr);
            ReFS.Volumes.Forget(probe.Identity);
            EXPECT_EQ(listed.size(), 1000u);
            std::set<std::pair<int64_t, std::string>> keys;
            for (const TFile& f : listed)
                EXPECT_TRUE(keys.emplace(f.ParentCluster, f.FileInfo.strName).second) << f.FileInfo.strName;
        }
        const int32_t drive = AnalyseImage(image, fsReFS);
        ASSERT_GE(drive, 0);
        EXPECT_EQ(ReFSInfoOf(Drives.List[drive]).ObjectIDTable.empty(), !tables);
        const auto entries = EntriesOf(drive);
        EXPECT_EQ(entries.size(), 1000u);
        std::map<std::string, const TFile*> byPath;
        for (const Entry& e : entries) EXPECT_TRUE(byPath.emplace(e.path, &e.file).second) << e.path;
        char name[64];
        for (int d = 0; d < 100; ++d) {
            const bool deleted = d == 99 || !tables;
            std::snprintf(name, sizeof name, "folder %04d", d);
            const std::string folder = name;
            ASSERT_TRUE(byPath.count(folder)) << folder;
            EXPECT_TRUE(byPath[folder]->FileInfo.blnFolder) << folder;
            EXPECT_EQ(byPath[folder]->FileInfo.blnDeleted, deleted) << folder;
            for (int f = 0; f < 9; ++f) {
                const int n = d * 9 + f;
                std::snprintf(name, sizeof name, "/file %06d with a long name.txt", n);
                const auto it = byPath.find(folder + name);
                ASSERT_NE(it, byPath.end()) << folder + name;
                EXPECT_EQ(it->second->FileInfo.blnDeleted, deleted) << it->first;
                EXPECT_EQ(it->second->FileInfo.aSize, 100 + (int64_t(n) * 7919) % 3900) << it->first;
            }
        }
    }
}

TEST_F(ReFSReader, AVolumeInsideAWholeDiskIsFoundAndRead)
{
    const std::string image = FixturePath("disk-refs.img");
    ASSERT_TRUE(Drives.Mount(image));
    int32_t volume = -1;
    for (int32_t v : Drives.List[0].Volumes)
        if (Drives.List[v].FileSystem == fsReFS) volume = v;
    ASSERT_GE(volume, 0);
    EXPECT_EQ(Drives.List[volume].FirstSector, 2048);
    AnalyseDrive(volume);
    ASSERT_EQ(Drives.List[volume].Analysed, aiFull);
    ExpectManifest(volume, "refs3.manifest.tsv");
}

// A volume found by its header copy moves back to its start only when the
// header there counts the same sectors.
TEST_F(ReFSReader, AHeaderCopyLeadsBackToTheVolumeStart)
{
    const std::string image = FixturePath("disk-refs.img");
    ASSERT_TRUE(Drives.Mount(image));
    PDriveInfo disk = &Drives.List[0];
    const int64_t sectors = 8 * 1024 * 1024 / kSector, copy = 2048 + sectors - 1;
    for (const auto& [count, expect] : std::vector<std::pair<int64_t, int64_t>>{{sectors, 2048}, {sectors - 8, copy}}) {
        TDriveInfo found = VolumeRecord(image);
        found.SectorsCount = count;
        found.FirstSector = copy;
        ReFS.GetFirstSector(disk, &found, copy);
        EXPECT_EQ(found.FirstSector, expect) << count;
    }
}

TEST(ReFSHeader, FieldsAreBoundedBeforeUse)
{
    struct Case {
        const char* what;
        uint32_t bytesPerSector;
        uint32_t perCluster;
        uint8_t major;
        int patchAt;  // a byte among 11..15 made non-zero, or -1
        bool accepted;
        int64_t expectPerCluster;
    } cases[] = {
        {"version 1, 512-byte sectors", 512, 0, 1, -1, true, 32},
        {"version 1, 4096-byte sectors", 4096, 0, 1, -1, true, 4},
        {"version 3, 4 KiB clusters", 512, 8, 3, -1, true, 8},
        {"version 3, 64 KiB clusters", 4096, 16, 3, -1, true, 16},
        {"clusters above 64 KiB", 4096, 32, 3, -1, false, 0},
        {"1024-byte sectors", 1024, 8, 3, -1, false, 0},
        {"odd sectors per cluster", 512, 3, 3, -1, false, 0},
        {"no sectors per cluster", 512, 0, 3, -1, false, 0},
        {"a non-zero byte after the name", 512, 8, 3, 13, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> head(512, 0);
        std::memcpy(head.data() + 3, "ReFS", 4);
        PutLe(head, 24, 16384, 8);
        PutLe(head, 32, c.bytesPerSector, 4);
        PutLe(head, 36, c.perCluster, 4);
        head[40] = c.major;
        if (c.patchAt >= 0) head[c.patchAt] = 1;
        TReFSHeader h;
        EXPECT_EQ(DecodeReFSHeader(head, 0, h), c.accepted);
        EXPECT_EQ(TReFS::IsPartition(head, 0), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(h.SectorsPerCluster, c.expectPerCluster);
        }
    }
}

TEST_F(ReFSReader, PageSizeFollowsTheClusterSize)
{
    TDriveInfo drive = VolumeRecord(FixturePath("refs3.img"));
    drive.BytesPerSector = 4096;
    TReFSInfo& info = ReFSInfoOf(drive);
    info.FSMajorVersion = 3;
    for (const auto& [perCluster, page] : std::vector<std::pair<int32_t, int64_t>>{{1, 16384}, {4, 16384}, {16, 65536}}) {
        info.SectorsPerCluster = perCluster;
        EXPECT_EQ(ReFS.PageSize(drive), page) << perCluster;
    }
    info.FSMajorVersion = 1;
    EXPECT_EQ(ReFS.PageHeaderSize(drive), 48);
    ReFS.Volumes.Forget(drive.Identity);
}

TEST_F(ReFSReader, ADamagedMainHeaderLeavesTheDriveAloneAndTheCopyIsUsed)
{
    const std::string image = CopyOf("refs3.img");
    // A header whose fields are out of range changes nothing of the drive.
    std::vector<uint8_t> bad = ReadAt(image, 0, 512);
    PutLe(bad, 32, 1000, 4);
    Patch(image, 0, bad);
    Patch(image, GetDeviceSize(image) - 512, bad);
    TDriveInfo drive = VolumeRecord(image);
    drive.SectorsCount = 12345;
    EXPECT_FALSE(ReFS.GetDriveInfo(&drive));
    EXPECT_EQ(drive.SectorsCount, 12345);
    EXPECT_EQ(drive.BytesPerSector, 512);
    EXPECT_EQ(ReFSInfoOf(drive).SectorsPerCluster, 0);
    ReFS.Volumes.Forget(drive.Identity);

    // Only the first sector damaged: the copy in the last sector is used, and again next time.
    Patch(image, GetDeviceSize(image) - 512, ReadAt(FixturePath("refs3.img"), 0, 512));
    const int32_t number = AnalyseImage(image, fsReFS);
    ASSERT_GE(number, 0);
    EXPECT_TRUE(ReFSInfoOf(Drives.List[number]).IsVolumeHeaderCopy);
    EXPECT_NE(GetDriveDamage(Drives.List[number]).Reason.find("copy"), std::string::npos);
    EXPECT_NE(Find(EntriesOf(number), "Docs/Deep folder/deep.dat", false), nullptr);
    EXPECT_TRUE(ReFS.GetDriveInfo(&Drives.List[number]));
    EXPECT_TRUE(ReFSInfoOf(Drives.List[number]).IsVolumeHeaderCopy);
}

// The superblock at block 30, else its copies 3 and 2 blocks before the end;
// none at all leaves a recognised volume without tables, and the scan still
// finds the directory leaves (as deleted entries).
TEST_F(ReFSReader, SuperblockCopiesAndAVolumeWithoutTables)
{
    const int64_t cluster = 4096, clusters = 2048;
    struct Case {
        std::vector<int64_t> zeroed;
        bool tables;
    } cases[] = {{{30}, true}, {{30, clusters - 3}, true}, {{30, clusters - 3, clusters - 2}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zeroed.size());
        Files.ClearAll();
        Drives.Clear();
        const std::string image = CopyOf("refs3.img");
        for (int64_t block : c.zeroed) Patch(image, block * cluster, std::vector<uint8_t>(512, 0));
        const int32_t number = AnalyseImage(image, fsReFS);
        ASSERT_GE(number, 0);
        EXPECT_EQ(ReFSInfoOf(Drives.List[number]).ObjectIDTable.empty(), !c.tables);
        const auto entries = EntriesOf(number);
        if (c.tables) {
            EXPECT_NE(Find(entries, "Docs/notes.txt", false), nullptr);
        } else {
            EXPECT_TRUE(GetDriveDamage(Drives.List[number]).Damaged);
            EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const Entry& e) {
                return e.file.FileInfo.strName == "notes.txt" && e.file.FileInfo.blnDeleted;
            }));
        }
    }
}

// A node with rows A, B, C whose key index names A and C: B is deleted, so is
// a row left in the free space; a zero length ends a gap.
TEST(ReFSRows, GapsBetweenLiveRowsHoldDeletedRows)
{
    std::vector<uint8_t> buf(1024, 0);
    const int64_t root = 0, p = 40;
    PutLe(buf, root, 40, 4);
    const auto rowAt = [&](int64_t at, uint32_t size, uint8_t tag) {
        PutLe(buf, at, size, 4);
        buf[at + 16] = tag;
    };
    rowAt(p + 32, 48, 'A');
    rowAt(p + 80, 32, 'B');
    rowAt(p + 112, 40, 'C');
    rowAt(p + 152, 24, 'D');  // past DataEnd, in the free space
    PutLe(buf, p + 0, 32, 4);   // DataStart
    PutLe(buf, p + 4, 152, 4);  // DataEnd
    PutLe(buf, p + 16, 400, 4); // IndexStart
    PutLe(buf, p + 20, 2, 4);   // IndexCount
    PutLe(buf, p + 400, 32, 4);
    PutLe(buf, p + 404, 112, 4);
    TReFSNode node;
    ASSERT_TRUE(ReadReFSNode(buf, root, node));
    std::string seen;
    for (const TReFSRow& r : ReadReFSRows(buf, node)) seen += std::string(1, char(buf[r.Start + 16])) + (r.Deleted ? "-" : "+");
    EXPECT_EQ(seen, "A+C+B-D-");

    // A node header that would run past the buffer is not read.
    EXPECT_FALSE(ReadReFSNode(std::span(buf).first(60), root, node));
}

// Key index entries that lead to no row of the node are counted, the row read
// as far as it lies in the buffer; a row's key and value must lie inside it.
TEST(ReFSRows, EntriesLeadingOutsideTheRowsAreCounted)
{
    struct Case {
        const char* what;
        uint32_t second;    // the second entry's row offset from p
        uint32_t count;     // entries in the index
        int64_t bufSize;
        int64_t bad;
        std::string seen;   // rows by tag, + live, - deleted
    };
    const Case cases[] = {
        {"sound", 80, 2, 1024, 0, "A+B+C-"},
        {"past the buffer", 0x8020, 2, 1024, 1, "A+B-C-"},
        {"an empty row past DataEnd", 0x1C0, 2, 1024, 1, "A+B-C-"},
        {"a row in the free space", 112, 2, 1024, 1, "A+C+B-"},
        {"onto the first row", 32, 2, 1024, 1, "A+A+B-C-"},
        {"the index cut by the buffer's end", 80, 3, 450, 1, "A+B+C-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> buf(1024, 0);
        const int64_t p = 40;
        PutLe(buf, 0, 40, 4);
        const auto rowAt = [&](int64_t at, uint32_t size, uint8_t tag) {
            PutLe(buf, at, size, 4);
            buf[at + 16] = tag;
        };
        rowAt(p + 32, 48, 'A');
        rowAt(p + 80, 32, 'B');
        rowAt(p + 112, 40, 'C');  // past DataEnd
        PutLe(buf, p + 0, 32, 4);    // DataStart
        PutLe(buf, p + 4, 112, 4);   // DataEnd
        PutLe(buf, p + 16, 400, 4);  // IndexStart
        PutLe(buf, p + 20, c.count, 4);
        PutLe(buf, p + 400, 32, 4);
        PutLe(buf, p + 404, c.second, 4);
        const std::span<const uint8_t> bytes = std::span(buf).first(size_t(c.bufSize));
        TReFSNode node;
        ASSERT_TRUE(ReadReFSNode(bytes, 0, node));
        int64_t bad = -1;
        std::string seen;
        for (const TReFSRow& r : ReadReFSRows(bytes, node, 0, &bad))
            seen += std::string(1, char(buf[r.Start + 16])) + (r.Deleted ? "-" : "+");
        EXPECT_EQ(bad, c.bad);
        EXPECT_EQ(seen, c.seen);
    }

    struct Row {
        const char* what;
        uint16_t keyOffset, keySize, valueOffset, valueSize;
        bool fits;
    };
    for (const Row& r : {Row{"sound", 16, 22, 40, 32, true}, Row{"no value", 16, 22, 0, 0, true},
                         Row{"key in the header", 3, 22, 40, 32, false}, Row{"empty key", 16, 0, 40, 32, false},
                         Row{"key past the row", 16, 60, 40, 32, false}, Row{"value in the header", 16, 22, 0, 32, false},
                         Row{"value past the row", 16, 22, 40, 33, false}}) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> row(72, 0);
        PutLe(row, 0, 72, 4);
        PutLe(row, 4, r.keyOffset, 2);
        PutLe(row, 6, r.keySize, 2);
        PutLe(row, 10, r.valueOffset, 2);
        PutLe(row, 12, r.valueSize, 2);
        EXPECT_EQ(ReFSRowFieldsFit({row}), r.fits);
    }
}

// A row of an older copy of a folder's page (found by the scan, deleted) whose
// value lies in its header is not listed with what its header holds; it is
// counted, and the volume, whose live rows are whole, is not damaged.
TEST_F(ReFSReader, AnOlderPagesRowWithItsValueOutsideItIsCountedNotListed)
{
    const std::string image = CopyOf("refs1.img");
    std::vector<uint8_t> page = ReadAt(image, 38 * 16384, 16384);
    ASSERT_EQ(ReadBufferValue(page, boLittleEndian, 0x18, 8), 0x701) << "Docs' older page";
    TReFSNode node;
    ASSERT_TRUE(ReadReFSNode(page, REFS_PAGE_HEADER_V1, node));
    const auto rows = ReadReFSRows(page, node);
    ASSERT_GE(rows.size(), 2u);
    const TReFSRowView notes{std::span<const uint8_t>(page).subspan(rows[1].Start, rows[1].Size)};
    ASSERT_EQ(ReFSEntryName(notes), "notes.txt");
    PutLe(page, rows[1].Start + 10, 0, 2);
    Patch(image, 38 * 16384, page);

    const int32_t number = AnalyseImage(image, fsReFS);
    ASSERT_GE(number, 0);
    EXPECT_EQ(ReFSInfoOf(Drives.List[number]).Damage.BadRows, 1);
    EXPECT_FALSE(GetDriveDamage(Drives.List[number]).Damaged) << GetDriveDamage(Drives.List[number]).Reason;
    for (const Entry& e : EntriesOf(number))
        if (e.path == "Docs/notes.txt") EXPECT_EQ(e.file.FileInfo.aSize, 1234) << (e.file.FileInfo.blnDeleted ? "deleted" : "live");
}

// A child that points back at its own table, or past the volume, is not
// followed and is counted as damage of its kind; the walk lists what it can.
TEST_F(ReFSReader, TreeLoopsAndRisingLevelsAreRefused)
{
    struct Case {
        const char* what;
        bool loop;  // else far past the volume's end
    };
    for (const Case& c : {Case{"child is the root itself", true}, Case{"child past the volume", false}}) {
        SCOPED_TRACE(c.what);
        Files.ClearAll();
        Drives.Clear();
        const std::string image = CopyOf("refs3.img");
        TDriveInfo probe = VolumeRecord(image);
        ASSERT_TRUE(ReFS.GetDriveInfo(&probe));
        int64_t rootBlock = 0;
        ASSERT_TRUE(ReFS.FindObjectBlock(probe, REFS_ROOT_OBJECT, rootBlock));
        const int64_t rootPage = ReFS.TranslateBlock(probe, rootBlock) * 4096;
        ReFS.Volumes.Forget(probe.Identity);
        std::vector<uint8_t> page = ReadAt(image, rootPage, 16384);
        TReFSNode node;
        ASSERT_TRUE(ReadReFSNode(page, 80, node));
        ASSERT_EQ(node.Level, 1);
        const auto rows = ReadReFSRows(page, node);
        ASSERT_EQ(rows.size(), 2u);
        const TReFSRowView first{std::span<const uint8_t>(page).subspan(rows[0].Start, rows[0].Size)};
        PutLe(page, rows[0].Start + first.ValueOffset(), c.loop ? rootBlock : int64_t(1) << 40, 8);
        Patch(image, rootPage, page);

        const int32_t number = AnalyseImage(image, fsReFS);
        ASSERT_GE(number, 0);
        const TReFSDamage& damage = ReFSInfoOf(Drives.List[number]).Damage;
        EXPECT_EQ(damage.LoopedPages > 0, c.loop);
        EXPECT_EQ(damage.UnreadablePages > 0, !c.loop);
        EXPECT_GT(GetDriveDamage(Drives.List[number]).DamagedRecords, 0);
        const auto entries = EntriesOf(number);
        EXPECT_NE(Find(entries, "with stream.txt", false), nullptr) << "the second leaf is still read";
        EXPECT_NE(Find(entries, "Docs/notes.txt", false), nullptr);
    }
}

// A container row smaller than its header ends the table; a band without a row is not translated.
TEST_F(ReFSReader, ContainerTableEndsAtAnUndersizedRow)
{
    const std::string image = CopyOf("refs3.img");
    TDriveInfo probe = VolumeRecord(image);
    ASSERT_TRUE(ReFS.GetDriveInfo(&probe));
    const TReFSInfo& sound = ReFSInfoOf(probe);
    ASSERT_EQ(sound.ContainerTable.Values.size(), 32u);
    // The object ID table and its copy hold the same rows: each object once, sorted.
    std::vector<std::pair<int64_t, bool>> objects;
    for (const TReFSObjectIDValue& row : sound.ObjectIDTable) objects.emplace_back(row.ID, row.Deleted);
    EXPECT_EQ(objects, (std::vector<std::pair<int64_t, bool>>{
                           {0x500, false}, {0x600, false}, {0x701, false}, {0x702, false}, {0x710, true}}));
    const int64_t band = sound.ContainerTable.BandSize;
    ASSERT_GT(band, 0);
    EXPECT_EQ(ReFS.TranslateBlock(probe, 2 * band * 5 + 7), band * 5 + 7);
    EXPECT_EQ(ReFS.TranslateBlock(probe, 2 * band * 40 + 7), 2 * band * 40 + 7) << "no row for band 40";
    const int64_t pointers[2] = {sound.Pointers[rpContainer], sound.Pointers[rpContainerCopy]};
    ReFS.Volumes.Forget(probe.Identity);
    for (const int64_t block : pointers) {
        std::vector<uint8_t> page = ReadAt(image, block * 4096, 16384);
        TReFSNode node;
        ASSERT_TRUE(ReadReFSNode(page, 80, node));
        // The fourth row in storage order says 8 bytes.
        const int64_t fourth = node.P + node.DataStart + 3 * ReadBufferValue(page, boLittleEndian, node.P + node.DataStart, 4);
        PutLe(page, fourth, 8, 4);
        Patch(image, block * 4096, page);
    }
    TDriveInfo drive = VolumeRecord(image);
    ASSERT_TRUE(ReFS.GetDriveInfo(&drive));
    EXPECT_EQ(ReFSInfoOf(drive).ContainerTable.Values.size(), 3u);
    ReFS.Volumes.Forget(drive.Identity);
}

TEST_F(ReFSReader, DataIsPlacedByFileOffset)
{
    const int32_t number = AnalyseImage(FixturePath("refs3.img"), fsReFS);
    ASSERT_GE(number, 0);
    const auto entries = EntriesOf(number);
    const Entry* sparse = Find(entries, "sparse.dat", false);
    ASSERT_NE(sparse, nullptr);
    const TFile& f = sparse->file;
    TByteDynArray whole, piece;
    ReadFileData(whole, f, ADS_UNNAMED, 0, f.FileInfo.aSize);
    ASSERT_EQ(int64_t(whole.size()), f.FileInfo.aSize);
    // The hole (clusters 1 and 2) reads as zeros, the data after it from its own extent.
    EXPECT_TRUE(std::all_of(whole.begin() + 4096, whole.begin() + 3 * 4096, [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(std::all_of(whole.begin() + 3 * 4096, whole.begin() + 4 * 4096, [](uint8_t b) { return b == 0; }));
    for (const auto& [start, size] : std::vector<std::pair<int64_t, int64_t>>{{100, 50}, {4000, 200}, {12280, 9000}}) {
        ReadFileData(piece, f, ADS_UNNAMED, start, size);
        const int64_t expect = std::min(size, f.FileInfo.aSize - start);
        ASSERT_EQ(int64_t(piece.size()), expect) << start;
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), whole.begin() + start)) << start;
    }
    ReadFileData(piece, f, ADS_UNNAMED, f.FileInfo.aSize, 10);
    EXPECT_TRUE(piece.empty());
    // Fragments keep their place in the file.
    TFileFragments fragments;
    bool resident = true;
    GetFileFragments(f, fragments, resident, ADS_UNNAMED);
    ASSERT_EQ(fragments.size(), 2u);
    EXPECT_EQ(fragments[0].FirstSectorInFile, 0);
    EXPECT_EQ(fragments[0].SectorCount, 8);
    EXPECT_EQ(fragments[1].FirstSectorInFile, 3 * 8);
    EXPECT_EQ(fragments[1].SectorCount, (f.FileInfo.aSize + 511) / 512 - 3 * 8);
    EXPECT_EQ(GetFileSizeOnDisk(f), 3 * 4096);
    const std::vector<uint8_t> raw = ReadAt(FixturePath("refs3.img"), fragments[1].FirstSectorInDrive * kSector, 4096);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), whole.begin() + 3 * 4096));
}

TEST_F(ReFSReader, StreamsAreListedInTableOrderAndReadAsTheyAre)
{
    const int32_t number = AnalyseImage(FixturePath("refs3.img"), fsReFS);
    ASSERT_GE(number, 0);
    const auto entries = EntriesOf(number);
    const Entry* e = Find(entries, "with stream.txt", false);
    ASSERT_NE(e, nullptr);
    TADSDynArray streams;
    FillADS(e->file, streams);
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].sType, "$DATA");
    EXPECT_TRUE(streams[0].IsSystem);
    EXPECT_EQ(streams[1].Name, "meta");
    EXPECT_FALSE(streams[1].IsSystem);
    EXPECT_EQ(streams[1].aSize, 5000) << "a named stream keeps its own size, not the file's";
    EXPECT_EQ(streams[2].sType, "$NAMED_DATA");
    EXPECT_EQ(streams[2].Name, "tag");
    TByteDynArray data;
    ReadFileData(data, e->file, 2, 9, 100);
    EXPECT_EQ(std::string(data.begin(), data.end()), "tag bytes");
}

// An entry names its row's page by the page's first sector; one saved by an
// earlier build names it as the first of its first clusters and reads the same.
TEST_F(ReFSReader, AnEntryFindsItsStreamsByItsPagesSectorOrByAnOlderSavedList)
{
    const int32_t number = AnalyseImage(FixturePath("refs3.img"), fsReFS);
    ASSERT_GE(number, 0);
    const auto entries = EntriesOf(number);
    const Entry* e = Find(entries, "with stream.txt", false);
    ASSERT_NE(e, nullptr);
    const int64_t spc = ReFSInfoOf(Drives.List[number]).SectorsPerCluster;
    ASSERT_GT(spc, 0);
    ASSERT_TRUE(e->file.FileInfo.FirstClusters.empty());
    ASSERT_GE(e->file.FileInfo.FirstSector, 0);
    ASSERT_EQ(e->file.FileInfo.FirstSector % spc, 0);
    TFile saved = e->file;
    saved.FileInfo.FirstClusters = {e->file.FileInfo.FirstSector / spc};
    saved.FileInfo.FirstSector = -1;
    TFile placeless = e->file;
    placeless.FileInfo.FirstSector = -1;
    const auto streamsOf = [](const TFile& file) {
        TADSDynArray streams;
        FillADS(file, streams);
        TByteDynArray data;
        if (streams.size() == 3) ReadFileData(data, file, 2, 0, 100);
        return std::make_pair(streams.size(), std::string(data.begin(), data.end()));
    };
    const auto listed = streamsOf(e->file);
    EXPECT_EQ(listed.first, 3u);
    EXPECT_NE(listed.second.find("tag bytes"), std::string::npos);
    EXPECT_EQ(streamsOf(saved), listed);
    EXPECT_EQ(streamsOf(placeless).first, 0u);
}

// The streams cache belongs to one drive, page and entry: the same entry on
// another drive reads that drive's bytes.
TEST_F(ReFSReader, TheStreamsCacheIsKeyedByDrive)
{
    const std::string a = CopyOf("refs3.img");
    const std::string b = MakeTempDir("refsb") + "/b.img";
    fs::copy_file(a, b);
    const int32_t first = AnalyseImage(a, fsReFS);
    ASSERT_GE(first, 0);
    const auto firstEntries = EntriesOf(first);
    const Entry* readme = Find(firstEntries, "readme.txt", false);
    ASSERT_NE(readme, nullptr);
    TFileFragments fragments;
    bool resident = false;
    GetFileFragments(readme->file, fragments, resident, ADS_UNNAMED);
    ASSERT_FALSE(fragments.empty());
    // Change the file's first extent on b only: it no longer has that extent.
    TDriveInfo probe = VolumeRecord(b);
    ASSERT_TRUE(ReFS.GetDriveInfo(&probe));
    ReFS.Volumes.Forget(probe.Identity);
    Patch(b, fragments[0].FirstSectorInDrive * kSector, std::vector<uint8_t>(16, 0xEE));
    const int32_t second = AnalyseImage(b, fsReFS);
    ASSERT_GE(second, 0);
    TByteDynArray x, y;
    ReadFileData(x, readme->file, ADS_UNNAMED, 0, 16);
    const auto secondEntries = EntriesOf(second);
    const Entry* other = Find(secondEntries, "readme.txt", false);
    ASSERT_NE(other, nullptr);
    ReadFileData(y, other->file, ADS_UNNAMED, 0, 16);
    EXPECT_EQ(y, TByteDynArray(16, 0xEE));
    EXPECT_NE(x, y);
}

TEST_F(ReFSReader, GetFilesListsTheRootOnlyWhenAsked)
{
    TDriveInfo drive = VolumeRecord(FixturePath("refs3.img"));
    TFileArray root, all;
    ReFS.GetFiles(&drive, root, true, nullptr);
    ReFS.GetFiles(&drive, all, false, nullptr);
    ASSERT_FALSE(root.empty());
    EXPECT_TRUE(std::all_of(root.begin(), root.end(), [](const TFile& f) { return f.ParentCluster == CLUSTER_ROOT_DIR; }));
    EXPECT_TRUE(std::any_of(root.begin(), root.end(), [](const TFile& f) { return f.FileInfo.strName == "Docs"; }));
    EXPECT_GT(all.size(), root.size());
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const TFile& f) { return f.FileInfo.strName == "deep.dat"; }));
    ReFS.Volumes.Forget(drive.Identity);
}

TEST_F(ReFSReader, StructureMapNamesTheMetadataAreas)
{
    struct Case {
        const char* image;
        size_t tables;
        std::vector<std::string> absolute;
    } cases[] = {{"refs3.img", 13, {"Container", "Container Copy", "Small Allocator"}}, {"refs1.img", 6, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        TDriveInfo drive = VolumeRecord(FixturePath(c.image));
        ASSERT_TRUE(ReFS.GetDriveInfo(&drive));
        const TReFSInfo& info = ReFSInfoOf(drive);
        TReFSStructure map;
        ReFS.FillStructure(&drive, map);
        std::map<std::string, const TReFSStructureIndex*> groups;
        for (const auto& g : map) groups[g.Name] = &g;
        ASSERT_TRUE(groups.count("Bootable sector") && groups.count("Checkpoint") && groups.count("General tables"));
        EXPECT_EQ(groups["Bootable sector"]->Records[1].Address, drive.SectorsCount - 1);
        const auto& general = groups["General tables"]->Records;
        ASSERT_EQ(general.size(), c.tables);
        // Object ID: the checkpoint's pointer 0, translated on version 3.
        const bool v3 = c.tables == 13;
        EXPECT_EQ(general[0].Address, v3 ? ReFS.TranslateBlock(drive, info.Pointers[0]) : info.Pointers[0]);
        for (const std::string& name : c.absolute) {
            const auto it = std::find_if(general.begin(), general.end(), [&](const auto& r) { return r.Name == name; });
            ASSERT_NE(it, general.end());
            EXPECT_EQ(it->Address, info.Pointers[name == "Container" ? 7 : name == "Container Copy" ? 8 : 12]);
        }
        const auto& objects = groups["Object ID tables"]->Records;
        EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [](const auto& r) { return r.Name == "$600"; }));
        EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [](const auto& r) { return r.Name == "$710" && r.Deleted; }));
        ReFS.Volumes.Forget(drive.Identity);
    }
}

// The root folder's page whose header names another object (one flipped bit):
// the object ID table's row places it, the volume is damaged, and every file
// keeps its path instead of moving under a folder named by the wrong number.
TEST_F(ReFSReader, AFolderPageNamingAnotherObjectIsPlacedByTheTable)
{
    const std::string image = CopyOf("refs1.img");
    TDriveInfo probe = VolumeRecord(image);
    ASSERT_TRUE(ReFS.GetDriveInfo(&probe));
    int64_t rootBlock = 0;
    ASSERT_TRUE(ReFS.FindObjectBlock(probe, REFS_ROOT_OBJECT, rootBlock));
    const int64_t cluster = int64_t(ReFSInfoOf(probe).SectorsPerCluster) * kSector;
    // The root's first leaf: the table's page, or its first child.
    int64_t leafPage = rootBlock * cluster;
    const std::vector<uint8_t> top = ReadAt(image, leafPage, ReFS.PageSize(probe));
    ReFS.Volumes.Forget(probe.Identity);
    TReFSNode node;
    ASSERT_TRUE(ReadReFSNode(top, REFS_PAGE_HEADER_V1, node));
    if (node.Level > 0) {
        const auto rows = ReadReFSRows(top, node);
        ASSERT_FALSE(rows.empty());
        leafPage = ReFSChildBlock({std::span<const uint8_t>(top).subspan(rows[0].Start, rows[0].Size)}) * cluster;
    }
    std::vector<uint8_t> header = ReadAt(image, leafPage, 0x20);
    ASSERT_EQ(header[0x18] | header[0x19] << 8, REFS_ROOT_OBJECT);
    header[0x1D] ^= 0x03;  // object 0x30000000600
    Patch(image, leafPage, header);

    const int32_t number = AnalyseImage(image, fsReFS);
    ASSERT_GE(number, 0);
    const TDamageReport report = GetDriveDamage(Drives.List[number]);
    EXPECT_TRUE(report.Damaged);
    EXPECT_NE(report.Reason.find("naming another object"), std::string::npos) << report.Reason;
    const auto entries = EntriesOf(number);
    for (const char* path : {"with stream.txt", "empty.txt", "Docs/notes.txt", "Docs/Deep folder/deep.dat"})
        EXPECT_NE(Find(entries, path, false), nullptr) << path;
}

// A volume cut before the tree pages its folders need is damaged; whole, it is not.
TEST_F(ReFSReader, AVolumeCutBeforeItsTreePagesIsDamaged)
{
    for (const int64_t cut : {int64_t(0), int64_t(279197)}) {
        SCOPED_TRACE(cut);
        Files.ClearAll();
        Drives.Clear();
        const std::string image = CopyOf("refs3.img");
        if (cut > 0) fs::resize_file(image, uintmax_t(cut));
        const int32_t number = AnalyseImage(image, fsReFS);
        ASSERT_GE(number, 0);
        const TDamageReport report = GetDriveDamage(Drives.List[number]);
        EXPECT_EQ(report.Damaged, cut > 0) << report.Reason;
        if (cut > 0) EXPECT_NE(report.Reason.find("tree pages past the volume or unreadable"), std::string::npos);
    }
}

TEST_F(ReFSReader, DamagedAndTruncatedCopiesAnalyseWithoutHanging)
{
    for (const char* name : {"refs3.img", "refs1.img"}) {
        const std::string image = CopyOf(name);
        const int64_t size = static_cast<int64_t>(fs::file_size(image));
        std::mt19937 rng(29);
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(testing::Message() << name << " round " << round);
            Files.ClearAll();
            Drives.Clear();
            // Noise over the metadata pages (the first half of the volume), then a cut.
            for (int k = 0; k < 8; ++k) {
                std::vector<uint8_t> noise(64 + rng() % 256);
                for (auto& b : noise) b = static_cast<uint8_t>(rng());
                Patch(image, 30 * 4096 + int64_t(rng() % (size / 2 - 30 * 4096)), noise);
            }
            fs::resize_file(image, size - int64_t(round) * size / 8);
            const int32_t number = AnalyseImage(image, fsReFS);
            for (const Entry& e : EntriesOf(number < 0 ? 0 : number)) {
                TByteDynArray data;
                ReadFileData(data, e.file, ADS_UNNAMED, 0, 1 << 20);
                EXPECT_LE(int64_t(data.size()), e.file.FileInfo.aSize);
            }
        }
    }
}

}  // namespace

namespace {

// A version 2+ tree page of `object` at cluster `address` whose node holds
// the given rows (each: key bytes, value bytes; deleted rows stay out of the
// key index), at `level`.
std::vector<uint8_t> TreePage(int64_t address, int64_t object, uint8_t level,
                              const std::vector<std::tuple<std::vector<uint8_t>, std::vector<uint8_t>, bool>>& rows)
{
    std::vector<uint8_t> page(16384, 0);
    std::memcpy(page.data(), "MSB+", 4);
    PutLe(page, 32, uint64_t(address), 8);
    PutLe(page, 72, uint64_t(object), 8);
    const size_t root = 80, p = root + 40;
    PutLe(page, root, 40, 4);
    size_t at = p + 32;
    std::vector<uint32_t> index;
    for (const auto& [key, value, live] : rows) {
        const size_t size = 16 + key.size() + value.size();
        PutLe(page, at, size, 4);
        PutLe(page, at + 4, 16, 2);
        PutLe(page, at + 6, key.size(), 2);
        PutLe(page, at + 10, 16 + key.size(), 2);
        PutLe(page, at + 12, value.size(), 2);
        std::copy(key.begin(), key.end(), page.begin() + at + 16);
        std::copy(value.begin(), value.end(), page.begin() + at + 16 + key.size());
        if (live) index.push_back(uint32_t(at - p));
        at += size;
    }
    PutLe(page, p + 0, 32, 4);
    PutLe(page, p + 4, at - p, 4);
    page[p + 12] = level;
    PutLe(page, p + 16, at - p + 16, 4);
    PutLe(page, p + 20, index.size(), 4);
    for (size_t i = 0; i < index.size(); ++i) PutLe(page, at + 16 + 4 * i, index[i], 4);
    return page;
}

std::vector<uint8_t> Le64(uint64_t v)
{
    std::vector<uint8_t> b(8);
    PutLe(b, 0, v, 8);
    return b;
}

}  // namespace

// An internal container-table page found at device sector 1,000,000 with
// address 1000: the cluster size is the first probe under which its child is
// a container page with the child's own address.
TEST(ReFSLoosePages, ClusterSizeIsProbedThroughAContainerPagesChildren)
{
    TReFSLoosePage page;
    ASSERT_TRUE(DecodeReFSLoosePage(TreePage(1000, 11, 1, {{Le64(0), Le64(1500), true}, {Le64(1), Le64(1501), false}}),
                                    0, page));
    EXPECT_EQ(page.Kind, TReFSLoosePageKind::Container);
    EXPECT_EQ(page.Level, 1);
    ASSERT_EQ(page.ChildCount, 1) << "deleted rows name no child";
    EXPECT_EQ(page.Children[0], 1500);
    page.Sector = 1000000;

    std::map<int64_t, std::vector<uint8_t>> disk;
    const auto read = [&](int64_t sector, std::vector<uint8_t>& buf) {
        const auto it = disk.find(sector);
        if (it == disk.end()) return false;
        buf = it->second;
        return true;
    };
    EXPECT_EQ(ReFSProbeSectorsPerCluster(page, 0, read), 0) << "nothing there";
    // Under 8 sectors a container page lies where the child would, but under another address.
    disk[1000000 - 8 * 1000 + 8 * 1500] = TreePage(999, 11, 0, {});
    EXPECT_EQ(ReFSProbeSectorsPerCluster(page, 0, read), 0);
    disk[1000000 - 128 * 1000 + 128 * 1500] = TreePage(1500, 12, 0, {});
    EXPECT_EQ(ReFSProbeSectorsPerCluster(page, 0, read), 128);
    // A start before the scanned drive's first sector is never probed.
    EXPECT_EQ(ReFSProbeSectorsPerCluster(page, 1000000 - 128 * 1000 + 1, read), 0);
    // A leaf asks no probe.
    ASSERT_TRUE(DecodeReFSLoosePage(TreePage(1000, 11, 0, {}), 0, page));
    page.Sector = 1000000;
    EXPECT_EQ(ReFSProbeSectorsPerCluster(page, 0, read), 0);
}

// Leaf container pages (the table and its copy) agree on their volume's start
// only under the cluster size their distance and addresses give.
TEST(ReFSLoosePages, ClusterSizeFollowsFromTwoContainerLeaves)
{
    const auto leaf = [](int64_t address, int64_t sector) {
        TReFSLoosePage p;
        p.Kind = TReFSLoosePageKind::Container;
        p.Address = address;
        p.Sector = sector;
        return p;
    };
    const TReFSLoosePage table = leaf(1000, 1000000);
    struct Case {
        const char* what;
        std::vector<TReFSLoosePage> others;
        int64_t firstSector;
        int64_t expected;
    };
    const Case cases[] = {
        {"64 KiB clusters", {leaf(1004, 1000000 + 4 * 128)}, 0, 128},
        {"4 KiB clusters", {leaf(1004, 1000000 + 4 * 8)}, 0, 8},
        {"the copy before the table", {leaf(990, 1000000 - 10 * 16)}, 0, 16},
        {"alone", {}, 0, 0},
        {"the same address", {leaf(1000, 1000000 + 512)}, 0, 0},
        {"distance no cluster size explains", {leaf(1004, 1000000 + 4 * 128 + 1)}, 0, 0},
        {"a start before the scanned drive", {leaf(1004, 1000000 + 4 * 128)}, 1000000 - 128 * 1000 + 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TReFSLoosePage> containers = c.others;
        containers.push_back(table);
        EXPECT_EQ(ReFSPairedSectorsPerCluster(table, containers, c.firstSector), c.expected);
    }
}

// A volume-information leaf: the first name row and the first information
// row (deleted rows too), in either order; a page without a name names nothing.
TEST(ReFSLoosePages, VolumeInformationGivesNameVersionsAndCreationTime)
{
    const auto text = [](const char* s) {
        std::vector<uint8_t> b;
        for (; *s; ++s) b.insert(b.end(), {uint8_t(*s), 0});
        return b;
    };
    std::vector<uint8_t> info(0xA8, 0);
    info[0x80] = 3;
    info[0x81] = 4;
    PutLe(info, 0xA0, 0x01D5000012345678, 8);
    const auto key = [](uint64_t k) {
        std::vector<uint8_t> b = Le64(k);
        b.resize(16, 0);
        return b;
    };
    const std::vector<uint8_t> page = TreePage(
        40, 0x500, 0, {{key(0x520), info, false}, {key(0x510), text("Archive"), true}, {key(0x510), text("Old"), false}});
    TReFSLoosePage loose;
    ASSERT_TRUE(DecodeReFSLoosePage(page, 0, loose));
    EXPECT_EQ(loose.Kind, TReFSLoosePageKind::VolumeInfo);
    TReFSLooseVolumeInfo found;
    ASSERT_TRUE(DecodeReFSLooseVolumeInfo(page, 0, loose, found));
    EXPECT_EQ(found.Name, "Archive") << "the live row comes before the deleted ones";
    EXPECT_EQ(found.MajorVersion, 3);
    EXPECT_EQ(found.MinorVersion, 4);
    EXPECT_EQ(found.CreationTime, 0x01D5000012345678);
    // Information without a name names nothing.
    const std::vector<uint8_t> unnamed = TreePage(40, 0x501, 0, {{key(0x520), info, true}});
    ASSERT_TRUE(DecodeReFSLoosePage(unnamed, 0, loose));
    EXPECT_FALSE(DecodeReFSLooseVolumeInfo(unnamed, 0, loose, found));
    // Other objects below the root directory are no page of the scan's.
    EXPECT_FALSE(DecodeReFSLoosePage(TreePage(40, 0x520, 0, {}), 0, loose));
}

// Page headers of both layouts: what makes a version 1 page (which has no
// signature) count during a full scan, and what a version 2+ page needs.
TEST(ReFSPageHeader, StatusNamesWhatIsWrong)
{
    std::vector<uint8_t> v1(48, 0);
    PutLe(v1, 0x00, 77, 8);     // its own block
    PutLe(v1, 0x18, 0x600, 8);  // its object
    PutLe(v1, 0x20, 1, 8);
    std::vector<uint8_t> v3 = TreePage(77, 0x600, 0, {});
    v3.resize(80);
    struct Case {
        const char* what;
        bool version1;
        size_t at;  // byte changed (SIZE_MAX: none)
        size_t length;
        bool strict;
        TReFSPageStatus status;
    };
    const Case cases[] = {
        {"sound version 1", true, SIZE_MAX, 48, true, TReFSPageStatus::Ok},
        {"version 1 word at 0x10 set", true, 0x10, 48, true, TReFSPageStatus::BadHeader},
        {"version 1 word at 0x10 set, not strict", true, 0x10, 48, false, TReFSPageStatus::Ok},
        {"version 1 word at 0x20 not one", true, 0x20, 48, true, TReFSPageStatus::BadHeader},
        {"version 1 word at 0x28 set", true, 0x28, 48, true, TReFSPageStatus::BadHeader},
        {"version 1 without its address", true, 0x00, 48, false, TReFSPageStatus::BadHeader},
        {"version 1 cut short", true, SIZE_MAX, 47, true, TReFSPageStatus::Short},
        {"sound version 2+", false, SIZE_MAX, 80, true, TReFSPageStatus::Ok},
        {"version 2+ signature", false, 0x00, 80, true, TReFSPageStatus::BadSignature},
        {"version 2+ zero word", false, 0x08, 80, true, TReFSPageStatus::BadSignature},
        {"version 2+ cut short", false, SIZE_MAX, 79, true, TReFSPageStatus::Short},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> page = c.version1 ? v1 : v3;
        if (c.at != SIZE_MAX) page[c.at] ^= c.at == 0x00 && c.version1 ? 77 : 2;
        page.resize(c.length);
        TReFSPageHeader h;
        const TReFSPageStatus status = c.version1 ? DecodeReFSPageHeaderV1(page, 0, c.strict, h)
                                                  : DecodeReFSPageHeaderV3(page, 0, REFS_SIG_TREE, h);
        EXPECT_EQ(status, c.status);
        if (status == TReFSPageStatus::Ok) {
            EXPECT_EQ(h.Address, 77);
            EXPECT_EQ(h.Object, 0x600);
        }
    }
}
