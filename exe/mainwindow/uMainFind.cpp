// The main window's Find command: the dialog over the selected folder (or
// every drive), then the search with its progress window and Cancel.
#include <QString>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "exe/mainwindow/uBreadcrumbs.h"
#include "exe/filelist/uFileList.h"
#include "exe/filelist/uFileSearch.h"
#include "exe/dialogs/uFind.h"
#include "exe/filelist/uFolderTree.h"
#include "exe/mainwindow/uMain.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uLanguage.h"

// The IsSearching test keeps a second search from starting while one runs. The start folders are
// asked for only after the dialog is accepted, and criteria is a copy taken then.
void TfMain::RunFindDialog()
{
    if (Files.Count() == 0 || IsSearching) return;
    if (ShowFindFile(QString::fromStdString(GetSearchPlaceText()), this) != QDialog::Accepted) return;
    const std::vector<int64_t> starts = SearchStarts();
    std::vector<int64_t> found;
    const TFilledData criteria = FindData;
    // Taken once, so that each file is compared with the same moment however long the search
    // lasts.
    const double now = NowLocal();
    ChangeSearchingStatus(true);
    // Cancel and the search meet in IsSearching: the first callback ends the searching state, and
    // SearchFiles() asks for it through its last argument. The work captures local variables by
    // reference, so it has to finish before this function returns.
    ShowSearchProgress(
        this, QString::fromStdString(GetFindText()), [this] { ChangeSearchingStatus(false); },
        [&] {
            const std::vector<int64_t> folders = CollectSearchFolders(starts);
            TFile file;
            found = SearchFiles(
                folders,
                [&](int64_t n) { return Files.Get(n, file) && IsFindMatch(file.FileInfo, criteria, now); },
                [] { return !IsSearching; });
        });
    ShowSearchResults(found, !IsSearching, GetFindText());
}
