// TfMain: the main window. Owns the folder tree and the frames, joins every
// engine event and global hook to its handlers, runs the commands of the
// single-instance channel, and saves the layout when it closes.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/e_uFileInfo.h"
#include "exe/mainwindow/uCommandPump.h"
#include "exe/mainwindow/uEngineerMode.h"
#include "exe/mainwindow/uMainActions.h"
#include <tuple>

class QAbstractItemView;
class QAction;
class QLineEdit;
class QMenu;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QToolButton;
class TCommandChannel;
class TfrBreadcrumbs;
class TfrDiskManager;
class TfrFileList;
class TfrFolderTree;
class TfrNavigation;
class TfrPreview;
class TfrRecoveryList;
class TfrStatusBar;
class TfrTabControl;
class TfSplash;
class TRefillGate;
class TDeviceArrival;
struct TTreeNode;

// Index in the shared image lists of a drive's icon code (e_uDrivesFill.h).
int32_t SharedDriveIcon(int32_t driveIconCode);
// The tree node of a stable id; nullptr once it is gone.
TTreeNode* FindTreeNodeById(uint64_t id);
// The user's desktop, documents, music, videos and pictures under the custom folders.
void AddDefaultCustomFolders();
// Joins the catalog's icon and type hooks to the shared image lists.
void ConnectCatalogIcons();

// The first widths of the tree, the list and the right panels in a window
// `total` pixels wide: the stored widths, the list keeping at least a third.
struct TPanelWidths {
    int Tree = 0, List = 0, Right = 0;
};
TPanelWidths FirstPanelWidths(int total, int treeWidth, int rightWidth, bool rightShown);
// The lower of a vertical splitter's two panels gets `height` pixels (at
// least 100, leaving the upper 100); false before the splitter has a height.
bool SetLowerPanelHeight(QSplitter& splitter, int height);

class TfMain : public QMainWindow {
    Q_OBJECT
public:
    const TMainActions& Actions() const { return FActions; }
    TfMain(TCommandChannel* channel, std::string firstArgument, TfSplash* splash, qint64 splashShownAt);
    ~TfMain() override;

    TFileFilter FileFilter;
    bool FUpdating = false;
    bool FDeviceArriving = false;  // drives come and go: the selection stays
    bool FLoading = true;

    // Engine events and hooks.
    void ChangeAnalysingStatus(int32_t drive, bool status);
    void ChangeRecoveringStatus(bool status);
    void ChangeSearchingStatus(bool status);
    void DriveAdded(int32_t drive);
    void DriveBeforeDeleted(int32_t drive);
    void DriveDeleted(int32_t drive);
    void ShowMountedDrive(int32_t drive);
    void FileAdded(int64_t fileNumber);
    void FilesBeforeCleared(int32_t drive);
    void ShowAnalyseProgress(int32_t drive);
    bool IsMasterShowing() const;
    // The recovery list's list as it shows now (details or icons).
    QAbstractItemView* RecoveryListShownView() const;
    // Opens the analysis wizard (on a drive's node, or from its first page).
    // The analysis wizard, on the node's drive when one is given; True when it analysed.
    bool ShowAnalyseMasterFor(TTreeNode* node);

    // Tree and list.
    void Analyse(int64_t fileIndex, bool isReopen, bool canSelectNode, bool canExpandNode, TTreeNode* node);
    void RefreshFileListAndSelect(int64_t fileNumber);
    void SelectMyComputerNode(int64_t fileNumber);
    void GoToPath(const std::string& path);
    void ChangeHint();
    void RunFileSearch(const std::string& text);
    // The Find dialog over the selected folder, then its search with progress.
    void RunFindDialog();
    void StopAnalyse(bool ask);

    // Commands of the channel and the command line, oldest first.
    void WMUserCommand(const std::string& text);
    void RunCommand(const std::string& text);
    // The test hooks that queued while the window turned busy, run now (a
    // wizard that keeps it busy is driven by them).
    void RunWaitingTestHooks();
    void BringToFront();
    size_t PendingCommands() const { return FCommands.Waiting(); }

    TfrFolderTree* FolderTree() const { return tvFolders; }
    TfrFileList* FileList() const { return frFileList; }
    TfrStatusBar* StatusBar() const { return frStatusBar; }
    TfrRecoveryList* RecoveryList() const { return frRecoveryList; }
    TfrPreview* Preview() const { return frPreview; }
    // The folder path of a catalog entry as the address bar writes it.
    std::string FileFolderPath(int64_t fileNumber) const;
    // A stop signal or a logout: every run stops as its Stop does, the open
    // dialogs close once no run is on them, then the window closes without
    // asking (its settings saved) and the program ends. Called again until
    // it has closed; true once it has.
    bool CloseForStop();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void CloseSplash(bool keepShownASecond);
    void FormClose();
    void CreateActions();
    void CreateLayout();
    void SyncWindowSettings(bool apply);
    // The splitters from the settings, the list keeping a third of the width.
    void ApplyPanelSizes();
    // The preview and the recovery list under it: the list at its stored height.
    void ApplyRightPanelSizes();
    // A right panel shown or hidden: their splitter shows while either does, with the sizes above;
    // shown again, it takes the width it had.
    void ShowRightPanels();
    // The list rebuilt from the tree's node once the drive list and the tree are whole again.
    void RebuildListLater();
    // The drives are being read again, changed in bulk, or tree nodes are going.
    bool DrivesChanging() const;
    void UpdateMainTitle(int percent);
    void CheckActionsEnabled();
    // The RAID wizard on a new array (-1) or on an array drive to edit; the clock waits meanwhile.
    void RunRaidMaster(int32_t driveNumber);
    void ChangeLanguage();
    void ApplyFileFilter();
    // The Where command and bar: shown once a drive was analysed; the bar as stored, a second later.
    void ShowWhereActions(bool show);
    void CaptionViewNext();
    // No analysis runs and the custom-folder group is the tree's node.
    bool CanShowAddCustomFolder() const;
    // The drive of the drive commands: the selected item's in drive view, else the current drive.
    int32_t ActionDrive() const;
    // The drive of the file selected in the list; -1 when none.
    int32_t GetSelectedFileDrive() const;
    // The drive of the tree's node; -1 for a group or none.
    int32_t NodeDrive() const;
    // The lost-and-found or deep-analysis folder of the current drive, else of the first drive that has one.
    TTreeNode* FindSpecialFolderNode(int64_t firstCluster) const;
    void RunTestHook(const std::string& argument);
    bool WriteTestDump(const std::string& path);
    void MountImages(const std::vector<std::string>& paths);
    // After the drives were listed: the devices read for it are closed.
    void LetGoOfDevices();
    void UpdateBreadcrumbs(const TTreeNode* node);
    // The folders a search starts from: the custom folders, the node's folder, or every drive.
    std::vector<int64_t> SearchStarts() const;
    // The node's caption; "My Computer" for no node or a drive group.
    std::string GetSearchPlaceText() const;
    // The found entries in the list, none when the search was stopped; a note when it found nothing.
    void ShowSearchResults(const std::vector<int64_t>& found, bool cancelled, const std::string& text);

    TCommandChannel* FChannel;
    std::string FFirstArgument;
    TfSplash* fSplash;
    qint64 FSplashShownAt;
    bool FShown = false;
    bool FClosing = false;
    bool FForceClose = false;
    // The note before an array whose layout was not detected was silenced for this run.
    bool RaidNoteSilenced = false;
    // The tree's selection is being put back after a refused change.
    bool FRestoringSelection = false;
    // During an analysis, leaving its drive asks first; true when the change may go on.
    bool CanLeaveAnalysedDrive(const TTreeNode* node);
    // The text of the last search, for the status bar and Refresh.
    std::string FSearchText;
    TCommandPump FCommands;
    TRefillGate* FRefill = nullptr;
    TDeviceArrival* FDeviceArrival = nullptr;
    QTimer tmrSetWindowPos, tmrAnalyseHint, tmrDiskMap, tmrShowWhere, tmrContentAnalyseRefresh, tmrListRebuild;
    // The close box stopped a recovery: the window closes once the run has ended.
    QTimer tmrCloseWhenStopped;

    TfrFolderTree* tvFolders = nullptr;
    TfrFileList* frFileList = nullptr;
    TfrStatusBar* frStatusBar = nullptr;
    TfrNavigation* frNavigation = nullptr;
    TfrBreadcrumbs* frBreadcrumbs = nullptr;
    TfrTabControl* frTabControl = nullptr;
    TfrDiskManager* frDiskManager = nullptr;
    TfrPreview* frPreview = nullptr;
    TfrRecoveryList* frRecoveryList = nullptr;
    QSplitter* spMain = nullptr;
    QSplitter* spRight = nullptr;
    QStackedWidget* pnCenterPages = nullptr;
    QToolBar* tbStandardButtons = nullptr;
    QToolBar* tbFindFile = nullptr;
    QToolBar* tbImage = nullptr;
    QToolBar* tbRaid = nullptr;
    QToolBar* tbWhere = nullptr;
    QLineEdit* edFindFile = nullptr;
    QMenu* pmFilter = nullptr;
    QMenu* miNavigation = nullptr;
    QMenu* pmView = nullptr;
    QMenu* pmFolders = nullptr;
    QToolButton* tbtnFilter = nullptr;
    QMenu* miFilter = nullptr;
    QAction* miAddCustomFolder2 = nullptr;
    QMenu* pmFiles = nullptr;
    QMenu* pmDiscs = nullptr;
    QMenu* pmDiskMap = nullptr;
    TMainActions FActions;
    TEngineerCommands FEngineer;
    std::vector<std::tuple<QMenu*, int, const char*>> FMenuCaptions;
    QAction *actMountImage, *actStopAnalyse, *actRefresh, *actFindFile, *actPreview, *actRecoveryList, *actExit,
        *actHelp, *actAnalyse, *actRecovery, *actViewNext;
};

extern TfMain* fMain;
