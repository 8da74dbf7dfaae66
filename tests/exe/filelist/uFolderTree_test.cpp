#include "exe/filelist/uFolderTree.h"

#include <memory>
#include <tuple>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/drives/e_uDrives.h"
#include "foundation/uCommonLanguage.h"
#include "tests/support/Fixtures.h"

#include <QTest>
#include <gtest/gtest.h>

// A node's caption comes from disk or from a label: its tool tip shows the
// markup as text.
TEST(FolderTree, ToolTipsArePlainText)
{
    Folders.Reset();
    const std::string saved = Lang_e_General[15];
    Lang_e_General[15] = "<b>bold</b> & <img src=x>";
    {
        TfrFolderTree tree;
        TTreeNode* node = Folders.AddMyComputer();
        ASSERT_NE(node, nullptr);
        const QModelIndex index = tree.Model()->IndexOf(node);
        EXPECT_EQ(tree.Model()->data(index, Qt::DisplayRole).toString(), QStringLiteral("<b>bold</b> & <img src=x>"));
        const QString tip = tree.Model()->data(index, Qt::ToolTipRole).toString();
        EXPECT_FALSE(tip.contains(QStringLiteral("<b>")));
        EXPECT_FALSE(tip.contains(QStringLiteral("<img")));
        EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; &lt;img src=x&gt;")));
        Folders.Reset();
    }
    Lang_e_General[15] = saved;
}

// The keyboard steps over the separators between the groups; Enter, Alt+Enter
// and Esc go to the window first, other keys stay with the tree.
TEST(FolderTree, KeysSkipSeparatorsAndReachTheWindow)
{
    Folders.Reset();
    {
        TfrFolderTree tree;
        TTreeNode* custom = Folders.AddCustomFoldersRoot();
        TTreeNode* computer = Folders.AddMyComputer();
        ASSERT_NE(custom, nullptr);
        ASSERT_NE(computer, nullptr);
        bool separatorBetween = false;
        for (const auto& root : Folders.Roots()) separatorBetween |= root->Data == NODE_SEPARATOR;
        ASSERT_TRUE(separatorBetween);
        tree.resize(300, 300);
        tree.show();
        tree.SelectNode(custom);
        std::vector<std::pair<int, bool>> keys;
        tree.OnKey = [&](int key, Qt::KeyboardModifiers modifiers) {
            keys.emplace_back(key, (modifiers & Qt::AltModifier) != 0);
            return true;
        };
        QTest::keyClick(&tree, Qt::Key_Down);
        EXPECT_EQ(tree.SelectedNode(), computer);
        QTest::keyClick(&tree, Qt::Key_Up);
        EXPECT_EQ(tree.SelectedNode(), custom);
        QTest::keyClick(&tree, Qt::Key_Return);
        QTest::keyClick(&tree, Qt::Key_Return, Qt::AltModifier);
        QTest::keyClick(&tree, Qt::Key_Escape);
        EXPECT_EQ(keys, (std::vector<std::pair<int, bool>>{{Qt::Key_Return, false}, {Qt::Key_Return, true}, {Qt::Key_Escape, false}}));
        Folders.Reset();
    }
}

namespace {

// The drive list, the catalog and a tree widget linked as the main window links
// them: drives go to their group, sub-drives under their disk.
class LinkedTree {
public:
    LinkedTree() : hooks_(Files.OnAddDeep, Files.OnFolderCounted, Files.OnFilesRenumbered)
    {
        savedDrives_.swap(Drives.List);
        Files.ClearAll();
        Folders.Reset();
        LinkPartitionSearch();
        Folders.AttachToCatalog();
        Drives.OnAdded = [](int32_t d) {
            TTreeNode* parent = Drives.IsSubDrive(d) ? Folders.GetSubDriveParentNode(d) : Folders.AddMountedPartitions();
            if (parent) Folders.AddParent(Drives.List[size_t(d)].Caption, d, CLUSTER_ROOT_DIR, -1, parent);
        };
        Drives.OnPartRecDriveCaptionChanged = [](int32_t d, const std::string& caption) {
            Folders.PartRecChangeDriveCaption(d, caption);
        };
        OnChangeAnalysingStatus = [](int32_t, bool status) { IsAnalysing = status; };
        tree_ = std::make_unique<TfrFolderTree>();
    }
    ~LinkedTree()
    {
        Folders.Reset();
        tree_.reset();
        OnChangeAnalysingStatus = nullptr;
        Drives.OnAdded = nullptr;
        Drives.OnPartRecDriveCaptionChanged = nullptr;
        std::tie(Files.OnAddDeep, Files.OnFolderCounted, Files.OnFilesRenumbered) = hooks_;
        Files.ClearAll();
        Drives.Clear();
        Drives.List.swap(savedDrives_);
    }
    // The fixture image mounted: the number of its disk, -1 when it is not listed.
    static int32_t MountDisk(const std::string& fixture)
    {
        const std::string image = FixturePath(fixture);
        if (!Drives.Mount(image)) return -1;
        for (int32_t d = 0; d < Drives.Count(); ++d)
            if (Drives.List[size_t(d)].Drive == image && Drives.IsPhysical(d)) return d;
        return -1;
    }
    QString Caption(const TTreeNode* node) const
    {
        return tree_->Model()->data(tree_->Model()->IndexOf(node), Qt::DisplayRole).toString();
    }
    // The top-level rows the widget shows.
    QStringList TopRows() const
    {
        QStringList rows;
        for (int r = 0; r < tree_->Model()->rowCount({}); ++r)
            rows << tree_->Model()->data(tree_->Model()->index(r, 0, {}), Qt::DisplayRole).toString();
        return rows;
    }

private:
    std::tuple<decltype(Files.OnAddDeep), decltype(Files.OnFolderCounted), decltype(Files.OnFilesRenumbered)> hooks_;
    TDriveList savedDrives_;
    std::unique_ptr<TfrFolderTree> tree_;
};

}  // namespace

// A disk analysed volume by volume gives each volume a sub-drive that takes
// the volume's caption (an unallocated area's too): the node of every drive
// says what the drive list, the file list and the wizards say.
TEST(FolderTree, EveryDriveNodeShowsItsDrivesCaptionAfterADiskAnalysis)
{
    ASSERT_TRUE(LoadCommonLanguage("English"));
    LinkedTree tree;
    const int32_t disk = LinkedTree::MountDisk("drives-gpt.img");
    ASSERT_GE(disk, 0);
    AnalyseDrive(disk);
    ASSERT_FALSE(Drives.List[size_t(disk)].SubDrives.empty());
    int unallocated = 0;
    for (int32_t d = 0; d < Drives.Count(); ++d) {
        const TTreeNode* node = Folders.GetRootNode(d);
        ASSERT_NE(node, nullptr) << Drives.List[size_t(d)].Caption;
        EXPECT_EQ(tree.Caption(node).toStdString(), Drives.List[size_t(d)].Caption);
        unallocated += Drives.IsSubDrive(d) && Drives.List[size_t(d)].ReceivedType == rtByUnallocatedSpace;
    }
    EXPECT_GE(unallocated, 1) << "the disk's free space has its sub-drive too";
}

// Closing the only mounted image takes its "Disk images" group and the
// group's separator out of the tree with it.
TEST(FolderTree, TheLastImageClosedTakesItsGroupWithIt)
{
    ASSERT_TRUE(LoadCommonLanguage("English"));
    LinkedTree tree;
    const int32_t disk = LinkedTree::MountDisk("drives-mbr.img");
    ASSERT_GE(disk, 0);
    ASSERT_EQ(tree.TopRows(), (QStringList{QString::fromStdString(Lang_e_Drives[3]), QString()}));
    std::vector<int32_t> all;
    for (int32_t d = 0; d < Drives.Count(); ++d) all.push_back(d);
    ASSERT_TRUE(CloseDisks(all, false));
    EXPECT_EQ(Drives.Count(), 0);
    EXPECT_TRUE(tree.TopRows().isEmpty()) << tree.TopRows().join(QLatin1Char('|')).toStdString();
}
