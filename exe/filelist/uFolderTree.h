// TfrFolderTree: the left pane. A Qt model that mirrors the engine's folder
// tree (TFolders) through the callbacks it offers, and the view over it.
#pragma once

#include <QAbstractItemModel>
#include <QTreeView>
#include <functional>
#include <vector>

#include "engine/catalog/e_uFolders.h"

class TFolderTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TFolderTreeModel(QObject* parent = nullptr);
    ~TFolderTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    TTreeNode* Node(const QModelIndex& index) const;
    QModelIndex IndexOf(const TTreeNode* node) const;
    // Nodes are being removed: a selection that moves now moves because its node goes.
    bool Removing() const { return removing_ > 0; }

signals:
    void ExpandRequested(const QModelIndex& index);
    void CollapseRequested(const QModelIndex& index);

private:
    TFolderTreeView view_;
    int removing_ = 0;
    std::vector<std::pair<QPersistentModelIndex, TTreeNode*>> moving_;
};

class TfrFolderTree : public QTreeView {
    Q_OBJECT
public:
    explicit TfrFolderTree(QWidget* parent = nullptr);
    TFolderTreeModel* Model() const { return model_; }
    TTreeNode* SelectedNode() const;
    void SelectNode(const TTreeNode* node);
    // Every text of the tree, indented by depth (for the test hooks).
    QStringList Dump() const;
    // Enter, Alt+Enter and Esc go to the window first; true when it took the key.
    std::function<bool(int key, Qt::KeyboardModifiers modifiers)> OnKey;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TFolderTreeModel* model_;
};
