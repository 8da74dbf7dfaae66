/*
 * Checks the folder tree that stands over the catalog. AnalyseNode on a drive's node runs the
 * progress hook, through which the fixture clears the drive and feeds it from the fake reader, and
 * afterwards the nodes are filled one level ahead of what is open. Every node carries the catalog
 * number of its folder, so removals in the catalog have to renumber or drop nodes. An analysis may
 * replace nodes, so the tests fetch the drive's root node again after each one.
 */
#include "engine/catalog/e_uFolders.h"

#include <gtest/gtest.h>

#include "tests/engine/CatalogTestSupport.h"

namespace {

// Joins the global tree to a view whose callbacks only count. The callbacks and the analysis hook
// capture this, so TearDown has to detach them before the object goes; it resets the tree while
// the view is still assigned.
class FoldersTest : public CatalogTest {
protected:
    void SetUp() override
    {
        CatalogTest::SetUp();
        Folders.Reset();
        Folders.AttachToCatalog();
        // Both ends of the range are included, so first 2 and last 4 count as three nodes.
        view_.BeforeInsert = [this](TTreeNode*, int32_t first, int32_t last) { inserted_ += last - first + 1; };
        view_.BeforeRemove = [this](TTreeNode*, int32_t first, int32_t last) { removed_ += last - first + 1; };
        // Counts only the switching on, so one busy period adds 1 and not 2.
        view_.SetBusyCursor = [this](bool busy) { busy_ += busy ? 1 : 0; };
        Folders.AssignTreeView(&view_);
        Folders.OnShowAnalyseProgress = [this](int32_t d) {
            // Clearing comes first because Add would store the same entries a second time on a
            // repeated analysis. With false the drive's root entry stays, and the node being
            // opened stands for it.
            Files.Clear(d, false);
            reader_.AnalyseThroughDispatch(d);
        };
    }
    void TearDown() override
    {
        Folders.Reset();
        Folders.AssignTreeView(nullptr);
        Folders.OnShowAnalyseProgress = nullptr;
        Files.OnAddDeep = nullptr;
        Files.OnFolderCounted = nullptr;
        CatalogTest::TearDown();
    }

    // A drive whose node sits in the mounted-images group, as the window adds it.
    TTreeNode* AddDriveNode(std::vector<FakeEntry> entries)
    {
        TDriveInfo drive;
        drive.FileSystem = fsExt4;
        // The drive has to be in the list first, as its index there is the key for the volume and
        // the drive number of the new node. The entries are only stored here and reach the catalog
        // when the node is analysed.
        Drives.List.push_back(drive);
        const auto d = static_cast<int32_t>(Drives.List.size() - 1);
        reader_.Volumes[d] = std::move(entries);
        return Folders.AddParent("volume", d, CLUSTER_ROOT_DIR, 1, Folders.AddMountedPartitions());
    }

    static const TTreeNode* Child(const TTreeNode* node, const std::string& text)
    {
        // Compares direct children only and returns nullptr if none has the text, so a chained
        // call needs a parent that is known to exist.
        for (const auto& c : node->Children)
            if (c->Text == text) return c.get();
        return nullptr;
    }

    FakeReader reader_;
    TFolderTreeView view_;
    int inserted_ = 0, removed_ = 0, busy_ = 0;
};

// The chain docs, a, b, c is deeper than one filling reaches. "empty" has nothing below it, the
// two files must not become nodes, and "Apps" is deleted but still has to be shown.
const std::vector<FakeEntry> kTree = {
    {10, CLUSTER_ROOT_DIR, "docs", true}, {11, 10, "a", true},         {12, 11, "b", true},
    {13, 12, "c", true},                  {14, 10, "notes.txt"},       {15, CLUSTER_ROOT_DIR, "empty", true},
    {16, CLUSTER_ROOT_DIR, "zz.bin"},     {17, CLUSTER_ROOT_DIR, "Apps", true, true},
};

}  // namespace

TEST_F(FoldersTest, OpeningADriveAnalysesItAndFillsOneLevelAhead)
{
    TTreeNode* root = AddDriveNode(kTree);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(TFolders::NodeCanBeAnalysed(root));
    ASSERT_TRUE(Folders.AnalyseNode(root, true));
    root = Folders.GetRootNode(static_cast<int32_t>(Drives.List.size() - 1));
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(TFolders::NodeCanBeAnalysed(root));
    ASSERT_EQ(root->Children.size(), 4u);  // folders only, sorted, and the deep-analysis folder
    EXPECT_EQ(root->Children[0]->Text, "Apps");
    EXPECT_EQ(root->Children[1]->Text, "Deep analysis");
    EXPECT_EQ(root->Children[2]->Text, "docs");
    const TTreeNode* docs = Child(root, "docs");
    const TTreeNode* a = Child(docs, "a");
    ASSERT_NE(a, nullptr);                   // one level ahead of what is open
    EXPECT_TRUE(TFolders::NodeCanBeAnalysed(a));  // its own children not read yet
    EXPECT_TRUE(Child(root, "empty")->Children.empty());  // nothing below: no expander
    // Opening "docs" is what reads the children of "a"; "b" then appears, itself holding only a
    // placeholder.
    Folders.FillNodes(const_cast<TTreeNode*>(docs), true);
    ASSERT_NE(Child(a, "b"), nullptr);
    EXPECT_TRUE(TFolders::NodeCanBeAnalysed(Child(a, "b")));
    // The list and the nodes each keep the number, and the two must not drift apart.
    for (const TFolder& f : Folders.List) EXPECT_EQ(f.TN->Data, f.Id);
}

// A fast analysis leaves a drive its deep-analysis folder, holding the
// placeholder that starts a deep analysis when opened. A second analysis
// makes no second one.
TEST_F(FoldersTest, EveryAnalysedDriveHasItsDeepAnalysisFolderToOpen)
{
    // The only entry is a file and gets no node, so the deep-analysis folder is the root's single
    // child in both runs.
    TTreeNode* root = AddDriveNode({{5, CLUSTER_ROOT_DIR, "only.txt"}});
    const auto drive = static_cast<int32_t>(Drives.List.size() - 1);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(Folders.AnalyseNode(root, true));
        root = Folders.GetRootNode(drive);
        ASSERT_NE(root, nullptr);
        EXPECT_FALSE(TFolders::NodeCanBeAnalysed(root)) << "the drive's own placeholder is gone";
        ASSERT_EQ(root->Children.size(), 1u);
        const TTreeNode* deep = root->Children[0].get();
        EXPECT_EQ(deep->Text, "Deep analysis");
        ASSERT_FALSE(Files.IsWrongNumber(deep->Data));
        EXPECT_EQ(Files.FirstCluster(deep->Data), CLUSTER_DEEP_ANALYSE);
        EXPECT_TRUE(TFolders::NodeCanBeAnalysed(deep)) << "opening it starts the deep analysis";
    }
}

TEST_F(FoldersTest, DeletedEntriesRenumberNodesAndRemoveTheirOwn)
{
    TTreeNode* root = AddDriveNode(kTree);
    ASSERT_TRUE(Folders.AnalyseNode(root, true));
    root = Folders.GetRootNode(0);
    const TTreeNode* docs = Child(root, "docs");
    const int64_t docsBefore = docs->Data;
    const int64_t rootBefore = root->Data;
    // Remove the entry of "Apps" and everything after it in the catalog.
    const int64_t apps = Child(root, "Apps")->Data;
    const int removedBefore = removed_;
    // "Apps" is the last row of the tree data, so "docs" and the root have lower numbers and must
    // keep them.
    Files.DeleteFiles(apps, Files.Count() - apps);
    EXPECT_EQ(Child(root, "Apps"), nullptr);
    EXPECT_GT(removed_, removedBefore);
    EXPECT_EQ(root->Data, rootBefore);
    if (docsBefore < apps) {
        EXPECT_EQ(Child(root, "docs")->Data, docsBefore);
    }
    for (const TFolder& f : Folders.List) {
        EXPECT_EQ(f.TN->Data, f.Id);
        EXPECT_FALSE(Files.IsWrongNumber(f.Id));
    }
    // Entries before a node: its number moves down by the count removed.
    TTreeNode* second = AddDriveNode(kTree);
    ASSERT_TRUE(Folders.AnalyseNode(second, true));
    second = Folders.GetRootNode(1);
    const int64_t secondDocs = Child(second, "docs")->Data;
    // Everything behind entry 0 moves down by one. The first drive's node disappears with its
    // entry, and "docs" of the second drive must follow its new number.
    Files.DeleteFiles(0, 1);  // the first drive's root entry
    EXPECT_EQ(Folders.GetRootNode(0), nullptr);
    EXPECT_EQ(Child(Folders.GetRootNode(1), "docs")->Data, secondDocs - 1);
}

TEST_F(FoldersTest, BusyCursorOnlyAboveFortyEightChildren)
{
    // The two counts stand on either side of the limit: 48 children are filled without the busy
    // cursor, 49 with it.
    for (int count : {48, 49}) {
        std::vector<FakeEntry> entries = {{10, CLUSTER_ROOT_DIR, "big", true}};
        for (int k = 0; k < count; ++k) {
            entries.push_back({100 + k, 10, "f" + std::to_string(k), true});
            // Each child gets a folder of its own, so that opening "big" has something to read
            // ahead for every one of them.
            entries.push_back({1000 + k, 100 + k, "g", true});
        }
        TTreeNode* root = AddDriveNode(entries);
        ASSERT_TRUE(Folders.AnalyseNode(root, true));
        root = Folders.GetRootNode(static_cast<int32_t>(Drives.List.size() - 1));
        TTreeNode* big = const_cast<TTreeNode*>(Child(root, "big"));
        ASSERT_EQ(big->Children.size(), static_cast<size_t>(count));
        // The analysis before this may have switched the cursor too; only the opening below is to
        // be counted.
        busy_ = 0;
        Folders.FillNodes(big, true);  // the user opens "big"
        EXPECT_EQ(busy_, count > 48 ? 1 : 0) << count;
        EXPECT_NE(Child(Child(big, "f0"), "g"), nullptr);
    }
}

TEST_F(FoldersTest, GroupsAreMadeOnceAndOnlyEmptyOnesAreDeleted)
{
    TTreeNode* group = Folders.AddMountedPartitions();
    EXPECT_EQ(Folders.AddMountedPartitions(), group);
    // Puts a volume into the group, so the deletion that follows has to leave it standing.
    AddDriveNode({});
    Folders.DeleteRootGroupNode(NODE_MOUNTED_IMAGES);
    EXPECT_NE(Folders.GetRootGroupNode(NODE_MOUNTED_IMAGES), nullptr);
    Folders.AddPhysicalDrives();
    const size_t before = Folders.Roots().size();
    Folders.DeleteRootGroupNode(NODE_PHYSICAL_DRIVES);
    EXPECT_EQ(Folders.GetRootGroupNode(NODE_PHYSICAL_DRIVES), nullptr);
    // The empty group takes its separator along, which makes two root nodes fewer.
    EXPECT_EQ(Folders.Roots().size(), before - 2);  // the group and its separator
}
