/*
 * Puts markup into the label of the computer node and checks that the model gives it unchanged as
 * display text but escaped as tool tip.
 */
#include "exe/uFolderTree.h"

#include "engine/e_uFolders.h"
#include "foundation/uCommonLanguage.h"

#include <gtest/gtest.h>

// A node's caption comes from disk or from a label: its tool tip shows the
// markup as text.
TEST(FolderTree, ToolTipsArePlainText)
{
    Folders.Reset();
    const std::string saved = Lang_e_General[15];
    // The node's caption comes from this global table, so the old text is put back at the end for
    // later tests.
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
