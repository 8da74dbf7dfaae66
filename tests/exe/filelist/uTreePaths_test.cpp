/*
 * Tests how a slash-separated path is split and resolved to a folder-tree node, with and without
 * regard to case. The fixture wires the global Drives, Files and Folders to a private view,
 * MountAs hangs an image's drive in the tree, and Check then looks up paths while a callback opens
 * nodes on the way. Since these globals outlive each test, they are cleared both before and after
 * it.
 */
#include "exe/filelist/uTreePaths.h"

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "engine/sectors/e_uReadSectors.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

namespace {

class TreePaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        Files.ClearAll();
        Drives.Clear();
        Folders.Reset();
        Folders.AttachToCatalog();
        Folders.AssignTreeView(&view_);  // nodes are made only for a view
        Folders.OnShowAnalyseProgress = [](int32_t d) { AnalyseDrive(d); };
        OnChangeAnalysingStatus = [](int32_t, bool status) { IsAnalysing = status; };
    }
    void TearDown() override
    {
        Folders.Reset();
        // view_ dies with the fixture, so the global Folders must let go of its address here.
        Folders.AssignTreeView(nullptr);
        Folders.OnShowAnalyseProgress = nullptr;
        OnChangeAnalysingStatus = nullptr;
        Files.ClearAll();
        Drives.Clear();
        CloseDeviceHandles();
    }

    // Mounts a volume image and gives each of its drives a node captioned caption.
    int32_t MountAs(const std::string& fixture, const std::string& caption)
    {
        const std::string path = FixturePath(fixture);
        const int32_t before = Drives.Count();
        if (path.empty() || !Drives.Mount(path)) return -1;
        // New drives start at the old count. The first one with a known file system gets the node
        // and ends the loop: with 2 drives before and 4 after, an unknown drive 2 is passed over
        // and 3 is returned.
        for (int32_t n = before; n < Drives.Count(); ++n) {
            if (Drives.List[n].FileSystem == fsUnknown) continue;
            Folders.AddParent(caption, n, CLUSTER_ROOT_DIR, 0, Folders.AddMountedPartitions());
            return n;
        }
        return -1;
    }

    TFolderTreeView view_;

    static void Open(TTreeNode* node)
    {
        if (TFolders::NodeCanBeAnalysed(node)) Folders.AnalyseNode(node, true);
        else Folders.FillNodes(node, false);
    }
};

struct Case {
    const char* path;
    const char* expected;  // the node's path, empty when none
};

void Check(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        // Children exist only once a node is opened, so the lookup needs this callback to descend;
        // a node still to be analysed takes the other route.
        const TTreeNode* node = FindFolderNodeByPath(c.path, [](TTreeNode* n) {
            if (TFolders::NodeCanBeAnalysed(n)) Folders.AnalyseNode(n, true);
            else Folders.FillNodes(n, false);
        });
        // Comparing the node's own path, not the requested one, shows which spelling was matched.
        EXPECT_EQ(node ? GetTreeNodePath(node) : std::string(), c.expected) << c.path;
    }
}

}  // namespace

TEST(TreePathSplit, OneTrailingSlashIsIgnored)
{
    EXPECT_EQ(SplitTreePath("a/b/"), (std::vector<std::string>{"a", "b"}));
    // Only one trailing slash is dropped; a second leaves an empty last part, and empty parts in
    // the middle are kept too, which is why Docs//Reports finds nothing below.
    EXPECT_EQ(SplitTreePath("a/b//"), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(SplitTreePath("a//b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(SplitTreePath("").empty());
    EXPECT_TRUE(SplitTreePath("/").empty());
}

TEST_F(TreePaths, FatNamesMatchExactlyThenWithoutCase)
{
    const int32_t fat = MountAs("paths-fat.img", "FatVolume");
    ASSERT_GE(fat, 0);
    EXPECT_TRUE(DriveNamesIgnoreCase(fat));
    Check({
        {"FatVolume", "FatVolume"},
        {"FatVolume/Docs/Reports/2024", "FatVolume/Docs/Reports/2024"},
        {"FatVolume/docs/REPORTS/2024", "FatVolume/Docs/Reports/2024"},
        {"fatvolume/Music/", "FatVolume/Music"},
        {"FatVolume/Docs/Missing", ""},
        {"FatVolume/Docs/Missing/2024", ""},
        {"FatVolume/Docs//Reports", ""},
        {"FatVolume/Docs/Reports/2024/report.txt", ""},  // a file, not a folder
        {"Nowhere/Docs", ""},
        {"", ""},
    });
}

TEST_F(TreePaths, ExtNamesMatchOnlyExactly)
{
    const int32_t ext = MountAs("paths-ext.img", "ExtVolume");
    // The test for -1 must come first, as it keeps a failed mount from indexing the drive list.
    if (ext < 0 || !GetFileSystemReader(Drives.List[ext].FileSystem))
        GTEST_SKIP() << "no reader recognises the ext4 fixture in this build";
    EXPECT_FALSE(DriveNamesIgnoreCase(ext));
    TTreeNode* root = Folders.GetRootNode(ext);
    ASSERT_NE(root, nullptr);
    Open(root);
    // Fetched again so that nothing depends on the earlier pointer surviving the opening.
    root = Folders.GetRootNode(ext);
    if (!root || root->Children.empty()) GTEST_SKIP() << "the ext reader lists no folders in this build";
    // Dir and dir are separate folders here: Upper is found under the first only, and DIR matches
    // neither.
    Check({
        {"ExtVolume/Dir/", "ExtVolume/Dir"},
        {"ExtVolume/dir/", "ExtVolume/dir"},
        {"ExtVolume/Dir/Upper", "ExtVolume/Dir/Upper"},
        {"ExtVolume/dir/lower", "ExtVolume/dir/lower"},
        {"ExtVolume/dir/Upper", ""},
        {"ExtVolume/DIR", ""},
        {"ExtVolume/docs/Reports", ""},
        {"ExtVolume/Docs/Reports", "ExtVolume/Docs/Reports"},
    });
}
