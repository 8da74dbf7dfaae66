#include "exe/filelist/uFolderTree.h"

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

// A disk analysed volume by volume gives each volume a sub-drive that takes
// the volume's caption (an unallocated area's too): the node of every drive
// says what the drive list, the file list and the wizards say.
TEST(FolderTree, EveryDriveNodeShowsItsDrivesCaptionAfterADiskAnalysis)
{
    ASSERT_TRUE(LoadCommonLanguage("English"));
    TDriveList savedDrives;
    savedDrives.swap(Drives.List);
    Files.ClearAll();
    Folders.Reset();
    LinkPartitionSearch();
    const auto hooks = std::make_tuple(Files.OnAddDeep, Files.OnFolderCounted, Files.OnFilesRenumbered);
    Folders.AttachToCatalog();
    Drives.OnAdded = [](int32_t d) {
        TTreeNode* parent = Drives.IsSubDrive(d) ? Folders.GetSubDriveParentNode(d) : Folders.AddMountedPartitions();
        if (parent) Folders.AddParent(Drives.List[size_t(d)].Caption, d, CLUSTER_ROOT_DIR, -1, parent);
    };
    Drives.OnPartRecDriveCaptionChanged = [](int32_t d, const std::string& caption) {
        Folders.PartRecChangeDriveCaption(d, caption);
    };
    OnChangeAnalysingStatus = [](int32_t, bool status) { IsAnalysing = status; };
    {
        TfrFolderTree tree;
        const std::string image = FixturePath("drives-gpt.img");
        ASSERT_TRUE(Drives.Mount(image));
        int32_t disk = -1;
        for (int32_t d = 0; d < Drives.Count(); ++d)
            if (Drives.List[size_t(d)].Drive == image && Drives.IsPhysical(d)) disk = d;
        ASSERT_GE(disk, 0);
        AnalyseDrive(disk);
        ASSERT_FALSE(Drives.List[size_t(disk)].SubDrives.empty());
        int unallocated = 0;
        for (int32_t d = 0; d < Drives.Count(); ++d) {
            const TTreeNode* node = Folders.GetRootNode(d);
            ASSERT_NE(node, nullptr) << Drives.List[size_t(d)].Caption;
            EXPECT_EQ(tree.Model()->data(tree.Model()->IndexOf(node), Qt::DisplayRole).toString().toStdString(),
                      Drives.List[size_t(d)].Caption);
            unallocated += Drives.IsSubDrive(d) && Drives.List[size_t(d)].ReceivedType == rtByUnallocatedSpace;
        }
        EXPECT_GE(unallocated, 1) << "the disk's free space has its sub-drive too";
        Folders.Reset();
    }
    OnChangeAnalysingStatus = nullptr;
    Drives.OnAdded = nullptr;
    Drives.OnPartRecDriveCaptionChanged = nullptr;
    std::tie(Files.OnAddDeep, Files.OnFolderCounted, Files.OnFilesRenumbered) = hooks;
    Files.ClearAll();
    Drives.Clear();
    Drives.List.swap(savedDrives);
}
