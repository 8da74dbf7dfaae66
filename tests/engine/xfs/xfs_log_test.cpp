// XFS log pass: a volume whose log still holds the creation of files deleted
// afterwards lists them (also those of a short-form directory and of a
// deleted folder, which leave nothing in place) and reads their data through
// the extents their logged inodes had; a volume without a log, or with a
// damaged one, analyses as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <tuple>

#include "engine/xfs/e_uXFS.h"
#include "engine/drives/e_uDriveDamage.h"
#include "tests/engine/fat/fat_test_support.h"
#include "tests/engine/unixfs/ReuseCheck.h"

using namespace fat_test;

namespace {

struct LogRow {
    std::string path;
    int64_t size = 0;
    std::string sha256;
    bool deleted = false;
    int64_t mtime = 0;
};

std::vector<LogRow> Manifest()
{
    std::vector<LogRow> rows;
    for (const auto& f : engine_test::ReadManifestFields("xfs5log.manifest.tsv"))
        rows.push_back({engine_test::Field(f, 0), std::stoll(engine_test::Field(f, 2)), engine_test::Field(f, 3),
                        engine_test::Field(f, 4) == "1", std::stoll(engine_test::Field(f, 5))});
    return rows;
}

// The superblock of an image, decoded.
TXFSInfo SuperblockOf(const std::string& path)
{
    std::vector<uint8_t> sb(512);
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(sb.data()), 512);
    TXFSInfo info;
    EXPECT_TRUE(DecodeXFSSuperblock(sb, 0, info));
    return info;
}

class XFSLog : public ::testing::Test {
protected:
    void TearDown() override { XFS.ClearMemory(); }
    EngineState state_;
};

TEST_F(XFSLog, DeletedFilesTheLogHoldsAreListedAndReadByteExact)
{
    const int32_t drive = engine_test::AnalyseVolume(FixturePath("xfs5log.img"), fsXFS);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    const std::string out = MakeTempDir("xfslog");
    std::map<std::pair<std::string, bool>, int> listed;
    for (const Entry& e : entries) ++listed[{e.path, e.file.FileInfo.blnDeleted}];
    int deleted = 0;
    for (const LogRow& row : Manifest()) {
        SCOPED_TRACE(row.path);
        deleted += row.deleted;
        const Entry* e = engine_test::FindFileAt(entries, row.path, row.deleted);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(engine_test::FindFileAt(entries, row.path, !row.deleted), nullptr);
        EXPECT_EQ((listed[{row.path, row.deleted}]), 1) << "listed once";
        EXPECT_EQ(e->file.FileInfo.aSize, row.size);
        EXPECT_EQ(RecoveredSha(e->file, out), row.sha256);
        EXPECT_NEAR(e->file.FileInfo.TimeStamp.dtModified, UtcToLocal(UnixTimeToDateTime(row.mtime)), 1e-6);
    }
    EXPECT_EQ(deleted, 8);
    // The deleted folder holding three of them.
    bool folder = false;
    for (const Entry& e : entries)
        folder = folder || (e.path == "gone" && e.file.FileInfo.blnFolder && e.file.FileInfo.blnDeleted);
    EXPECT_TRUE(folder);
    EXPECT_FALSE(GetDriveDamage(Drives.List[drive]).Damaged);
}

// A short-form directory keeps no trace of a removed entry: without the log
// its deleted files are gone; the live ones are not touched.
// Files deleted, then their inode numbers and blocks taken by files and
// folders made afterwards: the log's copies of each inode are told apart by
// life, so a deleted file comes back exact or marked overwritten, never with
// the bytes of the file that took its inode; the deleted folder whose inode a
// live folder took keeps its own entries.
TEST_F(XFSLog, DeletedFilesWhoseInodesAndBlocksWereReusedKeepTheirOwnBytesOrAreMarked)
{
    const reuse_test::Counts counts = reuse_test::CheckReuseFixture("xfs-reuse", fsXFS);
    EXPECT_EQ(counts.deleted, 15);
    EXPECT_EQ(counts.exact, counts.intact);
    EXPECT_EQ(counts.exact + counts.overwritten, counts.deleted);
}

// Kernel-written volumes (tools/fixtures/make-hidden-disks.sh) with files
// written in turns and synced piece by piece: their extents went from the
// inode into a tree, whose root the log holds as the kernel keeps it and
// whose blocks, freed with the file, were never written in place. A deleted
// file is read through the tree as the log held it: one whose bytes all
// stand comes back exact and unmarked, and one whose blocks it took later is
// marked. hidden2-xfs was copied while mounted: the last transactions, in
// the log only, list new names of freed inodes with the inodes' new lives
// (a name is listed when its transaction commits, whatever the order of its
// items), so the live files that took deleted ones' blocks are read whole.
TEST_F(XFSLog, DeletedFilesKeptInATreeAreReadThroughTheLoggedTree)
{
    for (const std::string name : {"hidden5-xfs", "hidden1-xfs", "hidden2-xfs"}) {
        SCOPED_TRACE(name);
        Files.ClearAll();
        Drives.Clear();
        const int32_t drive = engine_test::AnalyseVolume(FixturePath(name + ".img"), fsXFS);
        ASSERT_GE(drive, 0);
        const auto entries = EntriesOf(drive);
        const std::string out = MakeTempDir("xfstree");
        int intact = 0, exact = 0;
        for (const auto& row : engine_test::ReadManifestFields(name + ".manifest.tsv")) {
            const std::string path = engine_test::Field(row, 0);
            if (engine_test::Field(row, 1) != "file" || engine_test::Field(row, 4) != "1") continue;
            SCOPED_TRACE(path);
            const engine_test::Entry* e = engine_test::FindFileAt(entries, path, true);
            ASSERT_NE(e, nullptr);
            const bool stands = engine_test::Field(row, 6) == "1";
            intact += stands;
            if (stands) EXPECT_EQ(e->file.FileInfo.Overwritten, owNone) << "its bytes all stand";
            if (e->file.FileInfo.Overwritten != owNone) continue;
            EXPECT_EQ(RecoveredSha(e->file, out), engine_test::Field(row, 3)) << "called deleted, not overwritten";
            ++exact;
        }
        EXPECT_GT(intact, 0);
        EXPECT_EQ(exact, intact);
    }
}

TEST_F(XFSLog, WithoutLogTheShortFormDirectoryShowsOnlyItsLiveFiles)
{
    const std::string copy = CopyOf("xfs5log.img");
    Patch(copy, 48, std::vector<uint8_t>(8, 0));  // the log's first block: none
    const int32_t drive = engine_test::AnalyseVolume(copy, fsXFS);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    EXPECT_EQ(engine_test::FindFileAt(entries, "small/file-1.bin", true), nullptr);
    EXPECT_EQ(engine_test::FindFileAt(entries, "gone/inner-0.txt", true), nullptr);
    for (const LogRow& row : Manifest()) {
        if (!row.deleted) {
            EXPECT_NE(engine_test::FindFileAt(entries, row.path, false), nullptr) << row.path;
        }
    }
}

TEST_F(XFSLog, DamagedLogsEndThePassWithoutFault)
{
    const TXFSInfo info = SuperblockOf(FixturePath("xfs5log.img"));
    const int64_t log = XFSLinearBlock(info, info.JournalBlock) * info.BlockSize;
    ASSERT_GT(log, 0);
    struct Case {
        const char* what;
        int64_t at;  // from the log's start
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"record length beyond the log", 12, {0x7F, 0xFF, 0xFF, 0xF0}},
        {"operation headers overwritten", 512, std::vector<uint8_t>(4096, 0xFF)},
        {"records overwritten", 0, std::vector<uint8_t>(65536, 0xA5)},
        {"extended header count at its limit", 320, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Files.ClearAll();
        Drives.Clear();
        const std::string copy = CopyOf("xfs5log.img");
        Patch(copy, log + c.at, c.bytes);
        const int32_t drive = engine_test::AnalyseVolume(copy, fsXFS);
        ASSERT_GE(drive, 0);
        const auto entries = EntriesOf(drive);
        for (const LogRow& row : Manifest()) {
            if (!row.deleted) {
                EXPECT_NE(engine_test::FindFileAt(entries, row.path, false), nullptr) << row.path;
            }
        }
        for (const Entry& e : entries)
            if (!e.file.FileInfo.blnFolder) engine_test::ReadData(e.file, 0, 1 << 16);
    }
}

// The log read in passes (a plan first, then what the walk did not list and
// the copies of some inodes, buffer images dropped after their last use)
// gives what one pass gives: the same entries, forks, copies in log time and
// names listed live.
TEST_F(XFSLog, PassesAfterTheWalkReadTheLogAsOnePassDoes)
{
    const auto runKey = [](const TXFSLoggedRun& r) {
        return std::tuple(r.Inode, r.Order, r.DataOrder, r.Generation, r.RecordBlock, r.Item, r.InUse, r.HasData);
    };
    for (const char* image : {"xfs5log.img", "xfs-reuse.img"}) {
        SCOPED_TRACE(image);
        Files.ClearAll();
        Drives.Clear();
        const int32_t number = engine_test::AnalyseVolume(FixturePath(image), fsXFS);
        ASSERT_GE(number, 0);
        TDriveInfo* drive = &Drives.List[size_t(number)];
        const bool analysing = IsAnalysing;
        IsAnalysing = true;
        TXFSLog one;
        XFS.ReadLog(drive, one);
        const std::vector<TXFSLoggedRun> all = XFSInfoOf(*drive).LoggedRuns;
        ASSERT_FALSE(all.empty());
        ASSERT_FALSE(one.Directories.empty());

        TXFSLogPlan plan;
        XFS.ScanLog(drive, plan);
        TXFSLog entries;
        TXFSLogEntryChoice every;
        every.Entry = [](const TXFSLogDirectory&, const TXFSDirectoryEntry&) { return true; };
        XFS.ReadLogEntries(drive, plan, every, entries);
        ASSERT_EQ(entries.Directories.size(), one.Directories.size());
        for (size_t d = 0; d < one.Directories.size(); ++d) {
            const TXFSLogDirectory &a = one.Directories[d], &b = entries.Directories[d];
            EXPECT_EQ(std::tie(a.Inode, a.Generation, a.Count), std::tie(b.Inode, b.Generation, b.Count));
            for (size_t i = 0; i < std::min(a.Count, b.Count); ++i) {
                const TXFSDirectoryEntry x = one.Entry(a.First + i), y = entries.Entry(b.First + i);
                EXPECT_EQ(std::tie(x.Inode, x.FileName, x.Deleted), std::tie(y.Inode, y.FileName, y.Deleted));
            }
        }
        ASSERT_EQ(entries.Forks.size(), one.Forks.size());
        for (size_t f = 0; f < one.Forks.size(); ++f) {
            EXPECT_EQ(entries.Forks[f].Inode, one.Forks[f].Inode);
            const TXFSInode a = one.Fork(f), b = entries.Fork(f);
            ASSERT_EQ(a.Extents.size(), b.Extents.size());
            for (size_t e = 0; e < a.Extents.size(); ++e)
                EXPECT_EQ(std::tie(a.Extents[e].Offset, a.Extents[e].Block, a.Extents[e].Count),
                          std::tie(b.Extents[e].Offset, b.Extents[e].Block, b.Extents[e].Count));
        }

        // Every other inode the log holds copies of: their runs whole, the others none.
        std::vector<int64_t> inodes;
        for (const TXFSLoggedRun& r : all)
            if (inodes.empty() || inodes.back() != r.Inode) inodes.push_back(r.Inode);
        std::vector<int64_t> some;
        for (size_t i = 0; i < inodes.size(); i += 2) some.push_back(inodes[i]);
        TXFSLog lives;
        XFS.ReadLogLives(drive, plan, some, lives);
        std::vector<TXFSLoggedRun> expected;
        for (const TXFSLoggedRun& r : all)
            if (std::binary_search(some.begin(), some.end(), r.Inode)) expected.push_back(r);
        const std::vector<TXFSLoggedRun>& got = XFSInfoOf(*drive).LoggedRuns;
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(runKey(got[i]), runKey(expected[i]));
        // The names listed live of those inodes, at the same orders.
        int names = 0;
        for (size_t i = 0; i < one.Entries.size(); ++i) {
            const TXFSDirectoryEntry e = one.Entry(i);
            if (!std::binary_search(some.begin(), some.end(), e.Inode)) continue;
            ++names;
            EXPECT_EQ(lives.ListedAt(e.Inode, e.FileName), one.ListedAt(e.Inode, e.FileName)) << e.FileName;
        }
        EXPECT_GT(names, 0);
        IsAnalysing = analysing;
    }
}

}  // namespace
