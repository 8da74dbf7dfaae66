#include "exe/filelist/uFolderTree.h"

#include "engine/catalog/e_uFolders.h"
#include "foundation/uCommonLanguage.h"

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
