// The tree of an archive's or a server's names: filtered empty folders go in
// one pass however deep, checks spread up and down, renaming refuses empty
// and taken names, and a damaged catalog's folder cycle ends.
#include "engine/recovery/e_uRecoveryTree.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/engine/SyntheticLink.h"

namespace {

// Collects full paths, so a node hung below the wrong parent shows up as well as a missing or
// extra one.
std::set<std::string> Paths(const TRecoveryTree& tree)
{
    std::set<std::string> paths;
    for (int32_t n = 0; n < tree.Count(); ++n) paths.insert(tree.Path(n));
    return paths;
}

TEST(RecoveryTree, DeletedOnlyRemovesExistingFoldersLeftEmptyWhateverTheirDepth)
{
    synthetic::Catalog c;
    const int64_t top = c.Folder("top");
    int64_t parent = top;
    // A chain of 2000 nested folders with no file in it. If each pass removed just the innermost
    // empty folder, it would take 2000 passes.
    for (int i = 0; i < 2000; ++i) parent = c.Folder("d" + std::to_string(i), parent);
    const int64_t keep = c.Folder("keep", top);
    const int64_t gone = c.File("gone.txt", "g", keep);
    c.entries[size_t(gone)].deleted = true;
    c.File("live.txt", "l", keep);
    const TRecoveryMasterLink link = c.Link();
    TFileFilter deletedOnly;
    deletedOnly.Existing = false;
    TRecoveryTree tree;
    ASSERT_TRUE(tree.Build(link, c.Top(), deletedOnly, true));
    // "keep" and "top" are existing folders too, but stay because a deleted file lies below them;
    // live.txt goes by the filter.
    EXPECT_EQ(Paths(tree), (std::set<std::string>{"top", "top/keep", "top/keep/gone.txt"}));
}

TEST(RecoveryTree, ChecksSpreadRenamesAreRefusedWhenEmptyOrTakenAndCyclesEnd)
{
    synthetic::Catalog c;
    const int64_t a = c.Folder("A");
    c.File("x.txt", "x", a);
    c.File("Y.txt", "y", a);
    c.Folder("loop", a, a);  // holds its own parent
    const TRecoveryMasterLink link = c.Link();
    TRecoveryTree tree;
    ASSERT_TRUE(tree.Build(link, c.Top(), synthetic::AllFiles(), true));
    // The parent -1 stands for the top level, and names are matched whatever their case.
    const int32_t folder = tree.FindChild(-1, "a");
    ASSERT_GE(folder, 0);
    const int32_t x = tree.FindChild(folder, "X.TXT");
    ASSERT_GE(x, 0);
    tree.SetChecked(folder, false);
    EXPECT_EQ(tree.CheckedCounters(link).Files, 0);
    // Checking one file checks its unchecked folder again, without bringing back the check on
    // Y.txt: the counter reads 1, not 2.
    tree.SetChecked(x, true);
    EXPECT_TRUE(tree.Node(folder).Checked);
    EXPECT_EQ(tree.CheckedCounters(link).Files, 1);
    std::string why;
    EXPECT_FALSE(tree.Rename(x, " ", &why));
    EXPECT_FALSE(tree.Rename(x, "y.TXT", &why));
    EXPECT_FALSE(tree.Rename(x, "a:b", &why));
    EXPECT_TRUE(tree.Rename(x, "z.txt"));
    EXPECT_EQ(tree.FindChild(folder, "Z.TXT"), x);
    EXPECT_EQ(tree.FindChild(folder, "x.txt"), -1);
    // The three nodes are A and its two files.
    EXPECT_EQ(tree.Count(), 3) << "the folder that holds its own parent is not walked again";
}

}  // namespace
