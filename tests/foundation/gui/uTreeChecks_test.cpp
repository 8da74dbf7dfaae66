/*
 * Builds a small tree of check boxes and drives the functions that carry a check up to ancestors
 * and down to descendants. A test first sets one box directly, as a click would, then calls the
 * propagating function and compares the names of the checked items, joined into one string. One
 * inner item has no box, so the walks in both directions have to pass it without stopping or
 * giving it one. Qt requires a QApplication to exist before the widget in the tree is constructed.
 */
#include "foundation/gui/uTreeChecks.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

// root
//   a      (no check box)
//     a1
//   b
//     b1
//       b11
//     b2
struct Tree {
    // The widget owns the items through Qt's parent chain, so the map's plain pointers are valid
    // only while the widget lives.
    QTreeWidget widget;
    std::map<std::string, QTreeWidgetItem*> items;

    Tree()
    {
        const auto add = [this](const std::string& name, QTreeWidgetItem* parent, bool box) {
            auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(&widget);
            item->setText(0, QString::fromStdString(name));
            // Storing a check state is what gives an item its box in Qt; an item that never gets
            // one has no box at all.
            if (box) item->setCheckState(0, Qt::Unchecked);
            items[name] = item;
            return item;
        };
        QTreeWidgetItem* root = add("root", nullptr, true);
        add("a1", add("a", root, false), true);
        QTreeWidgetItem* b = add("b", root, true);
        add("b11", add("b1", b, true), true);
        add("b2", b, true);
    }
    QTreeWidgetItem* operator[](const std::string& name) { return items.at(name); }
    std::string Checked()
    {
        std::string out;
        // The map runs in name order, not tree order, so the expected strings are alphabetical:
        // "b11" comes before "b2" and "root" last.
        for (const auto& [name, item] : items)
            if (IsTreeItemChecked(item)) out += (out.empty() ? "" : ",") + name;
        return out;
    }
};

TEST(TreeChecks, CheckingAnItemChecksItsAncestorsAndItsWholeSubtree)
{
    struct Case {
        const char* item;
        const char* checked;  // after the user checked it
    };
    const Case cases[] = {
        {"b11", "b,b1,b11,root"},
        {"b", "b,b1,b11,b2,root"},
        {"a1", "a1,root"},  // "a" has no box and stays as it is
        {"root", "a1,b,b1,b11,b2,root"},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh tree, as checks left by the case before would show up in the
        // result.
        Tree tree;
        tree[c.item]->setCheckState(0, Qt::Checked);
        EXPECT_TRUE(PropagateTreeItemCheck(tree[c.item]));
        EXPECT_EQ(tree.Checked(), c.checked) << c.item;
        EXPECT_FALSE(HasTreeCheckBox(tree["a"]));
    }
}

TEST(TreeChecks, UncheckingClearsTheSubtreeButLeavesAncestors)
{
    Tree tree;
    tree["root"]->setCheckState(0, Qt::Checked);
    PropagateTreeItemCheck(tree["root"]);
    tree["b1"]->setCheckState(0, Qt::Unchecked);
    EXPECT_TRUE(PropagateTreeItemCheck(tree["b1"]));
    // Clearing b1 took b11 along, while b and root stay checked although part of their subtree is
    // now off.
    EXPECT_EQ(tree.Checked(), "a1,b,b2,root");
    // An item without a box propagates nothing.
    EXPECT_FALSE(PropagateTreeItemCheck(tree["a"]));
    EXPECT_FALSE(PropagateTreeItemCheck(nullptr));
    EXPECT_EQ(tree.Checked(), "a1,b,b2,root");
}

TEST(TreeChecks, SettersLeaveItemsWithoutABoxAlone)
{
    Tree tree;
    SetTreeItemChecked(tree["a"], true);
    EXPECT_FALSE(HasTreeCheckBox(tree["a"]));
    EXPECT_FALSE(IsTreeItemChecked(tree["a"]));
    SetTreeChildrenChecked(tree["root"], true);
    // a1 is reached through "a", which has no box; root is absent because only its descendants
    // were set.
    EXPECT_EQ(tree.Checked(), "a1,b,b1,b11,b2");  // the item itself keeps its state
    tree["b1"]->setCheckState(0, Qt::PartiallyChecked);
    // A partial check counts as checked, yet the walk up from b11 still turns it into a full one.
    EXPECT_TRUE(IsTreeItemChecked(tree["b1"]));
    CheckTreeParents(tree["b11"]);
    EXPECT_EQ(tree["b1"]->checkState(0), Qt::Checked);
    EXPECT_EQ(tree["root"]->checkState(0), Qt::Checked);
}

TEST(TreeChecks, ExpandingAnItemOpensEveryAncestor)
{
    Tree tree;
    ExpandTreeItemAndParents(tree["b11"]);
    EXPECT_TRUE(tree["root"]->isExpanded());
    EXPECT_TRUE(tree["b"]->isExpanded());
    EXPECT_TRUE(tree["b1"]->isExpanded());
    // Only the path from b11 to the root opens; a sibling beside it stays closed.
    EXPECT_FALSE(tree["a"]->isExpanded());
}

}  // namespace
