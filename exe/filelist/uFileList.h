// TfrFileList: the right-hand list. One model over the catalog that holds only
// entry numbers; details in a tree view, the icon styles in a list view; the
// drives of the computer grouped by kind.
#pragma once

#include <QAbstractItemModel>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/base/e_uFileInfo.h"
#include "exe/filelist/uFileListSort.h"
#include "exe/filelist/uThumbnails.h"
#include "foundation/uListHelpers.h"

class QAbstractItemView;
class QLabel;
class TFileRenumbering;
class QListView;
class QMenu;
class QStackedWidget;
class QTreeView;
class QPixmap;

// The picture of a text thumbnail (what a document or text viewer stored in
// place of a picture): the words wrapped on the light window shade, in the
// faded text colour, 114 x 114.
constexpr int ThumbnailTextBox = 114;
QPixmap TextThumbnailPicture(const std::string& text);

class TFileListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TFileListModel(QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    // File content: the entries, in display order.
    void SetFiles(std::vector<int64_t> items, bool allFilesDeleted);
    void AppendFile(int64_t fileNumber);
    // Drive content: drive roots, grouped by kind when grouped is set (a
    // tree: the groups' rows hold their drives) or, with headers, as one
    // flat list where a header row comes before each group's drives.
    void SetDrives(std::vector<int64_t> roots, bool grouped, bool headers = false);
    void SetGrouped(bool grouped);
    void SetGroupHeaders(bool headers);
    void Clear();
    void Sort(const TFileSortOptions& options);
    // The catalog dropped entries: theirs go, the others take their new numbers (the selection follows).
    void Renumber(const TFileRenumbering& renumbering);

    bool DriveContent() const { return driveContent_; }
    bool Grouped() const { return grouped_; }
    bool GroupHeaders() const { return headers_; }
    // Data role that is true on a group's header row.
    static constexpr int GroupHeaderRole = Qt::UserRole + 1;
    // Thumbnail view: files show their stored thumbnail pictures.
    void SetShowThumbnails(bool show) { showThumbnails_ = show; }
    const std::vector<int64_t>& Items() const { return items_; }
    // The file number of a row; -1 for a group row.
    int64_t FileNumber(const QModelIndex& index) const;
    QModelIndex IndexOfFile(int64_t fileNumber) const;
    // Bytes the model holds per row (its arrays' capacity over the row count).
    double BytesPerRow() const;
    QString CellText(int64_t fileNumber, int column) const;

private:
    struct TGroup {
        int32_t Id;
        std::vector<int64_t> Rows;
    };
    void BuildGroups();
    // The rows of a new order (items_ changed): persistent indexes go to their file's new row.
    void MovePersistentIndexes(const QModelIndexList& before, const std::vector<int64_t>& numbers);
    // The group a header row stands for; -1 for a drive's or a file's row.
    int GroupOfRow(const QModelIndex& index) const;

    std::vector<int64_t> items_;
    std::vector<TGroup> groups_;
    std::vector<int64_t> headed_;  // the headers' layout: -1 - group index, then the group's drives
    bool driveContent_ = false;
    bool grouped_ = false;
    bool headers_ = false;
    bool showThumbnails_ = false;
    bool allFilesDeleted_ = false;
};

class TfrFileList : public QWidget {
    Q_OBJECT
public:
    explicit TfrFileList(QWidget* parent = nullptr);
    ~TfrFileList() override;

    int32_t ViewStyle = -1;
    int32_t FilesSortIndex = 0;
    int32_t FilesSortRevers = 1;

    std::function<void(TViewCategory)> OnViewCategoryChanged;
    std::function<void(TFileFilter&)> OnGetFileFilter;
    std::function<void()> OnBackClicked;
    std::function<void(int64_t fileNumber)> OnOpen;
    // Enter on a file (not a folder).
    std::function<void(int64_t fileNumber)> OnEnterFile;
    // Double click on a file (not a folder).
    std::function<void(int64_t fileNumber)> OnRecoverFile;
    // Esc and Delete go to the window; true when it acted.
    std::function<bool(int key)> OnKey;
    std::function<void()> OnSelectionChanged;
    // The sort column or direction changed by a header click or a sort command.
    std::function<void()> OnSortChanged;
    // The view style that the list now shows (0 large icons ... 5 thumbnails).
    std::function<void(int32_t style)> OnViewStyleChanged;
    // Dropped image files, to be mounted (the window asks first).
    std::function<void(const std::vector<std::string>& paths)> OnImagesDropped;
    // Asks an OK/Cancel question about dropped images; defaults to the message box.
    std::function<bool(const std::string& question)> OnAskMount;
    // The folder path of an entry, for the location line of search-result hints.
    std::function<std::string(int64_t fileNumber)> OnGetFileLocation;

    void Clear();
    void ChangeViewCategory(TViewCategory category);
    void AddDrivesToList(int64_t selectFileNumber);
    void AddSubDrivesToList(int64_t fileIndex, int64_t selectFileNumber);
    void AddFilesToList(int64_t fileIndex, int64_t selectFileNumber, bool allFilesDeleted);
    void AddFindFilesToList(const std::vector<int64_t>& files);
    void AddFileToList(int64_t fileNumber, bool canSort);
    void AlphaSort(int64_t selectFileNumber);
    void ChangeSort(int32_t column);
    void ChangeViewStyle(int32_t code);
    void SetNextViewStyle();
    // The thumbnail view asks for the shown files' pictures in turn.
    void StartThumbnails(bool showProgress);
    void AbortThumbnails();
    TThumbnailLoop& Thumbnails() { return FThumbnails; }
    int64_t GetSelected() const;
    std::vector<int64_t> GetSelectedFiles() const;
    int32_t SelectedCount() const;
    void SelectItem(int64_t fileNumber);
    // The drive next to fileNumber (step -1 or 1) in the list's order when it
    // is of the same drive-list group; -1 at the group's ends.
    int64_t NeighbourInGroup(int64_t fileNumber, int step) const;
    void SetFocusEx();
    void SelectAll();
    // Sort, view and column widths of the shown content into the settings.
    void StoreSettings()
    {
        if (ViewStyle >= 0) ApplyStoredSettings(true);
    }
    void InvertSelection();
    // Headers and texts again after a language switch.
    void ChangeLanguage();
    // The menu a right click opens (the window's commands), asked for at each click.
    void SetContextMenu(std::function<QMenu*()> menu);
    void UpdateEmptyFolderText();
    TFileListModel* Model() const { return model_; }
    QTreeView* DetailsView() const { return tvDetails; }
    QListView* IconsView() const { return lvIcons; }
    // Rows as the list shows them, cells separated by tabs (for the test hooks).
    QStringList Dump() const;
    // The drive list's groups as the shown view has them: one line per group,
    // "header: drive|drive", where the view shows headers; empty otherwise.
    QStringList DumpGroups() const;
    // The tool tip of an entry as the list shows it (plain text; empty for none).
    QString ItemHint(int64_t fileNumber);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TFileFilter GetFileFilter() const;
    QAbstractItemView* CurrentView() const;
    void ApplyStoredSettings(bool toSettings);
    TFileSortOptions SortOptions() const;
    void FollowRenumbering(const TFileRenumbering& renumbering);
    // The list view: its cells as wide as the widest name, looked for from row first on
    // (-1: rows went; the rows are looked through again when the widest was among them).
    void FitListCells(int first);

    TFileListModel* model_;
    QStackedWidget* stack_;
    QTreeView* tvDetails;
    QListView* lvIcons;
    QLabel* stEmptyFolder;
    QTimer tmrDeepResort;
    TThumbnailLoop FThumbnails;
    TKeyboardNavigation FKbrdNav;
    bool FAllFilesDeleted = false;
    int64_t FHintFileIndex = -1;
    // What the catalog's renumbering hook reaches; cleared when the frame goes.
    std::shared_ptr<TfrFileList*> FSelf;
    QString FHintText;
};

// The dropped names that are mounted: one name with an extension after the
// question naming it, several after one question, names without an
// extension never; nothing when the question is refused.
std::vector<std::string> DroppedImagesToMount(const std::vector<std::string>& paths,
                                              const std::function<bool(const std::string& question)>& ask);
