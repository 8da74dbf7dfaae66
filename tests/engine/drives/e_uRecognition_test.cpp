#include "engine/drives/e_uRecognition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "engine/discovery/e_uDiskImages.h"
#include "platform/BlockSource.h"
#include "tests/engine/DriveTestSupport.h"
#include "tests/support/BlockSources.h"
#include "tests/support/Fixtures.h"
#include "engine/apfs/e_uAPFS.h"
#include "engine/btrfs/e_uBtrfs.h"
#include "engine/ext/e_uExtX.h"
#include "engine/fat/e_uFAT.h"
#include "engine/hfs/e_uHFS.h"
#include "engine/hikvision/e_uHikvisionFS.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/refs/e_uReFS.h"

namespace {
TByteDynArray ReadAt(const std::string& path, int64_t offset, int64_t length)
{
    TByteDynArray buf(static_cast<size_t>(length), 0);
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    in.read(reinterpret_cast<char*>(buf.data()), length);
    return buf;
}

// What blkid makes of the bytes at `offset`, as one of our kinds.
TFileSystem BlkidKind(const std::string& path, int64_t offset)
{
    std::string out;
    if (!RunCommand("blkid -p -O " + std::to_string(offset) + " -o export " + path, out)) return fsUnknown;
    std::map<std::string, std::string> v;
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t end = out.find('\n', pos);
        const std::string line = out.substr(pos, end - pos);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
        pos = end == std::string::npos ? out.size() : end + 1;
    }
    const std::string type = v["TYPE"], version = v["VERSION"];
    if (type == "vfat") return version == "FAT32" ? fsFAT32 : version == "FAT12" ? fsFAT12 : fsFAT16;
    if (type == "ext2") return fsExt2;
    if (type == "ext3") return fsExt3;
    if (type == "ext4") return fsExt4;
    if (type == "ntfs") return fsNTFS;
    return fsUnknown;
}

class Recognition : public ::testing::Test {
protected:
    void SetUp() override { ResetDrives(); }
    void TearDown() override
    {
        SetBlockSourceOpener(nullptr);
        ResetDrives();
    }
};
}  // namespace

// File systems that mkfs wrote into the fixture disks are named as blkid names them.
TEST_F(Recognition, FixtureFileSystemsAgreeWithBlkid)
{
    if (!HaveTool("blkid")) GTEST_SKIP() << "blkid is not installed";
    const int64_t MiB = 1 << 20;
    struct Case {
        const char* fixture;
        int64_t offset;
        int32_t sectorSize;
    } cases[] = {
        {"drives-mbr.img", 1 * MiB, 512},   {"drives-mbr.img", 22 * MiB, 512},
        {"drives-mbr.img", 34 * MiB, 512},  {"drives-gpt.img", 1 * MiB, 512},
        {"drives-gpt.img", 27 * MiB, 512},  {"drives-gpt.img", 39 * MiB, 512},
        {"drives-gpt4k.img", 1 * MiB, 4096}, {"drives-gpt4k.img", 3328 * 4096, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " @" + std::to_string(c.offset));
        const std::string path = FixturePath(c.fixture);
        const TFileSystem expected = BlkidKind(path, c.offset);
        ASSERT_NE(expected, fsUnknown);
        const TByteDynArray buf = ReadAt(path, c.offset, 136LL * c.sectorSize);
        TFileSystem fs = fsUnknown;
        EXPECT_TRUE(IsPartition(buf, 0, c.sectorSize, fs, true));
        EXPECT_EQ(fs, expected);

        // The same volume as a drive of its disk.
        TDriveInfo d = ImageRecord(path, int64_t(std::filesystem::file_size(path)), c.sectorSize);
        d.DriveTypes = {dtVolume};
        d.FirstSector = c.offset / c.sectorSize;
        d.SectorsCount = 8 * MiB / c.sectorSize;
        d.FileSystem = fsUnknown;
        GetInfo(d, true, true, false);
        EXPECT_EQ(d.FileSystem, expected);
    }
}

// An ext superblock met as a scanned sector, without superblock offsets, is
// found 1024 mod the sector size into that sector.
TEST_F(Recognition, ExtSuperblockAsScannedSector)
{
    const std::string path = FixturePath("drives-mbr.img");
    const int64_t volume = 22 << 20;
    TFileSystem fs = fsUnknown;
    EXPECT_TRUE(IsPartition(ReadAt(path, volume + 1024, 512), 0, 512, fs, false));
    EXPECT_EQ(fs, fsExt4);
    fs = fsUnknown;
    EXPECT_TRUE(IsPartition(ReadAt(path, volume, 4096), 0, 4096, fs, false));
    EXPECT_EQ(fs, fsExt4);
    fs = fsUnknown;
    EXPECT_FALSE(IsPartition(ReadAt(path, volume, 4096), 0, 512, fs, false));
    EXPECT_EQ(fs, fsUnknown);
}

// Earlier tests win: an APFS container superblock beats an NTFS boot sector in the same buffer.
TEST_F(Recognition, OrderOfTests)
{
    const std::string path = FixturePath("drives-gpt.img");
    TByteDynArray buf = ReadAt(path, 39 << 20, 136 * 512);  // an NTFS boot sector
    TFileSystem fs = fsUnknown;
    ASSERT_TRUE(IsPartition(buf, 0, 512, fs, true));
    ASSERT_EQ(fs, fsNTFS);
    std::memcpy(&buf[32], "NXSB", 4);
    WriteBufferValue(buf, 24, 2, 1);     // object type: container superblock
    WriteBufferValue(buf, 36, 4, 4096);  // block size
    EXPECT_TRUE(IsPartition(buf, 0, 512, fs, true));
    EXPECT_EQ(fs, fsAPFS);
    WriteBufferValue(buf, 36, 4, 1000);  // not a multiple of the sector size
    fs = fsUnknown;
    EXPECT_TRUE(IsPartition(buf, 0, 512, fs, true));
    EXPECT_EQ(fs, fsNTFS);
}

// A destroyed first sector leaves the copies: FAT32's backup boot sector and NTFS's last sector.
TEST_F(Recognition, CopiesOfADestroyedStart)
{
    const std::string dir = MakeTempDir("copies");
    struct Case {
        const char* name;
        std::string path;
        TFileSystem expected;
    };
    std::vector<Case> cases;
    if (HaveTool("mkfs.vfat")) {
        const std::string fat32 = dir + "/fat32.img";
        std::string out;
        ASSERT_TRUE(RunCommand("truncate -s 40M " + fat32 + " && mkfs.vfat -F 32 " + fat32, out));
        cases.push_back({"FAT32", fat32, fsFAT32});
    }
    {
        // the NTFS volume of the GPT fixture, cut out whole
        const std::string ntfs = dir + "/ntfs.img";
        WriteWholeFile(ntfs, ReadAt(FixturePath("drives-gpt.img"), 39 << 20, 16 << 20));
        cases.push_back({"NTFS", ntfs, fsNTFS});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::fstream f(c.path, std::ios::binary | std::ios::in | std::ios::out);
            const char zeros[512] = {};
            f.write(zeros, 512);
        }
        CloseDeviceHandles();
        TDriveInfo d = ImageRecord(c.path, int64_t(std::filesystem::file_size(c.path)));
        d.DriveTypes = {dtVolume};
        GetInfo(d, true, true, false);
        EXPECT_EQ(d.FileSystem, c.expected);
    }
}

// The HFS+ copy of the volume header lies 1024 bytes before the end, on 512-
// and on 4096-byte sectors alike.
TEST_F(Recognition, HfsAlternateHeader)
{
    for (int32_t sectorSize : {512, 4096}) {
        SCOPED_TRACE(sectorSize);
        const int64_t size = 64LL * sectorSize;
        TByteDynArray image(static_cast<size_t>(size), 0);
        const int64_t h = size - 1024;
        image[h] = 'H', image[h + 1] = '+';
        image[h + 42] = 0x10;  // block size 4096, big-endian
        image[h + 47] = static_cast<uint8_t>(size / 4096);
        const std::string path = MakeTempDir("hfs") + "/hfs.img";
        WriteWholeFile(path, image);
        CloseDeviceHandles();
        TDriveInfo d = ImageRecord(path, size, sectorSize);
        d.DriveTypes = {dtVolume};
        GetInfo(d, true, true, false);
        EXPECT_EQ(d.FileSystem, fsHFS);
    }
}

// A boot sector that says NTFS but fails the NTFS test (here: one reserved
// sector, which also passes for FAT) is a damaged NTFS one: the backup decides.
TEST_F(Recognition, DamagedNtfsBootSectorIsNotTakenForFat)
{
    TByteDynArray volume = ReadWholeFile(FixturePath("ntfs-basic.img"));
    ASSERT_GT(volume.size(), 1u << 20);
    WriteBufferValue(volume, 0x0E, 2, 1);
    TFileSystem fs = fsUnknown;
    EXPECT_FALSE(IsPartition(volume, 0, 512, fs, true)) << "no weaker test takes the damaged start";
    const std::string path = MakeTempDir("reserved") + "/ntfs.img";
    ASSERT_TRUE(WriteWholeFile(path, volume));
    CloseDeviceHandles();
    TDriveInfo d;
    ASSERT_TRUE(DescribeImageVolume(path, d));
    EXPECT_EQ(d.FileSystem, fsNTFS);
}

// The backup boot sector in a disk's last sector belongs to the last
// partition, not to the disk: the disk is not read as one volume.
TEST_F(Recognition, LastPartitionsBackupBootSectorIsNotTheDisks)
{
    const TByteDynArray volume = ReadWholeFile(FixturePath("ntfs-basic.img"));
    ASSERT_EQ(volume.size() % 512, 0u);
    constexpr int64_t kStart = 2048;
    TByteDynArray disk(kStart * 512, 0);
    WriteBufferValue(disk, 446 + 4, 1, 0x07);                          // type: NTFS
    WriteBufferValue(disk, 446 + 8, 4, kStart);                        // first sector
    WriteBufferValue(disk, 446 + 12, 4, int64_t(volume.size() / 512));  // sectors
    disk[510] = 0x55, disk[511] = 0xAA;
    disk.insert(disk.end(), volume.begin(), volume.end());
    const std::string path = MakeTempDir("lastpart") + "/disk.img";
    ASSERT_TRUE(WriteWholeFile(path, disk));
    CloseDeviceHandles();

    TDriveInfo asVolume;
    ASSERT_TRUE(DescribeImageVolume(path, asVolume));
    EXPECT_EQ(asVolume.FileSystem, fsUnknown);

    ASSERT_TRUE(Drives.Mount(path));
    bool found = false;
    for (const TDriveInfo& d : Drives.List)
        found = found || (d.FirstSector == kStart && d.FileSystem == fsNTFS);
    EXPECT_TRUE(found) << "the partition is listed with its file system";
}

namespace {
// Wraps the real source and remembers the furthest byte any read asked for.
class TWatchedSource : public TWrappedSource {
public:
    TWatchedSource(std::unique_ptr<IBlockSource> inner, int64_t* furthest) : TWrappedSource(std::move(inner)), furthest_(furthest) {}
    int64_t ReadAt(int64_t offset, void* buffer, int64_t length) override
    {
        *furthest_ = std::max(*furthest_, offset + length);
        return inner_->ReadAt(offset, buffer, length);
    }

private:
    int64_t* furthest_;
};
}  // namespace

// The Btrfs superblock mirror at 64 MiB is used where the drive reaches it and
// never looked for past a drive's end.
TEST_F(Recognition, BtrfsMirrorWithinTheDrive)
{
    const std::string dir = MakeTempDir("btrfs");
    const int64_t mirror = 64LL << 20;
    const std::string big = dir + "/big.img";
    {
        std::ofstream out(big, std::ios::binary);
        TByteDynArray sb(4096, 0);
        std::memcpy(&sb[0x40], "_BHRfS_M", 8);
        WriteBufferValue(sb, 0x90, 4, 4096);
        WriteBufferValue(sb, 0x94, 4, 16384);
        out.seekp(mirror);
        out.write(reinterpret_cast<const char*>(sb.data()), std::streamsize(sb.size()));
        out.seekp((72LL << 20) - 1);
        out.put(0);
    }
    TDriveInfo d = ImageRecord(big, 72LL << 20);
    d.DriveTypes = {dtVolume};
    GetInfo(d, true, true, false);
    EXPECT_EQ(d.FileSystem, fsBtrfs);

    // A 32 MiB drive in the middle of the same file: the mirror lies past its end.
    int64_t furthest = 0;
    SetBlockSourceOpener([&](const std::string& p) -> std::unique_ptr<IBlockSource> {
        auto inner = OpenFileBlockSource(p);
        if (!inner) return nullptr;
        return std::make_unique<TWatchedSource>(std::move(inner), &furthest);
    });
    CloseDeviceHandles();
    TDriveInfo small = ImageRecord(big, 32LL << 20);
    small.DriveTypes = {dtVolume};
    small.FirstSector = (8LL << 20) / 512;
    small.SectorsCount = (32LL << 20) / 512;
    GetInfo(small, true, true, false);
    EXPECT_EQ(small.FileSystem, fsUnknown);
    EXPECT_LE(furthest, 40LL << 20);
}

TEST_F(Recognition, KindPredicates)
{
    for (int f = fsUnknown; f <= fsHikvisionFS; ++f) {
        const TFileSystem fs = TFileSystem(f);
        EXPECT_FALSE(HaveClusters(fs) && HaveBlocks(fs)) << f;
        EXPECT_EQ(HaveClustersOrBlocks(fs), fs != fsBtrfs && fs != fsHikvisionFS) << f;
        EXPECT_EQ(FilesHaveAttributes(fs), HaveClusters(fs) || fs == fsBtrfs) << f;
    }
}

// Any bytes at any position: an answer without reading outside the buffer,
// and a refusal leaves the file system as it was.
TEST_F(Recognition, ArbitraryBuffersAndPositions)
{
    const TByteDynArray real = ReadAt(FixturePath("drives-mbr.img"), 22 << 20, 136 * 512);
    uint32_t seed = 2024;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    for (int round = 0; round < 400; ++round) {
        TByteDynArray buf(real.begin(), real.begin() + next() % real.size());
        for (int k = 0; k < 64 && !buf.empty(); ++k) buf[next() % buf.size()] = static_cast<uint8_t>(next());
        const int64_t start = int64_t(next() % (buf.size() + 2048)) - 1024;
        for (bool offsets : {true, false}) {
            TFileSystem fs = fsReFS;
            if (!IsPartition(buf, start, 512 << (next() % 4), fs, offsets)) {
                EXPECT_EQ(fs, fsReFS);
            }
        }
    }
    TFileSystem fs = fsUnknown;
    EXPECT_FALSE(IsPartition(real, int64_t(real.size()), 512, fs, true));
    EXPECT_FALSE(IsPartition(real, -1, 512, fs, false));
}

// Without canGetIfAnalyzed a record already described is left as it is, but a
// sector size alone (what a range of a disk copies from it) describes nothing:
// the file system is recognised and the reader fills the record.
TEST(RecognitionWithoutRead, ASectorSizeAloneDoesNotMakeADriveKnown)
{
    const std::string path = FixturePath("fat16.img");
    const int64_t bytes = int64_t(std::filesystem::file_size(path));
    const struct {
        const char* what;
        TDriveType kind;
        TFileSystem preset;
        TFileSystem expected;
    } cases[] = {
        {"a range with the disk's sector size", dtVolume, fsUnknown, fsFAT16},
        {"a volume described before keeps its file system", dtVolume, fsNTFS, fsNTFS},
        {"a whole disk is not read", dtPhysical, fsUnknown, fsUnknown},
    };
    for (const auto& c : cases) {
        TDriveInfo d = ImageFileRecord(path, bytes, 512, c.kind);
        d.FileSystem = c.preset;
        EXPECT_TRUE(GetInfo(d, true, false, false)) << c.what;
        EXPECT_EQ(d.FileSystem, c.expected) << c.what;
    }
}
