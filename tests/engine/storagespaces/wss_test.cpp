// Storage Spaces pools written by the test's own pool builder (PoolBuilder.h):
// simple, mirror and parity spaces read their stamped rows through the slab
// map, with a pool disk missing where the layout allows it; damaged databases
// are refused or lose only what is damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/storagespaces/e_uWSS.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/storagespaces/PoolBuilder.h"
#include "tests/support/Fixtures.h"

namespace {

using namespace engine_test;
using namespace wss_test;

// Checks pools at two levels. The reading tests write images, mount them into the shared Drives
// list, look a space up by name and compare its sectors with the stamps; the parsing tests hand
// the bytes of Database straight to TWSS::ParseDatabase and need no image. ReadRows and its Sweep
// carry the comparison for the healthy and the degraded pool. The pool built here gives one space
// of each layout over three disks, and its order of spaces is relied on by the tests that index
// them.
PoolBuilder ThreeDiskPool()
{
    PoolBuilder pool(3);
    pool.AddSpace("Simple", 1, 1, 2, 2);
    pool.AddSpace("Mirror", 2, 2, 1, 2);
    pool.AddSpace("Parity", 3, 1, 3, 2);
    return pool;
}

// Gives the first match as an index into Drives.List, or -1, which callers must check before they
// index.
int32_t FindSpace(const std::string& name)
{
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.IsWSS(n) && Drives.List[size_t(n)].Drive == name) return n;
    return -1;
}

// Sectors, each counted once, so the three add up to 4096 per row: a full count in good leaves
// nothing lost or wrong.
struct Sweep {
    int64_t good = 0, lost = 0, wrong = 0;
};

// Reads the stamped MiB at the start and end of every row, in reads that cross the rows' borders.
Sweep ReadRows(int32_t n, int rows)
{
    Sweep s;
    TDriveInfo& d = Drives.List[size_t(n)];
    // 96 sectors do not divide a 512-sector block, so the sixth read, sectors 480 to 575, spans
    // two blocks and usually two disks.
    constexpr int64_t rowSectors = kSlab / 512, mib = kMiB / 512, step = 96;
    std::vector<uint8_t> buf(size_t(step * 512));
    for (int r = 0; r < rows; ++r)
        for (const int64_t from : {int64_t(r) * rowSectors, int64_t(r + 1) * rowSectors - mib}) {
            for (int64_t at = from; at < from + mib; at += step) {
                // 2048 is not a multiple of 96: the last read of a MiB is 32 sectors.
                const int64_t count = std::min(step, from + mib - at);
                TReadReport report;
                const int64_t got = ReadSectors(&d, at, count, buf.data(), &report);
                // A short read counts as wrong, not as lost: missing data must come back as a full
                // read with a report.
                if (got != count * 512) {
                    s.wrong += count;
                    continue;
                }
                for (int64_t i = 0; i < count; ++i) {
                    const Bytes want = PoolBuilder::Stamp(at + i, 1);
                    // With MoreRanges set, the whole read counts as lost, whatever ranges are
                    // listed.
                    bool lost = report.MoreRanges;
                    // Sector i covers bytes i * 512 up to (i + 1) * 512, and any overlap loses it.
                    // A range at 16384 of length 32768 takes sectors 32 to 95.
                    for (int k = 0; k < report.RangeCount; ++k)
                        lost |= report.Ranges[k].Offset < (i + 1) * 512 && i * 512 < report.Ranges[k].Offset + report.Ranges[k].Length;
                    // The report is asked before the content, so a sector reported lost is never
                    // counted as good.
                    if (lost) ++s.lost;
                    else if (std::memcmp(buf.data() + i * 512, want.data(), 512) == 0) ++s.good;
                    else ++s.wrong;
                }
            }
        }
    return s;
}

TEST(StorageSpaces, EverySpaceOfAPoolReadsItsStampedRows)
{
    EngineState state;
    const PoolBuilder pool = ThreeDiskPool();
    for (const std::string& path : pool.Write(MakeTempDir("wss-pool"))) ASSERT_TRUE(Drives.Mount(path));
    for (const Space& space : pool.Spaces()) {
        const int32_t n = FindSpace(space.name);
        ASSERT_GE(n, 0) << space.name;
        const TDriveInfo& d = Drives.List[size_t(n)];
        EXPECT_EQ(d.SectorsCount * 512, space.Bytes()) << space.name;
        EXPECT_EQ(d.Details().WSSInfo.Segments.size(), size_t(space.rows)) << space.name;
        const Sweep s = ReadRows(n, space.rows);
        // Two stamped MiB of 2048 sectors in each row, so 8192 for a space of two rows.
        EXPECT_EQ(s.good, int64_t(space.rows) * 2 * 2048) << space.name;
        EXPECT_EQ(s.wrong + s.lost, 0) << space.name;
    }
    // In the order in which ThreeDiskPool adds its spaces. The lookups need no check of their own,
    // as the loop above has already ended the test if a space was not found.
    const TRaidType kinds[] = {rt0, rt1, rt5};
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(Drives.List[size_t(FindSpace(pool.Spaces()[k].name))].Details().RaidInfo.RaidType, kinds[k]);
}

TEST(StorageSpaces, MirrorAndParityLoseNothingWithADiskMissingAndSimpleReportsWhatItLost)
{
    // Each disk is left out in turn, with a fresh engine state and a new pool each time.
    for (int missing = 0; missing < 3; ++missing) {
        EngineState state;
        const PoolBuilder pool = ThreeDiskPool();
        const std::vector<std::string> paths = pool.Write(MakeTempDir("wss-degraded"));
        for (int d = 0; d < 3; ++d)
            if (d != missing) { ASSERT_TRUE(Drives.Mount(paths[size_t(d)])); }
        for (const Space& space : pool.Spaces()) {
            const int32_t n = FindSpace(space.name);
            // The space must still be listed, since each disk's database holds the records of the
            // whole pool.
            ASSERT_GE(n, 0) << space.name;
            const Sweep s = ReadRows(n, space.rows);
            // Data that cannot be rebuilt must be reported; handing it out as if it had been read
            // would count here.
            EXPECT_EQ(s.wrong, 0) << space.name << " without disk " << missing;
            if (space.onDiskType == 1) {
                // Any of the disks will do: the simple space's first row lies on disks 0 and 1,
                // its second on 1 and 2.
                EXPECT_GT(s.lost, 0) << space.name << " without disk " << missing;
            } else {
                EXPECT_EQ(s.good, int64_t(space.rows) * 2 * 2048) << space.name << " without disk " << missing;
            }
        }
    }
}

TEST(StorageSpaces, APartitionOnASpaceIsAVolumeReadThroughTheSlabMap)
{
    EngineState state;
    PoolBuilder pool(2);
    Space& simple = pool.AddSpace("Simple", 1, 1, 2, 2);
    simple.partitionStart = 8;
    // The partition fills the rest of the space: 1048576 - 8 = 1048568 sectors.
    simple.partitionSectors = simple.Bytes() / 512 - 8;
    for (const std::string& path : pool.Write(MakeTempDir("wss-partition"))) ASSERT_TRUE(Drives.Mount(path));
    const int32_t n = FindSpace("Simple");
    ASSERT_GE(n, 0);
    ASSERT_EQ(Drives.List[size_t(n)].Volumes.size(), 1u);
    // Volumes holds indexes into the same Drives.List, not volumes of its own.
    TDriveInfo& v = Drives.List[size_t(Drives.List[size_t(n)].Volumes[0])];
    EXPECT_TRUE(v.DriveTypes.Contains(dtWSS));
    EXPECT_EQ(v.FirstSector, 8);
    // The volume's sectors are the space's from 8 on, across the first row's end.
    std::vector<uint8_t> sector(512);
    // These are sectors 8, 108 and 524288 of the space; the last one is the first sector of row 1.
    // Sector 0 holds the partition table and has no stamp to compare.
    for (const int64_t s : {int64_t(0), int64_t(100), kSlab / 512 - 8}) {
        // Sectors of the volume are addressed from the start of the space, hence the added
        // FirstSector.
        ASSERT_EQ(ReadSectors(&v, v.FirstSector + s, 1, sector.data()), 512);
        EXPECT_EQ(std::memcmp(sector.data(), PoolBuilder::Stamp(s + 8, 1).data(), 512), 0) << s;
    }
}

TEST(StorageSpaces, DamagedDatabasesAreRefusedOrLoseOnlyTheDamagedRecord)
{
    const PoolBuilder pool = ThreeDiskPool();
    const Bytes good = pool.Database(0);
    const int64_t partition = pool.PartitionBytes();
    TWSS::TDatabase db;
    // The undamaged database must parse first, so that each refusal below is due to its patch.
    ASSERT_TRUE(TWSS::ParseDatabase(good.data(), good.size(), 512, partition, db));
    EXPECT_EQ(db.Pool.Volumes.size(), 3u);
    EXPECT_EQ(db.Pool.PhysicalDisks.size(), 3u);
    EXPECT_EQ(db.Pool.BytesPerSector, 512);

    // Overwrites bytes in a copy; the patch has to lie within the database.
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        Bytes b = good;
        std::memcpy(b.data() + at, bytes.data(), bytes.size());
        return b;
    };
    // Each row breaks one thing. The block count 0x003FFFFF at 64 bytes a block needs about 256
    // MiB, against a partition given as 1 MiB; the truncated one ends 88 bytes into the control
    // block's sector.
    const struct { const char* what; Bytes data; int64_t partition; } refused[] = {
        {"no header", patched(0, {'X'}), partition},
        {"no control block", patched(512, {'X'}), partition},
        {"block size 0", patched(512 + 36, {0, 0, 0, 0}), partition},
        {"block count beyond the partition", patched(512 + 40, {0x00, 0x3F, 0xFF, 0xFF}), 1 << 20},
        {"header length beyond the sectors", patched(8, {0xFF, 0xFF}), partition},
        {"truncated", Bytes(good.begin(), good.begin() + 600), partition},
    };
    for (const auto& c : refused) EXPECT_FALSE(TWSS::ParseDatabase(c.data.data(), c.data.size(), 512, c.partition, db)) << c.what;

    // The first space's record (record 4: pool, three disks, then it) loses its second part.
    const Bytes cut = pool.Database(0, {4, 1});
    ASSERT_TRUE(TWSS::ParseDatabase(cut.data(), cut.size(), 512, partition, db));
    // The record is 69 bytes long, and its lost part held the layout type, copies and columns. Its
    // slab records are still there but must not bring the space back.
    ASSERT_EQ(db.Pool.Volumes.size(), 2u);
    EXPECT_EQ(db.Pool.Volumes[0].Name, "Mirror");
}

TEST(StorageSpaces, MirrorKindsFollowTheRecordVersionCopiesAndColumns)
{
    // Version 11 expects 2 copies of 2 columns to become 4 columns, while version 6 keeps the 4 or
    // 3 it stores. One column with two copies ends as 2. The size is compared only below version
    // 6; elsewhere the 1 is a filler.
    const struct { uint8_t version; int copies, columns; TRaidType kind; int columnsAfter; uint64_t size; } cases[] = {
        {11, 2, 2, rt01, 4, 1}, {6, 2, 4, rt10, 4, 1}, {6, 2, 3, rt1e, 3, 1}, {6, 2, 2, rt1, 2, 1},
        {2, 2, 1, rt1, 2, uint64_t(4) * kSlab},
    };
    for (const auto& c : cases) {
        PoolBuilder pool(4);
        // Before version 6 the record stores the size in slabs.
        pool.AddSpace("M", 2, c.copies, c.columns, c.version < 6 ? 4 : 1).version = c.version;
        // Only the database is used. The builder gives a mirror one slab per copy, so its slabs
        // would not match the wider layouts in the table.
        const Bytes db = pool.Database(0);
        TWSS::TDatabase parsed;
        ASSERT_TRUE(TWSS::ParseDatabase(db.data(), db.size(), 512, pool.PartitionBytes(), parsed));
        ASSERT_EQ(parsed.Pool.Volumes.size(), 1u) << int(c.version);
        EXPECT_EQ(parsed.Pool.Volumes[0].RaidType, c.kind) << int(c.version) << " " << c.columns;
        EXPECT_EQ(parsed.Pool.Volumes[0].ColumnsCount, c.columnsAfter) << int(c.version) << " " << c.columns;
        // Four slabs must come back as 1073741824 bytes, not as the stored 4.
        if (c.version < 6) { EXPECT_EQ(parsed.Pool.Volumes[0].Size, c.size); }
    }
}

}  // namespace
