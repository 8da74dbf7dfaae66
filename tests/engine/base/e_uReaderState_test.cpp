#include "engine/base/e_uReaderState.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct TVolume {
    int32_t SectorsPerCluster = 0;
    int64_t RootCluster = 0;
    std::vector<int64_t> Waiting;  // a work list: never copied to another drive
};

// The hooks UsePerDriveState fills keep each drive's state apart, copy the
// layout without the work lists, and see only drives they know.
TEST(ReaderState, HooksFilledFromThePerDriveState)
{
    TPerDriveState<TVolume> states;
    TFileSystemReader row;
    UsePerDriveState(
        row, states, &TVolume::SectorsPerCluster,
        [](const TVolume& from, TVolume& to) {
            to.SectorsPerCluster = from.SectorsPerCluster;
            to.RootCluster = from.RootCluster;
        },
        [](const TVolume& state) { return !state.Waiting.empty(); });

    TDriveInfo a, b;
    ASSERT_NE(a.Identity, b.Identity);
    int64_t perCluster = -1;
    EXPECT_TRUE(row.GetSectorsPerCluster(a, perCluster));
    EXPECT_EQ(perCluster, 0) << "an unknown drive has no cluster size yet";
    EXPECT_FALSE(row.HasPendingFiles(a));
    EXPECT_EQ(states.Count(), 0u) << "asking does not make state";

    row.SetSectorsPerCluster(a, 8);
    states.For(a).RootCluster = 2;
    states.For(a).Waiting = {7};
    EXPECT_TRUE(row.HasPendingFiles(a));
    // b had state of its own: the copy starts it afresh.
    states.For(b).Waiting = {9};
    row.CopyDriveState(a, b);
    ASSERT_NE(states.Find(b), nullptr);
    EXPECT_EQ(states.Find(b)->SectorsPerCluster, 8);
    EXPECT_EQ(states.Find(b)->RootCluster, 2);
    EXPECT_FALSE(row.HasPendingFiles(b));
    EXPECT_TRUE(row.HasPendingFiles(a));

    // A drive without state gives nothing to copy.
    TDriveInfo c;
    row.CopyDriveState(c, a);
    EXPECT_TRUE(row.GetSectorsPerCluster(a, perCluster));
    EXPECT_EQ(perCluster, 8);

    row.ForgetDrive(a.Identity);
    EXPECT_EQ(states.Find(a), nullptr);
    EXPECT_NE(states.Find(b), nullptr);
}

}  // namespace
