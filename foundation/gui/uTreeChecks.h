// Check boxes of tree items: a checked item checks every ancestor, and its
// descendants take its state. Items without a check box are left alone.
// The walks keep their own stacks, so a deep tree cannot exhaust the call stack.
#pragma once

class QTreeWidgetItem;

// The item shows a check box.
bool HasTreeCheckBox(const QTreeWidgetItem* item);
// Checked (fully or partly); False without a check box.
bool IsTreeItemChecked(const QTreeWidgetItem* item);
// Checked or unchecked; nothing without a check box.
void SetTreeItemChecked(QTreeWidgetItem* item, bool checked);
// Every descendant with a check box whose state differs takes `checked`.
void SetTreeChildrenChecked(QTreeWidgetItem* item, bool checked);
// Every ancestor with a check box that is not checked becomes checked.
void CheckTreeParents(QTreeWidgetItem* item);
// After the user changed the item's box: a checked item checks its ancestors,
// and all descendants take its state. False when the item has no check box.
bool PropagateTreeItemCheck(QTreeWidgetItem* item);
// Expands the item and every ancestor.
void ExpandTreeItemAndParents(QTreeWidgetItem* item);
