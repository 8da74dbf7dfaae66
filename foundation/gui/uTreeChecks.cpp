/*
 * Reads and sets the check box in column 0 of tree items and carries a change through the tree.
 * PropagateTreeItemCheck takes the state the item has by then, goes upwards only when that is
 * Qt::Checked, then hands the state down to the descendants. Each read or write of a state is
 * guarded by HasTreeCheckBox, which also turns away null.
 */
#include "foundation/gui/uTreeChecks.h"

#include <QTreeWidgetItem>

#include <vector>

bool HasTreeCheckBox(const QTreeWidgetItem* item)
{
    return item && item->data(0, Qt::CheckStateRole).isValid();
}

bool IsTreeItemChecked(const QTreeWidgetItem* item)
{
    return HasTreeCheckBox(item) && item->checkState(0) != Qt::Unchecked;
}

void SetTreeItemChecked(QTreeWidgetItem* item, bool checked)
{
    if (!HasTreeCheckBox(item)) return;
    const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
    if (item->checkState(0) != state) item->setCheckState(0, state);
}

void SetTreeChildrenChecked(QTreeWidgetItem* item, bool checked)
{
    if (!item) return;
    std::vector<QTreeWidgetItem*> stack;
    for (int i = item->childCount() - 1; i >= 0; --i) stack.push_back(item->child(i));
    // Last in, first out: children are pushed from last to first, so they are handled in tree
    // order, each item before its own children.
    while (!stack.empty()) {
        QTreeWidgetItem* node = stack.back();
        stack.pop_back();
        SetTreeItemChecked(node, checked);
        for (int i = node->childCount() - 1; i >= 0; --i) stack.push_back(node->child(i));
    }
}

void CheckTreeParents(QTreeWidgetItem* item)
{
    for (QTreeWidgetItem* up = item ? item->parent() : nullptr; up; up = up->parent())
        if (HasTreeCheckBox(up) && up->checkState(0) != Qt::Checked) up->setCheckState(0, Qt::Checked);
}

bool PropagateTreeItemCheck(QTreeWidgetItem* item)
{
    if (!HasTreeCheckBox(item)) return false;
    const bool checked = item->checkState(0) == Qt::Checked;
    if (checked) CheckTreeParents(item);
    SetTreeChildrenChecked(item, checked);
    return true;
}

void ExpandTreeItemAndParents(QTreeWidgetItem* item)
{
    for (QTreeWidgetItem* node = item; node; node = node->parent()) node->setExpanded(true);
}
