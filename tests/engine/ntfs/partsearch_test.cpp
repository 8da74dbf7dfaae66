// A full scan finds an NTFS volume whose boot sector, its backup and the
// first MFT records are gone: the copy of record 0 in $MFTMirr places it, and
// the records behind the MFT's lost start tell the mirror from the MFT.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/ntfs/e_uNTFS.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Sha256.h"

using engine_test::EngineState;
using engine_test::EntriesOf;
using engine_test::Field;
using engine_test::ReadData;
using engine_test::ReadManifestFields;

namespace {

int64_t Le(const std::vector<uint8_t>& b, size_t at, int n)
{
    int64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
    return v;
}

struct TDamage {
    const char* name;
    bool zeroBootSectors;
    int64_t zeroedRecords;  // MFT records 0..n-1
};

// The volume placed 1 MiB into a disk image whose table is empty, damaged as asked.
std::string DamagedDisk(const TDamage& damage, int64_t& volumeSectors)
{
    std::vector<uint8_t> volume = ReadWholeFile(FixturePath("ntfs-basic.img"));
    const int64_t bps = Le(volume, 11, 2);
    const int64_t cluster = bps * volume[13];
    const int64_t total = Le(volume, 0x28, 8);
    const int64_t mft = Le(volume, 0x30, 8) * cluster;
    const int8_t code = int8_t(volume[0x40]);
    const int64_t recordSize = code > 0 ? code * cluster : int64_t(1) << -code;
    volumeSectors = int64_t(volume.size()) / 512;
    if (damage.zeroBootSectors) {
        std::memset(volume.data(), 0, size_t(bps));
        std::memset(volume.data() + total * bps, 0, size_t(bps));
    }
    std::memset(volume.data() + mft, 0, size_t(damage.zeroedRecords * recordSize));
    std::vector<uint8_t> disk(size_t(1) << 20, 0);
    disk.insert(disk.end(), volume.begin(), volume.end());
    disk.resize(disk.size() + (size_t(1) << 20), 0);
    const std::string path = MakeTempDir("ntfs-partsearch") + "/disk.img";
    EXPECT_TRUE(WriteWholeFile(path, disk));
    return path;
}

}  // namespace

TEST(NTFSPartitionSearch, VolumeWithoutBootSectorsAndFirstRecordsIsFoundWhole)
{
    const auto manifest = ReadManifestFields("ntfs-basic.manifest.tsv");
    ASSERT_FALSE(manifest.empty());
    for (const TDamage& damage : {TDamage{"boot sectors", true, 0}, TDamage{"boot sectors and records 0-15", true, 16},
                                  TDamage{"records 0-15", false, 16}}) {
        SCOPED_TRACE(damage.name);
        EngineState state;
        LinkPartitionSearch();
        int64_t volumeSectors = 0;
        const std::string path = DamagedDisk(damage, volumeSectors);
        TDriveInfo record = ImageFileRecord(path, int64_t(std::filesystem::file_size(path)), 512, dtPhysical);
        record.DriveTypes.Include(dtMounted);
        const int32_t disk = Drives.Add(record, false);
        PartRecAnalyseInfo.FullAnalyse = true;
        PartRecAnalyseInfo.AnalyseTypes = TFileSystems();
        PartRecAnalyseInfo.AnalyseTypes.Include(fsNTFS);
        AnalyseDrive(disk);

        int32_t volume = -1;
        for (int32_t s : Drives.List[size_t(disk)].SubDrives)
            if (Drives.List[size_t(s)].FileSystem == fsNTFS && Drives.List[size_t(s)].FirstSector == 2048) volume = s;
        ASSERT_GE(volume, 0) << "no NTFS volume at sector 2048";
        // Without the boot sectors the length comes from the cluster count (its
        // records may be gone too: then the volume runs to the disk's end).
        const int64_t sectors = Drives.List[size_t(volume)].SectorsCount;
        if (!damage.zeroBootSectors) EXPECT_EQ(sectors, volumeSectors);
        EXPECT_GE(sectors, volumeSectors - 8);
        EXPECT_LE(sectors, Drives.List[size_t(disk)].SectorsCount - 2048);

        const std::vector<engine_test::Entry> entries = EntriesOf(volume);
        int files = 0;
        for (const auto& row : manifest) {
            // Streams are not catalog entries; deleted files are the walk's own tests.
            if (Field(row, 7) != "0" || Field(row, 0).find(':') != std::string::npos) continue;
            const engine_test::Entry* listed = nullptr;
            for (const engine_test::Entry& e : entries)
                if (e.path == Field(row, 0) && !e.file.FileInfo.blnDeleted) listed = &e;
            ASSERT_NE(listed, nullptr) << Field(row, 0);
            if (Field(row, 1) != "file") continue;
            const int64_t size = std::stoll(Field(row, 2));
            EXPECT_EQ(listed->file.FileInfo.aSize, size) << Field(row, 0);
            EXPECT_EQ(Sha256Hex(ReadData(listed->file, 0, size)), Field(row, 6)) << Field(row, 0);
            ++files;
        }
        EXPECT_GT(files, 100);
        AnalyseDriverLinks = {};
        PartRecAnalyseInfo = {};
    }
}
