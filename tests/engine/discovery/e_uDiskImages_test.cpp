#include "engine/discovery/e_uDiskImages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "foundation/uCommonLanguage.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/drives/e_uDriveDamage.h"
#include "engine/sectors/e_uReadSectors_internal.h"
#include "engine/sectors/e_uSourceExtent.h"
#include "platform/BlockSource.h"
#include "foundation/uMessageHook.h"
#include "tests/engine/DriveTestSupport.h"
#include "tests/support/Fixtures.h"
#include "engine/ext/e_uExtX.h"
#include "engine/fat/e_uFAT.h"
#include "engine/ntfs/e_uNTFS.h"

namespace {
int64_t FileSize(const std::string& path) { return int64_t(std::filesystem::file_size(path)); }

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> b(static_cast<size_t>(FileSize(path)));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
    return b;
}

// Bytes of a region: zeros (they pack well), then noise (it does not).
std::vector<uint8_t> MixedBytes(size_t size)
{
    std::vector<uint8_t> b(size, 0);
    uint32_t seed = 7;
    for (size_t i = 65536; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        b[i] = static_cast<uint8_t>(seed >> 24);
    }
    return b;
}

// Every byte of a listed drive, read through the sector layer.
std::vector<uint8_t> ReadDrive(int32_t n)
{
    TDriveInfo& d = Drives.List[n];
    const int32_t bps = Drives.GetBytesPerSector(d);
    std::vector<uint8_t> out(static_cast<size_t>(d.SectorsCount * bps));
    for (int64_t s = 0; s < d.SectorsCount; s += 128) {
        const int64_t count = std::min<int64_t>(128, d.SectorsCount - s);
        ReadSectors(&d, d.FirstSector + s, count, out.data() + s * bps);
    }
    return out;
}

int32_t NumberOf(const std::string& device)
{
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.List[n].Drive == device && TDrives::IsMounted(Drives.List[n])) return n;
    return -1;
}

class DiskImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDrives();
        dir = MakeTempDir("images");
        Lang_e_Message[8] = "The file %s is too small.";
        Lang_e_Message[15] = "The image %s is already mounted.";
        Lang_e_Message[19] = "Not found: %s";
        Lang_e_Message[20] = "A folder: %s";
        Lang_e_Message[5] = "Missing part: %s";
        Lang_e_Message[6] = "Short part: %s";
        OnShowMessageBox = [this](const std::string& text, int, int) {
            messages.push_back(text);
            return IDOK;
        };
        Drives.CanSave = true;
    }
    void TearDown() override
    {
        OnShowMessageBox = nullptr;
        ResetDrives();
    }
    std::string dir;
    std::vector<std::string> messages;
};
}  // namespace

// A saved region mounts again byte for byte, packed or not; zeros pack, noise
// is stored raw with the 0xFFFF mark, and the short last block is kept.
TEST_F(DiskImages, SaveAndMountRoundTrip)
{
    const std::vector<uint8_t> source = MixedBytes(1 << 20);
    const std::string sourcePath = dir + "/source.raw";
    WriteWholeFile(sourcePath, source);
    ASSERT_TRUE(Drives.Mount(sourcePath));
    const int32_t src = NumberOf(sourcePath);
    ASSERT_GE(src, 0);
    const int64_t first = 10, count = 196;  // 100,352 bytes: one full block and one of 34,816
    for (bool compressed : {true, false}) {
        SCOPED_TRACE(compressed);
        const std::string target = dir + (compressed ? "/packed.img" : "/plain");
        std::vector<double> progress;
        Drives.OnSaveProgressChanged = [&](double v) { progress.push_back(v); };
        ASSERT_TRUE(Drives.Save(src, first, count, target, compressed)) << Drives.LastSaveError;
        const std::string saved = ImageFileName(target);
        ASSERT_TRUE(std::filesystem::exists(saved));
        ASSERT_FALSE(progress.empty());
        EXPECT_DOUBLE_EQ(progress.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

        if (compressed) {
            const std::vector<uint8_t> file = ReadFile(saved);
            ASSERT_GE(file.size(), 28u);
            EXPECT_EQ(std::memcmp(file.data(), "DSK FILE", 8), 0);
            EXPECT_EQ(ReadBufferValue(file, boLittleEndian, 8, 8), count * 512);
            EXPECT_EQ(ReadBufferValue(file, boLittleEndian, 16, 8), 2);
            const int64_t e0 = ReadBufferValue(file, boLittleEndian, 24, 2);
            const int64_t e1 = ReadBufferValue(file, boLittleEndian, 26, 2);
            EXPECT_LT(e0, 65536 / 4);   // mostly zeros
            EXPECT_EQ(e1, 0xFFFF);      // noise
            EXPECT_EQ(int64_t(file.size()), 28 + e0 + (count * 512 - 65536));
        } else {
            EXPECT_EQ(FileSize(saved), count * 512);
        }
        ASSERT_TRUE(Drives.Mount(saved));
        const int32_t n = NumberOf(saved);
        ASSERT_GE(n, 0);
        EXPECT_EQ(Drives.List[n].SectorsCount, count);
        EXPECT_EQ(Drives.List[n].Details().DiskImage.Compressed, compressed);
        const std::vector<uint8_t> back = ReadDrive(n);
        const std::vector<uint8_t> expected(source.begin() + first * 512, source.begin() + (first + count) * 512);
        EXPECT_TRUE(back == expected);
    }
}

// A packed image of a volume is described as the volume it holds, for a
// record of its own outside the list too (as the bench opens images): the
// file system is recognised through the block table, its length is the
// region's, and every sector reads as the volume's.
TEST_F(DiskImages, APackedVolumeIsDescribedAsTheVolumeItHolds)
{
    const std::string volume = FixturePath("ntfs-basic.img");
    ASSERT_TRUE(Drives.Mount(volume));
    const int32_t src = NumberOf(volume);
    ASSERT_GE(src, 0);
    ASSERT_EQ(Drives.List[src].FileSystem, fsNTFS);
    const int64_t sectors = Drives.List[src].SectorsCount;
    ASSERT_TRUE(Drives.Save(src, 0, sectors, dir + "/volume", true)) << Drives.LastSaveError;
    const std::string packed = ImageFileName(dir + "/volume");
    ASSERT_LT(FileSize(packed), FileSize(volume));
    ResetDrives();

    TDriveInfo described;
    ASSERT_TRUE(DescribeImageVolume(packed, described));
    EXPECT_EQ(described.FileSystem, fsNTFS);
    EXPECT_EQ(described.SectorsCount, sectors);
    std::vector<uint8_t> back(size_t(sectors) * 512);
    for (int64_t s = 0; s < sectors; s += 128)
        ReadSectors(&described, s, std::min<int64_t>(128, sectors - s), back.data() + s * 512);
    std::vector<uint8_t> expected = ReadFile(volume);
    ASSERT_GE(expected.size(), back.size());
    expected.resize(back.size());
    EXPECT_TRUE(back == expected);

    // A record made without recognition takes the table as well.
    TDriveInfo raw = ImageFileRecord(packed, FileSize(packed), 512, dtPhysical);
    EXPECT_EQ(TakeCompressedImage(raw), sectors * 512);
    std::vector<uint8_t> first(512);
    ReadSectors(&raw, 0, 1, first.data());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), back.begin()));
    TDriveInfo plain = ImageFileRecord(volume, FileSize(volume), 512, dtVolume);
    EXPECT_EQ(TakeCompressedImage(plain), -1);
}

TEST_F(DiskImages, SaveNamesStopAndErrors)
{
    EXPECT_EQ(ImageFileName("/x/backup.img"), "/x/backup.dsk");
    EXPECT_EQ(ImageFileName("/x/backup"), "/x/backup.dsk");
    EXPECT_EQ(ImageFileName("/x/dir.d/backup"), "/x/dir.d/backup.dsk");
    EXPECT_EQ(ImageFileName("/x/.hidden"), "/x/.hidden.dsk");

    const std::string sourcePath = dir + "/source.raw";
    WriteWholeFile(sourcePath, MixedBytes(4 << 20));
    ASSERT_TRUE(Drives.Mount(sourcePath));
    const int32_t src = NumberOf(sourcePath);

    // Stopping leaves the file as far as it was written.
    int calls = 0;
    Drives.OnSaveProgressChanged = [&](double) {
        if (++calls == 2) Drives.CanSave = false;
    };
    EXPECT_TRUE(Drives.Save(src, 0, 8192, dir + "/stopped", false));
    EXPECT_EQ(FileSize(dir + "/stopped.dsk"), 2 * 1024 * 512);

    // Failures are reported, and the source is never the target.
    Drives.CanSave = true;
    EXPECT_FALSE(Drives.Save(src, 0, 16, dir + "/missing/folder/out", true));
    EXPECT_FALSE(Drives.LastSaveError.empty());
    const std::string again = dir + "/source.dsk";
    ASSERT_TRUE(Drives.Save(src, 0, 16, again, false));
    ASSERT_TRUE(Drives.Mount(again));
    EXPECT_FALSE(Drives.Save(NumberOf(again), 0, 16, again, false));
    EXPECT_EQ(FileSize(again), 16 * 512);
    EXPECT_FALSE(Drives.Save(Drives.Count(), 0, 16, dir + "/x", false));
}

TEST_F(DiskImages, MountRefusalsAndCaptions)
{
    const std::string tiny = dir + "/tiny.img";
    WriteWholeFile(tiny, std::vector<uint8_t>(400, 1));
    EXPECT_FALSE(Drives.Mount(tiny));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "The file tiny.img is too small.");
    // A missing file and a folder each say what is wrong, not "too small".
    EXPECT_FALSE(Drives.Mount(dir + "/absent.img"));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], "Not found: " + dir + "/absent.img");
    EXPECT_FALSE(Drives.Mount(dir));
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2], "A folder: " + dir);
    EXPECT_EQ(Drives.Count(), 0);

    const std::string lower = dir + "/disk.dsk", upper = dir + "/disk.DSK";
    WriteWholeFile(lower, std::vector<uint8_t>(4096, 0));
    WriteWholeFile(upper, std::vector<uint8_t>(4096, 0));
    ASSERT_TRUE(Drives.Mount(lower));
    ASSERT_TRUE(Drives.Mount(upper));
    EXPECT_EQ(Drives.List[NumberOf(lower)].Caption, "disk");
    EXPECT_EQ(Drives.List[NumberOf(upper)].Caption, "disk.DSK");

    int32_t shown = -1;
    Drives.OnShowMounted = [&](int32_t n) { shown = n; };
    const int32_t count = Drives.Count();
    EXPECT_FALSE(Drives.Mount(lower));
    EXPECT_EQ(shown, NumberOf(lower));
    EXPECT_EQ(Drives.Count(), count);
    EXPECT_EQ(messages.back(), "The image disk.dsk is already mounted.");
    shown = -1;
    EXPECT_FALSE(Drives.Mount(dir + "/../" + std::filesystem::path(dir).filename().string() + "/disk.dsk"));
    EXPECT_EQ(shown, NumberOf(lower));
    EXPECT_EQ(Drives.Count(), count);
}

// Headers whose counts do not fit the file are refused before anything is allocated.
TEST_F(DiskImages, DamagedCompressedHeadersAreRefused)
{
    struct Case {
        const char* name;
        int64_t total, blocks;
        uint16_t entry;
    } cases[] = {
        {"huge block count", int64_t(1) << 50, int64_t(1) << 34, 100},
        {"count not matching the size", 65536 * 3, 2, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file(1024, 0);
        std::memcpy(file.data(), "DSK FILE", 8);
        WriteBufferValue(file, 8, 8, c.total);
        WriteBufferValue(file, 16, 8, c.blocks);
        WriteBufferValue(file, 24, 2, c.entry);
        const std::string path = dir + "/bad.dsk";
        WriteWholeFile(path, file);
        int64_t region = 0;
        TDiskImage image;
        EXPECT_FALSE(ReadCompressedImageHeader(path, int64_t(file.size()), region, image));
        EXPECT_TRUE(image.Table.empty());
        EXPECT_FALSE(Drives.Mount(path));
        EXPECT_EQ(Drives.Count(), 0);
    }
}

// A packed save that was stopped, or a copy cut short, mounts with the blocks
// it holds; blocks never written or cut off read as zeros.
TEST_F(DiskImages, StoppedOrCutPackedImagesMount)
{
    const std::vector<uint8_t> source = MixedBytes(4 * 65536);
    const std::string sourcePath = dir + "/source.raw";
    WriteWholeFile(sourcePath, source);
    ASSERT_TRUE(Drives.Mount(sourcePath));
    const int32_t src = NumberOf(sourcePath);
    const int64_t sectors = 4 * 65536 / 512;
    // blocks: zeros (packed), noise, noise, noise; stopped after the second
    int calls = 0;
    Drives.OnSaveProgressChanged = [&](double) {
        if (++calls == 2) Drives.CanSave = false;
    };
    ASSERT_TRUE(Drives.Save(src, 0, sectors, dir + "/stopped", true));
    Drives.OnSaveProgressChanged = nullptr;
    const std::string stopped = dir + "/stopped.dsk";
    std::vector<uint8_t> file = ReadFile(stopped);
    ASSERT_EQ(ReadBufferValue(file, boLittleEndian, 28, 2), 0);  // third entry never written

    // The same image cut inside its second block.
    const std::string cut = dir + "/cut.dsk";
    WriteWholeFile(cut, std::vector<uint8_t>(file.begin(), file.end() - 1000));

    struct Case {
        std::string path;
        size_t blocksKept;
    } cases[] = {{stopped, 2}, {cut, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int64_t region = 0;
        TDiskImage image;
        ASSERT_TRUE(ReadCompressedImageHeader(c.path, FileSize(c.path), region, image));
        EXPECT_EQ(region, 4 * 65536);
        EXPECT_EQ(image.Table.size(), c.blocksKept);

        ASSERT_TRUE(Drives.Mount(c.path));
        const int32_t n = NumberOf(c.path);
        ASSERT_GE(n, 0);
        EXPECT_EQ(Drives.List[n].SectorsCount, sectors);
        const std::vector<uint8_t> back = ReadDrive(n);
        const size_t kept = c.blocksKept * 65536;
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + kept, source.begin()));
        EXPECT_TRUE(std::all_of(back.begin() + kept, back.end(), [](uint8_t b) { return b == 0; }));
    }

    // A lone block whose entry was never written, or that lies past the end.
    for (uint16_t entry : {uint16_t(0), uint16_t(60000)}) {
        SCOPED_TRACE(entry);
        std::vector<uint8_t> bytes(1024, 0xEE);
        std::memcpy(bytes.data(), "DSK FILE", 8);
        WriteBufferValue(bytes, 8, 8, 65536);
        WriteBufferValue(bytes, 16, 8, 1);
        WriteBufferValue(bytes, 24, 2, entry);
        const std::string path = dir + "/lone" + std::to_string(entry) + ".dsk";
        WriteWholeFile(path, bytes);
        ASSERT_TRUE(Drives.Mount(path));
        const std::vector<uint8_t> back = ReadDrive(NumberOf(path));
        EXPECT_EQ(back.size(), 65536u);
        EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](uint8_t b) { return b == 0; }));
    }
}

// A whole-disk image is a disk with its partitions and gaps.
TEST_F(DiskImages, WholeDiskImageGetsItsPartitions)
{
    std::vector<int32_t> announced;
    Drives.OnAdded = [&](int32_t n) { announced.push_back(n); };
    const std::string path = FixturePath("drives-gpt.img");
    ASSERT_TRUE(Drives.Mount(path));
    const int32_t n = NumberOf(path);
    ASSERT_EQ(n, 0);
    const TDriveInfo& disk = Drives.List[n];
    EXPECT_TRUE(TDrives::IsPhysical(disk));
    // EFI, ext4, NTFS, and the gaps as on a disk of the machine: the reserved
    // partition's room and the free end.
    std::vector<std::pair<int64_t, bool>> volumes;  // first sector, unallocated
    for (int32_t v : disk.Volumes) {
        EXPECT_EQ(Drives.List[v].Drive, path);
        EXPECT_TRUE(TDrives::IsMounted(Drives.List[v]));
        volumes.emplace_back(Drives.List[v].FirstSector, Drives.List[v].ReceivedType == rtByUnallocatedSpace);
    }
    std::sort(volumes.begin(), volumes.end());
    EXPECT_EQ(volumes, (std::vector<std::pair<int64_t, bool>>{
                           {2048, false}, {22528, true}, {55296, false}, {79872, false}, {112640, true}}));
    ASSERT_EQ(announced.size(), disk.Volumes.size() + 1);
    EXPECT_EQ(announced.back(), n);
    EXPECT_EQ(Drives.FPhysicalDrives.size(), 1u);

    // A disk of 4096-byte sectors keeps its sector size.
    const std::string disk4k = FixturePath("drives-gpt4k.img");
    ASSERT_TRUE(Drives.Mount(disk4k));
    const TDriveInfo& k4 = Drives.List[NumberOf(disk4k)];
    EXPECT_EQ(k4.BytesPerSector, 4096);
    ASSERT_EQ(k4.Volumes.size(), 3u);
    EXPECT_EQ(Drives.List[k4.Volumes[0]].FirstSector, 256);
    EXPECT_EQ(Drives.List[k4.Volumes[0]].FileSystem, fsExt4);
    EXPECT_EQ(Drives.List[k4.Volumes[1]].FirstSector, 3328);
    EXPECT_EQ(Drives.List[k4.Volumes[2]].FirstSector, 7424);  // the free end
    EXPECT_EQ(Drives.List[k4.Volumes[2]].ReceivedType, rtByUnallocatedSpace);

    // A bare volume image is a volume.
    const std::string volume = dir + "/ntfs.img";
    std::vector<uint8_t> bytes(16 << 20);
    std::ifstream in(path, std::ios::binary);
    in.seekg(39 << 20);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    WriteWholeFile(volume, bytes);
    ASSERT_TRUE(Drives.Mount(volume));
    const TDriveInfo& v = Drives.List[NumberOf(volume)];
    EXPECT_EQ(v.FileSystem, fsNTFS);
    EXPECT_TRUE(v.DriveTypes.Contains(dtVolume));
    EXPECT_FALSE(TDrives::IsPhysical(v));

    // A zero-filled image is a disk that is all unallocated space.
    const std::string zeros = dir + "/zeros.img";
    WriteWholeFile(zeros, std::vector<uint8_t>(16 << 20, 0));
    ASSERT_TRUE(Drives.Mount(zeros));
    const std::vector<int32_t> gaps = Drives.List[NumberOf(zeros)].Volumes;
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(Drives.List[gaps[0]].ReceivedType, rtByUnallocatedSpace);
    EXPECT_EQ(Drives.List[gaps[0]].FirstSector, 0);
    EXPECT_EQ(Drives.List[gaps[0]].SectorsCount, (16 << 20) / 512);
}

// A whole-disk image cut short lists the partition that starts past its end:
// unrecognised, captioned as such, and damaged for that reason. A table
// claiming an enormous extent there makes nothing read or allocate by it.
TEST_F(DiskImages, CutWholeDiskListsThePartitionPastItsEnd)
{
    Lang_e_Drives[16] = "Local disk %d";
    const std::vector<uint8_t> whole = ReadFile(FixturePath("drives-gpt.img"));
    for (const bool enormous : {false, true}) {
        SCOPED_TRACE(enormous ? "enormous" : "as written");
        ResetDrives();
        std::vector<uint8_t> head(whole.begin(), whole.begin() + (36 << 20));  // partition 4 starts at 39 MiB
        if (enormous) {
            const int64_t last = (int64_t(1) << 40) - 1;
            WriteBufferValue(head, 512 + 48, 8, last);         // the header's last usable sector
            WriteBufferValue(head, 1024 + 3 * 128 + 40, 8, last);  // partition 4 ends there
            const auto arrayBytes = uInt(ReadBufferValue(head, boLittleEndian, 512 + 80, 4) *
                                         ReadBufferValue(head, boLittleEndian, 512 + 84, 4));
            WriteBufferValue(head, 512 + 88, 4, crc32(0, head.data() + 1024, arrayBytes));
            WriteBufferValue(head, 512 + 16, 4, 0);
            WriteBufferValue(head, 512 + 16, 4, crc32(0, head.data() + 512, 92));
        }
        const std::string path = dir + (enormous ? "/cut-enormous.img" : "/cut.img");
        ASSERT_TRUE(WriteWholeFile(path, head));
        ASSERT_TRUE(Drives.Mount(path));
        const int32_t n = NumberOf(path);
        ASSERT_GE(n, 0);
        const TDriveInfo* past = nullptr;
        for (const int32_t v : Drives.List[n].Volumes)
            if (Drives.List[v].FirstSector == 79872) past = &Drives.List[v];
        ASSERT_NE(past, nullptr);
        EXPECT_EQ(past->FileSystem, fsUnknown);
        EXPECT_EQ(past->SectorsCount, enormous ? (int64_t(1) << 40) - 79872 : 32768);
        EXPECT_TRUE(TDrives::IsMounted(*past));
        EXPECT_EQ(past->Caption.rfind("Local disk ", 0), 0u) << past->Caption;
        const TDamageReport damage = GetDriveDamage(*past);
        EXPECT_TRUE(damage.Damaged);
        EXPECT_NE(damage.Reason.find("partition lies past the end of its source"), std::string::npos)
            << damage.Reason;
        // The partition the cut runs through reaches past the end; it does not lie past it.
        for (const int32_t v : Drives.List[n].Volumes)
            if (Drives.List[v].FirstSector == 55296) {
                EXPECT_NE(GetDriveDamage(Drives.List[v]).Reason.find("partition reaches past the end"),
                          std::string::npos);
            }
    }
}

TEST_F(DiskImages, VMwareDescriptorExtents)
{
    const std::string path = dir + "/disk.vmdk";
    const std::string text =
        "# Disk DescriptorFile\nversion=1\nCID=fffffffe\ncreateType=\"twoGbMaxExtentSparse\"\n\n"
        "# Extent description\n"
        "RW 4192256 SPARSE \"disk-s001.vmdk\"\n"
        "RW 2048 SPARSE \"disk-s002.vmdk\"\n"
        "RW 100 SPARSE \"../outside.vmdk\"\n"
        "RW 100 FLAT \"/etc/passwd\" 0\n"
        "RW lots SPARSE \"disk-s003.vmdk\"\n"
        "RW 9223372036854775807 SPARSE \"disk-huge.vmdk\"\n"
        "RW -5 FLAT \"disk-neg.vmdk\" 0\n"
        "RW 512 SPARSE \"disk-s004.vmdk\"\n"
        "RW 64 FLAT \"disk-flat.vmdk\" 2048\n"
        "RDONLY 32 VMFS \"disk-vmfs.vmdk\"\n"
        "RW 16 ZERO\n"
        "RW 8 FLAT \"disk-bad-offset.vmdk\" x12\n"
        "RW 8 SESPARSE \"disk-se.vmdk\"\n"
        "RW 8 FLAT\n"
        "\n"
        "RW 512 SPARSE \"after-the-section.vmdk\"\n";
    WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
    TVMwareInfo info;
    using T = TVMwareExtentType;
    struct Expected { int64_t sectors; T type; std::string file; int64_t fileSector; };
    // Extents that cannot be read keep their place, so that those after them stay where they are.
    const Expected expected[] = {
        {4192256, T::Sparse, "disk-s001.vmdk", 0}, {2048, T::Sparse, "disk-s002.vmdk", 0},
        {100, T::Unknown, "", 0},                  {100, T::Unknown, "", 0},
        {512, T::Sparse, "disk-s004.vmdk", 0},     {64, T::Flat, "disk-flat.vmdk", 2048},
        {32, T::Flat, "disk-vmfs.vmdk", 0},        {16, T::Zero, "", 0},
        {8, T::Unknown, "disk-bad-offset.vmdk", 0}, {8, T::Unknown, "disk-se.vmdk", 0},
    };
    int64_t total = 0;
    for (const Expected& e : expected) total += e.sectors;
    EXPECT_EQ(ParseVMwareDescriptor(path, info), total * 512);
    ASSERT_EQ(info.Files.size(), std::size(expected));
    int64_t start = 0;
    for (size_t k = 0; k < info.Files.size(); ++k) {
        SCOPED_TRACE(k);
        const TVMwareFile& f = info.Files[k];
        EXPECT_EQ(f.StartingSector, start);
        EXPECT_EQ(f.SectorsCount, expected[k].sectors);
        EXPECT_EQ(f.Type, expected[k].type);
        EXPECT_EQ(f.strPath, expected[k].file.empty() ? "" : dir + "/" + expected[k].file);
        EXPECT_EQ(f.FileSector, expected[k].fileSector);
        start += f.SectorsCount;
    }
}

// A descriptor over flat and zero extents reads each file at its offset; the
// extents' files stay open while reads go from one to the other.
TEST_F(DiskImages, FlatAndZeroExtentsReadTheirFilesAtTheirOffsets)
{
    const std::vector<uint8_t> a = MixedBytes(4 << 20), b = MixedBytes(3 << 20);
    WriteWholeFile(dir + "/a.bin", a);
    std::vector<uint8_t> reversedB(b.rbegin(), b.rend());
    WriteWholeFile(dir + "/b.bin", reversedB);
    const std::string path = dir + "/flat.vmdk";
    const std::string text =
        "# Disk DescriptorFile\nversion=1\ncreateType=\"custom\"\n\n# Extent description\n"
        "RW 2048 FLAT \"a.bin\" 4096\n"  // a, from 2 MiB on
        "RW 1024 ZERO\n"
        "RW 2048 FLAT \"b.bin\" 0\n"
        "RW 2048 FLAT \"a.bin\" 0\n"
        "RW 2048 FLAT \"b.bin\" 5120\n"  // only 1024 sectors of b.bin are left there
        "\n# The Disk Data Base\n";
    WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
    std::map<std::string, int> opens;
    SetBlockSourceOpener([&](const std::string& p) {
        ++opens[p];
        return OpenFileBlockSource(p);
    });
    ASSERT_TRUE(Drives.Mount(path));
    const int32_t n = NumberOf(path);
    ASSERT_GE(n, 0);
    EXPECT_EQ(Drives.List[n].SectorsCount, 2048 + 1024 + 2048 + 2048 + 2048);

    std::vector<uint8_t> expected;
    auto append = [&](const std::vector<uint8_t>& from, int64_t sector, int64_t count) {
        expected.insert(expected.end(), from.begin() + sector * 512, from.begin() + (sector + count) * 512);
    };
    append(a, 4096, 2048);
    expected.resize(expected.size() + 1024 * 512, 0);
    append(reversedB, 0, 2048);
    append(a, 0, 2048);
    append(reversedB, 5120, 1024);
    expected.resize(expected.size() + 1024 * 512, 0);
    CloseDeviceHandles();
    opens.clear();
    EXPECT_TRUE(ReadDrive(n) == expected);
    // Reads crossing from one file to the other open neither again.
    TDriveInfo& d = Drives.List[n];
    std::vector<uint8_t> buf(64 * 512);
    TReadReport report;
    for (int round = 0; round < 4; ++round)
        for (const int64_t sector : {int64_t(5100), int64_t(7150)}) {
            EXPECT_EQ(ReadSectors(&d, sector, 64, buf.data(), &report), 64 * 512);
            EXPECT_TRUE(std::equal(buf.begin(), buf.end(), expected.begin() + sector * 512));
        }
    EXPECT_EQ(opens[dir + "/a.bin"], 1);
    EXPECT_EQ(opens[dir + "/b.bin"], 1);
    // The zero extent is real zeros; the flat file that ends early is damage.
    EXPECT_EQ(ReadSectors(&d, 2040, 16, buf.data(), &report), 8 * 512);
    EXPECT_FALSE(report.Damaged());
    EXPECT_EQ(ReadSectors(&d, 9200, 16, buf.data(), &report), 0);
    EXPECT_EQ(report.UnreadableBytes, 16 * 512);
    SetBlockSourceOpener({});
}

// VMDKs that qemu-img made read back as the raw disk they were made from, with
// the same partitions.
TEST_F(DiskImages, QemuVmdkReadsAsTheRawDisk)
{
    if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
    const std::string raw = FixturePath("drives-mbr.img");
    const std::vector<uint8_t> expected = ReadFile(raw);
    auto partitions = [](int32_t n) {
        std::vector<std::tuple<int64_t, int64_t, TFileSystem>> list;
        for (int32_t v : Drives.List[n].Volumes)
            list.emplace_back(Drives.List[v].FirstSector, Drives.List[v].SectorsCount, Drives.List[v].FileSystem);
        return list;
    };
    ASSERT_TRUE(Drives.Mount(raw));
    const auto rawPartitions = partitions(NumberOf(raw));
    EXPECT_EQ(rawPartitions.size(), 3u);

    for (const char* subformat : {"monolithicSparse", "twoGbMaxExtentSparse", "monolithicFlat"}) {
        SCOPED_TRACE(subformat);
        const std::string vmdk = dir + "/" + subformat + ".vmdk";
        std::string out;
        ASSERT_TRUE(RunCommand("qemu-img convert -f raw -O vmdk -o subformat=" + std::string(subformat) + " " + raw +
                                   " " + vmdk,
                               out));
        ASSERT_TRUE(Drives.Mount(vmdk));
        const int32_t n = NumberOf(vmdk);
        ASSERT_GE(n, 0);
        EXPECT_TRUE(Drives.List[n].DriveTypes.Contains(dtVMWare));
        EXPECT_EQ(Drives.List[n].SectorsCount * 512, int64_t(expected.size()));
        EXPECT_TRUE(ReadDrive(n) == expected);
        EXPECT_EQ(partitions(n), rawPartitions);
    }
    // The flat extent on its own is the raw disk.
    const std::string flat = dir + "/monolithicFlat-flat.vmdk";
    ASSERT_TRUE(Drives.Mount(flat));
    EXPECT_EQ(partitions(NumberOf(flat)), rawPartitions);

    // Compressed grains are refused rather than read as sectors.
    const std::string stream = dir + "/stream.vmdk";
    std::string out;
    ASSERT_TRUE(RunCommand("qemu-img convert -f raw -O vmdk -o subformat=streamOptimized " + raw + " " + stream, out));
    EXPECT_FALSE(Drives.Mount(stream));
}

// A grain-directory entry of 0 leaves its grain table unallocated.
TEST_F(DiskImages, EmptyGrainDirectoryEntry)
{
    if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
    const std::string raw = dir + "/small.raw";
    std::vector<uint8_t> bytes(4 << 20, 0xAB);  // every grain allocated
    WriteWholeFile(raw, bytes);
    const std::string vmdk = dir + "/small.vmdk";
    std::string out;
    ASSERT_TRUE(RunCommand("qemu-img convert -f raw -O vmdk " + raw + " " + vmdk, out));
    std::vector<uint8_t> file = ReadFile(vmdk);
    const int64_t directory = ReadBufferValue(file, boLittleEndian, 56, 8) * 512;
    WriteBufferValue(file, directory, 4, 0);  // the table of the first 32 MiB
    WriteWholeFile(vmdk, file);

    ASSERT_TRUE(Drives.Mount(vmdk));
    TDriveInfo& d = Drives.List[NumberOf(vmdk)];
    std::vector<uint8_t> back(4 << 20, 0xCC);
    TReadReport report;
    EXPECT_EQ(ReadSectors(&d, 0, d.SectorsCount, back.data(), &report), 0);
    EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(report.Damaged());  // unallocated, not unreadable
}

// A grain written as zeros may be marked as such in its table entry; it reads
// as zeros, not as the header sectors the mark would point at.
TEST_F(DiskImages, ZeroedGrainMarksReadAsZeros)
{
    if (!HaveTool("qemu-img") || !HaveTool("qemu-io")) GTEST_SKIP() << "qemu-img or qemu-io is not installed";
    const std::string vmdk = dir + "/zeroed.vmdk";
    std::string out;
    ASSERT_TRUE(RunCommand("qemu-img create -q -f vmdk -o zeroed_grain=on " + vmdk + " 4M", out));
    ASSERT_TRUE(RunCommand("qemu-io -c 'write -P 0xab 0 1M' -c 'write -z 0 64k' " + vmdk, out));
    ASSERT_TRUE(Drives.Mount(vmdk));
    const std::vector<uint8_t> back = ReadDrive(NumberOf(vmdk));
    ASSERT_EQ(back.size(), size_t(4 << 20));
    EXPECT_TRUE(std::all_of(back.begin(), back.begin() + 65536, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(back.begin() + 65536, back.begin() + (1 << 20), [](uint8_t b) { return b == 0xab; }));
    EXPECT_TRUE(std::all_of(back.begin() + (1 << 20), back.end(), [](uint8_t b) { return b == 0; }));
}

// A small file whose grain directory fills it, every entry naming one table of
// alternating unallocated and allocated grains: a disk of half a terabyte and a
// quarter of a million tables. A table maps one stretch of the disk: the first
// entry's stretch reads it, the others are damage, read as unreadable. Memory
// stays that of the kept tables, and a scan ends after the stretch that holds data.
TEST_F(DiskImages, GrainBombMountsInBoundedMemory)
{
    constexpr int64_t kSize = 1 << 20, kDirectory = 8, kTable = 4, kGrain = 8;
    constexpr int64_t kEntries = (kSize - kDirectory * 512 - 4096) / 4;
    constexpr int64_t kCapacity = kEntries * 512 * kGrain;
    std::vector<uint8_t> file(kSize, 0);
    WriteBufferValue(file, 0, 4, 0x564D444B);
    WriteBufferValue(file, 4, 4, 1);
    WriteBufferValue(file, 8, 4, 3);
    WriteBufferValue(file, 12, 8, kCapacity);
    WriteBufferValue(file, 20, 8, kGrain);
    WriteBufferValue(file, 44, 4, 512);
    WriteBufferValue(file, 56, 8, kDirectory);
    WriteBufferValue(file, 64, 8, 16);
    for (int64_t k = 0; k < 512; ++k) WriteBufferValue(file, kTable * 512 + 4 * k, 4, k & 1);
    for (int64_t k = 0; k < kEntries; ++k) WriteBufferValue(file, kDirectory * 512 + 4 * k, 4, kTable);
    const std::string path = dir + "/grainbomb.vmdk";
    WriteWholeFile(path, file);

    ASSERT_TRUE(Drives.Mount(path));
    TDriveInfo& d = Drives.List[NumberOf(path)];
    EXPECT_EQ(d.SectorsCount, kCapacity);
    // In the first table's stretch every odd grain is the file's sectors 1 to 8.
    const std::vector<uint8_t> grainData(file.begin() + 512, file.begin() + 512 + kGrain * 512);
    std::vector<uint8_t> buf(2 * kGrain * 512);
    TReadReport report;
    uint64_t seed = 5;
    constexpr int64_t kPairsPerTable = 512 / 2;
    for (int k = 0; k < 2000; ++k) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        const int64_t pair = k < 100 ? k % kPairsPerTable : int64_t((seed >> 20) % uint64_t(kCapacity / (2 * kGrain)));
        const bool first = pair < kPairsPerTable;
        ASSERT_EQ(ReadSectors(&d, pair * 2 * kGrain, 2 * kGrain, buf.data(), &report), first ? kGrain * 512 : 0) << pair;
        EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + kGrain * 512, [](uint8_t b) { return b == 0; }));
        if (first) EXPECT_TRUE(std::equal(grainData.begin(), grainData.end(), buf.begin() + kGrain * 512)) << pair;
        EXPECT_EQ(report.Damaged(), !first) << pair;
    }
    EXPECT_EQ(SectorsStored(&d, d.SectorsCount), 512 * kGrain);
    // 256 kept tables of 2 KiB at most, whatever the disk's size.
    EXPECT_LE(GrainTableCacheBytes(), 1 << 20);
}

// A sparse image stores data up to its last allocated grain: a scan ends there.
// A grain table entry that points into the header or the descriptor names no
// grain: reading it is damage, never the descriptor's text.
TEST_F(DiskImages, SparseImagesStoreUpToTheirLastGrain)
{
    const std::string vmdk = dir + "/tail.vmdk", bent = dir + "/bent/tail.vmdk";
    std::string out;
    ASSERT_TRUE(RunCommand("qemu-img create -q -f vmdk " + vmdk + " 8M", out));
    ASSERT_TRUE(RunCommand("qemu-io -c 'write -P 0xcd 1M 64k' " + vmdk, out));
    // A copy whose grain table entry of the written grain is 1 (the descriptor's first sector).
    std::vector<uint8_t> file = ReadWholeFile(vmdk);
    const int64_t directory = ReadBufferValue(file, boLittleEndian, 56, 8);
    const int64_t table = ReadBufferValue(file, boLittleEndian, directory * 512, 4);
    const int64_t entry = table * 512 + 4 * ((1 << 20) / 65536);
    ASSERT_GT(ReadBufferValue(file, boLittleEndian, entry, 4), 1);
    WriteBufferValue(file, entry, 4, 1);
    std::filesystem::create_directories(dir + "/bent");
    WriteWholeFile(bent, file);

    ASSERT_TRUE(Drives.Mount(vmdk));
    TDriveInfo& sound = Drives.List[NumberOf(vmdk)];
    EXPECT_EQ(SectorsStored(&sound, sound.SectorsCount), ((1 << 20) + 65536) / 512);
    EXPECT_EQ(SectorsStored(&sound, 2100), 2100);  // a bound inside the grain
    EXPECT_EQ(SectorsStored(&sound, 2048), 0);     // nothing before it

    ASSERT_TRUE(Drives.Mount(bent));
    TDriveInfo& d = Drives.List[NumberOf(bent)];
    std::vector<uint8_t> buf(65536);
    TReadReport report;
    EXPECT_EQ(ReadSectors(&d, (1 << 20) / 512, 128, buf.data(), &report), 0);
    EXPECT_TRUE(report.Damaged());
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(SectorsStored(&d, d.SectorsCount), 0);
}

// Sparse headers whose sizes cannot be right are refused; nothing is sized by them.
TEST_F(DiskImages, DamagedSparseHeadersAreRefused)
{
    struct Case {
        const char* name;
        int64_t capacity, grainSize, directory;
        bool header, grains;
    } cases[] = {
        {"sound", 4096, 128, 1, true, true},
        {"huge capacity", int64_t(1) << 50, 128, 1, false, false},
        {"grain size not a power of two", 4096, 100, 1, false, false},
        {"directory past the file", 4096, 128, 1 << 20, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file(8192, 0);
        WriteBufferValue(file, 0, 4, 0x564D444B);  // "KDMV"
        WriteBufferValue(file, 12, 8, c.capacity);
        WriteBufferValue(file, 20, 8, c.grainSize);
        WriteBufferValue(file, 56, 8, c.directory);
        WriteBufferValue(file, 512, 4, 2);  // the directory's one table at sector 2, all grains unallocated
        const std::string path = dir + "/sparse.vmdk";
        WriteWholeFile(path, file);
        TVMwareInfo info;
        EXPECT_EQ(ReadVMwareSparseHeader(path, info) > 0, c.header);
        if (c.header) {
            EXPECT_EQ(TDrives::LoadVMwareGrainDirectory(info.Files[0]), c.grains);
        }
        EXPECT_EQ(Drives.Mount(path), c.header);
        ResetDrives();
    }
}

// A whole disk saved packed mounts again as a disk whose partitions read
// through the image's block table.
TEST_F(DiskImages, PackedWholeDiskKeepsItsPartitions)
{
    const std::string path = FixturePath("drives-gpt4k.img");
    ASSERT_TRUE(Drives.Mount(path));
    const int32_t src = NumberOf(path);
    const TDriveInfo& disk = Drives.List[src];
    ASSERT_EQ(disk.BytesPerSector, 4096);
    ASSERT_TRUE(Drives.Save(src, 0, disk.SectorsCount, dir + "/whole", true)) << Drives.LastSaveError;
    EXPECT_LT(FileSize(dir + "/whole.dsk"), FileSize(path) / 4);

    // The copy holds the disk's bytes; its GPT at byte 4096 gives it 4096-byte sectors again.
    ASSERT_TRUE(Drives.Mount(dir + "/whole.dsk"));
    const TDriveInfo& copy = Drives.List[NumberOf(dir + "/whole.dsk")];
    EXPECT_TRUE(copy.Details().DiskImage.Compressed);
    EXPECT_EQ(copy.BytesPerSector, 4096);
    ASSERT_EQ(copy.Volumes.size(), 3u);  // the two partitions and the free end
    EXPECT_EQ(Drives.List[copy.Volumes[0]].FileSystem, fsExt4);
    EXPECT_TRUE(Drives.List[copy.Volumes[1]].FileSystem == fsFAT12 ||
                Drives.List[copy.Volumes[1]].FileSystem == fsFAT16);
}

// Whole-disk images with damaged tables and boot sectors mount without a crash.
TEST_F(DiskImages, DamagedDisksMount)
{
    const std::string source = FixturePath("drives-mbr.img");
    std::vector<uint8_t> head(1 << 20);
    {
        std::ifstream in(source, std::ios::binary);
        in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    }
    uint32_t seed = 99;
    for (int round = 0; round < 12; ++round) {
        std::vector<uint8_t> damaged = head;
        for (int k = 0; k < 200; ++k) {
            seed = seed * 1103515245u + 12345u;
            damaged[(seed >> 4) % 4096] = static_cast<uint8_t>(seed >> 24);
        }
        const std::string path = dir + "/damaged" + std::to_string(round) + ".img";
        WriteWholeFile(path, damaged);
        std::filesystem::resize_file(path, 96 << 20);
        EXPECT_TRUE(Drives.Mount(path));
        for (const TDriveInfo& d : Drives.List) {
            EXPECT_GE(d.FirstSector, 0);
            EXPECT_GE(d.SectorsCount, 0);
        }
        ResetDrives();
    }
}

// What the bench verbs and the window take as a bare volume: a file too small
// to hold a sector is refused, and bytes of no known file system stay unknown
// instead of being analysed as an empty volume.
TEST_F(DiskImages, ImageVolumesThatHoldNothingAreNotVolumes)
{
    const std::string dir = MakeTempDir("volumes");
    TDriveInfo d;
    ASSERT_TRUE(WriteWholeFile(dir + "/one.bin", {0}));
    EXPECT_FALSE(DescribeImageVolume(dir + "/one.bin", d));
    ASSERT_TRUE(WriteWholeFile(dir + "/empty.bin", {}));
    EXPECT_FALSE(DescribeImageVolume(dir + "/empty.bin", d));
    EXPECT_FALSE(DescribeImageVolume(dir + "/missing.bin", d));
    std::vector<uint8_t> noise(1 << 20);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    ASSERT_TRUE(WriteWholeFile(dir + "/noise.bin", noise));
    ASSERT_TRUE(DescribeImageVolume(dir + "/noise.bin", d));
    EXPECT_EQ(d.FileSystem, fsUnknown);
    ASSERT_TRUE(DescribeImageVolume(FixturePath("ntfs-basic.img"), d));
    EXPECT_EQ(d.FileSystem, fsNTFS);
}

// A disk cut by split into three parts mounts from its first part as the whole
// disk: the same size, the same partitions, the same bytes. A missing or short
// middle part is named, and its sectors fail their reads instead of reading
// as zeros, while the parts after it keep their places.
TEST_F(DiskImages, SplitImageMountsAsOneDisk)
{
    const std::string whole = FixturePath("empty-volumes.img");
    std::vector<std::string> parts;
    for (const char* suffix : {".001", ".002", ".003"}) parts.push_back(FixturePath("empty-volumes.img" + std::string(suffix)));
    for (const std::string& p : parts) ASSERT_FALSE(p.empty());
    ASSERT_TRUE(Drives.Mount(whole));
    std::vector<std::pair<int64_t, TFileSystem>> expected;
    for (int32_t v : Drives.List[0].Volumes) expected.emplace_back(Drives.List[v].FirstSector, Drives.List[v].FileSystem);
    ASSERT_GE(expected.size(), 6u);
    const std::vector<uint8_t> wholeBytes = ReadDrive(0);

    ResetDrives();
    ASSERT_TRUE(Drives.Mount(parts[0]));
    EXPECT_TRUE(messages.empty());
    const int32_t n = NumberOf(parts[0]);
    ASSERT_GE(n, 0);
    EXPECT_EQ(Drives.List[n].SectorsCount * 512, FileSize(whole));
    std::vector<std::pair<int64_t, TFileSystem>> listed;
    for (int32_t v : Drives.List[n].Volumes) listed.emplace_back(Drives.List[v].FirstSector, Drives.List[v].FileSystem);
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(ReadDrive(n) == wholeBytes);

    // The same parts, the middle one missing, then cut to half its length.
    const int64_t partSize = FileSize(parts[0]);
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing part" : "short part");
        ResetDrives();
        messages.clear();
        const std::string folder = MakeTempDir("split");
        for (const std::string& p : parts) {
            const std::string copy = folder + "/" + std::filesystem::path(p).filename().string();
            if (p == parts[1] && missing) continue;
            std::filesystem::copy_file(p, copy);
            if (p == parts[1]) std::filesystem::resize_file(copy, partSize / 2);
        }
        ASSERT_TRUE(Drives.Mount(folder + "/empty-volumes.img.001"));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], std::string(missing ? "Missing part: " : "Short part: ") + "empty-volumes.img.002");
        TDriveInfo& disk = Drives.List[NumberOf(folder + "/empty-volumes.img.001")];
        EXPECT_EQ(disk.SectorsCount * 512, FileSize(whole));
        // The last sector of the middle part fails; the first sector of the last part reads as in the whole disk.
        std::vector<uint8_t> sector(512);
        TReadReport report;
        EXPECT_EQ(ReadSectors(&disk, 2 * partSize / 512 - 1, 1, sector.data(), &report), 0);
        EXPECT_TRUE(report.Damaged());
        EXPECT_EQ(ReadSectors(&disk, 2 * partSize / 512, 1, sector.data(), &report), 512);
        EXPECT_TRUE(std::equal(sector.begin(), sector.end(), wholeBytes.begin() + 2 * partSize));
        // Volumes of the last part are still found at their places.
        bool ext4 = false;
        for (int32_t v : disk.Volumes) ext4 = ext4 || Drives.List[v].FileSystem == fsExt4;
        EXPECT_TRUE(ext4);
    }
}
