// TfrRecoveryList: catalog files and folders put aside for one recovery run,
// docked under the preview. Entries are file numbers; they follow the
// catalog's renumbering, so they name the same files when another drive is
// cleared or re-analysed.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <cstdint>
#include <array>
#include <functional>
#include <unordered_set>
#include <string>
#include <vector>

class QAction;
class QTreeView;
class QListView;
class QStackedWidget;
class QMenu;
class QActionGroup;
class QToolButton;
class QLabel;
class TFileRenumbering;

struct TShownItem {
    int64_t FileNumber = -1;
    int32_t ImageIndex = -1;
};

// Sort columns: 0 name, 1 type, 2 size; direction 1 ascending, -1 descending.
// Ascending puts folders first, descending files first.
void SortShownItems(std::vector<TShownItem>& items, int32_t sortIndex, int32_t sortRevers);

class TRecoveryListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TRecoveryListModel(std::vector<TShownItem>& items, QObject* parent) : QAbstractTableModel(parent), items_(items) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    void Reset()
    {
        beginResetModel();
        endResetModel();
    }
    std::function<bool()> OnCanDrop;
    std::function<void(const std::vector<int64_t>&)> OnDrop;

private:
    std::vector<TShownItem>& items_;
};

class TfrRecoveryList : public QWidget {
    Q_OBJECT
public:
    explicit TfrRecoveryList(QWidget* parent = nullptr);
    ~TfrRecoveryList() override;

    // 0 large icons, 1 details, 2 simple icons, 3 list, 4 tile; -1 before the first choice.
    int32_t lvStyle = -1;
    int32_t lvSortIndex = 0;
    int32_t lvSortRevers = 1;

    // Set by the main window: whether a drop may add (its recover command is
    // on), the selection of its file list, and the list's state changes.
    std::function<bool()> OnCanAdd;
    std::function<std::vector<int64_t>()> OnGetSelectedFiles;
    std::function<void(bool hasRows)> OnRowsChanged;
    std::function<void(int64_t fileNumber)> OnPreview;
    std::function<void(int64_t fileNumber)> OnProperties;
    std::function<void(int64_t fileNumber)> OnHexViewer;
    // The close button: the main window hides the list.
    std::function<void()> OnHide;
    // The folder path of an entry, for the location line of the hints.
    std::function<std::string(int64_t fileNumber)> OnGetFileLocation;
    // The Recover button and the menu's first item run the window's recover-from-list command.
    void SetRecoverAction(QAction* recover);
    // The tool-tip of a row's entry: type, size, status and location.
    QString ItemHint(int64_t fileNumber) const;

    // Adds the file list's selection (from OnGetSelectedFiles).
    void AddFiles();
    void AddFiles(const std::vector<int64_t>& fileNumbers);
    // Entries on the drive; ClearDeepFiles only those of its deep analysis.
    void ClearFiles(int32_t driveNumber);
    void ClearDeepFiles(int32_t driveNumber);
    void DeleteSelected();
    void ClearAll();
    void Renumber(const TFileRenumbering& renumbering);
    // Sort by column; the same column again flips the direction.
    void SortByColumn(int32_t column);
    void SetSortDirection(int32_t direction);
    void CheckActionsEnabled();
    void ChangeLanguage();
    // Leaving the details view keeps its column widths in the settings;
    // coming back restores them.
    void ChangeListViewStyle(int32_t style);
    // The view button's cycle: large icons, simple icons, list, details, tile.
    void SetNextViewStyle();

    const std::vector<TShownItem>& Items() const { return ShownItems; }
    std::vector<int64_t> FileNumbers() const;
    std::vector<int64_t> SelectedFiles() const;
    void SelectFile(int64_t fileNumber);
    QTreeView* View() const { return lvMain; }

    QAction *actDelete, *actClear, *actPreview, *actProperties, *actHexViewer;
    QAction *actViewLargeIcons, *actViewDetails, *actViewIcons, *actViewList, *actViewTile;
    QToolButton *tbtnView, *tbtnSort;
    QListView* IconView() const { return lvIcons; }
    QAction *actSortByName, *actSortByType, *actSortBySize, *actSortAscending, *actSortDescending;
    QMenu* pmMain = nullptr;
    QToolButton *tbtnMenu = nullptr, *tbtnRecovery = nullptr, *sbtnClose = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool AddFile(int64_t fileNumber);
    void Resort(int64_t keepSelected);
    void RemoveIf(const std::function<bool(int64_t)>& remove);
    void RebuildIndex();
    int64_t SingleSelected() const;
    void UpdateSortHint();

    std::vector<TShownItem> ShownItems;
    std::unordered_set<int64_t> FPresent;
    TRecoveryListModel* model_;
    QTreeView* lvMain;
    QListView* lvIcons;
    QStackedWidget* FViews;
    QMenu* FSortMenu = nullptr;
    QAction *miView = nullptr, *miSort = nullptr;
    std::array<QActionGroup*, 2> FSortGroups{};
    QLabel* lblHeader;
    QWidget* pnMenu = nullptr;  // the commands' row
    // Shared with the catalog hook: cleared when the list goes.
    std::shared_ptr<TfrRecoveryList*> FSelf;
};
