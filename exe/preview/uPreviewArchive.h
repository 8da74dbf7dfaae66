// The archive viewer: the entries of an archive found on a disk, folder by
// folder, read through the preview link without copying the file; a password
// panel when the archive cannot be listed; the top level as thumbnail.
#pragma once

#include <QAbstractTableModel>
#include <QImage>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formats/archive/archive_list.h"
#include "exe/preview/uPreviewViewer.h"

class QAbstractItemView;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QTreeView;
class TfrPreviewArchive;
class TPreviewReader;

// Containers that libarchive does not read: compiled help (CHM) and Windows
// images (WIM) through the decoder process, ARJ, NSIS installers, Apple disk
// images (DMG) and LZMA86 through the 7-Zip program that the decoder process
// runs, installers (MSI, MSP: compound files) by their streams' names, disk
// images (VHD, raw disks and volumes) through the program's own
// partition-table and file-system readers.
enum class TOtherArchive { None, Chm, Wim, SevenZip, Compound, Disk };
TOtherArchive OtherArchiveOf(std::string_view fileName);
// An ".img" libarchive cannot list may be a raw disk.
bool MayBeDiskImage(std::string_view fileName);
// fileName names the one file of a bare stream (LZMA86): the name without its last extension.
arc::TListResult ListOtherArchive(TOtherArchive kind, TPreviewReader& reader, const std::function<bool()>& canAbort,
                                  const std::function<void()>& idle, const std::string& fileName = {});


// Display order of a folder's entries: folders first, then names without
// regard to case (the locale's collation), an equal name after the later entry.
void SortArchiveItems(const std::vector<arc::TArchiveEntry>& entries, std::vector<int32_t>& items);

// The shown folder's rows for the list and the details views: ".." first in a
// sub folder, then the entries in display order.
class TArchiveListModel : public QAbstractTableModel {
public:
    explicit TArchiveListModel(TfrPreviewArchive& viewer) : FViewer(viewer) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void Reset(int largeIconSize);

private:
    TfrPreviewArchive& FViewer;
    int FLargeIconSize = 32;
};

class TfrPreviewArchive : public TPreviewViewer {
public:
    explicit TfrPreviewArchive(TfrPreview_main& host);
    bool PreviewFile(const std::string& fileName, TExtensionList list) override;
    bool GetThumbnail(TThumbnailRequest& request) override;
    void ClearPreview() override;
    bool IsFocused() const override;
    void SetFocusToShowed() override;
    void KeyDown(QKeyEvent& key) override;
    bool CanShowMenuButtons() const override { return !IsPasswordProtected; }
    void TestDump(std::vector<std::string>& lines) const override;

    // A self-extracting executable: the zip or rar after its stub.
    bool PreviewSFXFile(const std::string& fileName);
    // 0 large icons, 1 details, 2 icons, 3 list.
    void ChangeViewStyle(int style);
    void SetNextViewStyle();
    int ViewStyle() const { return FViewStyle; }
    void ShowFolder(int32_t dir);
    void GoUp();
    void OpenSelected();
    void BtnPasswordClick();

    // For the model.
    const std::vector<arc::TArchiveEntry>& Entries() const { return ArchiveFiles; }
    const std::vector<int32_t>& ShownItems() const { return FShownItems; }
    int32_t ShownDir() const { return FShownDir; }
    QString TypeOf(int32_t entry) const;

private:
    bool OpenArchive();
    bool OpenSFXArchive();
    // Takes a listing as the archive shown and shows its root.
    void ShowEntries(std::vector<arc::TArchiveEntry> entries);
    // Folders first, then names without regard to case; one sort.
    std::vector<int32_t> SortedChildren(const std::vector<arc::TArchiveEntry>& entries, int32_t dir) const;
    void UpdateArchiveInfo();
    void ShowPasswordPanel(bool wrongPassword);
    int32_t EntryOfRow(int row) const;
    QAbstractItemView* View() const;

    QStackedWidget* FPages;
    QListView* lvMain;
    QTreeView* tvDetails;
    QWidget* pnPassword;
    QLabel* lblPassword;
    QPushButton* btnPassword;
    TArchiveListModel* FModel;

    std::vector<arc::TArchiveEntry> ArchiveFiles;
    std::vector<std::vector<int32_t>> FChildren;  // per folder entry; the top level at the end
    std::vector<int32_t> FShownItems;
    int32_t FShownDir = -1;
    int FViewStyle = -1;
    std::string PreviewedFileName;
    bool IsPasswordProtected = false;
    arc::TListStatus FStatus = arc::TListStatus::Failed;
    bool FListed = false;
};
