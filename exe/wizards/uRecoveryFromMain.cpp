/*
 * Turns a selection in the main window into the entries the recovery wizard works on.
 * RunRecoveryFromMain collects the numbers and passes them on as a callback, which RunRecoveryOf
 * wraps in another that checks and marks them when it is called.
 */
#include "exe/wizards/uRecoveryFromMain.h"

#include <vector>

#include <QTimer>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "exe/filelist/uFileList.h"
#include "exe/filelist/uFolderTree.h"
#include "exe/mainwindow/uMain.h"

namespace {

// A file counts as deleted when it or a folder above it is.
bool DeletedHere(int64_t fileNumber)
{
    if (Files.IsDeleted(fileNumber)) return true;
    for (int64_t folder : Files.GetAncestors(fileNumber))
        if (Files.IsDeleted(folder)) return true;
    return false;
}

}  // namespace

void RunRecoveryFromMain(TfMain& main)
{
    // RunRecoveryOf does not make this check itself.
    if (IsAnalysing || IsRecovering) return;
    std::vector<int64_t> numbers = main.FileList()->GetSelectedFiles();
    // Decided before the folder is added below, which would make the list look like a file
    // selection. With no folder selected either, the wizard still opens, with an empty list.
    const TRecoverySender sender = numbers.empty() ? rsFolders : rsFiles;
    if (numbers.empty()) {
        const TTreeNode* node = main.FolderTree()->SelectedNode();
        if (node && !Files.IsWrongNumber(node->Data)) numbers.push_back(node->Data);
    }
    RunRecoveryOf(main, sender, [numbers] { return numbers; });
}

void RunRecoveryOf(TfMain& main, TRecoverySender sender, std::function<std::vector<int64_t>()> numbers)
{
    auto selection = [numbers = std::move(numbers)](TSelectedFiles& files, TFileFilter&) {
        files.clear();
        for (int64_t n : numbers())
            if (!Files.IsWrongNumber(n)) files.push_back({int32_t(n), DeletedHere(n)});
    };
    main.ChangeRecoveringStatus(true);
    // Runs once the wizard's loop has started.
    QTimer::singleShot(0, &main, [&main] { main.RunWaitingTestHooks(); });
    ShowRecoveryMaster(sender, selection);
    main.ChangeRecoveringStatus(false);
}
