#include "engine/discovery/e_uDrivesFill.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "foundation/uCommonLanguage.h"
#include "engine/drives/e_uPartitionTables.h"
#include "engine/drives/e_uRaidLayouts.h"
#include "tests/engine/DriveTestSupport.h"
#include "tests/support/Fixtures.h"
#include "engine/ext/e_uExtX.h"
#include "engine/fat/e_uFAT.h"
#include "engine/ntfs/e_uNTFS.h"

namespace {
int64_t FileSize(const std::string& path) { return int64_t(std::filesystem::file_size(path)); }

const TDriveInfo* Find(const TDrives& drives, const std::string& device, int64_t first)
{
    for (const TDriveInfo& d : drives.List)
        if (d.Drive == device && d.FirstSector == first && !TDrives::IsPhysical(d)) return &d;
    return nullptr;
}

const TDriveInfo* FindDisk(const TDrives& drives, const std::string& device)
{
    for (const TDriveInfo& d : drives.List)
        if (d.Drive == device && TDrives::IsPhysical(d)) return &d;
    return nullptr;
}

// Starts of the volumes listed on a disk, sorted.
std::vector<int64_t> VolumeStarts(const TDrives& drives, const std::string& device)
{
    std::vector<int64_t> starts;
    for (const TDriveInfo& d : drives.List)
        if (d.Drive == device && !TDrives::IsPhysical(d)) starts.push_back(d.FirstSector);
    std::sort(starts.begin(), starts.end());
    return starts;
}

class DrivesFill : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDrives();
        Lang_e_Drives[6] = "Local disk";
        Lang_e_Drives[16] = "Local disk %d";
        Lang_e_Drives[18] = "Disk %d";
        Lang_e_Drives[23] = "Unallocated space %d";
        Lang_e_Drives[32] = "System partition %d";
        mbr = FixturePath("drives-mbr.img");
        gpt = FixturePath("drives-gpt.img");
        gpt4k = FixturePath("drives-gpt4k.img");
    }
    void TearDown() override { ResetDrives(); }
    std::string mbr, gpt, gpt4k;
};
}  // namespace

// Each disk, its partitions, its gaps of 8 MiB or more and their file systems;
// a mounted volume is listed once, as the partition of its disk.
TEST_F(DrivesFill, DisksPartitionsGapsAndMountedVolume)
{
    TFakeDeviceSource source;
    source.Disks = {ImageAsDisk(mbr, FileSize(mbr)), ImageAsDisk(gpt, FileSize(gpt)),
                    ImageAsDisk(gpt4k, FileSize(gpt4k), 4096)};
    source.Disks[1].Model = "Fixture GPT disk";
    source.Disks[1].Serial = "SN-42";
    TSysPartition p3;
    p3.DevicePath = "/dev/fake-gpt3";
    p3.Major = 259, p3.Minor = 3, p3.Start512 = 55296, p3.Size512 = 24576;
    source.Disks[1].Partitions = {p3};
    TSysMount mount;
    mount.Major = 259, mount.Minor = 3, mount.MountPoint = "/mnt/data", mount.FileSystemType = "ext4";
    source.Mounts = {mount};
    TScopedDeviceSource scoped(source);

    std::vector<int32_t> announced;
    Drives.OnAdded = [&](int32_t n) { announced.push_back(n); };
    Drives.Fill();
    ASSERT_EQ(announced.size(), size_t(Drives.Count()));

    // The mounted ext4 volume, re-pointed to its disk.
    const TDriveInfo* data = Find(Drives, gpt, 55296);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->ReceivedType, rtBySystemAndMBR);
    EXPECT_EQ(data->DriveLetter, "/mnt/data");
    EXPECT_EQ(data->FileSystem, fsExt4);
    EXPECT_EQ(std::count_if(Drives.List.begin(), Drives.List.end(),
                            [&](const TDriveInfo& d) { return d.Drive == gpt && d.FirstSector == 55296; }),
              1);

    struct Expect {
        const std::string* disk;
        int64_t first;
        TFileSystem fs;
        TReceivedType received;
    } expects[] = {
        {&mbr, 2048, fsFAT16, rtByMBR},
        {&mbr, 45056, fsExt4, rtByMBR},
        {&mbr, 69632, fsExt2, rtByMBR},                 // ext2 in the gap after the logical partition
        {&gpt, 2048, FileSystemByMBRType(0), rtByMBR},  // EFI: FAT, checked below
        {&gpt, 22528, fsUnknown, rtByUnallocatedSpace},  // the reserved partition's room
        {&gpt, 79872, fsNTFS, rtByMBR},
        {&gpt, 112640, fsUnknown, rtByUnallocatedSpace},
        {&gpt4k, 256, fsExt4, rtByMBR},
        {&gpt4k, 3328, fsFAT12, rtByMBR},
        {&gpt4k, 7424, fsUnknown, rtByUnallocatedSpace},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(*e.disk + " @" + std::to_string(e.first));
        const TDriveInfo* d = Find(Drives, *e.disk, e.first);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->ReceivedType, e.received);
        if (e.fs != fsUnknown || e.received == rtByUnallocatedSpace) {
            EXPECT_EQ(d->FileSystem, e.fs);
        }
        EXPECT_EQ(d->DefaultSystem, d->FileSystem);
        EXPECT_EQ(d->BytesPerSector, *e.disk == gpt4k ? 4096 : 512);
    }
    const TDriveInfo* efi = Find(Drives, gpt, 2048);
    EXPECT_TRUE(efi->FileSystem == fsFAT12 || efi->FileSystem == fsFAT16);
    EXPECT_TRUE(efi->PartitionType.Contains(ptEFI));
    EXPECT_EQ(efi->Caption.rfind("System partition 0", 0), 0u);
    // A file system found at a gap's start takes the gap up to the next listed
    // drive; the unlisted 5 MiB partition lies inside it.
    EXPECT_EQ(Find(Drives, mbr, 69632)->SectorsCount, 196608 - 69632);
    EXPECT_EQ(Find(Drives, gpt, 22528)->Caption, "Unallocated space 0");
    EXPECT_EQ(Find(Drives, gpt, 79872)->Caption, "Local disk 3 (gptntfs)");
    EXPECT_EQ(data->Caption, "Local disk (/mnt/data)");

    // Nothing else: no reserved partition, no 5 MiB partition, no gap below 8 MiB.
    EXPECT_EQ(VolumeStarts(Drives, mbr), (std::vector<int64_t>{2048, 45056, 69632}));
    EXPECT_EQ(VolumeStarts(Drives, gpt), (std::vector<int64_t>{2048, 22528, 55296, 79872, 112640}));
    EXPECT_EQ(VolumeStarts(Drives, gpt4k), (std::vector<int64_t>{256, 3328, 7424}));

    // The disks themselves, last, with their volumes.
    const TDriveInfo* disk = FindDisk(Drives, gpt);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->Caption, "Fixture GPT disk");
    EXPECT_EQ(disk->Details().Serial, "SN-42");
    EXPECT_EQ(disk->DriveLetter, "1");
    EXPECT_EQ(disk->SectorsCount, FileSize(gpt) / 512);
    EXPECT_EQ(disk->Volumes.size(), 5u);
    for (int32_t n : disk->Volumes) EXPECT_EQ(Drives.List[n].Drive, gpt);
    EXPECT_EQ(FindDisk(Drives, gpt4k)->BytesPerSector, 4096);
    EXPECT_EQ(FindDisk(Drives, mbr)->Caption.rfind("Disk 1 (", 0), 0u);
}

// A disk attached while the program runs is one new node, also when it comes
// first in the kernel's list (a loop device before the system disk): the
// disks already listed are known by their name, serial and size, not by their
// place. A disk that goes takes its drives with it.
TEST_F(DrivesFill, DeviceArrivalAndRemovalKeepOneNodePerDisk)
{
    TFakeDeviceSource source;
    TSysDisk system = ImageAsDisk(gpt, FileSize(gpt));
    system.Serial = "S1";
    source.Disks = {system};
    TScopedDeviceSource scoped(source);
    Drives.Fill();
    const int32_t before = Drives.Count();
    ASSERT_NE(FindDisk(Drives, gpt), nullptr);
    const std::string systemCaption = FindDisk(Drives, gpt)->Caption;
    EXPECT_EQ(systemCaption.rfind("Disk 1 (", 0), 0u);

    TSysDisk loop = ImageAsDisk(mbr, FileSize(mbr));
    loop.BackingFile = "/images/x.img";
    source.Disks = {loop, system};
    std::vector<int32_t> announced;
    std::vector<int32_t> deleted;
    Drives.OnAdded = [&](int32_t n) { announced.push_back(n); };
    Drives.OnDeleted = [&](int32_t n) { deleted.push_back(n); };
    Drives.DeviceInserted();
    auto disks = [&] {
        std::vector<std::string> captions;
        for (const TDriveInfo& d : Drives.List)
            if (TDrives::IsPhysical(d)) captions.push_back(d.Drive + " " + d.Caption);
        return captions;
    };
    ASSERT_EQ(disks().size(), 2u) << ::testing::PrintToString(disks());
    const TDriveInfo* added = FindDisk(Drives, mbr);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->Caption.rfind("Disk 2 (", 0), 0u) << added->Caption;
    EXPECT_EQ(FindDisk(Drives, gpt)->Caption, systemCaption);
    EXPECT_TRUE(deleted.empty());
    const int32_t withLoop = Drives.Count();
    EXPECT_EQ(size_t(withLoop - before), announced.size());
    EXPECT_EQ(added->Volumes.size(), size_t(withLoop - before - 1));

    // Nothing new: nothing added.
    Drives.DeviceInserted();
    EXPECT_EQ(Drives.Count(), withLoop);

    // Another image on the same loop device is another disk.
    source.Disks[0].BackingFile = "/images/y.img";
    Drives.DeviceInserted();
    EXPECT_EQ(Drives.Count(), withLoop);
    EXPECT_EQ(deleted.size(), size_t(withLoop - before));

    // Detached: every drive read from it goes, the system disk and its volumes stay.
    source.Disks = {system};
    deleted.clear();
    Drives.DeviceInserted();
    EXPECT_EQ(Drives.Count(), before);
    EXPECT_EQ(deleted.size(), size_t(withLoop - before));
    for (const TDriveInfo& d : Drives.List) EXPECT_NE(d.Drive, mbr) << d.Caption;
    ASSERT_NE(FindDisk(Drives, gpt), nullptr);
    EXPECT_EQ(FindDisk(Drives, gpt)->Volumes.size(), size_t(before - 1));
}

// A mounted whole-disk image keeps its place in the table of disks, and its
// drives, while disks of the machine come and go.
TEST_F(DrivesFill, DeviceArrivalAndRemovalKeepMountedImages)
{
    TFakeDeviceSource source;
    TSysDisk system = ImageAsDisk(gpt, FileSize(gpt));
    system.Serial = "S1";
    source.Disks = {system};
    TScopedDeviceSource scoped(source);
    Drives.Fill();
    ASSERT_TRUE(Drives.Mount(mbr));
    const auto image = [&] {
        for (int32_t n = 0; n < Drives.Count(); ++n)
            if (Drives.List[n].Drive == mbr && TDrives::IsPhysical(Drives.List[n]) && TDrives::IsMounted(Drives.List[n]))
                return n;
        return -1;
    };
    ASSERT_GE(image(), 0);
    ASSERT_EQ(GetPhysicalPartitionStyle(Drives.List[image()]), "MBR");
    const std::vector<int64_t> starts = VolumeStarts(Drives, mbr);
    ASSERT_FALSE(starts.empty());

    TSysDisk loop = ImageAsDisk(gpt4k, FileSize(gpt4k), 4096);
    loop.BackingFile = "/images/x.img";
    for (const auto& disks : {std::vector<TSysDisk>{loop, system}, std::vector<TSysDisk>{system}}) {
        SCOPED_TRACE(disks.size() == 2 ? "arrival" : "removal");
        source.Disks = disks;
        Drives.DeviceInserted();
        ASSERT_GE(image(), 0);
        EXPECT_EQ(GetPhysicalPartitionStyle(Drives.List[image()]), "MBR");
        EXPECT_EQ(VolumeStarts(Drives, mbr), starts);
        EXPECT_EQ(Drives.List[image()].Volumes.size(), starts.size());
        EXPECT_EQ(FindDisk(Drives, gpt4k) != nullptr, disks.size() == 2);
        EXPECT_EQ(std::count_if(Drives.FPhysicalDrives.begin(), Drives.FPhysicalDrives.end(),
                                [&](const TPhysicalDrive& d) { return d.Drive == mbr; }),
                  1);
    }
}

// Without the right to read a disk the kernel's partitions stand in for its table.
TEST_F(DrivesFill, UnreadableDiskUsesKernelPartitions)
{
    TFakeDeviceSource source;
    TSysDisk disk = ImageAsDisk("/nonexistent/disk", 64LL << 20);
    TSysPartition p;
    p.DevicePath = "/nonexistent/disk1";
    p.Start512 = 2048, p.Size512 = 40960;
    disk.Partitions = {p};
    source.Disks = {disk};
    TScopedDeviceSource scoped(source);
    Drives.Fill();
    const TDriveInfo* part = Find(Drives, "/nonexistent/disk", 2048);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->SectorsCount, 40960);
    EXPECT_EQ(part->FileSystem, fsUnknown);
    EXPECT_NE(FindDisk(Drives, "/nonexistent/disk"), nullptr);
}

TEST(DrivesFillHelpers, FileSystemByMBRType)
{
    struct Case {
        uint8_t type;
        TFileSystem fs;
    } cases[] = {{0x01, fsFAT12}, {0x11, fsFAT12}, {0x06, fsFAT16}, {0x0E, fsFAT16}, {0x1E, fsFAT16},
                 {0x0B, fsFAT32}, {0x1C, fsFAT32}, {0x07, fsNTFS},  {0x83, fsUnknown}, {0x00, fsUnknown}};
    for (const Case& c : cases) EXPECT_EQ(FileSystemByMBRType(c.type), c.fs) << int(c.type);
}

TEST(DrivesFillHelpers, SysfsTreeAndMountInfo)
{
    namespace fs = std::filesystem;
    const std::string root = MakeTempDir("sysfs");
    auto put = [&](const std::string& rel, const std::string& text) {
        fs::create_directories(fs::path(root + "/" + rel).parent_path());
        WriteWholeFile(root + "/" + rel, std::vector<uint8_t>(text.begin(), text.end()));
    };
    put("block/sdb/dev", "8:16\n");
    put("block/sdb/size", "2097152\n");
    put("block/sdb/queue/logical_block_size", "4096\n");
    put("block/sdb/removable", "1\n");
    put("block/sdb/device/model", "USB Stick  \n");
    put("block/sdb/sdb1/partition", "1\n");
    put("block/sdb/sdb1/start", "2048\n");
    put("block/sdb/sdb1/size", "1048576\n");
    put("block/sdb/sdb1/dev", "8:17\n");
    put("block/sda/dev", "8:0\n");
    put("block/sda/size", "1000\n");
    put("block/loop0/dev", "7:0\n");  // no backing file: not a disk
    put("block/loop1/dev", "7:1\n");
    put("block/loop1/loop/backing_file", "/tmp/x.img\n");
    put("block/ram0/dev", "1:0\n");
    put("mountinfo",
        "22 1 8:17 / /media/my\\040stick rw - vfat /dev/sdb1 rw\n"
        "23 1 8:17 / /media/again rw - vfat /dev/sdb1 rw\n"
        "24 1 8:17 /sub /bind rw - vfat /dev/sdb1 rw\n"
        "25 1 0:5 / /proc rw - proc proc rw\n");
    const auto source = MakeSysfsDeviceSource(root, root + "/mountinfo", root + "/udev");
    const std::vector<TSysDisk> disks = source->ListDisks();
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[0].Name, "loop1");
    EXPECT_EQ(disks[0].BackingFile, "/tmp/x.img");
    EXPECT_EQ(disks[1].Name, "sda");
    const TSysDisk& sdb = disks[2];
    EXPECT_EQ(sdb.LogicalSectorSize, 4096);
    EXPECT_TRUE(sdb.Removable);
    EXPECT_EQ(sdb.Model, "USB Stick");
    ASSERT_EQ(sdb.Partitions.size(), 1u);
    EXPECT_EQ(sdb.Partitions[0].Start512, 2048);
    EXPECT_EQ(sdb.Partitions[0].Minor, 17u);
    const std::vector<TSysMount> mounts = source->ListMounts();
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].MountPoint, "/media/my stick");
    EXPECT_EQ(mounts[0].FileSystemType, "vfat");
}

namespace {
// A loop device over a copy of a fixture disk; empty when none can be made.
class TLoopDevice {
public:
    TLoopDevice(const std::string& image, int sectorSize)
    {
        std::string out;
        if (RunCommand("losetup --find --show --read-only --partscan --sector-size " + std::to_string(sectorSize) +
                           " " + image,
                       out))
            device = out.substr(0, out.find('\n'));
    }
    ~TLoopDevice()
    {
        std::string out;
        if (!device.empty()) RunCommand("losetup -d " + device, out);
    }
    std::string device;
};
}  // namespace

// The machine's own list with fixture disks attached as loop devices: the
// disks, their partitions and gaps as mmls and lsblk see them.
TEST_F(DrivesFill, LoopDevicesOfTheMachine)
{
    if (geteuid() != 0) GTEST_SKIP() << "attaching loop devices needs root";
    if (!HaveTool("losetup") || !HaveTool("mmls") || !HaveTool("lsblk"))
        GTEST_SKIP() << "losetup, mmls or lsblk is not installed";
    struct Case {
        const std::string* image;
        int sectorSize;
        const char* mmlsArgs;
    } cases[] = {{&mbr, 512, ""}, {&gpt4k, 4096, "-t gpt -b 4096"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.image);
        TLoopDevice loop(*c.image, c.sectorSize);
        if (loop.device.empty()) GTEST_SKIP() << "no loop device could be attached";
        ResetDrives();
        Drives.Fill();
        const TDriveInfo* disk = FindDisk(Drives, loop.device);
        ASSERT_NE(disk, nullptr);
        std::string size;
        ASSERT_TRUE(RunCommand("lsblk -bdno SIZE,LOG-SEC " + loop.device, size));
        long long bytes = 0, logical = 0;
        ASSERT_EQ(std::sscanf(size.c_str(), "%lld %lld", &bytes, &logical), 2);
        EXPECT_EQ(disk->BytesPerSector, logical);
        EXPECT_EQ(disk->SectorsCount * disk->BytesPerSector, bytes);

        // Every partition mmls lists of 8 MiB or more is a drive of the disk.
        const auto partitions = MmlsPartitions(std::string(c.mmlsArgs) + " " + loop.device);
        ASSERT_FALSE(partitions.empty());
        const std::vector<int64_t> starts = VolumeStarts(Drives, loop.device);
        for (const auto& [start, length] : partitions) {
            const bool listed = std::find(starts.begin(), starts.end(), start) != starts.end();
            EXPECT_EQ(listed, length * c.sectorSize >= kMinListedBytes) << start;
        }
        for (int32_t n : disk->Volumes) EXPECT_EQ(Drives.List[n].Drive, loop.device);

        // Where the kernel scanned the table too, lsblk's partitions agree (START is in 512-byte units).
        std::string parts;
        RunCommand("lsblk -bnrpo TYPE,START,SIZE " + loop.device, parts);
        size_t pos = 0;
        while (pos < parts.size()) {
            const size_t end = parts.find('\n', pos);
            const std::string line = parts.substr(pos, end - pos);
            pos = end == std::string::npos ? parts.size() : end + 1;
            char type[32] = {};
            long long start512 = 0, bytes = 0;
            if (std::sscanf(line.c_str(), "%31s %lld %lld", type, &start512, &bytes) != 3 || std::string(type) != "part")
                continue;
            const int64_t start = start512 * 512 / c.sectorSize;
            const bool listed = std::find(starts.begin(), starts.end(), start) != starts.end();
            EXPECT_EQ(listed, bytes >= kMinListedBytes) << start;
        }
    }
}

// A disk without a partition table that one file system fills is that
// volume however small: a 1.44 MB floppy and a 4 MiB FAT16 card made by
// mkfs.fat, attached as loop devices, are listed as their FAT volumes; a blank
// disk of the floppy's size has none (nor an unallocated-space entry below 8 MiB).
TEST_F(DrivesFill, SmallDisksWithoutATableAreTheirFileSystem)
{
    if (geteuid() != 0) GTEST_SKIP() << "attaching loop devices needs root";
    if (!HaveTool("losetup") || !HaveTool("mkfs.fat") || !HaveTool("truncate"))
        GTEST_SKIP() << "losetup, mkfs.fat or truncate is not installed";
    const std::string dir = MakeTempDir("small-disks");
    const struct Case {
        const char* name;
        const char* make;
        TFileSystem fileSystem;
    } cases[] = {
        {"floppy.img", "mkfs.fat -C %s 1440", fsFAT12},
        {"card.img", "mkfs.fat -F 16 -s 1 -C %s 4096", fsFAT16},
        {"blank.img", "truncate -s 1474560 %s", fsUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir + "/" + c.name;
        std::filesystem::remove(image);
        std::string out;
        char command[512];
        std::snprintf(command, sizeof command, c.make, image.c_str());
        ASSERT_TRUE(RunCommand(command, out)) << out;
        TLoopDevice loop(image, 512);
        if (loop.device.empty()) GTEST_SKIP() << "no loop device could be attached";
        ResetDrives();
        Drives.Fill();
        const TDriveInfo* disk = FindDisk(Drives, loop.device);
        ASSERT_NE(disk, nullptr);
        const std::vector<int64_t> starts = VolumeStarts(Drives, loop.device);
        if (c.fileSystem == fsUnknown) {
            EXPECT_TRUE(starts.empty());
            continue;
        }
        ASSERT_EQ(starts, std::vector<int64_t>{0});
        const TDriveInfo* volume = Find(Drives, loop.device, 0);
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(volume->FileSystem, c.fileSystem);
        EXPECT_EQ(volume->SectorsCount, disk->SectorsCount);
        ASSERT_EQ(disk->Volumes.size(), 1u);
        EXPECT_EQ(&Drives.List[size_t(disk->Volumes[0])], volume);
    }
}

// Sub-drives of a full scan: a kind alone gets the single caption, several of
// a kind are numbered within it; FAT12/16/32 count as one kind.
TEST_F(DrivesFill, SubDriveCaptions)
{
    Lang_e_Drives[14] = "%s partition";
    Lang_e_Drives[15] = "%s partition %s";
    TDriveInfo parent;
    TDrives::ClearInfo(parent);
    const int32_t p = Drives.Add(parent, false);
    for (TFileSystem fs : {fsFAT32, fsNTFS, fsFAT16, fsUnknown}) {
        TDriveInfo sub;
        TDrives::ClearInfo(sub);
        sub.FileSystem = fs;
        sub.IsSubDrive = true;
        if (fs == fsNTFS) sub.VolumeName = "Data";
        const int32_t n = Drives.Add(sub, false);
        Drives.List[p].SubDrives.push_back(n);
    }
    std::vector<std::pair<int32_t, std::string>> changed;
    Drives.OnPartRecDriveCaptionChanged = [&](int32_t n, const std::string& c) { changed.emplace_back(n, c); };
    Drives.UpdateSubDrivesCaptions(p);
    Drives.OnPartRecDriveCaptionChanged = nullptr;
    EXPECT_EQ(Drives.List[1].Caption, "FAT partition 0");
    EXPECT_EQ(Drives.List[2].Caption, "NTFS partition (Data)");
    EXPECT_EQ(Drives.List[2].DriveLetter, "NTFS partition");
    EXPECT_EQ(Drives.List[3].Caption, "FAT partition 1");
    EXPECT_EQ(Drives.List[4].DriveLetter, "");
    EXPECT_EQ(changed.size(), 3u);
}

// Gaps are what the disk's drives and mounted extents leave free, however many
// drives there are and in whatever order they were listed.
TEST_F(DrivesFill, GapsBetweenDrives)
{
    TPhysicalDrive disk;
    disk.Drive = "/dev/fake";
    disk.DriveNumber = 0;
    disk.DiskGeometry.BytesPerSector = 512;
    disk.DiskSize = 1000000LL * 512;
    Drives.FPhysicalDrives = {disk};
    auto add = [](int64_t first, int64_t count) {
        TDriveInfo d;
        TDrives::ClearInfo(d);
        d.Drive = "/dev/fake";
        d.DriveTypes = {dtVolume};
        d.FirstSector = first;
        d.SectorsCount = count;
        Drives.Add(d, false);
    };
    // 600 drives of 1000 sectors every 1500 sectors, listed from the last.
    for (int64_t i = 599; i >= 0; --i) add(10000 + 1500 * i, 1000);
    add(10000, 500);  // inside the first one
    Drives.FAllPhysicalDrivesByVolume = {{0, 950000, 10000}};
    const auto gaps = Drives.ComputeUnallocatedAreas(disk, 0);
    ASSERT_EQ(gaps.size(), 602u);
    EXPECT_EQ(gaps.front().StartingSector, 0);
    EXPECT_EQ(gaps.front().SectorsCount, 10000);
    EXPECT_EQ(gaps[1].StartingSector, 11000);
    EXPECT_EQ(gaps[1].SectorsCount, 500);
    const int64_t lastDriveEnd = 10000 + 1500 * 599 + 1000;
    EXPECT_EQ(gaps[600].StartingSector, lastDriveEnd);
    EXPECT_EQ(gaps[600].SectorsCount, 950000 - lastDriveEnd);
    EXPECT_EQ(gaps[601].StartingSector, 960000);
    EXPECT_EQ(gaps.back().StartingSector + gaps.back().SectorsCount, 1000000);
}

// The volumes of an assembled array get its gaps of 8 MiB or more between them.
TEST_F(DrivesFill, ArrayGapsBetweenVolumes)
{
    TDriveInfo array;
    TDrives::ClearInfo(array);
    array.Drive = "/nonexistent/array";
    array.DriveTypes = {dtPhysical, dtRaid};
    array.BytesPerSector = 512;
    array.SectorsCount = 200000;
    auto volume = [](int64_t first, int64_t count) {
        TDriveInfo d;
        TDrives::ClearInfo(d);
        d.FirstSector = first;
        d.SectorsCount = count;
        return d;
    };
    // listed out of order; the 2 MiB gap between them is left out
    TDrivesInfo volumes = {volume(60000, 20000), volume(20480, 35424)};
    AddUnallocatedSpaces(array, volumes);
    ASSERT_EQ(volumes.size(), 4u);
    EXPECT_EQ(volumes[0].FirstSector, 0);
    EXPECT_EQ(volumes[0].SectorsCount, 20480);
    EXPECT_EQ(volumes[0].ReceivedType, rtByUnallocatedSpace);
    EXPECT_EQ(volumes[0].Caption, "Unallocated space 0");
    EXPECT_TRUE(volumes[0].DriveTypes.Contains(dtVolume));
    EXPECT_FALSE(volumes[0].DriveTypes.Contains(dtPhysical));
    EXPECT_EQ(volumes[1].FirstSector, 20480);
    EXPECT_EQ(volumes[2].FirstSector, 60000);
    EXPECT_EQ(volumes[3].FirstSector, 80000);
    EXPECT_EQ(volumes[3].SectorsCount, 120000);
    EXPECT_EQ(volumes[3].Caption, "Unallocated space 1");
}
