/*
 * Hands the recovery list callbacks that reach back into the main window, and lets the enabled
 * state of actRecovery decide when files may be added to the list or recovered from it. Both ways
 * into a recovery do nothing while an analysis or another recovery runs. Each passes RunRecoveryOf
 * a function that yields the file numbers instead of the numbers themselves.
 */
#include "exe/filelist/uRecoveryListLink.h"

#include <QAction>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "exe/filelist/uFileList.h"
#include "exe/filelist/uFolderTree.h"
#include "exe/mainwindow/uMain.h"
#include "exe/preview/uPreview.h"
#include "exe/properties/uProperties.h"
#include "exe/filelist/uRecoveryList.h"
#include "exe/hexview/uHexViewer.h"
#include "exe/wizards/uRecoveryFromMain.h"

void RunFolderRecovery(TfMain& main)
{
    if (IsAnalysing || IsRecovering) return;
    const TTreeNode* node = main.FolderTree()->SelectedNode();
    // Negative node data is a group code, not a file number, so it is turned away before the
    // catalog is asked.
    if (!node || node->Data < 0 || Files.IsWrongNumber(node->Data)) return;
    // The number is copied out, so the lambda below doesn't depend on the tree node staying alive.
    const int64_t folder = node->Data;
    RunRecoveryOf(main, rsFolders, [folder] { return std::vector<int64_t>{folder}; });
}

void ConnectRecoveryList(TfMain& main)
{
    TfrRecoveryList* list = main.RecoveryList();
    QAction* recovery = main.Actions()["actRecovery"];
    QAction* add = main.Actions()["actAddToRecoveryList"];
    QAction* fromList = main.Actions()["actRecoveryFromList"];
    // These four are required, and without one of them nothing is connected. actPreview and
    // actRecoveryList are optional and tested where they are used.
    if (!list || !recovery || !add || !fromList) return;
    list->OnCanAdd = [recovery] { return recovery->isEnabled(); };
    list->OnGetSelectedFiles = [&main] { return main.FileList()->GetSelectedFiles(); };
    list->OnRowsChanged = [fromList, recovery](bool hasRows) { fromList->setEnabled(hasRows && recovery->isEnabled()); };
    QAction* preview = main.Actions()["actPreview"];
    list->OnPreview = [&main, preview](int64_t n) {
        if (preview && !preview->isChecked()) preview->setChecked(true);
        main.Preview()->PreviewFile(n, true);
    };
    list->OnHexViewer = [&main](int64_t n) { ShowHexViewerForEntry(n, main.FileFolderPath(n), &main); };
    list->OnProperties = [&main](int64_t n) { ShowPropertiesForEntry(n, main.FileFolderPath(n), true, &main); };
    list->OnGetFileLocation = [&main](int64_t n) { return main.FileFolderPath(n); };
    list->SetRecoverAction(fromList);
    if (QAction* shown = main.Actions()["actRecoveryList"]) list->OnHide = [shown] { shown->setChecked(false); };
    // The signal below reports only later changes, so the starting state is copied here by hand.
    add->setEnabled(recovery->isEnabled());
    QObject::connect(recovery, &QAction::changed, list, [list, recovery, add] {
        add->setEnabled(recovery->isEnabled());
        list->CheckActionsEnabled();
    });
    QAction* shownAction = main.Actions()["actRecoveryList"];
    QObject::connect(add, &QAction::triggered, list, [list, shownAction] {
        list->AddFiles();
        // The files just put aside are shown.
        if (shownAction && !shownAction->isChecked()) shownAction->setChecked(true);
    });
    QObject::connect(fromList, &QAction::triggered, list, [&main, list] {
        if (IsAnalysing || IsRecovering || list->Items().empty()) return;
        // The wizard reads the list when it starts: entries are renumbered with the catalog.
        RunRecoveryOf(main, rsRecoveryList, [list] { return list->FileNumbers(); });
    });
    list->CheckActionsEnabled();
}
