/*
 * Builds the main window and ties it to the global catalog in Drives, Files and Folders.
 * FormCreate makes the actions, then the layout, then hooks the engine's callbacks; FormShow fills
 * the drives once the window is up. A new tree selection leads to RefreshFileListAndSelect, which
 * decides what the list shows. IsAnalysing, IsRecovering and IsSearching are shared run states,
 * and clearing the first or last asks that work to stop. Commands from outside wait in FCommands
 * until tmrAutoPlay runs them one by one.
 */
#include "exe/uMain.h"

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
#include <QMimeDatabase>
#include <QSaveFile>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "engine/e_uAnalyse.h"
#include "engine/e_uCatalogPaths.h"
#include "engine/e_uDrives.h"
#include "engine/e_uDrivesFill.h"
#include "engine/e_uFiles.h"
#include "engine/e_uFolders.h"
#include "exe/uBreadcrumbs.h"
#include "exe/uDiskManager.h"
#include "exe/uFileList.h"
#include "exe/uFileSearch.h"
#include "exe/uFolderTree.h"
#include "exe/uNavigation.h"
#include "exe/uPreview.h"
#include "exe/uRecoveryList.h"
#include "exe/wizards/uRecoveryFromMain.h"
#include "exe/wizards/uRecoveryMaster.h"
#include "exe/uSplash.h"
#include "exe/uSaveAnalysis.h"
#include "exe/uStatusBar.h"
#include "exe/uTabControl.h"
#include "exe/uViewStyles.h"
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
#include "foundation/uSettings.h"
#include "foundation/uSystemInfo.h"
#include "platform/CommandChannel.h"

// Set before FormCreate runs, so code called from there can already use it, and null again once
// the destructor is done.
TfMain* fMain = nullptr;

namespace {

constexpr const char* MainTitle = "Tarnwick 3.8";

QString Q(const std::string& text) { return QString::fromStdString(text); }

// An entry the language leaves empty falls back to the built-in caption. n must lie inside
// Lang_Menu.
QString MenuText(int32_t n, const char* fallback)
{
    const std::string& text = Lang_Menu[static_cast<size_t>(n)];
    return text.empty() ? QString::fromUtf8(fallback) : Q(text);
}

}  // namespace

// Turns the catalog's icon codes into indexes of the shared icon list. Codes without a case of
// their own get the normal disk, and -1 stands for no icon while SystemIcons doesn't exist.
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

// The handlers look at SystemIcons on each call, so they may be connected before the icons are
// made and answer -1 until then. They capture nothing and so don't depend on a window.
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
        static QMimeDatabase database;
        // A made-up file name carries the extension: ".txt" is looked up as "x.txt".
        // MatchExtension goes by the name alone, so no file of that name has to exist.
        const QMimeType type = database.mimeTypeForFile(QStringLiteral("x") + Q(ext), QMimeDatabase::MatchExtension);
        // The default type means the extension is unknown; an empty text is returned then instead
        // of a general description.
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
}

// The splash is handed over to the window: FormShow closes it and has it deleted, using
// splashShownAt to work out how long it has been up.
TfMain::TfMain(TCommandChannel* channel, std::string firstArgument, TfSplash* splash, qint64 splashShownAt)
    : FChannel(channel), FFirstArgument(std::move(firstArgument)), fSplash(splash), FSplashShownAt(splashShownAt)
{
    fMain = this;
    FormCreate();
}

TfMain::~TfMain()
{
    // Also covers a window that is destroyed without having been closed, where FormClose didn't
    // run.
    if (FChannel) FChannel->Close();
    // The engine's objects are global and can outlive the window, and a handler that captured it
    // must not be called after that.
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
    Files.OnRefreshFileList = nullptr;
    Folders.OnShowAnalyseProgress = nullptr;
    Folders.OnGetIsAnalyseProgressShowing = nullptr;
    fMain = nullptr;
}

// Runs before CreateLayout, which puts these actions into menus and toolbars. The handlers name
// widgets that don't exist yet, which works because they read the members only when triggered.
void TfMain::CreateActions()
{
    auto style = QApplication::style();
    actAnalyse = new QAction(style->standardIcon(QStyle::SP_DriveHDIcon), MenuText(1, "Analysis wizard"), this);
    actRecovery = new QAction(style->standardIcon(QStyle::SP_DialogSaveButton), MenuText(9, "Recover"), this);
    actFindFile = new QAction(style->standardIcon(QStyle::SP_FileDialogContentsView), MenuText(18, "Find"), this);
    actMountImage = new QAction(style->standardIcon(QStyle::SP_DirOpenIcon), MenuText(54, "Mount disk image"), this);
    actStopAnalyse = new QAction(style->standardIcon(QStyle::SP_BrowserStop), MenuText(7, "Stop analysis"), this);
    actRefresh = new QAction(style->standardIcon(QStyle::SP_BrowserReload), MenuText(70, "Refresh"), this);
    actPreview = new QAction(MenuText(26, "Preview"), this);
    actRecoveryList = new QAction(MenuText(28, "Recovery list"), this);
    // The caption is a pattern with the View text put in. Without a translated pattern, "%s"
    // leaves just that text.
    actViewNext = new QAction(style->standardIcon(QStyle::SP_FileDialogDetailedView), Q(FormatLang(Lang_Menu[69].empty() ? std::string("%s") : Lang_Menu[69], Lang_Menu[22])), this);
    actHelp = new QAction(style->standardIcon(QStyle::SP_DialogHelpButton), MenuText(60, "Help"), this);
    actExit = new QAction(MenuText(14, "Exit"), this);
    actPreview->setCheckable(true);
    actRecoveryList->setCheckable(true);
    connect(actRecovery, &QAction::triggered, this, [this] { RunRecoveryFromMain(*this); });
    actStopAnalyse->setShortcut(Qt::Key_Escape);
    actRefresh->setShortcut(Qt::Key_F5);

    connect(actMountImage, &QAction::triggered, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, actMountImage->text());
        // A cancelled dialog returns an empty name, and nothing is mounted.
        if (!file.isEmpty()) MountImages({file.toStdString()});
    });
    connect(actAnalyse, &QAction::triggered, this, [this] { ShowAnalyseMasterFor(nullptr); });
    connect(actStopAnalyse, &QAction::triggered, this, [this] { StopAnalyse(true); });
    connect(actRefresh, &QAction::triggered, this, [this] { RefreshFileListAndSelect(-1); });
    connect(actFindFile, &QAction::triggered, this, [this] { RunFileSearch(edFindFile->text().toStdString()); });
    connect(actViewNext, &QAction::triggered, this, [this] { frFileList->SetNextViewStyle(); });
    connect(actHelp, &QAction::triggered, this, [] { ShowHelpTopic("index"); });
    connect(actExit, &QAction::triggered, this, &QWidget::close);
    connect(actPreview, &QAction::toggled, this, [this](bool on) {
        frPreview->setVisible(on);
        spRight->setVisible(frPreview->isVisible() || frRecoveryList->isVisible());
    });
    connect(actRecoveryList, &QAction::toggled, this, [this](bool on) {
        frRecoveryList->setVisible(on);
        spRight->setVisible(frPreview->isVisible() || frRecoveryList->isVisible());
    });
}

// Needs the actions from CreateActions. The menus come first, because the filter button in the
// address bar shares the menu pmFilter made here.
void TfMain::CreateLayout()
{
    setObjectName(QStringLiteral("fMain"));
    setWindowTitle(QString::fromUtf8(MainTitle));
    setMinimumSize(800, 600);
    const QColor panel = BgrColor(ColorPanelBackground);

    QMenu* file = menuBar()->addMenu(MenuText(0, "&File"));
    file->addAction(actMountImage);
    AddSaveAnalysisCommands(file, this, [this] { RefreshFileListAndSelect(-1); });
    file->addSeparator();
    file->addAction(actExit);
    QMenu* view = menuBar()->addMenu(MenuText(22, "&View"));
    view->addAction(actViewNext);
    view->addAction(actRefresh);
    view->addAction(actPreview);
    view->addAction(actRecoveryList);
    pmFilter = menuBar()->addMenu(MenuText(48, "Filter"));
    struct FilterItem {
        const char* text;
        TFilterChoice choice;
    };
    for (const FilterItem& item : {FilterItem{Lang_Main[5].c_str(), fcShowAll}, FilterItem{Lang_Menu[78].c_str(), fcShowExisting},
                                   FilterItem{Lang_Menu[79].c_str(), fcShowDeleted}}) {
        // Drops the mark for the keyboard shortcut from the translated text.
        QAction* a = pmFilter->addAction(QString::fromUtf8(item.text).remove(QLatin1Char('&')));
        // choice is copied into the handler, since item is gone after the loop. The new filter is
        // worked out from the current one, and the list is then read again to apply it.
        connect(a, &QAction::triggered, this, [this, choice = item.choice] {
            FileFilter = ApplyFilterChoice(FileFilter, choice);
            RefreshFileListAndSelect(-1);
        });
    }
    QMenu* languages = menuBar()->addMenu(MenuText(50, "Language"));
    // Both parts must load for the language to count as loaded, and the common texts aren't tried
    // if the first part fails.
    FillLanguageMenu(languages, [](const std::string& name) { return LoadLanguage(name) && LoadCommonLanguage(name); },
                     nullptr);
    QMenu* help = menuBar()->addMenu(MenuText(59, "&Help"));
    help->addAction(actHelp);

    tbStandardButtons = addToolBar(QStringLiteral("tbStandardButtons"));
    tbStandardButtons->setObjectName(QStringLiteral("tbStandardButtons"));
    tbStandardButtons->setIconSize(QSize(32, 32));
    tbStandardButtons->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tbStandardButtons->setMovable(false);
    tbStandardButtons->addAction(actAnalyse);
    tbStandardButtons->addAction(actRecovery);
    tbStandardButtons->addAction(actStopAnalyse);
    tbImage = addToolBar(QStringLiteral("tbImage"));
    tbImage->setObjectName(QStringLiteral("tbImage"));
    tbImage->setIconSize(QSize(32, 32));
    tbImage->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tbImage->setMovable(false);
    tbImage->addAction(actMountImage);
    tbFindFile = addToolBar(QStringLiteral("tbFindFile"));
    tbFindFile->setObjectName(QStringLiteral("tbFindFile"));
    tbFindFile->setMovable(false);
    tbFindFile->setIconSize(QSize(32, 32));
    tbFindFile->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    edFindFile = new QLineEdit(tbFindFile);
    edFindFile->setFixedWidth(180);
    tbFindFile->addWidget(edFindFile);
    tbFindFile->addAction(actFindFile);
    // Enter in the box goes through the same action as the button, so both start the search in one
    // place.
    connect(edFindFile, &QLineEdit::returnPressed, actFindFile, &QAction::trigger);
    for (QToolBar* bar : {tbStandardButtons, tbImage, tbFindFile}) {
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
    auto* tbtnFilter = new QToolButton(pnAddressBar);
    tbtnFilter->setText(MenuText(48, "Filter"));
    tbtnFilter->setMenu(pmFilter);
    tbtnFilter->setPopupMode(QToolButton::InstantPopup);
    auto* tbtnView = new QToolButton(pnAddressBar);
    tbtnView->setDefaultAction(actViewNext);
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

    spMain = new QSplitter(Qt::Horizontal, central);
    tvFolders = new TfrFolderTree(spMain);
    auto* pnCenter = new QWidget(spMain);
    auto* center = new QVBoxLayout(pnCenter);
    center->setContentsMargins(0, 0, 0, 0);
    center->setSpacing(0);
    frTabControl = new TfrTabControl(pnCenter);
    pnCenterPages = new QStackedWidget(pnCenter);
    frFileList = new TfrFileList(pnCenterPages);
    frDiskManager = new TfrDiskManager(pnCenterPages);
    // The file list and the disk map share one place; the handler of OnActiveTabChanged picks
    // which of them is in front.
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
    // Only the middle pane has a stretch factor, so extra width goes to the list while the tree
    // and the right panels keep theirs.
    spMain->setStretchFactor(1, 1);
    spMain->setChildrenCollapsible(false);
    PaintSplitterLines(spMain);
    PaintSplitterLines(spRight);
    layout->addWidget(spMain, 1);
    frStatusBar = new TfrStatusBar(central);
    layout->addWidget(frStatusBar);
    setCentralWidget(central);
    frTabControl->SetCaptions(Q(Lang_Main[5]), Q(Lang_DiskManager[0]));
    // Hidden until a list of drives is shown; OnViewCategoryChanged brings the tabs back.
    frTabControl->hide();
}

void TfMain::FormCreate()
{
    try {
        // Stays on until FormShow has filled the tree. Meanwhile a change of the selected node
        // doesn't refresh the list, and DriveAdded only builds nodes.
        FLoading = true;
        CreateActions();
        CreateLayout();

        frTabControl->OnActiveTabChanged = [this](int tab) {
            // The disk map needs both its tab and the drives category. With tab 1 still current in
            // a folder of files, the file list is shown.
            pnCenterPages->setCurrentWidget(tab == 1 && ViewCategory == vcDrives ? static_cast<QWidget*>(frDiskManager)
                                                                                  : static_cast<QWidget*>(frFileList));
        };
        frFileList->OnViewCategoryChanged = [this](TViewCategory category) {
            frTabControl->setVisible(category == vcDrives);
            // The tab index hasn't changed here, so its handler is called by hand to choose the
            // page again for the new category. It has to be assigned before this can run, as it is
            // above.
            frTabControl->OnActiveTabChanged(frTabControl->currentIndex());
        };
        // The list asks for the filter whenever it needs one, so FileFilter here stays the only
        // copy to change.
        frFileList->OnGetFileFilter = [this](TFileFilter& filter) { filter = FileFilter; };
        frFileList->OnOpen = [this](int64_t n) {
            if (!Files.IsFolder(n)) return;
            TTreeNode* node = Folders.FindNode(n);
            if (!node) {
                // A folder one level below the selected node: fill that level first.
                Folders.FillNodes(tvFolders->SelectedNode(), true);
                // Looked up a second time because FillNodes may just have created the node. If it
                // is still not there, nothing is opened.
                node = Folders.FindNode(n);
            }
            if (node) {
                tvFolders->SelectNode(node);
                // Opening a drive that hasn't been analysed yet starts the analysis; other folders
                // are only selected.
                if (Folders.NodeCanBeAnalysed(node) && Files.IsRootDir(n)) Analyse(n, false, true, true, node);
            }
        };
        frFileList->OnSelectionChanged = [this] {
            const int64_t n = frFileList->GetSelected();
            // n is tested for a selection before it is used as a file number. The name is passed
            // with its length, so it needs no closing zero.
            if (n >= 0 && !Files.IsFolder(n)) frPreview->PreviewFile(QString::fromUtf8(Files.Name(n).data(), int(Files.Name(n).size())));
            else frPreview->Clear();
            // During an analysis the status bar belongs to its progress and isn't replaced by
            // details of the selection.
            if (!IsAnalysing) ChangeHint();
        };
        frFileList->OnImagesDropped = [this](const std::vector<std::string>& paths) { MountImages(paths); };
        frFileList->OnBackClicked = [this] {
            TTreeNode* node = tvFolders->SelectedNode();
            // A top node has no parent, so going back stops there.
            if (node && node->Parent) tvFolders->SelectNode(node->Parent);
        };
        frStatusBar->OnTitleProgress = [this](int percent) { UpdateMainTitle(percent); };

        connect(tvFolders, &QTreeView::expanded, this, [this](const QModelIndex& index) {
            TTreeNode* node = tvFolders->Model()->Node(index);
            // Groups have negative Data and no folder behind them, so there is nothing to read for
            // them.
            if (!node || node->Data < 0) return;
            // Expanding a drive that still needs an analysis starts it with both flags off: the
            // user opened a branch and didn't ask for the selection to move. Other folders just
            // get their child nodes.
            if (Folders.NodeCanBeAnalysed(node) && Files.IsRootDir(node->Data)) Analyse(node->Data, false, false, false, node);
            else Folders.FillNodes(node, true);
        });
        connect(tvFolders->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex&, const QModelIndex&) {
                    // SelectMyComputerNode also sets FLoading while it selects, because it
                    // refreshes the list itself afterwards.
                    if (!FLoading) RefreshFileListAndSelect(-1);
                });

        Drives.OnAdded = [this](int32_t d) { DriveAdded(d); };
        Drives.OnBeforeDeleted = [this](int32_t d) { DriveBeforeDeleted(d); };
        Drives.OnDeleted = [this](int32_t d) { DriveDeleted(d); };
        Drives.OnShowMounted = [this](int32_t d) { ShowMountedDrive(d); };
        // Between these two calls DriveAdded still adds nodes but leaves the selection and the
        // list alone, so a batch of drives doesn't redraw for each one.
        Drives.OnBeginUpdate = [this] { FUpdating = true; };
        Drives.OnEndUpdate = [this] { FUpdating = false; };
        Drives.OnPartRecDriveCaptionChanged = [](int32_t d, const std::string& name) {
            Folders.PartRecChangeDriveCaption(d, name);
        };
        Files.OnAdded = [this](int64_t n) { FileAdded(n); };
        Files.OnBeforeCleared = [this](int32_t d) { FilesBeforeCleared(d); };
        Files.OnGetIsMasterShowing = [this] { return IsMasterShowing(); };
        // Passes the current selection along so that it can be restored after the list is filled
        // again.
        Files.OnRefreshFileList = [this] { RefreshFileListAndSelect(frFileList->GetSelected()); };
        Folders.OnGetIsAnalyseProgressShowing = [] { return IsProgressDialogShowing(); };
        Folders.OnShowAnalyseProgress = [this](int32_t d) { ShowAnalyseProgress(d); };
        Folders.OnBeforeNodeDeleted = [](TTreeNode*) {};

        OnChangeAnalysingStatus = [this](int32_t d, bool status) { ChangeAnalysingStatus(d, status); };
        OnAnalyseProgress = [this](double x) { frStatusBar->SetAnalyseProgress(x); };
        OnTimePause = [this] { frStatusBar->TimePause(); };
        OnTimeContinue = [this] { frStatusBar->TimeContinue(); };
        OnGetFileLocation = [](int64_t n) {
            int64_t stop = 0;
            return GetCatalogFolderText(n, stop);
        };

        tmrAutoPlay.setInterval(100);
        tmrAutoPlay.setSingleShot(true);
        connect(&tmrAutoPlay, &QTimer::timeout, this, [this] {
            std::string text;
            // Takes one command per tick. If the queue gives nothing, the timer stays off;
            // ChangeAnalysingStatus and ChangeRecoveringStatus start it again when the work ends.
            if (!FCommands.Take(IsAnalysing || IsRecovering, text)) return;
            RunCommand(text);
            // Started again only after the command has run, so that commands don't overlap and the
            // event loop gets a turn between them.
            if (!FCommands.Empty()) tmrAutoPlay.start();
        });
        // Each move or resize starts the 300 ms anew, so the settings are written once after the
        // last of them and not at each step of a drag.
        tmrSetWindowPos.setInterval(300);
        tmrSetWindowPos.setSingleShot(true);
        connect(&tmrSetWindowPos, &QTimer::timeout, this, [this] {
            SettingMainMaximize = isMaximized();
            // A maximized or minimized window keeps the last normal position and size in the
            // settings, which is what it should return to later.
            if (!isMaximized() && !isMinimized()) {
                SettingMainLeft = x();
                SettingMainTop = y();
                SettingMainWidth = width();
                SettingMainHeight = height();
            }
        });
        tmrAnalyseHint.setInterval(400);
        connect(&tmrAnalyseHint, &QTimer::timeout, this, [this] {
            // Rewrites the count of files found every 400 ms while the analysis runs, and leaves
            // the line alone until there is something to count.
            if (IsAnalysing && Files.FoundCount > 0)
                frStatusBar->ReplaceInfo(1, FormatLang(Lang_StatusBar[2], FormatThousands(Files.FoundCount)), "", 0, 0);
        });
        // No view style has been chosen yet. SyncWindowSettings skips a negative style, so closing
        // early doesn't overwrite the saved one.
        frFileList->ViewStyle = -1;
    } catch (...) {
    }
}

void TfMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Show events come again, for example after the window was hidden, but the start-up work must
    // run just once.
    if (FShown) return;
    FShown = true;
    // Put off to the event loop, so the show event is finished before the drives are read.
    QTimer::singleShot(0, this, [this] { FormShow(); });
}

// Does the start-up work in a fixed order: drives and tree first, then commands, then the splash
// and the saved window state. The later steps also run if the first part throws, so the splash
// doesn't stay up.
void TfMain::FormShow()
{
    try {
        frNavigation->ClearHistory();
        frBreadcrumbs->ClearHistory();
        frPreview->Clear();
        CollectSystemInfo(SystemInfo);
        // Filled while FLoading is still on. Each drive then adds its node without refreshing the
        // list, and one refresh follows at the end.
        Drives.Fill();
        Folders.AddMyComputer();
        ProcessMessagesNow();
        FLoading = false;
        if (!FFirstArgument.empty()) {
            // A path or command given at start goes through the same queue as those that arrive
            // later, so it follows the same rules.
            FCommands.Push(FFirstArgument);
            tmrAutoPlay.start();
        }
        TTreeNode* selected = tvFolders->SelectedNode();
        if (!selected || selected->Data != NODE_MY_COMPUTER) SelectMyComputerNode(-1);
        if (FChannel) {
            FChannel->StartListener([this](std::vector<uint8_t> body) {
                // Decoded here and captured by value, since the queued call runs later, when body
                // no longer exists.
                const std::string text = DecodeCommandText(body);
                // Posted to the GUI thread; dropped by Qt if the window is gone by then.
                QMetaObject::invokeMethod(this, [this, text] { WMUserCommand(text); }, Qt::QueuedConnection);
            });
        }
    } catch (...) {
    }
    const qint64 shownFor = QDateTime::currentMSecsSinceEpoch() - FSplashShownAt;
    if (fSplash) {
        // Keeps the splash up for at least one second: after 400 ms it sleeps another 600. The
        // sleep blocks this thread, so the window doesn't react during it.
        if (shownFor < 1000) QThread::msleep(static_cast<unsigned long>(1000 - shownFor));
        fSplash->close();
        fSplash->deleteLater();
        fSplash = nullptr;
    }
    SyncWindowSettings(true);
    QTimer::singleShot(300, this, [this] { frFileList->SetFocusEx(); });
    // The wizard isn't offered when something was passed at start, as it would get in the way of
    // that command.
    if (FFirstArgument.empty() && SettingMasterShowOnStartup)
        QTimer::singleShot(0, this, [this] { ShowAnalyseMasterFor(nullptr); });
}

// Moves the window state both ways: with apply the settings go to the widgets, without it the
// widgets go to the settings. FormShow calls it the first way, FormClose the second, just before
// SaveSettings.
void TfMain::SyncWindowSettings(bool apply)
{
    if (apply) {
        // A width or height of 0 means nothing usable is stored, and the window keeps its own
        // size. The lower limits are the ones CreateLayout sets as minimum.
        if (SettingMainWidth > 0 && SettingMainHeight > 0)
            setGeometry(SettingMainLeft, SettingMainTop, std::max(SettingMainWidth, 800), std::max(SettingMainHeight, 600));
        if (SettingMainMaximize) showMaximized();
        const int total = std::max(spMain->width(), 900);
        const int left = std::max(SettingMainTreeWidth, 120);
        const int right = std::max(SettingMainRightPanelsWidth, 120);
        // The middle gets what the sides leave, but at least 300: with a total of 900, sides of
        // 200 and 200 leave 500, while 400 and 300 would leave 200 and are given 300.
        spMain->setSizes({left, std::max(total - left - right, 300), right});
        actPreview->setChecked(SettingPreviewIsOn);
        actRecoveryList->setChecked(SettingRecoveryListIsOn);
        // Set directly as well, because setChecked sends no toggled signal when the state was
        // already the same.
        frPreview->setVisible(SettingPreviewIsOn);
        frRecoveryList->setVisible(SettingRecoveryListIsOn);
        spRight->setVisible(SettingPreviewIsOn || SettingRecoveryListIsOn);
        return;
    }
    const QList<int> sizes = spMain->sizes();
    if (sizes.size() == 3) {
        SettingMainTreeWidth = sizes[0];
        // A hidden pane has no useful width, so the setting keeps the one from when it was last
        // shown.
        if (spRight->isVisible()) SettingMainRightPanelsWidth = sizes[2];
    }
    SettingPreviewIsOn = actPreview->isChecked();
    SettingRecoveryListIsOn = actRecoveryList->isChecked();
    // Lists of drives and lists of files remember their sorting and view style separately; the
    // category on screen at the end decides which set is written.
    const bool drives = ViewCategory == vcDrives || ViewCategory == vcSubDrives;
    (drives ? SettingFileListDisksSortIndex : SettingFileListSortIndex) = frFileList->FilesSortIndex;
    (drives ? SettingFileListDisksSortRevers : SettingFileListSortRevers) = frFileList->FilesSortRevers;
    if (frFileList->ViewStyle >= 0) (drives ? SettingFileListDisksViewStyle : SettingFileListViewStyle) = frFileList->ViewStyle;
}

void TfMain::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // Moves made before the window is shown don't count as the user's choice of position.
    if (isVisible()) tmrSetWindowPos.start();
}

void TfMain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (isVisible()) tmrSetWindowPos.start();
}

void TfMain::closeEvent(QCloseEvent* event)
{
    // FForceClose is set by the "quit" test hook, which must not wait for an answer.
    if (!FForceClose && !SettingMainDontAskOnClose) {
        // The clock in the status bar stops while the question is open and goes on only if the
        // user decides to stay.
        frStatusBar->TimePause();
        bool dontAsk = SettingMainDontAskOnClose;
        const int answer = QtShowMessageWithCheckBox(Lang_e_Message[16], Lang_e_Message[17], MB_ICONQUESTION,
                                                     MB_OKCANCEL, dontAsk);
        if (answer != IDOK) {
            frStatusBar->TimeContinue();
            event->ignore();
            return;
        }
        // The tick is kept only with OK. After a cancel the question comes again next time, even
        // if the box was ticked.
        SettingMainDontAskOnClose = dontAsk;
    }
    FormClose();
    event->accept();
}

// Ends the running work, then the channel, then saves the settings. It works once, so a repeated
// close event doesn't save again.
void TfMain::FormClose()
{
    if (FClosing) return;
    FClosing = true;
    // Goes through the method and not just the flag, so the status bar and the actions leave the
    // running state too.
    if (IsAnalysing) ChangeAnalysingStatus(Drives.Current, false);
    ChangeRecoveringStatus(false);
    ChangeSearchingStatus(false);
    // The listener ends before its socket goes, so nothing is posted after this.
    if (FChannel) FChannel->Close();
    // Reads the state from the widgets, so it has to come before SaveSettings writes it out.
    SyncWindowSettings(false);
    SaveSettings();
}

void TfMain::BringToFront()
{
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

// Runs on the GUI thread for each command the channel receives. An empty text only brings the
// window to the front.
void TfMain::WMUserCommand(const std::string& text)
{
    try {
        BringToFront();
        if (text.empty()) return;
        FCommands.Push(text);
        // While an analysis or a recovery runs, the command just waits in the queue; the end of
        // that run starts the timer.
        if (!IsAnalysing && !IsRecovering) tmrAutoPlay.start();
    } catch (...) {
    }
}

void TfMain::RunCommand(const std::string& text)
{
    try {
        // The parser is told whether test hooks are on, so the decision about test commands is
        // made there and not in the cases below.
        const TCommand command = ParseCommand(text, TestHooksEnabled());
        switch (command.Kind) {
        case ckMountImage:
            MountImages({command.Argument});
            break;
        case ckGoToPath:
            // Ignored while a wizard is open, since it would change the selection and could start
            // an analysis behind it.
            if (!IsMasterShowing()) GoToPath(command.Argument);
            break;
        case ckTest:
            RunTestHook(command.Argument);
            break;
        default:
            break;
        }
    } catch (...) {
    }
}

void TfMain::MountImages(const std::vector<std::string>& paths)
{
    // Stays set for the whole batch, so DriveDeleted doesn't refresh the tree and the list in
    // between.
    Drives.IsUpdating = true;
    for (const std::string& path : paths) Drives.Mount(path);
    Drives.IsUpdating = false;
}

// A negative percent puts the plain title back; 45 puts "45% - " in front of it.
void TfMain::UpdateMainTitle(int percent)
{
    setWindowTitle(percent < 0 ? QString::fromUtf8(MainTitle)
                               : QStringLiteral("%1% - %2").arg(percent).arg(QString::fromUtf8(MainTitle)));
}

// Has to be called after each change of IsAnalysing or IsRecovering. Mounting and searching wait
// for both to end, and the stop action is seen only during an analysis.
void TfMain::CheckActionsEnabled()
{
    actStopAnalyse->setVisible(IsAnalysing);
    actMountImage->setEnabled(!IsAnalysing && !IsRecovering);
    actFindFile->setEnabled(!IsAnalysing && !IsRecovering);
}

// ---- Run states ----

void TfMain::ChangeAnalysingStatus(int32_t drive, bool status)
{
    try {
        // Set before anything else, because ChangeHint and CheckActionsEnabled below read it to
        // decide what to show.
        IsAnalysing = status;
        if (status) {
            // A new run counts from zero; after the end the counts stay as they are.
            Files.FoundCount = 0;
            Folders.FoundCount = 0;
        }
        tmrAnalyseHint.setInterval(400);
        // The progress dialog shows a count of its own, so the status bar's timer isn't needed
        // while it is open.
        if (status && !IsRecovering && !IsProgressDialogShowing()) tmrAnalyseHint.start();
        else tmrAnalyseHint.stop();
        if (status) {
            if (!IsProgressDialogShowing()) {
                // The drive number is checked before it indexes the list; an invalid one gives -1
                // for the icon.
                frStatusBar->StartAnalyse(Drives.IsWrongNumber(drive) ? -1 : SharedDriveIcon(Drives.List[drive].DriveIcon));
                frStatusBar->ShowAnalysisInfo(drive, Files.FoundCount);
            }
        } else {
            frStatusBar->StopAnalyse();
            ChangeHint();
            // Commands that came during the analysis run now, oldest first.
            if (!FCommands.Empty()) tmrAutoPlay.start();
        }
        CheckActionsEnabled();
        // Lets the changed status bar and buttons be drawn now, before the caller goes on with
        // work that may take long.
        ProcessMessagesNow();
    } catch (...) {
    }
}

void TfMain::ChangeRecoveringStatus(bool status)
{
    // A wizard that is open handles its own recovery, so the main window's state is left
    // untouched.
    if (IsMasterShowing()) return;
    IsRecovering = status;
    CheckActionsEnabled();
    ChangeHint();
    if (!status && !FCommands.Empty()) tmrAutoPlay.start();
}

void TfMain::ChangeSearchingStatus(bool status) { IsSearching = status; }

// Only clears the flag, which is how the running analysis is asked to end. The status bar is put
// back later, when the engine reports the end through OnChangeAnalysingStatus. With ask set, a
// cancel lets the run go on.
void TfMain::StopAnalyse(bool ask)
{
    if (!IsAnalysing) return;
    if (ask) {
        frStatusBar->TimePause();
        const int answer = QtShowMessageBox(Lang_Message[2], MB_ICONQUESTION, MB_OKCANCEL);
        frStatusBar->TimeContinue();
        if (answer != IDOK) return;
    }
    IsAnalysing = false;
}

void TfMain::ShowAnalyseProgress(int32_t drive)
{
    // Sends the progress to the status bar again, with the same handler FormCreate installs.
    auto restore = [this] { OnAnalyseProgress = [this](double x) { frStatusBar->SetAnalyseProgress(x); }; };
    try {
        // Scale and base let one run fill just part of the bar: with a scale of 50 and a base of
        // 50, an x of 0.5 gives 75.
        OnAnalyseProgress = [](double x) { SetProgressDialogPosition(x * AnalyseProgressScale + AnalyseProgressBase); };
        ShowProgressDialog(this, Lang_AnalyseProgress[0],
                           [] { return FormatLang(Lang_AnalyseProgress[1], FormatThousands(Files.FoundCount)); },
                           [] { IsAnalysing = false; }, [drive] { AnalyseDrive(drive); });
    } catch (...) {
    }
    // Stands after the catch, so that progress doesn't keep going to a closed dialog when the
    // analysis throws.
    restore();
}

bool TfMain::IsMasterShowing() const { return IsAnalyseMasterShowing() || IsRecoveryMasterShowing(); }

// Opens the wizard for a node, or for a free choice when node is null, and afterwards shows the
// result of a free choice in the tree. It does nothing while an analysis or a recovery is running.
void TfMain::ShowAnalyseMasterFor(TTreeNode* node)
{
    if (IsAnalysing || IsRecovering) return;
    TAnalyseChosenObject chosen;
    const auto addCustomFolder = [](const std::string& path) -> int32_t {
        TTreeNode* group = Folders.GetRootGroupNode(NODE_CUSTOM_FOLDERS);
        if (!group) group = Folders.AddCustomFoldersRoot();
        // The search for the last slash starts one character before the end. A slash that closes
        // the path is thus not taken as the cut, which would leave an empty caption: "/home/docs"
        // gives "docs" and "/home/docs/" gives "docs/".
        const size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
        const std::string caption = slash == std::string::npos ? path : path.substr(slash + 1);
        return Folders.AddCustomFolder(group, path, caption, SystemIcons ? SystemIcons->FolderNormal : -1);
    };
    const bool analysed = RunAnalyseMasterFromMain(
        [&](TAnalyseChosenObject& c) {
            return ShowAnalyseMaster(node, c, addCustomFolder,
                                     [this] {
                                         if (ViewCategory != vcDrives) SelectMyComputerNode(-1);
                                     },
                                     [this] { actMountImage->trigger(); });
        },
        [this](double x) { frStatusBar->SetAnalyseProgress(x); }, chosen);
    // With a node given, the selection stays where the user had it.
    if (!analysed || node) return;
    TTreeNode* target = nullptr;
    if (chosen.aType == actDrive) target = Folders.GetRootNode(chosen.DriveNumber);
    else if (chosen.CustomFolderNumber >= 0 && size_t(chosen.CustomFolderNumber) < Folders.CustomFolders.size())
        target = Folders.CustomFolders[size_t(chosen.CustomFolderNumber)].TN;
    if (target) tvFolders->SelectNode(target);
    // Needed even after SelectNode: if the target was already selected, the tree reports no change
    // and the list would keep its old content.
    RefreshFileListAndSelect(-1);
}

// ---- Engine events ----

void TfMain::DriveAdded(int32_t drive)
{
    // The wizard hears of each drive, including the hidden ones that the tree leaves out below.
    AnalyseMasterDriveAdded(drive);
    try {
        if (Drives.IsWrongNumber(drive) || Drives.IsHidden(drive)) return;
        if (Folders.Roots().empty()) Folders.AddCustomFoldersRoot();
        TDriveInfo& d = Drives.List[drive];
        TTreeNode* group = nullptr;
        int kind = 0;
        // The first test that fits decides the group. The order matters because they overlap: a
        // found or mounted drive may be a volume as well and would otherwise end up under My
        // Computer.
        if (Drives.IsSubDrive(drive)) {
            group = Folders.GetSubDriveParentNode(drive);
            // Without a node of its parent drive there is no place for it in the tree.
            if (!group) return;
            kind = 1;
        } else if (Drives.IsRaidVolume(drive)) {
            group = Folders.AddRaidVolumes();
            kind = 2;
        } else if (Drives.IsRaidPhysical(drive)) {
            group = Folders.AddRaidPhysicalDrives();
            kind = 3;
        } else if (Drives.IsMounted(drive)) {
            group = Folders.AddMountedPartitions();
            kind = 4;
        } else if (Drives.IsFound(drive) ||
                   (Drives.IsVolume(drive) && d.ReceivedType != rtBySystem && d.ReceivedType != rtBySystemAndMBR)) {
            // Also takes volumes that the system didn't report itself, told by a ReceivedType
            // other than the two system ones.
            group = Folders.AddFoundPartitions();
            kind = 5;
        } else if (Drives.IsVolume(drive)) {
            group = Folders.AddMyComputer();
            kind = 6;
        } else {
            group = Folders.AddPhysicalDrives();
            kind = 7;
        }
        TTreeNode* root = Folders.AddParent(d.Caption, drive, CLUSTER_ROOT_DIR, SharedDriveIcon(d.DriveIcon), group);
        if (group) tvFolders->expand(tvFolders->Model()->IndexOf(group));
        // During a batch or the start-up the node is enough; the caller refreshes once at the end.
        if (FUpdating || FLoading || !root) return;
        // A newly mounted image is selected in the drive list at once. A volume found below
        // another drive, kind 1, leaves the view alone, and for the rest the selected node is kept
        // if an analysis is running.
        if (kind == 4) SelectMyComputerNode(root->Data);
        else if (kind != 1) {
            if (IsAnalysing) RefreshFileListAndSelect(-1);
            else SelectMyComputerNode(-1);
        }
    } catch (...) {
    }
}

void TfMain::DriveBeforeDeleted(int32_t drive)
{
    // The analysis can't go on without its drive. Removing a drive below another one doesn't end
    // it.
    if (IsAnalysing && drive == Drives.Current && !Drives.IsSubDrive(drive)) ChangeAnalysingStatus(Drives.Current, false);
}

void TfMain::DriveDeleted(int32_t drive)
{
    AnalyseMasterDriveDeleted(drive);
    // In a batch the tree and the list stay as they are until the batch is over.
    if (Drives.IsUpdating) return;
    // If the selected node went with the drive, the view returns to My Computer; otherwise only a
    // list that shows drives needs refreshing.
    if (!tvFolders->SelectedNode()) SelectMyComputerNode(-1);
    else if (ViewCategory == vcDrives) RefreshFileListAndSelect(frFileList->GetSelected());
}

// Looks for the root folder that belongs to the drive and sits below a group, then selects it in
// the drive list. If there is none, the view doesn't change.
void TfMain::ShowMountedDrive(int32_t drive)
{
    for (const TFolder& f : Folders.List)
        if (!Files.IsWrongNumber(f.Id) && Files.IsRootDir(f.Id) && Files.DriveNumber(f.Id) == drive && f.TN->Parent) {
            SelectMyComputerNode(f.Id);
            return;
        }
}

void TfMain::FileAdded(int64_t n)
{
    // Most of these tests are cheap and come first, as this can run for each entry an analysis
    // adds.
    if (Files.IsWrongNumber(n) || !Files.IsDeepAnalyseEntry(n) || IsMasterShowing() || ViewCategory != vcFiles) return;
    const TTreeNode* node = tvFolders->SelectedNode();
    if (!node || Files.IsWrongNumber(node->Data)) return;
    // Drive and cluster must both agree, since cluster numbers repeat from drive to drive. Only a
    // direct child of the selected folder gets past this.
    if (Files.DriveNumber(node->Data) != Files.DriveNumber(n) || Files.FirstCluster(node->Data) != Files.ParentCluster(n))
        return;
    if (Files.IsDeepAnalyse(node->Data)) frFileList->AddFileToList(n, true);
}

// The tree, the recovery list and the file list hold numbers into Files. They have to let go of
// them before the entries disappear, or the numbers would point at nothing or at other files.
void TfMain::FilesBeforeCleared(int32_t drive)
{
    Folders.ClearDrive(drive, false);
    frRecoveryList->ClearFiles(drive);
    if (drive == Drives.Current) frFileList->Clear();
}

// ---- Tree and list ----

void TfMain::Analyse(int64_t fileIndex, bool isReopen, bool canSelectNode, bool canExpandNode, TTreeNode* node)
{
    try {
        // The node may be left out and is then found by the folder's number; a folder without a
        // node isn't opened.
        if (!node) node = Folders.FindNode(fileIndex);
        if (!node || Files.IsWrongNumber(fileIndex) || !Files.IsFolder(fileIndex)) return;
        const int32_t drive = Files.DriveNumber(fileIndex);
        if (isReopen || Folders.NodeCanBeAnalysed(node)) {
            // An empty floppy drive ends the attempt before the analysis starts.
            if (Drives.IsFloppy(drive) && !Drives.IsDiskIn(drive, true)) return;
            // Until the analysis wizard exists, opening a drive analyses it at once.
            if (!Folders.AnalyseNode(node, true)) return;
            // Fetched again, because the analysis may have rebuilt the drive's nodes and node
            // can't be relied on any more.
            TTreeNode* root = Folders.GetRootNode(drive);
            // A root that is already selected gives no change signal, so the list is refreshed by
            // hand; selecting another node refreshes it through the signal.
            if (root && root == tvFolders->SelectedNode()) RefreshFileListAndSelect(-1);
            else if (root && canSelectNode) tvFolders->SelectNode(root);
            if (root && canExpandNode) tvFolders->expand(tvFolders->Model()->IndexOf(root));
            return;
        }
        if (node->Parent && node->Data >= 0) {
            if (canSelectNode) tvFolders->SelectNode(node);
            Folders.FillNodes(node, true);
        }
    } catch (...) {
    }
}

std::string TfMain::NodePath(const TTreeNode* node) const
{
    std::string path;
    for (; node; node = node->Parent) path = node->Text + (path.empty() ? "" : " \u203A " + path);
    return path;
}

// Shows the content of the selected node. A group lists its drives, a root with volumes below it
// lists those, and another folder lists its files. fileNumber names the entry to select, and
// callers pass -1 when there is none. Without a selected node nothing changes.
void TfMain::RefreshFileListAndSelect(int64_t fileNumber)
{
    try {
        TTreeNode* node = tvFolders->SelectedNode();
        if (!node) return;
        frBreadcrumbs->SetPath(Q(NodePath(node)));
        if (node->Data < 0) {
            // The category is changed before the list is filled, here and below, so that the
            // entries meet the right kind of list.
            frFileList->ChangeViewCategory(vcDrives);
            frFileList->AddDrivesToList(fileNumber);
        } else if (!Files.IsWrongNumber(node->Data)) {
            const int32_t drive = Files.DriveNumber(node->Data);
            // The current drive follows the selection; the status bar and FilesBeforeCleared go by
            // it.
            Drives.Current = drive;
            if (Files.IsRootDir(node->Data) && !Drives.IsWrongNumber(drive) && !Drives.List[drive].SubDrives.empty()) {
                frFileList->ChangeViewCategory(vcSubDrives);
                frFileList->AddSubDrivesToList(node->Data, fileNumber);
            } else {
                frFileList->ChangeViewCategory(vcFiles);
                const bool deletedIcon = SystemIcons && node->ImageIndex == SystemIcons->FolderDeleted;
                frFileList->AddFilesToList(node->Data, fileNumber, deletedIcon);
            }
        }
        ChangeHint();
    } catch (...) {
    }
}

void TfMain::SelectMyComputerNode(int64_t fileNumber)
{
    TTreeNode* computer = Folders.GetRootGroupNode(NODE_MY_COMPUTER);
    if (!computer) computer = Folders.AddMyComputer();
    if (tvFolders->SelectedNode() != computer) {
        // The old value is restored instead of false, because this also runs during the start-up,
        // when FLoading must stay on.
        const bool loading = FLoading;
        FLoading = true;
        tvFolders->SelectNode(computer);
        FLoading = loading;
    }
    // Called in both cases, so the list is filled exactly once whether or not the node was already
    // selected.
    RefreshFileListAndSelect(fileNumber);
}

// Selects the folder a path names, analysing its drive first if needed. A path without a known
// drive gets a message; one that isn't found, or that leads to a file, ends at the root of its
// drive.
void TfMain::GoToPath(const std::string& path)
{
    const int32_t drive = Drives.GetNumberByPath(path);
    TTreeNode* root = Drives.IsWrongNumber(drive) ? nullptr : Folders.GetRootNode(drive);
    if (!root) {
        QtShowMessageBox(FormatLang(Lang_Message[3], path), MB_ICONINFORMATION, MB_OK);
        return;
    }
    if (Folders.NodeCanBeAnalysed(root)) Analyse(root->Data, false, true, true, root);
    // Asked for again because the analysis may have replaced the node.
    root = Folders.GetRootNode(drive);
    int64_t target = -1;
    if (root && FindFileByPath(drive, path, target) && !Files.IsWrongNumber(target) && Files.IsFolder(target)) {
        const TInt64DynArray ancestors = Files.GetAncestors(target);
        Folders.FillNodes(root, false);
        // Goes from the outermost folder inwards: a child's node can only be found after its
        // parent has been filled.
        for (auto a = ancestors.rbegin(); a != ancestors.rend(); ++a)
            if (TTreeNode* n = Folders.FindNode(*a)) Folders.FillNodes(n, false);
        if (TTreeNode* n = Folders.FindNode(target)) {
            tvFolders->SelectNode(n);
            return;
        }
    }
    if (root) tvFolders->SelectNode(root);
}

// Chooses the status bar's text by rank: a recovery first, then an analysis, then the selected
// entries, and last the selected node. During an analysis, search results still show their own
// details.
void TfMain::ChangeHint()
{
    try {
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
            frStatusBar->ShowSearchInfo(edFindFile->text().toStdString(), frFileList->Model()->rowCount());
            return;
        }
        if (!selected.empty()) {
            // Below a group the entries are drives, so their drive numbers are shown; custom
            // folders are the exception and are treated as files.
            if (node && node->Data < 0 && node->Data != NODE_CUSTOM_FOLDERS) {
                std::vector<int32_t> drives;
                for (int64_t n : selected) drives.push_back(Files.DriveNumber(n));
                frStatusBar->ShowDrivesInfo(drives);
            } else if (selected.size() > 1 && frFileList->Model()->rowCount() > 1024) {
                // With several entries selected in a list of more than 1024 rows only their number
                // is shown, not the details of each.
                frStatusBar->ShowSelectedCount(static_cast<int64_t>(selected.size()));
            } else {
                frStatusBar->ShowFilesInfo(selected, FileFilter.Existing && false, -1);
            }
            return;
        }
        if (!node) return;
        if (node->Data == NODE_MY_COMPUTER) frStatusBar->ShowComputerInfo(node->Text);
        else if (node->Data < 0) frStatusBar->ShowGroupInfo(node->Text, static_cast<int64_t>(node->Children.size()));
        else if (Files.IsRootDir(node->Data)) frStatusBar->ShowDrivesInfo({Files.DriveNumber(node->Data)});
        else frStatusBar->ShowFilesInfo({node->Data}, false, frFileList->Model()->rowCount());
    } catch (...) {
    }
}

// Searches below the selected node, or on all known drives if a group is selected, and puts the
// hits in the list. The selection in the tree doesn't change.
void TfMain::RunFileSearch(const std::string& text)
{
    if (IsSearching) {
        // The flag of a search still under way is cleared, and messages are processed before the
        // new one begins.
        ChangeSearchingStatus(false);
        ProcessMessagesNow();
    }
    if (Files.Count() == 0) return;
    ChangeSearchingStatus(true);
    std::vector<int64_t> starts;
    const TTreeNode* node = tvFolders->SelectedNode();
    if (node && node->Data >= 0) starts.push_back(node->Data);
    else
        for (const TFolder& f : Folders.List)
            if (!Files.IsWrongNumber(f.Id) && Files.IsRootDir(f.Id)) starts.push_back(f.Id);
    const std::vector<int64_t> folders = CollectSearchFolders(starts);
    // The flag is read between folders, so clearing IsSearching ends the search early with the
    // hits found so far.
    const std::vector<int64_t> found = SearchFiles(folders, text, [] { return !IsSearching; });
    ChangeSearchingStatus(false);
    frFileList->ChangeViewCategory(vcSearchResults);
    frFileList->AddFindFilesToList(found);
    ChangeHint();
}

// ---- Test hooks (TARNWICK_TEST_HOOKS=1 only) ----

void TfMain::RunTestHook(const std::string& argument)
{
    std::string rest;
    // The prefixes end in a blank, so a bare "dump" without a path doesn't match.
    if (MatchCommandPrefix(argument, "dump ", rest)) {
        WriteTestDump(rest);
    } else if (MatchCommandPrefix(argument, "select ", rest)) {
        // Open each node of a caption path the way a click on its expander does.
        const TTreeNode* parent = nullptr;
        TTreeNode* node = nullptr;
        size_t start = 0;
        // Takes one caption per round: "A/B" looks for A among the top nodes and then for B among
        // the children of A. A caption that isn't found ends the command, and the nodes opened up
        // to there stay open.
        while (start <= rest.size()) {
            const size_t slash = rest.find('/', start);
            const std::string caption = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            node = nullptr;
            for (const auto& child : Folders.ChildrenOf(parent))
                if (child->Text == caption) node = child.get();
            if (!node) return;
            tvFolders->SelectNode(node);
            tvFolders->expand(tvFolders->Model()->IndexOf(node));
            // Expanding may start an analysis that rebuilds the nodes, so the node is looked up
            // again by its number before its children are read.
            node = Folders.FindNode(node->Data) ? Folders.FindNode(node->Data) : node;
            parent = node;
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        if (node) tvFolders->SelectNode(node);
    } else if (MatchCommandPrefix(argument, "shot ", rest)) {
        grab().save(Q(rest), "PNG");
    } else if (MatchCommandPrefix(argument, "view ", rest)) {
        frFileList->ChangeViewStyle(std::atoi(rest.c_str()));
    } else if (MatchCommandPrefix(argument, "wizard ", rest)) {
        if (rest == "open") {
            // Opened from the event loop and not from here, so that this command returns and the
            // queue can go on feeding commands to the open wizard.
            if (!IsMasterShowing()) QTimer::singleShot(0, this, [this] { ShowAnalyseMasterFor(nullptr); });
        } else {
            AnalyseMasterTestCommand(rest);
        }
    } else if (argument == "quit") {
        // Skips the question in closeEvent, which nobody would answer in a test.
        FForceClose = true;
        if (fAnalyseMaster && !fAnalyseMaster->IsRunning()) {
            // The wizard's loop ends first; the window closes once it has.
            fAnalyseMaster->done(QDialog::Rejected);
            QTimer::singleShot(0, this, [this] { close(); });
            return;
        }
        close();
    }
}

// Writes the state of the tree, list, status bar, title and wizard as text, each under a heading
// in brackets. False means the file couldn't be opened or completed.
bool TfMain::WriteTestDump(const std::string& path)
{
    QSaveFile file(Q(path));
    if (!file.open(QIODevice::WriteOnly)) return false;
    QStringList out;
    out << QStringLiteral("[tree]") << tvFolders->Dump();
    out << QStringLiteral("[list]") << frFileList->Dump();
    out << QStringLiteral("[status]");
    for (const std::string& line : frStatusBar->Lines()) out << Q(line);
    out << QStringLiteral("[title]") << windowTitle();
    out << QStringLiteral("[wizard]");
    for (const std::string& line : AnalyseMasterTestDump()) out << Q(line);
    file.write((out.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    // QSaveFile puts the file in place only here, so a reader waiting for it doesn't see a
    // half-written dump.
    return file.commit();
}
