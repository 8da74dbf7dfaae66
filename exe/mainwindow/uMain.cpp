/*
 * Builds the main window and joins the folder tree, file list, disk map, preview, recovery list
 * and status bar to the engine's global Drives, Files and Folders. The constructor creates
 * actions, widgets and hooks; FormShow reads the drives after the first show and begins to accept
 * commands. A new tree selection asks the refill gate for a list, and RefreshFileListAndSelect
 * then makes it from the selected node and updates hint, actions and preview. The flags
 * IsAnalysing, IsRecovering and IsSearching, along with FLoading, FUpdating and FDeviceArriving,
 * hold back work that must not run during a change.
 */
#include "exe/mainwindow/uMain.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QDialog>
#include <QMimeDatabase>
#include <QScopeGuard>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QListView>
#include <QAbstractItemView>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uCatalogPaths.h"
#include "engine/drives/e_uDrives.h"
#include "engine/discovery/e_uDrivesFill.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "engine/raid/e_uRaid.h"
#include "engine/sectors/e_uReadSectors.h"
#include "exe/mainwindow/uBreadcrumbs.h"
#include "exe/mainwindow/uCloseBox.h"
#include "foundation/gui/uApplication.h"
#include "exe/dialogs/uCreateImage.h"
#include "exe/diskmap/uDiskManager.h"
#include "exe/mainwindow/uEngineerMode.h"
#include "exe/filelist/uFileList.h"
#include "exe/filelist/uFileSearch.h"
#include "exe/dialogs/uFindPartitions.h"
#include "exe/filelist/uFolderTree.h"
#include "exe/mainwindow/uNavigation.h"
#include "exe/preview/uPreview.h"
#include "exe/raid/uRaidMaster.h"
#include "exe/preview/uPreviewWiring.h"
#include "exe/properties/uProperties.h"
#include "exe/filelist/uRecoveryList.h"
#include "exe/mainwindow/uSaveAnalysis.h"
#include "engine/savedanalysis/e_uSaveAnalysisInfo.h"
#include "exe/wizards/uRecoveryFromMain.h"
#include "exe/filelist/uRecoveryListLink.h"
#include "exe/dialogs/uSettingsDialog.h"
#include "exe/wizards/uRecoveryMaster.h"
#include "exe/wizards/uDeepAnalyseRun.h"
#include "exe/mainwindow/uSplash.h"
#include "exe/mainwindow/uStatusBar.h"
#include "exe/mainwindow/uStatusTexts.h"
#include "exe/mainwindow/uTabControl.h"
#include "exe/filelist/uTreePaths.h"
#include "exe/filelist/uTreeCompare.h"
#include "exe/filelist/uRefillGate.h"
#include "exe/mainwindow/uDeviceArrival.h"
#include "engine/discovery/e_uSubDrives.h"
#include "exe/dialogs/uCreateVirtualPartition.h"
#include "exe/filelist/uListMenus.h"
#include "exe/mainwindow/uMainActions.h"
#include "exe/hexview/uHexViewer.h"
#include "exe/dialogs/uWhere.h"
#include "exe/dialogs/uAbout.h"
#include "foundation/uHelpLinks.h"
#include "exe/mainwindow/uViewStyles.h"
#include "exe/wizards/uAnalyseMaster.h"
#include "foundation/gui/uDrawing.h"
#include "foundation/gui/uFormPos.h"
#include "foundation/gui/uLanguageMenu.h"
#include "foundation/gui/uMessageBoxes.h"
#include "foundation/gui/uProgressDialog.h"
#include "foundation/gui/uSystemIcons.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uLanguage.h"
#include "foundation/uMessageHook.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uOnThrow.h"
#include "foundation/uSettings.h"
#include "foundation/uSystemInfo.h"
#include "platform/CommandChannel.h"

// Set at the start of the constructor's body and cleared at the end of the destructor's; null
// outside that span.
TfMain* fMain = nullptr;

namespace {

constexpr const char* MainTitle = "Tarnwick 3.8";

QString Q(const std::string& text) { return QString::fromStdString(text); }


}  // namespace

// Walks the whole tree with its own stack instead of recursion. Callers keep a node's id, not its
// pointer, across work that can delete nodes, such as a dialog or a rebuilt tree, and look it up
// here afterwards; null means that the node has gone.
TTreeNode* FindTreeNodeById(uint64_t id)
{
    std::vector<TTreeNode*> stack;
    for (const auto& root : Folders.Roots()) stack.push_back(root.get());
    while (!stack.empty()) {
        TTreeNode* n = stack.back();
        stack.pop_back();
        if (n->Id == id) return n;
        for (const auto& child : n->Children) stack.push_back(child.get());
    }
    return nullptr;
}

void AddDefaultCustomFolders()
{
    TTreeNode* group = Folders.GetRootGroupNode(NODE_CUSTOM_FOLDERS);
    if (!group) group = Folders.AddCustomFoldersRoot();
    struct Default {
        const char* xdgName;
        size_t caption;
    };
    // Desktop, documents, music, videos and pictures; folders the user does not have are left out.
    for (const Default& d : {Default{"DESKTOP", 9}, Default{"DOCUMENTS", 11}, Default{"MUSIC", 13}, Default{"VIDEOS", 14},
                             Default{"PICTURES", 12}}) {
        const std::string path = GetSpecialFolderPath(d.xdgName);
        if (path.empty()) continue;
        // The caption is the text of that index in Lang_e_General, so "DESKTOP" takes number 9.
        // Without the icon set the folder is added with icon -1.
        Folders.AddCustomFolder(group, path, Lang_e_General[d.caption],
                                SystemIcons ? SystemIcons->GetFolderIconByFullPath(path, false) : -1);
    }
}

// Turns the engine's drive icon codes into indexes of the shared icon set. A code that is not
// listed gets the normal disk icon, and without an icon set the answer is -1.
int32_t SharedDriveIcon(int32_t code)
{
    if (!SystemIcons) return -1;
    switch (code) {
    case DiskRemovable: return SystemIcons->DiskRemovable;
    case DiskMounted: return SystemIcons->DiskMounted;
    case FolderNormal: return SystemIcons->FolderNormal;
    default: return SystemIcons->DiskNormal;
    }
}

// Gives the catalog its icons, type descriptions and tree order through hooks. They look at
// SystemIcons when called, not when installed, so the hooks may be set before the icons exist and
// answer -1 until then.
void ConnectCatalogIcons()
{
    Files.OnGetIcon = [](TCatalogIcon icon) -> int32_t {
        if (!SystemIcons) return -1;
        switch (icon) {
        case ciFolder: return SystemIcons->FolderNormal;
        case ciDeletedFolder: return SystemIcons->FolderDeleted;
        case ciRecycleBin: return SystemIcons->RecycleBin;
        case ciDeepAnalyse: return SystemIcons->DeepAnalyse;
        case ciFile: return SystemIcons->FileNormal;
        default: return SystemIcons->FileDeleted;
        }
    };
    Files.OnGetFileIcon = [](const std::string& name, bool deleted) {
        return SystemIcons ? SystemIcons->GetFileIcon(name, deleted) : -1;
    };
    Files.OnGetTypeDescription = [](const std::string& ext) -> std::string {
        // Static, so the database is set up once and used again for the files that follow.
        static QMimeDatabase database;
        // The "x" makes a file name out of the extension: ".txt" is looked up as "x.txt". With
        // MatchExtension the name alone decides and no such file has to exist. An unknown
        // extension yields Qt's default type, for which the description stays empty.
        const QMimeType type = database.mimeTypeForFile(QStringLiteral("x") + Q(ext), QMimeDatabase::MatchExtension);
        return type.isDefault() ? std::string() : type.comment().toStdString();
    };
    Folders.OnGetGroupIcon = [](int64_t data) -> int32_t {
        if (!SystemIcons) return -1;
        switch (data) {
        case NODE_MY_COMPUTER: return SystemIcons->MyComputer;
        case NODE_MOUNTED_IMAGES: return SystemIcons->DiskMounted;
        case NODE_CUSTOM_FOLDERS: return SystemIcons->FolderNormal;
        default: return SystemIcons->DiskNormal;
        }
    };
    Folders.OnGetFolderIcon = [] { return SystemIcons ? SystemIcons->FolderNormal : -1; };
    Folders.OnCompare = CompareTreeNodes;
}

TfMain::TfMain(TCommandChannel* channel, std::string firstArgument, TfSplash* splash, qint64 splashShownAt)
    : FChannel(channel), FFirstArgument(std::move(firstArgument)), fSplash(splash), FSplashShownAt(splashShownAt),
      // Commands wait while the window is busy, and while the drives are read
      // again (its message pumping runs the pump): a command that mounts or
      // selects waits until the list is whole.
      FCommands([this] { return IsAnalysing || IsRecovering || FDeviceArriving; },
                [this](const std::string& text) { RunCommand(text); })
{
    // Only the window is built here. Drives are read and the channel is listened to in FormShow,
    // once the window has been shown.
    fMain = this;
    FormCreate();
}

TfMain::~TfMain()
{
    // The channel closes first, so that its listener thread posts nothing more to a window that is
    // going. The hooks below belong to globals, and their functions capture this window; they are
    // emptied before its members go.
    if (FChannel) FChannel->Close();
    OnMasterPreferredDrive = nullptr;
    OnChangeAnalysingStatus = nullptr;
    OnAnalyseProgress = nullptr;
    OnTimePause = nullptr;
    OnTimeContinue = nullptr;
    Drives.OnAdded = nullptr;
    Drives.OnBeforeDeleted = nullptr;
    Drives.OnDeleted = nullptr;
    Drives.OnShowMounted = nullptr;
    Drives.OnBeginUpdate = nullptr;
    Drives.OnEndUpdate = nullptr;
    Files.OnAdded = nullptr;
    Files.OnBeforeCleared = nullptr;
    Files.OnBeforeDeepCleared = nullptr;
    Files.OnRefreshFileList = nullptr;
    Folders.OnShowAnalyseProgress = nullptr;
    Folders.OnGetIsAnalyseProgressShowing = nullptr;
    fMain = nullptr;
}

// Creates the actions, then gives them their handlers. FActions.Create has to come first, since
// the look-ups by name below depend on it. The widgets the handlers use do not exist yet; that is
// fine because the handlers run later, after CreateLayout.
void TfMain::CreateActions()
{
    auto style = QApplication::style();
    FActions.Create(this);
    actAnalyse = FActions["actMaster"];
    actRecovery = FActions["actRecovery"];
    actFindFile = FActions["actFindFile"];
    actMountImage = FActions["actMountImage"];
    actStopAnalyse = FActions["actStopAnalyse"];
    actRefresh = FActions["actRefresh"];
    actPreview = FActions["actPreview"];
    actRecoveryList = FActions["actRecoveryList"];
    actHelp = FActions["actHelp"];
    actExit = FActions["actExit"];
    actAnalyse->setIcon(style->standardIcon(QStyle::SP_DriveHDIcon));
    actRecovery->setIcon(style->standardIcon(QStyle::SP_DialogSaveButton));
    actFindFile->setIcon(style->standardIcon(QStyle::SP_FileDialogContentsView));
    actMountImage->setIcon(style->standardIcon(QStyle::SP_DirOpenIcon));
    FActions["actRaidMaster"]->setIcon(style->standardIcon(QStyle::SP_DriveNetIcon));
    actStopAnalyse->setIcon(style->standardIcon(QStyle::SP_BrowserStop));
    actRefresh->setIcon(style->standardIcon(QStyle::SP_BrowserReload));
    actHelp->setIcon(style->standardIcon(QStyle::SP_DialogHelpButton));
    actViewNext = new QAction(style->standardIcon(QStyle::SP_FileDialogDetailedView), QString(), this);
    CaptionViewNext();

    // Binds a handler to a command by its name and drops the checked state that triggered carries.
    // This window is the connection's context, so the connection ends with it.
    auto on = [this](const char* name, auto handler) {
        connect(FActions[name], &QAction::triggered, this, [handler](bool) {
            handler();
        });
    };
    on("actMountImage", [this] {
        // Disk images first (raw images are commonly named .img here), then every file.
        const QString filter = DiskImageFilter(Q(Lang_Main[4].empty() ? std::string("Disk images") : Lang_Main[4]),
                                               Q(Lang_Main[5].empty() ? std::string("All files") : Lang_Main[5]));
        // The title is the command's text without its shortcut mark. A cancelled dialog returns an
        // empty list: then neither the remembered folder nor the drives change.
        const QStringList files = QFileDialog::getOpenFileNames(this, QString(actMountImage->text()).remove(QLatin1Char('&')),
                                                                FileDialogFolder("image"), filter);
        if (!files.isEmpty()) RememberFileDialogFolder("image", files.front());
        std::vector<std::string> paths;
        for (const QString& f : files) paths.push_back(f.toStdString());
        if (!paths.empty()) MountImages(paths);
    });
    // The tree menu's command passes on to the main one. A disabled action ignores trigger, so the
    // state of actMountImage holds here as well.
    on("actFoldersMountImage", [this] { actMountImage->trigger(); });
    on("actCreateImage", [this] {
        // The handlers test the run state themselves: the enabled state was computed at the last
        // CheckActionsEnabled and may be older than the run.
        if (IsAnalysing || IsRecovering) return;
        const int32_t drive = ActionDrive();
        // A negative drive ends the command only in the drive list, where it means that no row is
        // chosen. In the other views ActionDrive returns Drives.Current, which goes on to the
        // dialog as it is.
        if (ViewCategory == vcDrives && drive < 0) return;
        ShowCreateImage(drive, this);
    });
    on("actFoldersCreateImage", [this] {
        if (!IsAnalysing && !IsRecovering && NodeDrive() >= 0) ShowCreateImage(NodeDrive(), this);
    });
    // After a partition search or a new virtual partition: the new drive chosen among the drives.
    auto showNewDrive = [this](int32_t drive, bool refreshOtherwise) {
        // The map is drawn again whatever the dialog returned. A valid drive number is then turned
        // into the number of its root folder, which is what the file list selects by; otherwise
        // the list is made again only if the caller asks for it.
        tmrDiskMap.start();
        if (!Drives.IsWrongNumber(drive)) {
            const TTreeNode* root = Folders.GetRootNode(drive);
            SelectMyComputerNode(root ? root->Data : -1);
        } else if (refreshOtherwise) {
            RefreshFileListAndSelect(frFileList->GetSelected());
        }
    };
    // Runs a dialog that may add drives while FUpdating is up, so that DriveAdded puts them into
    // the tree without moving the selection. The guard puts the former value back on each way out,
    // an exception included, and a call inside another update does not end the outer one.
    auto updating = [this](const std::function<int32_t()>& dialog) {
        const bool was = FUpdating;
        FUpdating = true;
        const auto restore = qScopeGuard([this, was] { FUpdating = was; });
        return dialog();
    };
    on("actFindPartitions", [this, showNewDrive, updating] {
        if (IsAnalysing || IsRecovering) return;
        const int32_t drive = ActionDrive();
        // The dialog has returned and FUpdating is restored before showNewDrive runs; the new
        // drive is thus selected once, at the end.
        showNewDrive(updating([this, drive] { return ShowFindPartitions(drive, this); }), true);
    });
    on("actFoldersFindPartitions", [this, showNewDrive, updating] {
        if (IsAnalysing || IsRecovering || NodeDrive() < 0) return;
        const int32_t drive = NodeDrive();
        showNewDrive(updating([this, drive] { return ShowFindPartitions(drive, this); }), false);
    });
    on("actCreateVirtualPartition", [this, showNewDrive, updating] {
        if (IsAnalysing || IsRecovering) return;
        const int32_t drive = ActionDrive();
        showNewDrive(updating([this, drive] { return ShowCreateVirtualPartition(drive, this); }), false);
    });
    on("actFoldersCreateVirtualPartition", [this, showNewDrive, updating] {
        if (IsAnalysing || IsRecovering) return;
        const int32_t drive = NodeDrive();
        showNewDrive(updating([this, drive] { return ShowCreateVirtualPartition(drive, this); }), false);
    });
    // Closing drives: the chosen ones that the rule allows, one question for all.
    auto closeDrives = [this](const std::function<bool(int32_t)>& allowed, bool fromNode) {
        // Takes the drives from the tree's node, from the rows selected in the drive list or, in
        // the other views, from Drives.Current.
        if (IsAnalysing || IsRecovering) return;
        std::vector<int32_t> drives;
        if (fromNode) {
            drives.push_back(NodeDrive());
        } else if (ViewCategory == vcDrives) {
            for (int64_t n : frFileList->GetSelectedFiles())
                if (!Files.IsWrongNumber(n)) drives.push_back(Files.DriveNumber(n));
        } else {
            drives.push_back(Drives.Current);
        }
        // The number is checked before the rule is asked, so the rule sees valid drives only. With
        // drives 2 and 5 chosen and just 5 closable, the list becomes {5} and 2 is passed over
        // without a message.
        std::erase_if(drives, [&](int32_t d) { return Drives.IsWrongNumber(d) || !allowed(d); });
        // With nothing left, or when CloseDisks returns false, the selection stays where it is.
        // After a closing the computer node is selected, because the node shown before may have
        // gone with its drive.
        if (drives.empty() || !CloseDisks(drives, true)) return;
        tmrDiskMap.start();
        SelectMyComputerNode(-1);
    };
    on("actCloseDisk", [closeDrives] { closeDrives([](int32_t d) { return CanCloseDisk(d); }, false); });
    on("actFoldersCloseDisk", [closeDrives] { closeDrives([](int32_t d) { return CanCloseDisk(d); }, true); });
    on("actUnmountImage", [closeDrives] { closeDrives([](int32_t d) { return Drives.IsMounted(d); }, false); });
    on("actAddCustomFolder", [this] {
        const QString folder = QFileDialog::getExistingDirectory(
            this, FActions["actAddCustomFolder"]->text().remove(QLatin1Char('&')), FileDialogFolder("folder"));
        if (folder.isEmpty()) return;
        // Remembered before the check below, so even a refused folder sets where the dialog opens
        // next time.
        RememberFileDialogFolder("folder", folder);
        // Not "/", a mount's top folder, a network share or a CD: those are drives, not folders.
        if (!CanBeCustomFolder(folder.toStdString())) {
            QtShowMessageBox(Lang_Main[15], MB_ICONWARNING, MB_OK);
            return;
        }
        TTreeNode* group = Folders.GetRootGroupNode(NODE_CUSTOM_FOLDERS);
        const int32_t index = group ? Folders.AddCustomFolder(group, folder.toStdString(), {}, -1) : -1;
        // During an analysis the folder is added but not shown: selecting its group would raise
        // the question whether to leave the analysed drive.
        if (index < 0 || IsAnalysing || static_cast<size_t>(index) >= Folders.CustomFolders.size()) return;
        // Selecting another node fills the list through the tree's selection handler. If the group
        // is selected already there is no change and no signal, so the list has to be made again
        // directly.
        if (tvFolders->SelectedNode() != group) tvFolders->SelectNode(group);
        else RefreshFileListAndSelect(-1);
        // Lets the refill that the selection asked for run, so that the new folder is in the list
        // before it is selected there.
        ProcessMessagesNow();
        frFileList->SelectItem(Folders.CustomFolders[static_cast<size_t>(index)].FileIndex);
        frFileList->SetFocusEx();
    });
    on("actStopAnalyse", [this] { StopAnalyse(true); });
    on("actRefresh", [this] {
        // Arrays look for their volumes again on the members listed now.
        if (!IsAnalysing && !IsRecovering) Raid.RefreshArrays(Drives, true);
        // Search results are no folder of the tree. Filling the list from the selected node would
        // replace them, so the last search is run again instead.
        if (ViewCategory == vcSearchResults) RunFileSearch(FSearchText);
        else RefreshFileListAndSelect(frFileList->GetSelected());
        tmrDiskMap.start();
    });
    on("actFindFile", [this] { RunFindDialog(); });
    on("actSettings", [this] { ShowSettings(this, [this] { frFileList->update(); frFileList->DetailsView()->viewport()->update(); }); });
    on("actHelp", [] { ShowHelpTopic("main_about"); });
    on("actExit", [this] { close(); });
    on("actOpen", [this] {
        const int64_t n = frFileList->GetSelected();
        if (Files.IsWrongNumber(n) || !Files.IsFolder(n)) return;
        // A folder among the search results may lie deeper than the tree has been filled. GoToPath
        // opens the levels on the way to it, whereas OnOpen fills only the one below the selected
        // node.
        if (ViewCategory == vcSearchResults) {
            GoToPath(FileFolderPath(n) + std::string(Files.Name(n)));
        } else if (frFileList->OnOpen) {
            frFileList->OnOpen(n);
        }
    });
    on("actReopen", [this] {
        if (IsAnalysing || IsRecovering) return;
        const std::vector<int64_t> selected = frFileList->GetSelectedFiles();
        const TTreeNode* node = tvFolders->SelectedNode();
        // One selected row is the entry meant, and without a selection the tree's node is. Several
        // rows give -1, which does nothing. CheckActionsEnabled uses the same rule to show the
        // command; the two have to agree.
        const int64_t entry = selected.size() == 1 ? selected[0] : selected.empty() && node ? node->Data : -1;
        if (!Files.IsWrongNumber(entry)) Analyse(entry, true, true, false, nullptr);
    });
    on("actFoldersReopen", [this] {
        TTreeNode* node = tvFolders->SelectedNode();
        if (IsAnalysing || IsRecovering || !node || Files.IsWrongNumber(node->Data)) return;
        // The node is opened again after the analysis only if it was open before. Reopening
        // rebuilds what lies below it.
        Analyse(node->Data, true, true, tvFolders->isExpanded(tvFolders->Model()->IndexOf(node)), node);
    });
    on("actSelectAll", [this] {
        // With the focus in the recovery list, its list is the one meant (the
        // window's own focus child: the command may come while it is inactive).
        QWidget* focus = focusWidget();
        if (focus && frRecoveryList->isVisible() && frRecoveryList->isAncestorOf(focus)) {
            RecoveryListShownView()->selectAll();
            return;
        }
        frFileList->SelectAll();
        frFileList->SetFocusEx();
    });
    on("actInvertSelection", [this] { frFileList->InvertSelection(); });
    on("actFoundFileLocation", [this] {
        const int64_t n = frFileList->GetSelected();
        if (ViewCategory != vcSearchResults || Files.IsWrongNumber(n)) return;
        // GoToPath first switches from the results to the folder and pumps messages so that the
        // list is filled; only then can the file be selected in it.
        GoToPath(FileFolderPath(n));
        frFileList->SelectItem(n);
        frFileList->SetFocusEx();
    });
    on("actExpand", [this] {
        const TTreeNode* node = tvFolders->SelectedNode();
        if (!node || !node->HasChildren()) return;
        const QModelIndex index = tvFolders->Model()->IndexOf(node);
        tvFolders->setExpanded(index, !tvFolders->isExpanded(index));
    });
    on("actFindFileBar", [this] { tbFindFile->setVisible(FActions["actFindFileBar"]->isChecked()); });
    on("actImageBar", [this] { tbImage->setVisible(FActions["actImageBar"]->isChecked()); });
    // The codes are the list's style numbers and also the indexes of the names table in
    // OnViewStyleChanged: 0 large icons, 1 details, 2 icons, 3 list, 4 tile, 5 thumbnails. A
    // change has to be made in both places.
    struct ViewItem {
        const char* name;
        int code;
    };
    for (const ViewItem& v : {ViewItem{"actViewThumbnails", 5}, ViewItem{"actViewLargeIcons", 0}, ViewItem{"actViewIcons", 2},
                              ViewItem{"actViewList", 3}, ViewItem{"actViewDetails", 1}, ViewItem{"actViewTile", 4}})
        on(v.name, [this, code = v.code] { frFileList->ChangeViewStyle(code); });
    // Columns 3 and 4 have two commands each: free size and status, file system and modified.
    // Sorting goes by the column number, so both commands of a pair call ChangeSort with the same
    // value.
    struct SortItem {
        const char* name;
        int column;
    };
    for (const SortItem& v : {SortItem{"actSortByName", 0}, SortItem{"actSortByType", 1}, SortItem{"actSortBySize", 2},
                              SortItem{"actSortByFreeSize", 3}, SortItem{"actSortByStatus", 3},
                              SortItem{"actSortByFileSystem", 4}, SortItem{"actSortByModified", 4},
                              SortItem{"actSortByCreated", 5}})
        on(v.name, [this, column = v.column] { frFileList->ChangeSort(column); });
    // FilesSortRevers is a sign, 1 for ascending and -1 for descending. The sort is given the
    // selected file so that it can be found again after the rows have moved.
    for (int revers : {1, -1})
        on(revers > 0 ? "actSortAscending" : "actSortDescending", [this, revers] {
            frFileList->FilesSortRevers = revers;
            frFileList->AlphaSort(frFileList->GetSelected());
        });
    // A pointer to member lets one handler serve the eight flags. The captured pointer says which
    // flag of FileFilter is turned over.
    struct FilterItem {
        const char* name;
        bool TFileFilter::*field;
    };
    for (const FilterItem& f : {FilterItem{"actFilterExisting", &TFileFilter::Existing}, FilterItem{"actFilterDeleted", &TFileFilter::Deleted},
                                FilterItem{"actFilterArchive", &TFileFilter::Archive}, FilterItem{"actFilterAudio", &TFileFilter::Audio},
                                FilterItem{"actFilterDatabase", &TFileFilter::Database}, FilterItem{"actFilterDocument", &TFileFilter::Document},
                                FilterItem{"actFilterImage", &TFileFilter::Image}, FilterItem{"actFilterVideo", &TFileFilter::Video}})
        on(f.name, [this, field = f.field] {
            // FileFilter holds the truth. The click has already toggled the menu item, and
            // ApplyFileFilter sets the marks again from the flags.
            FileFilter.*field = !(FileFilter.*field);
            ApplyFileFilter();
        });
    on("actFilterAllFiles", [this] {
        FileFilter = ApplyFilterChoice(FileFilter, fcTypeAll);
        ApplyFileFilter();
    });
    on("actAbout", [this] {
        // The pause brackets the modal window, which can be opened during an analysis too. Each
        // pause needs its continue.
        frStatusBar->TimePause();
        ::ShowAbout(this);
        frStatusBar->TimeContinue();
    });
    on("actCommunity", [this] {
        frStatusBar->TimePause();
        ShowCommunity(this);
        frStatusBar->TimeContinue();
    });
    on("actFeedback", [] { ShellOpen(GetSupportPageUrl()); });
    on("actFoldersRecovery", [this] {
        if (FActions["actFoldersRecovery"]->isEnabled()) RunFolderRecovery(*this);
    });
    // Engineer mode: the write command is the parent of its submenu and runs nothing itself.
    FEngineer.OnGetSelectedDrive = [this] { return GetSelectedFileDrive(); };
    // The drive offered to a wizard: the one of the selected row, else the one of the tree's node,
    // or -1 when there is neither.
    OnMasterPreferredDrive = [this] {
        const int32_t listed = GetSelectedFileDrive();
        return listed >= 0 ? listed : NodeDrive();
    };
    on("actEngineerRaidReadBlocks", [this] { FEngineer.RaidReadBlocks(GetSelectedFileDrive()); });
    on("actEngineerRaidsInfo", [this] { FEngineer.RaidShowInfo(this); });
    on("actHexViewer", [this] {
        const std::vector<int64_t> selected = frFileList->GetSelectedFiles();
        // Without a selected row the tree's command takes over; it accepts a drive's root folder
        // only.
        if (selected.empty()) FActions["actFoldersHexViewer"]->trigger();
        else ShowHexViewerForEntry(selected[0], FileFolderPath(selected[0]), this);
    });
    on("actFoldersHexViewer", [this] {
        const TTreeNode* node = tvFolders->SelectedNode();
        if (node && !Files.IsWrongNumber(node->Data) && Files.IsRootDir(node->Data)) ShowHexViewerForEntry(node->Data, {}, this);
    });
    on("actProperties", [this] {
        const std::vector<int64_t> selected = frFileList->GetSelectedFiles();
        // When the properties window returns true the list is made again with the same row
        // selected, so that a change made there shows.
        if (selected.empty()) FActions["actFoldersProperties"]->trigger();
        else if (ShowPropertiesForEntry(selected[0], FileFolderPath(selected[0]), true, this))
            RefreshFileListAndSelect(selected[0]);
    });
    on("actFoldersProperties", [this] {
        const TTreeNode* node = tvFolders->SelectedNode();
        if (node && node->Data == NODE_MY_COMPUTER) ShowProperties(TPropertiesInfo{}, false, this);
        else if (node && !Files.IsWrongNumber(node->Data) && ShowPropertiesForEntry(node->Data, {}, true, this))
            RefreshFileListAndSelect(frFileList->GetSelected());
    });
    on("actWhereBar", [this] {
        SettingMainWhereBar = FActions["actWhereBar"]->isChecked();
        tbWhere->setVisible(SettingMainWhereBar);
    });
    // Started by ShowWhereActions: the guide's tool bar appears a second after its commands, and
    // only if the setting wants it.
    tmrShowWhere.setSingleShot(true);
    tmrShowWhere.setInterval(1000);
    connect(&tmrShowWhere, &QTimer::timeout, this, [this] {
        FActions["actWhereBar"]->setChecked(SettingMainWhereBar);
        tbWhere->setVisible(SettingMainWhereBar);
    });
    on("actWhere", [this] {
        frStatusBar->TimePause();
        // The dialog gets three tests instead of values: whether a lost-and-found folder exists,
        // whether the deep analysis found something and whether a search can be started now.
        const TWhereType where = ShowWhere([this] { return FindSpecialFolderNode(CLUSTER_LOST_AND_FOUND) != nullptr; },
                                           [this] {
                                               // What the deep analysis found, not the folder that only offers to run it.
                                               const TTreeNode* deep = FindSpecialFolderNode(CLUSTER_DEEP_ANALYSE);
                                               return deep && !Files.IsWrongNumber(deep->Data) &&
                                                      !GetParentClusters(Files.DriveNumber(deep->Data), CLUSTER_DEEP_ANALYSE)
                                                           .empty();
                                           },
                                           [this] { return actFindFile->isEnabled() && !IsSearching; }, this);
        frStatusBar->TimeContinue();
        // The setting may have been changed in the dialog, so the menu mark and the bar are set
        // from it again.
        FActions["actWhereBar"]->setChecked(SettingMainWhereBar);
        tbWhere->setVisible(SettingMainWhereBar);
        if (where == wtFindFile) {
            edFindFile->setFocus();
            edFindFile->selectAll();
        } else if (where != wtFolders) {
            // No matching folder in the tree ends the command quietly, without moving the
            // selection.
            TTreeNode* node = FindSpecialFolderNode(where == wtLostAndFound ? CLUSTER_LOST_AND_FOUND : CLUSTER_DEEP_ANALYSE);
            if (!node) return;
            tvFolders->SelectNode(node);
            if (where == wtDeepAnalyse && Folders.NodeCanBeAnalysed(node->FirstChild())) Folders.FillNodes(node, true);
        }
    });
    connect(actAnalyse, &QAction::triggered, this, [this] {
        // The wizard runs to its end inside this call. Afterwards the guide is offered if a drive
        // has been analysed.
        ShowAnalyseMasterFor(nullptr);
        ShowWhereActions(true);
    });
    connect(FActions["actRaidMaster"], &QAction::triggered, this, [this] {
        if (IsAnalysing || IsRecovering) return;
        // Editing when an array drive is chosen, else a new array.
        const int32_t drive = Drives.IsWrongNumber(Drives.Current) || !Drives.IsRaidPhysical(Drives.Current) ? -1 : Drives.Current;
        RunRaidMaster(drive);
    });
    connect(actRecovery, &QAction::triggered, this, [this] { RunRecoveryFromMain(*this); });
    ConnectSaveAnalysisCommands(FActions["actSaveAnalysisInfo"], FActions["actLoadAnalysisInfo"], this,
                                [this] { RefreshFileListAndSelect(-1); });
    connect(actViewNext, &QAction::triggered, this, [this] { frFileList->SetNextViewStyle(); });
    // Connected to toggled, not triggered: setChecked from SyncWindowSettings goes the same way as
    // a click when it changes the state.
    connect(actPreview, &QAction::toggled, this, [this](bool on) {
        frPreview->setVisible(on);
        ShowRightPanels();
    });
    connect(actRecoveryList, &QAction::toggled, this, [this](bool on) {
        frRecoveryList->setVisible(on);
        ShowRightPanels();
        actRecoveryList->setToolTip(MenuCaption(on ? 30 : 29, on ? "Hide the recovery list" : "Show the recovery list"));
        // Recovering from the list is offered while the list shows.
        FActions.SetVisible("actRecoveryFromList", on);
    });
}

// Finds a special folder, such as lost and found, by the marker in its first cluster. Just the
// direct children of a drive's root are looked at.
TTreeNode* TfMain::FindSpecialFolderNode(int64_t firstCluster) const
{
    auto search = [firstCluster](int32_t drive) -> TTreeNode* {
        const TTreeNode* root = Folders.GetDriveRootNode(drive);
        if (!root) return nullptr;
        for (const auto& child : root->Children)
            if (child->Data >= 0 && !Files.IsWrongNumber(child->Data) && Files.FirstCluster(child->Data) == firstCluster)
                return child.get();
        return nullptr;
    };
    // The current drive has precedence.
    if (TTreeNode* node = Drives.IsWrongNumber(Drives.Current) ? nullptr : search(Drives.Current)) return node;
    // A current drive that was analysed and lacks the folder ends the search; a folder of another
    // drive would mislead there. Only when the current drive was not analysed, or there is none,
    // are the drives tried in list order.
    if (!Drives.IsWrongNumber(Drives.Current) && Drives.List[Drives.Current].Analysed != aiNone) return nullptr;
    for (int32_t d = 0; d < Drives.Count(); ++d)
        if (TTreeNode* node = search(d)) return node;
    return nullptr;
}

// The path of the folder that holds entry n: the drive's own path followed by the folders inside
// it. n must be a valid entry; the callers test that.
std::string TfMain::FileFolderPath(int64_t n) const
{
    const TTreeNode* root = Folders.GetRootNode(Files.DriveNumber(n));
    int64_t stop = 0;
    std::string path = root ? GetTreeNodePath(root) : std::string();
    // The join needs exactly one slash: "/mnt/a" becomes "/mnt/a/", while "/" and an empty path
    // stay as they are.
    if (!path.empty() && path.back() != '/') path += '/';
    return path + GetCatalogFolderText(n, stop);
}

void TfMain::CaptionViewNext()
{
    actViewNext->setText(QString::fromStdString(FormatLang(Lang_Menu[69].empty() ? std::string("View: %s") : Lang_Menu[69],
                                                           QString(MenuCaption(22, "View")).remove(QLatin1Char('&')).toStdString())));
}

void TfMain::ApplyFileFilter()
{
    // All files exactly when no type group is chosen.
    FileFilter.AllFiles = !(FileFilter.Archive || FileFilter.Audio || FileFilter.Database || FileFilter.Document ||
                            FileFilter.Image || FileFilter.Video);
    // Pairs each command with its flag, so that the marks in the filter menus are set from one
    // place.
    const std::pair<const char*, bool> checks[] = {
        {"actFilterExisting", FileFilter.Existing}, {"actFilterDeleted", FileFilter.Deleted},
        {"actFilterAllFiles", FileFilter.AllFiles}, {"actFilterArchive", FileFilter.Archive},
        {"actFilterAudio", FileFilter.Audio},       {"actFilterDatabase", FileFilter.Database},
        {"actFilterDocument", FileFilter.Document}, {"actFilterImage", FileFilter.Image},
        {"actFilterVideo", FileFilter.Video}};
    // setChecked does not run the filter handlers, since they listen to triggered; otherwise this
    // would call itself again.
    for (const auto& [name, checked] : checks) FActions[name]->setChecked(checked);
    // The button does not exist until CreateLayout has made it. Pressed, it says that the filter
    // hides something.
    if (tbtnFilter) tbtnFilter->setChecked(FilterNarrows(FileFilter));
    RefreshFileListAndSelect(frFileList->GetSelected());
}

void TfMain::ShowWhereActions(bool show)
{
    QAction* where = FActions["actWhere"];
    QAction* bar = FActions["actWhereBar"];
    // Hiding also makes bar invisible, which is what the test below looks at: a later call with
    // true can then show the guide again.
    if (!show) {
        where->setVisible(false);
        bar->setVisible(false);
        tbWhere->setVisible(false);
        return;
    }
    // The guide tells where found files are: it comes once something was analysed.
    if (Drives.GetAnalysedCount() <= 0 || bar->isVisible()) return;
    where->setVisible(true);
    // The commands appear at once, the tool bar when the timer fires.
    bar->setVisible(true);
    where->setText(MenuCaption(77, "Where are my files?"));
    tmrShowWhere.start();
}

// Sets the captions again from the loaded language. Drives and Folders are updated before the
// breadcrumbs, whose path is copied from the node texts, and the title and hint come last. It
// touches nearly all panels, so it must not run before CreateLayout is through.
void TfMain::ChangeLanguage()
{
    FActions.ChangeLanguage();
    CaptionViewNext();
    for (QMenu* menu : {pmFiles, pmDiscs, pmDiskMap}) CaptionListMenu(menu);
    tbtnFilter->setText(MenuCaption(48, "Filter"));
    tbtnFilter->setToolTip(PlainToolTip(MenuCaption(48, "Filter")));
    // Each titled menu was recorded with its text number and fallback when it was made, so that
    // its title can be set again here.
    for (const auto& [menu, index, fallback] : FMenuCaptions) menu->setTitle(MenuCaption(index, fallback));
    frTabControl->RenameButtons({MenuCaption(74, "Drive list"), MenuCaption(75, "Disk map")});
    frNavigation->ChangeLanguage();
    frNavigation->UpdateLanguage();
    frStatusBar->ChangeLanguage();
    frPreview->ChangeLanguage();
    Drives.UpdateLanguage();
    Folders.UpdateLanguage();
    frBreadcrumbs->UpdateLanguage();
    frFileList->ChangeLanguage();
    tmrDiskMap.start();
    if (TTreeNode* node = tvFolders->SelectedNode()) UpdateBreadcrumbs(node);
    UpdateMainTitle(-1);
    ChangeHint();
}

// Creates menus, tool bars, the address bar, the panels and the status bar. It uses the actions
// from CreateActions and hands out the menus as it goes, so menus come before the buttons that
// open them.
void TfMain::CreateLayout()
{
    setObjectName(QStringLiteral("fMain"));
    setWindowTitle(QString::fromUtf8(MainTitle));
    setMinimumSize(800, 600);
    const QColor panel = BgrColor(ColorPanelBackground);

    // Makes a top-level menu and records it for ChangeLanguage. A menu added without this record
    // would keep its first caption.
    auto top = [this](int index, const char* fallback) {
        QMenu* menu = menuBar()->addMenu(MenuCaption(index, fallback));
        FMenuCaptions.push_back({menu, index, fallback});
        return menu;
    };
    auto sub = [this](QMenu* parent, int index, const char* fallback) {
        QMenu* menu = parent->addMenu(MenuCaption(index, fallback));
        FMenuCaptions.push_back({menu, index, fallback});
        return menu;
    };
    FActions.AddTo(top(0, "&File"), {"actOpen", "actReopen", "actStopAnalyse", "|", "actMaster", "|", "actRecovery",
                                     "actAddToRecoveryList", "actRecoveryFromList", "|", "actSaveAnalysisInfo",
                                     "actLoadAnalysisInfo", "|", "actHexViewer", "|", "actPreviewFullScreen",
                                     "actProperties", "|", "actExit"});
    FActions.AddTo(top(15, "&Edit"), {"actSelectAll", "actInvertSelection", "|", "actFindFile", "actFoundFileLocation"});
    QMenu* view = top(22, "&View");
    FActions.AddTo(sub(view, 23, "&Panels"), {"actFindFileBar", "actImageBar", "actWhereBar", "|", "actPreview", "actRecoveryList"});
    view->addSeparator();
    FActions.AddTo(view, {"actViewThumbnails", "actViewLargeIcons", "actViewIcons", "actViewList", "actViewDetails", "actViewTile"});
    FActions.AddTo(sub(view, 37, "&Sort by"), {"actSortByName", "actSortByType", "actSortBySize", "actSortByFreeSize",
                                                "actSortByStatus", "actSortByFileSystem", "actSortByModified",
                                                "actSortByCreated", "|", "actSortAscending", "actSortDescending"});
    view->addSeparator();
    miNavigation = sub(view, 40, "&Navigation");
    // Shared by the View menu and the filter button's own menu; both hold the same actions, so
    // their marks agree.
    const std::vector<std::string> filters = {"actFilterExisting", "actFilterDeleted", "|", "actFilterAllFiles",
                                              "actFilterArchive", "actFilterAudio", "actFilterDatabase",
                                              "actFilterDocument", "actFilterImage", "actFilterVideo"};
    miFilter = sub(view, 48, "Filter");
    FActions.AddTo(miFilter, filters);
    view->addSeparator();
    QMenu* languages = sub(view, 50, "&Language");
    FActions.AddTo(view, {"actRefresh"});
    FActions.AddTo(top(51, "&Tools"), {"actCreateImage", "actMountImage", "actUnmountImage", "|", "actRaidMaster", "actFindPartitions",
                                       "actCreateVirtualPartition", "actCloseDisk", "|", "actAddCustomFolder", "|",
                                       "actSettings"});
    FActions.AddTo(top(59, "&Help"), {"actHelp", "|", "actFeedback", "actCommunity", "actWhere", "|", "actAbout"});
    FActions.SetVisible("actCommunity", false);
    // Hidden at first; CheckActionsEnabled shows it while the list holds search results.
    FActions.SetVisible("actFoundFileLocation", false);
    FillLanguageMenu(languages, [this](const std::string& name) {
        // The second load is tried only if the first succeeded, and the result tells the menu
        // whether the language is in use.
        const bool loaded = LoadLanguage(name) && LoadCommonLanguage(name);
        // FLoading is up while the window is built. A language set at that time must not reach
        // ChangeLanguage, which uses panels that are created further down.
        if (loaded && !FLoading) ChangeLanguage();
        return loaded;
    }, nullptr);
    pmFilter = new QMenu(this);
    FActions.AddTo(pmFilter, filters);
    pmView = new QMenu(this);
    FActions.AddTo(pmView, {"actViewThumbnails", "actViewLargeIcons", "actViewIcons", "actViewList", "actViewDetails", "actViewTile"});
    pmFolders = new QMenu(this);
    FActions.AddTo(pmFolders, {"actExpand", "|", "actFoldersReopen", "actStopAnalyse", "actFoldersRecovery", "|"});
    // The tree's own item: shown only on the custom-folder group, the Tools menu's command untouched.
    miAddCustomFolder2 = pmFolders->addAction(QString());
    connect(miAddCustomFolder2, &QAction::triggered, this, [this] { FActions["actAddCustomFolder"]->trigger(); });
    FActions.AddTo(pmFolders, {"|", "actFoldersCreateImage", "actFoldersMountImage", "|",
                               "actFoldersFindPartitions", "actFoldersCreateVirtualPartition", "actFoldersCloseDisk",
                               "|", "actFoldersHexViewer", "actFoldersProperties"});
    pmFolders->setDefaultAction(FActions["actExpand"]);
    pmFiles = CreateListMenu(lmFiles, FActions, this);
    pmDiscs = CreateListMenu(lmDrives, FActions, this);
    pmDiskMap = CreateListMenu(lmDiskMap, FActions, this);
    for (QMenu* menu : {pmFiles, pmDiscs, pmDiskMap}) {
        // The three menus share one handler, which needs to know which list it was opened for.
        const TListMenuKind kind = menu == pmFiles ? lmFiles : menu == pmDiscs ? lmDrives : lmDiskMap;
        connect(menu, &QMenu::aboutToShow, this, [this, menu, kind] {
            // The menu is brought up to date just before it opens: first the actions, then the
            // engineer submenu, last the items that depend on the kind of list and the number of
            // rows selected.
            CheckActionsEnabled();
            FEngineer.PrepareMenu(menu, FActions, SettingMainEngineerMode);
            TListMenuState state;
            // The disk map does not use the rows selected in the file list, so it reports 0.
            state.Selected = kind == lmDiskMap ? 0 : frFileList->SelectedCount();
            state.CanAddCustomFolder = CanShowAddCustomFolder();
            PrepareListMenu(menu, kind, state);
        });
    }

    tbStandardButtons = addToolBar(QStringLiteral("tbStandardButtons"));
    tbStandardButtons->setObjectName(QStringLiteral("tbStandardButtons"));
    tbStandardButtons->setIconSize(QSize(32, 32));
    tbStandardButtons->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tbStandardButtons->setMovable(false);
    tbStandardButtons->addAction(actAnalyse);
    tbStandardButtons->addAction(actRecovery);
    tbStandardButtons->addAction(actStopAnalyse);
    // The RAID wizard's own bar, first in the row.
    tbRaid = new QToolBar(QStringLiteral("tbRaid"), this);
    tbRaid->setObjectName(QStringLiteral("tbRaid"));
    tbRaid->setIconSize(QSize(32, 32));
    tbRaid->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tbRaid->setMovable(false);
    tbRaid->addAction(FActions["actRaidMaster"]);
    insertToolBar(tbStandardButtons, tbRaid);
    tbImage = addToolBar(QStringLiteral("tbImage"));
    tbImage->setObjectName(QStringLiteral("tbImage"));
    tbImage->setIconSize(QSize(32, 32));
    tbImage->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tbImage->setMovable(false);
    FActions["actCreateImage"]->setIcon(style()->standardIcon(QStyle::SP_DriveFDIcon));
    FActions["actUnmountImage"]->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    tbImage->addAction(FActions["actCreateImage"]);
    tbImage->addAction(actMountImage);
    tbImage->addAction(FActions["actUnmountImage"]);
    tbFindFile = addToolBar(QStringLiteral("tbFindFile"));
    tbFindFile->setObjectName(QStringLiteral("tbFindFile"));
    tbFindFile->setMovable(false);
    tbFindFile->setIconSize(QSize(32, 32));
    tbFindFile->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    edFindFile = new QLineEdit(tbFindFile);
    edFindFile->setFixedWidth(180);
    tbFindFile->addWidget(edFindFile);
    tbFindFile->addAction(actFindFile);
    connect(edFindFile, &QLineEdit::returnPressed, this, [this] {
        // Enter searches for the typed text directly, while the button next to it calls
        // RunFindDialog. The field stays usable when the command is disabled, so the state is
        // tested here.
        if (actFindFile->isEnabled()) RunFileSearch(edFindFile->text().toStdString());
    });
    tbWhere = addToolBar(QStringLiteral("tbWhere"));
    tbWhere->setObjectName(QStringLiteral("tbWhere"));
    tbWhere->setMovable(false);
    tbWhere->setIconSize(QSize(32, 32));
    tbWhere->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    FActions["actWhere"]->setIcon(QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion));
    tbWhere->addAction(FActions["actWhere"]);
    for (QToolBar* bar : {tbStandardButtons, tbImage, tbFindFile, tbWhere}) {
        // Without its own fill a tool bar would not paint the panel colour set in its palette.
        bar->setAutoFillBackground(true);
        QPalette p = bar->palette();
        p.setColor(QPalette::Window, panel);
        bar->setPalette(p);
    }

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Address bar: navigation, breadcrumbs and the small buttons on the right.
    auto* pnAddressBar = new QWidget(central);
    pnAddressBar->setObjectName(QStringLiteral("pnAddressBar"));
    pnAddressBar->setFixedHeight(36);
    pnAddressBar->setAutoFillBackground(true);
    QPalette ap = pnAddressBar->palette();
    ap.setColor(QPalette::Window, panel);
    pnAddressBar->setPalette(ap);
    auto* address = new QHBoxLayout(pnAddressBar);
    address->setContentsMargins(8, 5, 8, 5);
    frNavigation = new TfrNavigation(pnAddressBar);
    frBreadcrumbs = new TfrBreadcrumbs(pnAddressBar);
    address->addWidget(frNavigation);
    address->addWidget(frBreadcrumbs, 1);
    tbtnFilter = new QToolButton(pnAddressBar);
    tbtnFilter->setText(MenuCaption(48, "Filter"));
    tbtnFilter->setMenu(pmFilter);
    // The button resets the filter; its arrow opens the menu.
    tbtnFilter->setPopupMode(QToolButton::MenuButtonPopup);
    tbtnFilter->setCheckable(true);
    connect(tbtnFilter, &QToolButton::clicked, this, [this] {
        // Qt has already toggled the checkable button by the time this runs. If something is
        // filtered, the default filter is restored and ApplyFileFilter sets the button's state; if
        // not, the click has nothing to reset and the button is released again.
        if (FilterNarrows(FileFilter) || FileFilter.Archive || FileFilter.Audio || FileFilter.Database ||
            FileFilter.Document || FileFilter.Image || FileFilter.Video) {
            FileFilter = TFileFilter{};
            ApplyFileFilter();
        } else {
            tbtnFilter->setChecked(false);
        }
    });
    auto* tbtnView = new QToolButton(pnAddressBar);
    tbtnView->setDefaultAction(actViewNext);
    tbtnView->setMenu(pmView);
    tbtnView->setPopupMode(QToolButton::MenuButtonPopup);
    auto* tbtnHelp = new QToolButton(pnAddressBar);
    tbtnHelp->setDefaultAction(actHelp);
    for (QToolButton* b : {tbtnFilter, tbtnView, tbtnHelp}) {
        b->setAutoRaise(true);
        address->addWidget(b);
    }
    auto* shTop = new QFrame(central);
    shTop->setFixedHeight(1);
    shTop->setStyleSheet(QStringLiteral("background: %1").arg(BgrColor(ColorSeparatorLine).name()));
    layout->addWidget(pnAddressBar);
    layout->addWidget(shTop);

    // The three children are, in this order, the tree, the middle and the right-hand panels. Other
    // methods read and set the widths by these positions: 0, 1 and 2.
    spMain = new QSplitter(Qt::Horizontal, central);
    tvFolders = new TfrFolderTree(spMain);
    auto* pnCenter = new QWidget(spMain);
    auto* center = new QVBoxLayout(pnCenter);
    center->setContentsMargins(0, 0, 0, 0);
    center->setSpacing(0);
    frTabControl = new TfrTabControl(pnCenter);
    // The file list and the disk map lie on top of each other as pages; OnActiveTabChanged chooses
    // which one shows.
    pnCenterPages = new QStackedWidget(pnCenter);
    frFileList = new TfrFileList(pnCenterPages);
    frDiskManager = new TfrDiskManager(pnCenterPages);
    pnCenterPages->addWidget(frFileList);
    pnCenterPages->addWidget(frDiskManager);
    center->addWidget(frTabControl);
    center->addWidget(pnCenterPages, 1);
    spRight = new QSplitter(Qt::Vertical, spMain);
    frPreview = new TfrPreview(spRight);
    frRecoveryList = new TfrRecoveryList(spRight);
    spMain->addWidget(tvFolders);
    spMain->addWidget(pnCenter);
    spMain->addWidget(spRight);
    // Extra width goes to the middle panel when the window grows, while the side panels keep
    // theirs.
    spMain->setStretchFactor(1, 1);
    // Otherwise a panel could be dragged to nothing, and a width of 0 would be stored as its
    // setting.
    spMain->setChildrenCollapsible(false);
    // Explicit minimums: a panel's own size hint (tool bars, long captions)
    // never squeezes the others.
    tvFolders->setMinimumWidth(130);
    pnCenter->setMinimumWidth(200);
    spRight->setMinimumWidth(130);
    frPreview->setMinimumSize(130, 100);
    frRecoveryList->setMinimumSize(130, 100);
    PaintSplitterLines(spMain);
    PaintSplitterLines(spRight);
    // The list's height, dragged while both panels show, is kept for the next time they do.
    connect(spRight, &QSplitter::splitterMoved, this, [this] {
        if (frPreview->isVisible() && frRecoveryList->isVisible() && spRight->sizes().size() == 2)
            SettingRecoveryListHeight = spRight->sizes()[1];
    });
    layout->addWidget(spMain, 1);
    frStatusBar = new TfrStatusBar(central);
    layout->addWidget(frStatusBar);
    setCentralWidget(central);
    // Tab 0 is the drive list and tab 1 the disk map. The bar stays hidden until the list shows
    // the drives.
    frTabControl->AddButtons({QString(), QString()});
    frTabControl->RenameButtons({MenuCaption(74, "Drive list"), MenuCaption(75, "Disk map")});
    frTabControl->hide();
}

// Connects the panels with one another and with the engine. Actions come before the layout that
// places them, and both before the hooks that use the widgets. FLoading stays up past the end of
// this method; FormShow lowers it once the drives are read, and until then the tree's selection
// handler does nothing.
void TfMain::FormCreate()
{
    FLoading = true;
    FRefill = new TRefillGate(this);
    FDeviceArrival = new TDeviceArrival(this);
    CreateActions();
    CreateLayout();
    ConnectRecoveryList(*this);
    ConnectPreview(*this);

    // The disk map is shown only for tab 1 in the drive view. In any other view the file list has
    // the place, although the tab keeps its number.
    frTabControl->OnActiveTabChanged = [this](int tab) {
        pnCenterPages->setCurrentWidget(tab == 1 && ViewCategory == vcDrives ? static_cast<QWidget*>(frDiskManager)
                                                                              : static_cast<QWidget*>(frFileList));
    };
    // Brings the marks of the sort commands in line with the list, for instance after a click on a
    // column header.
    frFileList->OnSortChanged = [this] {
        FActions.CheckSortAction(frFileList->FilesSortIndex);
        FActions[frFileList->FilesSortRevers == 1 ? "actSortAscending" : "actSortDescending"]->setChecked(true);
    };
    frFileList->OnViewStyleChanged = [this](int32_t style) {
        // The View menus mark the style the list shows, and the View button names it.
        static const char* const names[] = {"actViewLargeIcons", "actViewDetails", "actViewIcons",
                                            "actViewList",       "actViewTile",    "actViewThumbnails"};
        // The table above has six names; a style such as the initial -1 must not index it.
        if (style < 0 || style > 5) return;
        QAction* shown = FActions[names[style]];
        shown->setChecked(true);
        actViewNext->setToolTip(PlainToolTip(QString::fromStdString(FormatLang(
            Lang_Menu[69].empty() ? std::string("View: %s") : Lang_Menu[69],
            QString(shown->text()).remove(QLatin1Char('&')).toStdString()))));
    };
    frFileList->OnViewCategoryChanged = [this](TViewCategory category) {
        FActions.ShowForContent(category == vcDrives || category == vcSubDrives);
        // The list of drives and the list of files have their own sort orders, so the marks are
        // set again with the category.
        frFileList->OnSortChanged();
        tbtnFilter->setVisible(category != vcDrives);
        if (miFilter) miFilter->menuAction()->setVisible(category != vcDrives);
        frTabControl->setVisible(category == vcDrives);
        // The page depends on the category as well as on the tab. Called with the unchanged tab,
        // the handler brings the file list back when the drive view is left with the disk map
        // open.
        frTabControl->OnActiveTabChanged(frTabControl->ActiveTab());
    };
    frFileList->OnGetFileFilter = [this](TFileFilter& filter) { filter = FileFilter; };
    // Opens a folder from the list by selecting its node in the tree, which in turn fills the
    // list. Files are not opened here.
    frFileList->OnOpen = [this](int64_t n) {
        if (!Files.IsFolder(n)) return;
        TTreeNode* node = Folders.FindNode(n);
        if (!node) {
            // A folder one level below the selected node: fill that level first.
            Folders.FillNodes(tvFolders->SelectedNode(), true);
            node = Folders.FindNode(n);
        }
        if (node) {
            tvFolders->SelectNode(node);
            // A drive that was not read yet goes on to its analysis. Folders inside a drive do
            // not, even when they could be analysed by themselves.
            if (Folders.NodeCanBeAnalysed(node) && Files.IsRootDir(n)) Analyse(n, false, true, true, node);
        }
    };
    // The selected drive is passed on to the disk map, and the preview, the hint and the commands
    // follow. During an analysis the hint stays with the progress of the run.
    frFileList->OnSelectionChanged = [this] {
        const int64_t n = frFileList->GetSelected();
        if (ViewCategory == vcDrives) frDiskManager->SelectDrive(Files.IsWrongNumber(n) ? -1 : Files.DriveNumber(n));
        PreviewSelectedFile(*this);
        if (!IsAnalysing) ChangeHint();
        CheckActionsEnabled();
    };
    frFileList->OnImagesDropped = [this](const std::vector<std::string>& paths) { MountImages(paths); };
    frFileList->OnRecoverFile = [this](int64_t) {
        // The enabled state is computed afresh, so that it is decided by the file this was called
        // for.
        CheckActionsEnabled();
        if (actRecovery->isEnabled()) actRecovery->trigger();
    };
    // The answer tells whether the key was used. Delete closes the chosen disk if that command is
    // offered. Another key passed on by the list stops a running analysis, or else a running
    // search.
    frFileList->OnKey = [this](int key) {
        if (key == Qt::Key_Delete) {
            QAction* closeDisk = FActions["actCloseDisk"];
            if (!closeDisk->isVisible() || !closeDisk->isEnabled()) return false;
            closeDisk->trigger();
            return true;
        }
        if (IsAnalysing) {
            actStopAnalyse->trigger();
            return true;
        }
        if (!IsSearching) return false;
        // Lowering the flag is enough to end the search: SearchFiles asks for it through the
        // function that RunFileSearch passes in.
        ChangeSearchingStatus(false);
        ProcessMessagesNow();
        return true;
    };
    frFileList->OnGetFileLocation = [this](int64_t n) { return FileFolderPath(n); };
    frFileList->OnBackClicked = [this] { frNavigation->BackClicked(); };
    // A function, not a fixed menu: the choice is made when the menu is asked for, since the same
    // list shows drives and files.
    frFileList->SetContextMenu([this] { return ViewCategory == vcDrives || ViewCategory == vcSubDrives ? pmDiscs : pmFiles; });
    // The preview makes the pictures once it exists; until then the loop has no source.
    frFileList->Thumbnails().OnThumbnailStart = [this] { frStatusBar->ThumbnailStart(); };
    frFileList->Thumbnails().OnThumbnailStop = [this] { frStatusBar->ThumbnailStop(); };
    frFileList->Thumbnails().OnThumbnailProgress = [this](double x) { frStatusBar->ThumbnailProgress(x); };
    frStatusBar->OnThumbnailsAbort = [this] { frFileList->AbortThumbnails(); };
    frDiskManager->SetContextMenu(pmDiskMap);
    tvFolders->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tvFolders, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Only on a node; never on a separator or empty space.
        const QModelIndex index = tvFolders->indexAt(at);
        TTreeNode* node = tvFolders->Model()->Node(index);
        if (!node || node->Data == NODE_SEPARATOR || node->Data == NODE_PLACEHOLDER) return;
        // The node is selected first, because the commands of the menu work on the selected node
        // and CheckActionsEnabled judges them by it.
        tvFolders->SelectNode(node);
        CheckActionsEnabled();
        const bool expanded = tvFolders->isExpanded(tvFolders->Model()->IndexOf(node));
        // Text 0 is for expanding and 1 for collapsing; the same index serves both the look-up and
        // its fallback.
        FActions["actExpand"]->setText(Q(Lang_Main[expanded ? 1 : 0].empty() ? (expanded ? "Collapse" : "Expand")
                                                                            : Lang_Main[expanded ? 1 : 0]));
        miAddCustomFolder2->setText(FActions["actAddCustomFolder"]->text());
        miAddCustomFolder2->setVisible(CanShowAddCustomFolder());
        pmFolders->popup(tvFolders->viewport()->mapToGlobal(at));
    });
    // The breadcrumbs know nodes by their ids. If a node has gone, the caption passed in is left
    // as it is.
    frBreadcrumbs->OnGetElementCaption = [](uint64_t id, std::string& caption) {
        if (const TTreeNode* node = FindTreeNodeById(id)) caption = node->Text;
    };
    frBreadcrumbs->OnGetChildElements = [](uint64_t id) {
        TCrumbElements children;
        // Id 0 stands for the top level, where ChildrenOf is given null. Another id without a node
        // is an element that has gone, and it gets no children rather than the top level.
        const TTreeNode* node = id ? FindTreeNodeById(id) : nullptr;
        if (id && !node) return children;
        for (const auto& child : Folders.ChildrenOf(node))
            if (child->Data != NODE_SEPARATOR && child->Data != NODE_PLACEHOLDER)
                children.push_back({child->Text, child->ImageIndex, child->Id});
        return children;
    };
    frBreadcrumbs->OnGoToElement = [this](uint64_t id) {
        if (TTreeNode* node = FindTreeNodeById(id)) {
            tvFolders->SelectNode(node);
            // A drive or folder that was not read yet is analysed at once, since selecting its
            // node alone would show an empty list.
            if (Folders.NodeCanBeAnalysed(node) && node->Data >= 0) Analyse(node->Data, false, true, false, node);
        }
        frFileList->SetFocusEx();
    };
    frBreadcrumbs->OnGoToPath = [this](const std::string& path) {
        GoToPath(path);
        frFileList->SetFocusEx();
    };
    frBreadcrumbs->OnRefresh = [this] { actRefresh->trigger(); };
    // The other half of the link between map and list: a volume chosen in the map selects its row,
    // and OnSelectionChanged reports it back.
    frDiskManager->OnDriveNumberChanged = [this](int32_t drive) {
        const TTreeNode* root = Drives.IsWrongNumber(drive) ? nullptr : Folders.GetRootNode(drive);
        frFileList->SelectItem(root ? root->Data : -1);
    };
    frDiskManager->OnDeleteKey = [this] {
        // After the key event has returned: closing the disk rebuilds the map.
        QTimer::singleShot(1, this, [this] {
            QAction* closeDisk = FActions["actCloseDisk"];
            // Some time lies between the key and this call, so the state of the command is
            // computed again before it is used.
            CheckActionsEnabled();
            if (closeDisk->isVisible() && closeDisk->isEnabled()) closeDisk->trigger();
        });
    };
    frDiskManager->OnOpen = [this] {
        // Takes the first row that has a selected volume; without one -1 results and nothing is
        // opened.
        const int32_t drive = frDiskManager->Rows().empty() ? -1 : [this] {
            for (const TfrDiskManagerDrive* row : frDiskManager->Rows())
                if (row->SelectedVolume() >= 0) return row->SelectedVolume();
            return -1;
        }();
        const TTreeNode* root = Drives.IsWrongNumber(drive) ? nullptr : Folders.GetRootNode(drive);
        if (root && frFileList->OnOpen) frFileList->OnOpen(root->Data);
    };
    tmrDiskMap.setSingleShot(true);
    // With an interval of 0 the map is drawn when the event loop is reached again. Several starts
    // within one action, such as closing four drives, thus give one update.
    tmrDiskMap.setInterval(0);
    connect(&tmrDiskMap, &QTimer::timeout, this, [this] {
        // Outside the drive view the selected entry is a file, which has no place in the map, so
        // no drive is marked.
        const int64_t n = ViewCategory == vcDrives ? frFileList->GetSelected() : -1;
        frDiskManager->UpdateDrives(Files.IsWrongNumber(n) ? -1 : Files.DriveNumber(n));
    });
    frNavigation->OnGetElementCaption = [](uint64_t id, std::string& caption) {
        if (const TTreeNode* node = FindTreeNodeById(id)) caption = node->Text;
    };
    // Says whether there is a level above and fills in its name. A node at the top has no parent
    // and disables the command.
    frNavigation->OnGetUpEnabled = [this](std::string& caption) {
        const TTreeNode* node = tvFolders->SelectedNode();
        if (!node || !node->Parent) return false;
        caption = node->Parent->Text;
        return true;
    };
    frNavigation->OnGoToElement = [this](uint64_t id) {
        TTreeNode* node = FindTreeNodeById(id);
        if (!node) return;
        // Going to the node already selected raises no selection change. The list may show search
        // results for it, so it is filled again directly.
        if (node == tvFolders->SelectedNode()) RefreshFileListAndSelect(-1);
        else tvFolders->SelectNode(node);
    };
    frNavigation->OnGoUp = [this] {
        TTreeNode* node = tvFolders->SelectedNode();
        if (node && node->Parent) tvFolders->SelectNode(node->Parent);
    };
    frNavigation->OnIsShowingSearchResults = [] { return ViewCategory == vcSearchResults; };
    frStatusBar->OnTitleProgress = [this](int percent) { UpdateMainTitle(percent); };
    frStatusBar->OnGetSearchLocation = [this](int64_t n) {
        return ViewCategory == vcSearchResults ? FileFolderPath(n) : std::string();
    };

    connect(tvFolders, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        TTreeNode* node = tvFolders->Model()->Node(index);
        // Group nodes have negative data; their children are there already and need no reading.
        if (!node || node->Data < 0) return;
        if (Folders.NodeCanBeAnalysed(node)) {
            // A node never read has nothing to show but its placeholder: opening
            // it (the expander, a double-click, Expand) reads it as Enter does,
            // once the tree is done with the expansion: a drive or a custom
            // folder is analysed, the deep-analysis folder carved.
            tvFolders->collapse(index);
            // The node may be deleted before the timer fires, so its id is kept. The tests are
            // made again then, because an analysis may have started in between.
            const uint64_t id = node->Id;
            QTimer::singleShot(0, this, [this, id] {
                TTreeNode* unread = FindTreeNodeById(id);
                if (!unread || unread->Data < 0 || !Folders.NodeCanBeAnalysed(unread) || IsAnalysing || IsRecovering)
                    return;
                Analyse(unread->Data, false, true, true, unread);
            });
        } else {
            Folders.FillNodes(node, true);
        }
    });
    // A node that goes moves the selection while its drive's records are
    // half gone: the list is rebuilt once the change is whole.
    tmrListRebuild.setSingleShot(true);
    tmrListRebuild.setInterval(0);
    connect(&tmrListRebuild, &QTimer::timeout, this, [this] {
        if (FLoading) return;
        // Drives are still being added or removed: looked at again in 50 ms instead of listing
        // half a change.
        if (DrivesChanging()) {
            tmrListRebuild.start(50);
            return;
        }
        // start(50) also changes the timer's interval. It is set back to 0, so that the next
        // rebuild does not begin with that wait.
        tmrListRebuild.setInterval(0);
        // The selected node may have gone with its drive; then the computer node takes its place.
        // Search results are left alone, since they do not come from the node.
        if (!tvFolders->SelectedNode()) SelectMyComputerNode(-1);
        else if (ViewCategory != vcSearchResults) RefreshFileListAndSelect(frFileList->GetSelected());
    });
    connect(tvFolders->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                // Two changes are made by the window itself: FLoading covers SelectMyComputerNode,
                // which fills the list on its own, and FRestoringSelection the step back further
                // down, which would otherwise ask the question again.
                if (FLoading || FRestoringSelection) return;
                if (DrivesChanging()) {
                    // The records behind the node are incomplete now, so the timer makes the list
                    // later.
                    RebuildListLater();
                    return;
                }
                if (!CanLeaveAnalysedDrive(tvFolders->Model()->Node(current))) {
                    // Cancel: the node shown before stays selected, the analysis runs on.
                    FRestoringSelection = true;
                    tvFolders->setCurrentIndex(previous);
                    FRestoringSelection = false;
                    return;
                }
                // Another folder ends a running search.
                if (IsSearching) ChangeSearchingStatus(false);
                // The list is not filled inside the selection handler; the gate calls Fill, which
                // drops the request if a newer one has come.
                FRefill->Request();
            });
    // Escape ends the analysis or else the search, and is passed on when neither runs. A key with
    // Alt opens the properties. The remaining keys the tree hands over open the selected node as
    // Enter does.
    tvFolders->OnKey = [this](int key, Qt::KeyboardModifiers modifiers) {
        TTreeNode* node = tvFolders->SelectedNode();
        if (key == Qt::Key_Escape) {
            if (IsAnalysing) actStopAnalyse->trigger();
            else if (IsSearching) {
                ChangeSearchingStatus(false);
                ProcessMessagesNow();
            } else return false;
            return true;
        }
        if (modifiers & Qt::AltModifier) {
            FActions["actFoldersProperties"]->trigger();
            return true;
        }
        if (!node) return false;
        // The list still shows the search results, and opening a node that was read before does
        // not refill it, so that is done first.
        if (ViewCategory == vcSearchResults) RefreshFileListAndSelect(-1);
        if (node->Data >= 0) Analyse(node->Data, false, false, false, node);
        return true;
    };
    FRefill->Fill = [this](const std::function<bool()>& superseded) {
        // Pending input is handled first. If the user has moved on meanwhile, as when running down
        // the tree with an arrow key, this fill is outdated and is skipped; only the last node's
        // list is made.
        ProcessMessagesNow();
        if (superseded()) return;
        if (DrivesChanging()) RebuildListLater();
        else RefreshFileListAndSelect(-1);
    };

    // The engine reports changes to drives, files and folders through these hooks. The destructor
    // empties those of Drives set here that capture the window.
    Drives.OnAdded = [this](int32_t d) { DriveAdded(d); };
    Drives.OnBeforeDeleted = [this](int32_t d) { DriveBeforeDeleted(d); };
    Drives.OnDeleted = [this](int32_t d) { DriveDeleted(d); };
    Drives.OnShowMounted = [this](int32_t d) { ShowMountedDrive(d); };
    // Between the two events DriveAdded puts drives into the tree but leaves the selection alone.
    Drives.OnBeginUpdate = [this] { FUpdating = true; };
    Drives.OnEndUpdate = [this] { FUpdating = false; };
    Drives.OnPartRecDriveCaptionChanged = [](int32_t d, const std::string& name) {
        Folders.PartRecChangeDriveCaption(d, name);
    };
    Files.OnAdded = [this](int64_t n) { FileAdded(n); };
    Files.OnBeforeCleared = [this](int32_t d) { FilesBeforeCleared(d); };
    Files.OnBeforeDeepCleared = [this](int32_t d) {
        Folders.ClearDeep(d);
        frRecoveryList->ClearDeepFiles(d);
    };
    Files.OnGetIsMasterShowing = [this] { return IsMasterShowing(); };
    // Raised while the catalog drops a drive's entries, before the drive itself goes.
    Files.OnRefreshFileList = [] {};
    Folders.OnGetIsAnalyseProgressShowing = [] { return IsProgressDialogShowing(); };
    Folders.OnShowAnalyseProgress = [this](int32_t d) { ShowAnalyseProgress(d); };
    Folders.OnBeforeNodeDeleted = [this](TTreeNode* node) {
        // History entries of the node and of everything below it go with it.
        std::vector<const TTreeNode*> stack{node};
        while (!stack.empty()) {
            const TTreeNode* n = stack.back();
            stack.pop_back();
            frNavigation->DeleteFromHistory(n->Id);
            frBreadcrumbs->DeleteFromHistory(n->Id);
            for (const auto& child : n->Children) stack.push_back(child.get());
        }
    };

    OnChangeAnalysingStatus = [this](int32_t d, bool status) { ChangeAnalysingStatus(d, status); };
    // ShowAnalyseProgress replaces this target for the time of its own dialog and then sets the
    // same one again.
    OnAnalyseProgress = [this](double x) { frStatusBar->SetAnalyseProgress(x); };
    OnTimePause = [this] { frStatusBar->TimePause(); };
    OnTimeContinue = [this] { frStatusBar->TimeContinue(); };
    OnGetFileLocation = [](int64_t n) {
        int64_t stop = 0;
        return GetCatalogFolderText(n, stop);
    };

    // Moving and resizing restart this timer, so the place is stored once the window has been
    // still for 300 ms.
    tmrSetWindowPos.setInterval(300);
    tmrSetWindowPos.setSingleShot(true);
    connect(&tmrSetWindowPos, &QTimer::timeout, this, [this] {
        SettingMainMaximize = isMaximized();
        // A maximized or minimized window has no size worth keeping; the last normal place stays
        // in the settings.
        if (!isMaximized() && !isMinimized()) {
            SettingMainLeft = x();
            SettingMainTop = y();
            SettingMainWidth = width();
            SettingMainHeight = height();
        }
    });
    // Repeats until CloseForStop reports that it is done, because a running wizard or an open
    // dialog has to return to its loop first.
    tmrCloseWhenStopped.setInterval(50);
    connect(&tmrCloseWhenStopped, &QTimer::timeout, this, [this] {
        if (CloseForStop()) tmrCloseWhenStopped.stop();
    });
    // The first new carved file starts the ten seconds. FileAdded does not restart a running
    // timer, so a steady stream of files cannot put the refresh off.
    tmrContentAnalyseRefresh.setSingleShot(true);
    tmrContentAnalyseRefresh.setInterval(10000);
    connect(&tmrContentAnalyseRefresh, &QTimer::timeout, this, [this] { actRefresh->trigger(); });
    // Shows the count of files found from a timer rather than with each file, which keeps the
    // display from slowing the analysis.
    tmrAnalyseHint.setInterval(400);
    connect(&tmrAnalyseHint, &QTimer::timeout, this, [this] {
        if (IsAnalysing && Files.FoundCount > 0)
            frStatusBar->ReplaceInfo(1, FormatLang(Lang_StatusBar[2], FormatThousands(Files.FoundCount)), "", 0, 0);
    });
    // No style has been shown yet. The value keeps SyncWindowSettings from storing one until the
    // list has chosen it.
    frFileList->ViewStyle = -1;
}

void TfMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A show event also comes when the window returns from being hidden; the start-up must run
    // once.
    if (FShown) return;
    FShown = true;
    // Posted, so that the window is on the screen and the event loop is running before the drives
    // are read.
    QTimer::singleShot(0, this, [this] { FormShow(); });
}

// Does nothing once the splash is gone, so the normal path and the failure path may both call it.
void TfMain::CloseSplash(bool keepShownASecond)
{
    if (!fSplash) return;
    const qint64 shownFor = QDateTime::currentMSecsSinceEpoch() - FSplashShownAt;
    // With 400 ms shown so far this sleeps for the remaining 600. It blocks the GUI thread for
    // that time, which is why a failure passes false and closes at once.
    if (keepShownASecond && shownFor < 1000) QThread::msleep(static_cast<unsigned long>(1000 - shownFor));
    fSplash->close();
    fSplash->deleteLater();
    fSplash = nullptr;
}

// Runs the start-up in a fixed order: drives and folders are read while FLoading keeps the list
// still, then the first command is queued, the watch for devices and the command channel start,
// and the window gets its stored size and panels.
void TfMain::FormShow()
{
    // A start-up that fails does not leave the splash over the window.
    TOnThrow splash([this] { CloseSplash(false); });
    frNavigation->ClearHistory();
    frNavigation->SetMainMenuParentItem(miNavigation);
    frBreadcrumbs->ClearHistory();
    frPreview->ClearPreview();
    CollectSystemInfo(SystemInfo);
    Drives.Fill();
    // Reading the drive list is over, so the handles opened for it are released before anything
    // else happens.
    LetGoOfDevices();
    Folders.AddMyComputer();
    AddDefaultCustomFolders();
    ProcessMessagesNow();
    // From here on a change of the tree's selection fills the list, and added drives may move the
    // selection.
    FLoading = false;
    if (!FFirstArgument.empty()) {
        // Queued like a command from a second start, so it runs from the event loop once the
        // window is no longer busy.
        FCommands.Push(FFirstArgument);
    }
    TTreeNode* selected = tvFolders->SelectedNode();
    if (!selected || selected->Data != NODE_MY_COMPUTER) SelectMyComputerNode(-1);
    // New drives wait for a running analysis, and for a recovery with its
    // wizard: adding one re-selects the tree behind what is being recovered.
    // A re-read never starts inside another one (it pumps messages, and the
    // settling timer may fire meanwhile).
    FDeviceArrival->IsBusy = [this] {
        return FDeviceArriving || IsAnalysing || IsRecovering || IsRecoveryMasterShowing();
    };
    // The window stays where the user is: only a drive that left takes its
    // node, and with it the selection, away.
    FDeviceArrival->OnDeviceInserted = [this] {
        // While the flag is up commands stay in the queue, DriveAdded selects nothing,
        // DriveDeleted asks for no rebuild and the selection handler defers its work. The list is
        // then made once, below.
        FDeviceArriving = true;
        Drives.DeviceInserted();
        FDeviceArriving = false;
        LetGoOfDevices();
        // Drives that left renumber those behind them: the list is made again from the tree's node.
        if (!tvFolders->SelectedNode()) SelectMyComputerNode(-1);
        else if (ViewCategory == vcDrives) RefreshFileListAndSelect(frFileList->GetSelected());
    };
    FDeviceArrival->Start();
    if (FChannel) {
        FChannel->StartListener([this](std::vector<uint8_t> body) {
            // Runs on the listener's thread: a fault drops this command, never the program.
            try {
                // Decoded here, on the listener's thread, and captured by value, so the GUI thread
                // gets its own text and does not depend on the received body.
                const std::string text = DecodeCommandText(body);
                // Posted to the GUI thread; dropped by Qt if the window is gone by then.
                QMetaObject::invokeMethod(this, [this, text] { WMUserCommand(text); }, Qt::QueuedConnection);
            } catch (...) {
                ReportCaughtFault("command listener");
            }
        });
    }
    CloseSplash(true);
    // Comes after the drives are read, because showing the guide depends on the number of analysed
    // drives.
    SyncWindowSettings(true);
    // The panels get their sizes once the window has its own; the list takes
    // the focus, then the start-up wizard opens over the laid-out window.
    QTimer::singleShot(0, this, [this] { ApplyPanelSizes(); });
    // The wizard is skipped when the program was started with an argument; it would keep the
    // window busy in front of that command.
    QTimer::singleShot(300, this, [this] {
        frFileList->SetFocusEx();
        if (FFirstArgument.empty() && SettingMasterShowOnStartup) ShowAnalyseMasterFor(nullptr);
    });
}

// Divides the width among tree, list and right-hand panels. With a total of 1200 and 500 wanted on
// both sides, the list is to keep 400, which leaves 800 for 1000; the factor 0.8 makes it 400, 400
// and 400.
TPanelWidths FirstPanelWidths(int total, int treeWidth, int rightWidth, bool rightShown)
{
    constexpr int minimum = 130;
    TPanelWidths w;
    w.Tree = std::max(treeWidth, minimum);
    w.Right = rightShown ? std::max(rightWidth, minimum) : 0;
    // The list keeps at least a third of the width: the side panels give way
    // in proportion, never below their minimum.
    const int room = std::max(total - total / 3, 0);
    // The second test keeps the division below from a zero divisor.
    if (w.Tree + w.Right > room && w.Tree + w.Right > 0) {
        const double scale = double(room) / double(w.Tree + w.Right);
        // In a narrow window the minimum wins over the list's third: with a total of 300 and 130
        // on both sides the factor would give 100, the panels stay at 130 and the list gets 40.
        w.Tree = std::max(minimum, int(w.Tree * scale));
        if (rightShown) w.Right = std::max(minimum, int(w.Right * scale));
    }
    w.List = std::max(total - w.Tree - w.Right, 0);
    return w;
}

void TfMain::ApplyPanelSizes()
{
    // Hidden right-hand panels count as width 0, which leaves their space to the list.
    const TPanelWidths w = FirstPanelWidths(spMain->width(), SettingMainTreeWidth, SettingMainRightPanelsWidth,
                                            spRight->isVisible());
    spMain->setSizes({w.Tree, w.List, w.Right});
    ApplyRightPanelSizes();
}

// Gives the lower of two panels the wanted height while leaving the upper one 100. With 400 to
// share, a wish for 500 becomes 300. False means that the splitter has no height yet or does not
// hold two panels.
bool SetLowerPanelHeight(QSplitter& splitter, int height)
{
    // The handle between the two panels belongs to neither.
    const int room = splitter.height() - splitter.handleWidth();
    if (room <= 0 || splitter.count() != 2) return false;
    // The upper bound is at least 100, since std::clamp needs bounds in order. With 150 to share
    // the lower panel gets 100 and the upper one 50.
    const int lower = std::clamp(height, 100, std::max(100, room - 100));
    splitter.setSizes({std::max(room - lower, 0), lower});
    return true;
}

void TfMain::ApplyRightPanelSizes()
{
    // With one panel hidden the other fills the splitter, and there is nothing to divide.
    if (frPreview->isVisible() && frRecoveryList->isVisible()) SetLowerPanelHeight(*spRight, SettingRecoveryListHeight);
}

// Shows or hides the splitter on the right together with its panels and gives or takes its width.
// It is hidden when both panels are, so that no empty strip is left.
void TfMain::ShowRightPanels()
{
    // The panels' own state: while their splitter is hidden neither of them is visible.
    const bool shown = !frPreview->isHidden() || !frRecoveryList->isHidden();
    const bool was = !spRight->isHidden();
    if (was == shown) {
        // Nothing changes outside the splitter, but the two panels may have to share its height
        // anew. Posted, because the layout takes in the new panel only after this call.
        QTimer::singleShot(0, this, [this] { ApplyRightPanelSizes(); });
        return;
    }
    // Read before the visibility changes; afterwards the width being given up could not be found
    // out.
    const QList<int> sizes = spMain->sizes();
    // Hidden, the splitter keeps no width for it: the width it had is kept here.
    if (!shown && sizes.size() == 3 && sizes[2] > 0) SettingMainRightPanelsWidth = sizes[2];
    spRight->setVisible(shown);
    if (shown && sizes.size() == 3) {
        // The hidden splitter has no width, so tree and list hold the whole. With 300 and 900 and
        // a stored 300 the new widths are 300, 600 and 300: the list gives the space and the tree
        // keeps its own.
        const int total = sizes[0] + sizes[1];
        const TPanelWidths w = FirstPanelWidths(total, sizes[0], SettingMainRightPanelsWidth, true);
        spMain->setSizes({w.Tree, w.List, w.Right});
    }
    QTimer::singleShot(0, this, [this] { ApplyRightPanelSizes(); });
}

// Carries the settings to the window when apply is true and from the window to the settings when
// it is false. The two halves have to cover the same values, or a setting is read but not kept.
void TfMain::SyncWindowSettings(bool apply)
{
    if (apply) {
        // Without a stored size the window keeps the one Qt gives it.
        if (SettingMainWidth > 0 && SettingMainHeight > 0) {
            QList<QRect> screens;
            for (const QScreen* screen : QGuiApplication::screens()) screens << screen->availableGeometry();
            // The stored place is fitted to the screens present now; the one it was saved on may
            // be gone or smaller.
            setGeometry(FitWindowToScreens(QRect(SettingMainLeft, SettingMainTop, SettingMainWidth, SettingMainHeight),
                                           screens, minimumSize()));
        }
        FActions["actFindFileBar"]->setChecked(SettingMainFindFileBar);
        FActions["actImageBar"]->setChecked(SettingMainImageBar);
        tbFindFile->setVisible(SettingMainFindFileBar);
        tbImage->setVisible(SettingMainImageBar);
        // Hidden first, so that the call with true does not return early over commands that are
        // visible already.
        ShowWhereActions(false);
        ShowWhereActions(true);
        // Follows setGeometry, so that the stored place is the one the window returns to when it
        // is no longer maximized.
        if (SettingMainMaximize) showMaximized();
        // A stored tab outside the present ones is moved to the nearest valid one.
        frTabControl->SetActiveTab(std::clamp(SettingFileListTab, 0, frTabControl->TabCount() - 1));
        actPreview->setChecked(SettingPreviewIsOn);
        actRecoveryList->setChecked(SettingRecoveryListIsOn);
        // Set directly as well: toggled is not raised when the mark already has the stored value,
        // and the panel would then keep its old state.
        frPreview->setVisible(SettingPreviewIsOn);
        frRecoveryList->setVisible(SettingRecoveryListIsOn);
        FActions.SetVisible("actRecoveryFromList", SettingRecoveryListIsOn);
        spRight->setVisible(SettingPreviewIsOn || SettingRecoveryListIsOn);
        ApplyPanelSizes();
        return;
    }
    // A maximized window keeps the place it comes back to.
    const QRect normal = isMaximized() ? normalGeometry() : geometry();
    SettingMainMaximize = isMaximized();
    if (normal.isValid()) {
        SettingMainLeft = normal.x();
        SettingMainTop = normal.y();
        SettingMainWidth = normal.width();
        SettingMainHeight = normal.height();
    }
    SettingMainFindFileBar = FActions["actFindFileBar"]->isChecked();
    SettingMainImageBar = FActions["actImageBar"]->isChecked();
    frFileList->StoreSettings();
    const QList<int> sizes = spMain->sizes();
    if (sizes.size() == 3) {
        SettingMainTreeWidth = sizes[0];
        // Stored only while the panels show; when hidden their width would read as 0.
        // ShowRightPanels has saved it at the moment of hiding.
        if (spRight->isVisible()) SettingMainRightPanelsWidth = sizes[2];
    }
    // The list's height is stored when the user drags it, not when a window
    // too small for it squeezed it.
    if (frTabControl->ActiveTab() >= 0) SettingFileListTab = frTabControl->ActiveTab();
    SettingPreviewIsOn = actPreview->isChecked();
    SettingRecoveryListIsOn = actRecoveryList->isChecked();
    // Lists of drives and lists of files keep separate sort orders and styles. The values of the
    // view now open go to its own set, and the other set stays untouched.
    const bool drives = ViewCategory == vcDrives || ViewCategory == vcSubDrives;
    (drives ? SettingFileListDisksSortIndex : SettingFileListSortIndex) = frFileList->FilesSortIndex;
    (drives ? SettingFileListDisksSortRevers : SettingFileListSortRevers) = frFileList->FilesSortRevers;
    // A style of -1 means that none was chosen yet, and it must not replace the stored one.
    if (frFileList->ViewStyle >= 0) (drives ? SettingFileListDisksViewStyle : SettingFileListViewStyle) = frFileList->ViewStyle;
}

void TfMain::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // Each move restarts the timer, so a drag stores one position at its end. Moves before the
    // window shows are not the user's and are left out.
    if (isVisible()) tmrSetWindowPos.start();
}

void TfMain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (isVisible()) tmrSetWindowPos.start();
}

void TfMain::closeEvent(QCloseEvent* event)
{
    // CloseForStop sets FForceClose: a close that was already decided asks nothing.
    if (!FForceClose && !SettingMainDontAskOnClose) {
        frStatusBar->TimePause();
        bool dontAsk = SettingMainDontAskOnClose;
        const int answer = QtShowMessageWithCheckBox(Lang_e_Message[16], Lang_e_Message[17], MB_ICONQUESTION,
                                                     MB_OKCANCEL, dontAsk);
        if (answer != IDOK) {
            frStatusBar->TimeContinue();
            // An ignored event keeps the window open, with the analysis running on.
            event->ignore();
            return;
        }
        // Taken over after OK alone. Ticking the box and then cancelling does not silence the
        // question.
        SettingMainDontAskOnClose = dontAsk;
    }
    FormClose();
    event->accept();
}

bool TfMain::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    // The close box during a recovery: the wizard blocks this window, so Qt
    // would drop the request unseen; the wizard asks to stop, as its Close does.
    if (IsRecovering && fRecoveryMaster && IsCloseRequest(eventType, message)) {
        // Posted, because the question runs a message loop, which should not start inside the
        // handling of a native event. The wizard may have closed by then, so it is tested again.
        QTimer::singleShot(0, this, [this] {
            // Stopped, the run ends first; then the window closes as the user asked.
            if (fRecoveryMaster && fRecoveryMaster->AskStop() && !tmrCloseWhenStopped.isActive())
                tmrCloseWhenStopped.start();
        });
        // The event counts as handled, and Qt does not process the request a second time.
        return true;
    }
    return QMainWindow::nativeEvent(eventType, message, result);
}

void TfMain::FormClose()
{
    // Runs once. The flag goes up before the rest because ChangeAnalysingStatus pumps messages,
    // which could lead back here.
    if (FClosing) return;
    FClosing = true;
    // The runs are ended first, then the sources of new work, the device watch and the command
    // channel.
    if (IsAnalysing) ChangeAnalysingStatus(Drives.Current, false);
    ChangeRecoveringStatus(false);
    ChangeSearchingStatus(false);
    FDeviceArrival->Stop();
    // The listener ends before its socket goes, so nothing is posted after this.
    if (FChannel) FChannel->Close();
    // The sizes are taken from the widgets while they are still laid out, and only then is the
    // file written.
    SyncWindowSettings(false);
    SaveSettings();
}

// Makes one step towards closing without a question and returns true when it is complete. False
// means that something on the stack has to return first; the caller tries again later, as
// tmrCloseWhenStopped does every 50 ms.
bool TfMain::CloseForStop()
{
    FForceClose = true;
    if (IsAnalysing) ChangeAnalysingStatus(Drives.Current, false);
    ChangeSearchingStatus(false);
    IsRecovering = false;
    // Lowering the flags asks the runs to stop. They are still on the stack at this point and end
    // once they notice.
    if (fRecoveryMaster) fRecoveryMaster->StopRun();
    // One modal window is handled per call. With a message box open over a wizard, this call ends
    // the box, and a later one meets the wizard.
    QWidget* modal = QApplication::activeModalWidget();
    // A wizard whose run is on the stack returns to its loop first.
    if ((fRecoveryMaster && fRecoveryMaster->IsRunning() && modal == fRecoveryMaster) ||
        (fAnalyseMaster && fAnalyseMaster->IsRunning() && modal == fAnalyseMaster))
        return false;
    if (modal && modal != this) {
        // Ends the dialog as Cancel does, so its caller goes on as if the user had declined.
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(QDialog::Rejected);
        else modal->close();
        return false;
    }
    // With FForceClose up closeEvent goes straight to FormClose. If that has run already, quitting
    // is all that is left.
    if (!FClosing) close();
    QCoreApplication::quit();
    return true;
}

void TfMain::BringToFront()
{
    // Only for a minimized window: showNormal would also take a maximized one out of that state.
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void TfMain::WMUserCommand(const std::string& text)
{
    // The test hooks look at and drive the windows as they stand: they raise
    // nothing over a dialog that is open.
    const bool test = ParseCommand(text, TestHooksEnabled()).Kind == ckTest;
    if (!test) BringToFront();
    // An empty text asks for nothing more than to bring the window to the front, which a second
    // start without an argument can use.
    if (text.empty()) return;
    // The wizards keep the window busy while they are open (the queue's
    // timer does not fire while one opened from it runs): the test hooks
    // that drive them cannot wait in the queue.
    const bool wizard = IsRecoveryMasterShowing() || fRaidMaster || (IsAnalyseMasterShowing() && !IsAnalysing);
    if (wizard && test) {
        // Posted and not called, so the handler of the incoming command returns before the hook
        // begins to drive a window.
        QTimer::singleShot(0, this, [this, text] { RunCommand(text); });
        return;
    }
    FCommands.Push(text);
}

// Takes the hooks past the queue's busy test. ShowAnalyseMasterFor posts this for hooks that came
// before its wizard opened, since they would otherwise wait until it closed. Other commands stay
// in the queue.
void TfMain::RunWaitingTestHooks()
{
    for (const std::string& text : FCommands.TakeTestHooks()) RunCommand(text);
}

// Carries out one command by its kind. It is parsed again here because queue and timers pass the
// plain text. A text with no known prefix is ignored.
void TfMain::RunCommand(const std::string& text)
{
    const TCommand command = ParseCommand(text, TestHooksEnabled());
    switch (command.Kind) {
    case ckMountImage:
        MountImages({command.Argument});
        break;
    case ckGoToPath:
        // With a wizard open the jump is dropped, not put off: moving the tree would change the
        // selection behind the wizard.
        if (!IsMasterShowing()) GoToPath(command.Argument);
        break;
    case ckTest:
        // A dialog over the windows the hooks drive: the hook waits for it, as a user's click would.
        if (const QWidget* modal = QApplication::activeModalWidget();
            modal && !IsHookDrivenWindow(modal->objectName().toStdString()) && TestHookWaitsForDialog(command.Argument)) {
            // Tried again with the same text after 100 ms, as often as it takes for the dialog to
            // go.
            QTimer::singleShot(TCommandPump::IntervalMs, this, [this, text] { RunCommand(text); });
            break;
        }
        RunTestHook(command.Argument);
        break;
    default:
        break;
    }
}

void TfMain::MountImages(const std::vector<std::string>& paths)
{
    // While this is up the lists are not rebuilt for single changes; DrivesChanging sends a
    // rebuild to the timer until the images are all mounted.
    Drives.IsUpdating = true;
    for (const std::string& path : paths) Drives.Mount(path);
    Drives.IsUpdating = false;
    // A mount looks for arrays on every disk.
    LetGoOfDevices();
}

void TfMain::LetGoOfDevices()
{
    // The disks read to list the drives are let go: a loop device held open
    // cannot be detached, and a name may stand for other media next time.
    if (!IsAnalysing && !IsRecovering) CloseDeviceHandles();
}

void TfMain::UpdateMainTitle(int percent)
{
    setWindowTitle(QString::fromStdString(MainTitleText(percent)));
}

// Whether an entry was read before and can be read anew. A drive's root qualifies after either
// kind of analysis unless it is a sub-drive. Otherwise just the deep-analysis folder itself
// qualifies, recognised by its marker cluster, and not the folders inside it.
static bool CanReopenEntry(int64_t entry)
{
    if (Files.IsWrongNumber(entry)) return false;
    const int32_t drive = Files.DriveNumber(entry);
    if (Drives.IsWrongNumber(drive)) return false;
    const TDriveInfo& d = Drives.List[drive];
    if (Files.IsRootDir(entry)) return !d.IsSubDrive && (d.Analysed != aiNone || d.DeepAnalysed != aiNone);
    return Files.IsDeepAnalyse(entry) && Files.FirstCluster(entry) == CLUSTER_DEEP_ANALYSE && d.DeepAnalysed != aiNone;
}

// Computes the state of the commands afresh from the selection, the tree's node and the run flags;
// nothing is carried over from the last call. It has to run after each change of one of these.
// Where a command is hidden instead of disabled, the visibility carries the rule.
void TfMain::CheckActionsEnabled()
{
    const bool busy = IsAnalysing || IsRecovering;
    const std::vector<int64_t> selected = frFileList->GetSelectedFiles();
    const TTreeNode* node = tvFolders->SelectedNode();
    // The entry that Reopen would use, by the same rule as its handler.
    const int64_t entry = selected.size() == 1 ? selected[0] : selected.empty() && node ? node->Data : -1;
    FActions.SetVisible("actOpen", selected.size() == 1 && !Files.IsWrongNumber(selected[0]) && Files.IsFolder(selected[0]));
    FActions.SetVisible("actReopen", !busy && CanReopenEntry(entry));
    FActions.SetVisible("actFoldersReopen", !busy && node && CanReopenEntry(node->Data));
    FActions.SetVisible("actStopAnalyse", IsAnalysing);
    FActions.SetEnabled("actMountImage", !busy);
    FActions.SetEnabled("actFoldersMountImage", !busy);
    FActions.SetEnabled("actFindFile", !busy);
    FActions.SetVisible("actFoundFileLocation", ViewCategory == vcSearchResults);
    FActions.SetEnabled("actFoundFileLocation", selected.size() == 1);
    // The command serves the recovery list too when that has the focus, so rows in either list are
    // enough.
    FActions.SetEnabled("actSelectAll", frFileList->Model()->rowCount() > 0 ||
                                            (frRecoveryList->isVisible() && frRecoveryList->View()->model() &&
                                             frRecoveryList->View()->model()->rowCount() > 0));
    FActions.SetEnabled("actInvertSelection", frFileList->Model()->rowCount() > 0);
    FActions.SetEnabled("actExpand", node && node->HasChildren());
    FActions.SetEnabled("actRefresh", !IsRecovering);
    // Nothing to save until a drive was analysed.
    FActions.SetEnabled("actSaveAnalysisInfo", !busy && Drives.GetAnalysedCount() > 0);
    FActions.SetEnabled("actLoadAnalysisInfo", !busy);
    // The facts are collected here and CanRecover makes the decision. The fields about the node
    // are filled only if there is one.
    TRecoverContext recover;
    recover.Busy = busy;
    recover.Selected = selected.size();
    recover.SearchResults = ViewCategory == vcSearchResults;
    recover.HasNode = node != nullptr;
    recover.ListCount = frFileList->Model()->rowCount();
    if (node) {
        recover.NodeData = node->Data;
        // Groups have negative data, so Files is asked about real entries only; the fields that
        // follow build on this test.
        const bool file = node->Data >= 0 && !Files.IsWrongNumber(node->Data);
        recover.NodeIsDriveRoot = file && Files.IsRootDir(node->Data);
        recover.DriveIsPhysical = recover.NodeIsDriveRoot && Drives.IsPhysical(Files.DriveNumber(node->Data));
        recover.NodeIsCustomFolder = node->Parent && node->Parent->Data == NODE_CUSTOM_FOLDERS;
        recover.NodeUnread = Folders.NodeCanBeAnalysed(node);
    }
    const bool canRecover = CanRecover(recover);
    FActions.SetEnabled("actRecovery", canRecover);
    // The same facts with no rows selected: the answer then depends on the tree's node alone, as
    // the tree's menu needs it.
    TRecoverContext folderRecover = recover;
    folderRecover.Selected = 0;
    FActions.SetEnabled("actFoldersRecovery", CanRecover(folderRecover));
    FActions.SetVisible("actAddToRecoveryList", canRecover && !selected.empty());

    // Drive commands: the action's drive is the list's in drive view, else the current one.
    const bool drivesShown = ViewCategory == vcDrives;
    const int32_t drive = ActionDrive();
    // In the drive view a drive must be selected; in the other views the current drive is meant
    // without a selection.
    const bool driveChosen = !drivesShown || !selected.empty();
    const bool nodeIsRoot = node && node->Data >= 0 && !Files.IsWrongNumber(node->Data) && Files.IsRootDir(node->Data);
    const int32_t nodeDrive = NodeDrive();
    const bool plainDrive = !Drives.IsWrongNumber(drive) && !Drives.IsVirtual(drive) && !Drives.IsLVM(drive);
    FActions.SetEnabled("actFindPartitions", !busy && node && driveChosen && CanFindPartitions(drive));
    FActions.SetVisible("actFoldersFindPartitions", !busy && nodeIsRoot && CanFindPartitions(nodeDrive));
    // Stays enabled, since the line above already hides the command where it does not apply.
    FActions.SetEnabled("actFoldersFindPartitions", true);
    FActions.SetEnabled("actCreateVirtualPartition", !busy && node);
    // In the drive view with nothing selected the command is offered without a drive; otherwise
    // the drive must be neither virtual nor LVM.
    FActions.SetVisible("actCreateVirtualPartition", !busy && (drivesShown && selected.empty() ? true : plainDrive));
    FActions.SetEnabled("actFoldersCreateVirtualPartition", !busy);
    FActions.SetVisible("actFoldersCreateVirtualPartition",
                        !busy && nodeIsRoot && !Drives.IsVirtual(nodeDrive) && !Drives.IsLVM(nodeDrive));
    FActions.SetEnabled("actCreateImage", !busy && node && driveChosen);
    FActions.SetEnabled("actFoldersCreateImage", true);
    FActions.SetVisible("actFoldersCreateImage", !busy && nodeIsRoot);
    FActions.SetVisible("actFoldersMountImage", !busy && node && node->Data <= NODE_MY_COMPUTER && node->Data >= -9);
    FActions.SetEnabled("actUnmountImage", !busy && node && !Drives.IsWrongNumber(drive) && Drives.IsMounted(drive));
    FActions.SetEnabled("actCloseDisk", true);
    FActions.SetVisible("actCloseDisk", !busy && node && !Drives.IsWrongNumber(drive) && CanCloseDisk(drive));
    FActions.SetEnabled("actFoldersCloseDisk", true);
    FActions.SetVisible("actFoldersCloseDisk", !busy && nodeIsRoot && CanCloseDisk(nodeDrive));
    FActions.SetEnabled("actAddCustomFolder", !IsAnalysing);
    const bool oneOrNone = selected.size() <= 1;
    // Without a selection a drive's root in the tree is the target. One selected row counts if it
    // is a drive's root or a file, not a plain folder, and several rows give no target.
    const bool hexTarget = selected.empty() ? nodeIsRoot
                                            : (oneOrNone && !Files.IsWrongNumber(selected[0]) &&
                                               (Files.IsRootDir(selected[0]) || !Files.IsFolder(selected[0])));
    FActions.SetEnabled("actHexViewer", !busy && node && hexTarget);
    FActions.SetVisible("actFoldersHexViewer", !busy && nodeIsRoot);
    FActions.SetEnabled("actProperties", !selected.empty() || (node && (node->Data == NODE_MY_COMPUTER || !Files.IsWrongNumber(node->Data))));
    FActions.SetEnabled("actFoldersProperties", node && (node->Data == NODE_MY_COMPUTER || !Files.IsWrongNumber(node->Data)));
    UpdatePreviewActions(*this);
}

bool TfMain::CanShowAddCustomFolder() const
{
    const TTreeNode* node = tvFolders->SelectedNode();
    return !IsAnalysing && node && node->Data == NODE_CUSTOM_FOLDERS;
}

// The drive a command of the main menu means. In the drive view that is the selected row, or -1
// without one; elsewhere it is Drives.Current, which RefreshFileListAndSelect sets when it lists a
// folder.
int32_t TfMain::ActionDrive() const
{
    if (ViewCategory != vcDrives) return Drives.Current;
    const int64_t n = frFileList->GetSelected();
    return Files.IsWrongNumber(n) ? -1 : Files.DriveNumber(n);
}

// Unlike ActionDrive this does not fall back on the current drive: without a selected row the
// answer is -1 in any view.
int32_t TfMain::GetSelectedFileDrive() const
{
    const int64_t n = frFileList->GetSelected();
    return Files.IsWrongNumber(n) ? -1 : Files.DriveNumber(n);
}

// The drive of the tree's node, or -1 for a group or when nothing is selected. The tree's menu
// commands use it, whatever the list shows.
int32_t TfMain::NodeDrive() const
{
    const TTreeNode* node = tvFolders->SelectedNode();
    if (!node || node->Data < 0 || Files.IsWrongNumber(node->Data)) return -1;
    return Files.DriveNumber(node->Data);
}

// ---- Run states ----

void TfMain::ChangeAnalysingStatus(int32_t drive, bool status)
{
    // Called from the engine in the middle of its work. A fault in the display is reported here
    // and does not reach the analysis.
    try {
        IsAnalysing = status;
        if (status) {
            // The counts start at zero with each run, before the status bar shows them for the
            // first time.
            Files.FoundCount = 0;
            Folders.FoundCount = 0;
        }
        tmrAnalyseHint.setInterval(400);
        // The timer has nothing to show while a recovery or the progress dialog gives its own
        // account of the run.
        if (status && !IsRecovering && !IsProgressDialogShowing()) tmrAnalyseHint.start();
        else tmrAnalyseHint.stop();
        // An open wizard shows the run itself: the status bar does not show a second, idle bar.
        if (status && IsMasterShowing()) {
            tmrAnalyseHint.stop();
        } else if (status) {
            if (!IsProgressDialogShowing()) {
                // A wrong drive number gives icon -1 and is not used as an index.
                frStatusBar->StartAnalyse(Drives.IsWrongNumber(drive) ? -1 : SharedDriveIcon(Drives.List[drive].DriveIcon));
                frStatusBar->ShowAnalysisInfo(drive, Files.FoundCount);
            }
        } else {
            frStatusBar->StopAnalyse();
            ChangeHint();
            ShowWhereActions(true);
            // Commands that came during the analysis run now, oldest first.
            FCommands.Wake();
        }
        // Both starting and ending change what is allowed. The messages are then pumped so that
        // the window shows the new state before a long run goes on.
        CheckActionsEnabled();
        ProcessMessagesNow();
    } catch (...) {
        ReportCaughtFault("analysis state change");
    }
}

void TfMain::ChangeRecoveringStatus(bool status)
{
    // A wizard's own run keeps the state; once it is closed, the run is over.
    if (status && IsMasterShowing()) return;
    // Set before the hint and the commands are updated, because both read it.
    IsRecovering = status;
    CheckActionsEnabled();
    ChangeHint();
    // Commands that waited for the end of the recovery are looked at now.
    if (!status) FCommands.Wake();
}

// Changes the flag and nothing else. SearchFiles notices it through its stop test, so a search
// ends some moments after this call.
void TfMain::ChangeSearchingStatus(bool status) { IsSearching = status; }

void TfMain::StopAnalyse(bool ask)
{
    // With no analysis running there is nothing to ask and nothing to stop.
    if (!IsAnalysing) return;
    if (ask) {
        frStatusBar->TimePause();
        const int answer = QtShowMessageBox(Lang_e_Message[4], MB_ICONQUESTION, MB_OKCANCEL);
        frStatusBar->TimeContinue();
        if (answer != IDOK) return;
    }
    // Only the flag is lowered. ChangeAnalysingStatus puts the status bar and the commands right
    // when the engine reports the end through its hook.
    IsAnalysing = false;
}

// Asks before the tree moves away from the drive being analysed. True lets the selection change,
// and then the analysis has been ended; false makes the selection handler go back to the former
// node.
bool TfMain::CanLeaveAnalysedDrive(const TTreeNode* node)
{
    if (!IsAnalysing || IsMasterShowing() || !node) return true;
    // A group such as the computer node belongs to no drive and counts as leaving. Moving between
    // folders of the analysed drive asks nothing.
    const bool otherDrive = node->Data < 0 || Files.IsWrongNumber(node->Data) || Files.DriveNumber(node->Data) != Drives.Current;
    if (!otherDrive) return true;
    frStatusBar->TimePause();
    const int answer = QtShowMessageBox(Lang_Message[2], MB_ICONQUESTION, MB_OKCANCEL);
    frStatusBar->TimeContinue();
    if (answer != IDOK) return false;
    ChangeAnalysingStatus(Drives.Current, false);
    // Gives the ending analysis a chance to finish its display before the new list is made.
    ProcessMessagesNow();
    return true;
}

void TfMain::ShowAnalyseProgress(int32_t drive)
{
    // The guard is in place before the hook is changed, so the status bar gets its progress back
    // on each way out, an exception included.
    const auto restore =
        qScopeGuard([this] { OnAnalyseProgress = [this](double x) { frStatusBar->SetAnalyseProgress(x); }; });
    OnAnalyseProgress = [](double x) { SetProgressDialogPosition(x * AnalyseProgressScale + AnalyseProgressBase); };
    // The dialog gets the caption, a function for the text with the present count, one that runs
    // on cancel and lowers IsAnalysing, and the work itself.
    ShowProgressDialog(this, Lang_AnalyseProgress[0],
                       [] { return FormatLang(Lang_AnalyseProgress[1], FormatThousands(Files.FoundCount)); },
                       [] { IsAnalysing = false; }, [drive] { AnalyseDrive(drive); });
}

// The recovery list has an icon view and a table. A command such as Select all has to reach the
// one on screen.
QAbstractItemView* TfMain::RecoveryListShownView() const
{
    return frRecoveryList->IconView()->isVisible() ? static_cast<QAbstractItemView*>(frRecoveryList->IconView())
                                                   : static_cast<QAbstractItemView*>(frRecoveryList->View());
}

bool TfMain::IsMasterShowing() const { return IsAnalyseMasterShowing() || IsRecoveryMasterShowing(); }

bool TfMain::ShowAnalyseMasterFor(TTreeNode* node)
{
    // One run or wizard at a time; false tells the caller that nothing was analysed.
    if (IsAnalysing || IsRecovering || IsMasterShowing()) return false;
    TAnalyseChosenObject chosen;
    const auto addCustomFolder = [](const std::string& path) -> int32_t {
        TTreeNode* group = Folders.GetRootGroupNode(NODE_CUSTOM_FOLDERS);
        if (!group) group = Folders.AddCustomFoldersRoot();
        // The search for the slash begins before the last character, so that a trailing slash does
        // not leave the caption empty: "/home/a" gives "a" and "/home/a/" gives "a/".
        const size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
        const std::string caption = slash == std::string::npos ? path : path.substr(slash + 1);
        return Folders.AddCustomFolder(group, path, caption, SystemIcons ? SystemIcons->FolderNormal : -1);
    };
    // Hooks that queued before it opened run once its loop has started.
    QTimer::singleShot(0, this, [this] {
        // Once the analysis has begun the hooks stay in the queue for its end.
        if (!IsAnalysing) RunWaitingTestHooks();
    });
    const bool analysed = RunAnalyseMasterFromMain(
        [&](TAnalyseChosenObject& c) {
            return ShowAnalyseMaster(node, c, addCustomFolder,
                                     [this] {
                                         // The wizard can ask for the drive list behind it;
                                         // nothing is done if that is shown already.
                                         if (ViewCategory != vcDrives) SelectMyComputerNode(-1);
                                     },
                                     [this] { actMountImage->trigger(); });
        },
        [this](double x) { frStatusBar->SetAnalyseProgress(x); }, chosen);
    // Called for a node, the caller selects and opens that node itself. The steps below are for
    // the wizard opened without one, where the user picked the object inside it.
    if (!analysed || node) return analysed;
    TTreeNode* target = nullptr;
    // The choice is a drive or a custom folder. The folder's number is checked first, since it may
    // be -1 or no longer in the list.
    if (chosen.aType == actDrive) target = Folders.GetRootNode(chosen.DriveNumber);
    else if (chosen.CustomFolderNumber >= 0 && size_t(chosen.CustomFolderNumber) < Folders.CustomFolders.size())
        target = Folders.CustomFolders[size_t(chosen.CustomFolderNumber)].TN;
    if (target) tvFolders->SelectNode(target);
    // Filled directly in any case: if the target was selected before, no selection change would do
    // it.
    RefreshFileListAndSelect(-1);
    return true;
}

// ---- Engine events ----

void TfMain::DriveAdded(int32_t drive)
{
    // Puts a new drive into the tree and decides whether the selection moves to it. The disk map
    // and the analysis wizard are told first, even about hidden drives, which then get no node.
    tmrDiskMap.start();
    AnalyseMasterDriveAdded(drive);
    try {
        if (Drives.IsWrongNumber(drive) || Drives.IsHidden(drive)) return;
        if (Folders.Roots().empty()) Folders.AddCustomFoldersRoot();
        TDriveInfo& d = Drives.List[drive];
        TTreeNode* group = nullptr;
        int kind = 0;
        // The order of the tests decides, as a drive can meet several of them: a RAID volume must
        // be caught before the plain volumes. The number in kind just records the branch for the
        // decisions below; 1 is a sub-drive, 4 a mounted image and 5 a found partition.
        if (Drives.IsSubDrive(drive)) {
            group = Folders.GetSubDriveParentNode(drive);
            // Its disk has no node to hang it under, so the volume is not shown.
            if (!group) return;
            kind = 1;
        } else if (Drives.IsRaidVolume(drive)) {
            group = Folders.AddRaidVolumes();
            kind = 2;
        } else if (Drives.IsRaidPhysical(drive)) {
            group = Folders.AddRaidPhysicalDrives();
            kind = 3;
        } else if (Drives.IsMounted(drive) && !Drives.IsFound(drive)) {
            group = Folders.AddMountedPartitions();
            kind = 4;
        } else if (Drives.IsFound(drive) ||
                   (Drives.IsVolume(drive) && d.ReceivedType != rtBySystem && d.ReceivedType != rtBySystemAndMBR)) {
            group = Folders.AddFoundPartitions();
            kind = 5;
        } else if (Drives.IsVolume(drive)) {
            group = Folders.AddMyComputer();
            kind = 6;
        } else {
            group = Folders.AddPhysicalDrives();
            kind = 7;
        }
        // The root's Data is the number of the drive's root folder, which the list uses to select
        // the row.
        TTreeNode* root = Folders.AddParent(d.Caption, drive, CLUSTER_ROOT_DIR, SharedDriveIcon(d.DriveIcon), group);
        // A volume's disk is not opened while a load adds drives: its node is filled once they are all there,
        // and opened before that it would offer its analysis.
        if (group && !(IsLoadingAnalysis && kind == 1)) tvFolders->expand(tvFolders->Model()->IndexOf(group));
        // A load selects nothing while it adds drives: the window is refreshed once it has ended.
        if (FUpdating || FDeviceArriving || FLoading || IsLoadingAnalysis || !root || kind == 1) return;
        // With a wizard open (or, but for found partitions, an analysis running)
        // the selection stays where it is and only the list is refreshed.
        const bool keepSelection = IsMasterShowing() || (IsAnalysing && kind != 4 && kind != 5);
        // Without moving, the list is still made again, as the new drive may belong in it.
        if (keepSelection) RefreshFileListAndSelect(-1);
        else SelectMyComputerNode(kind == 4 ? root->Data : -1);
    } catch (...) {
        // The engine raised this event while it adds drives; a fault in the tree is reported and
        // the adding goes on.
        ReportCaughtFault("drive added");
    }
}

// An analysis of the drive that goes is ended while its data still exists. Removing a sub-drive
// does not end it, even if that is the current one.
void TfMain::DriveBeforeDeleted(int32_t drive)
{
    if (IsAnalysing && drive == Drives.Current && !Drives.IsSubDrive(drive)) ChangeAnalysingStatus(Drives.Current, false);
}

void TfMain::DriveDeleted(int32_t drive)
{
    // Deleting moves the numbers of the drives that follow, so the map and the wizard have to take
    // in the new ones.
    tmrDiskMap.start();
    AnalyseMasterDriveDeleted(drive);
    // The drives behind it were renumbered: the list is made again from the tree's node.
    if (!Drives.IsUpdating && !FDeviceArriving && ViewCategory == vcDrives) RebuildListLater();
}

// Three signs that drives or nodes are only half changed: a re-read after a device came or went,
// an update by the engine, and a node being removed. Lists must not be filled meanwhile.
bool TfMain::DrivesChanging() const { return FDeviceArriving || Drives.IsUpdating || tvFolders->Model()->Removing(); }

void TfMain::RebuildListLater()
{
    // A timer that runs already is not started again, so a series of changes cannot keep pushing
    // the rebuild off.
    if (!tmrListRebuild.isActive()) tmrListRebuild.start();
}

void TfMain::ShowMountedDrive(int32_t drive)
{
    // Looks for the root folder of the drive among the folders of the tree; one that hangs under
    // no group is passed over. The first match is selected in the drive list.
    for (const TFolder& f : Folders.List)
        if (!Files.IsWrongNumber(f.Id) && Files.IsRootDir(f.Id) && Files.DriveNumber(f.Id) == drive && f.TN->Parent) {
            SelectMyComputerNode(f.Id);
            return;
        }
}

// Adds a file found by carving to the list on screen, if it belongs there. Nothing happens with a
// wizard open or when drives or search results are shown.
void TfMain::FileAdded(int64_t n)
{
    if (Files.IsWrongNumber(n) || !Files.IsDeepAnalyseEntry(n) || IsMasterShowing() || ViewCategory != vcFiles) return;
    const TTreeNode* node = tvFolders->SelectedNode();
    if (!node || Files.IsWrongNumber(node->Data)) return;
    // The file belongs to the folder shown if the drives agree and the file's parent cluster is
    // the first cluster of that folder.
    if (Files.DriveNumber(node->Data) != Files.DriveNumber(n) || Files.FirstCluster(node->Data) != Files.ParentCluster(n))
        return;
    if (Files.IsDeepAnalyse(node->Data)) frFileList->AddFileToList(n, true);
    // A sub-folder of the carved files: the list is read again once, 10 s after the first new file.
    else if (!tmrContentAnalyseRefresh.isActive()) tmrContentAnalyseRefresh.start();
}

// Tree, recovery list and file list all hold numbers of catalog entries. They have to let go of
// them before the catalog clears the drive, or they would point at entries that are gone or belong
// to something else.
void TfMain::FilesBeforeCleared(int32_t drive)
{
    Folders.ClearDrive(drive, false);
    frRecoveryList->ClearFiles(drive);
    if (drive == Drives.Current) frFileList->Clear();
}

// ---- RAID wizard ----

namespace {
// The array drive a RAID volume belongs to; -1 when none lists it.
int32_t RaidArrayOf(int32_t volume)
{
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.IsRaidPhysical(n)) {
            const auto& v = Drives.List[size_t(n)].Volumes;
            // The volumes of an array are listed by drive number, so the array is found by looking
            // for this number in each.
            if (std::find(v.begin(), v.end(), volume) != v.end()) return n;
        }
    return -1;
}
}  // namespace

// Opens the RAID wizard and then shows the array that came of it. A negative number starts a new
// array.
void TfMain::RunRaidMaster(int32_t driveNumber)
{
    frStatusBar->TimePause();
    int32_t shown = -1;
    {
        // The status bar continues even if the wizard fails; the block ends the pause before the
        // selection moves.
        const auto resume = qScopeGuard([this] { frStatusBar->TimeContinue(); });
        const int32_t before = Drives.Count();
        ShowRaidMaster(driveNumber, this);
        // The arrays built come last in the list.
        if (Drives.Count() > 0 && Drives.Count() != before) {
            // Searched from the back: if 5 drives became 7, an array as number 5 and its volume as
            // 6, then 6 is no array drive and 5 is taken. If the number of drives did not change,
            // nothing is selected.
            for (int32_t n = Drives.Count() - 1; n >= 0 && shown < 0; --n)
                if (Drives.IsRaidPhysical(n)) shown = n;
        }
        CheckActionsEnabled();
    }
    tmrDiskMap.start();
    if (shown >= 0 && !IsAnalysing && !IsRecovering) {
        const TTreeNode* root = Folders.GetRootNode(shown);
        SelectMyComputerNode(root ? root->Data : -1);
    }
}

// ---- Tree and list ----

void TfMain::Analyse(int64_t fileIndex, bool isReopen, bool canSelectNode, bool canExpandNode, TTreeNode* node)
{
    // Callers that know only the entry pass null for the node. Without a node, or for a file,
    // there is nothing to open.
    if (!node) node = Folders.FindNode(fileIndex);
    if (!node || Files.IsWrongNumber(fileIndex) || !Files.IsFolder(fileIndex)) return;
    const int32_t drive = Files.DriveNumber(fileIndex);
    // A node never read, or one to be read again, goes to an analysis below. One that was read
    // already skips this part and is merely shown.
    if (isReopen || Folders.NodeCanBeAnalysed(node)) {
        // Tested before a wizard opens, as an empty drive has nothing to read.
        if (Drives.IsFloppy(drive) && !Drives.IsDiskIn(drive, true)) return;
        // An array whose layout was not fully detected goes to the RAID wizard instead.
        if (Drives.IsRaid(drive) && Drives.List[size_t(drive)].HasDetails() &&
            TRaid::HasUndetectedFields(Drives.List[size_t(drive)].Details().RaidInfo)) {
            frStatusBar->TimePause();
            // The note can be silenced by its check box; the RAID wizard opens in either case.
            if (!RaidNoteSilenced)
                ShowMessageWithCheckBox(Lang_Message[5], Lang_e_Message[17], MB_ICONINFORMATION, MB_OKCANCEL,
                                        RaidNoteSilenced, false);
            frStatusBar->TimeContinue();
            // The wizard edits array drives. Asked for a volume of an array, it is given the array
            // that lists it.
            RunRaidMaster(Drives.IsRaidPhysical(drive) ? drive : RaidArrayOf(drive));
            return;
        }
        // The deep-analysis folder: the drive carved alone, once confirmed.
        if (Files.FirstCluster(fileIndex) == CLUSTER_DEEP_ANALYSE) {
            tvFolders->SelectNode(node);
            // The carving fills the tree and may replace its nodes, so the node is found again by
            // its id afterwards.
            const uint64_t id = node->Id;
            if (!RunDeepAnalyseOfDrive(drive, [this](int32_t d, bool on) { ChangeAnalysingStatus(d, on); })) return;
            node = FindTreeNodeById(id);
            // Expanding a node that still counts as unread would raise the expanded handler, which
            // starts an analysis again.
            if (node && canExpandNode && node->HasChildren() && !Folders.NodeCanBeAnalysed(node))
                tvFolders->expand(tvFolders->Model()->IndexOf(node));
            return;
        }
        // Otherwise the analysis wizard opens on the node; it reads the drive when the user asks.
        const uint64_t id = node->Id;
        // False means that the wizard was closed without an analysis or could not open; tree and
        // list stay as they were.
        if (!ShowAnalyseMasterFor(node)) return;
        // The tree may have been rebuilt while the wizard ran.
        node = FindTreeNodeById(id);
        // If the node itself has gone, the root of its drive is the nearest thing to show.
        if (!node) node = Folders.GetRootNode(drive);
        if (!node) return;
        // An unchanged selection raises no signal, so the list has to be filled here to show what
        // the analysis found.
        if (node == tvFolders->SelectedNode()) RefreshFileListAndSelect(-1);
        else if (canSelectNode) tvFolders->SelectNode(node);
        if (canExpandNode) tvFolders->expand(tvFolders->Model()->IndexOf(node));
        return;
    }
    if (node->Parent && node->Data >= 0) {
        if (canSelectNode) tvFolders->SelectNode(node);
        // The level below is read into the tree; the list is filled by the change of selection.
        Folders.FillNodes(node, true);
    }
}

void TfMain::UpdateBreadcrumbs(const TTreeNode* node)
{
    TCrumbElements elements;
    // Walks from the node up to the top and puts each parent in front, so the path reads from the
    // outermost element inwards.
    for (const TTreeNode* n = node; n; n = n->Parent) elements.insert(elements.begin(), {n->Text, n->ImageIndex, n->Id});
    // The arrow that opens the children is offered only when they have been read. For an unread
    // node or a placeholder below it there would be nothing to list.
    const bool arrow = node->HasChildren() && !Folders.NodeCanBeAnalysed(node->FirstChild()) && !Folders.NodeCanBeAnalysed(node);
    // Entries of a drive give their path as text; a group has none and gives its caption.
    frBreadcrumbs->SetPath(elements, node->Data >= 0 ? GetTreeNodePath(node) : node->Text, arrow);
}

// Makes the list for the tree's selected node and selects the entry given, or none for -1. Address
// bar and history come first, then the list, and last the hint, the commands and the preview,
// which read what the list now shows.
void TfMain::RefreshFileListAndSelect(int64_t fileNumber)
{
    TTreeNode* node = tvFolders->SelectedNode();
    if (!node) return;
    // A refresh that was waiting for carved files is covered by this one.
    tmrContentAnalyseRefresh.stop();
    UpdateBreadcrumbs(node);
    frNavigation->SetPath(node->Text, node->Id);
    // Negative data marks a group; its content is shown as drives.
    if (node->Data < 0) {
        frFileList->ChangeViewCategory(vcDrives);
        frFileList->AddDrivesToList(fileNumber);
    } else if (!Files.IsWrongNumber(node->Data)) {
        const int32_t drive = Files.DriveNumber(node->Data);
        // The commands that work on the current drive rely on this. A group leaves the value as it
        // was.
        Drives.Current = drive;
        // A disk divided into volumes shows those; one without them shows its files directly.
        if (Files.IsRootDir(node->Data) && !Drives.IsWrongNumber(drive) && !Drives.List[drive].SubDrives.empty()) {
            frFileList->ChangeViewCategory(vcSubDrives);
            frFileList->AddSubDrivesToList(node->Data, fileNumber);
        } else {
            frFileList->ChangeViewCategory(vcFiles);
            // Whether the folder is a deleted one is taken from the icon its node has in the tree.
            const bool deletedIcon = SystemIcons && node->ImageIndex == SystemIcons->FolderDeleted;
            frFileList->AddFilesToList(node->Data, fileNumber, deletedIcon);
        }
    }
    ChangeHint();
    CheckActionsEnabled();
    // The preview follows the new list: a file of the folder left behind is not shown on.
    PreviewSelectedFile(*this);
}

// Shows the computer node with the given row selected, creating the node if it is missing. The
// step is made without the question about a running analysis.
void TfMain::SelectMyComputerNode(int64_t fileNumber)
{
    TTreeNode* computer = Folders.GetRootGroupNode(NODE_MY_COMPUTER);
    if (!computer) computer = Folders.AddMyComputer();
    if (tvFolders->SelectedNode() != computer) {
        // FLoading silences the selection handler, which would otherwise ask for a second filling
        // without the row to select. The former value is put back, because FormShow can call this
        // before or after loading.
        const bool loading = FLoading;
        FLoading = true;
        tvFolders->SelectNode(computer);
        FLoading = loading;
    }
    RefreshFileListAndSelect(fileNumber);
}

void TfMain::GoToPath(const std::string& path)
{
    // The function is called to open the levels on the way. A drive that was not read yet goes
    // through its analysis; the other nodes are filled from what is known.
    TTreeNode* node = FindFolderNodeByPath(path, [this](TTreeNode* n) {
        if (Folders.NodeCanBeAnalysed(n) && n->Data >= 0 && Files.IsRootDir(n->Data)) Analyse(n->Data, false, false, false, n);
        else Folders.FillNodes(n, true);
    });
    if (!node) {
        QtShowMessageBox(FormatLang(Lang_Message[3], path), MB_ICONWARNING, MB_OK);
        return;
    }
    // The same node again raises no change of selection, so its list is made directly, for
    // instance to replace search results.
    if (node == tvFolders->SelectedNode()) RefreshFileListAndSelect(-1);
    else tvFolders->SelectNode(node);
    // The list is filled before the last folder itself is opened, which may bring up a wizard.
    ProcessMessagesNow();
    if (Folders.NodeCanBeAnalysed(node) && node->Data >= 0) Analyse(node->Data, false, false, false, node);
}

// Chooses what the status bar tells, from the most to the least pressing: a recovery, an analysis,
// the result of a search, the selected rows, and last the tree's node. The first that applies ends
// the method.
void TfMain::ChangeHint()
{
    if (IsRecovering) {
        frStatusBar->ShowRecoveringInfo();
        return;
    }
    if (ViewCategory != vcSearchResults && IsAnalysing) {
        frStatusBar->ShowAnalysisInfo(Drives.Current, Files.FoundCount);
        return;
    }
    const std::vector<int64_t> selected = frFileList->GetSelectedFiles();
    const TTreeNode* node = tvFolders->SelectedNode();
    if (ViewCategory == vcSearchResults && selected.empty()) {
        frStatusBar->ShowSearchInfo(FSearchText, frFileList->Model()->rowCount());
        return;
    }
    if (!selected.empty()) {
        // Under a group the rows are drives. Custom folders are the exception: their group lists
        // folders, which are described like files.
        if (node && node->Data < 0 && node->Data != NODE_CUSTOM_FOLDERS) {
            std::vector<int32_t> drives;
            for (int64_t n : selected) drives.push_back(Files.DriveNumber(n));
            frStatusBar->ShowDrivesInfo(drives);
        } else if (selected.size() > 1 && frFileList->Model()->rowCount() > 1024) {
            frStatusBar->ShowSelectedCount(static_cast<int64_t>(selected.size()));
        } else {
            frStatusBar->ShowFilesInfo(selected, FileFilter.Existing && false, -1);
        }
        return;
    }
    if (!node) {
        frStatusBar->ClearInfo();
        return;
    }
    if (node->Data == NODE_MY_COMPUTER) frStatusBar->ShowComputerInfo(node->Text);
    else if (node->Data < 0) frStatusBar->ShowGroupInfo(node->Text, static_cast<int64_t>(node->Children.size()));
    else if (Files.IsRootDir(node->Data)) frStatusBar->ShowDrivesInfo({Files.DriveNumber(node->Data)});
    else frStatusBar->ShowFilesInfo({node->Data}, false, frFileList->Model()->rowCount());
}

// Searches below the chosen starting folders and shows what was found. The search pumps the
// window's stop requests through IsSearching: lowering that flag ends it.
void TfMain::RunFileSearch(const std::string& text)
{
    // A search that runs already is stopped first, and the messages are pumped so that the change
    // takes effect.
    if (IsSearching) {
        ChangeSearchingStatus(false);
        ProcessMessagesNow();
    }
    if (Files.Count() == 0) return;
    ChangeSearchingStatus(true);
    const std::vector<int64_t> folders = CollectSearchFolders(SearchStarts());
    const std::vector<int64_t> found = SearchFiles(folders, text, [] { return !IsSearching; });
    // The flag is read for the argument before ShowSearchResults lowers it: if it is down already,
    // somebody stopped the search.
    ShowSearchResults(found, !IsSearching, text);
}

// The folders a search begins in. For a drive or folder that is the node itself, for the custom
// folders each of them, and for the other groups or no node the roots of the drives in the tree.
std::vector<int64_t> TfMain::SearchStarts() const
{
    std::vector<int64_t> starts;
    const TTreeNode* node = tvFolders->SelectedNode();
    if (node && node->Data == NODE_CUSTOM_FOLDERS) {
        for (const auto& child : node->Children)
            if (child->Data >= 0) starts.push_back(child->Data);
    } else if (node && node->Data >= 0) {
        starts.push_back(node->Data);
    } else {
        // A drive group or nothing: every drive.
        for (const TFolder& f : Folders.List)
            if (!Files.IsWrongNumber(f.Id) && Files.IsRootDir(f.Id)) starts.push_back(f.Id);
    }
    return starts;
}

// Names the place for the search texts: a general text for the computer and the drive groups,
// where the search covers the drives together, and otherwise the caption of the node.
std::string TfMain::GetSearchPlaceText() const
{
    const TTreeNode* node = tvFolders->SelectedNode();
    if (!node || (node->Data <= NODE_MY_COMPUTER && node->Data >= NODE_PHYSICAL_DRIVES)) return Lang_e_General[15];
    return node->Text;
}

void TfMain::ShowSearchResults(const std::vector<int64_t>& found, bool cancelled, const std::string& text)
{
    // Ends the search state before the view changes, for a search that ran through as well as for
    // a stopped one.
    ChangeSearchingStatus(false);
    frFileList->ChangeViewCategory(vcSearchResults);
    // A stopped search lists nothing: a part of the results would look like all of them.
    frFileList->AddFindFilesToList(cancelled ? std::vector<int64_t>{} : found);
    const std::string place = GetSearchPlaceText();
    frBreadcrumbs->SetPath(Q(FormatLang(Lang_Main[3], place)));
    // Kept for Refresh, which repeats the search with it, and for the hint, which quotes it; it is
    // therefore set before ChangeHint.
    FSearchText = text;
    ChangeHint();
    // The message is for a complete search without a result. After a stop the user knows why the
    // list is empty.
    if (cancelled || !found.empty()) return;
    QMessageBox box(QMessageBox::Information, Q(FormatLang(Lang_Message[1], place)),
                    Q(FormatLang(Lang_Message[0], TrimText(text))), QMessageBox::Ok, this);
    // The text contains what the user typed; as plain text it is shown literally, even if it looks
    // like markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
