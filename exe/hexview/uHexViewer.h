// TfHexViewer: the modal, read-only hex viewer of a drive or of a found file,
// with its information panel, the "Drive areas" panel, the search, the go-to
// dialog and the status line. At most one is open at a time.
//
// The window holds its drive by identity (or owns a copy of a record that is
// not in the drive list) and looks it up on every use: device arrival may
// grow or renumber the list while the window is open.
#pragma once

#include <QAbstractItemModel>
#include <QDialog>
#include <QFrame>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/e_uFileInfo.h"
#include "exe/hexview/uHexViewerAreas.h"
#include "exe/hexview/uHexViewerSearch.h"
#include "exe/properties/uProperties.h"

class QAction;
class QComboBox;
class QMenu;
class QLabel;
class QScrollArea;
class QToolBar;
class QTreeView;
class QVBoxLayout;
class TATBinHex;
struct TDriveInfo;

enum THexViewerObject : uint8_t { hvoDrive, hvoFile };

struct THexViewerInfo {
    THexViewerObject HexViewerObject = hvoDrive;
    uint64_t DriveIdentity = 0;  // a drive of the list
    // A record that is not in the drive list (an array assembled on a page); the window keeps it alive.
    std::shared_ptr<TDriveInfo> OwnDrive;
    std::vector<uint64_t> PhysicalVolumes;  // identities; empty: the list's volumes of the disk
    // Volumes of OwnDrive that are not in the drive list either; PhysicalVolumes names them.
    std::shared_ptr<std::vector<TDriveInfo>> OwnVolumes;
    TFile aFile;
    std::string Location;
};

class TfrmHexViewerStatusBar : public QFrame {
    Q_OBJECT
public:
    explicit TfrmHexViewerStatusBar(QWidget* parent = nullptr);
    void ChangeSector(int64_t sectorNumber, int64_t sectorsCount);
    void ChangeSelection(int64_t selStart, int64_t selSize);
    void ChangeLanguage();
    QLabel *lblCaption0, *lblValue0, *lblCaption1, *lblValue1, *lblCaption2, *lblValue2;
};

// The tree's rows over THexAreaTable: roots, and children of roots.
class THexAreaModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit THexAreaModel(QObject* parent = nullptr) : QAbstractItemModel(parent) {}
    void SetTable(const THexAreaTable* table);
    // An extra hint of a row (the name of an MFT record); empty for none.
    std::function<QString(int64_t root, int64_t child)> OnRowHint;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Root and child (-1 for a root) of an index.
    static void RowOf(const QModelIndex& index, int64_t& root, int64_t& child);

private:
    const THexAreaTable* FTable = nullptr;
};

class TfHexViewer : public QDialog {
    Q_OBJECT
public:
    TfHexViewer(const THexViewerInfo& info, int64_t offset, QWidget* parent = nullptr);
    ~TfHexViewer() override;

    TATBinHex* HexViewer = nullptr;
    TfrmHexViewerStatusBar* frmStatusBar = nullptr;
    TfrmHexViewerSearch* frmSearch = nullptr;
    QTreeView* vstRightInfo = nullptr;
    QLabel* lblRightInfo = nullptr;
    QComboBox* cmbEncoding = nullptr;
    QAction *actGoTo, *actFind, *actFindNext, *actCalc, *actInfo, *actRightInfo, *actHelp, *actClose;
    // The drive-area tree's jump and Properties, and its popup menu (attached while either applies).
    QAction *actRightInfoGotoSector, *actRightInfoProperties;
    QMenu* pmRightInfo = nullptr;
    // Opens the Properties window; replaced in tests. True when changes were confirmed.
    std::function<bool(const TPropertiesInfo& info, bool canEdit)> OnShowProperties;

    const THexAreaTable& AreaTable() const { return FTable; }
    int64_t SectorsCount() const { return FSectorsCount; }
    // The drive shown; nullptr when it is gone or was never given.
    TDriveInfo* Drive() const;
    // The hex control's read callback.
    bool HexViewerReadBuffer(uint8_t* buffer, int32_t count, uint32_t& bytesRead, int64_t position);
    // What the test hook dumps: the view's offset, the sector text, the chosen area row.
    QStringList TestDump() const;
    // Selects a row of the drive-area tree (and so jumps to it).
    void SelectAreaRow(int64_t root, int64_t child);
    void StartSearch();
    void FindNext();
    // The search itself, without the progress window; True when a match was selected.
    bool RunSearch(const std::function<bool(int64_t sector, int64_t sectors)>& onChunk);
    THexViewerSearchOptions FFindOptions;
    // Shows the not-found message; replaced in tests.
    std::function<void()> OnNotFound;
    // Labels of the information panel, caption and value, in order.
    std::vector<std::pair<QString, QString>> InfoRows() const { return FInfoRows; }
    // The left (information) and right (areas) panels.
    QWidget* InfoPanel() const { return pnInfo; }
    QScrollArea* InfoScroller() const { return sbInfo; }
    // The width the window opens with when not maximised: the stored one, or
    // more where a whole line of the hex control would not fit beside the panels.
    int NormalWidth() const;
    QWidget* RightPanel() const { return pnRightInfo; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

public:
    // Esc: hides the search frame when it shows, else closes.
    void reject() override;

private:
    void CreateActions();
    void CreateLayout();
    void ChangeLanguage();
    void FormShow();
    void FillInfo();
    // The layout and members of an array, or of the array a volume lies on.
    void FillRaidInfo(TDriveInfo& drive);
    void AddInfoHeader(const QString& name, const QString& kind);
    void AddInfoRow(const QString& caption, const QString& value);
    void AddInfoBlock();
    void FillTable();
    void UpdateRightPanel();
    void AreaSelectionChanged();
    // Enables the jump and shows or enables Properties for the selected row.
    void UpdateAreaActions();
    void RightInfoGotoSector();
    void RightInfoProperties();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void HexViewerScroll();
    void HexViewerSelectionChange();
    void HideSearch();
    void PlaceSearchFrame();
    void ToggleInfo();
    void ToggleRightInfo();
    void StoreWindowPos();
    void RunSearchWithProgress();

    THexViewerInfo FHexViewerInfo;
    int64_t FOffset = 0;
    int64_t FSectorsCount = 0;
    bool FLeftInfo = false, FRightInfo = false;
    bool FShown = false;
    bool FMatchFound = false;
    THexAreaTable FTable;
    THexAreaModel* FModel = nullptr;
    QScrollArea* sbInfo = nullptr;
    QWidget* pnInfo = nullptr;
    QVBoxLayout* FInfoLayout = nullptr;
    QWidget* pnRightInfo = nullptr;
    QTimer tmrSetWindowPos;
    std::vector<std::pair<QString, QString>> FInfoRows;
};

// Opens the viewer modally; nothing while one is open.
void ShowHexViewer(const THexViewerInfo& info, int64_t offset, QWidget* parent = nullptr);
// The main window's command on a catalog entry: a drive's root shows the
// drive, a file its bytes, a folder nothing.
void ShowHexViewerForEntry(int64_t fileNumber, const std::string& location, QWidget* parent = nullptr);
// The open viewer, if any.
TfHexViewer* OpenHexViewer();
// The desktop calculator found on this system; empty when none is installed.
QString FindCalculator();
