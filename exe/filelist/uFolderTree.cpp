/*
 * Presents the engine's folder tree to Qt without copying it: model indexes carry pointers to
 * nodes that Folders owns. Changes arrive through the callbacks in view_, which turn them into the
 * notifications Qt expects before and after each change. Expanding and collapsing travel as
 * signals from the model to the view, which alone holds that state. The view turns its current
 * index back into a node when asked for the selection.
 */
#include "exe/filelist/uFolderTree.h"

#include <QKeyEvent>

#include "foundation/gui/uDrawing.h"

#include <QApplication>
#include <QHeaderView>

#include "engine/catalog/e_uFiles.h"
#include "foundation/gui/uSystemIcons.h"

TFolderTreeModel::TFolderTreeModel(QObject* parent) : QAbstractItemModel(parent)
{
    // Qt needs the begin call while the old rows are still in place and the end call once the tree
    // has changed, so each Before callback must be followed by its After callback.
    view_.BeforeInsert = [this](TTreeNode* p, int32_t first, int32_t last) {
        beginInsertRows(IndexOf(p), first, last);
    };
    view_.AfterInsert = [this](TTreeNode*, int32_t, int32_t) { endInsertRows(); };
    view_.BeforeRemove = [this](TTreeNode* p, int32_t first, int32_t last) {
        // Raised before beginRemoveRows and lowered after endRemoveRows, because Qt moves the
        // current index away from a doomed row in between; selection handlers can then ask
        // Removing().
        ++removing_;
        beginRemoveRows(IndexOf(p), first, last);
    };
    view_.AfterRemove = [this](TTreeNode*, int32_t, int32_t) {
        endRemoveRows();
        --removing_;
    };
    view_.BeforeReorder = [this](TTreeNode* p) {
        // Sent before the persistent indexes are gathered, since listeners may create more of them
        // in response.
        emit layoutAboutToBeChanged({QPersistentModelIndex(IndexOf(p))});
        moving_.clear();
        // Only direct children of p get new rows. The node is stored beside each index because the
        // old row says nothing about the place after the sort.
        for (const QModelIndex& i : persistentIndexList())
            if (TTreeNode* n = Node(i); n && n->Parent == p) moving_.emplace_back(QPersistentModelIndex(i), n);
    };
    view_.AfterReorder = [this](TTreeNode* p) {
        // A child that went from row 2 to row 0 has its persistent index replaced by one with row
        // 0 and the same node, so selection and expanded state stay with the node.
        for (auto& [old, node] : moving_) changePersistentIndex(old, createIndex(node->Index(), 0, node));
        moving_.clear();
        emit layoutChanged({QPersistentModelIndex(IndexOf(p))});
    };
    view_.Changed = [this](TTreeNode* n) {
        const QModelIndex i = IndexOf(n);
        emit dataChanged(i, i);
    };
    view_.Expand = [this](TTreeNode* n) { emit ExpandRequested(IndexOf(n)); };
    view_.Collapse = [this](TTreeNode* n) { emit CollapseRequested(IndexOf(n)); };
    // Qt stacks override cursors, so every busy call needs one matching call with false.
    view_.SetBusyCursor = [](bool busy) {
        if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
        else QApplication::restoreOverrideCursor();
    };
    // Registered last, when all callbacks are set.
    Folders.AssignTreeView(&view_);
}

TFolderTreeModel::~TFolderTreeModel()
{
    // The callbacks capture this object and view_ is its member, so the engine must let go of both
    // before they are destroyed.
    Folders.AssignTreeView(nullptr);
}

TTreeNode* TFolderTreeModel::Node(const QModelIndex& index) const
{
    // An invalid index gives null, which is also what ChildrenOf receives for the top level.
    return index.isValid() ? static_cast<TTreeNode*>(index.internalPointer()) : nullptr;
}

QModelIndex TFolderTreeModel::IndexOf(const TTreeNode* node) const
{
    if (!node) return {};
    const int32_t row = node->Index();
    // A node that reports a negative row gets an invalid index, as does null; for a parent, Qt
    // reads that as the top level.
    return row < 0 ? QModelIndex() : createIndex(row, 0, const_cast<TTreeNode*>(node));
}

QModelIndex TFolderTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    const auto& children = Folders.ChildrenOf(Node(parent));
    if (column != 0 || row < 0 || row >= static_cast<int>(children.size())) return {};
    return createIndex(row, 0, children[static_cast<size_t>(row)].get());
}

QModelIndex TFolderTreeModel::parent(const QModelIndex& child) const
{
    const TTreeNode* node = Node(child);
    return node ? IndexOf(node->Parent) : QModelIndex();
}

int TFolderTreeModel::rowCount(const QModelIndex& parent) const
{
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0) return 0;
    return static_cast<int>(Folders.ChildrenOf(Node(parent)).size());
}

QVariant TFolderTreeModel::data(const QModelIndex& index, int role) const
{
    const TTreeNode* node = Node(index);
    if (!node) return {};
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(node->Text);
    case Qt::ToolTipRole:
        // Names come from disk: never shown as rich text.
        return PlainToolTip(QString::fromStdString(node->Text));
    case Qt::DecorationRole:
        if (node->ImageIndex >= 0 && frGeneral && node->ImageIndex < frGeneral->ilFiles16.Count())
            return frGeneral->ilFiles16.GetIcon(node->ImageIndex);
        return {};
    case Qt::FontRole:
        // Data serves as a file number only when it is not negative, so the catalog is not asked
        // about other nodes.
        if (node->Data >= 0 && (Files.IsDeepAnalyse(node->Data) || Files.IsLostAndFound(node->Data))) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::UserRole:
        return QVariant::fromValue<qlonglong>(node->Data);
    default:
        return {};
    }
}

Qt::ItemFlags TFolderTreeModel::flags(const QModelIndex& index) const
{
    const TTreeNode* node = Node(index);
    // Separators and placeholders can be neither selected nor enabled.
    if (!node || node->Data == NODE_SEPARATOR || node->Data == NODE_PLACEHOLDER) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// The model is a child of the view and is deleted with it.
TfrFolderTree::TfrFolderTree(QWidget* parent) : QTreeView(parent), model_(new TFolderTreeModel(this))
{
    setObjectName(QStringLiteral("tvFolders"));
    setModel(model_);
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAnimated(false);
    connect(model_, &TFolderTreeModel::ExpandRequested, this, [this](const QModelIndex& i) { expand(i); });
    connect(model_, &TFolderTreeModel::CollapseRequested, this, [this](const QModelIndex& i) { collapse(i); });
}

TTreeNode* TfrFolderTree::SelectedNode() const
{
    return model_->Node(currentIndex());
}

void TfrFolderTree::SelectNode(const TTreeNode* node)
{
    const QModelIndex index = model_->IndexOf(node);
    if (!index.isValid()) return;
    // All ancestors are opened first, so that the row is on show when it becomes current and is
    // scrolled to. A null node or one without a row changes nothing.
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) expand(p);
    setCurrentIndex(index);
    scrollTo(index);
}

void TfrFolderTree::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool ours = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
    // When OnKey is not set or returns false, the key goes on to the normal tree handling.
    if (ours && OnKey && OnKey(key, event->modifiers())) {
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

QStringList TfrFolderTree::Dump() const
{
    QStringList lines;
    // Walks the model rather than the visible rows, so collapsed branches are listed too. Each
    // level adds two spaces: depth 2 is indented by four.
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
        for (int row = 0; row < model_->rowCount(parent); ++row) {
            const QModelIndex i = model_->index(row, 0, parent);
            const TTreeNode* node = model_->Node(i);
            if (!node || node->Data == NODE_PLACEHOLDER || node->Data == NODE_SEPARATOR) continue;
            lines << QString(depth * 2, QLatin1Char(' ')) + QString::fromStdString(node->Text);
            walk(i, depth + 1);
        }
    };
    walk({}, 0);
    return lines;
}
