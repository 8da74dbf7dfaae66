// APFS reader on containers made by mkapfs (tools/fixtures/make-apfs-fixtures.sh):
// what it reads agrees with fsapfsinfo's manifests; files injected into the
// root tree's leaf (and an old leaf) of those containers are listed and
// recovered byte-exact, with hashed and with plain directory keys; the drive
// list captions the container of a GPT disk; the full scan finds it with its
// table gone, and places it by the vote when its superblocks are gone too;
// the hex viewer's structure list points at real structures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "engine/apfs/e_uAPFS.h"
#include "engine/analysis/e_uAnalyse.h"
#include "engine/discovery/e_uFindPartitions.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/savedanalysis/e_uSaveAnalysisInfo.h"
#include "engine/sectors/e_uReadSectors.h"
#include "foundation/uCommonLanguage.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/apfs/APFSImageWriter.h"

using namespace apfs_test;
using engine_test::EntriesOf;
using engine_test::ReadManifestFields;

namespace {

constexpr int64_t kDiskContainerSector = 18432;  // second GPT partition of disk-apfs-gpt.img

struct TManifest {
    std::string Container;
    std::vector<std::pair<std::string, std::string>> Volumes;  // UUID, name
};

std::string Plain(std::string uuid)
{
    std::erase(uuid, '-');
    return uuid;
}

TManifest ReadManifest(const std::string& name)
{
    TManifest m;
    for (const auto& row : ReadManifestFields(name + ".manifest.tsv")) {
        if (engine_test::Field(row, 0) == "container") m.Container = Plain(engine_test::Field(row, 1));
        if (engine_test::Field(row, 0) == "volume")
            m.Volumes.emplace_back(Plain(engine_test::Field(row, 1)), engine_test::Field(row, 2));
    }
    return m;
}

uint8_t Pattern(int64_t block, int64_t i) { return static_cast<uint8_t>(block * 13 + i * 5 + 1); }

bool Zero(const uint8_t* p, int64_t n)
{
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// A directory record with the name's length in a word and no hash, as
// case-sensitive volumes keep them.
TEntry PlainDirRecord(int64_t parent, const std::string& name, int64_t target, int type)
{
    std::vector<uint8_t> key = TImage::Le(TImage::Hdr(parent, 9), 8) + TImage::Le(name.size() + 1, 2);
    key.insert(key.end(), name.begin(), name.end());
    key.push_back(0);
    return {key, TImage::Le(target, 8) + TImage::Le(0, 8) + TImage::Le(type, 2)};
}

constexpr int64_t kCreatedNs = 1'600'000'000'250'000'000;

// Files put into the container that starts at byte `base` of bytes: into the
// leaf of the live root tree, and into an old leaf 5 blocks after it. The
// answer is the block of the root node.
int64_t Inject(std::vector<uint8_t>& bytes, int64_t base, bool plainKeys)
{
    const int64_t blocks = (static_cast<int64_t>(bytes.size()) - base) / kBlock;
    TImage img(0);
    img.bytes.assign(bytes.begin() + base, bytes.begin() + base + blocks * kBlock);
    int64_t root = -1;
    for (int64_t b = 0; b < blocks && root < 0; ++b)
        if (img.At(b)[24] == 2 && img.At(b)[28] == 14) root = b;
    EXPECT_GT(root, 0);
    if (root <= 0) return -1;
    // Keep what mkapfs put there.
    TAPFSTreeInfo tree;
    TAPFSNode node;
    EXPECT_TRUE(ParseAPFSNode(std::span<const uint8_t>(img.At(root), kBlock), tree, node));
    std::vector<TEntry> entries;
    for (const TAPFSEntry& e : node.Entries)
        entries.push_back({{e.Key.begin(), e.Key.end()}, {e.Value.begin(), e.Value.end()}});
    const auto dirRecord = [&](int64_t parent, const std::string& name, int64_t target, int type) {
        return plainKeys ? PlainDirRecord(parent, name, target, type) : TImage::DirRecord(parent, name, target, type);
    };
    const uint16_t dir = 0x41ED, reg = 0x81A4;
    const std::vector<TEntry> added = {
        TImage::Inode(100, 2, dir, "", -1), dirRecord(2, "docs", 100, 4),
        TImage::Inode(101, 100, reg, "several.bin", 3 * kBlock + 100, kCreatedNs),
        TImage::Extent(101, 0, 2 * kBlock, 30000), TImage::Extent(101, 2 * kBlock, 2 * kBlock, 30010),
        TImage::Inode(102, 2, reg, "sparse.bin", 10 * kBlock), TImage::Extent(102, 0, 2 * kBlock, 30020),
        TImage::Extent(102, 8 * kBlock, 2 * kBlock, 30022),
        TImage::Inode(103, 2, reg, "", 100), dirRecord(2, "photo-dead.jpg", 103, 8), TImage::Extent(103, 0, kBlock, 30030)};
    entries.insert(entries.end(), added.begin(), added.end());
    std::vector<uint8_t> info(img.At(root) + kBlock - 40, img.At(root) + kBlock);
    const int64_t oid = ReadBufferValue(std::span<const uint8_t>(img.At(root), kBlock), boLittleEndian, 8, 8);
    const int64_t xid = ReadBufferValue(std::span<const uint8_t>(img.At(root), kBlock), boLittleEndian, 16, 8);
    img.Node(root, oid, xid, true, 0, 14, false, entries);
    std::copy(info.begin(), info.end(), img.At(root) + kBlock - 40);
    img.Seal(root);
    // The old copy of a leaf that held a file deleted since.
    const int64_t old = root + 5;
    EXPECT_TRUE(Zero(img.At(old), kBlock));
    img.Node(old, oid, xid - 1 > 0 ? xid - 1 : xid, false, 0, 14, false,
             {TImage::Inode(104, 100, reg, "gone.txt", 5000), dirRecord(100, "gone.txt", 104, 8),
              TImage::Extent(104, 0, 2 * kBlock, 30040)});
    for (int64_t b = 30000; b < 30042; ++b) {
        EXPECT_TRUE(Zero(img.At(b), kBlock));
        for (int64_t i = 0; i < kBlock; ++i) img.At(b)[i] = Pattern(b, i);
    }
    std::copy(img.bytes.begin(), img.bytes.end(), bytes.begin() + base);
    return root;
}

std::vector<uint8_t> Expected(const std::vector<std::pair<int64_t, int64_t>>& runs, int64_t size)
{
    std::vector<uint8_t> out;
    for (const auto& [block, count] : runs)
        for (int64_t b = 0; b < count; ++b)
            for (int64_t i = 0; i < kBlock; ++i) out.push_back(block > 0 ? Pattern(block + b, i) : 0);
    out.resize(static_cast<size_t>(size));
    return out;
}

std::string Write(const std::vector<uint8_t>& bytes, const std::string& name)
{
    const std::string path = MakeTempDir("apfsfix") + "/" + name;
    WriteWholeFile(path, bytes);
    return path;
}

class APFSFixtures : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i : {21, 40, 41, 42}) saved_.push_back(Lang_e_Drives[i]);
        Lang_e_Drives[21] = "Found partition %s";
        Lang_e_Drives[40] = "APFS container %d (%s)";
        Lang_e_Drives[41] = "no volumes";
        Lang_e_Drives[42] = "volumes: %d";
    }
    void TearDown() override
    {
        APFS.ClearMemory();
        int k = 0;
        for (int i : {21, 40, 41, 42}) Lang_e_Drives[i] = saved_[size_t(k++)];
    }
    std::vector<std::string> saved_;
    engine_test::EngineState state_;
};

// Checks the listing of an injected container on drive d, whose volume is `name`.
void ExpectInjectedFiles(int32_t d, const std::string& name)
{
    const auto entries = EntriesOf(d);
    std::set<std::string> live, deleted;
    for (const auto& e : entries) (e.file.FileInfo.blnDeleted ? deleted : live).insert(e.path);
    const std::string v = name + "/";
    EXPECT_EQ(live, (std::set<std::string>{name, v + "private-dir", v + "docs", v + "docs/several.bin", v + "sparse.bin",
                                           v + "photo-dead.jpg"}));
    EXPECT_EQ(deleted, (std::set<std::string>{v + "docs/gone.txt"}));
    const struct {
        std::string path;
        bool deleted;
        std::vector<std::pair<int64_t, int64_t>> runs;
        int64_t size;
    } files[] = {{v + "docs/several.bin", false, {{30000, 2}, {30010, 2}}, 3 * kBlock + 100},
                 {v + "sparse.bin", false, {{30020, 2}, {0, 6}, {30022, 2}}, 10 * kBlock},
                 {v + "photo-dead.jpg", false, {{30030, 1}}, 100},
                 {v + "docs/gone.txt", true, {{30040, 2}}, 5000}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        const engine_test::Entry* e = engine_test::FindFileAt(entries, f.path, f.deleted);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->file.FileInfo.aSize, f.size);
        const TByteDynArray data = engine_test::ReadData(e->file, 0, f.size);
        EXPECT_TRUE(data == Expected(f.runs, f.size));
    }
    const engine_test::Entry* several = engine_test::FindFileAt(entries, v + "docs/several.bin", false);
    ASSERT_NE(several, nullptr);
    EXPECT_NEAR(several->file.FileInfo.TimeStamp.dtCreated, 25569.0 + 1'600'000'000.25 / 86400, 1e-8);
}

}  // namespace

// What the reader reads of mkapfs's containers is what fsapfsinfo reads: the
// container's UUID and each volume's UUID and name; each volume is a folder.
TEST_F(APFSFixtures, ContainersAgreeWithFsapfsinfo)
{
    for (const char* name : {"apfs", "apfs-cs", "disk-apfs-gpt"}) {
        SCOPED_TRACE(name);
        Files.ClearAll();
        Drives.Clear();
        const TManifest m = ReadManifest(name);
        ASSERT_FALSE(m.Container.empty());
        ASSERT_EQ(m.Volumes.size(), 1u);
        const std::string image = FixturePath(std::string(name) + ".img");
        int32_t d = -1;
        if (std::string(name) == "disk-apfs-gpt") {
            ASSERT_TRUE(Drives.Mount(image));
            for (int32_t v : Drives.List[0].Volumes)
                if (Drives.List[v].FileSystem == fsAPFS) d = v;
            ASSERT_GE(d, 0);
            EXPECT_EQ(Drives.List[d].FirstSector, kDiskContainerSector);
            // The partition's caption names what the container holds.
            EXPECT_NE(Drives.List[d].Caption.find("(" + m.Volumes[0].second + ")"), std::string::npos)
                << Drives.List[d].Caption;
            AnalyseDrive(d);
        } else {
            d = engine_test::AnalyseVolume(image, fsAPFS);
        }
        ASSERT_GE(d, 0);
        EXPECT_EQ(Drives.List[d].Analysed, aiFull);
        const TAPFSInfo& info = APFSInfoOf(Drives.List[d]);
        EXPECT_EQ(info.UUID, m.Container);
        ASSERT_EQ(info.Volumes.size(), m.Volumes.size());
        EXPECT_EQ(info.Volumes[0].UUID, m.Volumes[0].first);
        EXPECT_EQ(info.Volumes[0].VolumeName, m.Volumes[0].second);
        EXPECT_EQ(TAPFS::GetContainerCaption(Drives.List[d]), m.Volumes[0].second);
        std::set<std::string> paths;
        for (const auto& e : EntriesOf(d)) paths.insert(e.path);
        EXPECT_EQ(paths, (std::set<std::string>{m.Volumes[0].second, m.Volumes[0].second + "/private-dir"}));

        // The structure list: block 0 is the container superblock, the volume's rows are its own structures.
        TAPFSStructure s;
        TAPFS::FillStructure(Drives.List[d], s);
        EXPECT_GT(s.Container.ObjectMap, 0);
        EXPECT_GT(s.Container.CheckpointDescriptor, 0);
        ASSERT_EQ(s.Volumes.size(), 1u);
        EXPECT_EQ(s.Volumes[0].VolumeName, m.Volumes[0].second);
        std::vector<uint8_t> block(kBlock);
        const auto typeAt = [&](int64_t b) {
            ReadSectors(&Drives.List[d], Drives.List[d].FirstSector + b * 8, 8, block.data());
            return block[24];
        };
        EXPECT_EQ(typeAt(s.Container.ObjectMap), 11);
        EXPECT_EQ(typeAt(s.Volumes[0].Superblock), 13);
        EXPECT_EQ(typeAt(s.Volumes[0].ObjectMap), 11);
        EXPECT_EQ(typeAt(s.Volumes[0].ExtentTree), 2);
        EXPECT_EQ(typeAt(s.Volumes[0].SnapshotTree), 2);
    }
}

// Files injected into mkapfs's root leaf (several extents, a hole, a name
// from the directory record that contains "-dead") and a file of an old leaf
// are listed with their paths and times and recovered byte-exact, whether the
// directory keys carry name hashes or not.
TEST_F(APFSFixtures, InjectedFilesAreListedAndRecoveredByteExact)
{
    for (const auto& [name, plain] : {std::pair{"apfs", false}, std::pair{"apfs-cs", true}}) {
        SCOPED_TRACE(name);
        Files.ClearAll();
        Drives.Clear();
        std::vector<uint8_t> bytes = engine_test::ReadFileBytes(FixturePath(std::string(name) + ".img"));
        ASSERT_GT(Inject(bytes, 0, plain), 0);
        const int32_t d = engine_test::AnalyseVolume(Write(bytes, std::string(name) + ".img"), fsAPFS);
        ASSERT_GE(d, 0);
        EXPECT_EQ(Drives.List[d].Analysed, aiFull);
        ExpectInjectedFiles(d, ReadManifest(name).Volumes.at(0).second);
    }
}

namespace {
// A full scan of the GPT disk (with the injected files) whose table is
// wiped, and with the container superblocks (or block 0 alone) wiped too when
// asked; the one APFS sub-drive it made.
enum class TWipe { Table, Superblocks, BlockZero, AllButOldLeaves };
int32_t FullScan(TWipe wipe)
{
    LinkPartitionSearch();
    std::vector<uint8_t> bytes = engine_test::ReadFileBytes(FixturePath("disk-apfs-gpt.img"));
    const int64_t base = kDiskContainerSector * 512;
    EXPECT_GT(Inject(bytes, base, false), 0);
    std::fill(bytes.begin(), bytes.begin() + 34 * 512, uint8_t(0));
    std::fill(bytes.end() - 33 * 512, bytes.end(), uint8_t(0));
    if (wipe == TWipe::BlockZero) std::fill(bytes.begin() + base, bytes.begin() + base + kBlock, uint8_t(0));
    for (int64_t at = base; at + kBlock <= static_cast<int64_t>(bytes.size()); at += kBlock) {
        if (wipe == TWipe::Superblocks && ReadBufferValue(bytes, boLittleEndian, at + 32, 4) == 0x4253584E)
            std::fill(bytes.begin() + at, bytes.begin() + at + 64, uint8_t(0));
        // Nothing left to place the container by: only the file-system leaves that are no tree's root.
        if (wipe == TWipe::AllButOldLeaves && !(bytes[size_t(at) + 24] == 3 && bytes[size_t(at) + 28] == 14))
            std::fill(bytes.begin() + at, bytes.begin() + at + kBlock, uint8_t(0));
    }
    const std::string path = Write(bytes, "disk.img");
    TDriveInfo disk = ImageFileRecord(path, static_cast<int64_t>(bytes.size()), 512, dtPhysical);
    disk.DriveTypes.Include(dtMounted);
    const int32_t n = Drives.Add(disk, false);
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.AnalyseTypes.Include(fsAPFS);
    AnalyseDrive(n);
    AnalyseDriverLinks = {};
    PartRecAnalyseInfo = {};
    std::vector<int32_t> apfs;
    for (int32_t s : Drives.List[n].SubDrives)
        if (!Drives.IsWrongNumber(s) && Drives.List[s].FileSystem == fsAPFS) apfs.push_back(s);
    EXPECT_EQ(apfs.size(), 1u);
    return apfs.size() == 1 ? apfs[0] : -1;
}
}  // namespace

// The container is found at its first sector by its superblock and walked whole.
TEST_F(APFSFixtures, FullScanFindsTheContainerBySuperblock)
{
    const int32_t d = FullScan(TWipe::Table);
    ASSERT_GE(d, 0);
    EXPECT_EQ(Drives.List[d].FirstSector, kDiskContainerSector);
    EXPECT_FALSE(APFSInfoOf(Drives.List[d]).IsContainerBroken);
    ExpectInjectedFiles(d, "Fixture");
}

// Without superblocks the physical objects vote the container's start and
// block size, and the volume superblock met on the way becomes its volume.
TEST_F(APFSFixtures, FullScanPlacesAContainerWithoutSuperblocksByTheVote)
{
    const int32_t d = FullScan(TWipe::Superblocks);
    ASSERT_GE(d, 0);
    EXPECT_EQ(Drives.List[d].FirstSector, kDiskContainerSector);
    EXPECT_TRUE(APFSInfoOf(Drives.List[d]).IsContainerBroken);
    EXPECT_EQ(APFSInfoOf(Drives.List[d]).BlockSize, kBlock);
    ExpectInjectedFiles(d, "Fixture");
}

// Without block 0 the first container superblock met is the copy in the
// checkpoint area, two blocks in: it starts no container. The container is
// placed at its own start by the vote, once, with its volume's whole tree.
TEST_F(APFSFixtures, FullScanPlacesAContainerWithoutBlockZeroAtItsStart)
{
    const int32_t d = FullScan(TWipe::BlockZero);
    ASSERT_GE(d, 0);
    EXPECT_EQ(Drives.List[d].FirstSector, kDiskContainerSector);
    ExpectInjectedFiles(d, "Fixture");
}

// A container known only by loose file-system leaves is put at the drive's
// start: where its blocks lie is a guess, so its files keep their names but
// none is offered as read whole.
TEST_F(APFSFixtures, FullScanMarksTheFilesOfAContainerItCouldNotPlace)
{
    const int32_t d = FullScan(TWipe::AllButOldLeaves);
    ASSERT_GE(d, 0);
    EXPECT_EQ(Drives.List[d].FirstSector, 0);
    const auto entries = EntriesOf(d);
    const auto gone = std::find_if(entries.begin(), entries.end(), [](const engine_test::Entry& e) {
        return e.file.FileInfo.strName == "gone.txt";
    });
    ASSERT_NE(gone, entries.end());
    EXPECT_EQ(gone->file.FileInfo.aSize, 5000);
    for (const auto& e : entries) {
        if (!e.file.FileInfo.blnFolder && e.file.FileInfo.aSize > 0) {
            EXPECT_EQ(e.file.FileInfo.Overwritten, owWhole) << e.path;
        }
    }
}

// The search for lost partitions of a disk whose container superblocks are
// gone takes the volume superblock, places its container by the vote and
// captions it with the volume's name. With block 0 alone gone, the copy in
// the checkpoint area starts no second container.
TEST_F(APFSFixtures, LostPartitionSearchPlacesAContainerFromItsVolume)
{
    for (const bool blockZeroOnly : {false, true}) {
        SCOPED_TRACE(blockZeroOnly ? "block 0 gone" : "every container superblock gone");
        Files.ClearAll();
        Drives.Clear();
        std::vector<uint8_t> bytes = engine_test::ReadFileBytes(FixturePath("disk-apfs-gpt.img"));
        const int64_t base = kDiskContainerSector * 512;
        std::fill(bytes.begin(), bytes.begin() + 34 * 512, uint8_t(0));
        for (int64_t at = base; at + kBlock <= static_cast<int64_t>(bytes.size()); at += kBlock)
            if (ReadBufferValue(bytes, boLittleEndian, at + 32, 4) == 0x4253584E && (!blockZeroOnly || at == base))
                std::fill(bytes.begin() + at, bytes.begin() + at + 64, uint8_t(0));
        const std::string path = Write(bytes, "lost.img");
        TDriveInfo disk = ImageFileRecord(path, static_cast<int64_t>(bytes.size()), 512, dtPhysical);
        disk.DriveTypes.Include(dtMounted);
        const int32_t n = Drives.Add(disk, false);
        TFileSystems systems;
        systems.Include(fsAPFS);
        FindPartitions(n, 0, Drives.List[n].SectorsCount, systems);
        std::vector<int32_t> found;
        for (int32_t k = 0; k < Drives.Count(); ++k)
            if (Drives.List[k].FileSystem == fsAPFS && Drives.List[k].DriveTypes.Contains(dtFound)) found.push_back(k);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(Drives.List[found[0]].FirstSector, kDiskContainerSector);
        EXPECT_NE(Drives.List[found[0]].Caption.find("(Fixture)"), std::string::npos) << Drives.List[found[0]].Caption;
        const TAPFSInfo& info = APFSInfoOf(Drives.List[found[0]]);
        EXPECT_TRUE(info.IsContainerBroken);
        ASSERT_EQ(info.Volumes.size(), 1u);
        AnalyseDrive(found[0]);
        std::set<std::string> paths;
        for (const auto& e : EntriesOf(found[0])) paths.insert(e.path);
        EXPECT_TRUE(paths.count("Fixture/private-dir")) << paths.size();
    }
}

// A container the scan placed without its superblocks, saved and loaded into
// an empty drive list (as a new run does): the loaded geometry and volumes
// stand, and its files are listed and read as after the scan.
TEST_F(APFSFixtures, ContainerPlacedWithoutSuperblocksReadsItsFilesAfterSaveAndLoad)
{
    const int32_t scanned = FullScan(TWipe::Superblocks);
    ASSERT_GE(scanned, 0);
    const int64_t first = Drives.List[scanned].FirstSector;
    const std::string saved = MakeTempDir("apfssaved") + "/scan.dai";
    ASSERT_TRUE(SaveAnalysisInfo.Save(saved, false)) << SaveAnalysisInfo.LastError();
    Files.ClearAll();
    Drives.Clear();
    APFS.ClearMemory();
    CloseDeviceHandles();
    ASSERT_TRUE(SaveAnalysisInfo.Load(saved, false)) << SaveAnalysisInfo.LastError();
    int32_t d = -1;
    for (int32_t k = 0; k < Drives.Count(); ++k)
        if (Drives.List[k].FileSystem == fsAPFS) d = k;
    ASSERT_GE(d, 0);
    EXPECT_EQ(Drives.List[d].FirstSector, first);
    EXPECT_TRUE(APFSInfoOf(Drives.List[d]).IsContainerBroken);
    EXPECT_EQ(APFSInfoOf(Drives.List[d]).BlockSize, kBlock);
    ExpectInjectedFiles(d, "Fixture");
}
