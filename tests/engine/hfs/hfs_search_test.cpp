// HFS+ live files found by their key: a volume built here with a folder over
// many leaves of small nodes (three index levels), whose names the search's
// order places wrongly at times (Greek capitals the volume folds), read back
// whole after the analysis and after a save and load; an HFSX volume of
// binary order; a damaged walk that keeps each file's node.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/hfs/e_uHFS.h"
#include "engine/savedanalysis/e_uSaveAnalysisInfo.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/drives/e_uDriveDamage.h"
#include "foundation/uUnicode.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/fat/fat_test_support.h"

using namespace fat_test;
using engine_test::ListImage;

namespace {

constexpr int64_t kBlock = 4096, kNode = 1024, kCatalogBlock = 2;
constexpr uint32_t kFolderID = 16;

void Put(std::vector<uint8_t>& b, size_t at, int width, uint64_t v)
{
    for (int i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * (width - 1 - i)));
}

struct BuiltFile {
    std::string name;
    std::vector<uint8_t> data;
};

// A catalog key and the record after it.
struct Record {
    uint32_t parent = 0;
    std::u16string name;
    std::vector<uint8_t> body;
};

// The order the volume keeps: binary, or with the capitals of ASCII, Greek
// and Armenian folded (the search itself does not fold Armenian ones).
bool Before(const Record& a, const Record& b, bool binary)
{
    if (a.parent != b.parent) return a.parent < b.parent;
    const auto fold = [binary](char16_t c) -> char16_t {
        if (binary) return c;
        if (c >= u'A' && c <= u'Z') return char16_t(c + 32);
        if (c >= 0x391 && c <= 0x3A9) return char16_t(c + 32);
        if (c >= 0x531 && c <= 0x556) return char16_t(c + 48);
        return c;
    };
    return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                        [&](char16_t x, char16_t y) { return fold(x) < fold(y); });
}

std::vector<uint8_t> KeyBytes(const Record& r)
{
    std::vector<uint8_t> k(8 + 2 * r.name.size());
    Put(k, 0, 2, 6 + 2 * r.name.size());
    Put(k, 2, 4, r.parent);
    Put(k, 6, 2, r.name.size());
    for (size_t i = 0; i < r.name.size(); ++i) Put(k, 8 + 2 * i, 2, r.name[i]);
    return k;
}

// Nodes of kNode bytes with their descriptor and offset table, from records of bytes.
struct NodePacker {
    std::vector<std::vector<uint8_t>> nodes;
    std::vector<size_t> firsts;  // the first record of each node
    void Pack(const std::vector<std::vector<uint8_t>>& records, int8_t kind, uint8_t height)
    {
        for (size_t i = 0; i < records.size();) {
            std::vector<uint8_t> node(kNode, 0);
            size_t at = 14, count = 0;
            firsts.push_back(i);
            while (i < records.size() && at + records[i].size() + 2 * (count + 2) <= size_t(kNode)) {
                std::copy(records[i].begin(), records[i].end(), node.begin() + at);
                Put(node, kNode - 2 * (count + 1), 2, at);
                at += records[i].size();
                ++count, ++i;
            }
            Put(node, kNode - 2 * (count + 1), 2, at);
            node[8] = uint8_t(kind), node[9] = height;
            Put(node, 10, 2, count);
            nodes.push_back(std::move(node));
        }
    }
};

// An HFS+ (or HFSX, binary order) volume of 4096-byte blocks: a root folder
// with one file and the folder "big" with the given files, its catalog in
// nodes of 1024 bytes, each file's data in a block of its own.
std::string BuildVolume(const std::vector<BuiltFile>& files, bool hfsx)
{
    std::vector<Record> records;
    const auto folder = [](uint32_t id) {
        std::vector<uint8_t> b(88, 0);
        Put(b, 0, 2, HFS_FOLDER_RECORD), Put(b, 8, 4, id), Put(b, 0x10, 4, 3'700'000'000u), Put(b, 0x2A, 2, 0x41ED);
        return b;
    };
    const auto thread = [](uint16_t type, uint32_t parent, const std::u16string& name) {
        std::vector<uint8_t> b(10 + 2 * name.size(), 0);
        Put(b, 0, 2, type), Put(b, 4, 4, parent), Put(b, 8, 2, name.size());
        for (size_t i = 0; i < name.size(); ++i) Put(b, 10 + 2 * i, 2, name[i]);
        return b;
    };
    records.push_back({HFS_ROOT_PARENT_ID, u"VOL", folder(HFS_ROOT_FOLDER_ID)});
    records.push_back({HFS_ROOT_FOLDER_ID, u"", thread(HFS_FOLDER_THREAD, HFS_ROOT_PARENT_ID, u"VOL")});
    records.push_back({HFS_ROOT_FOLDER_ID, u"big", folder(kFolderID)});
    records.push_back({kFolderID, u"", thread(HFS_FOLDER_THREAD, HFS_ROOT_FOLDER_ID, u"big")});
    const int64_t catalogNodes = 4 * int64_t(files.size()) + 64;
    const int64_t catalogBlocks = catalogNodes * kNode / kBlock, firstData = kCatalogBlock + catalogBlocks;
    for (size_t i = 0; i < files.size(); ++i) {
        const uint32_t id = uint32_t(100 + i);
        const std::u16string name = Utf8ToUtf16(files[i].name);
        std::vector<uint8_t> b(HFS_FILE_RECORD_SIZE, 0);
        Put(b, 0, 2, HFS_FILE_RECORD), Put(b, 8, 4, id), Put(b, 0x10, 4, 3'700'000'000u + i), Put(b, 0x2A, 2, 0x81A4);
        Put(b, 0x58, 8, files[i].data.size()), Put(b, 0x58 + 12, 4, 1);
        Put(b, 0x58 + 16, 4, firstData + int64_t(i)), Put(b, 0x58 + 20, 4, 1);
        // The first file lies in the root folder, the others in "big".
        records.push_back({i == 0 ? uint32_t(HFS_ROOT_FOLDER_ID) : kFolderID, name, b});
        records.push_back({id, u"", thread(HFS_FILE_THREAD, i == 0 ? HFS_ROOT_FOLDER_ID : kFolderID, name)});
    }
    std::stable_sort(records.begin(), records.end(), [&](const Record& a, const Record& b) { return Before(a, b, hfsx); });

    // Leaves from node 1 on, then each index level above them.
    std::vector<std::vector<uint8_t>> catalog(1);
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<Record> keys;
    for (const Record& r : records) {
        bytes.push_back(KeyBytes(r));
        bytes.back().insert(bytes.back().end(), r.body.begin(), r.body.end());
        keys.push_back(r);
    }
    NodePacker leaves;
    leaves.Pack(bytes, HFS_NODE_LEAF, 1);
    const int64_t firstLeaf = 1, lastLeaf = int64_t(leaves.nodes.size());
    for (size_t k = 0; k < leaves.nodes.size(); ++k) {
        Put(leaves.nodes[k], 0, 4, k + 1 < leaves.nodes.size() ? firstLeaf + int64_t(k) + 1 : 0);
        Put(leaves.nodes[k], 4, 4, k > 0 ? firstLeaf + int64_t(k) - 1 : 0);
        catalog.push_back(leaves.nodes[k]);
    }
    std::vector<Record> levelKeys;
    std::vector<int64_t> levelNodes;
    for (size_t k = 0; k < leaves.nodes.size(); ++k) {
        levelKeys.push_back(keys[leaves.firsts[k]]);
        levelNodes.push_back(firstLeaf + int64_t(k));
    }
    uint8_t height = 1;
    while (levelNodes.size() > 1) {
        ++height;
        std::vector<std::vector<uint8_t>> pointers;
        for (size_t k = 0; k < levelNodes.size(); ++k) {
            pointers.push_back(KeyBytes(levelKeys[k]));
            pointers.back().resize(pointers.back().size() + 4);
            Put(pointers.back(), pointers.back().size() - 4, 4, levelNodes[k]);
        }
        NodePacker index;
        index.Pack(pointers, HFS_NODE_INDEX, height);
        std::vector<Record> upperKeys;
        std::vector<int64_t> upperNodes;
        for (size_t k = 0; k < index.nodes.size(); ++k) {
            upperKeys.push_back(levelKeys[index.firsts[k]]);
            upperNodes.push_back(int64_t(catalog.size()));
            catalog.push_back(index.nodes[k]);
        }
        levelKeys = upperKeys, levelNodes = upperNodes;
    }
    EXPECT_EQ(height, 3) << "three levels: two of index nodes";
    EXPECT_LE(int64_t(catalog.size()), catalogNodes);

    std::vector<uint8_t>& header = catalog[0];
    header.assign(kNode, 0);
    header[8] = uint8_t(HFS_NODE_HEADER);
    Put(header, 10, 2, 3);
    Put(header, 14, 2, height), Put(header, 16, 4, levelNodes[0]), Put(header, 20, 4, records.size());
    Put(header, 24, 4, firstLeaf), Put(header, 28, 4, lastLeaf), Put(header, 32, 2, kNode), Put(header, 34, 2, 516);
    Put(header, 36, 4, catalogNodes), Put(header, 40, 4, catalogNodes - int64_t(catalog.size()));
    header[14 + 0x25] = hfsx ? HFS_KEY_BINARY : 0xCF;
    Put(header, 14 + 0x26, 4, 6);  // big keys, index keys of their own length
    for (int64_t n = 0; n < int64_t(catalog.size()); ++n) header[248 + n / 8] |= uint8_t(0x80 >> (n % 8));
    Put(header, kNode - 2, 2, 14), Put(header, kNode - 4, 2, 120), Put(header, kNode - 6, 2, 248);
    Put(header, kNode - 8, 2, kNode - 8);

    const int64_t totalBlocks = firstData + int64_t(files.size()) + 2;
    std::vector<uint8_t> image(size_t(totalBlocks * kBlock), 0);
    const size_t h = 1024;
    Put(image, h, 2, hfsx ? HFSX_SIGNATURE : HFS_PLUS_SIGNATURE), Put(image, h + 2, 2, hfsx ? 5 : 4);
    Put(image, h + 0x20, 4, files.size()), Put(image, h + 0x24, 4, 1), Put(image, h + 0x28, 4, kBlock);
    Put(image, h + 0x2C, 4, totalBlocks);
    Put(image, h + 0x110, 8, catalogBlocks * kBlock), Put(image, h + 0x110 + 12, 4, catalogBlocks);
    Put(image, h + 0x110 + 16, 4, kCatalogBlock), Put(image, h + 0x110 + 20, 4, catalogBlocks);
    for (size_t n = 0; n < catalog.size(); ++n)
        std::copy(catalog[n].begin(), catalog[n].end(), image.begin() + kCatalogBlock * kBlock + int64_t(n) * kNode);
    for (size_t i = 0; i < files.size(); ++i)
        std::copy(files[i].data.begin(), files[i].data.end(), image.begin() + (firstData + int64_t(i)) * kBlock);
    const std::string path = MakeTempDir("hfskey") + (hfsx ? "/hfsx.img" : "/hfs.img");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    return path;
}

// Files whose names mix cases and scripts: Armenian capitals sort after the
// small letters where the volume folds them, before them in the search's
// order, which sends it to the scan of the folder's records.
std::vector<BuiltFile> MixedFiles()
{
    std::vector<BuiltFile> files;
    const auto add = [&](std::string name) {
        std::vector<uint8_t> data(200 + 37 * files.size() % 3800);
        for (size_t k = 0; k < data.size(); ++k) data[k] = uint8_t(files.size() * 31 + k);
        files.push_back({std::move(name), std::move(data)});
    };
    add("root file.txt");
    for (int i = 0; i < 60; ++i) add((i % 2 ? "Item " : "item ") + std::to_string(1000 + i));
    for (int i = 0; i < 60; ++i) add("\u03c8 " + std::to_string(1000 + i));   // small psi
    for (int i = 0; i < 30; ++i) add("\u03a9 " + std::to_string(1000 + i));   // capital omega, folded to small
    for (int i = 0; i < 30; ++i) add("\u0582 " + std::to_string(1000 + i));   // small Armenian yiwn
    for (int i = 0; i < 60; ++i) add("\u0556 " + std::to_string(1000 + i));   // capital feh, folded by the volume alone
    for (int i = 0; i < 20; ++i) add("caf\u00e9 " + std::to_string(1000 + i));
    return files;
}

class HFSKeySearch : public ::testing::Test {
protected:
    void TearDown() override { HFS.ClearMemory(); }
    EngineState state_;
};

// Every file of the drive is listed without its node and reads back whole.
void ExpectEveryFileReadsBack(int32_t drive, const std::vector<BuiltFile>& files)
{
    const auto entries = EntriesOf(drive);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        const std::string path = i == 0 ? files[i].name : "big/" + files[i].name;
        const engine_test::Entry* e = engine_test::FindFileAt(entries, path, false);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->file.FileInfo.FirstSector, -1);
        EXPECT_EQ(e->file.FileInfo.aSize, int64_t(files[i].data.size()));
        const TByteDynArray got = engine_test::ReadData(e->file, 0, int64_t(files[i].data.size()));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), files[i].data.begin(), files[i].data.end()));
    }
}

TEST_F(HFSKeySearch, FilesOfALargeFolderReadBackAfterAnalysisAndAfterSaveAndLoad)
{
    const std::vector<BuiltFile> files = MixedFiles();
    for (const bool hfsx : {false, true}) {
        SCOPED_TRACE(hfsx ? "HFSX, binary order" : "HFS+, folded order");
        Files.ClearAll();
        Drives.Clear();
        HFS.ClearMemory();
        const std::string image = BuildVolume(files, hfsx);
        const int32_t drive = ListImage(image);
        ASSERT_GE(drive, 0);
        ASSERT_EQ(Drives.List[drive].FileSystem, fsHFS);
        AnalyseDrive(drive);
        ASSERT_EQ(Drives.List[drive].Analysed, aiFull);
        EXPECT_FALSE(GetDriveDamage(Drives.List[drive]).Damaged);
        EXPECT_EQ(HFSInfoOf(Drives.List[drive]).HFSX, hfsx);
        ExpectEveryFileReadsBack(drive, files);
        // Backwards: the search starts where the last one ended, a leaf the file is not in.
        const auto entries = EntriesOf(drive);
        for (auto it = files.rbegin(); it != files.rend(); ++it) {
            const std::string path = it == files.rend() - 1 ? it->name : "big/" + it->name;
            const engine_test::Entry* e = engine_test::FindFileAt(entries, path, false);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(engine_test::ReadData(e->file, 0, int64_t(it->data.size())).size(), it->data.size()) << path;
        }

        const std::string saved = MakeTempDir("hfskeysave") + "/a.dai";
        ASSERT_TRUE(SaveAnalysisInfo.Save(saved, false)) << SaveAnalysisInfo.LastError();
        Files.ClearAll();
        Drives.Clear();
        HFS.ClearMemory();
        CloseDeviceHandles();
        const int32_t again = ListImage(image);
        ASSERT_GE(again, 0);
        ASSERT_TRUE(SaveAnalysisInfo.Load(saved, false)) << SaveAnalysisInfo.LastError();
        ASSERT_EQ(Drives.List[again].Analysed, aiFull);
        ExpectEveryFileReadsBack(again, files);
    }
}

namespace {
// The HFS+ sub-drive a full scan of the image made at its start.
int32_t ScannedVolume(const std::string& image)
{
    LinkPartitionSearch();
    TDriveInfo disk = ImageFileRecord(image, int64_t(std::filesystem::file_size(image)), 512, dtPhysical);
    disk.DriveTypes.Include(dtMounted);
    const int32_t n = Drives.Add(disk, false);
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.AnalyseTypes.Include(fsHFS);
    AnalyseDrive(n);
    AnalyseDriverLinks = {};
    PartRecAnalyseInfo = {};
    for (int32_t s = 0; s < Drives.Count(); ++s)
        if (Drives.List[s].FileSystem == fsHFS && Drives.List[s].FirstSector == 0 && s != n) return s;
    return -1;
}

// Each file's name and the bytes read of it.
std::map<std::string, std::vector<uint8_t>> FileData(int32_t drive)
{
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& e : EntriesOf(drive))
        if (!e.file.FileInfo.blnFolder) {
            const TByteDynArray got = engine_test::ReadData(e.file, 0, e.file.FileInfo.aSize);
            out[e.file.FileInfo.strName].assign(got.begin(), got.end());
        }
    return out;
}
}  // namespace

// Without its volume header the scan gathers the catalog's leaves into a
// volume of its own; saved and loaded into an empty drive list (as a new run
// does), that volume reads each file as the scan did, its geometry kept.
TEST_F(HFSKeySearch, VolumeOfLooseLeavesReadsItsFilesAfterSaveAndLoad)
{
    const std::vector<BuiltFile> files = MixedFiles();
    const std::string image = BuildVolume(files, false);
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        const std::vector<char> zeros(512, 0);
        f.seekp(1024);
        f.write(zeros.data(), std::streamsize(zeros.size()));
    }
    const int32_t scanned = ScannedVolume(image);
    ASSERT_GE(scanned, 0);
    const auto read = FileData(scanned);
    size_t whole = 0;
    for (const BuiltFile& f : files) whole += read.count(f.name) && read.at(f.name) == f.data;
    ASSERT_GT(whole, files.size() / 2) << "the scan itself reads the files";

    const std::string saved = MakeTempDir("hfsloose") + "/scan.dai";
    ASSERT_TRUE(SaveAnalysisInfo.Save(saved, false)) << SaveAnalysisInfo.LastError();
    Files.ClearAll();
    Drives.Clear();
    HFS.ClearMemory();
    CloseDeviceHandles();
    ASSERT_TRUE(SaveAnalysisInfo.Load(saved, false)) << SaveAnalysisInfo.LastError();
    int32_t loaded = -1;
    for (int32_t s = 0; s < Drives.Count(); ++s)
        if (Drives.List[s].FileSystem == fsHFS) loaded = s;
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(HFSInfoOf(Drives.List[loaded]).BlockSize, kBlock);
    EXPECT_EQ(FileData(loaded), read);
}

// A walk that met damage keeps each live file's node: a leaf whose offsets
// hold a record past its count, or an index pointer repeated.
TEST_F(HFSKeySearch, ADamagedWalkKeepsEachFilesNode)
{
    const std::vector<BuiltFile> files = MixedFiles();
    const std::string clean = BuildVolume(files, false);
    std::vector<uint8_t> image = ReadWholeFile(clean);
    THFSInfo info;
    ASSERT_TRUE(DecodeHFSVolumeHeader(image, 1024, 512, info));
    const int64_t catalog = kCatalogBlock * kBlock;
    THFSTreeHeader tree;
    ASSERT_TRUE(ReadHFSTreeHeader(image, catalog + 14, tree));
    const int64_t root = catalog + tree.Root * kNode;
    const std::span<const uint8_t> rootNode(image.data() + root, size_t(kNode));
    const std::vector<int64_t> children = ReadHFSIndexPointers(rootNode, true, ReadHFSNodeDescriptor(rootNode, 0).Records);
    ASSERT_GE(children.size(), 2u);
    const std::span<const uint8_t> secondLeaf(image.data() + catalog + 2 * kNode, size_t(kNode));
    const int32_t secondLeafCount = ReadHFSNodeDescriptor(secondLeaf, 0).Records;
    ASSERT_GE(secondLeafCount, 2);
    struct Case {
        const char* what;
        int64_t at;
        std::vector<uint8_t> bytes;
    } cases[] = {
        // The second leaf's count lowered by one: its offsets hold one more record.
        {"a leaf's count below its offsets", catalog + 2 * kNode + 10, {0, uint8_t(secondLeafCount - 1)}},
        // The root's second pointer names its first child.
        {"a repeated index pointer", -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Files.ClearAll();
        Drives.Clear();
        HFS.ClearMemory();
        const std::string copy = MakeTempDir("hfskeydamaged") + "/d.img";
        std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        if (c.at >= 0) {
            Patch(copy, c.at, c.bytes);
        } else {
            THFSIndexRecord first;
            ASSERT_TRUE(DecodeHFSIndexRecord(rootNode, 14, true, first));
            THFSIndexRecord second;
            ASSERT_TRUE(DecodeHFSIndexRecord(rootNode, first.Key.End + 4, true, second));
            Patch(copy, root + second.Key.End, {uint8_t(children[0] >> 24), uint8_t(children[0] >> 16),
                                                uint8_t(children[0] >> 8), uint8_t(children[0])});
        }
        const int32_t drive = engine_test::AnalyseVolume(copy, fsHFS);
        ASSERT_GE(drive, 0);
        int64_t live = 0;
        for (const engine_test::Entry& e : EntriesOf(drive)) {
            if (e.file.FileInfo.blnFolder || e.file.FileInfo.blnDeleted) continue;
            ++live;
            EXPECT_GE(e.file.FileInfo.FirstSector, 1) << e.path;
            const auto it = std::find_if(files.begin(), files.end(), [&](const BuiltFile& f) {
                return e.path == f.name || e.path == "big/" + f.name;
            });
            ASSERT_NE(it, files.end()) << e.path;
            const TByteDynArray got = engine_test::ReadData(e.file, 0, int64_t(it->data.size()));
            EXPECT_TRUE(std::equal(got.begin(), got.end(), it->data.begin(), it->data.end())) << e.path;
        }
        EXPECT_GT(live, 100);
    }
}

// The search's order: parents first, then names by code unit, ASCII letters
// folded unless binary; a shorter name that the longer one starts with first.
TEST(HFSCatalogKeyOrder, ParentsThenNamesFoldedOrBinary)
{
    struct Case {
        uint32_t parent;
        std::u16string key, name;
        bool fold;
        int expected;
    } cases[] = {
        {1, u"zz", u"aa", true, -1},        // a smaller parent first, whatever the names
        {3, u"aa", u"zz", true, 1},
        {2, u"Beta", u"alpha", true, 1},    // folded: alpha < beta
        {2, u"Beta", u"alpha", false, -1},  // binary: 'B' < 'a'
        {2, u"ITEM", u"item", true, 0},
        {2, u"ITEM", u"item", false, -1},
        {2, u"item", u"item 1", true, -1},  // a prefix sorts first
        {2, u"", u"a", true, -1},           // a thread's key before every name
        {2, u"\u03a9", u"\u03c9", true, 0},   // Greek, Cyrillic and Latin-1 capitals folded
        {2, u"\u042f", u"\u044f", true, 0},
        {2, u"\u0401", u"\u0451", true, 0},
        {2, u"\u00c6", u"\u00e6", true, 0},
        {2, u"\u00d7", u"\u00f7", true, -1},  // the multiplication sign is no letter
        {2, u"\u0556", u"\u0582", true, -1},  // other letters as they are
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.key) + " / " + Utf16ToUtf8(c.name));
        Record r{c.parent, c.key, {}};
        const std::vector<uint8_t> bytes = KeyBytes(r);
        THFSCatalogKey key;
        ASSERT_TRUE(DecodeHFSCatalogKey(bytes, 0, true, key));
        const int got = CompareHFSCatalogKey(bytes, key, 2, c.name, c.fold);
        EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, c.expected);
    }
}

}  // namespace
