/*
 * Checks the page on which file types are picked, and the confirmation dialog around it, against a
 * small list of six types. The list becomes a tree of groups and types; check marks travel between
 * the two levels, and the page's actions follow the marks. PostInfo turns the marks into a choice,
 * which then decides by extension whether a carved file is kept. The dialog copies that choice to
 * the global DeepAnalyseFileChoice only when it is accepted, so the last test resets this global
 * and the list hook.
 */
#include "exe/wizards/uMasterFileTypes.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QRadioButton>
#include <QTreeWidget>

namespace {

// The last value of a type is an index into Groups, not a group's number: 0 leads to 9 and 1 to 8.
// "BAD" points at index 7 of a list of two, so it belongs to no group.
TMasterFileTypeList SampleList()
{
    TMasterFileTypeList list;
    list.Groups = {9, 8};  // pictures, documents
    list.Types = {{"JPG", "JPEG image", 0}, {"PNG", "PNG image", 0}, {"GIF", "GIF image", 0},
                  {"PDF", "PDF document", 1}, {"DOC", "Word document", 1}, {"BAD", "no group", 7}};
    return list;
}

// A filled page in the mode where single types count, with helpers that address nodes by their
// caption.
struct Tree {
    TfrmMasterFileTypes page;
    Tree()
    {
        page.PrepareInfo(SampleList());
        // Done after PrepareInfo. With "All files" chosen the tree is disabled and its marks have
        // no say.
        page.FileTypesButton()->setChecked(true);
    }
    QTreeWidgetItem* Node(const QString& text) const
    {
        // Searches both levels and returns the first hit, so captions in the sample have to be
        // unique. The null result lets a test ask for a node that should be absent.
        const auto found = page.Tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.front();
    }
    // A click on the node's box.
    void Click(const QString& text)
    {
        QTreeWidgetItem* n = Node(text);
        // Changing the state in code emits the same itemChanged signal as a mouse click, which is
        // what lets the page pass the change on to parent or children. The caption must exist, as
        // the node is not tested for null.
        n->setCheckState(0, n->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    bool Checked(const QString& text) const { return Node(text)->checkState(0) == Qt::Checked; }
};

TEST(MasterFileTypes, TreeHoldsGroupedTypesOnly)
{
    Tree t;
    ASSERT_EQ(t.page.Tree()->topLevelItemCount(), 2);
    QTreeWidgetItem* pictures = t.Node(QStringLiteral("JPEG image"))->parent();
    ASSERT_NE(pictures, nullptr);
    EXPECT_EQ(pictures->childCount(), 3);
    EXPECT_EQ(t.Node(QStringLiteral("PDF document"))->parent()->childCount(), 2);
    EXPECT_EQ(t.Node(QStringLiteral("no group")), nullptr) << "a type of an unknown group is left out";
    int children = 0;
    // Counts the types under both groups: three pictures and two documents make five, so the sixth
    // type is not hidden under another caption.
    for (int i = 0; i < t.page.Tree()->topLevelItemCount(); ++i) children += t.page.Tree()->topLevelItem(i)->childCount();
    EXPECT_EQ(children, 5);
}

TEST(MasterFileTypes, CheckPropagation)
{
    {
        Tree t;  // one type checks its group; unchecking the last leaves the group
        QTreeWidgetItem* group = t.Node(QStringLiteral("JPEG image"))->parent();
        t.Click(QStringLiteral("JPEG image"));
        // Fully checked, not partially, although only one of the three pictures is.
        EXPECT_EQ(group->checkState(0), Qt::Checked);
        EXPECT_FALSE(t.Checked(QStringLiteral("PNG image")));
        t.Click(QStringLiteral("JPEG image"));
        // The way up works for checking only. A group can thus stay checked with no type under it
        // checked, so a group's mark must not be read as "something is chosen".
        EXPECT_EQ(group->checkState(0), Qt::Checked);
        EXPECT_FALSE(t.Checked(QStringLiteral("JPEG image")));
    }
    {
        Tree t;  // a group passes its state down
        QTreeWidgetItem* group = t.Node(QStringLiteral("PDF document"))->parent();
        group->setCheckState(0, Qt::Checked);
        EXPECT_TRUE(t.Checked(QStringLiteral("PDF document")) && t.Checked(QStringLiteral("Word document")));
        EXPECT_FALSE(t.Checked(QStringLiteral("JPEG image")));
        group->setCheckState(0, Qt::Unchecked);
        EXPECT_FALSE(t.Checked(QStringLiteral("PDF document")) || t.Checked(QStringLiteral("Word document")));
    }
    {
        Tree t;  // invert over a fully checked group clears it and its types
        QTreeWidgetItem* pictures = t.Node(QStringLiteral("GIF image"))->parent();
        QTreeWidgetItem* documents = t.Node(QStringLiteral("PDF document"))->parent();
        pictures->setCheckState(0, Qt::Checked);
        t.Click(QStringLiteral("PDF document"));
        // Before: all three pictures and PDF are checked. After: no picture, PDF off and Word on.
        // The documents group was checked and stays so, because the type that became checked marks
        // it again.
        t.page.InvertSelection();
        EXPECT_EQ(pictures->checkState(0), Qt::Unchecked);
        EXPECT_FALSE(t.Checked(QStringLiteral("GIF image")));
        EXPECT_EQ(documents->checkState(0), Qt::Checked) << "a type of it became checked";
        EXPECT_FALSE(t.Checked(QStringLiteral("PDF document")));
        EXPECT_TRUE(t.Checked(QStringLiteral("Word document")));
    }
}

TEST(MasterFileTypes, ActionsFollowTheTree)
{
    Tree t;
    // With nothing checked there is something to select but nothing to clear; once all are checked
    // it is the other way round.
    EXPECT_TRUE(t.page.SelectAllAction()->isEnabled());
    EXPECT_FALSE(t.page.ClearSelectionAction()->isEnabled());
    t.page.SelectAll(true);
    EXPECT_FALSE(t.page.SelectAllAction()->isEnabled());
    EXPECT_TRUE(t.page.ClearSelectionAction()->isEnabled());
    // The tree keeps its marks here, yet none of the three actions may work on a disabled tree.
    t.page.AllFilesButton()->setChecked(true);
    EXPECT_FALSE(t.page.Tree()->isEnabled());
    EXPECT_FALSE(t.page.SelectAllAction()->isEnabled() || t.page.ClearSelectionAction()->isEnabled() ||
                 t.page.InvertSelectionAction()->isEnabled());
}

TEST(MasterFileTypes, ChoiceDecidesWhichCarvedFilesAreKept)
{
    Tree t;
    EXPECT_FALSE(t.page.IsFilesChosen()) << "chosen types, none checked";
    t.Node(QStringLiteral("JPEG image"))->parent()->setCheckState(0, Qt::Checked);
    // Three pictures less GIF leave JPG and PNG, while the pictures group itself stays checked.
    // The list below shows that groups add nothing to the choice.
    t.Click(QStringLiteral("GIF image"));  // off again
    ASSERT_TRUE(t.page.IsFilesChosen());
    // The choice is taken from the tree here; FileTypes and CanFileBeAdded are read only after it.
    t.page.PostInfo();
    EXPECT_EQ(t.page.FileTypes().FileChoice, fcTypes);
    EXPECT_EQ(t.page.FileTypes().FileTypes, (std::vector<std::string>{"JPG", "PNG"}));
    struct Case {
        const char* ext;
        bool kept;
    } cases[] = {{"jpg", true}, {".JPG", true}, {"Png", true}, {"gif", false}, {"", false}, {"jpeg", false}};
    for (const Case& c : cases) EXPECT_EQ(t.page.CanFileBeAdded(c.ext), c.kept) << c.ext;

    t.page.AllFilesButton()->setChecked(true);
    t.page.PostInfo();
    // "All files" is stored as an empty list, and with it even the empty extension passes.
    EXPECT_TRUE(t.page.FileTypes().FileTypes.empty());
    for (const Case& c : cases) EXPECT_TRUE(t.page.CanFileBeAdded(c.ext)) << c.ext;
}

TEST(MasterFileTypes, ConfirmationKeepsTheChoiceOnlyWhenSomethingIsChosen)
{
    // The dialog gets its types through this hook, so it is set before the dialog is built.
    OnGetMasterFileTypes = SampleList;
    DeepAnalyseFileChoice = {};
    {
        TfDeepAnalyseMessage dialog;
        int warned = 0;
        // Stands in for the message box, which would otherwise wait for a user, and counts the
        // questions.
        dialog.Ask = [&warned](const std::string&, int, int) { return ++warned; };
        dialog.Page()->FileTypesButton()->setChecked(true);
        // Types are to be chosen but none is checked: accept() warns once, leaves the dialog
        // unaccepted and stores nothing.
        dialog.accept();
        EXPECT_EQ(warned, 1);
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(DeepAnalyseCanFileBeAdded("gif")) << "nothing confirmed yet";
        dialog.Page()->SelectAll(false);
        dialog.Page()->Tree()->findItems(QStringLiteral("PDF document"), Qt::MatchExactly | Qt::MatchRecursive)
            .front()->setCheckState(0, Qt::Checked);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // Asked after the dialog is gone, so the answers come from the stored choice and not from the
    // page.
    EXPECT_TRUE(DeepAnalyseCanFileBeAdded(".pdf"));
    EXPECT_FALSE(DeepAnalyseCanFileBeAdded("doc"));
    OnGetMasterFileTypes = nullptr;
    DeepAnalyseFileChoice = {};
}

}  // namespace
