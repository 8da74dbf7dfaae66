/*
 * Connects the preview panel with the lists, actions and status bar of the main window. A change
 * of selection leads to PreviewSelectedFile, which shows the one selected file or clears the
 * panel. ConnectPreview installs the callbacks once the panel and both actions exist; they carry
 * full-screen requests, icons, thumbnails and details between the panel and the window. A file
 * shown from the recovery list follows that list and not the file list's selection.
 */
#include "exe/preview/uPreviewWiring.h"

#include <QAction>
#include <algorithm>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "exe/filelist/uFileList.h"
#include "exe/mainwindow/uMain.h"
#include "exe/preview/uPreview.h"
#include "exe/properties/uProperties.h"
#include "exe/filelist/uRecoveryList.h"
#include "exe/mainwindow/uStatusBar.h"
#include "exe/wizards/uChangeFirstCluster.h"
#include "foundation/gui/uSystemIcons.h"

namespace {

// Gives -1 unless exactly one entry is selected and it is a valid file, not a folder; callers test
// for a negative number.
int64_t SingleSelectedFile(TfMain& main)
{
    const std::vector<int64_t> selected = main.FileList()->GetSelectedFiles();
    if (selected.size() != 1 || Files.IsWrongNumber(selected[0]) || Files.IsFolder(selected[0])) return -1;
    return selected[0];
}

}  // namespace

void PreviewSelectedFile(TfMain& main)
{
    TfrPreview* preview = main.Preview();
    QAction* show = main.Actions()["actPreview"];
    // A missing action counts as switched on; just an unchecked one keeps the panel idle.
    if (!preview || (show && !show->isChecked())) return;
    const int64_t n = ViewCategory == vcFiles || ViewCategory == vcSearchResults ? SingleSelectedFile(main) : -1;
    if (n < 0) {
        // A file shown from the recovery list stays until that list changes.
        if (!preview->IsRecoveryListPreview()) preview->ClearPreview();
        return;
    }
    // The same file is not loaded twice, but one shown from the recovery list is shown anew as a
    // file of the file list.
    if (preview->PreviewedFileIndex() == n && !preview->IsRecoveryListPreview()) return;
    preview->PreviewFile(n, false);
}

void UpdatePreviewActions(TfMain& main)
{
    QAction* full = main.Actions()["actPreviewFullScreen"];
    if (!full) return;
    full->setVisible((ViewCategory == vcFiles || ViewCategory == vcSearchResults) && SingleSelectedFile(main) >= 0);
}

void ConnectPreview(TfMain& main)
{
    TfrPreview* preview = main.Preview();
    QAction* full = main.Actions()["actPreviewFullScreen"];
    QAction* show = main.Actions()["actPreview"];
    if (!preview || !full || !show) return;
    preview->HookKeysOf(main);
    QObject::connect(full, &QAction::triggered, preview, [&main] {
        const int64_t n = SingleSelectedFile(main);
        if (n >= 0) ShowPreviewFullWindow(n, false);
    });
    QObject::connect(show, &QAction::toggled, preview, [&main](bool on) {
        if (on) PreviewSelectedFile(main);
        else main.Preview()->ClearPreview();
    });
    main.FileList()->OnEnterFile = [full](int64_t) {
        // Enter obeys the state of the action, so it does nothing while full screen is hidden or
        // disabled.
        if (full->isVisible() && full->isEnabled()) full->trigger();
    };
    preview->OnFullScreen = [](int64_t n, bool recoveryList) {
        if (!Files.IsWrongNumber(n)) ShowPreviewFullWindow(n, recoveryList);
    };
    // Unchecking the action fires its toggled signal, and the handler above then clears the panel.
    preview->OnHidePreview = [show] { show->setChecked(false); };
    preview->OnFullScreenEnabled = [full](bool enabled) { full->setEnabled(enabled); };
    preview->OnChangeFirstCluster = [preview](int64_t n) {
        TFile file = Files.Get(n);
        if (ShowChangeFirstCluster(file, false, true) == 1) {
            Files.SetFileInfo(n, file.FileInfo);
            // Read before the panel is cleared, because clearing ends the link to the recovery
            // list and the file must come back with the same origin.
            const bool recoveryList = preview->IsRecoveryListPreview();
            preview->ClearPreview();
            preview->PreviewFile(n, recoveryList);
        }
    };
    // The recovery list gives the first of its selected files, while the file list must have
    // exactly one. False means that picture was not set.
    preview->OnGetIcon = [&main](QPixmap& picture, const QColor&, bool recoveryList) {
        int64_t n = -1;
        if (recoveryList) {
            const std::vector<int64_t> selected = main.RecoveryList()->SelectedFiles();
            if (!selected.empty()) n = selected.front();
        } else {
            const std::vector<int64_t> selected = main.FileList()->GetSelectedFiles();
            if (selected.size() == 1) n = selected.front();
        }
        if (Files.IsWrongNumber(n) || !frGeneral) return false;
        const int32_t icon = Files.Get(n).FileInfo.IconIndex;
        if (icon < 0 || icon >= frGeneral->ilFiles48.Count()) return false;
        picture = frGeneral->ilFiles48.Get(icon);
        return true;
    };
    preview->OnImageReceived = [&main](const QImage& picture) { main.StatusBar()->ImageReceived(picture); };
    // A file shown from the recovery list goes when it leaves the list.
    TfrRecoveryList* list = main.RecoveryList();
    // The handler that was there before is kept in the capture and called first, so this one adds
    // to it instead of replacing it.
    list->OnRowsChanged = [previous = list->OnRowsChanged, list, preview](bool hasRows) {
        if (previous) previous(hasRows);
        if (!preview->IsRecoveryListPreview()) return;
        const std::vector<int64_t> files = list->FileNumbers();
        if (std::find(files.begin(), files.end(), preview->PreviewedFileIndex()) == files.end()) preview->ClearPreview();
    };
    TThumbnailLoop& thumbnails = main.FileList()->Thumbnails();
    thumbnails.OnGetThumbnail = [preview](int64_t n, bool& canBreak) {
        bool abortedByPreview = false;
        const bool changed = preview->GetThumbnail(n, abortedByPreview);
        // The thumbnail loop may break when the preview caused the abort, not for other aborts.
        canBreak = abortedByPreview;
        return changed;
    };
    thumbnails.OnThumbnailAbort = [preview] { preview->AbortThumbnail(); };
    OnGetDetails = [preview](int64_t n, TDetails& details) {
        const TDetails rows = preview->GetDetails(n);
        // The viewer's rows go after those already collected.
        details.insert(details.end(), rows.begin(), rows.end());
    };
}
