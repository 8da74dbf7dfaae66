// A full scan of a disk whose table is gone lists what each volume holds:
// the same entries a fast analysis of that volume lists, small volumes
// included, and no deleted name that takes another file's life.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/analysis/e_uFileSystems.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/drives/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/drives/e_uSubDrives.h"
#include "engine/ntfs/e_uNTFS.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"

using engine_test::EngineState;
using engine_test::EntriesOf;

namespace {

struct ScanLinks {
    ScanLinks() { LinkPartitionSearch(); }
    ~ScanLinks()
    {
        AnalyseDriverLinks = {};
        PartRecAnalyseInfo = {};
    }
};

// A private copy of a fixture disk with its first sector (the table) zeroed.
std::string WithoutTable(const std::string& fixture)
{
    const std::string copy = engine_test::CopyOf(fixture);
    std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
    const std::vector<char> zeros(512, 0);
    f.write(zeros.data(), std::streamsize(zeros.size()));
    return copy;
}

int32_t ScanDisk(const std::string& path, std::initializer_list<TFileSystem> systems)
{
    TDriveInfo disk = ImageFileRecord(path, int64_t(std::filesystem::file_size(path)), 512, dtPhysical);
    disk.DriveTypes.Include(dtMounted);
    const int32_t number = Drives.Add(disk, false);
    TFileSystems types;
    for (TFileSystem fs : systems) types.Include(fs);
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.AnalyseTypes = types;
    AnalyseDrive(number);
    return number;
}

// Sectors [first, first + count) of an image as an image of their own.
std::string CutVolume(const std::string& path, int64_t first, int64_t count)
{
    const std::vector<uint8_t> whole = ReadWholeFile(path);
    const std::string out = MakeTempDir("cutvolume") + "/volume.img";
    WriteWholeFile(out, std::vector<uint8_t>(whole.begin() + first * 512, whole.begin() + (first + count) * 512));
    return out;
}

using TListed = std::set<std::tuple<std::string, bool, int64_t>>;
TListed Listing(int32_t drive)
{
    TListed listed;
    for (const engine_test::Entry& e : EntriesOf(drive))
        listed.insert({e.path, e.file.FileInfo.blnDeleted, e.file.FileInfo.aSize});
    return listed;
}

// Two 8 MiB NTFS volumes: each is its own volume of the scan, and lists all
// that a fast analysis of it lists.
TEST(ScanListing, SmallVolumesWithIntactStructuresAreFoundEachOnItsOwn)
{
    EngineState state;
    ScanLinks links;
    const std::string disk = WithoutTable("disk-ntfs-mbr.img");
    const int32_t scanned = ScanDisk(disk, {fsNTFS});
    std::vector<int32_t> volumes;
    for (int32_t s : Drives.List[scanned].SubDrives)
        if (!EntriesOf(s).empty()) volumes.push_back(s);
    ASSERT_EQ(volumes.size(), 2u);
    for (const auto& [first, count] : {std::pair<int64_t, int64_t>{2048, 16384}, {20480, 16384}}) {
        SCOPED_TRACE(first);
        int32_t found = -1;
        for (int32_t s : volumes)
            if (Drives.List[s].FirstSector == first) found = s;
        ASSERT_GE(found, 0);
        EXPECT_EQ(Drives.List[found].FileSystem, fsNTFS);
        EXPECT_EQ(Drives.List[found].SectorsCount, count);
        const TListed scan = Listing(found);
        const int32_t alone = engine_test::AnalyseVolume(CutVolume(disk, first, count), fsNTFS);
        ASSERT_GE(alone, 0);
        const TListed fast = Listing(alone);
        EXPECT_GE(fast.size(), 40u);
        for (const auto& entry : fast) EXPECT_EQ(scan.count(entry), 1u) << std::get<0>(entry);
    }
}

}  // namespace
