// XFS log pass bookkeeping: the logged copies of an inode folded into runs
// choose the same copy for a deleted name as the copies one by one, and the
// names logged directories listed live keep their latest order up to the limit.
#include <gtest/gtest.h>

#include <random>

#include "engine/xfs/e_uXFS.h"

namespace {

constexpr int64_t kInode = 7;

// The copy the lives of the copies one by one give: where it lies, or -1.
int64_t ChosenCopy(const std::vector<TXFSLoggedCopy>& copies, bool inUse, uint32_t generation, int64_t liveAt)
{
    std::vector<TInodeCopy> lives;
    for (size_t i = 0; i < copies.size(); ++i)
        lives.push_back({copies[i].Order, copies[i].Generation, copies[i].InUse, copies[i].HasData, int64_t(i)});
    const int64_t chosen = ChooseLifeCopy(lives, inUse, generation, liveAt);
    return chosen < 0 ? int64_t(-1) : int64_t(copies[size_t(chosen)].RecordBlock);
}

// The same through the runs.
int64_t ChosenRun(const std::vector<TXFSLoggedRun>& runs, bool inUse, uint32_t generation, int64_t liveAt)
{
    std::vector<TInodeCopy> lives;
    for (size_t i = 0; i < runs.size(); ++i)
        lives.push_back({runs[i].Order, runs[i].Generation, runs[i].InUse, runs[i].HasData, int64_t(i)});
    const int64_t chosen = ChooseLifeCopy(lives, inUse, generation, liveAt);
    return chosen < 0 ? int64_t(-1) : int64_t(runs[size_t(chosen)].RecordBlock);
}

// The first copy read with data and the order (how a catalog entry's copy is found again).
int64_t CopyAtOrder(const std::vector<TXFSLoggedCopy>& copies, int64_t order)
{
    for (const TXFSLoggedCopy& c : copies)
        if (c.Order == order && c.HasData) return c.RecordBlock;
    return -1;
}

int64_t RunAtOrder(const std::vector<TXFSLoggedRun>& runs, int64_t order)
{
    for (const TXFSLoggedRun& r : runs)
        if (r.HasData && r.DataOrder == order) return r.RecordBlock;
    return -1;
}

// Copies as read: each in a record of its own, in reading order.
struct TCopySpec {
    int64_t Order;
    uint32_t Generation;
    bool InUse, HasData;
};
std::vector<TXFSLoggedCopy> Read(const std::vector<TCopySpec>& specs, int64_t inode = kInode)
{
    std::vector<TXFSLoggedCopy> copies;
    for (const TCopySpec& s : specs) {
        TXFSLoggedCopy c;
        c.Inode = inode;
        c.Order = s.Order;
        c.Generation = s.Generation;
        c.InUse = s.InUse;
        c.HasData = s.HasData;
        c.RecordBlock = uint32_t(copies.size() + 1);
        copies.push_back(c);
    }
    return copies;
}

TEST(XFSLoggedRuns, FoldCopiesOfOneGenerationAndStateInLogTime)
{
    struct Case {
        const char* what;
        std::vector<TCopySpec> copies;
        size_t runs;
    };
    const Case cases[] = {
        {"one life written twice", {{10, 1, true, false}, {20, 1, true, true}, {30, 1, true, true}}, 1},
        {"freed, then a new life", {{10, 1, true, true}, {20, 1, false, false}, {30, 2, true, true}}, 3},
        {"a wrapped log read newest first", {{50, 2, true, true}, {10, 1, true, true}, {20, 1, true, true}}, 2},
        {"copies sharing an order stay apart", {{10, 1, true, true}, {10, 1, true, true}, {20, 1, true, true}}, 3},
    };
    for (const Case& c : cases) {
        const std::vector<TXFSLoggedCopy> copies = Read(c.copies);
        const std::vector<TXFSLoggedRun> runs = XFSLoggedRuns(copies);
        ASSERT_EQ(runs.size(), c.runs) << c.what;
        for (size_t i = 1; i < runs.size(); ++i) EXPECT_LE(runs[i - 1].Order, runs[i].Order) << c.what;
        // The last copy with data of a life is the one kept.
        EXPECT_EQ(ChosenRun(runs, false, 0, -1), ChosenCopy(copies, false, 0, -1)) << c.what;
    }
    // Copies sharing an order: the first read is found again by that order.
    const std::vector<TXFSLoggedCopy> shared = Read({{10, 1, true, true}, {10, 1, true, true}});
    EXPECT_EQ(RunAtOrder(XFSLoggedRuns(shared), 10), 1);
}

TEST(XFSLoggedRuns, RunsOfSeveralInodesStayApartByInode)
{
    std::vector<TXFSLoggedCopy> copies = Read({{10, 1, true, true}, {30, 1, true, true}}, 9);
    const std::vector<TXFSLoggedCopy> other = Read({{20, 1, true, true}}, 3);
    copies.insert(copies.begin() + 1, other.begin(), other.end());
    const std::vector<TXFSLoggedRun> runs = XFSLoggedRuns(copies);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].Inode, 3);
    EXPECT_EQ(runs[1].Inode, 9);
    EXPECT_EQ(runs[1].Order, 10);
    EXPECT_EQ(runs[1].DataOrder, 30);
}

// The log pass keeps at most 256 copies of an inode: one that reached the
// limit may have lived later lives than its last kept run shows, and says so;
// one below it, or another inode beside it, does not.
TEST(XFSLoggedRuns, AnInodeAtTheLimitOfCopiesMayHaveLaterLives)
{
    for (const size_t count : {size_t(255), size_t(256)}) {
        std::vector<TCopySpec> specs;
        for (size_t i = 0; i < count; ++i) specs.push_back({int64_t(10 * (i + 1)), 1, true, i % 2 == 0});
        std::vector<TXFSLoggedCopy> copies = Read(specs);
        const std::vector<TXFSLoggedCopy> other = Read({{5, 1, true, true}}, kInode + 1);
        copies.insert(copies.end(), other.begin(), other.end());
        const std::vector<TXFSLoggedRun> runs = XFSLoggedRuns(copies);
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].LaterCopiesDropped, count == 256) << count;
        EXPECT_FALSE(runs[1].LaterCopiesDropped);
    }
}

// A file synced as it grew logs its fork with some of its sizes only: the
// run keeps the size of its last copy in use after the copy with data, and
// a freed copy or a new copy with data forgets it.
TEST(XFSLoggedRuns, TheSizeLoggedAfterTheCopyWithDataIsKept)
{
    struct Case {
        const char* what;
        std::vector<TCopySpec> copies;
        std::vector<int64_t> sizes;
        int64_t laterSize;  // of the run chosen
    };
    const Case cases[] = {
        {"grew after its fork was logged", {{10, 1, true, true}, {20, 1, true, false}, {30, 1, true, false}, {40, 1, false, false}},
         {4096, 8192, 9000, 0}, 9000},
        {"fork logged last", {{10, 1, true, false}, {20, 1, true, true}, {30, 1, false, false}}, {4096, 9000, 0}, -1},
        {"the grown size of an earlier life", {{10, 1, true, true}, {20, 1, true, false}, {30, 1, false, false}, {40, 2, true, false}},
         {4096, 9000, 0, 100}, 9000},
    };
    for (const Case& c : cases) {
        std::vector<TXFSLoggedCopy> copies = Read(c.copies);
        for (size_t i = 0; i < copies.size(); ++i) copies[i].Size = c.sizes[i];
        const std::vector<TXFSLoggedRun> runs = XFSLoggedRuns(copies);
        // The inode is in use now, by the last case's new life.
        const int64_t chosen = ChosenRun(runs, true, 2, -1);
        ASSERT_GT(chosen, 0) << c.what;
        for (const TXFSLoggedRun& r : runs)
            if (r.HasData && int64_t(r.RecordBlock) == chosen) EXPECT_EQ(r.LaterSize, c.laterSize) << c.what;
    }
}

// Any history of one inode: the runs give the copy the copies one by one
// give, for every present state and place where the name was listed, and
// find it again by its order.
TEST(XFSLoggedRuns, ChooseTheCopyTheCopiesChoose)
{
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        std::vector<TCopySpec> specs;
        const int n = 1 + int(random() % 8);
        for (int i = 0; i < n; ++i)
            specs.push_back({int64_t(1 + random() % 9), uint32_t(1 + random() % 3), random() % 3 != 0, random() % 2 == 0});
        const std::vector<TXFSLoggedCopy> copies = Read(specs);
        const std::vector<TXFSLoggedRun> runs = XFSLoggedRuns(copies);
        for (const auto& [inUse, generation] : {std::pair{false, 0u}, {true, 1u}, {true, 2u}, {true, 3u}})
            for (int64_t liveAt = -1; liveAt <= 10; ++liveAt) {
                const int64_t copy = ChosenCopy(copies, inUse, generation, liveAt);
                ASSERT_EQ(ChosenRun(runs, inUse, generation, liveAt), copy) << "round " << round;
                if (copy >= 0) {
                    const int64_t order = copies[size_t(copy - 1)].Order;
                    ASSERT_EQ(RunAtOrder(runs, order), CopyAtOrder(copies, order)) << "round " << round;
                }
            }
    }
}

TXFSDirectoryEntry Live(int64_t inode, const std::string& name) { return {inode, false, xftRegularFile, name}; }

TEST(XFSLogNames, TheLatestOrderOfEachNameByTheInodesLow32Bits)
{
    TXFSLog log;
    const auto list = [&](int64_t inode, const std::string& name, int64_t order) {
        ASSERT_TRUE(log.Add(Live(inode, name)));
        log.Listed(log.Entries.size() - 1, order, 100);
    };
    list(5, "a", 30);
    list(5, "a", 10);
    list(5 + (int64_t(1) << 32), "b", 20);
    list(6, "ab", 40);
    log.SortListed();
    EXPECT_EQ(log.ListedAt(5, "a"), 30);
    EXPECT_EQ(log.ListedAt(5, "b"), 20);
    EXPECT_EQ(log.ListedAt(6, "ab"), 40);
    EXPECT_EQ(log.ListedAt(6, "a"), -1);
    EXPECT_EQ(log.ListedAt(5, "c"), -1);
    EXPECT_EQ(log.Entry(3).FileName, "ab");
    EXPECT_EQ(log.Entry(2).Inode, 5 + (int64_t(1) << 32));
}

TEST(XFSLogNames, AtTheLimitNoNameIsAddedOrMoved)
{
    TXFSLog log;
    const auto list = [&](const std::string& name, int64_t order) {
        ASSERT_TRUE(log.Add(Live(1, name)));
        log.Listed(log.Entries.size() - 1, order, 2);
    };
    list("a", 10);
    list("a", 15);  // the same name twice: one of the two names allowed
    list("b", 20);
    list("c", 30);  // a third name
    list("a", 40);  // and no later order once full
    log.SortListed();
    EXPECT_EQ(log.ListedAt(1, "a"), 15);
    EXPECT_EQ(log.ListedAt(1, "b"), 20);
    EXPECT_EQ(log.ListedAt(1, "c"), -1);
}

}  // namespace
